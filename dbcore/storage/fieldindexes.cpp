// The base's side of its field, code, level and automatic-code indexes:
// where each lives, creating and opening them, the per-field handles, and
// making their files available around record writes. Index files are block
// files whose first block (offset 0) is the tree's head; a field index kept
// inside the base file has its head wherever the field record points.
#include <filesystem>
#include <new>
#include <system_error>

#include "dbcore/base/base.h"

namespace {

// A new array of search paths for every level of `index`; null for none.
CSearchPath* NewPaths(CBTree* index) {
  if (!index || index->LevelCount() <= 0) return nullptr;
  CSearchPath* paths = new (std::nothrow) CSearchPath[index->LevelCount()];
  if (paths)
    for (int i = 0; i < index->LevelCount(); ++i) paths[i].SetKeySize(index->GetKeySize(i));
  return paths;
}

void RemoveFile(const char* path) {
  std::error_code ec;
  if (path && *path) std::filesystem::remove(path, ec);
}

bool ValidKeySize(int size) { return size >= 1 && size <= static_cast<int>(INDEX_MAXKEYLEN); }

// Makes a new index file at `name` and writes `tree`'s head into its first
// block. Returns the file, or null with the file closed and removed; `tree`
// stays the caller's either way.
CBlockFile* CreateTreeFile(const char* name, UINT mode, CBTree* tree) {
  CBlockFile* file = new (std::nothrow) CBlockFile;
  if (!file || !file->Open(name, mode) || !tree->CreateHead(file)) {
    if (file) file->Abort();
    delete file;
    RemoveFile(name);
    return nullptr;
  }
  return file;
}

// Opens an index file kept beside the base. `held` is the file the field
// holds already (null for none) and is used as it is; otherwise a new one is
// made. With `createObject` reads the tree headed at the file's first block
// and puts it in `slot`, freeing the tree that was there. Returns the file,
// or null when it cannot be opened or read: a file made here is then freed,
// a held one kept, and `slot` is left untouched.
CBlockFile* OpenTreeFile(CBlockFile* held, const char* name, UINT mode, int levels, const int* sizes,
                         int createObject, CBTree*& slot) {
  CBlockFile* file = held ? held : new (std::nothrow) CBlockFile;
  if (!file) return nullptr;
  CBTree* tree = nullptr;
  bool ok = file->IsOpen() || file->Open(name, mode);
  if (ok && createObject) {
    tree = new (std::nothrow) CBTree(levels, sizes);
    ok = tree && tree->ReadHead(file, 0);
  }
  if (!ok) {
    delete tree;
    if (file != held) {
      file->Abort();
      delete file;
    }
    return nullptr;
  }
  if (tree) {
    delete slot;
    slot = tree;
  }
  return file;
}

// The levels of a field index: the key, then the record numbers unless unique.
int FieldIndexLevels(CFieldBase* field, int* sizes) {
  const int size = field->GetIndexSize();
  if (!ValidKeySize(size)) return 0;
  sizes[0] = size;
  if (field->Head()->wIndexType & INDEXKIND_UNIQUE) return 1;
  sizes[1] = 0;
  return 2;
}

// The levels of a code index: one per run of the pattern, then the record
// numbers unless unique; 0 when the pattern cannot make an index.
int CodeIndexLevels(CFieldBase* field, int* sizes) {
  WORD levels = 0;
  WORD lengths[CODEPAT_MAXRUNS] = {};
  if (!field->GetCodeLevelInfo(levels, lengths)) return 0;
  const bool unique = (field->Head()->wIndexType & INDEXKIND_CODEUNIQUE) != 0;
  const int total = levels + (unique ? 0 : 1);
  if (total > BTREE_MAX_LEVELS) return 0;
  for (int i = 0; i < levels; ++i) {
    if (!ValidKeySize(lengths[i])) return 0;  // the pattern's digits must number its runs 1, 2, ...
    sizes[i] = lengths[i];
  }
  if (!unique) sizes[levels] = 0;
  return total;
}

}  // namespace

// ---- hooks of the lifecycle -------------------------------------------------------------

void CBase::DeleteFieldIndexOf(CFieldBase* field) { field->DeleteFieldIndex(this); }
void CBase::DeleteCodeIndexOf(CFieldBase* field) { field->DeleteCodeIndex(this); }

