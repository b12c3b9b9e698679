// The text values and holders give the full-text index, case by case, with
// the stand-in converter libraries loaded by absolute path; and the paths of
// external files, which never lead outside their folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recordtest.h"
#include "dbcore/record/textconvert.h"
#include "dbcore/util/memory.h"

using recordtest::Describe;

namespace {

struct Answer {
  int result;
  std::string text;  // "<none>" when no text came
  // Non-zero when the text was a block for the caller to free; zero when it points into the value
  // itself. Ask has already copied and freed it, so this is only a record.
  int owned;
};

class TextIndexInfoTest : public recordtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    const std::string folder = QEL_FAKECONV_DIR;
    // No Office library is loaded, so a DOC document comes back with the prefix "word:".
    LoadConvertDllsFrom((folder + "/libfakeqeltext.so").c_str(), nullptr, nullptr);
    std::filesystem::create_directories(m_dir / "ext" / "sub");
    // The closing "/" lets the expected paths below be made by simply appending a file name.
    m_folder = (m_dir / "ext").string() + "/";
  }
  void TearDown() override {
    FreeConvertDlls();
    TempFolderTest::TearDown();
  }
  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(m_dir / relative, std::ios::binary) << content;
  }
  template <class Holder>
  Answer Ask(Holder& value, int filter = 0, CFile* log = nullptr) {
    // The outputs start with values no correct answer has, so a branch that fails to set one of
    // them shows up in the comparison.
    int size = -1, owned = -1;
    char* text = reinterpret_cast<char*>(1);
    Answer answer;
    // With no base and no record, a binary value's type comes from its title or field type, and an
    // external file's folder from the field's own EXTPATH setting.
    answer.result = value.GetTextIndexInfo(nullptr, nullptr, size, text, owned, filter, log);
    // Copied by size, and before the block is freed.
    answer.text = text != nullptr ? std::string(text, static_cast<size_t>(size)) : "<none>";
    answer.owned = owned;
    if (owned) Mem_Free(text);
    return answer;
  }
  // An external-file value whose field's folder is ext/.
  void External(CRDFieldInfo& info, char kind = 'A') {
    const std::string env = "EXTPATH=" + m_folder;
    // Kind 'C' needs the flag to count as an external-file field, while 'A' is described without
    // it; ExternalFiles expects the same answers from both.
    Describe(info, kind, RDFIELD_NOWIDTH, 0, env.c_str(), 100, kind == 'C' ? FIELD_FLAG_EXTERN_FILE : 0);
  }
  std::string m_folder;
};

void ExpectAnswer(const Answer& got, int result, const std::string& text, int owned, const char* what) {
  EXPECT_EQ(got.result, result) << what;
  EXPECT_EQ(got.text, text) << what;
  EXPECT_EQ(got.owned, owned) << what;
}

TEST_F(TextIndexInfoTest, TextsAndTheirSecondTexts) {
  for (char kind : {'X', FTYPE_LONGVARCHAR}) {
    CRDFieldInfo info;
    Describe(info, kind);
    CRDFieldContent value(&info);
    ExpectAnswer(Ask(value), 1, "<none>", 0, "empty");
    value.SetData("body ", 5);
    value.SetExternValue(const_cast<char*>("+note"), -1, 1);
    ExpectAnswer(Ask(value), 1, "body +note", 1, "text and second text");
    // The length adds the second text for both kinds: 5 + 5 = 10.
    EXPECT_EQ(value.GetTextIndexLen(), 10u);
    char out[32] = {};
    EXPECT_EQ(value.FillTextIndexBuf(out), kind == 'X' ? 10u : 5u);  // only 'X' writes the second text
  }
  CRDFieldInfo plain;
  Describe(plain, 'C');
  CRDFieldContent value(&plain);
  value.SetData("  padded  ", 10);
  // An unfiltered text is trimmed inside the value's own buffer. The address therefore stays the
  // same while the value's length drops from 10 to 6.
  const char* before = value.AsString();
  Answer answer = Ask(value);
  ExpectAnswer(answer, 0, "padded", 0, "trimmed in place");
  EXPECT_EQ(value.AsString(), before);
  EXPECT_EQ(value.GetLength(), 6u);
  CRDFieldContent html(&plain);
  html.SetData("<b>A</b>\r\nB", 11);
  ExpectAnswer(Ask(html, 1), 0, "AB", 1, "HTML filtered");
  // Filter 1 dropped the tags and the line break, filter 2 only the line break. That the tags are
  // still here shows that the first filtering left the value's own bytes alone.
  ExpectAnswer(Ask(html, 2), 0, "<b>A</b>B", 1, "line breaks removed");
}

