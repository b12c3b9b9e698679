// CQuery: a search over a source base written into a query result file and
// answered by position through a window of cached entries.
#include "query/result/query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "dbcore/record/recbase.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/tempfile.h"
#include "query/text/textbase.h"

// Runs a search over a source base, keeps the matching record numbers as one table of a result
// file, and afterwards turns positions in that table into records of the source. Open resolves the
// fields, collects a CRecNoSet, sorts it, appends the table and makes it current through
// ReadFromFile. Lookups by position go through Reverse for the reading direction and then
// GetNoInfo, which fills m_cache from the file on demand. Methods that change entries must keep
// the file, the cached window, m_dwCount and m_tableCounts in step. FreeAll undoes all of this and
// decides whether the result file is removed.
IMPLEMENT_DYNAMIC(CQuery, CBase)

namespace {

// Upper bound on the entries GetNoInfo asks for in one read; a smaller m_nCapacity lowers it
// further.
constexpr DWORD WINDOW_LOAD = 1024;
constexpr BYTE ENTRY_DELETED = 1;

// GetAll passes its callback one integer argument, so the address of the vector travels in it and
// is cast back here.
int AppendEntry(LONG_PTR out, RECNO& entry) {
  reinterpret_cast<std::vector<RECNO>*>(out)->push_back(entry);
  return 1;
}

}  // namespace

// A source passed in is only borrowed and must outlive its use here, while a base made from the
// type is owned and deleted by the query. A capacity of 0 is raised to 1 so that the window can
// hold at least one entry.
CQuery::CQuery(DWORD type, CBase* source, DWORD capacity)
    : m_nCurTable(-1),
      m_nCacheFirst(0),
      m_nCacheLast(0),
      m_nCapacity(capacity ? capacity : 1),
      m_pSource(nullptr),
      m_bOwnSource(0),
      m_bCreatedFile(0) {
  m_bCanDelete = 0;
  m_bExtInfo = 0;
  m_nSortType = 2;
  if (source) {
    SetDB(source, 0);
  } else {
    m_nDbType = type;
    SetDB(CBase::NewTable(type), 1);
  }
}

CQuery::CQuery(DWORD type, const char* name, CBase* source, DWORD capacity) : CQuery(type, source, capacity) {
  m_strSrcPath = name ? name : "";
  // Until Open creates a result file and stores its path here, the query goes by the path of its
  // source.
  if (m_strFullName.IsEmpty()) m_strFullName = m_strSrcPath;
}

CQuery::~CQuery() {
  m_items.clear();
  // An exception leaving a destructor would end the program, so whatever Close throws stops here.
  try {
    Close(0);
  } catch (...) {
  }
}

// Deletes the previous source if it was owned and is a different object; passing the same pointer
// again changes only the ownership. A source that is itself a query leaves m_strSrcPath as it was,
// and a null source leaves the type and the type map untouched.
void CQuery::SetDB(CBase* source, int owns) {
  if (m_bOwnSource && m_pSource != source) delete m_pSource;
  m_pSource = source;
  m_bOwnSource = owns;
  if (!source) return;
  m_nDbType = source->GetDbType();
  if (!source->IsQuery()) m_strSrcPath = CString(source->FullName());
  CopyMapDBTypes();
}

void CQuery::DeleteMapDBTypes() {
  m_mapType.DeleteAll();
  m_mapType.SetAutoDel(1);
}

// The map deletes its own data, so each entry is copied instead of sharing the source's pointer,
// which would otherwise be freed twice. If memory runs out, the copy stops without an error and
// the map holds only the codes done so far.
void CQuery::CopyMapDBTypes() {
  DeleteMapDBTypes();
  if (!m_pSource) return;
  const CTypeMap& types = m_pSource->GetTypeMap();
  for (POSITION pos = types.GetStartPosition(); pos;) {
    char code;
    CTypeData* data = nullptr;
    types.GetNextAssoc(pos, code, data);
    if (!data) continue;
    CTypeData* copy = new (std::nothrow) CTypeData;
    if (!copy) return;
    copy->CopyFrom(data);
    copy->m_nNeedWidth = data->m_nNeedWidth;
    copy->m_nNeedDecimals = data->m_nNeedDecimals;
    m_mapType.SetAt(code, copy);
  }
}

void CQuery::CloseCurrent() {
  m_nCacheFirst = m_nCacheLast = 0;
  // Detached, never deleted: the caller keeps the source.
  m_bOwnSource = 0;
  m_pSource = nullptr;
  m_expression.AttachDB(nullptr);
  // The sort fields are pointers lent by m_expression and are only dropped, while the entries of
  // m_listField are copies made by GetFields and must be deleted.
  m_arSortField.RemoveAll();
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
}

// Questions of identity go to the source, so FullName names the source and not the result file,
// whose path is in m_strFullName. Without a source the names are empty strings, never null.
DWORD CQuery::GetDbType() { return m_pSource ? m_pSource->GetDbType() : 2; }
const char* CQuery::FullName() { return m_pSource ? m_pSource->FullName() : ""; }
const char* CQuery::Title() { return m_pSource ? m_pSource->Title() : ""; }
int CQuery::GetFullPath(CString& path) { return m_pSource ? m_pSource->GetFullPath(path) : 0; }
int CQuery::GetComputer(CString& computer) { return m_pSource ? m_pSource->GetComputer(computer) : 0; }
DBERROR CQuery::OnPreClose() { return m_pSource ? m_pSource->OnPreClose() : DBERROR_NULL; }
DBERROR CQuery::GetDBInfo(tagDBInfo* info) { return m_pSource ? m_pSource->GetDBInfo(info) : DBERROR_FILE; }
DBERROR CQuery::Flush() { return m_pSource ? m_pSource->Flush() : DBERROR_NULL; }
void CQuery::FlushFile() {
  if (m_pSource) m_pSource->FlushFile();
}

