// A directory stream in the manner of the POSIX directory functions (open,
// read, read into a caller's entry, close, rewind), over the layer's
// find-first/find-next search. Lists every entry, "." and ".." included.
#pragma once

#include "platform/types.h"

// The entry handed to callers.
struct DirEntry {
  DWORD d_ino;       // always 1
  DWORD d_off;       // position: 1 for the first entry delivered, then 2, 3, ...
  WORD d_namlen;     // length of d_name
  char d_name[257];  // zero-terminated; longer names are cut to 256 bytes
};

struct DirStream;

// Opens a listing of path (with or without a trailing separator). A folder
// that does not exist gives a stream whose first ReadDir returns null; any
// other failure returns null. Release with CloseDir.
DirStream* OpenDir(const char* path);
// The next entry, owned by the stream and valid until the next call; null at
// the end and for a null stream.
DirEntry* ReadDir(DirStream* stream);
// As ReadDir, and copies the entry into *entry; *result receives the stream's
// entry or null at the end. Always 0.
int ReadDirR(DirStream* stream, DirEntry* entry, DirEntry** result);
// Ends the search and frees the stream; null is accepted. Always 0.
int CloseDir(DirStream* stream);
// Restarts the listing from the first entry.
void RewindDir(DirStream* stream);
