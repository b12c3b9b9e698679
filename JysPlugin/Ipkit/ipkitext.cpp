// Ipkit as a web-server extension: it only answers the about page, and its
// end frees nothing (the address caches and sessions live with the process).
#include "JysPlugin/common/aboutpage.h"

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return PluginExtensionVersion(version, "Ipkit: IP address checks, client sessions and GBK text cutters");
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return PluginAboutPage(ecb); }

BOOL TerminateExtension(DWORD) { return TRUE; }

}  // extern "C"
