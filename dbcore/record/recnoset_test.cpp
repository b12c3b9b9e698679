// Record-number sets: node splits and appends as laid out in memory, the set
// operators' edge cases, walks, the file form, index items, a differential
// run against std::map and deep unbalanced trees.
#include "dbcore/record/recnoset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "platform/testsupport.h"
#include "platform/testvecfile.h"

namespace {

struct Model {
  DWORD hit;
  int flag;
};
using ModelSet = std::map<DWORD, Model>;

// Checks the four invariants without recursion and returns the entries in
// walk order.
std::vector<RECNO> CheckedEntries(const CRecNoSet& set) {
  std::vector<RECNO> out;
  const CRecNoNode* root = set.GetRoot();
  if (root == nullptr) {
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(set.GetHitNum(), 0u);
    return out;
  }
  DWORD hits = 0;
  std::vector<const CRecNoNode*> stack;
  const CRecNoNode* node = root;
  while (node != nullptr || !stack.empty()) {
    while (node != nullptr) {
      stack.push_back(node);
      node = node->m_pLeft;
    }
    node = stack.back();
    stack.pop_back();
    EXPECT_GE(node->m_nCount, 0);
    EXPECT_LE(node->m_nCount, RECNONODE_SIZE);
    if (node != root) {
      EXPECT_GT(node->m_nCount, 0) << "an empty node below the root";
    }
    if (node == root && node->m_nCount == 0) {
      EXPECT_EQ(node->m_pLeft, nullptr);
      EXPECT_EQ(node->m_pRight, nullptr);
    }
    DWORD nodeHits = 0;
    for (int i = 0; i < node->m_nCount; i++) {
      if (!out.empty()) {
        EXPECT_LT(out.back().m_nNo, node->m_aNo[i].m_nNo) << "walk not strictly ascending";
      }
      out.push_back(node->m_aNo[i]);
      nodeHits += node->m_aNo[i].m_nHit;
    }
    EXPECT_EQ(node->m_nHitNum, nodeHits) << "node hit sum";
    hits += nodeHits;
    node = node->m_pRight;
  }
  EXPECT_EQ(set.GetCount(), out.size());
  EXPECT_EQ(set.GetHitNum(), hits);
  return out;
}

void ExpectSame(const CRecNoSet& set, const ModelSet& model) {
  std::vector<RECNO> entries = CheckedEntries(set);
  ASSERT_EQ(entries.size(), model.size());
  size_t i = 0;
  for (const auto& [no, m] : model) {
    ASSERT_EQ(entries[i].m_nNo, no);
    ASSERT_EQ(entries[i].m_nHit, m.hit) << "entry " << no;
    ASSERT_EQ(entries[i].m_cFlag, m.flag) << "entry " << no;
    i++;
  }
}

uint32_t TestSeed() {
  const char* fixed = getenv("QEL_SEED");
  uint32_t seed = fixed ? static_cast<uint32_t>(strtoul(fixed, nullptr, 10)) : std::random_device{}();
  printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  return seed;
}

std::vector<DWORD> Numbers(CRecNoSet& set) {
  std::vector<DWORD> out;
  set.GetAll([](LONG_PTR v, RECNO& r) {
    reinterpret_cast<std::vector<DWORD>*>(v)->push_back(r.m_nNo);
    return 1;
  }, reinterpret_cast<LONG_PTR>(&out));
  return out;
}

void AddAll(CRecNoSet& set, std::initializer_list<DWORD> numbers) {
  for (DWORD n : numbers) set.AddNo(RECNO(n));
}

TEST(RecNoTest, EntriesCompareByNumberOnlyAndRangesCountInclusively) {
  RECNO a(7, 3, 1), b(7, 9, 0), c(8);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a < c && c > a && a <= b && a >= b && a != c);
  a = 9u;
  EXPECT_EQ(a.m_nNo, 9u);
  EXPECT_EQ(a.m_nHit, 3u);
  EXPECT_EQ(a.m_cFlag, 1);
  EXPECT_EQ(RECNO(0, 1, 0x101).m_cFlag, 1);  // only the low byte of the mark
  EXPECT_EQ(CRange(5, 5).Count(), 1u);
  EXPECT_EQ(CRange().Count(), 1u);
  EXPECT_EQ(CRange(3, 10).Count(), 8u);
}

