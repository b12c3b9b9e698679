// The older build of the file-transfer client against the stand-in server
// in its older mode: one connection per client object, the 280-byte listing
// records, the older archive records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/gav/folderarchive.h"
#include "clients/gav/datastream.h"
#include "clients/gav/old/gavclient.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/clientsettings.h"
#include "clients/net/netsocket.h"
#include "clients/testpeer/gavpeer.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

// The interface of the older build: no read-only call, one flag fewer.
template <typename T>
concept HasSetReadonly = requires(T& t) { t.SetReadonly(std::string(), false, false); };
template <typename T>
concept UnlinkTakesForce = requires(T& t) { t.Unlink(std::string(), true); };
template <typename T>
concept DeleteDirTakesForce = requires(T& t) { t.DeleteDir(std::string(), true); };
template <typename T>
concept UploadFileTakesOverwrite = requires(T& t) { t.UploadFile("", "", nullptr, false, false); };
template <typename T>
concept UploadDirTakesOverwrite = requires(T& t) { t.UploadDir("", "", nullptr, false, false); };
static_assert(!HasSetReadonly<CGVClient> && !HasSetReadonly<GAVClient>);
static_assert(!UnlinkTakesForce<CGVClient> && !DeleteDirTakesForce<CGVClient>);
static_assert(!UploadFileTakesOverwrite<CGVClient> && !UploadDirTakesOverwrite<CGVClient>);
static_assert(sizeof(GvFindEntry) == 280 && sizeof(_finddata_t) == 280);
static_assert(offsetof(_finddata_t, size) == 16 && sizeof(_finddata_t::size) == 4);
static_assert(offsetof(_finddata_t, name) == 20 && sizeof(_finddata_t::name) == 260);

const char NOT_CONNECTED[] = "尚未连接到服务器";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string BE32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  return std::string(b, 4);
}

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class CRecordingNotify : public IPLYNotify {
 public:
  void OnTotal(uint64_t total) override {
    m_total = total;
    ++m_totals;
  }
  void OnProgress(uint64_t done) override {
    m_done = done;
    ++m_progress;
  }
  bool IsCancelled() override {
    ++m_asked;
    return m_cancelAfter >= 0 && m_progress > m_cancelAfter;
  }
  uint64_t m_total = 0, m_done = 0;
  int m_totals = 0, m_progress = 0, m_asked = 0;
  int m_cancelAfter = -1;
};

class CMemoryStream final : public IDataStream {
 public:
  int Read(void*, uint32_t) override { return -1; }
  int Write(const void* data, uint32_t size) override {
    m_bytes.append(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  std::string m_bytes;
};

class OldGavTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_sandbox = Path("server");
    m_local = Path("local");
    fs::create_directories(m_sandbox);
    fs::create_directories(m_local);
    m_savedClient = GetClientSettings();
    CClientSettings client = m_savedClient;
    client.m_dwBadHeadPause = 10;
    SetClientSettings(client);
    m_saved = GetGavClientSettings();
    CGavClientSettings settings = m_saved;
    settings.m_dwIoTimeout = 5000;
    SetGavClientSettings(settings);
    m_peer = std::make_unique<CGavPeer>(m_sandbox, CGavPeer::MODE_OLDER);
    m_peer->AddUser("alice", "secret");
    ASSERT_TRUE(m_peer->Start());
    m_client = NewClient();
  }
  void TearDown() override {
    m_client.reset();
    m_peer->Stop();
    SetGavClientSettings(m_saved);
    SetClientSettings(m_savedClient);
    qeltest::TempDirTest::TearDown();
  }
  std::unique_ptr<GAVClient> NewClient() {
    auto client = std::make_unique<GAVClient>("127.0.0.1", static_cast<unsigned short>(m_peer->Port()));
    client->SetRoot("c:/");
    return client;
  }
  std::string Server(const std::string& rel) const { return m_sandbox + "/" + rel; }
  std::string Local(const std::string& rel) const { return m_local + "/" + rel; }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& r : m_peer->Requests()) out.push_back(r.GetValue("command"));
    return out;
  }
  CCheckedMsg LastRequest() {
    const auto requests = m_peer->Requests();
    return requests.empty() ? CCheckedMsg() : requests.back();
  }

  std::string m_sandbox, m_local;
  std::unique_ptr<CGavPeer> m_peer;
  std::unique_ptr<GAVClient> m_client;
  CGavClientSettings m_saved;
  CClientSettings m_savedClient;
};

