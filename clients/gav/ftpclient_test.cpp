// The FTP back end against pyftpdlib on 127.0.0.1 (one instance with MLSD
// and MLST, one without, over the same folder) and against a small hostile
// server.
#include "clients/gav/ftpclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "clients/gav/ftppeer_fixture.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;
using ftptest::CHostileFtp;
using ftptest::CHostileScript;
using ftptest::CPyFtpPeer;

// A file that can't be opened reads as "", the same as an empty one, so tests that must tell a
// missing file apart ask fs::exists as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders first and replaces what the file held, so a test can build a
// nested tree from file names alone.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Xorshift generator: the same size and seed give the same bytes on each run. The + 1 gives seed 0
// a non-zero start; from a zero state the shifts would yield only zeros.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The last step copies only what is left, so a size of 1 takes one byte of the 8-byte state
    // and nothing is written past the string.
    memcpy(out.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return out;
}

// Sets the access and the modification time together, with no fraction of a second. It works on
// folders too, which the listing test uses for "sub".
void SetMtime(const std::string& path, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A tree as relative path -> bytes ("<dir>" for folders).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a root that can't be opened gives an empty map instead of an exception.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    // Keys are relative to the root, so a local tree and its copy on the server compare equal
    // although they lie in different places.
    const std::string rel = fs::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? std::string("<dir>") : ReadFile(it->path().string());
  }
  return out;
}

// Names in a folder, temporary files included.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets callers compare with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// Records what a transfer reports and can cancel it. The counters are never reset, so a test that
// wants exact counts takes a fresh object for each transfer.
class CNotify : public IPLYNotify {
 public:
  void OnTotal(uint64_t total) override {
    m_total = total;
    ++m_totals;
  }
  void OnProgress(uint64_t done) override {
    m_done = done;
    ++m_progress;
  }
  // -1 never cancels. With m_cancelAfter at 1 the answer turns true once two progress reports have
  // come (2 > 1), and it stays true from then on.
  bool IsCancelled() override { return m_cancelAfter >= 0 && m_progress > m_cancelAfter; }
  uint64_t m_total = 0, m_done = 0;
  int m_totals = 0, m_progress = 0;
  int m_cancelAfter = -1;
};

// The client limits belong to the whole process, so they are saved before each test, shortened,
// and put back afterwards. Local files go to a "local" folder of their own, which lets tests list
// it to find leftovers.
class FtpTestBase : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_saved = GetFtpClientLimits();
    CFtpLimits limits = m_saved;
    limits.connectTimeout = 5000;
    limits.ioTimeout = 5000;
    SetFtpClientLimits(limits);
    m_local = Path("local");
    fs::create_directories(m_local);
  }
  void TearDown() override {
    SetFtpClientLimits(m_saved);
    qeltest::TempDirTest::TearDown();
  }
  // Affects only clients that connect afterwards, because a session works with the copy of the
  // limits read at its Connect or Login. Call it before Connect.
  void SetIoTimeout(DWORD ms) {
    CFtpLimits limits = GetFtpClientLimits();
    limits.ioTimeout = ms;
    SetFtpClientLimits(limits);
  }
  // Returns a client that is set up but not connected. The default user and password are the
  // account the pyftpdlib peers are started with.
  static std::unique_ptr<FTPClient> NewClient(int port, const std::string& user = "alice",
                                              const std::string& password = "secret",
                                              const std::string& initial = "/") {
    auto client = std::make_unique<FTPClient>();
    client->SetServer("127.0.0.1", port);
    client->SetUser(user, password);
    client->SetInitialDir(initial);
    return client;
  }
  std::string Local(const std::string& rel) const { return m_local + "/" + rel; }

  CFtpLimits m_saved;
  std::string m_local;
};

