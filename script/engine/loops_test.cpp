// Loops run from their flat code: the cases below are worked out by hand,
// and random pages of loops, branches, jumps and values that change kind
// must write exactly what walking the tree writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "script/engine/stmtnodes.h"
#include "tools/cgi/testecb.h"

namespace {

class LoopsTest : public qeltest::TempDirTest {
 protected:
  void TearDown() override {
    SetLoopCodeEnabled(true);
    qeltest::TempDirTest::TearDown();
  }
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

TEST_F(LoopsTest, LoopsGiveTheTreesResults) {
  const std::string postfix = "<br><b>运行错误：在后缀表达式中，变量还未创建</b>";
  const std::string assign = "<br><b>运行错误：在赋值表达式中，变量还未创建</b>";
  struct Case {
    const char* code;
    std::string expected;
  };
  const Case cases[] = {
      {"for (i = 0; i < 5; i++) { if (i == 1) continue; if (i == 3) break; write(i); } write(i);", "023"},
      {"i = 0; while (i < 6) { i++; if (i % 2) continue; write(i); }", "246"},
      {"i = 0; do { i++; if (i == 2) continue; write(i); } while (i < 4);", "134"},
      // The counter turns into a String halfway: "2" + "," joins texts and
      // ++ makes it the Integer 3.
      {"for (i = 0; i < 5; i++) { if (i == 2) i = \"2\"; write(i + \",\"); }", "0,1,2,3,4,"},
      // A sum turns into a String: "n" + 2 joins texts.
      {"s = 0; for (i = 0; i < 3; i++) { s += i; if (i == 1) s = \"n\"; } write(s);", "n2"},
      // A Float counter: ++ moves it by 1, the comparison is numeric.
      {"for (x = 0.5; x < 3; x++) write(x + \";\");", "0.500000;1.500000;2.500000;"},
      // A variable made inside the body, then stepped by the short way.
      {"for (i = 0; i < 3; i++) { if (i == 1) n = 10; if (i > 0) n++; } write(n);", "12"},
      // ++ of a name that does not exist reports each pass; += does not create it.
      {"for (i = 0; i < 2; i++) { u++; v += 1; } write(i);", postfix + assign + postfix + assign + "2"},
      // Division by 0 makes s Null; Null + 1 stays Null; a new value takes.
      {"s = 8; for (i = 0; i < 3; i++) { s /= 0; s += 1; } write(s); s = i; write(s);", "3"},
      // exit() in a loop: the statement ends, then the run stops.
      {"for (i = 0; i < 5; i++) { write(i); if (i == 2) exit(); } write(\"no\");", "012"},
      // An exit in a condition takes effect at the next expression statement.
      {"i = 0; while (i < 3 || exit()) { i++; } write(i); write(\"no\");", "3"},
      // Setting the flag by hand stops the run as exit does.
      {"JY.exit_flag = 0; for (i = 0; i < 5; i++) { write(i); JY.exit_flag = i == 1; } write(\"no\");", "01"},
      // A switch inside a loop: break leaves the switch, continue the pass.
      {"for (i = 0; i < 4; i++) { switch (i) { case 1: continue; case 2: break; default: write(\"d\"); } write(i); }",
       "d0" "2" "d3"},
      // Nested loops, inner break.
      {"s = 0; for (i = 0; i < 3; i++) for (j = 0; j < 10; j++) { if (j > i) break; s += 10 * i + j; } write(s);",
       "84"},
      // Page text inside a loop body is written once per pass.
      {"for (i = 0; i < 3; i++) { %]<[% write(i); %]>[% }", "<0><1><2>"},
      // More names than the loop looks up at once.
      {"a0=0;a1=1;a2=2;a3=3;a4=4;a5=5;a6=6;a7=7;a8=8;a9=9;b0=10;b1=11;b2=12;b3=13;b4=14;b5=15;b6=16;b7=17;"
       "for (i = 0; i < 2; i++) { a0 += a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8; a9 += b0 + b1 + b2 + b3 + b4 + b5 + b6 + b7; }"
       " write(a0 + \",\" + a9);",
       "72,225"},
      // An Object in the counter's place is given up by the general way.
      {"m = Map.New(); for (i = 0; i < 2; i++) m = i; write(m);", "1"},
      // A loop with no body statements but a condition with effects.
      {"i = 0; while (i++ < 3); write(i);", "4"},
      {"k = 0; for (;;) { k++; if (k > 2) break; } write(k);", "3"},
      // Calls of argument readers, in loops and in the page's own statements.
      {"q = Array.New(); for (i = 0; i < 3; i++) Array.PushBack(q, i); s = 0; "
       "while (Array.CountValue(q)) s = s * 10 + Array.PopBack(q); write(s);",
       "210"},
      // Null from an empty array: Null + 4 is Null.
      {"q = Array.New(); Array.PushBack(q, 4); n = Array.PopBack(q); n += Array.PopBack(q); write(n);", ""},
      {"q = Array.New(); Array.PushBack(q, \"a\"); Array.PushBack(q, 2); t = \"x\" + Array.PopBack(q); "
       "t = Array.PopBack(q) + t; write(t);",
       "ax2"},
      {"q = Array.New(); Array.PushBack(q, 5); if (Array.PopBack(q) > 4) write(\"y\"); "
       "if (3 < Array.PopBack(q)) write(\"n\"); if (Array.CountValue(q)) write(\"n\"); else write(\"e\");",
       "ye"},
      // A difference over a call, and a missing name before a call (Null).
      {"q = Array.New(); Array.PushBack(q, 5); Array.PushBack(q, 7); r = 10 - Array.PopBack(q); "
       "w = nope + Array.PopBack(q); write(r); write(w); write(Array.CountValue(q));",
       "30"},
      // The leaf before a call is read before it, the one after it after it:
      // the nested run sets r to 10 and gives 1.
      {"f = \"[\" + \"% r = 10; %\" + \"]\"; r = 1; r = r + Execute(f, 1); write(r); r = 1; r = Execute(f, 1) + r; "
       "write(\",\" + r); for (i = 0; i < 2; i++) { r = 1; r = r * 5 + 0; r -= Execute(f, 1); } write(\",\" + r);",
       "2,11,9"},
      // A nested run stopped by exit() stops the page after the call's statement.
      {"Execute(\"[\" + \"% write(1); exit(); write(2); %\" + \"]\", 1); write(3);", "1"},
      {"q = 0; for (i = 0; i < 3; i++) { q = Execute(\"[\" + \"% exit(); %\" + \"]\", 1); write(i); } write(3);", ""},
      // A call into a variable not yet made, and a compound one into a name
      // that is none, take the general way.
      {"q = Array.New(); Array.PushBack(q, 7); w = Array.PopBack(q); write(w); z += Array.PopBack(q); write(z);",
       "7" + assign},
      // A run that makes a name the page reads next (the table changed).
      {"Execute(\"[\" + \"% made = 3; %\" + \"]\", 1); made++; write(made);", "4"},
      // A text that runs itself: 32 runs nest, the 33rd is refused with the
      // run error and gives 0; every other call gives 1.
      {"f = \"[\" + \"% d++; if (Execute(f, 1) == 0) write(7); %\" + \"]\"; d = 0; q = Execute(f, 1); "
       "write(\",\" + q + \",\" + d);",
       "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>7,1,32"},
      // A text that runs itself as a statement: its own runs go on in its
      // code; the 33rd nested run is refused as before.
      {"f = \"[\" + \"% d++; Execute(f, 1); %\" + \"]\"; d = 0; Execute(f, 1); write(d);",
       "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>32"},
      // Fibonacci of 10 through a stack: each run comes back to the
      // statement after its call with the names as the run left them.
      {"s = Array.New(); f = \"[\" + \"% if (n < 2) r = n; else { Array.PushBack(s, n); n = n - 1; Execute(f, 1); "
       "n = Array.PopBack(s); Array.PushBack(s, r); n = n - 2; Execute(f, 1); r = r + Array.PopBack(s); } %\" + \"]\"; "
       "n = 10; Execute(f, 1); write(r + \",\" + Array.CountValue(s));",
       "55,0"},
      // exit() five runs deep stops every run and the page.
      {"f = \"[\" + \"% d++; if (d == 5) exit(); Execute(f, 1); write(d); %\" + \"]\"; d = 0; Execute(f, 1); "
       "write(\"no\");",
       ""},
      // A name made three runs deep is read by the runs that made them; the
      // exit flag set by hand stops every run.
      {"f = \"[\" + \"% d++; if (d < 3) Execute(f, 1); else made = 4; made++; %\" + \"]\"; d = 0; Execute(f, 1); "
       "write(made);",
       "7"},
      {"f = \"[\" + \"% d++; if (d == 3) JY.exit_flag = 1; Execute(f, 1); write(d); %\" + \"]\"; d = 0; "
       "Execute(f, 1); write(\"no\");",
       ""},
      // An empty text run before the table compiled any is an empty page
      // (its syntax-error page), not the page's own code again.
      {"write(\"a\"); f = \"\"; Execute(f, 1); write(\"b\");",
       "a<html><body><h2>语法错误</h2><pre>parse error</pre></body></html>b"},
      // A share that is a name runs the text as a nested run.
      {"one = 1; f = \"[\" + \"% d++; if (d < 3) Execute(f, one); %\" + \"]\"; d = 0; Execute(f, one); write(d);", "3"},
      // An operator over a popped value stored over a String and an Object.
      {"t = \"s\"; q = Array.New(); Array.PushBack(q, 4); t = Array.PopBack(q) + 1; write(t);", "5"},
      {"m = Map.New(); q = Array.New(); Array.PushBack(q, 4); m = Array.PopBack(q) - 1; write(m);", "3"},
      // A break in the text's own statements ends that run only.
      {"f = \"[\" + \"% d++; if (d < 3) Execute(f, 1); write(d); break; write(0); %\" + \"]\"; d = 0; Execute(f, 1);",
       "333"},
      // Another text run in between, and the text changed while it runs.
      {"g = \"[\" + \"% k++; %\" + \"]\"; f = \"[\" + \"% d++; Execute(g, 1); if (d < 3) Execute(f, 1); %\" + \"]\"; "
       "d = 0; k = 0; Execute(f, 1); write(d + \",\" + k);",
       "3,3"},
      {"h = \"[\" + \"% e = 9; %\" + \"]\"; f = \"[\" + \"% d++; if (d == 2) f = h; Execute(f, 1); %\" + \"]\"; "
       "d = 0; Execute(f, 1); write(d + \",\" + e);",
       "2,9"},
      // Shared by a text \"1\", not by 0; a code that is no String is run as its text.
      {"f = \"[\" + \"% v = 5; %\" + \"]\"; v = 1; Execute(f, 0); write(v); Execute(f, \"1\"); write(v); g = 6; "
       "Execute(g, 1);",
       "156"},
  };
  for (bool loopCode : {true, false}) {
    SetLoopCodeEnabled(loopCode);
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code << (loopCode ? "" : " (tree)");
  }
}

// Random pages of nested loops over a few names: expression statements of
// the short-way shapes and others, branches, break and continue, text,
// values that leave the Integer kind (Floats, Null, texts). Every loop has a
// counter of its own that only its header changes, so each page ends; texts
// are never joined to texts, so none grows beyond a few bytes a pass.
class PageMaker {
 public:
  explicit PageMaker(unsigned seed) : m_rng(seed) {}