// ---- the library -------------------------------------------------------------

TEST(OldGavLibraryTest, LoadingStartsNothingAndErrorsHaveTheOlderForm) {
  // The test program links the library: by now it is loaded.
  EXPECT_EQ(Threads(), 1);
  EXPECT_EQ(GavPool(), nullptr);
  errno = 0;
  EXPECT_EQ(FormatLastError(), "Success (0x0)");
  errno = ECONNREFUSED;
  EXPECT_EQ(FormatLastError(), std::string(strerror(ECONNREFUSED)) + " (0x6f)");

  // A port nobody listens on: Connect fails with the system text.
  int port = 0;
  {
    CNetSocket probe;
    ASSERT_EQ(probe.CreateStream(), 0);
    ASSERT_EQ(probe.Bind(0, "127.0.0.1"), 0);
    const char* address = nullptr;
    ASSERT_EQ(probe.GetSockName(address, port), 0);
  }
  GAVClient client("127.0.0.1", static_cast<unsigned short>(port));
  EXPECT_FALSE(client.Connect());
  EXPECT_FALSE(client.IsConnected());
  const std::string error = client.GetLastError();
  ASSERT_GE(error.size(), 6u);
  EXPECT_EQ(error.substr(error.size() - 6), "(0x6f)");
  EXPECT_FALSE(client.Mkdir("x"));
  EXPECT_EQ(client.GetLastError(), NOT_CONNECTED);
  EXPECT_EQ(Threads(), 1);
}

// ---- requests ----------------------------------------------------------------

TEST_F(OldGavTest, NeverConnectedAnswersNotConnected) {
  m_client->SetLoginID("given", "note");
  EXPECT_TRUE(m_client->Disconnect());  // no connection: nothing changes
  EXPECT_EQ(m_client->GetLoginID(), "given");
  EXPECT_EQ(m_client->GetCwd(), "/");
  tagFileInfo info;
  bool eof = true;
  for (const std::string name : {"a.txt", "d:/a.txt"}) {
    SCOPED_TRACE(name);
    m_client->SetLoginID("given", "note");
    EXPECT_FALSE(m_client->Chdir(name));
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
    EXPECT_EQ(m_client->List(name), nullptr);
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
    EXPECT_EQ(m_client->Download(name, 0, -1, &eof), "");
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
    EXPECT_EQ(m_client->Login("alice", "secret", ""), "");
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
    EXPECT_FALSE(m_client->GetFileInfo(name, &info));
    EXPECT_FALSE(m_client->Unlink(name));
    EXPECT_FALSE(m_client->Rename(name, "b"));
    EXPECT_FALSE(m_client->DownloadToFile(name, Local("x"), nullptr, false, true));
    EXPECT_FALSE(m_client->UploadFile(Local("x"), name, nullptr, false));
    EXPECT_FALSE(m_client->DownloadDir(name, Local("y"), nullptr, false, true));
    EXPECT_FALSE(m_client->UploadDir(m_local, name, nullptr, false));
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
  }
  EXPECT_EQ(m_peer->Accepts(), 0);
  EXPECT_TRUE(m_peer->Requests().empty());
}

