// The field, record, batch, index, search and administration bodies of the
// database protocol: bytes worked out by hand from their field lists, one
// round trip over every body of the protocol, cut streams, count caps and
// the per-body byte cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbman/net/bodycases.h"
#include "dbman/net/bodyio.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

using namespace dbbodycases;

namespace {

using Bytes = std::vector<BYTE>;

Bytes Store(CObject& body) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    body.Serialize(ar);
  }
  const BYTE* data = file.GetData();
  return Bytes(data, data + file.GetLength());
}

// -1 when the read went through and took every byte, else the cause of the
// archive error (endOfFile for a short stream, generic for a refusal).
int Read(const Bytes& bytes, CObject& body) {
  Bytes copy = bytes;
  CMemFile file(copy.data(), (UINT)copy.size());
  try {
    CArchive ar(&file, CArchive::load);
    body.Serialize(ar);
    BYTE extra;
    EXPECT_EQ(ar.Read(&extra, 1), 0u) << "bytes left unread";
  } catch (const CArchiveException& e) {
    return e.m_cause;
  }
  return -1;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Qw(ULONGLONG v) {
  Bytes b;
  for (int i = 0; i < 8; i++) b.push_back((BYTE)(v >> (8 * i)));
  return b;
}
Bytes Dw(DWORD v) { return {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)}; }
Bytes W(WORD v) { return {(BYTE)v, (BYTE)(v >> 8)}; }
Bytes S(const std::string& text) {  // a short string
  Bytes b{(BYTE)text.size()};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
// A record without fields in value form: WORD 0 holders, DWORD number,
// DWORD hits 1, LONG deleted 0.
Bytes EmptyRecord(DWORD no = 0) { return Cat({W(0), Dw(no), Dw(1), Dw(0)}); }
const Bytes kOk = Cat({W(0), {0}});  // error part: code 0, empty message

CSample Sender(const CCase& c) {
  CSample s;
  c.sender(s);
  return s;
}
CSample Receiver(const CCase& c) {
  CSample s;
  c.receiver(s);
  return s;
}

}  // namespace

// Every body written by its sender reads back into an empty receiver, takes
// every byte, and writes the same bytes again.
TEST(DbBodiesTest, EveryBodyRoundTrips) {
  for (const CCase& c : Cases()) {
    CSample sender = Sender(c);
    const Bytes bytes = Store(*sender.body);
    ASSERT_FALSE(bytes.empty()) << c.name;
    CSample receiver = Receiver(c);
    ASSERT_EQ(Read(bytes, *receiver.body), -1) << c.name;
    EXPECT_EQ(Store(*receiver.body), bytes) << c.name;
  }
}

// A stream cut anywhere is an archive error for every reader.
TEST(DbBodiesTest, EveryCutOfEveryBodyIsAnArchiveError) {
  for (const CCase& c : Cases()) {
    CSample sender = Sender(c);
    const Bytes bytes = Store(*sender.body);
    for (size_t keep = 0; keep < bytes.size(); keep++) {
      CSample receiver = Receiver(c);
      EXPECT_NE(Read(Bytes(bytes.begin(), bytes.begin() + keep), *receiver.body), -1) << c.name << " cut at " << keep;
    }
  }
}

TEST(DbBodiesTest, FieldAndRecordBodiesByHand) {
  CAddFieldReply added(5, 0);
  EXPECT_EQ(Store(added), Cat({W(5), W(0)}));

  CModifyRecordReply modified;
  modified.m_dwRecord = 6;
  modified.m_wCode = 27;
  modified.m_strMessage = "last";
  EXPECT_EQ(Store(modified), Cat({Dw(6), W(27), S("last")}));

  CRecBase record;
  CAddRecord add(&record, 0x7000);
  EXPECT_EQ(Store(add), Cat({Dw(0x7000), EmptyRecord()}));
  CModifyRecord modify(&record, 2, 0x80);
  EXPECT_EQ(Store(modify), Cat({Dw(2), Dw(0x80), EmptyRecord()}));
  CModifyRecsByExp byExp("e", &record, 1);
  EXPECT_EQ(Store(byExp), Cat({S("e"), Dw(1), EmptyRecord()}));
  CLoadRecsByExp load("e", "f", 0x80);
  EXPECT_EQ(Store(load), Cat({S("e"), S("f"), Dw(0x80)}));

  CAddRecordReply addReply;
  addReply.m_dwFirst = 11;
  addReply.m_dwSecond = 10;
  addReply.m_dwRecord = 12;
  EXPECT_EQ(Store(addReply), Cat({kOk, Dw(11), Dw(10), Dw(12)}));
  CRecsReply recs;
  recs.m_dwFirst = 20;
  recs.m_dwSecond = 18;
  recs.m_dwProcessed = 2;
  EXPECT_EQ(Store(recs), Cat({kOk, Dw(20), Dw(18), Dw(2)}));
  CModifyRecsReply changed;
  changed.m_dwChanged = 3;
  changed.m_strMessage = "ok";
  EXPECT_EQ(Store(changed), Cat({Dw(3), Dw(0), W(0), S("ok")}));
  // A reply that carries no error part leaves the receiver's as it was made.
  CAddFieldReply readAdded;
  ASSERT_EQ(Read(Cat({W(5), W(3)}), readAdded), -1);
  EXPECT_EQ(readAdded.m_wField, 5);
  EXPECT_EQ(readAdded.m_wCode, 3);
  EXPECT_TRUE(readAdded.m_strMessage.IsEmpty());
}