TEST(RecNoSetTest, SaveFileWritesNineBytesPerEntryAscending) {
  CRecNoSet set;
  set.AddNo(RECNO(7, 1, 0));
  set.AddNo(RECNO(3, 2, 0));
  std::vector<BYTE> bytes = qeltest::Store([&](CArchive& ar) { EXPECT_EQ(set.SaveFile(ar), 1); });
  EXPECT_EQ(bytes, qeltest::Bytes({0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}));
  CRecNoSet empty;
  EXPECT_TRUE(qeltest::Store([&](CArchive& ar) { empty.SaveFile(ar); }).empty());
}

TEST(RecNoSetTest, AddingAPresentNumberKeepsTheStoredEntry) {
  CRecNoSet set;
  EXPECT_EQ(set.GetHead().m_nNo, 0u);
  EXPECT_EQ(set.GetHead().m_nHit, 1u);
  EXPECT_EQ(set.AddNo(RECNO(5, 4, 1)), 1);
  EXPECT_EQ(set.AddNo(RECNO(5, 9, 0)), 0);
  EXPECT_EQ(set.GetCount(), 1u);
  EXPECT_EQ(set.GetHitNum(), 4u);
  EXPECT_EQ(set.GetHead().m_nHit, 4u);
  EXPECT_EQ(set.GetHead().m_cFlag, 1);
  EXPECT_TRUE(set.Search(RECNO(5)));
  EXPECT_FALSE(set.Search(RECNO(6)));
}

TEST(RecNoSetTest, AppendingUsesTheCursorAndRefusesRepeats) {
  CRecNoSet set;
  CRecNoNode* last = nullptr;
  for (DWORD n = 1; n <= 32; n++) ASSERT_EQ(set.AppendNo(RECNO(n * 2), last), 1);
  EXPECT_EQ(set.AppendNo(RECNO(64), last), 0);  // the same number again
  EXPECT_EQ(set.GetCount(), 32u);
  EXPECT_EQ(set.GetRoot()->m_pRight, nullptr);
  ASSERT_EQ(set.AppendNo(RECNO(70), last), 1);  // the 33rd opens a right child
  ASSERT_NE(set.GetRoot()->m_pRight, nullptr);
  EXPECT_EQ(last, set.GetRoot()->m_pRight);
  EXPECT_EQ(set.GetRoot()->m_pRight->m_nCount, 1);
  EXPECT_EQ(set.IsLinear(), 1);
  CRecNoNode* none = nullptr;
  EXPECT_EQ(set.AppendNo(RECNO(100), none), 0);  // entries but no cursor
  // A number that does not go behind the cursor is placed in order.
  EXPECT_EQ(set.AppendNo(RECNO(5), last), 1);
  CheckedEntries(set);
  EXPECT_TRUE(set.Search(RECNO(5)));
}

TEST(RecNoSetTest, AFullNodeSendsItsSmallestOrLargestEntryOn) {
  // A full node of 10, 20, ... 320; the inserted number lands at the
  // position named in the comment.
  struct Case {
    DWORD inserted;
    bool goesLeft;
    DWORD departing;
  } cases[] = {
      {1, true, 1},       // position 0: the new number itself goes left
      {165, true, 10},    // position 16: the smallest entry goes left
      {175, false, 320},  // position 17: the largest goes right
      {999, false, 999},  // position 32: the new number goes right
  };
  for (const Case& c : cases) {
    CRecNoSet set;
    for (DWORD n = 1; n <= 32; n++) set.AddNo(RECNO(n * 10, n));
    ASSERT_EQ(set.AddNo(RECNO(c.inserted, 7)), 1);
    const CRecNoNode* root = set.GetRoot();
    const CRecNoNode* child = c.goesLeft ? root->m_pLeft : root->m_pRight;
    ASSERT_NE(child, nullptr) << c.inserted;
    EXPECT_EQ(c.goesLeft ? root->m_pRight : root->m_pLeft, nullptr);
    ASSERT_EQ(child->m_nCount, 1);
    EXPECT_EQ(child->m_aNo[0].m_nNo, c.departing);
    EXPECT_EQ(root->m_nCount, 32);
    CheckedEntries(set);
  }
}

