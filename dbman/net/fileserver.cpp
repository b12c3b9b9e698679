// The file server (see fileserver.h): the listener with its loop thread, the
// connection's framing and dispatch, and its steps as coroutines that the
// loop resumes on acknowledgements, answers, time-outs and yields.
#include "dbman/net/fileserver.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "commlib/src/os/win32/FileFinder.h"
#include "dbcore/service/diritem.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/password.h"
#include "dbman/manager/usermanage.h"
#include "platform/carchive.h"
#include "platform/process.h"

// Bytes from a client are cut into packets, and each packet either feeds the step that is waiting
// or starts a new one. Steps suspend instead of blocking, so one loop thread carries the sockets;
// other threads reach its state through m_loop.Call. Steps and handlers talk through m_wStatus and
// m_bConnected: a packet, a time-out or a failed send changes them, and the waiting step wakes to
// look. PACKET_DIRNAME has to come before transfers, because it fills the checked folders that
// every name is resolved under. Replies gather in m_out and leave as the socket takes them.
IMPLEMENT_DYNAMIC(CFileListeningSocket, CMsgSocket)
IMPLEMENT_DYNAMIC(CFileServerSocket, CMsgSocket)

namespace {

const UINT TIMER_WAIT = 1;
const UINT MSG_RESUME = 1;
const size_t OUTPUT_HIGH = 256 * 1024;  // a yield waits for the output below this
// SendFilePacket counts local copy packets against this and gives the loop a turn at the 64th,
// since a copy has no acknowledgement to wait for.
const int COPY_PACKETS_PER_YIELD = 64;
const size_t DEFERRED_LIMIT = 256;  // packets a step may leave waiting
// The most one OnReceive takes before it handles its input: four full reads of 16384 bytes.
// Without a limit a fast sender would hold the loop.
const int READ_CHUNK = 64 * 1024;

// These go to the client inside answer packets. MSG_RENAME takes two names, the other formats one,
// and MSG_ANONYMOUS is itself an argument for MSG_USER.
const char MSG_OPENDIR[] = "不能打开目录%s!";
const char MSG_MAKEDIR[] = "不能创建目录%s";
const char MSG_DIREXISTS[] = "目录%s已经存在";
const char MSG_EXECUTE[] = "不能执行文件%s";
const char MSG_USER[] = "不合法用户%s";
const char MSG_ANONYMOUS[] = "匿名用户";
const char MSG_CREATEFILE[] = "不能创建文件%s";
const char MSG_OPENFILE[] = "不能打开文件%s";
const char MSG_DELETEFILE[] = "不能删除文件%s!";
const char MSG_DELETEDIR[] = "不能删除目录%s!";
const char MSG_RENAME[] = "不能将%s重改名为%s";
const char MSG_READ[] = "严重错误！%s读取错误！";
const char MSG_WRITE[] = "严重错误!不能写%s！";

// A null `b` selects the one-argument form, so a format with two "%s" needs a non-null `b`;
// RenameFile passes "" in place of a null name for this reason.
CString Text(const char* format, const char* a, const char* b = nullptr) {
  CString text;
  if (b)
    text.Format(format, a, b);
  else
    text.Format(format, a);
  return text;
}

// Compares the whole value, unlike the waits, which test m_wStatus against a mask of several
// status bits.
bool IsFailedOrCancelled(WORD status) { return status == FILESTATUS_CANCELLED || status == FILESTATUS_FAILED; }

// 1 when `path` is `folder` or lies below it (both absolute, "/" separated).
bool LiesUnder(const std::string& path, const std::string& folder) {
  // The general test below looks for a "/" just after the folder, which fails for the root: in
  // "/a" the character at index 1 is "a".
  if (folder == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix must be a separator, otherwise "/data/ab" would count as lying
  // under "/data/a".
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// realpath resolves links and needs the path to exist. An empty result stands for any failure, and
// callers treat it as a refusal.
std::string RealPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The byte after a lead byte can be 0x5C, the code of "\", so scans for separators have to step
// over pairs. The cast matters where char is signed: 0x81 would compare as negative.
bool IsLeadByte(char c) { return (unsigned char)c >= 0x81 && (unsigned char)c <= 0xFE; }

// The last character is a "\" (not the second byte of a GBK character).
bool EndsWithBackslash(const char* text) {
  bool last = false;
  for (const char* p = text; *p; ++p) {
    last = *p == '\\';
    // For the bytes 0x81 0x5C the pair is skipped and the result stays false, although the final
    // byte equals "\". A lead byte right before the terminator has no partner and counts as a
    // single character.
    if (IsLeadByte(*p) && p[1]) {
      ++p;
      last = false;
    }
  }
  return last;
}

// A name from the network, relative to a checked folder: "\" and "/" both
// separate; no leading separator, no drive, no ".."; "." and empty parts go.
bool RelativeName(const char* name, std::string& relative) {
  relative.clear();
  if (!name) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name[0] && name[1] == ':') return false;
  std::string part;
  // The terminator is handled as one more separator, so the last part gets the same checks as the
  // others. "a\.\b/" becomes "a/b", and "a/../b" is refused rather than shortened to "b".
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (part == "..") return false;
      if (!part.empty() && part != ".") {
        if (!relative.empty()) relative += '/';
        relative += part;
      }
      part.clear();
      if (!*p) break;
    } else {
      part += *p;
      // Copying both bytes at once keeps a second byte of 0x5C from splitting the name in the
      // middle of a character.
      if (IsLeadByte(*p) && p[1]) part += *++p;  // a GBK pair is one character
    }
  }
  return true;
}

// The path that `name` names under the real folder `folder`, with its
// folder part resolved; false when the name is refused, its folder part is
// missing or leaves `folder`, or the entry itself is a link that leads out
// (or nowhere). The last part is not resolved, so a link inside is named,
// not followed. An empty name is the folder itself only when allowed. A
// caller that only removes the entry may take a link wherever it points.
bool ResolveUnder(const CString& folder, const char* name, CString& out, bool allowEmpty = false,
                  bool anyLink = false) {
  const std::string base((const char*)folder);
  std::string relative;
  // An empty base means that no folder was accepted: SendDirNameAck and CheckFolder leave the
  // string empty on refusal, and every name then fails here.
  if (base.empty() || !RelativeName(name, relative)) return false;
  if (relative.empty()) {
    if (!allowEmpty) return false;
    out = base.c_str();
    return true;
  }
  // With base "/d" and the name "a\b\c.txt" the parent path is "/d/a/b" and the leaf "c.txt";
  // without a separator the base itself is the parent.
  const size_t cut = relative.rfind('/');
  const std::string parentPath = cut == std::string::npos ? base : base + "/" + relative.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);
  const std::string parent = RealPathOf(parentPath);
  // The test is made on the resolved parent, so a link in the middle of the name that leads out of
  // the base is caught although the text of the name looks harmless.
  if (parent.empty() || !LiesUnder(parent, base)) return false;
  const std::string full = parent + "/" + leaf;
  struct stat entry;
  // A failing lstat is no refusal: the entry may not exist yet, as when a file or folder is about
  // to be created.
  if (!anyLink && lstat(full.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    const std::string target = RealPathOf(full);
    if (target.empty() || !LiesUnder(target, base)) return false;
  }
  out = full.c_str();
  return true;
}

// The item of one existing path (its name as given), or false.
bool ItemOfPath(const CString& path, const char* name, CDirItem& item) {
  FileFinder find;
  if (!find.FindFirst(path)) return false;
  item.InitFromFile(find);
  // The caller's name, which may have several parts, replaces the one from the search, so the
  // client can match the answer to what it asked for.
  item.m_strName = name;
  item.m_strAlias = name;
  return true;
}

