// Schema management: numbers, lookups, adding, changing and removing
// fields and what a save makes of those changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbcore/base/base.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// The native base with its bookkeeping lists in view.
class CSchemaBase : public CQBase {
 public:
  using CBase::GetOldFieldByNo;
  // Gives a test the base's own block file, so that trees made by hand lie in the same file as the
  // base.
  CBlockFile* File() { return &m_file; }
  // Counts the first forms kept for changed stored fields; a save empties the list.
  INT_PTR StoredForms() const { return m_listOldField.GetCount(); }
  // Counts removed fields that the file still holds. A field added and removed between two saves
  // is not counted.
  INT_PTR Removed() const { return m_listDelField.GetCount(); }
};

// Each test starts with a new, empty base in s.QEF. A failed ASSERT in SetUp keeps the test body
// from running.
class Schema : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_path = Path("s.QEF");
    ASSERT_EQ(m_base.Create(m_path.c_str(), 0, nullptr), DBERROR_NULL);
  }
  // Order 0 appends the field, and the last argument 0 lets the base choose the number. The base
  // keeps its own copy, as the local field ends with this call.
  DBERROR Add(const char* name, char type = 'C', WORD order = 0) {
    CField field;
    field.SetName(name);
    m_base.SetFieldType(&field, type);
    return m_base.AddFieldByOrder(&field, order, 0);
  }
  // Lists the fields in list order, not by number, as "name:number" with a blank after each one,
  // the last included.
  std::string Names() {
    std::string out;
    for (POSITION pos = m_base.InitFieldHead(); pos;) {
      CFieldBase* f = m_base.GetNextField(pos);
      out += std::string(f->GetName()) + ":" + std::to_string(f->GetNo()) + " ";
    }
    return out;
  }

  std::string m_path;
  CSchemaBase m_base;
};

// Number 3 stays taken while its removal is pending, so "e" gets 5. Removing "e" frees 5 at once,
// because the file never held it.
TEST_F(Schema, NumbersAreNotReusedUntilTheSave) {
  for (const char* n : {"a", "b", "c", "d"}) ASSERT_EQ(Add(n), DBERROR_NULL);
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  ASSERT_EQ(m_base.DeleteFieldByNo(3), DBERROR_NULL);  // a stored field
  EXPECT_EQ(m_base.GetAvailableFieldNo(), 5);
  ASSERT_EQ(Add("e"), DBERROR_NULL);
  EXPECT_EQ(m_base.GetFieldByName("e")->GetNo(), 5);
  ASSERT_EQ(m_base.Removed(), 1);
  ASSERT_EQ(m_base.DeleteFieldByNo(5), DBERROR_NULL);  // added since the save: no trace
  EXPECT_EQ(m_base.Removed(), 1);
  EXPECT_EQ(m_base.GetAvailableFieldNo(), 5);
  // Packing without a save is enough to free number 3. It is then the lowest gap, although 4 is
  // still in use.
  m_base.PackFields();
  EXPECT_EQ(m_base.GetAvailableFieldNo(), 3);
  EXPECT_EQ(Names(), "a:1 b:2 d:4 ");
  EXPECT_EQ(m_base.Head()->wFieldCount, 3);
}

