// The administration port through CAdminClient: admission, one
// administrator at a time, users without "X", the edits of the scheduled
// actions as they land in the ini file, the bodies' bytes worked out by
// hand, and two administrators editing while the action thread reloads.
#include "dbman/net/sysmanage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbman/net/adminbody.h"
#include "dbman/net/adminclient.h"
#include "dbman/net/autoaction.h"
#include "dbman/net/nettest.h"
#include "dbman/net/servertest.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

using namespace servertest;

namespace {

using Bytes = std::vector<BYTE>;
const LONG WAIT = 10 * 1000 * 1000;

// Runs a body's Serialize into memory and returns the raw bytes, so that tests can compare them
// with a layout put together from Dw and S.
Bytes Store(CObject& body) {
  CMemFile file;
  {
    // The inner scope ends the archive before the file is read: CArchive buffers, and its
    // destructor flushes what is left into the file. Without the braces the last bytes would be
    // missing from the result.
    CArchive ar(&file, CArchive::store);
    body.Serialize(ar);
  }
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}
// Takes the bytes by value because CMemFile works on a writable buffer that must live as long as
// the archive. An exception from Serialize passes through to the caller, which the test of the
// oversized count relies on.
void Load(Bytes bytes, CObject& body) {
  CMemFile file(bytes.data(), (UINT)bytes.size());
  CArchive ar(&file, CArchive::load);
  body.Serialize(ar);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A DWORD as the archive lays it down, low byte first: 0x01020304 becomes 04 03 02 01.
Bytes Dw(DWORD v) { return {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)}; }
// A string in its short archive form: one length byte, then the characters without a terminating
// zero. The length counts bytes, not characters, and must stay below 255, since CArchive uses 0xFF
// to announce a longer length field.
Bytes S(const std::string& text) {
  Bytes b{(BYTE)text.size()};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// The gaps in the numbers matter: with ACTION5 and PERIOD2 as the highest, a new key must be
// ACTION6 or PERIOD3, which counting the entries would not give. OTHER is a key that is neither
// action nor period, to show that reads skip it and single edits leave it alone.
const char* const SECTION =
    "[AUTOBACKUP]\r\nENABLED=0\r\nPIRORDATE=3\r\nACTION1=served/in/*.doc,served/bak\r\n"
    "ACTION5=served/in/*.xls,served/bak\r\nPERIOD2=8-9\r\nOTHER=x\r\n";

// Every test begins with a server already running on an ini that holds SECTION. A test that needs
// another ini calls theServer.Terminate first and then StartWith, which also renews m_port.
class AdminServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    StartWith(IniText("", SECTION));
  }
  // The ASSERT leaves only this helper when the start fails, so the calling test goes on with the
  // old m_port. The port is read after the start because it belongs to the running server, not to
  // the ini text.
  void StartWith(const std::string& ini) {
    WriteIni(ini);
    ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
    m_port = Info().m_admin.m_dwPort;
  }
  void LoginAs(CAdminClient& client, const char* account) {
    ASSERT_EQ(client.Login("127.0.0.1", m_port, account, std::string(account) == "admin" ? "Secret1" : "Pw1"),
              DBERROR_NULL);
  }
  // Request 138: the reply's fields, or granted 99 when no reply came.
  struct CState {
    DWORD m_dwGranted;
    std::string m_strMessage, m_strUserPath, m_strResourcePath, m_strRightPath;
  };
  static CState SysInfo(CAdminClient& client) {
    CSysInfo info;
    // 99 is neither granted (1) nor refused (0), so a lost reply fails either expectation instead
    // of passing for a refusal.
    if (!client.GetInfo(DBOP_SYSINFO, nullptr, &info, DBOP_SYSINFO_REPLY, FALSE, WAIT)) info.m_dwGranted = 99;
    return {info.m_dwGranted, (const char*)info.m_strMessage, (const char*)info.m_strUserPath,
            (const char*)info.m_strResourcePath, (const char*)info.m_strRightPath};
  }
  std::string Ini() { return ReadFile(m_ini); }

  UINT m_port = 0;
};

