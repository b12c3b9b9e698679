// Building field, code and level indexes over the stored records of a base,
// with progress and cancel, and the schema operations that define and
// remove them. A build owns the indexes it creates until it ends: on
// success it writes their heads, on a read error or a cancel it removes
// them again and leaves every other index as it was.
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"

namespace {

const DWORD BUILD_BATCH = 100;

// Writes a field's definition (and with `env` its environment) back into the
// base file; nothing for a field not stored yet or a base that cannot write.
void StoreDefinition(CBase* base, CFieldBase* field, bool env) {
  CBlockFile* file = base->GetInfoFile();
  if (!file->IsOpen() || (base->GetOpenFlags() & DB_OPEN_READONLY) || field->GetRecordPos() == 0) return;
  try {
    if (env) field->SaveEnv(file);
    field->Save(file);
  } catch (const CException&) {
  }
}

// Whether a code pattern makes an index a tree can hold, for this field.
bool CodePatternFits(CFieldBase* field, const char* pattern) {
  CFieldBase probe;
  probe.CopyFrom(field);
  probe.CodeIndex(1);
  probe.AddCodeIndexPat(pattern ? pattern : "");
  const int levels = probe.CodeIndexLevelCount();
  return levels >= 1 && levels <= BTREE_MAX_LEVELS;
}

// Whether every field of `fields` exists; the error text when one does not.
bool AllFieldsExist(CBase* base, const WORD* fields, WORD count) {
  for (WORD i = 0; i < count; ++i)
    if (!fields || !base->GetFieldByNo(fields[i])) {
      base->SetError("字段不存在");
      return false;
    }
  return true;
}

// Drops an index of each field of `fields` (`drop`), once every field is
// known to exist, and stores the definitions.
template <class TDrop>
DBERROR DropIndexesByNo(CBase* base, WORD* fields, WORD count, TDrop drop) {
  if (!AllFieldsExist(base, fields, count)) return DBERROR_FIELDNOTEXIST;
  for (WORD i = 0; i < count; ++i) {
    CFieldBase* field = base->GetFieldByNo(fields[i]);
    drop(field);
    if (!base->IsRemote()) StoreDefinition(base, field, false);
  }
  return DBERROR_NULL;
}

void AppendPart(CString& text, const CString& part) {
  if (part.IsEmpty()) return;
  text += part;
  text += "\n";
}

}  // namespace

// ---- removing one index and storing the definition ------------------------------------

DBERROR CBase::DeleteFieldIndex(CFieldBase* field) {
  field->Index(0);
  StoreDefinition(this, field, false);
  return field->DeleteFieldIndex(this);
}

DBERROR CBase::DeleteCodeIndex(CFieldBase* field) {
  field->CodeIndex(0);
  StoreDefinition(this, field, false);
  return field->DeleteCodeIndex(this);
}

DBERROR CBase::DeleteIndex(CObList& fields) {
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
    if (field->m_dwIndexBuild & 1) {
      field->DeleteFieldIndex(this);
      field->Index(0);
    }
  }
  return DBERROR_NULL;
}

// ---- building --------------------------------------------------------------------------------

DBERROR CBase::BuildAllNewIndex(DWORD kinds, CLongAction* action) {
  // A level index on disk that was not read yet is read now rather than
  // built again.
  if ((kinds & FIELDINDEX_LEVEL) && !m_pLevelIndex && !m_listLevelField.IsEmpty() && !IsNoExtInfo())
    OpenLevelIndex(1);
  // An index whose object exists was created or read whole, empty or not:
  // only missing ones are built (an empty one built again would be the same).
  if (!m_pLevelIndex && (kinds & FIELDINDEX_LEVEL)) m_listLevelField.RemoveAll();
  int withText = !TextIdx() && (kinds & FIELDINDEX_TEXT);
  CObList build;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    field->m_dwIndexBuild = 0;
    if (field->Index() && (kinds & FIELDINDEX_FIELD) && !field->m_pIndex) field->m_dwIndexBuild |= 1;
    if (field->CodeIndex() && (kinds & FIELDINDEX_CODE) && !field->m_pCodeIndex) field->m_dwIndexBuild |= 2;
    if (field->LevelIndex() && (kinds & FIELDINDEX_LEVEL) && !m_pLevelIndex) AddLevelIndexField(field);
    // The build reads the base's own list of full-text fields.
    if (field->TextIndex() && withText && !m_listTextField.Find(field)) m_listTextField.AddTail(field);
    if (field->m_dwIndexBuild) build.AddTail(field);
  }
  if (m_listTextField.IsEmpty()) withText = 0;
  if (build.IsEmpty() && m_listLevelField.IsEmpty() && !withText) return DBERROR_NULL;
  return BuildIndex(withText, build, action);
}

