// The table statements of an ODBC base: its CREATE TABLE from the fields and
// the source's own type names, the settings that follow it, creating and
// dropping its table, and copying the table or its rows. Every name goes
// through the connection's quoting.
#include <cstring>

#include "dbcore/record/recbase.h"
#include "dbcore/util/tempfile.h"
#include "query/odbc/odbcbase.h"

namespace {

CString Lower(const char* text) {
  CString lower(text);
  lower.MakeLower();
  return lower;
}

// A FoxPro database container: "SourceType=" with the value "DBC" up to a
// ";" that follows it.
bool IsDatabaseContainer(const CString& connect) {
  // The key must be spelled exactly as here, while the value matches in either case:
  // "SourceType=dbc;" is a container, "SourceType=DBF;" is not. Without a closing ";" Find gives
  // -1 and the answer is no.
  const int at = connect.Find("SourceType=");
  if (at < 0) return false;
  const CString rest = connect.Mid(at + static_cast<int>(strlen("SourceType=")));
  const int end = rest.Find(';');
  return end >= 0 && rest.Left(end).CompareNoCase("DBC") == 0;
}

// Whether `table` names a table of the data source.
bool TableExists(CDatabase& db, const CString& quoted) {
  // "where 1 = 0" makes the source resolve the name without returning rows. An exception of
  // whatever cause counts as "no such table".
  try {
    db.ExecuteSQL("Select * from " + quoted + " where 1 = 0");
    return true;
  } catch (const CException&) {
    return false;
  }
}

}  // namespace

// While not null, this text takes the place of the connection's own connect string in
// FormatCreateSQL, so the container forms can be worked out without a data source.
const char* CODBC::s_pszConnectTypeForTest = nullptr;

// The source's own list of create parameters decides how many sizes follow the type name. No
// parameter gives "[made] date", one gives "[name] varchar(20)", and a comma in the list means
// two: "[price] numeric(10,2)" from width 10 and 2 decimals.
void CODBC::FormatOneColSQL(const CFieldBase* field, const CTypeData* type, CString& text, const CDatabase* db) {
  const CString name = QuoteODBCName(field->GetName(), db);
  if (type->m_strCreateParams.IsEmpty()) {
    text.Format("%s %s", static_cast<const char*>(name), static_cast<const char*>(type->m_strTypeName));
  } else if (type->m_strCreateParams.Find(',') < 0) {
    text.Format("%s %s(%d)", static_cast<const char*>(name), static_cast<const char*>(type->m_strTypeName),
                static_cast<int>(field->GetWidth()));
  } else {
    text.Format("%s %s(%d,%d)", static_cast<const char*>(name), static_cast<const char*>(type->m_strTypeName),
                static_cast<int>(field->GetWidth()), static_cast<int>(field->GetDecimal()));
  }
}

// Builds the statement in two parts: the head from the information block and the column list in
// defs, which is also kept in m_strColumnDefs for CopyODBCTable. The low bit of `form` asks for
// the full key list. When a field type is not in the type map, it returns FALSE and
// m_strColumnDefs keeps its earlier value.
BOOL CODBC::FormatCreateSQL(CString& sql, int form) {
  if (m_pInfo == nullptr) return FALSE;
  const CString connect = s_pszConnectTypeForTest != nullptr ? CString(s_pszConnectTypeForTest) : m_db.GetConnect();
  const bool container = IsDatabaseContainer(connect);
  const CDatabase* db = &m_db;
  m_pInfo->FormatCreate(sql, db);
  CString defs = " ( ";
  for (POSITION pos = InitFieldHead(); pos != nullptr;) {
    CFieldBase* field = GetNextField(pos);
    CTypeData* type = nullptr;
    if (!m_mapType.Lookup(field->GetType(), type) || type == nullptr) {
      CString text;
      const char* name = GetTypeString(field->GetType());
      text.Format("本库不支持类型<%s>", name != nullptr ? name : "");
      SetError(text);
      return FALSE;
    }
    CString column;
    FormatOneColSQL(field, type, column, db);
    defs += column;
    // GetNextField has already moved pos on, so a null pos here means the last field was just
    // written and no comma may follow.
    if (pos != nullptr) defs += ",";
  }
  std::vector<CFieldBase*> keys;
  if (m_pHead != nullptr) {
    // The header's count is also held below BASEHEAD_MAXKEYS, so that a larger count does not read
    // past that limit. Key numbers that match no field are passed over.
    for (BYTE i = 0; i < m_pHead->cKeyCount && i < BASEHEAD_MAXKEYS; ++i) {
      if (CFieldBase* field = GetFieldByNo(m_pHead->wKeyFields[i])) keys.push_back(field);
    }
  }
  if (m_bKeySupport && !keys.empty()) {
    defs += ",PRIMARY KEY ";
    const CString first = QuoteODBCName(keys.front()->GetName(), db);
    // With keys name and price, form 1 gives "([name],[price])" on an ordinary source and "[name]
    // TAG primarykey ,[price]" in a container. Form 0 names just the first key, without
    // parentheses.
    if ((form & 1) && !container) {
      defs += "(";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) defs += ",";
        defs += QuoteODBCName(keys[i]->GetName(), db);
      }
      defs += ")";
    } else if (form & 1) {
      defs += first + " TAG primarykey ";
      for (size_t i = 1; i < keys.size(); ++i) defs += "," + QuoteODBCName(keys[i]->GetName(), db);
    } else {
      defs += first;
      if (container) defs += " TAG primarykey ";
    }
  }
  defs += ")";
  sql += defs;
  // Holds everything from the opening parenthesis to the closing one but no table name, so it can
  // follow the create head of another table.
  m_strColumnDefs = defs;
  return TRUE;
}

