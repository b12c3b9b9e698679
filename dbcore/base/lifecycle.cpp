// The base lifecycle, the same for every kind of base: create, open, reopen,
// save (with the write-back of the schema), close, flush, delete, clear,
// pack, copies of the base's files, and the base password.
//
// Whole-file replacements (Pack, Copy, and a Save that rewrites records
// after fields were removed) always build the new file completely beside
// the old one and then rename it into place, so that a crash leaves either
// the old or the new file, never a mixture.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"
#include "dbcore/field/corekey.h"
#include "dbcore/field/des.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/pathfunc.h"

namespace fs = std::filesystem;

namespace {

void RemoveFile(const char* path) {
  std::error_code ec;
  if (path && *path) fs::remove(path, ec);
}

bool FileExists(const char* path) {
  std::error_code ec;
  return path && *path && fs::is_regular_file(path, ec);
}

// Copies `source` over `target` through a new file in the target's folder
// that is written, synced and then renamed onto the target. False (and no
// file left behind) on any failure; the target is then unchanged.
bool CopyFileReplace(const char* source, const char* target) {
  if (!source || !target || !*source || !*target) return false;
  std::error_code ec;
  if (fs::equivalent(source, target, ec)) return true;
  const std::string shadow = std::string(target) + ".~new";
  fs::copy_file(source, shadow, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    RemoveFile(shadow.c_str());
    return false;
  }
  try {
    CFile synced;
    if (!synced.Open(shadow.c_str(), CFile::modeReadWrite | CFile::shareDenyNone)) throw 0;
    synced.Flush();
    synced.Close();
  } catch (...) {
    RemoveFile(shadow.c_str());
    return false;
  }
  fs::rename(shadow, target, ec);
  if (ec) {
    RemoveFile(shadow.c_str());
    return false;
  }
  return true;
}

// The extension of a path from its last dot after the last separator,
// without the dot; empty when there is none.
CString PathExtension(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = strrchr(name, '.');
  return dot ? CString(dot + 1) : CString();
}

template <class T>
void DeleteOwnedList(CObList& list) {
  while (!list.IsEmpty()) delete static_cast<T*>(list.RemoveHead());
}

}  // namespace

// ---- InitDBInfo, Create, Open ------------------------------------------------------

void CBase::InitDBInfo(const char* path, DWORD flags) {
  m_strFullName = path ? path : "";
  m_strInfoFile = m_strFullName;
  CString title, folder;
  GetNameWithoutExtEx(m_strFullName, folder, nullptr);
  SplitPathName(folder, title);
  if (title.IsEmpty()) title = folder;
  if (flags & DB_OPEN_READONLY) m_bCanUpdate = 0;
  if (!m_pHead) {
    m_pHead = new BASE_HEAD;
    m_pHead->InitDefault();
    const DWORD kept = m_dwOpenFlags;
    m_dwOpenFlags = 0;  // the title of a new header is always set
    SetTitle(title);
    m_dwOpenFlags = kept;
    delete m_pEnv;
    m_pEnv = new CDBEnv;
    if (!m_bRemote) {
      delete m_pSpaceIndex;
      m_pSpaceIndex = new CSpaceBTree(TRUE);
      if (m_pExtNoIndex != m_pIntNoIndex) delete m_pExtNoIndex;
      delete m_pIntNoIndex;
      delete m_pDelIndex;
      m_pExtNoIndex = new CBTree(4);
      m_pIntNoIndex = new CBTree(8);
      m_pDelIndex = new CBTree(4);
      InitTextIndexDefault();
    }
  }
  if (!m_bRemote && m_bExtInfo) {
    if (m_pExtNoIndex && !m_pathExtNo.GetPaths()) m_pExtNoIndex->FillPathHolder(m_pathExtNo);
    if (m_pIntNoIndex && !m_pathIntNo.GetPaths()) m_pIntNoIndex->FillPathHolder(m_pathIntNo);
    if (m_pDelIndex && !m_pathDel.GetPaths()) m_pDelIndex->FillPathHolder(m_pathDel);
  }
  m_extNoCursor.Init(&m_file, m_pathExtNo.GetPaths(), m_extNoKey.m_keys);
  m_delCursor.Init(&m_file, m_pathDel.GetPaths(), m_delKey.m_keys);
  m_file.m_pSpaceTree = m_pSpaceIndex;
  m_dwOpenFlags = flags;
  m_nSortType = SORT_CURNO;
  m_dwCount = 0;
  m_bDecrease = 0;
  m_nMainField = 0;
  m_bShowCode = 0;
  m_bSortStart = 0;
  m_strError.Empty();
  memset(m_headSaved, 0, sizeof m_headSaved);
  memset(m_headSeen, 0, sizeof m_headSeen);
}

