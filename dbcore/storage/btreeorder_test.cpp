// Index positions and levels: n-th entries with a remembered cursor,
// insertion at positions by float keys, and multi-level operations against
// reference models.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/btree_testutil.h"
#include "dbcore/storage/indexcursor.h"

using storagetest::Entry;

namespace {

// A float key object that counts its comparisons: a walk from an end makes
// none, a search of the remembered entry makes some.
class CCountingFloat : public CCompareFloat {
 public:
  CCountingFloat(CNodeItem* item, double tolerance) : CCompareFloat(item, tolerance) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override {
    m_nCalls++;
    return CCompareFloat::Compare(entry, keySize, withValue);
  }
  int m_nCalls = 0;
};

// A one-level index ordered by float position keys, like the base's
// external-number index.
class PositionIndexTest : public storagetest::CStorageFileTest {
 protected:
  PositionIndexTest() : m_key(m_item.Item(), 1e-10), m_cursor(nullptr, &m_path, m_keys) {}
  void SetUp() override {
    CStorageFileTest::SetUp();
    m_cursor.m_pFile = &m_file;
    ASSERT_TRUE(m_tree.CreateHead(&m_file));
  }
  // Appends values first..last.
  void Fill(DWORD first, DWORD last) {
    Entry e(4);
    for (DWORD v = first; v <= last; v++) {
      e->SetValue(v);
      ASSERT_TRUE(m_tree.InsertAtOrder(m_cursor, m_tree.GetTotal() + 1, e.Item()));
    }
  }
  DWORD ValueAt(DWORD position) {
    Entry e(4);
    if (!m_tree.GotoOrder(m_cursor, position, e.Item())) return 0;
    return e->GetValue();
  }
  float KeyAt(DWORD position) {
    Entry e(4);
    EXPECT_TRUE(m_tree.GotoOrder(m_cursor, position, e.Item()));
    return LoadKeyFloat(e.Item());
  }

