// Pages whose values leave the engine's short ways (Integer operator trees,
// loop counters, comparisons of two names) halfway: each must give what the
// general rules of the language give, worked out by hand below.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "tools/cgi/testecb.h"

namespace {

class EvaluationTest : public qeltest::TempDirTest {
 protected:
  std::string Run(const std::string& code) {
    std::string path = Path("page.jy");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[% " << code << " %]";
    CTestEcb ecb;
    ecb.m_vars["PATH_TRANSLATED"] = path;
    ecb.m_vars["SCRIPT_NAME"] = "/site/page.jy";
    ecb.m_vars["REQUEST_METHOD"] = "GET";
    HttpExtensionProc(ecb.Block());
    return ecb.m_written;
  }
};

TEST_F(EvaluationTest, ValuesLeavingTheShortWaysFollowTheGeneralRules) {
  const std::string missing = "<br><b>运行错误：在后缀表达式中，变量还未创建</b>";
  struct Case {
    const char* code;
    std::string expected;
  };
  const Case cases[] = {
      // A String met inside an Integer tree: 14 + "3" joins texts.
      {"a = 7; b = \"3\"; write(a * 2 + b);", "143"},
      // Division by 0 is Null, and Null + 1 is Null (written as nothing).
      {"x = 5; write((x / 0) + 1); write(\"|\");", "|"},
      {"x = -2147483647 - 1; write(x / -1); write(\",\"); write(x % -1); write(\",\"); write(x - 1);",
       "-2147483648,0,2147483647"},
      {"write(1 << 33); write(\",\"); write(-8 >> 1);", "2,-4"},
      {"k = 5; write(-k + ~k + !k);", "-11"},
      {"a = 0; b = \"x\"; write(a && b); write(a || b); write(b || 1);", "001"},
      {"t = \"ab\"; t += 1 + 2; write(t);", "ab3"},
      {"x = 3; write(x > 2 ? x * 2 : x);", "6"},
      // Floats with Integers and Floats; a String or Char among them joins
      // or converts by the general rules.
      {"a = 3; write(a * 0.5); write(\",\"); write(0.5 + a); write(\",\"); write(a - 0.25); write(\",\"); write(a / 2.0);",
       "1.500000,3.500000,2.750000,1.500000"},
      {"write(\"2\" * 1.5); write(\",\"); write(1.5 + \"x\"); write(\",\"); write(7 / 2);", "3.000000,1.500000x,3"},
      {"x = 2.5; write((x / 0) + 1); write((x / 0.0) + 1); write(\"|\");", "|"},
      {"x = 0.5; if (x < 1) write(\"a\"); if (1 == 1.0) write(\"b\"); if (x > 0.5) write(\"c\"); "
       "if (x >= 0.5) write(\"d\"); if (x != 0.5) write(\"e\"); write(x <= 0.25); write(2 > x);",
       "abd01"},
      // Not a number: no comparison holds but !=.
      {"h = 1.0; for (k = 0; k < 12; k++) h = h * h * 1000.0; n = h - h; "
       "write(n == n); write(n != n); write(n < 1); write(n <= n); write(n >= 1); write(n > 0); if (n == n) write(\"x\");",
       "010000"},
      // A NaN is written without a sign, whichever operand passed it on.
      {"z = Math.sqrt(-1); write(z); write(-z); write(z * -z); write(-z * z); write(\"\" + z);", "nannannannannan"},
      // Loop counters that are not Integers.
      {"for (f = 0.5; f < 3; f++) write(f);", "0.5000001.5000002.500000"},
      {"s = \"1\"; while (s < 4) { write(s); s++; }", "123"},
      {"n = \"9\"; while (n != 12) n++; write(n);", "12"},
      // A name that comes into being after the loop first looked it up.
      {"for (i = 0; i < 3; i++) { if (i == 1) late = 10; if (i > 0) write(late + i); }", "1112"},
      // A counter that is no variable: the run error each time round.
      {"for (i = 0; i < 2; i++) m++; write(\"end\");", missing + missing + "end"},
      // The exit flag set in a loop ends the page after that statement.
      {"n = 0; while (n < 5) { write(n); n++; if (n == 2) JY.exit_flag = 1; } write(\"x\");", "01"},
      // A text and a name or constant joined: the digits of Integers at
      // their edges, a Float, a text longer than a short one; a missing name
      // or an Object gives Null.
      {"x = -2147483647 - 1; y = 2147483647; z = 0; write(\"k\" + x); write(y + \"k\"); write(\"k\" + z); "
       "write(\"k\" + -7); write(\"\" + 2.5);",
       "k-21474836482147483647kk0k-72.500000"},
      {"t = \"0123456789abcdef\"; write(t + 1); write(\"a\" + nosuch); m = Map.New(); write(\"a\" + m); write(\"|\");",
       "0123456789abcdef1|"},
      // Blocks under an if, inside and outside loops: control codes and the
      // exit flag pass out of them.
      {"for (i = 0; i < 5; i++) { if (i == 1) { write(\"c\"); continue; } if (i == 3) { write(\"b\"); break; } write(i); }",
       "0c2b"},
      {"if (0) write(\"x\"); else { write(\"y\"); if (1) { write(\"z\"); JY.exit_flag = 1; write(\"w\"); } } write(\"v\");",
       "yz"},
      // Code texts run in the page's own variables, again from inside
      // themselves, and with parameters of their own.
      {"f = \"[\" + \"% write(n); n = n - 1; if (n > 0) Execute(f, 1); %\" + \"]\"; n = 3; Execute(f, 1); write(n);",
       "3210"},
      {"Execute(\"[\" + \"% write(p); %\" + \"]\", 1, \"p=7\"); write(p);", "77"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

}  // namespace
