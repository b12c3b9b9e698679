// GAVClient's transfers against the stand-in server: files of the sizes
// around the inline limit both ways, raw and gzip; retries, cancels and
// broken data connections; trees; many clients at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "clients/gav/gavpeer_fixture.h"

using namespace gavtest;

namespace {

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Files of the local folder other than the ones named: leftovers of a
// transfer (temporary files) would show here.
std::vector<std::string> LocalNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct CSizeCase {
  size_t size;
  bool compress;
};
void PrintTo(const CSizeCase& c, std::ostream* out) { *out << c.size << (c.compress ? " gzip" : " raw"); }

class GavFileTransferTest : public GavPeerTest, public ::testing::WithParamInterface<CSizeCase> {};

TEST_P(GavFileTransferTest, RoundTripKeepsEveryByteAndTheTime) {
  const CSizeCase c = GetParam();
  const bool inlined = c.size <= static_cast<size_t>(GAVClient::INLINE_LIMIT);
  const std::string bytes = PatternBytes(c.size, static_cast<uint32_t>(c.size) + c.compress);
  const std::string sha = CGavPeer::Sha256(bytes);
  WriteFile(Local("up.bin"), bytes);
  fs::create_directories(Server("in"));
  const timespec when[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Local("up.bin").c_str(), when, 0), 0);

