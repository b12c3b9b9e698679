// Hand-built result sets (resultset.h) and the multi-table sort table: a
// temporary native table that takes the records of every table of a
// combined result, each with its table's alias and path, its number, its
// hit count and copies of the chosen key fields, and is then rewritten in
// the order of those keys.
#include "dbman/manager/resultset.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "dbcore/record/recbase.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "fulltext/search/ftrexpfuncs.h"
#include "query/result/query.h"

// Builds a result file record by record, and collects the records of several tables into one
// sorted table. For the first, NewResultset starts a set in m_pHandSet, the AddRecno methods
// append entries and raise the counts, and SaveResultFile writes the file and frees the set. For
// the second, CreateMultiSortFile opens the table, AddMultiSortField adds fields and gathers the
// keys in m_arSortKey, and GetMultiSortRecords fills the table and puts it in key order. Each
// group must be called in that order. A set whose file is still open has it aborted before it is
// deleted.
void DeleteHandBuiltSet(CHandBuiltSet* set) {
  if (!set) return;
  if (set->m_file.IsOpen()) set->m_file.Abort();
  delete set;
}

// ---- hand-built result sets ----------------------------------------------------------------

DBERROR CClientDB::NewResultset(CString& path, const char* expression, const char* fields, LONG value) {
  // A set not saved is dropped; its empty file stays.
  DeleteHandBuiltSet(m_pHandSet);
  // Cleared at once, because the early returns below would otherwise leave a pointer to the
  // deleted set.
  m_pHandSet = nullptr;
  if (!GetTempFilePath(path)) return DBERROR_FILE;
  CHandBuiltSet* set = new (std::nothrow) CHandBuiltSet;
  if (!set) return DBERROR_MEMORY;
  if (!set->m_file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone | CFile::typeBinary)) {
    delete set;
    std::remove(path);
    return DBERROR_FILE;
  }
  set->m_nValue = value;
  const bool result = m_pBase && m_pBase->IsQuery();
  // A given expression wins. Without one, an open query lends its own expression and terms, with
  // null taken as empty.
  if (expression && *expression) {
    set->m_strExpression = expression;
    ::GetSearchTerm(expression, set->m_strTerms);
  } else if (result) {
    set->m_strExpression = m_pBase->GetSearchExp() ? m_pBase->GetSearchExp() : "";
    set->m_strTerms = m_pBase->GetSearchTerm() ? m_pBase->GetSearchTerm() : "";
  } else {
    set->m_strTerms = " ";
  }
  if (fields && *fields)
    set->m_strFields = fields;
  else if (result && m_pBase->GetSearchFields())
    set->m_strFields = m_pBase->GetSearchFields();
  set->m_strPath = path;
  set->m_head.m_nTableCount = 1;
  set->m_head.m_nStringOffset = set->m_head.Size();
  // The 4 counts the terminating nulls of the four strings, which SaveResultFile writes too.
  // Lengths 5, 0, 1 and 10 give 20.
  set->m_head.m_nStringLength = DWORD(set->m_strExpression.GetLength() + set->m_strFields.GetLength() +
                                      set->m_strTerms.GetLength() + set->m_strPath.GetLength() + 4);
  m_pHandSet = set;
  return DBERROR_NULL;
}

DBERROR CClientDB::AddRecnoByOrder(LONG position) {
  if (!m_pHandSet) return DBERROR_MEMORY;
  CRecBase record;
  // Positions start at 1. The test for values below 1 comes first, since a negative number cast to
  // DWORD would turn into a huge one.
  if (position < 1 || DWORD(position) > GetRecCount() ||
      dbManage.LoadRecByOrderTo(this, DWORD(position), &record, 0) != DBERROR_NULL)
    return DBERROR_RECNOTEXIST;
  m_pHandSet->m_entries.push_back(RECNO(record.GetNo(), 1, record.IsDeleted() ? 1 : 0));
  m_pHandSet->m_table.m_nRecCount += 1;
  m_pHandSet->m_table.m_nHitCount += 1;
  m_pHandSet->m_head.m_nTotalRec += 1;
  return DBERROR_NULL;
}