// Runs a real server over m_root and one connected client. Since the server's folder is an
// ordinary local one, tests check the effect of a command on disk through Server() instead of
// asking the client again.
class FtpClientTest : public FtpTestBase {
 protected:
  void SetUp() override {
    FtpTestBase::SetUp();
    m_root = Path("server");
    fs::create_directories(m_root);
    m_peer = std::make_unique<CPyFtpPeer>(m_root, std::vector<std::string>{"--user=alice:secret", "--anonymous"});
    // The skip leaves SetUp at once, so m_client stays null and the test body doesn't run.
    // TearDown still does, and resetting a null pointer is harmless there.
    if (m_peer->Port() == 0) GTEST_SKIP() << "pyftpdlib did not start (python3-pyftpdlib, scripts/install-deps.sh)";
    m_client = NewClient(m_peer->Port());
    ASSERT_TRUE(m_client->Connect());
  }
  void TearDown() override {
    // The client goes first, so that it disconnects while its server is still running.
    m_client.reset();
    m_peer.reset();
    FtpTestBase::TearDown();
  }
  std::string Server(const std::string& rel) const { return m_root + "/" + rel; }

  std::string m_root;
  std::unique_ptr<CPyFtpPeer> m_peer;
  std::unique_ptr<FTPClient> m_client;
};

TEST_F(FtpClientTest, ConnectLoginAndTheConnectionTest) {
  fs::create_directories(Server("pub"));
  EXPECT_EQ(m_client->GetCwd(), "/");
  EXPECT_EQ(m_client->GetObjectType(), "ftp_client");

  auto pub = NewClient(m_peer->Port(), "alice", "secret", "/pub");
  EXPECT_TRUE(pub->Connect());
  EXPECT_EQ(pub->GetCwd(), "/pub");

  // Failures leave the client closed.
  auto missing = NewClient(m_peer->Port(), "alice", "secret", "/missing");
  EXPECT_FALSE(missing->Connect());
  EXPECT_EQ(missing->GetCwd(), "");
  // This text comes from the GetCwd call just above, which needs a connection, and not from the
  // failed Connect: server failures leave the last error alone.
  EXPECT_EQ(missing->GetLastError(), "尚未连接到服务器");
  auto wrong = NewClient(m_peer->Port(), "alice", "wrong");
  EXPECT_FALSE(wrong->Connect());
  EXPECT_EQ(wrong->GetCwd(), "");
  EXPECT_EQ(wrong->Login("alice", "bad", ""), "");
  EXPECT_EQ(wrong->List("*"), nullptr);

  // A login with new credentials makes them the ones Connect uses.
  EXPECT_EQ(wrong->Login("alice", "secret", "10.0.0.1"), "connected");
  EXPECT_EQ(wrong->GetCwd(), "/");
  // The client was built with a wrong password, so the Connect after this can only succeed with
  // the pair that Login stored.
  EXPECT_TRUE(wrong->Disconnect());
  EXPECT_TRUE(wrong->Connect());
  // An empty user means the stored pair.
  EXPECT_EQ(pub->Login("", "", ""), "connected");
  EXPECT_EQ(pub->GetCwd(), "/pub");

  auto anonymous = NewClient(m_peer->Port(), "", "");
  EXPECT_TRUE(anonymous->Connect());
  EXPECT_TRUE(anonymous->Chdir("pub"));
  EXPECT_EQ(anonymous->GetCwd(), "/pub");
  EXPECT_TRUE(anonymous->Chdir(".."));
  EXPECT_EQ(anonymous->GetCwd(), "/");
  // A refused change must leave the client's own record of the current folder as it was, or later
  // relative names would be joined to a folder that doesn't exist.
  EXPECT_FALSE(anonymous->Chdir("nothere"));
  EXPECT_EQ(anonymous->GetCwd(), "/");

  // Without a connection.
  FTPClient closed;
  closed.SetServer("127.0.0.1", m_peer->Port());
  EXPECT_EQ(closed.GetCwd(), "");
  EXPECT_EQ(closed.GetLastError(), "尚未连接到服务器");
  // The range is tested before the connection: even a closed client gets the text about ranged
  // uploads, not the one about the missing connection.
  EXPECT_EQ(closed.Upload("x", "data", 0, 10), false);
  EXPECT_EQ(closed.GetLastError(), "不支持断点上传功能");
  EXPECT_FALSE(closed.Mkdir("x"));
  EXPECT_EQ(closed.GetLastError(), "尚未连接到服务器");
  // Puts a known text in the last error again, so that the next call can be seen to leave it
  // alone. Unlike Mkdir, DownloadToFile on a closed client sets no text.
  EXPECT_FALSE(closed.Upload("x", "data", 0, 10));
  EXPECT_FALSE(closed.DownloadToFile("x", Local("x"), nullptr, false, true));
  EXPECT_EQ(closed.GetLastError(), "不支持断点上传功能");  // unchanged
  EXPECT_FALSE(fs::exists(Local("x")));

  // Connected: the ranged form is refused, the whole-file form stores.
  EXPECT_FALSE(m_client->Upload("u.txt", "abc", 0, 10));
  EXPECT_EQ(m_client->GetLastError(), "不支持断点上传功能");
  // Start 0 with end -1 is the whole-file form and is stored like the two-argument Upload; 0 to 10
  // above is refused although "abc" is shorter than that.
  EXPECT_TRUE(m_client->Upload("u.txt", "abc", 0, -1));
  EXPECT_EQ(ReadFile(Server("u.txt")), "abc");
  EXPECT_FALSE(m_client->Mkdir("c:/x"));
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");
  // Only the second name has a drive letter, so this shows that both names of a two-name command
  // are tested.
  EXPECT_FALSE(m_client->Rename("u.txt", "d:/u.txt"));
  EXPECT_EQ(m_client->GetLastError(), "路径不应该包含盘符");

  // A copy starts unconnected and connects on its own.
  FTPClient copy(*m_client);
  EXPECT_EQ(copy.GetCwd(), "");
  EXPECT_TRUE(copy.Connect());
  EXPECT_EQ(copy.Download("u.txt", 0, -1, nullptr), "abc");
}

