// The text segmenter's options, its run splitting, the term tables it opens
// when searching, and the reading of field values. Term production is in
// segmenterterms.cpp.
#include "fulltext/index/textsegmenter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/text/charclass.h"

namespace {

// Information bytes 48..58 as indexes into the option array.
enum {
  OPT_DICTWORDS = 0,
  OPT_WIDE = 1,
  OPT_FOLD = 2,
  OPT_SINGLE = 3,
  OPT_BIGRAMS = 4,
  OPT_CONTINUE = 5,
  OPT_UNMATCHED = 6,
  OPT_LOWER = 7,
  OPT_DROPSYMBOLS = 8,
  OPT_JOIN = 9,
  OPT_ONELETTER = 10
};

// Copies the unit out instead of casting the pointer, because a text may begin at any address and
// a direct WCHAR read could be misaligned.
WCHAR UnitAt(const BYTE* p) {
  WCHAR u;
  memcpy(&u, p, 2);
  return u;
}

// Ignores the count of bytes left, so two readable bytes must remain at `text`; SplitRuns ensures
// this by rounding a wide text's limit down to an even number.
int ClassifyWide(const BYTE* text, int, int& charLen) {
  charLen = 2;
  return GetCharClassW(UnitAt(text));
}
int ClassifyWideQuery(const BYTE* text, int, int& charLen) {
  charLen = 2;
  return GetQueryCharClassW(UnitAt(text));
}

}  // namespace

CTextSegmenter::CTextSegmenter(CTextIndexCore* core, const TEXT_INDEX_INFO& info)
    : m_core(core),
      m_text(nullptr),
      m_size(0),
      m_cursor(0),
      m_runs(nullptr),
      m_runCount(0),
      m_runCapacity(0),
      m_curRun(0),
      m_runState(0),
      m_seen(),
      m_pendingCount(0),
      m_charTable(nullptr),
      m_wordTable(nullptr),
      m_tokenTable(nullptr),
      m_charTableFailed(false),
      m_wordTableFailed(false),
      m_tokenTableFailed(false) {
  // The order here must match the OPT_ indexes, since the code below reads m_opt by index; moving
  // one field would silently exchange two options.
  const BYTE bytes[11] = {info.dictWords,       info.wideText,  info.foldFullWidth, info.singleIdeographs,
                          info.ideographBigrams, info.continueLongest, info.unmatchedIdeograph, info.lowerCase,
                          info.dropSymbols,      info.joinLetters,     info.oneLetterPerTerm};
  memcpy(m_opt, bytes, sizeof m_opt);
  if (m_opt[OPT_BIGRAMS]) m_opt[OPT_SINGLE] = 0;
  if (!m_opt[OPT_DICTWORDS]) m_opt[OPT_CONTINUE] = m_opt[OPT_UNMATCHED] = 0;
  if (m_opt[OPT_DICTWORDS] && (m_opt[OPT_SINGLE] || m_opt[OPT_BIGRAMS])) m_opt[OPT_UNMATCHED] = 0;

  m_wide = m_opt[OPT_WIDE] != 0;
  m_unit = m_wide ? 2 : 1;
  // Without a core the segmenter counts as searching but has no tables; run splitting and field
  // values still work.
  DWORD mode = core ? core->GetMode() : TEXTCORE_SEARCH;
  m_indexing = mode == TEXTCORE_CREATE || mode == TEXTCORE_ADD;
  // Needs the adjusted options: if dictionary words, bigrams and unmatched ideographs are all
  // requested, the last is already cleared, so the result is 4 and not 2.
  m_unmatchedUnit = (m_opt[OPT_UNMATCHED] || m_opt[OPT_SINGLE]) ? 2 : m_opt[OPT_BIGRAMS] ? 4 : 0;
  m_bigramStep = m_opt[OPT_BIGRAMS] ? (m_indexing ? 2 : 4) : 0;
  m_longestLetter = m_opt[OPT_FOLD] ? 32 : 16;
  m_letterWord = m_wide ? 32 : 16;

  if (m_indexing && core) {
    m_charTable = core->GetCharTable();
    m_wordTable = core->GetWordTable();
    m_tokenTable = core->GetTokenTable();
  }

  // The joining characters, a zero-terminated string in the text's width
  // inside the 20-byte field.
  memset(m_joinChars, 0, sizeof m_joinChars);
  // The array is two bytes longer than the field and was cleared first, so even a completely
  // filled field ends with a zero in either width.
  memcpy(m_joinChars, info.joinChars, TEXT_INDEX_JOINCHARS_SIZE);
  memset(m_joinCharsW, 0, sizeof m_joinCharsW);
  for (int i = 0; i < TEXT_INDEX_JOINCHARS_SIZE / 2; i++) {
    WCHAR u = UnitAt(reinterpret_cast<const BYTE*>(info.joinChars) + 2 * i);
    // Bytes behind the terminator are not taken over. The loop leaves the array's extra last unit
    // at zero, so the string stays terminated when the field is full.
    if (!u) break;
    m_joinCharsW[i] = u;
  }
}

