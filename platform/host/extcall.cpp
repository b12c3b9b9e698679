// CExtensionCall: the host's side of the extension control block.
#include "platform/host/extcall.h"

#include <algorithm>
#include <cstring>

namespace {

// Presents one HTTP request to an extension as a control block and gathers its answer. The
// constructor derives the server variables and fills the block; the extension then calls back
// through static functions that find their object through ConnID. Request bytes go out partly with
// the block and the rest through ReadClient, while the status, header lines and body that come
// back are collected in members for the host to pick up. The response header must come before any
// body write.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool SameNoCase(const std::string& a, const char* b) { return Upper(a) == Upper(b); }

// Works because the constructor stores the object's own address in ConnID.
CExtensionCall* Self(HCONN conn) { return static_cast<CExtensionCall*>(conn); }

}  // namespace

CExtensionCall::CExtensionCall(const CHttpRequest& request, const CCallSite& site, const std::string& path,
                               const std::string& physical, const CPathMap& map, uint32_t firstBlock,
                               uint32_t readBlock)
    : m_request(request), m_map(map), m_readBlock(readBlock) {
  bool hasType = false;
  m_contentType = request.Header("Content-Type", ", ", &hasType);
  std::string allHttp;
  // "Accept-Language" becomes HTTP_ACCEPT_LANGUAGE. A header sent twice yields one variable with
  // the values joined by ", ", or by "; " for cookies, where a comma would not separate the pairs.
  for (const auto& [name, value] : request.headers) {
    std::string var = "HTTP_" + Upper(name);
    std::replace(var.begin(), var.end(), '-', '_');
    auto it = m_vars.find(var);
    if (it == m_vars.end()) m_vars[var] = value;
    else it->second += (var == "HTTP_COOKIE" ? "; " : ", ") + value;
  }
  // Must run before the other variables are added, while m_vars holds nothing but the HTTP_
  // entries. The map order makes the lines come out sorted by name.
  for (const auto& [var, value] : m_vars) allHttp += var + ":" + value + "\n";
  const std::string hostHeader = request.Header("Host");
  // The port is cut off: "example.com:8080" gives "example.com", and "[::1]:80" gives "[::1]",
  // where the colons inside the brackets belong to the address.
  std::string serverName = hostHeader.empty() ? site.localAddress : hostHeader;
  if (!serverName.empty() && serverName[0] == '[') serverName = serverName.substr(0, serverName.find(']') + 1);
  else serverName = serverName.substr(0, serverName.find(':'));

  m_vars["GATEWAY_INTERFACE"] = "CGI/1.1";
  m_vars["SERVER_NAME"] = serverName;
  m_vars["SERVER_PORT"] = std::to_string(site.localPort);
  m_vars["SERVER_PORT_SECURE"] = "0";
  m_vars["SERVER_PROTOCOL"] = request.version;
  m_vars["SERVER_SOFTWARE"] = "qelhost/1.0";
  m_vars["AUTH_TYPE"] = "";
  m_vars["REMOTE_USER"] = "";
  m_vars["AUTH_PASS"] = "";
  m_vars["CONTENT_TYPE"] = m_contentType;
  m_vars["CONTENT_LENGTH"] = std::to_string(request.body.size());
  m_vars["PATH_INFO"] = path;
  m_vars["PATH_TRANSLATED"] = physical;
  m_vars["QUERY_STRING"] = request.rawQuery;
  m_vars["REMOTE_HOST"] = site.remoteAddress;
  m_vars["REMOTE_ADDR"] = site.remoteAddress;
  m_vars["REMOTE_PORT"] = std::to_string(site.remotePort);
  m_vars["LOCAL_ADDR"] = site.localAddress;
  m_vars["REQUEST_METHOD"] = request.method;
  m_vars["SCRIPT_NAME"] = path;
  m_vars["URL"] = path;
  m_vars["ALL_HTTP"] = allHttp;
  m_vars["HTTPS"] = "off";

  m_method = request.method;
  m_query = request.rawQuery;
  m_pathInfo = path;
  m_pathTranslated = physical;
  std::memset(&m_ecb, 0, sizeof m_ecb);
  m_ecb.cbSize = sizeof m_ecb;
  m_ecb.dwVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  m_ecb.ConnID = this;
  m_ecb.dwHttpStatusCode = 200;
  // The block holds bare pointers into this object's strings, so those members must not change
  // while the extension may use the block. Copying the object would leave the pointers aimed at
  // the old one, hence the deleted copy operations.
  m_ecb.lpszMethod = m_method.data();
  m_ecb.lpszQueryString = m_query.data();
  m_ecb.lpszPathInfo = m_pathInfo.data();
  m_ecb.lpszPathTranslated = m_pathTranslated.data();
  m_ecb.cbTotalBytes = static_cast<DWORD>(request.body.size());
  m_ecb.cbAvailable = static_cast<DWORD>(std::min<size_t>(firstBlock, request.body.size()));
  m_ecb.lpbData = reinterpret_cast<LPBYTE>(const_cast<char*>(request.body.data()));
  m_ecb.lpszContentType = m_contentType.data();
  m_ecb.GetServerVariable = &GetServerVariable;
  m_ecb.WriteClient = &WriteClient;
  m_ecb.ReadClient = &ReadClient;
  m_ecb.ServerSupportFunction = &ServerSupportFunction;
  // ReadClient goes on where the first block ends. With a body of 25 bytes, firstBlock 10 and
  // readBlock 8, large enough buffers receive 8, then 7, then 0 bytes.
  m_readPosition = m_ecb.cbAvailable;
}