TEST(DbBodiesTest, RangeBodiesByHand) {
  const CRange ranges[] = {CRange(1, 5), CRange(9, 9)};
  CUndelRec undel(ranges, 2, 4, 1);
  EXPECT_EQ(Store(undel), Cat({Dw(2), Dw(4), Dw(1), Dw(1), Dw(5), Dw(9), Dw(9)}));
  CDupRec dup(1, 2, 3);
  EXPECT_EQ(Store(dup), Cat({Dw(1), Dw(2), Dw(3)}));
  CDupRecField dupField(ranges, 1, 3, "v");
  EXPECT_EQ(Store(dupField), Cat({Dw(1), W(3), S("v"), Dw(1), Dw(5)}));
  CImportLocal import("p", 5, 0xFF, 1);
  EXPECT_EQ(Store(import), Cat({S("p"), Dw(5), {0xFF}, {1}}));
  CExportLocal exportBody("p", ranges, 1, 2);
  EXPECT_EQ(Store(exportBody), Cat({S("p"), Dw(1), {2}, {0}, Dw(1), Dw(5)}));
  CNewFromLocal newFrom("p", "t", 1);
  EXPECT_EQ(Store(newFrom), Cat({S("p"), S("t"), {1}}));

  CLoadRecs noFields(ranges, 1, 0x8020);
  EXPECT_EQ(Store(noFields), Cat({W(0), Dw(0x8020), Dw(1), Dw(0), Dw(0), Dw(1), Dw(5)}));
  CSample s;
  CLoadRecs twoFields(ranges, 2, 0x80, MakeRecord(s, 1));  // fields numbered 1 and 3
  const Bytes expect = Cat({W(2), W(1), W(3), Dw(0x80), Dw(2), Dw(0), Dw(0), Dw(1), Dw(5), Dw(9), Dw(9)});
  EXPECT_EQ(Store(twoFields), expect);
  CLoadRecs read;
  ASSERT_EQ(Read(expect, read), -1);
  ASSERT_EQ(read.m_ranges.size(), 2u);
  EXPECT_EQ(read.m_ranges[1].m_nStart, 9u);
  EXPECT_EQ(read.m_fields[1], 3);
}

// The deleted records follow the count only when the request asked for them.
TEST(DbBodiesTest, BatchRepliesByHand) {
  CMoreRecord batch(nullptr, 0, nullptr);
  ASSERT_TRUE(batch.Malloc(1));
  batch[0].m_nRecNo = 4;
  batch.SetTrueCount(1);
  const Bytes oneRecord = Cat({Dw(1), EmptyRecord(4)});

  CLoadRecsReply loaded(&batch);
  EXPECT_EQ(Store(loaded), Cat({kOk, oneRecord}));
  CModifyRecs modify(&batch, 1, 0x7080);
  EXPECT_EQ(Store(modify), Cat({Dw(1), Dw(0x7080), oneRecord}));

  for (DWORD flags : {0u, (DWORD)CDeleteRecs::SEND_DELETED}) {
    CDeleteRecsReply reply(flags, &batch);
    reply.m_dwDeleted = 2;
    reply.m_dwFirst = 8;
    reply.m_dwSecond = 6;
    const Bytes expect =
        flags != 0 ? Cat({Dw(2), oneRecord, kOk, Dw(8), Dw(6)}) : Cat({Dw(2), kOk, Dw(8), Dw(6)});
    EXPECT_EQ(Store(reply), expect) << flags;
    CDeleteRecsReply read(flags);
    ASSERT_EQ(Read(expect, read), -1) << flags;
    EXPECT_EQ(read.m_dwSecond, 6u);
    if (flags != 0) {
      ASSERT_NE(read.m_pBatch, nullptr);
      ASSERT_EQ(read.m_pBatch->Count(), 1u);
      EXPECT_EQ((*read.m_pBatch)[0].m_nRecNo, 4u);
    } else {
      EXPECT_EQ(read.m_pBatch, nullptr);
    }
  }

  // An empty answer read into a batch that held records leaves none in view.
  CLoadRecsReply reuse(&batch);
  ASSERT_EQ(Read(Cat({kOk, Dw(0)}), reuse), -1);
  EXPECT_EQ(batch.Count(), 0u);
}

