// Grammar and parser: precedence and associativity by evaluation, the
// dangling else, what is and is not a statement, the error echo, the stack
// and tree depth limits.
#include "script/engine/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "script/engine/largestack.h"
#include "script/engine/testpage.h"

namespace {

using scripttest::RunPage;

// Runs the code as a single script block and hands back only what it wrote, so a table case
// compares printed text and nothing else.
std::string Out(const std::string& code) { return RunPage("[%" + code + "%]").output; }

TEST(ParserTest, PrecedenceTable) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // A case tells two groupings apart when each gives its own value. 1 << 2 + 1 is 1 << 3 = 8,
  // while shifting first would give 5; 7 - 2 % 3 is 7 - 2 = 5, while subtracting first would give
  // 2; 1 || 0 && 0 is 1, while (1 || 0) && 0 would be 0. write prints just its first argument:
  // after j = i++ with i = 1, write(i, j) prints 2 and write(j) prints 1, hence "21".
  const Case cases[] = {
      {"write(1 + 2 * 3);", "7"},
      {"write((1 + 2) * 3);", "9"},
      {"write(10 - 4 - 3);", "3"},
      {"write(64 / 4 / 2);", "8"},
      {"write(7 - 2 % 3);", "5"},
      {"write(1 << 2 + 1);", "8"},
      {"write(1 + 1 < 3);", "1"},
      {"write(3 > 2 == 1);", "1"},
      {"write(6 & 3 == 3);", "0"},
      {"write(1 | 2 ^ 3);", "1"},
      {"write(5 & 4 ^ 1);", "5"},
      {"write(0 && 0 || 1);", "1"},
      {"write(1 || 0 && 0);", "1"},
      {"write(- 2 * 3);", "-6"},
      {"write(!0 + 1);", "2"},
      {"write(~0 & 7);", "7"},
      {"write((int)'7' + 1);", "56"},
      {"write((int)2.9 * 2);", "4"},
      {"write((string)1 + 1);", "11"},
      {"x = 1; write(-x++);", "-1"},
      {"x = 1; write(++x * 2);", "4"},
      {"a = b = 3; write(a, b); write(b);", "33"},
      {"write(1 ? 2 : 3 ? 4 : 5);", "2"},
      {"write(0 ? 2 : 0 ? 4 : 5);", "5"},
      {"a = 0 ? 1 : 2; write(a);", "2"},
      {"a = 1 ? b = 7 : 9; write(a, b); write(b);", "77"},
      {"write((1, 2, 3));", "3"},
      {"x = 1, y = 2; write(x + y);", "3"},
      {"i = 1; j = i++; write(i, j); write(j);", "21"},
      {"i = 1; j = ++i; write(j);", "2"},
      {"x = 5; x -= 2 * 2; write(x);", "1"},
      {"a = b = c = 0; (c ? a : b) = 4; write(b);", "4"},
      {"x = 1; ++x = 5; write(x);", "5"},
      {"(y) = 6; write(y);", "6"},
      // The left operand is taken before the right one runs.
      {"i = 1; write(i + (i = 5)); write(i);", "65"},
      {"i = 1; write((i = 5) + i);", "10"},
      {"s = \"a\"; write(s + s); write(s);", "aaa"},
      {"x = 2; write(x && (x = 0)); write(x);", "00"},
      {"x = 0; write(x || (x = 3)); write(x);", "13"},
      {"s = \"a\"; t = s + (s = \"b\"); write(t, s); write(s);", "abb"},
  };
  for (const Case& c : cases) EXPECT_EQ(Out(c.code), c.expected) << c.code;
}