TEST_F(OldGavTest, OneConnectionCarriesEveryRequest) {
  m_client->SetLoginID("early", "note");
  ASSERT_TRUE(m_client->Connect());
  EXPECT_EQ(m_client->GetLoginID(), "early");  // no stored user: it survives
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(m_client->Upload("f" + std::to_string(i), "x")) << i;
  EXPECT_EQ(m_peer->Accepts(), 1);
  EXPECT_EQ(LastRequest().GetValue("login_id"), "early");
  // A Connect over an open connection starts afresh: the login id goes.
  ASSERT_TRUE(m_client->Connect());
  EXPECT_EQ(m_client->GetLoginID(), "");
  ASSERT_TRUE(m_client->Mkdir("d"));
  EXPECT_EQ(m_peer->Accepts(), 2);
  EXPECT_TRUE(LastRequest().ExistValue("login_id"));
  EXPECT_EQ(LastRequest().GetValue("login_id"), "");
  EXPECT_TRUE(m_client->Disconnect());
  EXPECT_FALSE(m_client->IsConnected());
  EXPECT_FALSE(m_client->Mkdir("e"));
  EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
}

TEST_F(OldGavTest, RequestsCarryTheOlderKeys) {
  ASSERT_EQ(m_client->Login("alice", "secret", "1.2.3.4"), "");  // not connected yet
  m_client->SetUser("alice", "secret");
  ASSERT_TRUE(m_client->Connect());
  EXPECT_FALSE(m_client->GetLoginID().empty());
  const std::string id = m_client->GetLoginID();
  ASSERT_TRUE(m_client->Mkdir("d"));
  ASSERT_TRUE(m_client->Upload("d/a.txt", "abc"));
  ASSERT_TRUE(m_client->Upload("d/b.txt", "xy", 0, -1));
  ASSERT_TRUE(m_client->Copy("d/a.txt", "d/c.txt"));
  ASSERT_TRUE(m_client->Rename("d/c.txt", "d/e.txt"));
  ASSERT_TRUE(m_client->Unlink("d/e.txt"));
  ASSERT_TRUE(m_client->CopyDir("d", "d2"));
  ASSERT_TRUE(m_client->DeleteDir("d2"));
  ASSERT_TRUE(m_client->Chdir("d"));
  EXPECT_EQ(m_client->GetCwd(), "/d");
  bool eof = false;
  EXPECT_EQ(m_client->Download("a.txt", 0, -1, &eof), "abc");
  tagFileInfo info;
  memset(&info, 0xff, sizeof info);
  ASSERT_TRUE(m_client->GetFileInfo("a.txt", &info));
  EXPECT_FALSE(info.is_dir);
  EXPECT_FALSE(info.is_readonly);
  EXPECT_EQ(info.length, 3);
  EXPECT_STREQ(info.name, "a.txt");
  EXPECT_FALSE(m_client->Rmdir("/d2"));  // already gone: refused
  for (const auto& request : m_peer->Requests()) {
    const std::string command = request.GetValue("command");
    SCOPED_TRACE(command);
    EXPECT_NE(command, "set_readonly");
    EXPECT_FALSE(request.ExistValue("force"));
    EXPECT_FALSE(request.ExistValue("overwrite"));
    if (command != "login") {
      EXPECT_EQ(request.GetValue("login_id"), id);
    }
  }
  EXPECT_EQ(m_peer->Accepts(), 1);
}

TEST_F(OldGavTest, ReplyErrorsNeverReachTheLastError) {
  ASSERT_TRUE(m_client->Connect());
  EXPECT_FALSE(m_client->Chdir("d:/x"));  // an earlier text
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");
  m_peer->EditReplies("mkdir", [](const CCheckedMsg&, CCheckedMsg& reply) {
    reply.SetValue("success", false);
    reply.SetValue("error", "refused by the server");
  });
  EXPECT_FALSE(m_client->Mkdir("a"));
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");
  EXPECT_FALSE(m_client->Rmdir("missing"));  // the peer's own refusal with "error"
  EXPECT_FALSE(m_client->Unlink("missing/x"));
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");
  EXPECT_EQ(m_client->List("missing/*"), nullptr);
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");
  EXPECT_TRUE(m_client->IsConnected());  // refusals are no failed exchanges
}

