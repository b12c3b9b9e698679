// The page fetcher over libcurl: requests without automatic redirects, the
// fetch folder and its exclusively made files, and the address checks of a
// restricted fetch.
#include "JysPlugin/Htmlload/pagefetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "JysPlugin/Htmlload/htmlstrip.h"
#include "platform/wintime.h"

namespace {

// Fetches a page over HTTP into a new file, follows at most one redirect and strips the page to
// text if asked. FetchPage checks the URL, calls Get and judges the outcome; during Get libcurl
// calls TakeHeader and TakeBody, which leave the redirect target, the file and a file error in one
// BODY_SINK. With a policy the host name is checked before each request and the address again when
// a socket is opened. The name counter, the resolve list and the fetch folder are shared by the
// whole process.
constexpr long TIMEOUT_SECONDS = 30;
constexpr size_t PIECE_BYTES = 1023;

std::atomic<uint32_t> g_counter{0};
// Guards g_resolve, which Get copies into its own list, so the lock is not held during a transfer.
std::mutex g_resolveLock;
std::vector<std::string> g_resolve;

// ---- files

// A new file of the fetch folder, made exclusively: its descriptor, or -1.
int NewFetchFile(std::string& path) {
  const std::string& folder = FetchFolder();
  if (folder.empty()) return -1;
  char stem[64];
  // The two numbers are joined without a separator, so 12 and 3 spell the same "www123" as 1 and
  // 23. The exclusive open and the loop below settle such clashes.
  std::snprintf(stem, sizeof stem, "www%u%u", unsigned(GetTickCount()), unsigned(g_counter.fetch_add(1)));
  for (int n = 0; n < 1000; ++n) {
    path = folder + stem + (n ? "_" + std::to_string(n) : std::string()) + ".txt";
    // O_EXCL fails on a name that exists, so two fetches never share or overwrite a file; mode
    // 0600 leaves it to its owner.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a taken name is worth another try, with "_1", "_2" and so on; other errors would
    // repeat.
    if (errno != EEXIST) break;
  }
  path.clear();
  return -1;
}

// ---- URLs

struct URL_PARTS {
  std::string scheme, host;
};

bool ParseUrl(const std::string& url, URL_PARTS& parts) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  // With flags 0 libcurl guesses no scheme, so a URL without one is refused, and so is a relative
  // one.
  bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  ok = ok && curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = scheme;
    parts.host = host;
  }
  // curl_free accepts null, so a part that was not obtained needs no branch.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return ok;
}

bool IsHttp(const URL_PARTS& parts) { return strcasecmp(parts.scheme.c_str(), "http") == 0; }

bool Listed(const FETCH_POLICY& policy, const std::string& name) {
  // libcurl gives an IPv6 host in brackets, so "[::1]" is compared as "::1", the form inet_ntop
  // also writes.
  std::string bare = name.size() > 2 && name.front() == '[' && name.back() == ']' ? name.substr(1, name.size() - 2) : name;
  for (const std::string& host : policy.hosts)
    if (strcasecmp(host.c_str(), bare.c_str()) == 0) return true;
  return false;
}

// Loopback (with 0.0.0.0/8, which reaches this machine), link-local and
// private addresses: those a page's URL must not reach unless listed.
bool IsInnerAddress(const sockaddr* address, std::string& text) {
  char buffer[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
    text = buffer;
    uint32_t a = ntohl(in->sin_addr.s_addr);
    return (a >> 24) == 127 || (a >> 24) == 0 || (a >> 24) == 10 || (a >> 16) == 0xA9FE || (a >> 20) == 0xAC1 ||
           (a >> 16) == 0xC0A8;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer);
    text = buffer;
    const uint8_t* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, b + 12, 4);
      std::string inner;
      bool refused = IsInnerAddress(reinterpret_cast<sockaddr*>(&v4), inner);
      if (refused) text = inner;
      return refused;
    }
    // The byte tests are fe80::/10 for link-local and fc00::/7 for private addresses; fd12::1 is
    // inner because 0xFD & 0xFE is 0xFC.
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) ||
           (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
  }
  // text stays empty here, and ReadHtmlloadSettings adds no empty host, so such a list cannot
  // match it.
  return true;  // no other family is fetched from
}

