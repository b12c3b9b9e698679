// The fake message server of plyfake.h.
#include "clients/ply/testdata/plyfake.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "clients/gav/gvtypes.h"
#include "clients/ply/plyclient.h"
#include "tools/news/newscontent.h"
#include "tools/news/newsmessage.h"

namespace fs = std::filesystem;

namespace {

// Shared by all clients of the process. The lock guards both the folder and the call list, while
// each client's own CState lies outside it.
struct CFake {
  std::mutex lock;
  std::string folder;
  std::vector<std::string> calls;
};

// A function-local static is built on first use, so a client made during static initialisation
// still finds it ready.
CFake& Fake() {
  static CFake fake;
  return fake;
}

// The mutex is not recursive: calling this, or Folder(), while already holding the lock would
// deadlock.
void Note(const std::string& call) {
  std::lock_guard<std::mutex> guard(Fake().lock);
  Fake().calls.push_back(call);
}

// Hands back a copy, so the lock is released before any file work starts.
std::string Folder() {
  std::lock_guard<std::mutex> guard(Fake().lock);
  return Fake().folder;
}

// A client's own state: connected, and its current folder below the root.
struct CState {
  bool connected = false;
  std::string cwd = "/";
};

// The header declares the state as void*, so every method goes through this cast to the CState
// made in the constructor.
CState* StateOf(void* state) { return static_cast<CState*>(state); }

// The local path of a name below the current folder; empty when there is
// no folder, no connection, or the name climbs out.
std::string Place(void* state, const std::string& name) {
  CState* s = StateOf(state);
  const std::string root = Folder();
  // Any ".." in the name is refused, even inside a harmless name such as "a..b". The callers take
  // the empty path as failure.
  if (root.empty() || !s->connected || name.find("..") != std::string::npos) return std::string();
  // A leading slash counts from the server's root, not the machine's. With cwd "/sub/", "a.txt"
  // becomes root + "/sub/a.txt" and "/a.txt" becomes root + "/a.txt". An empty name gives the
  // current folder itself.
  const std::string rel = !name.empty() && name[0] == '/' ? name : s->cwd + name;
  return root + rel;
}

std::string NewsPath() { return Folder() + "/news.txt"; }

// A new object for each call, owned by the caller; null while no folder is set.
CNewsContent* NewContent() {
  return Folder().empty() ? nullptr : CNewsContent::ConstructNewsContent(Folder() + "/news.ini");
}

// The count is tested first so that a message without values is noted with an empty text.
std::string FirstValue(const CNewsMessage& message) { return message.CountValue() > 0 ? message.GetValue(0) : ""; }

}  // namespace

// Clients already connected stay connected and keep their cwd. Their next call works below the new
// folder, because Place reads it afresh each time.
void PlyFakeSetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(Fake().lock);
  Fake().folder = folder;
}

std::vector<std::string> PlyFakeCalls() {
  std::lock_guard<std::mutex> guard(Fake().lock);
  return Fake().calls;
}

// Empties only the call list; the folder stays set.
void PlyFakeClearCalls() {
  std::lock_guard<std::mutex> guard(Fake().lock);
  Fake().calls.clear();
}

CPLYClient::CPLYClient(const std::string& address, uint16_t port)
    : m_address(address), m_port(port), m_pState(new CState) {
  Note("New " + m_address + " " + std::to_string(m_port));
}

// The cast matters: deleting through a void* is undefined and would not run the destructor of the
// cwd string.
CPLYClient::~CPLYClient() { delete StateOf(m_pState); }

bool CPLYClient::Connect() {
  Note("Connect");
  // Assigned on every call, so a repeated Connect after the folder was set to an empty text also
  // drops the connection.
  StateOf(m_pState)->connected = !Folder().empty();
  return StateOf(m_pState)->connected;
}

bool CPLYClient::Disconnect() {
  Note("Disconnect");
  // The cwd is left alone, so a later Connect resumes in the same folder. The call succeeds even
  // when the client was not connected.
  StateOf(m_pState)->connected = false;
  return true;
}

bool CPLYClient::Chdir(const std::string& dir) {
  Note("Chdir " + dir);
  const std::string path = Place(m_pState, dir);
  if (path.empty() || !fs::is_directory(path)) return false;
  CState* s = StateOf(m_pState);
  s->cwd = (!dir.empty() && dir[0] == '/' ? dir : s->cwd + dir);
  // Place joins cwd and name without a separator, so cwd must end in a slash. From "/",
  // Chdir("sub") gives "/sub/", and "a.txt" then resolves to "/sub/a.txt" below the root.
  if (s->cwd.back() != '/') s->cwd += '/';
  return true;
}

std::string CPLYClient::GetCwd() {
  Note("GetCwd");
  return StateOf(m_pState)->connected ? StateOf(m_pState)->cwd : std::string();
}

