// Imports of fetched text into bases and the script functions, called as
// the engine calls them.
#include "JysPlugin/Htmlload/textimport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "JysPlugin/Htmlload/fetchtest_util.h"
#include "JysPlugin/Htmlload/htmlloadscript.h"
#include "JysPlugin/Htmlload/testsite.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "platform/testsupport.h"

namespace {

// Checks the import of text files into a base and the two script functions over the fetch and the
// import. Int and Str build arguments in the engine's variant form, Call runs a native function
// and turns its result into a short text, and ImportedRows reads the base back for comparison. The
// script test passes the path from HtmlloadToFile on to SaveFileToDB, as a script would.
ScriptVariant Int(int32_t v) {
  ScriptVariant x{};
  x.type = 2;
  x.u.i = v;
  return x;
}

// The text is kept for the test's run, so temporaries may be passed.
ScriptVariant Str(const std::string& s) {
  // A deque leaves its elements in place when it grows at the end, so pointers handed out earlier
  // stay valid; a vector could move the strings.
  static std::deque<std::string> kept;
  kept.push_back(s);
  ScriptVariant x{};
  x.type = 5;
  x.u.s = kept.back().data();
  return x;
}

// "I:n" or "S:text"; a String's block is freed as the engine frees it.
std::string Call(NativeFunction f, std::vector<ScriptVariant> args) {
  std::vector<ScriptVariant*> pointers;
  for (auto& a : args) pointers.push_back(&a);
  // A null entry closes the list; the count passed below leaves it out.
  pointers.push_back(nullptr);
  ScriptVariant result{};
  f(static_cast<int32_t>(args.size()), pointers.data(), &result, nullptr);
  if (result.type == 2) return "I:" + std::to_string(result.u.i);
  if (result.type != 5) return "kind " + std::to_string(result.type);
  // The text is copied before its block is freed in the next step.
  std::string text = "S:" + std::string(result.u.s);
  std::free(result.u.s);
  return text;
}

}  // namespace

namespace qeltest {

// A base of the fields "name" and "body"; its records as "name|body".
inline void MakeImportBase(const std::string& path) {
  CClientDB h;
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  h.AddField("name", 'C', 40, 0, 1);
  h.AddField("body", 'M', 0, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
}

inline std::vector<std::string> ImportedRows(const std::string& path) {
  CClientDB h;
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(h.Open(path.c_str()), DBERROR_NULL) << path;
  std::vector<std::string> rows;
  // Records are counted from 1 here, and so are the fields below, so the last number is included.
  for (DWORD p = 1; p <= h.GetTotalRec(); ++p) {
    CRecBase record;
    EXPECT_EQ(h.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL);
    std::string row;
    for (WORD i = 1; i <= 2; ++i) {
      CRDFieldContent* v = record.FieldValueByOrder(i)->GetFirstValue();
      // A null string reads as empty; a record named "second" without a body becomes "second|".
      // The length is passed, so the text does not end at a zero byte.
      row += (i > 1 ? "|" : "") + (v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string());
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace qeltest

namespace {

class TextImportTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // Sets TMPDIR before the first fetch of the process, since FetchFolder chooses its folder
    // once.
    ASSERT_FALSE(qeltest::FetchTestTempFolder().empty());
    qeltest::TempDirTest::SetUp();
    m_base = Path("B.QEF");
    qeltest::MakeImportBase(m_base);
  }
  std::string m_base;
};

TEST_F(TextImportTest, RecordsOfATextFile) {
  // Field lines by name; records end at three blank lines.
  std::ofstream(Path("in.txt"), std::ios::binary) << "\r\nname:first\r\nbody:hello\r\n\r\n\r\n\r\nname:second\r\n";
  // The leading blank line must give no record. Three blank lines end the first record, and the
  // end of the file ends the second.
  EXPECT_EQ(ImportTextFile(m_base, Path("in.txt")), 0);
  EXPECT_EQ(qeltest::ImportedRows(m_base), (std::vector<std::string>{"first|hello", "second|"}));
  EXPECT_NE(ImportTextFile(m_base, Path("missing.txt")), 0);
  EXPECT_NE(ImportTextFile(Path("missing.QEF"), Path("in.txt")), 0);
  // Neither failed import changed the two records.
  EXPECT_EQ(qeltest::ImportedRows(m_base).size(), 2u);
  // The shared manager counts no client any more, after good and failed imports alike.
  EXPECT_EQ(dbManage.ClientCount(), 0u);
}

TEST_F(TextImportTest, TheScriptFunctions) {
  qeltest::CTestSite site;
  std::string stripped = Call(HtmlloadToFile, {Str(site.Url("/tagged")), Int(1)});
  ASSERT_EQ(stripped.rfind("S:", 0), 0u) << stripped;
  std::string raw = Call(HtmlloadToFile, {Str(site.Url("/tagged")), Str("1")});  // no Integer: not stripped
  ASSERT_EQ(raw.rfind("S:", 0), 0u) << raw;
  // substr(2) cuts off the "S:" that Call puts before a text and leaves the path.
  EXPECT_EQ(Call(SaveFileToDB, {Str(m_base), Str(stripped.substr(2))}), "I:1");
  EXPECT_EQ(Call(SaveFileToDB, {Str(m_base), Str(raw.substr(2))}), "I:1");
  EXPECT_EQ(qeltest::ImportedRows(m_base), (std::vector<std::string>{"bold|text", "<b>bold</b>|text<!-- hidden -->"}));
  // The script functions delete nothing.
  EXPECT_TRUE(std::filesystem::exists(stripped.substr(2)));
  std::filesystem::remove(stripped.substr(2));
  std::filesystem::remove(raw.substr(2));

  struct CASE {
    NativeFunction f;
    std::vector<ScriptVariant> args;
  } cases[] = {
      {HtmlloadToFile, {Str(site.Url("/page"))}},
      {HtmlloadToFile, {Int(1), Int(1)}},
      {HtmlloadToFile, {Str("ftp://127.0.0.1/x"), Int(0)}},
      {HtmlloadToFile, {Str(site.Url("/missing")), Int(0)}},
      {SaveFileToDB, {Str(m_base)}},
      {SaveFileToDB, {Str(m_base), Int(1)}},
      {SaveFileToDB, {Str(m_base), Str(Path("missing.txt"))}},
  };
  // Too few arguments, a wrong type, another scheme, a missing page and a missing file all come
  // back as the same Integer 0.
  for (CASE& c : cases) EXPECT_EQ(Call(c.f, c.args), "I:0");
}

}  // namespace