  CBTree m_tree{4};
  Entry m_item{4};
  CCountingFloat m_key;
  CCompareItem* m_keys[1] = {&m_key};
  CSearchPath m_path{4};
  CIndexCursor m_cursor;
};

TEST_F(PositionIndexTest, GotoOrderReachesBothEndsAndNothingBeyond) {
  Fill(1, 1000);
  EXPECT_EQ(ValueAt(1), 1u);
  EXPECT_EQ(ValueAt(1000), 1000u);
  EXPECT_EQ(ValueAt(1001), 0u);
  EXPECT_EQ(ValueAt(0), 0u);
  for (DWORD p : {2u, 17u, 499u, 500u, 501u, 998u}) EXPECT_EQ(ValueAt(p), p);
}

TEST_F(PositionIndexTest, ANearbyPositionStartsFromTheRememberedEntry) {
  Fill(1, 1000);
  for (auto [first, second] : {std::pair{500u, 505u}, {990u, 995u}, {505u, 498u}}) {
    SCOPED_TRACE(second);
    ASSERT_EQ(ValueAt(first), first);
    m_key.m_nCalls = 0;
    ASSERT_EQ(ValueAt(second), second);
    EXPECT_GT(m_key.m_nCalls, 0);  // searched the remembered entry
  }
  // After an insertion anywhere the cursor is stale: the walk starts from
  // the nearer end.
  CSearchPath otherPath(4);
  Entry otherItem(4);
  CCompareFloat otherKey(otherItem.Item(), 1e-10);
  CCompareItem* otherKeys[] = {&otherKey};
  CIndexCursor other(&m_file, &otherPath, otherKeys);
  Entry e(4);
  e->SetValue(5000);
  ASSERT_TRUE(m_tree.InsertAtOrder(other, 10, e.Item()));
  m_key.m_nCalls = 0;
  EXPECT_EQ(ValueAt(499), 498u);
  EXPECT_EQ(m_key.m_nCalls, 0);
}

TEST_F(PositionIndexTest, InsertAtOrderHalvesTheGapBetweenNeighbours) {
  Entry e(4);
  e->SetValue(1);
  ASSERT_TRUE(m_tree.InsertAtOrder(m_cursor, 1, e.Item()));
  EXPECT_EQ(LoadKeyFloat(e.Item()), 1.0f);  // the first entry of an empty tree
  Fill(2, 7);                               // keys 2.0 .. 7.0
  struct Case {
    DWORD position;
    float key;
  } cases[] = {
      {8, 8.0f},  // behind 7.0
      {1, 0.5f},  // before 1.0
      {4, 2.5f},  // between 2.0 (now position 3) and 3.0
  };
  for (const Case& c : cases) {
    e->SetValue(100 + c.position);
    ASSERT_TRUE(m_tree.InsertAtOrder(m_cursor, c.position, e.Item()));
    EXPECT_EQ(LoadKeyFloat(e.Item()), c.key);
    EXPECT_EQ(KeyAt(c.position), c.key);
    EXPECT_EQ(ValueAt(c.position), 100 + c.position);
  }
  EXPECT_EQ(m_tree.GetTotal(), 10u);
}

TEST_F(PositionIndexTest, DeletingTheLastPositionLeavesTheCursorOnTheNewLast) {
  Fill(1, 40);
  Entry out(4);
  ASSERT_TRUE(m_tree.DeleteAt(m_cursor, 40, out.Item()));
  EXPECT_EQ(out->GetValue(), 40u);
  EXPECT_EQ(m_cursor.m_nPosition, 39u);
  EXPECT_EQ(m_item->GetValue(), 39u);
  m_key.m_nCalls = 0;
  EXPECT_EQ(ValueAt(39), 39u);
  EXPECT_GT(m_key.m_nCalls, 0);
  ASSERT_TRUE(m_tree.DeleteAt(m_cursor, 20, out.Item()));  // the next one takes the place
  EXPECT_EQ(out->GetValue(), 20u);
  EXPECT_EQ(m_cursor.m_nPosition, 20u);
  EXPECT_EQ(m_item->GetValue(), 21u);
  EXPECT_EQ(m_tree.GetTotal(), 38u);
}

TEST_F(PositionIndexTest, RandomInsertionsAndDeletionsAtPositionsAgreeWithAVector) {
  std::mt19937 rng(storagetest::TestSeed());
  std::vector<DWORD> model;
  Entry e(4);
  for (DWORD id = 1; id <= 3000; id++) {
    if (model.size() > 10 && rng() % 3 == 0) {
      DWORD p = 1 + rng() % model.size();
      ASSERT_TRUE(m_tree.DeleteAt(m_cursor, p, e.Item()));
      EXPECT_EQ(e->GetValue(), model[p - 1]);
      model.erase(model.begin() + (p - 1));
    } else {
      DWORD p = 1 + rng() % (model.size() + 1);
      e->SetValue(id);
      ASSERT_TRUE(m_tree.InsertAtOrder(m_cursor, p, e.Item()));
      model.insert(model.begin() + (p - 1), id);
    }
  }
  ASSERT_EQ(m_tree.GetTotal(), model.size());
  for (DWORD p = 1; p <= model.size(); p += 1 + rng() % 7) ASSERT_EQ(ValueAt(p), model[p - 1]) << p;
  for (long long p = (long long)model.size(); p >= 1; p -= 1 + rng() % 5)
    ASSERT_EQ(ValueAt((DWORD)p), model[p - 1]) << p;
}

// A multi-level index: level keys are unsigned 32-bit numbers; the last
// level has key size 0 and its entries carry only values.
class MultiLevelTest : public storagetest::CStorageFileTest {
 protected:
  void Make(int levels) {
    m_levels = levels;
    int sizes[3] = {4, 4, 0};
    sizes[levels - 1] = 0;
    m_tree = std::make_unique<CBTree>(levels, sizes);
    ASSERT_TRUE(m_tree->CreateHead(&m_file));
    for (int i = 0; i < levels; i++) {
      m_items.push_back(std::make_unique<Entry>(sizes[i]));
      if (sizes[i]) m_keyObjects.push_back(std::make_unique<CCompareULong>(m_items[i]->Item()));
      else m_keyObjects.push_back(std::make_unique<CCompareItem>(m_items[i]->Item()));
      m_keys[i] = m_keyObjects[i].get();
    }
    ASSERT_EQ(m_tree->FillPathHolder(m_holder), levels);
    m_cursor.Init(&m_file, m_holder.GetPaths(), m_keys);
  }
  // Sets the keys of all levels: upper keys, then the last-level value.
  void SetKeys(const std::vector<DWORD>& parts) {
    for (int i = 0; i < m_levels; i++) {
      m_items[i]->Clear();
      if (i < m_levels - 1) m_items[i]->SetKeyULong(parts[i]);
      else (*m_items[i])->SetValue(parts[i]);
    }
  }
  BOOL Add(const std::vector<DWORD>& parts) {
    SetKeys(parts);
    return m_tree->InsertMulti(&m_file, m_keys, m_holder.GetPaths(), BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE);
  }
  BOOL Remove(const std::vector<DWORD>& parts) {
    SetKeys(parts);
    return m_tree->DeleteMulti(&m_file, m_keys, m_holder.GetPaths(), BTREE_DELETE_BYVALUE);
  }
  // The upper keys and last value at a position, through GotoOrderMulti.
  std::vector<DWORD> At(DWORD position) {
    std::vector<std::unique_ptr<Entry>> outs;
    std::vector<CNodeItem*> out;
    for (int i = 0; i < m_levels; i++) {
      outs.push_back(std::make_unique<Entry>(m_tree->GetKeySize(i)));
      out.push_back(outs.back()->Item());
    }
    if (!m_tree->GotoOrderMulti(m_cursor, position, out.data())) return {};
    std::vector<DWORD> parts;
    for (int i = 0; i < m_levels - 1; i++) parts.push_back(outs[i]->KeyULong());
    parts.push_back((*outs[m_levels - 1])->GetValue());
    return parts;
  }

