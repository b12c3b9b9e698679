// Table and column names as written in SQL, and the table a SELECT reads.
#include "platform/odbc/sqlnames.h"

namespace qelodbc {

namespace {

// Bytes from 0x80 up count as name bytes, so names in UTF-8 stay whole. Callers cast to unsigned
// char because a plain char may be negative and would fail that comparison.
bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || c == '@' || c >= 0x80;
}

void SkipBlanks(const CString& text, int& pos) {
  while (pos < text.GetLength() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
    ++pos;
  }
}

// The position is taken by value: the caller looks at the next word in upper case without moving
// past it.
CString ReadWord(const CString& text, int pos) {
  int start = pos;
  while (pos < text.GetLength() && IsNameByte(static_cast<unsigned char>(text[pos]))) ++pos;
  CString word = text.Mid(start, pos - start);
  word.MakeUpper();
  return word;
}

}  // namespace

CString Unquote(const CString& name) {
  int n = name.GetLength();
  // The length check keeps a lone quote character from being taken as both its opening and its
  // closing quote.
  if (n >= 2 && name[0] == '[' && name[n - 1] == ']') {
    CString inner = name.Mid(1, n - 2);
    inner.Replace("]]", "]");
    return inner;
  }
  if (n >= 2 && (name[0] == '"' || name[0] == '`') && name[n - 1] == name[0]) {
    char q[2] = {name[0], 0};
    CString inner = name.Mid(1, n - 2);
    inner.Replace(CString(q) + q, q);
    return inner;
  }
  return name;
}

bool ReadNamePart(const CString& text, int& pos, CString& part) {
  int n = text.GetLength();
  if (pos >= n) return false;
  char open = text[pos];
  if (open == '[' || open == '"' || open == '`') {
    char close = open == '[' ? ']' : open;
    CString out;
    for (int i = pos + 1; i < n; ++i) {
      if (text[i] == close) {
        // A doubled closing quote stands for one such character within the name: [a]]b] gives a]b.
        // Only a single one ends the part, and pos then stands just behind it.
        if (i + 1 < n && text[i + 1] == close) {
          out += close;
          ++i;
          continue;
        }
        part = out;
        pos = i + 1;
        return true;
      }
      out += text[i];
    }
    // With no closing quote, neither pos nor part has been changed.
    return false;
  }
  int start = pos;
  while (pos < n && IsNameByte(static_cast<unsigned char>(text[pos]))) ++pos;
  part = text.Mid(start, pos - start);
  return pos > start;
}

bool HasBareBlank(const CString& text) {
  char quote = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    char c = text[i];
    if (quote != 0) {
      // A doubled quote closes here and opens again at the next character, so it needs no case of
      // its own.
      if (c == quote) quote = 0;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '"' || c == '`' || c == '\'') {
      quote = c;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return true;
    }
  }
  return false;
}

std::vector<CString> ParseTable(const CString& sql) {
  std::vector<CString> parts;
  if (sql.Left(6).CompareNoCase("SELECT") != 0) return parts;
  int n = sql.GetLength();
  int from = -1;
  for (int i = 0; i < n && from < 0;) {
    char c = sql[i];
    // Quoted text is jumped over whole, so a FROM inside a literal or a quoted name is not seen.
    if (c == '\'' || c == '"' || c == '[' || c == '`') {
      char close = c == '[' ? ']' : c;
      ++i;
      while (i < n && sql[i] != close) ++i;
      ++i;
      continue;
    }
    if (IsNameByte(static_cast<unsigned char>(c))) {
      int start = i;
      while (i < n && IsNameByte(static_cast<unsigned char>(sql[i]))) ++i;
      // Words are read to their end before they are compared, so from_date does not match. The
      // position kept is the one just behind FROM.
      if (i - start == 4 && sql.Mid(start, 4).CompareNoCase("FROM") == 0) from = i;
      continue;
    }
    ++i;
  }
  if (from < 0) return parts;
  int pos = from;
  SkipBlanks(sql, pos);
  CString part;
  // Each dot leads to another part: dbo.orders gives dbo and orders. A parenthesis after FROM
  // yields no part, so a subquery ends with an empty result.
  while (ReadNamePart(sql, pos, part)) {
    parts.push_back(part);
    if (pos < n && sql[pos] == '.') {
      ++pos;
      continue;
    }
    break;
  }
  if (parts.empty()) return parts;
  SkipBlanks(sql, pos);
  CString word = ReadWord(sql, pos);
  static const char* const kClauses[] = {"WHERE", "ORDER", "GROUP", "HAVING", "UNION", "FOR", ""};
  bool clause = false;
  for (const char* k : kClauses) clause = clause || word == k;
  // A word that neither starts a clause nor a join must be an alias. In "t1 x inner join t2 y" it
  // is X; once x is passed, INNER is the next word and the parts are dropped.
  if (!word.IsEmpty() && !clause && word != "JOIN" && word != "INNER" && word != "LEFT" && word != "RIGHT" &&
      word != "CROSS" && word != "FULL" && word != "NATURAL") {
    if (word == "AS") {
      // ReadWord did not move pos, so the two letters of AS are stepped over here.
      pos += 2;
      SkipBlanks(sql, pos);
    }
    ReadNamePart(sql, pos, part);  // an alias
    SkipBlanks(sql, pos);
    word = ReadWord(sql, pos);
  }
  if ((pos < n && sql[pos] == ',') || word == "JOIN" || word == "INNER" || word == "LEFT" || word == "RIGHT" ||
      word == "CROSS" || word == "FULL" || word == "NATURAL") {
    parts.clear();
  }
  return parts;
}

}  // namespace qelodbc
