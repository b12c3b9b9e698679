// The file head and table head of a query result file, field by field, and
// the lock name of a result file (layout in queryhead.h).
#include "query/queryhead.h"

#include <cstring>
#include <new>

#include "dbcore/storage/byteorder.h"
#include "dbcore/util/textfunc.h"
#include "platform/cfile.h"

// The slots start at 0, which reads as "never searched"; a head for a search that is still to run
// needs them set to QUERY_SLOT_PENDING afterwards. Three slots give a head size of 38.
QUERY_FILEHEAD::QUERY_FILEHEAD(WORD slots)
    : m_cKind(QUERY_FILE_KIND),
      m_szMagic{'N', 'U', 'V'},
      m_nHeadSize(Size(slots)),
      m_nTableCount(0),
      m_nTotalRec(0),
      m_nTotalHit(0),
      m_nStringOffset(0),
      m_nStringLength(0),
      m_aTablePos(slots, 0) {}

QUERY_FILEHEAD* QUERY_FILEHEAD::New(WORD slots) { return new (std::nothrow) QUERY_FILEHEAD(slots); }

void QUERY_FILEHEAD::Init() {
  m_cKind = QUERY_FILE_KIND;
  memcpy(m_szMagic, "NUV", 3);
}

BOOL QUERY_FILEHEAD::IsValid() const {
  return m_cKind == QUERY_FILE_KIND && memcmp(m_szMagic, "NUV", 3) == 0;
}

// The slot count is derived from the head size, not from the vector, so it is already known after
// LoadFixed. A size below 26 gives 0 instead of wrapping around.
WORD QUERY_FILEHEAD::SearchedTableCount() const {
  return m_nHeadSize < QUERY_HEAD_FIXED ? 0 : static_cast<WORD>((m_nHeadSize - QUERY_HEAD_FIXED) / 4);
}

// Looking at the last slot is enough because slots are filled in order. With one table searched of
// three, the search is open while slot 2 is pending and over once it is 0.
BOOL QUERY_FILEHEAD::IsEnd() const {
  WORD slots = SearchedTableCount();
  if (slots == 0 || m_nTableCount == slots) return TRUE;
  // After LoadFixed alone the vector may be shorter than the head size says; the search then
  // counts as running, and the index below stays in range.
  if (m_aTablePos.size() < slots) return FALSE;
  return m_aTablePos[slots - 1] != QUERY_SLOT_PENDING;
}

void QUERY_FILEHEAD::Store(BYTE* out) const {
  out[0] = m_cKind;
  memcpy(out + 1, m_szMagic, 3);
  StoreLE32(out + 4, m_nHeadSize);
  StoreLE16(out + 8, m_nTableCount);
  StoreLE32(out + 10, m_nTotalRec);
  StoreLE32(out + 14, m_nTotalHit);
  StoreLE32(out + 18, m_nStringOffset);
  StoreLE32(out + 22, m_nStringLength);
  WORD slots = SearchedTableCount();
  // Writes as many slots as the head size promises, with 0 for those the vector lacks, so the
  // output always fills Size() bytes.
  for (WORD i = 0; i < slots; ++i)
    StoreLE32(out + QUERY_HEAD_FIXED + 4 * i, i < m_aTablePos.size() ? m_aTablePos[i] : 0);
}

std::vector<BYTE> QUERY_FILEHEAD::Store() const {
  std::vector<BYTE> out(Size(SearchedTableCount()));
  Store(out.data());
  return out;
}

void QUERY_FILEHEAD::LoadFixed(const BYTE* in) {
  m_cKind = in[0];
  memcpy(m_szMagic, in + 1, 3);
  m_nHeadSize = LoadLE32(in + 4);
  m_nTableCount = LoadLE16(in + 8);
  m_nTotalRec = LoadLE32(in + 10);
  m_nTotalHit = LoadLE32(in + 14);
  m_nStringOffset = LoadLE32(in + 18);
  m_nStringLength = LoadLE32(in + 22);
}

// Needs the head size from LoadFixed first; in points at the first slot, byte 26 of the stored
// head.
void QUERY_FILEHEAD::LoadSlots(const BYTE* in) {
  WORD slots = SearchedTableCount();
  m_aTablePos.assign(slots, 0);
  for (WORD i = 0; i < slots; ++i) m_aTablePos[i] = LoadLE32(in + 4 * i);
}

// ---- table head -------------------------------------------------------------

namespace {

// Copies name into a field of `width` bytes, cut to width - 1 bytes without
// splitting a two-byte character; the rest of the field is zero.
void CopyName(char* field, int width, const char* name) {
  memset(field, 0, width);
  if (!name) return;
  // strnlen stops at width, so a result equal to width means the name leaves no room for a
  // terminator. In a 60-byte field 59 bytes fit; a longer name is cut to 59, or to 58 when byte 59
  // would be the first half of a character.
  int length = static_cast<int>(strnlen(name, width));
  if (length >= width) length = ValidChineseStrLen(name, width - 1);
  memcpy(field, name, length);
}

}  // namespace

QUERY_TABLEHEAD::QUERY_TABLEHEAD()
    : m_szResName{}, m_szFullName{}, m_szAlias{}, m_nRecCount(0), m_nHitCount(0), m_reserved{} {}

void QUERY_TABLEHEAD::SetResName(const char* name) { CopyName(m_szResName, sizeof(m_szResName), name); }

void QUERY_TABLEHEAD::SetFullName(const char* name) {
  CopyName(m_szFullName, sizeof(m_szFullName), name);
}

void QUERY_TABLEHEAD::SetAlias(const char* name) { CopyName(m_szAlias, sizeof(m_szAlias), name); }

// Copies field by field to fixed offsets, so padding and the machine's byte order never reach the
// file.
void QUERY_TABLEHEAD::Store(BYTE* out) const {
  memcpy(out, m_szResName, 60);
  memcpy(out + 60, m_szFullName, 256);
  memcpy(out + 316, m_szAlias, 64);
  StoreLE32(out + 380, m_nRecCount);
  StoreLE32(out + 384, m_nHitCount);
  memcpy(out + 388, m_reserved, 20);
}

void QUERY_TABLEHEAD::Load(const BYTE* in) {
  memcpy(m_szResName, in, 60);
  memcpy(m_szFullName, in + 60, 256);
  memcpy(m_szAlias, in + 316, 64);
  // A file from outside may lack the terminators.
  m_szResName[59] = m_szFullName[255] = m_szAlias[63] = '\0';
  m_nRecCount = LoadLE32(in + 380);
  m_nHitCount = LoadLE32(in + 384);
  memcpy(m_reserved, in + 388, 20);
}

// ---- lock name ----------------------------------------------------------------

void FormLockedName(const char* path, CString& name) {
  // Works on a copy and assigns it last, so path may point into name's own text. "/db/a.qry"
  // becomes "-DB-A-QRY"; a null path gives an empty name.
  CString out(path ? path : "");
  int length = out.GetLength();
  char* bytes = out.GetBuffer(length);
  for (int i = 0; i < length; ++i) {
    char ch = bytes[i];
    bytes[i] = (ch == '\\' || ch == '/' || ch == '.' || ch == ':') ? '-' : UpperCase(ch);
  }
  out.ReleaseBuffer(length);
  name = out;
}

void SetLockedNameByFile(CFile& file, CString& name) {
  CFileStatus status;
  // Without a status there is no path to use, so name is emptied and keeps nothing from an earlier
  // call.
  if (!file.GetStatus(status)) {
    name.Empty();
    return;
  }
  FormLockedName(status.m_szFullName, name);
}