// A link to a directory has `folder` false and `skipped` true. Transfers go by `skipped`, while
// deletion goes by `folder` alone and so removes a link like a file.
struct CEntry {
  CDirItem item;
  bool folder;
  bool skipped;  // hidden, system, read-only or a link
  bool link;
};

// The entries of a real folder other than "." and "..".
std::vector<CEntry> ListFolder(const CString& folder, const char* pattern = "*") {
  // The whole list is gathered before returning, so a caller can delete entries or suspend between
  // them without disturbing a search in progress.
  std::vector<CEntry> entries;
  FileFinder find;
  CString search = folder;
  search += "/";
  search += pattern;
  for (bool more = find.FindFirst(search); more; more = find.FindNext()) {
    if (find.IsDots()) continue;
    CEntry entry;
    entry.item.InitFromFile(find);
    entry.link = find.IsSymLink();
    entry.folder = find.IsDirectory() && !entry.link;
    entry.skipped = find.IsHidden() || find.IsSystem() || find.IsReadOnly() || entry.link;
    entries.push_back(entry);
  }
  return entries;
}

// Folder names carry a trailing "\" so that an entry's name can simply be appended. A name whose
// last GBK pair ends in 0x5C still gets its own separator.
CString WithBackslash(const CString& name) { return EndsWithBackslash(name) ? name : name + "\\"; }

}  // namespace

// Assigning an empty CFileStep is how a connection destroys its step's frame. The source gives up
// its handle so that one frame is not destroyed twice, and the self-check keeps a step from
// destroying itself.
CFileStep& CFileStep::operator=(CFileStep&& other) noexcept {
  if (this != &other) {
    if (m_handle) m_handle.destroy();
    m_handle = other.m_handle;
    other.m_handle = nullptr;
  }
  return *this;
}

// ---- listener -----------------------------------------------------------------------

CFileListeningSocket::CFileListeningSocket() { SetLoop(&m_loop); }

// The thread has to be joined before the members go, since destroying a joinable std::thread
// terminates the process.
CFileListeningSocket::~CFileListeningSocket() { Stop(); }

// The clients and the listening socket are released on the loop thread while it still runs; only
// then is the loop told to quit and joined. A second call finds no joinable thread and does
// nothing.
void CFileListeningSocket::Stop() {
  if (!m_thread.joinable()) return;
  m_loop.Call([this] {
    DeleteContent();
    Detach();
  });
  m_bListening = false;
  m_loop.Quit();
  m_thread.join();
  m_thread = std::thread();
}

int CFileListeningSocket::Start(UINT port, const char* address) {
  if (m_thread.joinable()) return 0;
  // The loop must be running before the Call below, which hands the socket's creation to the loop
  // thread and waits for the outcome.
  m_thread = std::thread([this] { m_loop.Run(); });
  int started = 0;
  const std::string where(address ? address : "");
  m_loop.Call([&] {
    if (Create(port, where.empty() ? nullptr : where.c_str(), FD_ACCEPT) && Listen(5)) {
      CString name;
      // The port is read back from the bound socket, so after a start on port 0 m_nPort holds the
      // port the system chose.
      started = GetSockName(name, m_nPort);
    }
    if (!started) Detach();
  });
  // A failed start ends the thread again, so the object is back in its stopped state and Start can
  // be tried once more.
  if (!started) {
    m_loop.Quit();
    m_thread.join();
    m_thread = std::thread();
  }
  m_bListening = started != 0;
  return started;
}

// The login runs on the loop thread when there is one, because new connections copy m_anonymUser
// there. Connections that are already open keep the user they copied. Without a user manager the
// result is DBERROR_USER, and a failed login leaves the earlier anonymous user in place.
int CFileListeningSocket::SetAnonymUser(const char* account, const char* password) {
  int result = DBERROR_USER;
  auto login = [&] {
    if (!g_pUserMan) return;
    CUser user;
    result = g_pUserMan->Login(&user, account, password, nullptr, nullptr);
    if (result == DBERROR_NULL) {
      m_anonymUser.CopyFrom(&user);
      m_bAnonymous = 1;
    }
  };
  if (m_thread.joinable())
    m_loop.Call(login);
  else
    login();
  return result;
}

int CFileListeningSocket::ClientCount() {
  int count = 0;
  if (m_thread.joinable())
    m_loop.Call([&] { count = (int)m_clients.GetCount(); });
  else
    count = (int)m_clients.GetCount();
  return count;
}

ULONGLONG CFileListeningSocket::LoopWakeups() {
  ULONGLONG count = 0;
  m_loop.Call([&] { count = m_loop.Wakeups(); });
  return count;
}

void CFileListeningSocket::OnAccept(int /*error*/) {
  auto* connection = new CFileServerSocket(this);
  // Until it is accepted the connection is on no list, so it is simply deleted; once listed it
  // goes through CMsgSocket::Destroy.
  if (!Accept(*connection)) {
    delete connection;
    return;
  }
  connection->Init();
  m_clients.AddTail(connection);
}

void CFileListeningSocket::DeleteClient(CFileServerSocket* connection) {
  POSITION at = m_clients.Find(connection);
  // A connection that is no longer listed is left alone, which keeps it from being destroyed twice
  // when DeleteContent has already taken it off.
  if (!at) return;
  m_clients.RemoveAt(at);
  CMsgSocket::Destroy(connection);
}

void CFileListeningSocket::DeleteContent() {
  auto drop = [this] {
    while (!m_clients.IsEmpty()) {
      auto* connection = static_cast<CFileServerSocket*>(m_clients.RemoveHead());
      CPacket bye;
      // SendPacket lets PACKET_SHUTDOWN through even when m_bConnected is 0. A failing send only
      // clears that flag and does not call Drop, so the list being emptied here is not changed
      // underneath the loop.
      bye.Init(PACKET_SHUTDOWN, 0, 0, PACKET_LAST);
      connection->SendPacket(bye);
      CMsgSocket::Destroy(connection);
    }
  };
  if (m_thread.joinable())
    m_loop.Call(drop);
  else
    drop();
}

void CFileListeningSocket::LoadSettings(const char* iniPath) {
  char value[4096];
  // Settings are in seconds and results in milliseconds, the fallback included: "45" gives 45000.
  // An empty value, "0", "-3" or "45s" gives the fallback, because the whole text must be a
  // positive number.
  auto seconds = [&](const char* key, DWORD fallback) {
    CProfileBase::GetPrivateProfileStringA("SERVICE", key, "", value, sizeof value, iniPath);
    char* end = nullptr;
    const long n = strtol(value, &end, 10);
    return (*value && end && *end == '\0' && n > 0) ? (DWORD)n * 1000 : fallback;
  };
  m_dwAckWait = seconds("FILEACKWAIT", 30000);
  m_dwStepWait = seconds("FILESTEPWAIT", 600000);
  CProfileBase::GetPrivateProfileStringA("SERVICE", "FILEEXECUTE", "", value, sizeof value, iniPath);
  std::vector<std::string> programs;
  std::string one;
  // Splits at ";" and drops spaces around each entry but keeps those inside: " /a/b c ; /d" gives
  // "/a/b c" and "/d". Empty entries vanish, and the terminator closes the last one.
  for (const char* p = value;; ++p) {
    if (*p == ';' || *p == '\0') {
      while (!one.empty() && one.back() == ' ') one.pop_back();
      if (!one.empty()) programs.push_back(one);
      one.clear();
      if (!*p) break;
    } else if (!(one.empty() && *p == ' ')) {
      one += *p;
    }
  }
  SetAllowedPrograms(programs);
}

