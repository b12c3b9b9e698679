// CExtension: loading an extension library and calling its entry points.
#include "platform/host/extension.h"

#include <cstring>

#include "platform/module.h"

namespace {

// The export's address as the entry point type it is known to have.
template <typename Entry>
Entry Export(HMODULE module, const char* name) {
  // A missing export comes back as null, which Load tests for.
  return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

CExtension::~CExtension() { Unload(); }

// Replaces any library loaded before. On failure m_module is null again and error holds the
// reason.
bool CExtension::Load(const std::string& path, std::string& error) {
  Unload();
  m_module = LoadLibrary(path.c_str());
  if (m_module == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  auto version = Export<PFN_GETEXTENSIONVERSION>(m_module, "GetExtensionVersion");
  m_proc = Export<PFN_HTTPEXTENSIONPROC>(m_module, "HttpExtensionProc");
  m_terminate = Export<PFN_TERMINATEEXTENSION>(m_module, "TerminateExtension");
  // TerminateExtension is optional, so its absence is no failure.
  if (version == nullptr || m_proc == nullptr) {
    error = path + " is no web-server extension (GetExtensionVersion or HttpExtensionProc missing)";
    FreeLibrary(m_module);
    m_module = nullptr;
    return false;
  }
  HSE_VERSION_INFO info;
  // Zeroed so that the description reads as empty when the extension sets none.
  std::memset(&info, 0, sizeof info);
  if (!version(&info)) {
    error = path + ": GetExtensionVersion refused to start";
    m_terminate = nullptr;
    FreeLibrary(m_module);
    m_module = nullptr;
    return false;
  }
  // The length is bounded by the array, as the extension may fill it without a closing zero.
  m_description.assign(info.lpszExtensionDesc, strnlen(info.lpszExtensionDesc, sizeof info.lpszExtensionDesc));
  m_path = path;
  return true;
}

void CExtension::Unload() {
  if (m_module == nullptr) return;
  // Must come before FreeLibrary, because the function's code lives in the library. The pointers
  // are cleared afterwards since they would point into unloaded code.
  if (m_terminate) m_terminate(HSE_TERM_MUST_UNLOAD);
  FreeLibrary(m_module);
  m_module = nullptr;
  m_proc = nullptr;
  m_terminate = nullptr;
}