void CBase::SaveFieldCaches(CFieldBase* field) {
  if (field->m_pIndex) {
    CFieldPrivate p;
    GetFieldPrivate(field, p);
    const bool inside = p.m_pFIFile == &m_file;
    if (field->m_pIndex->m_bHeadChanged ||
        (inside && field->m_pIndex->m_nHeadPos != field->GetInternIndexAddr()))
      field->SaveIndex(this);
  }
  if (field->m_pCodeIndex && field->m_pCodeIndex->m_bHeadChanged) field->SaveCodeIndex(this);
  const bool codes = (field->m_pCodeTree && (field->m_pCodeTree->m_bHeadChanged || !field->m_pCodeTree->m_nHeadPos)) ||
                     (field->m_pTextTree && (field->m_pTextTree->m_bHeadChanged || !field->m_pTextTree->m_nHeadPos));
  if (codes) field->SaveAutoCode(this);
  // The side files' cached changes reach them before the base's header.
  CFieldPrivate p;
  if (GetFieldPrivate(field, p)) {
    if (p.m_pFIFile && p.m_pFIFile != &m_file) p.m_pFIFile->WriteBack();
    if (p.m_pCIFile && p.m_pCIFile != &m_file) p.m_pCIFile->WriteBack();
  }
}

// The full-text index is the full-text engine's; a base without its services
// has none to remove.

// ---- questions ---------------------------------------------------------------------------

int CBase::HasIndex(WORD kind, LONG mask) {
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    const int r = static_cast<CFieldBase*>(m_listField.GetNext(pos))->HasIndex(kind, mask);
    if (r) return r;
  }
  return 0;
}

int CBase::HasFieldIndexByOrder(WORD order, LONG mask) {
  CFieldBase* field = GetFieldByOrder(order);
  return field ? field->HasIndex(FIELDINDEX_FIELD, mask) : 0;
}

int CBase::HasFieldIndexByNo(WORD no, LONG mask) {
  CFieldBase* field = GetFieldByNo(no);
  return field ? field->HasIndex(FIELDINDEX_FIELD, mask) : 0;
}

int CBase::HasFieldIndexByName(const char* name, LONG mask) {
  CFieldBase* field = GetFieldByName(name);
  return field ? field->HasIndex(FIELDINDEX_FIELD, mask) : 0;
}

// ---- per-field handles ---------------------------------------------------------------------

void CBase::CreateFldIdxPrivate(CFieldBase* field, CBlockFile* file) {
  CFieldPrivate p;
  GetFieldPrivate(field, p);
  if (p.m_pFIFile && p.m_pFIFile != file && p.m_pFIFile != &m_file) {
    p.m_pFIFile->Abort();
    delete p.m_pFIFile;
  }
  delete[] p.m_pFIPath;
  p.m_pFIFile = file;
  p.m_pFIPath = NewPaths(field->m_pIndex);
  SetFieldPrivate(field, p);
}

void CBase::CreateCodeIdxPrivate(CFieldBase* field, CBlockFile* file) {
  CFieldPrivate p;
  GetFieldPrivate(field, p);
  if (p.m_pCIFile && p.m_pCIFile != file && p.m_pCIFile != &m_file) {
    p.m_pCIFile->Abort();
    delete p.m_pCIFile;
  }
  delete[] p.m_pCIPath;
  p.m_pCIFile = file;
  p.m_pCIPath = NewPaths(field->m_pCodeIndex);
  SetFieldPrivate(field, p);
}

void CBase::CreateAutoCodePrivate(CFieldBase* field) {
  CFieldPrivate p;
  GetFieldPrivate(field, p);
  delete[] p.m_pCodeTextPath;
  delete[] p.m_pTextCodePath;
  p.m_pCodeTextPath = NewPaths(field->m_pCodeTree);
  p.m_pTextCodePath = NewPaths(field->m_pTextTree);
  SetFieldPrivate(field, p);
}

// ---- field indexes -------------------------------------------------------------------------

int CBase::CreateIndex(CFieldBase* field) {
  int sizes[2];
  const int levels = FieldIndexLevels(field, sizes);
  if (levels == 0) return 0;
  if (!field->IsInternIndex() && !field->IsExternIndex()) return 1;
  if (field->m_pIndex) field->DeleteFieldIndex(this);
  CBTree* tree = new (std::nothrow) CBTree(levels, sizes);
  if (!tree) return 0;
  if (field->IsInternIndex()) {
    if (!m_file.IsOpen() || !tree->CreateHead(&m_file)) {
      delete tree;
      return 0;
    }
    field->m_pIndex = tree;
    CreateFldIdxPrivate(field, &m_file);
    return 1;
  }
  CString head, name;
  GetIndexHead(head);
  field->FormIndexName(head, name);
  CBlockFile* file = CreateTreeFile(name, GetOpenMode(1), tree);
  if (!file) {
    delete tree;
    return 0;
  }
  field->m_pIndex = tree;
  CreateFldIdxPrivate(field, file);
  return 1;
}

