// Server: URL-to-path mapping through the control block, text encoders.
#include "tools/cgi/server.h"

#include <cstring>

#include "platform/isapi.h"
#include "tools/misc/strutil.h"

std::string Server::MapPath(const std::string& path) const {
  char buffer[MAX_PATH];
  // The terminating zero is copied as well, so 259 bytes of path exactly fill the buffer.
  if (path.size() + 1 > sizeof buffer) return std::string();
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  DWORD size = sizeof buffer;
  auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(m_pECB);
  // The buffer is both input and output: with no control block or no callback, the copied path
  // itself is returned.
  if (ecb != nullptr && ecb->ServerSupportFunction != nullptr)
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer, &size, nullptr);
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The leading :: picks the free function; the bare name would find this member and recurse.
std::string Server::HTMLEncode(const std::string& text) { return ::HTMLEncode(text); }
std::string Server::URLEncode(const std::string& text) { return ::URLEncode(text); }
std::string Server::URLDecode(const std::string& text) { return ::URLDecode(text); }