// Frees only the run list; the term tables belong to the core.
CTextSegmenter::~CTextSegmenter() { free(m_runs); }

// ---- binding a text --------------------------------------------------------

bool CTextSegmenter::StartText(const void* text, int size) { return Start(text, size, false); }
bool CTextSegmenter::StartQuery(const void* text, int size) { return Start(text, size, true); }

// Resets the state left by the previous text, splits the new one and, when searching, opens
// tables. A null text or a size of zero or less is bound as an empty text and still succeeds.
bool CTextSegmenter::Start(const void* text, int size, bool query) {
  m_text = static_cast<const BYTE*>(text);
  m_size = (text && size > 0) ? size : 0;
  m_pendingCount = 0;
  m_runState = 0;
  m_curRun = 0;
  m_runCount = 0;
  // The list is allocated once and reused by later texts, so only the count is reset, not the
  // capacity.
  if (!m_runs) {
    m_runs = static_cast<TEXT_RUN*>(malloc(sizeof(TEXT_RUN) * SEGMENTER_RUN_STEP));
    if (!m_runs) {
      m_text = nullptr;
      m_size = m_cursor = 0;
      return false;
    }
    m_runCapacity = SEGMENTER_RUN_STEP;
  }
  // The narrow classifiers look at two bytes at most: the bytes left say
  // whether the second is there.
  CLASSIFY classify = m_wide ? (query ? ClassifyWideQuery : ClassifyWide) : (query ? GetQueryCharClass : GetCharClass);
  if (SplitRuns(classify) < 0) {
    m_text = nullptr;
    m_size = m_cursor = 0;
    m_runCount = 0;
    return false;
  }
  // No runs: the cursor stands at the end and nothing is produced.
  m_cursor = m_runCount ? m_runs[0].start : m_size;
  // Must follow SplitRuns, which fills m_seen; that array decides which tables are opened.
  if (!m_indexing) OpenSearchTables(query);
  return true;
}

void CTextSegmenter::SetFieldText(const void* text, int size) {
  m_text = static_cast<const BYTE*>(text);
  m_size = (text && size > 0) ? size : 0;
  m_cursor = 0;
  m_curRun = 0;
  m_runState = 0;
  m_pendingCount = 0;
}

// Appends an open run, whose end SplitRuns fills in later. Growing may move the list, so a pointer
// taken from GetRuns must not be kept across the next Start.
bool CTextSegmenter::AddRun(LONG start, BYTE charClass) {
  if (m_runCount == m_runCapacity) {
    size_t bigger = (size_t)m_runCapacity + SEGMENTER_RUN_STEP;
    // The result goes into a separate pointer because a failed realloc leaves the old block
    // allocated; m_runs must keep it for reuse and for the destructor.
    void* grown = realloc(m_runs, sizeof(TEXT_RUN) * bigger);
    if (!grown) return false;
    m_runs = static_cast<TEXT_RUN*>(grown);
    m_runCapacity = (int)bigger;
  }
  m_runs[m_runCount++] = TEXT_RUN{start, -1, charClass};
  m_seen[charClass & 7] = true;
  return true;
}

