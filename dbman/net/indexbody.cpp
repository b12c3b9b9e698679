/*
 * Turns the index, sort and word-list requests and replies of the database protocol into archive
 * bytes and back. A single Serialize per body does both directions, branching on IsStoring, and
 * sets a load limit before it touches the archive. The archive carries no field names, so the
 * storing and loading branches must keep the same order and widths. Derived bodies call their
 * base's Serialize at a fixed place in that order, so a change to a base also moves the bytes of
 * the bodies built on it. Variable lists are checked against a cap before their entries are read.
 */
#include "dbman/net/indexbody.h"

#include <cstring>

#include "dbman/net/bodyio.h"
#include "platform/carchive.h"

// The second argument must be the direct base class, since the runtime type test climbs this
// chain: CStartIndexSort names CIndexType, not CObject.
IMPLEMENT_DYNAMIC(CCreateFieldIndex, CObject)
IMPLEMENT_DYNAMIC(CCreateCodeIndex, CObject)
IMPLEMENT_DYNAMIC(CDeEn_Crypt, CCreateFieldIndex)
IMPLEMENT_DYNAMIC(CIndexFieldsReply, CDBError)
IMPLEMENT_DYNAMIC(CSetSortType, CObject)
IMPLEMENT_DYNAMIC(CIndexType, CObject)
IMPLEMENT_DYNAMIC(CIndexInfoReply, CDBError)
IMPLEMENT_DYNAMIC(CStartIndexSort, CIndexType)
IMPLEMENT_DYNAMIC(CGetIndexItem, CObject)
IMPLEMENT_DYNAMIC(CSortItemsReply, CDBError)
IMPLEMENT_DYNAMIC(CGetRecordIndexItem, CObject)
IMPLEMENT_DYNAMIC(CGetWordHeadInfo, CObject)
IMPLEMENT_DYNAMIC(CWordHeadInfoReply, CObject)
IMPLEMENT_DYNAMIC(CGetSomeWords, CObject)
IMPLEMENT_DYNAMIC(CTextIndexAction, CObject)
IMPLEMENT_DYNAMIC(CSaveAsTextIndex, CObject)
IMPLEMENT_DYNAMIC(CUserCodeString, CDBError)

namespace {

// Appends and does not clear, so it suits the constructors, where the array is still empty. A null
// source or a count of 0 or less adds nothing.
void Fill(CWordArray& words, const WORD* from, int n) {
  for (int i = 0; from != nullptr && i < n; i++) words.Add(from[i]);
}

// The item passes through a fixed block in both directions, so its size in the archive does not
// depend on how the compiler lays out CIndexItem.
void SerializeItem(CArchive& ar, CIndexItem& item) {
  BYTE block[INDEXITEM_SIZE];
  if (ar.IsStoring()) {
    item.Store(block);
    ar.Write(block, INDEXITEM_SIZE);
  } else {
    DBReadWhole(ar, block, INDEXITEM_SIZE);
    item.Load(block);
  }
}

}  // namespace

// ---- index creation ---------------------------------------------------------------

CCreateFieldIndex::CCreateFieldIndex(const WORD* first, int n, const WORD* second, int m) {
  Fill(m_first, first, n);
  // With three fields and a second list but no m, both counts are 3; without a second list they
  // are 3 and 0, whatever m says.
  Fill(m_second, second, second == nullptr ? 0 : (m < 0 ? n : m));
}

void CCreateFieldIndex::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  WORD n = 0, m = 0;
  if (ar.IsStoring()) {
    // A cut list would build an index over other fields than asked.
    DBCheckCount(ar, (DWORD)m_first.GetSize(), DBBODY_MAX_FIELDLIST);
    DBCheckCount(ar, (DWORD)m_second.GetSize(), DBBODY_MAX_FIELDLIST);
    // Narrowed to WORD only after the checks above: 65537 entries would otherwise be announced as
    // 1.
    n = (WORD)m_first.GetSize();
    m = (WORD)m_second.GetSize();
    ar << n << m;
  } else {
    ar >> n >> m;
  }
  // Both counts come before either list, so the second list starts after n WORDs. The cap applies
  // again here because a loaded count comes from the sender.
  DBSerializeWords(ar, m_first, n, DBBODY_MAX_FIELDLIST);
  DBSerializeWords(ar, m_second, m, DBBODY_MAX_FIELDLIST);
}

