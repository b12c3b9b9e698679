// In-memory sort tree: orders of equal keys under each insertion mode, node
// shape, and a stable-sort reference; the stream truncation helper.
#include "dbcore/storage/membtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/btree_testutil.h"
#include "platform/testsupport.h"

using storagetest::Entry;

namespace {

// Collects the values in key order. GetFirst needs the fresh path, since a used one would start
// below its current place.
std::vector<DWORD> Values(CMemBTree& tree) {
  std::vector<DWORD> out;
  CMemPath path(tree.GetKeySize());
  for (BOOL ok = tree.GetFirst(path); ok; ok = tree.GetNext(path)) out.push_back(path.CurItem()->GetValue());
  return out;
}

// The item lives only for this call; the tree keeps its own copy.
BOOL Put(CMemBTree& tree, DWORD key, DWORD value, int flags) {
  Entry e(4);
  e.SetKeyULong(key);
  e->SetValue(value);
  CCompareULong k(e.Item());
  return tree.Insert(&k, flags);
}

TEST(MemBTreeTest, EqualKeysFollowTheInsertionMode) {
  struct Case {
    int flags;
    std::vector<DWORD> values;
  } cases[] = {
      {BTREE_INSERT_AFTER, {4, 2, 1, 3}},   // the two 5s in insertion order
      {BTREE_INSERT_BEFORE, {4, 2, 3, 1}},  // the later 5 in front
  };
  for (const Case& c : cases) {
    CMemBTree tree(4);
    DWORD keys[] = {5, 3, 5, 1};
    // The value is the insertion number, so it tells the two 5s apart: they carry 1 and 3, behind
    // the 1 with value 4 and the 3 with value 2.
    for (DWORD i = 0; i < 4; i++) ASSERT_TRUE(Put(tree, keys[i], i + 1, c.flags));
    EXPECT_EQ(Values(tree), c.values) << c.flags;
  }
}

TEST(MemBTreeTest, AUniqueInsertionOfAPresentKeyIsRefused) {
  CMemBTree tree(4);
  ASSERT_TRUE(Put(tree, 9, 1, BTREE_INSERT_UNIQUE));
  EXPECT_FALSE(Put(tree, 9, 2, BTREE_INSERT_UNIQUE));
  EXPECT_EQ(tree.GetCount(), 1u);
  // By key and value, 9/2 differs from the stored 9/1, so the unique flag no longer refuses it.
  EXPECT_TRUE(Put(tree, 9, 2, BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE));
  EXPECT_EQ(Values(tree), (std::vector<DWORD>{1, 2}));
}

// Ascending keys fill one leaf with 1 to 32. Key 33 splits it: 1 to 16 stay, 17 goes up as the
// only root entry and 18 to 33 form the right leaf.
TEST(MemBTreeTest, TheThirtyThirdEntryMakesARootOverTwoHalves) {
  CMemBTree tree(4);
  CMemPath empty(4);
  EXPECT_FALSE(tree.GetFirst(empty));
  for (DWORD k = 1; k <= 32; k++) ASSERT_TRUE(Put(tree, k, k, 0));
  CMemPath path(4);
  ASSERT_TRUE(tree.GetFirst(path));
  EXPECT_EQ(path.m_nDepth, 1);
  ASSERT_TRUE(Put(tree, 33, 33, 0));
  CMemPath after(4);
  ASSERT_TRUE(tree.GetFirst(after));
  // The path to the smallest entry now has a root step and a leaf step, which give access to both
  // nodes' raw bytes.
  ASSERT_EQ(after.m_nDepth, 2);
  BYTE* root = after.m_steps[0].m_pNode;
  BYTE* leaf = after.m_steps[1].m_pNode;
  EXPECT_EQ(root[4], 1);   // node count at offset 4
  EXPECT_EQ(leaf[4], 16);
  EXPECT_EQ(LoadLE32(reinterpret_cast<CNodeItem*>(root + 5)->GetKey()), 17u);
  CMemPath last(4);
  ASSERT_TRUE(tree.GetLast(last));
  EXPECT_EQ(last.m_steps[1].m_pNode[4], 16);
  EXPECT_EQ(last.CurItem()->GetValue(), 33u);
}

TEST(MemBTreeTest, SearchFindsExactKeysAndPlacesThePathOtherwise) {
  CMemBTree tree(4);
  // 200 entries cannot fit in one node, so the searches have to go through inner nodes.
  for (DWORD k = 10; k <= 2000; k += 10) ASSERT_TRUE(Put(tree, k, k, 0));
  Entry e(4);
  CCompareULong key(e.Item());
  CMemPath path(4);
  e.SetKeyULong(730);
  ASSERT_TRUE(tree.Search(&key, path, BTREE_SEARCH_EXACT));
  EXPECT_EQ(e->GetValue(), 730u);
  e.SetKeyULong(735);
  EXPECT_FALSE(tree.Search(&key, path, BTREE_SEARCH_EXACT));
  // The failed search leaves the path between 730 and 740, so one step forward gives the next
  // greater key, whether or not 730 lies in the same node.
  ASSERT_TRUE(tree.GetNext(path));
  EXPECT_EQ(path.CurItem()->GetValue(), 740u);
}

// Sorting random keys with many duplicates behind equal keys is a stable
// sort; in front of them a stable sort of the reversed input.
TEST(MemBTreeTest, SortsLikeAStableSort) {
  std::mt19937 rng(storagetest::TestSeed());
  for (int flags : {BTREE_INSERT_AFTER, BTREE_INSERT_BEFORE}) {
    CMemBTree tree(8);
    std::vector<std::pair<ULONGLONG, DWORD>> input;
    Entry e(8);
    CCompareBytes key(e.Item());
    for (DWORD i = 0; i < 30000; i++) {
      // About 43 entries share each key, more than the 32 a node holds, so runs of equal keys
      // cross node borders and the search has to choose the right subtree among them.
      ULONGLONG k = rng() % 700;
      input.push_back({k, i});
      e.SetKeyBig(k);
      e->SetValue(i);
      ASSERT_TRUE(tree.Insert(&key, flags));
    }
    // The last inserted of several equal keys comes first in this mode; reversing the input gives
    // the stable sort the same order.
    if (flags == BTREE_INSERT_BEFORE) std::reverse(input.begin(), input.end());
    std::stable_sort(input.begin(), input.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<DWORD> want;
    for (auto& p : input) want.push_back(p.second);
    EXPECT_EQ(Values(tree), want);
    EXPECT_EQ(tree.GetCount(), 30000u);
    tree.RemoveAll();
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_TRUE(Values(tree).empty());
  }
}

class TruncateStreamTest : public qeltest::TempDirTest {};

TEST_F(TruncateStreamTest, CutsTheFileAtTheOffset) {
  std::string path = Path("profile.ini");
  FILE* f = fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  // These 16 bytes may still be in the stream's buffer, so the helper has to flush them before it
  // cuts.
  fputs("0123456789abcdef", f);
  EXPECT_TRUE(TruncateStream(f, 10));
  EXPECT_EQ(ftell(f), 10);
  // Written at offset 10, which makes 12 bytes in all. Had the position stayed at 16, a gap would
  // lie between the 9 and the X.
  fputs("XY", f);
  fclose(f);
  f = fopen(path.c_str(), "rb");
  // The buffer is larger than the expected 12 bytes, so leftovers behind the cut would show in the
  // comparison.
  char buf[32] = {};
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "0123456789XY");
}

}  // namespace
