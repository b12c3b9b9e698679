/*
 * Compares stored-file titles, extensions and dialog filters with the exact strings expected for
 * well-formed, unclosed, pattern-free and null descriptions. The title helper turns the filled
 * list into a vector so that whole results can be compared at once. The expected texts contain
 * Chinese characters, and the length check at the end counts their bytes, so the results depend on
 * the encoding of the literals.
 */
#include "dbcore/field/filetype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/collections.h"

namespace {

// Runs FileTypeGetTitleList on a list that already holds one entry, checks that this entry is
// still in front, and returns only the titles added after it.
std::vector<std::string> Titles(const char* type, const char* newTitle) {
  CStringList list;
  list.AddTail(CString("kept"));
  FileTypeGetTitleList(type, list, newTitle);
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(list.GetNext(pos).GetString());
  EXPECT_EQ(out.front(), "kept");  // the list is appended to
  out.erase(out.begin());
  return out;
}

// The name comes from the new title up to its "(", the extensions from the description. With
// "Memo(x)" the x is dropped, and doc and rtf give two Memo titles. A null description gives the
// fixed default title even when a new title is passed.
TEST(FileType, TitleLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Titles("Word(*.doc;*.rtf)", nullptr), (V{"Word(doc 文件)", "Word(rtf 文件)"}));
  EXPECT_EQ(Titles("Word(*.doc;*.rtf)", "Memo(x)"), (V{"Memo(doc 文件)", "Memo(rtf 文件)"}));
  EXPECT_EQ(Titles("Word(*.doc;*.rtf)", "Memo"), (V{"Memo(doc 文件)", "Memo(rtf 文件)"}));
  EXPECT_EQ(Titles("网页(*.htm,*.html)", nullptr), (V{"网页(htm 文件)", "网页(html 文件)"}));
  EXPECT_EQ(Titles("All(*)", nullptr), (V{"All(TXT 文件)"}));
  EXPECT_EQ(Titles("All(*) v1.2", nullptr), (V{"All(TXT 文件)"}));  // no pattern past ")"
  EXPECT_EQ(Titles("Plain", nullptr), (V{"Plain(TXT 文件)"}));
  EXPECT_EQ(Titles("Plain", "New(y)"), (V{"New(TXT 文件)"}));
  EXPECT_EQ(Titles(nullptr, "ignored"), (V{"文本类型(TXT 文件)"}));
  EXPECT_EQ(Titles("Open(*.a", nullptr), (V{"Open(a 文件)"}));  // unclosed: up to the end
}

TEST(FileType, DefaultTitleAndExtensionByTitle) {
  const struct {
    const char* type;
    const char* title;
  } defaults[] = {{"Web(*.htm;*.html)", "Web(htm 文件)"},
                  {nullptr, "文本类型(TXT 文件)"},
                  {"纯文本(*.txt)", "纯文本(txt 文件)"},
                  {"Plain", "Plain(TXT 文件)"},
                  {"All(*)", "All(TXT 文件)"}};
  for (const auto& d : defaults) {
    CString title;
    FileTypeGetDefaultTitle(d.type, title);
    EXPECT_STREQ(title, d.title) << (d.type ? d.type : "null");
  }
  // The title is asked first: the first row gives doc although its description offers only rtf.
  // The description counts only when the title is null or has no blank after a "(".
  const struct {
    const char* title;
    const char* type;
    const char* ext;
  } exts[] = {{"Word(doc 文件)", "Word(*.rtf)", "doc"},   // a made title gives its extension back
              {"plain title", nullptr, "TXT"},
              {nullptr, nullptr, "TXT"},
              {"x(y)", "Web(*.htm;*.html)", "htm"},       // no blank after "(": from the type
              {nullptr, "Plain", "TXT"},
              {nullptr, "All(*)", "TXT"}};
  for (const auto& e : exts) {
    CString ext;
    FileTypeGetExtByTitle(e.title, ext, e.type);
    EXPECT_STREQ(ext, e.ext);
  }
}

TEST(FileType, NewTitleFromAPath) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {{"C:\\docs\\report.doc", "report(doc 文件)"},
               {"/data/report", "report( 文件)"},
               {"archive.tar.gz", "archive.tar(gz 文件)"},
               {"/data/v1.0/readme", "readme( 文件)"},
               // 0x5C as the second byte of a GBK character is no separator
               {"d:\\\xD5\\x.txt", "\xD5\\x(txt 文件)"}};
  for (const auto& c : cases) {
    CString title;
    FileTypeMakeNewTitle(c.path, title);
    EXPECT_STREQ(title, c.title) << c.path;
  }
}

TEST(FileType, DialogFilters) {
  CString filter;
  FileTypeToFileDlgFilter("纯文本(*.txt)", filter);
  EXPECT_STREQ(filter, "纯文本(*.txt)|*.txt|所有文件(*.*)|*.*||");
  FileTypeToFileDlgFilter(nullptr, filter);
  EXPECT_STREQ(filter, "文本文件(*.txt,*.text)|*.txt,*.text|所有文件(*.*)|*.*||");
  FileTypeToFileDlgFilter("Plain", filter);
  EXPECT_STREQ(filter, "Plain|*.*||");
  // Without a closing parenthesis there is no pattern part, so the whole description is followed
  // by *.* alone.
  FileTypeToFileDlgFilter("Open(*.a", filter);
  EXPECT_STREQ(filter, "Open(*.a|*.*||");
  FileTypeToNetDlgFilter("Web(*.htm)", filter);
  EXPECT_STREQ(filter, "Web(*.htm)");
  FileTypeToNetDlgFilter("Plain", filter);
  EXPECT_STREQ(filter, "文本文件(*.txt,*.text)|所有文件(*.*)");
  FileTypeToNetDlgFilter(nullptr, filter);
  EXPECT_STREQ(filter, "文本文件(*.txt,*.text)|所有文件(*.*)");
  // Long descriptions are never cut or overrun.
  const std::string longType = "Many(" + std::string(3000, 'x') + ".a)";
  FileTypeToFileDlgFilter(longType.c_str(), filter);
  // The description has 5 + 3000 + 3 = 3008 bytes and its patterns 3002. The fixed tail takes 20
  // bytes, with two for each of its four Chinese characters, so the filter has 6031.
  EXPECT_EQ(filter.GetLength(), int(longType.size() + 1 + 3002 + 20));
}

}  // namespace
