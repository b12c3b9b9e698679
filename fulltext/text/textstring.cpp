// CTextString: growth, comparison, cutting, splitting and tokenising of the
// engine's GBK and UCS-2 texts, and the engine's path operations.
#include "fulltext/text/textstring.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fulltext/text/itemlist.h"
#include "fulltext/text/ucs2text.h"

namespace {

inline bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Bytes taken by the character at `i` of a narrow text of `len` bytes: two for
// a GBK lead byte followed by a non-zero byte, else one.
inline int NarrowStep(const unsigned char* s, int i, int len) {
  // A lead byte that ends the text or stands before a zero counts as one byte, so a walk by these
  // steps never passes `len` or jumps over a terminator. The bytes D6 D0 are one step of 2; a lone
  // D6 at the end is a step of 1.
  return (s[i] >= 0x80 && i + 1 < len && s[i + 1] != 0) ? 2 : 1;
}

// Folds A to Z only and ignores the locale. It takes an int so that bytes and UCS-2 units can
// share it.
int FoldAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

CTextString::CTextString() : m_buffer(nullptr), m_text(nullptr), m_capacity(0), m_length(0), m_wide(0) {
  Init(0);
}

CTextString::CTextString(int wide)
    : m_buffer(nullptr), m_text(nullptr), m_capacity(0), m_length(0), m_wide(0) {
  Init(wide);
}

// The block is just the text and two zero bytes; the first append that needs more grows it. When
// the text is too long or the heap refuses, m_capacity stays 0, which is how callers detect the
// failure. A null text gives an empty string that does have a block.
CTextString::CTextString(const void* text, int wide)
    : m_buffer(nullptr), m_text(nullptr), m_capacity(0), m_length(0), m_wide(wide ? 1 : 0) {
  int len = text ? TextLength(text, m_wide) : 0;
  if (len < 0) return;  // beyond what a block can hold: no block
  m_buffer = static_cast<char*>(calloc((size_t)len + 2, 1));
  if (!m_buffer) return;
  m_text = reinterpret_cast<WCHAR*>(m_buffer);
  m_capacity = len + 2;
  if (len) memcpy(m_buffer, text, (size_t)len);
  m_length = len;
}

CTextString::CTextString(const CTextString& other)
    : m_buffer(nullptr), m_text(nullptr), m_capacity(0), m_length(0), m_wide(other.m_wide) {
  if (!other.m_buffer) return;
  int capacity = other.m_capacity;
  // Two zero bytes must fit behind the text whatever capacity the source reports. calloc supplies
  // them, so copying the text alone is enough.
  if (capacity < other.m_length + 2) capacity = other.m_length + 2;
  m_buffer = static_cast<char*>(calloc((size_t)capacity, 1));
  if (!m_buffer) return;
  m_text = reinterpret_cast<WCHAR*>(m_buffer);
  m_capacity = capacity;
  memcpy(m_buffer, other.m_buffer, (size_t)other.m_length);
  m_length = other.m_length;
}

CTextString::~CTextString() { free(m_buffer); }

// Drops the old text and block first, so after a failure the object is an empty narrow string
// without a block, not the previous one.
bool CTextString::Init(int wide) {
  free(m_buffer);
  m_buffer = static_cast<char*>(calloc(TEXTSTRING_BLOCK, 1));
  m_text = reinterpret_cast<WCHAR*>(m_buffer);
  m_length = 0;
  if (!m_buffer) {
    m_capacity = 0;
    m_wide = 0;
    return false;
  }
  m_capacity = TEXTSTRING_BLOCK;
  m_wide = wide ? 1 : 0;
  return true;
}

// The length is in bytes for both widths: two wide units give 4. The limits leave room to add
// TEXTSTRING_BLOCK to a length without passing INT_MAX; longer texts give -1, which callers must
// test before using the result.
int CTextString::TextLength(const void* text, int wide) {
  if (!text) return 0;
  if (wide) {
    size_t units = Ucs2Len(static_cast<const WCHAR*>(text));
    return units > (size_t)(INT_MAX / 2 - TEXTSTRING_BLOCK) ? -1 : (int)units * 2;
  }
  size_t len = strlen(static_cast<const char*>(text));
  return len > (size_t)(INT_MAX - TEXTSTRING_BLOCK) ? -1 : (int)len;
}

const WCHAR* CTextString::GetWide() const {
  // Stands in for a missing block, so callers can scan to the terminator without a null check.
  static const WCHAR empty[1] = {0};
  return m_text ? m_text : empty;
}

// Reallocates the block to `newCapacity` bytes and zeroes everything after the
// text. The old block stays when the heap refuses.
bool CTextString::Grow(int newCapacity) {
  // Two zero bytes behind the text end it in either width, so no request may shrink the block
  // below that.
  if (newCapacity < m_length + 2) newCapacity = m_length + 2;
  char* block = static_cast<char*>(realloc(m_buffer, (size_t)newCapacity));
  if (!block) return false;
  // realloc leaves the added bytes undefined. The appending methods write no terminator and count
  // on everything after the text being zero.
  memset(block + m_length, 0, (size_t)(newCapacity - m_length));
  m_buffer = block;
  m_text = reinterpret_cast<WCHAR*>(block);
  m_capacity = newCapacity;
  return true;
}

// Makes room for `extra` more bytes leaving at least `spare` zero bytes
// after them; grows to the needed length + 64 when that is not so.
bool CTextString::Reserve(int extra, int spare) {
  if (extra < 0) return false;
  // Summed in 64 bits so that a long text plus a large `extra` cannot wrap before the limit is
  // tested.
  long long needed = (long long)m_length + extra;
  if (needed + TEXTSTRING_BLOCK > INT_MAX) return false;
  if (m_buffer && (long long)m_capacity - needed >= spare) return true;
  // With length 60 in a block of 64, appending 3 bytes needs 63 and leaves 1 spare where 2 are
  // wanted, so the block grows to 127.
  return Grow((int)needed + TEXTSTRING_BLOCK);
}

void CTextString::Clear() {
  m_length = 0;
  if (m_buffer) memset(m_buffer, 0, (size_t)m_capacity);
}

bool CTextString::Assign(const void* text, int wide) {
  // The width is set first because AppendText measures the text by it. `text` must not point into
  // this string's own block, since Clear zeroes that before the text is read. A null text leaves
  // the string empty and succeeds.
  m_wide = wide ? 1 : 0;
  Clear();
  return AppendText(text);
}

bool CTextString::Copy(const CTextString& other) {
  // Copying onto itself must stop here: the memset below would wipe the source.
  if (this == &other) return true;
  if (!m_buffer || m_capacity < other.m_length + 2) {
    if (other.m_length > INT_MAX - TEXTSTRING_BLOCK) return false;
    int keep = m_length;
    m_length = 0;  // nothing of the old text needs to survive the growth
    if (!Grow(other.m_length + TEXTSTRING_BLOCK)) {
      // A refused growth leaves the old block untouched, so giving the length back restores the
      // old text whole.
      m_length = keep;
      return false;
    }
  }
  memset(m_buffer, 0, (size_t)m_capacity);
  if (other.m_length) memcpy(m_buffer, other.m_buffer, (size_t)other.m_length);
  m_length = other.m_length;
  m_wide = other.m_wide;
  return true;
}

CTextString& CTextString::operator=(const char* text) {
  Assign(text, 0);
  return *this;
}

CTextString& CTextString::operator=(const CTextString& other) {
  Copy(other);
  return *this;
}

int CTextString::CopyOut(void* dst, int size) const {
  int terminator = m_wide ? 2 : 1;
  if (!dst || size < terminator) return 0;
  // Room for the terminator is taken off first, and a wide copy is cut to whole units. A narrow
  // "hello" with size 4 gives "hel" and returns 3; a wide text with size 5 has 3 bytes left and
  // copies one unit, returning 2.
  int n = size - terminator;
  if (n > m_length) n = m_length;
  if (m_wide) n &= ~1;
  char* out = static_cast<char*>(dst);
  if (n) memcpy(out, m_buffer, (size_t)n);
  out[n] = 0;
  if (m_wide) out[n + 1] = 0;
  return n;
}

// Two zero bytes end the copy in either width. It comes from new[], unlike the string's own block,
// so the caller releases it with delete[].
char* CTextString::Duplicate() const {
  char* block = new (std::nothrow) char[(size_t)m_length + 2];
  if (!block) return nullptr;
  if (m_length) memcpy(block, m_buffer, (size_t)m_length);
  block[m_length] = 0;
  block[m_length + 1] = 0;
  return block;
}

bool CTextString::AppendBytes(const void* bytes, int count) {
  // Zero bytes succeed even from a null pointer, which lets Append take a string that has no
  // block. A negative count fails.
  if (count <= 0) return count == 0;
  if (!bytes) return false;
  // The source may lie inside this block: note its offset before growing.
  const char* src = static_cast<const char*>(bytes);
  bool inside = m_buffer && src >= m_buffer && src < m_buffer + m_capacity;
  ptrdiff_t offset = inside ? src - m_buffer : 0;
  if (!Reserve(count, 2)) return false;
  // Growing may have moved the block, and a string appended to itself would then read freed memory
  // through the old pointer.
  if (inside) src = m_buffer + offset;
  memmove(m_buffer + m_length, src, (size_t)count);
  // No terminator is written: Reserve left at least two zero bytes behind the new text.
  m_length += count;
  return true;
}

bool CTextString::Append(const CTextString& other) {
  // The bytes are taken as they are, without a look at the other string's width, so both must have
  // the same one.
  return AppendBytes(other.m_buffer, other.m_length);
}

bool CTextString::AppendText(const void* text) {
  int len = TextLength(text, m_wide);
  if (len < 0) return false;
  return AppendBytes(text, len);
}

bool CTextString::AppendChar(BYTE ch) {
  if (!Reserve(1, 2)) return false;
  m_buffer[m_length++] = (char)ch;
  return true;
}

bool CTextString::AppendUnit(WCHAR unit) {
  if (!Reserve(2, 2)) return false;
  // The low byte goes first, the order UnitAt reads back: 0x4E2D is stored as 2D 4E.
  m_buffer[m_length++] = (char)(unit & 0xFF);
  m_buffer[m_length++] = (char)(unit >> 8);
  return true;
}

// `index` counts characters from 0, while the public positions count from 1. There is no range
// check, so callers keep it below GetCharCount().
int CTextString::UnitAt(int index) const {
  if (m_wide) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_buffer) + 2 * index;
    return p[0] | (p[1] << 8);
  }
  return static_cast<unsigned char>(m_buffer[index]);
}