// Replaces the whole list. Entries go through MakeLocalPath, as the path in ExecuteFile does, so
// that the two can be compared as plain text; an entry it refuses is left out without notice.
void CFileListeningSocket::SetAllowedPrograms(const std::vector<std::string>& programs) {
  m_programs.clear();
  for (const std::string& program : programs) {
    CString local;
    if (MakeLocalPath(program.c_str(), local)) m_programs.push_back((const char*)local);
  }
}

// The match is exact and case-sensitive over the full path, and an empty list allows no program.
bool CFileListeningSocket::IsAllowedProgram(const char* realPath) const {
  for (const std::string& program : m_programs)
    if (program == realPath) return true;
  return false;
}

// ---- connection: lifetime and wire ---------------------------------------------------

CFileServerSocket::CFileServerSocket(CFileListeningSocket* listener) : m_pListener(listener) {
  // Each connection holds its own copy of the anonymous user, so a later SetAnonymUser reaches new
  // connections only.
  if (listener && listener->m_bAnonymous) m_user.CopyFrom(&listener->m_anonymUser);
}

CFileServerSocket::~CFileServerSocket() {
  // The handle points into a frame that m_step keeps alive, so it is cleared before that frame is
  // destroyed.
  m_waiter = nullptr;
  m_step = CFileStep();  // the suspended frames go before the files they may name
  m_deferred.clear();
  CloseSrcFile();
  CloseDstFile();
}

// m_bDropped lets the removal happen once. The handlers call this as their last act, since the
// listener destroys the connection from here.
void CFileServerSocket::Drop() {
  if (m_bDropped) return;
  m_bDropped = 1;
  m_bConnected = 0;
  if (m_pListener) m_pListener->DeleteClient(this);
}

void CFileServerSocket::OnReceive(int /*error*/) {
  bool closed = false;
  char buffer[16384];
  // A read that fills less than the buffer ends the loop early; full reads go on until READ_CHUNK
  // is reached, and what is left waits for the next event.
  for (int taken = 0; taken < READ_CHUNK;) {
    const int n = Receive(buffer, sizeof buffer);
    if (n > 0) {
      m_in.append(buffer, (size_t)n);
      taken += n;
      if (n < (int)sizeof buffer) break;  // drained; the loop reports more
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) break;
    closed = true;  // the peer closed, or the socket failed
    break;
  }
  // Complete packets that came before a close are still served.
  if (!DealWithInput() || closed) Drop();
}

void CFileServerSocket::OnClose(int /*error*/) { Drop(); }

void CFileServerSocket::OnSend(int /*error*/) {
  FlushOutput();
  // A step that yielded with too much output queued is resumed once m_out is below 262144 bytes,
  // not when it is empty, so the socket need not run dry in between.
  if (m_bDrainWait && m_out.size() < OUTPUT_HIGH) {
    m_bDrainWait = 0;
    ResumeWaiter();
  }
  if (!m_bConnected) Drop();
}

void CFileServerSocket::OnTimer(UINT id) {
  // A wait mask of 0 marks a yield, which has no time limit, so a timer event is ignored for it.
  if (id != TIMER_WAIT || !m_waiter || !m_waitMask) return;
  // A wait that runs out cancels the step and ends the connection.
  m_wStatus = FILESTATUS_CANCELLED;
  // Cleared before the step is resumed, so whatever the step still tries to send on its way out is
  // discarded and its loops end.
  m_bConnected = 0;
  ResumeWaiter();
  Drop();
}

void CFileServerSocket::OnMessage(UINT id) {
  // The posted message counts only while its yield is still pending; a step that now waits for a
  // status or for the output to drain must not be woken by it.
  if (id == MSG_RESUME && m_waiter && !m_waitMask && !m_bDrainWait) ResumeWaiter();
  if (!m_bConnected) Drop();
}

// Returns 0 when the connection has to end and 1 when it goes on. An incomplete packet stays in
// m_in until more bytes come.
int CFileServerSocket::DealWithInput() {
  for (;;) {
    const size_t available = m_in.size() - m_inUsed;
    if (available < (size_t)PACKET_WIRE_HEAD) break;
    const BYTE* head = reinterpret_cast<const BYTE*>(m_in.data()) + m_inUsed;
    // The body length stands in bytes 2 and 3 of the head, low byte first: 0x34 0x12 means 0x1234,
    // or 4660 bytes.
    const int length = head[2] | (head[3] << 8);
    if (length > PACKET_BODY_SIZE) return 0;  // a read that fails
    const size_t size = (size_t)PACKET_WIRE_HEAD + (size_t)length;
    if (available < size) break;
    auto packet = std::make_unique<CPacket>();
    try {
      CMemFile memory(reinterpret_cast<BYTE*>(m_in.data()) + m_inUsed, (UINT)size);
      CArchive ar(&memory, CArchive::load);
      packet->Serialize(ar);
    } catch (...) {
      return 0;
    }
    m_inUsed += size;
    m_bConnected = 1;
    // The acknowledgement goes out before the packet is handled, so the sender is not held up when
    // Handle only queues the packet behind a running step.
    if (packet->GetFlag() == PACKET_MORE) SendProcessPacket();
    // Taken now because the packet itself is moved into Handle, and the name is still needed to
    // recognise PACKET_BYE.
    const PACKET_NAME name = packet->GetName();
    Handle(std::move(packet));
    if (!m_bConnected || name == PACKET_BYE || IsDying() || m_bDropped) return 0;
  }
  if (m_inUsed == m_in.size()) {
    m_in.clear();
    m_inUsed = 0;
  } else if (m_inUsed > 65536) {
    // Used bytes at the front are cut off only past 64 KB while a partial packet remains, which
    // saves moving the rest of the buffer after every read.
    m_in.erase(0, m_inUsed);
    m_inUsed = 0;
  }
  return 1;
}

// Does not block and does not throw: the packet is appended to m_out behind earlier output, and
// any failure shows up as m_bConnected set to 0. Callers that go on after it have to look at that
// flag.
void CFileServerSocket::SendPacket(CPacket& packet) {
  if (!m_bConnected && packet.GetName() != PACKET_SHUTDOWN) return;
  try {
    CMemFile memory(PACKET_BODY_SIZE + 64);
    {
      // The archive is closed in its own scope so that everything it buffers is in the memory file
      // before the length is taken.
      CArchive ar(&memory, CArchive::store);
      packet.Serialize(ar);
      ar.Close();
    }
    m_out.append(reinterpret_cast<const char*>(memory.GetData()), (size_t)memory.GetLength());
  } catch (...) {
    m_bConnected = 0;
    return;
  }
  FlushOutput();
}

void CFileServerSocket::FlushOutput() {
  size_t sent = 0;
  while (sent < m_out.size()) {
    const int n = Send(m_out.data() + sent, (int)std::min<size_t>(m_out.size() - sent, 1 << 20));
    if (n > 0) {
      sent += (size_t)n;
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) break;
    // The connection is only marked here, not dropped, because a step further up the call may
    // still be using it; the event handlers see the flag afterwards and call Drop.
    m_bConnected = 0;  // a write that fails
    m_out.clear();
    AsyncSelect(FD_READ | FD_CLOSE);
    return;
  }
  m_out.erase(0, sent);
  // FD_WRITE is requested only while output is left over, so OnSend is called when there is
  // something to push.
  AsyncSelect(m_out.empty() ? (FD_READ | FD_CLOSE) : (FD_READ | FD_CLOSE | FD_WRITE));
}

void CFileServerSocket::SendProcessPacket() {
  CPacket ack;
  ack.Init(PACKET_ACKNOWLEDGE, 0, 0, PACKET_LAST);
  SendPacket(ack);
}

