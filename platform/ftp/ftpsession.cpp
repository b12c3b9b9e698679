// CFtpSession over libcurl (see ftpsession.h). Commands that take no data
// go as curl "quote" commands on a transfer without a body; listings are
// MLSD (or LIST) as a custom request on a folder URL; files are RETR and
// STOR with curl's resume and range options. Reply lines come through the
// header callback, where the caps are kept; the debug callback tells which
// command each reply belongs to.
#include "platform/ftp/ftpsession.h"

#include <curl/curl.h>
#include <string.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// The monotonic clock does not jump when the system time is set, so the stall check in OnProgress
// measures real waiting.
int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Rounds up to whole seconds with a minimum of 1: 1500 ms gives 2 and 0 gives 1. The sum is made
// in 64 bits because adding 999 to a large DWORD could wrap.
long Seconds(DWORD ms) {
  const long seconds = static_cast<long>((static_cast<uint64_t>(ms) + 999) / 1000);
  return seconds > 0 ? seconds : 1;
}

// explicit_bzero is used because a plain memset just before clear() could be optimised away.
void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

// An empty text is not a number, so callers need no separate check before converting.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(const std::string& text) {
  std::string out = text;
  for (auto& c : out) c = Lower(c);
  return out;
}

// "YYYYMMDDHHMMSS" with an optional fraction, UTC; -1 when malformed.
time_t ParseMlsxTime(const std::string& text) {
  if (text.size() < 14) return -1;
  for (size_t i = 0; i < 14; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  if (text.size() > 14 && text[14] != '.') return -1;
  auto num = [&](size_t at, size_t n) { return std::atoi(text.substr(at, n).c_str()); };
  struct tm t = {};
  t.tm_year = num(0, 4) - 1900;
  t.tm_mon = num(4, 2) - 1;
  t.tm_mday = num(6, 2);
  t.tm_hour = num(8, 2);
  t.tm_min = num(10, 2);
  t.tm_sec = num(12, 2);
  // Months 00 and 13 have become -1 and 12 by now, so both are caught here. A second of 60 passes,
  // as a leap second needs.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 60)
    return -1;
  return timegm(&t);
}

// Returns the index from 0 that tm_mon expects, so "Jan" in any letter case gives 0; an unknown
// name gives -1.
int MonthIndex(const std::string& name) {
  static const char* const MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = LowerText(name);
  for (int i = 0; i < 12; ++i)
    if (lower == MONTHS[i]) return i;
  return -1;
}

void GlobalInit() {
  // The library is set up once per process, however many sessions are created and from whichever
  // threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CFtpSession::CFtpSession() { GlobalInit(); }

CFtpSession::~CFtpSession() {
  Close();
  Wipe(m_user);
  Wipe(m_password);
}

void CFtpSession::SetServer(const std::string& host, int port) {
  m_host = host;
  m_port = port;
}

void CFtpSession::SetLogin(const std::string& user, const std::string& password) {
  Wipe(m_user);
  Wipe(m_password);
  m_user = user;
  m_password = password;
}

// Cleaning up the handle also ends its live connection. Server, login and the m_mlst and m_mlsd
// flags stay, and the next Perform creates a new handle, so a closed session can be used again.
void CFtpSession::Close() {
  if (m_curl != nullptr) curl_easy_cleanup(static_cast<CURL*>(m_curl));
  m_curl = nullptr;
  m_entryPath = "/";
}

// A path goes into a command line as it is, where a CR or LF would end the command early. Bytes
// from 0x80 up pass, so UTF-8 names are accepted.
bool CFtpSession::PathIsSafe(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Slashes and dots are encoded too: "/a.txt" becomes "%2Fa%2Etxt". The loop reads unsigned bytes
// so that c >> 4 stays within 0..15 for bytes from 0x80 up.
std::string CFtpSession::EncodePath(const std::string& path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() * 3);
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The path goes whole after the separator ("/%2Fpub%2Fa.txt"), so curl takes
// it as absolute and, with the no-CWD method, sends it as it is.
std::string CFtpSession::Url(const std::string& path) const {
  return "ftp://" + m_host + ":" + std::to_string(m_port) + "/" + EncodePath(path);
}

// ---- callbacks -------------------------------------------------------------

size_t CFtpSession::OnHeader(char* data, size_t size, size_t count, void* self) {
  CFtpSession& s = *static_cast<CFtpSession*>(self);
  const size_t n = size * count;
  // The bytes are counted before the test, so the line that crosses the limit is included.
  // Returning 0 instead of n makes curl abort, and m_overLimit lets Perform report the cause.
  s.m_replyBytes += n;
  if (s.m_overLimit || n > s.m_limits.maxReplyLine || s.m_replyBytes > s.m_limits.maxReplyBytes) {
    s.m_overLimit = true;
    return 0;
  }
  // Replies on the control connection do not show in the transfer counters OnProgress compares, so
  // they are noted as activity here.
  s.m_lastActivityMs = NowMs();
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The server's greeting arrives before any command is sent, so it gets an entry with an empty
  // command.
  if (s.m_replies.empty()) s.m_replies.push_back(CReply());
  s.m_replies.back().lines.push_back(line);
  return n;
}

// Each command sent opens a new CReply, and the lines OnHeader receives afterwards are added to
// that last entry. ReplyTo depends on this pairing.
int CFtpSession::OnDebug(void*, int type, char* data, size_t size, void* self) {
  CFtpSession& s = *static_cast<CFtpSession*>(self);
  if (type == CURLINFO_HEADER_OUT) {
    std::string command(data, size);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    // The password is overwritten and cut from the command text, so m_replies keeps just the verb.
    if (command.compare(0, 5, "PASS ") == 0) {
      explicit_bzero(command.data(), command.size());
      command = "PASS";
    }
    CReply reply;
    reply.command = command;
    s.m_replies.push_back(reply);
  } else if (type == CURLINFO_TEXT) {
    // curl cuts an over-long reply line itself and only says so here.
    static const char CLIPPED[] = "Excessive server response line";
    // The text comes with a length and need not be zero-terminated, hence memmem rather than
    // strstr.
    if (size >= sizeof CLIPPED - 1 && memmem(data, size, CLIPPED, sizeof CLIPPED - 1) != nullptr) s.m_overLimit = true;
  }
  return 0;
}

size_t CFtpSession::OnWrite(char* data, size_t size, size_t count, void* self) {
  CFtpSession& s = *static_cast<CFtpSession*>(self);
  const size_t n = size * count;
  // ListWith sets m_text and Retrieve sets m_sink; with neither set, the bytes are dropped but
  // still reported as taken, so curl carries on.
  if (s.m_text != nullptr) {
    // Tested before appending, so the text never grows past the cap.
    if (s.m_text->size() + n > s.m_limits.maxListingBytes) {
      s.m_overLimit = true;
      return 0;
    }
    s.m_text->append(data, n);
  } else if (s.m_sink != nullptr && !(*s.m_sink)(data, n)) {
    s.m_stopped = true;
    return 0;
  }
  return n;
}

size_t CFtpSession::OnRead(char* buffer, size_t size, size_t count, void* self) {
  CFtpSession& s = *static_cast<CFtpSession*>(self);
  if (s.m_source == nullptr) return 0;
  // A positive result is the number of bytes put in the buffer, 0 ends the upload, and a negative
  // one makes curl abort, which Perform reports as FTP_STOPPED.
  const long n = (*s.m_source)(buffer, size * count);
  if (n < 0) {
    s.m_stopped = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

// The watchdog: no byte on either connection for the time-out ends the
// operation (curl calls this about once a second while it waits).
int CFtpSession::OnProgress(void* self, int64_t, int64_t dlNow, int64_t, int64_t ulNow) {
  CFtpSession& s = *static_cast<CFtpSession*>(self);
  const int64_t now = NowMs();
  // The counters are running totals, so a change in either one means that data moved since the
  // last call.
  if (dlNow != s.m_lastDown || ulNow != s.m_lastUp) {
    s.m_lastDown = dlNow;
    s.m_lastUp = ulNow;
    s.m_lastActivityMs = now;
  }
  if (now - s.m_lastActivityMs > static_cast<int64_t>(s.m_limits.ioTimeout)) {
    s.m_stalled = true;
    return 1;
  }
  return 0;
}

// ---- one operation ---------------------------------------------------------

int CFtpSession::Perform(const std::string& url, const CSetup& setup) {
  if (m_curl == nullptr) m_curl = curl_easy_init();
  CURL* c = static_cast<CURL*>(m_curl);
  if (c == nullptr) return FTP_FAILED;
  // A reset keeps the live connection; every option is set again below.
  curl_easy_reset(c);
  // This drops the replies of the operation before, so a pointer from ReplyTo is valid only until
  // the next Perform.
  m_replies.clear();
  m_replyBytes = 0;
  m_overLimit = m_stalled = m_stopped = false;
  m_lastDown = m_lastUp = 0;
  m_lastActivityMs = NowMs();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  // Keeps curl from using signals for its time-outs, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connectTimeout));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(m_limits.ioTimeout));
  // With the next option, curl itself gives up when the rate stays below 1 byte per second for the
  // time-out, in addition to the check in OnProgress.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, Seconds(m_limits.ioTimeout));
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  // The data connection goes to the host of the control connection, not to the address in the PASV
  // reply, which behind NAT is often unreachable.
  curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  // With no user set, curl logs in as anonymous.
  if (!m_user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, m_user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CFtpSession::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CFtpSession::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &CFtpSession::OnRead);
  curl_easy_setopt(c, CURLOPT_READDATA, this);
  // curl calls the progress function only when this is 0; otherwise the watchdog would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CFtpSession::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  // The debug function is called only in verbose mode. Without it no commands would be recorded
  // and ReplyTo would find nothing.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &CFtpSession::OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  // Runs last, so an operation can override any option set above.
  if (setup) setup(c);

  const CURLcode code = curl_easy_perform(c);
  // The flags come before curl's code because curl reports an abort by a callback only as a
  // general error. A stop asked for by the sink or source wins over the limits.
  if (m_stopped) return FTP_STOPPED;
  if (m_overLimit || m_stalled) return FTP_FAILED;
  switch (code) {
    case CURLE_OK:
      return FTP_OK;
    // These codes mean that the server answered and said no. The default covers the rest, such as
    // a failed connection or a time-out.
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
      return FTP_REFUSED;
    default:
      return FTP_FAILED;
  }
}

// Matches the whole command text, argument included, and searches from the newest entry back, so a
// repeated command gives its latest reply.
const CFtpSession::CReply* CFtpSession::ReplyTo(const std::string& verb) const {
  for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
    if (it->command == verb) return &*it;
  return nullptr;
}

// Each command goes with curl's "*" mark, so a refusal does not make curl
// drop the connection; the replies are read here instead.
int CFtpSession::RunQuotes(const std::vector<std::string>& commands) {
  struct curl_slist* list = nullptr;
  for (const auto& command : commands) {
    struct curl_slist* next = curl_slist_append(list, ("*" + command).c_str());
    // On failure curl_slist_append leaves the old list as it was, so it still has to be freed
    // here.
    if (next == nullptr) {
      curl_slist_free_all(list);
      return FTP_FAILED;
    }
    list = next;
  }
  m_lastCode = 0;
  int result = Perform(Url("/"), [list](void* c) {
    // curl keeps the pointer and does not copy the list, so it is freed only after Perform
    // returns. The next Perform resets the handle before using it again.
    curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_QUOTE, list);
    curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_NOBODY, 1L);
  });
  curl_slist_free_all(list);
  if (result != FTP_OK) return result;
  // The first command without a good reply decides the result and leaves its code in m_lastCode.
  // With the "*" mark the later commands have been sent all the same.
  for (const auto& command : commands) {
    const CReply* reply = ReplyTo(command);
    m_lastCode = reply == nullptr ? 0 : ReplyCode(*reply);
    if (m_lastCode == 0) return FTP_FAILED;
    if (m_lastCode >= 400) return FTP_REFUSED;
  }
  return FTP_OK;
}

// The last line decides: for "250-Start" followed by "250 End" the code is 250. A last line with
// "-" after the digits is an unfinished reply and gives 0, as does one whose first digit is
// outside 1..5.
int CFtpSession::ReplyCode(const CReply& reply) {
  if (reply.lines.empty()) return 0;
  const std::string& last = reply.lines.back();
  if (last.size() < 3 || last[0] < '1' || last[0] > '5' || last[1] < '0' || last[1] > '9' || last[2] < '0' ||
      last[2] > '9' || (last.size() > 3 && last[3] != ' '))
    return 0;
  return (last[0] - '0') * 100 + (last[1] - '0') * 10 + (last[2] - '0');
}

// ---- the operations ----------------------------------------------------------

int CFtpSession::Open() {
  // A request without a body makes curl connect and log in without transferring a file.
  const int result = Perform(Url("/"), [](void* c) { curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_NOBODY, 1L); });
  if (result != FTP_OK) {
    Close();
    return result;
  }
  char* entry = nullptr;
  m_entryPath = "/";
  // The entry path is the folder the server reports after login. The text belongs to the handle,
  // so it is copied into m_entryPath; a missing or relative one leaves "/".
  if (curl_easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr &&
      entry[0] == '/')
    m_entryPath = entry;
  return FTP_OK;
}

int CFtpSession::Command(const std::string& verb, const std::string& path) {
  if (!PathIsSafe(path)) return FTP_REFUSED;
  return RunQuotes({verb + " " + path});
}

// RNFR is normally answered 350, which RunQuotes lets pass because it is below 400. If RNFR gets
// 550, that is the code kept and the result is FTP_REFUSED.
int CFtpSession::Rename(const std::string& from, const std::string& to) {
  if (!PathIsSafe(from) || !PathIsSafe(to)) return FTP_REFUSED;
  return RunQuotes({"RNFR " + from, "RNTO " + to});
}

int CFtpSession::Size(const std::string& path, int64_t& size) {
  size = 0;
  if (!PathIsSafe(path)) return FTP_REFUSED;
  // SIZE is a byte count in binary mode only.
  const int result = RunQuotes({"TYPE I", "SIZE " + path});
  if (result != FTP_OK) return result;
  const CReply* reply = ReplyTo("SIZE " + path);
  if (reply == nullptr || reply->lines.empty()) return FTP_FAILED;
  const std::string& last = reply->lines.back();
  // Five characters are "213 " and at least one digit.
  if (last.size() < 5 || last.compare(0, 4, "213 ") != 0) return FTP_FAILED;
  std::string digits = last.substr(4);
  while (!digits.empty() && digits.back() == ' ') digits.pop_back();
  // Eighteen digits always fit in an int64_t, so the conversion below cannot overflow.
  if (!AllDigits(digits) || digits.size() > 18) return FTP_FAILED;
  size = std::strtoll(digits.c_str(), nullptr, 10);
  return FTP_OK;
}

namespace {
// A server that does not know a command answers 500 or 502.
bool Unknown(long code) { return code == 500 || code == 502; }

long LastResponse(void* curl) {
  long code = 0;
  curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_RESPONSE_CODE, &code);
  return code;
}
}  // namespace

int CFtpSession::Info(const std::string& path, CFtpItem& item) {
  if (!m_mlst || !PathIsSafe(path)) return FTP_REFUSED;
  const int result = RunQuotes({"MLST " + path});
  // Once the server has shown that it does not know MLST, later calls return FTP_REFUSED at once
  // without asking again.
  if (result == FTP_REFUSED && Unknown(m_lastCode)) m_mlst = false;
  if (result != FTP_OK) return result;
  const CReply* reply = ReplyTo("MLST " + path);
  if (reply == nullptr) return FTP_FAILED;
  for (const auto& line : reply->lines) {
    bool skip = false;
    // In an MLST reply the line with the facts starts with a space, while the first and last lines
    // start with the code. The space is removed before parsing.
    if (line.size() > 1 && line[0] == ' ' && ParseMlsxLine(line.substr(1), item, skip)) return FTP_OK;
  }
  return FTP_FAILED;
}

int CFtpSession::ListWith(const char* command, const std::string& dir, std::string& text) {
  text.clear();
  m_text = &text;
  // The slash at the end makes curl list a folder instead of fetching a file. dir must not be
  // empty, which PathIsSafe in List has ensured.
  const std::string folder = dir.back() == '/' ? dir : dir + "/";
  const int result = Perform(Url(folder), [command](void* c) {
    // With a null command curl uses its own default, LIST.
    if (command != nullptr) curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_CUSTOMREQUEST, command);
  });
  m_text = nullptr;
  return result;
}

