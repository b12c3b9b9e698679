// CDBException: the diagnostic records of a failed ODBC call, read with the
// narrow SQLGetDiagRec so the driver's GBK texts arrive unchanged.
#include "platform/odbc/dbexception.h"

#include <cstdio>
#include <cstring>

#include "platform/odbc/database.h"

// Turns a failed ODBC call into a thrown CDBException. AfxThrowDBException is the way in: for an
// ODBC return code it has BuildErrorString collect the driver's records into the two member texts,
// and for a condition numbered from AFX_SQL_ERROR up it leaves the handles alone. OwnText then
// supplies m_strError if that is still empty. GetErrorMessage later joins both texts into the
// catcher's buffer.
IMPLEMENT_DYNAMIC(CDBException, CException)

namespace {

// Null for a code without a text here, plain ODBC codes included; AfxThrowDBException then leaves
// m_strError empty.
const char* OwnText(RETCODE code) {
  switch (code) {
    case AFX_SQL_ERROR_CONNECT_FAIL: return "连接数据源失败。";
    case AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY: return "只进记录集不能向后或跳跃移动。";
    case AFX_SQL_ERROR_EMPTY_COLUMN_LIST: return "记录集没有绑定任何列。";
    case AFX_SQL_ERROR_FIELD_SCHEMA_MISMATCH: return "记录集的字段与结果的列不相符。";
    case AFX_SQL_ERROR_ILLEGAL_MODE: return "记录集不处于此操作所需的状态。";
    case AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED: return "此操作会改动多于一行，没有做任何改动。";
    case AFX_SQL_ERROR_NO_CURRENT_RECORD: return "没有当前记录。";
    case AFX_SQL_ERROR_NO_ROWS_AFFECTED: return "没有任何行被更新或删除。";
    case AFX_SQL_ERROR_RECORDSET_READONLY: return "记录集是只读的。";
    case AFX_SQL_ERROR_DYNASET_NOT_SUPPORTED: return "不支持动态集记录集。";
    case AFX_SQL_ERROR_SNAPSHOT_NOT_SUPPORTED: return "驱动程序不支持快照记录集所需的可滚动游标。";
    case AFX_SQL_ERROR_NO_DATA_FOUND: return "已移过记录集的末端。";
    case AFX_SQL_ERROR_DATABASE_CLOSED: return "数据库连接没有打开。";
    case AFX_SQL_ERROR_FIELD_NOT_FOUND: return "结果中没有这一列。";
    case AFX_SQL_ERROR_PARAM_MISMATCH: return "记录集的参数与语句的参数个数不相符。";
    default: return nullptr;
  }
}

// Splits "[vendor][component]message" into the bracketed origin and the rest.
void SplitOrigin(const CString& text, CString& origin, CString& message) {
  int end = 0;
  // For "[a][bc]x" end goes from 0 to 3 to 7, which gives the origin "[a][bc]" and the message
  // "x".
  while (end < text.GetLength() && text[end] == '[') {
    int close = text.Find(']', end);
    // A bracket that is never closed counts as part of the message.
    if (close < 0) break;
    end = close + 1;
  }
  origin = text.Left(end);
  message = text.Mid(end);
}

}  // namespace

CDBException::CDBException(RETCODE retCode) : m_nRetCode(retCode) {}

void CDBException::BuildErrorString(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = hstmt;
  if (handle == SQL_NULL_HANDLE) {
    type = SQL_HANDLE_DBC;
    handle = hdbc;
  }
  if (handle == SQL_NULL_HANDLE) {
    type = SQL_HANDLE_ENV;
    handle = henv;
  }
  if (handle == SQL_NULL_HANDLE) return;
  // ODBC numbers the records from 1 and answers SQL_NO_DATA past the last one, which ends the
  // loop.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // The length asked first, so a long message is never cut.
    SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, nullptr, 0, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    CString text;
    // The reported length leaves out the terminator, hence the extra byte.
    char* buffer = text.GetBuffer(length + 1);
    rc = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(buffer),
                       static_cast<SQLSMALLINT>(length + 1), &length);
    text.ReleaseBuffer();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    CString origin, message;
    SplitOrigin(text, origin, message);
    CString line;
    line.Format("State:%s,Native:%ld,Origin:%s\n", reinterpret_cast<const char*>(state),
                static_cast<long>(native), origin.GetString());
    m_strStateNativeOrigin += line;
    m_strError += message;
    m_strError += "\n";
  }
}

BOOL CDBException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  // Cleared before the buffer is checked, so the caller gets a defined value even when the result
  // is FALSE.
  if (helpContext != nullptr) *helpContext = 0;
  if (buffer == nullptr || maxLength == 0) return FALSE;
  CString text = m_strStateNativeOrigin + m_strError;
  UINT n = static_cast<UINT>(text.GetLength());
  // One byte is kept for the terminator: with maxLength 10 a text of 25 bytes yields 9 bytes and a
  // zero. The result is TRUE for a shortened text as well.
  if (n >= maxLength) n = maxLength - 1;
  memcpy(buffer, text.GetString(), n);
  buffer[n] = 0;
  return !text.IsEmpty();
}

void AfxThrowDBException(RETCODE retCode, SQLHDBC hdbc, SQLHSTMT hstmt) {
  CDBException e(retCode);
  // The layer's own conditions follow calls that succeeded: the handles' records are stale.
  if (retCode < AFX_SQL_ERROR) e.BuildErrorString(AfxGetHENV(), hdbc, hstmt);
  if (e.m_strError.IsEmpty()) {
    const char* own = OwnText(retCode);
    if (own != nullptr) e.m_strError = CString(own) + "\n";
  }
  throw e;
}
