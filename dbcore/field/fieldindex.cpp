// A field's side of its indexes: the names of its index files, keeping the
// entries of one record in step, writing the index heads back, removing a
// whole index and describing it. The entries themselves are CMultiKey's, the
// trees CBTree's; the base keeps the files and search paths (CFieldPrivate).
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dbcore/base/base.h"
#include "dbcore/storage/indexrecord.h"

namespace {

// The index key of value `i`; a record without the field's values gives the
// one empty key of a fresh, empty value.
const CIndexItem& KeyAt(const CIndexRecord::CFieldKeys* keys, size_t i) {
  // The empty item is static because callers take the address of the returned reference, so it
  // must outlive this call.
  static const CIndexItem s_empty;
  // A null keys pointer is tested before m_keys is read, and an index past the end also gives the
  // empty key: with two keys stored, i = 2 yields s_empty.
  return keys && i < keys->m_keys.size() ? keys->m_keys[i] : s_empty;
}

// An empty code has no place in a code index: an empty value is indexed
// there as a missing one is, not at all (CIndexRecord::DistinctCodes).
const char* CodeAt(const CIndexRecord::CFieldKeys& keys, size_t i) { return CIndexRecord::CodeText(keys, i); }

// The format must hold exactly one %s, which receives the name; the finished text becomes the
// base's error.
void SetNamedError(CBase* base, const char* format, const char* name) {
  CString text;
  text.Format(format, name);
  base->SetError(text);
}

// Borrowed pointers for one index operation; nothing here is deleted. Usable() leaves the search
// paths out of its test, so they are passed to the tree as they are.
struct CIndexAccess {
  CBTree* index = nullptr;
  CBlockFile* file = nullptr;
  CSearchPath* paths = nullptr;
  bool Usable() const { return index && file && file->IsOpen(); }
};

// Opens nothing. With no base, or no private data for the field, the file stays null, Usable() is
// false, and each insert or delete through this access returns FALSE. The tree comes from the
// field itself, the file and paths from the base.
CIndexAccess FieldAccess(CBase* base, CFieldBase* field) {
  CIndexAccess access;
  CFieldPrivate p;
  if (base && base->GetFieldPrivate(field, p)) {
    access.file = p.m_pFIFile;
    access.paths = p.m_pFIPath;
  }
  access.index = field->m_pIndex;
  return access;
}

CIndexAccess CodeAccess(CBase* base, CFieldBase* field) {
  CIndexAccess access;
  CFieldPrivate p;
  if (base && base->GetFieldPrivate(field, p)) {
    access.file = p.m_pCIFile;
    access.paths = p.m_pCIPath;
  }
  access.index = field->m_pCodeIndex;
  return access;
}

// The caller reads uniqueness from the field's index type, using a separate bit for field and code
// indexes. An unusable access counts as a failed insert, which callers report as DBERROR_INDEX.
BOOL InsertKey(CIndexAccess& access, CMultiKey& key, bool unique) {
  if (!access.Usable()) return FALSE;
  return access.index->InsertMulti(access.file, key.Keys(), access.paths,
                                   unique ? BTREE_INSERT_UNIQUE : BTREE_INSERT_BYVALUE);
}

// Deletion is by value for unique and other indexes alike, so the key must be built from the same
// record number and value as when it was inserted.
BOOL DeleteKey(CIndexAccess& access, CMultiKey& key) {
  if (!access.Usable()) return FALSE;
  return access.index->DeleteMulti(access.file, key.Keys(), access.paths, BTREE_DELETE_BYVALUE);
}

// The error_code overload keeps a missing or locked file from throwing; the outcome is dropped,
// and a null or empty path is skipped.
void RemoveFile(const char* path) {
  std::error_code ec;
  if (path && *path) std::filesystem::remove(path, ec);
}

}  // namespace

// ---- names and state -------------------------------------------------------------

void CFieldBase::FormIndexName(const char* head, WORD no, CString& name) {
  // The number is lower-case hex with at least two digits: head "base" and number 10 give
  // "base.I0a", number 300 gives "base.I12c". A null head leaves the name starting with the dot.
  name.Format("%s.%s%02x", head ? head : "", "I", unsigned(no));
}

// Differs from the field index name only in the letter, so both files of one field can lie side by
// side: "base.I0a" and "base.C0a".
void CFieldBase::FormCodeIndexName(const char* head, WORD no, CString& name) {
  name.Format("%s.%s%02x", head ? head : "", "C", unsigned(no));
}

// Judged by the tree's root alone: an index object whose root is 0 counts as not open, whatever
// the state of its file.
int CFieldBase::IsIndexOpen() const { return m_pIndex && m_pIndex->GetTree().GetRoot() != 0; }
int CFieldBase::IsCodeIndexOpen() const { return m_pCodeIndex && m_pCodeIndex->GetTree().GetRoot() != 0; }