TEST(DbBodiesTest, IndexBodiesByHand) {
  const WORD fields[] = {1, 3}, kinds[] = {0x42, 4}, one[] = {7};
  CCreateFieldIndex both(fields, 2, kinds);
  EXPECT_EQ(Store(both), Cat({W(2), W(2), W(1), W(3), W(0x42), W(4)}));
  CCreateFieldIndex firstOnly(fields, 2);
  EXPECT_EQ(Store(firstOnly), Cat({W(2), W(0), W(1), W(3)}));
  CCreateFieldIndex textIndex(fields, 2, one, 1);
  EXPECT_EQ(Store(textIndex), Cat({W(2), W(1), W(1), W(3), W(7)}));

  CStringList patterns;
  patterns.AddTail("2-2");
  const WORD codeField[] = {4};
  CCreateCodeIndex code(codeField, patterns);
  EXPECT_EQ(Store(code), Cat({W(1), S("2-2"), W(4)}));

  const WORD decipher[] = {1}, encipher[] = {2, 3};
  CStringList keys;
  keys.AddTail("k2");
  keys.AddTail("k3");
  CDeEn_Crypt crypt(decipher, 1, encipher, 2, &keys);
  EXPECT_EQ(Store(crypt), Cat({W(1), W(2), W(1), W(2), W(3), W(2), S("k2"), S("k3")}));

  CSetSortType sort(3, -1, 1, 2);
  EXPECT_EQ(Store(sort), Cat({W(3), Dw(0xFFFFFFFF), Dw(1), W(2)}));
  CIndexType type(CIndexType::CODE, 4);
  EXPECT_EQ(Store(type), Cat({W(2), W(4)}));
  CGetIndexItem items(1, 40, 50);
  EXPECT_EQ(Store(items), Cat({Dw(1), Dw(40), Dw(50)}));

  CIndexFieldsReply indexed;
  indexed.m_fields.Add(3);
  indexed.m_fields.Add(1);
  EXPECT_EQ(Store(indexed), Cat({kOk, W(2), W(3), W(1)}));

  // The description at its offsets: levels at 4, part kinds from 103, field
  // numbers from 112.
  CIndexInfoReply info;
  info.m_info.m_head.m_bytes[4] = 2;
  info.m_info.m_partKind[0] = 1;
  info.m_info.m_fieldNo[1] = 0x0203;
  Bytes block(130, 0);
  block[4] = 2;
  block[103] = 1;
  block[114] = 0x03;
  block[115] = 0x02;
  EXPECT_EQ(Store(info), Cat({kOk, block}));
}

// An index key item is 269 bytes: value, child, extra, 256 key bytes, 0.
TEST(DbBodiesTest, SortBodiesCarryWholeKeyItems) {
  CSample s;
  CPtrList keys;
  CIndexItem key = MakeItem(7, "k");
  keys.AddTail(&key);
  Bytes item = Cat({Dw(7), Dw(0), Dw(0), {'k'}, Bytes(255, ' '), {0}});
  ASSERT_EQ(item.size(), 269u);
  CStartIndexSort start(CIndexType::LEVEL, 0, &keys, 1);
  EXPECT_EQ(Store(start), Cat({W(4), W(0), Dw(1), Dw(1), item}));

  // The writer sends at most the items its list holds.
  CSortItemsReply reply(MakeItems(s, 2, true), 5);
  const Bytes two = Store(reply);
  ASSERT_EQ(two.size(), 3 + 4 + 2 * 269u);
  EXPECT_EQ(Bytes(two.begin(), two.begin() + 7), Cat({kOk, Dw(2)}));

  // The reader fills the caller's items in list order and sets the count;
  // more items than the caller's list holds is a refusal.
  CPtrList* list = MakeItems(s, 3, false);
  CSortItemsReply read(list);
  ASSERT_EQ(Read(two, read), -1);
  EXPECT_EQ(read.m_dwCount, 2u);
  EXPECT_STREQ(static_cast<CIndexItem*>(list->GetAt(list->FindIndex(1)))->GetString(),
               (std::string("key1") + std::string(252, ' ')).c_str());
  EXPECT_EQ(static_cast<CIndexItem*>(list->GetTail())->GetValue(), 0u);
  CSortItemsReply small(MakeItems(s, 1, false));
  EXPECT_EQ(Read(two, small), CArchiveException::generic);
}

