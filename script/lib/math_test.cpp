// JSMath and VBSMath: one case table per module, the constants as the
// doubles of their texts, and the per-thread generator behind Math.random
// and Rnd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "script/lib/libtest.h"
#include "tools/cgi/testecb.h"

using libtest::Row;
using libtest::Show;

namespace {

// Tests the number functions by evaluating page expressions and comparing kind and text with the
// rows of a table. Functions that pages cannot name are called directly, and constants are looked
// up and compared as doubles. The random tests depend on two kinds of state: a generator per
// thread, which is why some of them start threads, and Rnd's last number, which the whole process
// shares. The last test runs a page file through the extension's entry point instead of the
// helper.
void RunRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(Show(rows[i].setup, rows[i].expression), rows[i].expected) << rows[i].setup << rows[i].expression;
}

}  // namespace

// Besides plain values the rows pin the conversions. Math.round of 2^32 + 1 keeps the low 32 bits
// of 4294967297, which is 1. Math.max turns both numbers to Float as soon as one is a Float, and
// ignores a third argument.
TEST(JSMathTest, CaseTable) {
  const Row rows[] = {
      {"", "Math.PI", "Float:3.141593"},
      {"", "Math.round(2.5)", "Integer:3"},
      {"", "Math.round(-2.5)", "Integer:-3"},
      {"", "Math.round(-2.4)", "Integer:-2"},
      {"", "Math.round(0.49)", "Integer:0"},
      {"", "Math.round(0)", "Integer:0"},
      {"", "Math.round(\"7.6\")", "Integer:8"},
      {"", "Math.round(Math.pow(2, 32) + 1)", "Integer:1"},       // low 32 bits of the 64-bit value
      {"", "Math.round(Math.sqrt(-1))", "Integer:-2147483648"},  // NaN
      {"", "Math.round(Math.pow(10, 300))", "Integer:-2147483648"},
      {"", "Math.round(-Math.pow(10, 300))", "Integer:-2147483648"},
      {"", "Math.max(2, 3)", "Integer:3"},
      {"", "Math.max(2, 3.0)", "Float:3.000000"},
      {"", "Math.max(1, 2, 9)", "Integer:2"},
      {"", "Math.min(\"5\", 7)", "Integer:5"},
      {"", "Math.min(2.5, 7)", "Float:2.500000"},
      {"", "Math.max(1)", "Null:"},
      {"", "Math.abs(-2.5)", "Float:2.500000"},
      {"", "Math.abs(\"-7\")", "Integer:7"},
      {"", "Math.abs(-2147483647 - 1)", "Integer:-2147483648"},
      {"", "Math.floor(-1.5)", "Float:-2.000000"},
      {"", "Math.ceil(1.2)", "Float:2.000000"},
      {"", "Math.floor(3)", "Float:3.000000"},
      {"", "Math.sqrt(16)", "Float:4.000000"},
      {"", "Math.pow(2, 10)", "Float:1024.000000"},
      {"", "Math.atan2(1, 1) * 4", "Float:3.141593"},
      {"", "Math.exp(0) + Math.log(1) + Math.cos(0) + Math.sin(0) + Math.tan(0)", "Float:2.000000"},
      {"", "Math.acos(1) + Math.asin(0) + Math.atan(0)", "Float:0.000000"},
      {"", "TypeName(Math.sqrt(-1))", "String:Float"},
      {"", "Math.sqrt()", "Null:"},
  };
  RunRows(rows, std::size(rows));

  // Each constant is the double of its 15-digit text.
  ScriptEnvironment env;
  // LookupVariable below finds the constants only once the modules are registered.
  RegisterAllModules(&env);
  const char* constants[][2] = {{"Math.E", "2.71828182845905"},      {"Math.LN10", "2.30258509299405"},
                                {"Math.LN2", "0.693147180559945"},   {"Math.LOG10E", "0.434294481903252"},
                                {"Math.LOG2E", "1.44269504088896"},  {"Math.PI", "3.14159265358979"},
                                {"Math.SQRT1_2", "0.707106781186548"}, {"Math.SQRT2", "1.4142135623731"}};
  for (auto& c : constants) {
    ScriptValue v = LookupVariable(c[0], &env);
    EXPECT_EQ(v.Kind(), VK_FLOAT) << c[0];
    // Compared exactly, because the six decimals of the written form would hide a difference in
    // the later digits.
    EXPECT_EQ(v.ToFloat(), std::strtod(c[1], nullptr)) << c[0];
  }
}

