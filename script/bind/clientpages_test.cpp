// Pages of the file-transfer, message-server and metadata-search modules
// over HTTP, served by the qelhost program with a copy of the engine: the
// local-disk client over a scratch folder, the file-transfer server
// stand-in, the message-server stand-in library (no server) and the
// metadata-search fake server named by the engine's own JYScript.ini.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "clients/gav/ftppeer_fixture.h"
#include "clients/net/checkedmsg.h"
#include "clients/ryn/rsfakeserver_test.h"
#include "clients/testpeer/gavpeer.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

int FreePort() { return qeltest::FreeLoopbackPort(); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ClientPagesTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    fs::create_directories(m_dir / "lib");
    fs::create_directories(m_dir / "www");
  }
  void TearDown() override {
    StopHost();
    qeltest::TempDirTest::TearDown();
  }
  // Starts qelhost on a copy of the engine with `ini` beside it.
  void StartHost(const std::string& ini) {
    fs::copy_file(QEL_ENGINE_LIBRARY, m_dir / "lib" / "libJYScript.so");
    std::ofstream(m_dir / "lib" / "JYScript.ini") << ini;
    // A free port can be taken by another program before the host listens
    // on it: a host that ends at once is started again on another.
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = FreePort();
      std::ofstream(m_dir / "host.ini") << "[Server]\nAddress=127.0.0.1\nPort=" << m_port
                                        << "\nDocumentRoot=www\n[Extensions]\n.jy=" << (m_dir / "lib").string()
                                        << "/libJYScript.so\n";
      m_child = fork();
      if (m_child == 0) {
        if (!m_leakSuppressions.empty()) setenv("LSAN_OPTIONS", ("suppressions=" + m_leakSuppressions).c_str(), 1);
        execl(QELHOST_PATH, QELHOST_PATH, (m_dir / "host.ini").c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(m_child, 0);
      httplib::Client client("127.0.0.1", m_port);
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        if (client.Get("/")) return;
        int status = 0;
        if (waitpid(m_child, &status, WNOHANG) == m_child) {
          ended = true;
          m_child = -1;
        } else {
          usleep(50000);
        }
      }
      if (!ended) break;
    }
    FAIL() << "qelhost did not start";
  }
  void StopHost() {
    if (m_child <= 0) return;
    kill(m_child, SIGTERM);
    int status = 0;
    waitpid(m_child, &status, 0);
    m_child = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string Page(const std::string& name, const std::string& text) {
    std::ofstream(m_dir / "www" / name, std::ios::binary) << text;
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(30, 0);
    auto answer = client.Get("/" + name);
    if (!answer) return "no answer";
    return answer->status == 200 ? answer->body : "status " + std::to_string(answer->status);
  }

  int m_port = 0;
  pid_t m_child = -1;
  std::string m_leakSuppressions;  // a suppression file for the host's leak check
};

