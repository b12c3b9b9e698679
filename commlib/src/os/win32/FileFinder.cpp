// FileFinder over the utility library's find-first/find-next search.
#include "commlib/src/os/win32/FileFinder.h"

#include "commlib/src/fs.h"

// Runs one directory search at a time and answers questions about its current entry. FindFirst and
// FindNext have the search layer fill a single heap record that is reused for each entry, and the
// accessors read that record, so their answers change with each step. The handle is non-null only
// while a search is open, and both FindNext and Close test it.
FileFinder::FileFinder() : m_hFind(nullptr), m_pData(new OsFindData) {}

FileFinder::~FileFinder() {
  Close();
  delete m_pData;
}

bool FileFinder::FindFirst(const char* pattern) {
  Close();
  if (!pattern) return false;
  int error = 0;
  m_hFind = OsFindFirst(pattern, *m_pData, &error);
  if (!m_hFind) return false;
  std::string p = pattern;
  size_t cut = p.find_last_of("\\/");
  m_folder = cut == std::string::npos ? std::string() : p.substr(0, cut);
  return true;
}

bool FileFinder::FindNext() { return m_hFind && OsFindNext(m_hFind, *m_pData); }

void FileFinder::Close() {
  if (m_hFind) OsFindClose(m_hFind);
  // Clearing the handle makes a second Close, such as the destructor's, do nothing.
  m_hFind = nullptr;
}

std::string FileFinder::GetFileName() const { return m_pData->name; }

std::string FileFinder::GetFilePath() const {
  if (m_folder.empty()) return m_pData->name;
  return JoinPath(m_folder, m_pData->name);
}

LONGLONG FileFinder::GetFileSize() const { return static_cast<LONGLONG>(m_pData->size); }
time_t FileFinder::GetCreateTime() const { return m_pData->createTime; }
time_t FileFinder::GetAccessTime() const { return m_pData->accessTime; }
time_t FileFinder::GetWriteTime() const { return m_pData->writeTime; }
bool FileFinder::IsDots() const { return m_pData->name == "." || m_pData->name == ".."; }
bool FileFinder::IsDirectory() const { return (m_pData->attrib & OS_ATTR_DIRECTORY) != 0; }
// Tests only for "not a directory", so a link whose target is missing counts too.
bool FileFinder::IsFile() const { return (m_pData->attrib & OS_ATTR_DIRECTORY) == 0; }
bool FileFinder::IsReadOnly() const { return (m_pData->attrib & OS_ATTR_READONLY) != 0; }
bool FileFinder::IsHidden() const { return (m_pData->attrib & OS_ATTR_HIDDEN) != 0; }
bool FileFinder::IsSystem() const { return (m_pData->attrib & OS_ATTR_SYSTEM) != 0; }
bool FileFinder::IsNormal() const { return (m_pData->attrib & OS_ATTR_NORMAL) != 0; }
bool FileFinder::IsSymLink() const { return (m_pData->attrib & OS_ATTR_SYMLINK) != 0; }
