// B-tree index: node splits and merges as laid out on disk, insertion and
// deletion flags, head checks, a reference model, and a run at scale.
#include "dbcore/storage/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "dbcore/storage/btree_testutil.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/spacebtree.h"
#include "platform/testsupport.h"

using storagetest::CTreeChecker;
using storagetest::Entry;

namespace {

class BTreeTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_path = Path("index.qid");
    ASSERT_TRUE(m_file.Open(m_path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    // Block 0 belongs to the file's owner: no node can live there.
    ASSERT_EQ(m_file.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u);
  }

  // A one-level tree of 4-byte unsigned keys.
  BOOL Put(CBTree& tree, DWORD key, DWORD value, int flags = BTREE_INSERT_UNIQUE) {
    Entry e(4);
    e.SetKeyULong(key);
    e->SetValue(value);
    CCompareULong k(e.Item());
    return tree.Insert(&m_file, &k, nullptr, flags);
  }
  BOOL Remove(CBTree& tree, DWORD key, DWORD value, int flags) {
    Entry e(4);
    e.SetKeyULong(key);
    e->SetValue(value);
    CCompareULong k(e.Item());
    return tree.Delete(&m_file, &k, nullptr, flags);
  }
  std::vector<std::pair<DWORD, DWORD>> Walk(CBTree& tree) {
    std::vector<std::pair<DWORD, DWORD>> out;
    CSearchPath path(4);
    Entry e(4);
    for (BOOL ok = tree.GetFirst(&m_file, e.Item(), &path); ok; ok = tree.GetNext(&m_file, e.Item(), &path))
      out.push_back({e.KeyULong(), e->GetValue()});
    return out;
  }
  std::vector<DWORD> NodeKeys(CBTree& tree, DWORD pos, DWORD* left = nullptr) {
    CPathNode node;
    node.Allocate(tree.GetKeySize(0));
    EXPECT_TRUE(tree.GetTree().LoadNode(&m_file, pos, &node));
    std::vector<DWORD> keys;
    for (int i = 0; i < node.m_nCount; i++) keys.push_back(LoadLE32(node.Item(i)->GetKey()));
    if (left) *left = node.m_nLeftChild;
    return keys;
  }
  DWORD ChildOf(CBTree& tree, DWORD pos, int place) {
    CPathNode node;
    node.Allocate(tree.GetKeySize(0));
    EXPECT_TRUE(tree.GetTree().LoadNode(&m_file, pos, &node));
    return node.ChildAt(place);
  }
  static std::vector<DWORD> Range(DWORD from, DWORD to, DWORD step = 1) {
    std::vector<DWORD> v;
    for (DWORD k = from; k <= to; k += step) v.push_back(k);
    return v;
  }

  std::string m_path;
  CBlockFile m_file;
};

TEST_F(BTreeTest, ThirtyThirdAscendingKeySplitsTheRoot) {
  CBTree tree(4);
  ASSERT_TRUE(tree.CreateHead(&m_file));
  for (DWORD k = 1; k <= 33; k++) ASSERT_TRUE(Put(tree, k, k * 10));
  DWORD root = tree.GetTree().GetRoot(), left = 0;
  EXPECT_EQ(NodeKeys(tree, root, &left), std::vector<DWORD>{17});
  EXPECT_EQ(NodeKeys(tree, left), Range(1, 16));
  EXPECT_EQ(NodeKeys(tree, ChildOf(tree, root, 0)), Range(18, 33));
  EXPECT_EQ(tree.GetTree().GetCount(), 33u);
  EXPECT_EQ(tree.GetTotal(), 33u);
}

TEST_F(BTreeTest, InsertingAtPlaceSixteenOfAFullNodeMakesTheEntryTheSeparator) {
  CBTree tree(4);
  for (DWORD k = 0; k <= 62; k += 2) ASSERT_TRUE(Put(tree, k, k));
  ASSERT_TRUE(Put(tree, 31, 31));  // 16 keys (0..30) are below it
  DWORD root = tree.GetTree().GetRoot(), left = 0;
  EXPECT_EQ(NodeKeys(tree, root, &left), std::vector<DWORD>{31});
  EXPECT_EQ(NodeKeys(tree, left), Range(0, 30, 2));
  EXPECT_EQ(NodeKeys(tree, ChildOf(tree, root, 0)), Range(32, 62, 2));
}

TEST_F(BTreeTest, AnUnderfullLeafBorrowsFromTheLeftEvenWhenTheRightHasMore) {
  CBTree tree(4);
  for (DWORD k = 10; k <= 500; k += 10) ASSERT_TRUE(Put(tree, k, k));
  // Leaves 10..160 | 170 | 180..330 | 340 | 350..500; then 17 on the left
  // and 18 on the right.
  ASSERT_TRUE(Put(tree, 5, 5));
  ASSERT_TRUE(Put(tree, 505, 505));
  ASSERT_TRUE(Put(tree, 506, 506));
  DWORD root = tree.GetTree().GetRoot();
  ASSERT_EQ(NodeKeys(tree, root), (std::vector<DWORD>{170, 340}));
  ASSERT_TRUE(Remove(tree, 250, 250, 0));
  EXPECT_EQ(NodeKeys(tree, root), (std::vector<DWORD>{160, 340}));
  std::vector<DWORD> left = Range(10, 150, 10);
  left.insert(left.begin(), 5);
  EXPECT_EQ(NodeKeys(tree, ChildOf(tree, root, BTREE_BEFORE_FIRST)), left);
  std::vector<DWORD> middle = Range(170, 330, 10);
  middle.erase(std::find(middle.begin(), middle.end(), 250));
  EXPECT_EQ(NodeKeys(tree, ChildOf(tree, root, 0)), middle);
  EXPECT_EQ(NodeKeys(tree, ChildOf(tree, root, 1)).size(), 18u);
}

TEST_F(BTreeTest, DeletingTheOnlyEntryFreesTheRootForReuse) {
  CBTree tree(4);
  ASSERT_TRUE(tree.CreateHead(&m_file));
  ASSERT_TRUE(Put(tree, 7, 70));
  DWORD root = tree.GetTree().GetRoot();
  ULONGLONG length = m_file.GetLength();
  ASSERT_TRUE(Remove(tree, 7, 70, BTREE_DELETE_BYVALUE));
  EXPECT_EQ(tree.GetTree().GetRoot(), 0u);
  EXPECT_EQ(tree.GetTree().GetCount(), 0u);
  EXPECT_EQ(tree.GetTotal(), 0u);
  EXPECT_EQ(LoadLE32(tree.m_pHead + BTREE_HEAD_FIXED + 2), root);  // level free list
  ASSERT_TRUE(Put(tree, 8, 80));
  EXPECT_EQ(tree.GetTree().GetRoot(), root);
  EXPECT_EQ(LoadLE32(tree.m_pHead + BTREE_HEAD_FIXED + 2), 0u);
  EXPECT_EQ(m_file.GetLength(), length);
}

TEST_F(BTreeTest, InsertionFlagsDecideAboutEqualKeys) {
  struct Case {
    int flags;
    DWORD value;
    BOOL accepted;
  } cases[] = {
      {BTREE_INSERT_UNIQUE, 2, FALSE},                        // equal key
      {BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE, 2, TRUE},  // equal key, other value
      {BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE, 1, FALSE}, // equal key and value
      {BTREE_INSERT_BYVALUE, 1, TRUE},                        // duplicates admitted
      {0, 1, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    CBTree tree(4);
    ASSERT_TRUE(Put(tree, 5, 1));
    EXPECT_EQ(Put(tree, 5, c.value, c.flags), c.accepted);
    EXPECT_EQ(tree.GetTotal(), c.accepted ? 2u : 1u);
    EXPECT_EQ(Walk(tree).size(), tree.GetTotal());
  }
}

TEST_F(BTreeTest, EqualKeysKeepInsertionOrderBehindOrReverseInFront) {
  for (int flags : {BTREE_INSERT_AFTER, BTREE_INSERT_BEFORE}) {
    SCOPED_TRACE(flags);
    CBTree tree(4);
    std::vector<DWORD> values;
    // Enough equal keys to spread over several nodes, between other keys.
    for (DWORD v = 1; v <= 100; v++) {
      ASSERT_TRUE(Put(tree, v % 3 == 0 ? 50 : v * 1000, v, flags));
      if (v % 3 == 0) values.push_back(v);
    }
    if (flags == BTREE_INSERT_BEFORE) std::reverse(values.begin(), values.end());
    std::vector<DWORD> got;
    for (auto& [key, value] : Walk(tree))
      if (key == 50) got.push_back(value);
    EXPECT_EQ(got, values);
  }
}

TEST_F(BTreeTest, EqualKeysWithTheSameInsertedEntryKeepTheirOwnExtraField) {
  CBTree tree(4);
  Entry e(4);
  e.SetKeyULong(9);
  e->SetValue(1);
  e->SetExtra(111);
  CCompareULong k(e.Item());
  ASSERT_TRUE(tree.Insert(&m_file, &k, nullptr, 0));
  e->SetValue(2);
  e->SetExtra(222);
  ASSERT_TRUE(tree.Insert(&m_file, &k, nullptr, 0));
  EXPECT_EQ(e->GetExtra(), 222u);  // the caller's entry is left as it was
  CSearchPath path(4);
  std::multiset<DWORD> extras;
  for (BOOL ok = tree.GetFirst(&m_file, e.Item(), &path); ok; ok = tree.GetNext(&m_file, e.Item(), &path))
    extras.insert(e->GetExtra());
  EXPECT_EQ(extras, (std::multiset<DWORD>{111, 222}));
}

TEST_F(BTreeTest, SearchModesPlaceThePath) {
  CBTree tree(4);
  for (DWORD k = 10; k <= 1000; k += 10) ASSERT_TRUE(Put(tree, k, k));
  for (DWORD v = 1; v <= 40; v++) ASSERT_TRUE(Put(tree, 500, 5000 + v, BTREE_INSERT_AFTER));
  Entry e(4);
  CCompareULong k(e.Item());
  CSearchPath path(4);

  e.SetKeyULong(455);  // absent: mode 2 returns 0, GetNext gives the first greater key
  EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_FIRST, 0, &path), 0);
  ASSERT_TRUE(tree.GetNext(&m_file, e.Item(), &path));
  EXPECT_EQ(e.KeyULong(), 460u);