// Joins the source's title and the expression: a source titled Books searched with A=1 gives
// Books--A=1.
int CQuery::GetTitle(CString& title) {
  if (!m_pSource || !m_pSource->GetTitle(title)) return 0;
  title += "--";
  title += m_strExp.IsEmpty() ? CString("SeekResult") : m_strExp;
  return 1;
}

// The totals come from the head of the result file and cover all its tables; m_dwCount counts the
// current table alone.
DWORD CQuery::GetTotalRec() { return m_file.IsOpen() ? m_file.GetHead().m_nTotalRec : 0; }
DWORD CQuery::GetTotalHitNum() { return m_file.IsOpen() ? m_file.GetHead().m_nTotalHit : 0; }

DBERROR CQuery::FileError(DBERROR code) {
  if (!m_file.GetError().IsEmpty()) SetError(m_file.GetError());
  return FormError(code);
}

// ---- searching ------------------------------------------------------------------------

DBERROR CQuery::GetFields() {
  // AnalyseField yields the field names and also leaves the sort fields and the sort kind in
  // m_expression, from where they are picked up below.
  m_expression.AttachDB(m_pSource);
  CStringList names;
  CExpressError error;
  if (!m_expression.AnalyseField(m_strFields, names, &error)) {
    SetError(error.GetMessage());
    return DBERROR_EXPRESSION;
  }
  m_arSortField.RemoveAll();
  for (int i = 0; i < m_expression.GetSortFields().GetSize(); ++i)
    m_arSortField.Add(static_cast<CFieldBase*>(m_expression.GetSortFields()[i]));
  // A sort kind of 0 means the field list asked for none, and the query falls back to 2, the value
  // set in the constructor.
  m_nSortType = m_expression.GetSortKind() ? m_expression.GetSortKind() : 2;
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
  // The copy comes from the source's NewField, so it has the field class the source uses, and the
  // query can delete it without touching the source's own field.
  auto add = [&](CFieldBase* field) {
    CFieldBase* copy = m_pSource->NewField();
    if (!copy) return;
    copy->CopyFrom(field);
    m_listField.AddTail(copy);
  };
  // An empty field list stands for every field of the source. A name the source does not have is
  // left out without an error.
  if (names.IsEmpty()) {
    for (POSITION pos = m_pSource->InitFieldHead(); pos;) add(m_pSource->GetNextField(pos));
  } else {
    for (POSITION pos = names.GetHeadPosition(); pos;)
      if (CFieldBase* field = m_pSource->GetFieldByName(names.GetNext(pos))) add(field);
  }
  return DBERROR_NULL;
}

// Resolves the fields only; the expression is just stored here and is not analysed until a search
// runs.
DBERROR CQuery::SetExp(const char* fields, const char* expression) {
  m_strFields = fields ? fields : "";
  m_strExp = expression ? expression : "";
  if (!m_pSource) {
    SetError("缺少原始表");
    return DBERROR_UNKNOWN;
  }
  return GetFields();
}

DBERROR CQuery::Open(const char* path, DWORD flags, const char* fields, const char* expression) {
  // A null set means no restriction, so the whole source is searched. An empty set would find
  // nothing.
  return Open(path, flags, fields, expression, nullptr);
}