TEST_F(OldGavTest, ListingsHoldTheOlderRecords) {
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("l/a.txt"), "12345");
  WriteFile(Server("l/b.txt"), "");
  std::unique_ptr<CPLYFileFind> list(m_client->List("l/*"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->CountFind(), 2);
  EXPECT_STREQ(list->GetFind(0)->name, "a.txt");
  EXPECT_EQ(list->GetFind(0)->size, 5u);
  // An empty listing, a 300-byte name, a size past 32 bits.
  fs::create_directories(Server("empty"));
  list.reset(m_client->List("empty/*"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->CountFind(), 0);
  m_peer->EditReplies("list", [](const CCheckedMsg&, CCheckedMsg& reply) {
    if (!reply.ExistValue("name")) return;
    reply.SetValue("name", std::string(300, 'n'));
    reply.SetValue("size", static_cast<int64_t>(0x100000007LL));
  });
  list.reset(m_client->List("l/*"));
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->CountFind(), 1);
  const _finddata_t* entry = list->GetFind(0);
  EXPECT_EQ(strlen(entry->name), 259u);
  EXPECT_EQ(std::string(entry->name), std::string(259, 'n'));
  EXPECT_EQ(entry->size, 7u);
}

TEST_F(OldGavTest, FailedExchangesCloseTheConnection) {
  WriteFile(Server("l/a.txt"), "1");
  WriteFile(Server("l/b.txt"), "2");
  WriteFile(Server("l/c.txt"), "3");
  struct CCase {
    const char* name;
    CGavPeer::ACTION action;
  };
  for (const CCase& c : {CCase{"bad head", CGavPeer::ACTION_BAD_HEAD}, CCase{"cut reply", CGavPeer::ACTION_CUT_REPLY},
                         CCase{"broken listing", CGavPeer::ACTION_REPLY}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_client->Connect());
    m_client->SetLoginID("kept", "");
    if (c.action == CGavPeer::ACTION_REPLY) {
      m_peer->BreakListing(1);
      EXPECT_EQ(m_client->List("l/*"), nullptr);
    } else {
      m_peer->QueueAction(c.action);
      EXPECT_FALSE(m_client->Mkdir("m"));
    }
    EXPECT_FALSE(m_client->IsConnected());
    const size_t before = m_peer->Requests().size();
    const std::string name = std::string("z") + std::to_string(c.action) + ".txt";
    EXPECT_FALSE(m_client->Upload(name, "z"));
    EXPECT_EQ(m_client->GetLastError(), NOT_CONNECTED);
    EXPECT_EQ(m_peer->Requests().size(), before);
    ASSERT_TRUE(m_client->Connect());
    EXPECT_TRUE(m_client->Upload(name, "z"));
    EXPECT_EQ(ReadFile(Server(name)), "z");
    std::unique_ptr<CPLYFileFind> list(m_client->List("l/*"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->CountFind(), 3);
  }
}

// ---- transfers ---------------------------------------------------------------

class OldGavTransferTest : public OldGavTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OldGavTransferTest, FilesRoundTrip) {
  const bool gzip = GetParam();
  ASSERT_TRUE(m_client->Connect());
  for (const size_t size : {size_t(0), size_t(1), size_t(65536), size_t(100000), size_t(2 * 1048576 + 3)}) {
    SCOPED_TRACE(size);
    m_peer->ClearRecords();
    const int dataBefore = m_peer->DataAccepts();
    const std::string bytes = Bytes(size, static_cast<uint32_t>(size));
    WriteFile(Local("up.bin"), bytes);
    CRecordingNotify up;
    ASSERT_TRUE(m_client->UploadFile(Local("up.bin"), "f.bin", &up, gzip));
    ASSERT_TRUE(m_peer->WaitTransfers(1, 5000));
    const auto transfers = m_peer->Transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_TRUE(transfers[0].complete);
    EXPECT_EQ(transfers[0].bytes, size);
    EXPECT_EQ(ReadFile(Server("f.bin")), bytes);
    EXPECT_EQ(up.m_total, size);
    EXPECT_EQ(up.m_done, size);
    // Blocks of 32,768 bytes, then the shorter (or empty) last read.
    EXPECT_EQ(up.m_progress, static_cast<int>(size / 32768 + 1));
    const CCheckedMsg request = m_peer->Requests().back();
    EXPECT_EQ(request.GetValue("command"), "uploadex2");
    EXPECT_EQ(request.GetValue("filesize"), std::to_string(size));
    EXPECT_FALSE(request.ExistValue("overwrite"));
    EXPECT_FALSE(request.ExistValue("filetime"));

    CRecordingNotify down;
    ASSERT_TRUE(m_client->DownloadToFile("f.bin", Local("down.bin"), &down, gzip, true));
    EXPECT_EQ(ReadFile(Local("down.bin")), bytes);
    EXPECT_EQ(down.m_total, size);
    EXPECT_EQ(down.m_done, size);
    EXPECT_EQ(m_peer->DataAccepts(), dataBefore + 2);
    ASSERT_TRUE(m_peer->WaitTransfers(2, 5000));  // the download's record too, before the next round
  }
  EXPECT_EQ(m_peer->Accepts(), 1);
}

