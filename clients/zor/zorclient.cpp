// The rights-server client object and its call frame.
#include "clients/zor/zorclient.h"

#include <cstdlib>
#include <exception>

#include "clients/net/checkedmsg.h"
#include "clients/net/connectionpool.h"

namespace {

// Turns each row of the call table into a client method that performs one request and reply with
// the server. A generated method builds its message with Request, adds the row's keys and passes
// it to the Call function for its result type, which runs Exchange and converts "result". Exchange
// borrows a pooled connection for that one trip, so a client object keeps only address, port and
// last error. The next exchange overwrites the last error, so callers must read it first.
const char TEXT_NO_CONNECTION[] = "无法连接到服务器";

CCheckedMsg Request(const char* command, const char* object) {
  CCheckedMsg request;
  request.SetValue("command", command);
  request.SetValue("object", object);
  return request;
}

// A pooled connection held for one exchange: given back by Release, thrown
// away by Discard or when the exchange is left any other way.
class CHeldConnection {
 public:
  CHeldConnection(CConnectionPool* pool, CNetSocket* socket) : m_pPool(pool), m_pSocket(socket) {}
  // A socket still held here may have unread reply bytes, which the next borrower would take for
  // its own answer, so it is discarded rather than pooled.
  ~CHeldConnection() {
    if (m_pSocket != nullptr) m_pPool->Discard(m_pSocket);
  }
  CHeldConnection(const CHeldConnection&) = delete;
  CHeldConnection& operator=(const CHeldConnection&) = delete;
  void Release() {
    m_pPool->Release(m_pSocket);
    // Clearing the pointer makes the destructor do nothing; otherwise the returned socket would
    // also be discarded.
    m_pSocket = nullptr;
  }

 private:
  CConnectionPool* m_pPool;
  CNetSocket* m_pSocket;
};

}  // namespace

CZORClient::CZORClient(const std::string& address, unsigned short port) : m_address(address), m_port(port) {}

CZORClient::CZORClient(const CZORClient& other) = default;

// No connection is shared or moved by a copy, only the settings and the last error text.
CZORClient& CZORClient::operator=(const CZORClient& other) {
  if (this != &other) {
    m_address = other.m_address;
    m_port = other.m_port;
    m_lastError = other.m_lastError;
  }
  return *this;
}

CZORClient::~CZORClient() = default;

bool CZORClient::Connect() { return true; }
bool CZORClient::Disconnect() { return true; }

bool CZORClient::TestConnect() {
  CConnectionPool* pool = ZorPool();
  if (pool == nullptr) return false;
  CNetSocket* socket = pool->Acquire(m_address.empty() ? "127.0.0.1" : m_address, m_port);
  if (socket == nullptr) return false;
  pool->Release(socket);
  return true;
}

bool CZORClient::Exchange(const CCheckedMsg& request, CCheckedMsg& reply) {
  try {
    CConnectionPool* pool = ZorPool();
    CNetSocket* socket = pool != nullptr ? pool->Acquire(m_address.empty() ? "127.0.0.1" : m_address, m_port) : nullptr;
    if (socket == nullptr) {
      m_lastError = TEXT_NO_CONNECTION;
      return false;
    }
    // Created only after the null check, so the holder can use both pointers unchecked.
    CHeldConnection held(pool, socket);
    if (request.Send(*socket) < 0 || reply.Receive(*socket) < 0) {
      m_lastError = TEXT_NO_CONNECTION;
      return false;  // the holder discards the connection
    }
    // Read before Release: if this throws, the holder is destroyed first and discards the socket,
    // then the handler sets the connection text.
    reply.GetValue("error", m_lastError);
    held.Release();
    return true;
  } catch (const std::exception&) {
    m_lastError = TEXT_NO_CONNECTION;
    return false;
  }
}

std::string CZORClient::CallText(const CCheckedMsg& request, const std::string& failure) {
  try {
    CCheckedMsg reply;
    // The reply is read only after Exchange succeeds. If reading throws, the failure text is
    // returned while the last error remains what the reply set.
    return Exchange(request, reply) ? reply.GetValue("result") : failure;
  } catch (const std::exception&) {
    return failure;
  }
}

bool CZORClient::CallBool(const CCheckedMsg& request, bool failure) {
  try {
    CCheckedMsg reply;
    if (!Exchange(request, reply)) return failure;
    // Once an exchange has succeeded the preset false applies, not the caller's failure value.
    bool result = false;
    reply.GetValue("result", result);
    return result;
  } catch (const std::exception&) {
    return failure;
  }
}

long CZORClient::CallLong(const CCheckedMsg& request, long failure) {
  try {
    CCheckedMsg reply;
    if (!Exchange(request, reply)) return failure;
    int32_t result = 0;  // a reply without "result" gives 0, whatever the failure value
    reply.GetValue("result", result);
    // Widened from 32 bits, so 2147483647 is the largest result a call can return.
    return result;
  } catch (const std::exception&) {
    return failure;
  }
}

double CZORClient::CallDouble(const CCheckedMsg& request, double failure) {
  try {
    CCheckedMsg reply;
    if (!Exchange(request, reply)) return failure;
    double result = 0.0;
    reply.GetValue("result", result);
    return result;
  } catch (const std::exception&) {
    return failure;
  }
}

// ---- the server calls, one per row ----
// A failure to build the request (out of memory) is a failed call too.

#define ZOR_CALL(method, result, failure, shot, command, object, ...)        \
  ZOR_RESULT(result) CZORClient::method(ZOR_LIST(ZOR_PARAM, __VA_ARGS__)) {  \
    try {                                                                    \
      CCheckedMsg request = Request(command, object);                        \
      ZOR_EACH(ZOR_SET, __VA_ARGS__)                                         \
      return ZOR_CAT(ZOR_FRAME_, result)(request, failure);                  \
    } catch (const std::exception&) {                                        \
      return failure;                                                        \
    }                                                                        \
  }
// The row's result word selects the frame: LONG pastes to ZOR_FRAME_LONG, which expands to
// CallLong. A word without a line here would not compile.
#define ZOR_FRAME_TEXT CallText
#define ZOR_FRAME_BOOL CallBool
#define ZOR_FRAME_LONG CallLong
#define ZOR_FRAME_DOUBLE CallDouble
#include "clients/zor/zorcalls.inc"
#undef ZOR_CALL
