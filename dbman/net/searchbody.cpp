/*
 * Moves the request and reply bodies of searches, attached results, ODBC sources and base
 * information through a CArchive. Each Serialize holds both directions, so the write and read
 * branches must name the same fields in the same order. Every one sets a load limit before
 * touching the archive, and the bodies with a list also check the count before the loop that fills
 * it. The base information differs: it is packed into a fixed block through a small cursor, which
 * keeps the wire form independent of the struct's layout in memory.
 */
#include "dbman/net/searchbody.h"

#include <memory>

#include "dbman/net/bodyio.h"
#include "platform/carchive.h"
#include "query/odbc/odbccatalog.h"

IMPLEMENT_DYNAMIC(CSearch, CObject)
IMPLEMENT_DYNAMIC(CMultiSearch, CObject)
IMPLEMENT_DYNAMIC(CAttachFile, CObject)
IMPLEMENT_DYNAMIC(COpenQuery, CObject)
IMPLEMENT_DYNAMIC(CGetDSN, CObject)
IMPLEMENT_DYNAMIC(CCreateODBC, CObject)
IMPLEMENT_DYNAMIC(CDBInfoReply, CObject)

namespace {

// Little-endian fields in and out of a fixed block.
class CBlockCursor {
 public:
  // The cursor neither owns the block nor knows its size; the widths passed to it must add up to
  // no more than the block holds.
  explicit CBlockCursor(BYTE* block) : m_p(block) {}
  void Put(ULONGLONG v, int width) {
    // The lowest byte goes first: 0x1234 with width 2 is stored as 0x34, 0x12.
    for (int i = 0; i < width; i++) *m_p++ = (BYTE)(v >> (8 * i));
  }
  ULONGLONG Get(int width) {
    ULONGLONG v = 0;
    // The byte is widened before the shift because width 8 shifts by up to 56 bits, more than an
    // int can hold.
    for (int i = 0; i < width; i++) v |= (ULONGLONG)*m_p++ << (8 * i);
    return v;
  }
  // Takes 2 + 5 * 2 + 4 = 16 bytes; GetTime must read the parts in this same order.
  void PutTime(const CLiTime& t) {
    Put((WORD)t.m_nYear, 2);
    for (WORD part : {t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond}) Put(part, 2);
    Put((DWORD)t.m_nMilliSecond, 4);
  }
  void GetTime(CLiTime& t) {
    // The cast to short brings the sign back: a year of -1 travels as 0xFFFF and is read as -1
    // rather than 65535.
    t.m_nYear = (short)Get(2);
    for (WORD* part : {&t.m_nMonth, &t.m_nDay, &t.m_nHour, &t.m_nMinute, &t.m_nSecond}) *part = (WORD)Get(2);
    t.m_nMilliSecond = (LONG)(DWORD)Get(4);
  }

 private:
  BYTE* m_p;
};

}  // namespace

void CSearch::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strFields << m_strExpression << m_dwFlags << m_dwTarget << m_dwLast;
  else
    ar >> m_strFields >> m_strExpression >> m_dwFlags >> m_dwTarget >> m_dwLast;
}

CMultiSearch::CMultiSearch(const CStringList& tables, const char* fields, const char* expression, DWORD flags,
                           DWORD last)
    : m_strFields(fields != nullptr ? fields : ""), m_strExpression(expression != nullptr ? expression : ""),
      m_dwFlags(flags), m_dwLast(last) {
  // The paths are appended in the caller's order, which is also the order in which they are
  // written.
  POSITION pos = tables.GetHeadPosition();
  while (pos != nullptr) m_tables.AddTail(tables.GetNext(pos));
}

void CMultiSearch::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    // The count goes ahead of the paths because the reader needs it to know how many strings
    // follow.
    ar << m_strFields << m_strExpression << m_dwFlags << m_dwLast << (DWORD)m_tables.GetCount();
    POSITION pos = m_tables.GetHeadPosition();
    while (pos != nullptr) ar << m_tables.GetNext(pos);
    return;
  }
  DWORD n = 0;
  ar >> m_strFields >> m_strExpression >> m_dwFlags >> m_dwLast >> n;
  DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
  // Emptied first, so that reading into an object already used does not add to its old paths. A
  // count refused above leaves the old list in place.
  m_tables.RemoveAll();
  for (DWORD i = 0; i < n; i++) {
    CString path;
    ar >> path;
    m_tables.AddTail(path);
  }
}

