// QelXMLTr as a web-server extension: every request gets the about page.
#include "JysPlugin/common/aboutpage.h"

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return PluginExtensionVersion(version, "QelXMLTr: trees of records read as sectioned text");
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return PluginAboutPage(ecb); }

BOOL TerminateExtension(DWORD) { return TRUE; }

}  // extern "C"