  CRecordingNotify up;
  ASSERT_TRUE(m_client->UploadFile(Local("up.bin"), "/in/up.bin", &up, c.compress, true)) << m_client->GetLastError();
  EXPECT_EQ(up.m_total, c.size);
  EXPECT_EQ(up.m_done, c.size);
  CCheckedMsg request = m_peer->Requests().front();
  EXPECT_EQ(request.GetValue("command"), inlined ? "upload" : "uploadex2");
  EXPECT_EQ(request.GetValue("filename"), "c:/in/up.bin");
  const std::string fileTime = request.GetValue("filetime");
  EXPECT_EQ(fileTime.size(), 25u);
  EXPECT_EQ(fileTime, CGavPeer::FileTime(1234567890));
  if (!inlined) {
    EXPECT_EQ(request.GetValue("filesize"), std::to_string(c.size));
    ASSERT_TRUE(m_peer->WaitTransfers(1, 10000));
    const CGavPeer::CTransfer t = m_peer->Transfers().front();
    EXPECT_TRUE(t.complete);
    EXPECT_EQ(t.sha256, sha);
    EXPECT_EQ(t.compress, c.compress);
  } else {
    EXPECT_EQ(request.GetValue("data").size(), c.size);
    EXPECT_EQ(m_peer->DataAccepts(), 0);
  }
  EXPECT_EQ(CGavPeer::Sha256File(Server("in/up.bin")), sha);
  struct stat st;
  ASSERT_EQ(stat(Server("in/up.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);

  CRecordingNotify down;
  ASSERT_TRUE(m_client->DownloadToFile("/in/up.bin", Local("down.bin"), &down, c.compress, false))
      << m_client->GetLastError();
  EXPECT_EQ(down.m_total, c.size);
  EXPECT_EQ(down.m_done, c.size);
  ASSERT_EQ(stat(Local("down.bin").c_str(), &st), 0);  // before reading it moves the access time
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_atime, 0);
  EXPECT_EQ(CGavPeer::Sha256File(Local("down.bin")), sha);
  EXPECT_EQ(m_peer->DataAccepts(), inlined ? 0 : 2);
  EXPECT_EQ(LocalNames(m_local), (std::vector<std::string>{"down.bin", "up.bin"}));
  // Without overwrite an existing file stops the download before it asks.
  const size_t asked = m_peer->Requests().size();
  EXPECT_FALSE(m_client->DownloadToFile("/in/up.bin", Local("down.bin"), nullptr, c.compress, false));
  EXPECT_EQ(m_client->GetLastError(), "文件已存在");
  EXPECT_EQ(m_peer->Requests().size(), asked);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GavFileTransferTest,
                         ::testing::Values(CSizeCase{0, false}, CSizeCase{0, true}, CSizeCase{1048576, false},
                                           CSizeCase{1048576, true}, CSizeCase{1048577, false},
                                           CSizeCase{1048577, true}, CSizeCase{64u << 20, false},
                                           CSizeCase{64u << 20, true}),
                         [](const ::testing::TestParamInfo<CSizeCase>& info) {
                           return std::to_string(info.param.size) + (info.param.compress ? "_gzip" : "_raw");
                         });

class GavTransferTest : public GavPeerTest {
 protected:
  void SetUp() override {
    GavPeerTest::SetUp();
    m_bytes = PatternBytes(3u << 20, 7);
    WriteFile(Server("data/big.bin"), m_bytes);
    m_client->SetUser("alice", "secret");
    ASSERT_TRUE(m_client->Connect());
    ASSERT_TRUE(m_client->Chdir("data"));
    m_loginId = m_client->GetLoginID();
    m_retryLines = CountLines(LogText(), "重试上传(第");
  }
  // The state a retry must leave alone.
  void ExpectSessionKept() {
    EXPECT_EQ(m_client->GetLoginID(), m_loginId);
    EXPECT_EQ(m_client->GetCwd(), "/data");
    EXPECT_EQ(m_peer->Logins(), 1);
    for (const CCheckedMsg& r : m_peer->Requests()) {
      if (r.GetValue("command") != "login") {
        EXPECT_EQ(r.GetValue("login_id"), m_loginId);
      }
    }
  }
  std::string m_bytes;
  std::string m_loginId;
  int m_retryLines = 0;  // in the process's log before the test
};

TEST_F(GavTransferTest, CutDataConnectionsAreRetriedUpToTenRuns) {
  for (const bool compress : {false, true}) {
    for (const int cuts : {1, 9}) {
      SCOPED_TRACE(std::to_string(cuts) + (compress ? " gzip" : " raw"));
      m_peer->ClearRecords();
      const int accepts = m_peer->DataAccepts();
      const int retryLines = CountLines(LogText(), "重试上传(第");
      m_peer->CutData(cuts, 10000);
      ASSERT_TRUE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, compress, true));
      EXPECT_EQ(m_peer->DataAccepts() - accepts, cuts + 1);
      EXPECT_EQ(CountLines(LogText(), "重试上传(第") - retryLines, cuts);
      EXPECT_TRUE(ReadFile(Local("big.bin")) == m_bytes);
      EXPECT_EQ(LocalNames(m_local), std::vector<std::string>{"big.bin"});
      ExpectSessionKept();
    }
  }
  // Ten cuts: ten runs, then "重试上传失败"; no file, not even the old one.
  fs::remove(Local("big.bin"));
  const int accepts = m_peer->DataAccepts();
  m_peer->CutData(10, 10000);
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "重试上传失败");
  EXPECT_EQ(m_peer->DataAccepts() - accepts, 10);
  EXPECT_TRUE(LocalNames(m_local).empty());
  EXPECT_NE(LogText().find("重试上传(第9次)...\n"), std::string::npos);
  EXPECT_EQ(CountLines(LogText(), "重试上传(第10次)"), 0);
  ExpectSessionKept();
}

TEST_F(GavTransferTest, CutUploadsAreRetriedAndTenCutsFail) {
  // Large enough, and random, so that a reset is seen before the last byte
  // is handed to the system.
  const std::string bytes = RandomBytes(12u << 20, 3);
  WriteFile(Local("up.bin"), bytes);
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    m_peer->ClearRecords();
    m_peer->CutData(2, 65536);
    ASSERT_TRUE(m_client->UploadFile(Local("up.bin"), "up.bin", nullptr, compress, true));
    ASSERT_TRUE(m_peer->WaitTransfers(3, 20000));
    const auto transfers = m_peer->Transfers();
    EXPECT_TRUE(transfers[0].broken);
    EXPECT_TRUE(transfers[1].broken);
    EXPECT_TRUE(transfers[2].complete);
    EXPECT_EQ(CGavPeer::Sha256File(Server("data/up.bin")), CGavPeer::Sha256(bytes));
    ExpectSessionKept();
  }
  const int accepts = m_peer->DataAccepts();
  m_peer->CutData(10, 65536);
  EXPECT_FALSE(m_client->UploadFile(Local("up.bin"), "up2.bin", nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "重试上传失败");
  EXPECT_EQ(m_peer->DataAccepts() - accepts, 10);
  EXPECT_FALSE(fs::exists(Server("data/up2.bin")));
  ExpectSessionKept();
}

