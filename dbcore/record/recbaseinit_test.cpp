// Records laid out from a base: descriptions taken from the base's fields,
// the field-list forms, errors recorded in the base, batches converted from
// one base's layout into another's, and external paths through the base.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbcore/base/dberror.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// Checks how records take their layout from a base and how values move through that layout. The
// fixture gives each test its own m_books with four fields, and the tests lay records over it, set
// values by order or by number, and read them back by name through Text. A record takes its layout
// when it is constructed or given a new Init, so a test needing another field adds it to the base
// first.
class RecordFromBase : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Make(m_books, "books.QEF", {{"name", 'C', 20, 0}, {"year", 'I', 4, 0}, {"price", 'N', 8, 2}});
    CField tags;
    tags.SetName("tags");
    tags.SetWidth(30);
    // The type is set through the base rather than on the field itself.
    m_books.SetFieldType(&tags, 'C');
    tags.MultiValue(1);
    // Order 0 puts the field behind the existing three, so the tests find tags at order 4.
    ASSERT_EQ(m_books.AddFieldByOrder(&tags, 0, 0), DBERROR_NULL);
    ASSERT_EQ(m_books.Save(0, nullptr), DBERROR_NULL);
  }
  struct Spec {
    const char* name;
    char type;
    DWORD width;
    BYTE decimals;
  };
  // Must return void, because ASSERT_EQ leaves the function with a plain return.
  void Make(CQBase& base, const char* file, std::initializer_list<Spec> fields) {
    ASSERT_EQ(base.Create(Path(file).c_str(), 0, nullptr), DBERROR_NULL);
    for (const Spec& f : fields) base.AddField(f.name, f.type, f.width, f.decimals, 1);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  }
  // The two markers keep a missing field apart from one without text, and avoid building a
  // std::string from a null pointer.
  static std::string Text(CRecBase& record, const char* name) {
    CRDField* holder = record.FieldValueByName(name);
    if (holder == nullptr) return "<no field>";
    const char* text = holder->GetMultiValueBuf();
    return text ? text : "<empty>";
  }

  CQBase m_books;
};

TEST_F(RecordFromBase, DescriptionsComeFromTheBaseFields) {
  CRecBase record(&m_books);
  ASSERT_EQ(record.GetFieldCount(), 4);
  EXPECT_EQ(record.m_pBase, &m_books);
  EXPECT_EQ(record.GetNo(), 0u);
  EXPECT_EQ(record.GetHitNum(), 1u);
  // Orders count from 1, not 0.
  for (WORD order = 1; order <= 4; order++) {
    CFieldBase* field = m_books.GetFieldByOrder(order);
    const CRDFieldInfo& info = record.FieldValueByOrder(order)->Info();
    EXPECT_STREQ(info.m_strName, field->GetName());
    EXPECT_EQ(info.m_wNo, field->GetNo());
    EXPECT_EQ(info.m_cType, field->GetType());
    EXPECT_EQ(info.m_nWidth, LONG(field->GetWidth()));
    EXPECT_EQ(info.m_dwFlags, field->GetFlags());
    // A native base cuts only fixed-length single-valued fields.
    const bool cut = field->FixLen() && !field->MultiValue() && field->NeedLen(m_books.GetTypeMap());
    // For example, tags always expects RDFIELD_NOWIDTH because it is multi-valued, whatever its
    // type says.
    EXPECT_EQ(info.m_nStoredWidth, cut ? LONG(field->GetWidth()) : RDFIELD_NOWIDTH) << info.m_strName;
  }
  EXPECT_EQ(record.FieldValueByOrder(3)->Info().m_cDecimal, 2);

  // The field-list forms keep the given order; a new Init replaces the layout.
  CFieldBase* two[] = {m_books.GetFieldByOrder(3), m_books.GetFieldByOrder(1)};
  record.Init(&m_books, two, 2);
  ASSERT_EQ(record.GetFieldCount(), 2);
  // Order counts within the record: price is third in the base but first here.
  EXPECT_STREQ(record.FieldValueByOrder(1)->Info().m_strName, "price");
  CObList list;
  list.AddTail(m_books.GetFieldByOrder(4));
  record.Init(&m_books, list);
  ASSERT_EQ(record.GetFieldCount(), 1);
  EXPECT_TRUE(record.FieldValueByOrder(1)->Info().IsMultiValue());
  // A null array with count 0 gives an empty layout; it does not fall back to all of the base's
  // fields.
  record.Init(&m_books, static_cast<CFieldBase**>(nullptr), 0);
  EXPECT_EQ(record.GetFieldCount(), 0);
  CRecBase none(nullptr);
  EXPECT_EQ(none.GetFieldCount(), 0);
  EXPECT_EQ(none.m_pBase, nullptr);
}

TEST_F(RecordFromBase, MissingFieldNumberIsRecordedInTheBase) {
  CRecBase record(&m_books);
  char text[] = "x";
  // Clearing the text first lets the checks below tell which call wrote an error.
  m_books.SetError("");
  EXPECT_EQ(record.ModifyFieldStringByOrder(0, text, 1), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_books.GetError(), "");  // the order form leaves the base alone
  EXPECT_EQ(record.ModifyFieldStringByNo(99, text, 1), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_books.GetError(), DBErrorByNo(DBERROR_FIELDNOTEXIST));
  // The number is read from the field, since it need not equal the order.
  EXPECT_EQ(record.ModifyFieldStringByNo(m_books.GetFieldByOrder(1)->GetNo(), text, 1), 0);
  EXPECT_EQ(Text(record, "name"), "x");
}

