// The file server against blocking loopback clients: verification and the
// unverified first packet, listings split into packets, fetching, sending
// and copying files and trees, many clients on the one loop thread with a
// stalled one among them, confinement of every name, deletes, renames,
// execute, broken streams, and the macros.
#include "dbman/net/fileserver.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/service/diritem.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "platform/carchive.h"
#include "platform/testsupport.h"
#include "platform/wintime.h"

namespace fs = std::filesystem;

namespace {

// A blocking client that speaks the packets; it acknowledges every packet
// with the flag 0 unless told not to.
class CFileClient {
 public:
  // A failed connect is reported with EXPECT_EQ, as ASSERT macros return a value-less result and
  // cannot be used in a constructor. The test then goes on with an unconnected socket, and its
  // later receives fail too.
  explicit CFileClient(UINT port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons((u_short)port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(m_fd, (sockaddr*)&where, sizeof where), 0);
    // Without this, Nagle's algorithm could hold back the small acknowledgement packets and slow
    // every step of a transfer that waits for one.
    int yes = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~CFileClient() {
    if (m_fd >= 0) close(m_fd);
  }
  // The object owns its descriptor; a copy would close the same number twice, perhaps after
  // another client has been given it.
  CFileClient(const CFileClient&) = delete;
  CFileClient& operator=(const CFileClient&) = delete;

  // send may take less than it is given, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
  // write to a closed connection into an error instead of a SIGPIPE that would end the test
  // program. An error returns silently; the caller notices it when the expected answer does not
  // come.
  void SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += (size_t)n;
    }
  }
  // Gives the exact wire form of a packet, so that a test can also send a cut one. The archive is
  // closed, and so flushed, before the memory file is read; otherwise bytes still in the archive's
  // buffer would be missing.
  static std::string Bytes(CPacket& packet) {
    CMemFile memory;
    {
      CArchive ar(&memory, CArchive::store);
      packet.Serialize(ar);
      ar.Close();
    }
    return std::string((const char*)memory.GetData(), (size_t)memory.GetLength());
  }
  void Send(CPacket& packet) { SendRaw(Bytes(packet)); }
  // The flag defaults to PACKET_LAST because a packet with the flag 0 would itself ask the server
  // for an acknowledgement.
  void SendEmpty(PACKET_NAME name, PACKET_FLAG flag = PACKET_LAST) {
    CPacket packet;
    packet.Init(name, 0, 0, flag);
    Send(packet);
  }
  void Ack() { SendEmpty(PACKET_ACKNOWLEDGE); }

  // The next packet; false at the end of the stream or after `ms`.
  bool Receive(CPacket& packet, int ms = 5000) {
    // One recv may bring several packets or part of one. The socket is read only while m_in holds
    // no complete packet, so packets already buffered are returned without waiting. The time limit
    // applies to each poll, so a packet that arrives in pieces may take longer than `ms` in all.
    while (!Complete()) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buffer[65536];
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      m_in.append(buffer, (size_t)n);
    }
    // A packet is a 10-byte header and a body whose length stands in bytes 2 and 3, low byte
    // first: 0x01 0x04 gives 1 + 4 * 256 = 1025, a packet of 1035 bytes. The BYTE casts keep a
    // length byte above 0x7F from being sign-extended.
    const size_t size = 10 + ((BYTE)m_in[2] | ((BYTE)m_in[3] << 8));
    CMemFile memory((BYTE*)m_in.data(), (UINT)size);
    CArchive ar(&memory, CArchive::load);
    packet.Serialize(ar);
    packet.InitIterator();
    // Removed after Serialize has read it, since the memory file was given m_in's own buffer. What
    // follows is the start of the next packet and stays for the next call.
    m_in.erase(0, size);
    // Acknowledging here, before the caller looks at the packet, lets the server go on at once. A
    // test that wants to hold the server in its wait clears m_bAutoAck first.
    if (m_bAutoAck && packet.GetFlag() == PACKET_MORE) Ack();
    return true;
  }
  // True when the server closes within `ms` (other packets are skipped).
  bool ClosedWithin(int ms) {
    CPacket packet;
    // A fixed end time for the whole call, unlike the per-poll limit of Receive, so a server that
    // keeps sending cannot stretch it. The 50 ms polls below let the loop look at the clock again.
    const ULONGLONG end = GetTickCount64() + (ULONGLONG)ms;
    while (GetTickCount64() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      // The bytes read here are thrown away without regard to packet borders, so Receive must not
      // be used on this client afterwards. A reset connection gives a negative count and is taken
      // as closed, like an orderly end.
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  // Verification: the answer's rights, code and message.
  void Verify(const char* account, const char* password, std::string* rights, LONG* code, std::string* message) {
    // Returns through pointers because ASSERT macros need a void function. A failed ASSERT leaves
    // only this function and the outputs unset, so callers start their code at -1, which is not
    // mistaken for success.
    CPacket ask;
    ask.MakeVerifyUserPacket(account, password);
    Send(ask);
    CPacket answer;
    ASSERT_TRUE(Receive(answer));
    ASSERT_EQ(answer.GetName(), PACKET_VERIFYUSERACK);
    CString r, m;
    answer.GetString(r);
    *rights = (const char*)r;
    *code = 0;
    answer.GetLong(*code);
    answer.GetString(m);
    *message = (const char*)m;
  }
  // Packet 7 and its answer: code and message.
  LONG Folders(DWORD mode, const std::string& source, const std::string& destination, std::string* message = nullptr,
               const char* rights = "") {
    // The tests give mode 1 a destination (the client sends files), mode 2 a source (the client
    // fetches) and mode 3 both (the server copies). Later packets on the connection name files
    // relative to these folders, so this call has to come before them.
    CPacket ask;
    ask.MakeDirNamePacket((LONG)mode, source.c_str(), destination.c_str(), "", rights);
    Send(ask);
    CPacket answer;
    EXPECT_TRUE(Receive(answer));
    EXPECT_EQ(answer.GetName(), PACKET_DIRNAMEACK);
    LONG code = 0;
    answer.GetLong(code);
    CString text;
    answer.GetString(text);
    if (message) *message = (const char*)text;
    return code;
  }
  // The next packet 21 (or 14): code and message.
  LONG FileAnswer(std::string* message = nullptr, PACKET_NAME name = PACKET_FILEERROR) {
    CPacket answer;
    // Other packets are skipped, such as range notices or the PACKET_FINISHED left over from the
    // request before, and Receive still acknowledges them where needed. So a test may send one
    // request after another without draining the connection in between.
    while (Receive(answer)) {
      if (answer.GetName() != name) continue;
      LONG code = 0;
      answer.GetLong(code);
      CString text;
      answer.GetString(text);
      if (message) *message = (const char*)text;
      return code;
    }
    ADD_FAILURE() << "no answer " << name;
    // No answer gives -1 and not 0, because 0 is the code of success and would also satisfy a
    // comparison with it.
    return -1;
  }

  int m_fd = -1;
  // Cleared by tests that need the server to stay suspended in its wait for packet 29; they then
  // call Ack by hand.
  bool m_bAutoAck = true;

 private:
  bool Complete() const {
    // The first test must stay in front: bytes 2 and 3 may be read only once the whole header is
    // there. With a body length of 0 the header alone is a complete packet.
    return m_in.size() >= 10 && m_in.size() >= 10u + (size_t)((BYTE)m_in[2] | ((BYTE)m_in[3] << 8));
  }
  // Bytes received but not yet returned as packets; it may begin with several whole packets or end
  // inside one.
  std::string m_in;
};

// A file that cannot be opened reads as an empty string, so comparing two files that are both
// missing would succeed; the tests compare with content they know to be non-empty.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so the server sees the full content as soon as the function returns.
  std::ofstream(path, std::ios::binary) << data;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated and a test
// can build its expected data again.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = (char)(random() & 0xFF);
  return data;
}

