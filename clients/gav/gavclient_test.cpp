// GAVClient's requests against the stand-in server: the exact keys of every
// request, the path rules, last errors, logins, listings and a server that
// misbehaves on the control connection.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

#include "clients/gav/gavpeer_fixture.h"

using namespace gavtest;

namespace {

// Drives a GAVClient against a local test server and compares what it sent, returned, logged and
// left on disk. The fixture fills the server's folder and puts the client in "c:/data" with a
// ready login id. Tests then call the client and look at the recorded requests, or make the server
// edit a reply, break a listing or misbehave once. A failing call is often followed by a working
// one, which shows that the bad connection was not reused.
typedef std::map<std::string, std::string> KEYS;

// A map makes the comparison independent of the order in which keys were set, while a missing or
// extra key still makes it unequal.
KEYS KeysOf(const CCheckedMsg& message) { return KEYS(message.Pairs().begin(), message.Pairs().end()); }

class GavRequestTest : public GavPeerTest {
 protected:
  // The base SetUp comes first, since the server folder and m_client are used right after it. The
  // ten bytes of a.txt and the two folders are counted on by later tests, such as the length of 10
  // and the listing of three entries.
  void SetUp() override {
    GavPeerTest::SetUp();
    WriteFile(Server("data/a.txt"), "0123456789");
    fs::create_directories(Server("data/sub"));
    fs::create_directories(Server("data/d"));
    m_client->SetRoot("c:/data");
    m_client->SetLoginID("L1", "note");
  }
};

TEST_F(GavRequestTest, EveryRequestCarriesExactlyItsKeys) {
  bool eof = false;
  tagFileInfo info;
  // A row is a label, a call and the full set of keys it must send. Rows run in order on one
  // server folder and build on each other: Rename moves a.txt away, Copy brings it back for
  // Download, and the range upload writes into the file of the whole upload.
  struct Case {
    const char* what;
    std::function<void(GAVClient&)> call;
    KEYS keys;
  } cases[] = {
      {"Chdir", [](GAVClient& c) { c.Chdir("sub"); }, {{"command", "chdir"}, {"dir", "c:/data/sub"}, {"login_id", "L1"}}},
      {"List", [](GAVClient& c) { delete c.List("*.*"); },
       {{"command", "list"}, {"pattern", "c:/data/*.*"}, {"login_id", "L1"}}},
      {"Mkdir", [](GAVClient& c) { c.Mkdir("m"); }, {{"command", "mkdir"}, {"dir", "c:/data/m"}, {"login_id", "L1"}}},
      {"Rmdir", [](GAVClient& c) { c.Rmdir("m"); }, {{"command", "rmdir"}, {"dir", "c:/data/m"}, {"login_id", "L1"}}},
      {"Unlink", [](GAVClient& c) { c.Unlink("x.txt", true); },
       {{"command", "unlink"}, {"filename", "c:/data/x.txt"}, {"force", "1"}, {"login_id", "L1"}}},
      {"Rename", [](GAVClient& c) { c.Rename("a.txt", "b.txt"); },
       {{"command", "rename"}, {"oldname", "c:/data/a.txt"}, {"newname", "c:/data/b.txt"}, {"login_id", "L1"}}},
      {"Copy", [](GAVClient& c) { c.Copy("b.txt", "a.txt"); },
       {{"command", "copy"}, {"oldname", "c:/data/b.txt"}, {"newname", "c:/data/a.txt"}, {"login_id", "L1"}}},
      {"Download", [&](GAVClient& c) { c.Download("a.txt", 2, 5, &eof); },
       {{"command", "download"}, {"filename", "c:/data/a.txt"}, {"startpos", "2"}, {"endpos", "5"}, {"login_id", "L1"}}},
      {"GetFileInfo", [&](GAVClient& c) { c.GetFileInfo("a.txt", &info); },
       {{"command", "getfileinfo"}, {"filename", "c:/data/a.txt"}, {"login_id", "L1"}}},
      {"SetReadonly", [](GAVClient& c) { c.SetReadonly("a.txt", true, false); },
       {{"command", "set_readonly"}, {"filename", "c:/data/a.txt"}, {"readonly", "1"}, {"childset", "0"}}},
      {"DeleteDir", [](GAVClient& c) { c.DeleteDir("e", false); },
       {{"command", "delete_dir"}, {"dir", "c:/data/e"}, {"force", "0"}, {"login_id", "L1"}}},
      {"CopyDir", [](GAVClient& c) { c.CopyDir("d", "e"); },
       {{"command", "copy_dir"}, {"old_dir", "c:/data/d"}, {"new_dir", "c:/data/e"}, {"login_id", "L1"}}},
      {"Upload whole", [](GAVClient& c) { c.Upload("u.txt", std::string("x\0y", 3)); },
       {{"command", "upload"}, {"filename", "c:/data/u.txt"}, {"data", std::string("x\0y", 3)}, {"overwrite", "1"},
        {"login_id", "L1"}}},
      {"Upload range", [](GAVClient& c) { c.Upload("u.txt", "zz", 1, 3); },
       {{"command", "upload"}, {"filename", "c:/data/u.txt"}, {"data", "zz"}, {"startpos", "1"}, {"endpos", "3"},
        {"login_id", "L1"}}},
      {"Login", [](GAVClient& c) { c.Login("bob", "pw", "10.0.0.1"); },
       {{"command", "login"}, {"uid", "bob"}, {"password", "pw"}, {"remote_ip", "10.0.0.1"}}},
      // Path rules: ".." inside the name, a rooted name, a share name.
      {"dotdot", [](GAVClient& c) { c.Mkdir("sub/../a2"); }, {{"command", "mkdir"}, {"dir", "c:/data/a2"}, {"login_id", "L1"}}},
      {"rooted", [](GAVClient& c) { c.Mkdir("/x"); }, {{"command", "mkdir"}, {"dir", "c:/x"}, {"login_id", "L1"}}},
      {"backslashes", [](GAVClient& c) { c.Mkdir("sub\\.\\y"); },
       {{"command", "mkdir"}, {"dir", "c:/data/sub/y"}, {"login_id", "L1"}}},
      {"share", [](GAVClient& c) { c.Mkdir("\\\\srv\\x"); }, {{"command", "mkdir"}, {"dir", "\\\\srv\\x"}, {"login_id", "L1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory and the login id are set again for each row, because the Chdir row changes the
    // first and the Login row the second, and the rows after them expect "c:/data" and "L1".
    m_client->SetRoot("c:/data");  // Chdir moves it; every row starts from c:/data
    m_client->SetLoginID("L1", "note");
    const size_t before = m_peer->Requests().size();
    c.call(*m_client);
    // Exactly one more request: this catches both a call that sent nothing, where LastRequest
    // would be an older one, and a call that sent twice.
    ASSERT_EQ(m_peer->Requests().size(), before + 1);
    EXPECT_EQ(KeysOf(LastRequest()), c.keys);
  }
  // The range upload wrote into the whole-file upload's bytes.
  EXPECT_EQ(ReadFile(Server("data/u.txt")), std::string("xzz", 3));
}

TEST_F(GavRequestTest, DriveLetterNamesAreRefusedBeforeAnyConnection) {
  // A client of its own, so that no earlier call has opened a connection and the count of accepts
  // can be expected to be zero.
  auto fresh = NewClient();
  const std::string local = Local("f");
  tagFileInfo info;
  // Each lambda turns its result into "did it succeed", so one loop can check pointers, strings
  // and bools alike. The rows include an upper-case drive, a drive without a slash, and the bad
  // name as first or second argument.
  const std::function<bool(GAVClient&)> calls[] = {
      [](GAVClient& c) { return c.Chdir("d:/x"); },
      [](GAVClient& c) { return c.List("d:/x/*.*") != nullptr; },
      [](GAVClient& c) { return c.Mkdir("D:/x"); },
      [](GAVClient& c) { return c.Rmdir("d:x"); },
      [](GAVClient& c) { return c.Unlink("d:/x", false); },
      [](GAVClient& c) { return c.Rename("a", "d:/x"); },
      [](GAVClient& c) { return c.Copy("d:/x", "a"); },
      [](GAVClient& c) { return !c.Download("d:/x", 0, 1, nullptr).empty(); },
      [&](GAVClient& c) { return c.GetFileInfo("d:/x", &info); },
      [](GAVClient& c) { return c.SetReadonly("d:/x", true, true); },
      [](GAVClient& c) { return c.DeleteDir("d:/x", true); },
      [](GAVClient& c) { return c.CopyDir("a", "d:/x"); },
      [](GAVClient& c) { return c.Upload("d:/x", "1"); },
      [](GAVClient& c) { return c.Upload("d:/x", "1", 0, 1); },
      [&](GAVClient& c) { return c.DownloadToFile("d:/x", local, nullptr, false, true); },
      [&](GAVClient& c) { return c.UploadFile(local, "d:/x", nullptr, false, true); },
      [&](GAVClient& c) { return c.DownloadDir("d:/x", local, nullptr, false, true); },
      [&](GAVClient& c) { return c.UploadDir(m_local, "d:/x", nullptr, false, true); },
  };
  // The local file has to exist, so that UploadFile is refused for its remote name and not for a
  // missing source.
  WriteFile(local, "1");
  int row = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(row++);
    EXPECT_FALSE(call(*fresh));
    EXPECT_EQ(fresh->GetLastError(), "路径不应该包含盘符");
  }
  // Shows that the check comes before the connection is borrowed: the server saw neither a
  // connection nor a request.
  EXPECT_EQ(m_peer->Accepts(), 0);
  EXPECT_TRUE(m_peer->Requests().empty());
}

TEST_F(GavRequestTest, LastErrorFollowsEachReplyButChdirKeepsIt) {
  // Adds an "error" text to a reply that still succeeds, to show that the last error is taken from
  // successful replies too.
  m_peer->EditReplies("mkdir", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("error", "mk said"); });
  EXPECT_TRUE(m_client->Mkdir("n1"));
  EXPECT_EQ(m_client->GetLastError(), "mk said");
  EXPECT_TRUE(m_client->Rmdir("n1"));  // no "error" in the reply
  // The missing key empties the last error, so "mk said" does not linger after a later success.
  EXPECT_EQ(m_client->GetLastError(), "");
  // The folder is already gone, so this second call is a real refusal with the server's own text.
  EXPECT_FALSE(m_client->Rmdir("n1"));
  EXPECT_EQ(m_client->GetLastError(), "cannot remove the folder");
  // Chdir reads no "error": the earlier text stays, on refusal and success.
  EXPECT_FALSE(m_client->Chdir("none"));
  EXPECT_EQ(m_client->GetLastError(), "cannot remove the folder");
  EXPECT_TRUE(m_client->Chdir("sub"));
  EXPECT_EQ(m_client->GetLastError(), "cannot remove the folder");
  EXPECT_EQ(m_client->GetCwd(), "/data/sub");
  // Joined to "c:/data/sub" this asks for "c:/data/none". The refusal must leave the current
  // directory where it was.
  EXPECT_FALSE(m_client->Chdir("../none"));
  EXPECT_EQ(m_client->GetCwd(), "/data/sub");
}

TEST_F(GavRequestTest, GetCwdDropsTheDrive) {
  // "c:" and the empty root are shorter than three characters and come back whole; "c:/" is the
  // shortest value that loses its drive.
  for (const auto& [root, shown] : std::map<std::string, std::string>{
           {"c:", "c:"}, {"c:/", "/"}, {"c:/data/x", "/data/x"}, {"", ""}}) {
    m_client->SetRoot(root);
    EXPECT_EQ(m_client->GetCwd(), shown) << root;
  }
}

TEST_F(GavRequestTest, GetFileInfoFillsTheRecordEvenOnARefusal) {
  tagFileInfo info;
  ASSERT_TRUE(m_client->GetFileInfo("a.txt", &info));
  EXPECT_FALSE(info.is_dir);
  EXPECT_EQ(info.length, 10);
  EXPECT_STREQ(info.name, "a.txt");
  struct stat st;
  ASSERT_EQ(stat(Server("data/a.txt").c_str(), &st), 0);
  EXPECT_EQ(info.modify_time, static_cast<int32_t>(st.st_mtime));

  // The server's reply is replaced as a whole, so the keys not set here, such as the times and
  // "is_readonly", are really absent.
  m_peer->EditReplies("getfileinfo", [](const CCheckedMsg&, CCheckedMsg& reply) {
    CCheckedMsg refusal;
    refusal.SetValue("success", false);
    refusal.SetValue("error", "refused");
    refusal.SetValue("is_dir", "1");
    refusal.SetValue("length", "77");
    refusal.SetValue("filename", std::string(300, 'n'));
    reply = refusal;
  });
  // Fills the record with a non-zero pattern, so the zeros expected below can only come from the
  // call clearing it.
  memset(&info, 0x5a, sizeof info);
  EXPECT_FALSE(m_client->GetFileInfo("a.txt", &info));
  EXPECT_EQ(m_client->GetLastError(), "refused");
  EXPECT_TRUE(info.is_dir);
  EXPECT_FALSE(info.is_readonly);
  EXPECT_EQ(info.length, 77);
  EXPECT_EQ(info.create_time, 0);
  EXPECT_EQ(info.access_time, 0);
  // The 300-character name is cut to 259 characters, with the terminator at index 259.
  EXPECT_EQ(std::string(info.name), std::string(259, 'n'));
  EXPECT_EQ(info.name[259], '\0');
}

TEST_F(GavRequestTest, DownloadRangesAndItsEndFlag) {
  // Starts as the opposite of the expected value, so an unwritten flag would be noticed; the later
  // false before the refused download does the same.
  bool eof = true;
  // The end position is not included: from "0123456789", positions 2 to 5 give the bytes at 2, 3
  // and 4.
  EXPECT_EQ(m_client->Download("a.txt", 2, 5, &eof), "234");
  EXPECT_FALSE(eof);
  // An end of 0 reads to the end of the file here, and a null eof pointer is accepted.
  EXPECT_EQ(m_client->Download("a.txt", 8, 0, nullptr), "89");
  m_peer->EditReplies("download", [](const CCheckedMsg&, CCheckedMsg& reply) {
    reply.SetValue("success", false);
    reply.SetValue("eof", true);
  });
  eof = false;
  // The empty result shows that a refusal yields no bytes, even though the edit did not remove
  // "data" from the reply.
  EXPECT_EQ(m_client->Download("a.txt", 0, 5, &eof), "");
  EXPECT_TRUE(eof);  // written whatever "success" says
}

TEST_F(GavRequestTest, LoginConnectAndDisconnect) {
  // An empty user takes the stored pair.
  m_client->SetUser("alice", "secret");
  // The password given with an empty user must not be sent; the request below holds the stored
  // "secret".
  const std::string id = m_client->Login("", "ignored", "1.2.3.4");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(KeysOf(LastRequest()),
            (KEYS{{"command", "login"}, {"uid", "alice"}, {"password", "secret"}, {"remote_ip", "1.2.3.4"}}));
  EXPECT_EQ(m_client->GetLoginID(), id);
  // The new login id has to appear in the next request, in place of the "L1" from SetUp.
  EXPECT_TRUE(m_client->Mkdir("m"));
  EXPECT_EQ(LastRequest().GetValue("login_id"), id);

  // A refused pair: no login id, the stored pair stays.
  EXPECT_EQ(m_client->Login("alice", "wrong", ""), "");
  EXPECT_EQ(m_client->GetLoginID(), "");
  // Works only if the refused password did not replace the stored one.
  EXPECT_FALSE(m_client->Login("", "", "").empty());
  EXPECT_EQ(LastRequest().GetValue("password"), "secret");

  // Connect with a stored user whose login is refused: root, no login id.
  m_client->Chdir("sub");
  m_client->SetUser("alice", "wrong");
  EXPECT_FALSE(m_client->Connect());
  EXPECT_EQ(m_client->GetLoginID(), "");
  EXPECT_EQ(m_client->GetCwd(), "/data");
  m_client->SetUser("alice", "secret");
  EXPECT_TRUE(m_client->Connect());
  EXPECT_FALSE(m_client->GetLoginID().empty());
  EXPECT_TRUE(m_client->Disconnect());
  EXPECT_EQ(m_client->GetLoginID(), "");

  // Without a user Connect only tests the server; a dead server fails it.
  auto anonymous = NewClient();
  EXPECT_TRUE(anonymous->Connect());
  // The port is read before the server stops, so the new client aims at a place where nothing
  // listens any more.
  const int port = m_peer->Port();
  m_peer->Stop();
  GAVClient gone("127.0.0.1", static_cast<unsigned short>(port));
  EXPECT_FALSE(gone.Connect());
  // Connect reports only false here, so a request is used to check the text for an unreachable
  // server.
  EXPECT_FALSE(gone.Mkdir("x"));
  EXPECT_EQ(gone.GetLastError(), "无法连接到服务器");
}

TEST_F(GavRequestTest, NoCredentialsInTheLog) {
  m_client->SetUser("alice", "secret");
  ASSERT_TRUE(m_client->Connect());
  const std::string id = m_client->GetLoginID();
  // Spelled differently from the stored password so that the log can be searched for each of them
  // separately.
  m_client->Login("alice", "s3cr3t-wrong", "");
  // The refused login cleared the login id, so it is put back for the calls below; this also runs
  // SetLoginID's own log line with a real id.
  m_client->SetLoginID(id, "note");
  EXPECT_FALSE(m_client->Chdir("none"));
  WriteFile(Local("f"), "abc");
  // A transfer that works and one that fails bring the log lines of the file transfers into the
  // check.
  EXPECT_TRUE(m_client->UploadFile(Local("f"), "f", nullptr, false, true));
  EXPECT_FALSE(m_client->DownloadToFile("missing", Local("g"), nullptr, false, true));
  const std::string log = LogText();
  // The two positive searches prove that the log was written and read back; without them the three
  // absences below would also hold for an empty log.
  EXPECT_NE(log.find("GAVClient::Login('alice', '')\n"), std::string::npos);
  EXPECT_NE(log.find("function call failed. reason: "), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(log.find(id), std::string::npos);
}

// ---- listings ----------------------------------------------------------------

TEST_F(GavRequestTest, ListReadsEveryEntryInOrder) {
  const int COUNT = 10000;
  fs::create_directories(Server("many"));
  for (int i = 0; i < COUNT; ++i) {
    char name[32];
    // Zero padding makes the order by name equal to the order by number, so entry i must be file
    // i.
    snprintf(name, sizeof name, "f%05d.txt", i);
    WriteFile(Server(std::string("many/") + name), std::string(i % 7, 'x'));
  }
  std::unique_ptr<CPLYFileFind> list(m_client->List("/many/*.*"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->CountFind(), COUNT);
  // A step of 997 samples eleven entries from 0 to 9970, with sizes that differ because 997 is not
  // a multiple of 7.
  for (int i = 0; i < COUNT; i += 997) {
    char name[32];
    snprintf(name, sizeof name, "f%05d.txt", i);
    EXPECT_STREQ(list->GetFind(i)->name, name);
    EXPECT_EQ(list->GetFind(i)->size, i % 7);
  }
  // Past the limit: null, the transport text, and the next request works.
  CGavClientSettings settings = GetGavClientSettings();
  // One less than the number of files: the 10000th entry arrives with 9999 stored and fails the
  // listing, the tightest case of the limit.
  settings.m_dwMaxListing = COUNT - 1;
  SetGavClientSettings(settings);
  EXPECT_EQ(m_client->List("/many/*.*"), nullptr);
  EXPECT_EQ(m_client->GetLastError(), "无法连接到服务器");
  // Would read a leftover listing frame as its reply if the connection had gone back to the pool.
  EXPECT_TRUE(m_client->Chdir("/many"));
}

TEST_F(GavRequestTest, ListEdges) {
  // A first reply holding "end": an empty list, not null.
  fs::create_directories(Server("empty"));
  std::unique_ptr<CPLYFileFind> list(m_client->List("/empty/*.*"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->CountFind(), 0);
  // Attributes and names.
  list.reset(m_client->List("*"));
  ASSERT_NE(list, nullptr);
  // a.txt and the folders d and sub. Index 1 is a folder, which is why its attribute differs from
  // the file's.
  ASSERT_EQ(list->CountFind(), 3);
  EXPECT_STREQ(list->GetFind(0)->name, "a.txt");
  EXPECT_EQ(list->GetFind(0)->attrib, 0u);
  EXPECT_EQ(list->GetFind(1)->attrib, 16u);
  // "allow" false is null even with "success" true.
  m_peer->EditReplies("list", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("allow", false); });
  EXPECT_EQ(m_client->List("*"), nullptr);
  // Removes the edit; otherwise the listings below would still be refused through "allow".
  m_peer->EditReplies("list", nullptr);
  EXPECT_FALSE(m_client->List("nowhere/*") != nullptr);
  EXPECT_EQ(m_client->GetLastError(), "no such folder");
  // Broken midway: null, not the entries so far; the client goes on.
  m_peer->BreakListing(2);
  EXPECT_EQ(m_client->List("*"), nullptr);
  EXPECT_EQ(m_client->GetLastError(), "无法连接到服务器");
  // The break applied to one listing only, and this one runs on a fresh connection and is complete
  // again.
  list.reset(m_client->List("*"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->CountFind(), 3);
}

// ---- a misbehaving server ------------------------------------------------------

TEST_F(GavRequestTest, BadHeadCutReplyAndStallFailCleanly) {
  // Shortens the wait to 300 milliseconds, so that the stalled reply ends by time-out within the
  // five seconds allowed below; the default is 120000.
  SetIoTimeout(300);
  const CGavPeer::ACTION actions[] = {CGavPeer::ACTION_BAD_HEAD, CGavPeer::ACTION_CUT_REPLY, CGavPeer::ACTION_STALL};
  for (CGavPeer::ACTION action : actions) {
    SCOPED_TRACE(action);
    m_peer->QueueAction(action);
    const time_t start = time(nullptr);
    EXPECT_FALSE(m_client->Mkdir("m"));
    EXPECT_EQ(m_client->GetLastError(), "无法连接到服务器");
    EXPECT_LE(time(nullptr) - start, 5);
    // The broken connection is not reused: the next request reads its own reply.
    EXPECT_TRUE(m_client->Chdir("sub"));
    // One success and one refusal in a row: a client reading its replies one behind would get the
    // two results the wrong way round.
    EXPECT_FALSE(m_client->Chdir("none"));
    // The Chdir above moved to "sub", and the next round's Mkdir must aim at "c:/data/m" again.
    m_client->SetRoot("c:/data");
    // The server may have created the folder before its reply was spoiled. Removing a path that
    // does not exist is no error, so this fits all three actions.
    fs::remove(Server("data/m"));
  }
  // The same faults on calls that use Exchange directly and not through Simple: a listing that
  // never starts gives null, and a login with a cut reply gives an empty id.
  m_peer->QueueAction(CGavPeer::ACTION_STALL);
  EXPECT_EQ(m_client->List("*"), nullptr);
  m_peer->QueueAction(CGavPeer::ACTION_CUT_REPLY);
  EXPECT_EQ(m_client->Login("alice", "secret", ""), "");
  EXPECT_EQ(m_client->GetLastError(), "无法连接到服务器");
}

}  // namespace
