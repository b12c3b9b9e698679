// CHttpConnection: HTTP/1.0 and 1.1 on one accepted socket for qelhost:
// reads requests (Content-Length or chunked bodies, "Expect: 100-continue",
// pipelining) and writes whole responses. The raw query text is kept exactly
// as the client sent it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CHttpRequest {
  std::string method;
  std::string target;    // as sent
  std::string version;   // "HTTP/1.0" or "HTTP/1.1"
  std::string rawPath;   // target up to its first '?', undecoded
  std::string rawQuery;  // everything after the first '?', undecoded
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  bool keepAlive = false;

  // Values of every header of that name (ASCII case ignored) joined by `glue`;
  // `found` tells whether there was any.
  std::string Header(const std::string& name, const char* glue = ", ", bool* found = nullptr) const;
};

struct CHttpLimits {
  uint32_t maxHeader;
  uint64_t maxBody;
  int keepAliveTimeout;  // seconds to wait for the next request
  int requestTimeout;    // seconds for the rest of a started request
};

class CHttpConnection {
 public:
  enum Result { REQUEST, CLOSED, REFUSED };

  explicit CHttpConnection(int fd) : m_fd(fd) {}

  // Reads the next request. REQUEST: `request` is complete. CLOSED: the peer
  // went away or timed out (also in the middle of a body; nothing is to be
  // answered). REFUSED: `status` tells the error to answer before closing.
  Result ReadRequest(const CHttpLimits& limits, CHttpRequest& request, int& status);

  // Writes all of `data`; false when the peer went away.
  bool Send(const std::string& data);

  // A response with a status line, the given header lines (each ended by
  // CR LF), Content-Length and the connection header; no body for HEAD.
  static std::string Compose(int status, const std::string& headerLines, const std::string& body, bool keepAlive,
                             bool headOnly, bool http11);
  static const char* Reason(int status);

 private:
  // Appends more bytes to the buffer, waiting at most `seconds`.
  bool Fill(int seconds);
  bool ReadBody(const CHttpLimits& limits, CHttpRequest& request, int& status, Result& result);
  bool ReadChunked(const CHttpLimits& limits, CHttpRequest& request, int& status, Result& result);

  int m_fd;
  std::string m_buffer;  // bytes read but not yet used (pipelined requests)
};