// The result is unquoted: "goods" gives "goods_KEY". FormatIndexSQL quotes it afterwards, so that
// the suffix ends up inside the brackets.
void CODBC::FormatKeyName(CString& text) {
  text = m_pInfo != nullptr ? m_pInfo->m_strTable + "_KEY" : CString("_KEY");
}

// Takes its columns from m_keys, not from the header's key numbers as FormatCreateSQL does. At
// least one key must be there, or the parentheses stay empty. Table goods with keys name and price
// gives "Create unique index [goods_KEY] on [goods]([name],[price])".
void CODBC::FormatIndexSQL(CString& sql) {
  CString key;
  FormatKeyName(key);
  sql = "Create unique index " + QuoteODBCName(key, &m_db) + " on " +
        QuoteODBCName(m_pInfo != nullptr ? static_cast<const char*>(m_pInfo->m_strTable) : "", &m_db) + "(";
  for (size_t i = 0; i < m_keys.size(); ++i) {
    if (i > 0) sql += ",";
    sql += QuoteODBCName(m_keys[i]->GetName(), &m_db);
  }
  sql += ")";
}

// Searches the whole statement, in lower case because sources spell type names either way. "[id]
// int IDENTITY,[p] numeric(4)" with keyCatalog set yields both statements, identity_insert first;
// without keyCatalog just that one.
void CODBC::FormSettingStatements(const char* sql, BOOL keyCatalog, const char* tables, CStringList& out) {
  const CString lower = Lower(sql);
  if (lower.Find("identity") >= 0) out.AddTail(CString("set identity_insert ") + tables + " on");
  if (keyCatalog && (lower.Find("decimal") >= 0 || lower.Find("numeric") >= 0))
    out.AddTail(CString("set arithabort off"));
}

void CODBC::ApplyConnectionSettings(const char* sql) {
  if (m_pInfo == nullptr || !m_db.IsOpen()) return;
  BOOL keyCatalog = FALSE;
  try {
    // A source whose key catalog cannot be asked leaves keyCatalog FALSE, and the arithabort
    // statement is then not formed.
    CPrimaryKeys keys(&m_db);
    keyCatalog = keys.IsSupport();
  } catch (const CException&) {
  }
  CString tables;
  m_pInfo->FormatTables(tables, &m_db);
  CStringList statements;
  FormSettingStatements(sql, keyCatalog, tables, statements);
  for (POSITION pos = statements.GetHeadPosition(); pos != nullptr;) {
    try {
      // GetNext moves pos on before ExecuteSQL can throw, so a refused statement is skipped and
      // the next one still runs.
      m_db.ExecuteSQL(statements.GetNext(pos));
    } catch (const CException&) {
      // Settings a source does not know change nothing.
    }
  }
}