DBERROR CBase::Create(const char* path, DWORD flags, CLongAction*) {
  return Guarded([&] {
    if (!IsClosed()) Close(0);
    m_bSorted = 0;
    InitDBInfo(path, flags);
    return DBERROR_NULL;
  });
}

DBERROR CBase::Open(const char* path, DWORD flags, const char*, const char*) {
  const CString target(path ? path : "");
  const int firstTime = m_pHead == nullptr;
  DBERROR result = Guarded([&] {
    m_bSorted = 0;
    m_strError.Empty();
    InitDBInfo(target, flags);
    DBERROR r = ReadDBInfo(firstTime, nullptr, flags);
    if (r == DBERROR_NULL && m_bExtInfo) r = ReadIndexInfo(firstTime);
    return r;
  });
  if (m_bOpenSync) {
    m_bOpenSync = false;
    EndSync();
  }
  if (result != DBERROR_NULL && firstTime) {
    const CString error = m_strError;
    try {
      FreeAll(0);
    } catch (...) {
    }
    m_strError = error;
    return result;
  }
  if (m_pHead) m_pHead->Encode(m_headSaved);
  if (result == DBERROR_NULL && m_pHead && !(flags & DB_OPEN_READONLY) && (flags & DB_OPEN_DENYALL) &&
      (m_pHead->dwFlag & DBFLAG_RUNNING)) {
    // Nobody else can have the base open now, so the "operation running"
    // bits can only be left over from a crash.
    m_pHead->dwFlag &= ~DBFLAG_RUNNING;
    result = Guarded([&] { return WriteDBHead(); });
  }
  return result;
}

DBERROR CBase::ReadIndexInfo(int firstTime) {
  m_listLevelField.RemoveAll();
  m_listTextField.RemoveAll();
  CString text;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    // A later base of a file opens on the index objects the first one made
    // (they are shared): only its own handles are made then.
    if (field->Index() && !OpenIndex(field, firstTime || !field->m_pIndex)) {
      text.Format("不能打开字段%s的索引", field->GetName());
      SetError(text);
    }
    if (field->CodeIndex() && !OpenCodeIndex(field, firstTime || !field->m_pCodeIndex)) {
      text.Format("不能打开字段%s的代码索引", field->GetName());
      SetError(text);
    }
    if (field->LevelIndex()) m_listLevelField.AddTail(field);
    if (field->TextIndex()) m_listTextField.AddTail(field);
    if (field->AutoCode() && !OpenAutoCode(field)) {
      text.Format("不能打开字段%s的代码", field->GetName());
      SetError(text);
      return DBERROR_INDEX;
    }
    if (firstTime && field->Code() && !LoadCodeBase(field)) {
      text.Format("不能打开字段%s的代码库", field->GetName());
      SetError(text);
      return DBERROR_FILE;
    }
  }
  const int textIndexed = m_listTextField.IsEmpty() ? 0 : 1;
  if (TextIdx() != textIndexed) TextIdx(textIndexed);
  if (!m_listLevelField.IsEmpty()) OpenLevelIndex(0);
  m_dwCount = m_pHead ? m_pHead->dwRecCount : 0;
  return DBERROR_NULL;
}

DBERROR CBase::ReOpen(DWORD flags) {
  if (flags & 0x1) {
    const CString path = m_strFullName;
    const DWORD openFlags = m_dwOpenFlags;
    Guarded([&] {
      FreeAll(0);
      return DBERROR_NULL;
    });
    return Open(path, openFlags, nullptr, nullptr);
  }
  CFieldBase* main = GetFieldByNo(m_nMainField);
  switch (m_nSortType) {
    case SORT_CURNO:
    case SORT_OLDNO:
      m_dwCount = GetTotalRec();
      break;
    case SORT_FIELD:
      if (!m_bSortStart && main && main->m_pIndex) m_dwCount = main->m_pIndex->GetTotal();
      break;
    case SORT_LEVEL:
      if (!m_bSortStart && m_pLevelIndex) m_dwCount = m_pLevelIndex->GetTotal();
      break;
    case SORT_CODE:
      if (!m_bSortStart && main && main->m_pCodeIndex) m_dwCount = main->m_pCodeIndex->GetTotal();
      break;
    case SORT_DELETE:
      m_dwCount = m_pDelIndex ? m_pDelIndex->GetTotal() : 0;
      break;
    default:
      break;
  }
  return DBERROR_NULL;
}

// ---- Save and the schema write-back ----------------------------------------------------

