// CHttpReader and CHttpWire: requests through Beast's request parser, responses
// through its serializer. The few rules the host keeps beyond Beast's are here:
// blank lines before a request, no obsolete line folding, a version the host
// does not speak answered 505, Host required in HTTP/1.1, only the chunked
// transfer coding (501 otherwise).
// This file includes Beast, which includes <chrono>: it is compiled without the
// GBK execution charset and holds no system text.
#include <utility>  // before Boost 1.74's Asio headers under C++20

#include "platform/host/httpwire.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>

#include <cstring>
#include <ctime>
#include <optional>

namespace beast = boost::beast;
namespace http = boost::beast::http;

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

std::string Text(beast::string_view s) { return std::string(s.data(), s.size()); }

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

using CRequestParser = http::request_parser<http::string_body>;

struct CHttpReader::CState {
  CHttpLimits limits;
  beast::flat_buffer buffer;
  std::optional<CRequestParser> parser;
  bool fed = false;           // the parser has seen the bytes of this request
  bool sawBlank = false;      // blank lines of this request were dropped
  bool headerChecked = false;
  uint64_t headerBytes = 0;   // of this request, taken by the parser

  void NewRequest() {
    parser.emplace();
    parser->header_limit(limits.maxHeader + 4);  // the blank line that ends it is not counted
    parser->body_limit(boost::optional<std::uint64_t>(limits.maxBody));
    fed = sawBlank = headerChecked = false;
    headerBytes = 0;
  }
  const char* Data() const { return static_cast<const char*>(buffer.data().data()); }
};

CHttpReader::CHttpReader(const CHttpLimits& limits) : m_state(std::make_unique<CState>()) {
  m_state->limits = limits;
  m_state->NewRequest();
}

CHttpReader::~CHttpReader() = default;

char* CHttpReader::Space(size_t size) { return static_cast<char*>(m_state->buffer.prepare(size).data()); }

void CHttpReader::Commit(size_t size) { m_state->buffer.commit(size); }

const CHttpLimits& CHttpReader::Limits() const { return m_state->limits; }

CHttpReader::Phase CHttpReader::GetPhase() const {
  const CState& s = *m_state;
  if (s.parser->is_header_done()) return BODY;
  return s.fed || s.sawBlank || s.buffer.size() > 0 ? HEADER : IDLE;
}

namespace {

// The answer to a request line Beast refused, from its version word; the
// version (when it is one the host speaks) goes to `version`.
int RefusedLine(const char* data, size_t size, std::string& version) {
  const char* end = static_cast<const char*>(std::memchr(data, '\r', size));
  std::string line(data, end ? static_cast<size_t>(end - data) : size);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return 400;
  std::string word = line.substr(sp2 + 1);
  if (word == "HTTP/1.0" || word == "HTTP/1.1") {
    version = word;
    return 400;
  }
  return end && word.compare(0, 5, "HTTP/") == 0 ? 505 : 400;
}

// Obsolete line folding (a header line that starts with a blank), which Beast
// would join to the line before.
bool HasFolding(const char* head, size_t size) {
  for (size_t i = 0; i + 2 < size; ++i)
    if (head[i] == '\r' && head[i + 1] == '\n' && (head[i + 2] == ' ' || head[i + 2] == '\t')) return true;
  return false;
}

}  // namespace

CHttpReader::Result CHttpReader::Parse(CHttpRequest& request, int& status) {
  const Result result = Step(request, status);
  // A request is read over many calls, each with its own `request`: a refusal
  // answers in the version of the request line where there is one.
  if (result == REFUSED && request.version.empty()) {
    const CRequestParser& parser = *m_state->parser;
    if (!parser.get().method_string().empty()) request.version = parser.get().version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    else RefusedLine(m_state->Data(), m_state->buffer.size(), request.version);  // Beast waits for the whole header
  }
  return result;
}

