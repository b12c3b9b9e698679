// Damaged index files: single-byte corruptions of a tree file; every
// operation gives a result or an error, never a crash, an endless walk or a
// read outside a buffer (the tests run under AddressSanitizer).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/btree_testutil.h"
#include "dbcore/storage/indexcursor.h"
#include "platform/testsupport.h"

using storagetest::Entry;

namespace {

class DamagedIndexTest : public qeltest::TempDirTest {
 protected:
  // Exercises every kind of operation on the index in `path`; returns how
  // many reported a failure.
  int Exercise(const std::string& path, const std::vector<ULONGLONG>& keys, std::mt19937& rng) {
    CBlockFile file;
    EXPECT_TRUE(file.Open(path.c_str(), CFile::modeReadWrite));
    CBTree tree(8);
    if (!tree.ReadHead(&file, 0)) {
      EXPECT_STRNE(tree.GetLastErrorText(), "");
      return 1;
    }
    int failures = 0;
    Entry e(8);
    CCompareBytes key(e.Item());
    CSearchPath path8(8);
    for (int i = 0; i < 20; i++) {
      e.Clear();
      e.SetKeyBig(i % 2 ? keys[rng() % keys.size()] : rng());
      int r = tree.Search(&file, &key, i % 3 == 0 ? BTREE_SEARCH_FIRST : BTREE_SEARCH_EXACT, 0, &path8);
      EXPECT_TRUE(r == -1 || r == 0 || r == 1) << r;
      failures += r < 0;
    }
    // Walks end: never more steps than entries the file could hold.
    const DWORD bound = (DWORD)(file.GetLength() / (NodeDataSize(8) + 3) + 1) * 32 + 1;
    DWORD steps = 0;
    path8.Reset();
    for (BOOL ok = tree.GetFirst(&file, e.Item(), &path8); ok && steps <= bound;
         ok = tree.GetNext(&file, e.Item(), &path8))
      steps++;
    EXPECT_LE(steps, bound);
    steps = 0;
    path8.Reset();
    for (BOOL ok = tree.GetLast(&file, e.Item(), &path8); ok && steps <= bound;
         ok = tree.GetTree().GetPrev(&file, e.Item(), &path8))
      steps++;
    EXPECT_LE(steps, bound);

    Entry cursorItem(8);
    CCompareBytes cursorKey(cursorItem.Item());
    CCompareItem* keysOfCursor[] = {&cursorKey};
    CIndexCursor cursor(&file, &path8, keysOfCursor);
    for (int i = 0; i < 4; i++) {
      DWORD total = tree.GetTree().GetCount();
      DWORD p = total ? 1 + rng() % (total < 5000 ? total : 5000) : 1;
      failures += !tree.GotoOrder(cursor, p, e.Item());
    }
    for (int i = 0; i < 15; i++) {
      e.Clear();
      e.SetKeyBig(keys[rng() % keys.size()]);
      failures += !tree.Delete(&file, &key, &path8, 0);
      e.Clear();
      e.SetKeyBig(rng());
      failures += !tree.Insert(&file, &key, &path8, BTREE_INSERT_UNIQUE);
    }
    failures += !tree.FlushHead(&file);
    failures += !tree.Destroy(&file);
    return failures;
  }
};

TEST_F(DamagedIndexTest, SingleByteCorruptionsGiveResultsOrErrors) {
  const uint32_t seed = storagetest::TestSeed();
  std::mt19937 rng(seed);
  std::string pristine = Path("pristine.qid");
  std::vector<ULONGLONG> keys;
  {
    CBlockFile file;
    ASSERT_TRUE(file.Open(pristine.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    CBTree tree(8);
    ASSERT_TRUE(tree.CreateHead(&file));  // at 0, as in an index file
    Entry e(8);
    CCompareBytes key(e.Item());
    CSearchPath path(8);
    for (DWORD i = 1; i <= 3000; i++) {
      ULONGLONG k = ((ULONGLONG)rng() << 32) | rng();
      e.SetKeyBig(k);
      e->SetValue(i);
      if (tree.Insert(&file, &key, &path, BTREE_INSERT_UNIQUE)) keys.push_back(k);
    }
    for (int i = 0; i < 300; i++) {  // some nodes on the free list too
      e.SetKeyBig(keys[i]);
      ASSERT_TRUE(tree.Delete(&file, &key, &path, 0));
    }
    keys.erase(keys.begin(), keys.begin() + 300);
    ASSERT_TRUE(tree.FlushHead(&file));
  }
  std::vector<BYTE> good;
  {
    CFile file;
    ASSERT_TRUE(file.Open(pristine.c_str(), CFile::modeRead));
    good = storagetest::FileBytes(file);
  }
  std::string damaged = Path("damaged.qid");
  int refused = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<BYTE> bytes = good;
    // Mostly inside the head and the node headers and links, where damage
    // changes the tree's shape; the rest anywhere.
    size_t at = rng() % 4 == 0 ? rng() % 64 : rng() % bytes.size();
    BYTE was = bytes[at];
    do bytes[at] = (BYTE)rng();
    while (bytes[at] == was);
    SCOPED_TRACE(testing::Message() << "round " << round << " byte " << at << " " << (int)was << " -> "
                                    << (int)bytes[at]);
    {
      CFile out;
      ASSERT_TRUE(out.Open(damaged.c_str(), CFile::modeCreate | CFile::modeReadWrite));
      out.Write(bytes.data(), (UINT)bytes.size());
    }
    refused += Exercise(damaged, keys, rng) > 0;
  }
  EXPECT_GT(refused, 0);  // some damage is noticed
}

}  // namespace
