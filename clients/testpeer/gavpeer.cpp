// The test stand-in of the file-transfer server (see gavpeer.h). Its own
// gzip (zlib's gzip wrapper), chunk framing and archive coder, so that what
// the client writes is checked by code that is not the client's.
#include "clients/testpeer/gavpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const int IDLE_LIMIT_MS = 30000;  // a silent connection is given up after this
// Size of the file and socket read buffers and of one round of gzip output.
const size_t BLOCK = 65536;
// Payload of each 'B' chunk SendTree writes, and the largest chunk ReceiveTree accepts.
const uint32_t CHUNK = 32768;

// Two lowercase digits per byte, high half first: 0x5A becomes "5a".
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

class CSha256 {
 public:
  CSha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
  ~CSha256() { EVP_MD_CTX_free(m_ctx); }
  void Add(const void* data, size_t n) { EVP_DigestUpdate(m_ctx, data, n); }
  // Finishes the digest, so it is called once, after the last Add. The `::` below is needed
  // because this method hides the free function of the same name.
  std::string Hex() {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &n);
    return ::Hex(digest, n);
  }

 private:
  EVP_MD_CTX* m_ctx;
};

// Streaming gzip in either direction over zlib's gzip wrapper.
class CGzip {
 public:
  explicit CGzip(bool compress) : m_compress(compress) {
    memset(&m_z, 0, sizeof m_z);
    // 15 is zlib's largest window and the added 16 selects the gzip wrapper instead of the zlib
    // one, in both directions.
    m_ok = (compress ? deflateInit2(&m_z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(&m_z, 15 + 16)) == Z_OK;
  }
  ~CGzip() {
    if (m_compress)
      deflateEnd(&m_z);
    else
      inflateEnd(&m_z);
  }
  // Appends the output for `n` input bytes (finish: the end of the input).
  bool Run(const void* data, size_t n, bool finish, std::string& out) {
    if (!m_ok) return false;
    m_z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_z.avail_in = static_cast<uInt>(n);
    unsigned char buffer[BLOCK];
    // Each round offers zlib an empty buffer and appends what it filled, so the output may be far
    // larger than one block.
    for (;;) {
      m_z.next_out = buffer;
      m_z.avail_out = sizeof buffer;
      int rc;
      if (m_compress) {
        rc = deflate(&m_z, finish ? Z_FINISH : Z_NO_FLUSH);
      } else {
        // The member ended in an earlier call: an empty input is still fine, further bytes are a
        // failure.
        if (m_ended) return m_z.avail_in == 0;  // nothing may follow the member
        rc = inflate(&m_z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) m_ended = true;
      }
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - m_z.avail_out);
      // The failure is kept in m_ok, so later calls fail at once. Z_BUF_ERROR is left out on
      // purpose: zlib returns it when it merely has nothing to do, and the tests below then end
      // the loop.
      if (rc == Z_STREAM_ERROR || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT) return m_ok = false;
      if (m_compress && finish && rc == Z_STREAM_END) return true;
      if (m_ended) return m_z.avail_in == 0;
      // Input used up and room left in the buffer mean that nothing is pending. A full buffer may
      // hide more output and needs another round, and a finishing compressor leaves only through
      // Z_STREAM_END.
      if (m_z.avail_in == 0 && m_z.avail_out != 0 && !(m_compress && finish)) return true;
    }
  }
  // Run also returns true for a member that is still incomplete, so receivers must ask this after
  // the last input to notice a cut stream.
  bool Ended() const { return m_ended; }

 private:
  z_stream m_z;
  bool m_compress;
  bool m_ok = false;
  bool m_ended = false;
};

// High byte first: 32768 is written as 00 00 80 00.
void PutBE32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 255);
}
// Low byte first; in the archive only the two file times use this order.
void PutLE32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 255);
}
// The caller must have made sure that four bytes exist at `at`. The uint8_t casts keep bytes above
// 127 from being sign-extended into the higher ones.
uint32_t GetBE32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
// The monotonic clock only measures spans, so a change of the system time does not disturb a wait.
int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so the callers
// that must tell them apart check the file themselves.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A name below an archive's root: relative, no empty, "." or ".." part, no
// ":" or zero byte. The parts come back joined by "/".
bool SafeRelative(const std::string& name, std::string& joined) {
  joined.clear();
  if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos) return false;
  size_t i = 0;
  // Running up to and including the size makes a separator at the end yield an empty last part:
  // "a/" gives "a", then "" at position 2, and is refused. "a\b/c" comes back as "a/b/c".
  while (i <= name.size()) {
    size_t end = name.find_first_of("/\\", i);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (!joined.empty()) joined += '/';
    joined += part;
    i = end + 1;
  }
  return true;
}

// Reads the form FileTime writes, as local time. A text that does not match gives -1, which
// SetModifyTime takes as no time.
time_t ParseAsctime(const std::string& text) {
  struct tm t = {};
  if (strptime(text.c_str(), "%a %b %e %H:%M:%S %Y", &t) == nullptr) return -1;
  // Local time without mktime (which re-reads the zone on every call, under
  // a lock thread checkers cannot see): the zone's offset at that moment.
  const time_t utc = timegm(&t);
  // The text is first taken as UTC, then the zone's offset is subtracted: in a zone eight hours
  // ahead, 08:00 becomes 00:00 UTC. The second round uses the offset valid at the corrected
  // moment, which matters near a change to or from summer time.
  time_t guess = utc;
  for (int i = 0; i < 2; ++i) {
    struct tm local;
    if (localtime_r(&guess, &local) == nullptr) return -1;
    guess = utc - local.tm_gmtoff;
  }
  return guess;
}