namespace {

int CompareNarrow(const char* a, const char* b, bool noCase) {
  // Bytes are compared unsigned, so those from 0x80 up sort after ASCII. The loop ends only at a
  // difference or a shared zero, hence both texts must be terminated.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int cx = noCase ? FoldAscii(*x) : *x;
    int cy = noCase ? FoldAscii(*y) : *y;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (!cx) return 0;
  }
}

int CompareWide(const WCHAR* a, const WCHAR* b, bool noCase) {
  for (;; a++, b++) {
    int cx = noCase ? FoldAscii(*a) : *a;
    int cy = noCase ? FoldAscii(*b) : *b;
    if (cx != cy) return cx < cy ? -1 : 1;
    if (!cx) return 0;
  }
}

}  // namespace

int CTextString::Compare(const CTextString& other) const {
  // Texts of different width are not ordered: the result is 0, the same as for equal texts, so a
  // caller that must tell these apart checks the width first.
  if (m_wide != other.m_wide) return 0;
  return m_wide ? CompareWide(GetWide(), other.GetWide(), false)
                : CompareNarrow(GetBuffer(), other.GetBuffer(), false);
}

int CTextString::Compare(const void* text) const {
  // A null text compares like an empty one.
  if (!text) return m_length ? 1 : 0;
  return m_wide ? CompareWide(GetWide(), static_cast<const WCHAR*>(text), false)
                : CompareNarrow(GetBuffer(), static_cast<const char*>(text), false);
}