DBERROR CBase::Save(DWORD flags, CLongAction* action) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (m_bRemote) return DBERROR_NULL;
  if (!m_pHead) return FormError(DBERROR_FILE);
  if (flags & DB_OPEN_CONVERT) flags &= ~DB_OPEN_NOEXT;
  m_dwOpenFlags |= flags;
  DBERROR result;
  if (m_bExtInfo && m_file.IsOpen() && !m_listDelField.IsEmpty())
    result = SaveOnShadow(flags, action);
  else
    result = Guarded([&] { return SaveSteps(flags, action); });
  if (result != DBERROR_NULL) return result;

  DeleteOwnedList<CFieldBase>(m_listOldField);
  DeleteOwnedList<CFieldBase>(m_listDelField);
  for (POSITION pos = m_listField.GetHeadPosition(); pos;)
    static_cast<CFieldBase*>(m_listField.GetNext(pos))->m_bAdded = 0;
  if (m_dwOpenFlags & DB_OPEN_READONLY) m_bCanUpdate = 0;
  if ((m_nSortType == SORT_FIELD || m_nSortType == SORT_CODE) && !GetFieldByNo(m_nMainField))
    m_nSortType = SORT_CURNO;
  return DBERROR_NULL;
}

DBERROR CBase::SaveSteps(DWORD flags, CLongAction* action) {
  if (!m_file.IsOpen()) m_pHead->cChanging = 1;  // a new file: its first header says so
  BeginChange();
  DBERROR result = SaveHelper(flags, action);
  if (result != DBERROR_NULL) return result;
  BeginChange();
  if (m_bExtInfo) result = UpdateExtInfo(1, action);
  SaveAllCache();
  return result;
}

// A save that rewrites records (fields were removed) works on a copy of the
// information file, which replaces the original by rename only when every
// step succeeded. On failure the base is read again from the untouched
// original, so the schema changes of this session are lost but the base is
// not.
DBERROR CBase::SaveOnShadow(DWORD flags, CLongAction* action) {
  const CString real = m_strInfoFile;
  const CString shadow = real + ".~save";
  DBERROR result = Guarded([&] {
    // The original gets its record caches, but its header keeps the stored
    // schema's field count: the schema change reaches only the copy.
    const WORD fields = m_pHead->wFieldCount;
    m_pHead->wFieldCount = LoadLE16(m_headSaved + 40);
    SaveAllCache();
    m_pHead->wFieldCount = fields;
    if (!CopyFileReplace(real, shadow)) {
      SetError("不能复制数据库文件");
      return DBERROR_FILE;
    }
    if (!OpenFile(shadow, m_dwOpenFlags, 0)) return FormError(DBERROR_OPENFILE);
    return SaveSteps(flags, action);
  });
  if (result == DBERROR_NULL) {
    result = Guarded([&] {
      m_file.Flush();
      CSpaceBTree* space = m_file.m_pSpaceTree;
      m_file.Close();
      m_file.m_pSpaceTree = space;
      std::error_code ec;
      fs::rename(static_cast<const char*>(shadow), static_cast<const char*>(real), ec);
      if (ec) {
        SetError("不能替换数据库文件");
        return DBERROR_FILE;
      }
      if (!OpenFile(real, m_dwOpenFlags, 0)) return FormError(DBERROR_OPENFILE);
      return DBERROR_NULL;
    });
    if (result == DBERROR_NULL) return result;
  }
  // The original is unchanged: drop the copy and read the base again.
  const CString error = m_strError;
  const CString path = m_strFullName;
  const DWORD openFlags = m_dwOpenFlags;
  Guarded([&] {
    m_file.Close();
    RemoveFile(shadow);
    FreeAll(0);
    return DBERROR_NULL;
  });
  Open(path, openFlags, nullptr, nullptr);
  m_strError = error;
  return result;
}