bool CTextSegmenter::IsJoining(const BYTE* ch) const {
  return m_wide ? IsJoinCharW(UnitAt(ch), m_joinCharsW) : IsJoinChar(ch, m_joinChars);
}

// The runs of the bound text; -1 when the list cannot grow.
int CTextSegmenter::SplitRuns(CLASSIFY classify) {
  memset(m_seen, 0, sizeof m_seen);
  // A wide text's odd last byte is no unit.
  LONG limit = m_wide ? (m_size & ~1) : m_size;
  int prev = CHARCLASS_NONE;
  LONG pos = 0;
  while (pos < limit) {
    int len;
    int cls = classify(m_text + pos, limit - pos, len);
    // For "a.b" the cursor jumps from 1 to 3 past both characters, and the open run later closes
    // as 0 to 2. In "a." or "a..b" no class-3 character follows the first dot, so it starts a run
    // of its own. A joined character does not enter m_seen.
    if (m_opt[OPT_JOIN] && cls == CHARCLASS_OTHER && prev == CHARCLASS_ALNUM && IsJoining(m_text + pos) &&
        pos + len < limit) {
      int nextLen;
      if (classify(m_text + pos + len, limit - pos - len, nextLen) == CHARCLASS_ALNUM) {
        pos += len + nextLen;
        continue;
      }
    }
    if (cls == prev) {
      pos += len;
      continue;
    }
    if (prev != CHARCLASS_NONE) m_runs[m_runCount - 1].end = pos - 1;
    // A separator forgets the previous class, so the next character opens a new run even if its
    // class is the same: "ab cd" gives 0 to 1 and 3 to 4.
    if (cls == CHARCLASS_LINEBREAK || cls == CHARCLASS_SPACE) {
      prev = CHARCLASS_NONE;
    } else {
      if (!AddRun(pos, (BYTE)cls)) return -1;
      prev = cls;
    }
    pos += len;
  }
  // Closes the run still open when the text does not end in a separator.
  if (prev != CHARCLASS_NONE) m_runs[m_runCount - 1].end = limit - 1;
  return m_runCount;
}

// Searching: the tables that the runs need, opened once and given to the
// core. A table that does not open stays absent; its terms are not found.
void CTextSegmenter::OpenSearchTables(bool query) {
  if (!m_core) return;
  bool wide = m_wide;
  if (m_seen[CHARCLASS_IDEOGRAPH]) {
    // Asks the core first, since it may already hold the table; a new one is loaded only if the
    // options need it.
    m_charTable = m_core->GetCharTable();
    if (m_opt[OPT_SINGLE] && !m_charTable && !m_charTableFailed) {
      CCharTable* table = new (std::nothrow) CCharTable();
      if (table && table->Load(m_core->GetDicPath().GetBuffer(), false)) {
        m_core->SetCharTable(table);
        m_charTable = table;
      } else {
        // Also reached when the allocation failed; deleting a null pointer does nothing. The flag
        // lasts for the segmenter's lifetime, so later texts do not repeat the attempt.
        delete table;
        m_charTableFailed = true;
      }
    }
    m_wordTable = m_core->GetWordTable();
    if ((m_opt[OPT_DICTWORDS] || m_opt[OPT_BIGRAMS]) && !m_wordTable && !m_wordTableFailed) {
      CDict_HashTable* table = new (std::nothrow) CDict_HashTable(m_core->GetCdcPath().GetBuffer(), false, false, true, wide);
      if (table && table->IsOpen() && table->LoadHash()) {
        m_core->SetWordTable(table);
        m_wordTable = table;
      } else {
        delete table;
        m_wordTableFailed = true;
      }
    }
  }
  bool tokens = m_seen[CHARCLASS_FULLALNUM] || m_seen[CHARCLASS_FULLSYMBOL] || m_seen[CHARCLASS_ALNUM] ||
                m_seen[CHARCLASS_OTHER] || (query && m_seen[CHARCLASS_WILDCARD]);
  if (tokens) {
    m_tokenTable = m_core->GetTokenTable();
    if (!m_tokenTable && !m_tokenTableFailed) {
      CDict_HashTable* table = new (std::nothrow) CDict_HashTable(m_core->GetEdcPath().GetBuffer(), false, false, true, wide);
      if (table && table->IsOpen() && table->LoadHash()) {
        m_core->SetTokenTable(table);
        m_tokenTable = table;
      } else {
        delete table;
        m_tokenTableFailed = true;
      }
    }
  }
}