// A packet marked PACKET_MORE waits for PACKET_ACKNOWLEDGE up to AckWait; a last packet is sent
// without waiting. The packet is held by reference, so the caller must keep it alive while this is
// suspended.
CFileStep CFileServerSocket::SendPacketWait(CPacket& packet) {
  SendPacket(packet);
  if (packet.GetFlag() == PACKET_MORE) {
    // Turns a status left at FILESTATUS_ACKED by the previous packet back to running; otherwise
    // the wait below would be satisfied at once. The new acknowledgement cannot be missed, as it
    // arrives through the loop after this step suspends.
    SetStartFlag();
    co_await WaitUntil(FILESTATUS_ACKED | FILESTATUS_FAILED | FILESTATUS_CANCELLED, m_pListener->AckWait());
    SetEndFlag();
  }
  co_return m_wStatus;
}

// `asAck` sends the failure as the answer to a received file, otherwise it goes as a separate
// error packet. m_dwError is recorded here, but m_wStatus is left to the caller.
void CFileServerSocket::FileError(LONG code, const CString& message, int asAck) {
  m_dwError = (DWORD)code;
  CPacket answer;
  if (asAck)
    answer.MakeFileGetAckPacket(code, message);
  else
    answer.MakeFileErrorPacket(code, message);
  SendPacket(answer);
}

// ---- waits --------------------------------------------------------------------------

bool CFileServerSocket::CWait::await_ready() const noexcept {
  // No suspension when the result is already there. A local copy relies on this: SaveLocalFile has
  // set FILESTATUS_DONE before TransferLocalFile comes to its final wait.
  return (m_pSocket->m_wStatus & m_wMask) || !m_pSocket->m_bConnected;
}

// There is one waiter per connection. WaiterCheck resumes it on a matching status, OnTimer when
// the time runs out.
void CFileServerSocket::CWait::await_suspend(std::coroutine_handle<> step) {
  m_pSocket->m_waiter = step;
  m_pSocket->m_waitMask = m_wMask;
  m_pSocket->m_bWaiting = 1;
  m_pSocket->SetTimer(TIMER_WAIT, m_dwMilliseconds);
}

WORD CFileServerSocket::CWait::await_resume() {
  // Also reached without a suspension, when await_ready was true and no timer was started.
  m_pSocket->KillTimer(TIMER_WAIT);
  m_pSocket->m_bWaiting = 0;
  // A connection that ended under the wait cancels the step.
  if (!(m_pSocket->m_wStatus & m_wMask) && !m_pSocket->m_bConnected) m_pSocket->m_wStatus = FILESTATUS_CANCELLED;
  return m_pSocket->m_wStatus;
}

// A mask of 0 tells a yield from a status wait. With 256 KB or more queued, OnSend resumes the
// step after the output has drained; otherwise a posted message does, which gives other events a
// turn first.
void CFileServerSocket::CYield::await_suspend(std::coroutine_handle<> step) {
  m_pSocket->m_waiter = step;
  m_pSocket->m_waitMask = 0;
  if (m_pSocket->m_out.size() >= OUTPUT_HIGH)
    m_pSocket->m_bDrainWait = 1;
  else
    m_pSocket->PostMessage(MSG_RESUME);
}

void CFileServerSocket::ResumeWaiter() {
  if (!m_waiter) return;
  // The handle is copied and cleared before resuming, because the step may suspend again inside
  // resume() and register a new waiter that must not be wiped out.
  std::coroutine_handle<> step = m_waiter;
  m_waiter = nullptr;
  m_waitMask = 0;
  step.resume();
  if (m_step && m_step.Done()) StepEnded();
}

// Called after each status packet that arrives during a step. An acknowledgement does not wake a
// step that waits for done, failed or cancelled, since its bit is not in the mask.
void CFileServerSocket::WaiterCheck() {
  if (m_waiter && m_waitMask && ((m_wStatus & m_waitMask) || !m_bConnected)) ResumeWaiter();
}

// The finished frame is released first, so that Handle finds no step and can start the next one.
// Deferred packets are then handled until one of them suspends; when that step ends, this is
// called again and goes on with the rest.
void CFileServerSocket::StepEnded() {
  m_step = CFileStep();
  // Packets that came during the step, in their order.
  while (!m_step && !m_deferred.empty() && m_bConnected && !m_bDropped) {
    std::unique_ptr<CPacket> next = std::move(m_deferred.front());
    m_deferred.pop_front();
    Handle(std::move(next));
  }
}

// Starts nest: TransferLocalFile opens depth 1 and each SendPacketWait inside it depth 2. Only the
// outermost start clears the error and an old cancellation; an inner one keeps the cancellation so
// that the outer loop still sees it.
void CFileServerSocket::SetStartFlag() {
  if (m_wStartDepth == 0) {
    m_dwError = 0;
    m_wStatus = FILESTATUS_RUNNING;
    m_wStartDepth = 1;
    return;
  }
  if (m_wStatus != FILESTATUS_CANCELLED) m_wStatus = FILESTATUS_RUNNING;
  ++m_wStartDepth;
}

// A cancellation ends all nested levels at once, so the next start counts as outermost and begins
// with a fresh status. Further ends from the outer levels then find 0 and do not go below it.
void CFileServerSocket::SetEndFlag() {
  if (m_wStatus == FILESTATUS_CANCELLED)
    m_wStartDepth = 0;
  else if (m_wStartDepth > 0)
    --m_wStartDepth;
}

// ---- dispatch -----------------------------------------------------------------------

void CFileServerSocket::Handle(std::unique_ptr<CPacket> packet) {
  m_bConnected = 1;
  if (g_pUserMan && g_pUserMan->UserControl() && m_user.IsNull() && packet->GetName() != PACKET_VERIFYUSER) {
    // With m_bConnected at 0, DealWithInput returns 0 and OnReceive drops the connection.
    m_bConnected = 0;  // not verified: dropped without an answer
    return;
  }
  if (packet->GetName() == PACKET_BYE) return;
  if (m_step) {
    // One step at a time: what it waits for is applied now, the rest
    // waits until it has ended.
    packet->InitIterator();
    if (DealWithStatusPacket(*packet)) {
      WaiterCheck();
      return;
    }
    // The queue is bounded: with 256 packets already waiting, one more ends the connection instead
    // of taking more memory.
    if (m_deferred.size() >= DEFERRED_LIMIT) {
      m_bConnected = 0;
      return;
    }
    m_deferred.push_back(std::move(packet));
    return;
  }
  CFileStep step = DealWithPacket(std::move(packet));
  step.Start();
  // A step that ran through without suspending is finished here and its frame goes with the local
  // variable; a suspended one is kept in m_step until ResumeWaiter sees it done.
  if (!step.Done()) m_step = std::move(step);
}

// Applies the packets that report on a running step to m_wStatus and m_dwError. False means the
// packet is a request, which Handle then defers or dispatches.
bool CFileServerSocket::DealWithStatusPacket(CPacket& packet) {
  switch (packet.GetName()) {
    case PACKET_MKDIRACK: {
      LONG code = 0;
      packet.GetLong(code);
      m_dwError = (DWORD)code;
      m_wStatus = code ? FILESTATUS_FAILED : FILESTATUS_DONE;
      return true;
    }
    case PACKET_FILEGETACK: {
      LONG code = 0;
      // An empty body means the peer has stored the file; a body carries the error code and means
      // failure.
      if (packet.GetLength() == 0) {
        m_wStatus = FILESTATUS_DONE;
      } else {
        packet.GetLong(code);
        m_dwError = (DWORD)code;
        m_wStatus = FILESTATUS_FAILED;
      }
      return true;
    }
    case PACKET_CANCEL: {
      m_wStatus = FILESTATUS_CANCELLED;
      // The default of 1 leaves the files to the step. Only a cancel that carries 0 closes them at
      // once, which also makes the read loop in TransferLocalFile stop.
      LONG close = 1;
      if (packet.GetLong(close) && close == 0) {
        CloseSrcFile();
        CloseDstFile();
      }
      return true;
    }
    case PACKET_ACKNOWLEDGE:
      // A late acknowledgement must not cover up a cancellation or failure that the step has not
      // seen yet.
      if (m_wStatus != FILESTATUS_CANCELLED && m_wStatus != FILESTATUS_FAILED) m_wStatus = FILESTATUS_ACKED;
      return true;
    default:
      return false;
  }
}

