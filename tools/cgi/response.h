// Response: the output of one extension call. Header lines and the body are
// buffered; Flush (at the latest the destructor) sends the header once
// through HSE_REQ_SEND_RESPONSE_HEADER and then the body through WriteClient.
#pragma once

#include <ctime>
#include <string>

#include "platform/types.h"

class Response {
 public:
  // `ecb` is the call's EXTENSION_CONTROL_BLOCK (not owned).
  explicit Response(void* ecb);
  virtual ~Response();  // Flush
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The header-changing calls answer false, changing nothing, once the header
  // was sent, and also when a name, value or attribute holds CR, LF or NUL
  // (which would split the response).
  bool SetStatusCode(DWORD code);
  bool SetContentType(const std::string& type);
  bool AddHeader(const std::string& name, const std::string& value);
  // One "Set-Cookie" line: URL-encoded name=value, then "; expires=" (the tm
  // as given, taken to be GMT with its weekday set), "; domain=", "; path="
  // and "; secure" as present. Null pointers leave parts out.
  bool AddCookie(const std::string& name, const std::string& value, const struct tm* expires, const char* domain,
                 const char* path, bool secure);
  // Status 302, a Location line, then Flush. Body written before goes along.
  bool Redirect(const std::string& url);

  Response& Write(const std::string& text);
  // Bytes of `text` from `start`, at most `count`. A start beyond the end of
  // the text appends nothing.
  Response& Write(const std::string& text, DWORD start, DWORD count);
  Response& operator<<(const std::string& text) { return Write(text); }
  // Empties the body buffer only.
  void Clear();
  // Sends the header if not yet sent (Content-Type last), then the body.
  void Flush();

  bool IsHeaderSent() const { return m_bHeadersSent; }
  DWORD GetStatusCode() const { return m_StatusCode; }

 protected:
  void SendHeader();
  void SendContent();

  void* m_pECB;
  bool m_bHeadersSent = false;
  DWORD m_StatusCode = 200;
  std::string m_ContentType = "text/html";
  std::string m_Headers;
  std::string m_Body;
};