DBERROR CBase::BuildIndex(int withText, CObList& fields, CLongAction* action) {
  if (IsNoExtInfo()) {
    if (withText) {
      m_listTextField.RemoveAll();
      TextIdx(0);
    }
    return Save(DB_OPEN_CONVERT, action);
  }
  if (action) action->ReStart("正在创建索引...", GetTotalRec());

  // 3. The indexes of the listed fields, made empty.
  CObList load;
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
    if (!field->CanIndex()) {
      field->Index(0);
      field->m_dwIndexBuild &= ~1u;
    }
    if (!field->CanCodeIndex()) {
      field->CodeIndex(0);
      field->m_dwIndexBuild &= ~2u;
    }
    if (field->m_dwIndexBuild & 1) {
      if (!CreateIndex(field) || !field->m_pIndex) {
        field->DeleteFieldIndex(this);
        field->Index(0);
        field->m_dwIndexBuild &= ~1u;
      }
    }
    if (field->m_dwIndexBuild & 2) {
      if (!CreateCodeIndex(field)) {
        field->DeleteCodeIndex(this);
        field->CodeIndex(0);
        field->m_dwIndexBuild &= ~2u;
      }
    }
    load.AddTail(field);
  }
  // 4. A level index that does not exist yet.
  bool ownLevel = false;
  if (!m_pLevelIndex && !m_listLevelField.IsEmpty() && CreateLevelIndex()) {
    ownLevel = true;
    for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;) {
      CObject* field = m_listLevelField.GetNext(pos);
      if (!load.Find(field)) load.AddTail(field);
    }
  }
  // 5. The full-text index is built after the others, in its own walk.

  // 6 to 8. The records in batches, each index worked on a whole batch at a time.
  std::vector<DWORD> failed(static_cast<size_t>(fields.GetCount()), 0);
  CString fieldErrors, codeErrors, levelError;
  bool levelFailed = false;
  DBERROR result = DBERROR_NULL;
  if (m_pIntNoIndex && m_pIntNoIndex->GetTotal() > 0) {
    CSearchPath walk(m_pIntNoIndex->GetKeySize(0));
    alignas(4) BYTE entryBytes[CNodeItem::HEAD_SIZE + 8] = {};
    CNodeItem* entry = reinterpret_cast<CNodeItem*>(entryBytes);
    BOOL more = m_pIntNoIndex->GetFirst(&m_file, entry, &walk);
    std::vector<CIndexRecord> batch;
    while (more && result == DBERROR_NULL) {
      batch.clear();
      while (more && batch.size() < BUILD_BATCH) {
        batch.emplace_back(LoadLE32(entry->GetKey()));
        const DBERROR r = ReadIndexRecord(entry->GetValue(), batch.back().GetRecNo(), load, batch.back());
        if (r != DBERROR_NULL) {
          result = r;
          break;
        }
        more = m_pIntNoIndex->GetNext(&m_file, entry, &walk);
      }
      if (result != DBERROR_NULL) break;
      bool progress = false;
      size_t f = 0;
      for (POSITION pos = fields.GetHeadPosition(); pos; ++f) {
        CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
        if (field->m_dwIndexBuild & 1) {
          progress = true;
          for (const CIndexRecord& rec : batch) {
            if (field->AddFieldIndex(this, rec, 0) != DBERROR_NULL) {
              field->m_dwIndexBuild &= ~1u;
              failed[f] |= 1;
              fieldErrors += m_strError;
              fieldErrors += " ";
              break;
            }
          }
        }
        if (field->m_dwIndexBuild & 2) {
          progress = true;
          for (const CIndexRecord& rec : batch) {
            if (field->AddCodeIndex(this, rec, 0) != DBERROR_NULL) {
              field->m_dwIndexBuild &= ~2u;
              failed[f] |= 2;
              codeErrors += m_strError;
              codeErrors += " ";
              break;
            }
          }
        }
      }
      if (ownLevel && !levelFailed) {
        progress = true;
        for (const CIndexRecord& rec : batch) {
          if (AddLevelIndex(rec, 0) != DBERROR_NULL) {
            levelFailed = true;
            levelError = m_strError;
            break;
          }
        }
      }
      if (!progress) break;
      if (action && action->IsCanceled()) {
        result = DBERROR_CANCEL;
        break;
      }
      if (action) action->Increase(static_cast<LONG>(batch.size()));
    }
  }

  // 10. A read error or a cancel: everything this build was making goes.
  if (result != DBERROR_NULL) {
    const CString error = result == DBERROR_CANCEL ? CString(DBErrorByNo(DBERROR_CANCEL)) : m_strError;
    size_t f = 0;
    for (POSITION pos = fields.GetHeadPosition(); pos; ++f) {
      CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
      const DWORD bits = field->m_dwIndexBuild | failed[f];
      if (bits & 1) DeleteFieldIndex(field);
      if (bits & 2) DeleteCodeIndex(field);
      field->m_dwIndexBuild = 0;
    }
    if (ownLevel) DeleteLevelIndexEx();
    m_strError = error;
    return result;
  }

  // 11. Keep what was built; drop what failed.
  const bool keepOpen = (m_dwOpenFlags & DB_OPEN_OPENALLINDEX) != 0;
  size_t f = 0;
  for (POSITION pos = fields.GetHeadPosition(); pos; ++f) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
    if (failed[f] & 1) DeleteFieldIndex(field);
    if (failed[f] & 2) DeleteCodeIndex(field);
    CFieldPrivate p;
    GetFieldPrivate(field, p);
    if (field->m_dwIndexBuild & 1) {
      field->SaveIndex(this);
      if (!keepOpen && p.m_pFIFile && p.m_pFIFile != &m_file) p.m_pFIFile->Abort();
    }
    if (field->m_dwIndexBuild & 2) {
      field->SaveCodeIndex(this);
      if (!keepOpen && p.m_pCIFile) p.m_pCIFile->Abort();
    }
  }
  if (ownLevel) {
    if (levelFailed) {
      DeleteLevelIndexEx();
    } else {
      SaveLevelIndex();
      if (!keepOpen) m_fileLevel.Abort();
    }
  }
  if (m_pHead) m_pHead->dwFlag &= ~DBFLAG_RUNNING;
  WriteDBHead();
  FlushFile();

  CString textError;
  if (withText && BuildTextIndexPass(action) != DBERROR_NULL) textError = m_strError;

  // 12.
  CString text;
  AppendPart(text, textError);
  AppendPart(text, fieldErrors);
  AppendPart(text, codeErrors);
  AppendPart(text, levelError);
  m_strError = text;
  return text.IsEmpty() ? DBERROR_NULL : DBERROR_INDEX;
}

