// CProfileBase: reader and writer of the system's profile files, ini-style
// text with sections that may nest in braces. Owns the profile file format,
// described below; every change is written at once.
//
// File format (8-bit text):
//   - lines end with CR LF when written; on reading CR is ignored, LF ends a line;
//   - ";" anywhere starts a comment to the end of the line, so values hold no ";";
//   - blanks and tabs around a line are dropped; empty and comment-only lines skipped;
//   - a section line starts with "[" and holds "]"; its name is the text between
//     the first "[" and the first "]"; sections are found by the whole line
//     "[" name "]", ignoring ASCII case;
//   - a line that is exactly "{" right after a section line opens a block that
//     ends at the matching line "}"; a block may hold keys and further
//     sections, plain or in blocks, to any depth;
//   - a plain section ends at the next section line, at a "}" line (the end of
//     the block around it) or at the end of the file;
//   - a key line is name "=" value: the name is the text before the first "="
//     without trailing blanks, the value the text after it without leading
//     blanks; no "=" means an empty value; an empty name makes no key; key
//     names compare ignoring ASCII case;
//   - writers indent their lines with the tab count the caller gives.
//
// A section handle is the file offset of the section's first content line in
// its lower 31 bits, with the top bit set for a block section; 0 is the top
// level of the file. Handles stay valid until a change before their offset.
//
// Writers refuse, with their failure result and the file untouched, a key or
// value that would read back differently: CR or LF anywhere; a key that is
// empty, holds "=" or ";" or starts with "["; a value with ";"; a section
// name that is empty or holds "]" or ";". A change is written to a new file
// that then replaces the old one, so a crash never leaves half a file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"

// Open flags.
enum {
  PROFILE_OPEN_CREATE = 1,    // create the file, or empty it
  PROFILE_OPEN_EXISTING = 2,  // an existing file only
  PROFILE_OPEN_ALWAYS = 4,    // open, or create when missing; end a last line without break
  PROFILE_OPEN_READONLY = 8,  // an existing file for reading only: every change is refused
};

class CProfileBase {
 public:
  // name may be null; a name without any separator refers to the profile
  // folder (see GetProfileFolder).
  explicit CProfileBase(const char* name = nullptr);
  // Copies the value buffer and the name; the copy starts closed.
  CProfileBase(const CProfileBase& other);
  CProfileBase& operator=(const CProfileBase& other);
  ~CProfileBase();

  // The folder for names without a folder part: the environment variable
  // QEL_WINDIR when set, else "/etc/qel".
  static std::string GetProfileFolder();

  void SetName(const char* name);
  // The full path Open uses.
  std::string GetPath() const;

  // 1 when the file is open afterwards (an open file stays open), 0 otherwise.
  BOOL Open(int flags);
  void Close();
  BOOL IsOpen() const { return m_pFile != nullptr; }

  // Next line that is not empty under the format's rules, cut to size - 1
  // bytes; 0 at the end of the file.
  BOOL GetLine(char* buffer, int size);
  // Appends text and CR LF at the end of the file; 0 when not open or not written.
  BOOL WriteLine(const char* text);

  // ---- by section and key: each call opens the file through its own object ----
  // (reads open it for reading only when it cannot be opened for writing)
  // The value into buffer (cut to size - 1 bytes), or def ("" for null) when
  // the file, the section or the key is missing. Returns the length copied.
  int GetString(const char* section, const char* key, char* buffer, int size, const char* def);
  // The same into the object's value buffer; valid until the next call.
  const char* GetString(const char* section, const char* key, const char* def);
  int GetInt(const char* section, const char* key, int def);
  // Writes key=value into the section, appending a new plain section at the
  // end of the file when it is missing; creates the file. FALSE when refused
  // (see above) or not written.
  BOOL WriteString(const char* section, const char* key, const char* value);
  BOOL WriteInt(const char* section, const char* key, int value);

  static DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buffer,
                                        DWORD size, const char* file);
  static BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                         const char* file);
  static UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file);
  static BOOL WritePrivateProfileInt(const char* section, const char* key, int value, const char* file);

  // ---- by handle: the file must be open ----
  // The first section named name from parent's first content line onwards
  // (sections met on the way are skipped whole; the search runs past the
  // parent's end); 0 when none.
  DWORD OpenSession(DWORD parent, const char* name);
  // The section after previous (the first in parent when previous is 0), its
  // name cut to size - 1 bytes; 0 at parent's closing "}" or the end of file.
  DWORD OpenNextSession(DWORD parent, DWORD previous, char* nameBuffer, int size);
  // The next entry of the section from position (its start when 0): a key
  // with its value, or in a block section a nested section's name (value
  // left alone). Returns the position for the next call, 0 at the section's end.
  DWORD NextKey(DWORD section, DWORD position, char* nameBuffer, int nameSize, char* valueBuffer, int valueSize);
  // 1 and the value (cut to size - 1 bytes) when the section holds the key.
  BOOL GetValue(DWORD section, const char* key, char* buffer, int size);
  // Moves the file position to the section's end (behind "}" for a block,
  // before the next section line or "}" otherwise) and returns it.
  DWORD EndSession(DWORD section);
  void CloseSession(DWORD section);
  // Replaces the key's line in place, or inserts it at the section's end.
  // 1 on success, 0 when refused or not written.
  BOOL WriteKey(DWORD section, const char* key, const char* value, int indent);
  // Inserts a section at the end of parent's content (the end of the file for
  // 0): indent tabs and "[name]", with block an indented "{" and "}" around
  // content. Content that does not end with a line break gets CR LF. Returns
  // the new handle, 0 when refused or not written.
  DWORD CreateSession(DWORD parent, const char* name, const char* content, int indent, BOOL block);
  // Replaces an existing section's content (a block keeps its "{" and gets a
  // new "}" line), else creates it. Returns the handle, 0 on failure.
  DWORD WriteSession(DWORD parent, const char* name, const char* content, int indent, BOOL block);
  // Removes the key's line. 1 also when there is no such key (nothing
  // changes); 0 only when the change cannot be written. buffer and size are
  // not used.
  BOOL DeleteKey(DWORD section, const char* key, char* buffer, int size);
  // Removes the section line with all its content, nested sections included.
  // 1 on success, 0 when not found or not written.
  BOOL DeleteSession(DWORD parent, const char* name);

 private:
  struct Line;
  bool ReadLine(Line& line);
  bool Seek(long offset);
  long FileLength();
  bool IsBlock(DWORD section, long* contentStart);
  DWORD HandleAfter(long offset);
  long SkipSection(DWORD section, long* closeLineStart);
  DWORD FindSection(DWORD parent, const char* name, long* lineStart);
  bool FindKey(DWORD section, const char* key, long* lineStart, long* lineEnd, long* insertAt,
               std::string* value);
  bool Replace(long from, long to, const std::string& text);
  // The key's value in the section, or def ("" for null) when the file, the
  // section or the key is missing; read through a fresh object on the file.
  std::string ReadValue(const char* section, const char* key, const char* def);
  std::string AtEnd(long offset, const std::string& text);

  std::string m_value;  // the value buffer of the pointer-returning reads
  std::string m_name;
  FILE* m_pFile;
  bool m_bReadOnly = false;
};