DBERROR CQuery::Open(const char* path, DWORD mode, const char* fields, const char* expression,
                     CRecNoSet* restrict) {
  // Kept beyond this call: FreeAll, Search and ReOpen read these flags later, among other things
  // to decide whether the result file is removed.
  m_dwOpenFlags = mode;
  if (!m_pSource) {
    SetError("缺少原始表");
    return DBERROR_UNKNOWN;
  }
  // The path matters only for a closed source; one that is already open is searched as it is. The
  // two masked flags concern the query alone and are not passed on.
  if (m_pSource->IsClosed()) {
    const DBERROR r = m_pSource->Open(path, mode & ~(QUERY_MODE_ALL | QUERY_MODE_REMOVE), nullptr, nullptr);
    if (r != DBERROR_NULL) {
      SetError(m_pSource->GetError());
      return r;
    }
    if (!m_pSource->IsQuery()) m_strSrcPath = CString(m_pSource->FullName());
  }
  m_strFields = fields ? fields : "";
  m_strExp = expression ? expression : "";
  m_nCacheFirst = m_nCacheLast = 0;
  m_expression.DeleteAll();
  DBERROR r = GetFields();
  if (r != DBERROR_NULL) return r;
  m_expression.AttachDB(m_pSource);
  // With a result file already open, this search becomes a further table in it; otherwise a new
  // file is created below. Search closes the old file first for just this reason.
  const bool append = m_file.IsOpen();

  CRecNoSet result;
  CString terms;
  // Without an expression every loadable record is taken in the source's current order with a hit
  // count of 1. Deleted records are kept but flagged, so they still take up a position.
  if (m_strExp.IsEmpty()) {
    const DWORD count = m_pSource->GetRecCount();
    CRecNoNode* last = nullptr;
    for (DWORD pos = 1; pos <= count; ++pos) {
      CRecBase record(m_pSource);
      if (m_pSource->LoadRecByOrderTo(pos, &record, 0) != DBERROR_NULL) continue;
      result.AppendNo(RECNO(record.GetNo(), 1, record.IsDeleted() ? ENTRY_DELETED : 0), last);
    }
  } else {
    CExpressError error;
    if (!m_expression.Analyse(m_strExp, &error)) {
      SetError(error.GetMessage());
      return DBERROR_EXPRESSION;
    }
    // A FULLTEXT part alone leaves no tree to type.
    if (m_expression.IsValid() && !m_expression.TypeMatched()) {
      SetError("表达式应为逻辑型");
      return DBERROR_EXPRESSION;
    }
    // QUERY_MODE_ALL overrides a restriction. A restriction that is present but empty skips the
    // search, r stays DBERROR_NULL, and an empty table is still written to the result file.
    if ((mode & QUERY_MODE_ALL) || !restrict) {
      r = m_expression.Search(terms, result, nullptr);
    } else if (restrict->GetCount() > 0) {
      r = m_expression.Search(terms, result, restrict);
    }
    if (r != DBERROR_NULL) {
      SetError(m_expression.GetDB() ? m_pSource->GetError() : "");
      return r;
    }
  }

  if (!append) {
    // Search hands a refining query the terms of the one before, so new terms are added after a
    // blank: "a" followed by "b" gives "a b".
    if (!terms.IsEmpty()) {
      if (!m_strTerms.IsEmpty()) m_strTerms += " ";
      m_strTerms += terms;
    }
    CString file;
    if (!GetTempFilePath(file)) return FormError(DBERROR_FILE);
    m_strFullName = file;
    if (m_file.Create(file, 1, m_strExp, m_strFields, m_strTerms, m_strSrcResultFile) != 0) {
      m_file.Close();
      return FileError(DBERROR_FILE);
    }
    // Set only once the file really exists, since MayRemoveFile takes this flag as enough to allow
    // its removal.
    m_bCreatedFile = 1;
  }
  std::vector<RECNO> entries;
  r = SaveSortEx(result, entries);
  if (r != DBERROR_NULL) return r;
  QUERY_TABLEHEAD head;
  head.SetFullName(CString(m_pSource->FullName()));
  head.SetAlias(m_strSrcAlias);
  head.SetResName(m_strResName);
  // Taken before the append, the number of tables is the index of the new one: 0 for the first
  // table of a file.
  const WORD table = m_file.GetTableCount();
  if (m_file.AppendTable(head, entries.data(), DWORD(entries.size())) != 0) return FileError(DBERROR_FILE);
  // Filling the last slot ends the search. With three slots, the first two tables leave it running
  // and the third finishes it.
  if (m_file.GetTableCount() >= m_file.GetSlotCount() && m_file.FinishSearch() != 0) return FileError(DBERROR_FILE);
  return ReadFromFile(table);
}

// Kind 7 sorts by hit count, lowest first, and kind 3 by the sort fields; any other kind keeps the
// order of the set. Both sorts are stable, so hits of 5, 2, 5 become 2, 5, 5 with the two fives in
// their former order. Running out of memory, also inside SortByFields, becomes DBERROR_MEMORY.
DBERROR CQuery::SaveSortEx(CRecNoSet& result, std::vector<RECNO>& out) {
  try {
    out.clear();
    out.reserve(result.GetCount());
    result.GetAll(AppendEntry, reinterpret_cast<LONG_PTR>(&out));
    if (m_nSortType == 7)
      std::stable_sort(out.begin(), out.end(), [](const RECNO& a, const RECNO& b) { return a.m_nHit < b.m_nHit; });
    else if (m_nSortType == 3 && m_arSortField.GetSize() > 0)
      return SortByFields(out);
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  }
  return DBERROR_NULL;
}

namespace {

// One part of a field-sort key: a sort field's value as its field index
// keys it (a user-code field by its code form while codes are hidden).
struct CSortPart {
  CFieldBase* field;
  unsigned char kind;  // INDEXTYPE_CHAR, INDEXTYPE_NUMBER or INDEXTYPE_FLOAT
  int size;            // bytes of the part in the flat key
  int offset;
};

// Writes exactly one part of the flat key. A record without a value still fills its part, from an
// untouched CIndexItem, because every key must have the same width.
void FillPart(CBase* base, const CSortPart& part, CRecBase& record, BYTE* out) {
  CIndexItem key;
  CRDField* holder = record.FieldValueByNo(part.field->GetNo());
  CRDFieldContent* value = holder ? holder->GetFirstValue() : nullptr;
  if (value) {
    // Owns the converted value until the end of this block, as value may point to it when the
    // index value is filled. If no code comes back, the plain value is used.
    std::unique_ptr<CRDFieldContent> code;
    if (part.field->Code() && !base->ShowCode()) {
      code.reset(value->ToCode(base));
      if (code) value = code.get();
    }
    value->FillIndexValue(key);
  }
  // Numbers are copied with memcpy because a part may start at any byte: after a text part of 5
  // bytes the number begins at offset 5.
  if (part.kind == INDEXTYPE_NUMBER) {
    const LONG v = key.GetLong();
    memcpy(out, &v, sizeof v);
  } else if (part.kind == INDEXTYPE_FLOAT) {
    const double v = key.GetDouble();
    memcpy(out, &v, sizeof v);
  } else {
    // SortByFields caps the size at INDEXITEM_KEYLEN, which bounds this read.
    memcpy(out, key.m_key, size_t(part.size));
  }
}

// Numbers are compared as values, not as bytes: with the low byte first, 256 is 00 01 00 00 and
// memcmp would place it before 1, which is 01 00 00 00. Text parts are compared as bytes over
// their full size.
int ComparePart(const CSortPart& part, const BYTE* a, const BYTE* b) {
  if (part.kind == INDEXTYPE_NUMBER) {
    LONG x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y;
  }
  if (part.kind == INDEXTYPE_FLOAT) {
    double x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y;
  }
  return memcmp(a, b, size_t(part.size));
}

}  // namespace

