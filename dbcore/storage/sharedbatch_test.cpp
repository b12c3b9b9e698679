// Block files of one file in one shared batch: while a member's batch runs
// every member reads its pages and the file still holds the old bytes; its
// end writes them all back, each member keeps its own position, and a
// batch begun by another member meanwhile is part of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbcore/storage/blockcache.h"
#include "dbcore/storage/blockfile.h"
#include "platform/testsupport.h"

namespace {

const UINT SHARED_OPEN = CFile::modeReadWrite | CFile::shareDenyNone;

class SharedBatchTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_path = Path("shared.qef");
    CFile file;
    ASSERT_TRUE(file.Open(m_path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    std::vector<BYTE> old(3 * 4096);
    for (size_t i = 0; i < old.size(); i++) old[i] = BYTE(i % 251);
    file.Write(old.data(), UINT(old.size()));
    file.Close();
    for (CBlockFile* f : {&m_a, &m_b}) {
      ASSERT_TRUE(f->Open(m_path.c_str(), SHARED_OPEN));
      ASSERT_FALSE(f->IsCached());
      f->ShareBatch(m_share);
    }
  }
  void TearDown() override {
    CBlockCache::FailAllocationsAfter(-1);
    TempDirTest::TearDown();
  }
  // `count` bytes at `at` as another handle reads them from the file.
  std::string OnDisk(ULONGLONG at, UINT count) {
    CFile file;
    EXPECT_TRUE(file.Open(m_path.c_str(), CFile::modeRead | CFile::shareDenyNone));
    std::string out(count, '\0');
    out.resize(file.ReadAt(at, out.data(), count));
    return out;
  }
  static std::string Read(CBlockFile& f, ULONGLONG at, UINT count) {
    std::string out(count, '\0');
    out.resize(f.ReadAt(at, out.data(), count));
    return out;
  }
  std::string Old(ULONGLONG at, UINT count) {
    std::string out;
    for (UINT i = 0; i < count; i++) out += char((at + i) % 251);
    return out;
  }

  std::string m_path;
  std::shared_ptr<CSharedBatch> m_share = std::make_shared<CSharedBatch>();
  CBlockFile m_a, m_b;
};

TEST_F(SharedBatchTest, MembersSeeTheBatchTheFileGetsItAtTheEnd) {
  // B is positioned before the batch and reads on from there inside it.
  m_b.Seek(100, CFile::begin);
  m_a.BeginBatch();
  EXPECT_TRUE(m_share->IsRunning());
  m_a.WriteAt(5000, "first", 5);
  EXPECT_EQ(Read(m_b, 5000, 5), "first");
  EXPECT_EQ(OnDisk(5000, 5), Old(5000, 5));
  char got[4];
  ASSERT_EQ(m_b.Read(got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), Old(100, 4));
  // B's change inside A's batch is part of it: its end writes nothing.
  m_b.BeginBatch();
  m_b.Seek(9000, CFile::begin);
  m_b.Write("second", 6);
  EXPECT_TRUE(m_b.EndBatch());
  EXPECT_EQ(OnDisk(9000, 6), Old(9000, 6));
  EXPECT_EQ(Read(m_a, 9000, 6), "second");
  // Growing the file: both see the new length.
  m_a.WriteAt(3 * 4096, "tail", 4);
  EXPECT_EQ(m_b.GetLength(), 3u * 4096 + 4);
  EXPECT_TRUE(m_a.EndBatch());
  EXPECT_FALSE(m_share->IsRunning());
  EXPECT_EQ(OnDisk(5000, 5), "first");
  EXPECT_EQ(OnDisk(9000, 6), "second");
  EXPECT_EQ(OnDisk(3 * 4096, 4), "tail");
  // Each member's position went back to its own descriptor.
  EXPECT_EQ(m_b.GetPosition(), 9006u);
  ASSERT_EQ(m_b.Read(got, 4), 4u);
  EXPECT_EQ(std::string(got, 4), Old(9006, 4));
  EXPECT_EQ(m_a.GetPosition(), 0u);
}

TEST_F(SharedBatchTest, MembersThatCloseOrLeaveMeanwhileLoseNothing) {
  // The member that began the batch closes inside it: its end still writes
  // the batch back. A member that leaves reads the file itself again.
  m_a.BeginBatch();
  m_a.WriteAt(200, "kept", 4);
  m_b.ShareBatch(nullptr);
  EXPECT_EQ(Read(m_b, 200, 4), Old(200, 4));
  m_a.Close();
  EXPECT_TRUE(m_a.EndBatch());
  EXPECT_EQ(OnDisk(200, 4), "kept");
  EXPECT_EQ(Read(m_b, 200, 4), "kept");
  // A member joining while a batch runs reads it at once.
  ASSERT_TRUE(m_a.Open(m_path.c_str(), SHARED_OPEN));
  m_a.BeginBatch();
  m_a.WriteAt(300, "join", 4);
  m_b.ShareBatch(m_share);
  EXPECT_EQ(Read(m_b, 300, 4), "join");
  EXPECT_TRUE(m_a.EndBatch());
  EXPECT_EQ(OnDisk(300, 4), "join");
}

TEST_F(SharedBatchTest, WithoutMemoryTheChangeIsWrittenAtOnce) {
  CBlockCache::FailAllocationsAfter(0);
  m_a.BeginBatch();
  EXPECT_FALSE(m_share->IsRunning());
  m_a.WriteAt(400, "direct", 6);
  EXPECT_EQ(OnDisk(400, 6), "direct");
  EXPECT_EQ(Read(m_b, 400, 6), "direct");
  EXPECT_TRUE(m_a.EndBatch());
}

}  // namespace
