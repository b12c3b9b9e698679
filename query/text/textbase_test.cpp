// Text bases: splitting text files into records in each mode, writing them
// back, the parameter profile and the field-definition lines.
#include "query/text/textbase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/util/profile.h"
#include "platform/testsupport.h"

namespace {

// These tests write small byte-exact files into a temporary directory, run them through text bases
// and compare the records, fields or bytes that come out with literals. The fixture keeps one
// CTextBaseParam: Define fills it with fields, a test may then adjust its settings, and OpenText
// hands it to a new CCommonText, so changes made after OpenText do not reach that base.
// ReadAllRecords turns the records into strings for comparison. The writing tests end the base's
// scope before they read its file back.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps LF and CR LF exactly as given, which the line-end tests depend on. Truncation
// matters because some tests write the same path twice.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Expects text with bare LF ends; a CR LF already present would become CR CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One field for Define. A null alias means that the name serves as the alias too.
struct FieldDef {
  const char* name;
  const char* alias;
  char type;
  DWORD width;
};

class TextBaseTest : public qeltest::TempDirTest {
 protected:
  // The parameter set's destructor leaves its fields alone, so they have to be deleted here.
  void TearDown() override {
    m_param.DeleteFields();
    qeltest::TempDirTest::TearDown();
  }

  // Replaces the flags and the fields but keeps every other setting, so a changed m_nMinSpaceLine
  // or m_nMaxTitleLine survives a second call. The fields of the previous call are deleted first;
  // a base set up from them goes on working because it took copies.
  void Define(const std::vector<FieldDef>& fields, DWORD flags) {
    m_param.DeleteFields();
    m_param.m_dwFlags = flags;
    for (const FieldDef& def : fields) {
      CFieldBase* field = new CFieldBase;
      field->SetName(def.name);
      field->SetAlias(def.alias ? def.alias : def.name);
      field->SetType(def.type);
      field->SetWidth(def.width);
      // The count is taken before the field is added, so the numbers run 1, 2, 3 in list order.
      field->SetNo(WORD(m_param.m_listField.GetCount() + 1));
      m_param.m_listField.AddTail(field);
    }
  }

  // Every call writes the same in.txt, so a base from an earlier call should be gone before the
  // next one. The checks are EXPECT and not ASSERT because ASSERT can only be used in functions
  // that return void.
  std::unique_ptr<CCommonText> OpenText(const std::string& bytes) {
    const std::string path = Path("in.txt");
    WriteAll(path, bytes);
    // NewTable returns the base class pointer; the cast holds because TEXTTABLE_COMMON without
    // TEXTTABLE_TAB gives a CCommonText.
    std::unique_ptr<CCommonText> text(static_cast<CCommonText*>(CTextBase::NewTable(TEXTTABLE_COMMON)));
    EXPECT_EQ(text->Open(path.c_str(), DB_OPEN_READONLY), DBERROR_NULL) << text->GetError();
    EXPECT_EQ(text->SetTextBaseParam(&m_param), DBERROR_NULL);
    return text;
  }

  // Every record as "name=value;" texts, in field order; empty values left out.
  static std::vector<std::string> ReadAllRecords(CCommonText* text, DBERROR* last = nullptr) {
    std::vector<std::string> records;
    DWORD previous = 0;
    for (;;) {
      // A new record for each round, so that no value of the previous one can show up in the next.
      CRecBase record(text);
      // Any result other than DBERROR_NULL ends the loop, not just DBERROR_EOF; a test that cares
      // which one it was passes `last`.
      const DBERROR r = text->ReadRecord(0, &record, 0);
      if (r != DBERROR_NULL) {
        if (last) *last = r;
        break;
      }
      // A record's number is the file position where it ends, so the numbers must rise strictly,
      // and the first must be above 0.
      EXPECT_GT(record.GetNo(), previous);
      previous = record.GetNo();
      std::string line;
      for (int i = 0; i < record.GetFieldCount(); ++i) {
        CRDField& holder = record.ByIndex(i);
        const char* value = holder.GetMultiValueBuf();
        if (value && *value) line += std::string(holder.Info().m_strName) + "=" + value + ";";
      }
      records.push_back(line);
      // Stops a reader that never reports the end, after 1001 records; `last` is then left unset.
      if (records.size() > 1000) break;
    }
    return records;
  }

