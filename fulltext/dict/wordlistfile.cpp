// The word-list file: fixed-size records behind a 14-byte head, over the C
// library's buffered files.
#include "fulltext/dict/wordlistfile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "fulltext/text/lebytes.h"
#include "fulltext/text/ucs2text.h"

CWordListFile::CWordListFile()
    : m_record(nullptr), m_file(nullptr), m_count(0), m_hasValue(0), m_recordSize(0), m_wordWidth(0), m_wide(0) {}

CWordListFile::~CWordListFile() { Release(); }

// Closes without writing the head, for files that failed to open and for the destructor. Both
// pointers are set to null, so it can be called again.
void CWordListFile::Release() {
  if (m_file) fclose(m_file);
  m_file = nullptr;
  free(m_record);
  m_record = nullptr;
}

// The fields are placed byte by byte because the sizes sit at the unaligned offsets 5 and 9, which
// a plain struct would not match.
bool CWordListFile::WriteHead() {
  BYTE head[WORDLIST_HEAD_SIZE];
  ftle::PutU32(head, m_count);
  head[4] = m_hasValue;
  ftle::PutU32(head + 5, m_recordSize);
  ftle::PutU32(head + 9, m_wordWidth);
  head[13] = m_wide;
  return fseeko(m_file, 0, SEEK_SET) == 0 && fwrite(head, 1, sizeof head, m_file) == sizeof head;
}

bool CWordListFile::Create(const char* path, bool hasValue, bool wide) {
  // Close writes the count of the file still open; it leaves the record buffer, which Release then
  // frees.
  if (m_file) Close();
  Release();
  m_count = 0;
  m_hasValue = hasValue ? 1 : 0;
  m_recordSize = hasValue ? 4 : 0;
  m_wordWidth = 0;
  m_wide = wide ? 1 : 0;
  if (!path) return false;
  try {
    m_path = path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_file = fopen(path, "wb");
  if (!m_file) return false;
  if (!WriteHead()) {
    Release();
    return false;
  }
  return true;
}

bool CWordListFile::SetWordWidth(DWORD width) {
  if (m_wordWidth >= width) return true;
  // The limit leaves room for the 4-byte value: 0x7FFFFFFB + 4 is 0x7FFFFFFF. Records already
  // written fix the width, since offsets are computed from one record size.
  if (m_count > 0 || width > 0x7FFFFFFBu) return false;
  BYTE* record = static_cast<BYTE*>(calloc(width, 1));
  if (!record) return false;
  free(m_record);
  m_record = record;
  m_wordWidth = width;
  m_recordSize = width + (m_hasValue ? 4 : 0);
  return true;
}

bool CWordListFile::Add(const void* word, LONG value) {
  if (!m_file || !m_record || !word) return false;
  size_t bytes = m_wide ? Ucs2Len(static_cast<const WCHAR*>(word)) * 2 : strlen(static_cast<const char*>(word));
  size_t terminator = m_wide ? 2 : 1;
  // A width of 8 takes 7 single-byte characters, or 3 wide ones with their 2-byte terminator.
  if (bytes + terminator > m_wordWidth) return false;
  // The buffer is shared by all records, so without this the tail of a longer earlier word would
  // be written after a shorter one.
  memset(m_record, 0, m_wordWidth);
  memcpy(m_record, word, bytes);
  BYTE tail[4];
  ftle::PutU32(tail, (uint32_t)value);
  // GetWord moves the file position, so each append has to find the end again.
  if (fseeko(m_file, 0, SEEK_END) != 0) return false;
  off_t at = ftello(m_file);
  bool ok = fwrite(m_record, 1, m_wordWidth, m_file) == m_wordWidth &&
            (!m_hasValue || fwrite(tail, 1, 4, m_file) == 4);
  if (!ok) {
    // Do not leave half a record for the next one to follow.
    fflush(m_file);
    if (at >= 0 && ftruncate(fileno(m_file), at) == 0) fseeko(m_file, at, SEEK_SET);
    return false;
  }
  m_count++;
  return true;
}

bool CWordListFile::Open(const char* path, bool readOnly) {
  if (m_file) Close();
  Release();
  m_count = m_recordSize = m_wordWidth = 0;
  m_hasValue = m_wide = 0;
  if (!path) return false;
  try {
    m_path = path;
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_file = fopen(path, readOnly ? "rb" : "rb+");
  if (!m_file) return false;
  BYTE head[WORDLIST_HEAD_SIZE];
  bool ok = fread(head, 1, sizeof head, m_file) == sizeof head;
  // Stays -1 when the seek fails, which the size test below then refuses.
  off_t size = -1;
  if (ok && fseeko(m_file, 0, SEEK_END) == 0) size = ftello(m_file);
  if (ok) {
    m_count = ftle::GetU32(head);
    m_hasValue = head[4];
    m_recordSize = ftle::GetU32(head + 5);
    m_wordWidth = ftle::GetU32(head + 9);
    m_wide = head[13];
    // The products are taken in 64 bits, since 0x10000 records of 0x10000 bytes would wrap to 0 in
    // 32. A file longer than its count needs is accepted, as one left without Close is.
    ok = m_hasValue <= 1 && m_wide <= 1 && size >= WORDLIST_HEAD_SIZE &&
         (unsigned long long)m_recordSize == (unsigned long long)m_wordWidth + (m_hasValue ? 4 : 0) &&
         (unsigned long long)m_count * m_recordSize <= (unsigned long long)size - WORDLIST_HEAD_SIZE;
  }
  if (ok && m_wordWidth) {
    m_record = static_cast<BYTE*>(calloc(m_wordWidth, 1));
    ok = m_record != nullptr;
  }
  if (!ok) {
    Release();
    m_count = m_recordSize = m_wordWidth = 0;
    m_hasValue = m_wide = 0;
  }
  return ok;
}

bool CWordListFile::GetWord(DWORD n, CTextString& word, LONG* value) {
  if (!m_file || !m_record || n >= m_count) return false;
  // Record 2 with a record size of 12 starts at 14 + 24 = 38.
  off_t at = (off_t)WORDLIST_HEAD_SIZE + (off_t)n * (off_t)m_recordSize;
  if (fseeko(m_file, at, SEEK_SET) != 0 || fread(m_record, 1, m_wordWidth, m_file) != m_wordWidth) return false;
  LONG stored = 0;
  if (m_hasValue && value) {
    BYTE tail[4];
    // The value directly follows the word just read, so no seek is needed. It goes to the caller
    // only after the word has been stored, which leaves `value` unchanged on failure.
    if (fread(tail, 1, 4, m_file) != 4) return false;
    stored = (LONG)ftle::GetU32(tail);
  }
  // The word ends at its terminator or, lacking one, at the end of the field.
  size_t bytes = 0;
  if (m_wide) {
    while (bytes + 1 < m_wordWidth && (m_record[bytes] || m_record[bytes + 1])) bytes += 2;
  } else {
    while (bytes < m_wordWidth && m_record[bytes]) bytes++;
  }
  if (!word.Init(m_wide) || !word.AppendBytes(m_record, (int)bytes)) return false;
  if (m_hasValue && value) *value = stored;
  return true;
}

bool CWordListFile::Close() {
  if (!m_file) return false;
  bool ok = WriteHead();
  // fclose stands first in the condition so that the file is closed even when the head could not
  // be written.
  ok = fclose(m_file) == 0 && ok;
  m_file = nullptr;
  return ok;
}
