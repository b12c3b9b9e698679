// The server's imports and exports on its disk, settings, profiles, base
// information, enciphering, compression, coded texts and saves with the
// full-text index, on loopback; the remote search result, text table and
// ODBC source; explicit locks of handles without a shared state or on a
// server; the paths a handle forms for a server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "dbcore/base/textparam.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/faceprofile.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/nettest.h"
#include "dbman/net/recordbody.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "dbman/net/servertest.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"
#include "query/odbc/odbccatalog.h"
#include "query/searchprocess.h"
#include "query/text/textbase.h"

namespace {

const LONG WAIT = 10 * 1000 * 1000;  // µs: a reply that does not come fails the case

std::string Name(DWORD i) { return "name" + std::to_string(i); }
std::string Body(DWORD i) { return std::string(20 + i % 50, char('a' + i % 26)) + std::to_string(i); }

std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (field == nullptr) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v != nullptr && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// A server connection that counts the packets of one op it admits.
class CCountingConnection : public CDBServerSocket {
 public:
  CCountingConnection(CListenSocketEx* listener, WORD op, std::atomic<int>* count)
      : CDBServerSocket(listener), m_wOp(op), m_pCount(count) {}
  int CheckPacket(const CPacketHead& head) override {
    if (head.m_wOp == m_wOp) ++*m_pCount;
    return CDBServerSocket::CheckPacket(head);
  }

 private:
  WORD m_wOp;
  std::atomic<int>* m_pCount;
};

class CCountingListener : public CDBListenSocket {
 public:
  explicit CCountingListener(WORD op) : m_wOp(op) {}
  ~CCountingListener() override { Terminate(); }
  std::atomic<int> m_count{0};

 protected:
  CClientSocketEx* CreateSocket() override { return new CCountingConnection(this, m_wOp, &m_count); }