  CTextBaseParam m_param{0};
};

TEST_F(TextBaseTest, MarkerModeSplitsAtMarkersAndTheLongestNameWins) {
  // "AB:one" starts with both names, and only the longer match puts "one" into AB.
  Define({{"A", nullptr, 'C', 100}, {"AB", nullptr, 'C', 100}}, TEXTBASE_MARKER | TEXTBASE_BYNAME);
  // A marker at the very start ends no empty record; a marker followed by
  // text starts the next record with that text.
  auto text = OpenText("!!\nAB:one\nA:two\n more\n!!A:three\n!!\n\nAB:x\n");
  DBERROR last = DBERROR_NULL;
  // Values come in field order, so A precedes AB although the file has them the other way round. "
  // more" starts with no field name and continues A after CR LF, its leading blank kept. The last
  // record has no closing marker and ends with the file.
  EXPECT_EQ(ReadAllRecords(text.get(), &last),
            (std::vector<std::string>{"A=two\r\n more;AB=one;", "A=three;", "AB=x;"}));
  EXPECT_EQ(last, DBERROR_EOF);
}

TEST_F(TextBaseTest, BlankLineModeNeedsTheMinimumRunOfBlankLines) {
  Define({{"A", nullptr, 'M', 0}, {"B", "乙", 'C', 20}}, TEXTBASE_BYALIAS);
  // With a minimum of 3, the two blank lines after "first" neither end the record nor stay in the
  // value, while the three after "b1" do end it. The five at the end of the file add no empty
  // record.
  m_param.m_nMinSpaceLine = 3;
  auto text = OpenText("A:first\n\n\n乙:b1\n\n\n\nA:second\n\n\n\n\n\n");
  EXPECT_EQ(ReadAllRecords(text.get()), (std::vector<std::string>{"A=first;B=b1;", "A=second;"}));
}

TEST_F(TextBaseTest, OnlyBlankLinesGiveTheEndAtOnce) {
  Define({{"A", nullptr, 'C', 10}}, TEXTBASE_BYNAME);
  // Lines holding only a blank or a tab count as blank as well.
  auto text = OpenText("\n \n\t\n\n");
  CRecBase record(text.get());
  EXPECT_EQ(text->ReadRecord(0, &record, 0), DBERROR_EOF);
}

TEST_F(TextBaseTest, SeparatorOffKeepsItInTheValueAndCharFieldsAreCut) {
  Define({{"A", nullptr, 'C', 4}}, TEXTBASE_MARKER | TEXTBASE_BYNAME);
  m_param.m_bUseSeparator = 0;
  // With the separator off, the value is whatever follows the name, ":abcdef", and the width of 4
  // cuts it to ":abc".
  auto text = OpenText("A:abcdef\n");
  EXPECT_EQ(ReadAllRecords(text.get()), (std::vector<std::string>{"A=:abc;"}));
}

TEST_F(TextBaseTest, TitleAndContentMode) {
  Define({{"标题", nullptr, 'C', 200}, {"正文", nullptr, 'M', 0}, {"作者", nullptr, 'C', 20}},
         TEXTBASE_TITLE | TEXTBASE_MARKER | TEXTBASE_BYNAME);
  // The first record has four lines in a row, more than the limit of 3, so only T1 is the title.
  // In the second the blank line comes after two lines, within the limit, so both form the title,
  // joined by CR LF.
  m_param.m_nMaxTitleLine = 3;
  auto text = OpenText(
      "作者:张三\nT1\nC2\nC3\nC4\n!!\n"  // four unseparated lines: a one-line title
      "T1\nT2\n\nbody\n!!\n");           // two lines and a blank line: a two-line title
  EXPECT_EQ(ReadAllRecords(text.get()),
            (std::vector<std::string>{"标题=T1;正文=C2\r\nC3\r\nC4;作者=张三;", "标题=T1\r\nT2;正文=body;"}));
}

// Parameters given again replace the field list rather than listing every
// field twice; a set without fields keeps it, and a set holding the base's
// own fields (as PrepareForTextBase gives) leaves them in place.
TEST_F(TextBaseTest, ParametersSetAgainReplaceTheFieldList) {
  // Lists the names in field order. GetFieldByOrder counts from 1, hence i + 1, and a gap in the
  // order would show as "?".
  auto names = [](CBase* base) {
    std::string out;
    for (int i = 0; i < base->GetFieldCount(); ++i) {
      CFieldBase* field = base->GetFieldByOrder(WORD(i + 1));
      out += std::string(field ? field->GetName() : "?") + ";";
    }
    return out;
  };
  Define({{"标题", nullptr, 'C', 200}, {"正文", nullptr, 'M', 0}, {"作者", nullptr, 'C', 20}},
         TEXTBASE_TITLE | TEXTBASE_MARKER | TEXTBASE_BYNAME);
  m_param.m_nMaxTitleLine = 3;
  auto text = OpenText("作者:张三\nT1\nC2\nC3\nC4\n!!\nT1\nT2\n\nbody\n!!\n");
  // OpenText has already set the parameters once. If this second call added to the list, the base
  // would have six fields.
  ASSERT_EQ(text->SetTextBaseParam(&m_param), DBERROR_NULL);
  EXPECT_EQ(text->GetFieldCount(), 3);
  EXPECT_EQ(names(text.get()), "标题;正文;作者;");
  EXPECT_EQ(ReadAllRecords(text.get()),
            (std::vector<std::string>{"标题=T1;正文=C2\r\nC3\r\nC4;作者=张三;", "标题=T1\r\nT2;正文=body;"}));

  const std::string path = Path("defs.txt");
  {
    CTabBase tab;
    ASSERT_EQ(tab.Create(path.c_str(), 0, nullptr), DBERROR_NULL) << tab.GetError();
    Define({{"A", nullptr, 'C', 10}, {"B", "乙", 'C', 20}}, 0);
    ASSERT_EQ(tab.SetTextBaseParam(&m_param), DBERROR_NULL);
    ASSERT_EQ(tab.SetTextBaseParam(&m_param), DBERROR_NULL);
    EXPECT_EQ(names(&tab), "A;B;");
    // Another set: its fields only.
    Define({{"C", nullptr, 'C', 5}}, 0);
    ASSERT_EQ(tab.SetTextBaseParam(&m_param), DBERROR_NULL);
    EXPECT_EQ(names(&tab), "C;");
    // The lookup by name must forget the replaced fields too, not just the ordered list.
    EXPECT_EQ(tab.GetFieldByName("A"), nullptr);
    CTextBaseParam none(0);
    ASSERT_EQ(tab.SetTextBaseParam(&none), DBERROR_NULL);
    EXPECT_EQ(names(&tab), "C;");
    Define({{"A", nullptr, 'C', 10}, {"B", "乙", 'C', 20}}, 0);
    ASSERT_EQ(tab.SetTextBaseParam(&m_param), DBERROR_NULL);
    // The base's own fields handed back stay the same objects.
    CFieldBase* a = tab.GetFieldByName("A");
    // This set only borrows the fields of `tab`, so DeleteFields must not be called on it.
    CTextBaseParam own(0);
    tab.PrepareForTextBase(&own);
    ASSERT_EQ(own.m_listField.GetCount(), 2);
    ASSERT_EQ(tab.SetTextBaseParam(&own), DBERROR_NULL);
    EXPECT_EQ(names(&tab), "A;B;");
    EXPECT_EQ(tab.GetFieldByName("A"), a);
    // Saving is allowed because `tab` was created; a base that was opened would refuse.
    ASSERT_EQ(tab.SaveHelper(0, nullptr), DBERROR_NULL) << tab.GetError();
  }
  // A new field is browsable (the third flag letter).
  EXPECT_EQ(ReadAll(path), "A,A,10.0,CNNYNNNN,NYN,\nB,乙,20.0,CNNYNNNN,NYN,\n");
}

TEST_F(TextBaseTest, CrLfAndLfFilesReadAlike) {
  Define({{"A", nullptr, 'M', 0}, {"AB", nullptr, 'C', 40}}, TEXTBASE_MARKER | TEXTBASE_BYNAME);
  const std::string lf = "!!\nAB:1\nA:x\ny\n!!\nA:z\n";
  auto first = OpenText(lf);
  const auto expected = ReadAllRecords(first.get());
  // Releases in.txt before the second OpenText writes it again.
  first.reset();
  auto second = OpenText(WithCrLf(lf));
  EXPECT_EQ(ReadAllRecords(second.get()), expected);
  // Two empty results would also compare equal, so the count is checked separately.
  EXPECT_EQ(expected.size(), 2u);
}

TEST_F(TextBaseTest, ExportThenImportGivesTheRecordsBack) {
  struct Mode {
    // The modes cover marker lines, blank lines with aliases, and title and content; the last has
    // no marker flag and so separates its records by blank lines too.
    DWORD flags;
  } modes[] = {{TEXTBASE_MARKER | TEXTBASE_BYNAME}, {TEXTBASE_BYALIAS}, {TEXTBASE_TITLE | TEXTBASE_BYNAME}};
  for (const Mode& mode : modes) {
    // Field lines come before the title: after it everything is content.
    Define({{"A", "甲", 'C', 40}, {"AB", "甲乙", 'C', 40}, {"标题", nullptr, 'C', 100}, {"正文", nullptr, 'M', 0}},
           mode.flags);
    const std::string path = Path("out.txt");
    // The first content holds two blank lines in a row, one fewer than the default minimum of 3,
    // so they do not split the record in the blank-line modes. Reading drops them, which is why
    // the expected text goes from line2 straight to line3.
    const std::vector<std::vector<std::string>> rows = {
        {"a", "ab", "第一", "line1\r\nline2\r\n\r\n\r\nline3"}, {"", "x", "second", "c"}, {"only", "", "t", ""}};
    {
      std::unique_ptr<CCommonText> out(static_cast<CCommonText*>(CTextBase::NewTable(TEXTTABLE_COMMON)));
      ASSERT_EQ(out->Create(path.c_str(), 0, nullptr), DBERROR_NULL);
      ASSERT_EQ(out->SetTextBaseParam(&m_param), DBERROR_NULL);
      for (const auto& row : rows) {
        CRecBase record(out.get());
        // Empty cells are left unset, since AppendRecord writes only values that are present.
        for (int i = 0; i < 4; ++i)
          if (!row[i].empty()) record.ByIndex(i).GetFirstValue()->ModifyByStr(row[i].c_str(), DWORD(row[i].size()), 0, nullptr);
        DWORD address = 0;
        ASSERT_EQ(out->AppendRecord(&record, address, 0), DBERROR_NULL);
        DWORD unused = 0;
        EXPECT_EQ(out->ModifyRecord(address, &record, unused, 0), DBERROR_NOTSUPPORT);
      }
    }
    auto in = OpenText(ReadAll(path));
    EXPECT_EQ(ReadAllRecords(in.get()),
              (std::vector<std::string>{"A=a;AB=ab;标题=第一;正文=line1\r\nline2\r\nline3;", "AB=x;标题=second;正文=c;",
                                        "A=only;标题=t;"}))
        << mode.flags << "\n"
        << ReadAll(path);
  }
}

TEST_F(TextBaseTest, ProfileKeysDefaultsAndWriteOrder) {
  const std::string ini = Path("p.ini");
  // Starts with all eight low bits set to show that reading replaces the flags completely. The ini
  // file does not exist yet, so everything else must come from the defaults.
  CTextBaseParam read(0xFF);
  EXPECT_EQ(read.GetFromProfile(ini.c_str()), DBERROR_NULL);
  EXPECT_EQ(read.m_dwFlags, 0u);
  EXPECT_STREQ(read.m_strSepMark, "!!");
  EXPECT_STREQ(read.m_strTitleAlias, "标题");
  EXPECT_STREQ(read.m_strContentName, "正文");
  EXPECT_EQ(read.m_nMinSpaceLine, 3);
  EXPECT_EQ(read.m_cSeparator, ':');
  EXPECT_EQ(read.m_bUseSeparator, 1);

  // TEXTBASE_LOADPARAM has no key in the profile, so it is missing from the flags expected after
  // reading back.
  CTextBaseParam saved(TEXTBASE_TITLE | TEXTBASE_MARKER | TEXTBASE_BYALIAS | TEXTBASE_LOADPARAM);
  saved.m_strSepMark = "##";
  saved.m_nMinSpaceLine = 2;
  saved.m_cSeparator = '=';
  saved.m_bUseSeparator = 0;
  saved.m_strTitleName = "题名";
  ASSERT_EQ(saved.SaveToProfile(ini.c_str()), DBERROR_NULL);
  std::string keys;
  std::string file = ReadAll(ini);
  // Collects the keys in file order. Each LF starts a candidate line, which counts only if its '='
  // comes before the next LF: "\nSepMark=##\n" gives "SepMark". The file's first line has no LF
  // before it and is skipped.
  for (size_t at = 0; (at = file.find('\n', at)) != std::string::npos; ++at) {
    const size_t next = file.find('=', at);
    if (next != std::string::npos && file.find('\n', at + 1) > next) keys += file.substr(at + 1, next - at - 1) + " ";
  }
  EXPECT_EQ(keys,
            "InfoType FieldByName FieldByAlias SepType SepMark MinSpaceLine MaxTitleLine TitleName TitleAlias "
            "ContentName ContentAlias UseFieldSeparator FieldSeparator ");
  CTextBaseParam back(0);
  back.GetFromProfile(ini.c_str());
  EXPECT_EQ(back.m_dwFlags, TEXTBASE_TITLE | TEXTBASE_MARKER | TEXTBASE_BYALIAS);
  EXPECT_STREQ(back.m_strSepMark, "##");
  EXPECT_STREQ(back.m_strTitleName, "题名");
  EXPECT_EQ(back.m_nMinSpaceLine, 2);
  EXPECT_EQ(back.m_bUseSeparator, 0);
  // Only an exact "0" turns the separator off; the character is the first one.
  for (const char* value : {"", " 1", "no"}) {
    CProfileBase::WritePrivateProfileStringA("TEXT", "UseFieldSeparator", value, ini.c_str());
    back.GetFromProfile(ini.c_str());
    EXPECT_EQ(back.m_bUseSeparator, 1) << value;
  }
  CProfileBase::WritePrivateProfileStringA("TEXT", "UseFieldSeparator", "0", ini.c_str());
  back.GetFromProfile(ini.c_str());
  EXPECT_EQ(back.m_bUseSeparator, 0);
  // Rewriting one key leaves the others in place, so the '=' saved earlier is still read.
  EXPECT_EQ(back.m_cSeparator, '=');
}

TEST_F(TextBaseTest, ArchiveFormCarriesTheFields) {
  // TEXTBASE_FIELDLIST is what makes the fields travel. With TEXTBASE_MARKER the flags are 0x02 |
  // 0x20 = 0x22, the first byte checked below.
  Define({{"A", "甲", 'C', 12}, {"B", nullptr, 'M', 0}}, TEXTBASE_FIELDLIST | TEXTBASE_MARKER);
  m_param.m_strSepMark = "@@";
  m_param.m_cSeparator = '|';
  const std::string path = Path("param.bin");
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    // Declared after the file and therefore destroyed before it, while the file is still open to
    // take what the archive has buffered.
    CArchive ar(&file, CArchive::store);
    m_param.Serialize(ar);
  }
  const std::string bytes = ReadAll(path);
  // u32 flags, u32 3, u32 3, then "@@" as a counted string.
  ASSERT_GE(bytes.size(), 15u);
  // The length is passed because the literal contains zero bytes: three numbers of 4 bytes, one
  // length byte and two characters make 15.
  EXPECT_EQ(bytes.substr(0, 15), std::string("\x22\0\0\0\3\0\0\0\3\0\0\0\2@@", 15));
  CTextBaseParam loaded(0);
  {
    CFile file(path.c_str(), CFile::modeRead);
    CArchive ar(&file, CArchive::load);
    loaded.Serialize(ar);
  }
  EXPECT_EQ(loaded.m_dwFlags, m_param.m_dwFlags);
  EXPECT_STREQ(loaded.m_strSepMark, "@@");
  EXPECT_EQ(loaded.m_cSeparator, '|');
  ASSERT_EQ(loaded.m_listField.GetCount(), 2);
  EXPECT_STREQ(static_cast<CFieldBase*>(loaded.m_listField.GetHead())->GetAlias(), "甲");
  // Loading created these fields, so this set must delete them itself.
  loaded.DeleteFields();
}