// libcurl calls this with the resolved address before it connects. A listed name that leads to an
// inner address is caught here, since CheckUrl sees only the name. Other addresses need no entry
// of their own.
curl_socket_t OpenCheckedSocket(void* clientp, curlsocktype, curl_sockaddr* address) {
  const auto* policy = static_cast<const FETCH_POLICY*>(clientp);
  std::string text;
  if (policy && IsInnerAddress(&address->addr, text) && !Listed(*policy, text)) {
    std::fprintf(stderr, "Error: the address %s may not be fetched from\n", text.c_str());
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// ---- one request

// The body of a 2xx answer, written into the file as it arrives: each piece
// (at most 1,023 bytes, or up to a line feed) up to its first zero byte.
struct BODY_SINK {
  CURL* curl;
  int fd = -1;
  std::string path;
  // The piece position and the cut flag outlive one TakeBody call, because libcurl may split the
  // body anywhere.
  size_t pieceBytes = 0;
  bool pieceCut = false;
  // Set when no file could be made; FetchPage then returns -1 instead of 2.
  bool failed = false;
  std::string location;
};

size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BODY_SINK*>(user);
  std::string line(data, size * count);
  if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
    std::string value = line.substr(9);
    size_t first = value.find_first_not_of(" \t\r\n");
    size_t last = value.find_last_not_of(" \t\r\n");
    sink->location = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  }
  // libcurl aborts the transfer unless the full count comes back.
  return size * count;
}

bool Success(long status) { return status >= 200 && status <= 299; }

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BODY_SINK*>(user);
  size_t total = size * count;
  long status = 0;
  // The headers come before the body, so the status is already known here.
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!Success(status)) return total;  // a redirect's or an error's body is not kept
  if (sink->fd < 0) {
    sink->fd = NewFetchFile(sink->path);
    if (sink->fd < 0) {
      sink->failed = true;
      // Less than the full count makes libcurl stop; the flag tells this case from a network
      // error.
      return 0;
    }
  }
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < total; ++i) {
    char c = data[i];
    // After a zero byte the rest of its piece is left out but still counted. The bytes "ab", zero,
    // "cd", line feed, "ef" give "abef": the line feed ends the piece and is dropped with it.
    if (c == '\0') sink->pieceCut = true;
    if (!sink->pieceCut) out += c;
    if (++sink->pieceBytes == PIECE_BYTES || c == '\n') {
      sink->pieceBytes = 0;
      sink->pieceCut = false;
    }
  }
  // A short write stops the transfer as well, but without the flag, so FetchPage returns 2.
  if (write(sink->fd, out.data(), out.size()) != ssize_t(out.size())) return 0;
  return total;
}

