// CProfileBase: profile files with nested sections (format in profile.h).
// Reading walks the open stream line by line; every change rebuilds the
// whole file in memory and replaces it in one step.
#include "dbcore/util/profile.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "commlib/src/os/win32/oslayer.h"

namespace {

// Reads and edits text files of sections and keys, where a section in "{" and "}" may hold further
// sections. A section handle is the file offset of its content, with the top bit set for such a
// block, so a change of length makes handles behind it stale. ReadLine supplies the lines,
// SkipSection and FindKey turn them into offset ranges, and edits go through Replace, which also
// reopens the stream. The calls by section and key work on a second object of the same name and
// leave the caller's stream alone.
const DWORD kBlockBit = 0x80000000u;
// An offset has 31 bits beside the block bit; CreateSession refuses a section whose offset would
// reach into that bit.
const DWORD kOffsetMask = 0x7FFFFFFFu;

bool IsSectionLine(const std::string& line) { return !line.empty() && line[0] == '[' && line.find(']') != std::string::npos; }

// The line must have passed IsSectionLine: "[abc]" has its "]" at 4, and the 3 characters from 1
// on are the name.
std::string SectionName(const std::string& line) {
  size_t close = line.find(']');
  return line.substr(1, close - 1);
}

bool SectionIs(const std::string& line, const char* name) {
  return strcasecmp(line.c_str(), ("[" + std::string(name) + "]").c_str()) == 0;
}

// Name and value of a key line; false when the name is empty.
bool SplitKey(const std::string& line, std::string& name, std::string& value) {
  // Without "=" the whole line is the name and the value stays empty.
  size_t eq = line.find('=');
  name = line.substr(0, eq);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  value.clear();
  if (eq != std::string::npos) {
    // Blanks behind "=" are skipped, so "a = 1" gives "a" and "1"; ReadLine has already removed
    // those at the end of the line.
    size_t v = line.find_first_not_of(" \t", eq + 1);
    if (v != std::string::npos) value = line.substr(v);
  }
  return !name.empty();
}

void CopyOut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  // One byte is kept for the terminator: "books" into 4 bytes gives "boo".
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool HasBreak(const char* text) { return strchr(text, '\r') || strchr(text, '\n'); }

// Refuses what would read back differently: ReadLine cuts a line at ";", SplitKey ends the name at
// the first "=", and a leading "[" can make the line a section.
bool KeyOk(const char* key) {
  return key && *key && !HasBreak(key) && !strchr(key, '=') && !strchr(key, ';') && key[0] != '[';
}
bool ValueOk(const char* value) { return !value || (!HasBreak(value) && !strchr(value, ';')); }
// A "]" inside the name would end it early when the line is read again.
bool SectionOk(const char* name) { return name && *name && !HasBreak(name) && !strchr(name, ']') && !strchr(name, ';'); }

std::string Tabs(int indent) { return std::string(indent > 0 ? static_cast<size_t>(indent) : 0, '\t'); }

}  // namespace

// One logical line: its text after comment and blank removal, where its
// physical line starts and where the next one starts.
struct CProfileBase::Line {
  std::string text;
  // Both offsets count raw bytes, so the range from start to next covers the line with its comment
  // and its line break. FindKey hands out this range for replacing.
  long start = 0;
  long next = 0;
};

CProfileBase::CProfileBase(const char* name) : m_name(name ? name : ""), m_pFile(nullptr) {}

// The copy starts closed: a shared stream would be closed by both objects.
CProfileBase::CProfileBase(const CProfileBase& other)
    : m_value(other.m_value), m_name(other.m_name), m_pFile(nullptr) {}

CProfileBase& CProfileBase::operator=(const CProfileBase& other) {
  if (this != &other) {
    // The open stream belongs to the old name, so it must go before the name changes.
    Close();
    m_value = other.m_value;
    m_name = other.m_name;
  }
  return *this;
}

CProfileBase::~CProfileBase() { Close(); }