// Tries the create with the full key clause first and, if the source refuses it, once more with
// form 0. The code returned is that of the last attempt; the connection settings that follow do
// not alter it.
DBERROR CODBC::CreateNewTable(CLongAction*) {
  if (m_pInfo == nullptr || !m_db.IsOpen()) return FormError(DBERROR_ODBC);
  // 1. A table of that name that this base did not make is left alone.
  const CString quoted = QuoteODBCName(m_pInfo->m_strTable, &m_db);
  if (TableExists(m_db, quoted)) {
    CString text;
    text.Format("ODBC表%s已经存在,不能建立", static_cast<const char*>(m_pInfo->m_strTable));
    SetError(text);
    return DBERROR_ODBC;
  }
  // 2.
  m_bExtInfo = 1;
  // 3.
  CString sql;
  if (!FormatCreateSQL(sql, 1)) return DBERROR_ODBC;
  DBERROR result = DBERROR_NULL;
  try {
    m_db.ExecuteSQL(sql);
  } catch (const CException& e) {
    result = ErrorCode(e);
    // The second call also replaces m_strColumnDefs, so a later CopyODBCTable repeats the key form
    // that was tried last here.
    if (!FormatCreateSQL(sql, 0)) return DBERROR_ODBC;
    try {
      m_db.ExecuteSQL(sql);
      result = DBERROR_NULL;
    } catch (const CException& again) {
      result = ErrorCode(again);
    }
  }
  // Set after a successful create alone. The refusal of an existing table returned earlier, so
  // such a table does not get this mark.
  if (result == DBERROR_NULL) SetEnv("ODBCOWNTABLE=", "1");
  // 4.
  ApplyConnectionSettings(sql);
  // 5.
  if (m_bExtInfo) {
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    // AddParamByName appends to both the parameters and the filter, so the old ones must go first.
    // Keys name and price then leave a filter of two "= ?" conditions joined by AND.
    m_pRecordset->ResetParams();
    for (CODBCField* field : m_keys) m_pRecordset->AddParamByName(field->GetName());
  }
  return result;
}

