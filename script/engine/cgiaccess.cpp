// Calls of the engine on the request wrapper.
#include "script/engine/cgiaccess.h"

#include "tools/cgi/cgiwrap.h"

void CgiWriteResponse(CGIWrap* cgi, const std::string& text) {
  if (cgi && cgi->m_pResponse) cgi->m_pResponse->Write(text);
}

std::string CgiHtmlEncode(const std::string& text) { return Server::HTMLEncode(text); }