CHttpReader::Result CHttpReader::Step(CHttpRequest& request, int& status) {
  CState& s = *m_state;
  CRequestParser& parser = *s.parser;
  status = 0;
  beast::error_code ec;
  if (!s.fed) {
    // Blank lines before a request are allowed (RFC 9112, 2.2).
    const char* p = s.Data();
    size_t n = s.buffer.size(), blank = 0;
    while (blank + 1 < n && p[blank] == '\r' && p[blank + 1] == '\n') blank += 2;
    if (blank > 0) {
      s.buffer.consume(blank);
      s.sawBlank = true;
    }
    n = s.buffer.size();
    if (n == 0 || (n == 1 && s.Data()[0] == '\r')) return MORE;
    s.fed = true;
  }
  if (!parser.is_header_done()) {
    // Beast takes the start line and whole fields as they come; what it took
    // holds no folding across its end (it looks past each line ending first).
    const size_t used = parser.put(s.buffer.data(), ec);
    const bool folded = HasFolding(s.Data(), used);
    s.buffer.consume(used);
    s.headerBytes += used;
    if (folded) {
      status = 400;
      return REFUSED;
    }
    if (ec == http::error::need_more) {
      if (s.headerBytes + s.buffer.size() > s.limits.maxHeader + 4) {
        status = 431;
        return REFUSED;
      }
      return MORE;
    }
    if (ec) {
      if (ec == http::error::header_limit) status = 431;
      else if (ec == http::error::body_limit) status = 413;
      else if (ec == http::error::bad_version) status = RefusedLine(s.Data(), s.buffer.size(), request.version);
      else status = 400;
      return REFUSED;
    }
    if (s.headerBytes > s.limits.maxHeader + 4) {
      status = 431;
      return REFUSED;
    }
  }
  if (!s.headerChecked) {
    s.headerChecked = true;
    const auto& message = parser.get();
    const bool http11 = message.version() == 11;
    if (http11 && message.find(http::field::host) == message.end()) {
      status = 400;
      return REFUSED;
    }
    std::string coding;
    bool hasCoding = false;
    for (const auto& f : message)
      if (f.name() == http::field::transfer_encoding) {
        coding += (hasCoding ? ", " : "") + Text(f.value());
        hasCoding = true;
      }
    if (hasCoding && !SameNoCase(StripBlanks(coding), "chunked")) {
      status = 501;
      return REFUSED;
    }
    const bool expectContinue = SameNoCase(StripBlanks(Text(message[http::field::expect])), "100-continue");
    const bool hasBody = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    if (expectContinue && http11 && hasBody && s.buffer.size() == 0 && !parser.is_done()) {
      return CONTINUE;
    }
  }
  parser.eager(true);
  while (!parser.is_done()) {
    if (s.buffer.size() == 0) return MORE;
    const size_t used = parser.put(s.buffer.data(), ec);
    s.buffer.consume(used);
    if (ec == http::error::need_more) {
      // Only a chunk line or trailer waits here whole; bound it as a header.
      if (s.buffer.size() >= s.limits.maxHeader) {
        status = 400;
        return REFUSED;
      }
      return MORE;
    }
    if (ec) {
      status = ec == http::error::body_limit ? 413 : 400;
      return REFUSED;
    }
  }

  auto message = parser.release();
  request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.method = Text(message.method_string());
  request.target = Text(message.target());
  // The absolute form names the same resource; only its path and query count.
  std::string target = request.target;
  if (target.compare(0, 7, "http://") == 0) {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  size_t mark = target.find('?');
  request.rawPath = target.substr(0, mark);
  request.rawQuery = mark == std::string::npos ? std::string() : target.substr(mark + 1);
  request.headers.clear();
  for (const auto& f : message) request.headers.emplace_back(Text(f.name_string()), Text(f.value()));
  request.body = std::move(message.body());
  const std::string connection = request.Header("Connection");
  request.keepAlive =
      request.version == "HTTP/1.1" ? !ContainsToken(connection, "close") : ContainsToken(connection, "keep-alive");
  s.NewRequest();
  return REQUEST;
}

const char* CHttpWire::Reason(int status) {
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

std::string CHttpWire::Compose(int status, const std::string& headerLines, const std::string& body, bool keepAlive,
                               bool headOnly, bool http11) {
  char date[64];
  time_t now = std::time(nullptr);
  struct tm gmt;
  gmtime_r(&now, &gmt);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &gmt);

  http::response<http::empty_body> response;
  response.version(http11 ? 11 : 10);
  response.result(static_cast<unsigned>(status));
  response.reason(Reason(status));
  response.set(http::field::server, "qelhost/1.0");
  response.set(http::field::date, date);
  size_t pos = 0;
  while (pos < headerLines.size()) {
    size_t end = headerLines.find("\r\n", pos);
    if (end == std::string::npos) end = headerLines.size();
    const std::string line = headerLines.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    response.insert(beast::string_view(line.data(), colon), StripBlanks(line.substr(colon + 1)));
  }
  response.set(http::field::content_length, std::to_string(body.size()));
  if (!keepAlive) response.set(http::field::connection, "close");
  else if (!http11) response.set(http::field::connection, "keep-alive");

  std::string out;
  http::serializer<false, http::empty_body> serializer(response);
  beast::error_code ec;
  while (!serializer.is_done() && !ec) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      size_t n = 0;
      for (const auto& b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      serializer.consume(n);
    });
  }
  if (!headOnly) out += body;
  return out;
}