int CTextString::CompareNoCase(const CTextString& other) const {
  if (m_wide != other.m_wide) return 0;
  return m_wide ? CompareWide(GetWide(), other.GetWide(), true)
                : CompareNarrow(GetBuffer(), other.GetBuffer(), true);
}

int CTextString::CompareNoCase(const void* text) const {
  if (!text) return m_length ? 1 : 0;
  return m_wide ? CompareWide(GetWide(), static_cast<const WCHAR*>(text), true)
                : CompareNarrow(GetBuffer(), static_cast<const char*>(text), true);
}

bool CTextString::Equals(const char* text) const {
  if (!text) return false;
  size_t len = strlen(text);
  // The lengths must agree before the bytes are compared, so a string holding a zero byte never
  // equals a C text that matches only up to it.
  return len == (size_t)m_length && memcmp(GetBuffer(), text, len) == 0;
}

// `pos` is the 1-based position of the character that becomes the first: "abcdef" with 3 drops two
// and leaves "cdef". Values below 2 change nothing; one past the last character empties the
// string.
void CTextString::DeleteLeft(int pos) {
  if (pos < 2 || !m_buffer) return;
  int chars = GetCharCount();
  if (pos - 1 >= chars) {
    Clear();
    return;
  }
  int bytes = (pos - 1) * (m_wide ? 2 : 1);
  memmove(m_buffer, m_buffer + bytes, (size_t)(m_length - bytes));
  // Zeroes the bytes the text moved away from. It uses the old length, so it must run before
  // m_length is lowered.
  memset(m_buffer + m_length - bytes, 0, (size_t)bytes);
  m_length -= bytes;
}

