// CGIWrap: builds and tears down the objects of one extension call.
#include "tools/cgi/cgiwrap.h"

namespace {

const char kSessionCookie[] = "CGISESSIONID";

// Builds one member; a failure (out of memory) leaves it null rather than
// letting an exception out of the library.
template <typename T, typename Arg>
T* Build(const Arg& arg) {
  try {
    return new T(arg);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

CGIWrap::CGIWrap(void* ecb) : m_pRequest(nullptr), m_pResponse(nullptr), m_pServer(nullptr), m_pSession(nullptr) {
  m_pRequest = Build<Request>(ecb);
  m_pResponse = Build<Response>(ecb);
  m_pServer = Build<Server>(ecb);
  const std::string sent = m_pRequest ? m_pRequest->GetCookieVar(kSessionCookie, 0) : std::string();
  m_pSession = Build<Session>(sent);
  if (m_pRequest && m_pResponse && m_pSession && m_pSession->GetSessionID() != sent)
    m_pResponse->AddCookie(kSessionCookie, m_pSession->GetSessionID(), nullptr, nullptr,
                           m_pRequest->m_VirtualRoot.c_str(), false);
}

CGIWrap::~CGIWrap() {
  delete m_pRequest;
  delete m_pResponse;
  delete m_pServer;
  delete m_pSession;
}