  int m_levels = 0;
  std::unique_ptr<CBTree> m_tree;
  std::vector<std::unique_ptr<Entry>> m_items;
  std::vector<std::unique_ptr<CCompareItem>> m_keyObjects;
  CCompareItem* m_keys[3] = {};
  CPathHolder m_holder;
  CIndexCursor m_cursor;
};

TEST_F(MultiLevelTest, PositionsCountOverAllLowerTreesInKeyOrder) {
  Make(2);
  // Upper keys 10, 20, 30 with 3, 1 and 2 lower entries.
  for (auto parts : std::vector<std::vector<DWORD>>{{10, 1}, {10, 2}, {10, 3}, {20, 4}, {30, 5}, {30, 6}})
    ASSERT_TRUE(Add(parts));
  EXPECT_EQ(m_tree->GetTotal(), 6u);
  EXPECT_EQ(m_tree->GetTree().GetCount(), 3u);
  EXPECT_EQ(At(5), (std::vector<DWORD>{30, 5}));  // the first lower entry of the third
  EXPECT_EQ(At(4), (std::vector<DWORD>{20, 4}));  // the only one of the second
  EXPECT_EQ(At(1), (std::vector<DWORD>{10, 1}));
  EXPECT_EQ(At(6), (std::vector<DWORD>{30, 6}));
  EXPECT_TRUE(At(7).empty());
  EXPECT_EQ(At(3), (std::vector<DWORD>{10, 3}));  // from the remembered position
  EXPECT_EQ(At(2), (std::vector<DWORD>{10, 2}));
}

TEST_F(MultiLevelTest, UpperEntriesCountTheirLowerTrees) {
  Make(2);
  ASSERT_TRUE(Add({7, 100}));
  Entry upper(4);
  upper.SetKeyULong(7);
  CCompareULong key(upper.Item());
  ASSERT_EQ(m_tree->Search(&m_file, &key, BTREE_SEARCH_EXACT), 1);
  EXPECT_EQ(upper->GetExtra(), 1u);  // a new upper key: its lower tree has one entry
  EXPECT_NE(upper->GetValue(), 0u);
  ASSERT_TRUE(Add({7, 101}));
  ASSERT_TRUE(Add({7, 102}));
  EXPECT_FALSE(Add({7, 101}));  // the same entry again: refused, nothing changes
  ASSERT_EQ(m_tree->Search(&m_file, &key, BTREE_SEARCH_EXACT), 1);
  EXPECT_EQ(upper->GetExtra(), 3u);
  EXPECT_EQ(m_tree->GetTotal(), 3u);

  SetKeys({7, 101});
  EXPECT_EQ(m_tree->SearchMulti(&m_file, m_keys, BTREE_SEARCH_EXACT), 1);
  SetKeys({8, 101});
  EXPECT_EQ(m_tree->SearchMulti(&m_file, m_keys, BTREE_SEARCH_EXACT), 0);

  EXPECT_FALSE(Remove({7, 999}));
  EXPECT_FALSE(Remove({9, 100}));
  ASSERT_TRUE(Remove({7, 101}));
  ASSERT_EQ(m_tree->Search(&m_file, &key, BTREE_SEARCH_EXACT), 1);
  EXPECT_EQ(upper->GetExtra(), 2u);
  ASSERT_TRUE(Remove({7, 100}));
  ASSERT_TRUE(Remove({7, 102}));
  EXPECT_EQ(m_tree->Search(&m_file, &key, BTREE_SEARCH_EXACT), 0);  // the upper key went with its last entry
  EXPECT_EQ(m_tree->GetTotal(), 0u);
  EXPECT_EQ(m_tree->GetTree().GetCount(), 0u);
}

// Random insertions and deletions in two- and three-level indexes; every
// position is then reached forward, backward and at random, and agrees with
// the flattened reference.
TEST_F(MultiLevelTest, RandomIndexesAgreeWithAReference) {
  for (int levels : {2, 3}) {
    SCOPED_TRACE(levels);
    m_items.clear();
    m_keyObjects.clear();
    Make(levels);
    std::mt19937 rng(storagetest::TestSeed());
    std::set<std::vector<DWORD>> model;
    for (int op = 0; op < 6000; op++) {
      std::vector<DWORD> parts;
      for (int i = 0; i < levels - 1; i++) parts.push_back(rng() % (levels == 2 ? 60 : 12));
      parts.push_back(1 + rng() % 40);
      if (rng() % 4 == 0 && !model.empty()) {
        auto it = model.lower_bound(parts);
        if (it == model.end()) it = model.begin();
        ASSERT_TRUE(Remove(*it));
        model.erase(it);
      } else {
        EXPECT_EQ(Add(parts), model.insert(parts).second);
      }
    }
    ASSERT_EQ(m_tree->GetTotal(), model.size());
    std::vector<std::vector<DWORD>> flat(model.begin(), model.end());
    for (DWORD p = 1; p <= flat.size(); p++) ASSERT_EQ(At(p), flat[p - 1]) << p;
    for (DWORD p = (DWORD)flat.size(); p >= 1; p--) ASSERT_EQ(At(p), flat[p - 1]) << p;
    for (int i = 0; i < 300; i++) {
      DWORD p = 1 + rng() % flat.size();
      ASSERT_EQ(At(p), flat[p - 1]) << p;
    }
  }
}

TEST_F(MultiLevelTest, SortRunsAndItemsComeFromTheLevelTreeBelowTheKeys) {
  Make(2);
  for (DWORD v = 1; v <= 50; v++) ASSERT_TRUE(Add({v % 2 ? 5u : 6u, v}));
  // The lower tree of upper key 6: values 2, 4, ..., 50.
  SetKeys({6, 0});
  COneLevelBTree level;
  ASSERT_TRUE(m_tree->GetLevelTree(m_cursor, 1, level));
  EXPECT_EQ(level.GetCount(), 25u);
  EXPECT_FALSE(m_tree->GetLevelTree(m_cursor, 2, level));

  std::vector<Entry> buffers(10, Entry(0));
  std::vector<CNodeItem*> list;
  for (Entry& b : buffers) list.push_back(b.Item());
  DWORD count = 10;
  ASSERT_TRUE(m_tree->GetSortRun(m_cursor, 1, 3, count, list.data(), FALSE));
  ASSERT_EQ(count, 10u);
  for (DWORD i = 0; i < count; i++) EXPECT_EQ(list[i]->GetValue(), 6 + 2 * i);
  count = 10;
  ASSERT_TRUE(m_tree->GetSortRun(m_cursor, 1, 1, count, list.data(), TRUE));
  for (DWORD i = 0; i < count; i++) EXPECT_EQ(list[i]->GetValue(), 50 - 2 * i);
  count = 10;
  ASSERT_TRUE(m_tree->GetSortRun(m_cursor, 1, 20, count, list.data(), FALSE));
  EXPECT_EQ(count, 6u);  // only 25 entries

  Entry out(0);
  SetKeys({5, 0});
  ASSERT_TRUE(m_tree->GetItemsAtOrder(m_cursor, 2, out.Item(), FALSE));
  EXPECT_EQ(out->GetValue(), 3u);
  SetKeys({5, 0});
  ASSERT_TRUE(m_tree->GetItemsAtOrder(m_cursor, 1, out.Item(), TRUE));
  EXPECT_EQ(out->GetValue(), 49u);
  SetKeys({4, 0});
  EXPECT_FALSE(m_tree->GetItemsAtOrder(m_cursor, 1, out.Item(), FALSE));  // no such upper key
}

}  // namespace