// Takes a record number instead of a position, and the caller's hit count instead of 1. The record
// is loaded to prove that it exists and to learn whether it is deleted. Duplicates are not looked
// for: the same number added twice makes two entries and counts twice.
DBERROR CClientDB::AddRecnoByNo(LONG recno, LONG hits) {
  if (!m_pHandSet) return DBERROR_MEMORY;
  CRecBase record;
  if (dbManage.LoadRecByNoTo(this, DWORD(recno), &record, 0) != DBERROR_NULL) return DBERROR_RECNOTEXIST;
  m_pHandSet->m_entries.push_back(RECNO(DWORD(recno), DWORD(hits), record.IsDeleted() ? 1 : 0));
  m_pHandSet->m_table.m_nRecCount += 1;
  m_pHandSet->m_table.m_nHitCount += DWORD(hits);
  m_pHandSet->m_head.m_nTotalRec += 1;
  return DBERROR_NULL;
}

// Lays the file out as head, four null-terminated strings, table head and entries, all built in
// memory and written in one go. The set is freed whether or not the write succeeds, so after a
// failure the caller has to start again with NewResultset.
DBERROR CClientDB::SaveResultFile() {
  CHandBuiltSet* set = m_pHandSet;
  if (!set) return DBERROR_MEMORY;
  std::vector<BYTE> bytes = set->m_head.Store();
  for (const CString* text : {&set->m_strExpression, &set->m_strFields, &set->m_strTerms, &set->m_strPath}) {
    const char* p = *text;
    // The extra byte copies the string's terminating null, which the length in the head includes.
    bytes.insert(bytes.end(), p, p + text->GetLength() + 1);
  }
  // The one slot: the table head right after the string block.
  const DWORD slot = DWORD(bytes.size());
  // The slot lies inside the head already stored and is patched now because its value depends on
  // the string lengths. The low byte goes first: 0x1234 is written as 34 12 00 00.
  bytes[QUERY_HEAD_FIXED + 0] = BYTE(slot);
  bytes[QUERY_HEAD_FIXED + 1] = BYTE(slot >> 8);
  bytes[QUERY_HEAD_FIXED + 2] = BYTE(slot >> 16);
  bytes[QUERY_HEAD_FIXED + 3] = BYTE(slot >> 24);
  set->m_table.SetFullName(FullName());
  BYTE raw[QUERY_TABLEHEAD_SIZE];
  set->m_table.Store(raw);
  bytes.insert(bytes.end(), raw, raw + QUERY_TABLEHEAD_SIZE);
  for (const RECNO& entry : set->m_entries) {
    BYTE form[RECNO_FORM_SIZE];
    entry.Store(form);
    bytes.insert(bytes.end(), form, form + RECNO_FORM_SIZE);
  }
  DBERROR r = DBERROR_NULL;
  try {
    set->m_file.SetLength(0);
    set->m_file.WriteAt(0, bytes.data(), UINT(bytes.size()));
    // Closing inside the try lets a CException thrown here also come back as DBERROR_FILE. If the
    // file is still open after a throw, DeleteHandBuiltSet aborts it.
    set->m_file.Close();
  } catch (const CException&) {
    r = DBERROR_FILE;
  }
  DeleteHandBuiltSet(set);
  m_pHandSet = nullptr;
  return r;
}

// ---- the multi-table sort table ---------------------------------------------------------------