// "\" separated to "/", skipping the second byte of each GBK pair.
fs::path FromWire(const CString& name) {
  std::string path((const char*)name);
  for (size_t i = 0; i < path.size(); ++i) {
    // A lead byte of 0x81 to 0xFE takes the next byte with it. For the bytes "a", 0x5C, 0xB1, 0x5C
    // the first 0x5C becomes "/", while the second belongs to the pair and stays. Without the
    // unsigned casts a signed char would be negative and fail the test.
    if ((unsigned char)path[i] >= 0x81 && (unsigned char)path[i] <= 0xFE) {
      ++i;
      continue;
    }
    if (path[i] == '\\') path[i] = '/';
  }
  return fs::path(path);
}

// What a client of mode 2 takes in: folders made, files written under
// `into`, and the order of the packets.
struct CFetch {
  std::vector<std::string> order;  // "dir name", "file name"
  // Keyed by the name the server sent with the file, converted to "/" by FromWire.
  std::map<std::string, std::string> files;
  // Stays -1 when the stream ends or goes quiet before the server sends PACKET_FINISHED or
  // PACKET_CANCELLED.
  int endPacket = -1;
  // Set when a file's first packet is also its last and nothing follows its item and depth: an
  // empty file still comes as one packet.
  bool emptyFileOnePacket = false;
  int contentPackets = 0;
};

// Receives one mode 2 fetch to its end, answering 11 with 12 and each file's
// last 13 with 14.
void ReceiveFetch(CFileClient& client, CFetch& fetch) {
  CPacket packet;
  // `current` and `data` outlive one packet, because only a file's first packet names it; the
  // later ones carry nothing but content and belong to the file begun last.
  std::string current;
  std::string data;
  while (client.Receive(packet, 10000)) {
    switch (packet.GetName()) {
      case PACKET_MKDIR: {
        CDirItem item;
        LONG depth = 0, fail = 0;
        packet.GetDirItem(item);
        packet.GetLong(depth);
        packet.GetLong(fail);
        std::string dir = FromWire(item.m_strName).string();
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        fetch.order.push_back("dir " + dir);
        CPacket answer;
        // The code 0 reports the folder as made; the item and depth go back as they came. Nothing
        // is made on disk here, the name is just recorded.
        answer.MakeMkDirAckPacket(0, item, depth);
        client.Send(answer);
        break;
      }
      case PACKET_FILEGET: {
        ++fetch.contentPackets;
        // ID 0 opens a new file and puts the item and the depth before the content. Both must be
        // read first, so that the undealt rest of the packet is content and nothing else.
        if (packet.GetID() == 0) {
          CDirItem item;
          LONG depth = 0;
          packet.GetDirItem(item);
          packet.GetLong(depth);
          current = FromWire(item.m_strName).string();
          fetch.order.push_back("file " + current);
          data.clear();
          if (packet.GetFlag() == PACKET_LAST && packet.GetUnDealedSize() == 0) fetch.emptyFileOnePacket = true;
        }
        data.append((const char*)packet.GetBufWriteStart(), (size_t)packet.GetUnDealedSize());
        // The last packet gets PACKET_FILEGETACK instead of a plain acknowledgement, which is why
        // Receive sends nothing for it. The server goes on to the next file or to its end packet
        // after this answer.
        if (packet.GetFlag() == PACKET_LAST) {
          fetch.files[current] = data;
          CPacket answer;
          answer.MakeFileGetAckPacket(0, nullptr);
          client.Send(answer);
        }
        break;
      }
      case PACKET_FINISHED:
      case PACKET_CANCELLED:
        fetch.endPacket = packet.GetName();
        return;
      // Anything else, errors included, is passed over here; the caller sees the result in what is
      // missing from `files` and in endPacket.
      default:
        break;
    }
  }
}

class FileServerTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    // The server reaches the users and resources through this global, so the test's own manager is
    // put in its place and the former one kept for TearDown.
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeTables();
    // The server resolves folders to their real paths, so the tests build theirs from a root whose
    // symbolic links are already resolved.
    m_root = fs::weakly_canonical(m_dir);
  }
  void TearDown() override {
    // The listener goes first: its connections run on their own thread and use the manager through
    // g_pUserMan. The global is restored next, before the manager it pointed to is destroyed.
    m_listener.reset();
    g_pUserMan = m_saved;
    m_manager.reset();
    qeltest::InTempDirTest::TearDown();
  }

  // Users alice (Secret1, rwdc), bob (Pw2, rw), guest (no password, r);
  // resources G/R -> res/R and G/S -> res/S, every letter; G/O -> res/O "r".
  // User and resource control are on, right control off.
  void MakeTables() {
    // "outside" is made but gets no resource below, so it is the existing folder that every
    // confinement test tries to reach and must be refused.
    for (const char* f : {"res/R", "res/S", "res/O", "outside"}) fs::create_directories(m_dir / f);
    CUserManage& m = *m_manager;
    m.SetControls(1, 1, 0);
    m.SetInitialPassword("Admin1");
    m.InitUserTable("user.qef");
    m.InitResourceTable("resource.qef");
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    AddUser("alice", "Secret1", "rwdc");
    AddUser("bob", "Pw2", "rw");
    AddUser("guest", nullptr, "r");
    AddRes("R", "res/R", "rwdc");
    AddRes("S", "res/S", "rwdc");
    AddRes("O", "res/O", "r");
  }
  void AddUser(const char* account, const char* password, const char* letters) {
    CUser u;
    m_manager->UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", account);
    // With a null password the field is left as InitRecord set it; guest is the account made this
    // way, and logs in with an empty password.
    if (password) u.SetValue("密码", password);
    u.SetValue("用户组别", "staff");
    u.SetValue("操作权限", letters);
    ASSERT_EQ(m_manager->UserTable().AddUser(&u), DBERROR_NULL);
  }
  void AddRes(const char* name, const char* folder, const char* letters) {
    CResource r;
    m_manager->ResourceTable().GetBase()->InitRecord(r);
    r.SetValue("资源组别", "G");
    r.SetValue("资源名称", name);
    // The table gets the path under m_dir, while R() and S() start from the resolved m_root; both
    // must lead the server to the same folder.
    r.SetValue("文件路径", (m_dir / folder).string().c_str());
    r.SetValue("操作权限", letters);
    ASSERT_EQ(m_manager->ResourceTable().AddResource(&r), DBERROR_NULL);
  }

  // The defaults are the listener's own. The waits are set before Start, so they are in place
  // before the loop thread runs. Port 0 takes a free port, so test programs running side by side
  // do not collide. Calling this again in one test destroys the earlier listener.
  UINT StartServer(DWORD ackMs = 30000, DWORD stepMs = 600000) {
    m_listener = std::make_unique<CFileListeningSocket>();
    m_listener->SetWaits(ackMs, stepMs);
    EXPECT_EQ(m_listener->Start(0), 1);
    return m_listener->GetPort();
  }
  // A client verified as `account`.
  std::unique_ptr<CFileClient> Client(const char* account = "alice", const char* password = "Secret1") {
    // StartServer must have run, as the port comes from m_listener.
    auto client = std::make_unique<CFileClient>(m_listener->GetPort());
    std::string rights, message;
    LONG code = -1;
    client->Verify(account, password, &rights, &code, &message);
    EXPECT_EQ(code, 0) << account << " " << message;
    return client;
  }
  // With an empty `rest` the path ends in "/", since joining an empty path adds a separator: R()
  // is ".../res/R/" and R("big") is ".../res/R/big".
  std::string R(const std::string& rest = "") const { return (m_root / "res/R" / rest).string(); }
  std::string S(const std::string& rest = "") const { return (m_root / "res/S" / rest).string(); }
  // The server removes a connection on its loop thread some time after the client has seen the
  // close, so the count is polled for up to 400 * 10 ms = 4 seconds before it is judged.
  void WaitForClients(int count) {
    for (int i = 0; i < 400 && m_listener->ClientCount() != count; ++i)
      usleep(10000);
    EXPECT_EQ(m_listener->ClientCount(), count);
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  std::unique_ptr<CFileListeningSocket> m_listener;
  fs::path m_root;
};

CDirItem Item(const std::string& name, DWORD type) {
  CDirItem item;
  item.m_strName = name.c_str();
  item.m_strAlias = name.c_str();
  item.m_dwItemType = type;
  return item;
}

// Three logins on one connection. The failed second and third must answer with an error and no
// rights, yet leave alice logged in, which the deletion at the end proves because it needs her
// letter "d".
TEST_F(FileServerTest, VerificationKeepsThePreviousUserWhenItFails) {
  StartServer();
  CFileClient client(m_listener->GetPort());
  std::string rights, message;
  LONG code = -1;
  // The stored password is matched without regard to letter case.
  client.Verify("alice", "SECRET1", &rights, &code, &message);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rights, "rwdc");
  client.Verify("alice", "wrong", &rights, &code, &message);
  EXPECT_EQ(code, FILEERR_USER);
  EXPECT_EQ(rights, "");
  EXPECT_EQ(message, "不合法用户alice");
  client.Verify("nobody", "x", &rights, &code, &message);
  EXPECT_EQ(message, "不合法用户nobody");
  // Still alice: served, and her "d" still deletes.
  WriteFile(R("gone.txt"), "x");
  // A delete names its file relative to the source folder, so packet 7 has to fix that folder
  // first.
  EXPECT_EQ(client.Folders(2, R(), ""), 0);
  CPacket del;
  del.MakeDeleteFilePacket("gone.txt", 0);
  client.Send(del);
  CPacket end;
  // The deletion is over when PACKET_FINISHED comes; looking at the disk before that would race
  // with the server.
  while (client.Receive(end) && end.GetName() != PACKET_FINISHED) {
    EXPECT_NE(end.GetName(), PACKET_FILEERROR);
  }
  EXPECT_FALSE(fs::exists(R("gone.txt")));
}

// Three connections in turn: one that skips the login, one that logs in with an empty account
// while anonymous access is off, and one that skips the login after it has been switched on.
TEST_F(FileServerTest, UnverifiedFirstPacketDropsUnlessAnonymousIsOn) {
  StartServer();
  {
    CFileClient client(m_listener->GetPort());
    CPacket ask;
    ask.MakeAskDrivePacket(0, "");
    client.Send(ask);
    CPacket got;
    EXPECT_FALSE(client.Receive(got, 2000));  // closed without an answer
  }
  {
    CFileClient client(m_listener->GetPort());
    std::string rights, message;
    LONG code = -1;
    client.Verify("", "", &rights, &code, &message);
    EXPECT_EQ(code, FILEERR_USER);
    // An empty account appears in the message under the fixed text for the anonymous user, not as
    // an empty name.
    EXPECT_EQ(message, "不合法用户匿名用户");
  }
  // guest has no password in the table, hence the empty string. The client below connects after
  // this call and is served with guest's rights.
  ASSERT_EQ(m_listener->SetAnonymUser("guest", ""), DBERROR_NULL);
  CFileClient client(m_listener->GetPort());
  CPacket ask;
  // 7 is an arbitrary tree handle. The server returns it as the first field of the listing, so a
  // client can tell which request an answer belongs to.
  ask.MakeAskDrivePacket(7, "");
  client.Send(ask);
  CPacket got;
  ASSERT_TRUE(client.Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_DIR);
  LONG handle = 0;
  got.GetLong(handle);
  EXPECT_EQ(handle, 7);
  std::set<std::string> names;
  CDirItem item;
  while (got.GetDirItem(item)) names.insert((const char*)item.m_strName);
  // The top level lists resource groups, and "G" is the group of all three test resources.
  EXPECT_TRUE(names.count("G")) << names.size();
}

TEST_F(FileServerTest, LongListingArrivesInNumberedPackets) {
  std::set<std::string> made;
  for (int i = 0; i < 200; ++i) {
    // Each name has 24 + 4 + 4 = 32 characters; numbering from 1000 keeps the lengths equal. 200
    // names make 6400 bytes without the other item fields, so with bodies of at most 1024 bytes
    // the listing needs at least 7 packets.
    const std::string name = "file-with-a-longer-name-" + std::to_string(1000 + i) + ".txt";
    WriteFile(R("big/" + name), "x");
    made.insert(name);
  }
  StartServer();
  auto client = Client();
  CPacket ask;
  ask.MakeAskDirPacket(0, R("big").c_str(), "", "");
  client->Send(ask);
  std::set<std::string> names;
  LONG expectedId = 0;
  CPacket got;
  for (;;) {
    ASSERT_TRUE(client->Receive(got));
    ASSERT_EQ(got.GetName(), PACKET_DIR);
    // The IDs run from 0 without a gap, and since expectedId goes up with each packet it ends as
    // the number of packets.
    EXPECT_EQ(got.GetID(), expectedId++);
    LONG handle;
    // Every packet of the listing repeats the handle before its items, so it must be read first or
    // the items would be read from the wrong place.
    got.GetLong(handle);
    CDirItem item;
    while (got.GetDirItem(item)) names.insert((const char*)item.m_strName);
    if (got.GetFlag() == PACKET_LAST) break;
  }
  EXPECT_GT(expectedId, 2);
  // Comparing whole sets shows that no name was lost or cut where one packet ends and the next
  // begins.
  EXPECT_EQ(names, made);
  // A folder that is not served answers packet 6.
  ask.MakeAskDirPacket(0, (m_root / "outside").string().c_str(), "", "");
  client->Send(ask);
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_CHANGEDIRFAILED);
}

