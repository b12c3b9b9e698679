// The base's number indexes: records inserted at positions of the user's
// order stay at exact positions however often one gap is split, the
// internal-number entries keep their records' order keys, moving ranges,
// and the current order's kinds and sort starts.
#include <gtest/gtest.h>

#include "dbcore/record/recnoset.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbcore/storage/indextest_util.h"
#include "platform/testsupport.h"

using qeltest::CIndexTestBase;
using qeltest::CWalkEntry;
using qeltest::LongItem;
using qeltest::WalkIndex;

namespace {

class NumberIndexes : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    path = Path("order.QEF");
    ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
    CField field;
    field.SetName("n");
    base.SetFieldType(&field, 'I');
    field.SetFlags(field.GetFlags() | FIELD_FLAG_INDEX);
    field.IndexType() = INDEXKIND_EXTERN;
    ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  }

  // Adds a record with value `n` at `position`; mirrors the add in `model`.
  void Add(LONG n, DWORD position) {
    CIndexRecord rec;
    rec.Add(1, TRUE).m_keys.push_back(LongItem(n));
    ASSERT_EQ(base.AddKeys(rec, position), DBERROR_NULL) << base.GetError();
    const size_t at = position == 0 || position > model.size() ? model.size() : position - 1;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), rec.GetRecNo());
  }

  // Every position gives the model's number, and each internal-number entry
  // holds the key of its record's order entry.
  void ExpectOrder() {
    ASSERT_EQ(base.GetRecCount(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(base.ConvertOrderToNo(DWORD(i + 1)), model[i]) << i + 1;
    bool ok = false;
    std::vector<CWalkEntry> order = WalkIndex(base.m_pExtNoIndex, &base.m_file, &ok);
    ASSERT_TRUE(ok);
    std::vector<CWalkEntry> numbers = WalkIndex(base.m_pIntNoIndex, &base.m_file, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(order.size(), numbers.size());
    float last = 0;
    for (const CWalkEntry& e : order) {
      float key;
      memcpy(&key, e.keys[0].data(), 4);
      ASSERT_GT(key, last);
      last = key;
      auto it = std::find_if(numbers.begin(), numbers.end(), [&](const CWalkEntry& n) {
        return LoadLE32(reinterpret_cast<const BYTE*>(n.keys[0].data())) == e.value;
      });
      ASSERT_NE(it, numbers.end());
      ASSERT_EQ(it->keys[0].substr(4, 4), e.keys[0]) << "record " << e.value;
    }
  }

  std::string path;
  CIndexTestBase base;
  std::vector<DWORD> model;
};

}  // namespace

TEST_F(NumberIndexes, AppendedRecordsArePositionsWithoutALookup) {
  for (int i = 0; i < 50; ++i) Add(i, 0);
  EXPECT_FALSE(base.Head()->dwFlag & DBFLAG_ORDERCHANGED);
  ExpectOrder();
  // After a deletion in the middle the order index is consulted.
  CIndexRecord rec(20);
  rec.Add(1, TRUE).m_keys.push_back(LongItem(19));
  ASSERT_EQ(base.DeleteKeys(rec), DBERROR_NULL) << base.GetError();
  model.erase(model.begin() + 19);
  ExpectOrder();
  EXPECT_EQ(base.DeleteKeys(rec), DBERROR_RECNOTEXIST);
}

TEST_F(NumberIndexes, OneGapSplitOverAndOverKeepsExactPositions) {
  for (int i = 0; i < 40; ++i) Add(i, 0);
  // Always in front, always at one middle place, always behind the newest
  // in front of a fixed neighbour: each halves one gap every time.
  for (int i = 0; i < 300; ++i) Add(1000 + i, 1);
  ExpectOrder();
  for (int i = 0; i < 300; ++i) Add(2000 + i, 170);
  ExpectOrder();
  for (DWORD i = 0; i < 300; ++i) Add(3000 + LONG(i), 50 + i);
  ExpectOrder();
  // The keys reach the disk as they are: the order survives a reopen.
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  ExpectOrder();
}

// Past 2^18 records an append still takes the last key + 1.0 and nothing
// else: the keys before it are not spread again (which could not widen its
// gap), so each append writes about one entry of each number index. Later
// insertions between the appended records keep exact positions. The last key
// is set near 2^18 directly, where 262,000 appends would have left it.
TEST_F(NumberIndexes, AppendsPastTwoToTheEighteenthTakeTheLastKeyPlusOne) {
  Add(0, 0);
  {
    CSearchPath path(base.m_pExtNoIndex->GetKeySize(0));
    CIndexCursor cursor(&base.m_file, &path, nullptr);
    alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
    CNodeItem* entry = reinterpret_cast<CNodeItem*>(bytes);
    ASSERT_TRUE(base.m_pExtNoIndex->GetTree().GotoOrder(cursor, 1, entry));
    CPathNode* node = path.Last();
    CNodeItem* current = node->Current();
    StoreKeyFloat(current, 262000.0f);
    node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_KEY;
    node->m_nodeMarks |= NODE_MARK_ITEMS;
    ASSERT_TRUE(base.m_pExtNoIndex->SaveNode(&base.m_file, node));
    ASSERT_TRUE(base.SetOrderKeyOfNo(model[0], current->GetKey()));
    base.m_pExtNoIndex->Changed();
  }
  const ULONGLONG before = base.m_file.GetTreeChanges(base.m_pIntNoIndex->m_nHeadPos);
  const int APPENDS = 300;
  for (int i = 1; i <= APPENDS; ++i) Add(i, 0);
  EXPECT_LT(base.m_file.GetTreeChanges(base.m_pIntNoIndex->m_nHeadPos) - before, ULONGLONG(2 * APPENDS));
  bool ok = false;
  const std::vector<CWalkEntry> order = WalkIndex(base.m_pExtNoIndex, &base.m_file, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(order.size(), size_t(APPENDS + 1));
  for (size_t i = 0; i < order.size(); ++i) {
    float key;
    memcpy(&key, order[i].keys[0].data(), 4);
    ASSERT_EQ(key, 262000.0f + float(i)) << i;
  }
  ExpectOrder();
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) Add(1000 + i, 2 + DWORD(random() % (model.size() - 1)));
  for (int i = 0; i < 50; ++i) Add(2000 + i, 0);
  ExpectOrder();
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  ExpectOrder();
}

TEST_F(NumberIndexes, RandomPositionsAgainstAModel) {
  const unsigned seed = std::getenv("QEL_ORDER_SEED") ? unsigned(std::atoi(std::getenv("QEL_ORDER_SEED"))) : 20240611u;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QEL_ORDER_SEED)");
  std::mt19937 random(seed);
  for (int i = 0; i < 2000; ++i) {
    const DWORD n = DWORD(model.size());
    const int op = int(random() % 10);
    if (op < 6 || n == 0) {
      Add(i, DWORD(random() % (n + 2)));
    } else if (op < 8) {
      const DWORD at = DWORD(random() % n);
      CIndexRecord rec(model[at]);
      rec.Add(1, TRUE).m_keys.push_back(LongItem(0));
      // The count index entry is not the one deleted here; only the order matters.
      DWORD address = 0;
      ASSERT_EQ(base.TakeOutBaseIndex(model[at], address, 0), DBERROR_NULL);
      EXPECT_EQ(address, model[at] * 16);
      base.Head()->dwRecCount--;
      base.Head()->dwFlag |= DBFLAG_ORDERCHANGED;
      base.SetRecCount(base.Head()->dwRecCount, base.GetRecCount() - 1);
      model.erase(model.begin() + at);
    } else {
      const DWORD first = 1 + DWORD(random() % n), last = first + DWORD(random() % 5);
      const DWORD target = 1 + DWORD(random() % (n + 1));
      ASSERT_EQ(base.MoveRec(first, last, target), DBERROR_NULL);
      const DWORD end = std::min<DWORD>(last, n);
      std::vector<DWORD> moved(model.begin() + (first - 1), model.begin() + end);
      model.erase(model.begin() + (first - 1), model.begin() + end);
      const size_t at = std::min<size_t>(target - 1, model.size());
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    }
    if (i % 250 == 249) ExpectOrder();
  }
  ExpectOrder();
}

