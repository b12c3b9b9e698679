// Field lists of queries (names, then SORTBY with field names or HITNUM)
// and the listing of the index values that fulfil the index groups.
#include <set>
#include <string>

#include "dbcore/base/base.h"
#include "query/dbexpression.h"

namespace {

const char MSG_UNKNOWN_NAME[] = "不能识别的符号[%s]";
const char MSG_MISPLACED[] = "不该出现符号[%s]";
const char MSG_BAD_SORTKEY[] = "SORTBY后字段名称[%s]不能识别";
const char MSG_NO_SORTINDEX[] = "字段名称[%s]没有索引";
const char MSG_TOO_WIDE[] = "%d个字段排序时各字段总长不能超过%d";

// The format must take exactly one string, which is why MSG_TOO_WIDE, with its two integers, is
// formatted where it is used. The position is not set here; callers add it from their own cursor.
void Fail(CExpressError* error, const char* format, const char* token) {
  CString text;
  text.Format(format, token);
  error->SetError(text);
}

}  // namespace

// One cursor runs through two loops: the first collects names up to SORTBY, the second the sort
// keys. "A,B SORTBY C" gives the names A and B and the sort field C. The name part stops at its
// first error, while the sort part reads on, so there the last error is the one reported.
int CDBExpression::AnalyseField(const char* text, CStringList& names, CExpressError* error) {
  CExpressError local;
  if (!error) error = &local;
  // Reset before the test for empty text, so that an empty list also drops the sort keys of an
  // earlier call.
  m_arrSortFields.RemoveAll();
  m_nSortKind = DBEXP_SORT_RECNO;
  names.RemoveAll();
  if (!text || !*text) return 1;
  const char* cursor = text;
  CString token;
  bool sortPart = false;
  // Names, each followed by "," or ";", SORTBY or the end.
  while (!sortPart && GetSymbol(cursor, token, 0)) {
    if (token == "SORTBY") {
      sortPart = true;
      break;
    }
    if (!IsVar(token)) {
      Fail(error, MSG_MISPLACED, token);
      error->m_nPosition = static_cast<int>(cursor - text);
      return 0;
    }
    if (!m_pBase || !m_pBase->GetFieldByName(token)) {
      Fail(error, MSG_UNKNOWN_NAME, token);
      error->m_nPosition = static_cast<int>(cursor - text);
      return 0;
    }
    names.AddTail(token);
    if (!GetSymbol(cursor, token, 0)) return 1;
    if (token == "," || token == ";") continue;
    if (token == "SORTBY") {
      sortPart = true;
      break;
    }
    Fail(error, MSG_MISPLACED, token);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  if (!sortPart) return 1;
  bool failed = false;
  int total = 0;
  while (GetSymbol(cursor, token, 0)) {
    // Commas between sort keys are skipped, not required.
    if (token == ",") continue;
    if (!IsVar(token)) {
      Fail(error, MSG_BAD_SORTKEY, token);
      failed = true;
      error->m_nPosition = static_cast<int>(cursor - text);
      continue;
    }
    // Each key overwrites the sort kind, so the last one decides it; fields named before HITNUM
    // stay in m_arrSortFields.
    if (strcasecmp(token, "HITNUM") == 0) {
      m_nSortKind = DBEXP_SORT_HITNUM;
      continue;
    }
    m_nSortKind = DBEXP_SORT_FIELDS;
    CFieldBase* field = m_pBase ? m_pBase->GetFieldByName(token) : nullptr;
    if (!field) {
      Fail(error, MSG_BAD_SORTKEY, token);
      failed = true;
      error->m_nPosition = static_cast<int>(cursor - text);
      continue;
    }
    m_arrSortFields.Add(field);
    // A field that turns out to have no index below still counts toward the total and the number
    // of sort fields.
    total += static_cast<int>(field->GetWidth());
    if (!field->CanIndex()) {
      Fail(error, MSG_NO_SORTINDEX, field->GetName());
      failed = true;
      error->m_nPosition = static_cast<int>(cursor - text);
    }
  }
  // Not a name-shaped token and no token either: a byte that starts none.
  if (*cursor) {
    CString rest(cursor, 1);
    Fail(error, MSG_BAD_SORTKEY, rest);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  const int n = static_cast<int>(m_arrSortFields.GetSize());
  // The limit falls by one for each sort field. With three fields it is 252: widths of 100, 100
  // and 52 pass, while 100, 100 and 53 fail.
  if (n > 0 && total > 255 - n) {
    CString message;
    message.Format(MSG_TOO_WIDE, n, 255 - n);
    error->SetError(message);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  return failed ? 0 : 1;
}

// Like the name part of AnalyseField, but it yields field objects and knows no SORTBY: after a
// name that word is reported as misplaced. The list is not emptied first, so fields are appended
// to what the caller has, and those found before an error stay in it.
int CDBExpression::AnalyseFieldEx(const char* text, CObList& fields, CExpressError* error) {
  CExpressError local;
  if (!error) error = &local;
  m_arrSortFields.RemoveAll();
  m_nSortKind = DBEXP_SORT_RECNO;
  if (!text || !*text) return 1;
  const char* cursor = text;
  CString token;
  while (GetSymbol(cursor, token, 0)) {
    CFieldBase* field = nullptr;
    if (!IsVar(token)) {
      Fail(error, MSG_MISPLACED, token);
      error->m_nPosition = static_cast<int>(cursor - text);
      return 0;
    }
    if (!m_pBase || !(field = m_pBase->GetFieldByName(token))) {
      Fail(error, MSG_UNKNOWN_NAME, token);
      error->m_nPosition = static_cast<int>(cursor - text);
      return 0;
    }
    fields.AddTail(field);
    // Leaves the loop instead of returning, so that the check below still catches a byte that
    // starts no token.
    if (!GetSymbol(cursor, token, 0)) break;
    if (token == "," || token == ";") continue;
    Fail(error, MSG_MISPLACED, token);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  if (*cursor) {
    CString rest(cursor, 1);
    Fail(error, MSG_MISPLACED, rest);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  return 1;
}

// Gathers the index values of every node in every group, each value once and in the order first
// found. If one node yields a and b and the next b and c, the result is a, b, c. The index groups
// must have been formed before; without them the answer is DBERROR_INDEX.
DBERROR CDBExpression::SearchFieldIndex(CString&, std::vector<FIELDITEM>* items) {
  std::vector<FIELDITEM> local;
  if (!items) items = &local;
  items->clear();
  if (m_listIndex.IsEmpty()) return DBERROR_INDEX;
  std::set<std::string> seen;
  std::vector<FIELDITEM> working;
  for (POSITION g = m_listIndex.GetHeadPosition(); g;) {
    CAndItem* group = static_cast<CAndItem*>(m_listIndex.GetNext(g));
    for (POSITION pos = group->GetHeadPosition(); pos;) {
      CDBExpNode* node = group->At(pos);
      // Nodes append to the shared working list, so this mark limits the duplicate check to what
      // the current node added.
      size_t from = working.size();
      node->SearchFieldIndex(this, m_pBase, working);
      for (size_t i = from; i < working.size(); ++i) {
        // The explicit length makes values that contain zero bytes compare in full, not just up to
        // the first zero.
        std::string key(working[i].m_strValue, working[i].m_strValue.GetLength());
        if (seen.insert(key).second) items->push_back(working[i]);
      }
    }
  }
  return DBERROR_NULL;
}
