// GAVClient of the older build: the object, its own connection and the
// operations that are one request and one reply (see gavclient.h).
#include "clients/gav/old/gavclient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "clients/gav/gavfs.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"
#include "platform/winsock.h"

namespace {

// Says that there is no connection to the server yet; the next text says that a path should not
// contain a drive letter. Both reach the caller through m_lastError.
const char TEXT_NOT_CONNECTED[] = "尚未连接到服务器";
const char TEXT_DRIVE[] = "路径不应该包含盘符";

// Guards g_settings. The getter and the setter copy the whole structure under it, so no caller
// sees a half-changed set.
std::mutex g_settingsLock;
CGavClientSettings g_settings;

// explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
// again. It must run before clear, which sets the size to 0.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

CCheckedMsg Command(const char* command) {
  CCheckedMsg request;
  request.SetValue("command", command);
  return request;
}

// No exception leaves the library.
template <typename RESULT, typename BODY>
RESULT Guarded(RESULT failure, BODY body) {
  // Anything derived from std::exception, such as a failed allocation while a request is built,
  // becomes the failure value. Changes the body made to the object before the throw remain.
  try {
    return body();
  } catch (const std::exception&) {
    return failure;
  }
}

void SetIoTimeouts(CNetSocket& socket, DWORD milliseconds) {
  // A DWORD above 0x7fffffff would turn negative as an int, so it is capped at 2147483647 ms,
  // about 24 days.
  const int ms = milliseconds > 0x7fffffffu ? 0x7fffffff : static_cast<int>(milliseconds);
  socket.SetReceiveTimeout(ms);
  socket.SetSendTimeout(ms);
}

}  // namespace

CGavClientSettings GetGavClientSettings() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_settings;
}

// Connect reads the timeout and List reads its bound at the time of the call, so a new timeout
// does not reach a connection that is already open.
void SetGavClientSettings(const CGavClientSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
}

// ---- object ------------------------------------------------------------------

GAVClient::GAVClient(const std::string& host, unsigned short port) : m_host(host), m_port(port) {}

// The socket is not copied, because two objects holding the same pointer would both delete it.
// Login id and current directory are taken over.
GAVClient::GAVClient(const GAVClient& other)
    : CGVClient(other),
      m_host(other.m_host),
      m_port(other.m_port),
      m_root(other.m_root),
      m_cwd(other.m_cwd),
      m_user(other.m_user),
      m_password(other.m_password),
      m_loginId(other.m_loginId),
      m_loginNote(other.m_loginNote) {}

GAVClient& GAVClient::operator=(const GAVClient& other) {
  // Without this test, assigning an object to itself would close its own connection.
  if (this == &other) return *this;
  // The target's old connection belongs to its old host and login, so it goes before the fields
  // change. The object is unconnected afterwards, whatever the state of the other one.
  Close();
  CGVClient::operator=(other);
  m_host = other.m_host;
  m_port = other.m_port;
  m_root = other.m_root;
  m_cwd = other.m_cwd;
  m_user = other.m_user;
  m_password = other.m_password;
  m_loginId = other.m_loginId;
  m_loginNote = other.m_loginNote;
  return *this;
}

GAVClient::~GAVClient() {
  Disconnect();
  Wipe(m_user);
  Wipe(m_password);
  Wipe(m_loginId);
}

// Also discards any earlier Chdir, since the current directory starts again at the new root.
void GAVClient::SetRoot(const std::string& root) {
  m_root = root;
  m_cwd = root;
}

void GAVClient::SetUser(const std::string& user, const std::string& password) {
  m_user = user;
  m_password = password;
}

// Drops the socket and nothing else: login id and current directory stay, unlike in Disconnect.
// This is what the error paths use. Deleting a null pointer does nothing, so it may be called
// twice.
void GAVClient::Close() {
  delete m_pSocket;  // its destructor closes it
  m_pSocket = nullptr;
}

