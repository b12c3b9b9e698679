// Page scanner: longest-match recognition in the four modes (page text,
// code, block comment, line comment), token values and the echo.
#include "script/engine/scanner.h"

#include <cstdlib>
#include <cstring>

#include "script/engine/preprocessor.h"

namespace {

bool IsLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsHex(char ch) { return IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
// A dot counts as a letter here, so "Response.Write" and "JY.cgi" each come out as one identifier,
// and ".5" starts out as a name until ScanCode compares it with a number.
bool IsNameStart(char ch) { return IsLetter(ch) || ch == '_' || ch == '.'; }
bool IsNamePart(char ch) { return IsNameStart(ch) || IsDigit(ch); }

// Entries with TOKEN_CONSTANT are words that stand for a value; ScanCode builds that value itself,
// and one it does not test for by name becomes the null value.
struct Keyword {
  const char* word;
  int token;
};

// Words must be lower case, because ScanCode lowers the scanned name before comparing.
const Keyword KEYWORDS[] = {
    {"break", TOKEN_BREAK},     {"case", TOKEN_CASE},         {"char", TOKEN_CHAR},
    {"continue", TOKEN_CONTINUE}, {"date", TOKEN_DATE},       {"default", TOKEN_DEFAULT},
    {"do", TOKEN_DO},           {"else", TOKEN_ELSE},         {"false", TOKEN_CONSTANT},
    {"float", TOKEN_FLOAT},     {"for", TOKEN_FOR},           {"if", TOKEN_IF},
    {"int", TOKEN_INT},         {"null", TOKEN_CONSTANT},     {"return", TOKEN_RETURN},
    {"string", TOKEN_STRING},   {"switch", TOKEN_SWITCH},     {"true", TOKEN_CONSTANT},
    {"void", TOKEN_VOID},       {"while", TOKEN_WHILE},
};

struct Operator {
  const char* text;
  int token;
};

// Longest first, so the first match is the longest one.
const Operator OPERATORS[] = {
    {">>=", TOKEN_RIGHT_ASSIGN}, {"<<=", TOKEN_LEFT_ASSIGN}, {"++", TOKEN_INC_OP},
    {"--", TOKEN_DEC_OP},        {"<<", TOKEN_LEFT_OP},      {">>", TOKEN_RIGHT_OP},
    {"<=", TOKEN_LE_OP},         {">=", TOKEN_GE_OP},        {"==", TOKEN_EQ_OP},
    {"!=", TOKEN_NE_OP},         {"&&", TOKEN_AND_OP},       {"||", TOKEN_OR_OP},
    {"*=", TOKEN_MUL_ASSIGN},    {"/=", TOKEN_DIV_ASSIGN},   {"%=", TOKEN_MOD_ASSIGN},
    {"+=", TOKEN_ADD_ASSIGN},    {"-=", TOKEN_SUB_ASSIGN},   {"&=", TOKEN_AND_ASSIGN},
    {"^=", TOKEN_XOR_ASSIGN},    {"|=", TOKEN_OR_ASSIGN},
};

// Tried only after OPERATORS, so "<=" is never split into "<" and "=". The character's own code is
// its token number.
const char SINGLE_OPERATORS[] = ";{},:=()&!~-+*/%<>^|?";

}  // namespace

// Runs the scan method of the current mode until one yields a token. A result of -1 means that
// only bytes were consumed or the mode changed, so the loop goes round again.
int PageScanner::NextToken(ScriptItem** value) {
  if (value) *value = nullptr;
  // The scan methods store a value unconditionally, so a caller that passes null gets this
  // stand-by slot, and its content is deleted before the return.
  ScriptItem* dummy = nullptr;
  ScriptItem** out = value ? value : &dummy;
  for (;;) {
    if (m_pos >= m_input.size()) {
      // A comment still open at the end of the input is discarded without reaching the echo.
      m_pending.clear();
      return TOKEN_END;
    }
    int token = -1;
    switch (m_mode) {
      case MODE_TEXT:
        token = ScanText(out);
        break;
      case MODE_CODE:
        token = ScanCode(out);
        break;
      case MODE_BLOCK_COMMENT:
        ScanBlockComment();
        break;
      case MODE_LINE_COMMENT:
        ScanLineComment();
        break;
    }
    if (token >= 0) {
      if (out == &dummy) delete dummy;
      return token;
    }
  }
}

int PageScanner::ScanText(ScriptItem** value) {
  const std::string& s = m_input;
  size_t i = m_pos;
  if (s[i] == '[' && Has(i + 1) && s[i + 1] == '%') {
    m_pos = i + 2;
    m_mode = MODE_CODE;
    return -1;
  }
  int items = 0;
  // The limit counts items, not bytes, and a longer run continues in the next token: 600 plain
  // bytes give tokens of 256, 256 and 88.
  while (i < s.size() && items < MAX_TEXT_ITEMS) {
    if (s[i] != '[') {
      ++i;
    } else if (Has(i + 1) && s[i + 1] != '%') {
      // A '[' takes the byte after it along, even another '['. In "[[%x" the second bracket is
      // therefore used up and cannot open a code block.
      i += 2;
    } else {
      break;
    }
    ++items;
  }
  if (items == 0) {
    // A '[' that is the input's last byte: shown in the echo only.
    m_diagnostics += s[m_pos];
    ++m_pos;
    return -1;
  }
  std::string text(s, m_pos, i - m_pos);
  m_diagnostics += text;
  m_pos = i;
  *value = new ScriptValue(std::move(text));
  return TOKEN_TEXT;
}

int PageScanner::ScanCode(ScriptItem** value) {
  const std::string& s = m_input;
  const size_t p = m_pos;
  const char c = s[p];
  const char c1 = At(p + 1);
  // At() gives NUL beyond the end, so this flag is what tells a missing byte from a real one.
  bool has1 = Has(p + 1);

  // Must come before the operators, or '%' would be returned as the modulo operator and the block
  // would never close.
  if (c == '%' && has1 && c1 == ']') {
    m_pos = p + 2;
    m_mode = MODE_TEXT;
    return -1;
  }
  // Tested before the operators, which would otherwise take the '/'. The opening mark waits in
  // m_pending, since whether a comment is echoed depends on how it ends. "#*" opens a line
  // comment, not a block comment.
  if (c == '#' || (c == '/' && has1 && (c1 == '/' || c1 == '*'))) {
    size_t len = c == '#' ? 1 : 2;
    m_pending.assign(s, p, len);
    m_pos = p + len;
    m_mode = (c == '/' && c1 == '*') ? MODE_BLOCK_COMMENT : MODE_LINE_COMMENT;
    return -1;
  }

  // Length of a floating constant at p, 0 when none.
  auto floatLength = [&](size_t at) -> size_t {
    size_t i = at, digits = 0;
    while (Has(i) && IsDigit(s[i])) ++i, ++digits;
    bool dot = false;
    size_t fraction = 0;
    if (Has(i) && s[i] == '.') {
      dot = true;
      ++i;
      while (Has(i) && IsDigit(s[i])) ++i, ++fraction;
    }
    // A dot needs a digit on at least one side to be a number.
    if (digits == 0 && fraction == 0) return 0;
    size_t withoutExponent = i;
    bool exponent = false;
    if (Has(i) && (s[i] == 'e' || s[i] == 'E')) {
      size_t e = i + 1;
      if (Has(e) && (s[e] == '+' || s[e] == '-')) ++e;
      // The exponent counts only when a digit follows, so "1e" is the integer 1 and then the name
      // "e".
      if (Has(e) && IsDigit(s[e])) {
        while (Has(e) && IsDigit(s[e])) ++e;
        i = e;
        exponent = true;
      }
    }
    // Plain digits are left to the integer branch, which also handles octal and hexadecimal.
    if (!dot && !exponent) return 0;
    return exponent ? i - at : withoutExponent - at;
  };

  if (IsNameStart(c)) {
    size_t i = p + 1;
    while (Has(i) && IsNamePart(s[i])) ++i;
    size_t nameLength = i - p;
    if (c == '.') {
      size_t f = floatLength(p);
      // The name wins a tie: ".5" has length 2 both ways and stays an identifier. In ".5e+3" the
      // name stops at the '+' with length 3 while the number has 5, so it becomes 500.
      if (f > nameLength) {
        std::string text(s, p, f);
        m_diagnostics += text;
        m_pos = p + f;
        *value = new ScriptValue(ScriptAtoF(text.c_str()));
        return TOKEN_CONSTANT;
      }
    }
    std::string word(s, p, nameLength);
    m_diagnostics += word;
    m_pos = i;
    // Only this copy is lowered; an identifier keeps its case as written.
    std::string lower = word;
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    for (const Keyword& k : KEYWORDS) {
      if (lower == k.word) {
        if (k.token == TOKEN_CONSTANT) {
          if (lower == "true")
            *value = new ScriptValue(int32_t{1});
          else if (lower == "false")
            *value = new ScriptValue(int32_t{0});
          else
            *value = new ScriptValue();
        }
        return k.token;
      }
    }
    *value = new IdentifierName(std::move(word));
    return TOKEN_IDENTIFIER;
  }

  if (IsDigit(c)) {
    size_t i = p;
    // Without a hexadecimal digit after the 'x', just the "0" is taken and the 'x' starts a name.
    if (c == '0' && (c1 == 'x' || c1 == 'X') && Has(p + 2) && IsHex(s[p + 2])) {
      i = p + 2;
      while (Has(i) && IsHex(s[i])) ++i;
    } else {
      while (Has(i) && IsDigit(s[i])) ++i;
    }
    size_t intLength = i - p;
    size_t f = floatLength(p);
    if (f > intLength) {
      std::string text(s, p, f);
      m_diagnostics += text;
      m_pos = p + f;
      *value = new ScriptValue(ScriptAtoF(text.c_str()));
      return TOKEN_CONSTANT;
    }
    std::string text(s, p, intLength);
    m_diagnostics += text;
    m_pos = i;
    // Base 0 reads a leading 0 as octal, so "010" is 8. Conversion stops at a digit that is not
    // octal, but all digits are consumed: "09" gives 0 and no second token.
    long long n = std::strtoll(text.c_str(), nullptr, 0);
    // Large values are capped, not wrapped: 0xFFFFFFFF becomes 2147483647 rather than -1.
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *value = new ScriptValue(static_cast<int32_t>(n));
    return TOKEN_CONSTANT;
  }

  if (c == '\'' || c == '"') {
    size_t i = p + 1;
    size_t items = 0;
    bool closed = false;
    while (Has(i)) {
      if (s[i] == '\\') {
        // A backslash before a newline or the end of input breaks the literal off, whereas a bare
        // newline may stand inside it.
        if (!Has(i + 1) || s[i + 1] == '\n') break;
        i += 2;
      } else if (s[i] == c) {
        closed = true;
        break;
      } else {
        ++i;
      }
      ++items;
    }
    // An empty pair of single quotes is no constant: the first quote is dropped and the second is
    // scanned afresh as a possible opening.
    if (closed && (c == '"' || items > 0)) {
      std::string body(s, p + 1, i - p - 1);
      // The echo gets the literal as written, with quotes and undecoded escapes.
      m_diagnostics.append(s, p, i + 1 - p);
      m_pos = i + 1;
      // A character constant keeps just its first item, so 'ab' is 'a'. The mask cuts an octal
      // value such as 511 to 255.
      if (c == '\'')
        *value = new ScriptValue(static_cast<char>(DecodeEscape(body.c_str(), 0).first & 0xFF));
      else
        *value = new ScriptValue(DecodeEscapes(body.c_str()));
      return TOKEN_CONSTANT;
    }
    // No complete literal: the quote is dropped below.
  }

  for (const Operator& op : OPERATORS) {
    size_t n = std::strlen(op.text);
    // compare() shortens the range at the end of the input, so a final '>' simply fails to match
    // ">>".
    if (s.compare(p, n, op.text) == 0) {
      m_diagnostics.append(op.text);
      m_pos = p + n;
      return op.token;
    }
  }
  // strchr also finds the terminating NUL, so without the first test a NUL byte would return 0,
  // which is TOKEN_END.
  if (c != '\0' && std::strchr(SINGLE_OPERATORS, c)) {
    m_diagnostics += c;
    m_pos = p + 1;
    return static_cast<unsigned char>(c);
  }
  // Blanks and every other byte: dropped, echoed.
  m_diagnostics += c;
  m_pos = p + 1;
  return -1;
}

void PageScanner::ScanBlockComment() {
  const std::string& s = m_input;
  size_t i = m_pos;
  if (s[i] == '*') {
    if (Has(i + 1) && s[i + 1] == '/') {
      m_diagnostics += m_pending;
      m_diagnostics += "*/";
      m_pending.clear();
      m_pos = i + 2;
      m_mode = MODE_CODE;
      return;
    }
    m_pending += '*';
    m_pos = i + 1;
    return;
  }
  size_t star = s.find('*', i);
  if (star == std::string::npos) star = s.size();
  m_pending.append(s, i, star - i);
  m_pos = star;
}

void PageScanner::ScanLineComment() {
  const std::string& s = m_input;
  size_t i = m_pos;
  char c = s[i];
  if (c == '\r' || c == '\n') {
    size_t n = (c == '\r' && Has(i + 1) && s[i + 1] == '\n') ? 2 : 1;
    m_diagnostics += m_pending;
    m_diagnostics.append(s, i, n);
    m_pending.clear();
    m_pos = i + n;
    m_mode = MODE_CODE;
    return;
  }
  if (c == '%') {
    if (Has(i + 1) && s[i + 1] == ']') {
      m_pending.clear();  // the code block closes; the comment is not echoed
      // The position stays on "%]", so that ScanCode sees it next and switches to page text.
      m_mode = MODE_CODE;
      return;
    }
    // A lone '%', as in "50% off", is ordinary comment text.
    m_pending += '%';
    m_pos = i + 1;
    return;
  }
  size_t end = s.find_first_of("%\r\n", i);
  if (end == std::string::npos) end = s.size();
  m_pending.append(s, i, end - i);
  m_pos = end;
}