// Every entry's record is loaded once and keyed; the keys, one flat block,
// are then sorted stably. Several sort fields compare part after part, each
// by its own key kind, so numbers keep their order among text parts.
DBERROR CQuery::SortByFields(std::vector<RECNO>& entries) {
  std::vector<CSortPart> parts;
  int width = 0;
  for (int i = 0; i < m_arSortField.GetSize(); ++i) {
    CFieldBase* field = static_cast<CFieldBase*>(m_arSortField[i]);
    const unsigned char kind = field->GetIndexType() & INDEXTYPE_TYPE;
    // Numeric parts have the size of the value FillPart writes, whatever index size the field
    // reports.
    int size = kind == INDEXTYPE_NUMBER ? 4 : kind == INDEXTYPE_FLOAT ? 8 : field->GetIndexSize();
    // A field without an index kind or size cannot be keyed and takes no part in the sort. If no
    // field is left, the entries keep their order.
    if (kind == 0 || size <= 0) continue;
    if (size > INDEXITEM_KEYLEN) size = INDEXITEM_KEYLEN;
    // The offset is the width so far: a number followed by a float gives offsets 0 and 4 and a key
    // of 12 bytes.
    parts.push_back({field, kind, size, width});
    width += size;
  }
  if (parts.empty()) return DBERROR_NULL;
  std::vector<BYTE> keys;
  std::vector<RECNO> kept;
  keys.reserve(entries.size() * size_t(width));
  kept.reserve(entries.size());
  // Records are laid out with the sort fields alone: only they are read.
  CObList layout;
  for (const CSortPart& part : parts) layout.AddTail(part.field);
  CRecBase record;
  m_pSource->InitRecord(record, layout);
  for (const RECNO& entry : entries) {
    // An entry whose record cannot be loaded is dropped from the result, so the list may come out
    // shorter. kept and keys grow together, so the key of kept[i] starts at i * width.
    if (m_pSource->LoadRecByNoTo(entry.m_nNo, &record, 0) != DBERROR_NULL) continue;
    const size_t at = keys.size();
    keys.resize(at + size_t(width));
    for (const CSortPart& part : parts) FillPart(m_pSource, part, record, keys.data() + at + size_t(part.offset));
    kept.push_back(entry);
  }
  // Positions are sorted in place of the wide keys, so only a DWORD moves at each step.
  std::vector<DWORD> order(kept.size());
  for (DWORD i = 0; i < order.size(); ++i) order[i] = i;
  // Taken only after the last resize, since growing the vector could move the block.
  const BYTE* base = keys.data();
  std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) {
    const BYTE* x = base + size_t(a) * size_t(width);
    const BYTE* y = base + size_t(b) * size_t(width);
    for (const CSortPart& part : parts)
      if (int c = ComparePart(part, x + part.offset, y + part.offset)) return c < 0;
    return false;
  });
  entries.clear();
  for (DWORD i : order) entries.push_back(kept[i]);
  return DBERROR_NULL;
}

DBERROR CQuery::Search(const char* fields, const char* expression, DWORD mode, CBase* target, DWORD) {
  CRecNoSet restrict;
  const bool all = (mode & QUERY_MODE_ALL) != 0;
  // The current entries are read through the open result file, so they must be collected before
  // that file is closed below.
  if (!all) FormResult(restrict);
  if (target) {
    CQuery* query = dynamic_cast<CQuery*>(target);
    if (!query) return FormError(DBERROR_NOTSUPPORT);
    // Records which result the new one was drawn from.
    query->m_strSrcResultFile = m_strFullName;
    if (all) return query->Open(m_strSrcPath, mode, fields, expression);
    // Only a refined search inherits the terms; they have to be set before Open, which adds its
    // own to them and writes them to the new file.
    query->m_strTerms = m_strTerms;
    return query->Open(m_strSrcPath, mode, fields, expression, &restrict);
  }
  m_strSrcResultFile = m_strFullName;
  const CString old = m_strFullName;
  // Open would append to an open file, so the old one is closed to make it create a new one.
  m_file.Close();
  // The removal is decided by the flags of the earlier Open, not by mode, and must come before
  // m_bCreatedFile is cleared, because MayRemoveFile reads it.
  if ((m_dwOpenFlags & QUERY_MODE_REMOVE) && MayRemoveFile()) std::remove(old);
  m_bCreatedFile = 0;
  m_tableCounts.clear();
  m_nCurTable = -1;
  return all ? Open(m_strSrcPath, mode, fields, expression) : Open(m_strSrcPath, mode, fields, expression, &restrict);
}