CFileStep CFileServerSocket::DealWithPacket(std::unique_ptr<CPacket> owned) {
  // The packet is owned by the coroutine's parameter, so this reference stays valid while the step
  // is suspended.
  CPacket& packet = *owned;
  // Handle may have read from a packet before deferring it, so reading starts again at the
  // beginning.
  packet.InitIterator();
  if (DealWithStatusPacket(packet)) co_return m_wStatus;
  switch (packet.GetName()) {
    case PACKET_ASKDRIVE: {
      LONG handle = 0;
      CString rights;
      packet.GetLong(handle);
      packet.GetString(rights);
      co_await SendDirPacket(CString(), 1, (DWORD)handle, rights, CString());
      break;
    }
    case PACKET_ASKDIR: {
      CString path, rights, filter;
      LONG handle = 0;
      packet.GetString(path);
      packet.GetLong(handle);
      packet.GetString(rights);
      packet.GetString(filter);
      co_await SendDirPacket(path, 0, (DWORD)handle, rights, filter);
      break;
    }
    case PACKET_DIRNAME: {
      m_wStatus = FILESTATUS_RUNNING;
      m_dwError = 0;
      LONG mode = (LONG)m_dwMode;
      // A packet without a mode keeps the one in force. The mode and folders stay set for the
      // requests that follow, until the next PACKET_DIRNAME.
      if (packet.GetLong(mode)) m_dwMode = (DWORD)mode;
      CString unused, rights;
      packet.GetString(m_strSrcDir);
      packet.GetString(m_strDstDir);
      packet.GetString(unused);
      packet.GetString(rights);
      SendDirNameAck(rights);
      break;
    }
    case PACKET_ASKFILESTATE: {
      CDirItem item;
      CString name;
      LONG value = 0;
      packet.GetDirItem(item);
      packet.GetString(name);
      packet.GetLong(value);
      SendFileStatePacket(item, name, value);
      break;
    }
    case PACKET_MKDIR: {
      CDirItem item;
      LONG depth = 0, failIfExists = 0;
      packet.GetDirItem(item);
      packet.GetLong(depth);
      packet.GetLong(failIfExists);
      co_await MakeDir(item, depth, failIfExists);
      break;
    }
    case PACKET_FILEGET:
      SaveLocalFile(packet);
      break;
    case PACKET_REQUESTFILEDETAIL: {
      CString pattern, tag;
      packet.GetString(pattern);
      packet.GetString(tag);
      co_await SendFileDetailPacket(pattern, tag);
      break;
    }
    case PACKET_REQUESTFILE: {
      CDirItem item;
      CString target;
      packet.GetDirItem(item);
      packet.GetString(target);
      co_await TransferLocal(item, target);
      break;
    }
    case PACKET_DELETEFILE: {
      CString name;
      LONG folder = 0;
      packet.GetString(name);
      packet.GetLong(folder);
      Delete(name, folder);
      break;
    }
    case PACKET_RENAMEFILE: {
      CString folder, oldName, newName;
      packet.GetString(folder);
      packet.GetString(oldName);
      packet.GetString(newName);
      RenameFile(folder, oldName, newName);
      break;
    }
    case PACKET_EXECUTEFILE: {
      CString path;
      packet.GetString(path);
      ExecuteFile(path);
      break;
    }
    case PACKET_VERIFYUSER: {
      CString account, password;
      packet.GetString(account);
      packet.GetString(password);
      m_strUserName = account;
      VerifyUser(account, password);
      break;
    }
    default:
      break;
  }
  co_return m_wStatus;
}

// ---- listings and states ---------------------------------------------------------------

CString CFileServerSocket::CheckFolder(const char* path, const char* letters) {
  // An empty result stands for every refusal: no user manager, an empty path, a missing right, or
  // a path that is not an existing directory here. Callers need no other error value.
  if (!g_pUserMan || !path || !*path) return CString();
  CResource resource;
  CString real, file;
  if (!g_pUserMan->HasRight(&m_user, path, letters, &resource, &real, &file, 1)) return CString();
  // A group path names no folder; a one-file resource is no folder to work in.
  if (real.IsEmpty() || !file.IsEmpty()) return CString();
  CString local;
  if (!MakeLocalPath(real, local)) return CString();
  struct stat entry;
  if (stat(local, &entry) != 0 || !S_ISDIR(entry.st_mode)) return CString();
  return local;
}

CFileStep CFileServerSocket::SendDirPacket(CString path, int noPath, DWORD treeHandle, CString rights,
                                           CString filter) {
  CDirItemList list;
  const int listed = g_pUserMan && g_pUserMan->GetResource(&m_user, list, noPath ? nullptr : (const char*)path,
                                                           rights, filter.IsEmpty() ? nullptr : (const char*)filter, 1);
  if (!listed) {
    CPacket failed;
    failed.MakeChangeDirFailedPacket(path, 1);
    SendPacket(failed);
    co_return m_wStatus;
  }
  std::vector<CDirItem> items;
  list.InitIterator();
  while (CDirItem* item = list.GetNextItem()) {
    const DWORD type = item->GetItemType();
    const bool browsable = type == DIRITEM_FOLDER || type == DIRITEM_QBASE ||
                           (type >= DIRITEM_REMOVABLE && type <= DIRITEM_NETWORK) || type == DIRITEM_RESGROUP ||
                           type == DIRITEM_RESOURCE;
    // A non-zero tree handle asks for the nodes of a tree, so items that cannot be opened further,
    // such as plain files, are left out.
    if (treeHandle && !browsable) continue;
    items.push_back(*item);
  }
  co_return co_await SendItemPackets(std::move(items), PACKET_DIR, treeHandle, CString());
}

// The arguments are taken by value because they must outlive the suspensions between packets.
CFileStep CFileServerSocket::SendItemPackets(std::vector<CDirItem> items, PACKET_NAME name, DWORD treeHandle,
                                             CString tag) {
  LONG id = 0;
  CPacket packet;
  auto begin = [&] {
    if (name == PACKET_DIR)
      packet.MakeDirPacketInit(treeHandle, id);
    else
      packet.MakeFileDetailPacketInit(tag, id);
  };
  begin();
  for (const CDirItem& item : items) {
    if (packet.AddDirItem(item)) continue;
    // The item did not fit, so the packet is closed with the length it has and marked PACKET_MORE.
    // After its acknowledgement a new packet with the next id begins, and the same item is added
    // to that one.
    packet.Init(name, id, packet.GetLength(), PACKET_MORE);
    const WORD status = (WORD)co_await SendPacketWait(packet);
    if (IsFailedOrCancelled(status) || !m_bConnected) co_return m_wStatus;
    ++id;
    begin();
    packet.AddDirItem(item);  // an item always fits an empty packet
  }
  // Sent even when there are no items, so that the client receives a PACKET_LAST and knows the
  // list is complete.
  packet.Init(name, id, packet.GetLength(), PACKET_LAST);
  SendPacket(packet);
  co_return m_wStatus;
}