TEST_F(NumberIndexes, MovingARange) {
  for (int i = 0; i < 5; ++i) Add(i, 0);  // A B C D E are numbers 1 to 5
  ASSERT_EQ(base.MoveRec(3, 4, 1), DBERROR_NULL);
  model = {3, 4, 1, 2, 5};
  ExpectOrder();
  EXPECT_TRUE(base.Head()->dwFlag & DBFLAG_ORDERCHANGED);
  ASSERT_EQ(base.MoveRec(1, 2, 99), DBERROR_NULL);  // beyond the end: to the end
  model = {1, 2, 5, 3, 4};
  ExpectOrder();
  EXPECT_EQ(base.MoveRec(4, 2, 1), DBERROR_NULL);  // an empty range changes nothing
  ExpectOrder();
  // A moved record can still be deleted: its order key followed it.
  CIndexRecord rec(3);
  rec.Add(1, TRUE).m_keys.push_back(LongItem(2));
  ASSERT_EQ(base.DeleteKeys(rec), DBERROR_NULL) << base.GetError();
  model = {1, 2, 5, 4};
  ExpectOrder();
}

TEST_F(NumberIndexes, OrdersAndSortStarts) {
  // 30 records whose values repeat with period 5.
  for (int i = 0; i < 30; ++i) Add(i % 5, 0);
  // Kind and field 0: only the flags change.
  ASSERT_EQ(base.SetSortType(0, 1, -1, 0), DBERROR_NULL);
  EXPECT_EQ(base.SortType(), SORT_CURNO);
  EXPECT_TRUE(base.Decrease());
  EXPECT_EQ(base.ConvertOrderToNo(1), 30u);
  ASSERT_EQ(base.SetSortType(0, 0, -1, 0), DBERROR_NULL);

  // No such field, or no level fields: the texts of the order and the old order kept.
  EXPECT_EQ(base.SetSortType(SORT_FIELD, 1, 1, 9), DBERROR_INDEX);
  EXPECT_STREQ(base.GetError(), "该字段不存在或不能打开索引文件");
  EXPECT_EQ(base.SortType(), SORT_CURNO);
  EXPECT_FALSE(base.Decrease());
  EXPECT_FALSE(base.ShowCode());
  EXPECT_EQ(base.MainField(), 0);
  ASSERT_EQ(base.SetSortType(SORT_OLDNO, -1, -1, 0), DBERROR_NULL);
  EXPECT_EQ(base.SetSortType(SORT_LEVEL, -1, -1, 0), DBERROR_INDEX);
  EXPECT_STREQ(base.GetError(), "无层次索引!");
  EXPECT_EQ(base.SortType(), SORT_CURNO);

  // The field order: by value, then by number.
  ASSERT_EQ(base.SetSortType(SORT_FIELD, -1, -1, 1), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetRecCount(), 30u);
  std::vector<DWORD> expected;
  for (int v = 0; v < 5; ++v)
    for (DWORD no = 1; no <= 30; ++no)
      if ((no - 1) % 5 == DWORD(v)) expected.push_back(no);
  for (DWORD p = 1; p <= 30; ++p) ASSERT_EQ(base.ConvertOrderToNo(p), expected[p - 1]) << p;

  // Without a start there are no sort items; a start without keys pages the distinct values.
  std::vector<CIndexItem> items(3);
  DWORD count = 3;
  EXPECT_EQ(base.GetSortItem(0, 1, count, items.data()), DBERROR_INDEX);
  ASSERT_EQ(base.StartFieldSort(1, static_cast<CIndexItem*>(nullptr)), DBERROR_NULL);
  EXPECT_EQ(base.GetRecCount(), 5u);
  CRecNoSet unfixed;
  EXPECT_EQ(base.GetSortSet(unfixed), DBERROR_NOTSUPPORT) << "no key part fixed";
  count = 3;
  ASSERT_EQ(base.GetSortItem(0, 1, count, items.data()), DBERROR_NULL);
  ASSERT_EQ(count, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].GetLong(), i);
    EXPECT_EQ(items[i].GetExtra(), 6u);
  }
  count = 3;
  ASSERT_EQ(base.GetSortItem(0, 4, count, items.data()), DBERROR_NULL);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(items[1].GetLong(), 4);

  // A start at one value: its six records, forwards and backwards.
  CIndexItem two = LongItem(2);
  ASSERT_EQ(base.StartFieldSort(1, &two), DBERROR_NULL);
  ASSERT_EQ(base.GetRecCount(), 6u);
  for (DWORD p = 1; p <= 6; ++p) EXPECT_EQ(base.ConvertOrderToNo(p), 3 + 5 * (p - 1)) << p;
  // The numbers under the start as a set.
  CRecNoSet under;
  ASSERT_EQ(base.GetSortSet(under), DBERROR_NULL) << base.GetError();
  std::vector<DWORD> numbers;
  under.GetAll(
      [](LONG_PTR value, RECNO& entry) {
        reinterpret_cast<std::vector<DWORD>*>(value)->push_back(entry.m_nNo);
        return 1;
      },
      reinterpret_cast<LONG_PTR>(&numbers));
  EXPECT_EQ(numbers, (std::vector<DWORD>{3, 8, 13, 18, 23, 28}));
  // Turning the order round keeps the start unless the show-code flag is left as it is.
  ASSERT_EQ(base.SetSortType(0, 1, 0, 0), DBERROR_NULL);
  EXPECT_EQ(base.GetRecCount(), 6u);
  EXPECT_EQ(base.ConvertOrderToNo(1), 28u);
  // A value nobody holds gives an empty order.
  CIndexItem none = LongItem(77);
  ASSERT_EQ(base.StartFieldSort(1, &none), DBERROR_NULL);
  EXPECT_EQ(base.GetRecCount(), 0u);

  // The index of the current order describes itself.
  INDEX_INFO info;
  ASSERT_EQ(base.GetIndexInfo(info), DBERROR_NULL);
  EXPECT_EQ(info.Levels(), 2);
  ASSERT_EQ(base.SetSortType(SORT_CURNO, 0, -1, 0), DBERROR_NULL);
  EXPECT_EQ(base.GetIndexInfo(info), DBERROR_INDEX);
  // A field order whose index went away falls back to the record order once.
  ASSERT_EQ(base.SetSortType(SORT_FIELD, -1, -1, 1), DBERROR_NULL);
  WORD fields[] = {1};
  ASSERT_EQ(base.DeleteFieldIndexByNo(fields, 1), DBERROR_NULL);
  EXPECT_EQ(base.ConvertOrderToNo(1), 0u);
  EXPECT_EQ(base.SortType(), SORT_CURNO);
  EXPECT_EQ(base.ConvertOrderToNo(1), 1u);
}
