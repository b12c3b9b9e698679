// Block file: byte layouts of new, split, rewritten, moved and freed blocks.
#include "dbcore/storage/blockfile.h"

#include <gtest/gtest.h>

#include <vector>

#include "dbcore/storage/btree_testutil.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/spacebtree.h"
#include "platform/testsupport.h"

using storagetest::FileBytes;

namespace {

// Drives a CBlockFile on a real file and checks the raw bytes it leaves behind. The tests share
// the block file and a free-space index; the index takes part only once it is attached, and
// without it blocks are appended and freed blocks merely marked. A typical test puts a first block
// at 0, creates and frees blocks, then compares the file's bytes with the expected layout and the
// index's entries with the expected positions and sizes. Two measures recur: a block of capacity C
// occupies C + 3 bytes, while its recorded size is C + 1.
class BlockFileTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(m_file.Open(Path("blocks.qef").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  }
  // The owner's first block at 0, so that later blocks can be freed.
  void PutHeader() { ASSERT_EQ(m_file.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u); }
  void AttachSpace() {
    m_file.m_pSpaceTree = &m_space;
    m_file.SetFileEnd(0);
  }
  std::vector<BYTE> Data(size_t n, BYTE first) {
    std::vector<BYTE> d(n);
    // The cast wraps at 256, so long data repeats: Data(300, 0) has 0 again at index 256.
    for (size_t i = 0; i < n; i++) d[i] = (BYTE)(first + i);
    return d;
  }
  // The free-space index's entries as (position, size).
  std::vector<std::pair<DWORD, DWORD>> FreeEntries() {
    std::vector<std::pair<DWORD, DWORD>> out;
    CSearchPath path(4);
    storagetest::Entry e(4);
    // The path carries the place from GetFirst to GetNext. The walk follows the key, which is the
    // size, so smaller blocks come first: {a, 41} stands before {c, 61}.
    for (BOOL ok = m_space.GetFirst(&m_file, e.Item(), &path); ok; ok = m_space.GetNext(&m_file, e.Item(), &path))
      out.push_back({e->GetValue(), e.KeyULong()});
    return out;
  }
  // Checks both ends of a free block, which repeat the size so that it can be read from either
  // side. For size 41 at pos: 0 at pos, the size at pos + 1 to pos + 4, the size again at pos + 38
  // to pos + 41, and 0 at pos + 42. A failed ASSERT leaves only this helper; the calling test goes
  // on.
  void ExpectFreeBlock(const std::vector<BYTE>& b, DWORD pos, DWORD size) {
    ASSERT_LE((size_t)pos + size + 2, b.size());
    EXPECT_EQ(b[pos], 0);
    EXPECT_EQ(LoadLE32(&b[pos + 1]), size);
    EXPECT_EQ(LoadLE32(&b[pos + size - 3]), size);
    EXPECT_EQ(b[pos + size + 1], 0);
  }

  CBlockFile m_file;
  // TRUE makes the index join freed neighbours; the test that needs them separate uses an index of
  // its own made with FALSE.
  CSpaceBTree m_space{TRUE};
};

struct NewBlockCase {
  DWORD length, count;
  size_t total;  // bytes the block occupies
  // Capacity minus length: a length of 10 in the smallest capacity of 32 gives 22.
  BYTE slack;
};

TEST_F(BlockFileTest, NewBlockAppendsTagSlackDataZerosTag) {
  const NewBlockCase cases[] = {
      {0, 0, 35, 32},    // the smallest block: capacity 32
      {10, 10, 35, 22},  // short data still gets 32 bytes of capacity
      {32, 32, 35, 0},
      {33, 33, 36, 0},
      {40, 40, 43, 0},
      {40, 25, 43, 0},   // fewer data bytes than the length: the rest zeros, slack by length
  };
  DWORD at = 0;
  for (const NewBlockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " count " << c.count);
    std::vector<BYTE> data = Data(c.count, 0x41);
    DWORD pos = m_file.NewBlock(7, c.length, data.data(), c.count);
    EXPECT_EQ(pos, at);
    std::vector<BYTE> b = FileBytes(m_file);
    ASSERT_EQ(b.size(), at + c.total);
    EXPECT_EQ(b[at], 7);
    EXPECT_EQ(b[at + 1], c.slack);
    // Covers the whole capacity, not just the length, so the slack bytes must be zeros too. The 3
    // bytes left out are the tag, the slack byte and the closing tag.
    for (size_t i = 0; i < c.total - 3; i++) EXPECT_EQ(b[at + 2 + i], i < c.count ? data[i] : 0) << i;
    EXPECT_EQ(b[at + c.total - 1], 7);
    at += (DWORD)c.total;
  }
}