DBERROR CBase::UpdateExtInfo(int newBlocks, CLongAction* action) {
  bool levelChanged = false, textChanged = false;
  // 1. Removed definitions: their indexes and blocks go.
  for (POSITION pos = m_listDelField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listDelField.GetNext(pos));
    if (field->Index()) DeleteFieldIndexOf(field);
    if (field->CodeIndex()) DeleteCodeIndexOf(field);
    if (field->LevelIndex()) levelChanged = true;
    if (field->TextIndex()) textChanged = true;
    DB_FIELD* rec = field->Head();
    if (IsBlockAt(rec->dwEnvAddress, BLOCK_TAG_FIELDENV, rec->wEnvLength))
      m_file.FreeBlock(rec->dwEnvAddress, rec->wEnvLength);
    rec->dwEnvAddress = 0;
    rec->wEnvLength = 0;
    if (IsBlockAt(field->GetRecordPos(), BLOCK_TAG_FIELD, DB_FIELD_SIZE))
      m_file.FreeBlock(field->GetRecordPos(), DB_FIELD_SIZE);
    field->SetRecordPos(0);
  }
  // 2. Changed definitions against their stored forms.
  const DWORD MARKS = 0x1E;
  for (POSITION pos = m_listOldField.GetHeadPosition(); pos;) {
    CFieldBase* old = static_cast<CFieldBase*>(m_listOldField.GetNext(pos));
    CFieldBase* cur = GetFieldByNo(old->GetNo());
    if (!cur) continue;
    const bool marked = (old->m_dwDiff & MARKS) != 0;
    const bool multi = old->MultiValue() != cur->MultiValue();
    if (old->Index() && (!cur->Index() || old->IndexType() != cur->IndexType() || multi || marked))
      DeleteFieldIndexOf(cur);
    if (old->CodeIndex() && (!cur->CodeIndex() || multi || marked)) DeleteCodeIndexOf(cur);
    if (old->LevelIndex() != cur->LevelIndex() || old->IndexLevel() != cur->IndexLevel() || multi || marked)
      levelChanged = true;
    if (old->TextIndex() != cur->TextIndex()) textChanged = true;
  }
  // 3.
  if (m_bExtInfo) {
    if (levelChanged) DeleteLevelIndex();
    if (textChanged) DeleteTextIndexCore();
  }
  // 4. New heads of the internal indexes and the environment.
  if (newBlocks) {
    if (m_pExtNoIndex != m_pIntNoIndex && m_pExtNoIndex && !m_pExtNoIndex->CreateHead(&m_file))
      return FormError(DBERROR_FILE);
    if (m_pIntNoIndex && !m_pIntNoIndex->CreateHead(&m_file)) return FormError(DBERROR_FILE);
    if (m_pDelIndex && !m_pDelIndex->CreateHead(&m_file)) return FormError(DBERROR_FILE);
    if (m_pSpaceIndex && !m_pSpaceIndex->CreateHead(&m_file)) return FormError(DBERROR_FILE);
  }
  if (!SaveEnv()) return DBERROR_FILE;
  // 5.
  m_pHead->StampModify();
  // 6. Definitions from the last to the first, each naming the next one.
  DWORD next = 0;
  for (POSITION pos = m_listField.GetTailPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetPrev(pos));
    DB_FIELD* rec = field->Head();
    if (newBlocks) {
      rec->dwEnvAddress = 0;
      rec->wEnvLength = 0;
      field->SetRecordPos(0);
    }
    if (!field->SaveEnv(&m_file)) return FormError(DBERROR_FILE);
    rec->dwNext = next;
    if (field->AutoCode() && !field->m_pCodeTree) CreateAutoCode(field);
    if (field->GetRecordPos() == 0) {
      BYTE bytes[DB_FIELD_SIZE];
      rec->Encode(bytes);
      const DWORD at = m_file.NewBlock(BLOCK_TAG_FIELD, DB_FIELD_SIZE, bytes, DB_FIELD_SIZE);
      if (at == 0) return FormError(DBERROR_FILE);
      field->SetRecordPos(at);
    } else if (!field->Save(&m_file)) {
      return FormError(DBERROR_FILE);
    }
    next = field->GetRecordPos();
  }
  // 7.
  m_pHead->dwFirstField = next;
  m_pHead->wFieldCount = GetFieldCount();
  m_pHead->wStoredFields = m_pHead->wFieldCount;
  // 8.
  return BuildAllNewIndex(15, action);
}

int CBase::IsBlockAt(DWORD address, BYTE tag, DWORD length) {
  if (address == 0 || !m_file.IsOpen()) return 0;
  BYTE lead[2];
  if (m_file.ReadAt(address, lead, 2) != 2 || lead[0] != tag) return 0;
  const ULONGLONG trail = ULONGLONG(address) + length + lead[1] + 2;
  if (trail >= m_file.GetFileEnd()) return 0;
  BYTE last;
  return m_file.ReadAt(trail, &last, 1) == 1 && last == tag;
}

// ---- caches, close, flush -------------------------------------------------------------

int CBase::FlushIndexHead(CBTree* index) {
  if (!index) return 1;
  // An index whose head was never written gets a block of its own; writing
  // "in place" would hit the base header at position 0.
  if (index->m_nHeadPos == 0) return index->m_bHeadChanged ? index->CreateHead(&m_file) : 1;
  return index->FlushHead(&m_file);
}

