// Request: what the client sent in one extension call, read once from the
// control block while the object is built: 23 server variables, cookies, form
// and query variables (query text, URL-encoded or multipart bodies with
// uploaded files), the virtual root of the script and the command text.
#pragma once

#include <map>
#include <string>

#include "platform/types.h"

// One form or query variable; owned by its Request.
class ClientVariable {
 public:
  ClientVariable(const std::string& name, const std::string& value, bool isFile, const std::string& fileName)
      : m_Name(name), m_Value(value), m_bIsFile(isFile), m_FileName(fileName) {}
  virtual ~ClientVariable() = default;

  std::string m_Name;      // lower case
  std::string m_Value;     // decoded; for a file its bytes
  bool m_bIsFile;          // the multipart part had a filename parameter
  std::string m_FileName;  // that parameter as sent, quotes removed
};

class Request {
 public:
  enum { METHOD_OTHER = 0, METHOD_GET = 1, METHOD_POST = 2 };
  enum { BODY_OTHER = 0, BODY_URLENCODED = 1, BODY_MULTIPART = 2 };

 protected:
  void* m_pECB;
  int m_MethodKind = METHOD_OTHER;
  int m_BodyKind = BODY_OTHER;
  std::string m_Boundary;
  std::map<std::string, std::string>* m_pServerVars = nullptr;
  std::multimap<std::string, std::string>* m_pCookieVars = nullptr;
  std::multimap<std::string, ClientVariable*>* m_pClientVars = nullptr;

 public:
  std::string m_VirtualRoot;  // longest configured root prefixing SCRIPT_NAME, ends in '/'
  std::string m_Command;      // see InitCommand
  std::string m_ClientData;   // GET: query text after its first '?'; POST: the body

  // `ecb` is the call's EXTENSION_CONTROL_BLOCK (not owned, must not be null).
  explicit Request(void* ecb);
  virtual ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Server variables: the name is upper-cased first. Only the 23 variables
  // fetched at construction exist; any other name is absent.
  bool ExistServerVar(const std::string& name) const;
  DWORD CountServerVar(const std::string& name) const;
  std::string GetServerVar(const std::string& name) const;

  // Cookies: the name is lower-cased first; several cookies may share a name,
  // index 0 is the first sent. Missing ones give false, 0 or empty text.
  bool ExistCookieVar(const std::string& name) const;
  DWORD CountCookieVar(const std::string& name) const;
  std::string GetCookieVar(const std::string& name, DWORD index) const;

  // Form and query variables, the name lower-cased first, in request order.
  bool ExistClientVar(const std::string& name) const;
  DWORD CountClientVar(const std::string& name) const;
  // Owned by the request; null when there is none.
  ClientVariable* GetClientVariable(const std::string& name, DWORD index) const;
  std::string GetClientVar(const std::string& name, DWORD index) const;
  std::string operator[](const std::string& name) const { return GetClientVar(name, 0); }
  // Points into the request (valid while it lives); null when there is none.
  const std::string* GetClientVarPtr(const std::string& name, DWORD index) const;
  bool IsFile(const std::string& name, DWORD index) const;
  std::string GetFileName(const std::string& name, DWORD index) const;
  // Byte length of the value (any variable), 0 when there is none.
  LONG GetFileLength(const std::string& name, DWORD index) const;

  int GetMethodKind() const { return m_MethodKind; }
  int GetBodyKind() const { return m_BodyKind; }
  // False when the client sent fewer body bytes than it announced; such a
  // body is kept in m_ClientData but not decoded into variables.
  bool IsBodyComplete() const { return m_bBodyComplete; }

 protected:
  void InitServerVar();
  void InitCookieVar();
  void InitClientVar();
  void InitVirtualRoot();
  void InitCommand();
  // Fills `data` with the request data (and m_Command); answers whether a
  // POST body arrived whole.
  bool GetClientData(std::string& data);

  // Decoders (requestdecode.cpp).
  void ParseType_application_x_www_form_urlencoded(const std::string& text);
  void ParseType_multipart_form_data(const std::string& data, const std::string& boundary, size_t start);
  void ConstructOneFormData(const std::string& data, size_t begin, size_t end);
  // Text from `position` to the next CR LF, moving past it; without one, the
  // rest and `position` becomes std::string::npos.
  static std::string GetLine(const std::string& data, size_t& position);

  void AddClientVariable(const std::string& name, const std::string& value, bool isFile,
                         const std::string& fileName);

  bool m_bBodyComplete = true;
};