// ---- schema operations -----------------------------------------------------------------------

DBERROR CBase::CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count, CLongAction* action) {
  if (!fields || !kinds) return FormError(DBERROR_FIELDNOTEXIST);
  // Every field is looked up before anything changes.
  if (!AllFieldsExist(this, fields, count)) return DBERROR_FIELDNOTEXIST;
  CObList list;
  for (WORD i = 0; i < count; ++i) {
    CFieldBase* field = GetFieldByNo(fields[i]);
    if (list.Find(field)) continue;
    if (!IsRemote()) field->DeleteFieldIndex(this);
    field->m_dwIndexBuild = 1;
    // Kinds that name a place replace the field's former place and
    // uniqueness; bits only added could never turn an index back.
    if (kinds[i] & (INDEXKIND_INTERN | INDEXKIND_EXTERN))
      field->IndexType() = static_cast<WORD>(field->IndexType() & ~(INDEXKIND_INTERN | INDEXKIND_EXTERN | INDEXKIND_UNIQUE));
    field->SetIndex(FIELDINDEX_FIELD, kinds[i], 1);
    list.AddTail(field);
  }
  if (IsRemote()) return DBERROR_NULL;
  const DBERROR result = BuildIndex(0, list, action);
  WORD built = 0;
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(list.GetNext(pos));
    if (field->Index() && field->m_pIndex) fields[built++] = field->GetNo();
    StoreDefinition(this, field, false);
  }
  count = built;
  return result;
}

