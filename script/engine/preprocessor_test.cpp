// Page preprocessor: directives, output expressions, includes with their
// base folders, escapes and the include depth limit.
#include "script/engine/preprocessor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testsupport.h"

namespace {

std::string Pre(const std::string& page, const std::string& base = "") {
  std::string out;
  PagePreprocessor(page, out, base).Run();
  return out;
}

TEST(PreprocessorTest, DirectivesAndOutputExpressions) {
  struct Case {
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"a[%= x %]b", "a[%write( x );%]b"},
      {"[%=a, b%]", "[%write(a, b);%]"},
      {"[%=%]", "[%write();%]"},
      {"[%=a%%]%]", "[%write(a%%]);%]"},
      {"[%# any comment %]x", "x"},
      {"[%#include%]x", "x"},
      {"[%#include \"a\" more%]x", "x"},
      {"[%#include \"a\" \"b\"%]x", "x"},
      {"[%#include \"none.jy\"\r\n%]x", "x"},
      {"[%#include \"\"%]x", "x"},
      {"[%= open", "[%= open"},
      {"[%x = \"[%=1%]\"; %]", "[%x = \"[%write(1);%]\"; %]"},
      {"[%=\"%]\" %]", "[%write(\");%]\" %]"},
      {"[ [% [%a%] \r\n\xb0\xa1", "[ [% [%a%] \r\n\xb0\xa1"},
      {"[%#", "[%#"},
      {"x[%=a%", "x[%=a%"},
  };
  for (const Case& c : cases) EXPECT_EQ(Pre(c.page), c.expected) << c.page;
}

TEST(PreprocessorTest, ManyUnclosedDirectivesPassThroughInOnePass) {
  // Each unclosed directive or include name was scanned to the page's end,
  // so pages like these never finished preprocessing.
  for (const char* unit : {"[%=", "[%#", "[%#include \"x", "[%=a%"}) {
    std::string page;
    for (int i = 0; i < 100000; ++i) page += unit;
    EXPECT_EQ(Pre(page), page) << unit;
  }
  EXPECT_EQ(Pre("[%=a[%=b%]"), "[%write(a[%=b);%]");
}

TEST(PreprocessorTest, EscapeTable) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"inc\\\\h.jy", "inc\\h.jy"},
      {"inc\\h.jy", "inch.jy"},
      {"\\a\\b\\n\\r\\t\\v", "\a\b\n\r\t\v"},
      {"\\f\\X\\\"\\'", "fX\"'"},
      {"\\101\\0609", "A09"},
      {"\\777", "\xff"},
      {"\\x41\\x4\\xg", std::string("A\x04") + std::string(1, '\0') + "g"},
      {"end\\", "end\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEscapes(c.text), c.expected) << c.text;
  EXPECT_EQ(DecodeEscape("\\777", 0), std::make_pair(511, 4));
  EXPECT_EQ(DecodeEscape("\\x", 0), std::make_pair(0, 2));
}

class IncludeTest : public qeltest::TempDirTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Base() const { return m_dir.string() + "/"; }
};

TEST_F(IncludeTest, NestedIncludesTakeTheirOwnFolder) {
  Write("inc/h.jy", "H1[%#include \"f.jy\"%]H2");
  Write("inc/f.jy", "F[%=v%]");
  Write("f.jy", "wrong folder");
  EXPECT_EQ(Pre("a[%#INCLUDE\t\"inc\\\\h.jy\"  %]b", Base()), "aH1F[%write(v);%]H2b");
  EXPECT_EQ(Pre("a[%#include\"inc/h.jy\"%]b", Base()), "aH1F[%write(v);%]H2b");
  // A missing file, or a backslash eaten as an escape, includes nothing.
  EXPECT_EQ(Pre("a[%#include \"inc\\h.jy\"%]b", Base()), "ab");
  // A name with a leading slash is still put behind the base folder.
  EXPECT_EQ(Pre("[%#include \"/f.jy\"%]", Base()), "wrong folder");
}

TEST_F(IncludeTest, IncludeNameMayHoldPercentAndBracket) {
  Write("a%]b.jy", "odd");
  EXPECT_EQ(Pre("[%#include \"a%]b.jy\"%]!", Base()), "odd!");
}

TEST_F(IncludeTest, CyclesStopAtTheDepthLimit) {
  Write("self.jy", "<[%#include \"self.jy\"%]>");
  std::string out = Pre("[%#include \"self.jy\"%]", Base());
  const int depth = PagePreprocessor::MAX_INCLUDE_DEPTH;
  EXPECT_EQ(out, std::string(depth, '<') + "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>" +
                     std::string(depth, '>'));
}

// A page that includes itself twice stops growing at the size limit instead of
// doubling at every level until memory runs out.
TEST_F(IncludeTest, DoublingIncludesStopAtTheSizeLimit) {
  Write("twice.jy", std::string(1 << 20, 'x') + "[%#include \"twice.jy\"%][%#include \"twice.jy\"%]");
  std::string out = Pre("[%#include \"twice.jy\"%]", Base());
  EXPECT_LE(out.size(), PagePreprocessor::MAX_EXPANDED_BYTES + (1u << 20));
  EXPECT_NE(out.find("<br><b>运行错误：在包含指令中，包含的内容过多</b>"), std::string::npos);
}

}  // namespace