TEST_F(TextIndexInfoTest, BinaryValuesByTheTypeOfTheirTitle) {
  CRDFieldInfo info;
  Describe(info, 'R', RDFIELD_NOWIDTH, 0, "EXTTYPE=Word 文档(*.doc)");
  CRDFieldContent value(&info);
  ExpectAnswer(Ask(value), 1, "<none>", 0, "no data");
  value.SetData("bytes", 5);
  // No title is set yet, so the extension DOC comes from the field's EXTTYPE.
  ExpectAnswer(Ask(value), 1, "word:bytes", 1, "the type's default extension");
  value.SetTitle(const_cast<char*>("notes(TXT 文件)"), -1, 1);
  const Answer own = Ask(value);
  ExpectAnswer(own, 1, "bytes", 0, "a text title: the bytes themselves");
  // TIF is not among the extensions of the map, so the lookup gives null and the answer is 0.
  value.SetTitle(const_cast<char*>("scan(TIF 文件)"), -1, 1);
  ExpectAnswer(Ask(value), 0, "<none>", 0, "no converter");
  value.SetTitle(const_cast<char*>("r(PDF 文件)"), -1, 1);
  // PDF does have a converter, which rejects these bytes; the answer is the same as for a missing
  // one.
  value.SetData("FAIL", 4);
  ExpectAnswer(Ask(value), 0, "<none>", 0, "a failed conversion");

  // A large value lying in a temporary file is converted from that file.
  Write("big.doc", std::string(4000, 'w'));
  value.SetTitle(const_cast<char*>("big(DOC 文件)"), -1, 1);
  ASSERT_EQ(value.LoadFromFile(Path("big.doc").c_str(), 0), 1);
  // Without this the bytes could be converted from memory, and the branch that hands the converter
  // the value's temporary file would go untested.
  ASSERT_TRUE(value.IsInFile());
  ExpectAnswer(Ask(value), 1, "word:" + std::string(4000, 'w'), 1, "from its temporary file");
}