namespace {

constexpr int SORT_KEYS_MAX = 255;

// A leading "@" marks the fields that the sort table fills itself, as opposed to those copied from
// a source table. Null is not pseudo.
bool IsPseudo(const char* name) { return name && name[0] == '@'; }

bool HasKey(const CStringArray& keys, const char* name) {
  for (int i = 0; i < keys.GetSize(); ++i)
    if (keys[i] == name) return true;
  return false;
}

// `text` cut to `width` bytes, never inside a two-byte character.
std::string Fit(const char* text, DWORD width) {
  std::string s = text ? text : "";
  if (s.size() <= width) return s;
  size_t cut = 0;
  while (cut < width) {
    // The walk has to start at the first byte, because a trailing byte cannot be told from a lead
    // byte by its value alone. One single-byte character followed by two double-byte ones, cut to
    // width 4, gives 3 bytes: the last character would end at 5.
    const size_t step = (static_cast<unsigned char>(s[cut]) >= 0x81 && cut + 1 < s.size()) ? 2 : 1;
    if (cut + step > width) break;
    cut += step;
  }
  return s.substr(0, cut);
}

// Does nothing when the record has no such field. Text longer than the field is cut by Fit, with
// 255 as the limit when the field gives no positive width.
void SetText(CRecBase& record, const char* name, const std::string& text) {
  if (CRDField* holder = record.FieldValueByName(name)) {
    const std::string fitted = Fit(text.c_str(), holder->Info().m_nWidth > 0 ? DWORD(holder->Info().m_nWidth) : 255);
    holder->ModifyByStr(fitted.c_str(), DWORD(fitted.size()), 0);
  }
}

}  // namespace

DBERROR CClientDB::CreateMultiSortFile(CString& path) {
  if (!GetTempFilePathWithExt(path, "tmp")) return DBERROR_FILE;
  std::remove(path);
  // A table still open in this client is closed first, as the same client object then holds the
  // sort table.
  if (m_pBase) dbManage.Close(this, 2);
  if (DBERROR r = dbManage.Create(this, path, CLIENT_OPEN_QEF, nullptr); r != DBERROR_NULL) return r;
  AddField("@DBALIAS", 'C', 20, 0, 1);
  AddField("@DBNAME", 'C', 255, 0, 1);
  AddField("@RECNO", 'I', 10, 0, 1);
  AddField("@HITNUM", 'I', 10, 0, 1);
  // Keys chosen for an earlier sort must not carry over into this one.
  m_arSortKey.RemoveAll();
  return DBERROR_NULL;
}

namespace {

// Step 2 of choosing a key: the source's field of table `table` becomes a
// field of the sort table and a key.
template <class TFind>
DBERROR AddSourceKey(CClientDB* sort, CClientDB* source, UINT table, TFind find, CStringArray& keys) {
  if (!source || !source->IsQuery()) return DBERROR_UNKNOWN;
  // GetQuery selects the table that find then searches, so it has to come first.
  if (DBERROR r = source->GetQuery(table); r != DBERROR_NULL) return r;
  CFieldBase* field = find(source);
  if (!field) return DBERROR_FIELDNOTEXIST;
  // Tables with a field of the same name share one field here, and its type and width are those of
  // the table that was chosen first.
  if (!sort->GetFieldByName(field->GetName()))
    sort->AddField(field->GetName(), field->GetType(), field->GetWidth(), field->GetDecimal(), field->CanNull());
  // AddField's outcome is checked by looking the field up again.
  if (!sort->GetFieldByName(field->GetName())) return DBERROR_FIELDNOTEXIST;
  if (!HasKey(keys, field->GetName())) keys.Add(field->GetName());
  return DBERROR_NULL;
}

}  // namespace

// The sort table's own fields are tried first under this number, and the source is asked only when
// there is none. A pseudo field becomes a key, except "@DBNAME", which is accepted without
// becoming one.
DBERROR CClientDB::AddMultiSortField(CClientDB* source, UINT table, UINT order) {
  if (!m_pBase) return DBERROR_OPENFILE;
  if (CFieldBase* own = m_pBase->GetFieldByOrder(WORD(order))) {
    const char* name = own->GetName();
    if (IsPseudo(name) && strcmp(name, "@DBNAME") != 0 && !HasKey(m_arSortKey, name)) m_arSortKey.Add(name);
    return DBERROR_NULL;
  }
  return AddSourceKey(this, source, table, [&](CClientDB* s) { return s->GetFieldByOrder(WORD(order)); },
                      m_arSortKey);
}