  e.SetKeyULong(500);  // mode 2: just before the first of the equal keys
  EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_FIRST, 0, &path), 0);
  ASSERT_TRUE(tree.GetNext(&m_file, e.Item(), &path));
  EXPECT_EQ(e->GetValue(), 500u);

  e.SetKeyULong(500);  // mode 4: on the last equal key
  EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_LAST, 0, &path), 0);
  EXPECT_EQ(path.CurItem()->GetValue(), 5040u);

  for (DWORD want : {500u, 5001u, 5023u, 5040u}) {  // mode 0x11: one given entry among equal keys
    e.SetKeyULong(500);
    e->SetValue(want);
    EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_FINDVALUE | BTREE_SEARCH_EXACT, 0, &path), 1);
    EXPECT_EQ(path.CurItem()->GetValue(), want);
  }
  e.SetKeyULong(500);
  e->SetValue(4999);
  EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_FINDVALUE | BTREE_SEARCH_EXACT, 0, &path), 0);

  e.SetKeyULong(730);  // mode 1: exact, the entry copied out
  e->SetValue(0);
  EXPECT_EQ(tree.Search(&m_file, &k, BTREE_SEARCH_EXACT, 0, &path), 1);
  EXPECT_EQ(e->GetValue(), 730u);
}

TEST_F(BTreeTest, ReadHeadRefusesAHeadThatIsNotThisIndex) {
  int twoKeys[] = {4, 0};
  CBTree made(2, twoKeys);
  DWORD at = 0;
  ASSERT_TRUE(made.CreateHead(&m_file, &at));
  const DWORD dataSize = made.HeadSize();
  ASSERT_EQ(dataSize, 22u + 18u);
  {
    CBTree same(2, twoKeys);
    EXPECT_TRUE(same.ReadHead(&m_file, at));
  }
  struct Case {
    const char* what;
    size_t offset;  // into the block (tag at 0)
    BYTE value;
    int levels;
    int keySize0;
  } cases[] = {
      {"wrong tag", 0, 3, 2, 4},
      {"first byte not 3", 2, 4, 2, 4},
      {"magic not BTR", 5, 'X', 2, 4},
      {"level count 8", 6, 8, 2, 4},
      {"stored level count 1, index of 2", 6, 1, 2, 4},
      {"stored level count 2, index of 1", 0xFFFF, 0, 1, 4},
      {"key size differs", 0xFFFF, 0, 2, 8},
  };
  std::vector<BYTE> good = storagetest::FileBytes(m_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bytes = good;
    if (c.offset != 0xFFFF) bytes[at + c.offset] = c.value;
    m_file.WriteAt(0, bytes.data(), (UINT)bytes.size());
    int sizes[] = {c.keySize0, 0};
    CBTree tree(c.levels, sizes);
    for (DWORD k = 1; k <= 3; k++) ASSERT_TRUE(Put(tree, k, k));  // something in memory to keep
    EXPECT_FALSE(tree.ReadHead(&m_file, at));
    EXPECT_STRNE(tree.GetLastErrorText(), "");
    EXPECT_EQ(tree.GetTree().GetCount(), 3u);  // the head in memory is unchanged
    EXPECT_EQ(tree.GetTotal(), 3u);
  }
}

