// CExtension: one web-server extension library loaded by qelhost by absolute
// path, with its three entry points. GetExtensionVersion runs once at Load,
// TerminateExtension once at Unload; HttpExtensionProc on many threads at once.
#pragma once

#include <string>

#include "platform/isapi.h"
#include "platform/types.h"

class CExtension {
 public:
  CExtension() = default;
  ~CExtension();  // Unload
  CExtension(const CExtension&) = delete;
  CExtension& operator=(const CExtension&) = delete;

  // Loads the library and calls GetExtensionVersion. False with `error` set
  // when the library, an entry point or the version call fails.
  bool Load(const std::string& path, std::string& error);
  // TerminateExtension(HSE_TERM_MUST_UNLOAD), then the library is freed.
  void Unload();

  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return m_proc(ecb); }
  const std::string& Path() const { return m_path; }
  const std::string& Description() const { return m_description; }

 private:
  HMODULE m_module = nullptr;
  PFN_HTTPEXTENSIONPROC m_proc = nullptr;
  PFN_TERMINATEEXTENSION m_terminate = nullptr;
  std::string m_path;
  std::string m_description;
};
