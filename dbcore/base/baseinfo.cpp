// The base header at run time: reading and checking it with the internal
// indexes, the check after an interrupted write, writing it back when it
// changed, the full-text settings kept in it and in the environment, the
// base summary GetDBInfo, and the archive form of a base (mask table below).
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"
#include "dbcore/base/textparam.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/pathfunc.h"

// ---- reading ------------------------------------------------------------------------

DBERROR CBase::ReadBaseInfo() {
  // The raw bytes are kept beside the decoded record because both the header check and m_headSeen
  // work on the stored form.
  BYTE bytes[BASEHEAD_SIZE];
  m_file.Seek(0, CFile::begin);
  if (!m_file.ReadBlock(BLOCK_TAG_BASEHEAD, bytes, BASEHEAD_SIZE)) {
    SetError("不能读取文件头信息");
    return DBERROR_FILE;
  }
  // Copied before anything below adjusts the header, so m_headSeen shows what the file holds and
  // not what memory holds.
  memcpy(m_headSeen, bytes, BASEHEAD_SIZE);
  m_pHead->Decode(bytes);
  // The text-index bit is not taken over from the file; a set bit in memory has been put there
  // after this read.
  m_pHead->dwFlag &= ~DBFLAG_TEXTINDEX;
  // The header is already decoded when the check fails, so after such an error the contents of
  // m_pHead must not be relied on.
  DBERROR check = CheckBaseHead(bytes);
  if (check != DBERROR_NULL) return FormError(check);
  // An unreadable environment leaves only an error text and the open goes on, whereas an index
  // head that cannot be read ends it.
  if (!m_pEnv->ReadEnv(&m_file, BLOCK_TAG_BASEENV, m_pHead->dwEnvAddress, m_pHead->wEnvSize))
    SetError("读取环境块出错");
  // Raised in memory only, for example from 0 to 32; the file gets the new value with a later
  // header write.
  if (m_pHead->dwMinCompress < BASEHEAD_MINCOMPRESS) m_pHead->dwMinCompress = BASEHEAD_MINCOMPRESS;
  if (m_pSpaceIndex) m_pSpaceIndex->m_nFileEnd = m_pHead->dwFileLength;

  // Address 0 means that the file has no such index, which is no error. The same holds for the
  // three indexes below.
  if (m_pHead->dwExtNoIndex && m_pExtNoIndex && !m_pExtNoIndex->ReadHead(&m_file, m_pHead->dwExtNoIndex)) {
    SetError("不能打开外部号索引");
    return DBERROR_INDEX;
  }
  if (m_pHead->dwIntNoIndex && m_pIntNoIndex) {
    if (!m_pIntNoIndex->ReadHead(&m_file, m_pHead->dwIntNoIndex)) {
      SetError("不能打开内部号索引");
      return DBERROR_INDEX;
    }
    // The 8 bytes after the item's head leave room for the 4-byte record number read below. The
    // alignment is needed because the bytes are used as a CNodeItem.
    alignas(4) BYTE last[CNodeItem::HEAD_SIZE + 8] = {};
    CNodeItem* item = reinterpret_cast<CNodeItem*>(last);
    if (m_pIntNoIndex->GetTotal() && m_pIntNoIndex->GetLast(&m_file, item, nullptr)) {
      const DWORD highest = LoadLE32(item->GetKey());
      // The number is only ever raised. A header saying 10 with a last key of 12 becomes 12; one
      // saying 15 stays 15, because the records above 12 may have been deleted and their numbers
      // stay used.
      if (m_pHead->dwMaxRecNo < highest) m_pHead->dwMaxRecNo = highest;
    }
  }
  if (m_pHead->dwDelIndex && m_pDelIndex && !m_pDelIndex->ReadHead(&m_file, m_pHead->dwDelIndex)) {
    SetError("不能打开删除记录索引");
    return DBERROR_INDEX;
  }
  if (m_pHead->dwSpaceIndex && m_pSpaceIndex && !m_pSpaceIndex->ReadHead(&m_file, m_pHead->dwSpaceIndex)) {
    SetError("不能打开空闲块索引");
    return DBERROR_FILE;
  }
  // This has to follow the reading of the index heads, because CheckAfterCrash walks those
  // indexes.
  if (m_pHead->cChanging) {
    // The last writer stopped before its changes were closed by a flush.
    DBERROR r = CheckAfterCrash();
    if (r != DBERROR_NULL) return r;
    // A read-only open passes the same check but leaves the mark in the file, so the next open
    // checks again.
    if (!(m_dwOpenFlags & DB_OPEN_READONLY)) {
      m_pHead->cChanging = 0;
      BYTE clean[BASEHEAD_SIZE];
      m_pHead->Encode(clean);
      // The header block's data starts at offset 2; writing there replaces the 256 bytes and
      // leaves the block's opening bytes alone.
      m_file.WriteAt(2, clean, BASEHEAD_SIZE);
      memcpy(m_headSeen, clean, BASEHEAD_SIZE);
    }
  }
  {
    BYTE bytes[BASEHEAD_SIZE];
    m_pHead->Encode(bytes);
    // Built from the adjusted header and set before the open returns, so the guard is in place
    // before this base makes its first change.
    SetHeadGuard(bytes);
  }
  const DWORD total = m_pHead->dwRecCount;
  // Differing totals leave an error text but do not refuse the base. Had the file been marked as
  // changing, CheckAfterCrash would already have returned an error for them.
  if ((m_pExtNoIndex && m_pExtNoIndex->GetTotal() != total) ||
      (m_pIntNoIndex && m_pIntNoIndex->GetTotal() != total))
    SetError("各种内部索引数据不一致");
  return DBERROR_NULL;
}