int CFtpSession::List(const std::string& dir, std::vector<CFtpItem>& items) {
  items.clear();
  if (!PathIsSafe(dir)) return FTP_REFUSED;
  std::string text;
  bool mlsd = m_mlsd;
  int result = FTP_FAILED;
  if (mlsd) {
    result = ListWith("MLSD", dir, text);
    // Only an unknown command leads to LIST, in this call and in later ones. Another refusal, such
    // as 550 for a missing folder, is returned as it is.
    if (result == FTP_REFUSED && Unknown(LastResponse(m_curl))) m_mlsd = mlsd = false;
  }
  if (!mlsd) result = ListWith(nullptr, dir, text);
  if (result != FTP_OK) return result;
  // Read once, so every date without a year in this listing is judged against the same moment.
  const time_t now = time(nullptr);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    CFtpItem item;
    bool skip = false;
    const bool parsed = mlsd ? ParseMlsxLine(line, item, skip) : ParseListLine(line, now, item, skip);
    // Lines that are not entries, such as the "total 12" heading of a LIST, are passed over
    // without failing the listing.
    if (!parsed || skip) continue;
    // A listing with too many entries fails as a whole; the items are cleared so that the caller
    // does not take a part for the full folder.
    if (items.size() >= m_limits.maxListingItems) {
      items.clear();
      return FTP_FAILED;
    }
    items.push_back(std::move(item));
  }
  return FTP_OK;
}