int CBase::OpenIndex(CFieldBase* field, int createObject) {
  int sizes[2];
  const int levels = FieldIndexLevels(field, sizes);
  if (levels == 0) return 0;
  if (field->IsInternIndex()) {
    if (createObject) {
      CBTree* tree = new (std::nothrow) CBTree(levels, sizes);
      if (!tree) return 0;
      if (field->GetInternIndexAddr() && !tree->ReadHead(&m_file, field->GetInternIndexAddr())) {
        delete tree;
        return 0;
      }
      delete field->m_pIndex;
      field->m_pIndex = tree;
    }
    CreateFldIdxPrivate(field, &m_file);
    return 1;
  }
  if (!field->IsExternIndex()) return 0;
  CString head, name;
  GetIndexHead(head);
  field->FormIndexName(head, name);
  CFieldPrivate p;
  GetFieldPrivate(field, p);
  CBlockFile* held = p.m_pFIFile != &m_file ? p.m_pFIFile : nullptr;
  CBlockFile* file = OpenTreeFile(held, name, GetOpenMode(0), levels, sizes, createObject, field->m_pIndex);
  if (!file) return 0;
  CreateFldIdxPrivate(field, file);
  if (!(m_dwOpenFlags & DB_OPEN_OPENALLINDEX)) file->Abort();
  return 1;
}

// ---- code indexes ----------------------------------------------------------------------------

int CBase::CreateCodeIndex(CFieldBase* field) {
  int sizes[BTREE_MAX_LEVELS];
  const int levels = CodeIndexLevels(field, sizes);
  if (levels == 0) return 0;
  if (field->m_pCodeIndex) field->DeleteCodeIndex(this);
  CBTree* tree = new (std::nothrow) CBTree(levels, sizes);
  if (!tree) return 0;
  CString head, name;
  GetIndexHead(head);
  field->FormCodeIndexName(head, name);
  CBlockFile* file = CreateTreeFile(name, GetOpenMode(1), tree);
  if (!file) {
    delete tree;
    return 0;
  }
  field->m_pCodeIndex = tree;
  CreateCodeIdxPrivate(field, file);
  return 1;
}

int CBase::OpenCodeIndex(CFieldBase* field, int createObject) {
  int sizes[BTREE_MAX_LEVELS];
  const int levels = CodeIndexLevels(field, sizes);
  if (levels == 0) return 0;
  CString head, name;
  GetIndexHead(head);
  field->FormCodeIndexName(head, name);
  CFieldPrivate p;
  GetFieldPrivate(field, p);
  CBlockFile* file = OpenTreeFile(p.m_pCIFile, name, GetOpenMode(0), levels, sizes, createObject, field->m_pCodeIndex);
  if (!file) return 0;
  CreateCodeIdxPrivate(field, file);
  if (!(m_dwOpenFlags & DB_OPEN_OPENALLINDEX)) file->Abort();
  return 1;
}

// ---- automatic codes -------------------------------------------------------------------------

int CBase::CreateAutoCode(CFieldBase* field) {
  const int width = static_cast<int>(field->GetWidth());
  if (!ValidKeySize(width) || !m_file.IsOpen()) return 1;
  delete field->m_pCodeTree;
  delete field->m_pTextTree;
  field->m_pCodeTree = new CBTree(width);
  field->m_pTextTree = new CBTree(width);
  if (field->m_pCodeTree->CreateHead(&m_file)) field->Head()->dwCodeTree = field->m_pCodeTree->m_nHeadPos;
  if (field->m_pTextTree->CreateHead(&m_file)) field->Head()->dwTextTree = field->m_pTextTree->m_nHeadPos;
  CreateAutoCodePrivate(field);
  return 1;
}

