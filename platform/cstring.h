// CString: a counted, zero-terminated string of 8-bit bytes (GBK text).
// Embedded zero bytes are kept when a length is given. Case folding touches
// ASCII letters only; bytes 0x80 and above (halves of GBK characters) never
// change. Trimming removes ASCII white space only.
// Character scans (case folding, Find, ReverseFind, FindOneOf, Span*, Trim*,
// Replace, Remove, MakeReverse, CompareNoCase) take a GBK lead byte
// (0x81..0xFE) and the trail byte after it (0x40..0xFE but 0x7F) as one
// character, so the trail byte of a two-byte character is never folded or
// matched on its own, as in the multi-byte build of the original. A lead byte
// without a valid trail byte is a character of its own. Offsets and lengths
// are bytes.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/types.h"

class CString {
 public:
  CString();
  CString(const CString& other);
  CString(CString&& other) noexcept;
  CString(const char* text);                 // null gives an empty string
  CString(const char* text, int length);     // exactly `length` bytes
  CString(const unsigned char* text);
  CString(char ch, int repeat = 1);
  explicit CString(const std::string& text);
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const char* text);
  CString& operator=(const unsigned char* text);
  CString& operator=(char ch);
  CString& operator=(const std::string& text);

  int GetLength() const;
  bool IsEmpty() const;
  void Empty();
  char GetAt(int index) const;       // index must be in [0, GetLength())
  void SetAt(int index, char ch);
  char operator[](int index) const;
  operator const char*() const;      // always zero-terminated, never null
  const char* GetString() const;
  std::string ToStd() const;

  CString& operator+=(const CString& other);
  CString& operator+=(const char* text);
  CString& operator+=(char ch);
  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);
  friend CString operator+(const char* a, const CString& b);
  friend CString operator+(const CString& a, char b);
  friend CString operator+(char a, const CString& b);

  // Byte-wise comparison (unsigned bytes) up to the first zero; <0, 0, >0.
  // A null text compares as "". (The operators ==, < ... between two
  // CStrings compare the whole length, embedded zeros included.)
  int Compare(const char* text) const;
  // As Compare with ASCII letters folded.
  int CompareNoCase(const char* text) const;
  int Collate(const char* text) const;        // same as Compare here
  int CollateNoCase(const char* text) const;  // same as CompareNoCase here

  // Out-of-range arguments are clamped as MFC does: a negative start is 0,
  // a count past the end stops at the end.
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString SpanIncluding(const char* charSet) const;
  CString SpanExcluding(const char* charSet) const;

  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  int Replace(char oldCh, char newCh);                   // count replaced
  int Replace(const char* oldText, const char* newText);
  int Remove(char ch);                                   // count removed
  int Insert(int index, char ch);                        // new length
  int Insert(int index, const char* text);
  int Delete(int index, int count = 1);                  // new length

  void TrimLeft();
  void TrimLeft(char target);
  void TrimLeft(const char* targets);
  void TrimRight();
  void TrimRight(char target);
  void TrimRight(const char* targets);
  void Trim();

  // Byte offsets, -1 when not found.
  int Find(char ch) const;
  int Find(char ch, int start) const;
  int Find(const char* sub) const;
  int Find(const char* sub, int start) const;  // "" gives start (-1 past end)
  int ReverseFind(char ch) const;
  int FindOneOf(const char* charSet) const;

  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  // Writable buffer of at least `minLength` bytes plus a terminating zero.
  // ReleaseBuffer(-1) takes the length up to the first zero byte.
  char* GetBuffer(int minLength);
  char* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  char* LockBuffer();
  void UnlockBuffer();
  void FreeExtra();

 private:
  std::string m_data;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const char* b);
bool operator!=(const char* a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const char* b);
bool operator<(const char* a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, const char* b);
bool operator>(const char* a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, const char* b);
bool operator<=(const char* a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, const char* b);
bool operator>=(const char* a, const CString& b);