// An expected outcome for one definition line. Rejected lines give only the first two members; the
// rest stay zero and are not looked at.
struct DefinitionCase {
  const char* line;
  bool accepted;
  const char* name;
  const char* alias;
  DWORD width;
  int decimals;
  char type;
  DWORD flags;
};

TEST_F(TextBaseTest, DefinitionLinesAcceptedAndRejected) {
  const DefinitionCase cases[] = {
      {"F1,,10.2,CNNNNNNN", true, "F1", "F1", 10, 2, 'C', 0},
      {"  F2 , 别名 , 20 , mYNYNNYN ,NYY", true, "F2", "别名", 20, 0, 'M', FIELD_FLAG_COMPRESS | FIELD_FLAG_BROWSE | FIELD_FLAG_MULTIVALUE},
      {"F3,,8,XNNNNNNN", false},   // X is no accepted letter
      {"F4,,10.10,CNNNNNNN", false},  // decimals not below the width
      {"F5,,10,C", false},         // type item too short
      {"F6,,0,CNNNNNNN", false},   // width below 1
      {",A,10,CNNNNNNN", false},   // no name
      {"F7,,,CNNNNNNN", false},    // no width
      {"F8,,10,QNNNNNNN", false},  // Q
      {"F9,,300.256,CNNNNNNN", false},
      {"F10,,5.-1,CNNNNNNN", false},
      {"F11,,4,tyyyyyyy", true, "F11", "F11", 4, 0, 'T', 0x1 | 0x2 | 0x8 | 0x20 | 0x10 | 0x800 | 0x4},
  };
  std::string file = ": a comment line\n\n";
  for (const auto& c : cases) file += std::string(c.line) + "\n";
  const std::string path = Path("def.txt");
  // CR LF ends show that no CR slips into the last item of a line.
  WriteAll(path, WithCrLf(file));
  // With both bits set TEXTTABLE_TAB decides, so the cast to CTabBase holds.
  std::unique_ptr<CTabBase> tab(static_cast<CTabBase*>(CTextBase::NewTable(TEXTTABLE_TAB | TEXTTABLE_COMMON)));
  ASSERT_EQ(tab->Open(path.c_str(), DB_OPEN_READONLY), DBERROR_NULL) << tab->GetError();
  EXPECT_EQ(tab->GetDbType(), DBTYPE_TEXT);
  for (const auto& c : cases) {
    CFieldBase* field = c.accepted ? tab->GetFieldByName(c.name) : nullptr;
    if (!c.accepted) continue;
    ASSERT_NE(field, nullptr) << c.line;
    EXPECT_STREQ(field->GetAlias(), c.alias) << c.line;
    EXPECT_EQ(field->GetWidth(), c.width) << c.line;
    EXPECT_EQ(field->GetDecimal(), c.decimals) << c.line;
    EXPECT_EQ(field->GetType(), c.type) << c.line;
    EXPECT_EQ(field->GetFlags(), c.flags) << c.line;
  }
  // Rejected lines are not looked up one by one; the total of 3 shows that none of them produced a
  // field.
  EXPECT_EQ(tab->GetFieldCount(), 3);
  EXPECT_EQ(tab->GetFieldByName("F2")->IndexType() & 0xC4, 0xC0);
  // A base opened for reading saves nothing.
  EXPECT_EQ(tab->SaveHelper(0, nullptr), DBERROR_ACCESSDENY);
  EXPECT_EQ(ReadAll(path), WithCrLf(file));

  // Written back and read again: the same definitions.
  const std::string copy = Path("copy.txt");
  {
    CTabBase out;
    ASSERT_EQ(out.Create(copy.c_str(), 0, nullptr), DBERROR_NULL);
    CTextBaseParam param(0);
    // `param` now lists the fields of `tab`. They are not fields of `out`, so `out` copies them,
    // and the split character added below changes only its own F2.
    tab->PrepareForTextBase(&param);
    ASSERT_EQ(out.SetTextBaseParam(&param), DBERROR_NULL);
    out.GetFieldByName("F2")->AddSplitChar(";");
    ASSERT_EQ(out.SaveHelper(0, nullptr), DBERROR_NULL);
  }
  // Without an index-kinds item a field keeps a new field's kinds (position index).
  EXPECT_EQ(ReadAll(copy), "F1,F1,10.2,CNNNNNNN,NYN,\nF2,别名,20.0,MYNYNNYN,NYY,;\nF11,F11,4.0,TYYYYYYY,NYN,\n");
}