TEST(ParserTest, DanglingElseGoesToTheInnerIf) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // The first case prints nothing because the else belongs to the skipped inner if; tied to the
  // outer one it would print b. In the third the braces close the inner if, so the else pairs with
  // the outer condition, which is true, and is skipped.
  const Case cases[] = {
      {"if (0) if (1) write('a'); else write('b');", ""},
      {"if (1) if (0) write('a'); else write('b');", "b"},
      {"if (1) { if (0) write('a'); } else write('b');", ""},
      {"if (0) write('a'); else if (1) write('b'); else write('c');", "b"},
      {"if (0) write('a'); else if (0) write('b'); else write('c');", "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Out(c.code), c.expected) << c.code;
}

TEST(ParserTest, SyntaxErrorTable) {
  struct Case {
    const char* page;
    const char* diagnostics;
  };
  // The expected text is the page as scanned up to and including the token that cannot follow,
  // then the message. "[%return;%]" stops at return itself, so its semicolon is not echoed. "[%x =
  // 1%]" fails only at the end of the page, after everything was echoed. Page text counts as a
  // token too, which is why abc in the middle of an assignment is the error.
  const Case cases[] = {
      {"", "parse error"},
      {"[%%]", "parse error"},
      {"a[% x = ; %]", "a x = ;parse error"},
      {"[%a = b ? c : x = y;%]", "a = b ? c : x =parse error"},
      {"[%return;%]", "returnparse error"},
      {"[%int x;%]", "intparse error"},
      {"[% x = %]abc[% ; %]", " x = abcparse error"},
      {"[%(int)x = 1;%]", "(int)x =parse error"},
      {"[%a + b = c;%]", "a + b =parse error"},
      {"[%case a = 1: x;%]", "case a =parse error"},
      {"[%f(;%]", "f(;parse error"},
      {"[%x = 1%]", "x = 1parse error"},
  };
  for (const Case& c : cases) {
    auto r = RunPage(c.page);
    EXPECT_FALSE(r.parsed) << c.page;
    EXPECT_EQ(r.code, ScriptParser::PARSE_ERROR) << c.page;
    EXPECT_EQ(r.diagnostics, c.diagnostics) << c.page;
  }
}

TEST(ParserTest, ValidForms) {
  // These pages are also run, so the endless for needs its break to finish.
  const char* pages[] = {
      "[%for (;;) break;%]",
      "[%f(a, b)(c);%]",
      "[% while (i < 3) %]x[% ; %]",
      "[%;%]",
      "plain text only",
      "[%{}%]",
      "[%switch (x) case 1: y();%]",
      "[%case 1: case 2: x;%]",
      "[%default: ;%]",
      "[%do ; while (0);%]",
      "[%(void)x;%]",
      "[%x = (date)'2004-1-1';%]",
  };
  for (const char* page : pages) EXPECT_TRUE(RunPage(page).parsed) << page;
}

TEST(ParserTest, TextIsAStatement) {
  // The line break between the two blocks is the body of the if.
  EXPECT_EQ(RunPage("[% if (0) %]\n[% write('x'); %]").output, "x");
  // The body of this while is the text alone, so the loop stops only at break.
  EXPECT_EQ(RunPage("[% i = 0; while ((i = i + 1) < 4) %]t[% ; %]").output, "ttt");
}

// Deep pages run on a large-stack worker, as the engine runs every page.
scripttest::PageResult RunDeep(const std::string& page) {
  scripttest::PageResult r;
  // The worker fills r through the reference, so this call must not return before the page is
  // done.
  RunOnLargeStack([&] { r = RunPage(page); });
  return r;
}

TEST(ParserTest, DeepNestingOverflowsTheStack) {
  // Open parentheses wait on the parse stack until they are closed; 10000 of them on top of "x ="
  // exceed MAX_STACK.
  std::string page = "[%x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + ";%]";
  auto r = RunDeep(page);
  EXPECT_FALSE(r.parsed);
  EXPECT_EQ(r.code, ScriptParser::PARSE_OVERFLOW);
  const std::string tail = "parser stack overflow";
  // The echoed page comes before the message, so only the end is compared. The size check must
  // stop the test here, since the subtraction below would wrap around on a shorter text.
  ASSERT_GE(r.diagnostics.size(), tail.size());
  EXPECT_EQ(r.diagnostics.substr(r.diagnostics.size() - tail.size()), tail);

  // Well inside the limit: parses and runs.
  std::string ok = "[%x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + "; write(x);%]";
  EXPECT_EQ(RunDeep(ok).output, "1");
  // Nesting that builds a tree as deep as the stack allows still runs.
  std::string negations = "[%write(";
  // The space keeps two signs from being scanned as one "--". An even number of negations gives 1
  // back.
  for (int i = 0; i < 9000; ++i) negations += "- ";
  negations += "1);%]";
  EXPECT_EQ(RunDeep(negations).output, "1");
  std::string blocks = "[%" + std::string(4000, '{') + "write(2);" + std::string(4000, '}') + "%]";
  EXPECT_EQ(RunDeep(blocks).output, "2");
}