TEST_F(RecordFromBase, BatchConvertsIntoAnotherBaseLayout) {
  CQBase shelf;
  Make(shelf, "shelf.QEF", {{"title", 'C', 6, 0}, {"year", 'C', 10, 0}, {"note", 'C', 10, 0}});
  CMoreRecord batch(&m_books, 0, nullptr);
  ASSERT_EQ(batch.Malloc(3), 1);
  const char* names[] = {"北京往事", "Moby Dick", "Z"};
  const char* years[] = {"1999", "1851", ""};
  for (int i = 0; i < 3; i++) {
    batch[i].Init(&m_books);
    // DWORD(-1) instead of a length takes the whole terminated string.
    batch[i].ModifyFieldStringByOrder(1, const_cast<char*>(names[i]), DWORD(-1));
    batch[i].ModifyFieldStringByOrder(2, const_cast<char*>(years[i]), DWORD(-1));
    // Numbers 10 to 12 differ from the batch indexes, so a renumbering during conversion would
    // show.
    batch[i].SetNo(DWORD(10 + i));
  }
  batch[1].SetDeleteFlag(1);
  batch.SetTrueCount(2);  // the third is allocated but not in use
  CRecConvertList list;
  // Pairs run from source name to target name, and case is ignored: NAME finds the field name.
  list.AddPair("NAME", "title");
  list.AddPair("year", "YEAR");
  // A source name that matches no field is not an error; note just stays empty.
  list.AddPair("missing", "note");
  ASSERT_EQ(batch.Convert(&shelf, &list), 1);
  EXPECT_EQ(batch.GetDB(), &shelf);
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(batch[i].GetFieldCount(), 3) << i;
    EXPECT_EQ(batch[i].m_pBase, &shelf);
    EXPECT_EQ(batch[i].GetNo(), DWORD(10 + i));
  }
  EXPECT_TRUE(batch[1].IsDeleted());
  // A native base cuts no text of a field without fixed length.
  EXPECT_EQ(Text(batch[0], "title"), "北京往事");
  EXPECT_EQ(Text(batch[0], "year"), "1999");
  EXPECT_EQ(Text(batch[0], "note"), "<empty>");
  EXPECT_EQ(Text(batch[1], "title"), "Moby Dick");
  EXPECT_EQ(Text(batch[1], "year"), "1851");
  EXPECT_EQ(batch[2].GetFieldCount(), 4);  // not in use: untouched
  // A null target is refused with 0, and the batch keeps its present base.
  EXPECT_EQ(batch.Convert(nullptr, &list), 0);
  EXPECT_EQ(batch.GetDB(), &shelf);
}

TEST_F(RecordFromBase, ExternalPathsAreKeptRelativeToTheBaseFolder) {
  CField doc;
  doc.SetName("doc");
  doc.SetWidth(100);
  m_books.SetFieldType(&doc, 'C');
  // The flag is added to those already set, so they are kept.
  doc.SetFlags(doc.GetFlags() | FIELD_FLAG_EXTERN_FILE);
  // Stored paths are relative to this folder, so files/sub/a.txt becomes sub/a.txt.
  doc.AddEnv("EXTPATH=", "files");
  ASSERT_EQ(m_books.AddFieldByOrder(&doc, 0, 0), DBERROR_NULL);
  CRecBase record(&m_books);
  CRDFieldContent& value = *record.FieldValueByName("doc")->GetFirstValue();
  const std::string full = Path("files/sub/a.txt");
  // The two trailing spaces must be gone from the stored path.
  ASSERT_EQ(value.SetPath((full + "  ").c_str(), &m_books), 1);
  EXPECT_STREQ(value.AsString(), "sub/a.txt");
  EXPECT_TRUE(value.IsModify());
  CString back;
  ASSERT_EQ(value.GetPath(back, &m_books), 1);
  // Both sides are normalized so that only the location counts, not its spelling.
  EXPECT_EQ(std::filesystem::path(back.GetString()).lexically_normal(), std::filesystem::path(full).lexically_normal());
  // A path outside the folder is stored as it climbs out, and never resolves.
  ASSERT_EQ(value.SetPath(Path("other/b.txt").c_str(), &m_books), 1);
  EXPECT_STREQ(value.AsString(), "../other/b.txt");
  // The call still returns 1, so callers must test for an empty path; back held the earlier path
  // and is cleared.
  ASSERT_EQ(value.GetPath(back, &m_books), 1);
  EXPECT_TRUE(back.IsEmpty());
  EXPECT_EQ(value.SetPath(full.c_str(), nullptr), 0);
  CRDFieldInfo stranger;
  stranger.m_wNo = 77;
  CRDFieldContent lone(&stranger);
  // No field of the base has number 77, so the path is refused.
  EXPECT_EQ(lone.SetPath(full.c_str(), &m_books), 0);
}

}  // namespace
