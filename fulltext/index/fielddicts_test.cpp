// Per-field value dictionaries: file names, files made only for
// record-indexed fields, one dictionary open at a time with saving on
// switch, and sorting them all.
#include "fulltext/index/fielddicts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

// Runs CFieldDictSet on real files in a temporary directory. SetUp prepares four field items, with
// field 12 lacking the record-index flag, and the base path they share. The dictionary files have
// to be made by CreateAll before GetField can open them. File sizes tell what was saved: a file of
// DICT_FILEHEAD_SIZE bytes is an empty dictionary.
class FieldDictSetTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (DWORD no : {3u, 10u, 12u, 300u}) {
      TEXT_FIELD_ITEM item;
      item.fieldNo = no;
      item.recIndex = no != 12;
      m_items.push_back(item);
    }
    m_base = Path("idx.f");
  }
  std::vector<TEXT_FIELD_ITEM> m_items;
  std::string m_base;
};

TEST_F(FieldDictSetTest, FilesAreNamedByTheFieldNumberInHex) {
  EXPECT_EQ(CFieldDictSet::FieldDictPath("dir/idx.f", 10), "dir/idx.f0a");
  EXPECT_EQ(CFieldDictSet::FieldDictPath("idx.f", 0), "idx.f00");
  // Two digits are a minimum, so 300 (0x12c) takes three.
  EXPECT_EQ(CFieldDictSet::FieldDictPath("idx.f", 300), "idx.f12c");
  CFieldDictSet set;
  ASSERT_TRUE(set.CreateAll(m_base.c_str(), (LONG)m_items.size(), m_items.data(), false));
  EXPECT_EQ(std::filesystem::file_size(m_base + "03"), (uintmax_t)DICT_FILEHEAD_SIZE);
  EXPECT_EQ(std::filesystem::file_size(m_base + "0a"), (uintmax_t)DICT_FILEHEAD_SIZE);
  EXPECT_EQ(std::filesystem::file_size(m_base + "12c"), (uintmax_t)DICT_FILEHEAD_SIZE);
  EXPECT_FALSE(std::filesystem::exists(m_base + "0c"));  // not record-indexed
  CFieldDictSet bad;
  // The directory "no" does not exist, so the first file already fails.
  EXPECT_FALSE(bad.CreateAll(Path("no/idx.f").c_str(), (LONG)m_items.size(), m_items.data(), false));
}

TEST_F(FieldDictSetTest, OneDictionaryIsOpenAndSwitchingSavesIt) {
  {
    // This set is destroyed at the end of the block, before the next one opens the same files.
    CFieldDictSet set;
    ASSERT_TRUE(set.CreateAll(m_base.c_str(), (LONG)m_items.size(), m_items.data(), false));
  }
  CFieldDictSet set;
  ASSERT_TRUE(set.InitAll(m_base.c_str(), (LONG)m_items.size(), m_items.data(), 7));
  EXPECT_EQ(set.GetMode(), 7);
  EXPECT_EQ(set.GetCurrentField(), -1);
  CDict_HashTable* ten = set.GetField(10, false, true);
  ASSERT_TRUE(ten);
  ASSERT_TRUE(ten->Add("value"));
  // The call asks for read-only without a table, yet gets the same writable object.
  EXPECT_EQ(set.GetField(10, true, false), ten);  // current and open: as it is

  // Not record-indexed, or no such field: null, the current one stays open.
  EXPECT_FALSE(set.GetField(12, true, false));
  EXPECT_FALSE(set.GetField(99, true, false));
  EXPECT_TRUE(ten->IsOpen());
  EXPECT_EQ(set.GetCurrentField(), 10);

  // Opening field 3 closes field 10. The set keeps the closed object in its slot, so `ten` may
  // still be asked for its state below.
  CDict_HashTable* three = set.GetField(3, false, true);
  ASSERT_TRUE(three);
  EXPECT_EQ(set.GetCurrentField(), 3);
  EXPECT_FALSE(ten->IsOpen());
  EXPECT_GT(std::filesystem::file_size(m_base + "0a"), (uintmax_t)DICT_FILEHEAD_SIZE);  // saved on the switch

  // A field whose file is gone: null and nothing current.
  set.CloseCurrent();
  std::filesystem::remove(m_base + "12c");
  EXPECT_FALSE(set.GetField(300, true, false));
  // Field 3 was given up before the open of field 300 was tried, so it does not become current
  // again.
  EXPECT_EQ(set.GetCurrentField(), -1);
  EXPECT_FALSE(set.GetCurrent());
}

TEST_F(FieldDictSetTest, SeriateAllSortsEveryRecordIndexedField) {
  CFieldDictSet set;
  // A count of 3 takes fields 3, 10 and 12 and leaves out 300.
  ASSERT_TRUE(set.CreateAll(m_base.c_str(), 3, m_items.data(), false));
  CDict_HashTable* three = set.GetField(3, false, true);
  ASSERT_TRUE(three);
  for (const char* v : {"red", "green", "blue"}) ASSERT_TRUE(three->Add(v));
  // The switch closes field 3 and so saves its three words.
  ASSERT_TRUE(set.GetField(10, true, false));  // current, opened for lookups only
  ASSERT_TRUE(set.SeriateAll());

  CDict_HashTable* sorted = set.GetField(3, true, false);
  ASSERT_TRUE(sorted);
  EXPECT_TRUE(sorted->IsSorted());
  EXPECT_EQ(sorted->GetWordCount(), 3);
  LONG index;
  ASSERT_TRUE(sorted->FindEntry("green", index));
  // In sorted order blue is 0, green 1 and red 2.
  EXPECT_EQ(index, 1);
  CDict_HashTable* empty = set.GetField(10, true, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsSorted());
  // Sorting a dictionary without words succeeds too.
  EXPECT_EQ(empty->GetWordCount(), 0);
}

}  // namespace