TEST_F(GavTransferTest, CancelEndsAtOnceWithoutRetry) {
  CRecordingNotify cancel;
  cancel.m_cancelAfter = 1;
  WriteFile(Local("old.bin"), "old");
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("old.bin"), &cancel, false, true));
  EXPECT_EQ(m_peer->DataAccepts(), 1);
  EXPECT_EQ(ReadFile(Local("old.bin")), "old");
  EXPECT_EQ(LocalNames(m_local), std::vector<std::string>{"old.bin"});

  const std::string bytes = PatternBytes(24u << 20, 5);
  WriteFile(Local("up.bin"), bytes);
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    m_peer->ClearRecords();
    CRecordingNotify stop;
    stop.m_cancelAfter = 2;
    EXPECT_FALSE(m_client->UploadFile(Local("up.bin"), "up.bin", &stop, compress, true));
    ASSERT_TRUE(m_peer->WaitTransfers(1, 10000));
    EXPECT_TRUE(m_peer->Transfers()[0].broken);  // aborted, no trailer: never taken as complete
    EXPECT_EQ(m_peer->Transfers().size(), 1u);
    EXPECT_FALSE(fs::exists(Server("data/up.bin")));
  }
  EXPECT_EQ(CountLines(LogText(), "重试上传(第"), m_retryLines);
  ExpectSessionKept();
}

TEST_F(GavTransferTest, DownloadsCheckTheAnnouncedLength) {
  // Inline data shorter than "length": retried, then no file at all.
  WriteFile(Server("data/small.txt"), "hello");
  m_peer->EditReplies("downloadex2", [](const CCheckedMsg&, CCheckedMsg& reply) {
    if (reply.GetValue("__gav_id").empty()) reply.SetValue("length", "6");
  });
  EXPECT_FALSE(m_client->DownloadToFile("small.txt", Local("small.txt"), nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "重试上传失败");
  EXPECT_TRUE(LocalNames(m_local).empty());
  // A data connection that delivers more than "length": the same.
  m_peer->EditReplies("downloadex2", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("length", "1048577"); });
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, true, true));
  EXPECT_TRUE(LocalNames(m_local).empty());
  ExpectSessionKept();
}