 private:
  WORD m_wOp;
};

class DBServerFilesTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeTables();
    MakeTable(Path("res/R/t.qef").c_str(), 30);
    MakeTable(Path("outside/t.qef").c_str(), 3);
    m_tables = dbManage.OpenTableCount();  // the user manager's
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  void TearDown() override {
    m_server.Terminate();
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables) << "a connection left a base open";
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    EXPECT_EQ(dbManage.ClientCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // Users admin and bob (group staff); resource G/R -> res/R, on which
  // staff may "rw".
  void MakeTables() {
    for (const char* f : {"res/R", "outside"}) std::filesystem::create_directories(m_dir / f);
    servertest::MakeUserTables(*m_manager, Path("res/R"), {{"bob", "rwdc"}});
  }

  // A native table of two text fields with `records` records, made locally.
  static void MakeTable(const char* path, DWORD records) {
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (DWORD i = 1; i <= records; ++i) {
      CRecBase record;
      h->InitRecord(record);
      const std::string name = Name(i), body = Body(i);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }

  void ConnectAs(CDBClientSocket& socket, const char* account, UINT port = 0) {
    ASSERT_TRUE(socket.ConnectServer("127.0.0.1", port != 0 ? port : m_port));
    ASSERT_EQ(socket.Login(account, account == std::string("admin") ? "Secret1" : "Pw1", nullptr), DBERROR_NULL);
  }
  // Opens `path` through op 3: the table id, 0 when refused.
  static DWORD Open(CDBClientSocket& socket, const std::string& path) {
    CDBAction request(path.c_str(), CDBAction::OPEN, 0);
    CQBase base;
    CResource resource;
    CLiFieldInfo answer(0, "", 0, 0, &base, &resource);
    if (!socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &request, &answer, DBOP_DBACTION_REPLY, FALSE, WAIT))
      return 0;
    return answer.m_wCode == DBERROR_NULL ? answer.m_dwTableID : 0;
  }
  static WORD Close(CDBClientSocket& socket, DWORD id) {
    CDBAction request("", CDBAction::CLOSE, 0);
    CLiFieldInfo answer;
    if (!socket.GetInfoEx(CPacketHead(DBOP_DBACTION, id), &request, &answer, DBOP_DBACTION_REPLY, FALSE, WAIT))
      return 0xFFFF;
    return answer.m_wCode;
  }
  // TRUE when the server ended the connection (an exchange then fails).
  static bool Ended(CDBClientSocket& socket) {
    CGetDriveAck ack;
    return !socket.GetInfo(DBOP_GETDRIVE, nullptr, &ack, DBOP_GETDRIVE_REPLY, FALSE, WAIT);
  }
  // Every record's two fields as made by MakeTable, read through `h`.
  static void ExpectRecords(CClientDB& h, DWORD count) {
    ASSERT_EQ(h.GetRecCount(), count);
    for (DWORD i = 1; i <= count; ++i) {
      CRecBase record;
      h->InitRecord(record);
      ASSERT_EQ(h.LoadRecByOrderTo(i, &record, 0), DBERROR_NULL) << i << " " << h.GetError();
      const DWORD made = (i - 1) % 30 + 1;
      EXPECT_EQ(Text(record, 1), Name(made)) << i;
      EXPECT_EQ(Text(record, 2), Body(made)) << i;
    }
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_server;
  UINT m_port = 0;
  DWORD m_tables = 0;
};

TEST_F(DBServerFilesTest, ImportAndExportOnTheServer) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  // Exports with their records (flag 1) reach only paths the user may write.
  const struct {
    DWORD table;
    std::string path;
    WORD code;
  } exports[] = {
      {id, "res/R/out.qef", DBERROR_NULL},
      {id, Path("res/R/abs.qef"), DBERROR_NULL},
      {id, Path("outside/out.qef"), DBERROR_FILE},
      {id, "res/R/../../outside/up.qef", DBERROR_FILE},
      {4242, "res/R/none.qef", DBERROR_UNKNOWN},
  };
  for (const auto& c : exports) {
    SCOPED_TRACE(c.path);
    CExportLocal request(c.path.c_str(), nullptr, 0, 1);
    CDBError reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_EXPORTLOCAL, c.table), &request, &reply, DBOP_EXPORTLOCAL_REPLY,
                                 FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, c.code) << (const char*)reply.m_strMessage;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(c.path).is_absolute() ? c.path : Path(c.path)),
              c.code == DBERROR_NULL);
  }
  // Imports read only where the user may read; the counts follow.
  const struct {
    DWORD table;
    std::string path;
    WORD code;
    DWORD total;
  } imports[] = {
      {id, "res/R/out.qef", DBERROR_NULL, 60},
      {id, Path("outside/t.qef"), DBERROR_FILE, 60},
      {4242, "res/R/out.qef", DBERROR_UNKNOWN, 0},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(c.path);
    CImportLocal request(c.path.c_str(), 0, 0);
    CRecCountReply reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_IMPORTLOCAL, c.table), &request, &reply, DBOP_IMPORTLOCAL_REPLY,
                                 FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, c.code) << (const char*)reply.m_strMessage;
    EXPECT_EQ(reply.m_dwFirst, c.total);
    EXPECT_EQ(reply.m_dwSecond, c.total);
    if (c.code == DBERROR_FILE) EXPECT_NE(std::string(reply.m_strMessage).find("是无效路径"), std::string::npos);
  }
  CNewFromLocal newFrom("res/R/n.qef", "x", 0);
  CDBError reply;
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_NEWFROMLOCAL, id), &newFrom, &reply, DBOP_NEWFROMLOCAL_REPLY, FALSE,
                               WAIT));
  EXPECT_EQ(reply.m_wCode, DBERROR_NOTSUPPORT);
  EXPECT_FALSE(Ended(socket));
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  // What the server imported is there, whole, after its own table.
  CClientDB local;
  ASSERT_EQ(local.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL);
  ExpectRecords(local, 60);
}

