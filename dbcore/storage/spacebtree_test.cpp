// Free-space index: best-fit choice and the placement of its own nodes.
#include "dbcore/storage/spacebtree.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dbcore/storage/btree_testutil.h"

using storagetest::Entry;

namespace {

// Tests the free-space index on a real block file. Entries put straight into the index check which
// block is chosen and where the index's own node goes; a random run through the file's NewBlock
// and FreeBlock then compares the index with the bytes on disk. SetUp attaches the index to the
// file, so both work on the same free blocks.
class SpaceTreeTest : public storagetest::CStorageFileTest {
 protected:
  void SetUp() override {
    CStorageFileTest::SetUp();
    m_file.m_pSpaceTree = &m_space;
    m_file.SetFileEnd(0);
  }
  void TearDown() override {
    // The index belongs to this class and is destroyed before the base fixture's members, so the
    // file must let go of it first.
    m_file.m_pSpaceTree = nullptr;
    CStorageFileTest::TearDown();
  }
  // Adds an index entry only; no free block is written to the file, so the positions in the tests
  // can be made up.
  void File(DWORD position, DWORD size) {
    Entry e(4);
    e->SetValue(position);
    e.SetKeyULong(size);
    CCompareULong key(e.Item());
    ASSERT_TRUE(m_space.Insert(&m_file, &key, &m_space.m_path, BTREE_INSERT_BYVALUE));
  }
  // TakeFreeBlock for a size: (position, size), or (0, 0) when none fits.
  std::pair<DWORD, DWORD> Take(DWORD size) {
    Entry e(4);
    e.SetKeyULong(size);
    if (!m_space.TakeFreeBlock(&m_file, e.Item())) return {0, 0};
    return {e->GetValue(), e.KeyULong()};
  }