// FreeAll deletes an owned source, so the pointer is taken out first and given back with the same
// ownership. The mode, fields and expression are copied to locals because they are needed after
// the query has been emptied.
DBERROR CQuery::ReOpen(DWORD) {
  CBase* source = m_pSource;
  const int owns = m_bOwnSource;
  const DWORD mode = m_dwOpenFlags;
  const CString fields = m_strFields, expression = m_strExp;
  m_pSource = nullptr;
  m_bOwnSource = 0;
  // Flag 1 has the old result file removed even if it was opened without QUERY_MODE_REMOVE,
  // provided that its search is over and MayRemoveFile agrees.
  FreeAll(1);
  SetDB(source, owns);
  return Open(m_strSrcPath, mode, fields, expression);
}

// ---- the result file --------------------------------------------------------------------

DBERROR CQuery::InitResultFile(const char* path) {
  m_file.Close();
  if (m_file.Open(path) != 0) return FileError(DBERROR_FILE);
  m_strFullName = path;
  m_strSrcResultFile = m_file.GetSrcResultFile();
  m_strTerms = m_file.GetTerms();
  m_strExp = m_file.GetExpression();
  m_strFields = m_file.GetFields();
  // The file was not made by this query, so whether it may be removed depends on its folder.
  m_bCreatedFile = 0;
  m_nCurTable = -1;
  return DBERROR_NULL;
}

// Makes table t, counted from 0, the current one.
DBERROR CQuery::ReadFromFile(WORD t) {
  if (!m_file.IsOpen()) return FormError(DBERROR_OPENFILE);
  if (t >= m_file.GetSlotCount()) return FormError(DBERROR_FILE);
  m_nCacheFirst = m_nCacheLast = 0;
  QUERY_TABLEHEAD head;
  const int r = m_file.ReadTableHead(t, head);
  // These two are ordinary outcomes, not file errors: the table is not written yet, or it has no
  // result. The count becomes 0 and the code is returned unchanged, so the caller can tell waiting
  // from giving up.
  if (r == DBERROR_NOTREADY || r == DBERROR_NORESULT) {
    m_dwCount = 0;
    SetError(r == DBERROR_NOTREADY ? "查询还没有结束" : "查询没有结果");
    return DBERROR(r);
  }
  if (r != 0) return FileError(DBERROR_FILE);
  m_nCurTable = short(t);
  m_tableHead = head;
  m_dwCount = head.m_nRecCount;
  if (m_tableCounts.size() < m_file.GetSlotCount())
    m_tableCounts.resize(m_file.GetSlotCount(), QUERY_COUNT_UNKNOWN);
  // Remembered so that TableCountOf need not read this head again.
  m_tableCounts[t] = head.m_nRecCount;
  return DBERROR_NULL;
}

DBERROR CQuery::ReLoadHead() {
  if (!m_file.IsOpen()) return DBERROR_UNKNOWN;
  return m_file.ReLoadHead() == 0 ? DBERROR_NULL : FileError(DBERROR_FILE);
}

// Looks up the count of a table without making it current, reading the file only the first time.
DBERROR CQuery::TableCountOf(WORD t, DWORD& count) {
  if (!m_file.IsOpen()) return DBERROR_OPENFILE;
  if (t < m_tableCounts.size() && m_tableCounts[t] != QUERY_COUNT_UNKNOWN) {
    count = m_tableCounts[t];
    return DBERROR_NULL;
  }
  // The head is read again only while the search is running, because only then can tables have
  // been added since the last read.
  if (!m_file.IsSearchEnd()) ReLoadHead();
  QUERY_TABLEHEAD head;
  const int r = m_file.ReadTableHead(t, head);
  if (r != 0) return DBERROR(r);
  if (m_tableCounts.size() < m_file.GetSlotCount())
    m_tableCounts.resize(m_file.GetSlotCount(), QUERY_COUNT_UNKNOWN);
  count = m_tableCounts[t] = head.m_nRecCount;
  return DBERROR_NULL;
}

DBERROR CQuery::FinishSearch() {
  if (!m_file.IsOpen()) return DBERROR_UNKNOWN;
  return m_file.FinishSearch() == 0 ? DBERROR_NULL : FileError(DBERROR_FILE);
}

int CQuery::IsSearchEnd(int reload) {
  // Without a result file there is nothing to wait for, so the search counts as ended.
  if (!m_file.IsOpen()) return 1;
  if (reload && !m_file.IsSearchEnd()) ReLoadHead();
  return m_file.IsSearchEnd();
}

void CQuery::GetSearchProcess(CSearchProcess& process) {
  // The head is refreshed once, up front, so that the end flag and the totals below all come from
  // the same reading.
  if (m_file.IsOpen() && !m_file.IsSearchEnd()) ReLoadHead();
  process.m_strResultFile = m_strFullName;
  process.m_strSrcResultFile = m_strSrcResultFile;
  process.m_strBaseName = m_pSource ? CString(CString(m_pSource->FullName())) : CString();
  process.m_strExpression = m_strExp;
  process.m_strFields = m_strFields;
  process.m_strTerms = m_strTerms;
  // Before a table is current m_nCurTable is -1, which is sent as 65535.
  process.m_nCurTable = WORD(m_nCurTable);
  process.m_nCurHit = m_tableHead.m_nHitCount;
  process.m_bSearchEnd = IsSearchEnd(0);
  process.m_nTableCount = GetTableCount();
  process.m_nTotalHit = GetTotalHitNum();
  process.m_nSlotCount = GetSearchedTableCount();
  process.m_nTotalRec = GetTotalRec();
  process.m_nCurRec = m_dwCount;
}

