// Query result files: bytes of new files, appending, edits of tables at the
// start and end of a file, damaged files, and a reader process following a
// writer process.
#include "query/queryfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbcore/record/recnoset.h"
#include "platform/testsupport.h"

namespace {

using Bytes = std::vector<BYTE>;

// Takes ints so that character literals and hex values can stand in one list; the cast keeps the
// low byte of each value.
void Put(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<BYTE>(b));
}

// Appends v with its low byte first, the integer order of the file: 30 becomes 1E 00 00 00, and
// 463 would become CF 01 00 00.
void Put32(Bytes& out, DWORD v) {
  Put(out, {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}

// Reads through a second handle while the file under test may still be open, so a check sees the
// bytes that have really reached the file.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc matters where one path is written again and again: without it a shorter image would keep
// the tail of the one before.
void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only the full name is set; the other fields stay zero, which the byte comparison below relies on
// for the resource name and the alias.
QUERY_TABLEHEAD Named(const char* fullName) {
  QUERY_TABLEHEAD head;
  head.SetFullName(fullName);
  return head;
}

// Sizes the buffer from the table's own count and trims it to what was read. A failed read gives
// an empty vector, so a comparison with a non-empty text fails instead of passing by accident.
std::vector<RECNO> Entries(CQueryFile& file, WORD t) {
  QUERY_TABLEHEAD head;
  if (file.ReadTableHead(t, head) != 0) return {};
  std::vector<RECNO> out(head.m_nRecCount);
  DWORD read = 0;
  if (file.ReadEntries(t, 1, head.m_nRecCount, out.data(), &read) != 0) return {};
  out.resize(read);
  return out;
}

// Entries as "number/hits/mark" words, for readable comparisons.
std::string Show(const std::vector<RECNO>& entries) {
  std::string out;
  for (const RECNO& e : entries) {
    if (!out.empty()) out += ' ';
    // to_string prints the mark as digits, so entry 20 with 3 hits, once marked deleted, reads
    // "20/3/1".
    out += std::to_string(e.m_nNo) + "/" + std::to_string(e.m_nHit) + "/" + std::to_string(e.m_cFlag);
  }
  return out;
}

class QueryFileTest : public qeltest::TempDirTest {};

TEST_F(QueryFileTest, SingleTableFileBytes) {
  std::string path = Path("single.qry");
  const RECNO entries[] = {RECNO(5, 2, 0), RECNO(9, 1, 0)};
  CQueryFile file;
  // The head passed in has count and hits of 0; the values 2 and 3 expected in the file are worked
  // out from the entries while the table is appended.
  ASSERT_EQ(file.WriteSingle(path.c_str(), "A=1", "", "", "", Named("/db/books.QEF"), entries, 2), 0);
  file.Close();

  Bytes want;
  Put(want, {0x03, 'N', 'U', 'V'});
  // 26 fixed bytes plus 4 for the single slot. The string block follows the head directly, so the
  // same 30 returns below as its offset.
  Put32(want, 30);  // head size: one slot
  Put(want, {0x01, 0x00});  // one table searched
  Put32(want, 2);   // total records
  Put32(want, 3);   // total hits
  Put32(want, 30);  // string block offset
  Put32(want, 7);   // string block length
  // 30 bytes of head and 7 of strings put the table head at 37.
  Put32(want, 37);  // slot 0: right after the string block
  // Three characters and four terminators make the 7 bytes: one closes the expression, the other
  // three are the empty field list, terms and source file name.
  Put(want, {'A', '=', '1', 0, 0, 0, 0});
  // The table head is all zero apart from the name at 60, the count at 380 and the hits at 384;
  // both numbers are below 256, so setting the low byte is enough.
  Bytes table(408, 0);
  memcpy(table.data() + 60, "/db/books.QEF", 13);
  table[380] = 2;
  table[384] = 3;
  want.insert(want.end(), table.begin(), table.end());
  // The stored order is mark, number, hits, while the constructor takes number, hits, mark:
  // RECNO(5, 2, 0) is stored as 0, then 5 in four bytes, then 2 in four bytes.
  Put(want, {0, 5, 0, 0, 0, 2, 0, 0, 0});
  Put(want, {0, 9, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(want.size(), 30u + 7 + 408 + 18);
  EXPECT_EQ(ReadAll(path), want);

  ASSERT_EQ(file.Open(path.c_str(), TRUE), 0);
  EXPECT_STREQ(file.GetExpression(), "A=1");
  EXPECT_TRUE(file.GetFields().IsEmpty());
  EXPECT_TRUE(file.IsSearchEnd());
  QUERY_TABLEHEAD head;
  ASSERT_EQ(file.ReadTableHead(0, head), 0);
  EXPECT_STREQ(head.m_szFullName, "/db/books.QEF");
  EXPECT_EQ(Show(Entries(file, 0)), "5/2/0 9/1/0");
  // Entries from the second on, and past the end.
  RECNO one[4];
  // Starts at a value no read here returns, so a call that left it untouched would show.
  DWORD read = 9;
  // Four entries are asked for, but from entry 2 of 2 only one is left; a short read is a success,
  // and the count tells how much of the buffer is filled.
  ASSERT_EQ(file.ReadEntries(0, 2, 4, one, &read), 0);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(one[0].m_nNo, 9u);
  ASSERT_EQ(file.ReadEntries(0, 3, 4, one, &read), 0);
  EXPECT_EQ(read, 0u);
  // The file has one slot, so table 1 lies beyond the slots and gives 8, not the 43 or 42 of an
  // existing slot without a table.
  EXPECT_EQ(file.ReadTableHead(1, head), 8);
  // A read-only file refuses edits with a file error.
  EXPECT_EQ(file.MarkDeleted(0, 1), 8);
}

TEST_F(QueryFileTest, MultiTableHeadAndStrings) {
  std::string path = Path("multi.qry");
  CQueryFile file;
  ASSERT_EQ(file.Create(path.c_str(), 3, "A=1", nullptr, "书", "/tmp/old.qry"), 0);
  Bytes want;
  // The head size and string offset are both 38, that is 26 + 4 x 3. The ten zero bytes between
  // them that follow the size are the table count and the two totals.
  Put(want, {0x03, 'N', 'U', 'V', 38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 38, 0, 0, 0});
  // The sum goes text by text, each followed by its terminator; the null field list counts as
  // empty and adds only its terminator, which gives 21 bytes in all.
  Put32(want, 3 + 1 + 0 + 1 + 2 + 1 + 12 + 1);
  Put(want, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The search term is expected as its two GBK bytes, CA E9, between the terminator of the empty
  // field list and its own.
  Put(want, {'A', '=', '1', 0, 0, 0xCA, 0xE9, 0});
  for (char ch : std::string("/tmp/old.qry")) want.push_back(static_cast<BYTE>(ch));
  want.push_back(0);
  EXPECT_EQ(ReadAll(path), want);
  EXPECT_FALSE(file.IsSearchEnd());
  QUERY_TABLEHEAD head;
  EXPECT_EQ(file.ReadTableHead(0, head), 43);  // still to come

  CRecNoSet set;
  set.AddNo(RECNO(4, 2, 0));
  set.AddNo(RECNO(8, 3, 0));
  ASSERT_EQ(file.AppendTable(Named("/db/a.QEF"), set), 0);
  EXPECT_EQ(file.GetTableCount(), 1);
  EXPECT_EQ(file.GetHead().m_nTotalHit, 5u);
  // At this point want holds the whole file before the append, 38 + 21 = 59 bytes, so the first
  // table has to start at offset 59.
  EXPECT_EQ(file.GetHead().m_aTablePos[0], want.size());
  // The search stops early: the slots left will never be filled.
  ASSERT_EQ(file.FinishSearch(), 0);
  EXPECT_TRUE(file.IsSearchEnd());
  file.Close();
  ASSERT_EQ(file.Open(path.c_str()), 0);
  EXPECT_STREQ(file.GetTerms(), "书");
  EXPECT_STREQ(file.GetSrcResultFile(), "/tmp/old.qry");
  EXPECT_EQ(Show(Entries(file, 0)), "4/2/0 8/3/0");
  EXPECT_EQ(file.ReadTableHead(1, head), 42);
  // Slots set to 0 are not free: only a pending slot can take a table, so a finished search cannot
  // be extended.
  EXPECT_EQ(file.AppendTable(Named("x"), nullptr, 0), 52);
}

TEST_F(QueryFileTest, AppendingToFullFileIsRefused) {
  std::string path = Path("full.qry");
  const RECNO entries[] = {RECNO(1, 1, 0)};
  CQueryFile file;
  ASSERT_EQ(file.WriteSingle(path.c_str(), "A=1", "", "", "", Named("a"), entries, 1), 0);
  Bytes before = ReadAll(path);
  EXPECT_EQ(file.AppendTable(Named("b"), entries, 1), 52);
  EXPECT_STREQ(file.GetError(), "查询结果文件没有空的表位");
  EXPECT_EQ(ReadAll(path), before);
  // A table without records gets its head and nothing else.
  std::string empty = Path("empty.qry");
  ASSERT_EQ(file.WriteSingle(empty.c_str(), "", "", "", "", Named("a"), nullptr, 0), 0);
  // 30 bytes of head, the four terminators of empty strings and one table head, 442 bytes in all.
  EXPECT_EQ(ReadAll(empty).size(), 30u + 4 + 408);
}

TEST_F(QueryFileTest, EditsOnFirstAndLastOfThreeTables) {
  std::string path = Path("three.qry");
  const RECNO t0[] = {RECNO(1, 1, 0), RECNO(2, 2, 0), RECNO(3, 1, 0), RECNO(4, 1, 0)};
  const RECNO t1[] = {RECNO(10, 1, 0), RECNO(11, 1, 0)};
  const RECNO t2[] = {RECNO(20, 3, 0), RECNO(21, 1, 0), RECNO(22, 1, 0)};
  {
    CQueryFile file;
    ASSERT_EQ(file.Create(path.c_str(), 3, "A>0", "", "", ""), 0);
    ASSERT_EQ(file.AppendTable(Named("t0"), t0, 4), 0);
    ASSERT_EQ(file.AppendTable(Named("t1"), t1, 2), 0);
    ASSERT_EQ(file.AppendTable(Named("t2"), t2, 3), 0);
    EXPECT_EQ(file.GetHead().m_nTotalRec, 9u);
    EXPECT_EQ(file.GetHead().m_nTotalHit, 12u);
  }
  CQueryFile file;
  ASSERT_EQ(file.Open(path.c_str()), 0);
  // Head 38, strings 7, three table heads of 408 and nine entries of 9 bytes give 1350; the last
  // table starts at 915.
  const ULONGLONG length = ReadAll(path).size();
  const DWORD lastOffset = file.GetHead().m_aTablePos[2];

  // The last table: edits stay in place, the added entry over the stale one.
  ASSERT_EQ(file.MarkDeleted(2, 1), 0);
  EXPECT_EQ(Show(Entries(file, 2)), "20/3/1 21/1/0 22/1/0");
  DWORD live = 0;
  ASSERT_EQ(file.Pack(2, &live), 0);
  EXPECT_EQ(live, 2u);
  EXPECT_EQ(Show(Entries(file, 2)), "21/1/0 22/1/0");
  Bytes packed = ReadAll(path);
  // Place of the third entry, 915 + 408 + 18 = 1341. Packing moved 21 and 22 to the first two
  // places and lowered the count to 2, so the old copy of 22 here is no longer counted.
  const size_t stale = lastOffset + 408 + 18;
  EXPECT_EQ(Bytes(packed.begin() + stale, packed.begin() + stale + 9),
            Bytes({0, 22, 0, 0, 0, 1, 0, 0, 0}));  // left as it was
  // The count of 2 makes the third place the next one to write, so the new entry replaces the
  // stale copy and the file keeps its length.
  ASSERT_EQ(file.AddEntry(2, 30), 0);
  EXPECT_EQ(Show(Entries(file, 2)), "21/1/0 22/1/0 30/0/0");
  EXPECT_EQ(file.GetHead().m_aTablePos[2], lastOffset);
  EXPECT_EQ(ReadAll(path).size(), length);
  // The table has three entries again, so 4 is one too many; below, 0 fails because entry numbers
  // start at 1.
  EXPECT_EQ(file.MarkDeleted(2, 4), 25);
  EXPECT_EQ(file.Renumber(2, 0, 1), 25);

  // The first table: another follows it, so adding moves it to the end.
  ASSERT_EQ(file.MarkDeleted(0, 2), 0);
  ASSERT_EQ(file.Renumber(0, 3, 33), 0);
  EXPECT_EQ(Show(Entries(file, 0)), "1/1/0 2/2/1 33/1/0 4/1/0");
  ASSERT_EQ(file.Pack(0, &live), 0);
  EXPECT_EQ(live, 3u);
  ASSERT_EQ(file.AddEntry(0, 50), 0);
  // The slot now points to where the file used to end, 1350. The old place of the table is not
  // given back, so the file grows by a full table head and four entries.
  EXPECT_EQ(file.GetHead().m_aTablePos[0], length);
  EXPECT_EQ(ReadAll(path).size(), length + 408 + 4 * 9);
  // Now the last in the file, the next entry goes in place.
  ASSERT_EQ(file.AddEntry(0, 51), 0);
  EXPECT_EQ(ReadAll(path).size(), length + 408 + 5 * 9);
  file.Close();

  // Opens the file again so that the checks below use the stored head and not the one kept in
  // memory by the edits.
  ASSERT_EQ(file.Open(path.c_str()), 0);
  EXPECT_EQ(file.GetTableCount(), 3);
  EXPECT_EQ(file.GetHead().m_nTotalRec, 12u);  // 9 written, 3 added; packs keep totals
  QUERY_TABLEHEAD head;
  ASSERT_EQ(file.ReadTableHead(0, head), 0);
  EXPECT_STREQ(head.m_szFullName, "t0");
  EXPECT_EQ(head.m_nRecCount, 5u);
  EXPECT_EQ(Show(Entries(file, 0)), "1/1/0 33/1/0 4/1/0 50/0/0 51/0/0");
  // Table 1 was never edited; its count and entries show that moving table 0 and rewriting table 2
  // did not touch their neighbour.
  ASSERT_EQ(file.ReadTableHead(1, head), 0);
  EXPECT_EQ(head.m_nRecCount, 2u);
  EXPECT_EQ(Show(Entries(file, 1)), "10/1/0 11/1/0");
  ASSERT_EQ(file.ReadTableHead(2, head), 0);
  EXPECT_EQ(head.m_nRecCount, 3u);
  EXPECT_EQ(Show(Entries(file, 2)), "21/1/0 22/1/0 30/0/0");
}

TEST_F(QueryFileTest, DamagedFilesAreRefused) {
  // A good file of two tables to damage: head 34, block 4 at 34, tables at 38.
  std::string path = Path("good.qry");
  const RECNO entries[] = {RECNO(1, 1, 0), RECNO(2, 1, 0)};
  {
    CQueryFile file;
    ASSERT_EQ(file.Create(path.c_str(), 2, "", "", "", ""), 0);
    ASSERT_EQ(file.AppendTable(Named("a"), entries, 2), 0);
    ASSERT_EQ(file.AppendTable(Named("b"), entries, 2), 0);
  }
  const Bytes good = ReadAll(path);
  ASSERT_EQ(good.size(), 34u + 4 + 2 * (408 + 18));
  const DWORD second = 38 + 408 + 18;
  // Returns a changed copy and leaves good as it is, so each case carries exactly one kind of
  // damage. Bytes are given low byte first: 35 at offset 4 turns the head size 34 into 35, which
  // no number of slots can give.
  auto with = [&](size_t at, std::initializer_list<int> bytes) {
    Bytes damaged = good;
    for (int b : bytes) damaged[at++] = static_cast<BYTE>(b);
    return damaged;
  };
  // Head sizes are tested twice over: 35 breaks the 26 + 4n form, while 0x7FFFFFFE keeps it and
  // can be refused only by comparing it with the file's length of 890. A slot of 35 points into
  // the string block at 34 to 37, and cutting one byte leaves the last entry incomplete.
  const struct {
    const char* what;
    Bytes bytes;
    bool opens;  // the damage shows only when the table is read
    WORD table;
  } cases[] = {
      {"shorter than a head", Bytes(good.begin(), good.begin() + 20), false, 0},
      {"wrong kind", with(0, {4}), false, 0},
      {"wrong magic", with(1, {'N', 'U', 'W'}), false, 0},
      {"head size not 26 + 4n", with(4, {35}), false, 0},
      {"head size beyond the file", with(4, {0xFE, 0xFF, 0xFF, 0x7F}), false, 0},
      {"more tables searched than slots", with(8, {3}), false, 0},
      {"string block beyond the file", with(22, {0xFF, 0xFF, 0, 0}), false, 0},
      {"string block inside the head", with(18, {30}), false, 0},
      {"string block without its terminators", with(34, {'x', 'y', 'z', 'w'}), false, 0},
      {"slot inside the string block", with(26, {35}), true, 0},
      {"slot beyond the file", with(30, {0xF0, 0xFF, 0, 0}), true, 1},
      {"count beyond the file", with(second + 380, {0xFF, 0xFF, 0xFF, 0x0F}), true, 1},
      {"table cut short", Bytes(good.begin(), good.end() - 1), true, 1},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message, since every case runs through the same lines.
    SCOPED_TRACE(c.what);
    std::string damagedPath = Path("damaged.qry");
    WriteAll(damagedPath, c.bytes);
    CQueryFile file;
    int opened = file.Open(damagedPath.c_str());
    if (!c.opens) {
      // Damage to the head or string block has to stop Open itself, with the file closed again so
      // that no later call works on it.
      EXPECT_EQ(opened, 8);
      EXPECT_STREQ(file.GetError(), "不是有效的查询结果文件");
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    ASSERT_EQ(opened, 0);
    QUERY_TABLEHEAD head;
    // Damage to a single slot or table does not stop Open; each call that locates the table has to
    // find it and give 8, the edits included.
    EXPECT_EQ(file.ReadTableHead(c.table, head), 8);
    RECNO out[2];
    DWORD read = 7;
    EXPECT_EQ(file.ReadEntries(c.table, 1, 2, out, &read), 8);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(file.MarkDeleted(c.table, 1), 8);
    EXPECT_EQ(file.Pack(c.table, nullptr), 8);
    EXPECT_EQ(file.AddEntry(c.table, 5), 8);
  }
  CQueryFile missing;
  EXPECT_EQ(missing.Open(Path("none.qry").c_str()), 2);
  EXPECT_EQ(missing.ReLoadHead(), 52);
}

// Table t of the concurrent test holds entries t*10000+1 .. t*10000+size(t).
DWORD TableSize(WORD t) { return 3000 + 1500 * t; }

// Runs in a child process, where only the exit status reaches the test: 10 means the open failed,
// 11 to 15 that appending table 0 to 4 failed.
int WriterProcess(const std::string& path) {
  CQueryFile file;
  if (file.Open(path.c_str()) != 0) return 10;
  for (WORD t = 0; t < 5; ++t) {
    std::vector<RECNO> entries;
    for (DWORD k = 1; k <= TableSize(t); ++k) entries.emplace_back(t * 10000 + k, t + 1, 0);
    // Spreads the appends over time, so that the reader gets the chance to load heads with only
    // some of the tables in place.
    usleep(20000);
    if (file.AppendTable(Named("w"), entries.data(), static_cast<DWORD>(entries.size())) != 0)
      return 11 + t;
  }
  return 0;
}

// Polls the head until the search is over and checks each table once, as soon as its slot is set.
// The codes start at 20, so they cannot be mistaken for the writer's.
int ReaderProcess(const std::string& path) {
  CQueryFile file;
  if (file.Open(path.c_str(), TRUE) != 0) return 20;
  std::vector<bool> seen(5, false);
  // Bounds the loop: if the writer fails early, the last slot stays pending and the reader would
  // otherwise poll forever.
  const time_t deadline = time(nullptr) + 30;
  for (;;) {
    if (file.ReLoadHead() != 0) return 21;
    // Taken before the slots are scanned and acted on only after the scan, so the tables named by
    // the head that ended the search are still read.
    bool end = file.IsSearchEnd();
    for (WORD t = 0; t < 5; ++t) {
      if (seen[t] || file.GetHead().m_aTablePos[t] == QUERY_SLOT_PENDING) continue;
      // A slot that is set leads to a complete table.
      std::vector<RECNO> entries(TableSize(t));
      DWORD read = 0;
      if (file.ReadEntries(t, 1, TableSize(t), entries.data(), &read) != 0) return 22;
      // A short read would mean that the slot was visible before the table's full count was.
      if (read != TableSize(t)) return 23;
      for (DWORD k = 0; k < read; ++k)
        if (entries[k].m_nNo != t * 10000 + k + 1 || entries[k].m_nHit != t + 1u) return 24;
      seen[t] = true;
    }
    if (end) break;
    if (time(nullptr) > deadline) return 25;
  }
  for (bool s : seen)
    if (!s) return 26;  // the head said over before every table was there
  return 0;
}

TEST_F(QueryFileTest, ReaderProcessFollowsWriterProcess) {
  std::string path = Path("shared.qry");
  {
    // The block closes this object before the forks, so each child opens the file for itself and
    // shares no file position with the other.
    CQueryFile file;
    ASSERT_EQ(file.Create(path.c_str(), 5, "A>0", "", "", ""), 0);
  }
  // Empties the stdio buffers first, since fork would copy any unwritten output into both
  // children.
  fflush(nullptr);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  // _exit ends the child here without exit handlers or a return into the test framework, which
  // would otherwise run the rest of the test and its cleanup a second time.
  if (reader == 0) _exit(ReaderProcess(path));
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) _exit(WriterProcess(path));
  int writerStatus = 0, readerStatus = 0;
  ASSERT_EQ(waitpid(writer, &writerStatus, 0), writer);
  ASSERT_EQ(waitpid(reader, &readerStatus, 0), reader);
  // The exit code has a meaning only when the process ended by itself; a child killed by a signal
  // is caught here.
  ASSERT_TRUE(WIFEXITED(writerStatus));
  EXPECT_EQ(WEXITSTATUS(writerStatus), 0);
  ASSERT_TRUE(WIFEXITED(readerStatus));
  EXPECT_EQ(WEXITSTATUS(readerStatus), 0);
  CQueryFile file;
  ASSERT_EQ(file.Open(path.c_str()), 0);
  EXPECT_TRUE(file.IsSearchEnd());
  DWORD total = 0;
  for (WORD t = 0; t < 5; ++t) total += TableSize(t);
  // 3000 + 4500 + 6000 + 7500 + 9000 = 30000 records.
  EXPECT_EQ(file.GetHead().m_nTotalRec, total);
}

}  // namespace
