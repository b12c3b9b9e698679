// Fuzz target: the page host's request parsing and Cgikit's request decoding.
// The input is the bytes one connection sends, fed to the reader in pieces
// whose sizes the input picks; each whole request goes through the extension
// control block into a Cgikit Request (query text, cookies, URL-encoded and
// multipart bodies), and each refusal is composed as the host would send it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/extcall.h"
#include "platform/host/httpwire.h"
#include "platform/host/pathmap.h"
#include "tools/cgi/request.h"

namespace {

void Decode(const CHttpRequest& request) {
  static const CPathMap map("/nonexistent/qelfuzz/www", {{"/books", "/nonexistent/qelfuzz/books"}});
  std::string path;
  if (!CPathMap::DecodePath(request.rawPath, path)) return;
  CCallSite site{"127.0.0.1", 80, "127.0.0.1", 40000};
  CExtensionCall call(request, site, path, map.Map(path), map, 1000, 7919);
  Request decoded(call.Block());
  // What the pages read most: every variable's value and file name.
  size_t total = decoded.m_Command.size();
  for (const char* name : {"a", "b", "cgicommand", "f", "name"})
    for (DWORD i = 0; i < decoded.CountClientVar(name); ++i)
      total += decoded.GetClientVar(name, i).size() + decoded.GetFileName(name, i).size();
  total += decoded.GetCookieVar("cgisessionid", 0).size();
  if (total == SIZE_MAX) std::abort();  // keeps the reads from being optimised away
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CHttpLimits limits{8192, 1u << 20, 5, 5};
  CHttpReader reader(limits);
  // The first byte picks the piece size (1 .. 4096 bytes), so requests split
  // at every point are tried.
  const size_t piece = size == 0 ? 1 : 1 + (static_cast<size_t>(data[0]) * 16 + (size > 1 ? data[1] % 16 : 0));
  size_t pos = 0;
  int requests = 0;
  for (;;) {
    CHttpRequest request;
    int status = 0;
    const CHttpReader::Result result = reader.Parse(request, status);
    if (result == CHttpReader::MORE) {
      if (pos == size) break;
      const size_t n = std::min(piece, size - pos);
      std::memcpy(reader.Space(n), data + pos, n);
      reader.Commit(n);
      pos += n;
    } else if (result == CHttpReader::REFUSED) {
      CHttpWire::Compose(status, "Content-Type: text/html\r\n", "refused", false, false, request.version != "HTTP/1.0");
      break;
    } else if (result == CHttpReader::REQUEST) {
      Decode(request);
      CHttpWire::Compose(200, "X-Target: " + request.target + "\r\n", request.body, request.keepAlive,
                         request.method == "HEAD", request.version == "HTTP/1.1");
      if (++requests == 64) break;
    }
  }
  return 0;
}