int CBase::OpenAutoCode(CFieldBase* field) {
  if (!field->m_pCodeTree || !field->m_pTextTree) {
    const int width = static_cast<int>(field->GetWidth());
    if (!ValidKeySize(width)) return 1;
    delete field->m_pCodeTree;
    delete field->m_pTextTree;
    field->m_pCodeTree = new CBTree(width);
    field->m_pTextTree = new CBTree(width);
    const DWORD code = field->Head()->dwCodeTree, text = field->Head()->dwTextTree;
    const bool ok = (code == 0 || field->m_pCodeTree->ReadHead(&m_file, code)) &&
                    (text == 0 || field->m_pTextTree->ReadHead(&m_file, text));
    if (!ok) {
      // Codes read through a wrong head would be wrong codes: keep none.
      delete field->m_pCodeTree;
      delete field->m_pTextTree;
      field->m_pCodeTree = field->m_pTextTree = nullptr;
      return 0;
    }
  }
  CreateAutoCodePrivate(field);
  return 1;
}

// ---- level index -----------------------------------------------------------------------------

int CBase::GetLevelIndexInfo(int& levels, int* sizes) {
  levels = 0;
  for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listLevelField.GetNext(pos));
    const int size = field->GetIndexSize();
    if (!ValidKeySize(size) || levels >= BTREE_MAX_LEVELS) return 0;
    sizes[levels++] = size;
  }
  if (levels == 0) return 0;
  if (!LevelIdxUnique()) {
    if (levels >= BTREE_MAX_LEVELS) return 0;
    sizes[levels++] = 0;
  }
  return 1;
}

void CBase::AddLevelIndexField(CFieldBase* field) {
  if (m_listLevelField.Find(field)) return;
  for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;) {
    POSITION at = pos;
    CFieldBase* other = static_cast<CFieldBase*>(m_listLevelField.GetNext(pos));
    if (other->IndexLevel() > field->IndexLevel()) {
      m_listLevelField.InsertBefore(at, field);
      return;
    }
  }
  m_listLevelField.AddTail(field);
}

int CBase::CreateLevelIndex() {
  int levels = 0, sizes[BTREE_MAX_LEVELS];
  if (!GetLevelIndexInfo(levels, sizes)) return 0;
  CString name;
  FormLevelIndexName(name);
  delete m_pLevelIndex;
  m_pLevelIndex = nullptr;
  m_fileLevel.Abort();
  if (!m_fileLevel.Open(name, GetOpenMode(1))) return 0;
  CBTree* tree = new (std::nothrow) CBTree(levels, sizes);
  if (!tree || !tree->CreateHead(&m_fileLevel)) {
    delete tree;
    m_fileLevel.Abort();
    RemoveFile(name);
    return 0;
  }
  m_pLevelIndex = tree;
  tree->FillPathHolder(m_pathLevel);
  return 1;
}

int CBase::OpenLevelIndex(int createObject) {
  int wasOpen = 0;
  if (!OpenLevelIndexFile(wasOpen)) return 0;
  if (!createObject || m_pLevelIndex) return 1;
  int levels = 0, sizes[BTREE_MAX_LEVELS];
  CBTree* tree = nullptr;
  if (GetLevelIndexInfo(levels, sizes)) {
    tree = new (std::nothrow) CBTree(levels, sizes);
    if (tree && !tree->ReadHead(&m_fileLevel, 0)) {
      delete tree;
      tree = nullptr;
    }
  }
  if (!tree) {
    m_listLevelField.RemoveAll();
    return 0;
  }
  m_pLevelIndex = tree;
  tree->FillPathHolder(m_pathLevel);
  return 1;
}

void CBase::CloseLevelIndex() {
  m_fileLevel.Abort();
  delete m_pLevelIndex;
  m_pLevelIndex = nullptr;
  m_pathLevel.Free();
}

DBERROR CBase::DeleteLevelIndex() {
  if (m_pLevelIndex) {
    m_listLevelField.RemoveAll();
    CloseLevelIndex();
  }
  m_fileLevel.Abort();
  CString name;
  FormLevelIndexName(name);
  RemoveFile(name);
  return DBERROR_NULL;
}

// ---- index files around record writes ----------------------------------------------------------