void CFileServerSocket::SendDirNameAck(const char* rights) {
  // Both folders are emptied first, so a refused request does not leave the folders of an earlier
  // one usable.
  m_strSrcReal.Empty();
  m_strDstReal.Empty();
  CString refused;
  bool failed = false;
  // A destination is written to and a source read from, whatever the
  // client asks for.
  auto check = [&](const CString& folder, const char* letter, CString& real) {
    CDBRight wanted(rights);
    wanted |= letter;
    real = CheckFolder(folder, wanted);
    if (real.IsEmpty() && !failed) {
      failed = true;
      refused = folder;
    }
  };
  // Mode 1 writes to the destination, mode 2 reads from the source and mode 3 copies between the
  // two here. A folder that the mode does not use stays empty, and names under it are refused.
  if (m_dwMode == 1 || m_dwMode == 3) check(m_strDstDir, "w", m_strDstReal);
  if (m_dwMode == 2 || m_dwMode == 3) check(m_strSrcDir, "r", m_strSrcReal);
  CPacket answer;
  if (failed) {
    // In mode 3 one refused folder takes the other with it; the answer names the first one
    // refused, which is the destination when both are.
    m_strSrcReal.Empty();
    m_strDstReal.Empty();
    m_dwError = FILEERR_OPENDIR;
    answer.MakeDirNameAckPacket(FILEERR_OPENDIR, Text(MSG_OPENDIR, refused));
  } else {
    answer.MakeDirNameAckPacket(FILEERR_NONE, nullptr);
  }
  SendPacket(answer);
}

void CFileServerSocket::SendFileStatePacket(const CDirItem& item, const char* name, LONG value) {
  CPacket answer;
  answer.MakeFileStatePacketInit(item);
  CString path;
  CDirItem own;
  // An empty name is allowed here and means the destination folder itself. When nothing exists
  // under the name, the answer carries just the item that was asked about.
  if (ResolveUnder(m_strDstReal, name, path, true) && ItemOfPath(path, name, own)) {
    answer.AddDirItem(own);
    answer.AddLong(value);
  }
  SendPacket(answer);
}

CFileStep CFileServerSocket::SendFileDetailPacket(CString pattern, CString tag) {
  std::vector<CDirItem> items;
  // A pattern names entries of the source folder only.
  if (!m_strSrcReal.IsEmpty() && pattern.FindOneOf("/\\") < 0 && pattern != "..") {
    for (CEntry& entry : ListFolder(m_strSrcReal, pattern.IsEmpty() ? "*" : (const char*)pattern))
      items.push_back(entry.item);
  }
  // A refused pattern is answered like one without matches, with a single empty last packet.
  co_return co_await SendItemPackets(std::move(items), PACKET_FILEDETAIL, 0, tag);
}

// ---- folders and files ------------------------------------------------------------------

int CFileServerSocket::MakeLocalDir(const char* name, CString* made) {
  // Three results: FILESTATUS_RUNNING for a folder made now, -1 for one that was there already,
  // FILESTATUS_FAILED for the rest. Parents are not created, since ResolveUnder needs the parent
  // to exist.
  CString path;
  if (!ResolveUnder(m_strDstReal, name, path)) return FILESTATUS_FAILED;
  if (made) *made = path;
  if (mkdir(path, 0777) == 0) return FILESTATUS_RUNNING;
  struct stat entry;
  // Only an existing folder counts as made; anything else failed.
  if (errno == EEXIST && stat(path, &entry) == 0 && S_ISDIR(entry.st_mode)) return -1;
  return FILESTATUS_FAILED;
}

// Modes 1 and 3 make the folder here; mode 2 asks the client to make it and waits up to StepWait
// for PACKET_MKDIRACK.
CFileStep CFileServerSocket::MakeDir(CDirItem item, LONG depth, LONG failIfExists) {
  if (m_dwMode == 1 || m_dwMode == 3) {
    const int made = MakeLocalDir(item.m_strName, nullptr);
    if (made == FILESTATUS_FAILED || (made == -1 && failIfExists)) {
      m_wStatus = FILESTATUS_FAILED;
      FileError(FILEERR_MAKEDIR, Text(made == -1 ? MSG_DIREXISTS : MSG_MAKEDIR, item.m_strName), 0);
      co_return FILESTATUS_FAILED;
    }
    // In a local copy no one waits for this answer, so only mode 1 sends it.
    if (m_dwMode == 1) {
      CPacket answer;
      answer.MakeMkDirAckPacket(FILEERR_NONE, item, depth);
      SendPacket(answer);
    }
    m_wStatus = FILESTATUS_DONE;
    co_return FILESTATUS_DONE;
  }
  if (m_dwMode == 2) {
    // Clears the FILESTATUS_DONE of the folder or file before, which would otherwise end the wait
    // below before the client has answered.
    SetStartFlag();
    CPacket ask;
    ask.MakeMkDirPacket(item, depth, failIfExists);
    SendPacket(ask);
    co_await WaitUntil(FILESTATUS_DONE | FILESTATUS_FAILED | FILESTATUS_CANCELLED, m_pListener->StepWait());
    SetEndFlag();
  }
  co_return m_wStatus;
}

// Stores one packet of a file: id 0 carries the item and opens the file, later ids append, and
// PACKET_LAST closes it. It serves both uploads from the client and, through SendFilePacket, the
// writing half of a local copy.
int CFileServerSocket::SaveLocalFile(CPacket& packet) {
  const int asAck = m_dwMode == 1;
  if (packet.GetID() == 0) {
    CDirItem item;
    LONG depth = 0;
    packet.GetDirItem(item);
    packet.GetLong(depth);
    if (m_dwMode == 3) {
      CPacket notice;
      notice.MakeFileRangePacket(item, 0, depth);
      SendPacket(notice);
    }
    CloseDstFile();
    m_bDstRefused = 0;
    m_strDstName = item.m_strName;
    CString path;
    if (!ResolveUnder(m_strDstReal, item.m_strName, path) ||
        !m_dstFile.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary)) {
      m_bDstRefused = 1;
      m_wStatus = FILESTATUS_FAILED;
      FileError(FILEERR_CREATEFILE, Text(MSG_CREATEFILE, item.m_strName), asAck);
      // A file that fits one packet has no further packets to skip, so the refusal ends with it.
      if (packet.GetFlag() == PACKET_LAST) m_bDstRefused = 0;
      return FILESTATUS_FAILED;
    }
  } else if (m_bDstRefused) {
    // The rest of a file that could not be created; its failure was answered.
    if (packet.GetFlag() == PACKET_LAST) m_bDstRefused = 0;
    m_wStatus = FILESTATUS_FAILED;
    return FILESTATUS_FAILED;
  }
  if (m_dstFile.IsOpen()) {
    // For the first packet this is what follows the item and depth read above; for later ones it
    // is the whole body.
    const int count = packet.GetUnDealedSize();
    try {
      if (count > 0) m_dstFile.Write(packet.GetBufWriteStart(), (UINT)count);
    } catch (...) {
      CloseDstFile();
      m_wStatus = FILESTATUS_FAILED;
      FileError(FILEERR_WRITE, Text(MSG_WRITE, m_strDstName), asAck);
      return FILESTATUS_FAILED;
    }
    if (m_dwMode == 3) {
      CPacket progress;
      progress.MakeProgressPacket((WORD)count);
      SendPacket(progress);
    }
  }
  if (packet.GetFlag() == PACKET_LAST) {
    CloseDstFile();
    if (m_dwMode == 1) {
      CPacket answer;
      answer.MakeFileGetAckPacket(FILEERR_NONE, nullptr);
      SendPacket(answer);
    }
    m_wStatus = FILESTATUS_DONE;
    return FILESTATUS_DONE;
  }
  return m_wStatus;
}