TEST_F(DBServerFilesTest, ProfileSavedAndLoadedRemotely) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(h.IsRemote(), 1);
  CFaceProfile sent(&h);
  sent.m_nRowHeight = 77;
  sent.m_nRowWidth = 333;
  sent.m_bVertical = 1;
  const struct {
    const char* name;
    LONG width, height, option;
  } columns[] = {{"name", 120, 70, 1}, {"body", 321, 105, 0}, {"gone", 5, 6, 7}};
  for (const auto& c : columns) {
    auto* item = new CFaceColItem;
    item->m_strName = c.name;
    item->m_nWidth = c.width;
    item->m_nHeight = c.height;
    item->m_nOption = c.option;
    sent.m_columns.AddTail(item);
  }
  ASSERT_TRUE(sent.Save());
  // The server keeps it beside its table, as it came.
  const std::string file = Path("res/R/t_Q.ini");
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("gone=5:6:7"), std::string::npos) << text;

  CFaceProfile back(&h);
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.m_nRowHeight, 77);
  EXPECT_EQ(back.m_nRowWidth, 333);
  EXPECT_EQ(back.m_wSortField, sent.m_wSortField);
  EXPECT_EQ(back.m_bDecrease, sent.m_bDecrease);
  EXPECT_EQ(back.m_wMainField, sent.m_wMainField);
  EXPECT_EQ(back.m_bShowCode, sent.m_bShowCode);
  EXPECT_EQ(back.m_bSortTree, sent.m_bSortTree);
  EXPECT_EQ(back.m_bVertical, 1);
  // The server's load rebuilds the columns from the table's fields.
  ASSERT_EQ(back.GetColumnCount(), 2);
  for (int i = 0; i < 2; ++i) {
    CFaceColItem* item = back.GetColumn(i);
    EXPECT_EQ(std::string(item->m_strName), columns[i].name);
    EXPECT_EQ(item->m_nWidth, columns[i].width);
    EXPECT_EQ(item->m_nHeight, columns[i].height);
    EXPECT_EQ(item->m_nOption, columns[i].option);
  }
  EXPECT_EQ(h.Close(), DBERROR_NULL);

  // A profile for an id that names no table: loading gives the defaults;
  // a profile sent for it cannot be placed and ends the connection.
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  CFaceProfile empty(nullptr);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOADPROFILE, 4242), nullptr, &empty, DBOP_LOADPROFILE_REPLY, FALSE,
                               WAIT));
  EXPECT_EQ(empty.m_nRowHeight, 50);
  EXPECT_EQ(empty.GetColumnCount(), 0);
  EXPECT_FALSE(socket.GetInfoEx(CPacketHead(DBOP_SAVEPROFILE, 4242), &sent, nullptr, DBOP_SAVEPROFILE_REPLY, FALSE,
                                WAIT));
}

TEST_F(DBServerFilesTest, SettingsInformationAndCodesOfARemoteTable) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  {
    CClientDB h(&login);
    ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
    auto* remote = dynamic_cast<CRemoteBase*>(h.GetBase());
    ASSERT_NE(remote, nullptr);

    tagDBInfo info;
    memset(static_cast<void*>(&info), 0xFF, sizeof info);
    ASSERT_EQ(h.GetDBInfo(&info), DBERROR_NULL);
    EXPECT_EQ(info.TotalRec, 30u);
    EXPECT_EQ(info.TotalField, 2);
    EXPECT_EQ(info.ModifyDate.m_nYear, 0);
    EXPECT_EQ(info.CreateDate.m_nYear, 0);

    // Full-text settings go to the server, which stores them.
    CTextParam param;
    h.GetTextIndexParam(param);
    param.m_wStartIndexCount = 321;
    param.m_strStopItemForm = "STOPFORM";
    ASSERT_EQ(h.SetTextIndexParam(param), DBERROR_NULL) << h.GetError();
    // An index path outside the served folders: the server takes nothing
    // of it (the answer's code is not the caller's).
    CTextParam outside(param);
    outside.m_wStartIndexCount = 999;
    outside.m_strCurPath = Path("outside/idx").c_str();
    EXPECT_EQ(h.SetTextIndexParam(outside), DBERROR_NULL);

    // A title travels; counts and fields stay the server's.
    h.SetTitle("newtitle");
    remote->SetRecCount(5, 5);
    ASSERT_EQ(remote->SaveSetting(0x4 | 0x2 | 0x20), DBERROR_NULL);
    ASSERT_EQ(h.Save(), DBERROR_NULL);
    {
      CClientDB second(&login);
      ASSERT_EQ(second.Open("res/R/t.qef"), DBERROR_NULL) << second.GetError();
      EXPECT_EQ(second.GetTotalRec(), 30u);
      EXPECT_EQ(second.GetFieldCount(), 2);
      EXPECT_STREQ(second.Title(), "newtitle");
    }
    remote->SetRecCount(30, 30);

    // Coded texts: the server's codes and messages come back.
    CString out("unchanged");
    EXPECT_EQ(h.UserCodeToString(99, "x", out), DBERROR_FIELDNOTEXIST);
    EXPECT_EQ(h.UserCodeToString(1, "x", out), DBERROR_CODE);  // no code table
    EXPECT_EQ(h.StringToUserCode(99, "x", out), DBERROR_FIELDNOTEXIST);

    // Encipher and compress the body: marked here once the server agreed,
    // and the records still read back whole.
    WORD body = h.GetFieldByOrder(2)->GetNo();
    CStringList keys;
    keys.AddTail("k1");
    ASSERT_EQ(h.DeEn_CryptByNo(nullptr, &body, 0, 1, &keys, nullptr), DBERROR_NULL) << h.GetError();
    EXPECT_TRUE(h.GetFieldByOrder(2)->Encrypt());
    EXPECT_STREQ(h.GetFieldByOrder(2)->GetPassword(), "k1");
    ASSERT_EQ(h.DeEn_CompressByNo(nullptr, &body, 0, 1, nullptr), DBERROR_NULL) << h.GetError();
    EXPECT_TRUE(h.GetFieldByOrder(2)->Compress());
    ExpectRecords(h, 30);
    ASSERT_EQ(h.DeEn_CryptByNo(&body, nullptr, 1, 0, &keys, nullptr), DBERROR_NULL) << h.GetError();
    EXPECT_FALSE(h.GetFieldByOrder(2)->Encrypt());
    WORD missing = 99;
    EXPECT_EQ(h.DeEn_CompressByNo(nullptr, &missing, 0, 1, nullptr), DBERROR_NULL);  // nothing to do
    EXPECT_EQ(h.Close(), DBERROR_NULL);
  }
  // On the server's disk.
  CClientDB local;
  ASSERT_EQ(local.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL) << local.GetError();
  CTextParam stored;
  local.GetTextIndexParam(stored);
  EXPECT_EQ(stored.m_wStartIndexCount, 321);
  EXPECT_EQ(std::string(stored.m_strStopItemForm), "STOPFORM");
  EXPECT_EQ(std::string(stored.m_strCurPath).find("outside"), std::string::npos);
  EXPECT_STREQ(local.Title(), "newtitle");
  EXPECT_EQ(local.GetFieldCount(), 2);
  EXPECT_TRUE(local.GetFieldByOrder(2)->Compress());
  EXPECT_FALSE(local.GetFieldByOrder(2)->Encrypt());
  ExpectRecords(local, 30);
}