// Runs before a request is built, so a refusal costs no traffic and leaves the connection as it
// was. b is the second path of operations that take two, and null for the others.
bool GAVClient::Check(const std::string& a, const std::string* b) {
  if (m_pSocket == nullptr) {
    m_lastError = TEXT_NOT_CONNECTED;
    return false;
  }
  if (HasDriveLetter(a) || (b != nullptr && HasDriveLetter(*b))) {
    m_lastError = TEXT_DRIVE;
    return false;
  }
  return true;
}

// Names are joined to the current directory on this side, so a request carries the joined path and
// not the caller's name.
std::string GAVClient::Remote(const std::string& name) const { return JoinClientPath(m_cwd, name); }

// One request, one reply, in step on the same socket. Any failure closes the connection, and later
// calls then fail in Check until Connect is called again.
bool GAVClient::Exchange(const CCheckedMsg& request, CCheckedMsg& reply) {
  if (m_pSocket != nullptr && request.Send(*m_pSocket) >= 0 && reply.Receive(*m_pSocket) >= 0) return true;
  // The rest of a broken reply must not be read as the next one.
  Close();
  // Download, GetFileInfo and others read their fields without testing the result of Exchange, so
  // nothing from a half-received reply may remain in it.
  reply.Reset();
  return false;
}

// A broken exchange and a refusal by the server both come back as false; after the first,
// m_pSocket is null as well.
bool GAVClient::Simple(const CCheckedMsg& request) {
  CCheckedMsg reply;
  Exchange(request, reply);
  bool success = false;
  reply.GetValue("success", success);
  return success;
}

// ---- connection and login ----------------------------------------------------

bool GAVClient::Connect() {
  return Guarded(false, [&] {
    Disconnect();
    // Owns the socket until the connection stands, so a failure or an exception on the way frees
    // it. m_pSocket is set only after Connect on the socket has succeeded.
    std::unique_ptr<CNetSocket> socket(new CNetSocket);
    // Library calls set errno when they fail but do not reset it when they succeed, so an older
    // value could otherwise survive into this attempt.
    errno = 0;
    if (socket->Create(AF_INET, SOCK_STREAM, 0) != 0 || socket->Connect(m_host.c_str(), m_port) != 0) {
      m_lastError = FormatLastError();
      return false;
    }
    // Set after connecting, so these limits apply to the later transfers and not to the connection
    // attempt itself.
    SetIoTimeouts(*socket, GetGavClientSettings().m_dwIoTimeout);
    m_pSocket = socket.release();
    // Without a stored user the connection alone counts as success; the caller can then use Login
    // or SetLoginID.
    if (m_user.empty()) return true;
    Login(m_user, m_password, std::string());  // Login copies what it needs
    // The login id decides, not the connection: a refused login closes the socket again and
    // Connect reports false.
    if (!m_loginId.empty()) return true;
    Disconnect();
    return false;
  });
}

bool GAVClient::Disconnect() {
  // With no socket the login id and current directory are left alone. An id set by SetLoginID
  // before Connect therefore survives the Disconnect at its start, and so does the directory after
  // Exchange has closed a broken connection.
  if (m_pSocket == nullptr) return true;
  Close();
  m_loginId.clear();
  m_cwd = m_root;
  return true;
}

std::string GAVClient::Login(const std::string& user, const std::string& password, const std::string& address) {
  return Guarded(std::string(), [&] {
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return std::string();
    }
    // An empty user means the stored name and password, and the password argument is then ignored.
    const bool given = !user.empty();
    const std::string uid = given ? user : m_user;
    std::string pass = given ? password : m_password;
    // The destructor clears the local password on each way out, including an exception thrown
    // while the request is built.
    struct CWipe {
      std::string& text;
      ~CWipe() { Wipe(text); }
    } wipe{pass};
    CCheckedMsg request = Command("login");
    request.SetValue("uid", uid);
    request.SetValue("password", pass);
    request.SetValue("remote_ip", address);
    CCheckedMsg reply;
    Exchange(request, reply);
    // Cleared before the reply is read, so a refused or broken login does not leave the previous
    // id in place.
    m_loginId.clear();
    reply.GetValue("login_id", m_loginId);
    // User and password are stored only once the server has given an id; a failed attempt keeps
    // the earlier pair for the next Connect.
    if (!m_loginId.empty()) {
      m_user = uid;
      m_password = pass;
    }
    return m_loginId;
  });
}