TEST_F(FileServerTest, FetchesATreeFolderByFolderWithoutDotFiles) {
  // 3 levels, 50 files, dot files and a dot folder among them.
  std::map<std::string, std::string> expected;
  int n = 0;
  for (const char* folder : {"", "a/", "b/", "a/c/", "a/d/", "b/e/"}) {
    // 10 files in the top folder and 8 in each of the five others make 50; `n` runs on across the
    // folders, so each file has its own seed.
    for (int i = 0; i < (std::string(folder).empty() ? 10 : 8); ++i, ++n) {
      const std::string name = std::string(folder) + "f" + std::to_string(i) + ".bin";
      // The sizes run from 0 to 4999 bytes: n = 0 gives an empty file, n = 1 gives 997 and n = 6
      // gives 5982 % 5000 = 982. So files of one packet and of several are both fetched.
      const std::string data = RandomBytes((size_t)(n * 997 % 5000), (unsigned)n);
      WriteFile(R("top/" + name), data);
      expected["top/" + name] = data;
    }
    // The dot files are left out of `expected`; if the server sent one, the comparison of the maps
    // would fail.
    WriteFile(R("top/" + std::string(folder) + ".hidden"), "secret");
  }
  WriteFile(R("top/.dotdir/inner.txt"), "secret");
  WriteFile(R("top/empty.txt"), "");
  expected["top/empty.txt"] = "";
  // A GBK name whose second byte is "\" stays one name.
  WriteFile(R("top/a/\xb1\x5c.bin"), "gbk");
  expected["top/a/\xb1\x5c.bin"] = "gbk";
  // 50 numbered files, the empty one and the one with the GBK name.
  ASSERT_EQ(expected.size(), 52u);
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(2, R(), ""), 0);
  CPacket ask;
  ask.MakeRequestFilePacket(Item("top", DIRITEM_FOLDER), "newtop");
  client->Send(ask);
  CFetch fetch;
  ReceiveFetch(*client, fetch);
  EXPECT_EQ(fetch.endPacket, PACKET_FINISHED);
  EXPECT_TRUE(fetch.emptyFileOnePacket);
  // The top folder under the target name, below it source-relative names.
  ASSERT_FALSE(fetch.order.empty());
  EXPECT_EQ(fetch.order[0], "dir newtop");
  std::map<std::string, std::string> got;
  for (auto& [name, data] : fetch.files) got[name] = data;
  EXPECT_EQ(got, expected);
  // Each folder's packet 11 comes before its files.
  std::set<std::string> madeDirs = {"top"};
  // "dir " is 4 characters long and "file " 5, hence the two substr calls. For "file top/a/f0.bin"
  // the parent "top/a" must have been added by an earlier "dir top/a". "top" is there from the
  // start, because its own folder packet carries the name "newtop".
  for (const std::string& step : fetch.order) {
    if (step.rfind("dir ", 0) == 0) {
      madeDirs.insert(step.substr(4));
    } else {
      const std::string file = step.substr(5);
      EXPECT_TRUE(madeDirs.count(fs::path(file).parent_path().string())) << file;
    }
  }
  // 1 + 5 + 1 = 7 also shows that .dotdir was not announced as a folder.
  EXPECT_EQ(madeDirs.size(), 7u);  // newtop, top's five sub-folders and "top" itself
}

// One connection goes through making folders, asking for file states, asking for details and
// cancelling a fetch, so it also shows that none of these leaves the connection unable to serve
// the next.
TEST_F(FileServerTest, FoldersStatesDetailsAndCancel) {
  WriteFile(S("have.txt"), "12345");
  WriteFile(R("d1.txt"), "a");
  WriteFile(R("d2.txt"), "b");
  WriteFile(R("d3.bin"), "c");
  WriteFile(R("big.bin"), RandomBytes(50000, 4));
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(1, "", S()), 0);
  // Making folders in mode 1: made, existing, existing refused, no parent.
  struct CMake {
    const char* name;
    LONG failIfExists;
    LONG code;
    std::string message;
  } makes[] = {
      {"new", 0, 0, ""},
      {"new", 0, 0, ""},
      {"new", 1, FILEERR_MAKEDIR, "目录new已经存在"},
      {"none\\deep", 0, FILEERR_MAKEDIR, "不能创建目录none\\deep"},
      {"have.txt", 0, FILEERR_MAKEDIR, "不能创建目录have.txt"},
  };
  for (const CMake& m : makes) {
    SCOPED_TRACE(m.name);
    CPacket ask;
    // 3 is an arbitrary depth that the server must give back unchanged with the item.
    ask.MakeMkDirPacket(Item(m.name, DIRITEM_FOLDER), 3, m.failIfExists);
    client->Send(ask);
    CPacket got;
    ASSERT_TRUE(client->Receive(got));
    LONG code = -1;
    got.GetLong(code);
    EXPECT_EQ(code, m.code);
    // Success is packet 12 with the item and depth; a refusal is packet 21 with a message that
    // repeats the name. Making "new" twice succeeds unless failIfExists is set, a missing parent
    // is not made along the way, and a file of the same name is no folder.
    if (m.code == 0) {
      EXPECT_EQ(got.GetName(), PACKET_MKDIRACK);
      CDirItem item;
      LONG depth = 0;
      got.GetDirItem(item);
      got.GetLong(depth);
      EXPECT_EQ(std::string(item.m_strName), m.name);
      EXPECT_EQ(depth, 3);
    } else {
      EXPECT_EQ(got.GetName(), PACKET_FILEERROR);
      CString text;
      got.GetString(text);
      EXPECT_EQ(std::string(text), m.message);
    }
  }
  EXPECT_TRUE(fs::is_directory(S("new")));
  // File state in the destination: the own item and the value when it is there.
  for (const char* name : {"have.txt", "missing.txt", "..\\res\\S\\have.txt"}) {
    CPacket ask;
    ask.MakeAskFileStatePacket(Item("mine", DIRITEM_TEXT), name, 77);
    client->Send(ask);
    CPacket got;
    ASSERT_TRUE(client->Receive(got));
    ASSERT_EQ(got.GetName(), PACKET_FILESTATE);
    CDirItem asked, own;
    LONG value = 0;
    ASSERT_EQ(got.GetDirItem(asked), 1);
    EXPECT_EQ(std::string(asked.m_strName), "mine");
    // A name with ".." is answered just like a missing file: the asked item comes back alone and
    // the second GetDirItem returns 0. The value 77 follows only when the file's own item is
    // there.
    const bool there = std::string(name) == "have.txt";
    EXPECT_EQ(got.GetDirItem(own), there ? 1 : 0) << name;
    if (there) {
      EXPECT_EQ(own.m_nSize, 5u);
      got.GetLong(value);
      EXPECT_EQ(value, 77);
    }
  }
  // Details of the source folder's entries that match, after the tag.
  ASSERT_EQ(client->Folders(2, R(), ""), 0);
  CPacket details;
  details.MakeRequestFileDetailPacket("*.txt", "tag");
  client->Send(details);
  CPacket got;
  ASSERT_TRUE(client->Receive(got));
  ASSERT_EQ(got.GetName(), PACKET_FILEDETAIL);
  EXPECT_EQ(got.GetFlag(), PACKET_LAST);
  CString tag;
  got.GetString(tag);
  EXPECT_EQ(std::string(tag), "tag");
  std::set<std::string> names;
  CDirItem item;
  while (got.GetDirItem(item)) names.insert((const char*)item.m_strName);
  // d3.bin and big.bin lie in the same folder but do not match "*.txt".
  EXPECT_EQ(names, (std::set<std::string>{"d1.txt", "d2.txt"}));
  // A cancel in the middle of a fetch ends it with 16.
  client->m_bAutoAck = false;
  CPacket ask;
  // 50000 bytes need at least 49 packets, so with acknowledgements off the server is still waiting
  // after the first one when the cancel arrives.
  ask.MakeRequestFilePacket(Item("big.bin", DIRITEM_OTHER), "big.bin");
  client->Send(ask);
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_FILEGET);
  CPacket cancel;
  cancel.MakeCancelPacket(0);
  client->Send(cancel);
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_CANCELLED);
  // The connection goes on.
  client->Send(details);
  // The details fit in one packet with the flag 1, so the server needs no acknowledgement although
  // m_bAutoAck is still off.
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_FILEDETAIL);
}