// last is inclusive and a negative one means up to the end: from 100 to 199 asks for "100-199",
// which is 100 bytes. With from 0 and last negative neither option is set and the whole file
// comes.
int CFtpSession::Retrieve(const std::string& path, int64_t from, int64_t last, const CSink& sink) {
  if (!PathIsSafe(path) || from < 0 || (last >= 0 && last < from)) return FTP_REFUSED;
  m_sink = &sink;
  const std::string range = std::to_string(from) + "-" + std::to_string(last);
  const int result = Perform(Url(path), [&](void* c) {
    if (last >= 0)
      curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_RANGE, range.c_str());
    else if (from > 0)
      curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
  });
  m_sink = nullptr;
  return result;
}

int CFtpSession::Store(const std::string& path, const CSource& source) {
  if (!PathIsSafe(path)) return FTP_REFUSED;
  m_source = &source;
  const int result = Perform(Url(path), [](void* c) {
    curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_UPLOAD, 1L);
    // A size of -1 means unknown; the upload ends when the source returns 0.
    curl_easy_setopt(static_cast<CURL*>(c), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  });
  m_source = nullptr;
  return result;
}

// ---- listing lines -----------------------------------------------------------

// "type=file;size=6;modify=20261228055248; name": facts, one space, the name.
bool CFtpSession::ParseMlsxLine(const std::string& line, CFtpItem& item, bool& skip) {
  skip = false;
  const size_t space = line.find(' ');
  // Only the first space separates, so a name such as "a b.txt" keeps its own spaces. A line
  // without a name is rejected.
  if (space == std::string::npos || space + 1 >= line.size()) return false;
  item = CFtpItem();
  item.name = line.substr(space + 1);
  bool anyFact = false;
  size_t at = 0;
  while (at < space) {
    size_t end = line.find(';', at);
    // The last fact may lack its semicolon; it then ends at the space before the name.
    if (end == std::string::npos || end > space) end = space;
    const std::string fact = line.substr(at, end - at);
    at = end + 1;
    const size_t eq = fact.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = LowerText(fact.substr(0, eq));
    const std::string value = fact.substr(eq + 1);
    // An unknown fact counts too; a line with no "key=value" at all is not taken as an entry.
    anyFact = true;
    if (key == "type") {
      const std::string type = LowerText(value);
      // These are the folder itself and its parent, which List leaves out.
      if (type == "cdir" || type == "pdir") skip = true;
      item.isDir = type == "dir" || type == "cdir" || type == "pdir";
    } else if (key == "size") {
      if (AllDigits(value) && value.size() <= 18) item.size = std::strtoll(value.c_str(), nullptr, 10);
    } else if (key == "modify") {
      item.modified = ParseMlsxTime(value);
    }
  }
  return anyFact;
}

