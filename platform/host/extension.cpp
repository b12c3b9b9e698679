// CExtension: loading an extension library and calling its entry points.
#include "platform/host/extension.h"

#include <dlfcn.h>

#include <cstring>

CExtension::~CExtension() { Unload(); }

bool CExtension::Load(const std::string& path, std::string& error) {
  Unload();
  m_module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_module == nullptr) {
    const char* why = ::dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  auto version = reinterpret_cast<PFN_GETEXTENSIONVERSION>(::dlsym(m_module, "GetExtensionVersion"));
  m_proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(::dlsym(m_module, "HttpExtensionProc"));
  m_terminate = reinterpret_cast<PFN_TERMINATEEXTENSION>(::dlsym(m_module, "TerminateExtension"));
  if (version == nullptr || m_proc == nullptr) {
    error = path + " is no web-server extension (GetExtensionVersion or HttpExtensionProc missing)";
    ::dlclose(m_module);
    m_module = nullptr;
    return false;
  }
  HSE_VERSION_INFO info;
  std::memset(&info, 0, sizeof info);
  if (!version(&info)) {
    error = path + ": GetExtensionVersion refused to start";
    m_terminate = nullptr;
    ::dlclose(m_module);
    m_module = nullptr;
    return false;
  }
  m_description.assign(info.lpszExtensionDesc, strnlen(info.lpszExtensionDesc, sizeof info.lpszExtensionDesc));
  m_path = path;
  return true;
}

void CExtension::Unload() {
  if (m_module == nullptr) return;
  if (m_terminate) m_terminate(HSE_TERM_MUST_UNLOAD);
  ::dlclose(m_module);
  m_module = nullptr;
  m_proc = nullptr;
  m_terminate = nullptr;
}