TEST(RecNoSetTest, IntersectionAndDifferenceEdgeCases) {
  {  // with a set that has no root: no root, counts 0
    CRecNoSet set, none;
    AddAll(set, {1, 2, 3});
    set &= none;
    EXPECT_EQ(set.GetRoot(), nullptr);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_EQ(set.GetHitNum(), 0u);
  }
  {  // an emptied root pulls up a node of its subtree
    CRecNoSet set, other;
    for (DWORD n = 100; n < 132; n++) set.AddNo(RECNO(n));
    set.AddNo(RECNO(50));  // full root: 50 goes to a new left child
    ASSERT_NE(set.GetRoot()->m_pLeft, nullptr);
    other.AddNo(RECNO(50));
    set &= other;
    ASSERT_NE(set.GetRoot(), nullptr);
    EXPECT_EQ(Numbers(set), std::vector<DWORD>({50}));
    EXPECT_EQ(set.GetRoot()->m_pLeft, nullptr);
    CheckedEntries(set);
  }
  {  // nothing left at all: no root
    CRecNoSet set, other;
    AddAll(set, {1, 2, 3});
    AddAll(other, {1, 2, 3, 4});
    set -= other;
    EXPECT_EQ(set.GetRoot(), nullptr);
    EXPECT_EQ(set.GetCount(), 0u);
  }
  {  // the receiving set's entries stay in a union and an intersection
    CRecNoSet set, other;
    set.AddNo(RECNO(4, 10, 1));
    other.AddNo(RECNO(4, 20, 0));
    other.AddNo(RECNO(5, 3, 0));
    set |= other;
    set &= other;
    std::vector<RECNO> entries = CheckedEntries(set);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_nHit, 10u);
    EXPECT_EQ(entries[0].m_cFlag, 1);
    EXPECT_EQ(set.GetHitNum(), 13u);
  }
  {  // a set combined with itself
    CRecNoSet set;
    AddAll(set, {1, 2});
    set |= set;
    set &= set;
    EXPECT_EQ(set.GetCount(), 2u);
    set -= set;
    EXPECT_EQ(set.GetCount(), 0u);
  }
  {  // RemoveAll keeps an empty root that counts as empty everywhere
    CRecNoSet set, other;
    AddAll(set, {1, 2, 3});
    AddAll(other, {2, 9});
    set.RemoveAll();
    ASSERT_NE(set.GetRoot(), nullptr);
    EXPECT_EQ(set.GetHead().m_nNo, 0u);
    EXPECT_EQ(set.GetAll([](LONG_PTR, RECNO&) { return 0; }, 0), 1);
    set |= other;
    EXPECT_EQ(Numbers(set), std::vector<DWORD>({2, 9}));
  }
}

TEST(RecNoSetTest, AUnionIntoAnAppendedSetEndsItsLinearForm) {
  CRecNoSet set, smaller;
  CRecNoNode* last = nullptr;
  for (DWORD n = 1000; n < 1100; n++) set.AppendNo(RECNO(n), last);
  for (DWORD n = 1; n < 100; n++) smaller.AddNo(RECNO(n));
  EXPECT_EQ(set.IsLinear(), 1);
  set |= smaller;
  EXPECT_EQ(set.IsLinear(), 0);
  EXPECT_EQ(CheckedEntries(set).size(), 199u);
  // The destructor frees every node; the leak checker watches.
}