TEST_F(GavTransferTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  WriteFile(Local("elsewhere"), "keep");
  fs::create_symlink(Local("elsewhere"), Local("target"));
  WriteFile(Server("data/small.txt"), "hello");
  for (const char* name : {"small.txt", "big.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(m_client->DownloadToFile(name, Local("target"), nullptr, false, true));
    EXPECT_FALSE(fs::is_symlink(Local("target")));
    EXPECT_EQ(ReadFile(Local("elsewhere")), "keep");
    fs::remove(Local("target"));
    fs::create_symlink(Local("elsewhere"), Local("target"));
  }
  // Without overwrite a dangling link counts as taken.
  fs::remove(Local("target"));
  fs::create_symlink(Local("nowhere"), Local("target"));
  EXPECT_FALSE(m_client->DownloadToFile("small.txt", Local("target"), nullptr, false, false));
  EXPECT_EQ(m_client->GetLastError(), "文件已存在");
  EXPECT_FALSE(fs::exists(Local("nowhere")));
  EXPECT_EQ(LocalNames(m_local), (std::vector<std::string>{"elsewhere", "target"}));
}

TEST_F(GavTransferTest, RefusalsAndMissingKeysAreNotRetried) {
  WriteFile(Local("up.bin"), m_bytes);
  struct Case {
    const char* what;
    const char* command;
    std::function<void(CCheckedMsg&)> edit;
    const char* error;
  } cases[] = {
      {"download refused", "downloadex2", [](CCheckedMsg& r) { r.SetValue("success", false), r.SetValue("error", "no"); }, "no"},
      {"download not allowed", "downloadex2", [](CCheckedMsg& r) { r.SetValue("allow", false); }, ""},
      {"download without port", "downloadex2", [](CCheckedMsg& r) { DropKey(r, "__gav_port"); }, "没能获取__gav_port属性"},
      {"download port 0", "downloadex2", [](CCheckedMsg& r) { r.SetValue("__gav_port", "0"); }, "没能获取__gav_port属性"},
      {"download port 70000", "downloadex2", [](CCheckedMsg& r) { r.SetValue("__gav_port", "70000"); }, "没能获取__gav_port属性"},
      {"upload refused", "uploadex2", [](CCheckedMsg& r) { r.SetValue("success", false), r.SetValue("error", "full"); }, "full"},
      {"upload without port", "uploadex2", [](CCheckedMsg& r) { DropKey(r, "__gav_port"); }, "没能获取__gav_port属性"},
      {"upload without id", "uploadex2", [](CCheckedMsg& r) { DropKey(r, "__gav_id"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_peer->EditReplies(c.command, [&](const CCheckedMsg&, CCheckedMsg& reply) { c.edit(reply); });
    const size_t asked = m_peer->Requests().size();
    const bool download = std::string(c.command) == "downloadex2";
    EXPECT_FALSE(download ? m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true)
                          : m_client->UploadFile(Local("up.bin"), "up.bin", nullptr, false, true));
    EXPECT_EQ(m_client->GetLastError(), c.error);
    EXPECT_EQ(m_peer->Requests().size(), asked + 1);
    EXPECT_EQ(LocalNames(m_local), std::vector<std::string>{"up.bin"});
    m_peer->EditReplies(c.command, nullptr);
  }
  EXPECT_EQ(m_peer->DataAccepts(), 0);
}

TEST_F(GavTransferTest, ABrokenControlReplyOrAStallFailsWithinTheTimeOut) {
  SetIoTimeout(300);
  // Single files: the failure may pass, so the next attempt succeeds.
  for (const CGavPeer::ACTION action : {CGavPeer::ACTION_BAD_HEAD, CGavPeer::ACTION_CUT_REPLY, CGavPeer::ACTION_STALL}) {
    SCOPED_TRACE(action);
    m_peer->QueueAction(action);
    EXPECT_TRUE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true));
    EXPECT_TRUE(ReadFile(Local("big.bin")) == m_bytes);
  }
  // A silent data connection on either side: one attempt lost, then done.
  m_peer->StallData(1);
  time_t start = time(nullptr);
  EXPECT_TRUE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, true, true));
  EXPECT_LE(time(nullptr) - start, 8);
  const std::string bytes = PatternBytes(24u << 20, 9);
  WriteFile(Local("up.bin"), bytes);
  m_peer->StallData(1);
  start = time(nullptr);
  EXPECT_TRUE(m_client->UploadFile(Local("up.bin"), "up.bin", nullptr, false, true));
  EXPECT_LE(time(nullptr) - start, 10);
  ASSERT_TRUE(m_peer->WaitTransfers(7, 10000));  // three downloads above, two here, two uploads
  EXPECT_EQ(CGavPeer::Sha256File(Server("data/up.bin")), CGavPeer::Sha256(bytes));
  // Stalled every time: ten attempts of 300 ms each, then the failure.
  m_peer->StallData(10);
  start = time(nullptr);
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("big.bin"), nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "重试上传失败");
  EXPECT_LE(time(nullptr) - start, 15);
  ExpectSessionKept();
}

// ---- trees -------------------------------------------------------------------