CBlockFile* CBase::OpenIndexFile(CFieldBase* field, int& wasOpen) {
  wasOpen = 0;
  CFieldPrivate p;
  if (!GetFieldPrivate(field, p) || !p.m_pFIFile) return nullptr;
  if (p.m_pFIFile->IsOpen()) {
    wasOpen = 1;
    return p.m_pFIFile;
  }
  CString head, name;
  GetIndexHead(head);
  field->FormIndexName(head, name);
  if (!p.m_pFIFile->Open(name, GetOpenMode(0))) {
    CString text;
    text.Format("不能打开索引文件:%s\n", (const char*)name);
    SetError(text);
    return nullptr;
  }
  RefreshOpenedHead(field->m_pIndex, p.m_pFIFile);
  return p.m_pFIFile;
}

CBlockFile* CBase::OpenCodeIndexFile(CFieldBase* field, int& wasOpen) {
  wasOpen = 0;
  CFieldPrivate p;
  if (!GetFieldPrivate(field, p) || !p.m_pCIFile) return nullptr;
  if (p.m_pCIFile->IsOpen()) {
    wasOpen = 1;
    return p.m_pCIFile;
  }
  CString head, name;
  GetIndexHead(head);
  field->FormCodeIndexName(head, name);
  if (!p.m_pCIFile->Open(name, GetOpenMode(0))) {
    CString text;
    text.Format("不能打开索引文件:%s\n", (const char*)name);
    SetError(text);
    return nullptr;
  }
  RefreshOpenedHead(field->m_pCodeIndex, p.m_pCIFile);
  return p.m_pCIFile;
}

CBlockFile* CBase::OpenLevelIndexFile(int& wasOpen) {
  wasOpen = m_fileLevel.IsOpen() ? 1 : 0;
  if (wasOpen) return &m_fileLevel;
  CString name;
  FormLevelIndexName(name);
  if (!m_fileLevel.Open(name, GetOpenMode(0))) {
    CString text;
    text.Format("不能打开索引文件:%s\n", (const char*)name);
    SetError(text);
    return nullptr;
  }
  RefreshOpenedHead(m_pLevelIndex, &m_fileLevel);
  return &m_fileLevel;
}

int CBase::KeepsIndexFilesOpen() {
  return DeniesOthers() && CBlockFile::GetCachePages() != 0;
}

void CBase::ReleaseIndexFile(CBlockFile* file) {
  if (file && file != &m_file && !KeepsIndexFilesOpen()) file->Abort();
}

// The build mask of each field records which of its files this call opened,
// so that CloseAllIndexFile closes exactly those.
DBERROR CBase::OpenAllIndexFile(int& opened, int& levelOpened, int& third) {
  opened = levelOpened = third = 0;
  if (IsNoExtInfo() || (m_dwOpenFlags & DB_OPEN_OPENALLINDEX)) return DBERROR_NULL;
  opened = 1;
  bool failed = false;
  for (POSITION pos = m_listField.GetHeadPosition(); pos && !failed;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    field->m_dwIndexBuild = 0;
    int was = 0;
    if (field->m_pIndex) {
      CBlockFile* file = OpenIndexFile(field, was);
      if (!file) failed = true;
      else if (!was) field->m_dwIndexBuild |= 1;
    }
    if (!failed && field->m_pCodeIndex) {
      if (!OpenCodeIndexFile(field, was)) failed = true;
      else if (!was) field->m_dwIndexBuild |= 2;
    }
  }
  if (!failed && !m_listLevelField.IsEmpty()) {
    int was = 0;
    if (!OpenLevelIndexFile(was)) failed = true;
    else levelOpened = !was;
  }
  if (failed) {
    // Leave nothing open that the caller does not know of.
    const CString error = m_strError;
    CloseAllIndexFile(opened, levelOpened, third);
    m_strError = error;
    opened = levelOpened = 0;
    return DBERROR_FILE;
  }
  m_dwOpenFlags |= DB_OPEN_OPENALLINDEX;
  return DBERROR_NULL;
}

void CBase::CloseAllIndexFile(int opened, int levelOpened, int) {
  if (IsNoExtInfo() || !opened) return;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (!(field->m_dwIndexBuild & 3)) {
      field->m_dwIndexBuild = 0;
      continue;
    }
    CFieldPrivate p;
    if (GetFieldPrivate(field, p)) {
      if (field->m_dwIndexBuild & 1) ReleaseIndexFile(p.m_pFIFile);
      if (field->m_dwIndexBuild & 2) ReleaseIndexFile(p.m_pCIFile);
    }
    field->m_dwIndexBuild = 0;
  }
  if (levelOpened) ReleaseIndexFile(&m_fileLevel);
  m_dwOpenFlags &= ~DB_OPEN_OPENALLINDEX;
}
