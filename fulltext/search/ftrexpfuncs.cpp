// The words of a full-text expression and expressions from typed words.
#include "fulltext/search/ftrexpfuncs.h"

#include <string>
#include <vector>

#include "fulltext/index/indexrecords.h"
#include "fulltext/search/ftrexpparser.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/text/textstring.h"

// The result is emptied first, so each early return below leaves it empty and a caller cannot
// mistake old words for new ones.
void GetSearchTerm(const char* expression, CString& terms) {
  terms.Empty();
  if (!expression) return;
  // Every qualifier is accepted: fields 1 to 255, each with both index kinds.
  std::vector<TEXT_FIELD_ITEM> fields(255);
  // The parser drops fields that have neither index. With posIndex set, a word with a field list
  // becomes a text item only, so it is not listed a second time as a whole-value item.
  for (int i = 0; i < 255; ++i) {
    fields[i].fieldNo = DWORD(i + 1);
    fields[i].recIndex = 1;
    fields[i].posIndex = 1;
  }
  CFtrExpParser parser;
  if (!parser.Init(expression, 0, 255, fields.data(), 1, TEXTOP_AND)) return;
  if (!parser.Parse() || parser.GetErrorCode() != FTRERR_NONE) return;
  CTextString words;
  if (!parser.GetTerms(words)) return;
  terms = CString(words.GetBuffer(), words.GetLength());
}

namespace {

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Null arguments count as empty strings. Blanks between pieces are skipped, and each piece after
// the first is preceded by the join text.
int GetFtrExp(const char* line, CString& expression, const char* fields, const char* op) {
  std::string text = line ? line : "";
  std::string fieldText = fields ? fields : "";
  std::string opText = op ? op : "";
  if (fieldText.empty() && opText.empty()) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsLineBlank(text[begin])) ++begin;
    while (end > begin && IsLineBlank(text[end - 1])) --end;
    // Here the line is taken as an expression already: it is only trimmed, and neither quotes nor
    // words are looked at.
    expression = CString(text.data() + begin, int(end - begin));
    return expression.IsEmpty() ? 0 : 1;
  }
  if (opText.empty()) opText = "AND";
  std::string join;
  // Only the first character is tested. "0,2" with AND leaves the field list "2" and the join "
  // AND/FIELD "; "0" alone leaves no list, so the words get no "/FLD=" at all.
  if (!fieldText.empty() && fieldText[0] == '0') {
    size_t at = 1;
    while (at < fieldText.size() && fieldText[at] == ',') ++at;
    fieldText = fieldText.substr(at);
    join = " " + opText + "/FIELD ";
  } else {
    join = " " + opText + " ";
  }
  expression.Empty();
  // Pieces of any length: the whole expression is one growing string.
  std::string out;
  int words = 0;
  size_t p = 0;
  const size_t n = text.size();
  int result = -1;
  while (result < 0) {
    while (p < n && IsLineBlank(text[p])) ++p;
    if (p >= n) break;
    size_t start = p;
    // A quote opens a phrase only at the start of a piece. Anything else runs to the next space,
    // so tabs and line ends inside it stay part of the word.
    if (text[p] == '"') {
      ++p;
      bool closed = false;
      bool escaped = false;  // the byte before was a backslash of its own
      while (p < n) {
        unsigned char c = (unsigned char)text[p];
        // A two-byte character is stepped over whole, because its second byte can have the value
        // of a backslash or a quote.
        if (c >= 0x80 && p + 1 < n && text[p + 1] != '\0') {
          p += 2;
          escaped = false;
          continue;
        }
        if (c == '"' && !escaped) {
          closed = true;
          ++p;
          break;
        }
        escaped = c == '\\';
        ++p;
      }
      if (!closed) {
        // Ends the outer loop before the open phrase is added, so `out` holds the complete pieces
        // so far.
        result = 0;
        break;
      }
    } else {
      while (p < n && text[p] != ' ') ++p;
    }
    std::string piece;
    if (words > 0) piece = join;
    piece.append(text, start, p - start);
    if (!fieldText.empty()) piece += "/FLD=" + fieldText;
    out += piece;
    ++words;
  }
  expression = CString(out.data(), int(out.size()));
  if (result == 0) return 0;
  return words > 0 ? 1 : 0;
}
