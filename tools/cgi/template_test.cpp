// TemplateFile: macros, table bodies and ScanTableBody over a test call.
#include "tools/cgi/template.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testsupport.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/cgi/testecb.h"

namespace {

using namespace std::string_literals;

// Writes each macro as {name|arguments} and records table bodies.
class RecordingTemplate : public TemplateFile {
 public:
  RecordingTemplate(const std::string& path, CGIWrap* wrap) : TemplateFile(path, wrap) {}
  bool OnMacroGeneral(const std::string& name, const std::string& arguments) override {
    *m_pCGIWrap->m_pResponse << "{" + name + "|" + arguments + "}";
    return m_answer;
  }
  bool OnMacroTableBody(const std::string& arguments, const std::string& body) override {
    m_tables.push_back(arguments + "/" + body);
    *m_pCGIWrap->m_pResponse << "<T>";
    return true;
  }
  using TemplateFile::ParseMacro;
  std::vector<std::string> m_tables;
  bool m_answer = true;
};

class TemplateTest : public qeltest::TempDirTest {
 protected:
  std::string Write(const std::string& text) {
    std::string path = Path("t.htm");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The body one call writes when `scan` runs over a wrapper.
  template <class F>
  std::string Run(F scan) {
    CTestEcb ecb;
    CGIWrap* wrap = new CGIWrap(ecb.Block());
    scan(wrap);
    delete wrap;
    return ecb.m_written;
  }
};

TEST_F(TemplateTest, ScanTable) {
  struct Case {
    std::string text;
    const char* out;     // with the recording class
    const char* tables;  // its table bodies, joined by ';'
  };
  const Case cases[] = {
      {"a[%X(1,2)%]b", "a{X|1,2}b", ""},
      {"[%F(a(b))%]", "{F|a(b)}", ""},
      {"[%F(a%]", "{F(a|}", ""},
      {"[%F)x(%]", "{F)x(|}", ""},
      {"[ %X%]x%]", "[ %X%]x%]", ""},
      {"%][%]", "%]", ""},  // an unterminated macro loses its text
      {"x[%BeginTableBody(t)%]<tr>[%C%]</tr>[%EndTableBody%]y", "x<T>y", "t/<tr>[%C%]</tr>"},
      {"[%beginTABLEbody%]a[%ENDTABLEBODY%]", "<T>", "/a"},
      {"[% BeginTableBody %]z", "{ BeginTableBody |}z", ""},  // blanks count
      {"a[%BeginTableBody(x)%]b[%C%]c", "a", ""},              // no end: the rest is lost
      {"a\r\n[%M\r\nN%]\rb", "a\n{M\nN|}\rb", ""},            // CR before LF dropped only
      {"[%A%][%B%]", "{A|}{B|}", ""},
      {"a\0skipped\nb[%Z%]"s, "ab{Z|}", ""},  // a zero drops the rest of its line
      {"\xB0[%\xA1%]", "\xB0{\xA1|}", ""},
  };
  for (const Case& c : cases) {
    const std::string& text = c.text;
    SCOPED_TRACE(text);
    std::string path = Write(text);
    std::string tables;
    std::string out = Run([&](CGIWrap* wrap) {
      RecordingTemplate t(path, wrap);
      ASSERT_TRUE(t.IsOpen());
      EXPECT_TRUE(t.Scan('[', ']'));
      for (const std::string& s : t.m_tables) tables += (tables.empty() ? "" : ";") + s;
    });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(tables, c.tables);
  }
}

TEST_F(TemplateTest, BaseClassFillsNothing) {
  std::string path = Write("a[%X%]b[%BeginTableBody%]t[%EndTableBody%]c");
  EXPECT_EQ(Run([&](CGIWrap* wrap) {
              TemplateFile t(path, wrap);
              EXPECT_TRUE(t.Scan('[', ']'));
              EXPECT_TRUE(t.Scan('[', ']'));  // the file is at its end: nothing more
            }),
            "abc");
  EXPECT_EQ(Run([&](CGIWrap* wrap) {
              TemplateFile t(Path("missing.htm"), wrap);
              EXPECT_FALSE(t.IsOpen());
              EXPECT_TRUE(t.Scan('[', ']'));
              EXPECT_TRUE(t.Open(path));
              EXPECT_TRUE(t.Open(path));  // reopening starts again
              EXPECT_TRUE(t.Scan('[', ']'));
              t.Close();
              EXPECT_FALSE(t.IsOpen());
            }),
            "abc");
  // Other delimiters.
  path = Write("a<%X%>b[%Y%]");
  EXPECT_EQ(Run([&](CGIWrap* wrap) { RecordingTemplate(path, wrap).Scan('<', '>'); }), "a{X|}b[%Y%]");
}

// A macro wherever a 4095-byte line piece would end is still found.
TEST_F(TemplateTest, MacroAcrossPieceBoundaries) {
  for (size_t lead : {4093u, 4094u, 4095u, 4096u, 8190u}) {
    SCOPED_TRACE(lead);
    std::string text(lead, 'x');
    text += "[%K%]y";
    std::string path = Write(text);
    EXPECT_EQ(Run([&](CGIWrap* wrap) { RecordingTemplate(path, wrap).Scan('[', ']'); }),
              std::string(lead, 'x') + "{K|}y");
  }
}

TEST_F(TemplateTest, ScanTableBody) {
  std::string path = Write("");
  const std::string body = "<td>[%A(1)%]</td>[%B%]!";
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    unsigned long position = 0;
    std::string name, arguments;
    bool result = true;
    std::string out = Run([&](CGIWrap* wrap) {
      RecordingTemplate t(path, wrap);
      t.m_answer = answer;
      result = t.ScanTableBody(body, position, name, arguments, '[', ']');
    });
    EXPECT_EQ(result, answer);
    if (answer) {
      EXPECT_EQ(out, "<td>{A|1}</td>{B|}!");
      EXPECT_EQ(name, "B");
    } else {
      EXPECT_EQ(out, "<td>{A|1}");
      EXPECT_EQ(position, std::string("<td>[%A(1)%]").size());
      EXPECT_EQ(name, "A");
      EXPECT_EQ(arguments, "1");
      // Resuming from there goes on to the next macro.
      out = Run([&](CGIWrap* wrap) {
        RecordingTemplate t(path, wrap);
        t.m_answer = false;
        result = t.ScanTableBody(body, position, name, arguments, '[', ']');
      });
      EXPECT_FALSE(result);
      EXPECT_EQ(out, "</td>{B|}");
    }
  }
  // At or past the end: true, nothing written; an unterminated macro is lost.
  unsigned long position = 99;
  std::string name, arguments;
  EXPECT_EQ(Run([&](CGIWrap* wrap) {
              RecordingTemplate t(path, wrap);
              EXPECT_TRUE(t.ScanTableBody("abc", position, name, arguments, '[', ']'));
              position = 0;
              EXPECT_TRUE(t.ScanTableBody("a[%open", position, name, arguments, '[', ']'));
            }),
            "a");
}

TEST_F(TemplateTest, ParseMacro) {
  RecordingTemplate t(Path("none"), nullptr);
  std::string name = "old", arguments = "old";
  t.ParseMacro("F( a , b )", name, arguments);
  EXPECT_EQ(name, "F");
  EXPECT_EQ(arguments, " a , b ");
  t.ParseMacro("", name, arguments);
  EXPECT_EQ(name, "");
  EXPECT_EQ(arguments, "");
  t.ParseMacro("()", name, arguments);
  EXPECT_EQ(name, "");
  EXPECT_EQ(arguments, "");
}

}  // namespace