TEST(RecNoSetTest, WalksVisitInOrderAndStopOnZero) {
  CRecNoSet set;
  for (DWORD n : {50, 10, 40, 20, 30}) set.AddNo(RECNO(n));
  std::vector<std::pair<DWORD, DWORD>> seen;
  auto byIndex = [](LONG_PTR v, RECNO& r, DWORD index) {
    auto* out = reinterpret_cast<std::vector<std::pair<DWORD, DWORD>>*>(v);
    out->push_back({r.m_nNo, index});
    return out->size() < 3 ? 1 : 0;
  };
  EXPECT_EQ(set.GetAllByIndex(byIndex, reinterpret_cast<LONG_PTR>(&seen)), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, DWORD>>{{10, 0}, {20, 1}, {30, 2}}));
  std::vector<DWORD> reverse;
  EXPECT_EQ(set.GetAllReverse([](LONG_PTR v, RECNO& r) {
    reinterpret_cast<std::vector<DWORD>*>(v)->push_back(r.m_nNo);
    return 1;
  }, reinterpret_cast<LONG_PTR>(&reverse)), 1);
  EXPECT_EQ(reverse, std::vector<DWORD>({50, 40, 30, 20, 10}));
  CArray<RECNO> array;
  EXPECT_EQ(set.GetAllEx([](LONG_PTR, RECNO& r, CArray<RECNO>* a) {
    a->Add(r);
    return 1;
  }, 0, &array), 1);
  EXPECT_EQ(array.GetSize(), 5);
  CRecNoSet empty;
  EXPECT_EQ(empty.GetAll([](LONG_PTR, RECNO&) { return 0; }, 0), 1);
}

TEST(RecNoSetTest, ExchangeSwapsContents) {
  CRecNoSet a, b;
  AddAll(a, {1, 2, 3});
  a.Exchange(b);
  EXPECT_EQ(a.GetRoot(), nullptr);
  EXPECT_EQ(Numbers(b), std::vector<DWORD>({1, 2, 3}));
  EXPECT_EQ(a.IsLinear(), 1);
  EXPECT_EQ(b.IsLinear(), 0);
}

// 100,000 random operations over four sets, each mirrored in a std::map:
// adds, appended sets, unions, intersections, differences, removals and
// exchanges. Contents and node invariants are compared as the run goes.
TEST(RecNoSetTest, AgreesWithAReferenceModel) {
  const uint32_t seed = TestSeed();
  std::mt19937 rng(seed);
  const int SETS = 4;
  CRecNoSet sets[SETS];
  ModelSet models[SETS];
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto randomEntry = [&](DWORD range) {
    return RECNO(static_cast<DWORD>(rng() % range), 1 + rng() % 5, pick(2));
  };
  for (int op = 0; op < 100000; op++) {
    const int a = pick(SETS), b = pick(SETS);
    const DWORD range = op % 1000 < 500 ? 3000 : 300;  // alternate sparse and dense phases
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
        RECNO r = randomEntry(range);
        const bool fresh = models[a].emplace(r.m_nNo, Model{r.m_nHit, r.m_cFlag}).second;
        ASSERT_EQ(sets[a].AddNo(r), fresh ? 1 : 0) << "op " << op;
        break;
      }
      case 8: case 9: {  // a new appended set, united into the target
        CRecNoSet appended;
        ModelSet model;
        CRecNoNode* last = nullptr;
        DWORD n = static_cast<DWORD>(rng() % range);
        for (int k = pick(100); k > 0; k--) {
          RECNO r(n, 1 + rng() % 5, pick(2));
          ASSERT_EQ(appended.AppendNo(r, last), 1);
          model.emplace(n, Model{r.m_nHit, r.m_cFlag});
          n += 1 + static_cast<DWORD>(rng() % 40);
        }
        sets[a] |= appended;
        models[a].insert(model.begin(), model.end());
        break;
      }
      case 10: case 11: case 12:
        sets[a] |= sets[b];
        if (a != b) models[a].insert(models[b].begin(), models[b].end());
        break;
      case 13: case 14: case 15:
        sets[a] &= sets[b];
        for (auto it = models[a].begin(); it != models[a].end();)
          it = models[b].count(it->first) ? std::next(it) : models[a].erase(it);
        break;
      case 16: case 17:
        if (a == b) {
          sets[a] -= sets[b];
          models[a].clear();
          break;
        }
        sets[a] -= sets[b];
        for (const auto& entry : models[b]) models[a].erase(entry.first);
        break;
      case 18: {
        RECNO r = randomEntry(range);
        ASSERT_EQ(sets[a].Search(r), models[a].count(r.m_nNo) ? 1 : 0);
        if (pick(50) == 0) {
          if (pick(2))
            sets[a].RemoveAll();
          else
            sets[a].FreeAll();
          models[a].clear();
        }
        break;
      }
      default:
        sets[a].Exchange(sets[b]);
        std::swap(models[a], models[b]);
        break;
    }
    ASSERT_EQ(sets[a].GetCount(), models[a].size()) << "op " << op;
    if (op % 97 == 0) {
      for (int s = 0; s < SETS; s++) {
        ExpectSame(sets[s], models[s]);
        if (HasFailure()) FAIL() << "op " << op << " set " << s;
      }
    }
  }
  for (int s = 0; s < SETS; s++) ExpectSame(sets[s], models[s]);
}