class GavTreeTransferTest : public GavPeerTest {
 protected:
  void MakeTree(const std::string& root) {
    WriteFile(root + "/a.txt", "alpha");
    WriteFile(root + "/empty.bin", "");
    WriteFile(root + "/sub/inner/big.bin", PatternBytes(1048577, 1));
    WriteFile(root + "/sub/\xce\xc4\xbc\xfe.txt", PatternBytes(40000, 2));  // a GBK name
    fs::create_directories(root + "/void");
  }
  // Relative path -> content of every entry of a tree ("/" for folders).
  static std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string rel = fs::relative(entry.path(), root).string();
      out[rel] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
    }
    return out;
  }
};

TEST_F(GavTreeTransferTest, TreesRoundTripRawAndGzip) {
  MakeTree(Local("tree"));
  const auto original = Snapshot(Local("tree"));
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    m_peer->ClearRecords();
    const std::string remote = compress ? "/t-gzip" : "/t-raw";
    CRecordingNotify up;
    ASSERT_TRUE(m_client->UploadDir(Local("tree"), remote, &up, compress, true)) << m_client->GetLastError();
    EXPECT_EQ(up.m_totals, 1);
    EXPECT_EQ(up.m_total, 5u + 1048577u + 40000u);
    EXPECT_EQ(LastRequest().GetValue("total_size"), std::to_string(up.m_total));
    ASSERT_TRUE(m_peer->WaitTransfers(1, 10000));
    EXPECT_TRUE(m_peer->Transfers()[0].complete);
    EXPECT_EQ(m_peer->Transfers()[0].files.size(), 4u);
    EXPECT_EQ(Snapshot(Server(remote.substr(1))), original);

    const std::string back = Local(compress ? "back-gzip" : "back-raw");
    CRecordingNotify down;
    ASSERT_TRUE(m_client->DownloadDir(remote, back, &down, compress, false)) << m_client->GetLastError();
    EXPECT_EQ(down.m_total, up.m_total);
    EXPECT_EQ(LastRequest().GetValue("tell_totalsize"), "1");
    EXPECT_EQ(Snapshot(back), original);

    // Without overwrite into a folder that is there: nothing is sent.
    const size_t asked = m_peer->Requests().size();
    EXPECT_FALSE(m_client->DownloadDir(remote, back, nullptr, compress, false));
    EXPECT_EQ(m_client->GetLastError(), "目录已存在");
    EXPECT_EQ(m_peer->Requests().size(), asked);
  }
}

TEST_F(GavTreeTransferTest, AHostileArchiveWritesNothingOutsideTheTarget) {
  fs::create_directories(Server("t"));
  auto be = [](uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 255);
    return s;
  };
  auto file = [&](const std::string& name) {
    return be(1) + be(static_cast<uint32_t>(name.size())) + name + be(8) + std::string(8, '\0') + be(0) + be(4) + "evil";
  };
  for (const std::string name : {"../evil", "sub/../../evil", "/evil", "c:/evil"}) {
    SCOPED_TRACE(name);
    for (const bool compress : {false, true}) {
      m_peer->SetArchive(be(2) + be(1) + "." + file(name));
      EXPECT_FALSE(m_client->DownloadDir("/t", Local("target"), nullptr, compress, true));
      EXPECT_FALSE(fs::exists(Local("evil")));
      EXPECT_FALSE(fs::exists(m_local + "/../evil"));
      EXPECT_FALSE(fs::exists("/evil"));
    }
  }
  // A tree the server cut off is a failure too.
  MakeTree(Server("t"));
  m_peer->CutData(1, 50000);
  EXPECT_FALSE(m_client->DownloadDir("/t", Local("cut"), nullptr, false, true));
}

