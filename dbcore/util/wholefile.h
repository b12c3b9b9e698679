// Whole files to memory and back. Owns no stored format.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

// Reads the whole file into a new Mem_Malloc block one byte longer than the
// file, ended with a zero byte. 1 with block and length; 0 with a null block
// and length 0 when the file cannot be opened, allocated or read. The caller
// frees the block with Mem_Free.
BOOL LoadFileToMem(const char* path, char*& block, DWORD& length);
// Creates or truncates path and writes length bytes (none for length <= 0).
// 1 on success, 0 when the file cannot be created or written.
BOOL SaveMemToFile(const void* data, LONG length, const char* path);
// Writes the data into a new temporary file (GetTempFilePath without a
// prefix) and returns its path in text. 0 (and no file left) on failure.
BOOL SaveMemToFile(const void* data, LONG length, CString& text);