// 2500 bytes of content and the item fill more than two bodies of 1024 bytes and fewer than three,
// so the file comes as IDs 0 and 1 with the flag 0 and ID 2 as the last.
TEST_F(FileServerTest, EachContentPacketWaitsForItsAcknowledgement) {
  WriteFile(R("three.bin"), RandomBytes(2500, 3));
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(2, R(), ""), 0);
  client->m_bAutoAck = false;
  CPacket ask;
  ask.MakeRequestFilePacket(Item("three.bin", DIRITEM_OTHER), "three.bin");
  client->Send(ask);
  CPacket got;
  for (LONG id = 0; id < 2; ++id) {
    ASSERT_TRUE(client->Receive(got));
    EXPECT_EQ(got.GetName(), PACKET_FILEGET);
    EXPECT_EQ(got.GetID(), id);
    EXPECT_EQ(got.GetFlag(), PACKET_MORE);
    // The 200 ms without a packet show that the server really stops until Ack; this would fail if
    // it sent ahead.
    EXPECT_FALSE(client->Receive(got, 200));  // nothing more before the ack
    client->Ack();
  }
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetID(), 2);
  EXPECT_EQ(got.GetFlag(), PACKET_LAST);
  CPacket answer;
  // The last content packet is answered with packet 14, and only then does the server report the
  // end of the fetch.
  answer.MakeFileGetAckPacket(0, nullptr);
  client->Send(answer);
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_FINISHED);
}

TEST_F(FileServerTest, SendsAFileToTheServer) {
  const std::string data = RandomBytes(5 * 1024 * 1024, 5);
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(1, "", S()), 0);
  CPacket packet;
  LONG id = 0;
  size_t at = 0;
  // Only the packet with ID 0 carries the item and the depth. They take room from its body, so it
  // holds less content than the later ones.
  packet.MakeFileGetPacketInit(0);
  packet.AddDirItem(Item("sent.bin", DIRITEM_OTHER));
  packet.AddLong(0);
  for (;;) {
    // Fills what is left of the packet's body or takes what is left of the data, whichever is
    // smaller.
    const size_t n = std::min<size_t>((size_t)packet.GetBufLeft(), data.size() - at);
    // The content is copied straight into the packet's buffer; AddBufLength then makes it part of
    // the body. Without that call the bytes would not be sent.
    memcpy(packet.GetBufReadStart(), data.data() + at, n);
    packet.AddBufLength((int)n);
    at += n;
    // Checked right after the copy, so the packet that takes the last bytes is itself ended as the
    // last one and no empty packet follows.
    if (at == data.size()) {
      packet.EndPacket();
      client->Send(packet);
      break;
    }
    client->Send(packet);
    CPacket ack;
    ASSERT_TRUE(client->Receive(ack));
    // The client waits here as the server does when it sends: no packet goes out before the one in
    // front of it was acknowledged.
    ASSERT_EQ(ack.GetName(), PACKET_ACKNOWLEDGE);
    packet.MakeFileGetPacketInit(++id);
  }
  // Set to a text the server does not send, so that the empty message below must have come from
  // the answer.
  std::string message = "unset";
  EXPECT_EQ(client->FileAnswer(&message, PACKET_FILEGETACK), 0);
  EXPECT_EQ(message, "");
  // EXPECT_TRUE keeps a failure from printing 5 MB of binary data.
  EXPECT_TRUE(ReadFile(S("sent.bin")) == data);
}

TEST_F(FileServerTest, CopiesATreeOnTheServerWithNoticesAndProgress) {
  WriteFile(R("tree/a.bin"), RandomBytes(3000, 1));
  WriteFile(R("tree/sub/b.bin"), RandomBytes(100, 2));
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(3, R(), S()), 0);
  CPacket ask;
  ask.MakeRequestFilePacket(Item("tree", DIRITEM_FOLDER), "tree");
  client->Send(ask);
  int notices = 0, progress = 0, written = 0;
  CPacket got;
  while (client->Receive(got)) {
    if (got.GetName() == PACKET_FILERANGE) ++notices;
    if (got.GetName() == PACKET_PROGRESS) {
      // A progress packet gives the bytes of one step, not a running total, so they are added up:
      // 3000 + 100 = 3100 for both files. A WORD is enough, as a step is at most 1024 bytes.
      WORD count = 0;
      got.GetWord(count);
      written += count;
      ++progress;
    }
    EXPECT_NE(got.GetName(), PACKET_FILEERROR);
    if (got.GetName() == PACKET_FINISHED) break;
  }
  EXPECT_EQ(got.GetName(), PACKET_FINISHED);
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(written, 3100);
  EXPECT_EQ(progress, 4);  // 1024 + 1024 + 952, then 100
  EXPECT_EQ(ReadFile(S("tree/a.bin")), ReadFile(R("tree/a.bin")));
  EXPECT_EQ(ReadFile(S("tree/sub/b.bin")), ReadFile(R("tree/sub/b.bin")));
}

