// CGIWrap: the four objects of one extension call over its control block:
// the request, the buffered response, the server services and the caller's
// session (found or made by the cookie "CGISESSIONID"). Deleting the wrapper
// sends the response and drops an empty session.
#pragma once

#include "tools/cgi/request.h"
#include "tools/cgi/response.h"
#include "tools/cgi/server.h"
#include "tools/cgi/session.h"

class CGIWrap {
 public:
  // `ecb` is the EXTENSION_CONTROL_BLOCK of the call; it must outlive the
  // wrapper. A member that cannot be built stays null. When the session id
  // differs from the cookie the client sent, a Set-Cookie line
  // "CGISESSIONID=<id>; path=<virtual root>" is added to the response.
  explicit CGIWrap(void* ecb);
  // Deletes the request, the response (which flushes), the server and the session.
  virtual ~CGIWrap();
  CGIWrap(const CGIWrap&) = delete;
  CGIWrap& operator=(const CGIWrap&) = delete;

  Request* m_pRequest;
  Response* m_pResponse;
  Server* m_pServer;
  Session* m_pSession;
};