void CBase::SaveAllCache() {
  if ((m_dwOpenFlags & DB_OPEN_READONLY) || !m_file.IsOpen() || !m_bExtInfo || !m_pHead) return;
  Guarded([&] {
    const bool headsChanged = (m_pExtNoIndex && m_pExtNoIndex->m_bHeadChanged) ||
                              (m_pIntNoIndex && m_pIntNoIndex->m_bHeadChanged) ||
                              (m_pDelIndex && m_pDelIndex->m_bHeadChanged) ||
                              (m_pSpaceIndex && m_pSpaceIndex->m_bHeadChanged);
    if (headsChanged) BeginChange();
    for (POSITION pos = m_listField.GetHeadPosition(); pos;)
      SaveFieldCaches(static_cast<CFieldBase*>(m_listField.GetNext(pos)));
    int ok = 1;
    if (m_pExtNoIndex != m_pIntNoIndex) ok &= FlushIndexHead(m_pExtNoIndex);
    ok &= FlushIndexHead(m_pIntNoIndex);
    ok &= FlushIndexHead(m_pDelIndex);
    ok &= FlushIndexHead(m_pSpaceIndex);
    if (m_pLevelIndex) SaveLevelIndex();  // also a level index that became empty
    if (m_fileLevel.IsOpen()) m_fileLevel.WriteBack();
    // Only a complete flush closes the change: the heads are on disk and
    // the header that names them is written last.
    if (ok) m_pHead->cChanging = 0;
    const DBERROR r = WriteDBHead();
    // The base's flush point: the cached changes reach the file, the
    // header's page last.
    m_file.WriteBack();
    return r;
  });
}

DBERROR CBase::Close(DWORD flags) {
  return Guarded([&] {
    DBERROR result = DBERROR_NULL;
    if (!m_bRemote && m_pHead && !IsQuery() && m_bCanUpdate) {
      // Another open's changes are taken first: only this one's own reach
      // the file.
      CBaseSync sync(this, true);
      if (sync.Result() == DBERROR_NULL) SaveAllCache();
      // Not in step with the others: this open's unsaved changes go, and the
      // close says so.
      else result = sync.Result();
    }
    // Changes that cannot be written back are reported, and kept cached
    // for another Flush or Close.
    if (m_file.IsCached() && !(m_dwOpenFlags & DB_OPEN_READONLY)) m_file.WriteBack();
    FreeAll(flags);
    return result;
  });
}

DBERROR CBase::Flush() {
  if (m_bCanUpdate && IsOpened()) {
    CBaseSync sync(this, true);
    if (sync.Result() != DBERROR_NULL) return sync.Result();
    SaveAllCache();
    FlushFile();
  }
  return DBERROR_NULL;
}

void CBase::FlushFile() {
  if (m_bCanUpdate && !m_bRemote && m_file.IsOpen()) {
    try {
      m_file.Flush();
    } catch (...) {
    }
  }
}

void CBase::FreeAll(DWORD) {
  m_arSortField.RemoveAll();
  if (m_pSortFile) {
    const CString path = m_pSortFile->GetFilePath();
    m_pSortFile->Abort();
    delete m_pSortFile;
    m_pSortFile = nullptr;
    RemoveFile(path);
  }
  m_bSorted = 0;
  // Documents still buffered go into the index before the base closes.
  FreeTextIndexState();
  DeleteOwnedList<CFieldBase>(m_listField);
  DeleteOwnedList<CFieldBase>(m_listDelField);
  DeleteOwnedList<CFieldBase>(m_listOldField);
  m_listLevelField.RemoveAll();
  m_listTextField.RemoveAll();
  if (m_pExtNoIndex != m_pIntNoIndex) delete m_pExtNoIndex;
  delete m_pIntNoIndex;
  delete m_pDelIndex;
  m_pExtNoIndex = m_pIntNoIndex = m_pDelIndex = nullptr;
  delete m_pHead;
  m_pHead = nullptr;
  delete m_pEnv;
  m_pEnv = nullptr;
  delete m_pLevelIndex;
  m_pLevelIndex = nullptr;
  delete m_pSpaceIndex;
  m_pSpaceIndex = nullptr;
  m_file.m_pSpaceTree = nullptr;
  POSITION pos = m_mapFieldPrivate.GetStartPosition();
  while (pos) {
    WORD no;
    CFieldPrivate p;
    m_mapFieldPrivate.GetNextAssoc(pos, no, p);
    if (p.m_pFIFile && p.m_pFIFile != &m_file) {
      p.m_pFIFile->Abort();
      delete p.m_pFIFile;
    }
    if (p.m_pCIFile && p.m_pCIFile != &m_file) {
      p.m_pCIFile->Abort();
      delete p.m_pCIFile;
    }
    delete[] p.m_pFIPath;
    delete[] p.m_pCIPath;
    delete[] p.m_pCodeTextPath;
    delete[] p.m_pTextCodePath;
  }
  m_mapFieldPrivate.RemoveAll();
  m_file.Abort();
  m_fileLevel.Abort();
  m_extNoCursor.Init(nullptr, nullptr, nullptr);
  m_delCursor.Init(nullptr, nullptr, nullptr);
  m_curCursor.Init(nullptr, nullptr, nullptr);
  m_pathLevel.Free();
  m_pathExtNo.Free();
  m_pathIntNo.Free();
  m_pathDel.Free();
  m_bExtInfo = 1;
  m_dwCount = 0;
}