TEST_F(FtpClientTest, NamesOnTheServer) {
  EXPECT_TRUE(m_client->Mkdir("d"));
  EXPECT_FALSE(m_client->Mkdir("d"));  // the server refuses an existing folder
  EXPECT_TRUE(m_client->Upload("d/a.txt", "abc"));
  EXPECT_TRUE(m_client->Rename("d/a.txt", "d/b.txt"));
  // The rename before this one moved a.txt away, so the source no longer exists.
  EXPECT_FALSE(m_client->Rename("d/a.txt", "d/c.txt"));
  EXPECT_FALSE(m_client->Rmdir("d"));  // not empty
  EXPECT_TRUE(m_client->Chdir("d"));
  EXPECT_TRUE(m_client->Unlink("b.txt", false));
  // The force argument doesn't turn the removal of a missing file into a success.
  EXPECT_FALSE(m_client->Unlink("b.txt", true));
  // The current folder is /d by now, so a plain "d" would mean /d/d; the leading slash names the
  // folder itself. After this the current folder is gone, which is why the names below are whole
  // paths too.
  EXPECT_TRUE(m_client->Rmdir("/d"));
  EXPECT_FALSE(fs::exists(Server("d")));
  // Names with spaces, percent signs and GBK bytes go whole.
  const std::string odd = "a b%20c#\xD6\xD0.txt";
  EXPECT_TRUE(m_client->Upload("/" + odd, "odd"));
  EXPECT_EQ(ReadFile(Server(odd)), "odd");
  // CR LF ends an FTP command, so sent as it stands this name would add a DELE for the odd file.
  // The upload must fail, and the file must still be there.
  EXPECT_FALSE(m_client->Upload("/x\r\nDELE " + odd, "injected"));
  EXPECT_TRUE(fs::exists(Server(odd)));
}

struct CExpected {
  const char* name;
  uint32_t attrib;
  int64_t size;
  time_t mtime;
};

