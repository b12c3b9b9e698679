// Record operations on a native base with one index of every kind: records
// read back whole by number and by position after a reopen, random
// operations against a model with every index walk checked, index builds
// over stored records (a cancelled one, one with a failing index), and the
// failures that must leave the base as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbcore/record/recnoset.h"
#include "dbcore/record/recordtest_util.h"
#include "dbcore/util/longaction.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;
using namespace qeltest;

namespace {

// The content depends on the number alone, so tests can compute the expected record again instead
// of storing it. Book(7) has isbn B100007, copies 4, title "Water Margin", class "01", area
// "east;west", year 1990 and publisher "Renmin".
CBookModel Book(DWORD i) {
  static const char* const titles[] = {"", "Dream of the Red", "Water Margin", "Journey", "Three Kingdoms"};
  static const char* const classes[] = {"", "01", "0102", "010203", "020101"};
  // One entry names "nort" twice, so the area index also meets a value repeated within a single
  // record.
  static const char* const areas[] = {"east", "west", "east;west", "nort;sout;nort", ""};
  static const char* const publishers[] = {"Zhonghua", "Renmin", "Shangwu"};
  CBookModel m;
  // Starting at 100000 keeps six digits for the numbers used here, so the order of the texts is
  // the order of the numbers.
  m.isbn = "B" + std::to_string(100000 + i);
  // Gives -3 to 9, so the index gets negative keys too. The cast comes before the subtraction
  // because in DWORD 0 - 3 would wrap to a huge number.
  m.copies = LONG(i % 13) - 3;
  m.title = titles[i % 5];
  // Dividing by 5 first changes the class once per round of titles, so the two fields do not move
  // in step.
  m.cls = classes[(i / 5) % 5];
  m.area = areas[(i / 3) % 5];
  m.year = 1990 + LONG(i % 7);
  m.publisher = publishers[i % 3];
  m.note = "note " + std::to_string(i);
  return m;
}

class RecordIndexes : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    path = Path("books.QEF");
    MakeBookBase(path);
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  }

  // Position 0 appends. InitRecord gives the record the fields of the base, so it has to come
  // before SetBook. The number given to the new record is lost with the local record.
  DBERROR Add(const CBookModel& m, DWORD position = 0, DWORD flags = 0) {
    CRecBase record;
    base.InitRecord(record);
    SetBook(record, m);
    return base.AddRecordByOrder(position, &record, flags);
  }

  // A failing ASSERT leaves only this helper, not the test that called it.
  void Reopen() {
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  }

  std::string head() { return Path("books_Q"); }

  std::string path;
  CIndexTestBase base;
};

}  // namespace