// Keys are stored in upper case, so the lookup ignores the case of the name. An unknown name
// returns FALSE and leaves the size untouched.
BOOL CExtensionCall::GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  if (conn == nullptr || name == nullptr || size == nullptr) return FALSE;
  CExtensionCall* self = Self(conn);
  auto it = self->m_vars.find(Upper(name));
  if (it == self->m_vars.end()) return FALSE;
  const std::string& value = it->second;
  // Sizes count the closing zero: "GET" needs 4. A null or short buffer gets the needed size back,
  // so the extension can ask first and then allocate.
  if (buffer == nullptr || value.size() + 1 > *size) {
    *size = static_cast<DWORD>(value.size() + 1);
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *size = static_cast<DWORD>(value.size() + 1);
  return TRUE;
}

BOOL CExtensionCall::WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  if (conn == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) return FALSE;
  CExtensionCall* self = Self(conn);
  // Set even by a write of 0 bytes, after which a response header is refused.
  self->m_wrote = true;
  self->m_body.append(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

BOOL CExtensionCall::ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
  if (conn == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) return FALSE;
  CExtensionCall* self = Self(conn);
  const std::string& body = self->m_request.body;
  // The smallest of the caller's buffer, the block limit and what is left of the body. At the end
  // this is 0 with TRUE, which tells the extension that the body is finished.
  size_t n = std::min<size_t>({*size, self->m_readBlock, body.size() - self->m_readPosition});
  std::memcpy(buffer, body.data() + self->m_readPosition, n);
  self->m_readPosition += n;
  *size = static_cast<DWORD>(n);
  return TRUE;
}

void CExtensionCall::TakeHeader(const char* status, const char* lines) {
  m_headerSent = true;
  int code = 0;
  const char* s = status ? status : "200";
  while (*s == ' ') ++s;
  int digits = 0;
  for (; *s >= '0' && *s <= '9' && digits < 4; ++s, ++digits) code = code * 10 + (*s - '0');
  // "404 Not Found" gives 404. Anything but exactly three digits, such as "20" or "2000", and any
  // value below 100 becomes 500; a null status counts as 200. Reading stops at four digits, so the
  // number cannot overflow.
  m_status = (digits == 3 && code >= 100) ? code : 500;
  std::string block = lines ? lines : "";
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line ends the header block; the lines after it are not read.
    if (line.empty()) break;
    // Drops lines without a colon, and those with a carriage return inside, which a client could
    // take for a line break.
    if (line.find('\r') != std::string::npos || line.find(':') == std::string::npos) continue;
    std::string name = line.substr(0, line.find(':'));
    // The host frames the body itself.
    if (SameNoCase(name, "Content-Length") || SameNoCase(name, "Transfer-Encoding") ||
        SameNoCase(name, "Connection") || SameNoCase(name, "Keep-Alive"))
      continue;
    m_headerLines += line + "\r\n";
  }
}

BOOL CExtensionCall::ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                           LPDWORD dataType) {
  if (conn == nullptr) return FALSE;
  CExtensionCall* self = Self(conn);
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER:
      if (self->m_headerSent || self->m_wrote) return FALSE;  // the header goes first and once
      // For this request the last parameter carries the header text, not a data type.
      self->TakeHeader(static_cast<const char*>(buffer), reinterpret_cast<const char*>(dataType));
      return TRUE;
    case HSE_REQ_MAP_URL_TO_PATH: {
      if (buffer == nullptr || size == nullptr || *size == 0) return FALSE;
      char* text = static_cast<char*>(buffer);
      // The buffer is both input and output, with *size as its capacity. The scan stops there even
      // when the text has no closing zero.
      std::string url(text, strnlen(text, *size));
      if (url.empty() || url[0] != '/') url = "/" + url;
      // Dot segments are resolved before the mapping, so the map receives a path already reduced.
      std::string physical = self->m_map.Map(CPathMap::RemoveDotSegments(url));
      if (physical.size() + 1 > *size) {
        *size = static_cast<DWORD>(physical.size() + 1);
        return FALSE;
      }
      std::memcpy(text, physical.c_str(), physical.size() + 1);
      *size = static_cast<DWORD>(physical.size() + 1);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