TEST_P(OldGavTransferTest, TreesRoundTrip) {
  const bool gzip = GetParam();
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Local("src/a.txt"), "alpha");
  WriteFile(Local("src/sub/b.bin"), Bytes(70000, 3));
  WriteFile(Local("src/sub/deeper/empty"), "");
  CRecordingNotify up;
  ASSERT_TRUE(m_client->UploadDir(Local("src"), "tree", &up, gzip));
  EXPECT_EQ(up.m_totals, 1);
  EXPECT_EQ(up.m_total, 70005u);  // the local total, reported only
  const CCheckedMsg request = m_peer->Requests().back();
  EXPECT_EQ(request.GetValue("command"), "uploaddir");
  EXPECT_FALSE(request.ExistValue("total_size"));
  EXPECT_FALSE(request.ExistValue("overwrite"));
  ASSERT_TRUE(m_peer->WaitTransfers(1, 5000));
  EXPECT_TRUE(m_peer->Transfers().back().complete);
  EXPECT_EQ(ReadFile(Server("tree/sub/b.bin")), Bytes(70000, 3));
  EXPECT_TRUE(fs::exists(Server("tree/sub/deeper/empty")));

  ASSERT_TRUE(m_client->DownloadDir("tree", Local("back"), nullptr, gzip, false));
  EXPECT_EQ(ReadFile(Local("back/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(Local("back/sub/b.bin")), Bytes(70000, 3));
  EXPECT_TRUE(fs::exists(Local("back/sub/deeper/empty")));
  EXPECT_EQ(m_peer->Accepts(), 1);
}

INSTANTIATE_TEST_SUITE_P(RawAndGzip, OldGavTransferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Gzip") : std::string("Raw"); });

TEST_F(OldGavTest, DataPhaseFailuresGiveFourAttempts) {
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("big.bin"), Bytes(200000, 9));
  m_peer->CutData(10, 1000);
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true));
  EXPECT_EQ(m_peer->DataAccepts(), 4);
  EXPECT_EQ(m_client->GetLastError(), "");
  EXPECT_FALSE(fs::exists(Local("big.bin")));
  EXPECT_TRUE(fs::is_empty(m_local));  // no temporary file either
  // Three cuts: the fourth attempt succeeds.
  m_peer->ClearRecords();
  m_peer->CutData(3, 1000);
  EXPECT_TRUE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true));
  EXPECT_EQ(ReadFile(Local("big.bin")), Bytes(200000, 9));
  EXPECT_EQ(m_peer->DataAccepts(), 8);
}

