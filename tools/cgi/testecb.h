// A control block for tests: server variables, method, query and body go in;
// the header, status and body the extension sent come out. Only tests use it.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/isapi.h"

// The host callbacks find their object through ConnID, and the block points into the object's own
// strings, so a copied object would have a block still tied to the first one. Keep one object in
// place for as long as its block is in use.
class CTestEcb {
 public:
  CTestEcb() {
    std::memset(&m_ecb, 0, sizeof m_ecb);
    m_ecb.cbSize = sizeof m_ecb;
    m_ecb.ConnID = this;
    m_ecb.GetServerVariable = &GetServerVariable;
    m_ecb.WriteClient = &WriteClient;
    m_ecb.ReadClient = &ReadClient;
    m_ecb.ServerSupportFunction = &ServerSupportFunction;
    Set("GET", "", "", "");
  }

  // Fills the block's method, query, content type and body; `firstBlock`
  // bytes arrive with the block, the rest `readChunk` at a time by ReadClient.
  void Set(const std::string& method, const std::string& query, const std::string& contentType,
           const std::string& body, size_t firstBlock = 1 << 20, size_t readChunk = 1 << 20) {
    // The copies come first because the block gets bare pointers into them; a later Set can make
    // pointers taken earlier stale.
    m_method = method;
    m_query = query;
    m_contentType = contentType;
    m_body = body;
    m_readChunk = readChunk;
    m_ecb.lpszMethod = m_method.data();
    m_ecb.lpszQueryString = m_query.data();
    m_ecb.lpszContentType = m_contentType.data();
    // m_missing has to be set before Set: a 10-byte body with m_missing 5 announces 15 bytes, and
    // once the 10 are read ReadClient reports success with 0 bytes.
    m_ecb.cbTotalBytes = static_cast<DWORD>(body.size() + m_missing);
    m_ecb.cbAvailable = static_cast<DWORD>(std::min(firstBlock, body.size()));
    m_ecb.lpbData = reinterpret_cast<LPBYTE>(m_body.data());
    // Reading goes on behind the part delivered with the block: with firstBlock 4 and a 10-byte
    // body, 6 bytes are left for ReadClient.
    m_readPos = m_ecb.cbAvailable;
  }

  EXTENSION_CONTROL_BLOCK* Block() { return &m_ecb; }

  std::map<std::string, std::string> m_vars;  // server variables the host knows
  size_t m_missing = 0;                       // announced body bytes that never come
  std::function<bool(const std::string&, std::string&)> m_mapPath;

  int m_headerCalls = 0;
  std::string m_status;
  std::string m_header;
  std::string m_written;
  int m_writeCalls = 0;
  int m_readCalls = 0;

 private:
  static CTestEcb* Self(HCONN c) { return static_cast<CTestEcb*>(c); }

  static BOOL GetServerVariable(HCONN c, LPSTR name, LPVOID buffer, LPDWORD size) {
    auto it = Self(c)->m_vars.find(name);
    if (it == Self(c)->m_vars.end()) return FALSE;
    // Sizes count the closing zero, so "abc" needs 4. A smaller buffer stays untouched and the
    // caller learns the size to come back with.
    if (it->second.size() + 1 > *size) {
      *size = static_cast<DWORD>(it->second.size() + 1);
      return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    *size = static_cast<DWORD>(it->second.size() + 1);
    return TRUE;
  }
  static BOOL WriteClient(HCONN c, LPVOID buffer, LPDWORD bytes, DWORD) {
    Self(c)->m_written.append(static_cast<const char*>(buffer), *bytes);
    ++Self(c)->m_writeCalls;
    return TRUE;
  }
  static BOOL ReadClient(HCONN c, LPVOID buffer, LPDWORD size) {
    CTestEcb* self = Self(c);
    ++self->m_readCalls;
    // The smallest of the caller's room, the chunk limit and what is left, so a test can force
    // short reads; at the end of the body this is 0.
    size_t n = std::min<size_t>({*size, self->m_readChunk, self->m_body.size() - self->m_readPos});
    std::memcpy(buffer, self->m_body.data() + self->m_readPos, n);
    self->m_readPos += n;
    *size = static_cast<DWORD>(n);
    return TRUE;
  }
  static BOOL ServerSupportFunction(HCONN c, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
    CTestEcb* self = Self(c);
    if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
      ++self->m_headerCalls;
      self->m_status = buffer ? static_cast<const char*>(buffer) : "";
      // For this request the data type argument carries the header text as a pointer.
      self->m_header = dataType ? reinterpret_cast<const char*>(dataType) : "";
      return TRUE;
    }
    // The buffer holds the URL on entry and the path on return. Without m_mapPath the request
    // fails like an unknown one.
    if (request == HSE_REQ_MAP_URL_TO_PATH && self->m_mapPath) {
      std::string out;
      if (!self->m_mapPath(static_cast<const char*>(buffer), out)) return FALSE;
      if (out.size() + 1 > *size) {
        *size = static_cast<DWORD>(out.size() + 1);
        return FALSE;
      }
      std::memcpy(buffer, out.c_str(), out.size() + 1);
      return TRUE;
    }
    return FALSE;
  }

  EXTENSION_CONTROL_BLOCK m_ecb;
  std::string m_method, m_query, m_contentType, m_body;
  size_t m_readChunk = 1 << 20;
  size_t m_readPos = 0;
};