// Fetches `name` in mode 2 on a new client; the data received.
std::string FetchOne(UINT port, const std::string& folder, const std::string& name) {
  // Opens its own connection and shares nothing with other calls, so it can run on many threads at
  // once. "refused" and "missing" stand in for data and cannot equal the random content the
  // callers compare with.
  CFileClient client(port);
  std::string rights, message;
  LONG code = -1;
  client.Verify("alice", "Secret1", &rights, &code, &message);
  if (client.Folders(2, folder, "") != 0) return "refused";
  CPacket ask;
  ask.MakeRequestFilePacket(Item(name, DIRITEM_OTHER), name.c_str());
  client.Send(ask);
  CFetch fetch;
  ReceiveFetch(client, fetch);
  return fetch.files.count(name) ? fetch.files[name] : "missing";
}

TEST_F(FileServerTest, TwentyClientsAtOnceAndAStalledOneDelaysNobody) {
  const std::string data = RandomBytes(1024 * 1024, 20);
  WriteFile(R("one.bin"), data);
  // The shortened 3-second wait for acknowledgements applies to all clients here and lets the
  // stalled one be dropped within the test.
  const UINT port = StartServer(3000);
  {
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&] {
        // The threads just count matches; the result is checked once after all of them have been
        // joined.
        if (FetchOne(port, R(), "one.bin") == data) ++same;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(same, 20);
  }
  auto timed = [&] {
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(FetchOne(port, R(), "one.bin") == data);
    return (double)(GetTickCount64() - start) / 1000.0;
  };
  // The time of one fetch on an otherwise idle server, against which the fetch beside the stalled
  // client is measured.
  const double alone = timed();
  // A client that stops acknowledging in the middle of its fetch.
  auto stalled = Client();
  ASSERT_EQ(stalled->Folders(2, R(), ""), 0);
  stalled->m_bAutoAck = false;
  CPacket ask;
  ask.MakeRequestFilePacket(Item("one.bin", DIRITEM_OTHER), "one.bin");
  stalled->Send(ask);
  CPacket got;
  // The hundredth packet is received but not acknowledged, so the server is left waiting in the
  // middle of the file: 1 MB needs more than 1024 packets.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(stalled->Receive(got));
    if (i < 99) stalled->Ack();
  }
  // The server's wait began when it sent the hundredth packet, slightly before this moment, which
  // is why the check at the end asks for more than 2.8 seconds and not for the full 3.
  const ULONGLONG stallStart = GetTickCount64();
  const double beside = timed();
  // The second of slack covers ordinary variation; had the stalled wait blocked the loop, the
  // fetch would have taken about 3 seconds longer.
  EXPECT_LT(beside, alone + 1.0) << "alone " << alone;
  // While it waits, the loop sleeps.
  const ULONGLONG before = m_listener->LoopWakeups();
  usleep(1000000);
  // A loop that polled every 50 ms would wake about 20 times in this second. A handful at most
  // shows that a waiting step costs no wake-ups.
  EXPECT_LE(m_listener->LoopWakeups() - before, 5u);
  // It loses its connection at the shortened wait.
  EXPECT_TRUE(stalled->ClosedWithin(5000));
  const double waited = (double)(GetTickCount64() - stallStart) / 1000.0;
  EXPECT_GT(waited, 2.8);
  WaitForClients(0);
}

