// Calls of the engine on the request wrapper.
#include "script/engine/cgiaccess.h"

void CgiWriteResponse(CGIWrap*, const std::string&) {}
std::string CgiHtmlEncode(const std::string& text) { return text; }