TEST(DbBodiesTest, WordListAndTextIndexBodiesByHand) {
  CGetRecordIndexItem entries(1, 2, 3, 40, 1);
  EXPECT_EQ(Store(entries), Cat({Dw(1), Dw(2), Dw(3), Dw(40), Dw(1)}));
  CGetWordHeadInfo head("w", 1, 2, 0x101);  // the flag keeps its low byte
  EXPECT_EQ(Store(head), Cat({S("w"), Dw(1), Dw(2), Dw(1)}));
  CGetSomeWords words("n", 100, 50);
  EXPECT_EQ(Store(words), Cat({S("n"), Dw(100), Dw(50)}));
  CTextIndexAction action(2);
  EXPECT_EQ(Store(action), Dw(2));
  CSaveAsTextIndex saveAs("a", "b", "", "c");
  EXPECT_EQ(Store(saveAs), Cat({S("a"), S("b"), {0}, S("c")}));
  CUserCodeString code(2, "01");
  code.m_wCode = 22;
  EXPECT_EQ(Store(code), Cat({W(2), S("01"), W(22), {0}}));

  // The word head is exactly 69 bytes; 68 fail; a name filling its field is
  // still read as a terminated text.
  CWordHeadInfoReply reply;
  reply.m_info.dwWordCount = 300;
  reply.m_info.cFlag = 1;
  strcpy(reply.m_info.szFileName, "ab");
  const Bytes expect = Cat({Dw(300), {1}, {'a', 'b'}, Bytes(62, 0)});
  ASSERT_EQ(expect.size(), 69u);
  EXPECT_EQ(Store(reply), expect);
  CWordHeadInfoReply read;
  ASSERT_EQ(Read(expect, read), -1);
  EXPECT_EQ(read.m_info.dwWordCount, 300u);
  EXPECT_STREQ(read.m_info.szFileName, "ab");
  CWordHeadInfoReply shorter;
  EXPECT_EQ(Read(Bytes(expect.begin(), expect.end() - 1), shorter), CArchiveException::endOfFile);
  CWordHeadInfoReply full;
  ASSERT_EQ(Read(Cat({Dw(1), {0}, Bytes(64, 'n')}), full), -1);
  EXPECT_EQ(strlen(full.m_info.szFileName), 63u);
}

TEST(DbBodiesTest, SearchSourceAndAdministrationBodiesByHand) {
  CSearch search("f", "e", 0x4000, 7, 1);
  EXPECT_EQ(Store(search), Cat({S("f"), S("e"), Dw(0x4000), Dw(7), Dw(1)}));
  CStringList tables;
  tables.AddTail("a");
  tables.AddTail("b");
  CMultiSearch multi(tables, "f", "e", 0x4000, 0);
  EXPECT_EQ(Store(multi), Cat({S("f"), S("e"), Dw(0x4000), Dw(0), Dw(2), S("a"), S("b")}));
  CAttachFile attach("r", 2);
  EXPECT_EQ(Store(attach), Cat({S("r"), Dw(2)}));
  COpenQuery open(1);
  EXPECT_EQ(Store(open), Dw(1));
  CGetDSN dsn(1);
  EXPECT_EQ(Store(dsn), Dw(1));
  CUpdateAutoAction update("n", "k", "v");
  EXPECT_EQ(Store(update), Cat({S("n"), S("k"), S("v")}));
  CAutoActionList names;
  names.m_names.AddTail("a");
  names.m_names.AddTail("bc");
  EXPECT_EQ(Store(names), Cat({Dw(2), S("a"), S("bc")}));

  // Data source (name, user, password), the tables (count, five strings
  // each), then table, description path, columns, filter, extra.
  CODIInfo info;
  info.m_dsn = CDSNItem("s", "u", "");
  CTableItem table;
  table.m_strName = "t";
  info.m_tables.Add(table);
  info.m_strTable = "t";
  CCreateODBC odbc(&info, 0x100);
  const Bytes expect = Cat({Dw(0x100), S("s"), S("u"), {0}, Dw(1), {0}, {0}, S("t"), {0}, {0}, S("t"), {0}, {0},
                            {0}, {0}});
  EXPECT_EQ(Store(odbc), expect);
  CCreateODBC read;
  ASSERT_EQ(Read(expect, read), -1);
  ASSERT_NE(read.m_pInfo, nullptr);
  EXPECT_EQ(read.m_pInfo->TableCount(), 1);
  EXPECT_EQ(std::string(read.m_pInfo->m_dsn.m_strUser), "u");
}

