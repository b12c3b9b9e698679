// Arrays and maps through pages: the cases of each function, wrong holders,
// ranges, shared references, cycles freed with their run, and a chain long
// enough that freeing it recursively would exhaust the stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "platform/testsupport.h"
#include "script/lib/jycontainers.h"
#include "script/engine/extension.h"
#include "script/lib/libtest.h"
#include "tools/cgi/testecb.h"

using libtest::Row;
using libtest::Show;

TEST(ContainersTest, CaseTable) {
  const Row rows[] = {
      {"", "Array.CountValue(Array.New())", "Integer:0"},
      {"a = Array.New(3);", "Array.CountValue(a)", "Integer:3"},
      {"a = Array.New(3);", "Array.GetValue(a, 2)", "Null:"},
      {"a = Array.New(null);", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(-4);", "Array.CountValue(a)", "Integer:0"},
      {"", "TypeName(Array.New())", "String:Object"},
      {"a = Array.New(); Array.PushFront(a, 1); Array.PushBack(a, 2);", "Array.GetValue(a, 0)", "Integer:1"},
      {"a = Array.New(); Array.PushFront(a, 1); Array.PushBack(a, 2); p = Array.PopBack(a);",
       "p + \",\" + Array.CountValue(a)", "String:2,1"},
      {"a = Array.New(); Array.PushBack(a, \"x\"); Array.PushBack(a, \"y\");", "Array.PopFront(a) + Array.CountValue(a)",
       "String:x1"},
      {"a = Array.New(5); Array.Resize(a, 0);", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(1); Array.SetValue(a, 0, 7); Array.Resize(a, 3);",
       "Array.GetValue(a, 0) + \",\" + TypeName(Array.GetValue(a, 2)) + \",\" + Array.CountValue(a)",
       "String:7,Null,3"},
      {"a = Array.New(2); Array.Resize(a, -1);", "Array.CountValue(a)", "Integer:2"},
      {"a = Array.New(2); Array.SetValue(a, 1, \"v\");", "Array.GetValue(a, 1)", "String:v"},
      // Outside 0..size-1: Null, and nothing changes.
      {"a = Array.New(2);", "Array.GetValue(a, 2)", "Null:"},
      {"a = Array.New(2);", "Array.GetValue(a, -1)", "Null:"},
      {"a = Array.New(2); Array.SetValue(a, 2, 1); Array.SetValue(a, -1, 1);", "Array.CountValue(a)", "Integer:2"},
      {"a = Array.New();", "Array.PopBack(a)", "Null:"},
      {"a = Array.New();", "Array.PopFront(a)", "Null:"},
      {"a = Array.New(); Array.Reset(Array.New(2));", "Array.CountValue(a)", "Integer:0"},
      {"a = Array.New(4); Array.Reset(a);", "Array.CountValue(a)", "Integer:0"},
      // Too few arguments, no Object, the other container: Null.
      {"a = Array.New(2);", "Array.GetValue(a)", "Null:"},
      {"", "Array.CountValue(3)", "Null:"},
      {"", "Array.CountValue()", "Null:"},
      {"m = Map.New();", "Array.CountValue(m)", "Null:"},
      {"a = Array.New(1);", "Map.CountValue(a)", "Null:"},
      {"m = Map.New(); Array.PushBack(m, 1);", "Map.CountValue(m)", "Integer:0"},
      // Maps.
      {"m = Map.New();", "Map.CountValue(m)", "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"Key\", 1);", "Map.ExistValue(m, \"key\")", "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"Key\", 1);", "Map.ExistValue(m, \"Key\")", "Integer:1"},
      {"m = Map.New(); Map.SetValue(m, 12, \"n\");", "Map.GetValue(m, \"12\")", "String:n"},
      {"m = Map.New(); Map.SetValue(m, \"12\", \"a\"); Map.SetValue(m, 12, \"b\");",
       "Map.GetValue(m, 12) + Map.CountValue(m)", "String:b1"},
      {"m = Map.New();", "Map.GetValue(m, \"none\")", "Null:"},
      {"m = Map.New(); Map.SetValue(m, \"k\", 1);", "Map.DeleteValue(m, \"k\") + \",\" + Map.DeleteValue(m, \"k\")",
       "String:1,0"},
      {"m = Map.New(); Map.SetValue(m, \"a\", 1); Map.SetValue(m, \"b\", 2); Map.Reset(m);", "Map.CountValue(m)",
       "Integer:0"},
      {"m = Map.New(); Map.SetValue(m, \"\", \"empty\");", "Map.GetValue(m, \"\")", "String:empty"},
      {"m = Map.New();", "Map.SetValue(m, \"k\")", "Null:"},
      // An array kept in a map outlives its variable; both names reach one holder.
      {"m = Map.New(); a = Array.New(); Map.SetValue(m, \"a\", a); a = 0; Array.PushBack(Map.GetValue(m, \"a\"), 5);",
       "Array.GetValue(Map.GetValue(m, \"a\"), 0)", "Integer:5"},
      {"m = Map.New(); a = Array.New(); Map.SetValue(m, \"a\", a); Array.PushBack(Map.GetValue(m, \"a\"), 6);",
       "Array.PopBack(a)", "Integer:6"},
      // A String put in is a copy.
      {"s = \"abc\"; a = Array.New(); Array.PushBack(a, s); s = \"x\";", "Array.GetValue(a, 0)", "String:abc"},
  };
  for (const Row& row : rows) EXPECT_EQ(Show(row.setup, row.expression), row.expected) << row.setup << row.expression;
}

TEST(ContainersTest, MapKeysInByteOrder) {
  // Keys with high bytes and prefixes: every key found again, none confused.
  std::string page = "[% m = Map.New(); ";
  const char* keys[] = {"a", "ab", "B", "b", "\xB0\xA1", "z", "\xB0", "A"};
  for (int i = 0; i < 8; ++i) page += "Map.SetValue(m, \"" + std::string(keys[i]) + "\", " + std::to_string(i) + "); ";
  for (int i = 0; i < 8; ++i) page += "write(Map.GetValue(m, \"" + std::string(keys[i]) + "\")); ";
  page += "write(Map.CountValue(m)); %]";
  EXPECT_EQ(libtest::Run(page), "012345678");
}

TEST(ContainersTest, LongChainIsFreedWithoutDeepRecursion) {
  // 200,000 arrays each holding the next: dropping the head frees them all
  // one level at a time (recursion would overrun the test thread's stack).
  EXPECT_EQ(libtest::Run("[% head = Array.New(); a = head; for (i = 0; i < 200000; i++) { b = Array.New(); "
                         "Array.PushBack(a, b); a = b; } a = 0; b = 0; head = 0; write(\"ok\"); %]"),
            "ok");
  EXPECT_EQ(libtest::Run("[% head = Map.New(); a = head; for (i = 0; i < 200000; i++) { b = Map.New(); "
                         "Map.SetValue(a, \"n\", b); a = b; } write(\"kept\"); %]"),
            "kept");
}

class ContainerCycleTest : public qeltest::TempDirTest {};

TEST_F(ContainerCycleTest, CyclesAreFreedWithTheirRun) {
  // Arrays and maps holding each other and themselves, 1,000 requests; the
  // leak check at exit finds whatever a run left behind.
  std::string path = Path("cycle.jy");
  std::ofstream(path, std::ios::binary)
      << "[% a = Array.New(); m = Map.New(); Array.PushBack(a, m); Map.SetValue(m, \"a\", a); "
         "Array.PushBack(a, a); Map.SetValue(m, \"self\", m); b = Array.New(1); Array.SetValue(b, 0, b); "
         "Map.SetValue(m, \"text\", \"kept\"); %][%= Array.CountValue(a) %]";
  HSE_VERSION_INFO version{};
  ASSERT_TRUE(GetExtensionVersion(&version));
  for (int i = 0; i < 1000; ++i) {
    CTestEcb ecb;
    ecb.Set("GET", "", "", "");
    ecb.m_vars["PATH_TRANSLATED"] = path;
    ecb.m_vars["SCRIPT_NAME"] = "/cycle.jy";
    HttpExtensionProc(ecb.Block());
    ASSERT_NE(ecb.m_written.find('2'), std::string::npos) << ecb.m_written;
  }
  TerminateExtension(0);
}

// The hash table against std::map: random sets, finds, removals, counts and
// resets over a small pool of keys, so tables grow, runs of full slots form
// and removals move later slots up; every key of the pool is checked often.
TEST(ContainersTest, MapAgreesWithAStdMap) {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  std::mt19937 rng(seed);
  const char bytes[] = {'k', 'K', '1', '\0', '\xb0', '\xff'};
  std::vector<std::string> pool = {"", std::string(40, 'x')};
  while (pool.size() < 600) {
    std::string key;
    for (size_t n = rng() % 12; n > 0; --n) key += bytes[rng() % sizeof bytes];
    pool.push_back(key);
  }
  ScriptMap map;
  std::map<std::string, int32_t> model;
  auto checkAll = [&](int step) {
    ASSERT_EQ(map.Count(), model.size()) << "seed " << seed << " step " << step;
    for (const std::string& key : pool) {
      const ScriptValue* v = map.Find(key);
      auto expected = model.find(key);
      ASSERT_EQ(v != nullptr, expected != model.end()) << "seed " << seed << " step " << step;
      if (v) ASSERT_EQ(v->ToInteger(), expected->second) << "seed " << seed << " step " << step;
    }
    int64_t sum = 0, expectedSum = 0;
    map.ForEachValue([&sum](ScriptValue& value) { sum += value.ToInteger(); });
    for (const auto& entry : model) expectedSum += entry.second;
    ASSERT_EQ(sum, expectedSum) << "seed " << seed << " step " << step;
  };
  for (int step = 0; step < 40000; ++step) {
    const std::string& key = pool[rng() % pool.size()];
    unsigned op = rng() % 100;
    if (op < 50) {
      int32_t n = static_cast<int32_t>(rng() % 1000);
      map.FindOrAdd(key).SetInteger(n);
      model[key] = n;
    } else if (op < 85) {
      ScriptValue removed;
      bool erased = map.Erase(key, removed);
      auto found = model.find(key);
      ASSERT_EQ(erased, found != model.end()) << "seed " << seed << " step " << step;
      if (erased) {
        ASSERT_EQ(removed.ToInteger(), found->second) << "seed " << seed << " step " << step;
        model.erase(found);
      }
    } else if (op < 99) {
      const ScriptValue* v = map.Find(key);
      ASSERT_EQ(v != nullptr, model.count(key) == 1) << "seed " << seed << " step " << step;
    } else if (rng() % 20 == 0) {
      map.Clear();
      model.clear();
    }
    if (step % 500 == 0) checkAll(step);
  }
  checkAll(-1);
}

// Large maps made one after another on a thread take the memory of earlier
// ones (kept by the thread): two at once, one emptied and filled again, and
// those of the next round each see only their own keys.
TEST(ContainersTest, LargeMapsOneAfterAnother) {
  for (int round = 0; round < 3; ++round) {
    ScriptMap a, b;
    auto fill = [](ScriptMap& map, const std::string& prefix, int count, int32_t factor) {
      for (int i = 0; i < count; ++i) map.FindOrAdd(prefix + std::to_string(i)).SetInteger(factor * i);
    };
    auto check = [round](const ScriptMap& map, const std::string& prefix, int count, int32_t factor) {
      ASSERT_EQ(map.Count(), static_cast<size_t>(count)) << prefix << " round " << round;
      for (int i = 0; i < count; ++i) {
        const ScriptValue* v = map.Find(prefix + std::to_string(i));
        ASSERT_NE(v, nullptr) << prefix << i << " round " << round;
        ASSERT_EQ(v->ToInteger(), factor * i) << prefix << i << " round " << round;
      }
    };
    fill(a, "a", 5000, 1);
    fill(b, "b", 7000, -1);
    check(a, "a", 5000, 1);
    check(b, "b", 7000, -1);
    EXPECT_EQ(a.Find("b1"), nullptr);
    a.Clear();
    EXPECT_EQ(a.Find("a1"), nullptr);
    fill(a, "c", 3000, 2);
    check(a, "c", 3000, 2);
    check(b, "b", 7000, -1);
    EXPECT_EQ(a.Find("a1"), nullptr);
  }
}

// Calls of container functions hand them the variables and constants in
// place when no argument has an effect; what the functions see and keep is
// the same as with copies.
TEST(ContainersTest, ArgumentsInPlace) {
  const Row rows[] = {
      // The array holding itself, and a value taken out again.
      {"a = Array.New(); Array.PushBack(a, a); b = Array.PopBack(a);", "TypeName(b) + Array.CountValue(a)",
       "String:Object0"},
      // A missing name is Null; a constant stays as it was for the next call.
      {"a = Array.New(); Array.PushBack(a, none);", "TypeName(Array.GetValue(a, 0))", "String:Null"},
      {"a = Array.New(); for (i = 0; i < 3; i++) { Array.PushBack(a, \"x\"); s = Array.GetValue(a, i); s += i; }",
       "Array.PopBack(a) + Array.PopBack(a) + s", "String:xxx2"},
      // An argument with an effect: every argument is a copy, taken in order.
      {"a = Array.New(); b = a; Array.PushBack(a, a = 5);", "Array.CountValue(b) + \",\" + a", "String:1,5"},
      {"m = Map.New(); k = \"key\"; Map.SetValue(m, k, k); k = 0;", "Map.GetValue(m, \"key\")", "String:key"},
      {"m = Map.New(); Map.SetValue(m, \"self\", m); n = Map.GetValue(m, \"self\");", "Map.CountValue(n)",
       "Integer:1"},
      // Push and pop at the back: the value stored into the array's own
      // variable, no array, an Object taken out, a stack that grows and
      // shrinks across its blocks.
      {"a = Array.New(); Array.PushBack(a, 3); a = Array.PopBack(a);", "a", "Integer:3"},
      {"x = 5; Array.PushBack(x, 1); y = Array.PopBack(x); z = 1; z = Array.PushBack(x, 2);",
       "TypeName(y) + TypeName(z) + x", "String:NullNull5"},
      {"a = Array.New(); Array.PushBack(a, 1); z = 1; z = Array.PushBack(a, 2);", "TypeName(z) + Array.CountValue(a)",
       "String:Null2"},
      {"a = Array.New(); m = Map.New(); Map.SetValue(m, \"k\", 4); Array.PushBack(a, m); m = 0; m = Array.PopBack(a);",
       "Map.GetValue(m, \"k\") + Array.CountValue(a)", "Integer:4"},
      {"a = Array.New(); for (k = 0; k < 4; k++) { for (i = 0; i < 30; i++) Array.PushBack(a, \"v\" + i); "
       "for (i = 0; i < 25; i++) t = Array.PopBack(a); }",
       "Array.CountValue(a) + t + Array.GetValue(a, 19)", "String:20v5v4"},
  };
  for (const Row& row : rows) EXPECT_EQ(Show(row.setup, row.expression), row.expected) << row.setup << row.expression;
}

namespace {

// Changes its argument: it must only ever see a copy.
ScriptValue ChangeArgument(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() > 0) args[0].SetInteger(7);
  return ScriptValue(static_cast<int32_t>(7));
}

}  // namespace

TEST(ContainersTest, ARedefinedContainerNameGetsCopies) {
  ScriptEnvironment env;
  DefineFunction("write", libtest::CaptureWrite, &env, true);
  RegisterAllModules(&env);
  DefineFunction("Array.CountValue", ChangeArgument, &env, true);
  libtest::Captured().clear();
  RunScript("[% x = \"t\"; y = Array.CountValue(x); write(x + y); %]", "", nullptr, &env, "");
  EXPECT_EQ(libtest::Captured(), "t7");
  // The same for a function with a direct form.
  DefineFunction("Array.PopBack", ChangeArgument, &env, true);
  libtest::Captured().clear();
  RunScript("[% x = Array.New(); Array.PushBack(x, 3); y = Array.PopBack(x); Array.PopBack(x); z = Array.PopBack(x) + 1; "
            "write(Array.GetValue(x, 0) + \",\" + y + \",\" + z); %]",
            "", nullptr, &env, "");
  EXPECT_EQ(libtest::Captured(), "3,7,8");
}