std::string CProfileBase::GetProfileFolder() {
  // An empty variable counts as unset. GetPath looks at the last character of the folder and so
  // needs a text that is not empty.
  const char* env = getenv("QEL_WINDIR");
  return (env && *env) ? env : "/etc/qel";
}

// Call this while the object is closed: Replace builds its path from the name again and does not
// ask the open stream.
void CProfileBase::SetName(const char* name) { m_name = name ? name : ""; }

std::string CProfileBase::GetPath() const {
  // A name with a separator is used as it is; a plain "a.ini" becomes "/etc/qel/a.ini" when the
  // variable sets no other folder.
  if (m_name.empty() || m_name.find_first_of("\\/") != std::string::npos) return m_name;
  std::string folder = GetProfileFolder();
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + m_name;
}

BOOL CProfileBase::Open(int flags) {
  // An object that is already open stays as it is, whatever the flags ask for.
  if (m_pFile) return TRUE;
  std::string path = OsNativePath(GetPath().c_str());
  if (path.empty()) return FALSE;
  if (flags & PROFILE_OPEN_CREATE) {
    // This mode empties an existing file.
    m_pFile = fopen(path.c_str(), "wb+");
    return m_pFile != nullptr;
  }
  if (flags & PROFILE_OPEN_READONLY) {
    m_pFile = fopen(path.c_str(), "rb");
    // Replace checks this flag and refuses every change.
    m_bReadOnly = m_pFile != nullptr;
    return m_pFile != nullptr;
  }
  m_pFile = fopen(path.c_str(), "rb+");
  if (!m_pFile && (flags & PROFILE_OPEN_ALWAYS)) m_pFile = fopen(path.c_str(), "wb+");
  if (!m_pFile) return FALSE;
  if (flags & PROFILE_OPEN_ALWAYS) {
    long len = FileLength();
    // A last line without a break gets one here, so "a=1" at the end cannot join with text
    // appended later. An empty file needs none.
    if (len > 0 && Seek(len - 1) && fgetc(m_pFile) != '\n' && !Replace(len, len, "\r\n")) {
      Close();
      return FALSE;
    }
  }
  Seek(0);
  return TRUE;
}

