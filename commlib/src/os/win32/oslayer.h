// The utility library's door to the operating system: temporary folder, file
// copy, existence tests, directory creation and removal, heap blocks, and a
// find-first/find-next search. Every path given here may use "\" or "/"; the
// layer turns backslashes into "/" before the system sees them.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/types.h"

// Find-record attribute bits, as the find functions report them.
enum : DWORD {
  OS_ATTR_READONLY = 0x01,
  OS_ATTR_HIDDEN = 0x02,    // names that begin with "." (other than the dots)
  OS_ATTR_SYSTEM = 0x04,    // never set here
  OS_ATTR_DIRECTORY = 0x10,  // the entry, or the target of a link, is a directory
  OS_ATTR_ARCHIVE = 0x20,   // never set here
  OS_ATTR_NORMAL = 0x80,    // no other bit set
  OS_ATTR_SYMLINK = 0x400,  // the entry itself is a symbolic link
};

// One entry of a search. Times and size are those of the link's target when
// the entry is a link that resolves, else of the entry itself.
struct OsFindData {
  DWORD attrib = 0;
  time_t createTime = 0;  // status-change time: the system keeps no creation time
  time_t accessTime = 0;
  time_t writeTime = 0;
  ULONGLONG size = 0;
  std::string name;
};

struct OsFindState;
typedef OsFindState* OsFindHandle;

// The path with every backslash turned into "/", as the system wants it.
std::string OsNativePath(const char* path);

// The system's temporary folder, with a trailing "/", into buffer (zero-
// terminated). False when it does not fit in size bytes.
bool OsGetTempPath(char* buffer, size_t size);
// Copies the file's bytes and permission bits; with failIfExists an existing
// destination makes it fail. A failed copy leaves no partial destination of
// its own making.
bool OsCopyFile(const char* source, const char* destination, bool failIfExists);
bool OsFileExists(const char* path);  // exists (links followed), not a directory
bool OsDirExists(const char* path);   // exists (links followed), a directory
bool OsRemoveDir(const char* path);   // removes an empty directory

// Creates one directory (mode 0777 before the umask). 0 on success, else the
// system's error number (EEXIST when something of that name exists).
int OsMakeDir(const char* path);
// Removes a file, or a symbolic link itself (never its target).
bool OsRemoveFile(const char* path);
// True when the path itself (not followed) is a symbolic link.
bool OsIsSymLink(const char* path);
// Makes at destination a link with the same target text as the link source.
bool OsCopySymLink(const char* source, const char* destination);
// Status of the path, links followed: size, time of last change and kind.
// False when the system cannot report it. Each out pointer may be null.
bool OsStatus(const char* path, LONGLONG* size, time_t* writeTime, bool* isDir, bool* isFile);

// Replaces the whole content of path: the data go to a new file beside it
// (same permission bits when path exists), which is flushed to the disk and
// then renamed over path. On failure path is left as it was and no new file
// remains.
bool OsWriteFileAtomic(const char* path, const void* data, size_t size);
// Creates a new empty file in folder named prefix, six unique characters and
// suffix, failing rather than reusing a name that exists. Its path goes to
// out (folder and name joined with "/" unless folder already ends with a
// separator). False when the file cannot be created.
bool OsCreateUniqueFile(const char* folder, const char* prefix, const char* suffix, std::string& out);

// Heap blocks of the C runtime; file and line only name the caller.
void* OsMalloc(size_t size, const char* sourceFile, int line);
void OsFree(void* block);

// Starts a search over the folder part of pattern (up to its last separator of
// either kind; the current folder when it has none) for names matching the
// rest, "*" and "?" wildcards with ASCII case folded ("*.*" matches every
// name). On success fills data with the first entry and returns a handle to
// release with OsFindClose. On failure returns null and sets *error to ENOENT
// when the folder or the entry does not exist, else to the system's error.
OsFindHandle OsFindFirst(const char* pattern, OsFindData& data, int* error);
// Next matching entry; false at the end.
bool OsFindNext(OsFindHandle handle, OsFindData& data);
void OsFindClose(OsFindHandle handle);