// ---- field values ----------------------------------------------------------

// Bytes of the character at `pos` of the bound text (0 at the end).
int CTextSegmenter::CharLength(LONG pos) const {
  // Returns 0 for a wide text's odd last byte too, which ends NextValue's loop. In a narrow text,
  // a byte of 0x80 or more with nothing after it counts as one byte.
  LONG left = m_size - pos;
  if (left <= 0) return 0;
  if (m_wide) return left >= 2 ? 2 : 0;
  return (m_text[pos] >= 0x80 && left > 1) ? 2 : 1;
}

bool CTextSegmenter::IsSplitChar(const TEXT_FIELD_ITEM& item, LONG pos, int len) const {
  const BYTE* set = reinterpret_cast<const BYTE*>(item.splitChars);
  if (m_wide) {
    WCHAR u = UnitAt(m_text + pos);
    for (int i = 0; i < TEXT_FIELD_NAME_SIZE && set[i]; i++)
      if (set[i] < 0x80 && u == set[i]) return true;
    return false;
  }
  // The set is GBK text: compare whole characters.
  for (int i = 0; i < TEXT_FIELD_NAME_SIZE && set[i];) {
    // A high byte directly before the terminator counts as one byte, so the scan cannot step over
    // the zero.
    int setLen = (set[i] >= 0x80 && i + 1 < TEXT_FIELD_NAME_SIZE && set[i + 1]) ? 2 : 1;
    // Lengths are compared first because the second byte of a GBK character can have an ASCII
    // value and must not match a one-byte separator.
    if (setLen == len && memcmp(set + i, m_text + pos, (size_t)len) == 0) return true;
    i += setLen;
  }
  return false;
}

bool CTextSegmenter::NextValue(const TEXT_FIELD_ITEM& item, BYTE* out, int* length) {
  LONG limit = (LONG)(item.fieldWidth < SEGMENTER_VALUE_MAXLEN ? item.fieldWidth : SEGMENTER_VALUE_MAXLEN);
  int n = 0;
  while (int len = CharLength(m_cursor)) {
    // Checked before copying, so a double-byte character is never cut: with width 3, "甲乙" yields
    // "甲" and leaves "乙" at the cursor.
    if (n + len > limit) break;  // the rest of the text is the next value
    const BYTE* ch = m_text + m_cursor;
    bool lineBreak = m_wide ? (UnitAt(ch) == '\r' || UnitAt(ch) == '\n') : (*ch == '\r' || *ch == '\n');
    if (lineBreak) {
      m_cursor += len;
      continue;
    }
    // The test of n makes a leading separator ordinary text, so "x;;y" gives "x" and ";y".
    if (item.multiValue && n > 0 && IsSplitChar(item, m_cursor, len)) {
      m_cursor += len;
      break;
    }
    memcpy(out + n, ch, (size_t)len);
    n += len;
    m_cursor += len;
  }
  // A single-valued field has one value.
  if (!item.multiValue) m_cursor = m_size;
  // n is at most 500, so the zeros land no further than index 501, the last byte of the buffer.
  out[n] = out[n + 1] = 0;
  if (length) *length = n;
  return n > 0;
}