CCreateCodeIndex::CCreateCodeIndex(const WORD* fields, const CStringList& patterns) {
  POSITION pos = patterns.GetHeadPosition();
  while (pos != nullptr) m_patterns.AddTail(patterns.GetNext(pos));
  // The length is taken from the copied names, so this must follow the loop. A null `fields`
  // leaves the array empty, and storing then throws if there are names.
  Fill(m_fields, fields, (int)m_patterns.GetCount());
}

void CCreateCodeIndex::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // One field number per name: a writer short of numbers has no body to send.
  if (ar.IsStoring() && m_fields.GetSize() < m_patterns.GetCount())
    AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
  // Names go first because the field numbers have no count of their own: three names loaded here
  // mean three WORDs read next.
  DBSerializeStringList(ar, m_patterns);
  DBSerializeWords(ar, m_fields, (DWORD)m_patterns.GetCount(), DBBODY_MAX_ITEMS);
}

CDeEn_Crypt::CDeEn_Crypt(const WORD* decipher, int n, const WORD* encipher, int m, const CStringList* keys)
    : CCreateFieldIndex(decipher, n, encipher, m) {
  if (keys == nullptr) return;
  POSITION pos = keys->GetHeadPosition();
  while (pos != nullptr) m_keys.AddTail(keys->GetNext(pos));
}

void CDeEn_Crypt::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // The two field lists come first and the keys after them; the base call reads exactly its own
  // part and leaves the archive at the key list.
  CCreateFieldIndex::Serialize(ar);
  DBSerializeStringList(ar, m_keys);
}

CIndexFieldsReply::CIndexFieldsReply(WORD code, const char* message, const WORD* fields, int n)
    : CDBError(code, message) {
  Fill(m_fields, fields, n);
}

void CIndexFieldsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  // Matters for storing only; when loading, the count from the archive replaces it.
  WORD n = (WORD)m_fields.GetSize();
  if (ar.IsStoring())
    ar << n;
  else
    ar >> n;
  DBSerializeWords(ar, m_fields, n, DBBODY_MAX_FIELDS);
}

// ---- sort orders -------------------------------------------------------------------

void CSetSortType::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wKind << m_nDecrease << m_nShowCode << m_wMainField;
  else
    ar >> m_wKind >> m_nDecrease >> m_nShowCode >> m_wMainField;
}

void CIndexType::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wKind << m_wField;
  else
    ar >> m_wKind >> m_wField;
}

void CIndexInfoReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  BYTE block[INDEX_INFO_SIZE];
  if (ar.IsStoring()) {
    // Store and Load define the layout of the block; this body only moves it whole, after the
    // error part.
    m_info.Store(block);
    ar.Write(block, INDEX_INFO_SIZE);
  } else {
    DBReadWhole(ar, block, INDEX_INFO_SIZE);
    m_info.Load(block);
  }
}

CStartIndexSort::CStartIndexSort(WORD kind, WORD field, const CPtrList* keys, DWORD flag)
    : CIndexType(kind, field), m_dwFlag(flag) {
  if (keys == nullptr) return;
  POSITION pos = keys->GetHeadPosition();
  while (pos != nullptr) {
    auto* item = static_cast<const CIndexItem*>(keys->GetNext(pos));
    // Null pointers are skipped, so the count sent can be smaller than the caller's list. The
    // items are copied, so the body does not keep the caller's pointers.
    if (item != nullptr) m_items.push_back(*item);
  }
}

void CStartIndexSort::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CIndexType::Serialize(ar);
  DWORD n = (DWORD)m_items.size();
  if (ar.IsStoring()) {
    ar << m_dwFlag << n;
    for (CIndexItem& item : m_items) SerializeItem(ar, item);
    return;
  }
  ar >> m_dwFlag >> n;
  // Checked before the loop, so a huge count is refused instead of growing the vector item by
  // item.
  DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
  // Loading into a body that already holds items replaces them rather than appending.
  m_items.clear();
  for (DWORD i = 0; i < n; i++) {
    CIndexItem item;
    SerializeItem(ar, item);
    m_items.push_back(item);
  }
}

void CGetIndexItem::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwFirst << m_dwSecond << m_dwCount;
  else
    ar >> m_dwFirst >> m_dwSecond >> m_dwCount;
}

void CSortItemsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  DWORD held = m_pItems != nullptr ? (DWORD)m_pItems->GetCount() : 0;
  if (ar.IsStoring()) {
    // The smaller of the two counts wins: 10 asked with 4 in the list sends 4, and the loop never
    // steps past the end of the list.
    DWORD n = m_dwCount < held ? m_dwCount : held;
    ar << n;
    POSITION pos = m_pItems != nullptr ? m_pItems->GetHeadPosition() : nullptr;
    for (DWORD i = 0; i < n; i++) SerializeItem(ar, *static_cast<CIndexItem*>(m_pItems->GetNext(pos)));
    return;
  }
  DWORD n = 0;
  ar >> n;
  // With a list of 20 items a count of 21 is refused, and an empty list accepts only 0. Without a
  // list the general item cap applies.
  DBCheckCount(ar, n, m_pItems != nullptr && held < DBBODY_MAX_ITEMS ? held : DBBODY_MAX_ITEMS);
  POSITION pos = m_pItems != nullptr ? m_pItems->GetHeadPosition() : nullptr;
  for (DWORD i = 0; i < n; i++) {
    CIndexItem scratch;
    // A null entry in the list, or no list at all, still consumes one item from the archive into
    // scratch; skipping the read would shift the items after it.
    auto* item = pos != nullptr ? static_cast<CIndexItem*>(m_pItems->GetNext(pos)) : nullptr;
    SerializeItem(ar, item != nullptr ? *item : scratch);
  }
  // Set after the last item: if a read throws midway, the old count stays, though the items
  // already read have overwritten the caller's.
  m_dwCount = n;
}

// ---- full-text entry and word lists --------------------------------------------

void CGetRecordIndexItem::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwKind << m_dwKey << m_dwFirst << m_dwCapacity << m_dwNoEntries;
  else
    ar >> m_dwKind >> m_dwKey >> m_dwFirst >> m_dwCapacity >> m_dwNoEntries;
}

void CGetWordHeadInfo::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strWord << m_dwKind << m_dwKey << m_dwFlag;
  else
    ar >> m_strWord >> m_dwKind >> m_dwKey >> m_dwFlag;
}

CWordHeadInfoReply::CWordHeadInfoReply() : m_info() {}

void CWordHeadInfoReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  BYTE block[DBBODY_WORDHEAD_SIZE];
  if (ar.IsStoring()) {
    DWORD words = m_info.dwWordCount;
    // Low byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
    // Building the block by hand also keeps struct padding out of it.
    for (int i = 0; i < 4; i++) block[i] = (BYTE)(words >> (8 * i));
    block[4] = m_info.cFlag;
    memcpy(block + 5, m_info.szFileName, WORDHEAD_NAMELEN);
    ar.Write(block, DBBODY_WORDHEAD_SIZE);
    return;
  }
  DBReadWhole(ar, block, DBBODY_WORDHEAD_SIZE);
  // The casts come before the shifts, because a BYTE promotes to signed int and a top bit shifted
  // by 24 would land in its sign.
  m_info.dwWordCount = (DWORD)block[0] | (DWORD)block[1] << 8 | (DWORD)block[2] << 16 | (DWORD)block[3] << 24;
  m_info.cFlag = block[4];
  memcpy(m_info.szFileName, block + 5, WORDHEAD_NAMELEN);
  // A name that fills all 64 bytes loses its last one, so code that treats it as a C string stops
  // inside the field.
  m_info.szFileName[WORDHEAD_NAMELEN - 1] = 0;
}

void CGetSomeWords::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strWord << m_dwStart << m_dwCapacity;
  else
    ar >> m_strWord >> m_dwStart >> m_dwCapacity;
}

// ---- full-text index actions and coded texts -----------------------------------

void CTextIndexAction::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwFlags;
  else
    ar >> m_dwFlags;
}

// Null paths become empty strings, so the receiver cannot tell a path left out from an empty one.
CSaveAsTextIndex::CSaveAsTextIndex(const char* path, const char* current, const char* append, const char* merge)
    : m_strPath(path != nullptr ? path : ""), m_strCurrent(current != nullptr ? current : ""),
      m_strAppend(append != nullptr ? append : ""), m_strMerge(merge != nullptr ? merge : "") {}

void CSaveAsTextIndex::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // Four strings in a row: swapping two in one branch would still load without error, but with the
  // paths exchanged.
  if (ar.IsStoring())
    ar << m_strPath << m_strCurrent << m_strAppend << m_strMerge;
  else
    ar >> m_strPath >> m_strCurrent >> m_strAppend >> m_strMerge;
}

void CUserCodeString::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wField << m_strText;
  else
    ar >> m_wField >> m_strText;
  // Here the error part comes last, unlike the replies above that begin with it; moving it would
  // break the body for the other side.
  CDBError::Serialize(ar);
}
