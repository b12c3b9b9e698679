// FileFinder: a directory search object over the layer's find-first/find-next
// search, one entry current at a time, with 64-bit sizes. Owns no stored format.
#pragma once

#include <ctime>
#include <string>

#include "commlib/src/os/win32/oslayer.h"
#include "platform/types.h"

class FileFinder {
 public:
  FileFinder();
  virtual ~FileFinder();  // closes an open search
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  // Closes any open search and starts one on pattern, e.g. a folder and "/*".
  // False when nothing matches or the folder cannot be searched. On success
  // the first entry is current and the folder is the pattern up to its last
  // separator of either kind (empty for a pattern without one).
  bool FindFirst(const char* pattern);
  // Moves to the next entry; false at the end or with no open search.
  bool FindNext();
  void Close();

  // The accessors below describe the current entry: only after a successful
  // FindFirst or FindNext.
  std::string GetFileName() const;
  // JoinPath of the folder and the name ("/" separators); the bare name when
  // the pattern had no folder.
  std::string GetFilePath() const;
  LONGLONG GetFileSize() const;
  time_t GetCreateTime() const;
  time_t GetAccessTime() const;
  time_t GetWriteTime() const;
  bool IsDots() const;       // "." or ".."
  bool IsDirectory() const;  // the entry or the target of its link is a folder
  bool IsFile() const;
  bool IsReadOnly() const;
  bool IsHidden() const;
  bool IsSystem() const;
  bool IsNormal() const;
  // The entry itself is a symbolic link; tree operations never walk into one.
  bool IsSymLink() const;

 private:
  OsFindHandle m_hFind;
  OsFindData* m_pData;
  std::string m_folder;
};
