// CDBFMemoFile, the memo file of a dBase or FoxPro table (".DBT", ".FPT"):
// memo texts in numbered blocks, the table column holding the block number
// where a memo starts. Owns both stored layouts:
//
//   file header, the first 8 bytes, in the layout's byte order:
//     off 0  u32  next free block number
//     off 4  u16  zero
//     off 6  u16  block size (0 read as 512)
//   block n starts at byte n x block size; block 0 means "no memo"; a new
//   file holds only the header, its first memo at byte 512.
//
//   terminated layout (dBase III, little-endian header): the text, then 0x1A;
//     a text of L bytes takes ceil((L + 1) / block size) blocks.
//   length-prefixed layout (FoxPro, big-endian numbers): u32 type (1), u32
//     text length, then the text; ceil((L + 8) / block size) blocks.
//
// Operations answer 0, or DBFMEMO_FILEERROR (-1) on any file error (open,
// seek, read, write, a memo running past the end of the file); no exception
// leaves them. The file is outside input: block numbers and lengths are
// checked against its size before use.
#pragma once

#include <memory>

#include "platform/cfile.h"
#include "platform/cstring.h"
#include "platform/types.h"

constexpr int DBFMEMO_TERMINATED = 0;
constexpr int DBFMEMO_LENGTHPREFIXED = 1;

constexpr int DBFMEMO_OK = 0;
constexpr int DBFMEMO_FILEERROR = -1;
// The memo would start at a block number above the caller's limit (the
// widest number its column holds); nothing was written.
constexpr int DBFMEMO_TOOFAR = -2;
// A text holding the byte 0x1A cannot be kept in the terminated layout,
// which would end it there; nothing was written.
constexpr int DBFMEMO_BADBYTE = -3;

class CDBFMemoFile {
 public:
  CDBFMemoFile();
  ~CDBFMemoFile();
  CDBFMemoFile(const CDBFMemoFile&) = delete;
  CDBFMemoFile& operator=(const CDBFMemoFile&) = delete;

  // A new, empty memo file (replacing any file at `path`); an open file is
  // closed first.
  int Create(const char* path, WORD blockSize, int layout);
  // Opens an existing memo file, read-only when bit 1 of `baseFlags` is
  // set. Takes the block size and next free block from its header.
  int Open(const char* path, int layout, DWORD baseFlags);
  void Close();
  int IsOpen() const { return m_pFile != nullptr; }
  const CString& GetPath() const { return m_strPath; }
  WORD GetBlockSize() const { return m_wBlockSize; }
  DWORD GetNextFree() const { return m_dwNextFree; }
  int GetLayout() const { return m_nLayout; }
  int Flush();

  // The memo at `block` into `text` (a Mem_Malloc block of length + 1 bytes,
  // zero-terminated, the caller frees it with Mem_Free) and `length`. Block 0
  // gives length 0 and leaves `text` alone.
  int Read(DWORD block, char*& text, DWORD& length);
  // Writes a text. `block` in: the block of the value's old memo (0: none),
  // reused when its room covers the new text; out: the block the text now
  // starts at (0 for an empty text, which writes nothing). A new memo never
  // starts above `maxBlock` (DBFMEMO_TOOFAR, nothing written).
  int Write(DWORD& block, const char* text, DWORD length, DWORD maxBlock = 0xFFFFFFFFu);

  // Blocks a text of `length` bytes takes in a layout.
  static ULONGLONG BlocksNeeded(DWORD length, WORD blockSize, int layout);

 private:
  int ReadHeader(DWORD& nextFree, WORD& blockSize);
  int WriteHeader(DWORD nextFree);
  // The first block a memo may lie in: the block holding byte 512.
  DWORD FirstBlock() const;
  // The next free block, never below the end of the file (a header that
  // lags behind its file must not let new memos overwrite old ones).
  DWORD SafeNextFree(DWORD stored);
  // Length of the terminated text at `block`; -1 on a file error.
  int TerminatedLength(DWORD block, DWORD& length);

  CString m_strPath;
  std::unique_ptr<CFile> m_pFile;
  // The file's length as last seen; refreshed before every write and when a
  // read reaches past it (another base object may have added memos).
  ULONGLONG m_ullSize;
  WORD m_wBlockSize;
  DWORD m_dwNextFree;
  int m_nLayout;
  int m_bReadOnly;
};
