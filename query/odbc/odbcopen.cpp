// Opening and saving an ODBC base's ".ODI" file, and the upkeep of its key
// blocks: the rebuild from the table, the take-in of rows that other
// programs added, packing and copying.
//
// Header bytes 166 and 170 hold the address and length of the information
// block; files of the older layout have 0 there and the block at 259.
// Two marks live in the base's environment: key files written with slots
// that hold every value of their type, and a table that this base created
// (only such a table is ever dropped).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/field/dbenv.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"
#include "query/odbc/odbcbase.h"

namespace {

// The first block written behind the header lands at this address in a new file too, so a file of
// the current layout can also name 259. What tells the older layout is the zero in the header,
// never this number.
constexpr DWORD OLD_INFO_ADDRESS = 259;
// Both names keep their equals sign, because GetEnv and SetEnv are called here with the name in
// that form. The readers take the value "1" as yes and an absent mark or another value as no.
const char WIDE_KEYS_MARK[] = "ODBCWIDEKEYS=";
const char OWN_TABLE_MARK[] = "ODBCOWNTABLE=";

DWORD InfoAddress(const BASE_HEAD* head) { return LoadLE32(head->reserved8); }
DWORD InfoLength(const BASE_HEAD* head) { return LoadLE32(head->reserved8 + 4); }
// Changes the header in memory only. The file learns the new place when the header is next encoded
// and written, as WriteDirectHead does for a base in direct access and CopyDBFile does for the
// copy.
void SetInfoPlace(BASE_HEAD* head, DWORD address, DWORD length) {
  StoreLE32(head->reserved8, address);
  StoreLE32(head->reserved8 + 4, length);
}

// The information block's length in a file of the older layout: the bytes
// from its start are scanned for "ODI", three zeros and a tab.
DWORD FindOldInfoLength(CBlockFile& file) {
  BYTE bytes[1000] = {};
  const UINT got = file.ReadAt(OLD_INFO_ADDRESS, bytes, sizeof bytes);
  // Here p is the first of the three zeros. Starting at 3 keeps the look back at "ODI" inside the
  // buffer, and p + 3 < got keeps the tab inside the bytes really read. With "ODI" at offsets 100
  // to 102, the zeros are at 103 to 105, the tab at 106, and the length returned is 104: the name
  // and one zero.
  for (UINT p = 3; p + 3 < got && p <= 995; ++p) {
    if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 0 && bytes[p + 3] == 9 &&
        memcmp(bytes + p - 3, "ODI", 3) == 0)
      return p + 1;
  }
  // A found length is at most 996, since p stops at 995, so 997 stands for "no end found". The
  // caller makes no difference and reads that many bytes.
  return 997;
}

// Opens a connection of its own on the information's source, read-only.
bool OpenSideConnection(CDatabase& db, const CODIInfo& info) {
  // Three failures end in the same false: information that gives no connect string, an open that
  // reports failure and an exception. The caller chooses the error code.
  CString connect;
  if (!info.FormatConnect(connect)) return false;
  try {
    // Has to come before OpenEx, since the timeout applies to the connecting itself. With
    // noOdbcDialog a connect string that lacks something fails instead of asking the user.
    db.SetLoginTimeout(60);
    return db.OpenEx(connect, CDatabase::openReadOnly | CDatabase::noOdbcDialog) != FALSE;
  } catch (const CException&) {
    return false;
  }
}

// Whether the driver's error is only the end of the rows.
bool IsNoData(const CException& e) {
  // An exception of another class gives a null pointer here and so counts as a real error. The row
  // loops use this to end quietly when the driver reports the end of the rows by throwing.
  const auto* db = dynamic_cast<const CDBException*>(&e);
  return db != nullptr && db->m_nRetCode == AFX_SQL_ERROR_NO_DATA_FOUND;
}

}  // namespace

BOOL CODBC::CreatedTable() {
  CString value;
  return GetEnv(OWN_TABLE_MARK, value) && value == "1";
}

// Returns -1 for every failure and 0 for an empty table, so callers must test for a negative count
// before they use it. It works on a connection of its own and leaves the base's recordset and its
// position alone.
LONG CODBC::GetTableRowCount() {
  if (m_pInfo == nullptr) return -1;
  CDatabase db;
  if (!OpenSideConnection(db, *m_pInfo)) return -1;
  LONG count = -1;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.m_hdbc, &stmt))) {
    const CString sql = "Select COUNT(*) from " + QuoteODBCName(m_pInfo->m_strTable, &db);
    // The count is fetched as characters, so the driver converts whatever numeric type it gives
    // COUNT(*); "3" then becomes 3 through atol.
    char text[64] = "";
    SQLLEN got = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(static_cast<const char*>(sql))),
                                    SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt)) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &got)) && got != SQL_NULL_DATA)
      count = atol(text);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  // The count is already known here, so a failing close does not turn it into an error.
  try {
    db.Close();
  } catch (const CException&) {
  }
  return count;
}

