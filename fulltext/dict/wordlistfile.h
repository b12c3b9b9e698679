// CWordListFile: the file through which the word listing hands dictionary
// words (and their counts) to the base layer, which pages through it. Owns
// the file's form, all integers little-endian:
//   off size  field
//     0  4    record count (correct only after Close)
//     4  1    has value: 1 when every record carries a 4-byte value
//     5  4    record size in bytes (word width, + 4 with values)
//     9  4    word width in bytes (room for the word and its terminator)
//    13  1    wide: 1 when words are UCS-2
//    14  record size x count: the word, terminated, in word-width bytes
//             (bytes after the terminator not significant), then the i32
//             value when present
#pragma once

#include <cstdio>
#include <string>

#include "fulltext/text/textstring.h"
#include "platform/types.h"

#define WORDLIST_HEAD_SIZE 14

class CWordListFile {
 public:
  CWordListFile();
  // Closes an open file without rewriting its head.
  ~CWordListFile();
  CWordListFile(const CWordListFile&) = delete;
  CWordListFile& operator=(const CWordListFile&) = delete;

  // Closes any open file (as Close), then creates `path` empty and writes a
  // head with no records and width 0. False when the file cannot be made.
  bool Create(const char* path, bool hasValue, bool wide);
  // Sets the word width once, before the first word: a wider width takes a
  // new zeroed record buffer and sets the record size to width (+ 4 with
  // values). True without change when the width is already at least `width`;
  // false when words were already added or memory runs out.
  bool SetWordWidth(DWORD width);
  // Appends a word (zero-terminated, UCS-2 when the file is wide) and, when
  // the file has values, `value`. False when the word with its terminator
  // does not fit the word width or the write fails; nothing is counted then.
  bool Add(const void* word, LONG value);
  // Opens an existing file ("rb", or "rb+" when not read-only) and reads its
  // head. False when it cannot be opened or the head does not describe the
  // file (record size against width, records past the end).
  bool Open(const char* path, bool readOnly);
  // Record n (0 .. count - 1): the word into `word` (wide when the file is)
  // and, when the file has values and `value` is given, the value.
  bool GetWord(DWORD n, CTextString& word, LONG* value);
  // Writes the head (with the count) at offset 0 and closes the file. False
  // when no file is open or the head cannot be written.
  bool Close();

  DWORD GetCount() const { return m_count; }
  bool HasValue() const { return m_hasValue != 0; }
  bool IsWide() const { return m_wide != 0; }
  DWORD GetWordWidth() const { return m_wordWidth; }
  DWORD GetRecordSize() const { return m_recordSize; }
  const std::string& GetPath() const { return m_path; }
  bool IsOpen() const { return m_file != nullptr; }

 private:
  bool WriteHead();
  void Release();

  std::string m_path;
  BYTE* m_record;  // word-width bytes
  FILE* m_file;
  DWORD m_count;
  BYTE m_hasValue;
  DWORD m_recordSize;
  DWORD m_wordWidth;
  BYTE m_wide;
};