// Puts the same folder behind two servers, one listing with MLSD and one with LIST, and runs
// identical checks through both, so callers can't tell which form the server speaks.
TEST_F(FtpClientTest, ListingsOfBothServersAgree) {
  CPyFtpPeer plain(m_root, {"--user=alice:secret", "--no-mlsd"});
  ASSERT_NE(plain.Port(), 0);
  // 3 * 24 * 60 is 4320 minutes, so this lies three days back, recent enough for LIST to print the
  // time of day instead of the year.
  const time_t recent = (time(nullptr) / 60 - 3 * 24 * 60) * 60;  // whole minutes: LIST shows no seconds
  // Exactly midnight, because the form of a LIST line that shows the year has no time of day to
  // carry.
  const time_t old = 978393600;                                   // 2001-01-02 00:00 UTC: LIST shows the year
  WriteFile(Server("a.txt"), "abc");
  WriteFile(Server("b.TXT"), "12345");
  WriteFile(Server("noext"), "");
  WriteFile(Server("sub/x.txt"), "x");
  {
    std::ofstream(Server("big"), std::ios::binary);
  }
  // 5 GiB doesn't fit in 32 bits: a size cut to 32 bits would come out as 1 GiB and fail the
  // comparison.
  fs::resize_file(Server("big"), 5LL << 30);  // sparse
  SetMtime(Server("a.txt"), recent);
  SetMtime(Server("b.TXT"), old);
  SetMtime(Server("noext"), recent - 600);
  SetMtime(Server("big"), recent);
  SetMtime(Server("sub/x.txt"), recent);
  // Must come after x.txt is created, since adding a file to a folder changes the folder's own
  // modification time.
  SetMtime(Server("sub"), old);
  struct stat subStat;
  ASSERT_EQ(stat(Server("sub").c_str(), &subStat), 0);
  // The size of a folder depends on the file system, so it is read from the disk instead of being
  // written down as a constant.
  const int64_t dirSize = subStat.st_size;
  const CExpected expected[] = {{"a.txt", 0, 3, recent},
                                {"b.TXT", 0, 5, old},
                                {"big", 0, 5LL << 30, recent},
                                {"noext", 0, 0, recent - 600},
                                {"sub", 16, dirSize, old}};

  auto plainClient = NewClient(plain.Port());
  ASSERT_TRUE(plainClient->Connect());
  for (FTPClient* client : {m_client.get(), plainClient.get()}) {
    SCOPED_TRACE(client == m_client.get() ? "MLSD" : "LIST");
    // "*.*" must also bring "big", "noext" and "sub", which have no dot; a literal match would
    // find only two of the five names.
    std::unique_ptr<CPLYFileFind> all(client->List("*.*"));
    ASSERT_NE(all, nullptr);
    std::map<std::string, _finddatai64_t> byName;
    for (long i = 0; i < all->CountFind(); ++i) byName[all->GetFind(i)->name] = *all->GetFind(i);
    ASSERT_EQ(byName.size(), std::size(expected));
    for (const auto& e : expected) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(byName.count(e.name), 1u);
      const auto& entry = byName[e.name];
      EXPECT_EQ(entry.attrib, e.attrib);
      EXPECT_EQ(entry.size, e.size);
      EXPECT_EQ(entry.time_write, e.mtime);
      // The listing supplies one time, and it fills all three fields.
      EXPECT_EQ(entry.time_create, e.mtime);
      EXPECT_EQ(entry.time_access, e.mtime);
    }
    // Patterns, Windows rules.
    auto names = [&](const std::string& pattern) {
      std::vector<std::string> out;
      std::unique_ptr<CPLYFileFind> list(client->List(pattern));
      // A marker entry keeps a failed listing (null) apart from an empty one, so the "missing"
      // cases below prove that a refused folder gives a list without entries.
      if (!list) return std::vector<std::string>{"<null>"};
      for (long i = 0; i < list->CountFind(); ++i) out.push_back(list->GetFind(i)->name);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(names("*.txt"), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(names("?.t*"), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_EQ(names("sub/*"), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(names("/sub/*.*"), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(names("sub"), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(names("a.txt"), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(names("missing/*"), std::vector<std::string>{});
    EXPECT_EQ(names("missing"), std::vector<std::string>{});
    EXPECT_EQ(names("*.none"), std::vector<std::string>{});

    tagFileInfo info;
    // The pattern shows which fields GetFileInfo writes: the ones checked next must have changed,
    // while name must still hold 0x55.
    memset(&info, 0x55, sizeof info);
    ASSERT_TRUE(client->GetFileInfo("a.txt", &info));
    EXPECT_FALSE(info.is_dir);
    EXPECT_FALSE(info.is_readonly);
    EXPECT_EQ(info.length, 3);
    EXPECT_EQ(info.modify_time, recent);
    EXPECT_EQ(info.create_time, recent);
    EXPECT_EQ(info.access_time, recent);
    EXPECT_EQ(info.name[0], 0x55);  // not touched
    ASSERT_TRUE(client->GetFileInfo("/big", &info));
    EXPECT_EQ(info.length, 5LL << 30);
    // A folder describes itself, not its first child.
    ASSERT_TRUE(client->GetFileInfo("sub", &info));
    EXPECT_TRUE(info.is_dir);
    EXPECT_EQ(info.modify_time, old);
    // The root has no entry in any parent's listing, so it can't be looked up by name like "sub".
    ASSERT_TRUE(client->GetFileInfo("/", &info));
    EXPECT_TRUE(info.is_dir);
    EXPECT_FALSE(client->GetFileInfo("missing", &info));
  }
}

TEST_F(FtpClientTest, TransfersAreByteIdentical) {
  // Nothing, a single byte, exactly one 32768-byte block, and 10 MiB, which is 320 blocks.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{32768}, size_t{10} << 20}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size) + 7);
    const std::string source = Local("up-" + std::to_string(size));
    WriteFile(source, bytes);
    CNotify up;
    // The compress argument is true here, and the server must still hold the plain bytes.
    ASSERT_TRUE(m_client->UploadFile(source, "f-" + std::to_string(size), &up, true, false));
    EXPECT_EQ(ReadFile(Server("f-" + std::to_string(size))), bytes);
    EXPECT_EQ(up.m_totals, 1);
    EXPECT_EQ(up.m_total, size);
    EXPECT_EQ(up.m_done, size);
    // One report per started block: 0 bytes give 0, 1 byte gives 1, 32768 give 1 (65535 / 32768
    // rounded down) and 10 MiB give 320.
    EXPECT_EQ(up.m_progress, static_cast<int>((size + 32767) / 32768));

    CNotify down;
    const std::string target = Local("down-" + std::to_string(size));
    ASSERT_TRUE(m_client->DownloadToFile("f-" + std::to_string(size), target, &down, false, false));
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(down.m_totals, 1);
    EXPECT_EQ(down.m_total, size);
    EXPECT_EQ(down.m_done, size);
    EXPECT_EQ(down.m_progress, static_cast<int>((size + 32767) / 32768));

    ASSERT_TRUE(m_client->Upload("m-" + std::to_string(size), bytes));
    EXPECT_EQ(ReadFile(Server("m-" + std::to_string(size))), bytes);
    EXPECT_EQ(m_client->Download("m-" + std::to_string(size), 0, -1, nullptr), bytes);
  }
  // Relative local names are made absolute against the working folder.
  const fs::path here = fs::current_path();
  // The working folder is shared by the whole process, so it is put back right after the call. The
  // folder "rel" doesn't exist, so the ".." has to be resolved in the name itself.
  fs::current_path(m_local);
  EXPECT_TRUE(m_client->DownloadToFile("f-1", "rel/../rel1", nullptr, false, false));
  fs::current_path(here);
  EXPECT_EQ(ReadFile(Local("rel1")), ReadFile(Server("f-1")));
  // Four upload sources, four downloads and rel1 make nine; a temporary file left behind, or a
  // folder "rel", would raise the count.
  EXPECT_EQ(Names(m_local).size(), 9u);  // nothing left over
}

TEST_F(FtpClientTest, DownloadRanges) {
  WriteFile(Server("ten"), "0123456789");
  struct {
    int32_t start, end;
    const char* bytes;
    bool eof;
  } const cases[] = {{-5, -1, "0123456789", true}, {2, 5, "234", false}, {7, 100, "789", true},
                     {0, 10, "0123456789", true},  {9, -1, "9", true},   {0, 1, "0", false}};
  // The end is exclusive: 2 to 5 gives bytes 2, 3 and 4. An end of 100 is cut to the size of 10,
  // and an end of exactly 10 already counts as reaching the end of the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.end));
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // wrote the flag.
    bool eof = !c.eof;
    EXPECT_EQ(m_client->Download("ten", c.start, c.end, &eof), c.bytes);
    EXPECT_EQ(eof, c.eof);
  }
  // An end before the start, or a start past the end: nothing, eof untouched.
  bool eof = false;
  EXPECT_EQ(m_client->Download("ten", 5, 2, &eof), "");
  EXPECT_EQ(m_client->Download("ten", 20, -1, &eof), "");
  EXPECT_FALSE(eof);
  EXPECT_EQ(m_client->Download("missing", 0, -1, &eof), "");
  // The connection is still good after a ranged read.
  EXPECT_EQ(m_client->Download("ten", 0, -1, nullptr), "0123456789");
}

TEST_F(FtpClientTest, CopiesAndDownloadsLeaveNoPartialFiles) {
  const std::string temp = Path("temp");
  fs::create_directories(temp);
  // Points "temp" at an empty folder of the test's own, so that a temporary file left there by a
  // copy, finished or failed, would show up in Names(temp).
  setenv("temp", temp.c_str(), 1);
  const std::string bytes = RandomBytes(3 << 20, 5);
  WriteFile(Server("big.bin"), bytes);
  EXPECT_TRUE(m_client->Copy("big.bin", "copy.bin"));
  EXPECT_EQ(ReadFile(Server("copy.bin")), bytes);
  EXPECT_FALSE(m_client->Copy("missing", "copy2.bin"));
  EXPECT_FALSE(fs::exists(Server("copy2.bin")));
  EXPECT_EQ(Names(temp), std::vector<std::string>{});
  unsetenv("temp");

  // Without overwrite an existing file stays; with it, it is replaced.
  WriteFile(Local("have"), "old");
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("have"), nullptr, false, false));
  EXPECT_EQ(ReadFile(Local("have")), "old");
  // A cancel at the second block: no target, the old file whole, no leftovers.
  CNotify cancel;
  cancel.m_cancelAfter = 1;
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("have"), &cancel, false, true));
  EXPECT_EQ(ReadFile(Local("have")), "old");
  // The notify object still holds the count from the download before, so it answers "cancelled"
  // from the first time it is asked.
  EXPECT_FALSE(m_client->DownloadToFile("big.bin", Local("new"), &cancel, false, true));
  EXPECT_FALSE(m_client->DownloadToFile("missing", Local("new"), nullptr, false, true));
  // Neither "new" nor a temporary file may remain after the cancelled and the failed download.
  EXPECT_EQ(Names(m_local), std::vector<std::string>{"have"});
  EXPECT_TRUE(m_client->DownloadToFile("big.bin", Local("have"), nullptr, false, true));
  EXPECT_EQ(ReadFile(Local("have")), bytes);
  // The session goes on after the cancel.
  EXPECT_EQ(m_client->Download("big.bin", 0, 4, nullptr), bytes.substr(0, 4));
}