// Mode 3 writes the packet to the local destination, mode 2 sends it and waits for its
// acknowledgement unless it is the last. The packet belongs to the caller's frame, which stays
// alive across the wait.
CFileStep CFileServerSocket::SendFilePacket(CPacket& packet) {
  if (m_dwMode == 3) {
    SaveLocalFile(packet);
    // A copy never waits for the peer: let the loop serve the others now
    // and then.
    if (++m_nCopied >= COPY_PACKETS_PER_YIELD || m_out.size() >= OUTPUT_HIGH) {
      m_nCopied = 0;
      co_await CYield{this};
    }
  } else if (m_dwMode == 2) {
    co_await SendPacketWait(packet);
  }
  co_return m_wStatus;
}

CFileStep CFileServerSocket::TransferLocalFile(CDirItem item, CString target, LONG depth) {
  SetStartFlag();
  CPacket packet;
  packet.MakeFileGetPacketInit(0);
  CDirItem named = item;
  // The packet names the file as the receiver shall store it, while `item` keeps the source name
  // that is opened below.
  named.m_strName = target;
  packet.AddDirItem(named);
  packet.AddLong(depth);
  CString path;
  CloseSrcFile();
  if (!ResolveUnder(m_strSrcReal, item.m_strName, path) ||
      !m_srcFile.Open(path, CFile::modeRead | CFile::typeBinary)) {
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_OPENFILE, Text(MSG_OPENFILE, item.m_strName), 0);
    SetEndFlag();
    co_return FILESTATUS_FAILED;
  }
  struct stat entry;
  // The check is made on the open descriptor, so it concerns the very file that will be read.
  // Directories, pipes and devices are refused.
  if (fstat(m_srcFile.m_hFile, &entry) != 0 || !S_ISREG(entry.st_mode)) {
    CloseSrcFile();
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_OPENFILE, Text(MSG_OPENFILE, item.m_strName), 0);
    SetEndFlag();
    co_return FILESTATUS_FAILED;
  }
  // The size at the open tells the last packet; a file that changes under
  // the transfer is sent as far as it reads.
  const ULONGLONG size = (ULONGLONG)entry.st_size;
  ULONGLONG done = 0;
  LONG id = 0;
  for (;;) {
    bool atEnd = false, failed = false;
    try {
      while (packet.GetBufLeft() > 0 && done < size) {
        const UINT want = (UINT)std::min<ULONGLONG>((ULONGLONG)packet.GetBufLeft(), size - done);
        const UINT n = m_srcFile.Read(packet.GetBufReadStart(), want);
        if (n == 0) break;
        packet.AddBufLength((int)n);
        done += n;
      }
      // Room left in the packet means the file ended early. A file that exactly fills a packet is
      // at its end too, so no empty packet follows it, and an empty file is sent as one last
      // packet without data.
      atEnd = done >= size || packet.GetBufLeft() > 0;
    } catch (...) {
      failed = true;
    }
    if (failed || !m_srcFile.IsOpen()) {
      CloseSrcFile();
      m_wStatus = FILESTATUS_FAILED;
      FileError(FILEERR_READ, Text(MSG_READ, item.m_strName), 0);
      SetEndFlag();
      co_return FILESTATUS_FAILED;
    }
    if (atEnd) {
      packet.EndPacket();
      co_await SendFilePacket(packet);
      break;
    }
    co_await SendFilePacket(packet);
    // SendFilePacket can return after a cancel that also closed the source file, so the file is
    // tested along with the status.
    if (IsFailedOrCancelled(m_wStatus) || !m_bConnected || !m_srcFile.IsOpen()) break;
    packet.MakeFileGetPacketInit(++id);
  }
  CloseSrcFile();
  // The last packet was not waited for. In mode 2 the client's PACKET_FILEGETACK ends this wait;
  // in mode 3, or after a failure, the status is already set and it returns at once.
  co_await WaitUntil(FILESTATUS_DONE | FILESTATUS_FAILED | FILESTATUS_CANCELLED, m_pListener->StepWait());
  SetEndFlag();
  co_return m_wStatus;
}

CFileStep CFileServerSocket::TransferLocalDir(CDirItem item, CString target) {
  struct CQueued {
    CDirItem item;
    LONG depth;
  };
  // Folders are worked through breadth first, so each one is made before its files are sent and
  // before its subfolders come up.
  std::deque<CQueued> queue;
  queue.push_back(CQueued{item, 0});
  int result = m_wStatus;
  while (!queue.empty()) {
    CQueued folder = queue.front();
    queue.pop_front();
    CDirItem made = folder.item;
    if (folder.depth == 0) made.m_strName = target;
    // An existing folder is accepted, so a tree can be copied into one that is already there.
    result = co_await MakeDir(made, folder.depth, 0);
    if (IsFailedOrCancelled((WORD)result) || !m_bConnected) co_return result;
    CString real;
    if (!ResolveUnder(m_strSrcReal, folder.item.m_strName, real)) {
      m_wStatus = FILESTATUS_FAILED;
      FileError(FILEERR_OPENDIR, Text(MSG_OPENDIR, folder.item.m_strName), 0);
      co_return FILESTATUS_FAILED;
    }
    for (CEntry& entry : ListFolder(real)) {
      // Hidden, system and read-only entries stay; links are never followed.
      if (entry.skipped) continue;
      // The folder part ends in "\", so "a\" and "b.txt" give "a\b.txt". Depth is 0 for the top
      // folder and 2 for files directly in it, 1 for its subfolders and 3 for theirs.
      const CString relative = folder.item.m_strName + entry.item.m_strName;
      if (entry.folder) {
        CDirItem sub = entry.item;
        sub.m_strName = relative + "\\";
        queue.push_back(CQueued{sub, folder.depth + 1});
        continue;
      }
      CDirItem file = entry.item;
      file.m_strName = relative;
      result = co_await TransferLocalFile(file, relative, folder.depth + 2);
      if (IsFailedOrCancelled((WORD)result) || !m_bConnected) co_return result;
    }
  }
  co_return result;
}

CFileStep CFileServerSocket::TransferLocal(CDirItem item, CString target) {
  if (item.GetItemType() != DIRITEM_FOLDER) {
    co_await TransferLocalFile(item, target, 0);
  } else {
    item.m_strName = WithBackslash(item.m_strName);
    co_await TransferLocalDir(item, WithBackslash(target));
  }
  // A copy that failed or was cancelled may leave the destination open as well, so both files are
  // closed here.
  CloseSrcFile();
  CloseDstFile();
  CPacket end;
  // PACKET_FINISHED also follows a failure, which FileError has reported by then; only a
  // cancellation ends with PACKET_CANCELLED.
  end.Init(m_wStatus == FILESTATUS_CANCELLED ? PACKET_CANCELLED : PACKET_FINISHED, 0, 0, PACKET_LAST);
  SendPacket(end);
  co_return m_wStatus;
}

void CFileServerSocket::CloseSrcFile() {
  if (m_srcFile.IsOpen()) m_srcFile.Abort();
}

void CFileServerSocket::CloseDstFile() {
  if (m_dstFile.IsOpen()) m_dstFile.Abort();
}

// ---- delete, rename, execute -----------------------------------------------------------

void CFileServerSocket::Delete(const char* name, LONG folder) {
  m_wStatus = FILESTATUS_RUNNING;
  m_dwError = 0;
  // Deleting needs "d" on the source folder, checked now.
  m_strSrcReal = CheckFolder(m_strSrcDir, "d");
  int result;
  if (m_strSrcReal.IsEmpty()) {
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_DELETE, Text(folder ? MSG_DELETEDIR : MSG_DELETEFILE, name), 0);
    result = FILESTATUS_FAILED;
  } else {
    result = folder ? DeleteDir(name) : DeleteFileA(name);
  }
  // Success leaves the status at FILESTATUS_RUNNING, which ends with PACKET_FINISHED like a
  // reported failure does.
  m_wStatus = (WORD)result;
  CPacket end;
  end.Init(m_wStatus == FILESTATUS_CANCELLED ? PACKET_CANCELLED : PACKET_FINISHED, 0, 0, PACKET_LAST);
  SendPacket(end);
}