TEST_F(DBServerFilesTest, SaveWithTextIndexKeepsItsFilesInside) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
  // An index path outside the served folders is refused before anything
  // is written or removed there.
  std::ofstream(Path("outside/keep.idx")) << "x";
  EXPECT_EQ(h.SaveAsWithTextIndex("/G/R\\copy.qef", Path("outside/keep").c_str(), "", ""), DBERROR_ACCESSDENY);
  EXPECT_TRUE(std::filesystem::exists(Path("outside/keep.idx")));
  EXPECT_FALSE(std::filesystem::exists(Path("res/R/copy.qef")));
  // Inside: the copy is made and the local description takes the paths.
  ASSERT_EQ(h.SaveAsWithTextIndex("/G/R\\copy.qef", Path("res/R/copyidx").c_str(), "", ""), DBERROR_NULL)
      << h.GetError();
  EXPECT_TRUE(std::filesystem::exists(Path("res/R/copy.qef")));
  CString current;
  h->GetEnv("CURTEXTPATH=", current);
  EXPECT_NE(std::string(current).find("copyidx"), std::string::npos) << (const char*)current;
  EXPECT_EQ(h.Close(), DBERROR_NULL);
}

TEST_F(DBServerFilesTest, RemoteSearchResult) {
  CCountingListener counting(DBOP_SEARCHPROCESS);
  const UINT port = dbnettest::StartOnFreePort(counting);
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", port, "bob", "Pw1"), DBERROR_NULL);
  {
    CClientDB h(&login);
    ASSERT_EQ(h.Open("res/R/t.qef", 0, nullptr, "name = 'name3'"), DBERROR_NULL) << h.GetError();
    auto* result = dynamic_cast<CRemoteQuery*>(h.GetBase());
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(h.IsQuery());
    EXPECT_EQ(h.GetRecCount(), 1u);
    CRecBase record;
    h->InitRecord(record);
    ASSERT_EQ(h.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(record, 1), Name(3));
    CString title;
    ASSERT_TRUE(h.GetTitle(title));
    const std::string suffix = "--Seek Result";
    ASSERT_GE(title.GetLength(), (int)suffix.size());
    EXPECT_EQ(std::string(title).substr(title.GetLength() - suffix.size()), suffix) << (const char*)title;
    EXPECT_EQ(std::string(result->GetSearchExp()), "name = 'name3'");
    // The searched table's name, on its server.
    CString full;
    ASSERT_TRUE(h.GetFullPath(full));
    EXPECT_NE(std::string(full).find("t.qef"), std::string::npos) << (const char*)full;

    // A finished search is never asked about; a running one only when asked.
    EXPECT_TRUE(result->IsSearchEnd(TRUE));
    CSearchProcess running;
    running.m_bSearchEnd = 0;
    running.m_nTotalHit = 9;
    running.m_nTotalRec = 30;
    running.m_nCurRec = 1;
    result->UpdateQueryInfo(&running);
    EXPECT_EQ(result->GetTotalHitNum(), 9u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(result->IsSearchEnd(FALSE));
    EXPECT_EQ(counting.m_count.load(), 0);
    EXPECT_TRUE(result->IsSearchEnd(TRUE));  // the server's result has ended
    EXPECT_EQ(counting.m_count.load(), 1);
    EXPECT_TRUE(result->IsSearchEnd(TRUE));
    EXPECT_EQ(counting.m_count.load(), 1);
    EXPECT_EQ(h.GetRecCount(), 1u);  // the server's progress again
    EXPECT_EQ(h.Close(), DBERROR_NULL);
  }
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
}

TEST_F(DBServerFilesTest, RemoteTextTableAndODBCSource) {
  {
    CRemoteODBC odbc;
    EXPECT_FALSE(odbc.CanUpdate());
    EXPECT_FALSE(odbc.CanModifyField());
    EXPECT_EQ(odbc.GetDbType(), 4u);
  }
  std::ofstream(Path("res/R/d.tab")) << "F1,,10,CNNNNNNN\nF2,,20,CNNNNNNN\n";
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  {
    CClientDB h(&login);
    ASSERT_EQ(h.Open("res/R/d.tab", CLIENT_OPEN_TEXT | (1u << 24)), DBERROR_NULL) << h.GetError();
    ASSERT_NE(dynamic_cast<CRemoteTextTable*>(h.GetBase()), nullptr);
    EXPECT_EQ(h.GetDbType(), 8u);
    ASSERT_EQ(h.GetFieldCount(), 2);
    // Each parameter change's fields become the local list, once.
    for (int round = 1; round <= 2; ++round) {
      CTextBaseParam param(3);
      for (const char* name : {"title", "content", "date"}) {
        auto* field = new CFieldBase;
        field->SetName(name);
        param.m_listField.AddTail(field);
      }
      ASSERT_EQ(h->SetTextBaseParam(&param), DBERROR_NULL);
      param.DeleteFields();
      ASSERT_EQ(h.GetFieldCount(), 3) << round;
      EXPECT_STREQ(h.GetFieldByOrder(1)->GetName(), "title");
      EXPECT_STREQ(h.GetFieldByOrder(3)->GetName(), "date");
    }
    // The stored parameter set comes back.
    CTextBaseParam saved(1);
    saved.m_strSepMark = "##";
    saved.m_nMaxTitleLine = 7;
    ASSERT_EQ(h->SaveTextBaseParam(&saved), DBERROR_NULL);
    CTextBaseParam got(1);
    ASSERT_EQ(h->GetTextBaseParam(&got), DBERROR_NULL);
    EXPECT_EQ(std::string(got.m_strSepMark), "##");
    EXPECT_EQ(got.m_nMaxTitleLine, 7);
    EXPECT_EQ(h.Close(), DBERROR_NULL);
  }
  for (const char* path : {"res/R/new.txt", "res/R/new.tab"}) {
    // Created on the server as a text table, whatever the server answers.
    CClientDB made(&login);
    made.Create(path);
    EXPECT_NE(dynamic_cast<CRemoteTextTable*>(made.GetBase()), nullptr) << path;
  }
  {  // An ODBC source on the server: a refused create leaves no handle.
    CODIInfo info;
    info.m_dsn.m_strName = "no-such-source";
    info.m_strInfoPath = "res/R/o.odi";
    CClientDB h(&login);
    EXPECT_NE(h.Create(reinterpret_cast<const char*>(&info), CLIENT_OPEN_ODBC), DBERROR_NULL);
    EXPECT_FALSE(std::filesystem::exists(Path("res/R/o.odi")));
    CClientDB outside(&login);
    info.m_strInfoPath = Path("outside/o.odi").c_str();
    EXPECT_NE(outside.Create(reinterpret_cast<const char*>(&info), CLIENT_OPEN_ODBC), DBERROR_NULL);
    EXPECT_FALSE(std::filesystem::exists(Path("outside/o.odi")));
  }
  // The data-source lists answer (whatever the machine has).
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  CGetDSN ask(1);
  CDSNList sources;
  EXPECT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_GETDSN, 0), &ask, &sources, DBOP_GETDSN_REPLY, FALSE, WAIT));
  CDSNItem item("no-such-source", "", "");
  CTableList tables;
  EXPECT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_GETTABLES, 0), &item, &tables, DBOP_GETTABLES_REPLY, FALSE, WAIT));
  EXPECT_EQ(tables.GetCount(), 0);
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
}