CPLYFileFind* CPLYClient::List(const std::string& pattern) {
  Note("List " + pattern);
  const std::string dir = Place(m_pState, "");
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return nullptr;
  // fnmatch would demand a dot in the name for "*.*"; as "*" it also matches names without an
  // extension.
  const std::string glob = pattern == "*.*" ? "*" : pattern;
  // From here on the result is not null: a folder with no matching name gives an empty listing,
  // which the caller must delete too.
  CPLYFileFind* find = new CPLYFileFind;
  for (const fs::directory_entry& item : fs::directory_iterator(dir, ec)) {
    const std::string name = item.path().filename().string();
    struct stat st;
    // With flags 0 a "*" also matches names with a leading dot, which are marked hidden below.
    // lstat describes a symbolic link itself, not its target. An entry that vanishes during the
    // walk is skipped.
    if (fnmatch(glob.c_str(), name.c_str(), 0) != 0 || lstat(item.path().c_str(), &st) != 0) continue;
    GvFindEntry entry;
    // The attribute bits are or-ed in below and need a zero start. The zeroed last byte also ends
    // a name that strncpy cuts short.
    memset(&entry, 0, sizeof entry);
    if (S_ISDIR(st.st_mode)) entry.attrib |= GV_ATTR_SUBDIR;
    if (!(st.st_mode & S_IWUSR)) entry.attrib |= GV_ATTR_READONLY;
    if (name[0] == '.') entry.attrib |= GV_ATTR_HIDDEN;
    entry.time_create = GvTime32(st.st_ctime);
    entry.time_access = GvTime32(st.st_atime);
    entry.time_write = GvTime32(st.st_mtime);
    entry.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    strncpy(entry.name, name.c_str(), sizeof entry.name - 1);
    find->AddFind(entry, -1);
  }
  return find;
}

bool CPLYClient::Mkdir(const std::string& dir) {
  Note("Mkdir " + dir);
  const std::string path = Place(m_pState, dir);
  // Makes one level only: the parent must exist, and an existing folder counts as failure.
  return !path.empty() && mkdir(path.c_str(), 0755) == 0;
}

bool CPLYClient::Rmdir(const std::string& dir) {
  Note("Rmdir " + dir);
  const std::string path = Place(m_pState, dir);
  // rmdir removes only an empty folder.
  return !path.empty() && rmdir(path.c_str()) == 0;
}

bool CPLYClient::Unlink(const std::string& name) {
  Note("Unlink " + name);
  const std::string path = Place(m_pState, name);
  return !path.empty() && unlink(path.c_str()) == 0;
}

bool CPLYClient::Rename(const std::string& from, const std::string& to) {
  Note("Rename " + from + " " + to);
  const std::string a = Place(m_pState, from), b = Place(m_pState, to);
  // An existing target file is replaced without a warning, as POSIX rename does.
  return !a.empty() && !b.empty() && rename(a.c_str(), b.c_str()) == 0;
}

bool CPLYClient::Copy(const std::string& from, const std::string& to) {
  Note("Copy " + from + " " + to);
  const std::string a = Place(m_pState, from), b = Place(m_pState, to);
  std::error_code ec;
  // Passing ec turns a failed copy into false where the other overload would throw.
  return !a.empty() && !b.empty() && fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec);
}

std::string CPLYClient::Download(const std::string& name) {
  Note("Download " + name);
  const std::string path = Place(m_pState, name);
  std::error_code ec;
  // A missing file, a folder and an empty file all give the same empty text.
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool CPLYClient::Upload(const std::string& name, const std::string& data) {
  // The data goes into the noted call as well, so a test can check what was sent without reading
  // the file.
  Note("Upload " + name + " " + data);
  const std::string path = Place(m_pState, name);
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

int32_t CPLYClient::CountNews() {
  Note("CountNews");
  if (!StateOf(m_pState)->connected) return 0;
  CNewsContent* content = NewContent();
  if (!content) return 0;
  // The range 0 to -1 covers the whole store. The count is read only after a successful parse, and
  // before the content is deleted.
  const int32_t count = content->ParseNewsFile(NewsPath(), NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 0, -1, nullptr) ? content->CountNews() : 0;
  delete content;
  return count;
}

CNewsContent* CPLYClient::ParseNews(int32_t options, int32_t start, int32_t count) {
  Note("ParseNews " + std::to_string(options) + " " + std::to_string(start) + " " + std::to_string(count));
  if (!StateOf(m_pState)->connected) return nullptr;
  CNewsContent* content = NewContent();
  if (!content) return nullptr;
  // ParseNewsFile takes an end, not a count: start 5 and count 3 give end 8. The sum is made in 64
  // bits so that it cannot overflow; an end above INT32_MAX becomes -1, to the end.
  const int64_t end = count < 0 ? -1 : int64_t(start) + count;
  if (!content->ParseNewsFile(NewsPath(), options, start, end > INT32_MAX ? -1 : LONG(end), nullptr)) {
    delete content;
    return nullptr;
  }
  return content;
}

bool CPLYClient::InsertNews(const CNewsMessage& message, int32_t index) {
  Note("InsertNews " + FirstValue(message) + " " + std::to_string(index));
  // Content is null when there is no connection or no folder. The && then skips the file call, and
  // deleting null does nothing. DeleteNews and ModifyNews follow the same pattern.
  CNewsContent* content = StateOf(m_pState)->connected ? NewContent() : nullptr;
  const bool ok = content && content->AddNewsFile(NewsPath(), message, index);
  delete content;
  return ok;
}

bool CPLYClient::DeleteNews(int32_t index) {
  Note("DeleteNews " + std::to_string(index));
  CNewsContent* content = StateOf(m_pState)->connected ? NewContent() : nullptr;
  const bool ok = content && content->RemoveNewsFile(NewsPath(), index);
  delete content;
  return ok;
}

bool CPLYClient::ModifyNews(const CNewsMessage& message, int32_t index) {
  Note("ModifyNews " + FirstValue(message) + " " + std::to_string(index));
  CNewsContent* content = StateOf(m_pState)->connected ? NewContent() : nullptr;
  const bool ok = content && content->ModifyNewsFile(NewsPath(), message, index);
  delete content;
  return ok;
}

bool CPLYClient::PackNews() {
  Note("PackNews");
  // The store is not touched; only the connection decides the answer, as in IndexNews.
  return StateOf(m_pState)->connected;
}

bool CPLYClient::IndexNews(const std::string& text) {
  Note("IndexNews " + text);
  return StateOf(m_pState)->connected;
}