TEST_F(BTreeTest, HeadRoundTripsThroughFlushAndRead) {
  int keys[] = {4, 0};
  CBTree tree(2, keys);
  DWORD at = 0;
  ASSERT_TRUE(tree.CreateHead(&m_file, &at));
  std::vector<BYTE> b = storagetest::FileBytes(m_file);
  const BYTE head[] = {8, 0, 3, 'B', 'T', 'R', 2, 0};
  EXPECT_TRUE(std::equal(head, head + 8, b.begin() + at));
  EXPECT_EQ(b[at + 2 + 22 + 6], 32);                  // node capacity
  EXPECT_EQ(LoadLE16(&b[at + 2 + 22 + 7]), 8);        // node depth
  EXPECT_EQ(LoadLE16(&b[at + 2 + 22 + 9]), 0);        // level 1 key size
  for (DWORD k = 1; k <= 100; k++) ASSERT_TRUE(Put(tree, k, k));
  ASSERT_TRUE(tree.FlushHead(&m_file));
  CBTree again(2, keys);
  ASSERT_TRUE(again.ReadHead(&m_file, at));
  EXPECT_EQ(again.GetTree().GetRoot(), tree.GetTree().GetRoot());
  EXPECT_EQ(again.GetTree().GetCount(), 100u);
  EXPECT_EQ(again.GetTotal(), 100u);
  BTREE_FILEHEADEX info;
  memset(info.m_bytes, 0xAB, sizeof info.m_bytes);
  again.GetInfo(info);
  EXPECT_EQ(LoadLE16(info.m_bytes + 4), 2);
  EXPECT_EQ(LoadLE32(info.m_bytes + 14), 100u);
  EXPECT_EQ(info.m_bytes[40], 0xAB);  // behind 22 + 9 * 2 bytes: kept
}

