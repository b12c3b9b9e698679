/*
 * Checks index entries, typed comparisons, multi-part keys and index descriptions, first on plain
 * memory and then through real trees. The in-memory tests compare raw key bytes, comparison kinds
 * and part texts. The tests on the IndexEntries fixture create a tree in a temporary file, build a
 * key from field definitions and pass its Keys() to insert, delete or search. One CMultiKey is
 * often refilled several times in a test, so the expected values also depend on each refill
 * clearing what the previous one left.
 */
#include "dbcore/storage/indexitem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbcore/storage/blockfile.h"
#include "platform/testsupport.h"

namespace {

// Takes a fixed number of raw bytes rather than a C string, so that zeros and fill bytes behind
// the text are compared too.
std::string Key(const CIndexItem& item, size_t n = 256) {
  return std::string(reinterpret_cast<const char*>(item.m_key), n);
}

TEST(IndexItem, FreshItemAndNumberKeys) {
  CIndexItem item;
  // The range runs from the header straight into the key area, 12 + 257 = 269 bytes, and so relies
  // on the two arrays being adjacent.
  EXPECT_EQ(std::vector<BYTE>(item.m_head, item.m_key + 257), std::vector<BYTE>(269, 0));
  item.SetLong(-2);
  EXPECT_EQ(item.GetLong(), -2);
  EXPECT_EQ(std::vector<BYTE>(item.m_key, item.m_key + 4), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
  item.SetDouble(1.5);
  EXPECT_DOUBLE_EQ(item.GetDouble(), 1.5);
  // 1.5 has the bit pattern 0x3FF8000000000000, so its highest byte lands at index 7.
  EXPECT_EQ(item.m_key[7], 0x3F);  // little-endian IEEE double
  item.SetValue(0x01020304);
  BYTE block[INDEXITEM_SIZE];
  item.Store(block);
  EXPECT_EQ(std::vector<BYTE>(block, block + 4), (std::vector<BYTE>{4, 3, 2, 1}));
  CIndexItem back;
  back.Load(block);
  EXPECT_EQ(back.GetValue(), 0x01020304u);
  EXPECT_DOUBLE_EQ(back.GetDouble(), 1.5);
  CIndexItem copy;
  copy = item;
  // A comparison of whole objects works because the item is packed: there are no padding bytes
  // that could differ.
  EXPECT_EQ(memcmp(&copy, &item, sizeof item), 0);
}

TEST(IndexItem, TextKeysAndTheirIndexForm) {
  CIndexItem item;
  // Six bytes are within the maximum of 10; trimming leaves three, and 253 fill bytes complete the
  // 256.
  item.SetString("  abc ", 10, 0);
  EXPECT_EQ(Key(item), "abc" + std::string(253, '\0'));
  EXPECT_EQ(item.m_key[256], 0);
  item.SetString("abcdef", 3, 0);
  EXPECT_EQ(Key(item, 4), std::string("abc\0", 4));
  // The GBK full-width blank counts as a blank, a tab and line breaks too.
  item.SetString("\xA1\xA1\t题名\r\n", 20, ' ');
  EXPECT_EQ(Key(item), "题名" + std::string(252, ' '));
  // A text made only of blanks trims to length 0, so the key consists of fill bytes alone.
  item.SetString(" \xA1\xA1 ", 20, 0);
  EXPECT_EQ(item.m_key[0], 0);
  item.SetString("Abc", 300, 'x');  // a longer maximum is the key area's
  EXPECT_EQ(Key(item, 5), "Abcxx");
  item.SetString(nullptr, 10, ' ');  // no text: only the first byte changes
  EXPECT_EQ(Key(item, 5), std::string("\0bcxx", 5));

  ASSERT_TRUE(item.SetString("AB", '*'));
  EXPECT_EQ(Key(item), "AB" + std::string(254, '*'));
  EXPECT_TRUE(item.SetString(std::string(256, 'k').c_str(), 0));
  EXPECT_FALSE(item.SetString(std::string(257, 'z').c_str(), 0));  // refused, not cut
  EXPECT_EQ(Key(item), std::string(256, 'k'));
  // In this overload a null text counts as empty and still fills the key, whereas the trimming
  // overload above changes just one byte.
  EXPECT_TRUE(item.SetString(nullptr, '-'));
  EXPECT_EQ(Key(item), std::string(256, '-'));
}

TEST(IndexItem, KeyAsText) {
  CIndexItem item;
  item.SetLong(-42);
  EXPECT_STREQ(item.GetText(INDEXTYPE_NUMBER, nullptr), "-42");
  item.SetDouble(3.14159);
  // Without a field the plain "%lf" applies, which prints six decimals.
  EXPECT_STREQ(item.GetText(INDEXTYPE_FLOAT, nullptr), "3.141590");
  CFieldBase price;
  price.SetType('N');
  price.SetWidth(8);
  price.SetDecimal(2);
  // The extra flag must not disturb the choice of type. Width 8 pads the four characters "3.14"
  // with four blanks.
  EXPECT_STREQ(item.GetText(INDEXTYPE_FLOAT | INDEXTYPE_ADDRESSLEVEL, &price), "    3.14");
  // With no decimals the field's width is ignored as well, so the text matches the one made
  // without a field.
  price.SetDecimal(0);
  EXPECT_STREQ(item.GetText(INDEXTYPE_FLOAT, &price), "3.141590");
  item.SetString("text", 0);
  EXPECT_STREQ(item.GetText(INDEXTYPE_CHAR, nullptr), "text");
  EXPECT_STREQ(item.GetText(INDEXTYPE_NULL, nullptr), "");
}

TEST(IndexDynamicItem, ComparisonByFieldType) {
  CIndexItem search, entry;
  CIndexDynamicItem key(&search, 'N');
  EXPECT_EQ(key.GetKind(), CIndexDynamicItem::KIND_DOUBLE);
  search.SetDouble(1.0);
  entry.SetDouble(1.0 + 5e-6);  // closer than the tolerance
  search.SetValue(7);
  entry.SetValue(9);
  // The keys differ by 5e-6, below the tolerance of 1e-5, so they count as equal and the values 7
  // and 9 do not matter yet.
  EXPECT_EQ(key.Compare(&entry, 8, 0), 0);
  EXPECT_EQ(key.Compare(&entry, 8, 1), -1);  // then the record numbers decide
  // A gap of 2e-5 exceeds the tolerance, so the keys alone now decide.
  entry.SetDouble(1.0 + 2e-5);
  EXPECT_EQ(key.Compare(&entry, 8, 0), -1);

  const struct {
    char type;
    CIndexDynamicItem::Kind kind;
  } kinds[] = {{0, CIndexDynamicItem::KIND_VALUE},  {4, CIndexDynamicItem::KIND_DOUBLE},
               {8, CIndexDynamicItem::KIND_DOUBLE}, {'B', CIndexDynamicItem::KIND_DOUBLE},
               {'F', CIndexDynamicItem::KIND_DOUBLE}, {6, CIndexDynamicItem::KIND_LONG},
               {11, CIndexDynamicItem::KIND_LONG},  {12, CIndexDynamicItem::KIND_LONG},
               {13, CIndexDynamicItem::KIND_LONG},  {'I', CIndexDynamicItem::KIND_LONG},
               {'C', CIndexDynamicItem::KIND_BYTES}, {2, CIndexDynamicItem::KIND_BYTES},
               {'D', CIndexDynamicItem::KIND_BYTES}, {'T', CIndexDynamicItem::KIND_BYTES},
               {'L', CIndexDynamicItem::KIND_BYTES}};
  for (const auto& k : kinds) {
    key.SetItemType(k.type);
    EXPECT_EQ(key.GetKind(), k.kind) << int(k.type);
  }
  key.SetCurNoType();
  EXPECT_EQ(key.GetKind(), CIndexDynamicItem::KIND_FLOAT);
  key.SetOldNoType();
  EXPECT_EQ(key.GetKind(), CIndexDynamicItem::KIND_ULONG);
  key.SetUndelRecType();
  EXPECT_EQ(key.GetKind(), CIndexDynamicItem::KIND_ULONG);

  key.SetItemType('I');
  search.SetLong(-1);
  entry.SetLong(1);
  EXPECT_EQ(key.Compare(&entry, 4, 0), -1);  // signed
  key.SetOldNoType();
  // The same four bytes FF FF FF FF that meant -1 above now read as 4294967295, which is greater
  // than 1.
  EXPECT_EQ(key.Compare(&entry, 4, 0), 1);  // unsigned record numbers
  key.SetItemType('C');
  search.SetString("abd", 0);
  entry.SetString("abc", 0);
  EXPECT_EQ(key.Compare(&entry, 3, 0), 1);
  search.SetString("ab*", 0);
  // Flag 1 lets the '*' in the search text stand for the rest of the entry, so "ab*" matches
  // "abc".
  EXPECT_EQ(key.CompareEx(&entry, 3, 0, 1), 0);  // the pattern form
}

TEST(IndexDynamicItem, CopiesUseTheirOwnComparison) {
  CIndexItem a, b, entry;
  CIndexDynamicItem original(&a, 'I');
  CIndexDynamicItem copy(original);
  EXPECT_EQ(copy.GetKind(), CIndexDynamicItem::KIND_LONG);
  EXPECT_EQ(copy.GetItem(), &a);
  // Rebinding the copy must not touch the original's embedded objects.
  copy.SetIndexItem(&b, 'I');
  a.SetLong(5);
  b.SetLong(-5);
  entry.SetLong(0);
  EXPECT_EQ(original.Compare(&entry, 4, 0), 1);
  // Item b holds -5 and item a holds 5. Had the copy still compared through the original's
  // embedded object, this would give 1.
  EXPECT_EQ(copy.Compare(&entry, 4, 0), -1);
  CIndexDynamicItem assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetKind(), CIndexDynamicItem::KIND_LONG);
  EXPECT_EQ(assigned.Compare(&entry, 4, 0), 1);
}

class IndexEntries : public qeltest::TempDirTest {
 protected:
  // The base set-up runs first because the file is placed in its temporary directory. Each test
  // starts with a newly created file.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(m_file.Open(Path("index.QEF").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  }
  CBlockFile m_file;
};

TEST_F(IndexEntries, FieldKeysInUniqueAndEqualAdmittingIndexes) {
  CFieldBase price;
  price.SetType('N');
  CIndexItem value;
  value.SetDouble(12.5);

  CMultiKey key;
  price.IndexType() = INDEXKIND_EXTERN;  // admits equal values
  key.SetFieldKey(&price, 77, &value);
  ASSERT_EQ(key.GetCount(), 2);
  EXPECT_EQ(key.m_keys[0].GetKind(), CIndexDynamicItem::KIND_DOUBLE);
  EXPECT_EQ(key.m_keys[1].GetKind(), CIndexDynamicItem::KIND_VALUE);
  EXPECT_DOUBLE_EQ(key.m_items[0].GetDouble(), 12.5);
  EXPECT_EQ(key.m_items[1].GetValue(), 77u);

  // Through a real two-level index: equal values live side by side, and a
  // deletion needs the record number.
  const int sizes[2] = {8, 0};
  // Level 0 has 8 key bytes for the double; level 1 has none and orders its entries by record
  // number alone.
  CBTree index(2, sizes);
  ASSERT_TRUE(index.CreateHead(&m_file));
  for (DWORD rec : {77u, 78u, 79u}) {
    // The key is rebuilt for each record: the double stays 12.5 and only the value in the last
    // part changes.
    key.SetFieldKey(&price, rec, &value);
    ASSERT_TRUE(index.InsertMulti(&m_file, key.Keys(), nullptr, BTREE_INSERT_BYVALUE));
  }
  EXPECT_EQ(index.GetTotal(), 3u);
  // Record 80 was never inserted, so an equal double is not enough to delete anything.
  key.SetFieldKey(&price, 80, &value);
  EXPECT_FALSE(index.DeleteMulti(&m_file, key.Keys(), nullptr, BTREE_DELETE_BYVALUE));
  key.SetFieldKey(&price, 78, &value);
  EXPECT_TRUE(index.DeleteMulti(&m_file, key.Keys(), nullptr, BTREE_DELETE_BYVALUE));
  EXPECT_EQ(index.GetTotal(), 2u);

  price.IndexType() = INDEXKIND_EXTERN | INDEXKIND_UNIQUE;
  // The same key object held 12.5 before, so reading 0.0 below shows that the old part was
  // cleared.
  key.SetFieldKey(&price, 5, nullptr);  // no value: an empty key
  ASSERT_EQ(key.GetCount(), 1);
  EXPECT_EQ(key.m_items[0].GetValue(), 5u);
  EXPECT_DOUBLE_EQ(key.m_items[0].GetDouble(), 0.0);
  CBTree unique(8);
  ASSERT_TRUE(unique.CreateHead(&m_file));
  key.SetFieldKey(&price, 5, &value);
  ASSERT_TRUE(unique.InsertMulti(&m_file, key.Keys(), nullptr, BTREE_INSERT_UNIQUE));
  // The record number differs but the key is again 12.5, which a unique insertion has to refuse.
  key.SetFieldKey(&price, 6, &value);
  EXPECT_FALSE(unique.InsertMulti(&m_file, key.Keys(), nullptr, BTREE_INSERT_UNIQUE));
}

TEST(CodeKey, LevelsFromTheCodePattern) {
  CFieldBase cls;
  cls.SetWidth(20);
  // Three runs of two digits make three levels of two characters each. A shorter code leaves its
  // later parts empty, and characters after the sixth are dropped.
  cls.AddCodeIndexPat("112233");
  cls.IndexType() = 0;  // not unique
  const struct {
    const char* code;
    std::vector<std::string> parts;
  } cases[] = {
      {"010203", {"01", "02", "03"}},
      {"01", {"01", "", ""}},
      {"0102", {"01", "02", ""}},
      {"01020304", {"01", "02", "03"}},
      {"", {"", "", ""}},
  };
  CMultiKey key;
  for (const auto& c : cases) {
    ASSERT_TRUE(key.SetCodeKey(&cls, 9, c.code, -1)) << c.code;
    // Three code parts plus the record-number part, whatever the length of the code.
    ASSERT_EQ(key.GetCount(), 4) << c.code;
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(key.m_items[i].GetString(), c.parts[size_t(i)].c_str()) << c.code << " part " << i;
      EXPECT_EQ(key.m_keys[i].GetKind(), CIndexDynamicItem::KIND_BYTES);
    }
    EXPECT_EQ(key.m_keys[3].GetKind(), CIndexDynamicItem::KIND_VALUE);
    EXPECT_EQ(key.m_items[3].GetValue(), 9u);
  }
  // A unique code index has no record-number part; the number goes last.
  cls.IndexType() = INDEXKIND_CODEUNIQUE;
  ASSERT_TRUE(key.SetCodeKey(&cls, 4, "0102", 4));
  EXPECT_EQ(key.GetCount(), 3);
  EXPECT_EQ(key.m_items[2].GetValue(), 4u);
  // The length cuts the code.
  ASSERT_TRUE(key.SetCodeKey(&cls, 4, "010203", 3));
  EXPECT_STREQ(key.m_items[1].GetString(), "0");
}

