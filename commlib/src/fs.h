// File-system functions of the utility library: splitting, joining and
// normalising paths, path tests, directory chains, file copy and removal,
// whole directory trees. Owns no stored format.
//
// On input "\" and "/" both separate components; functions that build paths
// write "/". A drive path is an ASCII letter and ":"; it is absolute when a
// separator follows. On this system a path that begins with a separator is
// absolute too (the one root of the file system), and "/" alone is a root.
// Tree operations never follow a symbolic link: a link inside a tree is
// removed or copied as a link, and a link given as the tree itself is refused.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/types.h"

// ---- path text -------------------------------------------------------------

// Text before the last separator, without it; a separator directly behind a
// drive colon ("C:\") or at the very start ("/") is kept. "" for a bare name.
std::string GetDirPart(const std::string& path);
// Text behind the last separator; the whole path when it has none.
std::string GetFileNamePart(const std::string& path);
// Ignores one trailing separator; out receives everything up to and
// including the separator before the last component. False (out empty) when
// there is none, and for a null or empty path.
bool GetParentDir(const char* path, std::string& out);
// With a "." in the file-name part, extension receives the text from the last
// "." on (dot included) and the text before it is returned; otherwise
// extension is empty and the whole path is returned. Dots in folder names
// never count.
std::string SplitExtension(const std::string& path, std::string& extension);
// The path without its extension (see SplitExtension) and, when extension is
// not empty after dropping its leading dots, "." and the extension.
std::string ReplaceExtension(const std::string& path, const std::string& extension);
// Every "\" and "/" becomes ch.
std::string ReplaceSeparators(const std::string& path, char ch);
// Every "\" becomes "/", in place; null is ignored.
void ForwardSlashes(char* buffer);
// Joins name to base and resolves "." and ".." ("/" separators in the
// result). An empty name returns base unchanged; a name that begins with two
// backslashes, or a drive path, stands alone; a name beginning with a
// separator restarts at base's root. ".." never climbs above the root.
// Repeated separators inside name count as one; an empty base gives a
// relative result.
std::string JoinPath(const std::string& base, const std::string& name);
// Relative path from the folder of the file `from` to the file `to`, both
// split at sep (components compared exactly: names are case-sensitive here).
std::string MakeRelativePath(const std::string& from, const std::string& to, char sep);
// Resolves name against base (base's folder when baseIsFile) and normalises.
// A rooted name ("/..." or an absolute drive path) is taken as it is; without
// a rooted base the name is rooted at "/". Writes into out (outSize bytes)
// and returns it, or returns null when it does not fit; with out null the
// result is a new OsMalloc block the caller releases with OsFree.
char* BuildFullPath(const char* base, const char* name, char* out, size_t outSize, bool baseIsFile);
// Removes "." and ".." components of a path rooted by "/" or an absolute
// drive path ("/" separators only); other text is copied unchanged. ".."
// never removes a drive. out may be in; returns out, or null when the result
// does not fit in outSize bytes; with out null a new OsMalloc block.
char* NormalizePath(const char* in, char* out, size_t outSize);

// ---- tests -----------------------------------------------------------------

// No byte below 0x20 and none of : * ? " < > | (except an absolute drive's colon).
bool IsValidPath(const std::string& path);
// Valid, and an absolute drive path, a UNC path or a path beginning with a separator.
bool IsAbsolutePath(const std::string& path);
// Valid, and exactly a drive root ("C:\"), a UNC share root with its closing
// separator, or a lone separator.
bool IsRootPath(const std::string& path);
bool FileExists(const char* path);  // exists and is not a directory (links followed)
bool DirExists(const char* path);   // exists and is a directory (links followed)
// Size in bytes; -1 when the status call fails or the size exceeds 32 bits.
int32_t FileSizeOf(const std::string& path);
// Time of the last change; -1 when the status call fails.
time_t FileModifyTime(const char* path);

// ---- operations ------------------------------------------------------------

// Creates every missing directory of an absolute path. True when the path is
// a directory afterwards, false for relative paths, a missing drive root,
// UNC paths that do not exist, and failures other than "exists".
bool CreateDirs(const char* path);
// Creates the directories of path, resolved against base when path is not
// rooted (base must exist). Only "/" is walked; the last component is always
// created. 0 on success, -1 on failure. `recursive` and `mode` are not used.
int MakeDirPath(const char* path, const char* base, int recursive, int mode);
// Copies a file, creating the destination's folder first. Without overwrite
// an existing destination gives false and is left alone.
bool CopyFileTo(const std::string& source, const std::string& destination, bool overwrite);
// Renames from to to, never replacing: false (errno EEXIST) when anything of
// the new name exists, even a dangling link. Files and folders alike; where
// the file system cannot refuse atomically a file is linked and unlinked.
bool RenameNoReplace(const char* from, const char* to);
// Deletes a file (or a link to a file); false when there is no such file.
bool RemoveFile(const std::string& path);
// Removes a directory and everything below it; failures of single entries are
// ignored. True when the directory itself is gone at the end.
bool RemoveDirTree(const char* path);
// The same task stopping at the first failure: 0 on success, -1 otherwise.
int RemoveDirAll(const char* path);
// Copies the tree source into the new directory destination (files without
// overwrite, links as links). False when destination already is a directory
// or cannot be created; failures of single entries are ignored.
bool CopyDirTree(const char* source, const char* destination);

// RenameNoReplace for texts.
inline bool RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplace(from.c_str(), to.c_str());
}