// The base information is one 92-byte block in the order of its fields.
TEST(DbBodiesTest, BaseInformationIs92BytesByHand) {
  CDBInfoReply reply;
  tagDBInfo& i = reply.m_info;
  i.TotalField = 4;
  i.TotalRec = 0x01020304;
  i.IndexSize = 0x0123456789ull;
  i.FieldIndexCount = 2;
  i.FullTextIndex = 1;
  i.FullTextSize = 0x1122334455667788ull;
  i.FullTextRec = 0xFFFFFFFF;
  i.LevelIndex = 1;
  i.LevelIndexSize = 0x0A0B0C0D;
  i.ModifyDate = CLiTime(2020, 5, 6, 7, 8, 9, 10);
  i.CreateDate = CLiTime(-1, 0, 0, 0, 0, 0, -2);
  const Bytes modify = Cat({W(2020), W(5), W(6), W(7), W(8), W(9), Dw(10)});
  const Bytes create = Cat({W(0xFFFF), Bytes(10, 0), Dw(0xFFFFFFFE)});
  const Bytes expect = Cat({W(4), Dw(0x01020304), Dw(0), Dw(0), Dw(0), Qw(0x0123456789ull), W(2), Dw(0), W(0), Dw(0),
                            {1}, Qw(0x1122334455667788ull), Dw(0), Dw(0xFFFFFFFF), {1}, Dw(0x0A0B0C0D), modify,
                            create});
  ASSERT_EQ(expect.size(), 92u);
  EXPECT_EQ(Store(reply), expect);
  CDBInfoReply read;
  ASSERT_EQ(Read(expect, read), -1);
  EXPECT_EQ(read.m_info.FullTextSize, 0x1122334455667788ull);
  EXPECT_EQ(read.m_info.CreateDate.m_nYear, -1);
  EXPECT_EQ(read.m_info.CreateDate.m_nMilliSecond, -2);
  EXPECT_EQ(read.m_info.ModifyDate.m_nSecond, 9);
  CDBInfoReply shorter;
  EXPECT_EQ(Read(Bytes(expect.begin(), expect.end() - 1), shorter), CArchiveException::endOfFile);
}

// Counts above the caps are refused (generic) before the elements they
// announce are read, whatever the stream holds after them.
TEST(DbBodiesTest, CountsAboveTheCapsAreRefused) {
  const DWORD ranges = DBBODY_MAX_RANGES + 1, records = DBBODY_MAX_RECORDS + 1, items = DBBODY_MAX_ITEMS + 1;
  struct {
    const char* name;
    std::function<CObject*()> make;
    Bytes bytes;
  } cases[] = {
      {"undelete ranges", [] { return new CUndelRec; }, Cat({Dw(ranges), Dw(0), Dw(0)})},
      {"export ranges", [] { return new CExportLocal; }, Cat({{0}, Dw(0xFFFFFFFF), {0}, {0}})},
      {"copy-field ranges", [] { return new CDupRecField; }, Cat({Dw(0xFFFFFFFF), W(1), {0}})},
      {"load ranges", [] { return new CLoadRecs; }, Cat({W(0), Dw(0), Dw(ranges), Dw(0), Dw(0)})},
      {"delete ranges", [] { return new CDeleteRecs; }, Cat({Dw(0), Dw(ranges), Dw(0), Dw(0)})},
      {"loaded batch", [] { return new CLoadRecsReply; }, Cat({kOk, Dw(records)})},
      {"written batch", [] { return new CModifyRecs; }, Cat({Dw(0), Dw(0), Dw(0xFFFFFFFF)})},
      {"deleted batch", [] { return new CDeleteRecsReply(CDeleteRecs::SEND_DELETED); }, Cat({Dw(0), Dw(records)})},
      {"first field list", [] { return new CCreateFieldIndex; }, Cat({W(256), W(0)})},
      {"second field list", [] { return new CCreateFieldIndex; }, Cat({W(0), W(256)})},
      {"code-table names", [] { return new CCreateCodeIndex; }, Cat({W(0xFFFF), Dw(items)})},
      {"cipher keys", [] { return new CDeEn_Crypt; }, Cat({W(0), W(0), W(0xFFFF), Dw(0xFFFFFFFF)})},
      {"sort start keys", [] { return new CStartIndexSort; }, Cat({W(1), W(1), Dw(0), Dw(items)})},
      {"sort items", [] { return new CSortItemsReply; }, Cat({kOk, Dw(items)})},
      {"table paths", [] { return new CMultiSearch; }, Cat({{0}, {0}, Dw(0), Dw(0), Dw(0xFFFFFFFF)})},
      {"action names", [] { return new CAutoActionList; }, Dw(items)},
      {"ODBC tables", [] { return new CCreateODBC; }, Cat({Dw(0), {0}, {0}, {0}, Dw(items)})},
      {"profile entries", [] { return new CFaceProfile(nullptr); }, Cat({Bytes(28, 0), Dw(0x10000)})},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CObject> body(c.make());
    EXPECT_EQ(Read(c.bytes, *body), CArchiveException::generic) << c.name;
  }
}