TEST_F(FileServerTest, ConfinementRefusesEveryWayOut) {
  WriteFile(R("inside.txt"), "in");
  WriteFile((m_root / "outside/secret.txt").string(), "out");
  // Both links lie inside the served folder and point out of it, so the names that use them look
  // harmless and can be refused only after the links are resolved.
  fs::create_symlink(m_root / "outside", R("linkout"));
  fs::create_symlink(m_root / "outside/secret.txt", R("fileout"));
  WriteFile(R("keep/k.txt"), "k");
  StartServer();
  auto alice = Client();
  auto bob = Client("bob", "Pw2");
  const std::string outside = (m_root / "outside").string();

  // One request that must be refused, the client that sends it, and the packet, code and exact
  // message expected in return.
  struct CCase {
    const char* what;
    std::function<void(CFileClient&)> send;
    CFileClient* client;
    PACKET_NAME answer;
    LONG code;
    std::string message;
  };
  auto fetch = [](std::string name) {
    // The name is captured by value, because the returned function runs long after the argument of
    // `fetch` is gone; `del` does the same.
    return [name](CFileClient& c) {
      CPacket p;
      p.MakeRequestFilePacket(Item(name, DIRITEM_OTHER), "x");
      c.Send(p);
    };
  };
  auto del = [](std::string name, LONG folder) {
    return [name, folder](CFileClient& c) {
      CPacket p;
      p.MakeDeleteFilePacket(name.c_str(), folder);
      c.Send(p);
    };
  };
  // The rename requests capture this by reference, so it must live as long as `cases`.
  const std::string rFolder = R();
  const std::vector<CCase> cases = {
      {"dot-dot", fetch("..\\outside\\secret.txt"), alice.get(), PACKET_FILEERROR, FILEERR_OPENFILE,
       "不能打开文件..\\outside\\secret.txt"},
      {"absolute", fetch((m_root / "outside/secret.txt").string()), alice.get(), PACKET_FILEERROR,
       FILEERR_OPENFILE, "不能打开文件" + (m_root / "outside/secret.txt").string()},
      {"drive", fetch("C:\\etc\\passwd"), alice.get(), PACKET_FILEERROR, FILEERR_OPENFILE,
       "不能打开文件C:\\etc\\passwd"},
      {"link to a file out", fetch("fileout"), alice.get(), PACKET_FILEERROR, FILEERR_OPENFILE,
       "不能打开文件fileout"},
      {"through a folder link", fetch("linkout\\secret.txt"), alice.get(), PACKET_FILEERROR, FILEERR_OPENFILE,
       "不能打开文件linkout\\secret.txt"},
      {"delete without d", del("inside.txt", 0), bob.get(), PACKET_FILEERROR, FILEERR_DELETE,
       "不能删除文件inside.txt!"},
      {"delete up", del("..\\outside", 1), alice.get(), PACKET_FILEERROR, FILEERR_DELETE, "不能删除目录..\\outside!"},
      {"delete the root", del("", 1), alice.get(), PACKET_FILEERROR, FILEERR_DELETE, "不能删除目录!"},
      {"rename without c",
       [&](CFileClient& c) {
         CPacket p;
         p.MakeRenameFilePacket(rFolder.c_str(), "inside.txt", "moved.txt");
         c.Send(p);
       },
       bob.get(), PACKET_FILEERROR, FILEERR_RENAME, "不能将inside.txt重改名为moved.txt"},
      {"rename out",
       [&](CFileClient& c) {
         CPacket p;
         p.MakeRenameFilePacket(rFolder.c_str(), "inside.txt", "..\\outside\\moved.txt");
         c.Send(p);
       },
       alice.get(), PACKET_FILEERROR, FILEERR_RENAME, "不能将inside.txt重改名为..\\outside\\moved.txt"},
      {"rename over a file",
       [&](CFileClient& c) {
         CPacket p;
         p.MakeRenameFilePacket(rFolder.c_str(), "inside.txt", "keep\\k.txt");
         c.Send(p);
       },
       alice.get(), PACKET_FILEERROR, FILEERR_RENAME, "不能将inside.txt重改名为keep\\k.txt"},
      {"execute not allowed",
       [&](CFileClient& c) {
         CPacket p;
         p.MakeExecuteFilePacket(R("inside.txt").c_str());
         c.Send(p);
       },
       alice.get(), PACKET_FILEERROR, FILEERR_EXECUTE, "不能执行文件" + R("inside.txt")},
  };
  // The names in the cases are relative to the source folder, so both clients fix res/R first.
  for (CFileClient* c : {alice.get(), bob.get()}) ASSERT_EQ(c->Folders(2, R(), ""), 0);
  // The cases run in order on two connections, so they also show that a refusal leaves the
  // connection in service. Each message repeats the name as the client gave it, not the resolved
  // path.
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.send(*c.client);
    std::string message;
    EXPECT_EQ(c.client->FileAnswer(&message, c.answer), c.code);
    EXPECT_EQ(message, c.message);
  }
  // The folders of packet 7: a mode 3 source outside, a read-only
  // resource as destination, a folder link out.
  std::string message;
  EXPECT_EQ(alice->Folders(3, outside, S(), &message), FILEERR_OPENDIR);
  EXPECT_EQ(message, "不能打开目录" + outside + "!");
  // Resource O grants only "r", which is not enough for a destination folder, even for alice with
  // all letters.
  EXPECT_EQ(alice->Folders(1, "", "/G/O\\", &message), FILEERR_OPENDIR);
  EXPECT_EQ(alice->Folders(2, R("linkout"), "", &message), FILEERR_OPENDIR);
  EXPECT_EQ(alice->Folders(1, "", "/G/R\\..\\..\\outside", &message), FILEERR_OPENDIR);
  // Nothing changed on disk.
  EXPECT_EQ(ReadFile(R("inside.txt")), "in");
  EXPECT_EQ(ReadFile(m_root / "outside/secret.txt"), "out");
  EXPECT_EQ(ReadFile(R("keep/k.txt")), "k");
  EXPECT_FALSE(fs::exists(R("moved.txt")));
  EXPECT_FALSE(fs::exists(m_root / "outside/moved.txt"));
  // A send whose target climbs out is refused as an uncreatable file.
  ASSERT_EQ(alice->Folders(1, "", S()), 0);
  CPacket up;
  up.MakeFileGetPacketInit(0);
  // From res/S two steps up lead to the root, so this name points into the existing folder
  // "outside"; the refusal is due to the climb and not to a missing folder.
  up.AddDirItem(Item("..\\..\\outside\\planted.txt", DIRITEM_OTHER));
  up.AddLong(0);
  up.EndPacket();
  alice->Send(up);
  // A file that cannot be created is reported in packet 14, the answer the sender waits for, and
  // not in packet 21.
  EXPECT_EQ(alice->FileAnswer(&message, PACKET_FILEGETACK), 5);
  EXPECT_EQ(message, "不能创建文件..\\..\\outside\\planted.txt");
  EXPECT_FALSE(fs::exists(m_root / "outside/planted.txt"));
  // A rename inside, with "c", works.
  CPacket rename;
  // The folder is given here by group and resource name instead of by its path on disk; both forms
  // are accepted.
  rename.MakeRenameFilePacket("/G/R\\", "inside.txt", "moved.txt");
  alice->Send(rename);
  // A successful rename is also answered with packet 21, with the code 0.
  EXPECT_EQ(alice->FileAnswer(&message), 0);
  EXPECT_TRUE(fs::exists(R("moved.txt")));
}