// Fix of 2^32 + 5.5 drops the fraction and keeps the low 32 bits of 4294967301, which is 5.
// Rnd(0.5) converts its argument to 0 and so only repeats the last number; it draws nothing, which
// leaves the shared number at its start value for RandomTest.
TEST(VBSMathTest, CaseTable) {
  const Row rows[] = {
      {"", "Fix(-2.7)", "Integer:-2"},
      {"", "Fix(2.7)", "Integer:2"},
      {"", "Fix(Math.pow(2, 32) + 5.5)", "Integer:5"},
      {"", "Fix(Math.sqrt(-1))", "Integer:-2147483648"},
      {"", "Fix(Math.pow(10, 300))", "Integer:-2147483648"},
      {"", "Round(2.5)", "Integer:3"},
      {"", "Round(-2.5, 3)", "Integer:-3"},
      {"", "Sgn(-0.5)", "Integer:-1"},
      {"", "Sgn(\"-3\")", "Integer:-1"},
      {"", "Sgn(0.0)", "Integer:0"},
      {"", "Sgn(4)", "Integer:1"},
      {"", "Abs(-2147483647 - 1)", "Integer:-2147483648"},
      {"", "Abs(-3)", "Integer:3"},
      {"", "Sqr(9) + Atn(0) + Exp(0) + Log(1) + Cos(0) + Sin(0) + Tan(0)", "Float:5.000000"},
      {"", "Rnd(0.5) == Rnd(0)", "Integer:1"},
      {"", "Fix()", "Null:"},
  };
  RunRows(rows, std::size(rows));
  // "int" is a keyword, so pages cannot call Int: called directly.
  EXPECT_EQ(libtest::Call("Int", {ScriptValue(2.7)}), "Integer:2");
  // Int goes down to the next whole number where Fix goes toward zero: -2.7 gives -3 here and -2
  // there.
  EXPECT_EQ(libtest::Call("Int", {ScriptValue(-2.7)}), "Integer:-3");
  EXPECT_EQ(libtest::Call("Int", {ScriptValue(-2.5)}), "Integer:-3");
  // An Integer argument passes through a double as well and has to come back unchanged.
  EXPECT_EQ(libtest::Call("Int", {ScriptValue(int32_t{-2})}), "Integer:-2");
  EXPECT_EQ(libtest::Call("Int", {ScriptValue(1e300)}), "Integer:-2147483648");
  EXPECT_EQ(libtest::Call("Int", {}), "Null:");
}

TEST(RandomTest, PerThreadGeneratorAndLastNumber) {
  // Rnd(0) before any Rnd of the process gives 0.0.
  EXPECT_EQ(Show("", "Rnd(0)"), "Float:0.000000");
  // The first Math.random of a fresh thread is 41/32768.
  std::string first;
  // The calling thread may have drawn numbers already, so a new thread is needed to see the start
  // of a sequence. The join comes before first is read.
  std::thread([&] { first = Show("", "Math.random() * 32768"); }).join();
  EXPECT_EQ(first, "Float:41.000000");
  // Rnd(-7) then Rnd() repeat on one thread; Rnd(0) gives the second again.
  const std::string page = "[% write(Rnd(-7) * 32768); write(\",\"); write(Rnd() * 32768); write(\",\"); "
                           "write(Rnd(0) * 32768); write(\",\"); write(Rnd(-0.5) * 32768); %]";
  // Rnd(-7) seeds the generator anew, so a second run on the same thread must repeat the first.
  // 4029102 divided by 65536 gives the 61. Rnd(-0.5) becomes 0 and repeats the last number instead
  // of seeding, hence 17422 three times.
  std::string once = libtest::Run(page);
  EXPECT_EQ(libtest::Run(page), once);
  // Seed 7: 7*214013+2531011 = 4029102 -> 61; then 17422.
  EXPECT_EQ(once, "61.000000,17422.000000,17422.000000,17422.000000");
  // Two threads drawing at once keep their own sequences.
  const std::string draw = "[% Rnd(-3); for (i = 0; i < 200; i++) { write(Math.random() * 32768); write(\" \"); } %]";
  // Taken on this thread alone, before the others start, as the sequence that seed 3 must give
  // everywhere.
  std::string reference = libtest::Run(draw);
  // One slot per thread, so no lock is needed. An empty slot means that no run differed.
  std::vector<std::string> got(2);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        // Up to 20 runs of 200 numbers per thread, ending at the first that differs, whose output
        // is kept for the failure message.
        for (int i = 0; i < 20 && got[t].empty(); ++i) {
          std::string out = libtest::Run(draw);
          if (out != reference) got[t] = out;
        }
      });
    // The slots may be read only after both threads have ended.
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "");
}

class RandomWorkerTest : public qeltest::TempDirTest {};

TEST_F(RandomWorkerTest, FirstNumberOnAFreshWorker) {
  // The page is a real file because the extension is given a path, not the code text.
  std::string path = Path("random.jy");
  std::ofstream(path, std::ios::binary) << "[%= Math.random() * 32768 %]";
  CTestEcb ecb;
  // These stand in for the variables a web server would supply for the request.
  ecb.m_vars["PATH_TRANSLATED"] = path;
  ecb.m_vars["SCRIPT_NAME"] = "/random.jy";
  HttpExtensionProc(ecb.Block());
  // Searched for rather than compared whole, so other output around the number does not matter. 41
  // is the first number of a thread that has not drawn or seeded before.
  EXPECT_NE(ecb.m_written.find("41.000000"), std::string::npos) << ecb.m_written;
  // Shuts the engine down only after the output has been checked.
  TerminateExtension(0);
}