TEST_F(BlockFileTest, ReadBlockChecksTheTag) {
  std::vector<BYTE> data = Data(40, 1);
  DWORD pos = m_file.NewBlock(4, 40, data.data(), 40);
  std::vector<BYTE> got(40, 0xEE);
  m_file.Seek(pos, CFile::begin);
  EXPECT_FALSE(m_file.ReadBlock(5, got.data(), 40));
  EXPECT_EQ(got[0], 0xEE);  // nothing read past the tag
  m_file.Seek(pos, CFile::begin);
  ASSERT_TRUE(m_file.ReadBlock(4, got.data(), 40));
  EXPECT_EQ(got, data);
  m_file.Seek(m_file.GetLength(), CFile::begin);  // no tag byte to read
  EXPECT_FALSE(m_file.ReadBlock(4, got.data(), 1));
  std::vector<BYTE> tooMuch(100);
  m_file.Seek(pos, CFile::begin);  // more than the file holds
  EXPECT_FALSE(m_file.ReadBlock(4, tooMuch.data(), 100));
}

TEST_F(BlockFileTest, WriteDataKeepsTagAndSlack) {
  DWORD pos = m_file.NewBlock(3, 10, nullptr, 0);
  std::vector<BYTE> data = Data(10, 0x30);
  // WriteData starts from the block's first byte and puts the data behind the tag and slack, so
  // the seek goes to pos and not to pos + 2.
  m_file.Seek(pos, CFile::begin);
  m_file.WriteData(data.data(), 10);
  std::vector<BYTE> b = FileBytes(m_file);
  EXPECT_EQ(b[pos], 3);
  EXPECT_EQ(b[pos + 1], 22);
  EXPECT_EQ(std::vector<BYTE>(b.begin() + pos + 2, b.begin() + pos + 12), data);
}

TEST_F(BlockFileTest, TakingAFreeBlockSplitsOnlyAboveThirtyOneSpareBytes) {
  PutHeader();
  AttachSpace();
  std::vector<BYTE> data = Data(40, 1);

  // A free block of size 72 taken for 40 bytes leaves exactly 31: no split,
  // the block keeps size 72 and gets slack 31.
  DWORD mid = m_file.NewBlock(3, 71, nullptr, 0);
  // FreeBlock takes the data length, the index files the size: 71 becomes 72. Taking it for 40
  // bytes uses size 41, and 72 - 41 = 31 are spare.
  m_file.FreeBlock(mid, 71);
  EXPECT_EQ(m_file.NewBlock(9, 40, data.data(), 40), mid);
  std::vector<BYTE> b = FileBytes(m_file);
  EXPECT_EQ(b[mid], 9);
  EXPECT_EQ(b[mid + 1], 31);
  EXPECT_EQ(b[mid + 73], 9);
  EXPECT_TRUE(FreeEntries().empty());

  // A free block of size 100 taken for 40 bytes: used size 41, and a free
  // remainder of size 57 starts 43 bytes after it.
  DWORD big = m_file.NewBlock(3, 99, nullptr, 0);
  m_file.FreeBlock(big, 99);
  ASSERT_EQ(FreeEntries(), (std::vector<std::pair<DWORD, DWORD>>{{big, 100}}));
  EXPECT_EQ(m_file.NewBlock(9, 40, data.data(), 40), big);
  b = FileBytes(m_file);
  EXPECT_EQ(b[big], 9);
  EXPECT_EQ(b[big + 1], 0);
  EXPECT_EQ(std::vector<BYTE>(b.begin() + big + 2, b.begin() + big + 42), data);
  EXPECT_EQ(b[big + 42], 9);
  // The free block occupied 100 + 2 bytes and the new one takes 40 + 3 = 43. The other 59 bytes
  // form the remainder, whose size is 59 - 2 = 57.
  ExpectFreeBlock(b, big + 43, 57);
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<DWORD, DWORD>>{{big + 43, 57}}));
  EXPECT_EQ(m_space.GetTotal(), 1u);
}