namespace {

// Walks every entry of a one-level index, checking on the way that each node
// lies before `end`. Calls `visit(entry)` for each; false when the walk fails,
// leaves the file's used part, or yields more entries than the head counts.
template <class TVisit>
bool WalkChecked(CBlockFile* file, CBTree* index, DWORD end, TVisit visit) {
  // A base without this index passes the check.
  if (!index) return true;
  const int keySize = index->GetKeySize(0);
  CSearchPath path(keySize);
  std::vector<BYTE> buffer(NodeItemSize(keySize));
  CNodeItem* entry = reinterpret_cast<CNodeItem*>(buffer.data());
  const DWORD total = index->GetTotal();
  DWORD seen = 0;
  // A block takes 3 bytes more than its data, the bytes that frame it.
  const DWORD nodeBytes = NodeDataSize(keySize) + 3;
  for (BOOL more = index->GetFirst(file, entry, &path); more; more = index->GetNext(file, entry, &path)) {
    // Counting the entries also ends a walk whose damaged links run in a circle: with a total of
    // 5, the sixth entry fails.
    if (++seen > total) return false;
    // The path holds the nodes above the entry as well as its own, so inner nodes are checked
    // along with the leaves.
    for (int d = 0; d < path.GetDepth(); ++d) {
      const DWORD at = path.At(d)->m_nPosition;
      // Testing at > end first keeps the subtraction from wrapping. With end 1000, a node of 200
      // bytes at 900 fails because only 100 bytes are left.
      if (at == 0 || at > end || end - at < nodeBytes) return false;
    }
    if (!visit(entry)) return false;
  }
  // Too few entries fail as well, and the count kept by the tree has to agree with the total.
  return seen == total && index->GetTree().GetCount() == total;
}

}  // namespace