TEST(CodeKey, SeparatorsInPatternAndCode) {
  CFieldBase cls;
  cls.SetWidth(40);
  cls.IndexType() = INDEXKIND_CODEUNIQUE;
  cls.AddCodeIndexPat("11-22-333");
  const struct {
    const char* code;
    std::vector<std::string> parts;
  } cases[] = {
      {"01-02-003", {"01", "02", "003"}},
      {"1-02-3", {"1", "02", "3"}},       // a level ends early at the separator
      {"0123-45-6", {"01", "45", "6"}},   // the rest up to the separator is skipped
      {"01", {"01", "", ""}},
  };
  CMultiKey key;
  for (const auto& c : cases) {
    // For "1-02-3" the first run asks for two characters but stops at the '-' after one, so the
    // part is "1" and the next level still begins at "02".
    ASSERT_TRUE(key.SetCodeKey(&cls, 1, c.code, -1)) << c.code;
    ASSERT_EQ(key.GetCount(), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_STREQ(key.m_items[i].GetString(), c.parts[size_t(i)].c_str()) << c.code << " part " << i;
  }
  cls.AddCodeIndexPat("11022");
  EXPECT_FALSE(key.SetCodeKey(&cls, 1, "0102", -1));  // a digit 0 ends the key
  // Seven runs of one character each make seven parts. The record-number part of a non-unique
  // index would be the eighth, while the unique form just fits.
  cls.AddCodeIndexPat("1234567");
  cls.IndexType() = 0;
  EXPECT_FALSE(key.SetCodeKey(&cls, 1, "abcdefg", -1));  // eight levels: no index holds them
  cls.IndexType() = INDEXKIND_CODEUNIQUE;
  EXPECT_TRUE(key.SetCodeKey(&cls, 1, "abcdefg", -1));
  EXPECT_EQ(key.GetCount(), 7);
  // A field that was given no code pattern yields no level, so no key can be built.
  CFieldBase none;
  EXPECT_FALSE(key.SetCodeKey(&none, 1, "01", -1));
}

TEST_F(IndexEntries, CodeKeysThroughARealIndex) {
  CFieldBase cls;
  cls.SetWidth(20);
  cls.IndexType() = 0;
  cls.AddCodeIndexPat("1122");
  // Two code levels of two bytes each, then a level without key bytes for the record numbers,
  // matching the three parts SetCodeKey makes here.
  const int sizes[3] = {2, 2, 0};
  CBTree index(3, sizes);
  ASSERT_TRUE(index.CreateHead(&m_file));
  CMultiKey key;
  // The short code "01" is indexed with an empty second part, next to the entries "0101" and
  // "0102" under the same first level.
  const char* codes[] = {"0101", "0102", "01", "0201"};
  for (DWORD rec = 0; rec < 4; ++rec) {
    ASSERT_TRUE(key.SetCodeKey(&cls, rec + 1, codes[rec], -1));
    ASSERT_TRUE(index.InsertMulti(&m_file, key.Keys(), nullptr, BTREE_INSERT_BYVALUE));
  }
  EXPECT_EQ(index.GetTotal(), 4u);
  // Codes were stored under rec + 1, so "0102" belongs to record 2. The exact search with value
  // needs both to agree.
  ASSERT_TRUE(key.SetCodeKey(&cls, 2, "0102", -1));
  EXPECT_EQ(index.SearchMulti(&m_file, key.Keys(), BTREE_SEARCH_EXACT | BTREE_SEARCH_WITHVALUE), 1);
  // The first part and the record number exist in the index, but no entry has "03" in its second
  // level.
  ASSERT_TRUE(key.SetCodeKey(&cls, 2, "0103", -1));
  EXPECT_NE(index.SearchMulti(&m_file, key.Keys(), BTREE_SEARCH_EXACT | BTREE_SEARCH_WITHVALUE), 1);
}

TEST_F(IndexEntries, LevelKeysAndTheLevelIndexDescription) {
  CFieldBase year, title;
  year.SetNo(3);
  year.SetType('I');
  title.SetNo(5);
  title.SetType('C');
  title.SetWidth(10);
  CPtrList fields;
  fields.AddTail(&year);
  fields.AddTail(&title);
  CIndexItem yearKey, titleKey;
  yearKey.SetLong(2008);
  titleKey.SetString("书名", 10, 0);
  CPtrList keys;
  keys.AddTail(&yearKey);
  keys.AddTail(&titleKey);

  CMultiKey key;
  ASSERT_TRUE(key.SetLevelKey(fields, 11, &keys, FALSE));
  ASSERT_EQ(key.GetCount(), 3);
  EXPECT_EQ(key.m_keys[0].GetKind(), CIndexDynamicItem::KIND_LONG);
  EXPECT_EQ(key.m_keys[1].GetKind(), CIndexDynamicItem::KIND_BYTES);
  EXPECT_EQ(key.m_keys[2].GetKind(), CIndexDynamicItem::KIND_VALUE);
  EXPECT_EQ(key.m_items[0].GetLong(), 2008);
  EXPECT_STREQ(key.m_items[1].GetString(), "书名");
  EXPECT_EQ(key.m_items[2].GetValue(), 11u);
  // With no keys given the parts must come out empty: the 2008 from the previous call reads as 0
  // below. The record number now sits in the title part, the last of the two.
  ASSERT_TRUE(key.SetLevelKey(fields, 12, nullptr, TRUE));  // kinds only
  EXPECT_EQ(key.GetCount(), 2);
  EXPECT_EQ(key.m_items[0].GetLong(), 0);
  EXPECT_EQ(key.m_items[1].GetValue(), 12u);
  CPtrList many;
  for (int i = 0; i < 7; ++i) many.AddTail(&year);
  EXPECT_TRUE(key.SetLevelKey(many, 1, nullptr, TRUE));
  EXPECT_FALSE(key.SetLevelKey(many, 1, nullptr, FALSE));  // eight levels

  // A non-unique level index over two fields has three levels.
  const int sizes[3] = {4, 10, 0};
  CBTree index(3, sizes);
  ASSERT_TRUE(index.CreateHead(&m_file));
  // The key is built anew because the refused call just before left it unusable.
  ASSERT_TRUE(key.SetLevelKey(fields, 11, &keys, FALSE));
  ASSERT_TRUE(index.InsertMulti(&m_file, key.Keys(), nullptr, BTREE_INSERT_BYVALUE));
  INDEX_INFO info;
  // The head of a three-level index takes 22 + 27 = 49 bytes, so byte 100 is outside what SetHead
  // writes.
  info.m_head.m_bytes[100] = 0x5A;  // beyond 22 + 9*3: keeps what the caller had
  const CFieldBase* levelFields[2] = {&year, &title};
  DescribeLevelIndex(info, index, levelFields, 2);
  EXPECT_EQ(info.Levels(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.m_head.m_bytes + 1), 3), "BTR");
  EXPECT_EQ(info.m_head.m_bytes[100], 0x5A);
  EXPECT_EQ(info.m_partKind[0], INDEXTYPE_NUMBER);
  EXPECT_EQ(info.m_partKind[1], INDEXTYPE_CHAR | INDEXTYPE_PREADDRESS);
  EXPECT_EQ(info.m_partKind[2], INDEXTYPE_ADDRESSLEVEL);
  EXPECT_EQ(info.m_fieldNo[0], 3);
  EXPECT_EQ(info.m_fieldNo[1], 5);
  EXPECT_EQ(info.m_fieldNo[2], 0);
  BYTE block[INDEX_INFO_SIZE];
  info.Store(block);
  EXPECT_EQ(block[103 + 1], INDEXTYPE_CHAR | INDEXTYPE_PREADDRESS);
  // Part 1's field number starts at 112 + 2 * 1 = 114, low byte first, so 5 is stored as 05 00.
  EXPECT_EQ(block[112 + 2], 5);
  EXPECT_EQ(block[112 + 3], 0);
  INDEX_INFO back;
  back.Load(block);
  // The members follow each other at 0, 103 and 112 without gaps, so comparing the whole structure
  // compares only real data.
  EXPECT_EQ(memcmp(&back, &info, sizeof info), 0);

  // A unique level index: the last field level holds the record numbers.
  const int uniqueSizes[2] = {4, 10};
  CBTree uniqueIndex(2, uniqueSizes);
  ASSERT_TRUE(uniqueIndex.CreateHead(&m_file));
  INDEX_INFO u;
  // As many levels as fields, so the title part itself is marked as the one with the record
  // numbers, and part 2 keeps the zero from the constructor.
  DescribeLevelIndex(u, uniqueIndex, levelFields, 2);
  EXPECT_EQ(u.Levels(), 2);
  EXPECT_EQ(u.m_partKind[1], INDEXTYPE_CHAR | INDEXTYPE_ADDRESSLEVEL);
  EXPECT_EQ(u.m_partKind[2], 0);
}

