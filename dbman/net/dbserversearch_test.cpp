// The server's index, sort, search and word-list ops on loopback, driven by
// raw exchanges on client connections, then the same operations through a
// client handle on a remote table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/entrywire.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/multisrvquery.h"
#include "dbman/net/nettest.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "dbman/net/servertest.h"
#include "fulltext/index/indexrecords.h"
#include "platform/testsupport.h"
#include "query/searchprocess.h"

namespace {

const LONG WAIT = 10 * 1000 * 1000;  // µs
const DWORD RECORDS = 30;
const char* const kTexts[] = {"alpha beta 中国", "alpine gamma", "beta alpha 经济", "delta alps"};

std::string Name(DWORD i) {
  char text[16];
  snprintf(text, sizeof text, "name%02u", unsigned(i));
  return text;
}

std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (field == nullptr) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v != nullptr && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// A search answer read with a base of our own for the description.
struct CSearchAnswer {
  CQBase base;
  CResource resource;
  CSearchProcess progress;
  CQueryInfoReply info;
  CSearchAnswer() {
    info.m_pBase = &base;
    info.m_pResource = &resource;
    info.m_pProcess = &progress;
  }
};

class DBServerSearchTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeUsers();
    MakeTable(Path("res/R/t.qef").c_str());
    MakeTable(Path("res/R/sub/u.qef").c_str());
    m_tables = dbManage.OpenTableCount();
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  void TearDown() override {
    m_server.Terminate();
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables) << "a connection left a base open";
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.ClientCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // bob and eve (both group staff), resource G/R -> res/R, staff "rwN" on G.
  void MakeUsers() {
    std::filesystem::create_directories(m_dir / "res/R/sub");
    servertest::MakeUserTables(*m_manager, Path("res/R"), {{"bob", "rwdcN"}, {"eve", "rwdcN"}}, "rwN", "rwdcN");
  }

  // name C40 ("name01".."name30"), body C400 (the four texts in turn), cls C6.
  static void MakeTable(const char* path) {
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 400, 0, 1);
    h.AddField("cls", 'C', 6, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (DWORD i = 1; i <= RECORDS; ++i) {
      CRecBase record;
      h->InitRecord(record);
      std::string name = Name(i), body = kTexts[(i - 1) % 4], cls = i % 2 ? "0101" : "0201";
      record.ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, body.data(), DWORD(body.size()));
      record.ModifyFieldStringByOrder(3, cls.data(), DWORD(cls.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, REC_FLAG_TEXTINDEX_NOTADD), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }

  void ConnectAs(CDBClientSocket& socket, const char* account) {
    ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port));
    ASSERT_EQ(socket.Login(account, "Pw1", nullptr), DBERROR_NULL);
  }
  static DWORD Open(CDBClientSocket& socket, const char* path) {
    CDBAction request(path, CDBAction::OPEN, 0);
    CQBase base;  // the description that comes with the answer
    CLiFieldInfo reply(0, "", 0, 0, &base);
    if (!socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &request, &reply, DBOP_DBACTION_REPLY, FALSE, WAIT))
      return 0;
    return reply.m_wCode == DBERROR_NULL ? reply.m_dwTableID : 0;
  }
  static WORD Close(CDBClientSocket& socket, DWORD id) {
    CDBAction request("", CDBAction::CLOSE, 0);
    CLiFieldInfo reply;
    if (!socket.GetInfoEx(CPacketHead(DBOP_DBACTION, id), &request, &reply, DBOP_DBACTION_REPLY, FALSE, WAIT))
      return 0xFFFF;
    return reply.m_wCode;
  }
  // One exchange on table `id`; FALSE when no answer came.
  static bool Ask(CDBClientSocket& socket, WORD op, DWORD id, CObject* request, CObject* reply) {
    return socket.GetInfoEx(CPacketHead(op, id), request, reply, DBReplyOp(op), FALSE, WAIT) != FALSE;
  }
  // A code-and-message answer; 0xFFFF when none came.
  static WORD AskCode(CDBClientSocket& socket, WORD op, DWORD id, CObject* request) {
    CDBError reply;
    return Ask(socket, op, id, request, &reply) ? reply.m_wCode : 0xFFFF;
  }
  static WORD Search(CDBClientSocket& socket, DWORD id, const char* expression, DWORD target, CSearchAnswer& answer) {
    CSearch request("", expression, 0, target, 1);
    return Ask(socket, DBOP_SEARCH, id, &request, &answer.info) ? answer.info.m_wCode : 0xFFFF;
  }
  static WORD Record(CDBClientSocket& socket, DWORD id, DWORD position, std::string& name) {
    CGetRecord request(position, 0, 0);
    CRecBase record;
    CRecordReply reply(&record, 0);
    if (!Ask(socket, DBOP_GETRECORD_ORDER, id, &request, &reply)) return 0xFFFF;
    name = Text(record, 1);
    return reply.m_wCode;
  }
  // Logs `login` in as bob and opens res/R/t.qef on `h` (made on that
  // login): the handle's remote base, null when either step failed.
  CRemoteBase* OpenAsBob(CDBConnect& login, CClientDB& h) {
    if (login.Login("127.0.0.1", m_port, "bob", "Pw1") != DBERROR_NULL) return nullptr;
    if (h.Open("res/R/t.qef") != DBERROR_NULL) return nullptr;
    return dynamic_cast<CRemoteBase*>(h.GetBase());
  }
  CDBServerSocket* ServerEnd(CDBClientSocket& socket, CClientRef& ref) {
    ref = m_server.GetByID(socket.GetID());
    return dynamic_cast<CDBServerSocket*>(ref.Get());
  }
  static void RemoveWordList(const char* name) {
    char folder[1024];
    ASSERT_TRUE(GetTempPathEx(sizeof folder, folder));
    std::string path = folder;
    if (path.back() != '/') path += '/';
    std::remove((path + name).c_str());
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_server;
  UINT m_port = 0;
  DWORD m_tables = 0;
};