TEST_F(FtpClientTest, TreeTransfersOnAThreeLevelTree) {
  const std::string tree = Local("tree");
  // The sizes fix the numbers below: 70000 + 3 + 40000 = 110003 bytes. In 32768-byte blocks that
  // is 3 (two full and 4464 bytes), 1 and 2 (one full and 7232 bytes).
  WriteFile(tree + "/f1", RandomBytes(70000, 1));
  WriteFile(tree + "/s1/f2", "two");
  WriteFile(tree + "/s1/s2/f3", RandomBytes(40000, 3));
  WriteFile(tree + "/s1/s2/empty.txt", "");
  // A folder with nothing in it must travel as well, so the walks have to create folders for their
  // own sake and not just as parents of files.
  fs::create_directories(tree + "/s1/s2/e");
  CNotify up;
  ASSERT_TRUE(m_client->UploadDir(tree, "up", &up, false, false));
  EXPECT_EQ(Tree(Server("up")), Tree(tree));
  // The total is announced once for the whole tree, not once for each file.
  EXPECT_EQ(up.m_totals, 1);
  EXPECT_EQ(up.m_total, 110003u);
  EXPECT_EQ(up.m_done, 110003u);
  EXPECT_FALSE(m_client->UploadDir(tree, "up", nullptr, false, false));  // the remote folder exists
  EXPECT_FALSE(m_client->UploadDir(Local("none"), "up2", nullptr, false, false));
  EXPECT_EQ(m_client->GetLastError(), "本地目录不存在");

  CNotify down;
  ASSERT_TRUE(m_client->DownloadDir("up", Local("down"), &down, false, false));
  EXPECT_EQ(Tree(Local("down")), Tree(tree));
  EXPECT_EQ(down.m_totals, 1);
  // Unlike the upload, which announces the real sum, a tree download announces all ones as its
  // total; only the progress figure ends at the true byte count.
  EXPECT_EQ(down.m_total, ~0ull);
  EXPECT_EQ(down.m_done, 110003u);
  EXPECT_EQ(down.m_progress, 6);  // 3 + 1 + 2 blocks; the empty file moves none
  EXPECT_FALSE(m_client->DownloadDir("up", Local("down"), nullptr, false, false));
  EXPECT_EQ(m_client->GetLastError(), "目录已经存在, 不能覆盖");
  WriteFile(Local("down/f1"), "changed");
  EXPECT_TRUE(m_client->DownloadDir("up", Local("down"), nullptr, false, true));
  EXPECT_EQ(Tree(Local("down")), Tree(tree));
  EXPECT_FALSE(m_client->DownloadDir("missing", Local("down2"), nullptr, false, false));
  // A refused listing must be noticed before the local target folder is made.
  EXPECT_FALSE(fs::exists(Local("down2")));

  ASSERT_TRUE(m_client->CopyDir("up", "/copy"));
  EXPECT_EQ(Tree(Server("copy")), Tree(tree));
  EXPECT_FALSE(m_client->CopyDir("up", "copy"));     // the target has entries
  // The target lies inside the source, so the walk would meet the folders it is itself creating.
  // It must be refused before anything is made.
  EXPECT_FALSE(m_client->CopyDir("up", "up/s1/x"));  // into its own inside
  EXPECT_FALSE(fs::exists(Server("up/s1/x")));

  ASSERT_TRUE(m_client->DeleteDir("copy", false));
  EXPECT_FALSE(fs::exists(Server("copy")));
  EXPECT_FALSE(m_client->DeleteDir("copy", false));
  ASSERT_TRUE(m_client->Chdir("up"));
  // The name is relative to /up after the Chdir. The folder goes with all its levels, including
  // the empty file and the empty folder, and f1 beside it stays.
  ASSERT_TRUE(m_client->DeleteDir("s1", true));
  EXPECT_EQ(Names(Server("up")), std::vector<std::string>{"f1"});
}