// The local disk below a root in drive form ("c:" and the folder's path:
// without a drive map, c stands for "/").
TEST_F(ClientPagesTest, LocalDiskThroughOneClientObject) {
  const std::string root = Path("files"), local = Path("local");
  fs::create_directories(root + "/sub");
  fs::create_directories(local);
  WriteFile(root + "/a.txt", "alpha");
  WriteFile(root + "/up.txt", "old");
  WriteFile(root + "/.h", "hidden");
  chmod((root + "/.h").c_str(), 0444);
  {
    std::ofstream big(root + "/big.bin");
  }
  fs::resize_file(root + "/big.bin", 5368709120ull);  // sparse: 5 GiB, low 32 bits 1 GiB
  WriteFile(local + "/new.txt", "new");
  WriteFile(local + "/kept.txt", "kept");
  StartHost("");
  const std::string open = "[% c = GVClient.New(\"\", \"c:" + root + "\");";
  EXPECT_EQ(Page("new.jy",
                 open + " write(GVClient.GetObjectType(c) + \"|\");"
                        " write(TypeName(GVClient.New(\"\")) + TypeName(GVClient.New(\"\", Null)) + \"|\");"
                        " write(GVClient.GetObjectType(GVClient.New(\"file:///\", Null)) + \"|\");"
                        " write(GVClient.GetObjectType(GVClient.New(\"gav://127.0.0.1:1\", Null)) + \"|\");"
                        " write(TypeName(GVClient.New(\"gav://127.0.0.1:1\", \"data\")) + \"|\");"
                        " write(GVClient.GetCwd(c)); %]"),
            "local_client|NullNull|local_client|gav_client|Null|" + root);
  // Listings: the default pattern (the five entries, "." and ".."), a record
  // refilled in place, the ends, the size's low 32 bits, the attribute bits
  // of a hidden read-only file.
  EXPECT_EQ(Page("list.jy",
                 open + " f = GVClient.List(c); n = GAVFileFind.CountFind(f);"
                        " write(n + \",\" + GAVFileFind.CountFind(GVClient.List(c, Null)) + \",\" +"
                        " GAVFileFind.CountFind(GVClient.List(c, \"*.*\")) + \",\" +"
                        " GAVFileFind.CountFind(GVClient.List(c, \"*.txt\")) + \"|\");"
                        " r = GAVFileFind.GetFind(f, 0); ones = 0;"
                        " for (i = 0; i < n; i++) { ones = ones + GAVFileFind.GetFind(f, i, r);"
                        "   if (finddata.GetName(r) == \"big.bin\") big = finddata.GetSize(r);"
                        "   if (finddata.GetName(r) == \".h\") h = finddata.GetAttrib(r);"
                        "   if (finddata.GetName(r) == \"sub\") sub = finddata.GetAttrib(r); }"
                        " write(ones + \"|\" + big + \"|\" + h + \"|\" + sub + \"|\");"
                        " write(TypeName(GAVFileFind.GetFind(f, n)) + TypeName(GAVFileFind.GetFind(f, -1)) +"
                        " TypeName(GAVFileFind.GetFind(f, 0, Null)) + TypeName(GAVFileFind.GetFind(f, 0, f)) + \"|\");"
                        " name = finddata.GetName(r); f = Null; c = Null; write(finddata.GetName(r) == name);"
                        " write(\"|\" + (_A_HIDDEN + _A_RDONLY) + \",\" + _A_SYSTEM + \",\" + _A_SUBDIR); %]"),
            "7,7,7,2|7|1073741824|3|16|NullNullNullNull|1|3,4,16");
  // Transfers: an upload replaces, a download keeps what is there.
  EXPECT_EQ(Page("move.jy",
                 open + " write(GVClient.UploadFile(c, \"" + local + "/new.txt\", \"up.txt\") + \",\" +"
                        " GVClient.DownloadToFile(c, \"a.txt\", \"" + local + "/kept.txt\") + \",\" +"
                        " GVClient.DownloadToFile(c, \"a.txt\", \"" + local + "/got.txt\") + \",\" +"
                        " GVClient.Download(c, \"a.txt\", 1, 3) + \",\" + GVClient.Upload(c, \"b.txt\", \"beta\"));"
                        " i = GVClient.GetFileInfo(c, \"a.txt\"); write(\"|\" + GAVFileInfo.GetName(i) + \",\" +"
                        " GAVFileInfo.GetSize(i) + \",\" + GAVFileInfo.IsDir(i) + \",\" +"
                        " GAVFileInfo.IsDir(GVClient.GetFileInfo(c, \"sub\")) + \",\" +"
                        " TypeName(GVClient.GetFileInfo(c, \"none\")) + \",\" + TypeName(GVClient.SetLoginID(c, \"x\", \"u\")));"
                        " write(\"|\" + GVClient.Mkdir(c, \"made\") + GVClient.Chdir(c, \"made\") + GVClient.Rmdir(c, \"../made\")); %]"),
            "1,0,1,lp,1|,5,0,1,Null,Null|111");  // the local disk names no file
  EXPECT_EQ(ReadFile(root + "/up.txt"), "new");
  EXPECT_EQ(ReadFile(local + "/kept.txt"), "kept");
  EXPECT_EQ(ReadFile(local + "/got.txt"), "alpha");
  EXPECT_EQ(ReadFile(root + "/b.txt"), "beta");
  EXPECT_FALSE(fs::exists(root + "/made"));
}

// A gav client against the file-transfer server stand-in, and the one-shot
// copies by URI.
TEST_F(ClientPagesTest, TheFileTransferServerBothWays) {
  const std::string sandbox = Path("server"), local = Path("local");
  fs::create_directories(sandbox + "/d");
  fs::create_directories(local);
  CGavPeer peer(sandbox);
  peer.AddUser("alice", "secret");
  ASSERT_TRUE(peer.Start());
  WriteFile(local + "/up.txt", "over gav");
  WriteFile(local + "/one.txt", "one shot");
  StartHost("");
  const std::string server = "gav://alice:secret@127.0.0.1:" + std::to_string(peer.Port());
  EXPECT_EQ(Page("gav.jy",
                 "[% g = GVClient.New(\"" + server + "\", \"c:/\"); write(GVClient.GetObjectType(g) + \"|\");"
                 " write(GVClient.Connect(g) + \",\" + GVClient.UploadFile(g, \"" + local + "/up.txt\", \"d/f.txt\") +"
                 " \",\" + GVClient.DownloadToFile(g, \"d/f.txt\", \"" + local + "/down.txt\") + \",\" +"
                 " GAVFileFind.CountFind(GVClient.List(g, Null)) + \",\" +"
                 " GVClient.DownloadToFile(g, \"d/none.txt\", \"" + local + "/none.txt\"));"
                 " write(\"|\" + GVClient.PutFile(\"" + local + "/one.txt\", \"" + server + "/c:/d/one.txt\") + \",\" +"
                 " GVClient.GetFile(\"" + server + "/c:/d/one.txt\", \"" + local + "/back.txt\") + \",\" +"
                 " GVClient.GetFile(\"" + server + "/c:/d/missing.txt\", \"" + local + "/m.txt\") + \",\" +"
                 " GVClient.PutFile(\"" + local + "/missing.txt\", \"" + server + "/c:/d/m.txt\") + \",\" +"
                 " TypeName(GVClient.GetFile(\"" + server + "/c:/d/one.txt\")));"
                 " i = GVClient.GetFileInfo(g, \"d/f.txt\"); write(\"|\" + GAVFileInfo.GetName(i) + \",\" +"
                 " GAVFileInfo.GetSize(i) + \",\" + TypeName(GAVFileInfo.GetWriteTime(i))); %]"),
            "gav_client|1,1,1,1,0|1,1,0,0,Null|f.txt,8,Date");
  EXPECT_EQ(ReadFile(sandbox + "/d/f.txt"), "over gav");
  EXPECT_EQ(ReadFile(local + "/down.txt"), "over gav");
  EXPECT_EQ(ReadFile(sandbox + "/d/one.txt"), "one shot");
  EXPECT_EQ(ReadFile(local + "/back.txt"), "one shot");
  EXPECT_FALSE(fs::exists(local + "/m.txt"));
  peer.Stop();
}

