// CZORClient, the client of the maker's user, resource, rights and billing
// server (the rights server): every server call is one checked request of
// "command", "object" and the call's keys on a pooled connection, and one
// reply whose "error" becomes the last error and whose "result" becomes the
// call's result. Also CMultiFieldReader, a parser of name=value&... texts,
// and the library's load-time start of its connection pool.
#pragma once

#include <map>
#include <string>

class CCheckedMsg;
class CConnectionPool;

class CZORClient {
 public:
  // An empty address means "127.0.0.1"; nothing is connected here.
  CZORClient(const std::string& address, unsigned short port);
  CZORClient(const CZORClient& other);
  CZORClient& operator=(const CZORClient& other);
  virtual ~CZORClient();

  // Kept for callers written against connection-holding clients: each does
  // nothing and returns true.
  bool Connect();
  bool Disconnect();
  // True when a pooled connection to the server can be had (it is given back
  // at once, nothing is sent); the last error is not touched.
  bool TestConnect();

  std::string GetAddress() const { return m_address; }
  unsigned short GetPort() const { return m_port; }
  std::string GetLastError() const { return m_lastError; }

  // ---- logins and sessions ----
  // Failure values: empty text, false, 0; the last error says why:
  // "无法连接到服务器" when no exchange took place, else the reply's "error".
  std::string Login(const std::string& uid, const std::string& password, const std::string& ip);
  bool Logout(const std::string& loginId);
  bool Update(const std::string& loginId);
  bool Call(const std::string& loginId, bool called);
  bool Expired(const std::string& loginId);
  bool Called(const std::string& loginId);
  long CountLogin();
  long CountLoginID(const std::string& uid);
  std::string GetLoginID(const std::string& loginId, const std::string& uid);
  bool KillLogin(const std::string& loginId, const std::string& target, const std::string& type);
  std::string ListLogonUser(const std::string& loginId, const std::string& gidPattern, const std::string& uidPattern,
                            bool sorted);
  std::string GetLoginAttribute(const std::string& loginId, const std::string& objLoginId, const std::string& name,
                                bool isList);
  long SetLoginAttribute(const std::string& loginId, const std::string& objLoginId, const std::string& name,
                         const std::string& value, bool isList);
  std::string GetServerTime(const std::string& loginId);
  long CheckLoginID(const std::string& loginId, const std::string& uid, const std::string& remoteIp);

 private:
  // The call frame. Each sends `request` (which holds "command", "object"
  // and the call's keys) and converts the reply's "result"; on any failure
  // it returns the type's failure value.
  std::string CallText(const CCheckedMsg& request);
  bool CallBool(const CCheckedMsg& request);
  long CallLong(const CCheckedMsg& request, long failure = 0);
  double CallDouble(const CCheckedMsg& request);
  // One exchange: true with `reply` filled and the last error set from it;
  // false with the last error "无法连接到服务器".
  bool Exchange(const CCheckedMsg& request, CCheckedMsg& reply);

  std::string m_address;
  unsigned short m_port;
  std::string m_lastError;
};

// A table of the name=value pairs of a text joined by "&" (%XX escapes
// decoded; the first pair of a name wins).
class CMultiFieldReader {
 public:
  explicit CMultiFieldReader(const std::string& text);
  CMultiFieldReader(const CMultiFieldReader&) = default;
  CMultiFieldReader& operator=(const CMultiFieldReader&) = default;
  ~CMultiFieldReader();

  int GetCount() const { return (int)m_fields.size(); }
  // The value; empty text when the name is missing.
  std::string Get(const std::string& name) const;

 private:
  std::map<std::string, std::string> m_fields;
};

// The library's pool (null while stopped). The library starts it when it is
// loaded and stops it when it is unloaded; Attach and Detach are those steps
// (Attach: false when the pool or its sweep thread cannot be started, and
// every call then fails as without a connection).
CConnectionPool* ZorPool();
bool ZorLibraryAttach();
void ZorLibraryDetach();