// Derives four things in one pass over the fields: the key list, the block length, the header's
// key numbers and the recordset's parameters. They must stay in the same order, because a key
// block is the fields' slots one after another and the parameters are filled from the same keys.
// The length is the sum of the slot sizes, for example 11 for one integer key with wide slots.
DBERROR CODBC::RebuildKeyList() {
  m_keys.clear();
  m_dwKeyLength = 0;
  if (m_pHead != nullptr) {
    m_pHead->cKeyCount = 0;
    memset(m_pHead->wKeyFields, 0, sizeof m_pHead->wKeyFields);
  }
  if (m_pRecordset->IsOpen()) m_pRecordset->Close();
  m_pRecordset->ResetParams();
  DBERROR result = DBERROR_NULL;
  for (POSITION pos = InitFieldHead(); pos != nullptr;) {
    auto* field = static_cast<CODBCField*>(GetNextField(pos));
    if (!field->IsKey()) continue;
    const int size = field->GetKeySize(m_bWideKeys);
    // A field with no usable slot size, or one beyond the header's limit, is left out, and the
    // loop goes on with the rest. The caller still gets DBERROR_INVALIDKEY, although the list
    // holds the fields that did fit.
    if (size <= 0 || m_keys.size() >= BASEHEAD_MAXKEYS) {
      result = FormError(DBERROR_INVALIDKEY);
      continue;
    }
    m_keys.push_back(field);
    // The header keeps the field's number, not its position in the list; ReadDBInfo finds the
    // field again by that number.
    if (m_pHead != nullptr) m_pHead->wKeyFields[m_pHead->cKeyCount++] = field->GetNo();
    m_dwKeyLength += static_cast<DWORD>(size);
    m_pRecordset->AddParamByName(field->GetName());
  }
  // Without any key length there are no key blocks, so the base falls back to direct access.
  // SaveHelper relies on this flag to choose its way on.
  m_bExtInfo = m_dwKeyLength != 0 ? 1 : 0;
  return result;
}