TEST_F(TextIndexInfoTest, ExternalFiles) {
  Write("ext/plain.txt", "plain text");
  Write("ext/report.doc", "report");
  Write("ext/report.txt", "companion text");
  Write("ext/sub/letter.doc", "letter");
  Write("ext/fail.doc", "whatever");
  Write("secret.txt", "outside");
  // Both links lie inside ext/ by name but lead out of it. They are caught because links are
  // resolved before the path is compared with the folder.
  std::filesystem::create_symlink(m_dir / "secret.txt", m_dir / "ext" / "link.txt");
  std::filesystem::create_symlink(m_dir, m_dir / "ext" / "up");
  CFile log;
  ASSERT_TRUE(log.Open(Path("convert.log").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  // A path that leads outside becomes empty, which answers 1 with no text, just as no path does.
  // For example "sub/../../secret.txt" resolves to secret.txt beside ext/, so its parts differ
  // from the folder's at "ext". A result of 0 means that the path was accepted but no converter
  // was found or the conversion failed.
  struct Case {
    const char* stored;
    int result;
    std::string text;
    int owned;
  } cases[] = {
      {nullptr, 1, "<none>", 0},
      {"noextension", 1, "<none>", 0},
      {"plain.txt", 1, "plain text", 1},
      {"report.doc", 1, "companion text", 1},  // the companion, no converter
      {"sub\\letter.doc", 1, "word:letter", 1},
      {"sub/letter.doc  ", 1, "word:letter", 1},
      {"missing.doc", 0, "<none>", 0},
      {"fail.doc", 0, "<none>", 0},
      {"picture.xyz", 0, "<none>", 0},
      // Never a file outside the folder.
      {"../secret.txt", 1, "<none>", 0},
      {"sub/../../secret.txt", 1, "<none>", 0},
      {"link.txt", 1, "<none>", 0},
      {"up/secret.txt", 1, "<none>", 0},
      {"/etc/passwd.txt", 1, "<none>", 0},
  };
  for (char kind : {'A', 'C'}) {
    for (const Case& c : cases) {
      CRDFieldInfo info;
      External(info, kind);
      CRDFieldContent value(&info);
      // A row without a stored path leaves the value with no data at all. The length -1 has the
      // string measured.
      if (c.stored) value.SetData(c.stored, static_cast<DWORD>(-1));
      ExpectAnswer(Ask(value, 0, &log), c.result, c.text, c.owned, c.stored ? c.stored : "no text");
    }
  }
  // One line per failed conversion: date and time, then the path.
  log.Close();
  std::ifstream in(Path("convert.log"));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // The rows of the table run in order for each kind, so even lines name missing.doc and odd
    // ones fail.doc.
    const std::string tail = " - 转换文件[" + m_folder + (lines++ % 2 == 0 ? "missing.doc" : "fail.doc") + "]失败";
    // The time stamp takes 19 characters: 10 for the date, a space and 8 for the time. This must
    // stop the test on a shorter line, since the checks below index into it.
    ASSERT_EQ(line.size(), 19 + tail.size()) << line;
    EXPECT_EQ(line.substr(19), tail);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[13], ':');
  }
  // Two failed conversions for each of two kinds. picture.xyz adds no line, because it has no
  // converter to run.
  EXPECT_EQ(lines, 4);

  CRDFieldInfo info;
  External(info);
  CRDFieldContent value(&info);
  value.SetData("sub/letter.doc", static_cast<DWORD>(-1));
  CString path;
  value.GetPath(path, nullptr);
  EXPECT_EQ(path, CString((m_folder + "sub/letter.doc").c_str()));
  value.GetDisplayStr(path, nullptr);
  EXPECT_EQ(path, CString((m_folder + "sub/letter.doc").c_str()));
}

TEST_F(TextIndexInfoTest, HoldersJoinTheirValuesTexts) {
  CRDField field;
  Describe(field.Info(), 'C', RDFIELD_NOWIDTH, 0, "SPLITCHAR=|", 20, FIELD_FLAG_MULTIVALUE);
  ASSERT_EQ(field.ModifyByStr("a", static_cast<DWORD>(-1), 0), 0);
  // With a single value the holder passes the question on, so the text is that value's own buffer
  // and the result is 0.
  ExpectAnswer(Ask(field), 0, "a", 0, "one value answers itself");
  for (const char* text : {"\t", "c"}) {
    CRDFieldContent* value = new CRDFieldContent;
    value->SetData(text, static_cast<DWORD>(-1));
    field.AddValue(value, -1);
  }
  // Gives the first value a separator of its own, which goes before the field's "|" when the texts
  // are joined.
  field.GetFirstValue()->ModifyByStr("a", 1, 0, ";");
  // Three values of one byte each, with no separators counted. This and the fill must come before
  // Ask, which trims the tab in place and would leave only 2.
  EXPECT_EQ(field.GetTextIndexLen(), 3u);
  // Zeroed because the fill writes no terminator, and the comparison below reads a C string.
  char out[8] = {};
  EXPECT_EQ(field.FillTextIndexBuf(out), 3u);  // the values one after the other
  EXPECT_EQ(std::string(out), "a\tc");
  // a's own separator counts towards the total, but is written only when
  // the next value has text; the blank value gives nothing.
  ExpectAnswer(Ask(field), 1, "ac", 1, "joined");

  CRDField blank;
  Describe(blank.Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 20, FIELD_FLAG_MULTIVALUE);
  for (int i = 0; i < 2; i++) {
    CRDFieldContent* value = new CRDFieldContent;
    value->SetData(" ", 1);
    blank.AddValue(value, -1);
  }
  // Joining starts at two values; with fewer, the case below would test the single value's answer
  // instead.
  ASSERT_EQ(blank.GetValueCount(), 2);
  // Both texts trim to nothing, so the total is 0, no block is allocated and the result is 0
  // rather than 1.
  ExpectAnswer(Ask(blank), 0, "<none>", 0, "nothing at all");
}

}  // namespace
