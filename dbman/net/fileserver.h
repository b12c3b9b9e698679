// The file server: CFileListeningSocket accepts connections on the file
// port and owns one CFileServerSocket per connection; all of them live on
// the listener's own loop thread (platform/msgsocket.h). A connection speaks
// the file-service packets (dbcore/service/packet.h) and lists, fetches,
// sends, copies, deletes, renames and starts files under its user's rights.
//
// Flow control: every packet sent with the flag 0 waits for the peer's
// acknowledgement (packet 29, empty, flag 1); every packet received with the
// flag 0 is acknowledged at once. A wait never runs the loop inside itself:
// each operation that waits is a coroutine (CFileStep) that the loop resumes
// when the awaited packet, a time-out or the connection's end comes, so one
// connection's wait delays no other connection.
//
// Paths: packet 7 fixes a source and a destination folder, each checked with
// the user manager (confined to the served folders) and resolved to its real
// folder. Every name a packet gives is taken relative to its checked folder:
// absolute names, drive letters, ".." and links that lead out are refused.
#pragma once

#include <atomic>
#include <coroutine>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/service/packet.h"
#include "dbman/manager/manrecord.h"
#include "platform/cfile.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/msgsocket.h"
#include "platform/types.h"

class CFileListeningSocket;
class CFileServerSocket;
class CDirItemList;

// Status bits of a connection's current step.
enum : WORD {
  FILESTATUS_RUNNING = 0,
  FILESTATUS_CANCELLED = 1,
  FILESTATUS_FAILED = 2,
  FILESTATUS_DONE = 4,
  FILESTATUS_ACKED = 2048
};