// Field, code and level indexes, their descriptions, sorts and their pages.
TEST_F(DBServerSearchTest, IndexesSortsAndPages) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);

  // A field index on name: the answer lists the field.
  const WORD nameNo = 1, kinds[] = {INDEXKIND_EXTERN};
  CCreateFieldIndex create(&nameNo, 1, kinds, 1);
  CIndexFieldsReply created;
  ASSERT_TRUE(Ask(socket, DBOP_CREATEFIELDINDEX, id, &create, &created));
  ASSERT_EQ(created.m_wCode, DBERROR_NULL) << (const char*)created.m_strMessage;
  ASSERT_EQ(created.m_fields.GetSize(), 1);
  EXPECT_EQ(created.m_fields[0], nameNo);

  // Descriptions by kind; kind 3 asks nothing and gets zeros.
  const INDEX_INFO zeros;
  BYTE zeroBlock[INDEX_INFO_SIZE], block[INDEX_INFO_SIZE];
  zeros.Store(zeroBlock);
  struct {
    WORD kind, field, code;
    bool filled;
  } infos[] = {{CIndexType::FIELD, nameNo, DBERROR_NULL, true}, {3, nameNo, DBERROR_NULL, false}};
  for (const auto& c : infos) {
    SCOPED_TRACE(c.kind);
    CIndexType request(c.kind, c.field);
    CIndexInfoReply reply;
    ASSERT_TRUE(Ask(socket, DBOP_GETINDEXINFO, id, &request, &reply));
    EXPECT_EQ(reply.m_wCode, c.code);
    if (!c.filled) {
      EXPECT_STREQ(reply.m_strMessage, "");
    }
    reply.m_info.Store(block);
    EXPECT_EQ(memcmp(block, zeroBlock, INDEX_INFO_SIZE) != 0, c.filled);
  }

  // The field order, then pages of its items: 50 asked with 12 left give 12.
  CStartIndexSort start(CIndexType::FIELD, nameNo, nullptr, 0);
  CRecCountReply started;
  ASSERT_TRUE(Ask(socket, DBOP_STARTINDEXSORT, id, &start, &started));
  ASSERT_EQ(started.m_wCode, DBERROR_NULL) << (const char*)started.m_strMessage;
  EXPECT_EQ(started.m_dwFirst, RECORDS);
  EXPECT_EQ(started.m_dwSecond, RECORDS);
  struct {
    DWORD position, asked;
    WORD code;
    DWORD got;
  } pages[] = {{1, 5, DBERROR_NULL, 5}, {19, 50, DBERROR_NULL, 12}, {1, 20000, DBERROR_MEMORY, 0}};
  for (const auto& c : pages) {
    SCOPED_TRACE(c.position);
    CGetIndexItem request(0, c.position, c.asked);
    std::vector<CIndexItem> items(60);
    CPtrList list;
    for (CIndexItem& item : items) list.AddTail(&item);
    CSortItemsReply reply(&list);
    ASSERT_TRUE(Ask(socket, DBOP_GETSORTITEM, id, &request, &reply));
    EXPECT_EQ(reply.m_wCode, c.code);
    ASSERT_EQ(reply.m_dwCount, c.got);
    for (DWORD i = 0; i < c.got; ++i) EXPECT_EQ(std::string(items[i].GetString()), Name(c.position + i)) << i;
  }
  // The sort kind straight on the base.
  CSetSortType sort(SORT_FIELD, 1, -1, nameNo);
  CRecCountReply sorted;
  ASSERT_TRUE(Ask(socket, DBOP_SETSORTTYPE, id, &sort, &sorted));
  EXPECT_EQ(sorted.m_wCode, DBERROR_NULL) << (const char*)sorted.m_strMessage;
  EXPECT_EQ(sorted.m_dwSecond, RECORDS);
  std::string name;
  ASSERT_EQ(Record(socket, id, 1, name), DBERROR_NULL);
  EXPECT_EQ(name, Name(RECORDS)) << "descending by name";
  CSetSortType back(SORT_CURNO, 0, -1, 0);
  ASSERT_TRUE(Ask(socket, DBOP_SETSORTTYPE, id, &back, &sorted));

  // Deleting the field index, then its description is refused.
  CCreateFieldIndex drop(&nameNo, 1);
  EXPECT_EQ(AskCode(socket, DBOP_DELETEFIELDINDEX, id, &drop), DBERROR_NULL);
  CIndexType fieldInfo(CIndexType::FIELD, nameNo);
  CIndexInfoReply gone;
  ASSERT_TRUE(Ask(socket, DBOP_GETINDEXINFO, id, &fieldInfo, &gone));
  EXPECT_NE(gone.m_wCode, DBERROR_NULL);

  // A code index lists its field; a level index over name and its removal.
  const WORD clsNo = 3;
  CStringList patterns;
  patterns.AddTail("2211");
  CCreateCodeIndex code(&clsNo, patterns);
  CIndexFieldsReply coded;
  ASSERT_TRUE(Ask(socket, DBOP_CREATECODEINDEX, id, &code, &coded));
  ASSERT_EQ(coded.m_wCode, DBERROR_NULL) << (const char*)coded.m_strMessage;
  ASSERT_EQ(coded.m_fields.GetSize(), 1);
  EXPECT_EQ(coded.m_fields[0], clsNo);
  CIndexType codeInfo(CIndexType::CODE, clsNo);
  CIndexInfoReply codeDesc;
  ASSERT_TRUE(Ask(socket, DBOP_GETINDEXINFO, id, &codeInfo, &codeDesc));
  EXPECT_EQ(codeDesc.m_wCode, DBERROR_NULL) << (const char*)codeDesc.m_strMessage;
  CCreateFieldIndex dropCode(&clsNo, 1);
  EXPECT_EQ(AskCode(socket, DBOP_DELETECODEINDEX, id, &dropCode), DBERROR_NULL);
  const WORD width = 1;
  CCreateFieldIndex level(&nameNo, 1, &width, 1);
  EXPECT_EQ(AskCode(socket, DBOP_CREATELEVELINDEX, id, &level), DBERROR_NULL);
  CIndexType levelInfo(CIndexType::LEVEL, 0);
  CIndexInfoReply levelDesc;
  ASSERT_TRUE(Ask(socket, DBOP_GETINDEXINFO, id, &levelInfo, &levelDesc));
  EXPECT_EQ(levelDesc.m_wCode, DBERROR_NULL) << (const char*)levelDesc.m_strMessage;
  EXPECT_EQ(AskCode(socket, DBOP_DELETELEVELINDEX, id, nullptr), DBERROR_NULL);

  // An id that names no handle: 52 in every answer with a code.
  const DWORD none = 999;
  EXPECT_EQ(AskCode(socket, DBOP_DELETEFIELDINDEX, none, &drop), DBERROR_UNKNOWN);
  CIndexFieldsReply noIndex;
  ASSERT_TRUE(Ask(socket, DBOP_CREATEFIELDINDEX, none, &create, &noIndex));
  EXPECT_EQ(noIndex.m_wCode, DBERROR_UNKNOWN);
  EXPECT_EQ(noIndex.m_fields.GetSize(), 0);
  ASSERT_TRUE(Ask(socket, DBOP_SETSORTTYPE, none, &sort, &sorted));
  EXPECT_EQ(sorted.m_wCode, DBERROR_UNKNOWN);
  ASSERT_TRUE(Ask(socket, DBOP_GETINDEXINFO, none, &fieldInfo, &gone));
  EXPECT_EQ(gone.m_wCode, DBERROR_UNKNOWN);
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
}