// Random insertions, deletions and searches of 8-byte keys against a std::
// reference; every node is checked after each round.
TEST_F(BTreeTest, AgreesWithAReferenceModel) {
  const uint32_t seed = storagetest::TestSeed();
  std::mt19937 rng(seed);
  CBTree tree(8);
  ASSERT_TRUE(tree.CreateHead(&m_file));
  std::set<std::pair<ULONGLONG, DWORD>> model;
  Entry e(8);
  CCompareBytes key(e.Item());
  CSearchPath path(8);
  auto set = [&](ULONGLONG k, DWORD v) {
    e.Clear();
    e.SetKeyBig(k);
    e->SetValue(v);
  };
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    for (int op = 0; op < 1500; op++) {
      ULONGLONG k = rng() % 600;  // few keys: many equal keys with different values
      DWORD v = rng() % 50;
      int what = rng() % 10;
      if (what < 6) {
        set(k, v);
        BOOL ok = tree.Insert(&m_file, &key, &path, BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE);
        EXPECT_EQ(ok, model.insert({k, v}).second);
      } else if (what < 9 && !model.empty()) {
        auto it = model.lower_bound({k, v});
        if (it == model.end()) it = model.begin();
        set(it->first, it->second);
        ASSERT_TRUE(tree.Delete(&m_file, &key, &path, BTREE_DELETE_BYVALUE));
        model.erase(it);
      } else {
        set(k, 0);
        int r = tree.Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, &path);
        auto it = model.lower_bound({k, 0});
        EXPECT_EQ(r, (it != model.end() && it->first == k) ? 1 : 0);
      }
    }
    ASSERT_EQ(tree.GetTotal(), model.size());
    CTreeChecker check(m_file, 8, storagetest::BytesThenValue(8));
    EXPECT_EQ(check.Check(tree.GetTree().GetRoot()), model.size());
    // Forward and backward walks give the model's order.
    std::vector<std::pair<ULONGLONG, DWORD>> forward, backward;
    path.Reset();
    for (BOOL ok = tree.GetFirst(&m_file, e.Item(), &path); ok; ok = tree.GetNext(&m_file, e.Item(), &path))
      forward.push_back({e.KeyBig(), e->GetValue()});
    path.Reset();
    for (BOOL ok = tree.GetLast(&m_file, e.Item(), &path); ok;
         ok = tree.GetTree().GetPrev(&m_file, e.Item(), &path))
      backward.push_back({e.KeyBig(), e->GetValue()});
    std::reverse(backward.begin(), backward.end());
    std::vector<std::pair<ULONGLONG, DWORD>> want(model.begin(), model.end());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
  }
}

