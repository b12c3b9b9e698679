// The plug-ins' about page, written through Cgikit's request wrapper.
#include "JysPlugin/common/aboutpage.h"

#include <cstring>
#include <new>

#include "tools/cgi/cgiwrap.h"

namespace {

const char PAGE_HEAD[] = "<html><body><center><br>";
const char COPYRIGHT[] = "QEL 全文数据库与网页发布系统 版权所有<br>\n";
const char WEB_ADDRESS[] = "http://localhost/";
const char PAGE_TAIL[] = "</center><br></body></html>";

}  // namespace

BOOL PluginExtensionVersion(HSE_VERSION_INFO* version, const char* description) {
  // The major version sits in the high word and the minor in the low one: 4 and 0 give 0x00040000.
  version->dwExtensionVersion = 4u << 16 | 0u;
  // strncpy writes no terminator when the description fills its limit, so the next line sets one:
  // of 400 characters, 255 are kept and index 255 becomes zero.
  std::strncpy(version->lpszExtensionDesc, description, HSE_MAX_EXT_DLL_NAME_LEN - 1);
  version->lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  return TRUE;
}

DWORD PluginAboutPage(EXTENSION_CONTROL_BLOCK* ecb) {
  CGIWrap* cgi = new (std::nothrow) CGIWrap(ecb);
  if (cgi == nullptr) return HSE_STATUS_SUCCESS;
  // Without a response object nothing is written, but the wrapper is still deleted and success
  // returned.
  if (cgi->m_pResponse) *cgi->m_pResponse << PAGE_HEAD << COPYRIGHT << WEB_ADDRESS << PAGE_TAIL;
  delete cgi;  // sends the buffered page
  return HSE_STATUS_SUCCESS;
}