// ---- the hostile server ------------------------------------------------------

class FtpHostileTest : public FtpTestBase {
 protected:
  // The monotonic clock isn't moved by changes to the system time, so measured spans stay true.
  static double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }
  double Seconds(const std::function<void()>& work) {
    const double begin = Now();
    work();
    return Now() - begin;
  }
};

TEST_F(FtpHostileTest, DataConnectionGoesToTheControlPeer) {
  CHostileScript script;
  script.file = RandomBytes(100000, 9);
  CHostileFtp server(script);
  auto client = NewClient(server.Port());
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(client->DownloadToFile("f", Local("f"), nullptr, false, false));
  EXPECT_EQ(ReadFile(Local("f")), script.file);
  // One download opens exactly one data connection, and it arrives at this server.
  EXPECT_EQ(server.DataAccepts(), 1);
  const auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "PASV"), commands.end());
}

TEST_F(FtpHostileTest, NamesThatLeaveTheTreeWriteAndDeleteNothing) {
  const char* const names[] = {"../evil", "a/b", "..", ".", "a\\b", "/abs"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    CHostileScript script;
    // The harmless entry comes first on purpose: the whole listing has to be checked before its
    // first item is used, or "fine" would already have been fetched or deleted.
    script.listing = "type=file;size=4; fine\r\ntype=file;size=4; " + std::string(name) + "\r\n";
    script.file = "evil";
    CHostileFtp server(script);
    auto client = NewClient(server.Port());
    ASSERT_TRUE(client->Connect());
    // The parent "t" doesn't exist either, so an empty m_local afterwards shows that neither the
    // target nor a file beside it, such as t/evil from "../evil", was written.
    const std::string target = Local("t/target");
    EXPECT_FALSE(client->DownloadDir("d", target, nullptr, false, false));
    EXPECT_FALSE(client->DeleteDir("d", true));
    EXPECT_FALSE(client->CopyDir("d", "e"));
    EXPECT_EQ(Names(m_local), std::vector<std::string>{});
    // The log covers the download, the delete and the copy together; none of them may have read,
    // stored or removed anything on the server.
    for (const auto& command : server.Commands()) {
      EXPECT_NE(command.substr(0, 4), "RETR") << command;
      EXPECT_NE(command.substr(0, 4), "DELE") << command;
      EXPECT_NE(command.substr(0, 3), "RMD") << command;
      EXPECT_NE(command.substr(0, 4), "STOR") << command;
    }
    // The plain listing still shows what the server sent.
    std::unique_ptr<CPLYFileFind> list(client->List("d/*"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->CountFind(), 2);
  }
}

TEST_F(FtpHostileTest, ListingsPastTheirCapsFail) {
  CHostileScript script;
  for (int i = 0; i < 20; ++i) script.listing += "type=file;size=1; name" + std::to_string(i) + "\r\n";
  CHostileFtp server(script);
  struct {
    DWORD items, bytes;
    long count;  // -1: null
  } const cases[] = {{1000000, 64 << 20, 20}, {20, 64 << 20, 20}, {19, 64 << 20, -1}, {1000000, 100, -1}};
  // The script lists 20 entries in 510 bytes. A cap of 20 items still passes and 19 fails, so the
  // cap itself is allowed; 100 bytes are too few whatever the item cap says.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " " + std::to_string(c.bytes));
    CFtpLimits limits = GetFtpClientLimits();
    limits.maxListingItems = c.items;
    limits.maxListingBytes = c.bytes;
    // Has to come before Connect, which is when a client takes its copy of the limits; hence a new
    // client for each case.
    SetFtpClientLimits(limits);
    auto client = NewClient(server.Port());
    ASSERT_TRUE(client->Connect());
    std::unique_ptr<CPLYFileFind> list(client->List("d/*"));
    if (c.count < 0) {
      EXPECT_EQ(list, nullptr);
      EXPECT_FALSE(client->DownloadDir("d", Local("d"), nullptr, false, false));
      EXPECT_FALSE(fs::exists(Local("d")));
    } else {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->CountFind(), c.count);
    }
  }
}