TEST(ParserTest, LongOperatorChainsAreBoundedByTreeDepth) {
  std::string sum = "1";
  // Each + is reduced before the next is read, so the parse stack stays short while the tree gains
  // a level per operator: 12000 levels pass MAX_TREE_DEPTH.
  for (int i = 0; i < 12000; ++i) sum += "+1";
  auto r = RunDeep("[%x = " + sum + ";%]");
  EXPECT_EQ(r.code, ScriptParser::PARSE_OVERFLOW);

  std::string shorter = "1";
  for (int i = 0; i < 5000; ++i) shorter += "+1";
  EXPECT_EQ(RunDeep("[%write(" + shorter + ");%]").output, "5001");
  std::string nineThousand = "1";
  // Close below the limit of 10000; the right sum shows that evaluation also copes with a tree
  // this deep.
  for (int i = 0; i < 9000; ++i) nineThousand += "+1";
  EXPECT_EQ(RunDeep("[%write(" + nineThousand + ");%]").output, "9001");
}

}  // namespace

namespace {

// Random pages of code fragments and stray bytes: preprocessing, scanning
// and parsing never crash, and every tree built is deleted cleanly.
TEST(ParserTest, RandomPagesParseOrFailCleanly) {
  const char* pieces[] = {"[%", "%]", "[%=", "[%#", "include", "\"", "'", "\\", "(", ")", "{", "}", ";", ",",
                          ":", "?", "=", "+=", "++", "--", "-", "!", "~", "<<=", ">>", "&&", "||", "if", "else",
                          "while", "do", "for", "switch", "case", "default", "break", "continue", "return", "int",
                          "x", "f", "1", "0x1F", "1.5e3", ".5", "\"s\"", "'c'", "/*", "*/", "//", "#", "\n", "\r",
                          " ", "text", "\xb0\xa1", "[", "]", "%", "null", "true"};
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  // Printed before the first page, so the seed is known even if a later one crashes; putting it in
  // place of the time repeats the run with the same C library.
  std::printf("random pages seed %u\n", seed);
  std::srand(seed);
  const int count = static_cast<int>(sizeof pieces / sizeof pieces[0]);
  int parsed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string page;
    // From 0 to 39 pieces, so empty pages occur as well.
    int length = std::rand() % 40;
    for (int i = 0; i < length; ++i) page += pieces[std::rand() % count];
    std::string source, diagnostics;
    // Has to run before the scanner reads source. The pages are only parsed, not executed, as a
    // random loop might never end.
    PagePreprocessor(page, source, "").Run();
    PageScanner scanner(source, diagnostics);
    // No Result has this value, so a tree returned without a code being set fails the check below.
    int code = -1;
    // Owns the tree, so it is deleted on every round, also when the assertion leaves the test.
    std::unique_ptr<ProgramNode> program(ScriptParser::Parse(scanner, &code));
    ASSERT_EQ(program != nullptr, code == ScriptParser::PARSE_OK) << "seed " << seed << " page " << page;
    parsed += program != nullptr;
  }
  // For information only: the count varies with the seed and is not checked.
  std::printf("%d of 3000 parsed\n", parsed);
}

}  // namespace