TEST_F(OldGavTest, RefusalsGiveOneAttempt) {
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("f.txt"), "server");
  WriteFile(Local("f.txt"), "mine");
  m_peer->EditReplies("downloadex2", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("success", false); });
  EXPECT_FALSE(m_client->DownloadToFile("f.txt", Local("f.txt"), nullptr, false, true));
  EXPECT_EQ(ReadFile(Local("f.txt")), "mine");  // the existing file stays as it was
  EXPECT_FALSE(m_client->DownloadToFile("f.txt", Local("new.txt"), nullptr, false, true));
  EXPECT_FALSE(fs::exists(Local("new.txt")));
  EXPECT_EQ(m_peer->DataAccepts(), 0);
  EXPECT_EQ(m_peer->Requests().size(), 2u);

  m_peer->EditReplies("uploadex2", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("allow", false); });
  EXPECT_FALSE(m_client->UploadFile(Local("f.txt"), "g.txt", nullptr, false));
  EXPECT_EQ(m_client->GetLastError(), "权限不够或无法创建文件");
  EXPECT_EQ(m_peer->Requests().size(), 3u);
  m_peer->EditReplies("uploaddir", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("allow", false); });
  m_client->SetLoginID("", "");
  EXPECT_FALSE(m_client->UploadDir(m_local, "t", nullptr, false));
  EXPECT_EQ(m_client->GetLastError(), "权限不够或无法创建文件");
  m_peer->EditReplies("downloaddir", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("success", false); });
  EXPECT_FALSE(m_client->DownloadDir("t", Local("t"), nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "服务器不允许下载该目录");
  EXPECT_EQ(m_peer->DataAccepts(), 0);

  // Without overwrite an existing local file stops the download unsent.
  EXPECT_FALSE(m_client->DownloadToFile("f.txt", Local("f.txt"), nullptr, false, false));
  EXPECT_EQ(m_peer->Requests().size(), 5u);
}

TEST_F(OldGavTest, CancelEndsATransferAtOnce) {
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("big.bin"), Bytes(200000, 4));
  WriteFile(Local("big.bin"), "old");
  CRecordingNotify down;
  down.m_cancelAfter = 1;
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("big.bin"), &down, false, true));
  EXPECT_EQ(m_peer->DataAccepts(), 1);
  EXPECT_EQ(ReadFile(Local("big.bin")), "old");
  WriteFile(Local("up.bin"), Bytes(200000, 5));
  for (const bool gzip : {false, true}) {
    CRecordingNotify up;
    up.m_cancelAfter = 1;
    EXPECT_FALSE(m_client->UploadFile(Local("up.bin"), gzip ? "upz.bin" : "up.bin", &up, gzip));
    EXPECT_EQ(up.m_asked, 2);
  }
  ASSERT_TRUE(m_peer->WaitTransfers(3, 5000));
  EXPECT_EQ(m_peer->DataAccepts(), 3);
  for (const auto& t : m_peer->Transfers()) {
    if (t.command == "uploadex2") {
      EXPECT_TRUE(t.broken);
    }
  }
  EXPECT_TRUE(m_client->IsConnected());
}

TEST_F(OldGavTest, DownloadDirWithoutOverwrite) {
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("t/a.txt"), "a");
  fs::create_directories(Local("there"));
  EXPECT_FALSE(m_client->DownloadDir("t", Local("there"), nullptr, false, false));
  EXPECT_EQ(m_client->GetLastError(), "目录已经存在");
  EXPECT_TRUE(m_peer->Requests().empty());
  // A plain file at that path does not stop it (the tree cannot be made there).
  WriteFile(Local("plain"), "p");
  EXPECT_FALSE(m_client->DownloadDir("t", Local("plain"), nullptr, false, false));
  EXPECT_EQ(Commands(), std::vector<std::string>{"downloaddir"});
  EXPECT_EQ(ReadFile(Local("plain")), "p");
  ASSERT_TRUE(m_client->DownloadDir("t", Local("fresh"), nullptr, false, false));
  EXPECT_EQ(ReadFile(Local("fresh/a.txt")), "a");
}