TEST_F(DBServerFilesTest, SettingsRequests) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  {  // A request whose code is not 0 carries no parts, whatever its mask.
    CQBase base;
    CLiFieldInfo settings(5, "", 0x4 | 0x600, id, &base);
    CDBError reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_UPDATESETTING, id), &settings, &reply, DBOP_UPDATESETTING_REPLY,
                                 FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_NULL);
  }
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  // For an id that names no table the body cannot be placed.
  CQBase base;
  CLiFieldInfo settings(0, "", 0x4, 0, &base);
  EXPECT_FALSE(socket.GetInfoEx(CPacketHead(DBOP_UPDATESETTING, 4242), &settings, nullptr,
                                DBOP_UPDATESETTING_REPLY, FALSE, WAIT));
  EXPECT_TRUE(Ended(socket));
}

TEST_F(DBServerFilesTest, ExplicitLocks) {
  // A handle without a shared state has no gate: not locked, error 40.
  CClientDB alone;
  ASSERT_EQ(alone.Open(Path("res/R/t.qef").c_str(), 0x20000), DBERROR_NULL) << alone.GetError();
  for (DWORD type : {1u, 2u, 4u}) {
    SCOPED_TRACE(type);
    alone.SetError("");
    EXPECT_EQ(alone.Lock(type, 1, 0), 0);
    EXPECT_STREQ(alone->GetError(), DBErrorByNo(DBERROR_ACCESSDENY));
  }
  alone.Close();
  // A handle on a server asks the server (op 149), which refuses the
  // exclusive lock while another user has the file.
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB remote(&login);
  ASSERT_EQ(remote.Open("res/R/t.qef"), DBERROR_NULL) << remote.GetError();
  EXPECT_EQ(remote.Lock(1, 1, 0), 1);
  EXPECT_EQ(remote.Lock(1, 0, 0), 1);
  EXPECT_EQ(remote.Lock(4, 1, 0), 1);
  EXPECT_EQ(remote.Lock(4, 0, 0), 1);
  CClientDB other;
  ASSERT_EQ(other.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL);
  EXPECT_EQ(remote.Lock(1, 1, 0), 0);
  other.Close();
  EXPECT_EQ(remote.Close(), DBERROR_NULL);
}