TEST_F(RecordIndexes, RecordsReadBackWholeAfterAReopen) {
  const DWORD N = 2000;
  std::map<DWORD, CBookModel> live;
  // In batches of 100, as a loader would add them.
  CMoreRecord batch(&base, 0, nullptr);
  for (DWORD first = 1; first <= N; first += 100) {
    ASSERT_TRUE(batch.Malloc(100));
    for (DWORD k = 0; k < 100; ++k) {
      // The batch is used again in each round, so its records need the layout of the base anew
      // after each Malloc.
      base.InitRecord(batch[int(k)]);
      SetBook(batch[int(k)], Book(first + k));
    }
    batch.SetTrueCount(100);
    DWORD added = 0;
    ASSERT_EQ(base.AddRecords(&batch, added, 0, 0, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(added, 100u);
    // Numbers are given out in the order of adding, starting at 1, so record k of this batch has
    // the number first + k.
    for (DWORD k = 0; k < 100; ++k) live[first + k] = Book(first + k);
  }
  Reopen();
  EXPECT_TRUE(fs::exists(head() + ".I02"));
  EXPECT_TRUE(fs::exists(head() + ".C04"));
  EXPECT_TRUE(fs::exists(head() + ".MFX"));
  // The digits in the suffix are the field number. The isbn field has an index but no index file
  // under its own number, so .I01 must be missing.
  for (const char* none : {".I01", ".I03", ".I07", ".C01"}) EXPECT_FALSE(fs::exists(head() + none)) << none;
  ASSERT_EQ(base.GetTotalRec(), N);
  CRecBase record;
  for (DWORD no = 1; no <= N; ++no) {
    ASSERT_EQ(base.LoadRecByNoTo(no, &record, 0), DBERROR_NULL) << no;
    ExpectBook(record, live[no]);
    ASSERT_EQ(base.LoadRecByOrderTo(no, &record, 0), DBERROR_NULL) << no;
    // Nothing has been deleted or moved, so position and number are the same.
    ASSERT_EQ(record.GetNo(), no);
    // Ends at the first record that differs, since one fault in the storage would otherwise be
    // reported for up to 2000 records.
    if (HasFailure()) return;
  }
  // Positions run from 1 to N, and both neighbours of that range give the end-of-file code.
  EXPECT_EQ(base.LoadRecByOrderTo(0, &record, 0), DBERROR_EOF);
  EXPECT_EQ(base.LoadRecByOrderTo(N + 1, &record, 0), DBERROR_EOF);
  ExpectBookIndexes(base, live);
  // The field order of the isbn index gives the records in isbn order.
  ASSERT_EQ(base.SetSortType(SORT_FIELD, 1, -1, R_ISBN), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(TextOf(record, R_ISBN), Book(N).isbn);  // descending
}

TEST_F(RecordIndexes, RandomOperationsAgainstAModel) {
  const unsigned seed = std::getenv("QEL_RECORD_SEED") ? unsigned(std::atoi(std::getenv("QEL_RECORD_SEED"))) : 4242u;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QEL_RECORD_SEED)");
  std::mt19937 random(seed);
  // This is the model: contents of the live and the deleted records by number, and in `order` the
  // number found at each position, with position 1 at index 0.
  std::map<DWORD, CBookModel> live, gone;
  std::vector<DWORD> order;
  int moves = 0;
  // Says whether another live record has the isbn. An add passes 0, which is no record's number,
  // and a change passes its own number, so that keeping the isbn is no duplicate.
  auto taken = [&](const std::string& isbn, DWORD except) {
    for (const auto& [no, m] : live)
      if (no != except && m.isbn == isbn) return true;
    return false;
  };
  auto fresh = [&] {
    CBookModel m = Book(DWORD(random() % 100000));
    // Only 3000 different isbns exist for 5000 steps, so duplicates do come up and the refusals
    // are tested along with the successes.
    m.isbn = "B" + std::to_string(random() % 3000);
    m.note = std::string(random() % 40, char('a' + random() % 26));  // records grow and shrink: some move
    return m;
  };
  for (int step = 1; step <= 5000; ++step) {
    const DWORD n = DWORD(order.size());
    // Of the 20 outcomes 8 add, 5 change, 3 delete, 2 undelete and 2 move. An empty base can only
    // add, because the other branches would divide by n or need a record.
    const int op = int(random() % 20);
    if (op < 8 || n == 0) {
      const CBookModel m = fresh();
      // Runs from 0 to n + 1. Both ends mean an append, so the special cases are drawn as well.
      const DWORD position = DWORD(random() % (n + 2));
      const DWORD highest = base.GetMaxRecno();
      CRecBase record;
      base.InitRecord(record);
      SetBook(record, m);
      const DBERROR r = base.AddRecordByOrder(position, &record, 0);
      if (taken(m.isbn, 0)) {
        ASSERT_EQ(r, DBERROR_RDFIELDREP) << step;
        // A refused add must not use up a number. The model stays as it is, so later checks would
        // find a record that slipped in.
        ASSERT_EQ(base.GetMaxRecno(), highest);
        continue;
      }
      ASSERT_EQ(r, DBERROR_NULL) << step << " " << base.GetError();
      live[record.GetNo()] = m;
      // A position p from 1 to n puts the record before the one now at p, which is index p - 1.
      // With n = 5, position 2 goes to index 1, while 0 and 6 go to the end.
      order.insert(order.begin() + std::ptrdiff_t(position == 0 || position > n ? n : position - 1), record.GetNo());
    } else if (op < 13) {
      const DWORD no = order[random() % n];
      CRecBase record;
      ASSERT_EQ(base.LoadRecByNoTo(no, &record, 0), DBERROR_NULL) << step;
      CBookModel after = live[no];
      const CBookModel other = fresh();
      // Bit f - 1 stands for field f. A mask of 0 changes no field, and the call must still
      // succeed.
      const int mask = int(random() % 256);
      for (WORD f = 1; f <= R_FIELDS; ++f) {
        if (!(mask & (1 << (f - 1)))) continue;
        switch (f) {
          case R_ISBN: after.isbn = other.isbn; break;
          case R_COPIES: after.copies = other.copies; break;
          case R_TITLE: after.title = other.title; break;
          case R_CLASS: after.cls = other.cls; break;
          case R_AREA: after.area = other.area; break;
          case R_YEAR: after.year = other.year; break;
          case R_PUBLISHER: after.publisher = other.publisher; break;
          default: after.note = other.note; break;
        }
      }
      // Only the fields in the mask are set in the record that was loaded. The rest keep what was
      // read from the base.
      SetBook(record, after, mask);
      // Taken before the change, since a record that no longer fits gets another address under the
      // same number.
      const DWORD before = base.GetRecAddr(no);
      const DBERROR r = base.ModifyRecordByNo(no, 0, &record, 0);
      if (r == DBERROR_NULL && base.GetRecAddr(no) != before) ++moves;
      // A duplicate can come only from a changed isbn, so the mask is asked first. After a refusal
      // the model keeps the old content, and later checks compare with that.
      if ((mask & 1) && taken(after.isbn, no)) {
        ASSERT_EQ(r, DBERROR_RDFIELDREP) << step;
        continue;
      }
      ASSERT_EQ(r, DBERROR_NULL) << step << " " << base.GetError();
      live[no] = after;
    } else if (op < 16) {
      const size_t at = random() % n;
      const DWORD no = order[at];
      ASSERT_EQ(base.DeleteRecordByNo(no, 0, nullptr), DBERROR_NULL) << step << " " << base.GetError();
      gone[no] = live[no];
      live.erase(no);
      order.erase(order.begin() + std::ptrdiff_t(at));
    } else if (op < 18) {
      if (gone.empty()) continue;
      const size_t pick = random() % gone.size();
      auto it = gone.begin();
      std::advance(it, pick);
      const DWORD target = DWORD(random() % (n + 2));
      // The base is given a place in its list of deleted records, counted from 1, not a record
      // number. The map is sorted by number, so this works only because the base lists its deleted
      // records in number order too.
      const DBERROR r = base.UndeleteRec(DWORD(pick + 1), target, 0);
      if (taken(it->second.isbn, 0)) {
        // Refused: the record stays among the deleted.
        ASSERT_EQ(r, DBERROR_RDFIELDREP) << step;
        continue;
      }
      ASSERT_EQ(r, DBERROR_NULL) << step << " " << base.GetError();
      order.insert(order.begin() + std::ptrdiff_t(target == 0 || target > n ? n : target - 1), it->first);
      live[it->first] = it->second;
      // Erased last, because the two lines before still read number and content through the
      // iterator.
      gone.erase(it);
    } else {
      // The last position can lie up to three past the end. MoveRec has to cut the range to the
      // records there are, as the model does with `end`.
      const DWORD first = 1 + DWORD(random() % n), last = first + DWORD(random() % 4);
      const DWORD target = 1 + DWORD(random() % (n + 1));
      ASSERT_EQ(base.MoveRec(first, last, target), DBERROR_NULL);
      const DWORD end = std::min<DWORD>(last, n);
      std::vector<DWORD> moved(order.begin() + (first - 1), order.begin() + end);
      order.erase(order.begin() + (first - 1), order.begin() + end);
      // The target counts in the list that is left after the block was taken out, and is cut to
      // its end. Moving 2 to 3 of five records to target 4 leaves 1, 4, 5 and gives 1, 4, 5, 2, 3.
      order.insert(order.begin() + std::ptrdiff_t(std::min<size_t>(target - 1, order.size())), moved.begin(), moved.end());
    }
    // Walking the indexes costs far more than one operation, so the whole state is compared only
    // every 250 steps and at the last one.
    if (step % 250 == 0 || step == 5000) {
      ASSERT_EQ(base.GetTotalRec(), live.size()) << step;
      ASSERT_EQ(base.GetRecCount(), order.size()) << step;
      ASSERT_EQ(base.m_pDelIndex->GetTotal(), gone.size()) << step;
      for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(base.ConvertOrderToNo(DWORD(i + 1)), order[i]) << step;
      ExpectBookIndexes(base, live);
      CRecBase record;
      for (int k = 0; k < 20 && !order.empty(); ++k) {
        const DWORD no = order[random() % order.size()];
        ASSERT_EQ(base.LoadRecByNoTo(no, &record, 0), DBERROR_NULL) << step;
        ExpectBook(record, live[no]);
      }
      // A fatal failure inside a helper returns only from that helper, so the test has to look for
      // it here.
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
  EXPECT_GT(moves, 0);  // some changes moved their records to new blocks
  // Repeats the comparison with what is on disk, so that a change held only in memory would be
  // missed here.
  Reopen();
  ASSERT_EQ(base.GetTotalRec(), live.size());
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(base.ConvertOrderToNo(DWORD(i + 1)), order[i]);
  ExpectBookIndexes(base, live);
}

namespace {

// Cancels once the build has reported `batches` batches of records.
class CCancelAfter : public CLongAction {
 public:
  explicit CCancelAfter(int batches) : m_nLeft(batches) {}
  void CallBack() override {
    // With 2 batches the first call leaves 1 and the second reaches 0 and asks for the cancel.
    // Later calls would ask again, which changes nothing.
    if (--m_nLeft <= 0) SetCancel(1);
  }
  int m_nLeft;
};

}  // namespace

TEST_F(RecordIndexes, CancelledBuildRemovesOnlyWhatItWasBuilding) {
  const DWORD N = 10000;
  {
    // Records go in through a batch; the base's own indexes come along.
    CMoreRecord batch(&base, 0, nullptr);
    ASSERT_TRUE(batch.Malloc(500));
    for (DWORD first = 1; first <= N; first += 500) {
      for (DWORD k = 0; k < 500; ++k) {
        base.InitRecord(batch[int(k)]);
        SetBook(batch[int(k)], Book(first + k));
      }
      batch.SetTrueCount(500);
      DWORD added = 0;
      ASSERT_EQ(base.AddRecords(&batch, added, 0, 0, nullptr), DBERROR_NULL) << base.GetError();
    }
  }
  std::map<DWORD, CBookModel> live;
  for (DWORD i = 1; i <= N; ++i) live[i] = Book(i);
  WORD fields[] = {R_NOTE, R_PUBLISHER};
  WORD kinds[] = {INDEXKIND_EXTERN, INDEXKIND_INTERN};
  // The count goes in as the number of requests and comes back as the number of indexes made,
  // which is 0 after a cancel. It must be set again before the next build.
  WORD count = 2;
  CCancelAfter cancel(2);  // the user cancels while the third batch is worked on
  EXPECT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, &cancel), DBERROR_CANCEL);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(base.GetFieldByNo(R_NOTE)->Index());
  EXPECT_FALSE(base.GetFieldByNo(R_PUBLISHER)->Index());
  // The field must lose the index object as well as its flag, or later writes could go on using a
  // half-built index.
  EXPECT_EQ(base.GetFieldByNo(R_NOTE)->m_pIndex, nullptr);
  EXPECT_FALSE(fs::exists(head() + ".I08"));
  // Every index that was there before is whole.
  ExpectBookIndexes(base, live);
  // Opening again reads the field descriptions from disk, so an index mark that was stored too
  // early would show here.
  Reopen();
  EXPECT_FALSE(base.GetFieldByNo(R_NOTE)->Index());
  ExpectBookIndexes(base, live);

  // The same build without a cancel makes the note index over every record.
  count = 1;
  ASSERT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(count, 1);
  CFieldBase* note = base.GetFieldByNo(R_NOTE);
  bool ok = false;
  // Each record has a note of its own, so the walk must meet 10000 records for the index to be
  // complete.
  EXPECT_EQ(WalkIndex(note->m_pIndex, base.FieldFile(note), &ok).size(), N);
  EXPECT_TRUE(ok);
}

TEST_F(RecordIndexes, ABuildWhoseIndexFailsDropsOnlyThatIndex) {
  // Titles repeat every five books: Book(1) and Book(6) both have "Dream of the Red". Thirty
  // records are thus enough to break a unique index.
  for (DWORD i = 1; i <= 30; ++i) ASSERT_EQ(Add(Book(i)), DBERROR_NULL) << base.GetError();
  // title repeats, so a unique index over it fails; year and note can be built.
  WORD fields[] = {R_YEAR, R_TITLE, R_NOTE};
  WORD kinds[] = {INDEXKIND_EXTERN, INDEXKIND_EXTERN | INDEXKIND_UNIQUE, INDEXKIND_EXTERN};
  WORD count = 3;
  EXPECT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_INDEX);
  // The error code does not mean that nothing was built. The arrays are closed up to the indexes
  // that succeeded, so the caller learns from count and fields which ones exist.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(fields[0], R_YEAR);
  EXPECT_EQ(fields[1], R_NOTE);
  EXPECT_NE(std::string(base.GetError()).find("添加字段title索引出错"), std::string::npos) << base.GetError();
  EXPECT_FALSE(base.GetFieldByNo(R_TITLE)->Index());
  EXPECT_FALSE(fs::exists(head() + ".I03"));
  CFieldBase* year = base.GetFieldByNo(R_YEAR);
  bool ok = false;
  EXPECT_EQ(WalkIndex(year->m_pIndex, base.FieldFile(year), &ok).size(), 30u);
  EXPECT_TRUE(ok);
}

TEST_F(RecordIndexes, FailedWritesLeaveTheBaseAsItWas) {
  for (DWORD i = 1; i <= 20; ++i) ASSERT_EQ(Add(Book(i)), DBERROR_NULL);
  std::map<DWORD, CBookModel> live;
  for (DWORD i = 1; i <= 20; ++i) live[i] = Book(i);

  // A duplicate unique value: nothing written, no number used.
  CBookModel twin = Book(99);
  // Everything else comes from Book(99), so the isbn of record 7 is the only reason for a refusal.
  twin.isbn = Book(7).isbn;
  EXPECT_EQ(Add(twin), DBERROR_RDFIELDREP);
  EXPECT_STREQ(base.GetError(), "字段isbn值重复");
  EXPECT_EQ(base.GetMaxRecno(), 20u);
  ExpectBookIndexes(base, live);

  // A record's own value is no duplicate; another record's is.
  CRecBase record;
  ASSERT_EQ(base.LoadRecByNoTo(7, &record, 0), DBERROR_NULL);
  // The mask of 1 sets the isbn field alone, with the value that record 7 already has. The check
  // for duplicates must leave out the record being changed.
  SetBook(record, live[7], 1);
  EXPECT_EQ(base.ModifyRecordByNo(7, 0, &record, 0), DBERROR_NULL);
  CBookModel changed = live[7];
  changed.isbn = live[8].isbn;
  SetBook(record, changed, 1);
  EXPECT_EQ(base.ModifyRecordByNo(7, 0, &record, 0), DBERROR_RDFIELDREP);
  ExpectBookIndexes(base, live);

  // An undelete that would duplicate a value puts the record back among the deleted.
  ASSERT_EQ(base.DeleteRecordByNo(5, 0, nullptr), DBERROR_NULL);
  live.erase(5);
  CBookModel same = Book(5);
  same.isbn = Book(5).isbn;
  // The isbn is free again once record 5 is deleted, but its number is not given out anew, so this
  // record becomes 21.
  ASSERT_EQ(Add(same), DBERROR_NULL);  // number 21 now holds record 5's isbn
  live[21] = same;
  EXPECT_EQ(base.UndeleteRec(1, 0, 0), DBERROR_RDFIELDREP);
  EXPECT_EQ(base.m_pDelIndex->GetTotal(), 1u);
  // Twenty records less the deleted one plus the new one. The refused undelete must not raise this
  // total.
  EXPECT_EQ(base.GetTotalRec(), 20u);
  ExpectBookIndexes(base, live);

  // An index that cannot take the keys: the add is undone completely and
  // the next record gets the number back.
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  {
    std::fstream file(head() + ".I02", std::ios::in | std::ios::out | std::ios::binary);
    BYTE root[4];
    file.seekg(2 + 6);
    file.read(reinterpret_cast<char*>(root), 4);
    // The four bytes read at offset 8 are a little-endian file position, and the one byte there is
    // overwritten. The seek is also what allows a file stream to go from reading to writing.
    file.seekp(LoadLE32(root));
    file.put('\x7f');
  }
  // Opening still succeeds with the damaged index. The damage comes out only when a key is to be
  // added.
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(Add(Book(500)), DBERROR_INDEX);
  EXPECT_NE(std::string(base.GetError()).find("添加字段copies索引出错"), std::string::npos) << base.GetError();
  EXPECT_EQ(base.GetMaxRecno(), 21u);
  EXPECT_EQ(base.GetTotalRec(), 20u);
  CFieldBase* isbn = base.GetFieldByNo(R_ISBN);
  bool ok = false;
  // The isbn index is intact and could have taken the new key, so this shows that no key of the
  // refused record is left in it.
  EXPECT_EQ(WalkIndex(isbn->m_pIndex, base.FieldFile(isbn), &ok).size(), 20u);
  // The records stay readable, by number and by position.
  for (DWORD p = 1; p <= 20; ++p) ASSERT_EQ(base.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL) << p;
  ASSERT_EQ(base.LoadRecByNoTo(21, &record, 0), DBERROR_NULL);
  ExpectBook(record, same);
}

TEST_F(RecordIndexes, ChangesOfFullTextFieldsGiveANewNumber) {
  // A field of the full-text index whose records were already handed over.
  CField field;
  base.GetFieldByOrderTo(R_NOTE, &field);
  field.TextIndex(1);
  ASSERT_EQ(base.ModifyFieldByOrder(&field, R_NOTE), DBERROR_NULL);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  Reopen();
  for (DWORD i = 1; i <= 5; ++i) ASSERT_EQ(Add(Book(i)), DBERROR_NULL);
  // Returns a reference, so the assignment sets the number in the base itself. With 5, the records
  // 1 to 5 count as handed over, record 3 among them.
  base.TextIndex_LastNo() = 5;
  CRecBase record;
  ASSERT_EQ(base.LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
  CBookModel changed = Book(3);
  changed.note = "changed";
  SetBook(record, changed, 1 << (R_NOTE - 1));
  ASSERT_EQ(base.ModifyRecordByNo(3, 3, &record, 0), DBERROR_NULL) << base.GetError();
  // The change is carried out as a delete and an add. The caller's record gets the new number, 6,
  // and the old number 3 is found among the deleted below.
  EXPECT_EQ(record.GetNo(), 6u);
  // The new record takes the position of the old one, so readers who go by position notice no
  // move.
  EXPECT_EQ(base.ConvertOrderToNo(3), 6u);
  ASSERT_EQ(base.LoadRecByNoTo(6, &record, 0), DBERROR_NULL);
  ExpectBook(record, changed);
  CRecNoSet deleted;
  ASSERT_EQ(base.GetDeleteNoSet(deleted), DBERROR_NULL);
  EXPECT_EQ(deleted.GetCount(), 1u);
  EXPECT_EQ(deleted.GetHead().m_nNo, 3u);

  // When the new record cannot be added the live one comes back, unchanged.
  ASSERT_EQ(base.LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  CBookModel clash = Book(2);
  clash.note = "clash";
  clash.isbn = Book(4).isbn;
  // The mask is 1 | 128 = 129, isbn and note. The note calls for a new number and the isbn of
  // record 4 makes the add fail, after the old record has had to give way.
  SetBook(record, clash, 1 | (1 << (R_NOTE - 1)));
  EXPECT_EQ(base.ModifyRecordByNo(2, 2, &record, 0), DBERROR_RDFIELDREP);
  EXPECT_EQ(base.GetTotalRec(), 5u);
  EXPECT_EQ(base.ConvertOrderToNo(2), 2u);
  ASSERT_EQ(base.LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  ExpectBook(record, Book(2));
  // Number 3 is missing and 6 stands in its place with the changed note. Record 2 is back with its
  // old content, and its index entries must be back too.
  std::map<DWORD, CBookModel> live = {{1, Book(1)}, {2, Book(2)}, {4, Book(4)}, {5, Book(5)}, {6, changed}};
  ExpectBookIndexes(base, live);
}

TEST_F(RecordIndexes, ReadOnlyBasesRefuseDeletions) {
  ASSERT_EQ(Add(Book(1)), DBERROR_NULL);
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(base.DeleteRecordByNo(1, 0, nullptr), DBERROR_READONLY);
  EXPECT_EQ(base.GetTotalRec(), 1u);
  // The list of deleted records is empty here, so this also shows that the read-only state is
  // reported before the missing entry.
  EXPECT_EQ(base.UndeleteRec(1, 0, 0), DBERROR_READONLY);
}