// Positions count from 1 and both window bounds are inclusive: 50 entries read from 101 give a
// window of 101 to 150. A read that returns fewer entries than asked simply makes a shorter
// window.
void CQuery::LoadCache(DWORD first, DWORD count) {
  if (first < 1) first = 1;
  if (count == 0 || count > m_nCapacity) count = m_nCapacity;
  // Emptied before reading, so a failure below leaves no window instead of bounds that do not
  // match the buffer.
  m_nCacheFirst = m_nCacheLast = 0;
  if (!m_file.IsOpen() || m_nCurTable < 0) return;
  try {
    m_cache.resize(m_nCapacity);
  } catch (const std::bad_alloc&) {
    return;
  }
  DWORD read = 0;
  if (m_file.ReadEntries(WORD(m_nCurTable), first, count, m_cache.data(), &read) != 0 || read == 0) return;
  m_nCacheFirst = first;
  m_nCacheLast = first + read - 1;
}

// Takes a position as stored in the file; callers holding a reading position convert it with
// Reverse first. Returns 0 and leaves entry alone when the position is outside 1 to m_dwCount or
// is still not in the window after a load.
int CQuery::GetNoInfo(DWORD position, RECNO& entry) {
  if (position < 1 || position > m_dwCount) return 0;
  if (NoResult() || position < m_nCacheFirst || position > m_nCacheLast) {
    const DWORD half = m_nCapacity / 2;
    LoadCache(position > half ? position - half : 1, std::min(WINDOW_LOAD, m_nCapacity));
    if (NoResult() || position < m_nCacheFirst || position > m_nCacheLast) return 0;
  }
  entry = m_cache[position - m_nCacheFirst];
  return 1;
}

void CQuery::FormResult(CRecNoSet& set) {
  // Under sort kinds 3 and 7 the entries are not in the order of the original set, so each one is
  // placed with AddNo instead of being appended at the end. Deleted entries are left out, so a
  // refined search cannot find them again.
  const bool ordered = m_nSortType != 3 && m_nSortType != 7;
  CRecNoNode* last = nullptr;
  for (DWORD pos = 1; pos <= m_dwCount; ++pos) {
    RECNO entry;
    if (!GetNoInfo(pos, entry) || entry.m_cFlag == ENTRY_DELETED) continue;
    if (ordered)
      set.AppendNo(entry, last);
    else
      set.AddNo(entry);
  }
}

// ---- index values -----------------------------------------------------------------

LONG CQuery::SearchFieldIndex(const char* text) {
  if (!text || !*text) return 0;
  if (!m_pSource) {
    SetError("缺少原始表");
    return 0;
  }
  if (m_pSource->IsClosed()) {
    // The source path names the source; the query's name is its result file
    // once it has one.
    const CString& path = m_strSrcPath.IsEmpty() ? m_strFullName : m_strSrcPath;
    if (m_pSource->Open(path, 1, nullptr, nullptr) != DBERROR_NULL) {
      SetError(m_pSource->GetError());
      return 0;
    }
  }
  // This shares m_expression with Open, so its former content is dropped first. The values found
  // go to m_items for GetItemValue and GetSubitemCount; the result file and the current table are
  // not touched.
  m_expression.DeleteAll();
  m_expression.AttachDB(m_pSource);
  CExpressError error;
  if (!m_expression.Analyse(text, &error)) {
    SetError(error.GetMessage());
    return DBERROR_EXPRESSION;
  }
  if (m_expression.IsValid() && !m_expression.TypeMatched()) {
    SetError("表达式应为逻辑型");
    return DBERROR_EXPRESSION;
  }
  CString terms;
  if (m_expression.SearchFieldIndex(terms, &m_items) != DBERROR_NULL) return 0;
  return LONG(m_items.size());
}

void CQuery::GetItemValue(int position, CString& value) {
  // Items count from 1. The first test also keeps a negative position from turning into a huge
  // size_t, and a position out of range leaves value unchanged.
  if (position >= 1 && size_t(position) <= m_items.size()) value = m_items[size_t(position) - 1].m_strValue;
}

LONG CQuery::GetSubitemCount(int position) {
  if (position < 1 || size_t(position) > m_items.size()) return 0;
  return m_items[size_t(position) - 1].m_nCount;
}

// ---- records by position ----------------------------------------------------------------

DWORD CQuery::Reverse(DWORD position) const {
  // For a descending order, position 3 of 10 becomes 10 - 3 + 1 = 8, and 8 becomes 3 again.
  // Positions outside the table pass through unchanged, so that GetNoInfo can refuse them.
  if (!IsDescending() || position < 1 || position > m_dwCount) return position;
  return m_dwCount - position + 1;
}

DWORD CQuery::ConvertOrderToNo(DWORD position) {
  // With this count in the table head the entries are not consulted, and the source answers for
  // the position as given.
  if (m_tableHead.m_nRecCount == 0xFFFFFFFFu) return m_pSource ? m_pSource->ConvertOrderToNo(position) : 0;
  RECNO entry;
  return GetNoInfo(Reverse(position), entry) ? entry.m_nNo : 0;
}