// `pos` is the number of characters kept. Asking for as many as there are, or more, changes
// nothing, and the cut bytes are zeroed to keep the text terminated.
void CTextString::Truncate(int pos) {
  if (pos < 0 || pos >= GetCharCount()) return;
  int bytes = pos * (m_wide ? 2 : 1);
  memset(m_buffer + bytes, 0, (size_t)(m_length - bytes));
  m_length = bytes;
}

int CTextString::FindChar(BYTE ch) const {
  // The result is a 1-based position, which leaves 0 free for "not found".
  int chars = GetCharCount();
  for (int i = 0; i < chars; i++)
    if (UnitAt(i) == ch) return i + 1;
  return 0;
}

int CTextString::FindLastChar(BYTE ch) const {
  for (int i = GetCharCount() - 1; i >= 0; i--)
    if (UnitAt(i) == ch) return i + 1;
  return 0;
}

BYTE CTextString::CharAt(int pos) const {
  // `pos` counts bytes from 1 even in a wide text: in a wide "AB", position 3 holds the low byte
  // of "B".
  if (pos < 1 || pos > m_length) return 0;
  return static_cast<BYTE>(m_buffer[pos - 1]);
}

bool CTextString::StartsWithDigit() const {
  if (!m_length) return false;
  int c = UnitAt(0);
  return c >= '0' && c <= '9';
}

