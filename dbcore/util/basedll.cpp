// Load and unload of QELBASE: the loader runs BaseDllAttach and
// BaseDllDetach through the library's constructor and destructor functions.
#include "dbcore/util/basedll.h"

#include <string>

#include "commlib/src/fs.h"
#include "dbcore/record/textconvert.h"
#include "dbcore/util/baselog.h"
#include "dbcore/util/modulepath.h"

extern "C" int InitBaseDll() { return 1; }

BOOL BaseDllAttach(const char* modulePath) {
  if (modulePath) OpenBaseLog(ReplaceExtension(modulePath, "log").c_str());
  // A converter library that does not load only leaves its formats without
  // text; the result says nothing.
  LoadConvertDlls();
  return TRUE;
}

void BaseDllDetach() {
  FreeConvertDlls();
  CloseBaseLog();
}

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
  std::string self;
  if (GetOwnModulePath(self)) BaseDllAttach(self.c_str());
}

__attribute__((destructor)) void OnLibraryUnload() { BaseDllDetach(); }

}  // namespace