// ---- one record's entries ------------------------------------------------------------

DBERROR CFieldBase::AddFieldIndex(CBase* base, const CIndexRecord& rec, DWORD flags) {
  // The result may be null here and is passed on: DistinctKeys gets the null pointer, and KeyAt
  // turns the positions it yields into the empty key.
  const CIndexRecord::CFieldKeys* keys = rec.Find(GetNo());
  CIndexAccess access = FieldAccess(base, this);
  const bool unique = (m_rec.wIndexType & INDEXKIND_UNIQUE) != 0;
  DBERROR result = DBERROR_NULL;
  // A failed key does not end the loop: the other keys are still tried, those already inserted
  // stay, and the result remains DBERROR_INDEX.
  for (size_t i : CIndexRecord::DistinctKeys(this, keys)) {
    CMultiKey key(base);
    key.SetFieldKey(this, rec.GetRecNo(), &KeyAt(keys, i));
    if (!InsertKey(access, key, unique)) {
      SetNamedError(base, "添加字段%s索引出错", GetName());
      result = DBERROR_INDEX;
    }
  }
  // The head is written even after a failed insert, since other keys may have changed the tree.
  // The returned result covers the entries only.
  if (flags & REC_FLAG_FLUSH) SaveIndex(base);
  return result;
}

