// The server host: start on free ports with the ini's access control, the
// running information, failed starts that leave nothing listening, the
// anonymous login, the settings' defaults, the information body's bytes, and
// the host program serving a table to this process.
#include "dbman/net/server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/nettest.h"
#include "dbman/net/servertest.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/wintime.h"

using namespace servertest;

namespace {

using Bytes = std::vector<BYTE>;

// Gives the bytes that an object's Serialize writes, so a test can compare them with a table
// written by hand or with those of another object.
Bytes Store(CObject& body) {
  CMemFile file;
  {
    // The block ends the archive's life before the memory file is read: a storing archive buffers,
    // and bytes it still held would be absent from GetData and GetLength.
    CArchive ar(&file, CArchive::store);
    body.Serialize(ar);
  }
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Tries a real TCP connection from a loopback socket on any free port, so the answer does not rest
// on the server's own flags. A successful probe is itself a short-lived client of that listener,
// closed when the function returns.
bool Connects(UINT port) {
  CThreadSocket probe;
  return probe.Create(0, SOCK_STREAM, 0, "127.0.0.1") && probe.Connect("127.0.0.1", port);
}

class ServerHostTest : public ServerFixture {};

TEST_F(ServerHostTest, StartsOnFreePortsReportsAndStops) {
  WriteIni(IniText());
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  // The refused second start must leave the first one running, which the checks of the three parts
  // below then show.
  EXPECT_EQ(theServer.Start(m_ini.c_str()), 0) << "a running server is not started twice";
  CServerDynaInfo info = Info();
  // Mask 7 is 1 + 2 + 4, one bit for each of the three parts, since Info asks for all of them by
  // default.
  EXPECT_EQ(info.m_dwMask, 7u);
  for (tagSERVERINFO* part : {&info.m_file, &info.m_db, &info.m_admin}) {
    EXPECT_NE(part->m_dwPort, 0u);
    EXPECT_EQ(part->m_wFlags, SERVERINFO_LISTENING);
    EXPECT_EQ(part->m_dwClients, 0u);
    // The ini asks for port 0, so the number tested here is the one the system gave, read back
    // from the running information.
    EXPECT_TRUE(Connects(part->m_dwPort));
  }
  EXPECT_EQ(info.m_dwOpenTables, 3u);  // the user manager's tables

  // One client on the database port, two on the administration port.
  CDBClientSocket db, admin1, admin2;
  ASSERT_TRUE(db.ConnectServer("127.0.0.1", info.m_db.m_dwPort));
  ASSERT_EQ(db.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  // These two only connect and never log in, yet they are expected in the count: a client is a
  // connection, not a logged-in user.
  ASSERT_TRUE(admin1.ConnectServer("127.0.0.1", info.m_admin.m_dwPort));
  ASSERT_TRUE(admin2.ConnectServer("127.0.0.1", info.m_admin.m_dwPort));
  // Accepting runs beside this thread and the probes above may not be gone yet, so the exact
  // counts are polled for up to 5 seconds instead of being read once.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return Info().m_db.m_dwClients == 1 && Info().m_admin.m_dwClients == 2; },
                                 5000));

  // Three clients are still connected here, so the limit of 2000 ms shows that stopping does not
  // wait for them to leave.
  const ULONGLONG before = GetTickCount64();
  theServer.Terminate();
  EXPECT_LT(GetTickCount64() - before, 2000u);
  EXPECT_EQ(theServer.IsRunning(), 0);
  CServerDynaInfo after = Info();
  for (tagSERVERINFO* part : {&after.m_file, &after.m_db, &after.m_admin}) {
    EXPECT_EQ(part->m_wFlags, 0);
    EXPECT_EQ(part->m_dwClients, 0u);
  }
  EXPECT_EQ(after.m_dwOpenTables, 0u);
  // The ports come from the first snapshot, taken while the server ran, because the ini itself
  // names only port 0.
  for (tagSERVERINFO* part : {&info.m_file, &info.m_db, &info.m_admin}) EXPECT_FALSE(Connects(part->m_dwPort));

  // And it starts again in the same process.
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  EXPECT_EQ(Info().m_db.m_wFlags, SERVERINFO_LISTENING);
}

TEST_F(ServerHostTest, InformationOfOnePartLeavesTheOthers) {
  WriteIni(IniText());
  ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
  CServerDynaInfo info(7);
  // These are marker values that no real answer would give. The call below asks for the database
  // part alone, so finding 1111, 2222 and their flags unchanged proves that the other parts were
  // not written.
  info.m_file = {1111, 0x8000 | SERVERINFO_LISTENING, 5};
  info.m_admin = {2222, 0x4000, 6};
  info.m_db.m_wFlags = 0x2000;  // bits other than 1 stay
  ASSERT_EQ(theServer.GetServerInfo(SERVERPART_DB, &info), DBERROR_NULL);
  // The mask went in as 7 and comes back as 2: it names the part that was answered, not what the
  // caller had set before.
  EXPECT_EQ(info.m_dwMask, 2u);
  EXPECT_EQ(info.m_file.m_dwPort, 1111u);
  EXPECT_EQ(info.m_file.m_wFlags, 0x8000 | SERVERINFO_LISTENING);
  EXPECT_EQ(info.m_file.m_dwClients, 5u);
  EXPECT_EQ(info.m_admin.m_dwPort, 2222u);
  EXPECT_EQ(info.m_admin.m_wFlags, 0x4000);
  EXPECT_NE(info.m_db.m_dwPort, 0u);
  // Only the listening bit is changed in the flags: 0x2000 goes in and 0x2001 comes out.
  EXPECT_EQ(info.m_db.m_wFlags, 0x2000 | SERVERINFO_LISTENING);
  // The number of open tables belongs to no single part, so it is filled in although only the
  // database part was asked for.
  EXPECT_EQ(info.m_dwOpenTables, 3u);
}

TEST_F(ServerHostTest, FailedStartsLeaveNothingListening) {
  // This socket holds its port for the whole test. A case that names the port must fail there,
  // while its other two ports are 0 and can be bound.
  CThreadSocket taken;
  ASSERT_TRUE(taken.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
  ASSERT_TRUE(taken.Listen(5));
  const std::string port = std::to_string(dbnettest::LocalPort(taken));
  struct Case {
    const char* what;
    std::string ini;
    int controls;  // user manager's controls before the start (the ini sets them again)
  } cases[] = {
      {"administration port taken",
       "[SERVICE]\r\nFILEPORT=0\r\nDBPORT=0\r\nADMINPORT=" + port +
           "\r\n[ACCESSCONTROL]\r\nENABLE_RIGHT=1\r\nUSER=user.qef\r\nRESOURCE=resource.qef\r\nRIGHT=right.qef\r\n",
       1},
      {"database port taken",
       "[SERVICE]\r\nFILEPORT=0\r\nADMINPORT=0\r\nDBPORT=" + port +
           "\r\n[ACCESSCONTROL]\r\nENABLE_RIGHT=1\r\nUSER=user.qef\r\nRESOURCE=resource.qef\r\nRIGHT=right.qef\r\n",
       1},
      {"user tables that cannot open",
       "[SERVICE]\r\nFILEPORT=0\r\nDBPORT=0\r\nADMINPORT=0\r\n[ACCESSCONTROL]\r\nENABLE_RIGHT=1\r\nUSER=missing.qef\r\n"
       "RESOURCE=resource.qef\r\nRIGHT=right.qef\r\n",
       1},
      {"an open address without user control",
       "[SERVICE]\r\nADDRESS=0.0.0.0\r\nFILEPORT=0\r\nDBPORT=0\r\nADMINPORT=0\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case from closed tables, as a fresh process would have them.
    m_manager = std::make_unique<CUserManage>();
    // The assignment above has already destroyed the previous manager, so the global pointer must
    // be moved to the new one before the server is used again.
    g_pUserMan = m_manager.get();
    WriteIni(c.ini);
    EXPECT_EQ(theServer.Start(m_ini.c_str()), 0);
    EXPECT_EQ(theServer.IsRunning(), 0);
    // Each listener is asked directly as well as through the information below, so a part left
    // running after a failed start cannot hide behind a cleared flag.
    EXPECT_EQ(theServer.FileListener().IsListening(), 0);
    EXPECT_EQ(theServer.AdminListener().IsStart(), FALSE);
    EXPECT_EQ(serverDBManage.IsServerStart(), 0);
    const CServerDynaInfo info = Info();
    // The three flags joined by OR are 0 only when each of them is 0.
    EXPECT_EQ(info.m_file.m_wFlags | info.m_db.m_wFlags | info.m_admin.m_wFlags, 0);
  }
  // Then a good ini starts (nothing was left bound or running).
  WriteIni(IniText());
  // The manager is still the fresh one of the last case, with no tables opened by the fixture, and
  // `taken` still holds its port, so this start depends on nothing but its own ini.
  EXPECT_EQ(theServer.Start(m_ini.c_str()), 1);
}

TEST_F(ServerHostTest, AnonymousLoginOnlyWithAnAccount) {
  struct Case {
    const char* login;
    int enabled;
  } cases[] = {
      {"", 0},
      {"[LOGIN]\r\nANONYM_ENABLE=0\r\nANONYM_USER=bob\r\nANONYM_PASS=Pw1\r\n", 0},
      {"[LOGIN]\r\nANONYM_ENABLE=1\r\n", 0},  // no built-in account
      {"[LOGIN]\r\nANONYM_ENABLE=1\r\nANONYM_USER=bob\r\nANONYM_PASS=bad\r\n", 0},
      {"[LOGIN]\r\nANONYM_ENABLE=1\r\nANONYM_USER=bob\r\nANONYM_PASS=Pw1\r\n", 1},
      {"", 0},  // a start from another ini keeps nothing of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    WriteIni(IniText("", c.login));
    ASSERT_EQ(theServer.Start(m_ini.c_str()), 1);
    // One setting has to reach all three listeners. With the password "bad" the expected value is
    // 0, so enabling it in the ini is not enough: the account must also pass.
    EXPECT_EQ(theServer.FileListener().m_bAnonymous, c.enabled);
    EXPECT_EQ(theServer.AdminListener().AnonymEnabled(), c.enabled);
    EXPECT_EQ(serverDBManage.Listener().AnonymEnabled(), c.enabled);
    if (c.enabled) {  // the database port serves an op before any login
      CDBClientSocket socket;
      ASSERT_TRUE(socket.ConnectServer("127.0.0.1", Info().m_db.m_dwPort));
      CGetDriveAck ack;
      EXPECT_TRUE(socket.GetInfo(DBOP_GETDRIVE, nullptr, &ack, DBOP_GETDRIVE_REPLY, FALSE, 5000000));
    }
    // A running server refuses another start, so without this stop the ASSERT on Start would fail
    // in the next case.
    theServer.Terminate();
  }
}

TEST_F(ServerHostTest, SettingsAndTheirDefaults) {
  struct Case {
    const char* ini;
    DWORD file, db, admin;
  } cases[] = {
      {"", 8888, 8889, 8890},
      {"[OTHER]\r\nFILEPORT=1\r\n", 8888, 8889, 8890},
      {"[service]\r\nfileport=7001\r\nDbPort=7002\r\nADMINPORT=7003\r\n", 7001, 7002, 7003},
      {"[SERVICE]\r\nFILEPORT=abc\r\nDBPORT=12x\r\n", 0, 12, 8890},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    theServer.SetIniPath(m_ini.c_str());
    // Loading the settings without starting leaves nothing bound, so the information can show the
    // configured numbers. In the last case "abc" gives 0, "12x" gives its leading digits 12, and
    // the absent ADMINPORT gives the default 8890.
    theServer.LoadQelSetting();
    const CServerDynaInfo info = Info();  // nothing listens: the ports of the ini
    EXPECT_EQ(info.m_file.m_dwPort, c.file);
    EXPECT_EQ(info.m_db.m_dwPort, c.db);
    EXPECT_EQ(info.m_admin.m_dwPort, c.admin);
    EXPECT_EQ(info.m_file.m_wFlags | info.m_db.m_wFlags | info.m_admin.m_wFlags, 0);
  }
  // A missing ini: every default, access control off.
  theServer.SetIniPath(Path("none.ini").c_str());
  theServer.LoadQelSetting();
  EXPECT_EQ(Info().m_db.m_dwPort, 8889u);
  // The fixture switched user control on when it made the tables, so 0 here shows that loading
  // settings turns it off again when the ini does not ask for it.
  EXPECT_EQ(g_pUserMan->UserControl(), 0);
}

TEST(ServerIniPathTest, BesideTheModule) {
  struct Case {
    const char* module;
    const char* ini;
  } cases[] = {
      {"D:\\Srv\\dbhost.exe", "D:\\Srv\\dbhost.ini"},
      {"/srv/qel/qeldbserver", "/srv/qel/qeldbserver.ini"},
      {"/srv/v1.2/qeldbserver", "/srv/v1.2/qeldbserver.ini"},
      {"/srv/qel/host.bin", "/srv/qel/host.ini"},
      {"", ""},
  };
  // Only a dot in the last path component counts as an extension: "host.bin" becomes "host.ini",
  // while the dot in the folder "v1.2" stays and ".ini" is appended. Both kinds of slash separate
  // components.
  for (const Case& c : cases) EXPECT_STREQ(CServer::IniPathOf(c.module), c.ini) << c.module;
}

TEST(ServerDynaInfoTest, BytesByHand) {
  // Mask 5 leaves out the database part, yet its bytes are expected below: the layout is fixed and
  // the mask does not shorten it.
  CServerDynaInfo info(5);
  info.m_file = {0x01020304, 0x0001, 0x0A0B0C0D};
  info.m_db = {8889, 0, 7};
  info.m_admin = {0xFFFFFFFF, 0x8001, 0};
  info.m_dwOpenTables = 0x11223344;
  // Numbers are stored low byte first, so 8889, which is 0x22B9, becomes B9 22 00 00. A part takes
  // 4 + 2 + 4 = 10 bytes, and the whole body 4 + 3 * 10 + 4 + 2 = 40.
  const Bytes expect = {
      0x05, 0x00, 0x00, 0x00,                                      // mask
      0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x0D, 0x0C, 0x0B, 0x0A,  // file server
      0xB9, 0x22, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // database server
      0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00,  // administration server
      0x44, 0x33, 0x22, 0x11,                                      // open local files
      0x00, 0x00};                                                 // reserved
  ASSERT_EQ(Store(info), expect);
  EXPECT_EQ(CServerDynaInfo::DataSize(), 40);
  Bytes copy = expect;
  CMemFile file(copy.data(), (UINT)copy.size());
  CArchive ar(&file, CArchive::load);
  // The object starts with mask 0 so that the 5 found after loading can only come from the bytes.
  // Storing it again compares every field at once.
  CServerDynaInfo back(0);
  back.Serialize(ar);
  EXPECT_EQ(Store(back), expect);
  // A cut block fails the read.
  Bytes cut(expect.begin(), expect.end() - 1);
  CMemFile short_file(cut.data(), (UINT)cut.size());
  CArchive shortAr(&short_file, CArchive::load);
  CServerDynaInfo partial;
  // The 39 bytes lack only the last reserved one, so the reserved bytes must be read too and not
  // merely skipped when absent.
  EXPECT_THROW(partial.Serialize(shortAr), CArchiveException);
}

// ---- the host program --------------------------------------------------------------

class HostProgramTest : public qeltest::InTempDirTest {};

TEST_F(HostProgramTest, ServesARemoteTableAndStopsOnSigterm) {
  // Tables made here and closed again: the server opens them itself.
  {
    CUserManage manager;
    // The global pointer is put back before the local manager is destroyed at the end of the
    // block, otherwise it would dangle for the rest of the process.
    CUserManage* saved = g_pUserMan;
    g_pUserMan = &manager;
    std::filesystem::create_directories(m_dir / "served");
    MakeUserTables(manager, Path("served"));
    MakeTable(Path("served/t.qef"), 12);
    g_pUserMan = saved;
  }
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  // The table names in this ini are relative. The child finds them because it inherits the working
  // folder across fork and exec.
  WriteFile(Path("server.ini"), IniText());

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's standard output becomes the pipe. Both original descriptors are then closed, so
    // that descriptor 1 is its only hold on the write end.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(QELDBSERVER_PATH, "qeldbserver", Path("server.ini").c_str(), (char*)nullptr);
    // Reached only when execl fails. _exit leaves without running the test program's exit handlers
    // or flushing its copied buffers a second time.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would block forever instead of
  // seeing end of file when the child dies before printing.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  unsigned filePort = 0, dbPort = 0, adminPort = 0;
  char line[256] = "";
  ASSERT_NE(fgets(line, sizeof line, lines), nullptr) << "the server did not start";
  // With port 0 in the ini, this first line is the only way for the parent to learn the ports. All
  // three numbers must convert.
  ASSERT_EQ(sscanf(line, "qeldbserver: file %u database %u administration %u", &filePort, &dbPort, &adminPort), 3)
      << line;

  {  // A remote table read from this process.
    CDBConnect login;
    ASSERT_EQ(login.Login("127.0.0.1", dbPort, "bob", "Pw1"), DBERROR_NULL);
    CClientDB h(&login);
    // The path goes through the resource, not the disk: group G and resource R stand for the
    // folder "served", and t.qef is the file in it.
    ASSERT_EQ(h.Open("/G/R\\t.qef"), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(h.IsRemote(), 1);
    EXPECT_EQ(h.GetTotalRec(), 12u);
    CRecBase record;
    h->InitRecord(record);
    ASSERT_EQ(h.LoadRecByNoTo(7, &record, 0), DBERROR_NULL) << h.GetError();
    CRDFieldContent* value = record.FieldValueByOrder(1)->GetFirstValue();
    ASSERT_NE(value, nullptr);
    // MakeTable numbers its records from 1 and writes "name" plus that number into field 1, so
    // record 7 holds "name7".
    EXPECT_EQ(std::string(value->AsString(), value->GetLength()), "name7");
    EXPECT_EQ(h.Close(), DBERROR_NULL);
  }
  EXPECT_TRUE(Connects(filePort));
  EXPECT_TRUE(Connects(adminPort));

  ASSERT_EQ(kill(child, SIGTERM), 0);
  // The value -1 does not read as a normal exit, so if waitpid never fills it in, the check after
  // the loop takes the SIGKILL branch.
  int status = -1;
  // With WNOHANG, waitpid returns 0 while the child runs. 500 rounds of 10 ms give it about 5
  // seconds to end by itself.
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) Sleep(10);
  if (!WIFEXITED(status)) kill(child, SIGKILL), waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "still running 5 s after SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The line can still be read after the child has ended, because the pipe keeps written data
  // until its reader takes it.
  ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
  EXPECT_STREQ(line, "qeldbserver: stopped\n");
  fclose(lines);
  EXPECT_FALSE(Connects(dbPort));
}

}  // namespace
