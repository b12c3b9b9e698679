// Inside the ODBC library only: reading table and column names as written in
// SQL ("[a]]b]", "\"a\"\"b\"", plain), and finding the one table a SELECT reads.
#pragma once

#include <vector>

#include "platform/cstring.h"

namespace qelodbc {

// The name without its quotes: [a]]b] and "a""b" give a]b and a"b.
CString Unquote(const CString& name);
// Reads one quoted or plain name part at `pos`, moving past it; false when
// there is none (or its quote is not closed).
bool ReadNamePart(const CString& text, int& pos, CString& part);
// Whether the text has white space outside quotes: a statement, not a name.
bool HasBareBlank(const CString& text);
// The table of "SELECT ... FROM table [alias] ...", as name parts; empty when
// the statement reads more than one table, a subquery, or is no SELECT.
std::vector<CString> ParseTable(const CString& sql);

}  // namespace qelodbc