void CAttachFile::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_dwFlags;
  else
    ar >> m_strPath >> m_dwFlags;
}

void COpenQuery::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwIndex;
  else
    ar >> m_dwIndex;
}

void CGetDSN::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwKind;
  else
    ar >> m_dwKind;
}

CCreateODBC::~CCreateODBC() {
  // A description supplied by the caller is left for the caller to delete.
  if (m_bOwned) delete m_pInfo;
}

void CCreateODBC::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    // Thrown before the flags are written, so a body without a description puts nothing into the
    // archive.
    if (m_pInfo == nullptr) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
    ar << m_dwFlags;
    m_pInfo->Serialize(ar);
    return;
  }
  ar >> m_dwFlags;
  // The description's own form, read here so that the table count is
  // checked before any table is made.
  auto info = std::make_unique<CODIInfo>();
  // Read into a temporary object held by a unique_ptr: an exception part way frees it and leaves
  // the description in m_pInfo unchanged.
  info->m_dsn.Serialize(ar);
  DWORD tables = 0;
  ar >> tables;
  DBCheckCount(ar, tables, DBBODY_MAX_ITEMS);
  for (DWORD i = 0; i < tables; i++) {
    CTableItem item;
    item.Serialize(ar);
    info->m_tables.Add(item);
  }
  ar >> info->m_strTable >> info->m_strInfoPath >> info->m_strColumns >> info->m_strFilter >> info->m_strExtra;
  // Without a description the object takes over the new one and its deletion. Otherwise the
  // existing one is filled in place, so the caller's pointer stays valid and m_bOwned keeps its
  // value.
  if (m_pInfo == nullptr) {
    m_pInfo = info.release();
    m_bOwned = TRUE;
  } else {
    m_pInfo->CopyFrom(*info);
  }
}

CDBInfoReply::CDBInfoReply() : m_info() {}

void CDBInfoReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // The block starts uninitialised, so the writes below must cover all of it: the numbers take 60
  // bytes and the two times 16 each, 92 together.
  BYTE block[DBBODY_DBINFO_SIZE];
  tagDBInfo& i = m_info;
  if (ar.IsStoring()) {
    CBlockCursor c(block);
    c.Put(i.TotalField, 2);
    c.Put(i.TotalRec, 4);
    c.Put(i.DeletedRec, 4);
    c.Put(i.DBSize, 4);
    c.Put(i.RecBlockSize, 4);
    c.Put(i.IndexSize, 8);
    c.Put(i.FieldIndexCount, 2);
    c.Put(i.FieldIndexSize, 4);
    c.Put(i.CodeIndexCount, 2);
    c.Put(i.CodeIndexSize, 4);
    c.Put(i.FullTextIndex, 1);
    c.Put(i.FullTextSize, 8);
    c.Put(i.FullTextCount, 4);
    c.Put(i.FullTextRec, 4);
    c.Put(i.LevelIndex, 1);
    c.Put(i.LevelIndexSize, 4);
    c.PutTime(i.ModifyDate);
    c.PutTime(i.CreateDate);
    ar.Write(block, DBBODY_DBINFO_SIZE);
    return;
  }
  // The whole block is read before any field is assigned, so an exception from the read leaves
  // m_info as it was.
  DBReadWhole(ar, block, DBBODY_DBINFO_SIZE);
  CBlockCursor c(block);
  i.TotalField = (WORD)c.Get(2);
  i.TotalRec = (DWORD)c.Get(4);
  i.DeletedRec = (DWORD)c.Get(4);
  i.DBSize = (DWORD)c.Get(4);
  i.RecBlockSize = (DWORD)c.Get(4);
  i.IndexSize = c.Get(8);
  i.FieldIndexCount = (WORD)c.Get(2);
  i.FieldIndexSize = (DWORD)c.Get(4);
  i.CodeIndexCount = (WORD)c.Get(2);
  i.CodeIndexSize = (DWORD)c.Get(4);
  i.FullTextIndex = (BYTE)c.Get(1);
  i.FullTextSize = c.Get(8);
  i.FullTextCount = (DWORD)c.Get(4);
  i.FullTextRec = (DWORD)c.Get(4);
  i.LevelIndex = (BYTE)c.Get(1);
  i.LevelIndexSize = (DWORD)c.Get(4);
  c.GetTime(i.ModifyDate);
  c.GetTime(i.CreateDate);
}