void SetModifyTime(const std::string& path, const std::string& fileTime) {
  if (fileTime.empty()) return;
  const time_t t = ParseAsctime(fileTime);
  if (t == -1) return;
  // UTIME_OMIT leaves the access time alone; only the second entry, the modify time, is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// With lingering on and a time of zero, close drops the connection with a reset instead of an
// orderly end, so the client meets an error and not a normal close.
void SetReset(int fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// One write bit for anybody is enough to count as writable: mode 0444 is read-only, 0464 is not.
bool IsReadonly(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

// One thread and its state, for control connections and data workers alike; a worker leaves `fd`
// unused because RunGrant keeps its own socket. `done` tells the owner that joining will not wait
// for network traffic.
struct CGavPeer::CConnection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

// What one data transfer needs. Handle fills in the request's part and Grant the id and the fault
// settings before the worker thread starts, so later calls to CutData or StallData do not change a
// transfer already granted.
struct CGavPeer::CGrant {
  std::string command, remote, local, id, fileTime;
  bool compress = false, overwrite = false;
  int64_t size = -1;  // "filesize" / "total_size"; -1 when not sent
  int cut = 0;        // 1: cut after cutBytes
  // Counted in bytes on the wire: after compression, and for trees with the five-byte chunk heads
  // included.
  uint64_t cutBytes = 0;
  bool stall = false;
  bool haveArchive = false;
  std::string archive;
};

// Slashes at the end are cut because MapPath adds its own before each part: "/tmp/x//" becomes
// "/tmp/x", while "/" alone stays.
CGavPeer::CGavPeer(const std::string& sandbox, MODE mode) : m_sandbox(sandbox), m_mode(mode) {
  tzset();  // before the transfer threads convert times
  while (m_sandbox.size() > 1 && m_sandbox.back() == '/') m_sandbox.pop_back();
}

CGavPeer::~CGavPeer() { Stop(); }

bool CGavPeer::Start(int port) {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return false;
  int on = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free one; getsockname then puts the real port into `address`.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 1024) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(m_listener);
    m_listener = -1;
    return false;
  }
  m_port = ntohs(address.sin_port);
  // Cleared before the thread starts, since AcceptLoop tests it first. This also lets Start follow
  // an earlier Stop.
  m_stop = false;
  m_acceptThread = std::thread(&CGavPeer::AcceptLoop, this);
  return true;
}

// The flag ends the waits, which look at it about every 50 ms. The accept thread is joined first,
// so no connection can be added after the lists are taken. The other joins run without m_lock
// because those threads may need it to finish.
void CGavPeer::Stop() {
  m_stop = true;
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::shared_ptr<CConnection>> connections;
  std::vector<std::shared_ptr<CConnection>> workers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    connections.swap(m_connections);
    workers.swap(m_workers);
  }
  for (auto& c : connections)
    if (c->thread.joinable()) c->thread.join();
  for (auto& w : workers)
    if (w->thread.joinable()) w->thread.join();
  if (m_listener >= 0) close(m_listener);
  m_listener = -1;
}

void CGavPeer::AddUser(const std::string& uid, const std::string& password) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_users[uid] = password;
}

// Actions are used up in order, one per request read, whichever connection the request came on.
void CGavPeer::QueueAction(ACTION action) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_actions.push_back(action);
}

// An empty queue means normal service, so a test queues only the faults it wants and ACTION_REPLY
// entries to skip requests before them.
CGavPeer::ACTION CGavPeer::NextAction() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_actions.empty()) return ACTION_REPLY;
  const ACTION action = m_actions.front();
  m_actions.pop_front();
  return action;
}

// One edit is kept per command: a second call replaces the first, and an empty edit turns it off.
void CGavPeer::EditReplies(const std::string& command, EDIT edit) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_edits[command] = std::move(edit);
}

// Applies to the next `count` grants and replaces a count still running. A small file sent inside
// the reply gets no grant and so uses none of it.
void CGavPeer::CutData(int count, uint64_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cutCount = count;
  m_cutBytes = bytes;
}

// Counted apart from the cuts. A grant that draws both only stalls, because RunGrant looks at the
// stall first.
void CGavPeer::StallData(int count) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stallCount = count;
}

// Number of entries to send before the connection ends; a negative value turns it off. The next
// listing whose folder exists uses it up, even if that listing is too short to be broken.
void CGavPeer::BreakListing(long entries) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_breakListing = entries;
}

// Served once, to the next downloaddir grant. The separate flag allows an empty archive to be
// served too.
void CGavPeer::SetArchive(const std::string& archive) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_haveArchive = true;
  m_archive = archive;
}

// The copy is made under the lock, so a test can look through it while connections go on
// recording.
std::vector<CCheckedMsg> CGavPeer::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

std::vector<CGavPeer::CTransfer> CGavPeer::Transfers() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transfers;
}

// Drops the records only; counters, queued actions, edits and fault settings stay.
void CGavPeer::ClearRecords() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_requests.clear();
  m_transfers.clear();
}

// Counts transfers that have ended since the last ClearRecords, broken ones included. The count is
// tested before the clock, so a wait of 0 ms still succeeds when enough are there.
bool CGavPeer::WaitTransfers(size_t count, int milliseconds) {
  const int64_t until = NowMs() + milliseconds;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_transfers.size() >= count) return true;
    }
    if (NowMs() > until) return false;
    usleep(2000);
  }
}

std::string CGavPeer::Sha256(const std::string& bytes) {
  CSha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Hex();
}