void CProfileBase::Close() {
  if (m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  // The flag must not outlive the stream, or a later open for writing would still refuse changes.
  m_bReadOnly = false;
}

// Seeking also clears the end-of-file state that a read up to the end leaves, so reading can go on
// afterwards.
bool CProfileBase::Seek(long offset) { return m_pFile && fseek(m_pFile, offset, SEEK_SET) == 0; }

// Leaves the stream at the end of the file, so callers have to seek before they read on.
long CProfileBase::FileLength() {
  if (!m_pFile || fseek(m_pFile, 0, SEEK_END) != 0) return 0;
  return ftell(m_pFile);
}

bool CProfileBase::ReadLine(Line& line) {
  if (!m_pFile) return false;
  for (;;) {
    line.start = ftell(m_pFile);
    std::string raw;
    int c;
    // Tells the end of the file from an empty line; a last line without a break still counts as a
    // line.
    bool any = false;
    while ((c = fgetc(m_pFile)) != EOF) {
      any = true;
      if (c == '\n') break;
      // Dropping "\r" makes files with either kind of line break read the same.
      if (c != '\r') raw += static_cast<char>(c);
    }
    if (!any) return false;
    line.next = ftell(m_pFile);
    size_t semi = raw.find(';');
    if (semi != std::string::npos) raw.resize(semi);
    size_t first = raw.find_first_not_of(" \t");
    // Blank lines and lines with only a comment are passed over; start is taken anew for the next
    // one.
    if (first == std::string::npos) continue;
    size_t last = raw.find_last_not_of(" \t");
    line.text = raw.substr(first, last - first + 1);
    return true;
  }
}

BOOL CProfileBase::GetLine(char* buffer, int size) {
  Line line;
  if (!ReadLine(line)) return FALSE;
  CopyOut(line.text, buffer, size);
  return TRUE;
}

BOOL CProfileBase::WriteLine(const char* text) {
  if (!m_pFile) return FALSE;
  long len = FileLength();
  // An equal start and end make Replace insert without removing anything.
  return Replace(len, len, AtEnd(len, std::string(text ? text : "") + "\r\n"));
}

// ---- sections --------------------------------------------------------------

// Whether the section is a block, and where its content starts (behind a "{"
// that a handle without the block bit may still point at).
bool CProfileBase::IsBlock(DWORD section, long* contentStart) {
  long off = static_cast<long>(section & kOffsetMask);
  *contentStart = off;
  // Handle 0 stands for the top level of the file, which has no braces.
  if (section == 0) return false;
  if (section & kBlockBit) return true;
  Line line;
  if (Seek(off) && ReadLine(line) && line.text == "{") {
    *contentStart = line.next;
    return true;
  }
  return false;
}

// The handle of a section whose name line ends at offset.
DWORD CProfileBase::HandleAfter(long offset) {
  // For "[a]" at offset 0 with "\r\n" breaks, the name line ends at 5 and the "{" line at 8, so
  // the handle is 8 with the block bit. A name line takes at least two bytes, which leaves 0 free
  // for "not found".
  Line line;
  DWORD handle = static_cast<DWORD>(offset) & kOffsetMask;
  if (Seek(offset) && ReadLine(line) && line.text == "{") handle = (static_cast<DWORD>(line.next) & kOffsetMask) | kBlockBit;
  return handle;
}

// The offset behind the whole section; *closeLineStart receives where its
// closing "}" line starts (for a plain section: the same as the result).
long CProfileBase::SkipSection(DWORD section, long* closeLineStart) {
  long start;
  // IsBlock and FileLength both move the stream, so the seek to start has to come after them.
  bool block = IsBlock(section, &start);
  long end = FileLength();
  if (closeLineStart) *closeLineStart = end;
  Seek(start);
  Line line;
  if (block) {
    // The section's own "{" lies before start, so counting begins at 1; an inner "{" makes it 2,
    // and only the "}" that brings it to 0 closes this section. A block without that line reaches
    // to the end of the file.
    int depth = 1;
    while (ReadLine(line)) {
      if (line.text == "{") {
        ++depth;
      } else if (line.text == "}" && --depth == 0) {
        if (closeLineStart) *closeLineStart = line.start;
        return line.next;
      }
    }
    return end;
  }
  if (section == 0) return end;
  while (ReadLine(line)) {
    // A plain section has no end mark of its own: the next section line or the "}" of the block
    // around it ends it, and that line is not part of it.
    if (IsSectionLine(line.text) || line.text == "}") {
      if (closeLineStart) *closeLineStart = line.start;
      return line.start;
    }
  }
  return end;
}

DWORD CProfileBase::FindSection(DWORD parent, const char* name, long* lineStart) {
  if (!m_pFile || !name) return 0;
  Seek(static_cast<long>(parent & kOffsetMask));
  Line line;
  while (ReadLine(line)) {
    if (!IsSectionLine(line.text)) continue;
    DWORD handle = HandleAfter(line.next);
    if (SectionIs(line.text, name)) {
      if (lineStart) *lineStart = line.start;
      return handle;
    }
    // Other sections are passed over whole, so a section of the same name nested in one of them is
    // not found by mistake. HandleAfter has moved the stream, so the seek is needed in any case.
    Seek(SkipSection(handle, nullptr));
  }
  return 0;
}

DWORD CProfileBase::OpenSession(DWORD parent, const char* name) { return FindSection(parent, name, nullptr); }

DWORD CProfileBase::OpenNextSession(DWORD parent, DWORD previous, char* nameBuffer, int size) {
  if (!m_pFile) return 0;
  long start;
  // Pass 0 for the first section and then each returned handle, until 0 comes back; going on from
  // previous passes over everything nested in it.
  if (previous)
    start = SkipSection(previous, nullptr);
  else
    IsBlock(parent, &start);
  Seek(start);
  Line line;
  while (ReadLine(line)) {
    if (line.text == "}") return 0;
    if (IsSectionLine(line.text)) {
      CopyOut(SectionName(line.text), nameBuffer, size);
      return HandleAfter(line.next);
    }
  }
  return 0;
}

DWORD CProfileBase::NextKey(DWORD section, DWORD position, char* nameBuffer, int nameSize, char* valueBuffer,
                            int valueSize) {
  if (!m_pFile) return 0;
  long start;
  bool block = IsBlock(section, &start);
  // Position 0 starts at the section's content. The result is the offset to pass in next and is 0
  // at the end, which no offset behind a line can be.
  Seek(position ? static_cast<long>(position) : start);
  Line line;
  while (ReadLine(line)) {
    if (line.text == "}") return 0;
    if (IsSectionLine(line.text)) {
      // At the top level or in a plain section the next section line ends the keys. Inside a block
      // it is reported by its name, with valueBuffer left as it was, and its content is skipped.
      if (!block) return 0;
      CopyOut(SectionName(line.text), nameBuffer, nameSize);
      return static_cast<DWORD>(SkipSection(HandleAfter(line.next), nullptr));
    }
    if (line.text == "{") continue;
    std::string name, value;
    if (!SplitKey(line.text, name, value)) continue;
    CopyOut(name, nameBuffer, nameSize);
    CopyOut(value, valueBuffer, valueSize);
    return static_cast<DWORD>(line.next);
  }
  return 0;
}

// Finds the key's line in the section; *insertAt receives where a new key
// line goes (before the closing "}", the next section line or the end).
bool CProfileBase::FindKey(DWORD section, const char* key, long* lineStart, long* lineEnd, long* insertAt,
                           std::string* valueOut) {
  long start;
  bool block = IsBlock(section, &start);
  *insertAt = FileLength();
  Seek(start);
  Line line;
  while (ReadLine(line)) {
    // The stream stops before this line, so a new key put here still belongs to the section.
    if (line.text == "}" || (IsSectionLine(line.text) && !block)) {
      *insertAt = line.start;
      return false;
    }
    if (IsSectionLine(line.text)) {
      // Keys of nested sections are not keys of this one.
      Seek(SkipSection(HandleAfter(line.next), nullptr));
      continue;
    }
    std::string name, value;
    // Names compare without regard to ASCII case, and of duplicate keys the first one counts. Only
    // a match sets lineStart and lineEnd.
    if (SplitKey(line.text, name, value) && key && strcasecmp(name.c_str(), key) == 0) {
      *lineStart = line.start;
      *lineEnd = line.next;
      if (valueOut) *valueOut = value;
      return true;
    }
  }
  return false;
}

BOOL CProfileBase::GetValue(DWORD section, const char* key, char* buffer, int size) {
  if (!m_pFile || !key) return FALSE;
  long from, to, insertAt;
  std::string value;
  if (!FindKey(section, key, &from, &to, &insertAt, &value)) return FALSE;
  CopyOut(value, buffer, size);
  return TRUE;
}

DWORD CProfileBase::EndSession(DWORD section) {
  if (!m_pFile) return 0;
  long end = SkipSection(section, nullptr);
  // The stream is left behind the section, so GetLine goes on from there.
  Seek(end);
  return static_cast<DWORD>(end);
}

// A handle is a plain number and owns nothing to release.
void CProfileBase::CloseSession(DWORD /*section*/) {}

// ---- changes ---------------------------------------------------------------

// A text to insert at offset, with a line break first when it would otherwise
// join the file's last line.
std::string CProfileBase::AtEnd(long offset, const std::string& text) {
  long len = FileLength();
  // Only text that goes behind the last byte of a file with content can join a line; other insert
  // positions are line starts.
  if (offset != len || len == 0) return text;
  Seek(len - 1);
  return fgetc(m_pFile) == '\n' ? text : "\r\n" + text;
}

bool CProfileBase::Replace(long from, long to, const std::string& text) {
  if (!m_pFile || m_bReadOnly) return false;
  long len = FileLength();
  // An empty range inserts and an empty text deletes, but the range must lie inside the file.
  if (from < 0 || to < from || to > len) return false;
  std::string content(static_cast<size_t>(len), '\0');
  if (!Seek(0) || (len > 0 && fread(content.data(), 1, content.size(), m_pFile) != content.size())) return false;
  std::string changed = content.substr(0, static_cast<size_t>(from)) + text + content.substr(static_cast<size_t>(to));
  std::string path = OsNativePath(GetPath().c_str());
  // The old stream is closed only after the write has succeeded, so a failed write leaves the
  // object open on the unchanged file.
  if (!OsWriteFileAtomic(path.c_str(), changed.data(), changed.size())) return false;
  // The name now refers to the new file; follow it.
  fclose(m_pFile);
  // The new stream stands at offset 0, so callers must seek again. Offsets behind the changed
  // range have moved by the difference in length.
  m_pFile = fopen(path.c_str(), "rb+");
  return m_pFile != nullptr;
}

BOOL CProfileBase::WriteKey(DWORD section, const char* key, const char* value, int indent) {
  if (!m_pFile || !KeyOk(key) || !ValueOk(value)) return FALSE;
  std::string text = Tabs(indent) + key + "=" + (value ? value : "") + "\r\n";
  long from, to, insertAt;
  // The whole line is replaced, so a comment behind the old value goes with it.
  if (FindKey(section, key, &from, &to, &insertAt, nullptr)) return Replace(from, to, text);
  return Replace(insertAt, insertAt, AtEnd(insertAt, text));
}

DWORD CProfileBase::CreateSession(DWORD parent, const char* name, const char* content, int indent, BOOL block) {
  if (!m_pFile || !SectionOk(name)) return 0;
  long at = FileLength();
  // Inside a parent the section goes before the closing "}" or the next section line; without one
  // it goes to the end of the file.
  if (parent != 0) SkipSection(parent, &at);
  // A break that may be needed is kept apart because it shifts the handle.
  std::string lead = AtEnd(at, std::string());
  std::string head = Tabs(indent) + "[" + name + "]\r\n";
  std::string open = block ? Tabs(indent) + "{\r\n" : "";
  std::string body = content ? content : "";
  // The body must end with a break, or the "}" or the next section would join its last line.
  if (!body.empty() && body.back() != '\n') body += "\r\n";
  std::string text = lead + head + open + body + (block ? Tabs(indent) + "}\r\n" : "");
  // With at = 100, name "a", no indent and a block, the head takes 5 bytes and "{" with its break
  // 3, so the content starts at 108.
  DWORD handle = static_cast<DWORD>(at + static_cast<long>(lead.size() + head.size() + open.size()));
  if ((handle & kBlockBit) || !Replace(at, at, text)) return 0;
  return block ? (handle | kBlockBit) : handle;
}

DWORD CProfileBase::WriteSession(DWORD parent, const char* name, const char* content, int indent, BOOL block) {
  if (!m_pFile || !SectionOk(name)) return 0;
  DWORD handle = OpenSession(parent, name);
  if (!handle) return CreateSession(parent, name, content, indent, block);
  long start;
  bool isBlock = IsBlock(handle, &start);
  long end = SkipSection(handle, nullptr);
  std::string body = content ? content : "";
  if (!body.empty() && body.back() != '\n') body += "\r\n";
  // For a block, end lies behind the "}" line, so the closing line is replaced too and has to be
  // written again. An existing section keeps its form, whatever block says, and its handle stays
  // valid because only text from the content on changes.
  if (isBlock) body += Tabs(indent) + "}\r\n";
  return Replace(start, end, body) ? handle : 0;
}

BOOL CProfileBase::DeleteKey(DWORD section, const char* key, char* /*buffer*/, int /*size*/) {
  if (!m_pFile) return FALSE;
  long from, to, insertAt;
  // A key that is not there counts as deleted, while DeleteSession reports a missing section as a
  // failure.
  if (!FindKey(section, key, &from, &to, &insertAt, nullptr)) return TRUE;
  return Replace(from, to, std::string());
}

BOOL CProfileBase::DeleteSession(DWORD parent, const char* name) {
  long lineStart = 0;
  DWORD handle = FindSection(parent, name, &lineStart);
  if (!handle) return FALSE;
  long end = SkipSection(handle, nullptr);
  // The range runs from the name line to the end of the section, so nested sections of a block go
  // with it.
  return Replace(lineStart, end, std::string());
}

// ---- by section and key ----------------------------------------------------

std::string CProfileBase::ReadValue(const char* section, const char* key, const char* def) {
  std::string value = def ? def : "";
  CProfileBase file(m_name.c_str());
  // A file that cannot be opened for writing is tried again read-only. If that fails too, or the
  // section or key is missing, the default remains in value.
  if (section && key && (file.Open(PROFILE_OPEN_EXISTING) || file.Open(PROFILE_OPEN_READONLY))) {
    DWORD handle = file.OpenSession(0, section);
    long from, to, insertAt;
    if (handle) file.FindKey(handle, key, &from, &to, &insertAt, &value);
  }
  return value;
}

int CProfileBase::GetString(const char* section, const char* key, char* buffer, int size, const char* def) {
  CopyOut(ReadValue(section, key, def), buffer, size);
  if (!buffer || size <= 0) return 0;
  // This is the length after cutting to size, not the length of the stored value.
  return static_cast<int>(strlen(buffer));
}

const char* CProfileBase::GetString(const char* section, const char* key, const char* def) {
  // The returned pointer refers to m_value, so it holds only until the next such call or GetInt on
  // this object.
  m_value = ReadValue(section, key, def);
  return m_value.c_str();
}

int CProfileBase::GetInt(const char* section, const char* key, int def) {
  // The default stands in only for a missing key: "12abc" reads as 12, and a value without digits
  // as 0.
  return atoi(GetString(section, key, std::to_string(def).c_str()));
}

BOOL CProfileBase::WriteString(const char* section, const char* key, const char* value) {
  // The check comes before opening because that open creates a missing file.
  if (!SectionOk(section) || !KeyOk(key) || !ValueOk(value)) return FALSE;
  CProfileBase file(m_name.c_str());
  if (!file.Open(PROFILE_OPEN_ALWAYS)) return FALSE;
  DWORD handle = file.OpenSession(0, section);
  if (handle) return file.WriteKey(handle, key, value, 0);
  // The section is missing, so it is made at the end of the file as a plain one with this key. A
  // null value is written as an empty one and does not delete the key.
  std::string line = std::string(key) + "=" + (value ? value : "") + "\r\n";
  return file.WriteSession(0, section, line.c_str(), 0, FALSE) != 0;
}

BOOL CProfileBase::WriteInt(const char* section, const char* key, int value) {
  return WriteString(section, key, std::to_string(value).c_str());
}

DWORD CProfileBase::GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buffer,
                                             DWORD size, const char* file) {
  CProfileBase profile(file);
  // Sizes above the int range would turn negative and count as no buffer, so they are limited
  // first.
  int clamp = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  return static_cast<DWORD>(profile.GetString(section, key, buffer, clamp, def));
}

BOOL CProfileBase::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                              const char* file) {
  CProfileBase profile(file);
  return profile.WriteString(section, key, value);
}

UINT CProfileBase::GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file) {
  CProfileBase profile(file);
  // A negative value comes back as its unsigned counterpart, so -1 reads as 0xFFFFFFFF.
  return static_cast<UINT>(profile.GetInt(section, key, def));
}

BOOL CProfileBase::WritePrivateProfileInt(const char* section, const char* key, int value, const char* file) {
  CProfileBase profile(file);
  return profile.WriteInt(section, key, value);
}
