// The rights-server client object and its call frame.
#include "clients/zor/zorclient.h"

#include <cstdlib>
#include <exception>

#include "clients/net/checkedmsg.h"
#include "clients/net/connectionpool.h"

namespace {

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
  ~CHeldConnection() {
    if (m_pSocket != nullptr) m_pPool->Discard(m_pSocket);
  }
  CHeldConnection(const CHeldConnection&) = delete;
  CHeldConnection& operator=(const CHeldConnection&) = delete;
  void Release() {
    m_pPool->Release(m_pSocket);
    m_pSocket = nullptr;
  }

 private:
  CConnectionPool* m_pPool;
  CNetSocket* m_pSocket;
};

}  // namespace

CZORClient::CZORClient(const std::string& address, unsigned short port) : m_address(address), m_port(port) {}

CZORClient::CZORClient(const CZORClient& other) = default;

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
    CHeldConnection held(pool, socket);
    if (request.Send(*socket) < 0 || reply.Receive(*socket) < 0) {
      m_lastError = TEXT_NO_CONNECTION;
      return false;  // the holder discards the connection
    }
    reply.GetValue("error", m_lastError);
    held.Release();
    return true;
  } catch (const std::exception&) {
    m_lastError = TEXT_NO_CONNECTION;
    return false;
  }
}

std::string CZORClient::CallText(const CCheckedMsg& request) {
  try {
    CCheckedMsg reply;
    return Exchange(request, reply) ? reply.GetValue("result") : std::string();
  } catch (const std::exception&) {
    return std::string();
  }
}

bool CZORClient::CallBool(const CCheckedMsg& request) {
  try {
    CCheckedMsg reply;
    bool result = false;
    if (Exchange(request, reply)) reply.GetValue("result", result);
    return result;
  } catch (const std::exception&) {
    return false;
  }
}

long CZORClient::CallLong(const CCheckedMsg& request, long failure) {
  try {
    CCheckedMsg reply;
    if (!Exchange(request, reply)) return failure;
    int32_t result = 0;  // a reply without "result" gives 0, whatever the failure value
    reply.GetValue("result", result);
    return result;
  } catch (const std::exception&) {
    return failure;
  }
}

double CZORClient::CallDouble(const CCheckedMsg& request) {
  try {
    CCheckedMsg reply;
    double result = 0.0;
    if (Exchange(request, reply)) reply.GetValue("result", result);
    return result;
  } catch (const std::exception&) {
    return 0.0;
  }
}

// ---- logins and sessions ----

std::string CZORClient::Login(const std::string& uid, const std::string& password, const std::string& ip) {
  CCheckedMsg request = Request("login", "");
  request.SetValue("uid", uid);
  request.SetValue("password", password);
  request.SetValue("ip", ip);
  return CallText(request);
}

bool CZORClient::Logout(const std::string& loginId) {
  CCheckedMsg request = Request("logout", "");
  request.SetValue("login_id", loginId);
  return CallBool(request);
}

bool CZORClient::Update(const std::string& loginId) {
  CCheckedMsg request = Request("update", "");
  request.SetValue("login_id", loginId);
  return CallBool(request);
}

bool CZORClient::Call(const std::string& loginId, bool called) {
  CCheckedMsg request = Request("call", "");
  request.SetValue("login_id", loginId);
  request.SetValue("called", called);
  return CallBool(request);
}

bool CZORClient::Expired(const std::string& loginId) {
  CCheckedMsg request = Request("expired", "");
  request.SetValue("login_id", loginId);
  return CallBool(request);
}

bool CZORClient::Called(const std::string& loginId) {
  CCheckedMsg request = Request("called", "");
  request.SetValue("login_id", loginId);
  return CallBool(request);
}

long CZORClient::CountLogin() { return CallLong(Request("count", "login")); }

long CZORClient::CountLoginID(const std::string& uid) {
  CCheckedMsg request = Request("count", "login_id");
  request.SetValue("uid", uid);
  return CallLong(request);
}

std::string CZORClient::GetLoginID(const std::string& loginId, const std::string& uid) {
  CCheckedMsg request = Request("get", "login_id");
  request.SetValue("login_id", loginId);
  request.SetValue("uid", uid);
  return CallText(request);
}

bool CZORClient::KillLogin(const std::string& loginId, const std::string& target, const std::string& type) {
  CCheckedMsg request = Request("kill", "login");
  request.SetValue("login_id", loginId);
  request.SetValue("target", target);
  request.SetValue("type", type);
  return CallBool(request);
}

std::string CZORClient::ListLogonUser(const std::string& loginId, const std::string& gidPattern,
                                      const std::string& uidPattern, bool sorted) {
  CCheckedMsg request = Request("list", "logon_user");
  request.SetValue("login_id", loginId);
  request.SetValue("gid_pattern", gidPattern);
  request.SetValue("uid_pattern", uidPattern);
  request.SetValue("is_sort", sorted);
  return CallText(request);
}

std::string CZORClient::GetLoginAttribute(const std::string& loginId, const std::string& objLoginId,
                                          const std::string& name, bool isList) {
  CCheckedMsg request = Request("get", "login_attribute");
  request.SetValue("login_id", loginId);
  request.SetValue("obj_login_id", objLoginId);
  request.SetValue("name", name);
  request.SetValue("is_list", isList);
  return CallText(request);
}

long CZORClient::SetLoginAttribute(const std::string& loginId, const std::string& objLoginId,
                                   const std::string& name, const std::string& value, bool isList) {
  CCheckedMsg request = Request("set", "login_attribute");
  request.SetValue("login_id", loginId);
  request.SetValue("obj_login_id", objLoginId);
  request.SetValue("name", name);
  request.SetValue("value", value);
  request.SetValue("is_list", isList);
  return CallLong(request);
}

std::string CZORClient::GetServerTime(const std::string& loginId) {
  CCheckedMsg request = Request("get", "server_time");
  request.SetValue("login_id", loginId);
  return CallText(request);
}

long CZORClient::CheckLoginID(const std::string& loginId, const std::string& uid, const std::string& remoteIp) {
  CCheckedMsg request = Request("check", "login_id");
  request.SetValue("login_id", loginId);
  request.SetValue("uid", uid);
  request.SetValue("remote_ip", remoteIp);
  return CallLong(request);
}