DBERROR CFieldBase::AddCodeIndex(CBase* base, const CIndexRecord& rec, DWORD flags) {
  const CIndexRecord::CFieldKeys* keys = rec.Find(GetNo());
  if (!keys) return DBERROR_NULL;
  CIndexAccess access = CodeAccess(base, this);
  const bool unique = (m_rec.wIndexType & INDEXKIND_CODEUNIQUE) != 0;
  DBERROR result = DBERROR_NULL;
  for (size_t i : CIndexRecord::DistinctCodes(this, *keys)) {
    CMultiKey key(base);
    // The || stops at a key that cannot be built, so it never reaches the tree but is reported
    // like a failed insert.
    if (!key.SetCodeKey(this, rec.GetRecNo(), CodeAt(*keys, i), -1) || !InsertKey(access, key, unique)) {
      SetNamedError(base, "添加字段%s代码索引出错", GetName());
      result = DBERROR_INDEX;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveCodeIndex(base);
  return result;
}

DBERROR CFieldBase::ModifyFieldIndex(CBase* base, const CIndexRecord& newRec, const CIndexRecord& oldRec,
                                     DWORD flags) {
  const CIndexRecord::CFieldKeys* now = newRec.Find(GetNo());
  const CIndexRecord::CFieldKeys* before = oldRec.Find(GetNo());
  // Both records must carry the field's values, and the modified mark is read from the new one;
  // otherwise the entries stay as they are.
  if (!now || !before || !now->m_bModified) return DBERROR_NULL;
  CIndexAccess access = FieldAccess(base, this);
  const bool unique = (m_rec.wIndexType & INDEXKIND_UNIQUE) != 0;
  DBERROR result = DBERROR_NULL;
  // Old entries go before new ones come in. If the values change from {A, B} to {B, C}, A and B
  // are deleted, then B and C inserted; in the other order B would still be present when a unique
  // insert tried to add it.
  for (size_t i : CIndexRecord::DistinctKeys(this, before)) {
    CMultiKey key(base);
    key.SetFieldKey(this, oldRec.GetRecNo(), &KeyAt(before, i));
    if (!DeleteKey(access, key)) {
      base->SetError("删除原来的字段索引出错!");
      result = DBERROR_INDEX;
    }
  }
  for (size_t i : CIndexRecord::DistinctKeys(this, now)) {
    CMultiKey key(base);
    // Uses the new record's number, while the deletions above used the old record's.
    key.SetFieldKey(this, newRec.GetRecNo(), &KeyAt(now, i));
    if (!InsertKey(access, key, unique)) {
      base->SetError("增加字段索引出错!");
      result = DBERROR_INDEX;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveIndex(base);
  return result;
}

DBERROR CFieldBase::ModifyCodeIndex(CBase* base, const CIndexRecord& newRec, const CIndexRecord& oldRec,
                                    DWORD flags) {
  const CIndexRecord::CFieldKeys* now = newRec.Find(GetNo());
  const CIndexRecord::CFieldKeys* before = oldRec.Find(GetNo());
  if (!now || !before || !now->m_bModified) return DBERROR_NULL;
  CIndexAccess access = CodeAccess(base, this);
  const bool unique = (m_rec.wIndexType & INDEXKIND_CODEUNIQUE) != 0;
  DBERROR result = DBERROR_NULL;
  for (size_t i : CIndexRecord::DistinctCodes(this, *before)) {
    CMultiKey key(base);
    // Both loops set the same text, so the message does not tell whether removing or adding
    // failed.
    if (!key.SetCodeKey(this, oldRec.GetRecNo(), CodeAt(*before, i), -1) || !DeleteKey(access, key)) {
      base->SetError("不能修改字段索引");
      result = DBERROR_INDEX;
    }
  }
  for (size_t i : CIndexRecord::DistinctCodes(this, *now)) {
    CMultiKey key(base);
    if (!key.SetCodeKey(this, newRec.GetRecNo(), CodeAt(*now, i), -1) || !InsertKey(access, key, unique)) {
      base->SetError("不能修改字段索引");
      result = DBERROR_INDEX;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveCodeIndex(base);
  return result;
}

DBERROR CFieldBase::DeleteFieldIndex(CBase* base, const CIndexRecord& rec, DWORD flags) {
  const CIndexRecord::CFieldKeys* keys = rec.Find(GetNo());
  if (!keys) return DBERROR_NULL;
  CIndexAccess access = FieldAccess(base, this);
  DBERROR result = DBERROR_NULL;
  for (size_t i : CIndexRecord::DistinctKeys(this, keys)) {
    CMultiKey key(base);
    key.SetFieldKey(this, rec.GetRecNo(), &KeyAt(keys, i));
    if (!DeleteKey(access, key)) {
      base->SetError("不能删除字段索引");
      result = DBERROR_INDEX;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveIndex(base);
  return result;
}

DBERROR CFieldBase::DeleteCodeIndex(CBase* base, const CIndexRecord& rec, DWORD flags) {
  const CIndexRecord::CFieldKeys* keys = rec.Find(GetNo());
  if (!keys) return DBERROR_NULL;
  CIndexAccess access = CodeAccess(base, this);
  DBERROR result = DBERROR_NULL;
  for (size_t i : CIndexRecord::DistinctCodes(this, *keys)) {
    CMultiKey key(base);
    if (!key.SetCodeKey(this, rec.GetRecNo(), CodeAt(*keys, i), -1) || !DeleteKey(access, key)) {
      base->SetError("不能删除字段索引");
      result = DBERROR_INDEX;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveCodeIndex(base);
  return result;
}

// ---- whole indexes -------------------------------------------------------------------------

DBERROR CFieldBase::DeleteFieldIndex(CBase* base) {
  // Having no index counts as success, so a repeated call does nothing.
  if (!m_pIndex) return DBERROR_NULL;
  CFieldPrivate p;
  base->GetFieldPrivate(this, p);
  CBlockFile* info = base->GetInfoFile();
  // An open index file settles the question by comparison with the base file; only when there is
  // none does the field's own IsInternIndex() decide.
  const bool inBaseFile = p.m_pFIFile ? p.m_pFIFile == info : IsInternIndex() != 0;
  if (inBaseFile) {
    try {
      // A head position of 0 means no head was stored, so there is nothing to destroy. The address
      // is then cleared and the field saved, so that the stored field no longer points at the
      // destroyed tree. An exception ends only this block; the objects in memory are still
      // released below.
      if (info->IsOpen() && m_pIndex->m_nHeadPos != 0) m_pIndex->Destroy(info);
      SetInternIndexAddr(0);
      if (info->IsOpen()) Save(info);
    } catch (const CException&) {
    }
  } else {
    if (p.m_pFIFile) {
      // The file object goes before RemoveFile runs, because Windows may refuse to remove a file
      // that is still open.
      p.m_pFIFile->Abort();
      delete p.m_pFIFile;
    }
    CString head, name;
    base->GetIndexHead(head);
    FormIndexName(head, name);
    RemoveFile(name);
  }
  delete m_pIndex;
  m_pIndex = nullptr;
  delete[] p.m_pFIPath;
  p.m_pFIPath = nullptr;
  p.m_pFIFile = nullptr;
  // p is a local copy, so the cleared pointers must be written back, or the base would keep
  // pointers to deleted objects. The code index members in it go back unchanged.
  base->SetFieldPrivate(this, p);
  return DBERROR_NULL;
}

DBERROR CFieldBase::DeleteCodeIndex(CBase* base) {
  if (!m_pCodeIndex) return DBERROR_NULL;
  CFieldPrivate p;
  base->GetFieldPrivate(this, p);
  // The base file is shared and must survive, so only a separate file object is deleted.
  if (p.m_pCIFile && p.m_pCIFile != base->GetInfoFile()) {
    p.m_pCIFile->Abort();
    delete p.m_pCIFile;
  }
  CString head, name;
  base->GetIndexHead(head);
  FormCodeIndexName(head, name);
  RemoveFile(name);
  delete m_pCodeIndex;
  m_pCodeIndex = nullptr;
  delete[] p.m_pCIPath;
  p.m_pCIPath = nullptr;
  p.m_pCIFile = nullptr;
  base->SetFieldPrivate(this, p);
  return DBERROR_NULL;
}

// Returns 0 when there is no index, its file cannot be opened, or writing the head or the field's
// address fails.
int CFieldBase::SaveIndex(CBase* base) {
  if (!m_pIndex) return 0;
  int wasOpen = 0;
  CBlockFile* file = base->OpenIndexFile(this, wasOpen);
  if (!file) return 0;
  CBlockFile* info = base->GetInfoFile();
  int ok;
  if (file == info && m_pIndex->m_nHeadPos == 0)
    ok = m_pIndex->CreateHead(file);  // never a rewrite at offset 0: that is the base header
  else
    ok = m_pIndex->FlushHead(file);
  // For an index in the base file the field holds the head's address. If that is 0 and the head
  // now lies at 4096, 4096 is set and the field saved; on the next call the two agree and the save
  // is skipped.
  if (ok && file == info && m_pIndex->m_nHeadPos != GetInternIndexAddr()) {
    SetInternIndexAddr(m_pIndex->m_nHeadPos);
    try {
      Save(info);  // a field not yet stored gets the address when it is
    } catch (const CException&) {
      ok = 0;
    }
  }
  // Gives up only a file that this call opened, and never the base file, which the base goes on
  // using.
  if (!wasOpen && file != info) file->Abort();
  return ok;
}

int CFieldBase::SaveCodeIndex(CBase* base) {
  if (!m_pCodeIndex) return 0;
  int wasOpen = 0;
  CBlockFile* file = base->OpenCodeIndexFile(this, wasOpen);
  if (!file) return 0;
  const int ok = m_pCodeIndex->FlushHead(file);
  if (!wasOpen) file->Abort();
  return ok;
}

// Writes the heads of both automatic code trees into the base file. Returns 1 on each path, also
// when the base file is closed and nothing is written.
int CFieldBase::SaveAutoCode(CBase* base) {
  CBlockFile* info = base->GetInfoFile();
  if (!info->IsOpen()) return 1;
  bool changed = false;
  CBTree* trees[2] = {m_pCodeTree, m_pTextTree};
  // Pointers into m_rec, so that an address set through them is part of what Save writes.
  DWORD* addresses[2] = {&m_rec.dwCodeTree, &m_rec.dwTextTree};
  for (int i = 0; i < 2; ++i) {
    CBTree* tree = trees[i];
    if (!tree) continue;
    if (tree->m_nHeadPos == 0)
      tree->CreateHead(info);
    else
      tree->FlushHead(info);
    if (tree->m_nHeadPos != 0 && tree->m_nHeadPos != *addresses[i]) {
      *addresses[i] = tree->m_nHeadPos;
      changed = true;
    }
  }
  // One save covers both trees, and none is made when neither address moved.
  if (changed) {
    try {
      Save(info);
    } catch (const CException&) {
    }
  }
  return 1;
}

// ---- descriptions ----------------------------------------------------------------------------

int CFieldBase::GetIndexInfo(INDEX_INFO& info) const {
  if (!m_pIndex) return 0;
  info.SetHead(*m_pIndex);
  const BYTE kind = GetIndexType();
  info.m_partKind[0] =
      static_cast<BYTE>(kind | (IsIndexUnique() ? INDEXTYPE_ADDRESSLEVEL : INDEXTYPE_PREADDRESS));
  // The last part is the record address, which belongs to no field; hence field number 0.
  info.m_partKind[1] = INDEXTYPE_ADDRESSLEVEL;
  info.m_fieldNo[0] = GetNo();
  info.m_fieldNo[1] = 0;
  return 1;
}

int CFieldBase::GetCodeIndexInfo(INDEX_INFO& info) const {
  if (!m_pCodeIndex) return 0;
  info.SetHead(*m_pCodeIndex);
  // With three levels, parts 0 and 1 are characters of this field, part 1 also gets
  // INDEXTYPE_PREADDRESS, and part 2 is the address level with field number 0. With one level,
  // only part 0 is set, as the address level.
  const int levels = m_pCodeIndex->LevelCount();
  for (int i = 0; i + 1 < levels && i < MULTIKEY_PARTS; ++i) {
    info.m_partKind[i] = INDEXTYPE_CHAR;
    info.m_fieldNo[i] = GetNo();
  }
  // The flag is added to the kind the loop has just stored, so this must follow the loop.
  if (levels > 1 && levels - 2 < MULTIKEY_PARTS) info.m_partKind[levels - 2] |= INDEXTYPE_PREADDRESS;
  if (levels >= 1 && levels - 1 < MULTIKEY_PARTS) {
    info.m_partKind[levels - 1] = INDEXTYPE_ADDRESSLEVEL;
    info.m_fieldNo[levels - 1] = 0;
  }
  return 1;
}