// Each row uses a fresh client and sends a list request after the login, whatever the login
// returned: DBERROR_NETWORK there shows that the server dropped the connection. In the row with
// null credentials Login only connects, so the list request is the first op the server sees.
TEST_F(AdminServerTest, AdmissionAsOneTable) {
  struct Case {
    const char* what;
    const char* account;
    const char* password;
    DBERROR login;
    DBERROR list;  // of a request 224 afterwards
  } cases[] = {
      {"a wrong password ends the connection", "carol", "bad", DBERROR_PASSWORD, DBERROR_NETWORK},
      {"an unknown account ends it", "nobody", "Pw1", DBERROR_USER, DBERROR_NETWORK},
      {"a first op other than the login ends it", nullptr, nullptr, DBERROR_NULL, DBERROR_NETWORK},
      {"a login is served", "bob", "Pw1", DBERROR_NULL, DBERROR_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAdminClient client;
    EXPECT_EQ(client.Login("127.0.0.1", m_port, c.account, c.password), c.login);
    CStringList names;
    EXPECT_EQ(client.GetAutoActionList(names), c.list);
  }
  CAdminClient nowhere;
  CThreadSocket closed;
  // Port 0 lets the system pick a free number. Once the socket is closed nothing in this test
  // listens on it, so the login below fails at connecting and not at the account.
  ASSERT_TRUE(closed.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  const UINT unused = dbnettest::LocalPort(closed);
  closed.Close();
  EXPECT_EQ(nowhere.Login("127.0.0.1", unused, "bob", "Pw1"), DBERROR_NETWORK);
  CStringList names;
  EXPECT_EQ(nowhere.GetAutoActionList(names), DBERROR_NETWORK);
}

// "admin" logs in first yet "carol" gets the administration: it goes to the first one who sends
// request 138, not to the first login.
TEST_F(AdminServerTest, OneAdministratorAtATime) {
  CAdminClient second;
  LoginAs(second, "admin");
  {
    // The scope holds the grant: when this client is destroyed its connection ends, and the wait
    // after the block depends on that.
    CAdminClient first;
    LoginAs(first, "carol");
    const CState granted = SysInfo(first);
    EXPECT_EQ(granted.m_dwGranted, 1u);
    EXPECT_EQ(granted.m_strMessage, "");
    EXPECT_EQ(granted.m_strUserPath, std::string(m_manager->UserPath()));
    // The server notices the disconnect in its own time, hence the polling. Each try is itself a
    // request for the administration, so the one that succeeds also makes the second client the
    // holder.
    EXPECT_EQ(granted.m_strResourcePath, std::string(m_manager->ResourcePath()));
    EXPECT_EQ(granted.m_strRightPath, std::string(m_manager->RightPath()));
    EXPECT_EQ(SysInfo(first).m_dwGranted, 1u) << "the holder asks again";
    const CState refused = SysInfo(second);
    EXPECT_EQ(refused.m_dwGranted, 0u);
    EXPECT_EQ(refused.m_strMessage, "其它用户正在管理");
    EXPECT_EQ(m_manager->IsAdminBusy(), 1);
    // Editing needs "X", not the administration.
    EXPECT_EQ(second.EnableAutoAction("AUTOBACKUP", "1"), DBERROR_NULL);
  }
  // The first disconnects; once its connection is gone the next is granted.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return SysInfo(second).m_dwGranted == 1; }, 5000));
}

// An account without the right may log in and read, but its request 138 is refused without marking
// the administration as busy, and no edit reaches the file.
TEST_F(AdminServerTest, WithoutXReadsButNeverEdits) {
  CAdminClient bob;
  LoginAs(bob, "bob");
  const CState info = SysInfo(bob);
  EXPECT_EQ(info.m_dwGranted, 0u);
  EXPECT_EQ(info.m_strMessage, "没有权限");
  EXPECT_EQ(m_manager->IsAdminBusy(), 0);
  const std::string before = Ini();
  CServerAutoAction action("AUTOBACKUP");
  action.AddAction("served/in/*.txt,served/bak");
  // The calls run while the array is filled, in the order written, and the loop below only checks
  // their codes. They name a section and keys that exist, so DBERROR_RIGHT cannot be confused with
  // a complaint about the arguments.
  struct Edit {
    const char* what;
    DBERROR code;
  } edits[] = {
      {"modify", bob.ModifyAutoActionItem("AUTOBACKUP", "served/in/*.txt,served/bak", "ACTION1")},
      {"add", bob.AddAutoActionItem("AUTOBACKUP", "served/in/*.txt,served/bak")},
      {"remove", bob.RemoveAutoActionItem("AUTOBACKUP", "ACTION1")},
      {"period", bob.AddActionPeriod("AUTOBACKUP", "1-2", nullptr)},
      {"remove period", bob.RemoveActionPeriod("AUTOBACKUP", "PERIOD2")},
      {"prior days", bob.UpdatePirorDate("AUTOBACKUP", "9")},
      {"enable", bob.EnableAutoAction("AUTOBACKUP", "1")},
      {"whole section", bob.UpdateAutoAction("AUTOBACKUP", &action)},
  };
  for (const Edit& e : edits) EXPECT_EQ(e.code, DBERROR_RIGHT) << e.what;
  // Comparing the whole text also catches a refused edit that rewrote the file or changed another
  // section.
  EXPECT_EQ(Ini(), before);

  CStringList names;
  ASSERT_EQ(bob.GetAutoActionList(names), DBERROR_NULL);
  std::vector<std::string> got;
  for (POSITION pos = names.GetHeadPosition(); pos != nullptr;) got.push_back((const char*)names.GetNext(pos));
  // The list names the supported kinds, not the sections present: AUTODELETE is in it although
  // this ini has no such section.
  EXPECT_EQ(got, (std::vector<std::string>{"AUTODELETE", "AUTOIMPORT", "AUTOEXPORT", "AUTOTEXTINDEX", "AUTOBACKUP"}));
  CServerAutoAction read;
  // The section is found regardless of case, while the record keeps the spelling that was asked
  // for.
  ASSERT_EQ(bob.GetAutoAction("autobackup", &read), DBERROR_NULL);
  EXPECT_EQ(read.m_dwKind, 8u);
  EXPECT_STREQ(read.m_strSection, "autobackup");
  EXPECT_STREQ(read.m_strEnabled, "0");
  EXPECT_STREQ(read.m_strPirorDate, "3");
  CString value;
  EXPECT_TRUE(read.m_actions.Lookup("ACTION5", value));
  EXPECT_STREQ(value, "served/in/*.xls,served/bak");
  EXPECT_TRUE(read.m_periods.Lookup("PERIOD2", value));
  // Two ACTION keys and one PERIOD key make 3. ENABLED and PIRORDATE have fields of their own, and
  // OTHER appears nowhere.
  EXPECT_EQ(read.m_actions.GetCount() + read.m_periods.GetCount(), 3) << "other keys are left out";
  CServerDynaInfo dyna(0);
  ASSERT_EQ(bob.GetServerInfo(&dyna, SERVERPART_DB | SERVERPART_ADMIN), DBERROR_NULL);
  // The record starts with mask 0, so the 6 shows that the two requested parts were filled in.
  EXPECT_EQ(dyna.m_dwMask, 6u);
  EXPECT_EQ(dyna.m_admin.m_dwPort, m_port);
  EXPECT_EQ(dyna.m_admin.m_dwClients, 1u);
  EXPECT_EQ(dyna.m_db.m_dwPort, Info().m_db.m_dwPort);
  EXPECT_EQ(dyna.m_file.m_dwPort, 0u) << "a part not asked for stays empty";
}

TEST_F(AdminServerTest, WithoutControlsThereIsNothingToAdminister) {
  theServer.Terminate();
  // With port 0 the system chooses the number, so the client can reach the server only through the
  // m_port that StartWith reads back.
  StartWith("[SERVICE]\r\nFILEPORT=0\r\nDBPORT=0\r\nADMINPORT=0\r\n");
  CAdminClient client;
  ASSERT_EQ(client.Login("127.0.0.1", m_port, nullptr, nullptr), DBERROR_NULL) << "connected, no login";
  // Here request 138 is answered without a login, while in the admission table a first op other
  // than the login ends the connection. The refusal has its own message, carries no paths and
  // leaves nobody as administrator.
  const CState info = SysInfo(client);
  EXPECT_EQ(info.m_dwGranted, 0u);
  EXPECT_EQ(info.m_strMessage, "不需要系统管理");
  EXPECT_EQ(info.m_strUserPath, "");
  EXPECT_EQ(m_manager->IsAdminBusy(), 0);
}

// The steps build on each other: each edit changes the ini that the next one reads, so moving a
// line changes the expected texts and key numbers.
TEST_F(AdminServerTest, EditsLandInTheIni) {
  CAdminClient carol;
  LoginAs(carol, "carol");
  // Cuts one section out of the ini, from its header up to the next line that starts with '['. The
  // end + 2 keeps the CR LF before that header, so the last line stays complete; a missing section
  // gives an empty string.
  auto section = [&] {
    const std::string text = Ini();
    const size_t at = text.find("[AUTOBACKUP]");
    if (at == std::string::npos) return std::string();
    const size_t end = text.find("\r\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  };
  // A new key: one more than the highest ACTION number.
  ASSERT_EQ(carol.AddAutoActionItem("AUTOBACKUP", "served/in/*.ppt,served/bak"), DBERROR_NULL);
  EXPECT_NE(section().find("ACTION6=served/in/*.ppt,served/bak\r\n"), std::string::npos) << section();
  ASSERT_EQ(carol.ModifyAutoActionItem("AUTOBACKUP", "served/in/*.rtf,served/bak", "ACTION1"), DBERROR_NULL);
  ASSERT_EQ(carol.RemoveAutoActionItem("AUTOBACKUP", "ACTION5"), DBERROR_NULL);
  // Added before PERIOD2 is removed, so 2 is still the highest number and the new key becomes
  // PERIOD3. The last argument leaves no trace in the file.
  ASSERT_EQ(carol.AddActionPeriod("AUTOBACKUP", "22:00-02:00", "unused"), DBERROR_NULL);
  ASSERT_EQ(carol.RemoveActionPeriod("AUTOBACKUP", "PERIOD2"), DBERROR_NULL);
  ASSERT_EQ(carol.UpdatePirorDate("AUTOBACKUP", "30"), DBERROR_NULL);
  ASSERT_EQ(carol.EnableAutoAction("AUTOBACKUP", "1"), DBERROR_NULL);
  // Changed values keep their line, removed keys vanish, new keys go to the end of the section,
  // and OTHER stays where it was.
  EXPECT_EQ(section(),
            "[AUTOBACKUP]\r\nENABLED=1\r\nPIRORDATE=30\r\nACTION1=served/in/*.rtf,served/bak\r\nOTHER=x\r\n"
            "ACTION6=served/in/*.ppt,served/bak\r\nPERIOD3=22:00-02:00\r\n");

  // The rows run in the order written and the last ones need it: adding to AUTODELETE fails while
  // the section is missing, enabling creates the section, and then the same add succeeds.
  struct Code {
    const char* what;
    DBERROR got, expect;
  } codes[] = {
      {"no section kind", carol.AddAutoActionItem("AUTOFOO", "served/a,served/b"), DBERROR_NOTSUPPORT},
      {"a folder outside the served ones", carol.AddAutoActionItem("AUTOBACKUP", "outside/*.doc,served/bak"),
       DBERROR_FILE},
      {"a target outside", carol.ModifyAutoActionItem("AUTOBACKUP", "served/*.doc,/tmp", "ACTION1"), DBERROR_FILE},
      {"a section not in the ini", carol.AddAutoActionItem("AUTODELETE", "served/*.tmp"), DBERROR_FILE},
      {"prior days of a missing section", carol.UpdatePirorDate("AUTOIMPORT", "1"), DBERROR_FILE},
      {"enabling makes the section", carol.EnableAutoAction("AUTODELETE", "1"), DBERROR_NULL},
      {"then items go in", carol.AddAutoActionItem("AUTODELETE", "served/*.tmp"), DBERROR_NULL},
  };
  for (const Code& c : codes) EXPECT_EQ(c.got, c.expect) << c.what;
  // A section without any ACTION key starts numbering at 1.
  EXPECT_NE(Ini().find("[AUTODELETE]\r\nENABLED=1\r\nACTION1=served/*.tmp\r\n"), std::string::npos) << Ini();
  EXPECT_EQ(section().find("outside"), std::string::npos);

  // The whole section: map entries and added ones renumbered from 0.
  CServerAutoAction action("AUTOBACKUP");
  action.m_strEnabled = "1";
  action.m_strPirorDate = "2";
  action.ModifyAction("ACTION3", "served/in/*.a,served/bak");
  action.AddAction("served/in/*.b,served/bak");
  action.ModifyPeriod("PERIOD7", "1-2");
  // The section name comes from the record, as the first argument "ignored" is no supported kind
  // and the call still succeeds.
  ASSERT_EQ(carol.UpdateAutoAction("ignored", &action), DBERROR_NULL);
  // Replacing the section drops what the record does not hold, such as OTHER. ACTION3 becomes
  // ACTION0 and the added action follows as ACTION1, PERIOD7 becomes PERIOD0, and periods are
  // written before actions.
  EXPECT_EQ(section(),
            "[AUTOBACKUP]\r\nENABLED=1\r\nPIRORDATE=2\r\nPERIOD0=1-2\r\nACTION0=served/in/*.a,served/bak\r\n"
            "ACTION1=served/in/*.b,served/bak\r\n\r\n");
  CServerAutoAction outside("AUTOBACKUP");
  outside.AddAction("served/in/*.b,outside");
  EXPECT_EQ(carol.UpdateAutoAction("AUTOBACKUP", &outside), DBERROR_FILE);
  CServerAutoAction unknown("AUTOFOO");
  EXPECT_EQ(carol.UpdateAutoAction("AUTOFOO", &unknown), DBERROR_NOTSUPPORT);

  // The server host's own codes of a read.
  CServerAutoAction read;
  EXPECT_EQ(theServer.GetAutoAction("AutoBackup", &read), DBERROR_NULL);
  EXPECT_EQ(read.m_dwKind, 8u);
  EXPECT_EQ(theServer.GetAutoAction("AUTOFOO", &read), DBERROR_NOTSUPPORT);
  // AUTOEXPORT is a supported kind without a section in this ini, so the code is DBERROR_FILE and
  // not DBERROR_NOTSUPPORT.
  EXPECT_EQ(theServer.GetAutoAction("AUTOEXPORT", &read), DBERROR_FILE);
  EXPECT_EQ(CServer::IsAutoTypeSupport("autoexport"), 32);
  // A mere prefix of the supported names does not match.
  EXPECT_EQ(CServer::IsAutoTypeSupport("AUTO"), 0);
}

// Pins the byte layout that both ends of the connection must agree on; a change in the order of
// fields shows up here first.
TEST(AdminBodiesTest, BytesByHand) {
  CServerAutoAction action("AUTOBACKUP");
  action.m_dwKind = 8;
  action.m_strEnabled = "1";
  action.m_strPirorDate = "40";
  action.ModifyPeriod("PERIOD1", "8-9");
  action.ModifyAction("ACTION2", "a,b");
  action.AddPeriod("1-2");
  action.AddAction("c,d");
  action.AddAction("e,f");
  // Kind, section, enabled and prior days come first, then all four counts together, then the
  // entries. Keyed entries precede added ones, and within each group periods precede actions: the
  // last count, 2, belongs to "c,d" and "e,f". Added entries travel without a key.
  const Bytes expect = Cat({Dw(8), S("AUTOBACKUP"), S("1"), S("40"), Dw(1), Dw(1), Dw(1), Dw(2), S("PERIOD1"),
                            S("8-9"), S("ACTION2"), S("a,b"), S("1-2"), S("c,d"), S("e,f")});
  EXPECT_EQ(Store(action), expect);
  // Reading adds to what the record holds.
  CServerAutoAction read;
  read.AddAction("kept");
  Load(expect, read);
  EXPECT_EQ(read.m_dwKind, 8u);
  // One entry from before plus two from the bytes. A caller that wants only the received data must
  // therefore load into a fresh record.
  EXPECT_EQ(read.m_addedActions.GetCount(), 3);
  EXPECT_STREQ(read.m_addedActions.GetHead(), "kept");
  // Counts above the cap fail before anything is allocated.
  CServerAutoAction huge;
  EXPECT_THROW(Load(Cat({Dw(8), S("A"), S(""), S(""), Dw(0xFFFFFFFF), Dw(0), Dw(0), Dw(0)}), huge),
               CArchiveException);

  CSysInfo info(nullptr, "r.qef", "g.qef", "u.qef");
  EXPECT_EQ(info.m_dwGranted, 1u);
  info.m_strMessage = "没有权限";
  // The constructor's null first argument is not part of the bytes, and the message comes last.
  // Loading brings back names and message only; the tables stay closed until OpenTables.
  EXPECT_EQ(Store(info), Cat({Dw(1), S("r.qef"), S("g.qef"), S("u.qef"), S("没有权限")}));
  CSysInfo back;
  Load(Store(info), back);
  EXPECT_STREQ(back.m_strMessage, "没有权限");
  EXPECT_EQ(back.GetUserTable(), nullptr);

  CGetAutoAction get("AUTOEXPORT");
  EXPECT_EQ(Store(get), S("AUTOEXPORT"));
  CGetServerInfo mask(5);
  EXPECT_EQ(Store(mask), Dw(5));
}

TEST_F(AdminServerTest, SysInfoOpensTheTablesItNames) {
  CSysInfo good(nullptr, "resource.qef", "right.qef", "user.qef");
  ASSERT_EQ(good.OpenTables(), 1);
  ASSERT_NE(good.GetUserTable(), nullptr);
  EXPECT_NE(good.GetRightTable(), nullptr);
  EXPECT_NE(good.GetResourceTable(), nullptr);
  std::vector<std::string> shown;
  // The lambda captures nothing, so the vector reaches it through the context pointer. The
  // messages the user would see are collected there.
  m_manager->SetQuestionHandler(
      [](void* context, const char* text, int) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
        return 0;
      },
      &shown);
  CSysInfo bad(nullptr, "resource.qef", "missing.qef", "user.qef");
  EXPECT_EQ(bad.OpenTables(), 0);
  // Exactly one message: opening stops at the first table that fails, so the user table is never
  // tried.
  EXPECT_EQ(shown, (std::vector<std::string>{"不能打开权限表"}));
  EXPECT_EQ(bad.GetUserTable(), nullptr) << "the user table comes after the one that failed";
  CSysInfo none;
  EXPECT_EQ(none.OpenTables(), 1);
}

// Two administrators edit while the action thread rereads the ini each second.
TEST_F(AdminServerTest, ConcurrentEditsKeepTheIniWellFormed) {
  theServer.Terminate();
  StartWith(IniText("TIMEINTERVAL=1\r\n", SECTION));
  const int edits = 25;
  std::atomic<int> failures{0};
  // Each thread has its own client and its own tag in the keys, ACTIONA0 to ACTIONA24 and ACTIONB0
  // to ACTIONB24, so no action overwrites another. ENABLED is the one key both write.
  auto editor = [&](const char* account, char tag) {
    CAdminClient client;
    if (client.Login("127.0.0.1", m_port, account, std::string(account) == "admin" ? "Secret1" : "Pw1") != 0) {
      ++failures;
      return;
    }
    for (int i = 0; i < edits; ++i) {
      const std::string key = std::string("ACTION") + tag + std::to_string(i);
      if (client.ModifyAutoActionItem("AUTOBACKUP", "served/in/*.doc,served/bak", key.c_str()) != DBERROR_NULL)
        ++failures;
      if (client.EnableAutoAction("AUTOBACKUP", i % 2 ? "1" : "0") != DBERROR_NULL) ++failures;
      // Pauses at i = 0, 5, 10, 15 and 20, which stretches each editor over at least half a
      // second.
      if (i % 5 == 0) Sleep(100);  // lets the action thread reload in between
    }
  };
  std::thread a(editor, "carol", 'A'), b(editor, "admin", 'B');
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  CServerAutoAction read;
  ASSERT_EQ(theServer.GetAutoAction("AUTOBACKUP", &read), DBERROR_NULL);
  // ACTION1 and ACTION5 from the start plus 25 from each editor make 52. An edit that wrote back a
  // stale copy of the file would lose a key of the other editor and lower the count.
  EXPECT_EQ(read.m_actions.GetCount(), 2 + 2 * edits);
  std::istringstream lines(Ini());
  std::string line;
  int sections = 0;
  while (std::getline(lines, line)) {
    // getline splits at LF and leaves the CR, so even a blank line must arrive as "\r". A line
    // that is empty here ended with a bare LF; one that is empty after the pop_back is an ordinary
    // blank line.
    ASSERT_FALSE(line.empty()) << "every line ends with CR LF";
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '[') {
      ++sections;
      continue;
    }
    EXPECT_NE(line.find('='), std::string::npos) << line;
  }
  // A header written twice or lost by overlapping edits would change this count.
  EXPECT_EQ(sections, 3);
}

}  // namespace
