// The extension entry: start-up reads the configuration and makes the
// process-wide state; each request is read, run on a large-stack worker and
// answered; shut-down frees what start-up made.
#include "script/engine/extension.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/odbc/odbcseam.h"
#include "script/bind/bindings.h"
#include "script/engine/engineconfig.h"
#include "script/engine/largestack.h"
#include "script/engine/pageread.h"
#include "script/engine/pagecache.h"
#include "script/engine/pagerun.h"
#include "script/lib/libmodules.h"
#include "tools/cgi/cgiwrap.h"

namespace {

const char ENGINE_DESCRIPTION[] = "JYScript page engine";
const char FILE_NOT_FOUND[] = "找不到该文件!";
const char RUN_FAILED[] = "页面运行出错!";

// The ODBC environment handle every script connection is made on.
SQLHENV g_odbcEnvironment = nullptr;

// The global is set only on SQL_SUCCESS or SQL_SUCCESS_WITH_INFO. After any other result it stays
// null, so GetOdbcEnvironment gives null and a later StartEngine tries the allocation again.
int AllocOdbcEnvironment() {
  SQLHENV env = nullptr;
  SQLRETURN rc = OdbcApi().AllocEnv(&env);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) g_odbcEnvironment = env;
  return rc;
}

void FreeOdbcEnvironment() {
  OdbcApi().FreeEnv(g_odbcEnvironment);
  g_odbcEnvironment = nullptr;
}

}  // namespace

void* GetOdbcEnvironment() { return g_odbcEnvironment; }

// A repeated call keeps an existing ODBC environment but reads all the settings from the ini file
// again.
void StartEngine() {
  std::string ini = EngineIniPath();
  if (!g_odbcEnvironment) AllocOdbcEnvironment();
  InitDictionaryLock();
  ReadZORServerSettings(ini);
  ReadSMTPServerSettings(ini);
  ReadPOP3ServerSettings(ini);
  ReadPLYServerSettings(ini);
  ReadRYNServerSettings(ini);
}

void StopEngine() {
  ClearPageCache();
  StopLargeStackWorkers();
  if (g_odbcEnvironment) FreeOdbcEnvironment();
  CloseScriptFiles();
  FreeDictionary();
}

// The lambda may capture locals by reference because RunOnLargeStack returns only after the work
// has finished, on whichever thread it ran.
void HandleRequest(CGIWrap* cgi) {
  if (!cgi || !cgi->m_pRequest || !cgi->m_pResponse) return;
  bool failed = false;
  RunOnLargeStack([&] {
    // The catch has to be inside the lambda: the worker's loop has no handler, and an exception
    // leaving a thread's function would end the process.
    try {
      std::string path = cgi->m_pRequest->GetServerVar("PATH_TRANSLATED");
      std::string page;
      bool enciphered = false;
      if (!ReadPage(path, page, &enciphered)) {
        WriteErrorPage(cgi, FILE_NOT_FOUND);
        return;
      }
      size_t slash = path.find_last_of("/\\");
      // The separator stays in the base: "/www/a/b.jy" gives "/www/a/", and a path with no
      // separator gives an empty base.
      std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
      // Holding the shared_ptr for the whole run keeps the compiled page alive even if the cache
      // drops its own reference meanwhile.
      std::shared_ptr<const CompiledPage> compiled = GetCachedPage(path, page, base, enciphered);
      RunCompiledPage(*compiled, cgi, nullptr, std::string());
    } catch (...) {
      failed = true;
    }
  });
  // Once the header is out the status can no longer change, so a page that fails later keeps
  // whatever it has already sent.
  if (failed && !cgi->m_pResponse->IsHeaderSent()) {
    try {
      cgi->m_pResponse->Clear();
      cgi->m_pResponse->SetStatusCode(500);
      WriteErrorPage(cgi, RUN_FAILED);
    } catch (...) {
    }
  }
}

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  if (version) {
    version->dwExtensionVersion = HSE_MAKE_VERSION(6, 0);
    // snprintf cuts the text to the record's fixed array and always ends it with a null.
    std::snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "%s", ENGINE_DESCRIPTION);
  }
  StartEngine();
  return TRUE;
}

// The catch keeps C++ exceptions from crossing the C entry point into the web server.
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (!ecb) return HSE_STATUS_SUCCESS;
  try {
    // Deleting the wrapper sends the response.
    std::unique_ptr<CGIWrap> cgi(new (std::nothrow) CGIWrap(ecb));
    if (cgi) HandleRequest(cgi.get());
  } catch (...) {
  }
  return HSE_STATUS_SUCCESS;
}

BOOL TerminateExtension(DWORD) {
  StopEngine();
  return TRUE;
}
