// Bases that share their file with other opens, in this process or another:
// the change lock around each record operation, reading the header and the
// index heads again when another open changed them, and (in InOneBatch)
// writing a change's heads and header before the lock goes.
//
// The lock is one byte far past the end of the file, so the file's bytes
// never change for it; an open-file-description lock, so two opens in one
// process exclude each other as two processes do.
#include <cstring>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"

namespace {

const ULONGLONG CHANGE_LOCK_BYTE = 0x7FFFFFFFFFFF0000ull;

}  // namespace

bool CBase::SyncsWithOthers() {
  return !m_bRemote && m_bExtInfo && m_pHead && m_file.IsOpen() && !m_file.InShare() && !DeniesOthers();
}

DBERROR CBase::BeginSync(bool change, bool refresh) {
  if (m_nSyncDepth++ > 0 || !SyncsWithOthers()) return DBERROR_NULL;
  const bool alone = change && !(m_dwOpenFlags & DB_OPEN_READONLY);
  if (!m_file.HoldRange(CHANGE_LOCK_BYTE, alone ? CFile::RANGE_EXCLUSIVE : CFile::RANGE_SHARED)) {
    --m_nSyncDepth;
    SetError("不能锁定数据库文件");
    return DBERROR_FILE;
  }
  m_bSyncHeld = true;
  m_bSyncChange = alone;
  const DBERROR r = refresh ? Guarded([&] { return RefreshShared(); }) : DBERROR_NULL;
  if (r != DBERROR_NULL) {
    m_file.HoldRange(CHANGE_LOCK_BYTE, CFile::RANGE_FREE);
    m_bSyncHeld = m_bSyncChange = false;
    --m_nSyncDepth;
  }
  return r;
}

void CBase::EndSync() {
  if (--m_nSyncDepth > 0 || !m_bSyncHeld) return;
  m_bSyncHeld = m_bSyncChange = false;
  m_file.HoldRange(CHANGE_LOCK_BYTE, CFile::RANGE_FREE);
}

// Position 0 of the base file is the header: a head there was never written.
void CBase::RefreshOpenedHead(CBTree* index, CBlockFile* file) {
  if (index && file && file->IsOpen() && (file != &m_file || index->m_nHeadPos != 0) && SyncsWithOthers())
    index->RefreshHead(file);
}

DBERROR CBase::RefreshShared() {
  // The header and the heads made with the base lie in its first page:
  // one read brings them all.
  BYTE page[4096];
  const UINT got = m_file.ReadAt(0, page, sizeof page);
  if (got < 2 + BASEHEAD_SIZE || page[0] != BLOCK_TAG_BASEHEAD) {
    SetError("不能读取文件头信息");
    return DBERROR_FILE;
  }
  const BYTE* stored = page + 2;
  bool changed = false;
  if (memcmp(stored, m_headSeen, BASEHEAD_SIZE) != 0) {
    DBERROR check = CheckBaseHead(stored);
    if (check != DBERROR_NULL) return FormError(check);
    // Every change of an open that keeps in step ends with a complete
    // flush; a header still marked changing was left by a writer that
    // stopped in the middle (or one that does not keep in step).
    if (stored[6]) {
      SetError("数据库文件在写入时中断,内部索引已损坏");
      return DBERROR_FILE;
    }
    const DWORD textFlag = m_pHead->dwFlag & DBFLAG_TEXTINDEX;
    m_pHead->Decode(stored);
    m_pHead->dwFlag = (m_pHead->dwFlag & ~DBFLAG_TEXTINDEX) | textFlag;
    if (m_pHead->dwMinCompress < BASEHEAD_MINCOMPRESS) m_pHead->dwMinCompress = BASEHEAD_MINCOMPRESS;
    memcpy(m_headSaved, stored, BASEHEAD_SIZE);
    memcpy(m_headSeen, stored, BASEHEAD_SIZE);
    SetHeadGuard(stored);
    changed = true;
  }
  // The heads another open may have written: those of the base file, and
  // of the side files open now (one opened later reads its head then).
  auto refresh = [&](CBTree* index, CBlockFile* file) {
    if (!index || !file || !file->IsOpen() || (file == &m_file && index->m_nHeadPos == 0)) return true;
    const DWORD at = index->m_nHeadPos;
    const bool inPage =
        file == &m_file && ULONGLONG(at) + 2 + index->HeadSize() <= got && page[at] == BLOCK_TAG_BTREEHEAD;
    const int r = index->RefreshHead(file, inPage ? page + at + 2 : nullptr);
    if (r == 2) changed = true;
    return r != 0;
  };
  bool ok = refresh(m_pIntNoIndex, &m_file) && (m_pExtNoIndex == m_pIntNoIndex || refresh(m_pExtNoIndex, &m_file)) &&
            refresh(m_pDelIndex, &m_file) && refresh(m_pSpaceIndex, &m_file);
  if (ok && m_pLevelIndex) ok = refresh(m_pLevelIndex, &m_fileLevel);
  for (POSITION pos = m_listField.GetHeadPosition(); pos && ok;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    CFieldPrivate p;
    const bool files = GetFieldPrivate(field, p) != 0;
    ok = refresh(field->m_pIndex, files ? p.m_pFIFile : nullptr) &&
         refresh(field->m_pCodeIndex, files ? p.m_pCIFile : nullptr) && refresh(field->m_pCodeTree, &m_file) &&
         refresh(field->m_pTextTree, &m_file);
  }
  // The space index's end mark follows the header, after a head reload
  // too, also when a head could not be read.
  if (changed && m_pSpaceIndex) m_pSpaceIndex->m_nFileEnd = m_pHead->dwFileLength;
  if (!ok) {
    SetError("不能读取索引头");
    return DBERROR_INDEX;
  }
  // The count of the current order follows the other open's change.
  if (changed && !m_bSorted) CBase::ReOpen(0);
  return DBERROR_NULL;
}
