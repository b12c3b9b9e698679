// CTextString: the full-text engine's own growable text, 8-bit GBK or 16-bit
// UCS-2, with the splitting and tokenising of query texts. The block lives on
// the C heap; everything past the text is kept zero, so the text is always
// terminated.
#pragma once

#include "platform/types.h"

class CTextStringList;

// Bytes of a fresh block and the slack added whenever a string grows.
#define TEXTSTRING_BLOCK 64

class CTextString {
 public:
  // An empty narrow string with a 64-byte block.
  CTextString();
  // An empty string of the given width (0 GBK, 1 UCS-2); see Init.
  explicit CTextString(int wide);
  // A copy of a zero-terminated text read in the given width, in a block of
  // exactly its length + 2 bytes. A null text gives an empty string.
  CTextString(const void* text, int wide);
  // Same capacity, text and width as the source.
  CTextString(const CTextString& other);
  ~CTextString();

  // Empties the string, sets its width and gives it a fresh 64-byte block.
  // When the block cannot be had every field is null and the result is false.
  bool Init(int wide);

  // Length 0, the whole block zeroed; the width stays.
  void Clear();
  // Sets the width, empties and appends `text` (read in that width). False
  // when memory runs out; the string is then empty.
  bool Assign(const void* text, int wide);
  // Takes the other string's text, length and width. False when memory runs
  // out; this string is then unchanged.
  bool Copy(const CTextString& other);
  CTextString& operator=(const char* text);
  CTextString& operator=(const CTextString& other);

  // Copies as much of the text as fits into `dst` of `size` bytes and
  // terminates it (two zero bytes when wide; a wide copy never splits a
  // unit). Returns the text bytes copied; nothing is written when `size`
  // cannot hold a terminator.
  int CopyOut(void* dst, int size) const;
  // A new block (release with delete[]) of length + 2 bytes holding the text
  // and two zeros; null when memory runs out.
  char* Duplicate() const;

  // Appends; a text is measured in this string's width. False when the block
  // cannot grow; the string is then unchanged.
  bool Append(const CTextString& other);
  bool AppendText(const void* text);
  bool AppendBytes(const void* bytes, int count);
  bool AppendChar(BYTE ch);
  bool AppendUnit(WCHAR unit);

  // -1, 0 or 1 in byte order (narrow) or unsigned 16-bit order (wide).
  // Strings of different widths compare as 0. A text is read in this
  // string's width.
  int Compare(const CTextString& other) const;
  int Compare(const void* text) const;
  // As Compare with ASCII letters folded (the C library's rule for both
  // widths).
  int CompareNoCase(const CTextString& other) const;
  int CompareNoCase(const void* text) const;
  // Byte-for-byte equality with a narrow text.
  bool Equals(const char* text) const;

  // Positions are 1-based characters.
  // Removes the characters before `pos`: nothing for pos < 2, everything
  // when pos - 1 reaches the character count.
  void DeleteLeft(int pos);
  // Keeps characters 1..pos when pos is below the character count.
  void Truncate(int pos);
  // First or last position of a byte (a unit of that value when wide), 0
  // when absent.
  int FindChar(BYTE ch) const;
  int FindLastChar(BYTE ch) const;
  // The byte at byte position `pos` (1..length), 0 outside.
  BYTE CharAt(int pos) const;
  bool StartsWithDigit() const;
  // Decimal value as atoi reads it (blanks, sign, digits), clamped to int.
  int ToInt() const;

  // Adds the non-empty pieces between separators to `list`. Double-byte GBK
  // characters are never split; a double-quoted stretch (with backslash
  // escapes inside) hides separators; with `escapes` a backslash outside
  // quotes makes the next character ordinary. Pieces keep their quotes and
  // backslashes. False when memory runs out.
  bool Split(WCHAR separator, CTextStringList& list, bool escapes) const;
  // Adds the query tokens to `list`: blanks, CR and LF separate, "(" and ")"
  // are tokens of their own, quoted stretches stay whole, a backslash before
  // a blank separates and is dropped, a backslash before anything else is
  // kept with it. False when memory runs out.
  bool Tokenize(CTextStringList& list) const;

  const char* GetBuffer() const { return m_buffer ? m_buffer : ""; }
  const WCHAR* GetWide() const;
  int GetLength() const { return m_length; }   // bytes
  int GetCharCount() const { return m_wide ? m_length / 2 : m_length; }
  int GetCapacity() const { return m_capacity; }
  bool IsWide() const { return m_wide != 0; }
  bool IsEmpty() const { return m_length == 0; }

 private:
  bool Grow(int newCapacity);
  bool Reserve(int extra, int spare);
  int UnitAt(int index) const;  // character `index` (0-based) as a number
  static int TextLength(const void* text, int wide);

  char* m_buffer;
  WCHAR* m_text;  // the same block, as 16-bit units
  LONG m_capacity;
  LONG m_length;
  LONG m_wide;
};

// Path operations on narrow paths. Both '/' and '\' separate components on
// input; the separator this system writes is '/'.
// Appends a separator when the path has more than one character and does not
// end with one.
void AddBackslash(CTextString& path);
// Deletes everything up to and including the last separator.
void FileNamePart(CTextString& path);
// Keeps everything up to and including the last separator; a path without
// one becomes empty.
void DirectoryPart(CTextString& path);
// Removes the last '.' of the last component and what follows it.
void DropExtension(CTextString& path);
// Makes a relative path absolute against the current directory; ".\" parts
// are dropped and "..\" removes the last directory. A path whose second
// character is ':' or which starts with a separator is left alone. False when
// the current directory cannot be had or memory runs out (path unchanged).
bool MakeAbsolute(CTextString& path);
// The same against a given directory.
bool MakeAbsolute(CTextString& path, const char* currentDir);
