// GAVClient's object, its request frame and the operations that are one
// request and one reply on the control connection (see gavclient.h).
#include "clients/gav/gavclient.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "clients/gav/dailylog.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/gavheld.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/connectionpool.h"
#include "clients/net/netsocket.h"

// Sends file and folder commands to a transfer server, one request and one reply at a time, and
// keeps the session between them: root, current directory, credentials, login id and last error. A
// file operation logs its entry line, refuses names with a drive letter, joins the rest to the
// current directory and hands the request to Simple or Exchange. Exchange borrows a pooled
// connection through CHeldControl. A complete reply lets it go back to the pool; a failed send or
// receive, or an early exit, throws it away. List reads further frames on the same connection
// until one holds "end".
const char GAV_TEXT_NO_CONNECTION[] = "无法连接到服务器";
const char GAV_TEXT_DRIVE[] = "路径不应该包含盘符";

namespace {

// Guards g_settings, which is process-wide and shared by the clients on all threads.
std::mutex g_settingsLock;
CGavClientSettings g_settings;

// The bytes are overwritten before clear(), because clear() sets the size to zero and would leave
// nothing for explicit_bzero to cover. explicit_bzero is used since a plain memset of memory that
// is not read again may be optimised away.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

// The return value is copied while the lock is held, so a caller never sees a half-written set of
// settings.
CGavClientSettings GetGavClientSettings() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_settings;
}

// Replaces the whole set. To change one field, get the settings, edit the copy and set it back; an
// operation that has already read its copy keeps the old values.
void SetGavClientSettings(const CGavClientSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
}

// ---- the held control connection --------------------------------------------

CHeldControl::CHeldControl() : m_pPool(GavPool()) {}

// A connection still held here was not handed back by Release, so its stream may be in the middle
// of a reply. This covers early returns and exceptions alike.
CHeldControl::~CHeldControl() { Discard(); }

// False when there is no pool or the pool has no connection to give. Release or Discard must come
// before a second Acquire on the same object, since the pointer is overwritten. The time-outs are
// set on each borrowing, so a changed setting also reaches a reused connection.
bool CHeldControl::Acquire(const std::string& host, int port) {
  if (m_pPool == nullptr) return false;
  m_pSocket = m_pPool->Acquire(host, port);
  if (m_pSocket == nullptr) return false;
  SetIoTimeouts(*m_pSocket, GetGavClientSettings().m_dwIoTimeout);
  return true;
}

// Call it only once the last frame of the reply has been read, as the next borrower expects a
// stream with nothing left in it. Clearing the pointer makes the destructor's Discard do nothing.
// A held socket implies a pool, so the pool pointer needs no check.
void CHeldControl::Release() {
  if (m_pSocket != nullptr) m_pPool->Release(m_pSocket);
  m_pSocket = nullptr;
}

void CHeldControl::Discard() {
  if (m_pSocket != nullptr) m_pPool->Discard(m_pSocket);
  m_pSocket = nullptr;
}

void SetIoTimeouts(CNetSocket& socket, DWORD milliseconds) {
  // Keeps the value within int: 120000 passes unchanged, while 3000000000 would turn negative in
  // the cast and becomes 2147483647 instead.
  const int ms = milliseconds > 0x7fffffffu ? 0x7fffffff : static_cast<int>(milliseconds);
  socket.SetReceiveTimeout(ms);
  socket.SetSendTimeout(ms);
}

