// Number programs (expressions over Integers, Floats and library functions
// of numbers run without a value per node): cases worked out by hand, run
// both ways, and random expressions whose every result must be bit for bit
// what walking the tree gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "script/engine/exprnodes.h"
#include "script/engine/testpage.h"

namespace {

class NumbersTest : public ::testing::Test {
 protected:
  void TearDown() override { SetNumberProgramsEnabled(true); }
};

TEST_F(NumbersTest, CasesGiveTheTreesResults) {
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"write(Math.floor(7 * 0.5));", "3.000000"},
      {"n = 0; for (i = 0; i < 10; i++) if (Math.floor(i * 0.5) == i / 2) n++; write(n);", "10"},
      {"write(Math.abs(-3) + \",\" + Math.abs(-2.5) + \",\" + Math.abs(-2147483647 - 1));", "3,2.500000,-2147483648"},
      // % reads Floats as Integers; && and || take a Float's Integer.
      {"write(5.5 % 2); write(-7.9 % 2);", "1-1"},
      {"write((0.5 && 1) + \",\" + (1.5 && 1) + \",\" + (0.2 || 0));", "0,1,0"},
      {"write((-0.5 < 0) + \",\" + (2 == 2.0) + \",\" + (3 > 2.5) + \",\" + -(0.25));", "1,1,1,-0.250000"},
      // Division by a Float 0 is Null, which the tree then carries on with.
      {"x = 1 / 0.0; write(x == null); write(Math.floor(1 / 0.0));", "10.000000"},
      // A text, an undefined name: the general way.
      {"x = \"3\"; write(Math.floor(x * 0.5)); write(Math.floor(u * 0.5));", "1.0000000.000000"},
      {"write(Math.max(2, 3.5) + \",\" + Math.min(2, 3) + \",\" + Round(2.5) + \",\" + Math.ceil(-1.5) + \",\" + "
       "Fix(-1.5) + \",\" + Sgn(-0.1));",
       "3.500000,2,3,-1.000000,-1,-1"},
      // No comparison but != holds for NaN.
      {"z = Math.sqrt(-1); write((z == z) + \",\" + (z != z) + \",\" + (z < 1) + \",\" + (z >= 1));", "0,1,0,0"},
      // Extra arguments are ignored by the function itself.
      {"write(Math.floor(2.5, 1));", "2.000000"},
      {"write(~2.7 + !0.3 + !2.5);", "-2"},
      {"write(2147483647 * 2.0);", "4294967294.000000"},
  };
  for (bool programs : {true, false}) {
    SetNumberProgramsEnabled(programs);
    for (const Case& c : cases) {
      scripttest::PageResult r = scripttest::RunPage(std::string("[% ") + c.code + " %]");
      EXPECT_EQ(r.output, c.expected) << c.code << (programs ? "" : " (tree)");
    }
  }
}

ScriptValue Twice(ArgumentList& args, ScriptEnvironment*) {
  return ScriptValue(args.Count() > 0 ? args[0].ToFloat() * 2 : 0.0);
}

// A name that stands for another function, or for a variable, is called
// (or reported) as the tree does it.
TEST_F(NumbersTest, RedefinedNamesTakeTheGeneralWay) {
  for (bool programs : {true, false}) {
    SetNumberProgramsEnabled(programs);
    ScriptEnvironment env;
    DefineFunction("write", scripttest::CaptureWrite, &env, true);
    RegisterAllModules(&env);
    DefineFunction("Math.floor", Twice, &env, true);
    DefineVariable("Math.ceil", ScriptValue(int32_t{4}), &env, true);
    scripttest::PageResult r =
        scripttest::RunPage("[% write(Math.floor(1.25)); write(\",\"); write(Math.ceil(1.25)); %]", &env);
    EXPECT_EQ(r.output, "2.500000,") << programs;
  }
}

// Random expressions over Integers, Floats (NaN and -0 among them), a text,
// Null and an undefined name, with every operator and the functions of numbers, assigned to
// variables, taken as conditions and run in a loop.
class ExpressionMaker {
 public:
  explicit ExpressionMaker(unsigned seed) : m_rng(seed) {}