TEST_F(TextBaseTest, TooManyBadDefinitionLinesFail) {
  std::string file;
  for (int i = 0; i < 101; ++i) file += "bad\n";
  const std::string path = Path("bad.txt");
  WriteAll(path, file);
  CTabBase tab;
  EXPECT_EQ(tab.Open(path.c_str(), DB_OPEN_READONLY), DBERROR_NOFIELDS);
  file.pop_back();
  // 101 lines of 4 bytes are 404 bytes; dropping 1 and then 4 leaves 399, which is 99 full lines
  // and a last "bad" without its LF. That makes 100 bad lines, one below the limit, so opening
  // succeeds.
  file.resize(file.size() - 4);
  WriteAll(path, file);
  CTabBase fewer;
  EXPECT_EQ(fewer.Open(path.c_str(), DB_OPEN_READONLY), DBERROR_NULL);
}

TEST_F(TextBaseTest, MissingFilesAndTheFactory) {
  CCommonText text;
  EXPECT_EQ(text.Open(Path("none.txt").c_str(), DB_OPEN_READONLY), DBERROR_FILE);
  // The path follows this text, so only the start of the message is compared.
  EXPECT_EQ(std::string(text.GetError()).find("不能打开文件:"), 0u);
  EXPECT_EQ(text.Create(Path("no/such/dir.txt").c_str(), 0, nullptr), DBERROR_FILE);
  EXPECT_EQ(std::string(text.GetError()).find("不能创建文件:"), 0u);
  EXPECT_EQ(CTextBase::NewTable(0), nullptr);
  EXPECT_TRUE(CTextBase::IsEmptyLine(" \t\r\n"));
  EXPECT_FALSE(CTextBase::IsEmptyLine(" x"));
}

}  // namespace