TEST_F(FileServerTest, ExecuteRunsOnlyAnAllowedProgramWithoutAShell) {
  // The name holds a space and a ";". Passed through a shell it would be split, and "touch pwned"
  // would run as a second command; the two checks for "pwned" below show that this does not
  // happen.
  const std::string program = R("run me;touch pwned");
  WriteFile(program, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\n");
  fs::permissions(program, fs::perms::owner_all);
  StartServer();
  auto client = Client();
  CPacket run;
  run.MakeExecuteFilePacket(program.c_str());
  client->Send(run);
  std::string message;
  // The list of programs is empty after the start, so even a program alice has full rights to is
  // refused.
  EXPECT_EQ(client->FileAnswer(&message), FILEERR_EXECUTE);
  // The list is a plain vector that the loop thread reads without a lock, so the change is run on
  // that thread.
  m_listener->Loop().Call([&] { m_listener->SetAllowedPrograms({program}); });
  client->Send(run);
  EXPECT_EQ(client->FileAnswer(&message), 0);
  // The answer 0 says that the program was started, not that it has ended, so its output file is
  // awaited for up to 2 seconds.
  for (int i = 0; i < 200 && !fs::exists(R("ran.txt")); ++i) usleep(10000);
  EXPECT_EQ(ReadFile(R("ran.txt")), "ran\n");
  EXPECT_FALSE(fs::exists(R("pwned")));
  EXPECT_FALSE(fs::exists(m_dir / "pwned"));
  // bob lacks "r"-un? He holds "r": but the program must be listed, and a
  // path out of the served folders never runs.
  CPacket out;
  out.MakeExecuteFilePacket("/bin/true");
  client->Send(out);
  EXPECT_EQ(client->FileAnswer(&message), FILEERR_EXECUTE);
}

TEST_F(FileServerTest, DeletesDepthFirstAndStopsAtAFileItCannotDelete) {
  WriteFile(R("d/a.txt"), "a");
  WriteFile(R("d/s/b.txt"), "b");
  WriteFile(R("d/s/t/c.txt"), "c");
  // The link sits inside the tree to be deleted; a walk that followed it would empty "outside".
  fs::create_symlink(m_root / "outside", R("d/s/link"));
  WriteFile((m_root / "outside/keep.txt").string(), "k");
  StartServer();
  auto client = Client();
  ASSERT_EQ(client->Folders(2, R(), ""), 0);
  CPacket del;
  del.MakeDeleteFilePacket("d", 1);
  client->Send(del);
  std::vector<std::string> notices;
  CPacket got;
  // Notices are collected in the order of arrival until the end packet, as the order is what is
  // tested.
  while (client->Receive(got) && got.GetName() != PACKET_FINISHED) {
    EXPECT_NE(got.GetName(), PACKET_FILEERROR);
    if (got.GetName() == PACKET_FILERANGE) {
      CDirItem item;
      got.GetDirItem(item);
      notices.push_back((const char*)item.m_strName);
    }
  }
  EXPECT_FALSE(fs::exists(R("d")));
  EXPECT_TRUE(fs::exists(m_root / "outside/keep.txt"));  // the link went, not its target
  // Every folder's notice comes after those of everything inside it.
  auto at = [&](const std::string& n) { return std::find(notices.begin(), notices.end(), n) - notices.begin(); };
  // Folders below the top are noticed with a trailing "\", the top as "d". A name without a notice
  // gets the index notices.size(); as the comparisons form a chain up to "d", the last entry, any
  // missing name makes one of them fail.
  EXPECT_LT(at("d\\s\\t\\c.txt"), at("d\\s\\t\\"));
  EXPECT_LT(at("d\\s\\t\\"), at("d\\s\\"));
  EXPECT_LT(at("d\\s\\"), at("d"));
  EXPECT_EQ(notices.back(), "d");

  // A read-only file stops the walk with 8.
  WriteFile(R("e/a.txt"), "a");
  WriteFile(R("e/b/ro.txt"), "r");
  WriteFile(R("e/b/z.txt"), "z");
  // On POSIX systems a file is removed by the rights on its folder, so the system would allow
  // this; the refusal has to come from how the server treats a read-only file.
  fs::permissions(R("e/b/ro.txt"), fs::perms::owner_read);
  del.MakeDeleteFilePacket("e", 1);
  client->Send(del);
  std::string message;
  EXPECT_EQ(client->FileAnswer(&message), FILEERR_DELETE);
  EXPECT_EQ(message, "不能删除文件e\\b\\ro.txt!");
  // PACKET_FINISHED still comes after the error, so a client can rely on it as the end of a delete
  // that failed as well.
  while (client->Receive(got) && got.GetName() != PACKET_FINISHED) {
  }
  EXPECT_EQ(got.GetName(), PACKET_FINISHED);
  EXPECT_TRUE(fs::exists(R("e/b/ro.txt")));
  EXPECT_TRUE(fs::exists(R("e/b/z.txt")));  // the walk stopped there
}

TEST_F(FileServerTest, BrokenStreamsAndByeInsideATransferDropTheConnection) {
  WriteFile(R("one.bin"), RandomBytes(100000, 9));
  // The 800 ms wait for acknowledgements lets the last of the four broken connections run into its
  // time-out quickly.
  StartServer(800);
  {
    // A body length of 1025.
    auto client = Client();
    // Bytes 2 and 3 give the length 1 + 4 * 256 = 1025, one more than a body may have. The
    // explicit 10 is needed because the header contains zero bytes. The full body follows, so the
    // server cannot be merely waiting for the rest.
    std::string bad("\x01\x00\x01\x04\x01\x00\x00\x00\x00\x00", 10);
    bad += std::string(1025, 'x');
    client->SendRaw(bad);
    EXPECT_TRUE(client->ClosedWithin(3000));
  }
  {
    // A stream cut inside a packet.
    auto client = Client();
    CPacket ask;
    ask.MakeAskDirPacket(0, R().c_str(), "", "");
    const std::string bytes = CFileClient::Bytes(ask);
    // The last 3 bytes are held back, and closing just the sending side tells the server that they
    // will not come, while the client can still see it close.
    client->SendRaw(bytes.substr(0, bytes.size() - 3));
    shutdown(client->m_fd, SHUT_WR);
    EXPECT_TRUE(client->ClosedWithin(3000));
  }
  {
    // Bye while the server waits for this client's acknowledgement.
    auto client = Client();
    ASSERT_EQ(client->Folders(2, R(), ""), 0);
    client->m_bAutoAck = false;
    CPacket ask;
    ask.MakeRequestFilePacket(Item("one.bin", DIRITEM_OTHER), "one.bin");
    client->Send(ask);
    CPacket got;
    ASSERT_TRUE(client->Receive(got));
    // Bye arrives in place of the awaited acknowledgement and must end the suspended fetch along
    // with the connection.
    client->SendEmpty(PACKET_BYE);
    EXPECT_TRUE(client->ClosedWithin(3000));
  }
  {
    // No acknowledgement within the shortened wait.
    auto client = Client();
    ASSERT_EQ(client->Folders(2, R(), ""), 0);
    client->m_bAutoAck = false;
    CPacket ask;
    ask.MakeRequestFilePacket(Item("one.bin", DIRITEM_OTHER), "one.bin");
    client->Send(ask);
    CPacket got;
    ASSERT_TRUE(client->Receive(got));
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(client->ClosedWithin(3000));
    // The lower bound shows that the server waited before it dropped the client. It lies below 800
    // because the wait began when the packet was sent, a little before `start`.
    EXPECT_GT(GetTickCount64() - start, 600u);
  }
  // The four connections above must be gone from the list first, or the wait for exactly one
  // client below would count them.
  WaitForClients(0);
  // Shutdown sends packet 3 to whoever is left.
  auto client = Client();
  WaitForClients(1);
  m_listener->DeleteContent();
  CPacket got;
  ASSERT_TRUE(client->Receive(got));
  EXPECT_EQ(got.GetName(), PACKET_SHUTDOWN);
  EXPECT_TRUE(client->ClosedWithin(3000));
}

TEST(FileServerMacroTest, ReplaceMacroAndDealProfileString) {
  // Both functions use nothing but their text and the two name members, so the socket needs
  // neither a listener nor a connection.
  CFileServerSocket socket(nullptr);
  socket.m_strUserName = "bob";
  struct CCase {
    const char* text;
    // "a%user%b%x" gives "a", "bob", "b" and then "x", whose "%" is dropped because the name is
    // left open. "%group%" gives nothing, as the group name is empty, and "%%" is an empty name
    // replaced by itself.
    const char* macro;
    const char* profile;
  } cases[] = {
      {"a%user%b%x", "abobbx", "abobbx)"},
      {"%USER%/%group%/%other%", "bob//other", "bob//other)"},
      {"plain", "plain", "plain)"},
      {"%%", "", ")"},
      {"d:\\%user% \\ )rest", "d:\\bob \\ )rest", "d:\\bob)"},
      {"x \\\\ ", "x \\\\ ", "x \\)"},
      {"", "", ")"},
      {"\xb1\x5c", "\xb1\x5c", "\xb1\x5c)"},  // a GBK pair ending in 0x5C is no "\"
  };
  for (const CCase& c : cases) {
    EXPECT_EQ(std::string(socket.ReplaceMacro(c.text)), c.macro) << c.text;
    EXPECT_EQ(std::string(socket.DealProfileString(c.text)), c.profile) << c.text;
  }
}

}  // namespace