// "drwxr-xr-x 2 owner group 4096 Jan 02 12:34 name": eight fields, one
// space, the name (a link's " -> target" cut off). Times are UTC; a date
// without a year is the latest one not more than a day ahead of now.
bool CFtpSession::ParseListLine(const std::string& line, time_t now, CFtpItem& item, bool& skip) {
  skip = false;
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 8) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) return false;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  // at stands on the blank after the eighth field. Just that one is stepped over, so a name that
  // begins with a space keeps it.
  if (at + 1 >= line.size()) return false;
  std::string name = line.substr(at + 1);
  const std::string& mode = fields[0];
  // A device node shows "8, 0" where the size belongs, so the digits test rejects its line.
  if (mode.size() < 10 || strchr("-dlcbps", mode[0]) == nullptr || !AllDigits(fields[4]) || fields[4].size() > 18)
    return false;
  const int month = MonthIndex(fields[5]);
  const int day = std::atoi(fields[6].c_str());
  if (month < 0 || !AllDigits(fields[6]) || day < 1 || day > 31) return false;
  struct tm t = {};
  t.tm_mon = month;
  t.tm_mday = day;
  const std::string& clock = fields[7];
  if (clock.size() == 5 && clock[2] == ':' && AllDigits(clock.substr(0, 2)) && AllDigits(clock.substr(3))) {
    struct tm today;
    gmtime_r(&now, &today);
    t.tm_year = today.tm_year;
    t.tm_hour = std::atoi(clock.substr(0, 2).c_str());
    t.tm_min = std::atoi(clock.substr(3).c_str());
    // timegm normalises the struct it is given, so the trial runs on a copy.
    struct tm copy = t;
    // With now at 1 March 2026, "Dec 31 12:34" would first be read as December 2026, more than a
    // day ahead, so it becomes 2025. The day of leeway allows for a server clock that runs ahead.
    if (timegm(&copy) > now + 86400) --t.tm_year;
  } else if (clock.size() == 4 && AllDigits(clock)) {
    t.tm_year = std::atoi(clock.c_str()) - 1900;
  } else {
    return false;
  }
  if (mode[0] == 'l') {
    const size_t arrow = name.find(" -> ");
    if (arrow != std::string::npos) name.resize(arrow);
  }
  item = CFtpItem();
  item.name = name;
  // A link counts as a file here, whatever it points to.
  item.isDir = mode[0] == 'd';
  item.size = std::strtoll(fields[4].c_str(), nullptr, 10);
  item.modified = timegm(&t);
  skip = name == "." || name == "..";
  return !name.empty();
}