TEST_F(BlockFileTest, AFreeSpaceEntryOverABlockInUseIsNotHandedOut) {
  PutHeader();
  AttachSpace();
  std::vector<BYTE> data = Data(60, 7);
  DWORD live = m_file.NewBlock(3, 60, data.data(), 60);  // size 61
  // A damaged index that files the live block as free.
  storagetest::Entry bogus(4);
  bogus->SetValue(live);
  bogus.SetKeyULong(61);
  CCompareULong key(bogus.Item());
  ASSERT_TRUE(m_space.Insert(&m_file, &key, &m_space.m_path, BTREE_INSERT_BYVALUE));
  // Read after the insert, because the index's own node also takes a block at the end of the file.
  DWORD end = m_file.GetFileEnd();
  // A request for 50 bytes needs size 51 and would fit the entry of size 61, so only a refusal of
  // that entry sends the block to the end.
  EXPECT_EQ(m_file.NewBlock(9, 50, nullptr, 0), end);
  std::vector<BYTE> b = FileBytes(m_file);
  EXPECT_EQ(b[live], 3);
  EXPECT_EQ(std::vector<BYTE>(b.begin() + live + 2, b.begin() + live + 62), data);
}

TEST_F(BlockFileTest, RewriteStaysInPlaceWhileItFits) {
  PutHeader();
  std::vector<BYTE> data = Data(300, 0);
  struct Case {
    DWORD oldLength, newLength;
    bool inPlace;
    BYTE slack;  // when in place
  } cases[] = {
      {300, 300, true, 0},
      {300, 76, true, 224},   // slack 224 is still kept
      {300, 75, false, 0},    // slack 225 would waste space: moved
      {10, 30, true, 2},      // grows within its slack (capacity 32)
      {10, 32, true, 0},
      {10, 33, false, 0},     // beyond the capacity: moved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldLength << " -> " << c.newLength);
    DWORD pos = m_file.NewBlock(3, c.oldLength, data.data(), c.oldLength);
    DWORD end = (DWORD)m_file.GetLength();
    std::vector<BYTE> fresh = Data(c.newLength, 0x80);
    DWORD now = m_file.RewriteBlock(3, fresh.data(), c.newLength, pos, c.oldLength);
    std::vector<BYTE> b = FileBytes(m_file);
    if (c.inPlace) {
      EXPECT_EQ(now, pos);
      EXPECT_EQ(b[pos], 3);
      EXPECT_EQ(b[pos + 1], c.slack);
      EXPECT_EQ(std::vector<BYTE>(b.begin() + pos + 2, b.begin() + pos + 2 + c.newLength), fresh);
    } else {
      EXPECT_EQ(now, end);  // no free-space index: appended
      // The freed block is described by its capacity, not by the data length it held: 10 bytes lie
      // in a capacity of 32, which gives a free size of 33.
      DWORD capacity = c.oldLength > 32 ? c.oldLength : 32;
      ExpectFreeBlock(b, pos, capacity + 1);
      EXPECT_EQ(std::vector<BYTE>(b.begin() + now + 2, b.begin() + now + 2 + c.newLength), fresh);
    }
  }
}

TEST_F(BlockFileTest, RewriteOfNoBlockMakesOne) {
  PutHeader();
  std::vector<BYTE> data = Data(20, 5);
  // Position 0 stands for "no block", whatever old length comes with it. PutHeader is needed here,
  // since in an empty file the new block itself would start at 0. With 20 or 30 as the old length,
  // 20 bytes would fit in place, so a rewrite at 0 would show in the first block's tag.
  for (DWORD oldLength : {0u, 20u, 30u}) {
    DWORD pos = m_file.RewriteBlock(3, data.data(), 20, 0, oldLength);
    EXPECT_NE(pos, 0u);
    EXPECT_EQ(FileBytes(m_file)[0], BLOCK_TAG_BASEHEAD);  // the owner's block is untouched
  }
}

