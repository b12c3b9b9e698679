// The module symbols are shared by every run: each run still sees a table
// of its own. Checked against an environment that registered every module
// itself, through random definitions, and through pages that change module
// variables and hide module names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/testpage.h"

namespace {

ScriptValue Seven(ArgumentList&, ScriptEnvironment*) { return ScriptValue(int32_t{7}); }

// Every symbol as text: key, name, kind and a variable's value, in order.
std::vector<std::string> Table(const ScriptEnvironment& env) {
  std::vector<std::string> rows;
  env.ForEachSymbol([&rows](const std::string& key, ScriptSymbol* symbol) {
    std::string row = key + "|" + symbol->GetName() + "|";
    if (symbol->IsFunction())
      row += "f" + std::to_string(reinterpret_cast<uintptr_t>(symbol->GetFunction()->GetBuiltin()));
    else if (symbol->IsVariable())
      row += "v" + std::to_string(symbol->GetVariable()->Kind()) + ":" + symbol->GetVariable()->ToString();
    rows.push_back(row);
  });
  return rows;
}

// Every module registered into the environment itself, one by one.
void RegisterOwnModules(ScriptEnvironment& env) {
  for (const ModuleEntry* m = ModuleTable; m->name; ++m) ASSERT_TRUE(AddModule(m->name, &env));
}

TEST(SharedModulesTest, DefinitionsAgreeWithATableOfItsOwn) {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  std::mt19937 rng(seed);
  ScriptEnvironment shared, own;
  RegisterAllModules(&shared);
  RegisterOwnModules(own);
  ASSERT_EQ(shared.Count(), own.Count());
  std::vector<std::string> names;
  own.ForEachSymbol([&names](const std::string&, ScriptSymbol* symbol) { names.push_back(symbol->GetName()); });
  for (const char* extra : {"brandNew", "x", "Another.Name"}) names.push_back(extra);
  ASSERT_EQ(Table(shared), Table(own));

  for (int step = 0; step < 400; ++step) {
    std::string name = names[rng() % names.size()];
    if (rng() % 2) name[0] = static_cast<char>(name[0] ^ 0x20);  // another letter case (or a byte changed)
    bool overwrite = rng() % 2;
    ScriptValue value(static_cast<int32_t>(rng() % 100));
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(DefineVariable(name, value, &shared, overwrite), DefineVariable(name, value, &own, overwrite))
            << "seed " << seed << " " << name;
        break;
      case 1:
        ASSERT_EQ(DefineFunction(name, Seven, &shared, overwrite), DefineFunction(name, Seven, &own, overwrite))
            << "seed " << seed << " " << name;
        break;
      default: {
        // A lookup, then a change of the variable found (as a page's
        // assignment does).
        ScriptSymbol* a = shared.Find(name);
        ScriptSymbol* b = own.Find(name);
        ASSERT_EQ(a == nullptr, b == nullptr) << "seed " << seed << " " << name;
        ASSERT_EQ(LookupVariable(name, &shared).ToString(), LookupVariable(name, &own).ToString());
        if (a && a->IsVariable() && b->IsVariable()) {
          a->GetVariable()->Assign(value);
          b->GetVariable()->Assign(value);
        }
        break;
      }
    }
    ASSERT_EQ(shared.Count(), own.Count()) << "seed " << seed << " step " << step;
    if (step % 50 == 0) {
      ASSERT_EQ(Table(shared), Table(own)) << "seed " << seed << " step " << step;
    }
  }
  ASSERT_EQ(Table(shared), Table(own)) << "seed " << seed;

  // Whatever that run did, a new one starts from the modules' own symbols.
  ScriptEnvironment fresh, freshOwn;
  RegisterAllModules(&fresh);
  RegisterOwnModules(freshOwn);
  EXPECT_EQ(Table(fresh), Table(freshOwn));
}

TEST(SharedModulesTest, EachRunChangesOnlyItsOwnCopies) {
  ScriptEnvironment first, second;
  for (ScriptEnvironment* env : {&first, &second}) {
    DefineFunction("write", scripttest::CaptureWrite, env, true);
    RegisterAllModules(env);
  }
  // A module variable changed, a module function hidden by a parameter-like
  // variable, a module marker changed.
  EXPECT_EQ(scripttest::RunPage("[% Math.PI = 3; _O_RDONLY += 10; JSMath = 1; write(Math.PI); %]", &first).output,
            "3");
  EXPECT_TRUE(DefineVariable("abs", ScriptValue(int32_t{5}), &first, true));
  EXPECT_EQ(scripttest::RunPage("[% write(Math.PI + \",\" + _O_RDONLY + \",\" + (JSMath == null) + \",\" + Abs(-2)); %]", &second)
                .output,
            "3.141593,0,1,2");
  EXPECT_EQ(scripttest::RunPage("[% write(Math.PI + \",\" + _O_RDONLY + \",\" + (JSMath == null) + \",\" + abs); %]", &first)
                .output,
            "3,10,0,5");
  ScriptEnvironment third;
  DefineFunction("write", scripttest::CaptureWrite, &third, true);
  RegisterAllModules(&third);
  EXPECT_EQ(scripttest::RunPage("[% write(Math.PI + \",\" + _O_RDONLY + \",\" + Abs(-2)); %]", &third).output,
            "3.141593,0,2");
  // The page's own write hides the module's and stays.
  EXPECT_TRUE(third.Find("write")->IsFunction());
  EXPECT_EQ(third.Find("write")->GetFunction()->GetBuiltin(), &scripttest::CaptureWrite);
}

}  // namespace
