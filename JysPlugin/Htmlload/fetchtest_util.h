// The fetch folder of a test process lies in a TMPDIR made for the process
// and removed at its exit, so no test run leaves folders behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qeltest {

// The process's TMPDIR, made and set at the first call.
inline const std::string& FetchTestTempFolder() {
  // Kept until exit on purpose: the exit handler still reads it.
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelhtmlload-XXXXXX").string();
    auto* made = new std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    setenv("TMPDIR", made->c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      if (!FetchTestTempFolder().empty()) std::filesystem::remove_all(FetchTestTempFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace qeltest