  std::string Expression(int depth) {
    static const char* const ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^",
                                      "<", ">", "<=", ">=", "==", "!=", "&&", "||"};
    static const char* const one[] = {"Math.floor", "Math.ceil", "Math.abs", "Math.sqrt", "Math.round", "Round",
                                      "Math.tan",   "Fix",       "Sgn",      "Abs",       "Math.exp",   "Math.log"};
    static const char* const two[] = {"Math.max", "Math.min", "Math.pow", "Math.atan2"};
    if (depth > 3 || Pick(4) == 0) return Leaf();
    switch (Pick(10)) {
      case 0: return std::string(Pick(3) == 0 ? "!" : Pick(2) ? "-" : "~") + "(" + Expression(depth + 1) + ")";
      case 1: return std::string(one[Pick(12)]) + "(" + Expression(depth + 1) + ")";
      case 2:
        return std::string(two[Pick(4)]) + "(" + Expression(depth + 1) + ", " + Expression(depth + 1) + ")";
      default:
        return "(" + Expression(depth + 1) + " " + ops[Pick(18)] + " " + Expression(depth + 1) + ")";
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
  std::string Leaf() {
    static const char* const constants[] = {"0", "1", "-3", "7", "2147483647", "0.5", "0.0", "2.75", "1e300", "-1.5"};
    static const char* const names[] = {"a", "b", "f", "g", "h", "t", "n", "u", "z", "w"};
    return Pick(2) ? constants[Pick(10)] : names[Pick(10)];
  }

  std::mt19937 m_rng;
};

struct Result {
  ValueKind kind;
  std::string text;
  uint64_t bits;
};

std::vector<Result> Results(ScriptEnvironment& env, int count) {
  std::vector<Result> results;
  for (int i = 0; i < count; ++i) {
    ScriptSymbol* symbol = env.Find("r" + std::to_string(i));
    Result r{VK_NULL, "", 0};
    if (symbol && symbol->IsVariable()) {
      const ScriptValue& v = *symbol->GetVariable();
      r.kind = v.Kind();
      r.text = v.ToString();
      if (v.Kind() == VK_FLOAT) {
        // A NaN's sign bit is the operand order's choice: every NaN is one.
        double f = v.FloatValue();
        if (std::isnan(f)) f = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(&r.bits, &f, sizeof f);
      }
    }
    results.push_back(r);
  }
  return results;
}

TEST_F(NumbersTest, RandomExpressionsGiveTheTreesValues) {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  ExpressionMaker maker(seed);
  for (int page = 0; page < 60; ++page) {
    constexpr int COUNT = 40;
    std::string text = "[% a = 5; b = -2; f = 0.25; g = -3.5; h = 2147483647; t = \"4\"; n = null; z = Math.sqrt(-1); w = -0.0; ";
    for (int i = 0; i < COUNT; ++i) {
      std::string e = maker.Expression(0);
      switch (i % 4) {
        case 0:
          text += "r" + std::to_string(i) + " = " + e + "; ";
          break;
        case 1:
          text += "if (" + e + ") r" + std::to_string(i) + " = 1; else r" + std::to_string(i) + " = 0; ";
          break;
        case 2:
          // In a loop whose names change kind on the way.
          text += "r" + std::to_string(i) + " = 0; for (k = 0; k < 3; k++) { if (" + e + ") r" + std::to_string(i) +
                  " += 1; r" + std::to_string(i) + " += " + maker.Expression(1) + "; a += 0.5; f *= -2; } a = 5; f = 0.25; ";
          break;
        default:
          text += "r" + std::to_string(i) + " = " + e + " * 1; write(" + e + "); ";
          break;
      }
    }
    text += " %]";
    std::vector<Result> both[2];
    std::string outputs[2];
    for (int way = 0; way < 2; ++way) {
      SetNumberProgramsEnabled(way == 1);
      ScriptEnvironment env;
      DefineFunction("write", scripttest::CaptureWrite, &env, true);
      RegisterAllModules(&env);
      scripttest::PageResult r = scripttest::RunPage(text, &env);
      ASSERT_TRUE(r.parsed) << text;
      outputs[way] = r.output;
      both[way] = Results(env, COUNT);
    }
    ASSERT_EQ(outputs[1], outputs[0]) << "seed " << seed << " page " << page << ": " << text;
    for (int i = 0; i < COUNT; ++i) {
      const Result &tree = both[0][static_cast<size_t>(i)], &program = both[1][static_cast<size_t>(i)];
      ASSERT_TRUE(program.kind == tree.kind && program.bits == tree.bits && program.text == tree.text)
          << "seed " << seed << " page " << page << " r" << i << ": " << program.text << " against " << tree.text
          << " in " << text;
    }
  }
}

}  // namespace
