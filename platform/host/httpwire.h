// CHttpReader and CHttpWire: HTTP/1.0 and 1.1 for qelhost over Boost.Beast's
// parser and serializer. The reader takes the bytes of one connection as they
// come and hands out whole requests (Content-Length or chunked bodies,
// "Expect: 100-continue", pipelining); the raw request target is kept exactly
// as the client sent it. No Boost type appears here: sources compiled with
// the GBK execution charset include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  int requestTimeout;    // seconds for a whole request header; for each wait within a body
};

class CHttpReader {
 public:
  enum Result {
    MORE,      // needs more bytes: Space, then Commit
    CONTINUE,  // send "HTTP/1.1 100 Continue" first, then go on reading
    REQUEST,   // `request` is complete; call Parse again for a pipelined one
    REFUSED,   // answer `status` and close
  };
  // What the next wait is for, which picks its time-out.
  enum Phase {
    IDLE,    // no byte of the next request yet
    HEADER,  // in the request line or headers
    BODY,    // in the body
  };

  explicit CHttpReader(const CHttpLimits& limits);
  ~CHttpReader();
  CHttpReader(const CHttpReader&) = delete;
  CHttpReader& operator=(const CHttpReader&) = delete;

  // Room for at least `size` more bytes at the end of the buffer; `Commit`
  // tells how many were stored there.
  char* Space(size_t size);
  void Commit(size_t size);

  // Parses what is buffered. On REFUSED the request may hold what was read
  // of the request line (its version picks the answer's).
  Result Parse(CHttpRequest& request, int& status);
  Phase GetPhase() const;
  const CHttpLimits& Limits() const;

 private:
  Result Step(CHttpRequest& request, int& status);

  struct CState;
  std::unique_ptr<CState> m_state;
};

class CHttpWire {
 public:
  // A whole response: status line, Server and Date, the given header lines
  // (each ended by CR LF; a line that is not "Name: value" is left out),
  // Content-Length and the connection header; no body for HEAD.
  static std::string Compose(int status, const std::string& headerLines, const std::string& body, bool keepAlive,
                             bool headOnly, bool http11);
  static const char* Reason(int status);
};