// The full-text index, its word lists and entry lists, paged.
TEST_F(DBServerSearchTest, WordListsAndEntries) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  const WORD bodyNo = 2, size = 0;
  CCreateFieldIndex text(&bodyNo, 1, &size, 1);
  ASSERT_EQ(AskCode(socket, DBOP_CREATETEXTINDEX, id, &text), DBERROR_NULL);

  CGetWordHeadInfo head("al*", 2, 0, 1);
  CWordHeadInfoReply listed;
  ASSERT_TRUE(Ask(socket, DBOP_GETWORDHEADINFO, id, &head, &listed));
  EXPECT_EQ(listed.m_info.dwWordCount, 3u);
  const std::string list = listed.m_info.szFileName;
  ASSERT_FALSE(list.empty());
  struct {
    DWORD start, capacity, got;
  } pages[] = {{0, 2, 2}, {2, 50, 1}, {3, 5, 0}, {0, 0, 0}, {0, 20000, 0}};
  std::set<std::string> words;
  for (const auto& c : pages) {
    SCOPED_TRACE(c.start * 100000 + c.capacity);
    CGetSomeWords request(list.c_str(), c.start, c.capacity);
    CSomeWordsReply reply;
    ASSERT_TRUE(Ask(socket, DBOP_GETSOMEWORDS, id, &request, &reply));
    ASSERT_EQ(reply.m_words.size(), c.got);
    for (const auto& w : reply.m_words) {
      words.insert(w.text);
      EXPECT_GT(w.value, 0u) << w.text;
    }
  }
  EXPECT_EQ(words, (std::set<std::string>{"alpha", "alpine", "alps"}));
  RemoveWordList(list.c_str());

  // Token entries (kind 2): a window with its texts, and the count alone.
  CGetRecordIndexItem window(2, 0, 1, 3, 0);
  CRecordIndexItemReply entries;
  ASSERT_TRUE(Ask(socket, DBOP_GETRECORDINDEXITEM, id, &window, &entries));
  ASSERT_EQ(entries.m_dwCount, 3u);
  EXPECT_EQ(entries.m_dwNone, 0u);
  ASSERT_EQ(entries.m_entries.size(), 3u * DBBODY_ENTRY_SIZE);
  for (DWORD i = 0; i < 3; ++i) {
    ENTRYINFO entry;
    LoadEntry(&entries.m_entries[i * DBBODY_ENTRY_SIZE], entry);
    EXPECT_STRNE(entry.text, "") << i;
    EXPECT_GT(entry.documents, 0u) << i;
  }
  CGetRecordIndexItem countOnly(2, 0, 1, 3, 1);
  CRecordIndexItemReply counted;
  ASSERT_TRUE(Ask(socket, DBOP_GETRECORDINDEXITEM, id, &countOnly, &counted));
  EXPECT_EQ(counted.m_dwNone, 1u);
  EXPECT_GE(counted.m_dwCount, 6u);  // every token of the texts
  EXPECT_TRUE(counted.m_entries.empty());
  CGetRecordIndexItem tooMany(2, 0, 1, 20000, 0);
  ASSERT_TRUE(Ask(socket, DBOP_GETRECORDINDEXITEM, id, &tooMany, &counted));
  EXPECT_EQ(counted.m_dwCount, 0u);

  EXPECT_EQ(AskCode(socket, DBOP_DELETETEXTINDEX, id, nullptr), DBERROR_NULL);
  CWordHeadInfoReply after;
  ASSERT_TRUE(Ask(socket, DBOP_GETWORDHEADINFO, id, &head, &after));
  EXPECT_EQ(after.m_info.dwWordCount, 0u);
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
}

// Searches into the base itself, into a new handle of this connection, of
// another connection of the same account, and refused targets.
TEST_F(DBServerSearchTest, SearchTargets) {
  CDBClientSocket socket, second, other;
  ConnectAs(socket, "bob");
  ConnectAs(second, "bob");
  ConnectAs(other, "eve");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  CClientRef ref, secondRef;
  CDBServerSocket* end = ServerEnd(socket, ref);
  CDBServerSocket* secondEnd = ServerEnd(second, secondRef);
  ASSERT_NE(end, nullptr);
  ASSERT_NE(secondEnd, nullptr);

  {  // Target 0 on a plain table: the manager's answer, no handle made.
    CSearchAnswer answer;
    EXPECT_EQ(Search(socket, id, "name < 'name11'", 0, answer), DBERROR_UNKNOWN);
    EXPECT_STREQ(answer.info.m_strMessage, "缺少目标记录集");
    EXPECT_EQ(end->ClientTableCount(), 1);
  }
  DWORD result = 0;
  {  // Its own connection: the result's id in front, registered here.
    CSearchAnswer answer;
    ASSERT_EQ(Search(socket, id, "name < 'name11'", socket.GetID(), answer), DBERROR_NULL)
        << (const char*)answer.info.m_strMessage;
    result = answer.info.m_wQueryID;
    ASSERT_NE(result, 0u);
    EXPECT_NE(result, id);
    EXPECT_EQ(answer.info.m_dwMask, 4095u);
    EXPECT_EQ(answer.progress.m_nCurRec, 10u);
    EXPECT_EQ(answer.progress.m_strExpression, CString("name < 'name11'"));
    EXPECT_EQ(answer.progress.m_bSearchEnd, 1);
    EXPECT_EQ(end->ClientTableCount(), 2);
    ASSERT_NE(end->GetClient(result), nullptr);
    std::string name;
    ASSERT_EQ(Record(socket, result, 4, name), DBERROR_NULL);
    EXPECT_EQ(name, Name(4));
  }
  {  // Within that result (target 0): the result searches itself.
    CSearchAnswer answer;
    ASSERT_EQ(Search(socket, result, "name > 'name07'", 0, answer), DBERROR_NULL)
        << (const char*)answer.info.m_strMessage;
    EXPECT_EQ(answer.info.m_wQueryID, 0u);
    EXPECT_EQ(answer.progress.m_nCurRec, 3u);
    std::string name;
    ASSERT_EQ(Record(socket, result, 1, name), DBERROR_NULL);
    EXPECT_EQ(name, Name(8));
  }
  // The reopen answer of a search result carries its progress.
  {
    CDBAction reopen("", CDBAction::REOPEN, 0);
    CSearchProcess progress;
    CQBase base;
    CLiFieldInfo reply(0, "", 0, 0, &base, nullptr, &progress);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, result), &reopen, &reply, DBOP_DBACTION_REPLY, FALSE,
                                 WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_NULL) << (const char*)reply.m_strMessage;
    EXPECT_EQ(progress.m_nCurRec, 23u);  // a reopen searches its source anew
    EXPECT_EQ(progress.m_strExpression, CString("name > 'name07'"));
  }
  DWORD placed = 0;
  {  // Another connection of the same account: the result lands there.
    CSearchAnswer answer;
    ASSERT_EQ(Search(socket, id, "name = 'name05'", second.GetID(), answer), DBERROR_NULL)
        << (const char*)answer.info.m_strMessage;
    placed = answer.info.m_wQueryID;
    ASSERT_NE(placed, 0u);
    EXPECT_EQ(end->GetClient(placed), nullptr);
    EXPECT_NE(secondEnd->GetClient(placed), nullptr);
  }
  // Refused targets: 52 with the fixed message, no handle anywhere.
  const int before = end->ClientTableCount() + secondEnd->ClientTableCount();
  for (DWORD target : {DWORD(999999), other.GetID()}) {
    SCOPED_TRACE(target);
    CSearchAnswer answer;
    EXPECT_EQ(Search(socket, id, "name = 'name05'", target, answer), DBERROR_UNKNOWN);
    EXPECT_STREQ(answer.info.m_strMessage, "严重错误：不能找到目标连接");
  }
  EXPECT_EQ(end->ClientTableCount() + secondEnd->ClientTableCount(), before);
  // A bad expression into a new handle: its code, no handle kept.
  {
    CSearchAnswer answer;
    EXPECT_NE(Search(socket, id, "name +", socket.GetID(), answer), DBERROR_NULL);
    EXPECT_EQ(end->ClientTableCount() + secondEnd->ClientTableCount(), before);
  }
  // The results outlive the searched table and the searching connection.
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  std::string name;
  ASSERT_EQ(Record(socket, result, 2, name), DBERROR_NULL);
  EXPECT_EQ(name, Name(9));
  ref.Reset();
  socket.Close();
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 2; }, 10000));
  ASSERT_EQ(Record(second, placed, 1, name), DBERROR_NULL);
  EXPECT_EQ(name, Name(5));
  EXPECT_EQ(Close(second, placed), DBERROR_NULL);
}

// ---- the same through a client handle on a remote table ------------------------------