int Depth(const CRecNoSet& set) {
  int deepest = 0;
  std::vector<std::pair<const CRecNoNode*, int>> stack;
  if (set.GetRoot() != nullptr) stack.push_back({set.GetRoot(), 1});
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->m_pLeft) stack.push_back({node->m_pLeft, depth + 1});
    if (node->m_pRight) stack.push_back({node->m_pRight, depth + 1});
  }
  return deepest;
}

// A descending insert of a million numbers (ten million hold as well; a
// million keeps the run in seconds under the sanitizers) stays a shallow
// tree: each insertion costs a logarithmic walk.
TEST(RecNoSetTest, DescendingAndAscendingInsertsStayShallow) {
  const DWORD N = 1000000;
  CRecNoSet down, up;
  for (DWORD n = N; n > 0; n--) ASSERT_EQ(down.AddNo(RECNO(n * 2)), 1);
  for (DWORD n = 1; n <= N; n++) ASSERT_EQ(up.AddNo(RECNO(n * 3)), 1);
  EXPECT_EQ(down.GetCount(), N);
  EXPECT_LE(Depth(down), 2 * 20 + 4);
  EXPECT_LE(Depth(up), 2 * 20 + 4);
  EXPECT_EQ(down.GetHead().m_nNo, 2u);
  DWORD expected = 2;
  EXPECT_EQ(down.GetAll([](LONG_PTR v, RECNO& r) {
    DWORD& next = *reinterpret_cast<DWORD*>(v);
    if (r.m_nNo != next) return 0;
    next += 2;
    return 1;
  }, reinterpret_cast<LONG_PTR>(&expected)), 1);
  down &= up;  // the multiples of 6
  EXPECT_EQ(down.GetCount(), N / 3);
  down |= up;
  EXPECT_EQ(down.GetCount(), N);
  down -= up;
  EXPECT_EQ(down.GetRoot(), nullptr);
}