TEST_F(DBServerFilesTest, ResourcePathsForAServer) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  CClientDB h(&login);
  m_manager->ResourceTable().GetBase()->InitRecord(h.Resource());
  h.Resource().SetValue("资源名称", "R");
  h.Resource().SetValue("文件路径", "D:\\DATA");
  const struct {
    const char* path;
    int formed;
    const char* full;
  } cases[] = {
      {"d:\\data\\sub\\t.qef", 1, "/R\\SUB\\T.QEF"},
      {"d:\\data\\t.qef", 1, "/R\\T.QEF"},
      {"/G/R\\t.qef", 1, "/G/R\\t.qef"},
      {"e:\\other\\t.qef", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(h.FormResourcePath(c.path), c.formed);
    if (c.full != nullptr) EXPECT_STREQ(h.FullPath(), c.full);
  }
  h.Resource().SetValue("文件路径", "");
  EXPECT_EQ(h.FormResourcePath("d:\\data\\t.qef"), 0);
  CClientDB local;
  EXPECT_EQ(local.FormResourcePath("d:\\data\\t.qef"), 0);  // not connected
}

}  // namespace

namespace {

// A search reply read without a base makes its own remote result, which
// takes the description and the search progress.
class QueryInfoReplyTest : public qeltest::InTempDirTest {};

TEST_F(QueryInfoReplyTest, ReaderWithoutABaseMakesARemoteResult) {
  CQBase source;
  ASSERT_EQ(source.Create("q.qef", 0, nullptr), DBERROR_NULL);
  CFieldBase* field = source.NewField();
  field->SetName("name");
  field->SetType('C');
  field->SetWidth(20);
  ASSERT_EQ(source.AddFieldByOrder(field, 0, 0), DBERROR_NULL);
  delete field;
  CSearchProcess progress;
  progress.m_strExpression = "name = 'x'";
  progress.m_strBaseName = "/srv/q.qef";
  progress.m_strResultFile = "/srv/q.res";
  progress.m_nTotalHit = 7;
  progress.m_nTotalRec = 12;
  progress.m_nCurRec = 7;
  progress.m_bSearchEnd = 0;
  CResource resource;
  CQueryInfoReply sent;
  sent.m_wQueryID = 33;
  sent.m_dwMask = CLiFieldInfo::MASK_ALL;
  sent.m_pBase = &source;
  sent.m_pResource = &resource;
  sent.m_pProcess = &progress;
  CMemFile memory;
  {
    CArchive out(&memory, CArchive::store);
    sent.Serialize(out);
    out.Close();
  }
  memory.SeekToBegin();
  CQueryInfoReply read;
  {
    CArchive in(&memory, CArchive::load);
    read.Serialize(in);
    in.Close();
  }
  EXPECT_EQ(read.m_wQueryID, 33);
  std::unique_ptr<CBase> made(read.TakeBase());
  auto* result = dynamic_cast<CRemoteQuery*>(made.get());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(read.TakeBase(), nullptr);
  EXPECT_TRUE(result->IsQuery());
  EXPECT_EQ(result->GetFieldCount(), 1);
  EXPECT_EQ(std::string(result->GetSearchExp()), "name = 'x'");
  EXPECT_EQ(std::string(result->FullName()), "/srv/q.qef");
  EXPECT_EQ(result->GetTotalHitNum(), 7u);
  EXPECT_EQ(result->GetTotalRec(), 12u);
  EXPECT_EQ(result->GetRecCount(), 7u);
  EXPECT_FALSE(result->IsSearchEnd(FALSE));
  EXPECT_EQ(std::string(result->ResultFileName()), "/srv/q.res");
}

}  // namespace

