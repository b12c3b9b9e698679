// CExtensionCall: one request handed to an extension through an
// EXTENSION_CONTROL_BLOCK. It answers server variables, hands the body over
// (the first block with the control block, the rest through ReadClient) and
// collects the status, header lines and body the extension sends.
#pragma once

#include <map>
#include <string>

#include "platform/host/httpwire.h"
#include "platform/host/pathmap.h"
#include "platform/isapi.h"

struct CCallSite {
  std::string localAddress;
  int localPort = 0;
  std::string remoteAddress;
  int remotePort = 0;
};

class CExtensionCall {
 public:
  // `request` and `map` must outlive the call. `path` is the decoded URL path
  // of the page, `physical` the file it names.
  CExtensionCall(const CHttpRequest& request, const CCallSite& site, const std::string& path,
                 const std::string& physical, const CPathMap& map, uint32_t firstBlock, uint32_t readBlock);
  CExtensionCall(const CExtensionCall&) = delete;
  CExtensionCall& operator=(const CExtensionCall&) = delete;

  EXTENSION_CONTROL_BLOCK* Block() { return &m_ecb; }

  // What the extension sent: whether a header came, its status (200 when
  // none), the header lines for the client (framing lines dropped) and the body.
  bool HeaderSent() const { return m_headerSent; }
  int Status() const { return m_status; }
  const std::string& HeaderLines() const { return m_headerLines; }
  const std::string& Body() const { return m_body; }
  bool Wrote() const { return m_wrote; }

 private:
  static BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  static BOOL ReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);
  void TakeHeader(const char* status, const char* lines);

  const CHttpRequest& m_request;
  const CPathMap& m_map;
  uint32_t m_readBlock;
  size_t m_readPosition;
  std::map<std::string, std::string> m_vars;
  std::string m_method, m_query, m_pathInfo, m_pathTranslated, m_contentType;
  EXTENSION_CONTROL_BLOCK m_ecb;

  bool m_headerSent = false;
  bool m_wrote = false;
  int m_status = 200;
  std::string m_headerLines;
  std::string m_body;
};