// An FTP server (pyftpdlib) through the same functions.
TEST_F(ClientPagesTest, AnFtpServerThroughTheSameFunctions) {
  const std::string root = Path("ftproot"), local = Path("local");
  fs::create_directories(root + "/pub");
  fs::create_directories(local);
  WriteFile(local + "/up.txt", "over ftp");
  WriteFile(local + "/kept.txt", "kept");
  ftptest::CPyFtpPeer peer(root, {"--user=alice:secret"});
  if (peer.Port() == 0) GTEST_SKIP() << "pyftpdlib did not start (python3-pyftpdlib, scripts/install-deps.sh)";
  // libcurl's first use sets up OpenSSL, whose error state for the host's
  // request thread may still be held when the host exits.
  m_leakSuppressions = Path("lsan.supp");
  WriteFile(m_leakSuppressions, "leak:libcrypto.so\n");
  StartHost("");
  const std::string server = "ftp://alice:secret@127.0.0.1:" + std::to_string(peer.Port());
  EXPECT_EQ(Page("ftp.jy",
                 "[% f = GVClient.New(\"" + server + "/\", Null); write(GVClient.GetObjectType(f) + \"|\" +"
                 " GVClient.Connect(f) + GVClient.Chdir(f, \"pub\") + \",\" +"
                 " GVClient.UploadFile(f, \"" + local + "/up.txt\", \"f.txt\") +"
                 " GVClient.DownloadToFile(f, \"f.txt\", \"" + local + "/down.txt\") +"
                 " GVClient.DownloadToFile(f, \"f.txt\", \"" + local + "/kept.txt\") + \",\");"
                 " l = GVClient.List(f, \"*.txt\"); r = GAVFileFind.GetFind(l, 0);"
                 " write(GAVFileFind.CountFind(l) + finddata.GetName(r) + finddata.GetSize(r) + \",\" +"
                 " GVClient.PutFile(\"" + local + "/up.txt\", \"" + server + "/pub/g.txt\") +"
                 " GVClient.GetFile(\"" + server + "/pub/none.txt\", \"" + local + "/none.txt\")); %]"),
            "ftp_client|11,110,1f.txt8,10");
  EXPECT_EQ(ReadFile(root + "/pub/f.txt"), "over ftp");
  EXPECT_EQ(ReadFile(root + "/pub/g.txt"), "over ftp");
  EXPECT_EQ(ReadFile(local + "/down.txt"), "over ftp");
  EXPECT_EQ(ReadFile(local + "/kept.txt"), "kept");
}

// The production message-server library reaches no server; the
// metadata-search client takes its server from the engine's JYScript.ini.
TEST_F(ClientPagesTest, MessageServerStandInAndTheMetaSearchSettings) {
  CFakeRSServer server;
  ASSERT_TRUE(server.Start());
  CCheckedMsg reply;
  reply.SetValue("success", "1");
  reply.SetValue("EngineCount", "12");
  server.Reply(reply);
  StartHost("[RYNServer]\r\naddress=127.0.0.1\r\nport=" + std::to_string(server.Port()) + "\r\n");
  EXPECT_EQ(Page("ply.jy",
                 "[% p = PLYClient.New(); write(PLYClient.Connect(p) + \",\" + TypeName(PLYClient.List(p)) + \",\" +"
                 " TypeName(PLYClient.ParseNews(p)) + \",\" + PLYClient.CountNews(p) + \",[\" + PLYClient.GetCwd(p) +"
                 " \"],\" + TypeName(PLYClient.New(Null, 9000))); %]"),
            "0,Null,Null,0,[],Object");
  EXPECT_EQ(Page("ry.jy",
                 "[% c = RYClient.New(); write(RYClient.GetEngineCount(c) + \",\" + RYClient.Connect(c) + \",\" +"
                 " RYClient.GetEngineCount(c) + \",\" + RYClient.Disconnect(c) + \",\" + RYClient.GetEngineCount(c)); %]"),
            "-1,1,12,1,-1");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].GetValue("command"), "GetEngineCount");
  server.Stop();
}

}  // namespace