// On success m_wStatus is left as it was, so DeleteDir can tell from it after every entry whether
// to go on.
int CFileServerSocket::DeleteFileA(const CString& name) {
  CDirItem item;
  item.m_strName = name;
  CPacket notice;
  notice.MakeFileRangePacket(item, 1, -1);
  SendPacket(notice);
  CString path;
  struct stat entry;
  // A read-only file stays, as on the original system.
  const bool deletable = ResolveUnder(m_strSrcReal, name, path, false, true) && lstat(path, &entry) == 0 &&
                         !S_ISDIR(entry.st_mode) && (S_ISLNK(entry.st_mode) || (entry.st_mode & S_IWUSR));
  if (!deletable || unlink(path) != 0) {
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_DELETE, Text(MSG_DELETEFILE, name), 0);
  }
  return m_wStatus;
}

int CFileServerSocket::DeleteEmptyDir(const CString& path) {
  CDirItem item;
  item.m_strName = path;
  CPacket notice;
  notice.MakeFileRangePacket(item, 1, -1);
  SendPacket(notice);
  CString real;
  // rmdir removes empty folders only, so anything still inside makes this fail and the folder
  // stays.
  if (!ResolveUnder(m_strSrcReal, path, real) || rmdir(real) != 0) {
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_DELETE, Text(MSG_DELETEDIR, path), 0);
  }
  return m_wStatus;
}

int CFileServerSocket::DeleteDir(const CString& path) {
  CString real;
  struct stat entry;
  // lstat looks at the entry itself, so a link to a directory is refused here and its target is
  // not emptied.
  if (!ResolveUnder(m_strSrcReal, path, real) || lstat(real, &entry) != 0 || !S_ISDIR(entry.st_mode)) {
    m_wStatus = FILESTATUS_FAILED;
    FileError(FILEERR_DELETE, Text(MSG_DELETEDIR, path), 0);
    return m_wStatus;
  }
  // For "a" the prefix is "a\": a file inside is deleted as "a\b.txt" and a folder as "a\c\",
  // names that resolve under the same source folder again.
  const CString prefix = WithBackslash(path);
  for (CEntry& found : ListFolder(real)) {
    // A link is removed as an entry, never walked into.
    if (found.folder)
      DeleteDir(prefix + found.item.m_strName + "\\");
    else
      DeleteFileA(prefix + found.item.m_strName);
    // The first failure stops the whole deletion. What was removed before stays removed, and the
    // folders above are kept.
    if (IsFailedOrCancelled(m_wStatus) || !m_bConnected) return m_wStatus;
  }
  if (!IsFailedOrCancelled(m_wStatus)) DeleteEmptyDir(path);
  return m_wStatus;
}

int CFileServerSocket::RenameFile(const char* folder, const char* oldName, const char* newName) {
  // The folder comes with the request and is checked for "c" on its own, so the folders set by
  // PACKET_DIRNAME are neither needed nor changed.
  const CString real = CheckFolder(folder, "c");
  CString from, to;
  struct stat entry;
  // The new name must be free: a rename never replaces a file.
  const bool renamed = !real.IsEmpty() && ResolveUnder(real, oldName, from) && ResolveUnder(real, newName, to) &&
                       lstat(from, &entry) == 0 && lstat(to, &entry) != 0 && rename(from, to) == 0;
  if (!renamed) {
    FileError(FILEERR_RENAME, Text(MSG_RENAME, oldName ? oldName : "", newName ? newName : ""), 0);
    return FILESTATUS_FAILED;
  }
  CPacket answer;
  // Success is told with the same packet type as an error, carrying FILEERR_NONE.
  answer.MakeFileErrorPacket(FILEERR_NONE, nullptr);
  SendPacket(answer);
  return FILESTATUS_DONE;
}

void CFileServerSocket::ExecuteFile(const char* path) {
  bool started = false;
  CResource resource;
  CString real, file, local;
  // The path has to pass the user's "r" right and map to a local path before it is compared with
  // the list, so a listed program still needs a user who may read it.
  if (g_pUserMan && path && *path && g_pUserMan->HasRight(&m_user, path, "r", &resource, &real, &file, 1) &&
      !real.IsEmpty() && file.IsEmpty() && MakeLocalPath(real, local)) {
    struct stat entry;
    // Only a listed program runs, by itself: no shell, no arguments.
    started = m_pListener->IsAllowedProgram(local) && stat(local, &entry) == 0 && S_ISREG(entry.st_mode) &&
              ProcStartDetached(local);
  }
  if (!started) {
    FileError(FILEERR_EXECUTE, Text(MSG_EXECUTE, path ? path : ""), 0);
    return;
  }
  CPacket answer;
  answer.MakeFileErrorPacket(FILEERR_NONE, nullptr);
  SendPacket(answer);
}

// ---- verification and macros -----------------------------------------------------------

int CFileServerSocket::LoadUserInfo(const char* account, CUser& into) {
  return g_pUserMan ? g_pUserMan->LoadUser(&into, account) : 0;
}

int CFileServerSocket::VerifyUser(const char* account, const char* password) {
  CPacket answer;
  if ((!account || !*account) && m_user.IsNull()) {
    answer.MakeVerifyUserAckPacket("", FILEERR_USER, Text(MSG_USER, MSG_ANONYMOUS));
    SendPacket(answer);
    return 0;
  }
  // The account is loaded aside: a failed verification keeps the user.
  CUser scratch;
  const int loaded = LoadUserInfo(account, scratch);
  if (loaded) {
    const char* stored = scratch.Password();
    if (!stored || CheckPassword(stored, password)) {
      m_user.CopyFrom(&scratch);
      // A missing rights text is sent as an empty one.
      const char* rights = m_user.Rights();
      answer.MakeVerifyUserAckPacket(rights ? rights : "", FILEERR_NONE, nullptr);
      SendPacket(answer);
      return 1;
    }
  }
  m_dwError = FILEERR_USER;
  answer.MakeVerifyUserAckPacket("", FILEERR_USER, Text(MSG_USER, account ? account : ""));
  SendPacket(answer);
  return loaded;
}

CString CFileServerSocket::ReplaceMacro(const char* text) const {
  CString out;
  if (!text) return out;
  // With the user name "ann", "a%User%b%x%" becomes "aannbx": the known names match in any case,
  // an unknown one stays without its "%" signs, and "%%" adds nothing.
  for (const char* p = text; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* end = strchr(p + 1, '%');
    if (!end) {
      out += p + 1;  // open at the end: kept without its "%"
      break;
    }
    const CString name(p + 1, (int)(end - p - 1));
    if (name.CompareNoCase("user") == 0)
      out += m_strUserName;
    else if (name.CompareNoCase("group") == 0)
      out += m_strGroupName;
    else
      out += name;
    p = end + 1;
  }
  return out;
}

CString CFileServerSocket::DealProfileString(const char* text) const {
  CString part(text ? text : "");
  const int close = part.Find(')');
  if (close >= 0) part = part.Left(close);
  part.TrimRight(' ');
  if (EndsWithBackslash(part)) {
    part = part.Left(part.GetLength() - 1);
    part.TrimRight(' ');
  }
  part += ")";
  // Macros are replaced last, so a ")" or "\" within the user or group name is not cut off.
  return ReplaceMacro(part);
}