TEST_F(OldGavTest, DownloadDirFailsWhenTheDataConnectionCannotBeMade) {
  ASSERT_TRUE(m_client->Connect());
  fs::create_directories(Server("t"));
  m_peer->EditReplies("downloaddir", [](const CCheckedMsg&, CCheckedMsg& reply) {
    CCheckedMsg copy;
    for (const auto& [name, value] : reply.Pairs())
      if (name != "__gav_port") copy.SetValue(name, value);
    reply = copy;
  });
  EXPECT_FALSE(m_client->DownloadDir("t", Local("t"), nullptr, false, true));
  EXPECT_EQ(m_peer->DataAccepts(), 0);
}

TEST(OldGavArchiveTest, OlderRecordsByteForByte) {
  char pattern[] = "/tmp/qeloldarchive-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  fs::create_directories(root + "/d");
  WriteFile(root + "/d/f", "");
  CMemoryStream out;
  CFolder folder;
  folder.SetPaths(root, root);
  EXPECT_TRUE(folder.Serialize(&out));
  const std::string expected =
      BE32(2) + BE32(1) + "." + BE32(2) + BE32(1) + "d" + BE32(1) + BE32(3) + "d/f" + BE32(0) + BE32(0);
  EXPECT_EQ(out.m_bytes, expected);
  // A name past the older record buffer is refused.
  fs::remove_all(root + "/d");
  fs::create_directories(root + "/" + std::string(200, 'a') + "/" + std::string(200, 'b'));
  WriteFile(root + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), "z");
  CMemoryStream refused;
  CFolder tooLong;
  tooLong.SetPaths(root, root);
  EXPECT_FALSE(tooLong.Serialize(&refused));
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST_F(OldGavTest, TwoClientsTransferAtOnce) {
  std::vector<std::string> bytes = {Bytes(300000, 11), Bytes(300000, 12)};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<GAVClient> client = NewClient();
      if (!client->Connect()) return;
      const std::string local = Local("t" + std::to_string(i));
      WriteFile(local, bytes[static_cast<size_t>(i)]);
      const std::string remote = "r" + std::to_string(i);
      if (!client->UploadFile(local, remote, nullptr, i == 1)) return;
      // Nothing acknowledges an upload: wait until the server has stored it.
      for (int wait = 0; wait < 500 && ReadFile(Server(remote)).size() != bytes[static_cast<size_t>(i)].size(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!client->DownloadToFile(remote, local + ".back", nullptr, i == 0, true)) return;
      if (ReadFile(local + ".back") == bytes[static_cast<size_t>(i)]) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 2);
  EXPECT_EQ(m_peer->Accepts(), 2);
}

}  // namespace