TEST_F(FtpHostileTest, StalledDataAndAMissingFinalReplyFailWithinTheTimeOut) {
  SetIoTimeout(1500);
  for (const bool stall : {true, false}) {
    SCOPED_TRACE(stall ? "stalled data" : "no 226");
    CHostileScript script;
    script.file = RandomBytes(1 << 20, 2);
    script.stallData = stall;
    // Exactly one of the two faults is on in each round. Without the 226 reply the data may be
    // complete, yet the download must fail, because that reply is what confirms the transfer.
    script.no226 = !stall;
    CHostileFtp server(script);
    auto client = NewClient(server.Port());
    ASSERT_TRUE(client->Connect());
    bool ok = true;
    const double took = Seconds([&] { ok = client->DownloadToFile("f", Local("f"), nullptr, false, false); });
    EXPECT_FALSE(ok);
    // The bound is far above the 1.5 s time-out, to leave room for more than one wait in a row,
    // but it still catches a call that hangs.
    EXPECT_LT(took, 8.0);
    EXPECT_FALSE(fs::exists(Local("f")));
    EXPECT_EQ(Names(m_local), std::vector<std::string>{});
    // Starts non-empty, so that the "" checked below must come from the call.
    std::string bytes = "x";
    const double ranged = Seconds([&] { bytes = client->Download("f", 0, -1, nullptr); });
    EXPECT_EQ(bytes, "");
    EXPECT_LT(ranged, 8.0);
  }
}

TEST_F(FtpHostileTest, OverlongAndEndlessRepliesFailCleanly) {
  SetIoTimeout(3000);
  for (const int kind : {1, 2}) {
    for (const char* verb : {"", "MLST"}) {
      SCOPED_TRACE(std::to_string(kind) + " " + verb);
      CHostileScript script;
      script.replyKind = kind;
      script.hostileVerb = verb;
      CHostileFtp server(script);
      auto client = NewClient(server.Port());
      // Both start as the opposite of what the MLST rounds expect, so neither check can pass on a
      // value that was never set.
      bool connected = false, info = true;
      tagFileInfo record;
      const double took = Seconds([&] {
        connected = client->Connect();
        if (connected) info = client->GetFileInfo("x", &record);
      });
      EXPECT_LT(took, 10.0);
      // With no verb named, Connect itself must fail. With "MLST" the login goes through and only
      // GetFileInfo meets the bad reply.
      if (verb[0] == '\0') {
        EXPECT_FALSE(connected);
      } else {
        EXPECT_TRUE(connected);
        EXPECT_FALSE(info);
      }
    }
  }
}

}  // namespace
