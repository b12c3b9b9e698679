// Program folder, temporary folder and files (see gavfiles.h).
#include "clients/gav/gavfiles.h"

#include <unistd.h>

#include <cstdlib>
#include <cstdio>

#include "commlib/src/os/win32/oslayer.h"
#include "commlib/src/text.h"

// Finds the folders the client works from and makes uniquely named files in them. CTempFile asks
// GetTempFolder when the caller names no folder, and an empty name marks a failed creation, which
// the destructor checks before it unlinks.
std::string GetProgramFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "/";
  // readlink writes no terminating null, so the returned length bounds the text.
  const std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

std::string GetTempFolder() {
  std::string folder;
  const char* temp = getenv("temp");
  if (temp == nullptr || *temp == '\0') temp = getenv("TMPDIR");
  if (temp != nullptr && *temp != '\0') {
    folder = temp;
  } else {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) folder = buffer;
  }
  const std::string trimmed = RTrim(folder, "\\/");
  // A folder of separators only, such as "/", trims to nothing and is put back as "/"; a folder
  // never found stays empty.
  return trimmed.empty() && !folder.empty() ? "/" : trimmed;
}

CTempFile::CTempFile(const std::string& extension, const std::string& prefix, const std::string& folder,
                     bool deleteOnDestruction)
    : m_delete(deleteOnDestruction) {
  const std::string ext = LTrim(extension, '.');
  std::string dir = folder.empty() ? GetTempFolder() : RTrim(folder, '\\');
  if (!OsCreateUniqueFile(dir.c_str(), prefix.c_str(), ("." + ext).c_str(), m_name)) m_name.clear();
}

CTempFile::~CTempFile() {
  if (m_delete && !m_name.empty()) unlink(m_name.c_str());
}
