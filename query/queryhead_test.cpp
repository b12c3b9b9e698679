// Byte layouts of the result file heads, the end-of-search rule, the lock
// name and the search-progress record.
#include "query/queryhead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"
#include "query/searchprocess.h"

namespace {

using Bytes = std::vector<BYTE>;

// Each int is cut to one byte, so an expected layout is spelled out byte by byte and a wider value
// is given as separate bytes, low byte first.
void Put(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<BYTE>(b));
}

// The head is a fixed part of 26 bytes plus four bytes for each slot: 26 + 3 * 4 = 38. The head
// also stores that size (0x26 at byte 4), and a loaded copy must store back to exactly the same
// bytes.
TEST(QueryHeadTest, ThreeSlotHeadIs38Bytes) {
  EXPECT_EQ(QUERY_FILEHEAD::Size(3), 38u);
  QUERY_FILEHEAD* head = QUERY_FILEHEAD::New(3);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Size(), 38u);
  EXPECT_EQ(head->SearchedTableCount(), 3);
  EXPECT_TRUE(head->IsValid());
  head->m_nTableCount = 2;
  head->m_nTotalRec = 0x01020304;
  head->m_nTotalHit = 5;
  head->m_nStringOffset = 38;
  head->m_nStringLength = 7;
  // The strings fill bytes 38 to 44, so the first table starts at 38 + 7 = 45. 0x1F4 shows the low
  // byte going first (F4 01), and a pending slot is stored as four FF bytes.
  head->m_aTablePos = {45, 0x1F4, QUERY_SLOT_PENDING};
  Bytes want;
  Put(want, {0x03, 'N', 'U', 'V', 0x26, 0, 0, 0, 0x02, 0, 0x04, 0x03, 0x02, 0x01, 0x05, 0, 0, 0,
             0x26, 0, 0, 0, 0x07, 0, 0, 0, 0x2D, 0, 0, 0, 0xF4, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(head->Store(), want);
  QUERY_FILEHEAD back;
  // LoadFixed must run first: LoadSlots is given no count, so it depends on what the fixed part
  // says about the number of slots.
  back.LoadFixed(want.data());
  back.LoadSlots(want.data() + 26);
  EXPECT_EQ(back.Store(), want);
  // Assignment keeps every slot, not only the first.
  QUERY_FILEHEAD copy;
  copy = *head;
  EXPECT_EQ(copy.Store(), want);
  delete head;
  QUERY_FILEHEAD damaged;
  damaged.m_szMagic[2] = 'W';
  EXPECT_FALSE(damaged.IsValid());
  damaged.Init();
  EXPECT_TRUE(damaged.IsValid());
}

// A search has ended when there are no slots, when the searched count reaches the slot count, or
// when the last slot is no longer pending. The last slot decides even if the count lags: 1 of 3
// searched with 500 in the last slot is an end, and so is a 0 there.
TEST(QueryHeadTest, IsEndRules) {
  const struct {
    WORD slots;
    WORD searched;
    DWORD lastSlot;
    bool end;
  } cases[] = {
      {0, 0, 0, true},                    // no slots
      {3, 3, QUERY_SLOT_PENDING, true},   // every table searched
      {3, 1, QUERY_SLOT_PENDING, false},  // still going
      {3, 0, QUERY_SLOT_PENDING, false},
      {3, 1, 500, true},                  // the last table is written
      {3, 1, 0, true},                    // the last table will never come
      {1, 0, QUERY_SLOT_PENDING, false},
  };
  for (const auto& c : cases) {
    QUERY_FILEHEAD head(c.slots);
    head.m_aTablePos.assign(c.slots, QUERY_SLOT_PENDING);
    // The case without slots has an empty vector, on which back() must not be called.
    if (c.slots) head.m_aTablePos.back() = c.lastSlot;
    head.m_nTableCount = c.searched;
    EXPECT_EQ(head.IsEnd() != 0, c.end) << c.slots << " " << c.searched << " " << c.lastSlot;
  }
}

TEST(QueryHeadTest, TableHeadLayoutAndNameCuts) {
  QUERY_TABLEHEAD head;
  head.SetResName("res");
  head.SetFullName("/db/books.QEF");
  head.SetAlias("图书");
  head.m_nRecCount = 2;
  head.m_nHitCount = 0x0A0B0C0D;
  BYTE raw[QUERY_TABLEHEAD_SIZE];
  head.Store(raw);
  // raw is left uninitialised, so comparing with a zero-filled block also checks that Store writes
  // the unused tail of each name. The name fields start at 0, 60 and 316, the record count at 380
  // and the hit count at 384.
  Bytes want(QUERY_TABLEHEAD_SIZE, 0);
  memcpy(want.data(), "res", 3);
  memcpy(want.data() + 60, "/db/books.QEF", 13);
  Put(want, {});
  want[316] = 0xCD;  // 图书 in GBK
  want[317] = 0xBC;
  want[318] = 0xCA;
  want[319] = 0xE9;
  want[380] = 2;
  want[384] = 0x0D;
  want[385] = 0x0C;
  want[386] = 0x0B;
  want[387] = 0x0A;
  EXPECT_EQ(Bytes(raw, raw + QUERY_TABLEHEAD_SIZE), want);

  // Long names: cut to the field less its terminator, never inside a
  // two-byte character.
  std::string ascii(70, 'a');
  head.SetResName(ascii.c_str());
  EXPECT_EQ(std::string(head.m_szResName), std::string(59, 'a'));
  // The field holds 59 bytes and a terminator. After 58 letters only the first half of the
  // two-byte character would fit, so the whole character goes and 58 bytes remain.
  std::string split = std::string(58, 'a') + "\xD6\xD0" + "b";
  head.SetResName(split.c_str());
  EXPECT_EQ(std::string(head.m_szResName), std::string(58, 'a'));
  // One letter fewer and the character fits exactly, 57 + 2 = 59; only the final b is cut.
  std::string whole = std::string(57, 'a') + "\xD6\xD0" + "b";
  head.SetResName(whole.c_str());
  EXPECT_EQ(std::string(head.m_szResName), std::string(57, 'a') + "\xD6\xD0");
  head.SetFullName(std::string(300, 'p').c_str());
  EXPECT_EQ(strlen(head.m_szFullName), 255u);
  head.SetAlias(std::string(64, 'x').c_str());
  EXPECT_EQ(strlen(head.m_szAlias), 63u);
  // 63 is the longest alias that fits, so this one is kept whole, while the 64 characters above
  // lose one.
  head.SetAlias(std::string(63, 'x').c_str());
  EXPECT_EQ(strlen(head.m_szAlias), 63u);

  // Names read from a file always end inside their fields.
  Bytes full(QUERY_TABLEHEAD_SIZE, 'z');
  QUERY_TABLEHEAD loaded;
  loaded.Load(full.data());
  EXPECT_EQ(strlen(loaded.m_szResName), 59u);
  EXPECT_EQ(strlen(loaded.m_szFullName), 255u);
  EXPECT_EQ(strlen(loaded.m_szAlias), 63u);
}

class LockNameTest : public qeltest::TempDirTest {};

TEST_F(LockNameTest, LockNames) {
  CString name;
  // Letters become upper case, and each separator, colon and dot becomes its own dash, so the
  // colon and backslash after C give two dashes in a row.
  FormLockedName("C:\\Data\\Q1.tmp", name);
  EXPECT_STREQ(name, "C--DATA-Q1-TMP");
  FormLockedName("/var/tmp/q.1", name);
  EXPECT_STREQ(name, "-VAR-TMP-Q-1");
  FormLockedName("/a/\xD6\xD0x.b", name);  // bytes of 0x80 and above stay
  EXPECT_EQ(std::string(name), "-A-\xD6\xD0X-B");

  // An open file's name comes from its full path.
  std::string path = Path("q1.tmp");
  CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
  SetLockedNameByFile(file, name);
  std::string want;
  // The expected name is built from the canonical folder, because the temporary folder may be
  // reached through a symbolic link while the lock name uses the resolved path.
  for (char ch : std::filesystem::canonical(m_dir).string())
    want += (ch == '/' || ch == '.') ? '-' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  want += "-Q1-TMP";
  EXPECT_EQ(std::string(name), want);
  file.Close();
  // A closed file has no path to offer, so the name must come back empty instead of keeping the
  // one from the previous call.
  SetLockedNameByFile(file, name);
  EXPECT_TRUE(name.IsEmpty());
}

TEST(SearchProcessTest, DefaultsAndArchiveBytes) {
  // A fresh record reads as a finished search over one table, not as a running one.
  CSearchProcess fresh;
  EXPECT_EQ(fresh.m_nTableCount, 1);
  EXPECT_EQ(fresh.m_bSearchEnd, 1);
  EXPECT_EQ(fresh.m_nCurTable, 0);
  EXPECT_EQ(fresh.m_nTotalHit, 0u);
  EXPECT_EQ(fresh.m_nCurHit, 0u);
  EXPECT_EQ(fresh.m_nSlotCount, 0);
  EXPECT_EQ(fresh.m_nTotalRec, 0u);
  EXPECT_EQ(fresh.m_nCurRec, 0u);
  EXPECT_TRUE(fresh.m_strBaseName.IsEmpty() && fresh.m_strResultFile.IsEmpty() &&
              fresh.m_strTerms.IsEmpty() && fresh.m_strExpression.IsEmpty() &&
              fresh.m_strFields.IsEmpty() && fresh.m_strSrcResultFile.IsEmpty());

  CSearchProcess sent;
  sent.m_strBaseName = "/db/a.QEF";
  sent.m_strResultFile = "/tmp/q1";
  sent.m_strTerms = "书";
  sent.m_strExpression = "A=1";
  sent.m_nCurTable = 1;
  sent.m_nTableCount = 2;
  sent.m_bSearchEnd = 0;
  sent.m_nTotalHit = 0x01020304;
  sent.m_nCurHit = 5;
  sent.m_nSlotCount = 3;
  sent.m_nTotalRec = 0x10000;
  sent.m_nCurRec = 7;
  CMemFile memory;
  {
    CArchive ar(&memory, CArchive::store);
    sent.Serialize(ar);
    ar.Close();
  }
  Bytes want;
  // Each string is stored as a length byte followed by its GBK bytes, without a terminator; an
  // empty string is just a 0. The numbers follow in a fixed order, low byte first, with the end
  // flag taking four bytes.
  Put(want, {9, '/', 'd', 'b', '/', 'a', '.', 'Q', 'E', 'F'});
  Put(want, {7, '/', 't', 'm', 'p', '/', 'q', '1'});
  Put(want, {2, 0xCA, 0xE9});  // 书
  Put(want, {3, 'A', '=', '1'});
  Put(want, {0, 0});                          // field list, source result file
  Put(want, {1, 0, 2, 0});                    // current table, tables searched
  Put(want, {0, 0, 0, 0});                    // still running
  Put(want, {4, 3, 2, 1, 5, 0, 0, 0});        // total hits, current hits
  Put(want, {3, 0});                          // slots
  Put(want, {0, 0, 1, 0, 7, 0, 0, 0});        // total records, current records
  ASSERT_EQ(memory.GetLength(), want.size());
  EXPECT_EQ(Bytes(memory.GetData(), memory.GetData() + want.size()), want);

  // Storing left the file position at the end, and loading starts from the current position.
  memory.SeekToBegin();
  CSearchProcess received;
  {
    CArchive ar(&memory, CArchive::load);
    received.Serialize(ar);
  }
  EXPECT_STREQ(received.m_strBaseName, "/db/a.QEF");
  EXPECT_STREQ(received.m_strResultFile, "/tmp/q1");
  EXPECT_STREQ(received.m_strTerms, "书");
  EXPECT_STREQ(received.m_strExpression, "A=1");
  EXPECT_TRUE(received.m_strFields.IsEmpty());
  EXPECT_TRUE(received.m_strSrcResultFile.IsEmpty());
  EXPECT_EQ(received.m_nCurTable, 1);
  EXPECT_EQ(received.m_nTableCount, 2);
  EXPECT_EQ(received.m_bSearchEnd, 0);
  EXPECT_EQ(received.m_nTotalHit, 0x01020304u);
  EXPECT_EQ(received.m_nCurHit, 5u);
  EXPECT_EQ(received.m_nSlotCount, 3);
  EXPECT_EQ(received.m_nTotalRec, 0x10000u);
  EXPECT_EQ(received.m_nCurRec, 7u);

  // A record cut short ends in the archive's end-of-file, not in garbage.
  CMemFile shortFile;
  // The first two strings take 10 + 8 = 18 bytes, so 20 bytes end inside the third one: its length
  // byte promises two bytes and only one is left.
  shortFile.Write(want.data(), 20);
  shortFile.SeekToBegin();
  CSearchProcess partial;
  CArchive ar(&shortFile, CArchive::load);
  EXPECT_THROW(partial.Serialize(ar), CArchiveException);
}

}  // namespace
