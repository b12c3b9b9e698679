// Path functions that QELBASE exports: splitting paths, names relative to a
// base file and back, folder chains, and the network and resource paths of
// remote bases. Owns no stored format; the relative names it makes are what
// bases store for their side files.
//
// "\" and "/" both separate on input and produced paths use "/". A path is
// rooted when it begins with a separator or a drive ("C:"); rooted paths are
// absolute here. Names keep their case: file names are case-sensitive, so a
// stored relative name always leads back to the same file.
#pragma once

#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

// Drive and folder of path, trailing separator kept ("/db/" for "/db/a.QEF").
// FALSE (buffer emptied) when it does not fit in size bytes.
BOOL GetDir(const char* path, char* buffer, int size);
void GetDirEx(const char* path, CString& text);
// Drive, folder and file name without the extension; the extension with its
// dot goes to extension (extSize bytes) when that is not null. FALSE when a
// result does not fit.
BOOL GetNameWithoutExt(const char* path, char* buffer, int size, char* extension, int extSize);
void GetNameWithoutExtEx(const char* path, CString& text, CString* extension);
// Splits at the last separator: name receives what follows, path keeps the
// rest and the separator. Neither changes when there is no separator.
void SplitPathName(CString& path, CString& name);
// Folder, with a trailing "/", of a module loaded under moduleName
// ("QELBASE.DLL" also finds libQELBASE.so); empty when none is loaded.
CString GetModuleDir(const char* moduleName);

// Make a relative folder path (GetFullPath) or file name (GetFullName)
// absolute against the folder of the base file reference, in place; leading
// "../" groups climb from that folder, never above its root. GetFullName also
// puts the reference's file name before a name whose file name is empty or
// begins with "_": "_a" against /db/books.QEF gives /db/books_a. Rooted
// paths stay as they are.
void GetFullPath(const char* reference, CString& path);
void GetFullName(const char* reference, CString& name);
// The inverse: relative to the folder of reference when both are rooted on
// the same drive (or both on "/"), in place; "../" climbs out of that folder.
// GetRelativeName also drops the reference's file name from a name in the
// same folder whose file name is that name followed by "_" or nothing, so
// /db/books_a gives _a and /db/books.idx gives .idx.
void GetRelativePath(const char* reference, CString& path);
void GetRelativeName(const char* reference, CString& name);

// Creates every missing folder of path; an existing file counts as existing.
// 1 on success, 0 for an empty path or a failure.
BOOL MakeDir(const char* path);

// host:port split at the first ":"; port read like atoi, 0 without ":".
void GetAddressAndPort(const char* text, CString& host, int& port);
// A remote base path "//host[:port]\local" (or with "/" after the server
// part): 1 with its parts. Any other path: 0, empty host, port 0, the whole
// path as localPath. A missing port gives 0 (the caller's default).
BOOL SpliteNetPath(const char* path, CString& host, int& port, CString& localPath);
// Splits a resource path "/folder1/folder2/.../name\rest": each text between
// two "/" is appended to folders; behind the last "/", a "\" separates name
// from rest, and without one rest receives that whole text. A path that does
// not begin with "/" goes to rest whole. Every output may be null.
void SpliteResourcePath(const char* path, CStringList* folders, CString* name, CString* rest);

// `path` made absolute against `folder`: a path with a drive letter or one
// beginning with two separators comes back as it is; one beginning with a
// separator starts at the root of the folder's drive; any other is appended
// to the folder. "." parts are dropped and ".." parts remove one folder,
// never above the root; an empty path gives the folder. Separators of the
// result are "/" (the kept forms excepted).
CString CombinePath(const char* folder, const char* path);