// An appended set is one chain of right links as deep as the set is long
// (31,250 nodes here). Walks, copies, set operators and removal run over it
// without recursing; the first insertion deep into it rebuilds it.
TEST(RecNoSetTest, AppendedChainsNeedNoStack) {
  const DWORD N = 1000000;
  CRecNoSet chain, other;
  CRecNoNode* last = nullptr;
  for (DWORD n = 1; n <= N; n++) ASSERT_EQ(chain.AppendNo(RECNO(n * 2), last), 1);
  for (DWORD n = 1; n <= N; n += 3) other.AddNo(RECNO(n * 2));
  EXPECT_EQ(Depth(chain), static_cast<int>(N / RECNONODE_SIZE));
  DWORD total = 0;
  EXPECT_EQ(chain.GetAllReverse([](LONG_PTR v, RECNO&) {
    ++*reinterpret_cast<DWORD*>(v);
    return 1;
  }, reinterpret_cast<LONG_PTR>(&total)), 1);
  EXPECT_EQ(total, N);
  std::vector<BYTE> file = qeltest::Store([&](CArchive& ar) { chain.SaveFile(ar); });
  EXPECT_EQ(file.size(), static_cast<size_t>(N) * RECNO_FORM_SIZE);

  CRecNoSet copy;
  copy |= chain;  // a deep copy, still a chain
  EXPECT_EQ(copy.IsLinear(), 1);
  EXPECT_EQ(Depth(copy), Depth(chain));
  copy &= other;
  EXPECT_EQ(copy.GetCount(), other.GetCount());
  copy -= other;
  EXPECT_EQ(copy.GetRoot(), nullptr);
  chain -= other;
  EXPECT_EQ(chain.GetCount(), N - other.GetCount());
  CheckedEntries(chain);

  ASSERT_EQ(chain.AddNo(RECNO(N * 2 + 1)), 1);  // deep at the end of the chain
  EXPECT_LE(Depth(chain), 2 * 20 + 4);
  EXPECT_EQ(CheckedEntries(chain).size(), N - other.GetCount() + 1);
  // Destructors free what is left; RemoveAll frees all but the root.
  other.RemoveAll();
  EXPECT_EQ(other.GetCount(), 0u);
}

class RecNoIndexTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(m_file.Open(Path("index.qid").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    ASSERT_EQ(m_file.NewBlock(BLOCK_TAG_BASEHEAD, 0, nullptr, 0), 0u);
  }
  CBlockFile m_file;
};

// Under a key of a two-level index lie the numbers of its lower tree; on the
// last level the item's value is the number itself.
TEST_F(RecNoIndexTest, AddFromIndexItemTakesTheNumbersUnderOneKey) {
  int keys[] = {4, 0};
  CBTree index(2, keys);
  ASSERT_TRUE(index.CreateHead(&m_file));
  std::vector<BYTE> upper(NodeItemSize(4)), lower(NodeItemSize(0) + 4);
  CNodeItem* up = reinterpret_cast<CNodeItem*>(upper.data());
  CNodeItem* low = reinterpret_cast<CNodeItem*>(lower.data());
  CCompareULong k0(up);
  CCompareItem k1(low);
  CCompareItem* multi[] = {&k0, &k1};
  for (DWORD no = 1; no <= 200; no++) {
    StoreLE32(up->GetKey(), no % 3);
    low->SetValue(no);
    ASSERT_TRUE(index.InsertMulti(&m_file, multi, nullptr, BTREE_INSERT_BYVALUE));
  }
  CSearchPath paths[2] = {CSearchPath(4), CSearchPath(0)};
  CRecNoSet set;
  set.AddNo(RECNO(1000));
  std::vector<BYTE> found(NodeItemSize(4));
  CNodeItem* item = reinterpret_cast<CNodeItem*>(found.data());
  ASSERT_TRUE(index.GetFirst(&m_file, item, &paths[0]));  // key 0: multiples of 3
  ASSERT_EQ(LoadLE32(item->GetKey()), 0u);
  EXPECT_EQ(set.AddFromIndexItem(&m_file, item, &index.GetTree(), paths), 1);
  std::vector<DWORD> numbers = Numbers(set);
  ASSERT_EQ(numbers.size(), 67u);
  EXPECT_EQ(numbers.front(), 3u);
  EXPECT_EQ(numbers[65], 198u);
  EXPECT_EQ(numbers.back(), 1000u);
  CheckedEntries(set);

  COneLevelBTree last;
  last.Init(&index, 0, 0, 1);
  std::vector<BYTE> leaf(NodeItemSize(0) + 4);
  CNodeItem* numberItem = reinterpret_cast<CNodeItem*>(leaf.data());
  numberItem->SetValue(77);
  CRecNoSet single;
  EXPECT_EQ(single.AddFromIndexItem(&m_file, numberItem, &last, nullptr), 1);
  EXPECT_EQ(Numbers(single), std::vector<DWORD>({77}));
}

}  // namespace