// Drops the table, with the recordset closed first because a source may refuse the drop while a
// cursor is open on it. If the connection is closed, SetODIInfo runs before the drop, and its
// error ends the work.
DBERROR CODBC::DeleteHelper(DWORD) {
  // A table this base did not make stays when the base goes.
  if (m_pInfo == nullptr || !CreatedTable()) return DBERROR_NULL;
  CString sql;
  try {
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    if (!m_db.IsOpen()) {
      DBERROR r = SetODIInfo(nullptr);
      if (r != DBERROR_NULL) return r;
    }
    m_pInfo->FormatDrop(sql, &m_db);
    m_db.ExecuteSQL(sql);
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

// Only the time of day goes into the name, to the second: 09:05:07 gives "QB090507".
void CODBC::FormTempTableName(CLiTime time, CString& name) {
  CString digits;
  time.Format("HHmmSS", digits);
  name = "QB" + digits;
}

// The inherited method supplies the path; the name it makes is dropped in favour of a table name.
void CODBC::GetTempDBName(CString& path, CString& name) {
  CString copy;
  CBase::GetTempDBName(path, copy);
  CLiTime now;
  now.Now();
  FormTempTableName(now, name);
}

// Replaces the target table: drop, create with this base's column definitions, then fill. The fill
// is first left to the source in one statement, and if that throws, the rows are carried over one
// at a time.
DBERROR CODBC::CopyODBCTable(const CODIInfo* target, CLongAction*) {
  if (m_pInfo == nullptr || target == nullptr || !m_db.IsOpen()) return FormError(DBERROR_ODBC);
  // Neither the drop nor the create of a copy may reach this base's table.
  CString own, theirs;
  m_pInfo->FormatTables(own, &m_db);
  target->FormatTables(theirs, &m_db);
  const CString ownName = QuoteODBCName(m_pInfo->m_strTable, &m_db);
  const CString targetName = QuoteODBCName(target->m_strTable, &m_db);
  // Compares both the quoted table names and the full table lists, without regard to case, so
  // "Goods" and "goods" count as the same table. This must stay ahead of the drop, which would
  // otherwise destroy the rows to be copied.
  if (target->m_strTable.IsEmpty() || targetName.CompareNoCase(ownName) == 0 || theirs.CompareNoCase(own) == 0 ||
      targetName.CompareNoCase(own) == 0) {
    CString text;
    text.Format("不能把ODBC表%s复制到它自己", static_cast<const char*>(m_pInfo->m_strTable));
    SetError(text);
    return DBERROR_ODBC;
  }
  if (m_pRecordset->IsOpen()) m_pRecordset->Close();
  // 1.
  CString sql;
  target->FormatDrop(sql, &m_db);
  try {
    // A target that does not exist yet makes the drop throw, and that is no reason to stop.
    m_db.ExecuteSQL(sql);
  } catch (const CException&) {
  }
  // 2.
  if (m_strColumnDefs.IsEmpty()) {
    CString statement;
    // Called for m_strColumnDefs, which it fills; the statement itself names this base's table and
    // is not run.
    if (!FormatCreateSQL(statement, 1)) return DBERROR_ODBC;
  }
  target->FormatCreate(sql, &m_db);
  try {
    m_db.ExecuteSQL(sql + m_strColumnDefs);
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  // 3.
  CString select;
  m_pInfo->FormatSelect(select, &m_db);
  try {
    m_db.ExecuteSQL(select + " into " + theirs);
    return DBERROR_NULL;
  } catch (const CException& e) {
    ErrorCode(e);
  }
  // 4. Row by row: every column of this base's table into the new one.
  DBERROR result = DBERROR_NULL;
  CRecordsetEx from(this), to(this);
  try {
    CString columns, into;
    for (POSITION pos = InitFieldHead(); pos != nullptr;) {
      if (!columns.IsEmpty()) columns += ",";
      columns += QuoteODBCName(GetNextField(pos)->GetName(), &m_db);
    }
    into = "Select " + columns + " from " + targetName;
    // Opens the target without fetching rows, since it is used for adding only.
    to.m_strFilter = "1 = 0";
    if (!from.Open(CRecordset::forwardOnly, select, CRecordset::readOnly) ||
        !to.Open(CRecordset::snapshot, into)) {
      result = FormError(DBERROR_FILE);
    }
    // Each row passes from the buffers of `from` into a fresh record and on into those of `to`.
    // AddNew has to come before FillBuffer, because it clears the bound fields. The flag 0x80
    // sends every column, whether or not the record marks it as modified.
    while (result == DBERROR_NULL && !from.IsEOF()) {
      CRecBase row;
      InitRecord(row);
      from.UpdateRecord(&row);
      to.AddNew();
      to.FillBuffer(&row, 0x80);
      if (!to.Update()) {
        result = FormError(DBERROR_ODBC);
        break;
      }
      from.MoveNext();
    }
  } catch (const CException& e) {
    result = ErrorCode(e);
  }
  // Closing has its own try, so that an error here does not replace the result of the copy.
  try {
    if (from.IsOpen()) from.Close();
    if (to.IsOpen()) to.Close();
  } catch (const CException&) {
  }
  // A copy that succeeded row by row ends without an error text, although the single statement
  // before it failed.
  if (result == DBERROR_NULL) m_strError.Empty();
  return result;
}

// Appends the rows of another base to this one's table; nothing here takes back rows already added
// when a later one fails. Unlike CopyODBCTable it needs two records a row, one laid out by the
// source and one by this base, with ConvertByNo between them.
DBERROR CODBC::ConvertODBCRec(CODBC* source, CLongAction*) {
  if (source == nullptr || source->m_pInfo == nullptr || m_pInfo == nullptr) return FormError(DBERROR_FILE);
  DBERROR result = DBERROR_NULL;
  CRecordsetEx to(this), from(source);
  try {
    CString mine, theirs;
    m_pInfo->FormatSelect(mine, &m_db);
    source->m_pInfo->FormatSelect(theirs, &source->m_db);
    if (!to.Open(CRecordset::snapshot, mine) || !from.Open(CRecordset::forwardOnly, theirs, CRecordset::readOnly)) {
      result = FormError(DBERROR_FILE);
    }
    while (result == DBERROR_NULL && !from.IsEOF()) {
      CRecBase row, converted;
      source->InitRecord(row);
      from.UpdateRecord(&row);
      InitRecord(converted);
      converted.ConvertByNo(&row);
      to.AddNew();
      to.FillBuffer(&converted, 0x80);
      if (!to.Update()) {
        result = FormError(DBERROR_ODBC);
        break;
      }
      from.MoveNext();
    }
  } catch (const CException& e) {
    result = ErrorCode(e);
  }
  try {
    if (from.IsOpen()) from.Close();
    if (to.IsOpen()) to.Close();
  } catch (const CException&) {
  }
  return result;
}
