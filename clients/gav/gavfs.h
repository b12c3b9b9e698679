// Paths and local files of the file-transfer client. Remote paths keep their
// drive form ("c:/data"); a local file call maps the drive through the
// library's drive map (libgavclient.ini beside the library, same profile
// form as the database core's: "[Drive C]" sections with "Folder=/srv/x";
// without a file, c stands for "/"). "/"-rooted paths are taken as they are,
// "\\" paths are refused, and names are not case-folded.
#pragma once

#include <cstddef>
#include <map>
#include <string>

// Joins path to base: "\" becomes "/", a drive path or a "\\" path stands
// alone, "." is skipped, ".." never climbs above the root part, and an empty
// part (a leading "/" or "//") sets the result back to the root part.
std::string JoinClientPath(const std::string& base, const std::string& path);
// Text before the later of the last "\" and "/" ("c:/" for a drive root); a
// path without a separator is returned whole.
std::string GetParentPath(const std::string& path);

// A profile file: lower-cased section and key names to values.
typedef std::map<std::string, std::map<std::string, std::string>> CGavProfile;
CGavProfile ReadGavProfile(const char* profilePath);
// libgavclient.ini beside the library; empty when its path cannot be had.
std::string GetGavProfilePath();

// The drive map: upper-case letter to folder.
typedef std::map<char, std::string> CGavDriveMap;
// Reads the map from a profile file; a missing file gives c = "/".
CGavDriveMap ReadGavDriveMap(const char* profilePath);
// The map in use (read once from libgavclient.ini beside the library).
CGavDriveMap GetGavDriveMap();
void SetGavDriveMap(const CGavDriveMap& map);
// The local path a remote drive path or "/"-rooted path stands for, ".." kept
// inside the drive's folder; false for relative and "\\" paths and unmapped drives.
bool MapLocalPath(const std::string& path, std::string& local);
// "/" + the components of path ("\" a separator too), "." dropped, ".."
// never above the root.
std::string NormalizeLocalPath(const std::string& path);
// The absolute local form of a path of this machine's side: a drive path
// through the drive map, a "/"-rooted one as it is, a relative one from the
// working folder. False, with errno telling why, for empty, "\\" and
// "c:name" paths and drives the map does not know.
bool MakeLocalFullPath(const std::string& path, std::string& out);
// A regular file opened for reading (never waiting on a pipe or device),
// with its stat; -1 otherwise.
struct stat;
int OpenRegularFileForRead(const std::string& path, struct stat& st);

// Makes a directory with its missing parents. Refuses empty and relative
// paths, "\\" paths, and control bytes or any of : * ? " < > | after the
// drive part. True when the directory exists afterwards.
bool MakeDirs(const std::string& path);
// Removes a local tree; read-only files (no write bits) and the folders that
// hold them stay. True when the directory itself is gone.
bool RemoveLocalTree(const std::string& dir);
// Copies at most size - 1 bytes, zero-fills the rest; returns dest.
char* CopyTextBounded(char* dest, const char* source, size_t size);