// ---- Delete, Clear -------------------------------------------------------------------------

DBERROR CBase::Delete(DWORD flags) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  return Guarded([&] {
    CString name, head;
    FormProfileName("INI", name);
    RemoveFile(name);
    GetIndexHead(head);
    for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
      CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
      if (!(flags & 0x1) && field->Index() && field->IsExternIndex()) {
        DeleteFieldIndexOf(field);
        FormFieldIndexFileName(head, 'I', field->GetNo(), name);
        RemoveFile(name);
      }
      if (!(flags & 0x2) && field->CodeIndex()) {
        DeleteCodeIndexOf(field);
        FormFieldIndexFileName(head, 'C', field->GetNo(), name);
        RemoveFile(name);
      }
    }
    if (!(flags & 0x4)) DeleteLevelIndex();
    if (!(flags & 0x8) && TextIdx()) DeleteTextIndex();
    DeleteHelper(flags);
    const CString info = m_strInfoFile, full = m_strFullName;
    Close(0);
    RemoveFile(info);
    if (full != info) RemoveFile(full);
    return DBERROR_NULL;
  });
}

void CBase::CarryHeadSettings(const BASE_HEAD& from, BASE_HEAD& to) {
  to.dwMinCompress = from.dwMinCompress;
  to.dwFlag = from.dwFlag & ~(DBFLAG_ORDERCHANGED | 0x00FF0000u);
  memcpy(to.szTitle, from.szTitle, sizeof to.szTitle);
  memcpy(to.password, from.password, sizeof to.password);
  to.cRecNoBit = from.cRecNoBit;
  to.cFieldNoBit = from.cFieldNoBit;
  to.wStartIndexCount = from.wStartIndexCount;
  to.dwTextBufSize = from.dwTextBufSize;
  to.wStartOptCount = from.wStartOptCount;
  to.wStartMergeCount = from.wStartMergeCount;
}

DBERROR CBase::Clear(DWORD flags, CLongAction*) {
  (void)flags;
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (!m_pHead) return FormError(DBERROR_FILE);
  CAutoObList fields;
  DBERROR result = Guarded([&] {
    const BASE_HEAD head = *m_pHead;
    CDBEnv env;
    if (m_pEnv && !env.CopyFrom(*m_pEnv)) return FormError(DBERROR_MEMORY);
    for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
      CFieldBase* copy = NewField();
      if (!copy) return FormError(DBERROR_MEMORY);
      copy->CopyFrom(static_cast<CFieldBase*>(m_listField.GetNext(pos)));
      fields.AddTail(copy);
    }
    const CString path = m_strFullName;
    const DWORD openFlags = m_dwOpenFlags;
    Close(0);
    DBERROR r = Create(path, openFlags, nullptr);
    if (r != DBERROR_NULL) return r;
    if (!m_pEnv->CopyFrom(env)) return FormError(DBERROR_MEMORY);
    CarryHeadSettings(head, *m_pHead);
    for (POSITION pos = fields.GetHeadPosition(); pos;)
      AddFieldByOrder(static_cast<CFieldBase*>(fields.GetNext(pos)), 0, 0);
    return DBERROR_NULL;
  });
  if (result != DBERROR_NULL) return result;
  return Save(0, nullptr);
}

// ---- Pack -----------------------------------------------------------------------------------