DBERROR CQuery::LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  RECNO entry;
  if (!GetNoInfo(Reverse(position), entry)) {
    SetError("记录不存在");
    return DBERROR_RECNOTEXIST;
  }
  // Without a record the call only checks that the position exists.
  if (!record) return DBERROR_NULL;
  // A deleted entry is a success with the delete flag set; the source is not asked for the record.
  if (entry.m_cFlag == ENTRY_DELETED) {
    record->SetDeleteFlag(1);
    return DBERROR_NULL;
  }
  record->m_nHitNum = entry.m_nHit;
  const DBERROR r = LoadFromSource(entry.m_nNo, record, flags);
  // Set again in case the load reset the record, as the hit count belongs to this result and not
  // to the source.
  if (r == DBERROR_NULL) record->m_nHitNum = entry.m_nHit;
  return r;
}

DBERROR CQuery::LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) { return LoadFromSource(no, record, flags); }

DBERROR CQuery::LoadFromSource(DWORD no, CRecBase* record, DWORD flags) {
  if (!m_pSource) return DBERROR_NOTREADY;
  // A record laid out by this query (its fields are the source's) keeps
  // its layout: the source sees it as one of its own.
  const bool ours = record && record->m_pBase == this;
  if (ours) record->m_pBase = m_pSource->RealBase();
  const DBERROR r = m_pSource->LoadRecByNoTo(no, record, flags);
  // Restored whether or not the load succeeded; otherwise the record would stay tied to the
  // source's base.
  if (ours) record->m_pBase = this;
  return r;
}

// Deletes in the source only. The entry in the result file is not marked; DeleteRecordByOrder does
// both.
DBERROR CQuery::DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) {
  return m_pSource ? m_pSource->DeleteRecordByNo(no, flags, record) : DBERROR_NOTREADY;
}

DBERROR CQuery::ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags) {
  if (position > m_dwCount) return FormError(DBERROR_RECNOTEXIST);
  if (!m_pSource) return DBERROR_NOTREADY;
  const DBERROR r = m_pSource->ModifyRecordByNo(no, 0, record, flags);
  // The source may store a changed record under a new number, and only then does the entry need a
  // change. Position 0 means the caller has no entry to update.
  if (r != DBERROR_NULL || !record || record->GetNo() == no || position == 0) return r;
  const DWORD at = Reverse(position);
  RECNO entry;
  // The entry is renumbered only if it still holds the old number. When record 12 is saved as 90,
  // the entry changes from 12 to 90 both in the file and in the cached window.
  if (!GetNoInfo(at, entry) || entry.m_nNo != no) return DBERROR_NULL;
  if (m_file.Renumber(WORD(m_nCurTable), at, record->GetNo()) != 0) return FileError(DBERROR_RECNOTEXIST);
  if (at >= m_nCacheFirst && at <= m_nCacheLast) m_cache[at - m_nCacheFirst].m_nNo = record->GetNo();
  return DBERROR_NULL;
}

DBERROR CQuery::DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) {
  const DWORD at = Reverse(position);
  RECNO entry;
  if (!GetNoInfo(at, entry)) {
    SetError("记录不存在");
    return DBERROR_RECNOTEXIST;
  }
  // Deleting twice is not an error, and the source is not asked a second time.
  if (entry.m_cFlag == ENTRY_DELETED) return DBERROR_NULL;
  // The entry is marked only when the source really deleted the record.
  if (!(flags & QUERY_DELETE_ENTRYONLY)) {
    const DBERROR r = m_pSource ? m_pSource->DeleteRecordByNo(entry.m_nNo, flags, record) : DBERROR_NOTREADY;
    if (r != DBERROR_NULL) {
      if (m_pSource) SetError(m_pSource->GetError());
      return r;
    }
  }
  // The entry is only marked and m_dwCount stays the same, so later positions do not shift until
  // Pack runs.
  if (m_file.MarkDeleted(WORD(m_nCurTable), at) != 0) return FileError(DBERROR_RECNOTEXIST);
  if (at >= m_nCacheFirst && at <= m_nCacheLast) m_cache[at - m_nCacheFirst].m_cFlag = ENTRY_DELETED;
  return DBERROR_NULL;
}

DBERROR CQuery::AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  // New records can only go at the end, which is what position 0 asks for.
  if (position != 0) return FormError(DBERROR_UNKNOWN);
  if (!m_pSource || m_nCurTable < 0) return FormError(DBERROR_UNKNOWN);
  const DBERROR r = m_pSource->AddRecordByOrder(0, record, flags);
  if (r != DBERROR_NULL) {
    SetError(m_pSource->GetError());
    return r;
  }
  // The source comes first, because the entry needs the number that the record received there.
  if (m_file.AddEntry(WORD(m_nCurTable), record->GetNo()) != 0) return FileError(DBERROR_UNKNOWN);
  ++m_dwCount;
  m_tableHead.m_nRecCount = m_dwCount;
  if (size_t(m_nCurTable) < m_tableCounts.size()) m_tableCounts[m_nCurTable] = m_dwCount;
  m_nCacheFirst = m_nCacheLast = 0;
  return DBERROR_NULL;
}