TEST_F(BlockFileTest, FreeingBetweenTwoFreeBlocksJoinsThemIntoOne) {
  PutHeader();
  AttachSpace();
  DWORD a = m_file.NewBlock(3, 40, nullptr, 0);   // size 41
  DWORD b = m_file.NewBlock(3, 100, nullptr, 0);  // size 101
  DWORD c = m_file.NewBlock(3, 60, nullptr, 0);   // size 61
  // A block in use behind c, so that the joined space has a fixed end to be checked against.
  DWORD after = m_file.NewBlock(3, 10, nullptr, 0);
  m_file.FreeBlock(a, 40);
  // a and c do not touch while b is in use, so two separate entries are expected first.
  m_file.FreeBlock(c, 60);
  ASSERT_EQ(FreeEntries(), (std::vector<std::pair<DWORD, DWORD>>{{a, 41}, {c, 61}}));
  m_file.FreeBlock(b, 100);
  // Each block occupies its size plus 2, so the three take 43 + 103 + 63 = 209 bytes. The joined
  // block needs only one such pair, which leaves size 207.
  DWORD joined = 41 + 101 + 61 + 4;
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<DWORD, DWORD>>{{a, joined}}));
  EXPECT_EQ(m_space.GetTotal(), 1u);
  std::vector<BYTE> bytes = FileBytes(m_file);
  ExpectFreeBlock(bytes, a, joined);
  EXPECT_EQ(a + joined + 2, after);
  EXPECT_EQ(bytes[after], 3);
}

TEST_F(BlockFileTest, WithoutJoiningFreedNeighboursStaySeparate) {
  CSpaceBTree noJoin(FALSE);
  PutHeader();
  m_file.m_pSpaceTree = &noJoin;
  DWORD a = m_file.NewBlock(3, 40, nullptr, 0);
  DWORD b = m_file.NewBlock(3, 40, nullptr, 0);
  m_file.FreeBlock(a, 40);
  m_file.FreeBlock(b, 40);
  EXPECT_EQ(noJoin.GetTotal(), 2u);
  // noJoin ends with this test body while m_file lives on in the fixture, so the pointer must be
  // cleared before that.
  m_file.m_pSpaceTree = nullptr;
}

TEST_F(BlockFileTest, WithoutAnIndexFreedSpaceIsOnlyMarked) {
  PutHeader();
  DWORD a = m_file.NewBlock(3, 40, nullptr, 0);
  m_file.FreeBlock(a, 40);
  ExpectFreeBlock(FileBytes(m_file), a, 41);
  EXPECT_EQ(m_file.GetFileEnd(), m_file.GetLength());
  // The freed block of capacity 40 would fit exactly, but without an index nothing finds it. It
  // occupies 43 bytes and was the last one, so the new block starts at a + 43.
  EXPECT_EQ(m_file.NewBlock(3, 40, nullptr, 0), a + 43);  // appended, not reused
  m_file.FreeBlock(0, 0);  // position 0 is never freed
  EXPECT_EQ(FileBytes(m_file)[0], BLOCK_TAG_BASEHEAD);
}

TEST_F(BlockFileTest, CloseDetachesTheIndexAndOpenClosesFirst) {
  AttachSpace();
  m_file.SetFileEnd(1234);
  EXPECT_EQ(m_file.GetFileEnd(), 1234u);
  m_file.Close();
  EXPECT_FALSE(m_file.IsOpen());
  EXPECT_EQ(m_file.m_pSpaceTree, nullptr);
  EXPECT_EQ(m_space.m_nFileEnd, 1234u);  // the index object lives on
  ASSERT_TRUE(m_file.Open(Path("other.qef").c_str(), CFile::modeCreate | CFile::modeReadWrite));
  // Opens while other.qef is still open. modeCreate is left out so that the existing file is
  // opened and not emptied.
  ASSERT_TRUE(m_file.Open(Path("blocks.qef").c_str(), CFile::modeReadWrite));
  EXPECT_TRUE(m_file.IsOpen());
  m_file.SetFileEnd(0);  // nothing without an index
}

}  // namespace
