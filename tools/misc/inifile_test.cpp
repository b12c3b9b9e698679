// Cases for the ini functions over files and memory text.
#include "tools/misc/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testsupport.h"

namespace {

// Runs the ini functions against files and against plain strings, comparing whole outputs byte for
// byte. The fixture writes and reads files in binary mode, so the CR LF line ends of a rewrite
// reach the comparison unchanged. The file cases are tables run in a loop over one file name, each
// row replacing what the previous row left there. The MemIni tests need no file and show where
// memory text is handled differently, above all untrimmed headers.
class IniFile : public qeltest::TempDirTest {
 protected:
  void Put(const std::string& name, const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // function under test opens it.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(IniFile, ReadCases) {
  struct Case {
    std::string text, section, key;
    char sep;
    std::string want;
  };
  const Case cases[] = {
      {"[A]\nx=1\n[B]\nx=2\n", "b", "x", 0, "2"},
      {"[A]\nx=1\n[B]\nx=2\n", "C", "x", 0, "dflt"},
      {"[A]\nx = one\nX=two\n", "a", "x", 0, "one"},
      {"[A]\nx = one\nX=two\n", "a", "x", ',', "one,two"},
      {"[A]\n[A]\nx=1\n", "A", "x", 0, "dflt"},
      {"[ A ]\nx=1\n", "A", "x", 0, "dflt"},
      {"[ A ]\nx=1\n", " A ", "x", 0, "dflt"},  // arguments are trimmed
      {"[A] \r\nx=1\r\n", "A", "x", 0, "1"},    // file lines are trimmed
      {"x=0\n[A]\ny=1\n", "A", "x", 0, "dflt"}, // before any header: never found
      {"[A]\n;x=1\n", "A", ";x", 0, "1"},       // no comment syntax
      {"[A]\r\n  k  =  v w  \r\n", " a ", " K ", 0, "v w"},
      {"[A]\nk=a=b\n", "A", "k", 0, "a=b"},
  };
  for (const Case& c : cases) {
    Put("t.ini", c.text);
    // The ini text is added to the failure message because it tells which row failed.
    EXPECT_EQ(GetIniString(Path("t.ini"), c.section, c.key, "dflt", c.sep), c.want) << c.text;
  }
  EXPECT_EQ(GetIniString(Path("missing.ini"), "A", "x", "dflt"), "dflt");
}

TEST(MemIni, ReadCases) {
  EXPECT_EQ(GetMemIniString("[A] \r\nx=1\r\n", "A", "x", "d"), "d");  // header with a trailing blank
  EXPECT_EQ(GetMemIniString("[A]\r\nx=1", "A", "x", "d"), "1");
  // Joining stops at the next header, so the 3 under [B] stays out.
  EXPECT_EQ(GetMemIniString("[A]\nx=1\nx=2\n[B]\nx=3", "A", "x", "d", '|'), "1|2");
  EXPECT_EQ(GetMemIniString("", "A", "x", "d"), "d");
}

TEST_F(IniFile, WriteCases) {
  struct Case {
    std::string before, section, key, value, after;
  };
  // A new key goes to the end of its section, so y=5 lands before [B]. A replaced line takes the
  // key's spelling from the argument (X becomes x), while the header keeps the file's own.
  const Case cases[] = {
      {"[A]\nx=1\ny=2\n", "A", "x", "3", "[A]\r\nx=3\r\ny=2\r\n"},
      {"[A]\nx=1\n[B]\n", "A", "y", "5", "[A]\r\nx=1\r\ny=5\r\n[B]\r\n"},
      {"[A]\nx=1\n", "B", "y", "5", "[A]\r\nx=1\r\n[B]\r\ny=5\r\n"},
      {"[A]\nx=1\n", "A", "y", " pad ", "[A]\r\nx=1\r\ny=pad\r\n"},
      {";\n[A]\n", "A", "k", "v", "\r\n[A]\r\nk=v\r\n"},
      {"  [A]  \nX = 1\n", "a", "x", "2", "[A]\r\nx=2\r\n"},
  };
  for (const Case& c : cases) {
    Put("w.ini", c.before);
    WriteIniString(Path("w.ini"), c.section, c.key, c.value);
    EXPECT_EQ(Read("w.ini"), c.after) << c.before;
  }
  WriteIniString(Path("new.ini"), "S", "k", "v");
  EXPECT_EQ(Read("new.ini"), "[S]\r\nk=v\r\n");
  EXPECT_EQ(GetIniString(Path("new.ini"), "s", "K", ""), "v");
}

TEST_F(IniFile, LongLinesStayWhole) {
  // The second write must read and rewrite this line, so a line cut at some buffer size would
  // show.
  const std::string big(10000, 'q');
  WriteIniString(Path("l.ini"), "S", "long", big);
  WriteIniString(Path("l.ini"), "S", "other", "1");
  EXPECT_EQ(GetIniString(Path("l.ini"), "S", "long", ""), big);
  EXPECT_EQ(Read("l.ini"), "[S]\r\nlong=" + big + "\r\nother=1\r\n");
}

TEST_F(IniFile, UnwritableLeavesNoTrace) {
  // A folder that does not exist: nothing is written, nothing is left behind.
  WriteIniString(Path("no/such/dir.ini"), "S", "k", "v");
  EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

TEST(MemIni, WriteCases) {
  EXPECT_EQ(WriteMemIniString("[A]\nx=1\ny=2", "A", "x", "3"), "[A]\r\nx=3\r\ny=2\r\n");
  EXPECT_EQ(WriteMemIniString("", "S", "k", "v"), "[S]\r\nk=v\r\n");
  // Memory lines are not trimmed: the header with a blank is no header.
  EXPECT_EQ(WriteMemIniString("[A] \nx=1", "A", "x", "2"), "[A] \r\nx=1\r\n[A]\r\nx=2\r\n");
  EXPECT_EQ(WriteMemIniString("a\n\n[A]", "A", "k", "v"), "\r\n\r\n[A]\r\nk=v\r\n");  // one-byte lines drop their byte
}

}  // namespace