DBERROR CClientDB::AddMultiSortField(CClientDB* source, UINT table, const char* name) {
  if (!name) return DBERROR_FIELDNOTEXIST;
  if (strcmp(name, "@DBNAME") == 0) return DBERROR_NULL;
  if (!m_pBase) return DBERROR_OPENFILE;
  if (m_pBase->GetFieldByName(name)) {
    if (IsPseudo(name) && !HasKey(m_arSortKey, name)) m_arSortKey.Add(name);
    // A field that is not pseudo got here through AddSourceKey, which made it a key at the same
    // time, so nothing is left to do.
    return DBERROR_NULL;
  }
  return AddSourceKey(this, source, table, [&](CClientDB* s) { return s->GetFieldByName(name); }, m_arSortKey);
}

// Works in three stages: it fills the table in source order, reopens it sorted by the keys, and
// copies it in that order to a second file that overwrites the first. On success this client is
// left open on the sorted table under its old path. The keys must be chosen before the call.
DBERROR CClientDB::GetMultiSortRecords(CClientDB* source) {
  if (!m_pBase) return DBERROR_OPENFILE;
  if (!source || !source->IsQuery()) return DBERROR_UNKNOWN;
  if (DBERROR r = dbManage.Save(this, 16, nullptr); r != DBERROR_NULL) return r;
  CString sortList = "SORTBY ";
  int sizes = 0;
  for (int i = 0; i < m_arSortKey.GetSize(); ++i) {
    CFieldBase* field = m_pBase->GetFieldByName(m_arSortKey[i]);
    if (!field) return DBERROR_FIELDNOTEXIST;
    // Keys "@DBALIAS" and "PRICE" give "SORTBY @DBALIAS,PRICE".
    if (i) sortList += ",";
    sortList += m_arSortKey[i];
    sizes += field->GetIndexSize();
  }
  const int keys = int(m_arSortKey.GetSize());
  // Each key counts one on top of its index size: three keys of size 80 make 243 and pass.
  if (keys + sizes >= SORT_KEYS_MAX) {
    CString text;
    text.Format("选中的%d个字段总长度不能超过%d", keys, SORT_KEYS_MAX - keys);
    SetError(text);
    return DBERROR_FIELDWIDTH;
  }

  bool dataFields = false;
  for (POSITION pos = m_pBase->InitFieldHead(); pos;)
    if (!IsPseudo(m_pBase->GetNextField(pos)->GetName())) dataFields = true;
  for (WORD t = 0; t < source->GetTableCount(); ++t) {
    // A table that cannot be selected is passed over instead of ending the sort, and so is a
    // record that fails to load.
    if (source->GetQuery(t) != DBERROR_NULL) continue;
    // Fetched again for each table, after GetQuery. It is null when the base is not a CQuery, and
    // then the number and hit count come from the loaded record.
    CQuery* result = dynamic_cast<CQuery*>(source->GetBase());
    const CString path = source->FullName();
    CString alias;
    source->GetDBAlias(path, alias);
    const DWORD count = source->GetRecCount();
    for (DWORD position = 1; position <= count; ++position) {
      CRecBase from;
      if (dbManage.LoadRecByOrderTo(source, position, &from, 0) != DBERROR_NULL) continue;
      RECNO entry(from.GetNo(), from.m_nHitNum, 0);
      if (result) result->GetNoInfo(position, entry);
      CRecBase to;
      m_pBase->InitRecord(to);
      SetText(to, "@DBALIAS", (const char*)alias);
      SetText(to, "@DBNAME", (const char*)path);
      SetText(to, "@RECNO", std::to_string(entry.m_nNo));
      SetText(to, "@HITNUM", std::to_string(entry.m_nHit));
      int copied = 0;
      for (int i = 0; i < to.GetFieldCount(); ++i) {
        CRDField& holder = to.ByIndex(i);
        const char* name = holder.Info().m_strName;
        // The pseudo fields were filled above, and counting them would defeat the test on copied.
        if (IsPseudo(name)) continue;
        CRDField* value = from.FieldValueByName(name);
        if (value && !value->GetFirstValue()->IsNull()) {
          holder.GetFirstValue()->ConvertContent(*value->GetFirstValue());
          holder.GetFirstValue()->SetModify(1);
          ++copied;
        } else if (value) {
          ++copied;  // an empty value is a value the table has
        } else {
          // The source table lacks this field, so the key is null and copied does not rise.
          holder.SetNull();
        }
      }
      // Keys made only of pseudo fields take every record.
      if (copied == 0 && dataFields) continue;
      if (DBERROR r = dbManage.AddRecordByOrder(this, 0, &to, 0); r != DBERROR_NULL) return r;
    }
  }

  // The table sorted by the keys, written out in that order into a second
  // table that then replaces it.
  const CString sortPath = FullPath();
  dbManage.Close(this, 2);
  // With the sort list given, positions 1 to GetRecCount run in key order, which the copying loop
  // below relies on.
  if (DBERROR r = dbManage.Open(this, sortPath, 0x1480, sortList, nullptr); r != DBERROR_NULL) return r;
  CString copyPath;
  if (!GetTempFilePathWithExt(copyPath, "tmp")) return DBERROR_FILE;
  std::remove(copyPath);
  {
    // The enclosing block ends this object's life before copy_file reads the file it wrote.
    CClientDB copy;
    if (DBERROR r = copy.Create(copyPath, CLIENT_OPEN_QEF); r != DBERROR_NULL) return r;
    for (POSITION pos = m_pBase->InitFieldHead(); pos;) {
      CFieldBase* field = m_pBase->GetNextField(pos);
      copy.AddField(field->GetName(), field->GetType(), field->GetWidth(), field->GetDecimal(), field->CanNull());
      if (!copy.GetFieldByName(field->GetName())) return DBERROR_FIELDNOTEXIST;
    }
    if (DBERROR r = copy.Save(16); r != DBERROR_NULL) return r;
    const DWORD count = GetRecCount();
    for (DWORD position = 1; position <= count; ++position) {
      CRecBase from;
      if (dbManage.LoadRecByOrderTo(this, position, &from, 0) != DBERROR_NULL) continue;
      CRecBase to;
      copy->InitRecord(to);
      for (int i = 0; i < to.GetFieldCount(); ++i) {
        CRDField& holder = to.ByIndex(i);
        if (CRDField* value = from.FieldValueByName(holder.Info().m_strName)) {
          // A null is not converted, so the field keeps what InitRecord gave it.
          if (value->GetFirstValue()->IsNull()) continue;
          holder.GetFirstValue()->ConvertContent(*value->GetFirstValue());
          holder.GetFirstValue()->SetModify(1);
        }
      }
      if (DBERROR r = copy.AddRecordByOrder(0, &to, 0); r != DBERROR_NULL) return r;
    }
    copy.Flush();
  }
  // The sort table is closed before its file is overwritten.
  dbManage.Close(this, 2);
  std::error_code ec;
  // With an error_code the call reports failure through ec instead of throwing, so the temporary
  // copy is removed in either case before the result is judged.
  std::filesystem::copy_file((const char*)copyPath, (const char*)sortPath,
                             std::filesystem::copy_options::overwrite_existing, ec);
  std::remove(copyPath);
  if (ec) return DBERROR_FILE;
  // No sort list is needed now, because the records are stored in key order.
  return dbManage.Open(this, sortPath, 0x81, nullptr, nullptr);
}

DBERROR CClientDB::GetOriginSortRec(CRecBase* sortRecord, CRecBase* out) {
  return dbManage.GetOriginSortRec(this, sortRecord, out);
}