  std::string Page() {
    m_counters = 0;
    std::string page = "a = 1; b = 2; c = 3; s = 0; t = \"x\"; f = 0.5; q = Array.New(); "
                       "g = \"[\" + \"% a = a + 1; b = 0.5; %\" + \"]\"; ";
    for (int i = 0; i < 3; ++i) page += Statement(0);
    page += "write(a + \",\" + b + \",\" + c + \",\" + s + \",\" + t + \",\" + f + \",\" + u);";
    return page;
  }

 private:
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
  // The names that never hold a text (t may).
  std::string Name() {
    static const char* const names[] = {"a", "b", "c", "s", "f", "u"};
    return names[Pick(6)];
  }
  // texts: whether the leaf may be a text (not an operand of +).
  std::string Leaf(bool texts) {
    switch (Pick(texts ? 7 : 5)) {
      case 0: return std::to_string(Pick(9) - 2);
      case 1: return Pick(2) ? "0.5" : "2147483647";
      case 5: return "\"" + std::to_string(Pick(4)) + "\"";
      case 6: return "t";
      default: return Name();
    }
  }
  std::string Expression(int depth, bool texts) {
    static const char* const ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^",
                                      "<", ">", "<=", ">=", "==", "!=", "&&", "||"};
    if (depth > 2 || Pick(3) == 0) return Leaf(texts);
    if (Pick(8) == 0) return "-" + Expression(depth + 1, true);
    std::string op = ops[Pick(18)];
    bool inner = op != "+";
    return "(" + Expression(depth + 1, inner) + " " + op + " " + Expression(depth + 1, inner) + ")";
  }
  // A call of an argument reader (the queue q stays short: every loop
  // runs at most a few passes), or a nested run that changes a and b.
  std::string Call() {
    switch (Pick(4)) {
      case 0: return "Array.PushBack(q, " + Leaf(true) + ")";
      case 1: return "Array.PopBack(q)";
      case 2: return "Array.CountValue(q)";
      default: return "Execute(g, 1)";
    }
  }
  std::string Simple() {
    static const char* const assigns[] = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
    static const char* const ops[] = {"+", "-", "*", "<", "==", "&"};
    switch (Pick(11)) {
      case 7: return Call() + ";";
      case 8: return Name() + " " + assigns[Pick(11)] + " " + Call() + ";";
      case 9:
        return Pick(2) ? Name() + " " + assigns[Pick(11)] + " " + Leaf(false) + " " + ops[Pick(6)] + " " + Call() + ";"
                       : Name() + " " + assigns[Pick(11)] + " " + Call() + " " + ops[Pick(6)] + " " + Leaf(false) + ";";
      case 10: return "if (" + (Pick(2) ? Call() : Leaf(false) + " < " + Call()) + ") write(\"c\");";
      case 0: return Name() + (Pick(2) ? "++;" : "--;");
      case 1: return (Pick(2) ? "++" : "--") + Name() + ";";
      case 2: return "write(" + Expression(0, false) + "); write(\" \");";
      case 3: return "t = \"x\" + " + Name() + ";";
      default: return Name() + " " + assigns[Pick(11)] + " " + Expression(0, false) + ";";
    }
  }
  std::string Statement(int depth) {
    int kind = Pick(depth > 2 ? 3 : 9);
    switch (kind) {
      case 0:
      case 1:
        return Simple() + " ";
      case 2:
        return depth > 0 && Pick(3) == 0 ? (Pick(2) ? "break; " : "continue; ") : ";";
      case 3:
        return "if (" + Expression(0, true) + ") { " + Statement(depth + 1) + Statement(depth + 1) + "} " +
               (Pick(2) ? "else " + Statement(depth + 1) : "");
      case 4: {
        std::string k = Counter();
        return "for (" + k + " = 0; " + k + " < " + std::to_string(1 + Pick(4)) + "; " + k + "++) { " +
               Statement(depth + 1) + Statement(depth + 1) + "} ";
      }
      case 5: {
        std::string k = Counter();
        return k + " = 0; while (" + k + " < " + std::to_string(1 + Pick(4)) + ") { " + k + "++; " +
               Statement(depth + 1) + Statement(depth + 1) + "} ";
      }
      case 6: {
        std::string k = Counter();
        return k + " = 0; do { " + k + "++; " + Statement(depth + 1) + "} while (" + k + " < " +
               std::to_string(1 + Pick(3)) + "); ";
      }
      case 7:
        return "{ %]<" + std::to_string(Pick(10)) + ">[% " + Statement(depth + 1) + "} ";
      default:
        return "switch (" + Name() + ") { case 1: " + Statement(depth + 1) + "case \"2\": " + Statement(depth + 1) +
               "break; default: " + Statement(depth + 1) + "} ";
    }
  }
  std::string Counter() { return "k" + std::to_string(m_counters++); }

  std::mt19937 m_rng;
  int m_counters = 0;
};

TEST_F(LoopsTest, RandomPagesWriteWhatTheTreeWrites) {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  PageMaker maker(seed);
  for (int i = 0; i < 300; ++i) {
    std::string page = maker.Page();
    SetLoopCodeEnabled(false);
    std::string tree = Run(page);
    SetLoopCodeEnabled(true);
    std::string flat = Run(page);
    ASSERT_EQ(flat, tree) << "seed " << seed << " page " << i << ": " << page;
  }
}

}  // namespace
