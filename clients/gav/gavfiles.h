// The program's folder, the temporary folder and temporary files of the
// file-transfer client.
#pragma once

#include <string>

// The executable's folder with its trailing "/" ("/" when it cannot be had).
std::string GetProgramFolder();
// "temp" from the environment, else TMPDIR, else the current folder; without
// trailing "/" or "\".
std::string GetTempFolder();

// A new, empty file of a unique name (prefix, six characters, "." and the
// extension) made exclusively, mode 0600, in the folder (empty: the
// temporary folder); deleted on destruction when asked. The name is empty
// when the file could not be made.
class CTempFile {
 public:
  CTempFile(const std::string& extension, const std::string& prefix, const std::string& folder,
            bool deleteOnDestruction);
  ~CTempFile();
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;

  std::string GetName() const { return m_name; }

 private:
  std::string m_name;
  bool m_delete;
};