// Look-ups that start from the path the last one left (its leaf or a node
// above), mixed with inserts, deletes, value changes and walks through the
// same path and through another: each answer is the model's, the path left
// leads on to the model's next key, and a node the file no longer holds is
// never trusted.
TEST_F(BTreeTest, LookUpsFromTheLastPathAgreeWithAReferenceModel) {
  const uint32_t seed = storagetest::TestSeed();
  std::mt19937 rng(seed);
  CBlockFile cached;
  ASSERT_TRUE(cached.Open(Path("cached.qid").c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  ASSERT_TRUE(cached.IsCached());
  ASSERT_EQ(cached.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u);
  CBTree tree(4);
  ASSERT_TRUE(tree.CreateHead(&cached));
  std::map<DWORD, DWORD> model;
  Entry e(4);
  CCompareULong key(e.Item());
  CSearchPath path(4), other(4);
  auto set = [&](DWORD k, DWORD v) {
    e.Clear();
    e.SetKeyULong(k);
    e->SetValue(v);
  };
  int fromLeaf = 0;
  auto lookUp = [&](DWORD from, DWORD to) {
    // Runs of neighbouring keys, as records are read one after another.
    for (DWORD n = from; n <= to; n++) {
      set(n, 0);
      int r = tree.SearchFromLastPath(&cached, &key, &path);
      if (r == 1)
        ++fromLeaf;
      else
        r = tree.Search(&cached, &key, BTREE_SEARCH_EXACT, 0, &path);
      const auto it = model.find(n);
      ASSERT_EQ(r, it != model.end() ? 1 : 0) << n;
      if (r == 1) {
        EXPECT_EQ(e->GetValue(), it->second) << n;
        if (rng() % 8 == 0) {
          // The path is the one a search from the root leaves.
          const auto next = std::next(it);
          ASSERT_EQ(tree.GetNext(&cached, e.Item(), &path), next != model.end()) << n;
          if (next != model.end()) EXPECT_EQ(e.KeyULong(), next->first) << n;
        }
      }
    }
  };
  for (int op = 0; op < 4000; op++) {
    SCOPED_TRACE(op);
    const DWORD k = 10 + rng() % 1500;
    lookUp(k - 10, k + 10);
    // A change near the keys just read, through the reading path or another.
    const DWORD c = k - 10 + rng() % 21;
    const int what = rng() % 8;
    CSearchPath& changer = (rng() & 1) ? path : other;
    if (what < 4) {
      set(c, rng());
      const DWORD value = e->GetValue();
      EXPECT_EQ(tree.Insert(&cached, &key, &changer, BTREE_INSERT_UNIQUE), model.emplace(c, value).second);
    } else if (what < 6) {
      set(c, 0);
      EXPECT_EQ(tree.Delete(&cached, &key, &changer, 0), model.erase(c) == 1);
    } else if (what < 7 && model.count(c)) {
      // The same key with a new value: a stale copy of its leaf shows the old one.
      set(c, 0);
      ASSERT_TRUE(tree.Delete(&cached, &key, &changer, 0));
      set(c, model[c] = rng());
      ASSERT_TRUE(tree.Insert(&cached, &key, &changer, BTREE_INSERT_UNIQUE));
    } else {
      path.Reset();
      for (BOOL ok = tree.GetFirst(&cached, e.Item(), &path); ok && rng() % 50;
           ok = tree.GetNext(&cached, e.Item(), &path)) {
      }
    }
    lookUp(k - 10, k + 10);
  }
  EXPECT_GT(fromLeaf, 40000);  // the path answered most look-ups
  cached.WriteBack();  // the checker reads the file itself
  CTreeChecker check(cached, 4, storagetest::ULongKeys());
  EXPECT_EQ(check.Check(tree.GetTree().GetRoot()), model.size());
  // Without a cache another handle may change the file: no path answers.
  CBTree plain(4);
  ASSERT_TRUE(plain.CreateHead(&m_file));
  set(5, 7);
  ASSERT_TRUE(plain.Insert(&m_file, &key, &path, BTREE_INSERT_UNIQUE));
  set(5, 0);
  ASSERT_EQ(plain.Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, &path), 1);
  EXPECT_EQ(plain.SearchFromLastPath(&m_file, &key, &path), 0);
}

// Keys of 256 bytes, whose nodes take pages of their own, through caches of
// 8 pages (full at once: the leaves a search reads are not kept, the room
// behind an inner node's entries is let go) and of more pages than the
// file has, against a model: searches, the walk on from a search's path,
// insertions and deletions give the model's answers, and every file ends
// byte for byte the file of the same operations without a cache.
TEST_F(BTreeTest, LargeKeysThroughSmallAndLargeCachesAgreeWithAModel) {
  const uint32_t seed = storagetest::TestSeed();
  const int K = 256;
  const DWORD savedPages = CBlockFile::GetCachePages();
  auto run = [&](const char* name, DWORD pages) -> std::vector<BYTE> {
    SCOPED_TRACE(name);
    std::mt19937 rng(seed);
    CBlockFile::SetCachePages(pages);
    CBlockFile file;
    const UINT share = pages ? CFile::shareExclusive : 0;
    EXPECT_TRUE(file.Open(Path(name).c_str(), CFile::modeCreate | CFile::modeReadWrite | share));
    EXPECT_EQ(file.IsCached(), pages != 0);
    EXPECT_EQ(file.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u);
    CBTree tree(K);
    EXPECT_TRUE(tree.CreateHead(&file));
    std::set<ULONGLONG> model;
    Entry e(K);
    CCompareBytes key(e.Item());
    CSearchPath path(K), changer(K);
    auto set = [&](ULONGLONG k) {
      e.Clear();
      e.SetKeyBig(k);
      e->SetValue(DWORD(k * 7));
    };
    for (int op = 0; op < 6000 && !testing::Test::HasFailure(); op++) {
      const ULONGLONG k = rng() % 2500;
      const int what = rng() % 10;
      set(k);
      if (what < 4) {
        EXPECT_EQ(tree.Insert(&file, &key, &changer, BTREE_INSERT_UNIQUE), model.insert(k).second) << op;
      } else if (what < 6) {
        EXPECT_EQ(tree.Delete(&file, &key, &changer, 0), model.erase(k) == 1) << op;
      } else {
        const int r = tree.Search(&file, &key, BTREE_SEARCH_EXACT, 0, &path);
        EXPECT_EQ(r, model.count(k) ? 1 : 0) << op;
        if (r == 1) EXPECT_EQ(e->GetValue(), DWORD(k * 7)) << op;
        // The path a search leaves leads on to the next keys.
        auto next = model.upper_bound(k);
        for (int step = 0; r == 1 && step < 3; step++, next++) {
          EXPECT_EQ(tree.GetNext(&file, e.Item(), &path), next != model.end()) << op;
          if (next == model.end()) break;
          EXPECT_EQ(e.KeyBig(), *next) << op;
        }
      }
    }
    EXPECT_EQ(tree.GetTotal(), model.size());
    EXPECT_TRUE(tree.FlushHead(&file));
    file.Close();
    CBlockFile::SetCachePages(savedPages);
    CFile in;
    EXPECT_TRUE(in.Open(Path(name).c_str(), CFile::modeRead));
    return storagetest::FileBytes(in);
  };
  const std::vector<BYTE> plain = run("plain.qid", 0);
  EXPECT_GT(plain.size(), 60u * 4096);  // many more pages than the small cache
  EXPECT_TRUE(run("small.qid", 8) == plain);
  EXPECT_TRUE(run("large.qid", 4096) == plain);
}

// A tree of many random 8-byte keys survives a close and reopen; deleting a
// random half and inserting it again reuses the freed nodes.
TEST_F(BTreeTest, ScaleRunReopensAndReusesFreedNodes) {
  const int N = 50000;
  const uint32_t seed = storagetest::TestSeed();
  std::mt19937_64 rng(seed);
  std::vector<std::pair<ULONGLONG, DWORD>> keys;
  std::set<ULONGLONG> seen;
  while ((int)keys.size() < N) {
    ULONGLONG k = rng();
    if (seen.insert(k).second) keys.push_back({k, (DWORD)keys.size() + 1});
  }
  Entry e(8);
  CCompareBytes key(e.Item());
  CSearchPath path(8);
  DWORD headAt = 0;
  {
    CBTree tree(8);
    ASSERT_TRUE(tree.CreateHead(&m_file, &headAt));
    for (auto& [k, v] : keys) {
      e.SetKeyBig(k);
      e->SetValue(v);
      ASSERT_TRUE(tree.Insert(&m_file, &key, &path, BTREE_INSERT_UNIQUE));
    }
    ASSERT_TRUE(tree.FlushHead(&m_file));
  }
  m_file.Close();
  ASSERT_TRUE(m_file.Open(m_path.c_str(), CFile::modeReadWrite));
  CBTree tree(8);
  ASSERT_TRUE(tree.ReadHead(&m_file, headAt));
  // Checks every node and the walk; returns the node count and the length
  // of the free node list.
  auto checkAll = [&](size_t expected) {
    CTreeChecker check(m_file, 8, storagetest::BytesThenValue(8));
    EXPECT_EQ(check.Check(tree.GetTree().GetRoot()), expected);
    size_t n = 0;
    ULONGLONG prev = 0;
    path.Reset();
    for (BOOL ok = tree.GetFirst(&m_file, e.Item(), &path); ok; ok = tree.GetNext(&m_file, e.Item(), &path)) {
      if (n) {
        EXPECT_LT(prev, e.KeyBig());
      }
      prev = e.KeyBig();
      n++;
    }
    EXPECT_EQ(n, expected);
    EXPECT_EQ(tree.GetTotal(), expected);
    return std::pair<DWORD, DWORD>{check.Nodes(), check.FreeListLength(LoadLE32(tree.m_pHead + BTREE_HEAD_FIXED + 2))};
  };
  auto [nodesBefore, freeBefore] = checkAll(N);
  EXPECT_EQ(freeBefore, 0u);

  std::shuffle(keys.begin(), keys.end(), rng);
  for (int i = 0; i < N / 2; i++) {
    e.SetKeyBig(keys[i].first);
    ASSERT_TRUE(tree.Delete(&m_file, &key, &path, 0));
  }
  auto [nodesHalf, freeHalf] = checkAll(N - N / 2);
  EXPECT_EQ(nodesHalf + freeHalf, nodesBefore);  // merged nodes wait on the free list
  ULONGLONG length = m_file.GetLength();
  for (int i = 0; i < N / 2; i++) {
    e.SetKeyBig(keys[i].first);
    e->SetValue(keys[i].second);
    ASSERT_TRUE(tree.Insert(&m_file, &key, &path, BTREE_INSERT_UNIQUE));
  }
  auto [nodesAfter, freeAfter] = checkAll(N);
  // New node blocks are appended only once the free list is used up, and
  // only as many as the tree now has more nodes than before. That depends on
  // how full the nodes ended up (0 to about 1% of the nodes over many seeds),
  // not on the size of the half that came back.
  const DWORD block = NodeDataSize(8) + 3;
  ULONGLONG grown = (m_file.GetLength() - length) / block;
  EXPECT_EQ((m_file.GetLength() - length) % block, 0u);
  if (grown > 0) {
    EXPECT_EQ(freeAfter, 0u);
  }
  EXPECT_EQ(nodesAfter + freeAfter, nodesBefore + grown);
  EXPECT_LE(grown, nodesBefore / 50);
  for (int i = 0; i < 200; i++) {  // every key is found with its value
    e.SetKeyBig(keys[i * 97 % N].first);
    ASSERT_EQ(tree.Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, &path), 1);
    EXPECT_EQ(e->GetValue(), keys[i * 97 % N].second);
  }
}

