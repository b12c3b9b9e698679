// CHttpConnection: request parsing and response writing on one socket.
#include "platform/host/httpwire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

std::string StripBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ContainsToken(const std::string& list, const char* token) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    if (SameNoCase(StripBlanks(list.substr(pos, comma - pos)), token)) return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

std::string CHttpRequest::Header(const std::string& name, const char* glue, bool* found) const {
  std::string out;
  bool any = false;
  for (const auto& [n, v] : headers) {
    if (!SameNoCase(n, name.c_str())) continue;
    if (any) out += glue;
    out += v;
    any = true;
  }
  if (found) *found = any;
  return out;
}

bool CHttpConnection::Fill(int seconds) {
  pollfd p{m_fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, seconds * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[16384];
  ssize_t got;
  do {
    got = ::recv(m_fd, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  m_buffer.append(chunk, static_cast<size_t>(got));
  return true;
}

bool CHttpConnection::Send(const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

CHttpConnection::Result CHttpConnection::ReadRequest(const CHttpLimits& limits, CHttpRequest& request, int& status) {
  request = CHttpRequest();
  status = 0;
  // Blank lines before a request are allowed (RFC 9112, 2.2).
  size_t headerEnd;
  bool first = true;
  for (;;) {
    // Dropped in one erase: one erase per line cost the buffer's length squared.
    size_t blank = 0;
    while (m_buffer.compare(blank, 2, "\r\n") == 0) blank += 2;
    m_buffer.erase(0, blank);
    headerEnd = m_buffer.find("\r\n\r\n");
    if (headerEnd != std::string::npos) break;
    if (m_buffer.size() > limits.maxHeader) {
      status = 431;
      return REFUSED;
    }
    if (!Fill(first && m_buffer.empty() ? limits.keepAliveTimeout : limits.requestTimeout)) return CLOSED;
    first = false;
  }
  if (headerEnd > limits.maxHeader) {
    status = 431;
    return REFUSED;
  }
  std::string head = m_buffer.substr(0, headerEnd);
  m_buffer.erase(0, headerEnd + 4);
  status = 400;

  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return REFUSED;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  if (!IsToken(request.method) || request.target.empty()) return REFUSED;
  for (unsigned char c : request.target)
    if (c <= 0x20 || c == 0x7F) return REFUSED;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
    status = request.version.compare(0, 5, "HTTP/") == 0 ? 505 : 400;
    return REFUSED;
  }
  // The absolute form names the same resource; only its path and query count.
  std::string target = request.target;
  if (target.compare(0, 7, "http://") == 0) {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  size_t mark = target.find('?');
  request.rawPath = target.substr(0, mark);
  request.rawQuery = mark == std::string::npos ? std::string() : target.substr(mark + 1);

  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty() || h[0] == ' ' || h[0] == '\t') return REFUSED;  // obsolete line folding
    size_t colon = h.find(':');
    if (colon == std::string::npos || !IsToken(h.substr(0, colon))) return REFUSED;
    std::string value = StripBlanks(h.substr(colon + 1));
    for (unsigned char c : value)
      if (c == '\r' || c == '\n' || c == '\0') return REFUSED;
    request.headers.emplace_back(h.substr(0, colon), value);
  }

  const bool http11 = request.version == "HTTP/1.1";
  bool hasHost = false;
  request.Header("Host", ", ", &hasHost);
  if (http11 && !hasHost) return REFUSED;
  const std::string connection = request.Header("Connection");
  request.keepAlive = http11 ? !ContainsToken(connection, "close") : ContainsToken(connection, "keep-alive");

  Result result = REQUEST;
  if (!ReadBody(limits, request, status, result)) return result;
  status = 0;
  return REQUEST;
}

bool CHttpConnection::ReadBody(const CHttpLimits& limits, CHttpRequest& request, int& status, Result& result) {
  result = REFUSED;
  bool chunked = false, hasLength = false;
  const std::string coding = request.Header("Transfer-Encoding", ", ", &chunked);
  const std::string length = request.Header("Content-Length", ",", &hasLength);
  if (chunked) {
    if (hasLength || !SameNoCase(StripBlanks(coding), "chunked")) {
      status = hasLength ? 400 : 501;
      return false;
    }
  }
  uint64_t total = 0;
  if (hasLength) {
    // Repeated equal values ("5,5") are one length; anything else is refused.
    std::string first;
    size_t p = 0;
    while (p <= length.size()) {
      size_t c = length.find(',', p);
      if (c == std::string::npos) c = length.size();
      std::string one = StripBlanks(length.substr(p, c - p));
      if (one.empty() || one.size() > 19 || one.find_first_not_of("0123456789") != std::string::npos) return false;
      if (!first.empty() && one != first) return false;
      first = one;
      p = c + 1;
    }
    total = std::stoull(first);
    if (total > limits.maxBody) {
      status = 413;
      return false;
    }
  }
  const bool expectContinue = SameNoCase(request.Header("Expect"), "100-continue");
  if (expectContinue && request.version == "HTTP/1.1" && (chunked || total > 0) && m_buffer.empty())
    Send("HTTP/1.1 100 Continue\r\n\r\n");
  if (chunked) return ReadChunked(limits, request, status, result);
  while (m_buffer.size() < total) {
    if (!Fill(limits.requestTimeout)) {
      result = CLOSED;  // cut short: never handed on as a complete request
      return false;
    }
  }
  request.body = m_buffer.substr(0, total);
  m_buffer.erase(0, total);
  return true;
}

bool CHttpConnection::ReadChunked(const CHttpLimits& limits, CHttpRequest& request, int& status, Result& result) {
  auto line = [&](std::string& out) {
    size_t end;
    while ((end = m_buffer.find("\r\n")) == std::string::npos) {
      if (m_buffer.size() > limits.maxHeader) return false;
      if (!Fill(limits.requestTimeout)) {
        result = CLOSED;
        return false;
      }
    }
    out = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 2);
    return true;
  };
  for (;;) {
    std::string size;
    if (!line(size)) return false;
    size = StripBlanks(size.substr(0, size.find(';')));
    if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    uint64_t n = std::stoull(size, nullptr, 16);
    if (n == 0) break;
    if (request.body.size() + n > limits.maxBody) {
      status = 413;
      return false;
    }
    while (m_buffer.size() < n + 2) {
      if (!Fill(limits.requestTimeout)) {
        result = CLOSED;
        return false;
      }
    }
    if (m_buffer.compare(n, 2, "\r\n") != 0) return false;
    request.body.append(m_buffer, 0, n);
    m_buffer.erase(0, n + 2);
  }
  for (;;) {  // trailer fields are read and dropped
    std::string trailer;
    if (!line(trailer)) return false;
    if (trailer.empty()) return true;
  }
}

const char* CHttpConnection::Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string CHttpConnection::Compose(int status, const std::string& headerLines, const std::string& body,
                                     bool keepAlive, bool headOnly, bool http11) {
  char date[64];
  time_t now = std::time(nullptr);
  struct tm gmt;
  gmtime_r(&now, &gmt);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  std::string out = std::string(http11 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status) + " " + Reason(status) +
                    "\r\nServer: qelhost/1.0\r\nDate: " + date + "\r\n" + headerLines;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive) out += "Connection: close\r\n";
  else if (!http11) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (!headOnly) out += body;
  return out;
}