DBERROR CBase::Pack(DWORD flags, CLongAction* action) {
  (void)flags;
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (!m_pHead) return FormError(DBERROR_FILE);
  CString tempPath, tempCopy;
  GetTempDBName(tempPath, tempCopy);
  if (tempPath.IsEmpty()) return FormError(DBERROR_CREATEFILE);
  std::unique_ptr<CBase> fresh(NewTable(GetDbType()));
  if (!fresh) {
    RemoveFile(tempPath);
    return FormError(DBERROR_MEMORY);
  }
  const CString oldFull = m_strFullName, oldInfo = m_strInfoFile;
  const DWORD oldFlags = m_dwOpenFlags;
  bool oldClosed = false;
  // The copy's full-text build opens its indexing log beside it: one made
  // there now is the copy's own and goes with it.
  CString tempLog = tempPath;
  {
    const int dot = tempLog.ReverseFind('.');
    const int slash = std::max(tempLog.ReverseFind('/'), tempLog.ReverseFind('\\'));
    if (dot > slash) tempLog = tempLog.Left(dot);
    tempLog += ".log";
  }
  const bool logThere = FileExists(tempLog);
  CStringList extNames, extFolders;
  CString curText, appText, mergeText;

  DBERROR result = Guarded([&] {
    DBERROR r = fresh->Create(tempPath, oldFlags, nullptr);
    if (r != DBERROR_NULL) return r;
    CarryHeadSettings(*m_pHead, *fresh->m_pHead);
    // The base's own settings move with it (the full-text paths are stored
    // relative to the base and so stay right under the new name).
    if (m_pEnv && !fresh->m_pEnv->CopyFrom(*m_pEnv)) return FormError(DBERROR_MEMORY);
    // Its full-text index is built beside it, never over the live one.
    {
      CString own;
      fresh->GetNoExtName(own);
      fresh->SetCurTextIndexPath(own);
      fresh->SetAppendTextIndexPath(own + "_a");
      fresh->SetMergeTextIndexPath(own + "_m");
    }
    WORD order = 1;
    for (POSITION pos = m_listField.GetHeadPosition(); pos; ++order) {
      CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
      std::unique_ptr<CFieldBase> copy(fresh->NewField());
      if (!copy) return FormError(DBERROR_MEMORY);
      copy->CopyFrom(field);
      if (field->IsExternFileField() && field->GetExtPath()) {
        extNames.AddTail(CString(field->GetName()));
        extFolders.AddTail(CString(field->GetExtPath()));
        CString folder(field->GetExtPath());
        ConvertFullPath(folder);
        fresh->ConvertRelativePath(folder);
        copy->SetExtPath(folder);
      }
      r = fresh->AddFieldByOrder(copy.get(), order, 0);
      if (r != DBERROR_NULL) {
        SetError(fresh->GetError());
        return r;
      }
    }
    r = fresh->Save(0, nullptr);
    if (r == DBERROR_NULL) r = fresh->CopyDBRec(this, 0, action);
    if (r != DBERROR_NULL) {
      SetError(fresh->GetError());
      return r;
    }
    GetCurTextIndexPath(curText, 1);
    GetAppendTextIndexPath(appText, 1);
    GetMergeTextIndexPath(mergeText, 1);
    Close(0);
    oldClosed = true;
    POSITION names = extNames.GetHeadPosition(), folders = extFolders.GetHeadPosition();
    while (names && folders) {
      CFieldBase* field = fresh->GetFieldByName(extNames.GetNext(names));
      const CString& folder = extFolders.GetNext(folders);
      if (field) field->SetExtPath(folder);
    }
    r = fresh->Save(0, nullptr);
    if (r == DBERROR_NULL) r = fresh->Copy(oldInfo, oldFull, 0);
    if (r != DBERROR_NULL) {
      SetError(fresh->GetError());
      return r;
    }
    return fresh->SaveTextIndexAs(curText, appText, mergeText);
  });

  if (oldClosed) {
    const CString error = m_strError;
    DBERROR reopened = Open(oldFull, oldFlags, nullptr, nullptr);
    if (result == DBERROR_NULL && reopened == DBERROR_NULL && !curText.IsEmpty()) {
      CString now;
      GetCurTextIndexPath(now, 1);
      if (now != curText) {
        reopened = Guarded([&] {
          BeginChange();
          SetCurTextIndexPath(curText);
          SetAppendTextIndexPath(appText);
          SetMergeTextIndexPath(mergeText);
          if (!SaveEnv()) return DBERROR_FILE;
          return WriteDBHead();
        });
      }
    }
    if (result == DBERROR_NULL)
      result = reopened;
    else
      m_strError = error;
  }
  Guarded([&] {
    fresh->Delete(0);
    return DBERROR_NULL;
  });
  fresh.reset();
  RemoveFile(tempPath);
  if (!logThere) RemoveFile(tempLog);
  return result;
}

// ---- copies of the base's files ------------------------------------------------------------