// Destroying an index inside a file with a free-space index gives every
// node block back; the freed blocks are joined.
TEST_F(BTreeTest, DestroyGivesEveryNodeBack) {
  CSpaceBTree space(TRUE);
  m_file.m_pSpaceTree = &space;
  int keys[] = {4, 0};
  CBTree tree(2, keys);
  ASSERT_TRUE(tree.CreateHead(&m_file));
  Entry upper(4), lower(0);
  CCompareULong k0(upper.Item());
  CCompareItem k1(lower.Item());
  CCompareItem* multi[] = {&k0, &k1};
  for (DWORD i = 0; i < 3000; i++) {
    upper.SetKeyULong(i % 40);
    lower->SetValue(i + 1);
    ASSERT_TRUE(tree.InsertMulti(&m_file, multi, nullptr, BTREE_INSERT_BYVALUE));
  }
  ASSERT_TRUE(tree.Destroy(&m_file));
  // The free-space index's own node blocks (its tree and its free list).
  std::set<DWORD> spaceNodes;
  std::function<void(DWORD)> collect = [&](DWORD pos) {
    CPathNode node;
    node.Allocate(4);
    ASSERT_TRUE(space.GetTree().LoadNode(&m_file, pos, &node));
    spaceNodes.insert(pos);
    if (node.m_nLeftChild) collect(node.m_nLeftChild);
    for (int i = 0; i < node.m_nCount; i++)
      if (node.Item(i)->GetChild()) collect(node.Item(i)->GetChild());
  };
  if (space.GetTree().GetRoot()) collect(space.GetTree().GetRoot());
  std::vector<BYTE> b = storagetest::FileBytes(m_file);
  for (DWORD free = LoadLE32(space.m_pHead + BTREE_HEAD_FIXED + 2); free; free = LoadLE32(&b[free + 2]))
    spaceNodes.insert(free);
  // Walking the file block by block meets only free blocks and those nodes:
  // every block of the destroyed index is free.
  size_t at = 35, freeBlocks = 0;
  while (at < b.size()) {
    if (b[at] == 0) {
      at += LoadLE32(&b[at + 1]) + 2;
      freeBlocks++;
      continue;
    }
    ASSERT_TRUE(spaceNodes.count((DWORD)at)) << "block in use at " << at;
    at += 2 + b[at + 1] + 517 + 1;
  }
  EXPECT_EQ(at, b.size());
  EXPECT_EQ(space.GetTotal(), freeBlocks);
  m_file.m_pSpaceTree = nullptr;
}

}  // namespace