// One GET of `url`: the status, the Location header and, for a 2xx answer,
// the body in the sink's file. False when no answer came.
bool Get(const std::string& url, const FETCH_POLICY* policy, BODY_SINK& sink, long& status) {
  static std::once_flag once;
  // call_once keeps two threads from running the global setup at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  sink.curl = curl;
  // The sink serves the redirected request too, so the target from the first answer must not
  // linger.
  sink.location.clear();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/*");
  curl_slist* resolve = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_resolveLock);
    for (const std::string& entry : g_resolve) resolve = curl_slist_append(resolve, entry.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Redirects are left to FetchPage, which puts the new URL through CheckUrl first.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "TEAR");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, TIMEOUT_SECONDS);
  // Gives up when less than one byte per second arrives for 30 seconds. A slow page that keeps
  // arriving has no limit on its total time.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, TIMEOUT_SECONDS);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  if (policy) {
    // The environment's proxy would be the address connected, not the host.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenCheckedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, const_cast<FETCH_POLICY*>(policy));
  }
  CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK && !sink.failed)
    std::fprintf(stderr, "Error: (%d) %s\n", int(result), curl_easy_strerror(result));
  status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the lists, so they can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

// Does nothing when no file was made and can be called twice, so a failure path need not know how
// far the fetch came.
void Discard(BODY_SINK& sink) {
  if (sink.fd >= 0) close(sink.fd);
  sink.fd = -1;
  if (!sink.path.empty()) unlink(sink.path.c_str());
  sink.path.clear();
}

// The URL checks of a fetch: 1 for no http URL, 2 for a host not listed.
int CheckUrl(const std::string& url, const FETCH_POLICY* policy, bool redirected) {
  URL_PARTS parts;
  if (!ParseUrl(url, parts)) {
    std::fprintf(stderr, redirected ? "Error: the redirected URL could not be parsed.\n"
                                    : "Error: can only use URLs beginning with http://\n");
    // After a redirect the URL came from the server, so a bad one is a failed fetch (2) and not a
    // bad argument (1).
    return redirected ? 2 : 1;
  }
  if (!IsHttp(parts)) {
    std::fprintf(stderr, redirected ? "Error: the redirected URL does not reference a HTTP resource.\n"
                                    : "Error: can only use URLs beginning with http://\n");
    return redirected ? 2 : 1;
  }
  if (policy && !Listed(*policy, parts.host)) {
    std::fprintf(stderr, "Error: the host %s may not be fetched from\n", parts.host.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

const std::string& FetchFolder() {
  static std::once_flag once;
  static std::string folder;
  // Chosen once for the process: TMPDIR must be set before the first fetch, and later changes have
  // no effect. If mkdtemp fails, the folder stays empty and each NewFetchFile returns -1.
  std::call_once(once, [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/htmlload-XXXXXX";
    if (mkdtemp(pattern.data())) folder = pattern + "/";
  });
  return folder;
}

// C linkage keeps the name plain, so dlsym can find it in a loaded library. Entries have libcurl's
// form "host:port:address" and replace the earlier list for later requests.
extern "C" void SetFetchResolveOverrides(const std::vector<std::string>& entries) {
  std::lock_guard<std::mutex> hold(g_resolveLock);
  g_resolve = entries;
}

// Returns 0 with the path of a file the caller must delete, 1 for a first URL that is not http, 2
// for a refused host or a failed fetch, and -1 when no file could be made. On failure path stays
// empty.
int FetchPage(const std::string& url, bool strip, const FETCH_POLICY* policy, std::string& path) {
  path.clear();
  if (int r = CheckUrl(url, policy, false); r != 0) return r;
  BODY_SINK sink;
  long status = 0;
  bool answered = Get(url, policy, sink, status);
  // Tested before answered, because a file error also makes Get return false.
  if (sink.failed) {
    Discard(sink);
    return -1;
  }
  if (!answered) {
    Discard(sink);
    return 2;
  }
  // One redirect is followed. A second one, or a status such as 307, reaches the status check
  // below and gives 2.
  if (status == 301 || status == 302 || status == 303) {
    if (sink.location.empty()) {
      std::fprintf(stderr, "Error: Site redirects with no new location\n");
      return 2;
    }
    // A copy is needed: Get clears sink.location first and takes its URL by reference, so the
    // location itself would be emptied before use.
    std::string next = sink.location;
    if (int r = CheckUrl(next, policy, true); r != 0) return 2;
    answered = Get(next, policy, sink, status);
    if (sink.failed) {
      Discard(sink);
      return -1;
    }
    if (!answered) {
      Discard(sink);
      return 2;
    }
  }
  if (!Success(status)) {
    std::fprintf(stderr, "Error: Got status code %ld\n", status);
    Discard(sink);
    return 2;
  }
  if (sink.fd < 0) {  // an empty body
    sink.fd = NewFetchFile(sink.path);
    if (sink.fd < 0) return -1;
  }
  close(sink.fd);
  // Marked closed, so a later Discard only deletes the file and does not close the descriptor
  // again.
  sink.fd = -1;
  if (!strip) {
    path = sink.path;
    return 0;
  }
  std::string text;
  int fd = NewFetchFile(text);
  if (fd < 0) {
    Discard(sink);
    return -1;
  }
  bool converted = HtmlToText(sink.path, fd);
  close(fd);
  // The raw page goes whether or not the conversion worked; only the text file can be handed out.
  Discard(sink);
  if (!converted) {
    unlink(text.c_str());
    return 2;
  }
  path = text;
  return 0;
}

// Folds the error codes into an empty string, for callers that need only the file.
std::string FetchPageToFile(const std::string& url, bool strip, const FETCH_POLICY* policy) {
  std::string path;
  return FetchPage(url, strip, policy, path) == 0 ? path : std::string();
}