DBERROR CBase::Copy(const char* newPath, const char* driverPath, DWORD flags) {
  CString newName, oldHead, newHead;
  GetNameWithoutExtEx(newPath, newName, nullptr);
  GetIndexHead(oldHead);
  const char* kind = GetTypeDescript();
  newHead.Format("%s_%s", (const char*)newName, kind ? kind : "");
  if (m_file.IsOpen()) {
    SaveAllCache();
    // On a file system that tells letter case apart the copy takes the
    // new path's own spelling of the extension.
    CString target;
    const CString infoExt = PathExtension(m_strInfoFile), newExt = PathExtension(newPath);
    if (!newExt.IsEmpty() && newExt.CompareNoCase(infoExt) == 0)
      target = newPath;
    else
      target = infoExt.IsEmpty() ? newName : newName + "." + infoExt;
    CSpaceBTree* space = m_file.m_pSpaceTree;
    m_file.Close();
    const bool copied = CopyFileReplace(m_strInfoFile, target);
    const int reopened = OpenFile(m_strInfoFile, m_dwOpenFlags, 0);
    m_file.m_pSpaceTree = space;
    if (!copied) {
      CString text;
      text.Format("不能拷贝文件:%s到文件:%s\n", (const char*)m_strInfoFile, newPath);
      SetError(text);
      return DBERROR_FILE;
    }
    if (!reopened) return FormError(DBERROR_OPENFILE);
  }
  if (driverPath) {
    DBERROR r = CopyDBFile(newPath, driverPath, static_cast<WORD>(flags));
    if (r != DBERROR_NULL) return r;
  }
  if (!m_bExtInfo || (flags & 0x1)) return DBERROR_NULL;
  CString from, to;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    SaveFieldCaches(field);
    // Index files are written through, so an open one can be copied as it is.
    if (field->Index() && field->IsExternIndex()) {
      FormFieldIndexFileName(oldHead, 'I', field->GetNo(), from);
      FormFieldIndexFileName(newHead, 'I', field->GetNo(), to);
      if (FileExists(from) && !CopyFileReplace(from, to)) return FormError(DBERROR_FILE);
    }
    if (field->CodeIndex()) {
      FormFieldIndexFileName(oldHead, 'C', field->GetNo(), from);
      FormFieldIndexFileName(newHead, 'C', field->GetNo(), to);
      if (FileExists(from) && !CopyFileReplace(from, to)) return FormError(DBERROR_FILE);
    }
  }
  if (IsLevelIndexOpen()) {
    SaveLevelIndex();
    FormLevelIndexName(oldHead, from);
    FormLevelIndexName(newHead, to);
    if (!CopyFileReplace(from, to)) return FormError(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

DBERROR CBase::SaveAs(const char* path) {
  if (!path || !*path) return FormError(DBERROR_FILE);
  DBERROR r = Guarded([&] { return Copy(path, GetDbType() == DBTYPE_DBF ? path : nullptr, 0); });
  if (r != DBERROR_NULL) return r;
  const DWORD flags = m_dwOpenFlags;
  const CString target(path);
  Close(0);
  return Open(target, flags, nullptr, nullptr);
}

DBERROR CBase::SaveAsWithTextIndex(const char* path, const char* current, const char* append,
                                   const char* merge) {
  DBERROR r = SaveTextIndexAs(current, append, merge);
  if (r != DBERROR_NULL) return r;
  // The paths go into the copy, which SaveAs leaves open: stored relative
  // to the copy's own folder, and the source keeps its own index.
  r = SaveAs(path);
  if (r != DBERROR_NULL) return r;
  return Guarded([&] {
    BeginChange();
    SetCurTextIndexPath(current);
    SetAppendTextIndexPath(append);
    SetMergeTextIndexPath(merge);
    SaveEnv();
    return WriteDBHead();
  });
}


// ---- password ---------------------------------------------------------------------------------

void CBase::SetPassword(const char* text, int check) {
  if (!m_pHead || (m_dwOpenFlags & DB_OPEN_READONLY)) return;
  memset(m_pHead->password, 0, sizeof m_pHead->password);
  if (text && *text) {
    char block[DES_BLOCK] = {};
    memcpy(block, text, strnlen(text, DES_BLOCK));  // a fixed 8-byte field, no terminator
    Encrypt_Mem(GetCoreKey(), block, block, DES_BLOCK);
    memcpy(m_pHead->password, block, DES_BLOCK);
    explicit_bzero(block, sizeof block);
  }
  CheckPass(check);
}

int CBase::HasPassword() { return m_pHead && m_pHead->password[0] != 0; }

void CBase::GetPassword(char* buffer) {
  memset(buffer, 0, BASEHEAD_PASSLEN);
  if (!HasPassword()) return;
  Decipher_Mem(GetCoreKey(), reinterpret_cast<const char*>(m_pHead->password), buffer, DES_BLOCK);
  buffer[DES_BLOCK] = '\0';
}

int CBase::ComparePassword(const char* text) {
  if (!m_pHead) return 0;
  if (!HasPassword()) return (!text || !*text) ? 1 : 0;
  char stored[BASEHEAD_PASSLEN];
  char given[DES_BLOCK] = {};
  GetPassword(stored);
  if (text) memcpy(given, text, strnlen(text, DES_BLOCK));
  unsigned char diff = 0;
  for (DWORD i = 0; i < DES_BLOCK; ++i) diff |= static_cast<unsigned char>(stored[i] ^ given[i]);
  explicit_bzero(stored, sizeof stored);
  explicit_bzero(given, sizeof given);
  return diff == 0 ? 1 : 0;
}