// Drops the marked entries from the current table; the source is not packed. With 10 entries of
// which 3 are marked, the count becomes 7 and the entries behind a removed one move up, which is
// why the window is emptied.
DBERROR CQuery::Pack(DWORD, CLongAction* action) {
  if (m_dwCount == 0) return DBERROR_NULL;
  DWORD live = 0;
  if (m_file.Pack(WORD(m_nCurTable), &live) != 0) return FileError(DBERROR_FILE);
  if (action) action->SetProcess(m_dwCount);
  m_dwCount = live;
  m_tableHead.m_nRecCount = live;
  if (size_t(m_nCurTable) < m_tableCounts.size()) m_tableCounts[m_nCurTable] = live;
  m_nCacheFirst = m_nCacheLast = 0;
  return DBERROR_NULL;
}

DBERROR CQuery::SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField) {
  // The direction stays with the query, and -1 leaves it unchanged. The source is given -1 in its
  // place, while the sort kind itself goes to the source and does not alter m_nSortType.
  if (decrease != -1) m_bDecrease = decrease;
  return m_pSource ? m_pSource->SetSortType(kind, -1, showCode, mainField) : DBERROR_NULL;
}

void CQuery::FreeAll(DWORD flags) {
  m_cache.clear();
  m_cache.shrink_to_fit();
  m_nCacheFirst = m_nCacheLast = 0;
  if (m_file.IsOpen()) {
    // Asked before Close, while the head is still at hand. The file of a search that is still
    // running is never removed here.
    const bool over = m_file.IsSearchEnd() != 0;
    m_file.Close();
    // Comes after Close, as some platforms refuse to remove an open file, and before
    // m_bCreatedFile is cleared, because MayRemoveFile depends on it.
    if (over && MayRemoveFile() && ((flags & 1) || (m_dwOpenFlags & QUERY_MODE_REMOVE))) std::remove(m_strFullName);
  }
  m_bCreatedFile = 0;
  m_tableCounts.clear();
  m_nCurTable = -1;
  if (m_bOwnSource) delete m_pSource;
  m_pSource = nullptr;
  m_bOwnSource = 0;
  m_expression.DeleteAll();
  m_expression.AttachDB(nullptr);
  m_arSortField.RemoveAll();
  m_dwCount = 0;
  CBase::FreeAll(flags);
}

// An attached file from elsewhere is never removed; one in the temporary
// folder is the manager's own result and goes with its query.
bool CQuery::MayRemoveFile() const {
  if (m_bCreatedFile) return true;
  if (m_strFullName.IsEmpty()) return false;
  char folder[1024];
  if (!GetTempPathEx(sizeof folder, folder)) return false;
  std::error_code ec;
  // Both folders are resolved before comparing, so links or dots in a path do not hide a match.
  // Only files directly in the temporary folder qualify, not those in its subfolders, and any
  // error along the way means the file is kept.
  const auto dir = std::filesystem::weakly_canonical(std::filesystem::path((const char*)m_strFullName).parent_path(), ec);
  if (ec) return false;
  const auto temp = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  return !ec && dir == temp;
}

// ---- text-base parameters and the operations a query does not offer ----------------------

// The profile beside the source: its path without extension, "_", the kind
// tag and ".ini".
void CQuery::TextParamProfile(CString& path) {
  if (m_nDbType == 0 && m_pSource) m_nDbType = m_pSource->GetDbType();
  std::string stem((const char*)m_strSrcPath, size_t(m_strSrcPath.GetLength()));
  const size_t slash = stem.find_last_of("/\\");
  const size_t dot = stem.find_last_of('.');
  // A dot counts as the start of an extension only after the last separator: /db/books.QEF loses
  // .QEF, while /db.v1/books keeps its whole path.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  const char* kind = GetTypeDescript();
  path.Format("%s_%s.ini", stem.c_str(), kind ? kind : "");
}

DBERROR CQuery::GetTextBaseParam(CTextBaseParam* param) {
  // Without a parameter object there is nothing to fill, which counts as success.
  if (!param) return DBERROR_NULL;
  CString path;
  TextParamProfile(path);
  return param->GetFromProfile(path);
}

DBERROR CQuery::SaveTextBaseParam(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  CString path;
  TextParamProfile(path);
  return param->SaveToProfile(path);
}

// Index building, saving, clearing and bulk record copying are refused instead of being forwarded,
// so these calls change neither the source nor the result file.
#define QUERY_NOTSUPPORT return FormError(DBERROR_NOTSUPPORT)
DBERROR CQuery::CreateFieldIndexByNo(WORD*, WORD*, WORD&, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DeleteFieldIndexByNo(WORD*, WORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::CreateLevelIndexByNo(WORD*, WORD*, short, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::CreateCodeIndexByNo(WORD*, CStringList&, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DeleteCodeIndexByNo(WORD*, WORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::CreateFullTextIndexByNo(WORD*, WORD, LONG, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::Create(const char*, DWORD, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::Save(DWORD, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::Delete(DWORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::Clear(DWORD, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::SaveAs(const char*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::SaveAsWithTextIndex(const char*, const char*, const char*, const char*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DupRec(DWORD, DWORD, DWORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::CopyRec(DWORD, DWORD, DWORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::MoveRec(DWORD, DWORD, DWORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::OverwriteRec(DWORD, DWORD, DWORD) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DupRecField(CRange*, LONG, short, char*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DeEn_CryptByNo(WORD*, WORD*, WORD, WORD, CStringList&, CLongAction*) { QUERY_NOTSUPPORT; }
DBERROR CQuery::DeEn_CompressByNo(WORD*, WORD*, WORD, WORD, CLongAction*) { QUERY_NOTSUPPORT; }