namespace {

TEST_F(OldGavTest, FactoryAndOneShotTransfersUseTheOlderClient) {
  std::string error;
  const std::string conn = "gav://alice:secret@127.0.0.1:" + std::to_string(m_peer->Port());
  std::unique_ptr<CGVClient> client(CGVClient::CreateObject(conn, "c:/"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->GetObjectType(), "gav_client");
  ASSERT_NE(dynamic_cast<GAVClient*>(client.get()), nullptr);
  ASSERT_TRUE(client->Connect());
  EXPECT_FALSE(static_cast<GAVClient*>(client.get())->GetLoginID().empty());
  client.reset();

  fs::create_directories(Server("d"));
  WriteFile(Server("d/f.txt"), "old");
  WriteFile(Local("put.txt"), "put bytes");
  // The older upload has no overwrite flag: the file on the server is replaced.
  ASSERT_TRUE(CGVClient::PutFile(Local("put.txt"), conn + "/c:/d/f.txt", error)) << error;
  for (int wait = 0; wait < 500 && ReadFile(Server("d/f.txt")) != "put bytes"; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(Server("d/f.txt")), "put bytes");
  ASSERT_TRUE(CGVClient::GetFile(conn + "/c:/d/f.txt", Local("got.txt"), error)) << error;
  EXPECT_EQ(ReadFile(Local("got.txt")), "put bytes");
  // GetFile never replaces a local file.
  EXPECT_FALSE(CGVClient::GetFile(conn + "/c:/d/f.txt", Local("put.txt"), error));
  EXPECT_EQ(ReadFile(Local("put.txt")), "put bytes");
}

}  // namespace

namespace {

TEST_F(OldGavTest, StallsEndWithinTheTimeOut) {
  CGavClientSettings settings = GetGavClientSettings();
  settings.m_dwIoTimeout = 500;
  SetGavClientSettings(settings);
  ASSERT_TRUE(m_client->Connect());
  m_peer->QueueAction(CGavPeer::ACTION_STALL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_client->Mkdir("m"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_FALSE(m_client->IsConnected());
  // A stalled data connection fails every attempt within the time-out.
  ASSERT_TRUE(m_client->Connect());
  WriteFile(Server("f.bin"), Bytes(100000, 1));
  m_peer->StallData(4);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_client->DownloadToFile("f.bin", Local("f.bin"), nullptr, false, true));
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(8));
  EXPECT_FALSE(fs::exists(Local("f.bin")));
  EXPECT_TRUE(m_client->IsConnected());
}

TEST_F(OldGavTest, HostileOlderArchivesWriteNothingOutside) {
  ASSERT_TRUE(m_client->Connect());
  fs::create_directories(Server("t"));
  // The same records with a plain name unpack.
  const std::string good = BE32(2) + BE32(1) + "." + BE32(1) + BE32(6) + "d/good" + BE32(0) + BE32(4) + "good";
  m_peer->SetArchive(good);
  ASSERT_TRUE(m_client->DownloadDir("t", Local("ok"), nullptr, false, true));
  EXPECT_EQ(ReadFile(Local("ok/d/good")), "good");
  for (const std::string name : {"../evil", "/abs", "a/../../evil", "c:evil"}) {
    SCOPED_TRACE(name);
    const std::string records = BE32(2) + BE32(1) + "." + BE32(1) + BE32(static_cast<uint32_t>(name.size())) + name +
                                BE32(0) + BE32(4) + "evil";
    m_peer->SetArchive(records);
    EXPECT_FALSE(m_client->DownloadDir("t", Local("in"), nullptr, false, true));
    EXPECT_FALSE(fs::exists(Local("evil")));
    EXPECT_FALSE(fs::exists(m_local + "/../evil"));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

}  // namespace

namespace {

TEST_F(OldGavTest, CopiesStartUnconnected) {
  m_client->SetUser("alice", "secret");
  ASSERT_TRUE(m_client->Connect());
  GAVClient copy(*m_client);
  EXPECT_FALSE(copy.IsConnected());
  EXPECT_EQ(copy.GetLoginID(), m_client->GetLoginID());
  EXPECT_FALSE(copy.Mkdir("a"));
  EXPECT_EQ(copy.GetLastError(), NOT_CONNECTED);
  ASSERT_TRUE(copy.Connect());  // its own connection, logged in with the copied pair
  EXPECT_TRUE(copy.Mkdir("a"));
  GAVClient assigned("127.0.0.1", 1);
  assigned = copy;
  EXPECT_FALSE(assigned.IsConnected());
  EXPECT_TRUE(m_client->Mkdir("b"));  // the original keeps its connection
  EXPECT_EQ(m_peer->Accepts(), 2);
}

}  // namespace