DBERROR CBase::DeleteFieldIndexByNo(WORD* fields, WORD count) {
  return DropIndexesByNo(this, fields, count, [this](CFieldBase* field) {
    field->DeleteFieldIndex(this);
    field->Index(0);
  });
}

DBERROR CBase::CreateCodeIndexByNo(WORD* fields, CStringList& patterns, CLongAction* action) {
  const INT_PTR n = patterns.GetCount();
  INT_PTR i = 0;
  for (POSITION pos = patterns.GetHeadPosition(); pos; ++i) {
    const CString& pattern = patterns.GetNext(pos);
    CFieldBase* field = fields ? GetFieldByNo(fields[i]) : nullptr;
    if (!field) {
      SetError("字段不存在");
      return DBERROR_FIELDNOTEXIST;
    }
    if (!CodePatternFits(field, pattern)) {
      SetError("代码模式不合法或层次太多");
      return DBERROR_CODEINDEX;
    }
  }
  CObList list;
  i = 0;
  for (POSITION pos = patterns.GetHeadPosition(); pos && i < n; ++i) {
    const CString& pattern = patterns.GetNext(pos);
    CFieldBase* field = GetFieldByNo(fields[i]);
    field->DeleteCodeIndex(this);
    field->m_dwIndexBuild = 2;
    field->CodeIndex(1);
    field->AddCodeIndexPat(pattern);
    if (!list.Find(field)) list.AddTail(field);
  }
  if (IsRemote()) return DBERROR_NULL;
  const DBERROR result = BuildIndex(0, list, action);
  for (POSITION pos = list.GetHeadPosition(); pos;) StoreDefinition(this, static_cast<CFieldBase*>(list.GetNext(pos)), true);
  return result;
}

DBERROR CBase::DeleteCodeIndexByNo(WORD* fields, WORD count) {
  return DropIndexesByNo(this, fields, count, [this](CFieldBase* field) {
    field->DeleteCodeIndex(this);
    field->CodeIndex(0);
  });
}

DBERROR CBase::CreateLevelIndexByNo(WORD* fields, WORD* levels, short count, CLongAction* action) {
  // The whole definition is checked before the old level index goes.
  int members = 0;
  for (short i = 0; i < count && fields; ++i) {
    CFieldBase* field = GetFieldByNo(fields[i]);
    if (!field) continue;
    if (!field->CanLevelIndex()) return FormError(DBERROR_FIELDWIDTH);
    ++members;
  }
  if (members + (LevelIdxUnique() ? 0 : 1) > BTREE_MAX_LEVELS) {
    SetError("层次索引的字段太多");
    return DBERROR_LEVELINDEX;
  }
  DeleteLevelIndexEx();
  m_listLevelField.RemoveAll();
  for (short i = 0; i < count && fields; ++i) {
    CFieldBase* field = GetFieldByNo(fields[i]);
    if (!field) continue;
    field->LevelIndex(1);
    field->IndexLevel() = levels ? levels[i] : 0;
    AddLevelIndexField(field);
  }
  if (IsRemote() || m_listLevelField.IsEmpty()) return DBERROR_NULL;
  CObList none;
  const DBERROR result = BuildIndex(0, none, action);
  if (result == DBERROR_NULL)
    for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;)
      StoreDefinition(this, static_cast<CFieldBase*>(m_listLevelField.GetNext(pos)), false);
  return result;
}

DBERROR CBase::DeleteLevelIndexEx() {
  DeleteLevelIndex();
  m_listLevelField.RemoveAll();
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (!field->LevelIndex()) continue;
    field->LevelIndex(0);
    if (!IsRemote()) StoreDefinition(this, field, false);
  }
  return DBERROR_NULL;
}
