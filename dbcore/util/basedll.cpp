// Load and unload of QELBASE: the loader runs BaseDllAttach and
// BaseDllDetach through the library's constructor and destructor functions.
#include "dbcore/util/basedll.h"

#include <string>

#include "commlib/src/fs.h"
#include "dbcore/util/baselog.h"
#include "dbcore/util/modulepath.h"

extern "C" int InitBaseDll() { return 1; }

BOOL BaseDllAttach(const char* modulePath) {
  if (modulePath) OpenBaseLog(ReplaceExtension(modulePath, "log").c_str());
  return TRUE;
}

void BaseDllDetach() { CloseBaseLog(); }

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
  std::string self;
  if (GetOwnModulePath(self)) BaseDllAttach(self.c_str());
}

__attribute__((destructor)) void OnLibraryUnload() { BaseDllDetach(); }

}  // namespace