// A writer never cuts a list it cannot send whole.
TEST(DbBodiesTest, WritersRefuseListsTheyCannotSendWhole) {
  std::vector<WORD> many(256, 1);
  CCreateFieldIndex tooMany(many.data(), 256);
  EXPECT_THROW(Store(tooMany), CArchiveException);
  CCreateFieldIndex secondTooMany(many.data(), 1, many.data(), 256);
  EXPECT_THROW(Store(secondTooMany), CArchiveException);
  CCreateFieldIndex most(many.data(), 255, many.data(), 255);
  EXPECT_EQ(Store(most).size(), 4 + 2 * 510u);

  CCreateCodeIndex code;
  code.m_patterns.AddTail("2-2");  // a name without its field number
  EXPECT_THROW(Store(code), CArchiveException);
  CLoadRecsReply noBatch;
  EXPECT_THROW(Store(noBatch), CArchiveException);
}

// One body may take 64 MiB from the stream and no more; the file body's
// blocks go to the file and are not counted.
TEST(DbBodiesTest, OneBodyTakesAtMost64MiB) {
  // expression (7-byte prefix), empty field list, flags: the length + 12.
  for (DWORD extra : {0u, 1u}) {
    const DWORD length = (DWORD)(DBBODY_MAX_BYTES - 12) + extra;
    Bytes bytes = Cat({{0xFF, 0xFF, 0xFF}, Dw(length)});
    bytes.resize(bytes.size() + length, 'x');
    bytes = Cat({bytes, {0}, Dw(5)});
    CLoadRecsByExp body;
    EXPECT_EQ(Read(bytes, body), extra == 0 ? -1 : (int)CArchiveException::generic) << extra;
    if (extra == 0) {
      EXPECT_EQ(body.m_dwFlags, 5u);
    }
  }

  // A file a little over the cap streams through whole.
  const std::string target = std::string(testing::TempDir()) + "dbbodies_big";
  const DWORD blocks = (DWORD)(DBBODY_MAX_BYTES / CSendFile::BLOCK_SIZE) + 2;
  Bytes stream = Cat({Dw(0), {0}, W(0)});
  stream.reserve(stream.size() + (size_t)blocks * (8 + CSendFile::BLOCK_SIZE) + 8);
  const Bytes head = Cat({Dw(CSendFile::BLOCK_DATA), Dw(CSendFile::BLOCK_SIZE)});
  for (DWORD b = 0; b < blocks; b++) {
    stream.insert(stream.end(), head.begin(), head.end());
    stream.resize(stream.size() + CSendFile::BLOCK_SIZE, (BYTE)b);
  }
  stream = Cat({stream, Dw(CSendFile::BLOCK_END), Dw(0)});
  {
    CSendFile receive(target.c_str(), nullptr, 1);  // deleted with the body
    ASSERT_EQ(Read(stream, receive), -1);
    EXPECT_EQ(receive.m_wStatus, 0);
    EXPECT_EQ(receive.m_file.GetLength(), (ULONGLONG)blocks * CSendFile::BLOCK_SIZE);
  }
}