void AbortSocket(CNetSocket& socket) {
  if (socket.m_hSocket != INVALID_SOCKET) {
    // Linger switched on with zero seconds makes the close reset the connection and drop unsent
    // data, so the other end sees an error and not an orderly end of stream. It has to be set
    // before Close to have an effect.
    linger reset = {1, 0};
    setsockopt(static_cast<int>(socket.m_hSocket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  socket.Close();
}

// ---- object ------------------------------------------------------------------

GAVClient::GAVClient(const std::string& host, unsigned short port) : m_host(host), m_port(port) {
  // The time zone is read once here, before transfers on several threads
  // convert file times (the C library's own lock is not visible to thread checkers).
  static const bool s_zone = (tzset(), true);
  (void)s_zone;
  GavDailyLog();
}

// No connection is a member, so a copy takes the paths, credentials and login id along and borrows
// its own connections. A later Chdir or Login on one object does not reach the other.
GAVClient::GAVClient(const GAVClient& other) = default;

GAVClient& GAVClient::operator=(const GAVClient& other) = default;

GAVClient::~GAVClient() {
  Disconnect();
  Wipe(m_user);
  Wipe(m_password);
  Wipe(m_loginId);
}

// The root is kept apart from the current directory so that Disconnect can return to it. Setting
// it drops an earlier Chdir.
void GAVClient::SetRoot(const std::string& root) {
  m_root = root;
  m_cwd = root;
}

// Only stores the pair; nothing is sent until Connect or Login, and a login id already held stays
// in place.
void GAVClient::SetUser(const std::string& user, const std::string& password) {
  m_user = user;
  m_password = password;
}

// ---- trace and failure lines -------------------------------------------------

void GAVClient::Entry(const char* method, int count, const std::string& a, const std::string& b,
                      const std::string& c) {
  CDailyLog* log = LogStamp(GavDailyLog());
  const std::string name = std::string("GAVClient::") + method;
  // The count decides how many arguments are printed, so a caller can keep a value out of the log
  // by leaving it out. Names go in through %s, never as the format, so a percent sign in a name
  // does no harm.
  switch (count) {
    case 0:
      LogPrint(log, "%s()\n", name.c_str());
      break;
    case 1:
      LogPrint(log, "%s('%s')\n", name.c_str(), LogArg(a).c_str());
      break;
    case 2:
      LogPrint(log, "%s('%s', '%s')\n", name.c_str(), LogArg(a).c_str(), LogArg(b).c_str());
      break;
    default:
      LogPrint(log, "%s('%s', '%s', '%s')\n", name.c_str(), LogArg(a).c_str(), LogArg(b).c_str(), LogArg(c).c_str());
      break;
  }
}

// Prints m_lastError as it stands, so the error text must be stored before this is called.
void GAVClient::FailureLine(const char* file, int line) {
  LogPrintStamped(GavDailyLog(), "function call failed. reason: %s\n    at %s (%d).\n\n", LogArg(m_lastError).c_str(),
                  file, line);
}

// Returns false so that a caller can set the text, log and leave in one statement.
bool GAVClient::Fail(const char* text, const char* file, int line) {
  m_lastError = text;
  FailureLine(file, line);
  return false;
}

// Runs on the caller's name before Remote joins it, because the joined path carries the root's own
// drive. "d:/x" and "d:x" are refused.
bool GAVClient::CheckName(const std::string& name, const char* file, int line) {
  return HasDriveLetter(name) ? Fail(GAV_TEXT_DRIVE, file, line) : true;
}

// With "c:/data" as current directory, "sub" becomes "c:/data/sub" and "/x" becomes "c:/x".
std::string GAVClient::Remote(const std::string& name) const { return JoinClientPath(m_cwd, name); }

// ---- the request frame -------------------------------------------------------

bool GAVClient::Exchange(CHeldControl& held, const CCheckedMsg& request, CCheckedMsg& reply, const char* file,
                         int line) {
  if (!held.Acquire(m_host, m_port)) return Fail(GAV_TEXT_NO_CONNECTION, file, line);
  // Receive runs only if Send succeeded. After either failure a late reply could still arrive and
  // be taken for the answer to the next request, so the connection is not returned to the pool. On
  // success it stays in held, and the caller must Release it after the last frame.
  if (request.Send(*held.Socket()) < 0 || reply.Receive(*held.Socket()) < 0) {
    held.Discard();
    return Fail(GAV_TEXT_NO_CONNECTION, file, line);
  }
  return true;
}

bool GAVClient::Simple(const CCheckedMsg& request, bool readError, const char* file, int line,
                       CCheckedMsg* replyOut) {
  CHeldControl held;
  CCheckedMsg local;
  // Fills the caller's message when one is given, so the other keys can be read after the call.
  CCheckedMsg& reply = replyOut != nullptr ? *replyOut : local;
  if (!Exchange(held, request, reply, file, line)) return false;
  // Read before FailureLine, which logs it. With readError false the last error keeps its earlier
  // text.
  if (readError) reply.GetValue("error", m_lastError);
  // Starts false, so a reply without "success" counts as a refusal.
  bool success = false;
  reply.GetValue("success", success);
  if (!success) FailureLine(file, line);
  // A refusal is a complete reply too, so the connection is still in step and can be reused.
  held.Release();
  return success;
}

namespace {

CCheckedMsg Command(const char* command) {
  CCheckedMsg request;
  request.SetValue("command", command);
  return request;
}

// Runs an operation so that no exception leaves the library: the held
// connection's guard throws the connection away on the way out.
template <typename RESULT, typename BODY>
RESULT Guarded(RESULT failure, BODY body) {
  // Objects in the body, such as CHeldControl, are destroyed during unwinding before the failure
  // value is returned. This handler leaves the last error as it was and writes no failure line.
  try {
    return body();
  } catch (const std::exception&) {
    return failure;
  }
}

}  // namespace

// ---- connection and login ----------------------------------------------------

bool GAVClient::Connect() {
  return Guarded(false, [&] {
    if (!m_user.empty()) {
      Login(m_user, m_password, std::string());
      if (!m_loginId.empty()) return true;
      Disconnect();
      FailureLine(GAV_SITE);
      return false;
    }
    // Without a stored user no request is sent; getting a connection is the whole test.
    CHeldControl held;
    if (!held.Acquire(m_host, m_port)) return false;
    held.Release();
    return true;
  });
}

// Changes local state only: nothing is sent, and the stored user and password remain for a later
// Connect.
bool GAVClient::Disconnect() {
  Entry("Disconnect", 0);
  m_loginId.clear();
  m_cwd = m_root;
  return true;
}

std::string GAVClient::Login(const std::string& user, const std::string& password, const std::string& address) {
  return Guarded(std::string(), [&] {
    // Two arguments are logged, the user and the address; the password is left out.
    Entry("Login", 2, user, address);
    // The user alone decides which pair is used: with an empty user the password argument is
    // ignored.
    const bool given = !user.empty();
    const std::string uid = given ? user : m_user;
    std::string pass = given ? password : m_password;
    struct CWipe {
      std::string& text;
      // Runs on each way out of the body, exceptions included, so this copy of the password does
      // not stay in freed memory.
      ~CWipe() { Wipe(text); }
    } wipe{pass};
    CCheckedMsg request = Command("login");
    request.SetValue("uid", uid);
    request.SetValue("password", pass);
    request.SetValue("remote_ip", address);
    CHeldControl held;
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return std::string();
    reply.GetValue("login_id", m_loginId);
    // The pair is stored only after a login id came back, so a mistyped password does not replace
    // a working one.
    if (!m_loginId.empty()) {
      m_user = uid;
      m_password = pass;
    }
    held.Release();
    return m_loginId;
  });
}

void GAVClient::SetLoginID(const std::string& loginId, const std::string& note) {
  // Logged with no arguments, which keeps the login id out of the log.
  Entry("SetLoginID", 0);
  m_loginId = loginId;
  m_loginNote = note;
}

std::string GAVClient::GetCwd() {
  Entry("GetCwd", 0);
  // Two characters, the drive and its colon, are cut: "c:/" gives "/". Shorter values such as "c:"
  // or an empty one are returned whole.
  return m_cwd.size() < 3 ? m_cwd : m_cwd.substr(2);
}

// ---- requests ----------------------------------------------------------------

bool GAVClient::Chdir(const std::string& dir) {
  return Guarded(false, [&] {
    Entry("Chdir", 1, dir);
    if (!CheckName(dir, GAV_SITE)) return false;
    // Joined once, so the path stored below is the very one the server accepted. On a refusal the
    // current directory stays as it was.
    const std::string path = Remote(dir);
    CCheckedMsg request = Command("chdir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    if (!Simple(request, false, GAV_SITE)) return false;
    m_cwd = path;
    return true;
  });
}

CPLYFileFind* GAVClient::List(const std::string& pattern) {
  // The cast gives Guarded a pointer type for its result, which a bare nullptr would not.
  return Guarded(static_cast<CPLYFileFind*>(nullptr), [&]() -> CPLYFileFind* {
    Entry("List", 1, pattern);
    if (!CheckName(pattern, GAV_SITE)) return nullptr;
    CCheckedMsg request = Command("list");
    request.SetValue("pattern", Remote(pattern));
    request.SetValue("login_id", m_loginId);
    CHeldControl held;
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return nullptr;
    reply.GetValue("error", m_lastError);
    bool allow = false, success = false;
    reply.GetValue("allow", allow);
    reply.GetValue("success", success);
    // Both keys must be true. A refusal is a single frame, so the connection can be released.
    if (!allow || !success) {
      FailureLine(GAV_SITE);
      held.Release();
      return nullptr;
    }
    // Frees the entries gathered so far on each failing return; ownership passes to the caller
    // only at the end.
    std::unique_ptr<CPLYFileFind> list(new CPLYFileFind);
    const long cap = static_cast<long>(GetGavClientSettings().m_dwMaxListing);
    // The first reply already holds the first entry, or "end" for an empty listing. Each pass
    // stores the current frame and then reads the next into the same message, so the test sees the
    // new frame.
    while (!reply.ExistValue("end")) {
      // A listing past the limit, or one that broke off, is no listing: the
      // rest of its frames cannot be told from the next reply, so the
      // connection goes too.
      if (list->CountFind() >= cap) {
        held.Discard();
        Fail(GAV_TEXT_NO_CONNECTION, GAV_SITE);
        return nullptr;
      }
      // Zeroed, so a field that is not filled from the frame reads as 0.
      _finddatai64_t* entry = static_cast<_finddatai64_t*>(calloc(1, sizeof(_finddatai64_t)));
      if (entry == nullptr) {
        held.Discard();
        FailureLine(GAV_SITE);
        return nullptr;
      }
      ReadFindEntry(reply, entry);
      list->AddFind(entry, -1);
      if (reply.Receive(*held.Socket()) < 0) {
        held.Discard();
        Fail(GAV_TEXT_NO_CONNECTION, GAV_SITE);
        return nullptr;
      }
    }
    // "end" has been read, so no frame of this listing is left on the connection.
    held.Release();
    return list.release();
  });
}

bool GAVClient::Mkdir(const std::string& dir) {
  return Guarded(false, [&] {
    Entry("Mkdir", 1, dir);
    if (!CheckName(dir, GAV_SITE)) return false;
    CCheckedMsg request = Command("mkdir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("login_id", m_loginId);
    // Simple reads "error" on success as well, so the last error is replaced by each reply.
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Rmdir(const std::string& dir) {
  return Guarded(false, [&] {
    Entry("Rmdir", 1, dir);
    if (!CheckName(dir, GAV_SITE)) return false;
    CCheckedMsg request = Command("rmdir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Unlink(const std::string& name, bool force) {
  return Guarded(false, [&] {
    Entry("Unlink", 1, name);
    if (!CheckName(name, GAV_SITE)) return false;
    CCheckedMsg request = Command("unlink");
    request.SetValue("filename", Remote(name));
    request.SetValue("force", force);
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Rename(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    Entry("Rename", 2, from, to);
    // The second name is checked only if the first passed, so a refusal writes one failure line.
    if (!CheckName(from, GAV_SITE) || !CheckName(to, GAV_SITE)) return false;
    CCheckedMsg request = Command("rename");
    request.SetValue("oldname", Remote(from));
    request.SetValue("newname", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Copy(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    Entry("Copy", 2, from, to);
    if (!CheckName(from, GAV_SITE) || !CheckName(to, GAV_SITE)) return false;
    CCheckedMsg request = Command("copy");
    request.SetValue("oldname", Remote(from));
    request.SetValue("newname", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

std::string GAVClient::Download(const std::string& name, int32_t start, int32_t end, bool* eof) {
  return Guarded(std::string(), [&] {
    Entry("Download", 3, name, std::to_string(start), std::to_string(end));
    if (!CheckName(name, GAV_SITE)) return std::string();
    CCheckedMsg request = Command("download");
    request.SetValue("filename", Remote(name));
    request.SetValue("startpos", start);
    request.SetValue("endpos", end);
    request.SetValue("login_id", m_loginId);
    CHeldControl held;
    CCheckedMsg reply;
    // When no reply comes, *eof is left untouched.
    if (!Exchange(held, request, reply, GAV_SITE)) return std::string();
    bool success = false, atEnd = false;
    reply.GetValue("success", success);
    reply.GetValue("error", m_lastError);
    std::string data;
    reply.GetValue("data", data);
    reply.GetValue("eof", atEnd);
    if (eof != nullptr) *eof = atEnd;
    // Bytes sent along with a refusal are dropped, so the caller never takes them for file
    // content.
    if (!success) {
      FailureLine(GAV_SITE);
      data.clear();
    }
    held.Release();
    return data;
  });
}

bool GAVClient::GetFileInfo(const std::string& path, tagFileInfo* info) {
  return Guarded(false, [&] {
    Entry("GetFileInfo", 1, path);
    if (!CheckName(path, GAV_SITE)) return false;
    tagFileInfo scratch;
    // A null info is allowed: the reply then fills scratch, and the code below needs no null
    // checks.
    tagFileInfo* record = info != nullptr ? info : &scratch;
    // Comes after the name check, so a name with a drive letter leaves the caller's record
    // unchanged, while a failed exchange leaves it all zero.
    memset(record, 0, sizeof *record);
    CCheckedMsg request = Command("getfileinfo");
    request.SetValue("filename", Remote(path));
    request.SetValue("login_id", m_loginId);
    CHeldControl held;
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return false;
    bool success = false;
    int32_t created = 0, modified = 0, accessed = 0;
    int64_t length = 0;
    std::string name;
    reply.GetValue("error", m_lastError);
    reply.GetValue("success", success);
    reply.GetValue("is_dir", record->is_dir);
    reply.GetValue("is_readonly", record->is_readonly);
    reply.GetValue("create_time", created);
    reply.GetValue("modify_time", modified);
    reply.GetValue("access_time", accessed);
    reply.GetValue("length", length);
    reply.GetValue("filename", name);
    record->create_time = created;
    record->modify_time = modified;
    record->access_time = accessed;
    record->length = length;
    // A name too long for the field is cut to fit, terminator included.
    CopyTextBounded(record->name, name.c_str(), sizeof record->name);
    if (!success) FailureLine(GAV_SITE);
    held.Release();
    return success;
  });
}

bool GAVClient::SetReadonly(const std::string& path, bool readonly, bool children) {
  return Guarded(false, [&] {
    Entry("SetReadonly", 1, path);
    if (!CheckName(path, GAV_SITE)) return false;
    CCheckedMsg request = Command("set_readonly");
    request.SetValue("filename", Remote(path));
    request.SetValue("readonly", readonly);
    request.SetValue("childset", children);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::DeleteDir(const std::string& dir, bool force) {
  return Guarded(false, [&] {
    Entry("DeleteDir", 1, dir);
    if (!CheckName(dir, GAV_SITE)) return false;
    CCheckedMsg request = Command("delete_dir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("force", force);
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::CopyDir(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    Entry("CopyDir", 2, from, to);
    if (!CheckName(from, GAV_SITE) || !CheckName(to, GAV_SITE)) return false;
    CCheckedMsg request = Command("copy_dir");
    request.SetValue("old_dir", Remote(from));
    request.SetValue("new_dir", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Upload(const std::string& name, const std::string& data) {
  return Guarded(false, [&] {
    Entry("Upload", 1, name);
    if (!CheckName(name, GAV_SITE)) return false;
    CCheckedMsg request = Command("upload");
    request.SetValue("filename", Remote(name));
    request.SetValue("data", data);
    // The whole-file form always asks to overwrite; the range form below sends positions and no
    // such key.
    request.SetValue("overwrite", true);
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}

bool GAVClient::Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) {
  return Guarded(false, [&] {
    Entry("Upload", 3, name, std::to_string(start), std::to_string(end));
    if (!CheckName(name, GAV_SITE)) return false;
    CCheckedMsg request = Command("upload");
    request.SetValue("filename", Remote(name));
    // The length of data is not compared with the range here; both go out as given.
    request.SetValue("data", data);
    request.SetValue("startpos", start);
    request.SetValue("endpos", end);
    request.SetValue("login_id", m_loginId);
    return Simple(request, true, GAV_SITE);
  });
}
