// Module JYGlobal: the general functions that reach into the engine and the
// tool libraries, the template class behind DisplayTemplate and the HTTP
// fetch behind DownloadURL.
#pragma once

#include <string>

#include "tools/cgi/template.h"
#include "tools/misc/msg.h"

class CGIWrap;

// A template whose macros are filled from the pairs of a key=value text.
class MsgTemplateFile : public TemplateFile {
 public:
  // Opens the template and reads the pairs of `message` (text form of CMsg).
  MsgTemplateFile(const std::string& path, const std::string& message, CGIWrap* pCGIWrap);
  ~MsgTemplateFile() override;

 protected:
  // Writes the value of the macro's name (blanks, tabs, CR, LF and '=' trimmed
  // from both ends); false, writing nothing, when the message lacks the key.
  bool OnMacroGeneral(const std::string& name, const std::string& arguments) override;

 private:
  CMsg m_msg;
};

// Fetches an http:// address with GET: no redirection followed, the
// environment's proxy, agent "JYScript". True with the body only for status
// 200. Connecting, and any silence of the server, may last `timeoutSeconds`.
bool DownloadHttp(const std::string& url, long timeoutSeconds, std::string& body);

// Seconds DownloadURL waits: [Download] Timeout of JYScript.ini, 30 by default.
long DownloadTimeoutSetting();

// Nested Interpret and Execute runs on this thread now going on.
int NestedRunDepth();