// Takes over an id without asking the server; later requests send it as their login_id.
void GAVClient::SetLoginID(const std::string& loginId, const std::string& note) {
  m_loginId = loginId;
  m_loginNote = note;
}

// Drops the first two characters whatever they are: "X:/docs" gives "/docs". Anything shorter than
// three is returned whole, so "X:" stays "X:".
std::string GAVClient::GetCwd() { return m_cwd.size() < 3 ? m_cwd : m_cwd.substr(2); }

// ---- requests ----------------------------------------------------------------

bool GAVClient::Chdir(const std::string& dir) {
  return Guarded(false, [&] {
    if (!Check(dir)) return false;
    const std::string path = Remote(dir);
    CCheckedMsg request = Command("chdir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    if (!Simple(request)) return false;
    // Changed only after the server agreed, so a refused chdir leaves later names resolving as
    // before. It stores the same joined path that was sent.
    m_cwd = path;
    return true;
  });
}

// The reply is a run of frames: the first carries success and is itself an entry or the end, so
// two files take three frames. The caller owns the returned list. Null means failure, while an
// empty listing is a list with no entries.
CPLYFileFind* GAVClient::List(const std::string& pattern) {
  return Guarded(static_cast<CPLYFileFind*>(nullptr), [&]() -> CPLYFileFind* {
    if (!Check(pattern)) return nullptr;
    CCheckedMsg request = Command("list");
    request.SetValue("pattern", Remote(pattern));
    request.SetValue("login_id", m_loginId);
    CCheckedMsg reply;
    if (!Exchange(request, reply)) return nullptr;
    bool success = false;
    reply.GetValue("success", success);
    // A refusal is a complete reply, so the connection stays usable and is not closed here.
    if (!success) return nullptr;
    std::unique_ptr<CPLYFileFind> list(new CPLYFileFind);
    const long cap = static_cast<long>(GetGavClientSettings().m_dwMaxListing);
    // The end is tested before the bound, so with a bound of 2 a listing of exactly two entries
    // passes and a third entry frame ends it.
    while (!reply.ExistValue("end")) {
      // A listing that broke off or runs past the bound is no listing; its
      // other frames cannot be told from the next reply, so the connection goes.
      if (list->CountFind() >= cap) {
        Close();
        return nullptr;
      }
      // Zeroed memory, so a field that is not filled in holds 0.
      GvFindEntry* entry = static_cast<GvFindEntry*>(calloc(1, sizeof(GvFindEntry)));
      if (entry == nullptr) {
        Close();
        return nullptr;
      }
      ReadFindEntry(reply, entry);
      list->AddFind(entry, -1);
      // Each further frame replaces the last one in reply. The loop has to read up to the "end"
      // frame, or the next request would take a leftover entry for its answer.
      if (reply.Receive(*m_pSocket) < 0) {
        Close();
        return nullptr;
      }
    }
    return list.release();
  });
}

// Shows the pattern of the simple operations below: Check, joined path, login id, Simple. Of these
// steps only Check sets m_lastError, so after a refusal by the server it may still hold an older
// text.
bool GAVClient::Mkdir(const std::string& dir) {
  return Guarded(false, [&] {
    if (!Check(dir)) return false;
    CCheckedMsg request = Command("mkdir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

bool GAVClient::Rmdir(const std::string& dir) {
  return Guarded(false, [&] {
    if (!Check(dir)) return false;
    CCheckedMsg request = Command("rmdir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

bool GAVClient::Unlink(const std::string& name) {
  return Guarded(false, [&] {
    if (!Check(name)) return false;
    CCheckedMsg request = Command("unlink");
    request.SetValue("filename", Remote(name));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

// Both names are joined to the current directory, so the new name is not relative to the folder of
// the old one.
bool GAVClient::Rename(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    if (!Check(from, &to)) return false;
    CCheckedMsg request = Command("rename");
    request.SetValue("oldname", Remote(from));
    request.SetValue("newname", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

bool GAVClient::Copy(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    if (!Check(from, &to)) return false;
    CCheckedMsg request = Command("copy");
    request.SetValue("oldname", Remote(from));
    request.SetValue("newname", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

// start and end go to the server unchanged. An empty result can mean a failure or simply no data.
// *eof is written only when Check passes, so a caller should set it beforehand; after a broken
// exchange it becomes false.
std::string GAVClient::Download(const std::string& name, int32_t start, int32_t end, bool* eof) {
  return Guarded(std::string(), [&] {
    if (!Check(name)) return std::string();
    CCheckedMsg request = Command("download");
    request.SetValue("filename", Remote(name));
    request.SetValue("startpos", start);
    request.SetValue("endpos", end);
    request.SetValue("login_id", m_loginId);
    CCheckedMsg reply;
    Exchange(request, reply);
    std::string data;
    bool atEnd = false;
    reply.GetValue("data", data);
    reply.GetValue("eof", atEnd);
    if (eof != nullptr) *eof = atEnd;
    return data;
  });
}

bool GAVClient::GetFileInfo(const std::string& path, tagFileInfo* info) {
  return Guarded(false, [&] {
    if (!Check(path)) return false;
    tagFileInfo scratch;
    // With a null info the fields land in a scratch record, and the call only tells whether the
    // server reported success.
    tagFileInfo* record = info != nullptr ? info : &scratch;
    // Done after Check, so a refused path leaves the caller's record untouched. From here on it is
    // overwritten even when the result is false.
    memset(record, 0, sizeof *record);
    CCheckedMsg request = Command("getfileinfo");
    request.SetValue("filename", Remote(path));
    request.SetValue("login_id", m_loginId);
    CCheckedMsg reply;
    Exchange(request, reply);
    bool success = false;
    // The values are read into variables of fixed width and then assigned, so the types in the
    // message do not depend on those of the record's fields.
    int32_t created = 0, modified = 0, accessed = 0;
    int64_t length = 0;
    std::string name;
    reply.GetValue("success", success);
    reply.GetValue("is_dir", record->is_dir);
    reply.GetValue("create_time", created);
    reply.GetValue("modify_time", modified);
    reply.GetValue("access_time", accessed);
    reply.GetValue("length", length);
    reply.GetValue("filename", name);
    record->create_time = created;
    record->modify_time = modified;
    record->access_time = accessed;
    record->length = length;
    CopyTextBounded(record->name, name.c_str(), sizeof record->name);
    return success;
  });
}

bool GAVClient::DeleteDir(const std::string& dir) {
  return Guarded(false, [&] {
    if (!Check(dir)) return false;
    CCheckedMsg request = Command("delete_dir");
    request.SetValue("dir", Remote(dir));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

// The field names differ from those of Copy: old_dir and new_dir here, oldname and newname there.
bool GAVClient::CopyDir(const std::string& from, const std::string& to) {
  return Guarded(false, [&] {
    if (!Check(from, &to)) return false;
    CCheckedMsg request = Command("copy_dir");
    request.SetValue("old_dir", Remote(from));
    request.SetValue("new_dir", Remote(to));
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

// Sends the whole content in one request without positions; the overload below adds startpos and
// endpos.
bool GAVClient::Upload(const std::string& name, const std::string& data) {
  return Guarded(false, [&] {
    if (!Check(name)) return false;
    CCheckedMsg request = Command("upload");
    request.SetValue("filename", Remote(name));
    request.SetValue("data", data);
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}

// The positions travel beside data exactly as the caller gave them, so the caller has to make them
// match the piece being sent.
bool GAVClient::Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) {
  return Guarded(false, [&] {
    if (!Check(name)) return false;
    CCheckedMsg request = Command("upload");
    request.SetValue("filename", Remote(name));
    request.SetValue("data", data);
    request.SetValue("startpos", start);
    request.SetValue("endpos", end);
    request.SetValue("login_id", m_loginId);
    return Simple(request);
  });
}
