// Response: buffered header lines and body, sent through the control block.
#include "tools/cgi/response.h"

#include <cstring>

#include "platform/isapi.h"
#include "tools/misc/strutil.h"

namespace {

// The explicit length 3 puts the NUL into the search set; a plain literal would end before it.
bool SplitsLines(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }
// Null stands for an attribute left out and passes. A NUL needs no check, as it ends a C string.
bool SplitsLines(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

EXTENSION_CONTROL_BLOCK* Ecb(void* p) { return static_cast<EXTENSION_CONTROL_BLOCK*>(p); }

}  // namespace

Response::Response(void* ecb) : m_pECB(ecb) {}

// A destructor that lets an exception out ends the program, hence the catch. Flushing here also
// answers a call that wrote nothing.
Response::~Response() {
  try {
    Flush();
  } catch (...) {
    // Out of memory while sending: the client gets what went out.
  }
}

bool Response::SetStatusCode(DWORD code) {
  if (m_bHeadersSent) return false;
  m_StatusCode = code;
  return true;
}

bool Response::SetContentType(const std::string& type) {
  if (m_bHeadersSent || SplitsLines(type)) return false;
  m_ContentType = type;
  return true;
}

// Checking before appending keeps m_Headers a run of complete lines, each ended by CR LF.
bool Response::AddHeader(const std::string& name, const std::string& value) {
  if (m_bHeadersSent || SplitsLines(name) || SplitsLines(value)) return false;
  m_Headers += name + ": " + value + "\r\n";
  return true;
}

bool Response::AddCookie(const std::string& name, const std::string& value, const struct tm* expires,
                         const char* domain, const char* path, bool secure) {
  // Only domain and path are checked, because name and value are URL-encoded below.
  if (m_bHeadersSent || SplitsLines(domain) || SplitsLines(path)) return false;
  std::string text = URLEncode(name) + "=" + URLEncode(value);
  if (expires != nullptr) {
    char when[4096];
    size_t n = std::strftime(when, sizeof when, "%A, %d-%b-%Y %H:%M:%S GMT", expires);
    text += "; expires=" + std::string(when, n);
  }
  if (domain != nullptr) text += std::string("; domain=") + domain;
  if (path != nullptr) text += std::string("; path=") + path;
  if (secure) text += "; secure";
  return AddHeader("Set-Cookie", text);
}

bool Response::Redirect(const std::string& url) {
  if (m_bHeadersSent || SplitsLines(url)) return false;
  // The checks above are the ones AddHeader makes, so the Location line cannot be refused once the
  // status has changed.
  m_StatusCode = 302;
  AddHeader("Location", url);
  Flush();
  return true;
}

Response& Response::Write(const std::string& text) {
  m_Body += text;
  return *this;
}

Response& Response::Write(const std::string& text, DWORD start, DWORD count) {
  // std::string::append throws when the start lies past the end, but clips a count that is too
  // large.
  if (start <= text.size()) m_Body.append(text, start, count);
  return *this;
}

void Response::Clear() { m_Body.clear(); }

void Response::Flush() {
  if (!m_bHeadersSent) {
    // Added only now, so that SetContentType works until the first flush. It must precede setting
    // the flag, after which AddHeader refuses.
    AddHeader("Content-Type", m_ContentType);
    SendHeader();
    m_bHeadersSent = true;
    m_Headers.clear();
  }
  SendContent();
  m_Body.clear();
}

void Response::SendHeader() {
  EXTENSION_CONTROL_BLOCK* ecb = Ecb(m_pECB);
  // The empty line closes the header block, so this may run just once per response.
  m_Headers += "\r\n";
  std::string status = std::to_string(m_StatusCode);
  if (ecb != nullptr && ecb->ServerSupportFunction != nullptr)
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status.data(), nullptr,
                               reinterpret_cast<LPDWORD>(m_Headers.data()));
}

void Response::SendContent() {
  EXTENSION_CONTROL_BLOCK* ecb = Ecb(m_pECB);
  if (ecb == nullptr || ecb->WriteClient == nullptr) return;
  // WriteClient takes the count through a pointer, so it needs a variable. An empty body still
  // makes a call with 0 bytes.
  DWORD bytes = static_cast<DWORD>(m_Body.size());
  ecb->WriteClient(ecb->ConnID, m_Body.data(), &bytes, 0);
}
