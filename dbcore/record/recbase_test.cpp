// Records and batches: addressing by order, index, number and name, the
// modification state, conversions between layouts and the composite key.
#include "dbcore/record/recbase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recordtest.h"
#include "dbcore/storage/indexitem.h"

using recordtest::Describe;

namespace {

// Checks records and batches on layouts built by hand, without a real base. A test lists its
// fields as FieldSpec entries, and Layout turns them into holders that the record takes over.
// Values go in through the ModifyFieldString calls, with Text adapting the literals, and First
// reads back a field's first value. Where a base pointer is needed, a made-up address stands for
// it and is only compared.
struct FieldSpec {
  char kind;
  const char* name;
  WORD no;
  LONG width;
  DWORD flags;
};

// A record laid out with the given fields.
void Layout(CRecBase& record, const std::vector<FieldSpec>& fields, CBase* base = nullptr) {
  CRDField* holders = new CRDField[fields.size()];
  for (size_t i = 0; i < fields.size(); i++)
    Describe(holders[i].Info(), fields[i].kind, RDFIELD_NOWIDTH, 0, "SPLITCHAR=;", fields[i].width, fields[i].flags,
             fields[i].no, fields[i].name);
  // Copy 0 hands the array to the record, so it must not be deleted here. The record must be a
  // fresh one, since this Init does not free an earlier layout.
  record.Init(base, holders, static_cast<int>(fields.size()), 0);
}

// The order must exist, because the holder is used without a null test. A null text becomes
// "<empty>", which keeps it distinct from a text of length 0.
std::string First(CRecBase& record, int order) {
  const char* text = record.FieldValueByOrder(static_cast<WORD>(order))->GetFirstValue()->AsString();
  return text ? text : "<empty>";
}

// The modifying calls take a char*, so literals need the cast; writing through the result would be
// undefined behaviour.
char* Text(const char* text) { return const_cast<char*>(text); }

TEST(RecBaseTest, AddressingByOrderIndexNumberAndName) {
  CRecBase record;
  // With no holders the loop in NoFields finds nothing filled, so the answer is 1.
  EXPECT_EQ(record.NoFields(), 1);
  EXPECT_EQ(record.FieldValueByOrder(1), nullptr);
  Layout(record, {{'C', "Title", 7, 20, 0}, {'I', "Year", 3, 4, 0}, {'C', "Note", 9, 20, 0}});
  EXPECT_EQ(record.GetFieldCount(), 3);
  EXPECT_EQ(record.FieldValueByOrder(0), nullptr);
  EXPECT_EQ(record.FieldValueByOrder(4), nullptr);
  EXPECT_EQ(record[-1], nullptr);
  EXPECT_EQ(record[3], nullptr);
  EXPECT_EQ(record[1], record.FieldValueByOrder(2));
  EXPECT_EQ(record.GetByNo(9), record.FieldValueByOrder(3));
  // The numbers in use are 7, 3 and 9, so 1 is a valid order here but not a valid number.
  EXPECT_EQ(record.GetByNo(1), nullptr);
  EXPECT_EQ(record.FieldValueByName("TITLE"), record.FieldValueByOrder(1));
  CRDField out;
  EXPECT_EQ(record.FieldValueByName("TITLE", &out), 0);  // the copying form is exact
  EXPECT_EQ(record.FieldValueByName("Title", &out), 1);
  EXPECT_EQ(record.FieldValueByOrder(9, &out), 0);

  EXPECT_EQ(record.ModifyFieldStringByOrder(0, Text("x"), 1), DBERROR_FIELDNOTEXIST);
  // There is no base to record the error, so the plain code comes back.
  EXPECT_EQ(record.ModifyFieldStringByNo(5, Text("x"), 1), DBERROR_FIELDNOTEXIST);
  EXPECT_EQ(record.ModifyFieldStringByOrder(1, Text("first"), 5), 0);
  // The length -1 becomes the largest DWORD; the whole text up to its terminator is stored, as the
  // checks below show.
  EXPECT_EQ(record.ModifyFieldStringByNo(9, Text("third"), static_cast<DWORD>(-1)), 0);
  // With a stored width of 4 the five digits that follow are refused. Year stays empty, which is
  // why Format prints (NONE) for it.
  record.GetByNo(3)->Info().m_nStoredWidth = 4;
  EXPECT_EQ(record.ModifyFieldStringByNo(3, Text("12345"), 5), DBERROR_FIELDWIDTH);
  EXPECT_EQ(record.NoFields(), 0);
  CString text;
  record.Format(text);
  EXPECT_EQ(text, "first;(NONE);third;");
  EXPECT_STREQ(record.FullValueByName("note"), "third");
  EXPECT_EQ(record.FieldValueByNo(9, &out), 1);
  EXPECT_STREQ(out.GetFirstValue()->AsString(), "third");
}

TEST(RecBaseTest, ModificationStateOfFirstValuesAndHolders) {
  CRecBase record;
  Layout(record, {{'C', "A", 1, 20, FIELD_FLAG_MULTIVALUE}, {'C', "B", 2, 20, 0}});
  EXPECT_FALSE(record.IsModify());
  // The split character ";" makes two values of this text, and both are marked modified.
  record.ModifyFieldStringByOrder(1, Text("x;y"), static_cast<DWORD>(-1));
  EXPECT_TRUE(record.IsModifyByOrder(1));
  EXPECT_FALSE(record.IsModifyByOrder(2));
  EXPECT_FALSE(record.IsModifyByName("nothing"));
  EXPECT_EQ(record.GetModifyFieldCount(), 1);
  // Only the first values are cleared: the second value still counts.
  record.SetModifyFlag(0);
  EXPECT_TRUE(record.IsModifyByOrder(1));
  record.FieldValueByOrder(1)->GetValueAt(1)->SetModify(0);
  EXPECT_FALSE(record.IsModify());
  record.SetModifyFlagByNo(1, 2);
  EXPECT_TRUE(record.IsModifyByNo(2));
  // Order 0 asks about the whole record, so the flag just set on the second field is enough.
  EXPECT_TRUE(record.IsModifyByOrder(0));
  record.SetModifyFlagByName(0, nullptr);
  EXPECT_FALSE(record.IsModify());
  record.SetModifyFlagByOrder(1, 7);  // no such field: nothing happens
  EXPECT_FALSE(record.IsModify());

  // FreeFields keeps the layout and empties the values.
  record.SetDeleteFlag(1);
  record.FreeFields();
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(record.GetFieldCount(), 2);
  // The field held two values before; emptying it leaves only the first.
  EXPECT_EQ(record.FieldValueByOrder(1)->GetValueCount(), 1);
  EXPECT_EQ(record.NoFields(), 1);
}

TEST(RecBaseTest, CopyFromKeepsTheTargetsBase) {
  CRecBase from, to;
  // Copying, resetting and destroying a record do not read through m_pBase, so an address with no
  // object behind it will do.
  CBase* fake = reinterpret_cast<CBase*>(0x1000);
  Layout(from, {{'C', "A", 1, 20, 0}});
  from.ModifyFieldStringByOrder(1, Text("v"), 1);
  from.SetNo(42);
  from.SetDeleteFlag(1);
  to.m_pBase = fake;
  to = from;
  EXPECT_EQ(to.m_pBase, fake);
  EXPECT_EQ(to.GetNo(), 42u);
  EXPECT_TRUE(to.IsDeleted());
  EXPECT_EQ(First(to, 1), "v");
  // Each record has its own holder array, so each can free its own.
  EXPECT_NE(to.FieldValueByOrder(1), from.FieldValueByOrder(1));
}

TEST(RecBaseTest, ConvertThroughAList) {
  CRecBase source, target;
  Layout(source, {{'C', "Name", 1, 20, 0}, {'C', "Year", 2, 20, 0}, {'C', "City", 3, 20, 0}});
  source.ModifyFieldStringByOrder(1, Text("Li"), 2);
  source.ModifyFieldStringByOrder(2, Text("1999"), 4);
  source.ModifyFieldStringByOrder(3, Text("Xi'an"), 5);
  Layout(target, {{'C', "Who", 10, 20, 0}, {'I', "When", 11, 4, 0}, {'C', "Where", 12, 20, 0}});
  target.ModifyFieldStringByOrder(3, Text("old"), 3);

  // The names differ in case from the fields on purpose, and "City" is left without a partner.
  CRecConvertList list;  // three sources, two targets: two pairs
  list.m_listSource.AddTail(CString("name"));
  list.m_listSource.AddTail(CString("YEAR"));
  list.m_listSource.AddTail(CString("City"));
  list.m_listTarget.AddTail(CString("Who"));
  list.m_listTarget.AddTail(CString("when"));
  EXPECT_EQ(target.Convert(&source, &list), 1);
  EXPECT_EQ(First(target, 1), "Li");
  EXPECT_EQ(target.FieldValueByOrder(2)->GetFirstValue()->AsInt(), 1999);
  // The third source name forms no pair, so the third target is never touched.
  EXPECT_EQ(First(target, 3), "old");

  CRecConvertList missing;  // a missing source empties its target
  missing.AddPair("Nothing", "Who");
  // No target field has this name, so the pair is passed over without affecting the rest.
  missing.AddPair("Name", "Nowhere");
  target.Convert(&source, &missing);
  EXPECT_EQ(First(target, 1), "<empty>");

  // Without a list, and with an empty one, fields go to the fields of
  // their names.
  CRecBase same;
  Layout(same, {{'C', "CITY", 5, 20, 0}, {'C', "Other", 6, 20, 0}});
  CRecConvertList empty;
  same.Convert(&source, &empty);
  EXPECT_EQ(First(same, 1), "Xi'an");
  EXPECT_EQ(First(same, 2), "<empty>");

  CRecBase byNumber;
  // Number 3 belongs to City in the source, so its value arrives although the names differ. Number
  // 8 has no counterpart, and "gone" is removed.
  Layout(byNumber, {{'C', "X", 3, 20, 0}, {'C', "Y", 8, 20, 0}});
  byNumber.ModifyFieldStringByOrder(2, Text("gone"), 4);
  byNumber.ConvertByNo(&source);
  EXPECT_EQ(First(byNumber, 1), "Xi'an");
  EXPECT_EQ(First(byNumber, 2), "<empty>");
}

TEST(RecBaseTest, CompositeKeyOverAllFields) {
  CRecBase record;
  Layout(record, {{'C', "A", 1, 4, 0}, {'I', "B", 2, 5, 0}, {'D', "C", 3, 8, 0}, {'C', "D", 4, 2, 0}});
  record.ModifyFieldStringByOrder(1, Text("abcdef"), 6);
  record.ModifyFieldStringByOrder(2, Text("42"), 2);
  record.ModifyFieldStringByOrder(3, Text("20240131"), 8);
  CIndexItem key;
  record.FillCharIndexValue(key);
  // Width 4 cuts the first text to "abcd", 42 is right-aligned in 5 places, and the date takes 8
  // characters. The last field is empty, so only its separator follows.
  EXPECT_EQ(std::string(key.GetString()), std::string("abcd\x01   42\x01" "20240131\x01\x01"));

  // Pieces beyond the key's 256 bytes are cut.
  CRecBase wide;
  Layout(wide, {{'C', "A", 1, 200, 0}, {'C', "B", 2, 200, 0}});
  std::string long200(200, 'z');
  wide.ModifyFieldStringByOrder(1, long200.data(), 200);
  wide.ModifyFieldStringByOrder(2, long200.data(), 200);
  wide.FillCharIndexValue(key);
  // The first field takes 200 bytes and its separator one, which leaves 55 for the second. No
  // space remains for a second separator.
  EXPECT_EQ(strlen(key.GetString()), 256u);
}

TEST(RecBaseTest, BatchesGrowOnly) {
  CMoreRecord batch(nullptr, 0, nullptr);
  // Nothing is allocated yet and 0 is not less than 0, so no array is made and the result is 0.
  EXPECT_EQ(batch.Malloc(0), 0);
  ASSERT_EQ(batch.Malloc(10), 1);
  CRecBase* records = &batch[0];
  batch.SetTrueCount(7);
  ASSERT_EQ(batch.Malloc(5), 1);
  EXPECT_EQ(&batch[0], records);
  EXPECT_EQ(batch.Count(), 0u);
  EXPECT_EQ(batch.GetMallocCount(), 10u);
  CBase* fake = reinterpret_cast<CBase*>(0x2000);
  batch.SetDB(fake);
  // Record 9 is outside the count of 0 but inside the 10 allocated, and SetDB reaches it.
  EXPECT_EQ(batch[9].m_pBase, fake);
  // More than the 10 allocated, so the array is replaced and the pointer in records is no longer
  // valid.
  ASSERT_EQ(batch.Malloc(20), 1);
  EXPECT_EQ(batch.GetMallocCount(), 20u);
  batch.Free();
  EXPECT_EQ(batch.GetMallocCount(), 0u);
}

}  // namespace