// One operation of a connection that may wait: a coroutine whose result is
// the connection's status. Owning; destroying it destroys the suspended
// frames below it.
class CFileStep {
 public:
  struct promise_type {
    int m_result = 0;
    std::coroutine_handle<> m_continuation;
    CFileStep get_return_object() { return CFileStep(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct CFinal {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        auto next = self.promise().m_continuation;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    CFinal final_suspend() noexcept { return {}; }
    void return_value(int result) { m_result = result; }
    // A step that throws ends as failed; the connection goes on.
    void unhandled_exception() { m_result = FILESTATUS_FAILED; }
  };

  CFileStep() = default;
  explicit CFileStep(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
  CFileStep(CFileStep&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  CFileStep& operator=(CFileStep&& other) noexcept;
  CFileStep(const CFileStep&) = delete;
  CFileStep& operator=(const CFileStep&) = delete;
  ~CFileStep() {
    if (m_handle) m_handle.destroy();
  }

  // Runs a top-level step until it first waits or ends.
  void Start() { m_handle.resume(); }
  bool Done() const { return !m_handle || m_handle.done(); }
  int Result() const { return m_handle ? m_handle.promise().m_result : 0; }
  explicit operator bool() const { return m_handle != nullptr; }

  // co_await: runs the step inside the caller and gives its result.
  struct CAwaiter {
    std::coroutine_handle<promise_type> m_handle;
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
      m_handle.promise().m_continuation = caller;
      return m_handle;
    }
    int await_resume() noexcept { return m_handle.promise().m_result; }
  };
  CAwaiter operator co_await() && noexcept { return CAwaiter{m_handle}; }

 private:
  std::coroutine_handle<promise_type> m_handle;
};

class CFileListeningSocket : public CMsgSocket {
  DECLARE_DYNAMIC(CFileListeningSocket)
 public:
  CFileListeningSocket();  // empty connection list, anonymous access off
  // DeleteContent, then the socket closed and the loop thread ended.
  ~CFileListeningSocket() override;

  // Starts the loop thread and listens on `port` of `address` (0: a free
  // port, see GetPort) with a backlog of 5. 1 on success; 0 (no thread
  // left running) when the socket cannot be made.
  int Start(UINT port, const char* address = "127.0.0.1");
  UINT GetPort() const { return m_nPort; }
  // What the destructor does, so that Start may be called again: every
  // connection dropped, the socket closed, the loop thread ended.
  void Stop();
  // 1 while the listener holds its socket (between Start and Stop).
  int IsListening() const { return m_bListening.load() ? 1 : 0; }
  // Logs the account in through the user manager into the anonymous user;
  // anonymous access is on when the result is 0. The login's DBERROR.
  int SetAnonymUser(const char* account, const char* password);
  int ClientCount();
  // Removes the connection from the list and deletes it (after its
  // outermost handler, when called inside one). Loop thread only.
  void DeleteClient(CFileServerSocket* connection);
  // Every connection removed, sent packet 3 and deleted. Any thread.
  void DeleteContent();

  // Settings, read before Start by LoadSettings (section "SERVICE" of the
  // server ini): "FILEACKWAIT" seconds for an acknowledgement (30),
  // "FILESTEPWAIT" seconds for a step's end (600), "FILEEXECUTE" the
  // programs packet 26 may start, full paths separated by ";" (none).
  void LoadSettings(const char* iniPath);
  void SetWaits(DWORD ackMilliseconds, DWORD stepMilliseconds) {
    m_dwAckWait = ackMilliseconds;
    m_dwStepWait = stepMilliseconds;
  }
  DWORD AckWait() const { return m_dwAckWait; }
  DWORD StepWait() const { return m_dwStepWait; }
  // Real paths of the programs that may be started; empty: execute is off.
  void SetAllowedPrograms(const std::vector<std::string>& programs);
  bool IsAllowedProgram(const char* realPath) const;

  // The loop thread's wake-ups so far (a test hook).
  ULONGLONG LoopWakeups();
  CSocketLoop& Loop() { return m_loop; }

  CUser m_anonymUser;
  int m_bAnonymous = 0;

 protected:
  void OnAccept(int error) override;

 private:
  CSocketLoop m_loop;
  std::thread m_thread;
  CPtrList m_clients;
  UINT m_nPort = 0;
  std::atomic<bool> m_bListening{false};
  DWORD m_dwAckWait = 30000;
  DWORD m_dwStepWait = 600000;
  std::vector<std::string> m_programs;
};

class CFileServerSocket : public CMsgSocket {
  DECLARE_DYNAMIC(CFileServerSocket)
 public:
  explicit CFileServerSocket(CFileListeningSocket* listener);
  ~CFileServerSocket() override;  // closes both files

  // Nothing to set up: packets are framed in memory over the socket.
  void Init() {}

  // ---- the macros "user" and "group" ----
  // Characters copied; "%name%" replaced: "user" (any case) by the user
  // name, "group" by the group name, any other name by itself; a name left
  // open at the end is appended without its "%".
  CString ReplaceMacro(const char* text) const;
  // The part before the first ")", trailing blanks and then one trailing
  // "\" (with the blanks before it) removed, ")" appended, macros replaced.
  CString DealProfileString(const char* text) const;

  // Read by tests and the listener.
  int IsConnected() const { return m_bConnected; }
  CUser& User() { return m_user; }
  CString m_strUserName;
  CString m_strGroupName;  // never filled

 protected:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  void OnTimer(UINT id) override;
  void OnMessage(UINT id) override;

 private:
  friend class CFileListeningSocket;  // sends packet 3 at shutdown
  // Suspends a step until a bit of the mask is set in the status, the
  // connection ends or the time runs out; gives the status.
  struct CWait {
    CFileServerSocket* m_pSocket;
    WORD m_wMask;
    DWORD m_dwMilliseconds;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> step);
    WORD await_resume();
  };
  // Lets the loop serve others before the step goes on; waits for the
  // output to drain when much is queued.
  struct CYield {
    CFileServerSocket* m_pSocket;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> step);
    void await_resume() noexcept {}
  };

  // ---- wire ----
  // Frames and handles every complete packet received; 0 when the
  // connection must go (a bad or cut packet, bye, or not connected).
  int DealWithInput();
  // Writes one packet while connected; a failure sets connected to 0.
  void SendPacket(CPacket& packet);
  // SendPacket, then for the flag 0 the wait for the acknowledgement.
  CFileStep SendPacketWait(CPacket& packet);
  void SendProcessPacket();
  void FlushOutput();

  // ---- dispatch ----
  void Handle(std::unique_ptr<CPacket> packet);
  CFileStep DealWithPacket(std::unique_ptr<CPacket> packet);
  // Packets that only set the status: applied at once, also inside a step.
  bool DealWithStatusPacket(CPacket& packet);
  void ResumeWaiter();
  void WaiterCheck();
  void StepEnded();
  void Drop();

  // ---- steps ----
  void SetStartFlag();
  void SetEndFlag();
  CWait WaitUntil(WORD mask, DWORD milliseconds) { return CWait{this, mask, milliseconds}; }
  CFileStep SendDirPacket(CString path, int noPath, DWORD treeHandle, CString rights, CString filter);
  // Items in packets 5 (a listing) or 18 (details), split at 1024 bytes.
  CFileStep SendItemPackets(std::vector<CDirItem> items, PACKET_NAME name, DWORD treeHandle, CString tag);
  void SendDirNameAck(const char* rights);
  void SendFileStatePacket(const CDirItem& item, const char* name, LONG value);
  CFileStep SendFileDetailPacket(CString pattern, CString tag);
  CFileStep MakeDir(CDirItem item, LONG depth, LONG failIfExists);
  int MakeLocalDir(const char* name, CString* made);
  int SaveLocalFile(CPacket& packet);
  CFileStep TransferLocal(CDirItem item, CString target);
  CFileStep TransferLocalDir(CDirItem item, CString target);
  CFileStep TransferLocalFile(CDirItem item, CString target, LONG depth);
  CFileStep SendFilePacket(CPacket& packet);
  void CloseSrcFile();
  void CloseDstFile();
  void Delete(const char* name, LONG folder);
  int DeleteDir(const CString& path);
  int DeleteFileA(const CString& name);
  int DeleteEmptyDir(const CString& path);
  int RenameFile(const char* folder, const char* oldName, const char* newName);
  void ExecuteFile(const char* path);
  int VerifyUser(const char* account, const char* password);
  int LoadUserInfo(const char* account, CUser& into);
  // Error `code` with its message in packet 14 (asAck) or 21.
  void FileError(LONG code, const CString& message, int asAck);

  // The checked real folder of a client path, or empty when refused.
  CString CheckFolder(const char* path, const char* letters);

  CFileListeningSocket* m_pListener;
  std::string m_in;
  size_t m_inUsed = 0;
  std::string m_out;
  int m_bConnected = 0;
  CString m_strSrcDir, m_strDstDir;    // as the client gave them
  CString m_strSrcReal, m_strDstReal;  // checked real folders; empty: none
  CFile m_srcFile, m_dstFile;
  CString m_strDstName;
  int m_bDstRefused = 0;  // the file being received could not be created
  DWORD m_dwMode = 0;
  DWORD m_dwError = 0;
  WORD m_wStatus = 0;
  int m_bWaiting = 0;
  WORD m_wStartDepth = 0;
  CUser m_user;

  CFileStep m_step;                   // the operation in progress
  std::coroutine_handle<> m_waiter;   // suspended in a wait or a yield
  WORD m_waitMask = 0;                // 0: a yield
  std::deque<std::unique_ptr<CPacket>> m_deferred;  // arrived during a step
  int m_bDrainWait = 0;               // a yield waiting for the output to drain
  int m_nCopied = 0;                  // packets copied since the last yield
  int m_bDropped = 0;
};