// Decides whether a file left marked as changing is still consistent; it repairs nothing. The
// internal index leads to the record blocks and yields the record numbers, against which the
// external index, the header's total and its highest number are then compared. The first failure
// skips the remaining checks.
DBERROR CBase::CheckAfterCrash() {
  DWORD end = m_pHead->dwFileLength;
  const ULONGLONG length = m_file.GetLength();
  // A stored length of 0, or one beyond the real end, cannot serve as a limit, so the real length
  // takes its place: 5000 stored for a file of 4096 bytes gives 4096. The cap keeps the value
  // within 32 bits.
  if (end == 0 || end > length) end = static_cast<DWORD>(std::min<ULONGLONG>(length, 0xFFFFFFFFu));
  const DWORD total = m_pHead->dwRecCount;
  std::vector<DWORD> numbers, ordered;
  bool ok = WalkChecked(&m_file, m_pIntNoIndex, end, [&](CNodeItem* entry) {
    const DWORD address = entry->GetValue();
    BYTE head[2];
    if (address == 0 || address >= end) return false;
    m_file.Seek(address, CFile::begin);
    if (!m_file.ReadBlock(BLOCK_TAG_RECORD, head, 2)) return false;
    // The record's data begins with its size, so two bytes are enough to learn how long the block
    // should be before all of it is checked.
    const DWORD size = LoadLE16(head);
    // The 3 framing bytes must fit too: with 100 bytes left before the end, a record may have at
    // most 97.
    if (size < 3 || end - address < size + 3) return false;
    // A maximum of 0 means that no limit is recorded, and the test is skipped.
    if (m_pHead->dwMaxRecSize && size > m_pHead->dwMaxRecSize) return false;
    if (!IsBlockAt(address, BLOCK_TAG_RECORD, size)) return false;  // its closing tag too
    // The walk goes in key order, so the numbers arrive ascending. The comparison with the
    // external index and the use of back() below both rely on that.
    numbers.push_back(LoadLE32(entry->GetKey()));
    return true;
  });
  // Both members can point to one index; a second walk would then prove nothing new.
  if (ok && m_pExtNoIndex != m_pIntNoIndex)
    ok = WalkChecked(&m_file, m_pExtNoIndex, end, [&](CNodeItem* entry) {
      // In the external index the value is a record number, not an address as in the internal one.
      ordered.push_back(entry->GetValue());
      return true;
    });
  if (ok) ok = WalkChecked(&m_file, m_pDelIndex, end, [](CNodeItem*) { return true; });
  if (ok)
    ok = WalkChecked(&m_file, m_pSpaceIndex, end, [&](CNodeItem* entry) {
      // In the free-space index the key is the size of the free piece and the value its address.
      // The piece has to end within the used part of the file.
      const DWORD at = entry->GetValue(), size = LoadLE32(entry->GetKey());
      return at != 0 && at < end && end - at >= size;
    });
  // A header written by the guard fails here at the latest, as its record count is 0xFFFFFFFF.
  if (ok) ok = numbers.size() == total;
  if (ok && m_pExtNoIndex != m_pIntNoIndex) {
    // The external index has an order of its own, so its numbers are sorted first. 3, 1, 2 then
    // matches 1, 2, 3, while 1, 1, 3 shows one record listed twice and another missing.
    std::sort(ordered.begin(), ordered.end());
    ok = ordered == numbers;
  }
  if (ok && !numbers.empty()) ok = numbers.back() <= m_pHead->dwMaxRecNo;
  if (!ok) {
    SetError("数据库文件在写入时中断,内部索引已损坏");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

// ---- writing --------------------------------------------------------------------------

void CBase::UpdateCacheInfo() {
  if (!m_bExtInfo || !m_pHead) return;
  // An index knows the current place of its head in m_nHeadPos; the header only has copies, which
  // must be refreshed before it is encoded.
  if (m_pIntNoIndex) m_pHead->dwIntNoIndex = m_pIntNoIndex->m_nHeadPos;
  if (m_pExtNoIndex) m_pHead->dwExtNoIndex = m_pExtNoIndex->m_nHeadPos;
  if (m_pDelIndex) m_pHead->dwDelIndex = m_pDelIndex->m_nHeadPos;
  if (m_pSpaceIndex) m_pHead->dwSpaceIndex = m_pSpaceIndex->m_nHeadPos;
  if (m_file.IsOpen()) {
    const DWORD length = m_file.GetFileEnd();
    m_pHead->dwFileLength = length;
    // The space index keeps its own copy of the file end, which has to stay equal to the header's
    // length.
    if (m_pSpaceIndex) m_pSpaceIndex->m_nFileEnd = length;
  }
}

// The header the block file shows while its cached changes reach the file
// out of order: changing, with a record count no walk can match, so that
// the open check after a kill reports the damage.
void CBase::SetHeadGuard(const BYTE* bytes) {
  if (!m_bExtInfo || (m_dwOpenFlags & DB_OPEN_READONLY) || !m_file.IsOpen()) return;
  BYTE poison[BASEHEAD_SIZE];
  memcpy(poison, bytes, BASEHEAD_SIZE);
  // The patch is made in the stored form, where offset 6 is cChanging and 24 is dwRecCount. Both
  // numbers must follow if the format changes.
  poison[6] = 1;
  StoreLE32(poison + 24, 0xFFFFFFFFu);
  m_file.SetWriteGuard(2, poison, BASEHEAD_SIZE);
}

DBERROR CBase::WriteDBHead() {
  if (!m_pHead) return DBERROR_NULL;
  return Guarded([&] {
    // Must come before the comparison below, or a moved index head or a grown file would go
    // unnoticed and the header would stay unwritten.
    UpdateCacheInfo();
    // Definitions added or removed since the last save are not in the
    // file's chain yet: the header keeps the chain's count, or the file
    // would no longer open.
    auto encode = [this](BYTE* bytes) {
      // Works on a copy so that the count in memory stays as it is. With two definitions in the
      // file and a third added in memory, m_pHead keeps 3 and the bytes say 2.
      BASE_HEAD stored = *m_pHead;
      stored.wFieldCount = m_pHead->wStoredFields;
      stored.Encode(bytes);
    };
    BYTE bytes[BASEHEAD_SIZE];
    encode(bytes);
    // Compared before the date is stamped; otherwise an unchanged base would be written again
    // merely because the day had changed.
    if (memcmp(bytes, m_headSaved, BASEHEAD_SIZE) == 0) return DBERROR_NULL;
    m_pHead->StampModify();
    // Encoded a second time because the stamp changed the modification date.
    encode(bytes);
    // The guard copies these bytes, so it is renewed with each new header; an old one would show
    // outdated addresses and dates.
    SetHeadGuard(bytes);
    if (m_file.IsOpen() && !(m_dwOpenFlags & DB_OPEN_READONLY)) {
      m_file.WriteAt(2, bytes, BASEHEAD_SIZE);
      memcpy(m_headSeen, bytes, BASEHEAD_SIZE);
    }
    // m_headSaved follows every header that gets this far, even with the file closed or read-only.
    // m_headSeen changes only when the bytes really went to the file.
    memcpy(m_headSaved, bytes, BASEHEAD_SIZE);
    return DBERROR_NULL;
  });
}

// To be called before the first change to the file, so that the header is marked before any other
// block is touched. Further calls cost nothing until the mark is cleared.
void CBase::BeginChange() {
  if (!m_pHead || !m_bExtInfo || m_bRemote) return;
  // Both places have to carry the mark. If only the one in memory is set, no header with it has
  // been saved and the write below is still needed.
  if (m_pHead->cChanging && m_headSaved[6]) return;
  m_pHead->cChanging = 1;
  if (m_file.IsOpen() && !(m_dwOpenFlags & DB_OPEN_READONLY)) WriteDBHead();
}

// ---- counters and settings --------------------------------------------------------------

DWORD CBase::GetMaxRecno() {
  CBaseSync sync(this, false);  // failing, the number known last
  return m_pHead ? m_pHead->dwMaxRecNo : 1;
}

DWORD CBase::MaxValidTextIndexNo() {
  // With 20 bits the highest number is 1048575. At 32 bits the result is 0xFFFFFFFF, which needs
  // the 64-bit shift below; larger widths are treated as 32.
  const unsigned bits = m_pHead->cRecNoBit > 32 ? 32 : m_pHead->cRecNoBit;
  return static_cast<DWORD>((1ull << bits) - 1);
}
// 3 bits give 7 and 8 bits give 255. The mask keeps the shift within the width of the type, and
// the cast cuts the result to 16 bits.
WORD CBase::MaxValidTextFieldNo() { return static_cast<WORD>((1u << (m_pHead->cFieldNoBit & 31)) - 1); }
// With 5000 as the last indexed number and a start count of 1000, record 6000 is the first to
// answer yes.
int CBase::TextIndex_NeedStart(DWORD no) { return no - m_pHead->dwTextLastNo >= m_pHead->wStartIndexCount; }
int CBase::TextIndex_NeedMerge() { return m_pHead->wAppendTimes >= m_pHead->wStartMergeCount; }
int CBase::TextIndex_NeedOpt() { return m_pHead->wMergeTimes >= m_pHead->wStartOptCount; }

int CBase::TextIndex_UseBuf(DWORD recFlags) {
  // Either flag is enough: one asks for the buffer for a single record, the other for everything
  // done through this open base.
  return (recFlags & REC_FLAG_TEXTINDEX_USEBUF) || (m_dwOpenFlags & DB_OPEN_TEXTINDEX_USEBUF);
}

int CBase::IsLevelIndexOpen() { return m_pLevelIndex && m_pLevelIndex->GetTree().GetRoot() != 0; }

int CBase::SaveLevelIndex() {
  if (!m_pLevelIndex) return 0;
  // An unchanged head counts as saved, so the level file is not opened for it.
  if (!m_pLevelIndex->m_bHeadChanged) return 1;
  // The level file is opened for the time of the write when it was closed.
  int wasOpen = 0;
  if (!OpenLevelIndexFile(wasOpen)) return 0;
  const int ok = m_pLevelIndex->FlushHead(&m_fileLevel);
  if (!wasOpen) ReleaseIndexFile(&m_fileLevel);
  return ok;
}

namespace {

void GetTextPath(CBase& base, const char* key, CString& path, int full) {
  base.GetEnv(key, path);
  if (full) GetFullName(base.FullName(), path);
}

// Paths are stored relative to the base's own file, so they still resolve when the base and its
// text index move together. FullName must therefore be set first. A null path is stored as an
// empty one.
void SetTextPath(CBase& base, const char* key, const char* path) {
  CString stored(path ? path : "");
  GetRelativeName(base.FullName(), stored);
  base.SetEnv(key, stored);
}

}  // namespace

void CBase::GetCurTextIndexPath(CString& path, int full) { GetTextPath(*this, "CURTEXTPATH=", path, full); }
void CBase::SetCurTextIndexPath(const char* path) { SetTextPath(*this, "CURTEXTPATH=", path); }
void CBase::GetAppendTextIndexPath(CString& path, int full) { GetTextPath(*this, "APPTEXTPATH=", path, full); }
void CBase::SetAppendTextIndexPath(const char* path) { SetTextPath(*this, "APPTEXTPATH=", path); }
void CBase::GetMergeTextIndexPath(CString& path, int full) { GetTextPath(*this, "MERGETEXTPATH=", path, full); }
void CBase::SetMergeTextIndexPath(const char* path) { SetTextPath(*this, "MERGETEXTPATH=", path); }

void CBase::InitTextIndexDefault() {
  CTextParam param(20, 8, 1000, 1024000, 10, 10, 0xB380);
  CString name;
  // The default paths are built from the base's name without its extension, so the name must be
  // known before this call.
  GetNoExtName(name);
  param.InitPath(name);
  SetTextIndexParam(param);
}

// Without a header param stays untouched. The paths are fetched as stored, not expanded, so that
// the same object can be handed back to SetTextIndexParam, which uses this to restore the old
// state.
void CBase::GetTextIndexParam(CTextParam& param) {
  if (!m_pHead) return;
  param.m_dwFlag = m_pHead->dwFlag & DBFLAG_TEXTSETTINGS;
  param.m_cRecNoBit = m_pHead->cRecNoBit;
  param.m_cFieldNoBit = m_pHead->cFieldNoBit;
  param.m_wStartIndexCount = m_pHead->wStartIndexCount;
  param.m_dwBufSize = m_pHead->dwTextBufSize;
  param.m_wStartMergeCount = m_pHead->wStartMergeCount;
  param.m_wStartOptCount = m_pHead->wStartOptCount;
  GetCurTextIndexPath(param.m_strCurPath, 0);
  GetAppendTextIndexPath(param.m_strAppendPath, 0);
  GetMergeTextIndexPath(param.m_strMergePath, 0);
  GetSysSmpItemForm(param.m_strSysSmpItemForm);
  GetUserSmpItemForm(param.m_strUserSmpItemForm);
  GetSysCmplItemForm(param.m_strSysCmplItemForm);
  GetUserCmplItemForm(param.m_strUserCmplItemForm);
  GetStopItemForm(param.m_strStopItemForm);
  GetTextConjChar(param.m_strTextConj);
}

DBERROR CBase::SetTextIndexParam(CTextParam& param) {
  if (!m_pHead) return FormError(DBERROR_FILE);
  // Has to be worked out while the header still holds the old flag word; true only when this call
  // turns direct mode on.
  const bool directNow = (param.m_dwFlag & DBFLAG_TEXT_DIRECT) && !(m_pHead->dwFlag & DBFLAG_TEXT_DIRECT);
  // What this call changes, to restore it when the environment cannot be saved.
  CTextParam before;
  GetTextIndexParam(before);
  // Kept separately because before.m_dwFlag holds only the settings bits; restoring from it would
  // lose the others, such as DBFLAG_CHECKPASS.
  const DWORD flagBefore = m_pHead->dwFlag;
  ResizeTextBuf(param.m_dwBufSize);
  // The paths first: the merge before direct mode exchanges them.
  SetCurTextIndexPath(param.m_strCurPath);
  SetAppendTextIndexPath(param.m_strAppendPath);
  SetMergeTextIndexPath(param.m_strMergePath);
  // The merge runs while the old flag word is in force, and only when there are records and
  // full-text fields to merge.
  if (directNow && m_pHead->dwRecCount && !m_listTextField.IsEmpty())
    CompleteTextIndex(REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr);
  // Replaces bits 0x10 to 0x8000 and keeps the rest: 0x1B1E0 with new settings of 0xB380 becomes
  // 0x1B380.
  m_pHead->dwFlag = (m_pHead->dwFlag & ~DBFLAG_TEXTSETTINGS) | (param.m_dwFlag & DBFLAG_TEXTSETTINGS);
  m_pHead->cRecNoBit = param.m_cRecNoBit;
  m_pHead->cFieldNoBit = param.m_cFieldNoBit;
  m_pHead->wStartIndexCount = param.m_wStartIndexCount;
  m_pHead->dwTextBufSize = param.m_dwBufSize;
  m_pHead->wStartMergeCount = param.m_wStartMergeCount;
  m_pHead->wStartOptCount = param.m_wStartOptCount;
  SetSysSmpItemForm(param.m_strSysSmpItemForm);
  SetUserSmpItemForm(param.m_strUserSmpItemForm);
  SetSysCmplItemForm(param.m_strSysCmplItemForm);
  SetUserCmplItemForm(param.m_strUserCmplItemForm);
  SetStopItemForm(param.m_strStopItemForm);
  SetTextConjChar(param.m_strTextConj);
  // With the file closed, remote or read-only, the new settings stay in memory and the call still
  // succeeds.
  if (m_file.IsOpen() && !m_bRemote && !(m_dwOpenFlags & DB_OPEN_READONLY)) {
    return Guarded([&] {
      // Marks the file before the environment block is written, so that an interruption between
      // the two writes is noticed at the next open.
      BeginChange();
      if (!SaveEnv()) {
        m_pHead->dwFlag = flagBefore;
        m_pHead->cRecNoBit = before.m_cRecNoBit;
        m_pHead->cFieldNoBit = before.m_cFieldNoBit;
        m_pHead->wStartIndexCount = before.m_wStartIndexCount;
        m_pHead->dwTextBufSize = before.m_dwBufSize;
        m_pHead->wStartMergeCount = before.m_wStartMergeCount;
        m_pHead->wStartOptCount = before.m_wStartOptCount;
        SetCurTextIndexPath(before.m_strCurPath);
        SetAppendTextIndexPath(before.m_strAppendPath);
        SetMergeTextIndexPath(before.m_strMergePath);
        SetSysSmpItemForm(before.m_strSysSmpItemForm);
        SetUserSmpItemForm(before.m_strUserSmpItemForm);
        SetSysCmplItemForm(before.m_strSysCmplItemForm);
        SetUserCmplItemForm(before.m_strUserCmplItemForm);
        SetStopItemForm(before.m_strStopItemForm);
        SetTextConjChar(before.m_strTextConj);
        return DBERROR_FILE;
      }
      // The header goes last because it holds the address and size of the environment block.
      return WriteDBHead();
    });
  }
  return DBERROR_NULL;
}

// ---- GetDBInfo --------------------------------------------------------------------------

DBERROR CBase::GetDBInfo(tagDBInfo* info) {
  if (!info) return FormError(DBERROR_UNKNOWN);
  int opened = 0, levelOpened = 0, third = 0;
  // The three results record what this call had to open. They go back to CloseAllIndexFile below,
  // so that files in use before stay open.
  DBERROR r = OpenAllIndexFile(opened, levelOpened, third);
  if (r != DBERROR_NULL) return r;
  return Guarded([&] {
    // Whatever is not filled in below therefore reads as 0.
    memset(static_cast<void*>(info), 0, sizeof *info);
    if (m_pHead) {
      info->TotalField = m_pHead->wFieldCount;
      info->TotalRec = m_pHead->dwRecCount;
      info->RecBlockSize = m_pHead->dwMaxRecSize;
    }
    info->DeletedRec = m_pDelIndex ? m_pDelIndex->GetTotal() : 0;
    if (m_bExtInfo && m_file.IsOpen()) info->DBSize = static_cast<DWORD>(m_file.GetLength());
    // A dBase base without its side base is its table file.
    CFileStatus status;
    if (!m_bExtInfo && GetDbType() == DBTYPE_DBF && CFile::GetStatus(m_strFullName, status))
      info->DBSize = static_cast<DWORD>(status.m_size);
    for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
      CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
      CBlockFile* fi = GetFIFile(field);
      // An index is counted only while its file is open, so the count and the size cover the same
      // set of files.
      if (field->m_pIndex && field->IsExternIndex() && fi && fi->IsOpen()) {
        info->FieldIndexCount++;
        info->FieldIndexSize += static_cast<DWORD>(fi->GetLength());
      }
      CBlockFile* ci = GetCIFile(field);
      if (field->m_pCodeIndex && field->CodeIndex() && ci && ci->IsOpen()) {
        info->CodeIndexCount++;
        info->CodeIndexSize += static_cast<DWORD>(ci->GetLength());
      }
    }
    bool openedLevel = false;
    // The level index is opened just to be measured and closed again below only if it was closed
    // before.
    if (!m_listLevelField.IsEmpty() && !IsLevelIndexOpen()) openedLevel = OpenLevelIndex(1) != 0;
    if (IsLevelIndexOpen()) {
      info->LevelIndex = 1;
      if (m_fileLevel.IsOpen()) info->LevelIndexSize = static_cast<DWORD>(m_fileLevel.GetLength());
    }
    if (openedLevel) CloseLevelIndex();
    if (TextIdx()) {
      // The full-text index's own figures come from the full-text engine.
      info->FullTextIndex = 1;
      // All bits set stands in place of a real figure. FullTextSize keeps its 0, so the sum below
      // leaves the text index out.
      info->FullTextCount = 0xFFFFFFFF;
      info->FullTextRec = 0xFFFFFFFF;
    }
    // The cast makes the whole sum 64 bits wide: 3000000000 + 2000000000 gives 5000000000, where
    // 32 bits would wrap to 705032704.
    info->IndexSize = ULONGLONG(info->FieldIndexSize) + info->CodeIndexSize + info->LevelIndexSize +
                      info->FullTextSize;
    if (m_pHead) {
      info->ModifyDate = CLiTime(m_pHead->wModifyYear, m_pHead->cModifyMonth, m_pHead->cModifyDay);
      info->CreateDate = CLiTime(m_pHead->wCreateYear, m_pHead->cCreateMonth, m_pHead->cCreateDay);
    }
    CloseAllIndexFile(opened, levelOpened, third);
    return DBERROR_NULL;
  });
}

// ---- the archive form of a base ---------------------------------------------------------
//
// Parts in this order, each present when its mask bit is set; numbers
// little-endian (u8, u16, u32), strings in the platform archive's form:
//   0x1    dates: modification year u16, month u8, day u8; creation the same
//   0x2    counts: file length u32, record total u32, highest record number u32,
//          maximum record length u32, field count u16, two reserved u16
//   0x4    title 60 bytes, password 9 bytes (as stored: enciphered)
//   0x8    compression threshold u32, flag word u32
//   0x10   primary key: count u8 (at most 10), that many u16 field numbers
//   0x200  full-text settings: flag word u32, record-number bits u8,
//          field-number bits u8, start-index u16, buffer size u32,
//          start-merge u16, start-optimisation u16
//   0x400  environment block (its own archive form)
//   0x20   field definitions: count u32 and each field's form; then the
//          removed definitions the same way
//   0x40   kind u32, seven capability flags u32, full path string, type
//          count u32, per type its code u32 and its descriptor's form
//   0x80   sort state: kind u16, count u32, descending u32, main field u16,
//          show-code u32, sort-start u32

namespace {

void SerializeFieldList(CArchive& ar, CObList& list, CBase& base) {
  if (ar.IsStoring()) {
    ar << static_cast<DWORD>(list.GetCount());
    for (POSITION pos = list.GetHeadPosition(); pos;) static_cast<CFieldBase*>(list.GetNext(pos))->Serialize(ar);
    return;
  }
  DWORD count;
  ar >> count;
  // Fields are created one at a time, so a count larger than the stream ends in the archive's
  // exception and not in one huge allocation.
  for (DWORD i = 0; i < count; ++i) {
    CFieldBase* field = base.NewField();
    if (!field) AfxThrowMemoryException();
    // Added before it is read, so the list already owns the field if Serialize throws.
    list.AddTail(field);
    field->Serialize(ar);
  }
}

}  // namespace

// The mask is not stored, so loading must use the same one as storing. When storing, the header,
// environment, types and capability flags come from the base RealBase names, while the fields,
// path and sort state come from this object. Loading fills this object alone.
void CBase::Serialize(CArchive& ar, DWORD mask) {
  CBase* real = RealBase();
  if (!real) real = this;
  if (ar.IsLoading() && !m_pHead) {
    m_pHead = new BASE_HEAD;
    m_pHead->InitDefault();
    if (!m_pEnv) m_pEnv = new CDBEnv;
  }
  BASE_HEAD fallback;
  fallback.InitDefault();
  // Storing falls back from the real base's header to this object's and then to plain defaults, so
  // the stream has its full shape even without a header.
  BASE_HEAD& head = ar.IsStoring() ? (real->m_pHead ? *real->m_pHead : (m_pHead ? *m_pHead : fallback))
                                   : *m_pHead;
  if (ar.IsStoring()) {
    if (mask & 0x1)
      ar << head.wModifyYear << head.cModifyMonth << head.cModifyDay << head.wCreateYear << head.cCreateMonth
         << head.cCreateDay;
    // The record total and the field count are asked from the base, not copied from the header, so
    // they describe its present state.
    if (mask & 0x2)
      ar << head.dwFileLength << GetTotalRec() << head.dwMaxRecNo << head.dwMaxRecSize << GetFieldCount()
         << head.wReserved1 << head.wReserved2;
    if (mask & 0x4) {
      ar.Write(head.szTitle, BASEHEAD_TITLELEN);
      ar.Write(head.password, BASEHEAD_PASSLEN);
    }
    if (mask & 0x8) ar << head.dwMinCompress << head.dwFlag;
    if (mask & 0x10) {
      // The cap keeps the loop inside the array and the count within what the loader accepts.
      const BYTE keys = std::min<BYTE>(head.cKeyCount, BASEHEAD_MAXKEYS);
      ar << keys;
      for (BYTE i = 0; i < keys; ++i) ar << head.wKeyFields[i];
    }
    if (mask & 0x200)
      ar << head.dwFlag << head.cRecNoBit << head.cFieldNoBit << head.wStartIndexCount << head.dwTextBufSize
         << head.wStartMergeCount << head.wStartOptCount;
    if (mask & 0x400) {
      // A base without an environment writes an empty one, so that the parts after it stay where
      // the loader expects them.
      CDBEnv empty;
      (real->m_pEnv ? real->m_pEnv : &empty)->Serialize(ar);
    }
    if (mask & 0x20) {
      SerializeFieldList(ar, m_listField, *this);
      SerializeFieldList(ar, m_listDelField, *this);
    }
    if (mask & 0x40) {
      ar << real->GetDbType() << DWORD(real->m_bCanUpdate) << DWORD(real->m_bCanInsert)
         << DWORD(real->m_bCanDelete) << DWORD(real->m_bCanInsertField) << DWORD(real->m_bCanModifyField)
         << DWORD(real->m_bKeySupport) << DWORD(real->m_bExtInfo);
      ar << m_strFullName;
      ar << static_cast<DWORD>(real->m_mapType.GetCount());
      POSITION pos = real->m_mapType.GetStartPosition();
      while (pos) {
        char code;
        CTypeData* data;
        real->m_mapType.GetNextAssoc(pos, code, data);
        // Without the step through unsigned char, a code such as 0x80 could be sign-extended to
        // 0xFFFFFF80, which the loader refuses.
        ar << static_cast<DWORD>(static_cast<unsigned char>(code));
        data->Serialize(ar);
      }
    }
    if (mask & 0x80)
      ar << m_nSortType << m_dwCount << DWORD(m_bDecrease) << m_nMainField << DWORD(m_bShowCode)
         << DWORD(m_bSortStart);
    return;
  }

  // Values are assigned as they are read. An exception later in the stream leaves the earlier
  // parts already replaced, so the object is not to be used after one.
  if (mask & 0x1)
    ar >> head.wModifyYear >> head.cModifyMonth >> head.cModifyDay >> head.wCreateYear >> head.cCreateMonth >>
        head.cCreateDay;
  if (mask & 0x2)
    ar >> head.dwFileLength >> head.dwRecCount >> head.dwMaxRecNo >> head.dwMaxRecSize >> head.wFieldCount >>
        head.wReserved1 >> head.wReserved2;
  if (mask & 0x4) {
    // Read reports a short stream by its return value and does not throw, unlike the >> operators,
    // so the exception is raised here.
    if (ar.Read(head.szTitle, BASEHEAD_TITLELEN) != BASEHEAD_TITLELEN ||
        ar.Read(head.password, BASEHEAD_PASSLEN) != BASEHEAD_PASSLEN)
      AfxThrowArchiveException(CArchiveException::endOfFile);
    head.szTitle[BASEHEAD_TITLELEN - 1] = '\0';
  }
  if (mask & 0x8) ar >> head.dwMinCompress >> head.dwFlag;
  if (mask & 0x10) {
    BYTE keys;
    ar >> keys;
    // Tested before the header is touched, since the array has ten slots.
    if (keys > BASEHEAD_MAXKEYS) AfxThrowArchiveException(CArchiveException::badIndex);
    head.cKeyCount = keys;
    for (BYTE i = 0; i < keys; ++i) ar >> head.wKeyFields[i];
  }
  if (mask & 0x200)
    ar >> head.dwFlag >> head.cRecNoBit >> head.cFieldNoBit >> head.wStartIndexCount >> head.dwTextBufSize >>
        head.wStartMergeCount >> head.wStartOptCount;
  if (mask & 0x400) m_pEnv->Serialize(ar);
  // SerializeFieldList only appends, so the old definitions have to be deleted first.
  if (mask & 0x20) {
    while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
    while (!m_listDelField.IsEmpty()) delete static_cast<CFieldBase*>(m_listDelField.RemoveHead());
    SerializeFieldList(ar, m_listField, *this);
    // The length of the loaded list replaces the count from part 0x2, so the header agrees with
    // the definitions in memory.
    head.wFieldCount = GetFieldCount();
    SerializeFieldList(ar, m_listDelField, *this);
  }
  if (mask & 0x40) {
    DWORD kind, flags[7], count;
    ar >> kind;
    for (DWORD& f : flags) ar >> f;
    m_nDbType = kind;
    m_bCanUpdate = flags[0] != 0;
    m_bCanInsert = flags[1] != 0;
    m_bCanDelete = flags[2] != 0;
    m_bCanInsertField = flags[3] != 0;
    m_bCanModifyField = flags[4] != 0;
    m_bKeySupport = flags[5] != 0;
    m_bExtInfo = flags[6] != 0;
    ar >> m_strFullName;
    ar >> count;
    m_mapType.DeleteAll();
    m_mapType.SetAutoDel(1);
    for (DWORD i = 0; i < count; ++i) {
      DWORD code;
      ar >> code;
      // The code has to fit one char to serve as the map's key; a larger one would be cut and
      // could land on another type.
      if (code > 0xFF) AfxThrowArchiveException(CArchiveException::badIndex);
      CTypeData* data = new CTypeData;
      // Until SetAt below, nothing else owns the descriptor, so a failed read has to free it here.
      try {
        data->Serialize(ar);
      } catch (...) {
        delete data;
        throw;
      }
      CTypeData* old = nullptr;
      // If the stream names a code twice, the later descriptor wins. The earlier one is freed here
      // because SetAt only replaces the pointer.
      if (m_mapType.Lookup(static_cast<char>(code), old)) delete old;
      m_mapType.SetAt(static_cast<char>(code), data);
    }
  }
  if (mask & 0x80) {
    DWORD decrease, showCode, sortStart;
    ar >> m_nSortType >> m_dwCount >> decrease >> m_nMainField >> showCode >> sortStart;
    m_bDecrease = decrease != 0;
    m_bShowCode = showCode != 0;
    m_bSortStart = sortStart != 0;
  }
}

// ---- members shared between the bases of one file ------------------------------

void CBase::GetSharedMembers(CSharedMembers& out) const {
  // Only pointers are handed out; the objects stay where they are and ownership does not change.
  out.m_pExtNoIndex = m_pExtNoIndex;
  out.m_pIntNoIndex = m_pIntNoIndex;
  out.m_pDelIndex = m_pDelIndex;
  out.m_pSpaceIndex = m_pSpaceIndex;
  out.m_pLevelIndex = m_pLevelIndex;
  out.m_pHead = m_pHead;
  out.m_pEnv = m_pEnv;
}

// Afterwards both bases work on the same header, environment and indexes: a change made through
// one is seen by the other, and only one of them may free the objects. Pointers held before are
// overwritten without being freed.
void CBase::SetSharedMembers(const CSharedMembers& in) {
  m_pExtNoIndex = in.m_pExtNoIndex;
  m_pIntNoIndex = in.m_pIntNoIndex;
  m_pDelIndex = in.m_pDelIndex;
  m_pSpaceIndex = in.m_pSpaceIndex;
  m_pLevelIndex = in.m_pLevelIndex;
  m_pHead = in.m_pHead;
  m_pEnv = in.m_pEnv;
  // The block file has its own pointer to the free-space index, which must follow the exchange or
  // it would go on using the previous one.
  m_file.m_pSpaceTree = m_pSpaceIndex;
}