int CTextString::ToInt() const {
  int chars = GetCharCount();
  int i = 0;
  while (i < chars && (UnitAt(i) == ' ' || (UnitAt(i) >= '\t' && UnitAt(i) <= '\r'))) i++;
  bool negative = false;
  if (i < chars && (UnitAt(i) == '-' || UnitAt(i) == '+')) negative = UnitAt(i++) == '-';
  long long value = 0;
  for (; i < chars && UnitAt(i) >= '0' && UnitAt(i) <= '9'; i++) {
    value = value * 10 + (UnitAt(i) - '0');
    // Capping at each digit keeps the next multiplication in range however many digits follow. The
    // cap is one above INT_MAX so that -2147483648 comes out exactly; "9999999999" ends as INT_MAX
    // and "-9999999999" as INT_MIN.
    if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return (int)value;
}

// Splitting and tokenising walk characters: units when wide, bytes with GBK
// double-byte characters taken whole when narrow.
namespace {

// Holds a reference to the text and a pointer into its block, so the text must neither change nor
// go away during the walk. Positions count units when wide and bytes when narrow.
struct CharWalk {
  const CTextString& s;
  int count;  // units (wide) or bytes (narrow)
  bool wide;
  const unsigned char* bytes;

  explicit CharWalk(const CTextString& str)
      : s(str),
        count(str.IsWide() ? str.GetLength() / 2 : str.GetLength()),
        wide(str.IsWide()),
        bytes(reinterpret_cast<const unsigned char*>(str.GetBuffer())) {}
  int At(int i) const { return wide ? (bytes[2 * i] | (bytes[2 * i + 1] << 8)) : bytes[i]; }
  int Step(int i) const { return wide ? 1 : NarrowStep(bytes, i, count); }
  // Index just past the closing quote of the stretch that opens at `i`.
  int SkipQuoted(int i) const {
    i++;
    while (i < count && At(i) != '"') {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // stretch: from the first character of "a\"b" the walk ends at 6. A quote that is never
      // closed runs to the end of the text.
      if (At(i) == '\\' && i + 1 < count)
        i += 1 + Step(i + 1);
      else
        i += Step(i);
    }
    return i < count ? i + 1 : count;
  }
  bool AddPiece(CTextStringList& list, int from, int to) const {
    // Empty stretches are skipped and count as success, so neighbouring separators produce no
    // empty pieces.
    if (to <= from) return true;
    int unit = wide ? 2 : 1;
    CTextString piece(wide ? 1 : 0);
    // A capacity of 0 is the only sign that the constructor got no block.
    if (!piece.GetCapacity()) return false;
    if (!piece.AppendBytes(bytes + from * unit, (to - from) * unit)) return false;
    return list.Add(piece);
  }
};

}  // namespace

// Separators inside quotes do not split, and the quotes stay in the piece: x="1,2",,y split at a
// comma gives x="1,2" and y. On false, the pieces found so far remain in `list`.
bool CTextString::Split(WCHAR separator, CTextStringList& list, bool escapes) const {
  CharWalk w(*this);
  int start = 0;
  int i = 0;
  while (i < w.count) {
    int c = w.At(i);
    int step = w.Step(i);
    // Double-byte characters are tested first, because the second byte of a GBK character can have
    // the value of a backslash or of the separator.
    if (step == 2) {
      i += 2;
    } else if (c == '"') {
      i = w.SkipQuoted(i);
    } else if (escapes && c == '\\') {
      i += 1;
      if (i < w.count) i += w.Step(i);
    } else if (c == separator) {
      if (!w.AddPiece(list, start, i)) return false;
      start = ++i;
    } else {
      i++;
    }
  }
  return w.AddPiece(list, start, w.count);
}

// Spaces and line ends separate and vanish, while each parenthesis becomes a token of its own: (a
// b) gives "(", "a", "b" and ")". A quoted stretch joins what it touches, so a"b c"d is one token.
bool CTextString::Tokenize(CTextStringList& list) const {
  CharWalk w(*this);
  int start = 0;
  int i = 0;
  while (i < w.count) {
    int c = w.At(i);
    int step = w.Step(i);
    if (step == 2) {
      i += 2;
    } else if (c == ' ' || c == '\r' || c == '\n') {
      if (!w.AddPiece(list, start, i)) return false;
      start = ++i;
    } else if (c == '(' || c == ')') {
      if (!w.AddPiece(list, start, i) || !w.AddPiece(list, i, i + 1)) return false;
      start = ++i;
    } else if (c == '"') {
      i = w.SkipQuoted(i);
    } else if (c == '\\') {
      // A backslash before a space ends the token and both are dropped. Before any other character
      // it stays in the token and shields that character, so a\(b remains one token.
      if (i + 1 < w.count && w.At(i + 1) == ' ') {
        if (!w.AddPiece(list, start, i)) return false;
        i += 2;
        start = i;
      } else {
        i += 1;
        if (i < w.count) i += w.Step(i);
      }
    } else {
      i++;
    }
  }
  return w.AddPiece(list, start, w.count);
}

// ---- paths ----------------------------------------------------------------

namespace {

// Gives a 0-based index, or -1 for none; callers convert it to the counts DeleteLeft and Truncate
// expect.
int LastSeparator(const CTextString& path) {
  const char* s = path.GetBuffer();
  for (int i = path.GetLength() - 1; i >= 0; i--)
    if (IsSeparator(s[i])) return i;
  return -1;
}

}  // namespace

void AddBackslash(CTextString& path) {
  int len = path.GetLength();
  // Paths of one character or none are left alone. "dir" becomes "dir/", and a path already ending
  // in either separator stays as it is.
  if (len > 1 && !IsSeparator(path.GetBuffer()[len - 1])) path.AppendChar('/');
}

void FileNamePart(CTextString& path) {
  int sep = LastSeparator(path);
  // The name starts at index sep + 1, which is 1-based position sep + 2: in "a/b.c" sep is 1 and
  // DeleteLeft(3) leaves "b.c". A path that ends in a separator becomes empty.
  if (sep >= 0) path.DeleteLeft(sep + 2);
}

void DirectoryPart(CTextString& path) {
  int sep = LastSeparator(path);
  if (sep < 0)
    path.Clear();
  else
    path.Truncate(sep + 1);
}

void DropExtension(CTextString& path) {
  int sep = LastSeparator(path);
  const char* s = path.GetBuffer();
  // Stopping at the separator keeps dots in directory names: "v1.2/name" is unchanged, and
  // "a.tar.gz" loses just ".gz".
  for (int i = path.GetLength() - 1; i > sep; i--) {
    if (s[i] == '.') {
      path.Truncate(i);
      return;
    }
  }
}

bool MakeAbsolute(CTextString& path, const char* currentDir) {
  const char* s = path.GetBuffer();
  int len = path.GetLength();
  // A drive letter or a leading separator makes the path absolute already, and it is returned
  // untouched even when currentDir is null.
  if ((len > 1 && s[1] == ':') || (len > 0 && IsSeparator(s[0]))) return true;
  if (!currentDir) return false;
  try {
    std::string base(currentDir);
    if (base.empty() || !IsSeparator(base.back())) base += '/';
    // Resolves the path part by part against the base. "../x/./f" in "/a/b" starts from "/a/b/",
    // drops to "/a/", adds "x/", skips "./" and ends as "/a/x/f".
    int start = 0;
    for (int i = 0; i < len; i++) {
      if (!IsSeparator(s[i])) continue;
      std::string part(s + start, (size_t)(i + 1 - start));
      start = i + 1;
      // `part` includes its separator, so a doubled separator has size 1, "./" size 2 and "../"
      // size 3.
      if (part.size() == 1 || (part.size() == 2 && part[0] == '.')) continue;
      if (part.size() == 3 && part[0] == '.' && part[1] == '.') {
        // Drop the base's last directory; at the root there is none to drop.
        size_t prev = base.size() >= 2 ? base.find_last_of("\\/", base.size() - 2) : std::string::npos;
        if (prev != std::string::npos) base.resize(prev + 1);
        continue;
      }
      base += part;
    }
    // What follows the last separator is taken as the file name and added unchanged.
    base.append(s + start, (size_t)(len - start));
    // The result is built apart because `s` points into the path's own block, and a failure then
    // leaves `path` as it was.
    CTextString made(base.c_str(), 0);
    if (made.GetCapacity() == 0) return false;
    return path.Copy(made);
  } catch (...) {
    return false;
  }
}

bool MakeAbsolute(CTextString& path) {
  const char* s = path.GetBuffer();
  int len = path.GetLength();
  if ((len > 1 && s[1] == ':') || (len > 0 && IsSeparator(s[0]))) return true;
  try {
    std::string dir(256, '\0');
    while (!getcwd(dir.data(), dir.size())) {
      // ERANGE means the buffer is too short for the directory, so it doubles from 256 bytes on;
      // any other error, or a buffer already above 1 MiB, gives up.
      if (errno != ERANGE || dir.size() > (1u << 20)) return false;
      dir.resize(dir.size() * 2);
    }
    dir.resize(strlen(dir.c_str()));
    return MakeAbsolute(path, dir.c_str());
  } catch (const std::bad_alloc&) {
    return false;
  }
}
