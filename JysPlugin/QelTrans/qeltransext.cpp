// QelTrans as a web-server extension: every request gets the about page;
// the stop frees the link dictionary, the dictionary list and the synonym
// table, one lock at a time, in that order.
#include "JysPlugin/QelTrans/dictlist.h"
#include "JysPlugin/QelTrans/linkword.h"
#include "JysPlugin/QelTrans/syntable.h"
#include "JysPlugin/common/aboutpage.h"

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return PluginExtensionVersion(version, "QelTrans: dictionary links, synonyms and search keys");
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) { return PluginAboutPage(ecb); }

BOOL TerminateExtension(DWORD) {
  FreeLinkDictionary();
  ClearAllDictionaryEx();
  ClearHashTab();
  return TRUE;
}

}  // extern "C"