TEST(MultiKey, RecordNumberKeyAndCopyingItems) {
  CMultiKey key;
  key.SetRecNoKey();
  EXPECT_EQ(key.GetCount(), 1);
  EXPECT_EQ(key.m_keys[0].GetKind(), CIndexDynamicItem::KIND_ULONG);

  CFieldBase cls;
  cls.AddCodeIndexPat("112233");
  cls.IndexType() = 0;
  ASSERT_TRUE(key.SetCodeKey(&cls, 1, "aabbcc", -1));  // four parts in use
  CIndexItem items[3];
  items[0].SetString("X1", 0);
  items[1].SetString("X2", 0);
  items[2].SetString("X3", 0);
  // Two items go to parts 1 and 2. The last part, number 3, holds the record number and lies
  // outside the range SetItems accepts.
  key.SetItems(items, 1, 2);
  EXPECT_STREQ(key.m_items[1].GetString(), "X1");
  EXPECT_STREQ(key.m_items[2].GetString(), "X2");
  key.SetItems(items, 1, 3);  // 1 + 3 is not below 4: nothing
  EXPECT_STREQ(key.m_items[3].GetString(), "");
  EXPECT_STREQ(key.m_items[1].GetString(), "X1");

  CPtrList list;
  list.AddTail(&items[2]);
  // One item goes into part 0; parts 1 to 3 are cleared, which removes X1 and X2 and also the
  // record number in part 3.
  key.SetItemList(list, 0);  // copies one and clears the later parts
  EXPECT_STREQ(key.m_items[0].GetString(), "X3");
  EXPECT_STREQ(key.m_items[1].GetString(), "");
  EXPECT_STREQ(key.m_items[2].GetString(), "");
  CPtrList four;
  for (int i = 0; i < 4; ++i) four.AddTail(&items[0]);
  // 0 + 4 is not below the four parts in use, so the call changes nothing and part 0 still holds
  // X3.
  key.SetItemList(four, 0);  // as many items as parts in use: nothing
  EXPECT_STREQ(key.m_items[0].GetString(), "X3");
  key.SetItems(nullptr, 0, 0);  // clears every part in use
  EXPECT_STREQ(key.m_items[0].GetString(), "");
}

}  // namespace