  CSpaceBTree m_space{TRUE};
};

TEST_F(SpaceTreeTest, TakesTheSmallestLargeEnoughBlockLowestPositionFirst) {
  File(2000, 40);
  File(1000, 60);
  File(500, 60);
  // No entry has size 50, so the next greater one is taken: size 60, with position 500 ahead of
  // 1000. After both are gone only 40 is left, too small for a third request of 50.
  EXPECT_EQ(Take(50), (std::pair<DWORD, DWORD>{500, 60}));
  EXPECT_EQ(Take(50), (std::pair<DWORD, DWORD>{1000, 60}));
  EXPECT_EQ(Take(50), (std::pair<DWORD, DWORD>{0, 0}));
  EXPECT_EQ(Take(40), (std::pair<DWORD, DWORD>{2000, 40}));
  EXPECT_EQ(m_space.GetTotal(), 0u);
}

TEST_F(SpaceTreeTest, AnExactSizeTakesOneOfTheBlocksOfThatSize) {
  File(2000, 40);
  File(1000, 60);
  File(500, 60);
  File(3000, 90);
  std::pair<DWORD, DWORD> got = Take(60);
  EXPECT_EQ(got.second, 60u);
  // An exact search may stop at either entry of size 60, so the position is not fixed, unlike in
  // the next-greater case.
  EXPECT_TRUE(got.first == 500 || got.first == 1000);
  EXPECT_EQ(m_space.GetTotal(), 3u);
}

TEST_F(SpaceTreeTest, ARequestLargerThanEveryBlockAppendsAtTheEndMark) {
  File(2000, 40);
  File(1000, 60);
  // Read after filing, because the index's first node is itself appended and moves the end mark.
  DWORD end = m_file.GetFileEnd();
  EXPECT_EQ(Take(61), (std::pair<DWORD, DWORD>{0, 0}));
  EXPECT_EQ(m_space.GetTotal(), 2u);  // nothing taken
  EXPECT_EQ(m_file.NewBlock(3, 100, nullptr, 0), end);
  // 100 data bytes plus the opening tag, the slack count and the closing tag make 103.
  EXPECT_EQ(m_file.GetFileEnd(), end + 103);
}

TEST_F(SpaceTreeTest, ItsFirstNodeIsAppendedAtTheEndMarkWithoutSlack) {
  DWORD end = m_file.GetFileEnd();
  File(500, 60);
  std::vector<BYTE> b = storagetest::FileBytes(m_file);
  ASSERT_EQ(b.size(), end + 520u);
  EXPECT_EQ(m_space.GetTree().GetRoot(), end);
  EXPECT_EQ(b[end], BLOCK_TAG_BTREENODE);
  EXPECT_EQ(b[end + 1], 0);
  EXPECT_EQ(b[end + 2], 1);  // one entry
  // The entry starts at offset 7 with its position; its key, the size, follows 12 bytes later.
  EXPECT_EQ(LoadLE32(&b[end + 7]), 500u);
  EXPECT_EQ(LoadLE32(&b[end + 7 + 12]), 60u);
  EXPECT_EQ(b[end + 519], BLOCK_TAG_BTREENODE);
  EXPECT_EQ(m_file.GetFileEnd(), end + 520);
}

// Many allocations and releases of random sizes: the index stays a valid
// tree ordered by size and position, and every free block it names is a
// free block on disk of that size.
TEST_F(SpaceTreeTest, RandomAllocationsKeepIndexAndDiskInStep) {
  std::mt19937 rng(storagetest::TestSeed());
  struct Used {
    DWORD position, length;
    BYTE fill;
  };
  std::vector<Used> used;
  for (int op = 0; op < 4000; op++) {
    // Three draws in five allocate, so the file keeps growing while released blocks are reused.
    if (used.empty() || rng() % 5 < 3) {
      DWORD length = 1 + rng() % 600;
      std::vector<BYTE> data(length, (BYTE)op);
      used.push_back({m_file.NewBlock(3, length, data.data(), length), length, (BYTE)op});
    } else {
      size_t i = rng() % used.size();
      m_file.FreeBlock(used[i].position, used[i].length);
      used.erase(used.begin() + i);
    }
  }
  std::vector<BYTE> b = storagetest::FileBytes(m_file);
  storagetest::CTreeChecker check(m_file, 4, [](const CNodeItem* x, const CNodeItem* y) {
    DWORD a = LoadLE32(x->GetKey()), c = LoadLE32(y->GetKey());
    if (a != c) return a < c ? -1 : 1;
    return x->GetValue() < y->GetValue() ? -1 : (x->GetValue() > y->GetValue() ? 1 : 0);
  });
  EXPECT_EQ(check.Check(m_space.GetTree().GetRoot()), m_space.GetTotal());
  CSearchPath path(4);
  Entry e(4);
  std::map<DWORD, DWORD> free;
  for (BOOL ok = m_space.GetFirst(&m_file, e.Item(), &path); ok; ok = m_space.GetNext(&m_file, e.Item(), &path))
    free[e->GetValue()] = e.KeyULong();
  // The map is keyed by position, so equal counts also show that no position is filed twice.
  EXPECT_EQ(free.size(), m_space.GetTotal());
  for (auto [pos, size] : free) {
    // A free block takes size + 2 bytes: size 60 at 500 ends at 561, and a free block at 562
    // should have been joined to it.
    EXPECT_EQ(free.count(pos + size + 2), 0u) << "free neighbours not joined at " << pos;
    ASSERT_LE((size_t)pos + size + 2, b.size());
    EXPECT_EQ(b[pos], 0);
    EXPECT_EQ(LoadLE32(&b[pos + 1]), size);
    // The size is stored a second time just before the closing tag: for 60 at 500, in bytes 557 to
    // 560.
    EXPECT_EQ(LoadLE32(&b[pos + size - 3]), size);
    EXPECT_EQ(b[pos + size + 1], 0);
  }
  for (const Used& u : used) {  // live blocks keep their data and tags
    const BYTE* at = &b[u.position];
    EXPECT_EQ(at[0], 3);
    EXPECT_EQ(std::vector<BYTE>(at + 2, at + 2 + u.length), std::vector<BYTE>(u.length, u.fill));
    // The byte after the opening tag counts the slack between the data and the closing tag.
    EXPECT_EQ(at[2 + u.length + at[1]], 3);
  }
}

}  // namespace