// Needs the block's place in the header already. ReadDBInfo therefore puts the scanned place there
// first for a file of the older layout, and both layouts are read by the same code.
DBERROR CODBC::ReadInfoBlock() {
  try {
    m_file.Seek(InfoAddress(m_pHead), CFile::begin);
    if (!m_pInfo->ReadFromFile(&m_file, InfoLength(m_pHead))) {
      SetError("读取ODI信息出错");
      return DBERROR_FILE;
    }
  } catch (const CException&) {
    return FormError(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

// Opens the plain select and lets a row's position serve as its number. It is used for the older
// layout and for tables without key fields.
DBERROR CODBC::OpenDirect() {
  m_bExtInfo = 0;
  m_bCanUpdate = 0;  // a row's position is no lasting address to write by
  try {
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    m_pRecordset->ResetParams();
    CString sql;
    m_pInfo->FormatSelect(sql, &m_db);
    if (!m_pRecordset->Open(AFX_DB_USE_DEFAULT_TYPE, sql)) {
      CString text;
      text.Format("不能打开ODBC表:%s", static_cast<const char*>(m_pInfo->m_strTable));
      SetError(text);
      return DBERROR_ODBC;
    }
    // An empty result needs no second connection: the count stays 0. Otherwise a negative count
    // can only come from a failed GetTableRowCount and is reported as an error.
    LONG count = 0;
    if (!m_pRecordset->IsEOF()) count = GetTableRowCount();
    if (count < 0) return FormError(DBERROR_ODBC);
    // Positions run from 1 to the count without gaps, so the highest number equals the count; a
    // table of two rows gets 2 in both places.
    if (m_pHead != nullptr) {
      m_pHead->dwRecCount = static_cast<DWORD>(count);
      m_pHead->dwMaxRecNo = static_cast<DWORD>(count);
    }
    m_dwCount = static_cast<DWORD>(count);
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

// With firstTime set, the header, the information block, the slot width and the stored field
// definitions are read from the file. Without it these are kept, and just the columns, the key
// list and the parameters are set up again.
DBERROR CODBC::ReadDBInfo(int firstTime, const char*, DWORD flags) {
  if (flags == 0) flags = m_dwOpenFlags;
  if (m_pInfo == nullptr) m_pInfo = new CODIInfo;
  bool older = false;
  try {
    // 1, 2.
    if (!m_file.IsOpen() && !OpenFile(m_strInfoFile, flags, 0)) return FormError(DBERROR_FILE);
    if (firstTime) {
      DBERROR r = ReadBaseInfo();
      if (r != DBERROR_NULL) return r;
    }
    // 3.
    if (m_pHead->cKeyCount == 0 || (flags & DB_OPEN_NOEXT)) m_bCanUpdate = 0;
    // 4.
    if (firstTime) {
      // Must be asked before SetInfoPlace, which overwrites the zero that marks the older layout.
      // The variable carries the answer to the branch below.
      older = InfoAddress(m_pHead) == 0;
      if (older) {
        SetInfoPlace(m_pHead, OLD_INFO_ADDRESS, FindOldInfoLength(m_file));
        m_bExtInfo = 0;
        m_bCanUpdate = 0;
      } else {
        m_bExtInfo = 1;
      }
      DBERROR r = ReadInfoBlock();
      if (r != DBERROR_NULL) return r;
      CString wide;
      // Has to be known before the key list is built, because GetKeySize depends on it. An integer
      // slot is 11 bytes when wide and 6 otherwise, and with the wrong width the block length
      // would not match the blocks in the file.
      m_bWideKeys = GetEnv(WIDE_KEYS_MARK, wide) && wide == "1";
    }
  } catch (const CException&) {
    return FormError(DBERROR_FILE);
  }
  // 5. The older layout: rows by position, read-only.
  if (firstTime && older) {
    DBERROR r = SetODIInfo(nullptr);
    if (r == DBERROR_NULL) r = InitFieldInfo();
    if (r == DBERROR_NULL) r = OpenDirect();
    return r;
  }
  // 6.
  DBERROR r = SetODIInfo(nullptr);
  if (r != DBERROR_NULL) return r;
  r = InitFieldInfo();
  if (r != DBERROR_NULL) return r;
  // The parameters are added one by one with the key fields below. Without this reset a second
  // call would add them twice.
  if (m_pRecordset->IsOpen()) m_pRecordset->Close();
  m_pRecordset->ResetParams();
  m_dwKeyLength = 0;
  // 7. The stored definitions (index settings, aliases ...) over the columns.
  if (firstTime && m_bExtInfo) {
    DWORD next = m_pHead->dwFirstField;
    // The stored definitions form a chain that ends at address 0. Counting up to wFieldCount ends
    // the walk even if the links run in a circle.
    for (WORD seen = 0; next != 0 && seen < m_pHead->wFieldCount; ++seen) {
      CODBCField part;
      try {
        if (!part.Read(&m_file, next)) break;
      } catch (const CException&) {
        break;
      }
      // Stored definitions are matched to the table's columns by name. At the first stored name
      // that the table lacks the walk stops, and the columns not yet reached keep what
      // InitFieldInfo gave them.
      CFieldBase* field = GetFieldByName(part.GetName());
      if (field == nullptr) break;
      *field->Head() = *part.Head();
      try {
        field->ReadEnv(&m_file);
      } catch (const CException&) {
        break;
      }
      field->SetRecordPos(next);
      field->m_bAdded = 0;
      next = part.Head()->dwNext;
    }
    m_pRecordset->InitBuffer();  // the buffers follow the stored numbers
  }
  // 8.
  m_keys.clear();
  // Unlike RebuildKeyList, this follows the order in the header and not the key marks of the
  // fields. The existing blocks were written in that order, so another order would read the wrong
  // slot for a field.
  for (BYTE i = 0; i < m_pHead->cKeyCount && i < BASEHEAD_MAXKEYS; ++i) {
    auto* field = static_cast<CODBCField*>(GetFieldByNo(m_pHead->wKeyFields[i]));
    const int size = field != nullptr ? field->GetKeySize(m_bWideKeys) : -1;
    // A number without a field gives size -1 and ends here as well. The list is emptied first, so
    // no base goes on with part of its key.
    if (size <= 0) {
      m_keys.clear();
      m_dwKeyLength = 0;
      return FormError(DBERROR_INVALIDKEY);
    }
    m_keys.push_back(field);
    m_dwKeyLength += static_cast<DWORD>(size);
    m_pRecordset->AddParamByName(field->GetName());
  }
  // Every key field has added a parameter by now; a newly initialised record gives them values
  // until a real key is looked up.
  if (m_dwKeyLength != 0) {
    CRecBase none;
    InitRecord(none);
    m_pRecordset->SetParamValues(&none);
  }
  // A base without key fields has no key to find its rows by: direct
  // access, read-only.
  if (firstTime && m_dwKeyLength == 0) {
    r = OpenDirect();
    if (r != DBERROR_NULL) return r;
  }
  // 9.
  if (m_bCanUpdate) m_bCanUpdate = m_db.CanUpdate() ? 1 : 0;
  // 10.
  CString sql;
  if (FormatCreateSQL(sql, 1)) ApplyConnectionSettings(sql);
  return DBERROR_NULL;
}

// Four cases meet here. No file and no convert flag means a new base whose table is created. The
// convert flag takes over an existing table and numbers its rows, with or without a file. An open
// file with changed fields gets its fields and key list renewed. An open file without changes
// returns at once.
DBERROR CODBC::SaveHelper(DWORD flags, CLongAction* action) {
  if (m_pInfo == nullptr || m_pHead == nullptr) return FormError(DBERROR_FILE);
  // A base whose file exists is never taken for a new one: that would
  // create (and so first drop) its table again.
  const bool rebuild = (flags & DB_OPEN_CONVERT) != 0;
  const bool isNew = !m_file.IsOpen() && !rebuild;
  bool changed = false;
  if (m_file.IsOpen()) {
    changed = !m_listDelField.IsEmpty();
    for (POSITION pos = m_listOldField.GetHeadPosition(); pos != nullptr && !changed;)
      changed = static_cast<CFieldBase*>(m_listOldField.GetNext(pos))->m_dwDiff != 0;
  }
  if (!isNew && !changed && !rebuild) return DBERROR_NULL;
  // New key files get the wide slots.
  if (!m_file.IsOpen()) m_bWideKeys = TRUE;
  // 2.
  if (!isNew) {
    // The recordset is closed before the fields are read again. The m_bExtInfo set below is
    // provisional, since RebuildKeyList decides it from the key length.
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    m_bCanUpdate = 1;
    m_bExtInfo = 1;
    Flush();
    DBERROR r = SetODIInfo(nullptr);
    if (r == DBERROR_NULL) r = InitFieldInfo();
    if (r != DBERROR_NULL) return r;
    // Key marks set by the caller win; the table's own primary key is asked for only when no field
    // is marked.
    bool marked = false;
    for (POSITION pos = InitFieldHead(); pos != nullptr && !marked;) marked = GetNextField(pos)->IsKey() != 0;
    if (!marked) GetPrimaryKeys();
    r = RebuildKeyList();
    if (r != DBERROR_NULL) return r;
  }
  // 3.
  if (!m_file.IsOpen()) {
    CString text;
    text.Format("不能创建文件%s", static_cast<const char*>(m_strInfoFile));
    if (!OpenFile(m_strInfoFile, m_dwOpenFlags, 1)) {
      SetError(text);
      return DBERROR_FILE;
    }
    // The header has to be the file's first block, so any address other than 0 is an error and
    // goes the same way as an exception: the file is aborted. The place of the information is
    // still 0 in this first write, because that block does not exist yet.
    try {
      m_pHead->StampCreate();
      m_pHead->cChanging = 1;
      SetInfoPlace(m_pHead, 0, 0);
      BYTE bytes[BASEHEAD_SIZE];
      m_pHead->Encode(bytes);
      if (m_file.NewBlock(BLOCK_TAG_BASEHEAD, BASEHEAD_SIZE, bytes, BASEHEAD_SIZE) != 0) throw 0;
      memcpy(m_headSaved, bytes, BASEHEAD_SIZE);
    } catch (...) {
      m_file.Abort();
      SetError(text);
      return DBERROR_FILE;
    }
    // Save returns the block's address and length through these two. They enter the header only
    // after it succeeded, so the header never names a block that failed to be written.
    unsigned long at = 0, length = 0;
    if (!m_pInfo->Save(&m_file, at, length)) {
      SetError("存ODI信息时出错");
      return DBERROR_FILE;
    }
    SetInfoPlace(m_pHead, static_cast<DWORD>(at), static_cast<DWORD>(length));
    SetEnv(WIDE_KEYS_MARK, m_bWideKeys ? "1" : "0");
  }
  // 4.
  if (m_pRecordset->IsOpen()) m_pRecordset->Close();
  if (m_bExtInfo && rebuild) return ConvertDBData(0, action);
  // Reached with the convert flag over a table that has no key: there is nothing to number, so the
  // base opens by position and its header is written at once.
  if (!m_bExtInfo && !isNew && !changed) {
    DBERROR r = SetODIInfo(nullptr);
    if (r == DBERROR_NULL) r = InitFieldInfo();
    if (r == DBERROR_NULL) r = OpenDirect();
    if (r == DBERROR_NULL) r = WriteDirectHead();
    return r;
  }
  if (isNew) {
    RebuildKeyList();  // the table statement names the key fields
    const DBERROR created = CreateNewTable(action);
    InitFieldInfo();
    m_bExtInfo = 1;
    m_bCanUpdate = 1;
    // Built a second time because InitFieldInfo ran after the first; the list, the sizes and the
    // parameters must match the fields as they are now.
    RebuildKeyList();
    if (m_dwKeyLength == 0) {
      m_bExtInfo = 0;
      m_bCanUpdate = 0;
    }
    if (created != DBERROR_NULL) {
      // No table of its own: the new file goes again.
      const CString error = m_strError;
      m_file.Abort();
      // This form of remove reports through the code instead of throwing. A file that cannot be
      // removed does not hide the first error.
      std::error_code ec;
      std::filesystem::remove(static_cast<const char*>(m_strInfoFile), ec);
      m_strError = error;
      return created;
    }
    if (m_bExtInfo) return ConvertDBData(0, action);
    DBERROR r = OpenDirect();
    if (r == DBERROR_NULL) r = WriteDirectHead();
    return r;
  }
  return DBERROR_NULL;
}

DBERROR CODBC::WriteDirectHead() {
  // The caches of a base in direct access are never flushed: its marks and
  // header (with the information's place) are written here.
  if (!m_file.IsOpen() || (m_dwOpenFlags & DB_OPEN_READONLY)) return DBERROR_NULL;
  // The environment goes first and the header last. If the marks cannot be saved, the header in
  // the file is not rewritten as finished, since cChanging is cleared only afterwards.
  if (!SaveEnv()) return DBERROR_FILE;
  m_pHead->cChanging = 0;
  DBERROR r = WriteDBHead();
  try {
    m_file.Flush();
  } catch (const CException&) {
    return FormError(DBERROR_FILE);
  }
  return r;
}

// Throws away the old numbering and gives the table's rows the numbers 1, 2, 3 in the order of the
// first key field. Rows with the keys 30, 10 and 20 become the records 10, 20 and 30. For each row
// a key block is written and entered under its number; the other values stay in the table.
DBERROR CODBC::ConvertDBData(DWORD, CLongAction* action) {
  if (m_pInfo == nullptr || m_pHead == nullptr || !m_pIntNoIndex) return FormError(DBERROR_FILE);
  // The records are numbered anew: the old key blocks and every index over
  // the old numbers go (the indexes are built again at the end).
  const bool hadRecords = m_pIntNoIndex->GetTotal() != 0;
  if (hadRecords) {
    const DWORD highest = GetMaxRecno();
    for (DWORD no = 1; no <= highest; ++no) {
      // A number without a record fails in TakeOutBaseIndex and is passed over. IsBlockAt checks
      // the tag and length first, so that an address which does not lead to a key block frees
      // nothing.
      DWORD address = 0;
      if (TakeOutBaseIndex(no, address, 0) == DBERROR_NULL && IsBlockAt(address, BLOCK_TAG_RECORD, m_dwKeyLength))
        m_file.FreeBlock(address, m_dwKeyLength);
    }
    for (POSITION pos = InitFieldHead(); pos != nullptr;) {
      CFieldBase* field = GetNextField(pos);
      if (field->m_pIndex) DeleteFieldIndexOf(field);
      if (field->m_pCodeIndex) DeleteCodeIndexOf(field);
    }
    if (m_pLevelIndex) DeleteLevelIndex();
  }
  // 1.
  SetRecCount(0, 0);
  // From here the base counts as empty, and the loop below raises the counts again row by row.
  m_pHead->dwRecCount = 0;
  m_pHead->dwMaxRecNo = 0;
  // 2.
  CDatabase db;
  if (!OpenSideConnection(db, *m_pInfo)) {
    CString text;
    text.Format("DSN[%s]不存在", static_cast<const char*>(m_pInfo->m_dsn.m_strName));
    SetError(text);
    return DBERROR_DSNNOTEXIST;
  }
  // 3.
  CString sql;
  m_pInfo->FormatSelect(sql, &db);
  // Sorted by the first key field alone. With a key of several fields, rows that share the first
  // value come in whatever order the driver gives them.
  if (!m_keys.empty()) sql += " order by " + QuoteODBCName(m_keys.front()->GetName(), &db) + " ASC";
  DBERROR result = DBERROR_NULL;
  {
    CRecordsetEx rows(this, &db);
    try {
      if (!rows.Open(CRecordset::forwardOnly, sql, CRecordset::readOnly)) {
        CString text;
        text.Format("不能以forwardOnly方式打开ODBC表:%s", static_cast<const char*>(m_pInfo->m_strTable));
        SetError(text);
        result = DBERROR_ODBC;
      }
    } catch (const CException& e) {
      result = ErrorCode(e);
    }
    // 4, 5.
    if (result == DBERROR_NULL) {
      if (action) action->ReStart("正在生成扩展信息...", 0);
      try {
        for (DWORD counter = 1; !rows.IsEOF(); ++counter) {
          // A new record for every row, so no value of the row before can remain in it.
          CRecBase work;
          InitRecord(work);
          rows.UpdateRecord(&work);
          work.SetNo(counter);
          DWORD address = 0;
          result = AddKeyField(&work, address);
          if (result == DBERROR_NULL) result = AddBaseIndex(counter, address, 0);
          if (result != DBERROR_NULL) break;
          // Raised only after both the block and its index entry exist. As the numbers have no
          // gaps, the highest number equals the count: three rows give 3, and the next number is
          // 4.
          m_pHead->dwRecCount++;
          m_dwCount++;
          m_pHead->dwMaxRecNo = m_pHead->dwRecCount;
          // Asked after the row has been counted, so a cancel at the first report leaves one
          // complete record and not a half-made one.
          if (action) {
            action->SetProcess(counter);
            if (action->IsCanceled()) {
              result = FormError(DBERROR_CANCEL);
              break;
            }
          }
          rows.MoveNext();
        }
      } catch (const CException& e) {
        if (!IsNoData(e)) result = ErrorCode(e);
      }
    }
    // 6.
    try {
      // The rows are closed before the connection they were read through.
      if (rows.IsOpen()) rows.Close();
      db.Close();
    } catch (const CException&) {
    }
  }
  if (result != DBERROR_NULL) return result;
  // The indexes over the new numbers.
  if (hadRecords) {
    result = BuildAllNewIndex(1 | 2 | 4, action);
    if (result == DBERROR_NULL && TextIdx()) result = RebuildTextIndex(action);
    if (result != DBERROR_NULL) return result;
  }
  // 7.
  try {
    OpenRecordset();
  } catch (const CException&) {
  }
  CString create;
  if (!FormatCreateSQL(create, 1)) return DBERROR_ODBC;
  ApplyConnectionSettings(create);
  return DBERROR_NULL;
}

namespace {

// Orders two key slots of one field: numbers by value, the rest by bytes.
int CompareSlots(const CODBCField* field, const char* a, const char* b, int size) {
  const short type = field->GetSQLType();
  const bool text = type == SQL_CHAR || type == SQL_VARCHAR;
  const bool number = !text && type != SQL_DATE && type != SQL_TYPE_DATE && type != SQL_TIME &&
                      type != SQL_TYPE_TIME && type != SQL_TIMESTAMP && type != SQL_TYPE_TIMESTAMP;
  if (number) {
    // A slot that is filled to its end has no closing zero, such as "123456" in six bytes, so its
    // length is bounded by the slot size. Numbers are compared by value because as bytes "9" would
    // order after "10".
    std::string x(a, strnlen(a, size)), y(b, strnlen(b, size));
    const double dx = atof(x.c_str()), dy = atof(y.c_str());
    return dx < dy ? -1 : dx > dy ? 1 : 0;
  }
  return memcmp(a, b, static_cast<size_t>(size));
}

}  // namespace

// Acts only when the table has more rows than the base has records, and then takes in the rows
// whose first key is above the highest known one. With the known keys 1, 2 and 3 the filter is "k
// > 3", and the rows 4 and 5 become new records.
DBERROR CODBC::CheckDBConsistency(DWORD flags) {
  // 1.
  if (m_keys.empty() || !HasExtInfo() || m_pInfo == nullptr) return DBERROR_NULL;
  // 2.
  const LONG rows = GetTableRowCount();
  if (rows < 0) return FormError(DBERROR_ODBC);
  const DWORD known = GetTotalRec();
  if (known >= static_cast<DWORD>(rows)) return DBERROR_NULL;
  // 3. The highest first key among the records (records added through the
  // base need not come last); the rows above it are the new ones.
  CODBCField* first = m_keys.front();
  const int firstSize = first->GetKeySize(m_bWideKeys);
  // One byte more than the block, left at zero, so that text in the last slot always ends.
  std::vector<char> block(m_dwKeyLength + 1, 0), highest(m_dwKeyLength + 1, 0);
  DWORD highestAddress = 0;
  if (known > 0) {
    const DWORD top = GetMaxRecno();
    for (DWORD no = 1; no <= top; ++no) {
      // An address of 0 means that this number has no record, as after a deletion.
      const DWORD address = GetRecAddr(no);
      if (address == 0) continue;
      try {
        m_file.Seek(address, CFile::begin);
        if (!m_file.ReadBlock(BLOCK_TAG_RECORD, block.data(), m_dwKeyLength)) continue;
      } catch (const CException&) {
        continue;
      }
      if (block[0] == 0) continue;  // a null key orders before every value
      if (highestAddress == 0 || CompareSlots(first, block.data(), highest.data(), firstSize) > 0) {
        highest = block;
        highestAddress = address;
      }
    }
    // Records exist, yet none gave a key to start from. Going on would open the table without a
    // filter and take in all its rows a second time.
    if (highestAddress == 0) return FormError(DBERROR_FILE);
  }
  // 4. The last key goes in as a parameter, never as statement text.
  CRecordsetEx rowset(this);
  const CString column = QuoteODBCName(first->GetName(), &m_db);
  CString sql;
  m_pInfo->FormatSelect(sql, &m_db);
  try {
    if (highestAddress != 0) {
      rowset.AddParamByName(first->GetName());
      rowset.m_strFilter = column + " > ?";
      CRecBase last;
      InitRecord(last);
      FillRecordKeyFields(highest.data(), &last);
      rowset.SetParamValues(&last);
    }
    // Rising order matters if the loop stops early: the rows taken in are then the lowest ones,
    // and the next call goes on above them.
    rowset.m_strSort = column + " ASC";
    if (!rowset.Open(AFX_DB_USE_DEFAULT_TYPE, sql, CRecordset::readOnly)) {
      CString text;
      text.Format("不能以forwardOnly方式打开ODBC表:%s", static_cast<const char*>(m_pInfo->m_strTable));
      SetError(text);
      return DBERROR_ODBC;
    }
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  // 5, 6.
  DBERROR result = DBERROR_NULL;
  // The three values are filled when the index files open and are handed back when they close.
  // Exceptions from the loop are caught before that, so the files are closed after an error too.
  int opened = 0, level = 0, third = 0;
  OpenAllIndexFile(opened, level, third);
  try {
    for (DWORD counter = known + 1; !rowset.IsEOF(); ++counter) {
      CRecBase work;
      InitRecord(work);
      rowset.UpdateRecord(&work);
      const DWORD no = AvailableNo();
      work.SetNo(no);
      DWORD address = 0;
      result = AddKeyField(&work, address);
      // Without a key block the number is given back and the loop ends. When just the index entry
      // fails, further down, the block is freed as well and the loop goes on with the next row.
      if (result != DBERROR_NULL) {
        RecureNo(no);
        break;
      }
      if (AddBaseIndex(no, address, 0) == DBERROR_NULL) {
        m_pHead->dwRecCount++;
        m_dwCount++;
        AddIndex(&work, flags);
      } else {
        m_file.FreeBlock(address, m_dwKeyLength);
        RecureNo(no);
      }
      rowset.MoveNext();
    }
  } catch (const CException& e) {
    // The rows taken in so far stay; the failure is reported.
    if (!IsNoData(e) && result == DBERROR_NULL) result = ErrorCode(e);
  }
  CloseAllIndexFile(opened, level, third);
  // 7.
  try {
    rowset.Close();
  } catch (const CException&) {
  }
  // Merged at once: searches read the current index only.
  if (TextIdx()) CompleteTextIndex(flags | REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr);
  return result;
}

// Makes the file anew from what is held in memory: settings and field definitions are set aside,
// the base is closed and created again, and a converting save numbers the table's rows. The rows
// themselves are not changed. After the closing has begun, a failure is remembered while the later
// steps still run.
DBERROR CODBC::Pack(DWORD, CLongAction* action) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (m_pHead == nullptr || m_pInfo == nullptr) return FormError(DBERROR_FILE);
  // 1.
  const BASE_HEAD head = *m_pHead;
  CDBEnv env;
  if (m_pEnv != nullptr && !env.CopyFrom(*m_pEnv)) return FormError(DBERROR_MEMORY);
  // Takes the information over from the base, which must not release it in Close. It has to live
  // until Create, which reads it through the pointer given as a path.
  std::unique_ptr<CODIInfo> info(m_pInfo);
  m_pInfo = nullptr;
  std::vector<std::unique_ptr<CFieldBase>> fields;
  for (POSITION pos = InitFieldHead(); pos != nullptr;) {
    std::unique_ptr<CFieldBase> copy(NewField());
    copy->CopyFrom(GetNextField(pos));
    fields.push_back(std::move(copy));
  }
  const DWORD openFlags = m_dwOpenFlags;
  // 2 to 5; the first failure is the result.
  DBERROR result = Close(0);
  DBERROR r = Create(reinterpret_cast<const char*>(info.get()), openFlags, nullptr);
  if (result == DBERROR_NULL) result = r;
  info.reset();
  // Create may have failed so far that there is no header or environment to fill; the fields
  // cannot be added then.
  if (m_pHead == nullptr || m_pEnv == nullptr) return result != DBERROR_NULL ? result : FormError(DBERROR_FILE);
  // Brings back the base's marks, among them the one for its own table. The wide-slot mark is
  // written again when the save creates the file.
  m_pEnv->CopyFrom(env);
  CarryHeadSettings(head, *m_pHead);
  for (auto& field : fields) {
    r = AddFieldByOrder(field.get(), 0, 0);
    if (result == DBERROR_NULL) result = r;
  }
  // The convert flag is what keeps this from being taken for a new base, whose table would be
  // created.
  r = Save(DB_OPEN_CONVERT, action);
  if (result == DBERROR_NULL) result = r;
  // 6.
  CString sql;
  if (!FormatCreateSQL(sql, 1)) return result != DBERROR_NULL ? result : DBERROR_ODBC;
  ApplyConnectionSettings(sql);
  return result;
}

// Expects the file at path to be a copy of this base's file already, since it starts from this
// base's own place of the information block. It makes the copy name its new table and file, then
// copies the table.
DBERROR CODBC::CopyDBFile(const char* path, const char* table, WORD) {
  if (m_pInfo == nullptr || m_pHead == nullptr || path == nullptr || table == nullptr || *table == 0)
    return FormError(DBERROR_FILE);
  CString text;
  CBlockFile file;
  try {
    if (!file.Open(path, CFile::modeReadWrite | CFile::shareDenyNone)) {
      text.Format("不能打开文件%s", path);
      SetError(text);
      return DBERROR_FILE;
    }
  } catch (const CException&) {
    text.Format("不能打开文件%s", path);
    SetError(text);
    return DBERROR_FILE;
  }
  CODIInfo copy;
  copy.CopyFrom(*m_pInfo);
  copy.m_strTable = table;
  POSITION pos = copy.GetTableHead();
  if (pos != nullptr) copy.GetNextTable(pos)->m_strName = table;
  copy.m_strInfoPath = path;
  // Save is given the old place and may return another one. In that case the copy's header has to
  // follow, and it is changed in a duplicate so that this base's header keeps its own place.
  unsigned long at = InfoAddress(m_pHead), length = InfoLength(m_pHead);
  try {
    if (!copy.Save(&file, at, length)) {
      file.Abort();
      SetError("更改ODI信息时出错");
      return DBERROR_FILE;
    }
    if (at != InfoAddress(m_pHead) || length != InfoLength(m_pHead)) {
      BASE_HEAD moved = *m_pHead;
      SetInfoPlace(&moved, static_cast<DWORD>(at), static_cast<DWORD>(length));
      BYTE bytes[BASEHEAD_SIZE];
      moved.Encode(bytes);
      file.Seek(0, CFile::begin);
      file.WriteData(bytes, BASEHEAD_SIZE);
    }
    file.Close();
  } catch (const CException&) {
    file.Abort();
    SetError("更改ODI信息时出错");
    return DBERROR_FILE;
  }
  return CopyODBCTable(&copy, nullptr);
}