TEST_F(DBServerSearchTest, RemoteIndexesSortsAndLists) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(h.IsRemote(), 1);

  // A field index reaches the server, then marks the local field.
  WORD fields[] = {1}, kinds[] = {INDEXKIND_EXTERN}, count = 1;
  ASSERT_EQ(h.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(h.GetFieldByNo(1)->Index());
  EXPECT_TRUE(h.GetFieldByNo(1)->IsExternIndex());
  INDEX_INFO info;
  EXPECT_EQ(h.GetFieldIndexInfoByNo(1, info), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(info.m_fieldNo[0], 1);

  // The field order and its items.
  ASSERT_EQ(h.StartFieldSort(1, nullptr), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.SortType(), SORT_FIELD);
  EXPECT_EQ(h.MainField(), 1);
  EXPECT_EQ(h.GetRecCount(), RECORDS);
  std::vector<CIndexItem> items(8);
  DWORD n = 8;
  ASSERT_EQ(h.GetSortItem(0, 26, n, items.data()), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(n, 5u);
  for (DWORD i = 0; i < n; ++i) EXPECT_EQ(std::string(items[i].GetString()), Name(26 + i));
  ASSERT_EQ(h.SetSortType(SORT_FIELD, 1, -1, 1), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.Decrease(), 1);
  CRecBase first;
  h->InitRecord(first);
  ASSERT_EQ(h.LoadRecByOrderTo(1, &first, 0), DBERROR_NULL);
  EXPECT_EQ(Text(first, 1), Name(RECORDS));
  ASSERT_EQ(h.SetSortType(SORT_CURNO, 0, -1, 0), DBERROR_NULL);

  // A refused change leaves the description as it was.
  WORD missing[] = {77};
  WORD one = 1;
  EXPECT_NE(h.CreateFieldIndexByNo(missing, kinds, one, nullptr), DBERROR_NULL);
  EXPECT_EQ(h.DeleteFieldIndexByNo(fields, 1), DBERROR_NULL) << h.GetError();
  EXPECT_FALSE(h.GetFieldByNo(1)->Index());

  // Code and level indexes.
  WORD cls[] = {3};
  CStringList patterns;
  patterns.AddTail("2211");
  ASSERT_EQ(h.CreateCodeIndexByNo(cls, patterns, nullptr), DBERROR_NULL) << h.GetError();
  EXPECT_TRUE(h.GetFieldByNo(3)->CodeIndex());
  EXPECT_EQ(h.GetCodeIndexInfoByNo(3, info), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.DeleteCodeIndexByNo(cls, 1), DBERROR_NULL);
  EXPECT_FALSE(h.GetFieldByNo(3)->CodeIndex());
  WORD widths[] = {1};
  ASSERT_EQ(h.CreateLevelIndexByNo(fields, widths, 1, nullptr), DBERROR_NULL) << h.GetError();
  EXPECT_TRUE(h.GetFieldByNo(1)->LevelIndex());
  EXPECT_EQ(h.GetLevelIndexInfo(info), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.DeleteLevelIndex(), DBERROR_NULL) << h.GetError();
  EXPECT_FALSE(h.GetFieldByNo(1)->LevelIndex());

  // The full-text index and its lists.
  WORD body[] = {2};
  ASSERT_EQ(h.CreateFullTextIndexByNo(body, 1, 0, nullptr), DBERROR_NULL) << h.GetError();
  EXPECT_TRUE(h.GetFieldByNo(2)->TextIndex());
  tagWORDHEADINFO head{};
  ASSERT_EQ(h.GetWordHeadInfo("al*", 2, 0, true, &head), DBERROR_NULL);
  EXPECT_EQ(head.dwWordCount, 3u);
  tagWORDINFO words[4];
  n = 4;
  ASSERT_EQ(h.GetSomeWords(head.szFileName, 1, n, words, nullptr), DBERROR_NULL);
  ASSERT_EQ(n, 2u);
  EXPECT_GT(words[0].dwCount, 0u);
  RemoveWordList(head.szFileName);
  ENTRYINFO entries[2];
  n = 2;
  ASSERT_EQ(h.GetRecordIndexItem(2, 0, 1, n, entries, nullptr), DBERROR_NULL);
  ASSERT_EQ(n, 2u);
  EXPECT_STRNE(entries[1].text, "");
  n = 2;
  ASSERT_EQ(h.GetRecordIndexItem(2, 0, 1, n, nullptr, nullptr), DBERROR_NULL);
  EXPECT_GE(n, 6u);
  EXPECT_EQ(h.DeleteTextIndex(), DBERROR_NULL);
  EXPECT_FALSE(h.GetFieldByNo(2)->TextIndex());
  EXPECT_EQ(h.Close(), DBERROR_NULL);
}

// A remote search into a remote result on the login's connection, and a
// search within that result.
TEST_F(DBServerSearchTest, RemoteSearchIntoAResult) {
  CDBConnect login;
  CClientDB h(&login);
  CRemoteBase* remote = OpenAsBob(login, h);
  ASSERT_NE(remote, nullptr) << h.GetError();
  // Without a target a plain table answers at once.
  EXPECT_EQ(remote->Search(nullptr, "name < 'name11'", 0, nullptr, 1), DBERROR_UNKNOWN);
  EXPECT_STREQ(remote->GetError(), "缺少目标记录集");

  // With 0x2000 the server's result gets a source of its own as well.
  for (const DWORD flags : {0u, 0x2000u}) {
    SCOPED_TRACE(flags);
    CRemoteQEF result;
    result.SetSocket(login);
    ASSERT_EQ(remote->Search(nullptr, "name < 'name11'", flags, &result, 1), DBERROR_NULL) << remote->GetError();
    EXPECT_NE(result.GetTableID(), 0u);
    EXPECT_NE(result.GetTableID(), remote->GetTableID());
    EXPECT_EQ(result.GetRecCount(), 10u);
    CRecBase record;
    result.InitRecord(record);
    ASSERT_EQ(result.LoadRecByOrderTo(10, &record, 0), DBERROR_NULL) << result.GetError();
    EXPECT_EQ(Text(record, 1), Name(10));
    EXPECT_EQ(result.Close(0), DBERROR_NULL);
  }
  EXPECT_EQ(h.Close(), DBERROR_NULL);
}

// ---- searches over several tables on the server -----------------------------------------

// A remote handle searches the tables of a resource on the server, moves
// between them, reads their aliases and attaches the result file again.
TEST_F(DBServerSearchTest, RemoteSearchOverSeveralTables) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  CStringList tables;
  tables.AddTail("/G/R");
  ASSERT_EQ(h.Open(tables, 0, nullptr, "name < 'name04'", 0), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(h.IsRemote(), 1);
  ASSERT_NE(h.GetClientNo(), 0);
  EXPECT_EQ(h.GetTableCount(), 2);
  EXPECT_EQ(h.GetTableIndex(), 0);
  EXPECT_EQ(h.GetRecCount(), 3u);
  CString alias;
  std::set<std::string> aliases;
  for (DWORD t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(h.GetQuery(t), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(h.GetTableIndex(), t);
    EXPECT_EQ(h.GetRecCount(), 3u);
    CRecBase record;
    h->InitRecord(record);
    ASSERT_EQ(h.LoadRecByOrderTo(3, &record, 0), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(record, 1), Name(3));
    ASSERT_EQ(h.GetDBAlias(int(t), alias), DBERROR_NULL);
    aliases.insert(std::string(alias));
  }
  EXPECT_EQ(aliases, (std::set<std::string>{"t", "u"}));
  EXPECT_EQ(h.GetQuery(2), DBERROR_NORESULT);
  EXPECT_STREQ(h.GetError(), "结果集不存在");

  // The result file stays on the server; another handle attaches it.
  const std::string file = h.ResultFileName() != nullptr ? h.ResultFileName() : "";
  ASSERT_FALSE(file.empty());
  {
    CClientDB again(&login);
    ASSERT_EQ(again.AttachFile(file.c_str(), 0), DBERROR_NULL) << again.GetError();
    EXPECT_EQ(again.GetTableCount(), 2);
    EXPECT_EQ(again.GetRecCount(), 3u);
    ASSERT_EQ(again.GetQuery(1), DBERROR_NULL) << again.GetError();
    CRecBase record;
    again->InitRecord(record);
    ASSERT_EQ(again.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << again.GetError();
    EXPECT_EQ(Text(record, 1), Name(1));
  }
  {  // A file outside what the user may read: 8, no handle kept.
    CClientDB refused(&login);
    EXPECT_EQ(refused.AttachFile("/etc/passwd", 0), DBERROR_FILE);
  }
  EXPECT_EQ(h.Close(), DBERROR_NULL);
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(*static_cast<CDBClientSocket*>(login), ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->ClientTableCount(), 0);
}

// A handle that opened a local table before its login reached a server used
// to drop that table without the manager when a result came from the
// server: its user entry, the file's state and its place in the handle list
// stayed behind. The table goes through the manager now.
TEST_F(DBServerSearchTest, ServerResultsLetALocalTableGoThroughTheManager) {
  CDBConnect owner;
  ASSERT_EQ(owner.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB made(&owner);
  CStringList tables;
  tables.AddTail("/G/R");
  ASSERT_EQ(made.Open(tables, 0, nullptr, "name < 'name04'", 0), DBERROR_NULL) << made.GetError();
  const std::string file = made.ResultFileName() != nullptr ? made.ResultFileName() : "";
  ASSERT_FALSE(file.empty());
  const struct {
    const char* name;
    std::function<DBERROR(CClientDB&)> open;
  } cases[] = {
      {"a search over several tables", [&](CClientDB& h) { return h.Open(tables, 0, nullptr, "name < 'name04'", 0); }},
      {"an attached result file", [&](CClientDB& h) { return h.AttachFile(file.c_str(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD openTables = dbManage.OpenTableCount(), clients = dbManage.ClientCount();
    CDBConnect login;
    CClientDB h(&login);
    ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
    ASSERT_NE(h.GetCommInfo(), nullptr);
    ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
    ASSERT_EQ(c.open(h), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(h.IsRemote(), 1);
    EXPECT_EQ(h.GetCommInfo(), nullptr);
    EXPECT_EQ(h.GetRecCount(), 3u);
    EXPECT_EQ(h.Close(), DBERROR_NULL);
    EXPECT_EQ(dbManage.OpenTableCount(), openTables);
    EXPECT_EQ(dbManage.ClientCount(), clients);
  }
  EXPECT_EQ(made.Close(), DBERROR_NULL);
}

// One table inside a resource is named by the resource path with "\"
// before the path within its folder; a "/" after the resource name makes
// what comes before it group folders (the last, "R", a group without
// members): no table, 42.
TEST_F(DBServerSearchTest, RemoteSearchOfOneTableInAResource) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  const struct {
    const char* item;
    DBERROR code;
    const char* alias;
  } cases[] = {
      {"/G/R\\t.qef", DBERROR_NULL, "t"},
      {"/G/R\\sub\\u.qef", DBERROR_NULL, "u"},
      {"/G/R\\u.qef", DBERROR_NORESULT, nullptr},  // not directly in the folder
      {"/G/R/t.qef", DBERROR_NORESULT, nullptr},
      {"/G/R\\sub/u.qef", DBERROR_NORESULT, nullptr},  // the last "/" splits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    CClientDB h(&login);
    CStringList tables;
    tables.AddTail(c.item);
    ASSERT_EQ(h.Open(tables, 0, nullptr, "name < 'name04'", 0), c.code) << h.GetError();
    if (c.code != DBERROR_NULL) continue;
    EXPECT_EQ(h.GetTableCount(), 1);
    EXPECT_EQ(h.GetRecCount(), 3u);
    CString alias;
    ASSERT_EQ(h.GetDBAlias(0, alias), DBERROR_NULL);
    EXPECT_STREQ(alias, c.alias);
    EXPECT_EQ(h.Close(), DBERROR_NULL);
  }
}

// Raw ops 190, 192 and 250: a search that goes on in the background keeps
// its handle; an unknown id gives 44 and an empty alias.
TEST_F(DBServerSearchTest, ResultOpsAsTable) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(socket, ref);
  ASSERT_NE(end, nullptr);
  CStringList tables;
  tables.AddTail("/G/R");
  // No table searched in the caller's thread: 43 until the background part
  // wrote table 0 (0 when it was quicker).
  CMultiSearch multi(tables, "", "name = 'name02'", 0x4000, 0);
  CSearchAnswer answer;
  ASSERT_TRUE(Ask(socket, DBOP_SEARCHMULTI, 0, &multi, &answer.info));
  ASSERT_TRUE(answer.info.m_wCode == DBERROR_NULL || answer.info.m_wCode == DBERROR_NOTREADY)
      << answer.info.m_wCode << " " << (const char*)answer.info.m_strMessage;
  DWORD id = answer.info.m_wQueryID;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(end->ClientTableCount(), 1);
  EXPECT_TRUE(answer.info.m_dwMask & CLiFieldInfo::MASK_RESOURCE);
  // Op 190 until the table is there (43 before); the answer's id addresses
  // the handle from then on.
  auto reopen = [&](DWORD index) {
    WORD code = DBERROR_NOTREADY;
    for (int i = 0; i < 1000 && code == DBERROR_NOTREADY; ++i) {
      COpenQuery open(index);
      CSearchAnswer reopened;
      if (!Ask(socket, DBOP_OPENQUERY, id, &open, &reopened.info)) return WORD(0xFFFF);
      code = reopened.info.m_wCode;
      if (code == DBERROR_NOTREADY) Sleep(10);
      id = reopened.info.m_wQueryID;
      if (end->GetClient(id) == nullptr) return WORD(0xFFFE);
    }
    return code;
  };
  ASSERT_EQ(reopen(0), DBERROR_NULL);
  std::string name;
  ASSERT_EQ(Record(socket, id, 1, name), DBERROR_NULL);
  EXPECT_EQ(name, Name(2));
  struct {
    DWORD index;
    WORD code;
  } opens[] = {{1, DBERROR_NULL}, {2, DBERROR_NORESULT}};
  for (const auto& c : opens) EXPECT_EQ(reopen(c.index), c.code) << c.index;
  CGetDBAlias alias(id, 1);
  CDBAliasReply named;
  ASSERT_TRUE(Ask(socket, DBOP_GETDBALIAS, 0, &alias, &named));
  EXPECT_STREQ(named.m_strAlias, "t");  // "sub/u.qef" collates first
  // An id that names no handle: 44 for the reopen, an empty alias.
  COpenQuery open(0);
  CSearchAnswer missing;
  ASSERT_TRUE(Ask(socket, DBOP_OPENQUERY, 999, &open, &missing.info));
  EXPECT_EQ(missing.info.m_wCode, DBERROR_NOTEXIST);
  EXPECT_EQ(missing.info.m_wQueryID, 0u);
  CGetDBAlias nobody(999, 0);
  ASSERT_TRUE(Ask(socket, DBOP_GETDBALIAS, 0, &nobody, &named));
  EXPECT_STREQ(named.m_strAlias, "");
  // A list with no table: 42, no handle kept.
  CStringList none;
  none.AddTail("/G/R/nothing.qef");
  CMultiSearch empty(none, "", "", 0, 0);
  CSearchAnswer noTables;
  ASSERT_TRUE(Ask(socket, DBOP_SEARCHMULTI, 0, &empty, &noTables.info));
  EXPECT_EQ(noTables.info.m_wCode, DBERROR_NORESULT);
  EXPECT_EQ(end->ClientTableCount(), 1);
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  EXPECT_EQ(end->ClientTableCount(), 0);
}

// A remote handle searches its table into a new handle: the result is a
// remote result on the new handle's own connection.
TEST_F(DBServerSearchTest, RemoteHandleSearchesIntoANewHandle) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
  CClientDB result;
  ASSERT_EQ(dbManage.Search(&h, nullptr, "name > 'name25'", 0, &result, 1), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(result.IsRemote(), 1);
  EXPECT_EQ(result.IsQuery(), 1);
  EXPECT_EQ(result.GetRecCount(), 5u);
  CString title;
  ASSERT_TRUE(result.GetTitle(title));
  EXPECT_NE(std::string(title).find("--Seek Result"), std::string::npos);
  CRecBase record;
  result->InitRecord(record);
  ASSERT_EQ(result.LoadRecByOrderTo(5, &record, 0), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(Text(record, 1), Name(30));
  EXPECT_EQ(result.Close(), DBERROR_NULL);
  EXPECT_EQ(h.Close(), DBERROR_NULL);
}

// A target whose login reaches no server cannot hold a result there: the
// search is refused before any exchange, and the target never takes the
// source's connection, which goes with the source's own login. A target
// the server made no result for (a wrong expression) is closed.
TEST_F(DBServerSearchTest, RemoteSearchIntoATargetThatGetsNoResult) {
  CDBConnect local;
  CDBConnect refused;  // a connection object whose connect failed
  ASSERT_NE(refused.Login("127.0.0.1", UINT(qeltest::FreeLoopbackPort()), nullptr, nullptr), DBERROR_NULL);
  ASSERT_EQ(refused.IsRemote(), 1);
  for (CDBConnect* given : {&local, &refused}) {
    SCOPED_TRACE(given == &local ? "local login" : "unconnected login");
    auto* h = new CClientDB(new CDBConnect, 1);
    ASSERT_NE(OpenAsBob(*h->GetConnect(), *h), nullptr) << h->GetError();
    CClientDB result(given);
    EXPECT_EQ(dbManage.Search(h, nullptr, "name > 'name25'", 0, &result, 1), DBERROR_CONNECT);
    EXPECT_STREQ(h->GetError(), "不能连接服务器");
    EXPECT_STREQ(result.GetError(), "不能连接服务器");
    EXPECT_EQ(result.IsClosed(), 1);
    // The source and its login go first; the target still answers.
    EXPECT_EQ(h->Close(), DBERROR_NULL);
    delete h;
    CRecBase record;
    EXPECT_NE(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL);
    EXPECT_EQ(result.Close(), DBERROR_NULL);
  }
  // The same on the base alone, with a result object that has no connection.
  CDBConnect login;
  CClientDB h(&login);
  CRemoteBase* remote = OpenAsBob(login, h);
  ASSERT_NE(remote, nullptr) << h.GetError();
  CRemoteQEF bare;
  EXPECT_EQ(remote->Search(nullptr, "name > 'name25'", 0, &bare, 1), DBERROR_CONNECT);
  EXPECT_STREQ(remote->GetError(), "不能连接服务器");
  EXPECT_EQ(bare.GetSocket(), nullptr);
  EXPECT_EQ(bare.IsClosed(), 1);
  EXPECT_EQ(h.GetRecCount(), RECORDS);  // the source is as it was

  CClientDB failed;
  EXPECT_NE(dbManage.Search(&h, nullptr, "name +", 0, &failed, 1), DBERROR_NULL);
  auto* made = dynamic_cast<CRemoteBase*>(failed.GetBase());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetTableID(), 0u);
  EXPECT_EQ(failed.IsClosed(), 1);
  EXPECT_EQ(failed.Close(), DBERROR_NULL);
  EXPECT_EQ(h.Close(), DBERROR_NULL);
}

// A failed remote search leaves its target holding a closed remote result.
// The next search into it was refused as into a target in use (9), where a
// new handle took it: the closed result now goes first, without an
// exchange, whichever source searches (a remote one again, or a local
// table). A target whose result is open is still refused and keeps it.
TEST_F(DBServerSearchTest, ATargetClosedByAFailedRemoteSearchTakesTheNextSearch) {
  CDBConnect login;
  CClientDB remoteSource(&login);
  ASSERT_NE(OpenAsBob(login, remoteSource), nullptr) << remoteSource.GetError();
  CClientDB localSource;
  ASSERT_EQ(localSource.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL) << localSource.GetError();
  const struct {
    const char* name;
    CClientDB* source;
    int remote;  // the result the second search makes
  } cases[] = {
      {"again from the remote table", &remoteSource, 1},
      {"from a local table", &localSource, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CClientDB target;
    ASSERT_NE(dbManage.Search(&remoteSource, nullptr, "name +", 0, &target, 1), DBERROR_NULL);
    ASSERT_NE(target.GetBase(), nullptr);
    ASSERT_EQ(target.IsClosed(), 1);
    CClientRef ref;
    CDBServerSocket* end = ServerEnd(*static_cast<CDBClientSocket*>(*target.GetConnect()), ref);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->ClientTableCount(), 0);
    // Searched into itself, the closed result is the source and stays.
    CBase* closed = target.GetBase();
    EXPECT_EQ(dbManage.Search(&target, nullptr, "name +", 0, &target, 1), DBERROR_MEMORY);
    EXPECT_EQ(target.GetBase(), closed);

    ASSERT_EQ(dbManage.Search(c.source, nullptr, "name > 'name25'", 0, &target, 1), DBERROR_NULL)
        << c.source->GetError();
    EXPECT_EQ(target.IsRemote(), c.remote);
    EXPECT_EQ(target.IsClosed(), 0);
    ASSERT_EQ(target.GetRecCount(), 5u);
    CRecBase record;
    target->InitRecord(record);
    ASSERT_EQ(target.LoadRecByOrderTo(5, &record, 0), DBERROR_NULL) << target.GetError();
    EXPECT_EQ(Text(record, 1), Name(30));
    EXPECT_EQ(end->ClientTableCount(), c.remote);

    // Its result open, the target is in use.
    CBase* held = target.GetBase();
    EXPECT_EQ(dbManage.Search(c.source, nullptr, "name < 'name03'", 0, &target, 1), DBERROR_MEMORY);
    EXPECT_EQ(target.GetBase(), held);
    EXPECT_EQ(target.GetRecCount(), 5u);
    EXPECT_EQ(target.Close(), DBERROR_NULL);
  }
  EXPECT_EQ(localSource.Close(), DBERROR_NULL);
  EXPECT_EQ(remoteSource.Close(), DBERROR_NULL);
}

// A login that closes, or connects afresh, ends the connection its remote
// bases borrowed: the connection object is deleted, or the server drops
// their tables with the old connection. The bases used to keep pointing at
// it, so a later read, search, close or open on their handles touched freed
// memory or the tables of the new connection, and a local open put its
// table over the remote base (a leak). Now the bases forget the connection
// as the login lets it go and answer as over a lost one; a close or an
// open lets them go without an exchange.
TEST_F(DBServerSearchTest, BasesOfALoginThatLetsItsConnectionGo) {
  const struct {
    const char* name;
    bool afresh;     // connected again, else closed
    DBERROR search;  // a search of the table into a new handle
  } cases[] = {
      {"closed", false, DBERROR_CONNECT},
      {"connected afresh", true, DBERROR_NETWORK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDBConnect login;
    CClientDB table(&login), result(&login), multi(&login), other(&login);
    ASSERT_NE(OpenAsBob(login, table), nullptr) << table.GetError();
    ASSERT_EQ(dbManage.Search(&table, nullptr, "name > 'name25'", 0, &result, 1), DBERROR_NULL) << table.GetError();
    CStringList tables;
    tables.AddTail("/G/R");
    ASSERT_EQ(multi.Open(tables, 0, nullptr, "name < 'name04'", 0), DBERROR_NULL) << multi.GetError();
    if (c.afresh) {
      ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
      // The new connection numbers its tables from the start again.
      ASSERT_EQ(other.Open("res/R/sub/u.qef"), DBERROR_NULL) << other.GetError();
    } else {
      EXPECT_EQ(login.Close(), DBERROR_NULL);
    }
    for (CClientDB* h : {&table, &result, &multi}) {
      auto* remote = dynamic_cast<CRemoteBase*>(h->GetBase());
      ASSERT_NE(remote, nullptr);
      EXPECT_EQ(remote->GetSocket(), nullptr);
      EXPECT_EQ(remote->GetTableID(), 0u);
      EXPECT_EQ(h->IsRemote(), 1);
      CRecBase record;
      (*h)->InitRecord(record);
      EXPECT_EQ(h->LoadRecByOrderTo(1, &record, 0), DBERROR_NETWORK);
      EXPECT_STREQ(h->GetError(), "网络通信错误");
      CString title;
      EXPECT_FALSE(h->GetTitle(title));
    }
    EXPECT_EQ(dbManage.Search(&multi, nullptr, "name = 'name01'", 0, nullptr, 1), DBERROR_NETWORK);
    {
      CClientDB into;
      EXPECT_EQ(dbManage.Search(&table, nullptr, "name > 'name25'", 0, &into, 1), c.search);
      EXPECT_EQ(into.IsClosed(), 1);
    }
    EXPECT_EQ(result.Close(), DBERROR_NULL);
    EXPECT_EQ(result.GetBase(), nullptr);
    EXPECT_EQ(multi.Close(), DBERROR_NULL);
    EXPECT_EQ(multi.GetBase(), nullptr);
    // An open on the handle takes the place of its base: a local table on
    // the closed login, a remote one on the login connected again.
    ASSERT_EQ(table.Open("res/R/t.qef"), DBERROR_NULL) << table.GetError();
    EXPECT_EQ(table.IsRemote(), c.afresh ? 1 : 0);
    EXPECT_EQ(table.GetRecCount(), RECORDS);
    EXPECT_EQ(table.GetCommInfo() != nullptr, !c.afresh);  // a local table has its file's state
    EXPECT_EQ(table.Close(), DBERROR_NULL);
    if (!c.afresh) continue;
    // The closes above went nowhere: the table of the new connection stays.
    CRecBase record;
    other->InitRecord(record);
    ASSERT_EQ(other.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL) << other.GetError();
    EXPECT_EQ(Text(record, 1), Name(2));
    CClientRef ref;
    CDBServerSocket* end = ServerEnd(*static_cast<CDBClientSocket*>(login), ref);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->ClientTableCount(), 1);
    EXPECT_EQ(other.Close(), DBERROR_NULL);
  }
  // A login deleted before its handles: they close without an exchange,
  // by a close or as they go.
  auto* login = new CDBConnect;
  CClientDB first(login), second(login);
  ASSERT_NE(OpenAsBob(*login, first), nullptr) << first.GetError();
  ASSERT_EQ(second.Open("res/R/sub/u.qef"), DBERROR_NULL) << second.GetError();
  delete login;
  EXPECT_EQ(first.Close(), DBERROR_NULL);
  EXPECT_EQ(first.GetBase(), nullptr);
  EXPECT_EQ(dynamic_cast<CRemoteBase*>(second.GetBase())->GetSocket(), nullptr);
}

// A target connected to another server used to have its connection number
// sent to the source's server, where it names nothing (or a connection of
// someone else). The search is refused before any exchange (34), and both
// bases stay as they were; the source's server reached by another name is
// no other server.
TEST_F(DBServerSearchTest, RemoteSearchIntoATargetOnAnotherServer) {
  CDBListenSocket other;
  const UINT otherPort = dbnettest::StartOnFreePort(other);
  CDBConnect login;
  CClientDB h(&login);
  CRemoteBase* remote = OpenAsBob(login, h);
  ASSERT_NE(remote, nullptr) << h.GetError();
  const struct {
    const char* name;
    const char* host;
    UINT port;
    DBERROR code;
  } cases[] = {
      {"another server", "127.0.0.1", otherPort, DBERROR_CONNECT},
      {"the same server by name", "localhost", m_port, DBERROR_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDBConnect targetLogin;
    ASSERT_EQ(targetLogin.Login(c.host, c.port, "bob", "Pw1"), DBERROR_NULL);
    CClientDB result(&targetLogin);
    EXPECT_EQ(dbManage.Search(&h, nullptr, "name > 'name25'", 0, &result, 1), c.code) << h.GetError();
    if (c.code == DBERROR_NULL) {
      EXPECT_EQ(result.GetRecCount(), 5u);
    } else {
      EXPECT_STREQ(h.GetError(), "不能连接服务器");
      EXPECT_STREQ(result.GetError(), "不能连接服务器");
      EXPECT_EQ(result.IsClosed(), 1);
    }
    EXPECT_EQ(result.Close(), DBERROR_NULL);
  }

  // On the bases alone: the target keeps its connection and stays closed,
  // the source still reads its table.
  CDBConnect far;
  ASSERT_EQ(far.Login("127.0.0.1", otherPort, "bob", "Pw1"), DBERROR_NULL);
  CRemoteQEF bare;
  bare.SetSocket(far);
  EXPECT_EQ(remote->Search(nullptr, "name > 'name25'", 0, &bare, 1), DBERROR_CONNECT);
  EXPECT_STREQ(remote->GetError(), "不能连接服务器");
  EXPECT_STREQ(bare.GetError(), "不能连接服务器");
  EXPECT_EQ(bare.GetSocket(), static_cast<CDBClientSocket*>(far));
  EXPECT_EQ(bare.GetTableID(), 0u);
  EXPECT_EQ(bare.IsClosed(), 1);
  EXPECT_EQ(h.GetRecCount(), RECORDS);
  CRecBase record;
  h->InitRecord(record);
  ASSERT_EQ(h.LoadRecByOrderTo(RECORDS, &record, 0), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(Text(record, 1), Name(RECORDS));
  EXPECT_EQ(h.Close(), DBERROR_NULL);
  other.Terminate();
}

// ---- a query over two servers into an ".MSQ" file ----------------------------------------

TEST_F(DBServerSearchTest, QueryOverTwoServers) {
  CDBListenSocket other;
  const UINT otherPort = dbnettest::StartOnFreePort(other);
  CDBConnect first, second;
  ASSERT_EQ(first.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  ASSERT_EQ(second.Login("127.0.0.1", otherPort, "bob", "Pw1"), DBERROR_NULL);
  const std::string path = Path("two.msq");
  std::vector<std::string> expected;  // names in record-number order
  {
    CMultiSrvQuery query(nullptr, "name < 'name04'");
    ASSERT_EQ(query.Create(path.c_str()), DBERROR_NULL);
    CStringList tables;
    tables.AddTail("/G/R");
    ASSERT_EQ(query.AddSearch(tables, &first), DBERROR_NULL);
    query.SetExp("name > 'name28'");  // another condition on the second server
    ASSERT_EQ(query.AddSearch(tables, &second), DBERROR_NULL);
    EXPECT_EQ(query.GetTotalEntry(), 2u);
    EXPECT_EQ(query.GetTotalRec(), 10u);
    for (const char* n : {"name01", "name02", "name03", "name01", "name02", "name03", "name29", "name30", "name29",
                          "name30"})
      expected.push_back(n);
    tagMSQ_ENTRY* desc = query.GetEntryDesc(1);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->nPort, otherPort);
    EXPECT_STREQ(desc->szServer, "127.0.0.1");
    EXPECT_STREQ(desc->szUser, "bob");
    EXPECT_STREQ(desc->szPassword, "");
    EXPECT_EQ(desc->bFinished, 1u);
    ASSERT_EQ(desc->nTables, 2u);
    EXPECT_EQ(desc->nTotalRec, 4u);
    EXPECT_STREQ(desc->pTables[1].szAlias, "t");
    delete[] desc->pTables;
    delete desc;
    struct {
      DWORD number;
      int entry, table;
      LONG record;
      const char* alias;
    } cases[] = {{1, 0, 0, 1, "u"}, {4, 0, 1, 1, "t"}, {6, 0, 1, 3, "t"}, {7, 1, 0, 1, "u"}, {10, 1, 1, 2, "t"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.number);
      const CRecordLocation at = query.LocateRecord(c.number);
      EXPECT_EQ(at.m_bFound, 1);
      EXPECT_EQ(at.m_nEntry, c.entry);
      EXPECT_EQ(at.m_nTable, c.table);
      EXPECT_EQ(at.m_nRecord, c.record);
      EXPECT_STREQ(at.m_strAlias, c.alias);
    }
    for (DWORD i = 1; i <= 10; ++i) {
      std::unique_ptr<CRecBase> record(query.ReadRecord(i));
      ASSERT_NE(record, nullptr) << i;
      EXPECT_EQ(Text(*record, 1), expected[i - 1]) << i;
    }
    EXPECT_EQ(query.ReadRecord(11), nullptr);
    std::unique_ptr<CClientDB> table(query.GetQuery(0, "t"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetTableIndex(), 1);
    EXPECT_EQ(query.GetQuery(0, "nothing"), nullptr);
  }
  // No password byte in the file.
  const std::string bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  EXPECT_EQ(bytes.find("Pw1"), std::string::npos);
  {  // Reopened with the caller's logins: the same records.
    CMultiSrvQuery again;
    again.AddLogin(&first);
    again.AddLogin(&second);
    ASSERT_EQ(again.Open(path.c_str()), DBERROR_NULL);
    EXPECT_TRUE(again.IsSearchEnd());
    EXPECT_EQ(again.GetTotalRec(), 10u);
    for (DWORD i : {10u, 1u, 5u, 7u}) {
      std::unique_ptr<CRecBase> record(again.ReadRecord(i));
      ASSERT_NE(record, nullptr) << i;
      EXPECT_EQ(Text(*record, 1), expected[i - 1]) << i;
    }
    // A search within the stored query keeps its aliases.
    ASSERT_EQ(again.Search(path.c_str(), nullptr, "name = 'name02'"), DBERROR_NULL);
    EXPECT_EQ(again.GetTotalEntry(), 2u);  // the second server's part, empty
    EXPECT_EQ(again.GetTotalRec(), 2u);    // name02 in both tables of the first
    std::unique_ptr<CRecBase> record(again.ReadRecord(2));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Text(*record, 1), "name02");
    EXPECT_EQ(again.Clear(), DBERROR_NULL);
  }
  {  // Without a login for the servers the stored account alone cannot log in.
    CMultiSrvQuery alone;
    ASSERT_EQ(alone.Open(path.c_str()), DBERROR_NULL);
    EXPECT_EQ(alone.ReadRecord(1), nullptr);
  }
  other.Terminate();
}

// An entry searched here reopens through a local login.
TEST_F(DBServerSearchTest, QueryWithALocalEntry) {
  m_manager->SetControls(0, 1, 1);  // plain paths, no user record
  CDBConnect local;
  CMultiSrvQuery query(nullptr, "name > 'name27'");
  ASSERT_EQ(query.Create(), DBERROR_NULL);
  CStringList tables;
  tables.AddTail(Path("res/R/t.qef").c_str());
  ASSERT_EQ(query.AddSearch(tables, &local), DBERROR_NULL);
  tagMSQ_ENTRY* desc = query.GetEntryDesc(0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->nPort, 0u);
  EXPECT_STREQ(desc->szServer, "");
  delete[] desc->pTables;
  delete desc;
  EXPECT_EQ(query.GetTotalRec(), 3u);
  std::unique_ptr<CRecBase> record(query.ReadRecord(3));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Text(*record, 1), Name(30));
  EXPECT_EQ(query.Clear(), DBERROR_NULL);
}

// A search that goes on in the background on the server: the entry is
// added at once, and refreshes follow it until every table is in.
TEST_F(DBServerSearchTest, QueryFollowsASearchStillRunning) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CMultiSrvQuery query(nullptr, "name < 'name04'");
  query.SetSearchFlag(0x4000);  // no table in the caller's thread
  ASSERT_EQ(query.Create(), DBERROR_NULL);
  CStringList tables;
  tables.AddTail("/G/R");
  ASSERT_EQ(query.AddSearch(tables, &login), DBERROR_NULL);
  // Until the server wrote a first table its result file cannot be
  // attached: the refresh answers 2 meanwhile.
  for (int i = 0; i < 500 && !query.IsSearchEnd(); ++i) {
    const DBERROR r = query.RefreshSearchStatus();
    ASSERT_TRUE(r == DBERROR_NULL || r == DBERROR_OPENFILE) << r;
    if (!query.IsSearchEnd()) Sleep(10);
  }
  ASSERT_TRUE(query.IsSearchEnd());
  EXPECT_EQ(query.GetTotalRec(), 6u);
  tagMSQ_ENTRY* desc = query.GetEntryDesc(0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->bFinished, 1u);
  EXPECT_EQ(desc->nTotalRec, 6u);
  ASSERT_EQ(desc->nTables, 2u);
  EXPECT_EQ(desc->pTables[0].nRecords + desc->pTables[1].nRecords, 6u);
  EXPECT_STRNE(desc->pTables[0].szAlias, "");
  delete[] desc->pTables;
  delete desc;
  std::unique_ptr<CRecBase> record(query.ReadRecord(6));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Text(*record, 1), Name(3));
  EXPECT_EQ(query.Clear(), DBERROR_NULL);
}

}  // namespace