TEST_F(Schema, OrdersNamesAndLookups) {
  for (const char* n : {"a", "b", "c", "d", "e"}) ASSERT_EQ(Add(n), DBERROR_NULL);
  ASSERT_EQ(Add("f", 'C', 99), DBERROR_NULL);  // beyond the end: appended
  EXPECT_EQ(m_base.GetFieldByOrder(6)->GetNo(), 6);
  // Order is the place in the list and number is the identity: the seventh field added gets number
  // 7 but stands at order 1.
  ASSERT_EQ(Add("first", 'C', 1), DBERROR_NULL);
  EXPECT_EQ(m_base.ConvertFieldOrderToNo(1), 7);
  EXPECT_EQ(Add("a"), DBERROR_CONFLICTFIELDNAME);
  EXPECT_STREQ(m_base.GetError(), "字段名称a重复");
  ASSERT_EQ(Add("A"), DBERROR_NULL);  // names differ in case only
  EXPECT_EQ(m_base.GetFieldByName("A")->GetNo(), 1);  // the first, ignoring case
  CField out;
  // This overload copies the field out and returns 1 when found, 0 when not. It prefers an exact
  // match, unlike the pointer form above.
  ASSERT_EQ(m_base.GetFieldByName("A", &out), 1);
  EXPECT_EQ(out.GetNo(), 8);  // the exact one
  EXPECT_EQ(m_base.GetFieldByName("zz", &out), 0);
  // Orders count from 1, so 0 is refused like one past the end.
  EXPECT_EQ(m_base.GetFieldByOrderTo(0, &out), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_base.GetError(), "不能取得第0个字段");
  EXPECT_EQ(m_base.GetFieldByNoTo(40, &out), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_base.GetError(), "不能取得字段,内部号：40");
  // Order and number differ here: number 7 is at order 1 and number 1 at order 2, yet each number
  // must survive the way there and back.
  for (WORD no = 1; no <= 8; ++no) EXPECT_EQ(m_base.ConvertFieldOrderToNo(m_base.ConvertFieldNoToOrder(no)), no);
  EXPECT_EQ(m_base.ConvertFieldNoToOrder(99), 0);
  EXPECT_EQ(m_base.GetMaxFieldNo(), 8);
  EXPECT_EQ(m_base.GetFieldByAlias("B")->GetNo(), 2);  // the alias defaults to the name
  // The second argument is the number of a field to leave out of the check: "b" has number 2, so
  // it conflicts for field 1 but not with itself.
  EXPECT_TRUE(m_base.ConflictFieldName("b", 1));
  EXPECT_FALSE(m_base.ConflictFieldName("b", 2));
  EXPECT_EQ(m_base.ModifyFieldByOrder(&out, 0), DBERROR_FIELDNOTEXIST);
  EXPECT_EQ(m_base.DeleteFieldByOrder(9), DBERROR_FIELDNOTEXIST);
  // A marker text shows that a failed change by number leaves the error text alone, while a failed
  // removal by number sets one.
  m_base.SetError("kept");
  EXPECT_EQ(m_base.ModifyFieldByNo(&out, 77), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_base.GetError(), "kept");
  EXPECT_EQ(m_base.DeleteFieldByNo(77), DBERROR_FIELDNOTEXIST);
  EXPECT_STREQ(m_base.GetError(), "字段不存在");
}