TEST_F(GavTreeTransferTest, AFailedUploadReachesTheServerAsABrokenStream) {
  MakeTree(Local("tree"));
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    m_peer->ClearRecords();
    CRecordingNotify cancel;
    cancel.m_cancelAfter = 3;
    EXPECT_FALSE(m_client->UploadDir(Local("tree"), "/t", &cancel, compress, true));
    ASSERT_TRUE(m_peer->WaitTransfers(1, 10000));
    EXPECT_TRUE(m_peer->Transfers()[0].broken);
    EXPECT_FALSE(m_peer->Transfers()[0].complete);
  }
  // Refusals, and a missing local folder, before any data connection.
  EXPECT_FALSE(m_client->UploadDir(Local("none"), "/t", nullptr, false, true));
  m_peer->EditReplies("uploaddir", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("allow", false); });
  EXPECT_FALSE(m_client->UploadDir(Local("tree"), "/t", nullptr, false, true));
  m_peer->EditReplies("downloaddir", [](const CCheckedMsg&, CCheckedMsg& reply) {
    reply.SetValue("success", false);
    reply.SetValue("total_size", "12");
  });
  CRecordingNotify told;
  EXPECT_FALSE(m_client->DownloadDir("/t", Local("x"), &told, false, true));
  EXPECT_EQ(m_client->GetLastError(), "服务器不允许下载该目录");
  EXPECT_EQ(told.m_total, 12u);  // told even when refused
  m_peer->EditReplies("downloaddir", [](const CCheckedMsg&, CCheckedMsg& reply) { DropKey(reply, "__gav_port"); });
  EXPECT_FALSE(m_client->DownloadDir("/t", Local("x"), nullptr, false, true));
  EXPECT_EQ(m_peer->DataAccepts(), 2);
}

TEST_F(GavTreeTransferTest, AStalledTreeFailsWithinTheTimeOut) {
  SetIoTimeout(300);
  MakeTree(Server("t"));
  MakeTree(Local("tree"));
  WriteFile(Local("tree/large.bin"), PatternBytes(24u << 20, 4));  // more than the system buffers hold
  m_peer->StallData(2);
  const time_t start = time(nullptr);
  EXPECT_FALSE(m_client->DownloadDir("/t", Local("x"), nullptr, false, true));
  EXPECT_FALSE(m_client->UploadDir(Local("tree"), "/u", nullptr, false, true));
  m_peer->QueueAction(CGavPeer::ACTION_STALL);
  EXPECT_FALSE(m_client->DownloadDir("/t", Local("y"), nullptr, false, true));
  EXPECT_EQ(m_client->GetLastError(), "无法连接到服务器");
  EXPECT_LE(time(nullptr) - start, 10);
}

// ---- many clients ------------------------------------------------------------

TEST_F(GavPeerTest, GavThreadsTransferAtOnce) {
  const int THREADS = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < THREADS; ++i) {
    contents.push_back(PatternBytes(1048577 + 4096 * i, 100 + i));
    WriteFile(Local("in" + std::to_string(i)), contents.back());
  }
  const int uploads = CountLines(LogText(), "GAVClient::UploadFile(");
  std::vector<int> ok(THREADS, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      auto client = NewClient();
      const std::string n = std::to_string(i);
      const bool compress = i % 2 == 1;
      client->SetUser("alice", "secret");
      bool good = client->Connect() && client->Mkdir("/dir" + n) && client->Chdir("/dir" + n);
      good = good && client->UploadFile(Local("in" + n), "f", nullptr, compress, true);
      // Nothing acknowledges an upload: the server may still be storing it.
      for (int wait = 0; good && wait < 5000 && !fs::exists(Server("dir" + n + "/f")); ++wait) usleep(1000);
      good = good && client->DownloadToFile("f", Local("out" + n), nullptr, compress, true);
      good = good && client->Upload("small", "x" + n);
      std::unique_ptr<CPLYFileFind> list(good ? client->List("*") : nullptr);
      ok[i] = good && list != nullptr && list->CountFind() == 2 ? 1 : 0;
      if (!ok[i]) ADD_FAILURE() << "client " << i << ": " << client->GetLastError();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok[i], 1);
    EXPECT_EQ(CGavPeer::Sha256File(Local("out" + std::to_string(i))), CGavPeer::Sha256(contents[i]));
  }
  EXPECT_EQ(CountLines(LogText(), "GAVClient::UploadFile(") - uploads, THREADS);
}

}  // namespace