namespace {

// Without a connection every exchange fails: 36, with the standard text
// except where the caller's error text is left alone.
TEST(RemoteBaseFailures, WithoutAConnection) {
  CRemoteTextTable base;
  CTextBaseParam param(3);
  const struct {
    const char* what;
    std::function<DBERROR()> call;
    bool keepsText;
  } cases[] = {
      {"GetTextBaseParam", [&] { return base.GetTextBaseParam(&param); }, true},
      {"SaveTextBaseParam", [&] { return base.SaveTextBaseParam(&param); }, true},
      {"SetTextBaseParam", [&] { return base.SetTextBaseParam(&param); }, true},
      {"GetDBInfo", [&] { tagDBInfo info; return base.GetDBInfo(&info); }, false},
      {"SaveSetting", [&] { return base.SaveSetting(0x600); }, false},
      {"UserCodeToString", [&] { CString t; return base.UserCodeToString(1, "x", t); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base.SetError("kept");
    EXPECT_EQ(c.call(), DBERROR_NETWORK);
    if (c.keepsText)
      EXPECT_STREQ(base.GetError(), "kept");
    else
      EXPECT_STREQ(base.GetError(), DBErrorByNo(DBERROR_NETWORK));
  }
  // A parameter change whose local part fails sends nothing: no header.
  CTextParam text;
  EXPECT_EQ(base.SetTextIndexParam(text), DBERROR_FILE);
  CRemoteQuery result;
  EXPECT_TRUE(result.IsSearchEnd(TRUE));  // ended from the start: nothing asked
  EXPECT_EQ(result.GetTableCount(), 1);
  CString title("unchanged");
  EXPECT_FALSE(result.GetTitle(title));
  EXPECT_STREQ(title, "unchanged");
}

}  // namespace