TEST_F(Schema, AddingFixesUpTheDefinition) {
  CField field;
  field.SetName("n");
  field.SetNo(42);
  field.SetFlags(field.GetFlags() | FIELD_FLAG_AUTOINC | FIELD_FLAG_INDEX);
  // The index flag is set but its kind is left at zero, so adding has to complete it.
  field.IndexType() = 0;
  m_base.SetFieldType(&field, 'I');
  // With 0 as the last argument the preset 42 is dropped and the field gets the first free number,
  // 1.
  ASSERT_EQ(m_base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
  EXPECT_EQ(field.GetNo(), 1);  // the caller's object took the number
  EXPECT_EQ(field.m_bAdded, 1);
  CFieldBase* stored = m_base.GetFieldByOrder(1);
  EXPECT_TRUE(stored->Hide());
  EXPECT_STREQ(stored->GetAlias(), "n");
  EXPECT_TRUE(stored->IsExternIndex());  // completed index kind
  // A kept number that is in use is refused.
  CField twin;
  twin.SetName("twin");
  twin.SetNo(1);
  EXPECT_EQ(m_base.AddFieldByOrder(&twin, 0, 1), DBERROR_UNKNOWN);
  // With 1 as the last argument a free number is taken as given, even when it leaves a gap: 9
  // after 1.
  twin.SetNo(9);
  ASSERT_EQ(m_base.AddFieldByOrder(&twin, 0, 1), DBERROR_NULL);
  EXPECT_EQ(m_base.GetFieldByName("twin")->GetNo(), 9);
}

// The width goes from 10 in the file to 20 and then 5. Only the first change stores a form, so the
// kept one still says 10.
TEST_F(Schema, ChangingAStoredFieldKeepsItsFirstForm) {
  ASSERT_EQ(Add("t", 'C'), DBERROR_NULL);
  m_base.GetFieldByOrder(1)->SetWidth(10);
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  CField change;
  // The change is made on a copy; the base sees it only through ModifyFieldByOrder.
  ASSERT_EQ(m_base.GetFieldByOrderTo(1, &change), DBERROR_NULL);
  change.SetWidth(20);
  ASSERT_EQ(m_base.ModifyFieldByOrder(&change, 1), DBERROR_NULL);
  change.SetWidth(5);
  change.SetName("renamed");
  ASSERT_EQ(m_base.ModifyFieldByOrder(&change, 1), DBERROR_NULL);
  ASSERT_EQ(m_base.StoredForms(), 1);
  CFieldBase* stored = m_base.GetOldFieldByNo(1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetWidth(), 10u);     // the form before the first change
  // Of the two bits under 0xC only 0x4 may be set. Width 5 is below both 10 and 20.
  EXPECT_EQ(stored->m_dwDiff & 0xC, 0x4u);  // the second change made it narrower
  CFieldBase* current = m_base.GetFieldByOrder(1);
  EXPECT_STREQ(current->GetName(), "renamed");
  EXPECT_EQ(current->GetWidth(), 5u);
  EXPECT_EQ(current->GetNo(), 1);
  // Saving applies the change; the file then holds the newest definition.
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  EXPECT_EQ(m_base.StoredForms(), 0);
  EXPECT_EQ(m_base.GetFieldByOrder(1)->m_bAdded, 0);
  // The base is closed first, so the second one reads the definition from the file.
  m_base.Close(0);
  CQBase again;
  ASSERT_EQ(again.Open(m_path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_STREQ(again.GetFieldByOrder(1)->GetName(), "renamed");
  EXPECT_EQ(again.GetFieldByOrder(1)->GetWidth(), 5u);
}

TEST_F(Schema, RemovedFieldsLeaveTheFileOnSave) {
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(Add(n), DBERROR_NULL);
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  ASSERT_EQ(m_base.DeleteFieldByNo(2), DBERROR_NULL);
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(m_base.GetFieldCount(), 2);
  m_base.Close(0);
  CQBase again;
  ASSERT_EQ(again.Open(m_path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
  EXPECT_EQ(again.GetFieldCount(), 2);
  EXPECT_EQ(again.GetFieldByName("b"), nullptr);
  // After the save number 2 is free again; before it, a removed stored field still holds its
  // number.
  EXPECT_EQ(again.GetAvailableFieldNo(), 2);
  EXPECT_FALSE(std::filesystem::exists(m_path + ".~save"));
}

// Without trees each call fails in its own way: code to text with DBERROR_CODE, text to code with
// DBERROR_CONTENT, and adding returns 0.
TEST_F(Schema, AutomaticCodesNeedTheirTrees) {
  ASSERT_EQ(Add("c"), DBERROR_NULL);
  CFieldBase* field = m_base.GetFieldByOrder(1);
  CString text;
  DWORD code = 0;
  EXPECT_EQ(m_base.AutoCodeToString(field, 1, text), DBERROR_CODE);
  EXPECT_EQ(m_base.StringToAutoCode(field, "x", code), DBERROR_CONTENT);
  EXPECT_EQ(m_base.AddCode(field, "x", code), 0);
}

TEST_F(Schema, AutomaticCodesRoundTrip) {
  ASSERT_EQ(Add("c"), DBERROR_NULL);
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  CFieldBase* field = m_base.GetFieldByOrder(1);
  // The width must match the 16 given to both trees below.
  field->SetWidth(16);
  // The trees are normally made by the index code; two one-level trees of
  // the field's width will do here.
  field->m_pCodeTree = new CBTree(16);
  field->m_pTextTree = new CBTree(16);
  CBlockFile* file = m_base.File();
  ASSERT_TRUE(field->m_pCodeTree->CreateHead(file));
  ASSERT_TRUE(field->m_pTextTree->CreateHead(file));
  DWORD first = 0, second = 0, found = 0;
  // AddCode returns 1 for a new text and hands out its code; a text already present gives 0.
  ASSERT_EQ(m_base.AddCode(field, "北京", first), 1);
  ASSERT_EQ(m_base.AddCode(field, "上海 ", second), 1);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(m_base.AddCode(field, "北京", found), 0);  // unique texts
  CString text;
  ASSERT_EQ(m_base.AutoCodeToString(field, second, text), DBERROR_NULL);
  EXPECT_STREQ(text, "上海");  // trailing blanks removed
  ASSERT_EQ(m_base.StringToAutoCode(field, "北京", found), DBERROR_NULL);
  EXPECT_EQ(found, first);
  EXPECT_EQ(m_base.StringToAutoCode(field, "广州", found), DBERROR_CONTENT);
  EXPECT_EQ(m_base.AutoCodeToString(field, 999, text), DBERROR_CODE);
}

TEST_F(Schema, UserCodesNeedACodeBase) {
  ASSERT_EQ(Add("u"), DBERROR_NULL);
  CString out;
  // No field has number 9, which is a different error from field 1, which exists but has no code
  // base.
  EXPECT_EQ(m_base.UserCodeToString(WORD(9), "x", out), DBERROR_FIELDNOTEXIST);
  EXPECT_EQ(m_base.UserCodeToString(WORD(1), "x", out), DBERROR_CODE);
  EXPECT_EQ(m_base.StringToUserCode(WORD(1), "x", out), DBERROR_CONTENT);
  EXPECT_STREQ(m_base.GetError(), "不能打开代码库");
}

// InitCodeDB returns 1 when it opens the code base, 0 when it is already open and -1 when it
// fails.
TEST_F(Schema, CodeBaseOfACodedField) {
  ASSERT_EQ(Add("u"), DBERROR_NULL);
  CFieldBase* field = m_base.GetFieldByOrder(1);
  EXPECT_EQ(m_base.InitCodeDB(field), -1);  // not coded
  field->Code(1);
  field->AddUserCodeDB(m_path.c_str(), Path("missing.QEF").c_str());
  EXPECT_EQ(m_base.InitCodeDB(field), -1);  // cannot be opened: the flag goes
  EXPECT_FALSE(field->Code());
  CQBase codes;
  const std::string codePath = Path("codes.QEF");
  ASSERT_EQ(codes.Create(codePath.c_str(), 0, nullptr), DBERROR_NULL);
  codes.AddField("code", 'C', 8, 0, 1);
  codes.AddField("text", 'C', 20, 0, 1);
  ASSERT_EQ(codes.Save(0, nullptr), DBERROR_NULL);
  codes.Close(0);
  // The failed open cleared the coded flag, so it must be set again before the next try.
  field->Code(1);
  field->AddUserCodeDB(m_path.c_str(), codePath.c_str());
  EXPECT_EQ(m_base.InitCodeDB(field), 1);
  EXPECT_EQ(m_base.InitCodeDB(field), 0);
  // Closing makes the next InitCodeDB open the code base anew, hence 1 again.
  m_base.CloseCodeDB(field);
  EXPECT_EQ(m_base.InitCodeDB(field), 1);
  m_base.CloseCodeDB(field);
  // A base whose coded field names the base itself as its code base: the
  // chain of code bases ends, and the open reports the field.
  field->AddUserCodeDB(m_path.c_str(), m_path.c_str());
  // The save accepts the self-reference; only opening the base reports it.
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  CQBase again;
  EXPECT_EQ(again.Open(m_path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_FILE);
  EXPECT_STREQ(again.GetError(), "不能打开字段u的代码库");
}

}  // namespace
