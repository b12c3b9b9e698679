// CZORClient, the client of the maker's user, resource, rights and billing
// server (the rights server): every server call is one checked request of
// "command", "object" and the call's keys on a pooled connection, and one
// reply whose "error" becomes the last error and whose "result" becomes the
// call's result. Also the one-shot functions (one call on a client of their
// own), CMultiFieldReader, a parser of name=value&... texts, and the
// library's load-time start of its connection pool.
#pragma once

#include <map>
#include <string>

#include "clients/zor/zorcallgen.h"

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

  // ---- the server calls ----
  // One method per row of zorcalls.inc, which gives each call's command and
  // object words, its keys and its result. Failure values: empty text,
  // false, 0 (-1 for CountAllUserByPattern and GetParentKey), 0.0; the last
  // error says why: "无法连接到服务器" when no connection could be had, the
  // reply's "error" (empty when it has none) after a reply, the earlier text
  // when sending or receiving failed. A reply with an "error" still yields
  // its "result", so an empty authentication answer or a 0.0 from Access,
  // AccessEx or Charge is told from a failure only by the last error: a
  // caller that decides on such an answer (the script bindings) takes an
  // empty result or a non-empty last error as "deny".
#define ZOR_CALL(method, result, failure, shot, command, object, ...) \
  ZOR_METHOD_DECLARATION(method, result __VA_OPT__(, ) __VA_ARGS__)
#include "clients/zor/zorcalls.inc"
#undef ZOR_CALL

  // ---- typed properties ----
  // Each makes one GetProperty or text SetProperty call with the list flag
  // false. The getters read the text as a decimal integer (leading blanks,
  // a sign, digits; saturated at the type's bounds) or as a floating-point
  // number; a failed call reads as 0 (or false, 0.0). GetPropertyAsBool is
  // true when the 32-bit reading is not 0: "true" reads false.
  long GetPropertyAsInt(const std::string& loginId, long key, const std::string& name);
  long long GetPropertyAsInt64(const std::string& loginId, long key, const std::string& name);
  bool GetPropertyAsBool(const std::string& loginId, long key, const std::string& name);
  double GetPropertyAsDouble(const std::string& loginId, long key, const std::string& name);
  // The setters write the value as decimal text, "1"/"0", or "%f" (every
  // digit of it, 1e300 included), and return the text SetProperty's result.
  long SetProperty(const std::string& loginId, long key, const std::string& name, long value);
  long SetProperty(const std::string& loginId, long key, const std::string& name, long long value);
  long SetProperty(const std::string& loginId, long key, const std::string& name, bool value);
  long SetProperty(const std::string& loginId, long key, const std::string& name, double value);

 private:
  // The call frame. Each sends `request` (which holds "command", "object"
  // and the call's keys) and converts the reply's "result"; on any failure
  // it returns the type's failure value.
  std::string CallText(const CCheckedMsg& request, const std::string& failure);
  bool CallBool(const CCheckedMsg& request, bool failure);
  long CallLong(const CCheckedMsg& request, long failure);
  double CallDouble(const CCheckedMsg& request, double failure);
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

// The one-shot functions: one call of the method of the same name on a
// client made for `serverAddress` (empty: "127.0.0.1") and `serverPort`. The
// method's result, whose failure value cannot be told from an answer: the
// last error goes with the client.
#define ZOR_SHOT_DECLARE_SHOT(method, result, ...) ZOR_SHOT_HEAD(method, result __VA_OPT__(, ) __VA_ARGS__);
#define ZOR_SHOT_DECLARE_NOSHOT(...)
#define ZOR_SHOT_DECLARE_HANDSHOT(...)
#define ZOR_CALL(method, result, failure, shot, command, object, ...) \
  ZOR_CAT(ZOR_SHOT_DECLARE_, shot)(method, result __VA_OPT__(, ) __VA_ARGS__)
#include "clients/zor/zorcalls.inc"
#undef ZOR_CALL

// Access with whole-number rates, each passed on as the double of its value.
double Access(const std::string& serverAddress, unsigned short serverPort, const std::string& loginId,
              const std::string& rid, long browse, long browseRate, long download, long downloadRate, long upload,
              long uploadRate, double discount);

// The library's pool (null while stopped). The library starts it when it is
// loaded and stops it when it is unloaded; Attach and Detach are those steps
// (Attach: false when the pool or its sweep thread cannot be started, and
// every call then fails as without a connection).
CConnectionPool* ZorPool();
bool ZorLibraryAttach();
void ZorLibraryDetach();