// The last read comes up short and ends the loop, but gcount still gives its bytes to the digest.
// A file that cannot be opened yields the digest of no bytes.
std::string CGavPeer::Sha256File(const std::string& path) {
  CSha256 sha;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(BLOCK);
  while (in) {
    in.read(buffer.data(), buffer.size());
    sha.Add(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return sha.Hex();
}

// Local time in asctime form, line end included; `%e` pads the day with a blank. In a UTC zone 0
// gives "Thu Jan  1 00:00:00 1970". A time that cannot be converted gives empty text.
std::string CGavPeer::FileTime(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return std::string();
  char text[64];
  return std::string(text, strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local));
}

// An empty result means the path is refused. With the sandbox "/tmp/s", both "C:/a/./b" and
// "/a//b" become "/tmp/s/a/b". The drive letter itself is dropped, so every drive leads to the
// same folder, and "C:" is the sandbox itself.
std::string CGavPeer::MapPath(const std::string& remote) const {
  // A drive, then "/" parts; no "\\" share, no "..", nothing outside. A
  // "/" path without a drive (the one-shot transfers send those) is on the
  // sandbox's drive too.
  const bool rooted = !remote.empty() && remote[0] == '/';
  if (!rooted && (remote.size() < 2 || remote[1] != ':' || !isalpha(static_cast<unsigned char>(remote[0]))))
    return std::string();
  if (remote.find('\\') != std::string::npos || remote.find('\0') != std::string::npos) return std::string();
  std::string out = m_sandbox;
  size_t i = rooted ? 0 : 2;
  while (i < remote.size()) {
    size_t end = remote.find('/', i);
    if (end == std::string::npos) end = remote.size();
    const std::string part = remote.substr(i, end - i);
    if (part == ".." || part.find(':') != std::string::npos) return std::string();
    if (!part.empty() && part != ".") out += "/" + part;
    i = end + 1;
  }
  return out;
}

// ---- socket helpers ----------------------------------------------------------

bool CGavPeer::WaitReady(int fd, short events) {
  // Waiting in slices of 50 ms lets Stop take effect soon; 600 silent slices make up the limit. A
  // hang-up or socket error also counts as ready, and the recv or send that follows reports it.
  for (int waited = 0; waited < IDLE_LIMIT_MS && !m_stop; waited += 50) {
    pollfd p = {fd, events, 0};
    const int rc = poll(&p, 1, 50);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// Gives the bytes read, 0 when the other side has closed, and -1 for an error, a timeout or Stop.
long CGavPeer::RecvSome(int fd, void* buffer, size_t size) {
  if (!WaitReady(fd, POLLIN)) return -1;
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// An early close counts as failure, so true means that the buffer is full.
bool CGavPeer::RecvAll(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    const long n = RecvSome(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CGavPeer::SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!WaitReady(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a send to a closed connection into an error result; otherwise SIGPIPE
    // would end the test process by default.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CGavPeer::WaitForClose(int fd) {
  // Reads nothing, so a sender fills the buffers and then waits.
  while (!m_stop) {
    // POLLRDHUP reports the other side's close even while unread data is waiting, which a plain
    // read test would not show. There is no time limit here: only the client or Stop ends the
    // stall.
    pollfd p = {fd, POLLRDHUP, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
  }
}

bool CGavPeer::ReadFrame(int fd, std::string& frame) {
  frame.resize(16);
  if (!RecvAll(fd, frame.data(), 16)) return false;
  // Bytes 8 to 11 of the 16-byte head hold the payload length, high byte first.
  const uint32_t payload = GetBE32(frame, 8);
  // Tested before the resize, so a damaged length cannot ask for more than 1 GiB.
  if (payload > (1u << 30)) return false;
  frame.resize(16 + static_cast<size_t>(payload));
  return payload == 0 || RecvAll(fd, frame.data() + 16, payload);
}

// ---- control connections -----------------------------------------------------

void CGavPeer::AcceptLoop() {
  while (!m_stop) {
    pollfd p = {m_listener, POLLIN, 0};
    // The short timeout brings the loop back to m_stop when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_accepts;
    auto connection = std::make_shared<CConnection>();
    connection->fd = fd;
    // The lock covers both the cleaning and the adding, so the list changes as one step.
    std::lock_guard<std::mutex> guard(m_lock);
    // Ended connections are joined here, so a long run keeps few threads.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
    connection->thread = std::thread(&CGavPeer::Serve, this, connection);
    m_connections.push_back(connection);
  }
}

// Answers one request after another until the client closes, a frame cannot be read or unpacked,
// or Answer asks for the end. Only this thread closes the socket.
void CGavPeer::Serve(std::shared_ptr<CConnection> connection) {
  std::string frame;
  while (!m_stop && ReadFrame(connection->fd, frame)) {
    CCheckedMsg request;
    if (request.Unpack(frame) < 0) break;
    if (!Answer(connection->fd, request)) break;
  }
  close(connection->fd);
  // Set last, when nothing that needs m_lock remains: AcceptLoop joins this thread while holding
  // that lock.
  connection->done = true;
}

// Takes one request through recording, the queued action, the command, the test's edit and the
// sending, in that order. False makes Serve close the connection.
bool CGavPeer::Answer(int fd, const CCheckedMsg& request) {
  if (m_recording) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
  }
  const ACTION action = NextAction();
  // The request is recorded but not carried out. With ACTION_BAD_HEAD or ACTION_CUT_REPLY the
  // command does run, so its effect on the disk is there although the client gets no usable reply.
  if (action == ACTION_STALL) {
    WaitForClose(fd);
    return false;
  }
  CCheckedMsg reply;
  std::vector<CCheckedMsg> more;
  bool breakAfter = false;
  Handle(request, reply, more, breakAfter);
  {
    // The edit is copied under the lock and called outside it, so it may itself use the peer's
    // locking methods without waiting on its own thread.
    EDIT edit;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_edits.find(request.GetValue("command"));
      if (it != m_edits.end()) edit = it->second;
    }
    if (edit) edit(request, reply);
  }
  std::string bytes;
  reply.Pack(bytes);
  // Changed after packing, so that only this byte of the head is wrong and the rest of the frame
  // is as usual.
  if (action == ACTION_BAD_HEAD) bytes[4] = static_cast<char>(bytes[4] ^ 0x5a);
  if (action == ACTION_CUT_REPLY) {
    SendAll(fd, bytes.data(), bytes.size() / 2);
    return false;
  }
  if (!SendAll(fd, bytes.data(), bytes.size())) return false;
  // A refused listing (an edit may refuse it) sends no entries.
  if (reply.GetValue("success") == "0" || reply.GetValue("allow") == "0") more.clear();
  for (const CCheckedMsg& next : more) {
    bytes.clear();
    next.Pack(bytes);
    if (!SendAll(fd, bytes.data(), bytes.size())) return false;
  }
  // A broken listing and a wrong head both end the connection after the frames have gone out.
  return !breakAfter && action != ACTION_BAD_HEAD;
}

// Carries out one command inside the sandbox and writes the verdict into `reply`. `more` takes the
// further frames of a listing, and `breakAfter` asks for a close after them. The four data
// transfers are only checked here and then passed to Grant.
void CGavPeer::Handle(const CCheckedMsg& request, CCheckedMsg& reply, std::vector<CCheckedMsg>& more,
                      bool& breakAfter) {
  const std::string command = request.GetValue("command");
  auto refuse = [&](const char* why) {
    reply.SetValue("success", false);
    reply.SetValue("allow", true);
    reply.SetValue("error", why);
  };
  auto succeed = [&] {
    reply.SetValue("success", true);
    reply.SetValue("allow", true);
  };
  // Writes the refusal itself when the path is not accepted, so a branch that gets false has
  // nothing left to do.
  auto mapped = [&](const char* key, std::string& local) {
    local = MapPath(request.GetValue(key));
    if (local.empty()) refuse("path refused");
    return !local.empty();
  };
  // Filesystem calls given this object report a failure through it or their result, where the
  // plain forms would throw.
  std::error_code ec;
  std::string local, other;
  struct stat st;

  if (command == "login") {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_users.find(request.GetValue("uid"));
    if (it != m_users.end() && it->second == request.GetValue("password")) {
      ++m_logins;
      // Login ids and transfer ids draw on the same counter, which is why both places hold m_lock.
      reply.SetValue("login_id", "id-" + std::to_string(++m_nextId));
      reply.SetValue("success", true);
    } else {
      reply.SetValue("success", false);
      reply.SetValue("error", "login refused");
    }
  } else if (command == "chdir") {
    if (mapped("dir", local)) fs::is_directory(local, ec) ? succeed() : refuse("no such folder");
  } else if (command == "list") {
    List(request, reply, more, breakAfter);
  } else if (command == "mkdir") {
    // create_directory returns false for a folder that already exists, so making it twice is
    // refused.
    if (mapped("dir", local)) fs::create_directory(local, ec) ? succeed() : refuse("cannot make the folder");
  } else if (command == "rmdir") {
    // rmdir removes an empty folder only; delete_dir is the command for a whole tree.
    if (mapped("dir", local)) rmdir(local.c_str()) == 0 ? succeed() : refuse("cannot remove the folder");
  } else if (command == "unlink") {
    if (mapped("filename", local)) {
      // lstat looks at a link itself, which is also what unlink removes. A read-only file is kept
      // only when the request says force "0"; without a force value it is deleted.
      if (lstat(local.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        refuse("no such file");
      else if (IsReadonly(st) && !request.GetValue("force").empty() && request.GetValue("force") == "0")
        refuse("file is read-only");
      else
        unlink(local.c_str()) == 0 ? succeed() : refuse("cannot delete");
    }
  } else if (command == "rename" || command == "copy") {
    // If the old name is refused the new one is not looked at, so the first error stays in the
    // reply. Both commands replace an existing target file.
    if (mapped("oldname", local) && mapped("newname", other)) {
      if (command == "rename")
        rename(local.c_str(), other.c_str()) == 0 ? succeed() : refuse("cannot rename");
      else
        fs::copy_file(local, other, fs::copy_options::overwrite_existing, ec) ? succeed() : refuse("cannot copy");
    }
  } else if (command == "download") {
    if (mapped("filename", local)) {
      int32_t start = 0, end = 0;
      request.GetValue("startpos", start);
      request.GetValue("endpos", end);
      const std::string content = ReadWhole(local);
      if (!fs::is_regular_file(local, ec) || start < 0) {
        refuse("no such file");
      } else {
        // For a file of 10 bytes, startpos 4 and endpos 8 give four bytes without eof; endpos 0 or
        // 20 gives the last six with eof. A start past the end is moved to the end and gives no
        // data.
        const size_t from = std::min<size_t>(static_cast<size_t>(start), content.size());
        const size_t to = (end <= 0 || static_cast<size_t>(end) > content.size()) ? content.size() : static_cast<size_t>(end);
        reply.SetValue("data", content.substr(from, to > from ? to - from : 0));
        reply.SetValue("eof", to >= content.size());
        succeed();
      }
    }
  } else if (command == "getfileinfo") {
    if (mapped("filename", local)) {
      if (stat(local.c_str(), &st) != 0) {
        refuse("no such file");
      } else {
        succeed();
        reply.SetValue("is_dir", S_ISDIR(st.st_mode));
        reply.SetValue("is_readonly", IsReadonly(st));
        reply.SetValue("create_time", static_cast<int32_t>(st.st_ctime));
        reply.SetValue("modify_time", static_cast<int32_t>(st.st_mtime));
        reply.SetValue("access_time", static_cast<int32_t>(st.st_atime));
        reply.SetValue("length", static_cast<int64_t>(st.st_size));
        reply.SetValue("filename", fs::path(local).filename().string());
      }
    }
  } else if (command == "set_readonly") {
    if (mapped("filename", local)) {
      const bool readonly = request.GetValue("readonly") == "1";
      auto apply = [&](const std::string& path) {
        struct stat s;
        if (stat(path.c_str(), &s) != 0) return false;
        // Removing takes the write bit from everybody, giving back restores it for the owner only:
        // 0664 becomes 0444 and then 0644. The mask leaves out the file type bits that stat
        // reports, as chmod takes permissions only.
        const mode_t mode = readonly ? (s.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (s.st_mode | S_IWUSR);
        return chmod(path.c_str(), mode & 07777) == 0;
      };
      bool ok = apply(local);
      // In the loop `apply` stands before `&& ok`, so every entry visited is tried even after one
      // has failed.
      if (ok && request.GetValue("childset") == "1" && fs::is_directory(local, ec))
        for (const auto& entry : fs::recursive_directory_iterator(local, ec)) ok = apply(entry.path().string()) && ok;
      ok ? succeed() : refuse("cannot change");
    }
  } else if (command == "delete_dir") {
    if (mapped("dir", local)) fs::is_directory(local, ec) && fs::remove_all(local, ec) > 0 ? succeed() : refuse("cannot delete");
  } else if (command == "copy_dir") {
    if (mapped("old_dir", local) && mapped("new_dir", other)) {
      // Without an overwrite option, a file that already exists in the new folder makes the copy
      // fail.
      fs::copy(local, other, fs::copy_options::recursive, ec);
      ec ? refuse("cannot copy") : succeed();
    }
  } else if (command == "upload") {
    if (mapped("filename", local)) {
      const std::string data = request.GetValue("data");
      // A start position means one block of a larger file: it is written in place with no
      // truncation, and overwrite and filetime are not looked at. Without it the request carries
      // the whole file.
      if (request.ExistValue("startpos")) {
        int32_t start = 0;
        request.GetValue("startpos", start);
        const int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // A short write counts as failure, as the reply has no way to say how much was stored.
        const bool ok = fd >= 0 && start >= 0 && pwrite(fd, data.data(), data.size(), start) == static_cast<ssize_t>(data.size());
        if (fd >= 0) close(fd);
        ok ? succeed() : refuse("cannot write");
      } else if (request.GetValue("overwrite") != "1" && fs::exists(local, ec)) {
        refuse("file exists");
      } else {
        std::ofstream out(local, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closed before the test because buffered bytes may reach the file only now; the stream
        // state then covers opening, writing and closing.
        out.close();
        if (!out) {
          refuse("cannot write");
        } else {
          // Done after the close, since a later write would move the modify time again.
          SetModifyTime(local, request.GetValue("filetime"));
          succeed();
        }
      }
    }
  } else if (command == "downloadex2" || command == "uploadex2" || command == "downloaddir" || command == "uploaddir") {
    auto grant = std::make_shared<CGrant>();
    grant->command = command;
    const bool isDir = command == "downloaddir" || command == "uploaddir";
    grant->remote = request.GetValue(isDir ? "dir" : "filename");
    grant->compress = request.GetValue("compress") == "1";
    grant->overwrite = request.GetValue("overwrite") == "1";
    grant->fileTime = request.GetValue("filetime");
    const char* sizeKey = command == "uploadex2" ? "filesize" : "total_size";
    // When the key is absent the size stays -1, which the checks below and ReceiveTree read as not
    // sent.
    if (request.ExistValue(sizeKey)) request.GetValue(sizeKey, grant->size);
    if (!mapped(isDir ? "dir" : "filename", grant->local)) return;
    if (command == "downloadex2") {
      if (stat(grant->local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("no such file");
      reply.SetValue("length", static_cast<int64_t>(st.st_size));
      if (m_mode == MODE_CURRENT) reply.SetValue("filetime", FileTime(st.st_mtime));
      // A small file travels inside the reply. The empty id tells the client that there is no data
      // connection, and Grant is not called.
      if (m_mode == MODE_CURRENT && st.st_size <= INLINE_LIMIT) {
        reply.SetValue("data", ReadWhole(grant->local));
        reply.SetValue("__gav_id", "");
        return succeed();
      }
    } else if (command == "uploadex2") {
      if (grant->size < 0) return refuse("filesize missing");
      // ReceiveFile repeats this test before its rename, because the file may have appeared during
      // the transfer.
      if (!grant->overwrite && m_mode == MODE_CURRENT && fs::exists(grant->local, ec)) return refuse("file exists");
      if (!fs::is_directory(fs::path(grant->local).parent_path(), ec)) return refuse("no such folder");
    } else if (command == "downloaddir") {
      if (!fs::is_directory(grant->local, ec)) return refuse("no such folder");
      // Adds up regular files without links, the same choice SendTree makes, so the total matches
      // the file data in the archive.
      uint64_t total = 0;
      for (const auto& entry : fs::recursive_directory_iterator(grant->local, ec))
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) total += entry.file_size(ec);
      if (request.GetValue("tell_totalsize") == "1") reply.SetValue("total_size", static_cast<int64_t>(total));
    } else {
      // In the other mode a missing size is accepted, and ReceiveTree then leaves out its size
      // comparison.
      if (m_mode == MODE_CURRENT && grant->size < 0) return refuse("total_size missing");
    }
    Grant(grant, reply);
  } else {
    refuse("unknown command");
  }
}

void CGavPeer::List(const CCheckedMsg& request, CCheckedMsg& reply, std::vector<CCheckedMsg>& more,
                    bool& breakAfter) {
  const std::string remote = request.GetValue("pattern");
  const size_t slash = remote.rfind('/');
  std::string pattern = slash == std::string::npos ? "*" : remote.substr(slash + 1);
  const std::string folder = MapPath(slash == std::string::npos ? remote : remote.substr(0, slash));
  // For fnmatch "*.*" would demand a dot and pass over names without one, so it is turned into
  // "*".
  if (pattern == "*.*" || pattern.empty()) pattern = "*";
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    reply.SetValue("success", false);
    reply.SetValue("allow", true);
    reply.SetValue("error", "no such folder");
    return;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order; sorting makes listings repeatable.
  std::sort(names.begin(), names.end());
  std::vector<CCheckedMsg> entries;
  for (const std::string& name : names) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
    struct stat st;
    // stat follows links, so a link whose target is gone is left out.
    if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
    CCheckedMsg entry;
    // 16 marks a folder and 1 a read-only entry, so a read-only folder gets 17.
    entry.SetValue("attrib", static_cast<int32_t>((S_ISDIR(st.st_mode) ? 16 : 0) | (IsReadonly(st) ? 1 : 0)));
    entry.SetValue("time_create", static_cast<int32_t>(st.st_ctime));
    entry.SetValue("time_access", static_cast<int32_t>(st.st_atime));
    entry.SetValue("time_write", static_cast<int32_t>(st.st_mtime));
    entry.SetValue("size", static_cast<int64_t>(S_ISDIR(st.st_mode) ? 0 : st.st_size));
    entry.SetValue("name", name);
    entries.push_back(entry);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // With five entries and a break at 2, two are sent and the connection ends. A break at 5 or
    // more leaves the listing whole, and at 0 the first frame holds the verdict alone.
    if (m_breakListing >= 0 && static_cast<size_t>(m_breakListing) < entries.size()) {
      entries.resize(static_cast<size_t>(m_breakListing));
      breakAfter = true;
    }
    m_breakListing = -1;
  }
  CCheckedMsg end;
  end.SetValue("end", "");
  // A broken listing goes without the "end" frame, so the client can tell it from a finished one.
  if (!breakAfter) entries.push_back(end);
  // The first frame carries the verdict and the first entry (or "end").
  if (!entries.empty()) reply = entries.front();
  // Set after the assignment above, which replaces the whole reply.
  reply.SetValue("success", true);
  reply.SetValue("allow", true);
  reply.SetValue("error", "");
  for (size_t i = 1; i < entries.size(); ++i) more.push_back(entries[i]);
}

// ---- data connections --------------------------------------------------------

void CGavPeer::Grant(std::shared_ptr<CGrant> grant, CCheckedMsg& reply) {
  // Each grant gets its own listener on a free port. It is listening before the reply is sent, so
  // the client can connect as soon as it has read the port.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    reply.SetValue("success", false);
    reply.SetValue("error", "no data port");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    char id[ID_LENGTH + 1];
    // Sixteen hex digits. The factor is odd, so different counter values give different ids modulo
    // 2^64; the value 1 gives 9e3779b97f4a7c15.
    snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(++m_nextId * 0x9E3779B97F4A7C15ull));
    grant->id = id;
    // Faults are handed out here in the order of the grants, not in the order in which clients
    // connect.
    if (m_cutCount > 0) {
      --m_cutCount;
      grant->cut = 1;
      grant->cutBytes = m_cutBytes;
    }
    if (m_stallCount > 0) {
      --m_stallCount;
      grant->stall = true;
    }
    if (grant->command == "downloaddir" && m_haveArchive) {
      grant->haveArchive = true;
      grant->archive = m_archive;
      m_haveArchive = false;
    }
    // Finished workers are joined whenever a new grant comes, which keeps the number of threads
    // low.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    // The worker starts and is listed under the lock. RunGrant needs the same lock to finish, so
    // it cannot be done before it is in the list.
    auto worker = std::make_shared<CConnection>();
    worker->thread = std::thread(&CGavPeer::RunGrant, this, grant, listener, worker);
    m_workers.push_back(worker);
  }
  reply.SetValue("success", true);
  reply.SetValue("allow", true);
  reply.SetValue("__gav_port", static_cast<int32_t>(ntohs(address.sin_port)));
  reply.SetValue("__gav_id", grant->id);
}

// Serves the one connection of a grant and records the result in each case. If nobody connects, or
// the id is wrong, the record stays broken with no bytes, and WaitTransfers still counts it.
void CGavPeer::RunGrant(std::shared_ptr<CGrant> grant, int listener, std::shared_ptr<CConnection> worker) {
  CTransfer record;
  record.command = grant->command;
  record.path = grant->remote;
  record.compress = grant->compress;
  record.broken = true;
  int fd = -1;
  if (WaitReady(listener, POLLIN)) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // Closed after a single accept: a client that wants to try again needs a new grant.
  close(listener);
  if (fd >= 0) {
    ++m_dataAccepts;
    char id[ID_LENGTH];
    // The client must send the id before anything else; no file data moves until it matches.
    if (RecvAll(fd, id, ID_LENGTH) && std::string(id, ID_LENGTH) == grant->id) {
      record.broken = false;
      if (grant->stall) {
        record.broken = true;
        WaitForClose(fd);
      } else if (grant->command == "downloadex2") {
        SendFile(*grant, fd, record);
      } else if (grant->command == "uploadex2") {
        ReceiveFile(*grant, fd, record);
      } else if (grant->command == "downloaddir") {
        SendTree(*grant, fd, record);
      } else {
        ReceiveTree(*grant, fd, record);
      }
    }
    close(fd);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_transfers.push_back(record);
  // Set while m_lock is held. Grant joins finished workers under that lock, so once it sees this
  // flag the thread no longer needs the lock and the join cannot block on it.
  worker->done = true;
}

void CGavPeer::SendFile(CGrant& grant, int fd, CTransfer& record) {
  std::ifstream in(grant.local, std::ios::binary);
  CGzip gz(true);
  CSha256 sha;
  std::vector<char> buffer(BLOCK);
  std::string wire;
  uint64_t sent = 0;
  bool ok = true, end = false;
  while (ok && !end) {
    in.read(buffer.data(), buffer.size());
    const size_t n = static_cast<size_t>(in.gcount());
    // A short read marks the end. A file of exactly 65536 bytes takes a second round with n = 0,
    // which is what finishes the gzip stream.
    end = n < buffer.size();
    // The digest and the byte count cover the plain content, before compression. With checksums
    // off, the recorded digest is that of no bytes.
    if (m_checksums) sha.Add(buffer.data(), n);
    record.bytes += n;
    wire.clear();
    if (grant.compress)
      ok = gz.Run(buffer.data(), n, end, wire);
    else
      wire.assign(buffer.data(), n);
    // With a cut at 100000 and no compression, the first block of 65536 goes out whole, then 34464
    // bytes of the second, then the end. Reaching the limit exactly also counts as a cut.
    if (grant.cut && sent + wire.size() >= grant.cutBytes) {
      SendAll(fd, wire.data(), static_cast<size_t>(grant.cutBytes - sent));
      shutdown(fd, SHUT_WR);
      record.broken = true;
      return;
    }
    ok = ok && SendAll(fd, wire.data(), wire.size());
    sent += wire.size();
  }
  record.sha256 = sha.Hex();
  record.complete = ok;
  record.broken = !ok;
  // The client reads up to our close; wait for its close so the last bytes are not reset away.
  shutdown(fd, SHUT_WR);
  // The bytes read are thrown away; the loop ends at the client's close, an error or a timeout.
  char byte;
  while (RecvSome(fd, &byte, 1) > 0) {
  }
}

void CGavPeer::ReceiveFile(CGrant& grant, int fd, CTransfer& record) {
  // Written beside the target, thus in the same folder, so that a rename can put it in place in
  // one step. Until then an existing target keeps its content.
  const std::string temp = grant.local + ".peer-part";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  CGzip gz(false);
  CSha256 sha;
  std::vector<char> buffer(BLOCK);
  std::string plain;
  uint64_t wire = 0;
  bool ok = static_cast<bool>(out);
  for (;;) {
    size_t want = buffer.size();
    // The read is limited so that exactly cutBytes are taken; then `want` is 0 and the connection
    // is reset below.
    if (grant.cut) want = static_cast<size_t>(std::min<uint64_t>(want, grant.cutBytes - wire));
    if (grant.cut && want == 0) {
      SetReset(fd);
      ok = false;
      break;
    }
    const long n = RecvSome(fd, buffer.data(), want);
    if (n < 0) {
      ok = false;
      break;
    }
    wire += static_cast<uint64_t>(n);
    plain.clear();
    if (grant.compress) {
      // zlib is given no end mark here; whether the member was complete is asked after the loop.
      if (n > 0 && !gz.Run(buffer.data(), static_cast<size_t>(n), false, plain)) ok = false;
    } else {
      plain.assign(buffer.data(), static_cast<size_t>(n));
    }
    if (m_checksums) sha.Add(plain.data(), plain.size());
    record.bytes += plain.size();
    out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    // n == 0 is the client's close, the only sign that the upload is over.
    if (!ok || n == 0) break;
  }
  // Closing flushes the rest, so the stream test further down also sees a failed last write.
  out.close();
  if (grant.compress && !gz.Ended()) ok = false;
  // The announced size is that of the plain content, so it is compared after decompression.
  if (static_cast<int64_t>(record.bytes) != grant.size) ok = false;
  if (ok && !out) ok = false;
  std::error_code ec;
  if (ok && !grant.overwrite && m_mode == MODE_CURRENT && fs::exists(grant.local, ec)) ok = false;
  if (ok && rename(temp.c_str(), grant.local.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
  } else {
    // The time is set on the renamed file, and the digest is recorded only for an upload that was
    // kept.
    SetModifyTime(grant.local, grant.fileTime);
    record.sha256 = sha.Hex();
  }
  record.complete = ok;
  record.broken = !ok;
}

// Builds the whole archive in memory, compresses it if asked, cuts it into chunks and sends them.
void CGavPeer::SendTree(CGrant& grant, int fd, CTransfer& record) {
  std::string archive;
  // A prepared archive goes out as it is; `files` and `bytes` of the record then stay empty, as
  // only the walk fills them.
  if (grant.haveArchive) {
    archive = grant.archive;
  } else {
    std::error_code ec;
    // Depth first, names in byte order: the folder's record, then its entries.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                             const std::string& rel) {
      // A folder record is the type 2, the name length and the name; the top folder is called ".".
      PutBE32(archive, 2);
      const std::string name = rel.empty() ? "." : rel;
      PutBE32(archive, static_cast<uint32_t>(name.size()));
      archive += name;
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        const std::string path = dir + "/" + n, child = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat keeps links out: they are neither folder nor regular file here and get no record.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          walk(path, child);
        } else if (S_ISREG(st.st_mode)) {
          const std::string data = ReadWhole(path);
          // A file record is the type 1, the name length, the name, the times in the current mode,
          // the data length in eight bytes and the data.
          PutBE32(archive, 1);
          PutBE32(archive, static_cast<uint32_t>(child.size()));
          archive += child;
          if (m_mode == MODE_CURRENT) {
            // The 8 is the length of the two four-byte times after it; ReceiveTree insists on that
            // value.
            PutBE32(archive, 8);
            PutLE32(archive, static_cast<uint32_t>(st.st_atime));
            PutLE32(archive, static_cast<uint32_t>(st.st_mtime));
          }
          // The 64-bit length is written as its high half, then its low half.
          PutBE32(archive, static_cast<uint32_t>(static_cast<uint64_t>(data.size()) >> 32));
          PutBE32(archive, static_cast<uint32_t>(data.size()));
          archive += data;
          record.files[child] = Sha256(data);
          record.bytes += data.size();
        }
      }
    };
    walk(grant.local, "");
  }
  std::string wire;
  if (grant.compress) {
    CGzip gz(true);
    gz.Run(archive.data(), archive.size(), true, wire);
  } else {
    wire.swap(archive);
  }
  // 'B' chunks of 32,768 bytes, then the rest (maybe nothing) as the 'E' chunk.
  std::string framed;
  size_t at = 0;
  // 70000 bytes become two 'B' chunks and an 'E' chunk of 4464. Exactly 32768 bytes give one 'B'
  // chunk and an empty 'E' chunk.
  for (; wire.size() - at >= CHUNK; at += CHUNK) {
    framed += 'B';
    PutBE32(framed, CHUNK);
    framed.append(wire, at, CHUNK);
  }
  framed += 'E';
  PutBE32(framed, static_cast<uint32_t>(wire.size() - at));
  framed.append(wire, at, std::string::npos);
  size_t length = framed.size();
  // The limit covers the framed bytes, five per chunk head included. Unlike in SendFile, a limit
  // equal to the full length cuts nothing.
  if (grant.cut && grant.cutBytes < length) length = static_cast<size_t>(grant.cutBytes);
  const bool ok = SendAll(fd, framed.data(), length);
  record.complete = ok && length == framed.size();
  record.broken = !record.complete;
  shutdown(fd, SHUT_WR);
  char byte;
  while (RecvSome(fd, &byte, 1) > 0) {
  }
}

// Collects all chunks first, then unpacks and checks the archive and writes the files. Nothing is
// written when the transfer itself breaks off.
void CGavPeer::ReceiveTree(CGrant& grant, int fd, CTransfer& record) {
  std::string payload;
  uint64_t wire = 0;
  bool ok = true;
  for (;;) {
    unsigned char head[5];
    // The first byte is read alone so that a close between chunks can be told from one inside a
    // chunk head.
    const long first = RecvSome(fd, head, 1);
    if (first == 0) break;  // the end without an 'E' chunk: nothing was pending
    if (first < 0 || !RecvAll(fd, head + 1, 4)) {
      ok = false;
      break;
    }
    const uint32_t length = (uint32_t(head[1]) << 24) | (uint32_t(head[2]) << 16) | (uint32_t(head[3]) << 8) | head[4];
    if ((head[0] != 'B' && head[0] != 'E') || length > CHUNK) {
      ok = false;
      break;
    }
    const size_t at = payload.size();
    payload.resize(at + length);
    if (length > 0 && !RecvAll(fd, payload.data() + at, length)) {
      ok = false;
      break;
    }
    wire += 5 + length;
    // Judged after a whole chunk, so more than the limit may be taken: with full chunks and a cut
    // at 40000, the count goes from 32773 to 65546 and then the reset follows.
    if (grant.cut && wire >= grant.cutBytes) {
      SetReset(fd);
      ok = false;
      break;
    }
    if (head[0] == 'E') break;
  }
  std::string archive;
  if (ok && grant.compress) {
    CGzip gz(false);
    // Ended catches a stream that stops early, which Run alone accepts.
    ok = gz.Run(payload.data(), payload.size(), false, archive) && gz.Ended();
  } else {
    archive.swap(payload);
  }
  // The archive, record by record; every name must stay below the target.
  std::error_code ec;
  size_t at = 0;
  const bool times = m_mode == MODE_CURRENT;
  while (ok && at < archive.size()) {
    // `at` stays within the size, so the rest is found by subtraction. Adding a length from the
    // archive to `at` instead could wrap around.
    if (archive.size() - at < 8) {
      ok = false;
      break;
    }
    const uint32_t type = GetBE32(archive, at), nameLength = GetBE32(archive, at + 4);
    at += 8;
    if ((type != 1 && type != 2) || archive.size() - at < nameLength) {
      ok = false;
      break;
    }
    const std::string name = archive.substr(at, nameLength);
    at += nameLength;
    std::string rel;
    if (type == 2) {
      if (name != "." && !SafeRelative(name, rel)) {
        ok = false;
        break;
      }
      // For "." `rel` is empty, which makes the target folder itself.
      fs::create_directories(rel.empty() ? grant.local : grant.local + "/" + rel, ec);
      continue;
    }
    if (!SafeRelative(name, rel)) {
      ok = false;
      break;
    }
    if (times) {
      // The first test protects the read of the length, the last one covers that field and the
      // eight bytes of times. The times are passed over, not applied to the file.
      if (archive.size() - at < 4 || GetBE32(archive, at) != 8 || archive.size() - at < 12) {
        ok = false;
        break;
      }
      at += 12;
    }
    if (archive.size() - at < 8) {
      ok = false;
      break;
    }
    const uint64_t length = (uint64_t(GetBE32(archive, at)) << 32) | GetBE32(archive, at + 4);
    at += 8;
    // Compared in 64 bits before the cast below, so an overlong length fails here.
    if (archive.size() - at < length) {
      ok = false;
      break;
    }
    const std::string data = archive.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    const std::string path = grant.local + "/" + rel;
    // Parents are made here too, so a file may come without a record for its folder.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Files go straight to their final names, so those written before a later bad record remain.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
    record.files[rel] = Sha256(data);
    record.bytes += data.size();
  }
  // Only file content counts towards the size, not names or folder records.
  if (ok && grant.size >= 0 && static_cast<int64_t>(record.bytes) != grant.size) ok = false;
  record.complete = ok;
  record.broken = !ok;
}
