// The full-text query parser: tokens, qualifiers, keywords, field conditions
// and word pieces into a postfix item list, then the level and field walk.
#include "fulltext/search/ftrexpparser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fulltext/search/fieldlookup.h"
#include "fulltext/text/itemlist.h"

namespace {

// Sorted by byte value: binary search.
const FTR_KEYWORD FULL_KEYWORDS[] = {
    {"!", TEXTOP_NOT},  {"$", TEXTOP_NEAR}, {"(", TEXTOP_OPEN},  {")", TEXTOP_CLOSE}, {"*", TEXTOP_AND},
    {"+", TEXTOP_OR},   {"-", TEXTOP_SUB},  {"@", TEXTOP_PRE},   {"AND", TEXTOP_AND}, {"NEAR", TEXTOP_NEAR},
    {"OR", TEXTOP_OR},  {"PRE", TEXTOP_PRE}, {"SUB", TEXTOP_SUB}, {"XOR", TEXTOP_XOR}, {"^", TEXTOP_XOR},
};
// Used when symbols are off: apart from the parentheses, the one-character operators are missing
// here and read as ordinary words. It must stay sorted by byte value too, since LookUpKeyword
// searches both tables the same way.
const FTR_KEYWORD SHORT_KEYWORDS[] = {
    {"(", TEXTOP_OPEN}, {")", TEXTOP_CLOSE}, {"AND", TEXTOP_AND}, {"NEAR", TEXTOP_NEAR},
    {"OR", TEXTOP_OR},  {"PRE", TEXTOP_PRE}, {"SUB", TEXTOP_SUB}, {"XOR", TEXTOP_XOR},
};
const int FULL_COUNT = sizeof(FULL_KEYWORDS) / sizeof(FULL_KEYWORDS[0]);
const int SHORT_COUNT = sizeof(SHORT_KEYWORDS) / sizeof(SHORT_KEYWORDS[0]);

// The wide tables are copies of the narrow ones in UCS-2, made once, so that
// narrow and wide parsers can work side by side.
struct WideKeywords {
  FTR_KEYWORDW full[FULL_COUNT];
  FTR_KEYWORDW shortTable[SHORT_COUNT];
  WideKeywords() {
    Widen(FULL_KEYWORDS, full, FULL_COUNT);
    Widen(SHORT_KEYWORDS, shortTable, SHORT_COUNT);
  }
  static void Widen(const FTR_KEYWORD* from, FTR_KEYWORDW* to, int n) {
    for (int i = 0; i < n; i++) {
      // The comparison in LookUpKeyword stops at a zero on both sides, so the units behind the
      // text must be zero.
      memset(to[i].text, 0, sizeof(to[i].text));
      for (int j = 0; j < FTR_KEYWORD_TEXT && from[i].text[j]; j++) to[i].text[j] = (BYTE)from[i].text[j];
      to[i].code = from[i].code;
    }
  }
};
const WideKeywords& WideTables() {
  // Built at the first call and shared by every parser afterwards; the language makes this
  // initialization happen once even with several threads.
  static const WideKeywords tables;
  return tables;
}

// Takes an int so that it serves bytes and 16-bit units alike; only a to z change.
int UpperUnit(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
bool IsDigitUnit(int c) { return c >= '0' && c <= '9'; }
bool IsWildcardUnit(int c) { return c == '*' || c == '?' || c == '~'; }
bool IsCompareUnit(int c) { return c == '<' || c == '=' || c == '>'; }

// GetError indexes this table with the error code, so the order of the texts must follow the
// FTRERR values.
const char* const ERROR_TEXTS[] = {
    "",
    "全文检索表达式语法错误",
    "全文检索表达式中的距离必须是数字",
    "内存不足",
    "全文索引没有字段",
};

}  // namespace

// A stretch of the expression in characters: bytes when narrow (a GBK
// double-byte character is two of them and is stepped over whole), 16-bit
// units when wide.
struct CFtrExpParser::UNITS {
  // The bytes are borrowed, not copied: the token they come from must outlive this view and each
  // view cut from it by Sub.
  const BYTE* bytes = nullptr;
  int count = 0;
  bool wide = false;

  // No range check: the caller keeps i below count. Wide units are read low byte first.
  int At(int i) const { return wide ? (bytes[2 * i] | (bytes[2 * i + 1] << 8)) : bytes[i]; }
  // Characters taken by the character at i.
  int Step(int i) const { return (!wide && bytes[i] >= 0x80 && i + 1 < count && bytes[i + 1] != 0) ? 2 : 1; }
  // Positions count characters from the start of this view, and an end at or before the start
  // gives an empty view.
  UNITS Sub(int from, int to) const {
    UNITS u;
    u.bytes = bytes + (wide ? 2 * from : from);
    u.count = to > from ? to - from : 0;
    u.wide = wide;
    return u;
  }
  int ByteCount() const { return wide ? 2 * count : count; }
  bool AppendTo(CTextString& s, int from, int n) const {
    return n <= 0 || s.AppendBytes(bytes + (wide ? 2 * from : from), wide ? 2 * n : n);
  }
  // Equal to an upper-case ASCII word, ignoring the case of letters.
  bool IsName(const char* word) const {
    // Only the token's side is folded, so the word passed in has to be upper case already.
    int n = (int)strlen(word);
    if (n != count) return false;
    for (int i = 0; i < n; i++)
      if (UpperUnit(At(i)) != (BYTE)word[i]) return false;
    return true;
  }
  // Leading decimal digits as a number, clamped.
  int LeadingNumber() const {
    // Clamping after every digit keeps the sum far from overflowing, however long the number is.
    // Text without a leading digit gives 0.
    long long v = 0;
    for (int i = 0; i < count && IsDigitUnit(At(i)); i++) {
      v = v * 10 + (At(i) - '0');
      if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    return (int)v;
  }
  // Start and end of each non-empty piece between separators outside double
  // quotes; a backslash makes the next character ordinary.
  void Split(int separator, std::vector<std::pair<int, int>>& pieces) const {
    // Empty pieces are left out: "a//b" split at '/' gives (0,1) and (3,4). A quote that is never
    // closed runs to the end, so no separator behind it counts.
    int start = 0, i = 0;
    while (i < count) {
      int c = At(i);
      int step = Step(i);
      if (step == 2) {
        i += 2;
      } else if (c == '"') {
        i++;
        while (i < count && At(i) != '"') {
          if (At(i) == '\\' && i + 1 < count)
            i += 1 + Step(i + 1);
          else
            i += Step(i);
        }
        if (i < count) i++;
      } else if (c == '\\') {
        i++;
        if (i < count) i += Step(i);
      } else if (c == separator) {
        if (i > start) pieces.emplace_back(start, i);
        start = ++i;
      } else {
        i++;
      }
    }
    if (count > start) pieces.emplace_back(start, count);
  }
};

// The qualifier of one token.
struct CFtrExpParser::QUALIFIER {
  // The distance has meaning only for the distance kind and the field list only for the field
  // kind; PushOperator picks by kind which of them goes to the operator.
  int kind = TEXTQUAL_NONE;
  int distance = TEXT_NO_DISTANCE;
  std::vector<int> fields;  // kind 1: ascending, no repeats
};

// The parser has no output list and no fields yet, so Parse fails until Init has succeeded.
CFtrExpParser::CFtrExpParser()
    : m_wide(0),
      m_fieldCount(0),
      m_fields(nullptr),
      m_keywords(FULL_KEYWORDS),
      m_keywordsW(nullptr),
      m_keywordCount(FULL_COUNT),
      m_output(nullptr),
      m_termCount(0),
      m_binaryCount(0),
      m_syntaxError(0),
      m_lastOperand(0),
      m_allowSymbols(1),
      m_defaultOp(TEXTOP_AND),
      m_textTerms(0),
      m_fieldTerms(0),
      m_errorCode(FTRERR_NONE) {}

// The list belongs to the parser unless TakeItems has handed it over, in which case the pointer is
// null.
CFtrExpParser::~CFtrExpParser() { delete m_output; }

// Clears everything left from an earlier expression, so one parser can be used again. The field
// array is only pointed to and has to stay alive until Parse is done.
bool CFtrExpParser::Init(const void* text, int wide, int fieldCount, const TEXT_FIELD_ITEM* fields, int allowSymbols,
                         int defaultOp) {
  delete m_output;
  m_output = nullptr;
  m_stack.RemoveAll();
  m_termCount = m_binaryCount = 0;
  m_syntaxError = m_lastOperand = m_textTerms = m_fieldTerms = 0;
  m_errorCode = FTRERR_NONE;
  m_wide = wide ? 1 : 0;
  m_fieldCount = fieldCount;
  m_fields = fields;
  m_allowSymbols = allowSymbols ? 1 : 0;
  // The default operator joins two operands, so only binary codes are accepted and anything else
  // becomes AND.
  switch (defaultOp) {
    case TEXTOP_AND: case TEXTOP_OR: case TEXTOP_SUB: case TEXTOP_XOR: case TEXTOP_PRE: case TEXTOP_NEAR:
      m_defaultOp = defaultOp;
      break;
    default:
      m_defaultOp = TEXTOP_AND;
  }
  if (m_allowSymbols) {
    m_keywords = FULL_KEYWORDS;
    m_keywordCount = FULL_COUNT;
    m_keywordsW = m_wide ? WideTables().full : nullptr;
  } else {
    m_keywords = SHORT_KEYWORDS;
    m_keywordCount = SHORT_COUNT;
    m_keywordsW = m_wide ? WideTables().shortTable : nullptr;
  }
  if (!m_text.Assign(text, m_wide)) return Fail(FTRERR_MEMORY);
  m_output = new (std::nothrow) CQueryItemList;
  if (!m_output) return Fail(FTRERR_MEMORY);
  return true;
}

// Keeps the first error, so a later one that follows from it does not hide the cause. It returns
// false so that a caller can report and leave in one statement.
bool CFtrExpParser::Fail(int code) {
  if (m_errorCode == FTRERR_NONE) m_errorCode = code;
  if (code == FTRERR_SYNTAX || code == FTRERR_DISTANCE) m_syntaxError = 1;
  return false;
}

const char* CFtrExpParser::GetError() const {
  int code = m_errorCode;
  // A code outside the table is shown with the syntax text.
  if (code < 0 || code >= (int)(sizeof(ERROR_TEXTS) / sizeof(ERROR_TEXTS[0]))) code = FTRERR_SYNTAX;
  return ERROR_TEXTS[code];
}

// The caller owns the list from here on. The parser has none left, so another Parse fails with the
// memory code until Init makes a new one.
CQueryItemList* CFtrExpParser::TakeItems() {
  CQueryItemList* list = m_output;
  m_output = nullptr;
  return list;
}

// Turns the text into the postfix item list. Failure leaves that list empty, so no caller sees
// half an expression; the error code and the noted syntax error are cleared by Init, not here.
bool CFtrExpParser::Parse() {
  if (m_fieldCount <= 0 || !m_fields) return Fail(FTRERR_NOFIELDS);
  if (!m_output) return Fail(FTRERR_MEMORY);
  m_output->RemoveAll();
  m_stack.RemoveAll();
  m_termCount = m_binaryCount = 0;
  m_lastOperand = m_textTerms = m_fieldTerms = 0;
  bool ok;
  try {
    // The item code uses nothrow allocation, but the vectors in the parser can throw, and the
    // handler turns that into the memory error.
    ok = ParseTokens();
  } catch (const std::bad_alloc&) {
    ok = Fail(FTRERR_MEMORY);
  }
  m_stack.RemoveAll();
  if (!ok) m_output->RemoveAll();
  return ok;
}

// Operands go straight to the output while operators wait on the stack, which gives postfix order.
// "apple AND pear OR plum" becomes apple, pear, AND, plum, OR: the OR first sends out the waiting
// AND.
bool CFtrExpParser::ParseTokens() {
  CTextStringList tokens;
  if (!m_text.Tokenize(tokens)) return Fail(FTRERR_MEMORY);
  // A text without tokens is a success with an empty list.
  if (tokens.GetCount() == 0) return true;
  for (int i = 0; i < tokens.GetCount(); i++) {
    const CTextString* token = tokens.GetAt(i);
    if (!TakeToken(*token)) return false;
  }
  // What is left goes out; a "(" never closed is dropped.
  while (COperatorItem* top = static_cast<COperatorItem*>(m_stack.PopFront())) {
    if (top->GetCode() == TEXTOP_OPEN) {
      delete top;
      continue;
    }
    // NOT takes one operand and does not reduce the number of results, so it stays out of the
    // balance tested below.
    if (top->GetCode() != TEXTOP_NOT) m_binaryCount++;
    if (!Emit(top)) return false;
  }
  // A distance that was not a number was only noted while reading; it makes the parse fail here,
  // after all tokens have been seen.
  if (m_syntaxError) return Fail(FTRERR_DISTANCE);
  // N terms need N - 1 binary operators. "apple AND" has one term and one operator, giving 0, and
  // is refused; "apple AND pear" gives 2 - 1 = 1.
  if (m_termCount - m_binaryCount != 1) return Fail(FTRERR_SYNTAX);
  return AssignLevels();
}

// ---- tokens ------------------------------------------------------------------

bool CFtrExpParser::TakeToken(const CTextString& token) {
  // The qualifier has to come off before the keyword lookup: "PRE/N=3" is found as PRE only once
  // its "/N=3" is gone.
  UNITS all;
  all.bytes = reinterpret_cast<const BYTE*>(token.GetBuffer());
  all.count = token.GetCharCount();
  all.wide = m_wide != 0;
  QUALIFIER q;
  int end = all.count;
  if (!ReadQualifier(all, end, q)) return false;
  UNITS word = all.Sub(0, end);
  int code = LookUpKeyword(word);
  if (code) return OperatorToken(code, q);
  return TermToken(word, q);
}

// Cuts a known qualifier off the end of the token. "pear/FLD=2,3" splits at '/' into (0,4) and
// (5,12), so `end` becomes 4 and the value is "2,3". Only the last piece is looked at, and with an
// unknown name, as in "a/b", the token stays a whole word.
bool CFtrExpParser::ReadQualifier(const UNITS& token, int& end, QUALIFIER& q) {
  std::vector<std::pair<int, int>> pieces;
  token.Split('/', pieces);
  if (pieces.size() < 2) return true;
  UNITS text = token.Sub(pieces.back().first, pieces.back().second);
  std::vector<std::pair<int, int>> parts;
  text.Split('=', parts);
  if (parts.empty()) return true;
  UNITS name = text.Sub(parts[0].first, parts[0].second);
  // Exactly one value counts. FLD or N without one, or with a second '=', is still cut off the
  // token but has no effect.
  bool hasValue = parts.size() == 2;
  UNITS value = hasValue ? text.Sub(parts[1].first, parts[1].second) : UNITS();
  bool fld = name.IsName("FLD"), field = name.IsName("FIELD"), n = name.IsName("N");
  if (!fld && !field && !n) return true;
  // The qualifier and the '/' before it leave the token.
  end = pieces.back().first - 1;
  if (field) {
    q.kind = TEXTQUAL_SAMEFIELD;
  } else if (fld && hasValue) {
    if (!ReadFieldList(value, q)) return false;
  } else if (n && hasValue) {
    // Split yields no empty pieces, so the value has a first character to test. Digits are read up
    // to the first other character: "3x" is a distance of 3.
    if (IsDigitUnit(value.At(0))) {
      q.kind = TEXTQUAL_DISTANCE;
      q.distance = value.LeadingNumber();
    } else {
      // Noted; the parse goes on and fails at its end.
      m_syntaxError = 1;
      if (m_errorCode == FTRERR_NONE) m_errorCode = FTRERR_DISTANCE;
    }
  }
  return true;
}

// Turns names and numbers into field numbers, so "3,2,3" ends as 2, 3 when both fields are
// indexed. Unknown fields and those without an index are skipped. If none is left the kind becomes
// no-field, so the term matches nothing instead of searching every field.
bool CFtrExpParser::ReadFieldList(const UNITS& value, QUALIFIER& q) {
  std::vector<std::pair<int, int>> parts;
  value.Split(',', parts);
  for (const auto& part : parts) {
    UNITS piece = value.Sub(part.first, part.second);
    int index;
    if (IsDigitUnit(piece.At(0)))
      index = FindFieldByNo(m_fieldCount, m_fields, (DWORD)piece.LeadingNumber());
    else
      index = FindField(piece);
    if (index < 0) continue;
    const TEXT_FIELD_ITEM& item = m_fields[index];
    if (item.recIndex || item.posIndex) q.fields.push_back((int)item.fieldNo);
  }
  // Sorting comes first because unique removes only neighbours that are equal.
  std::sort(q.fields.begin(), q.fields.end());
  q.fields.erase(std::unique(q.fields.begin(), q.fields.end()), q.fields.end());
  q.kind = q.fields.empty() ? TEXTQUAL_NOFIELD : TEXTQUAL_FIELDS;
  return true;
}

// A field by name, ignoring the case of ASCII letters.
int CFtrExpParser::FindField(const UNITS& name) const {
  // A name longer than the stored size cannot match, and this bound also protects the copy below.
  if (name.count <= 0 || name.count > TEXT_FIELD_NAME_SIZE) return -1;
  if (!m_wide) {
    // One byte more than the longest name, all zero, so the copy is terminated whatever its
    // length.
    char text[TEXT_FIELD_NAME_SIZE + 1] = {};
    memcpy(text, name.bytes, (size_t)name.count);
    return FindFieldByName(m_fieldCount, m_fields, text);
  }
  // A wide name is stored as UCS-2 units in the item's name bytes.
  const int units = TEXT_FIELD_NAME_SIZE / 2;
  if (name.count > units) return -1;
  for (int i = 0; i < m_fieldCount; i++) {
    const BYTE* stored = reinterpret_cast<const BYTE*>(m_fields[i].name);
    int j = 0;
    for (; j < name.count; j++) {
      int a = stored[2 * j] | (stored[2 * j + 1] << 8);
      if (UpperUnit(a) != UpperUnit(name.At(j))) break;
    }
    if (j < name.count) continue;
    // All units of the name agreed; the stored name must end here as well, either because its
    // space is full or because its next unit is zero. Otherwise "ab" would match a field named
    // "abc".
    if (j == units || (stored[2 * j] | (stored[2 * j + 1] << 8)) == 0) return i;
  }
  return -1;
}

int CFtrExpParser::LookUpKeyword(const UNITS& token) const {
  // Must be tested before the key is filled, as the loop that copies the token checks no bound of
  // its own.
  if (token.ByteCount() > FTR_KEYWORD_MAXTOKEN || token.count == 0) return 0;
  int key[FTR_KEYWORD_TEXT] = {};
  // Folding the token makes "and" an operator like "AND". The tables hold upper case, so the
  // binary search depends on it.
  for (int i = 0; i < token.count; i++) key[i] = UpperUnit(token.At(i));
  int lo = 0, hi = m_keywordCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int cmp = 0;
    for (int i = 0; i < FTR_KEYWORD_TEXT && cmp == 0; i++) {
      int k = m_wide ? m_keywordsW[mid].text[i] : (BYTE)m_keywords[mid].text[i];
      // Both sides are compared as unsigned values, which is the order the tables are sorted in; a
      // shorter text sorts first, because its zero is below any character.
      cmp = key[i] - k;
      if (key[i] == 0 && k == 0) break;
    }
    if (cmp == 0) return m_wide ? m_keywordsW[mid].code : m_keywords[mid].code;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // 0 means no keyword, and TakeToken then treats the token as a term.
  return 0;
}

// ---- operators -----------------------------------------------------------------

bool CFtrExpParser::Emit(CQueryItem* item) {
  // Takes over the item in every case. Null is accepted and becomes the memory error, so callers
  // can pass the result of a nothrow new directly.
  if (!item) return Fail(FTRERR_MEMORY);
  if (!m_output->PushBack(item)) {
    delete item;
    return Fail(FTRERR_MEMORY);
  }
  return true;
}

// This OR is left out of m_binaryCount on purpose: it joins items that came from one token, which
// m_termCount counts once.
bool CFtrExpParser::EmitOr() {
  COperatorItem* op = new (std::nothrow) COperatorItem;
  if (op) op->Set(TEXTOP_OR, TEXTQUAL_NONE, 0, nullptr);
  return Emit(op);
}

// Moves operators from the stack to the output down to the nearest group
// open, which stays, or the bottom; binary operators are counted.
bool CFtrExpParser::PopOperators() {
  for (;;) {
    // Looked at before it is taken off, so an open group stays on the stack for its ")" to find.
    COperatorItem* top = static_cast<COperatorItem*>(m_stack.Front());
    if (!top || top->GetCode() == TEXTOP_OPEN) return true;
    m_stack.PopFront();
    if (top->GetCode() != TEXTOP_NOT) m_binaryCount++;
    if (!Emit(top)) return false;
  }
}

// Creates the operator with the values its qualifier carries, either the field list or the single
// distance; the other kinds pass none. The stack owns it once PushFront succeeds, and until then a
// failure deletes it here.
bool CFtrExpParser::PushOperator(int code, const QUALIFIER& q) {
  COperatorItem* op = new (std::nothrow) COperatorItem;
  if (!op) return Fail(FTRERR_MEMORY);
  const int* values = nullptr;
  int count = 0;
  if (q.kind == TEXTQUAL_FIELDS) {
    values = q.fields.data();
    count = (int)q.fields.size();
  } else if (q.kind == TEXTQUAL_DISTANCE) {
    values = &q.distance;
    count = 1;
  }
  if (!op->Set(code, q.kind, count, values) || !m_stack.PushFront(op)) {
    delete op;
    return Fail(FTRERR_MEMORY);
  }
  return true;
}

// The operand flag tells TermToken whether the default operator has to be put in front of the next
// term; each case decides whether it stays.
bool CFtrExpParser::OperatorToken(int code, const QUALIFIER& q) {
  switch (code) {
    case TEXTOP_OPEN:
      // The operand flag stays: an operand before "(" is joined to the group
      // by the default operator.
      return PushOperator(code, QUALIFIER());
    case TEXTOP_NOT:
      // With the flag cleared, the word after "!" is not joined by the default operator. "apple
      // AND ! pear" becomes apple, pear, NOT, AND.
      m_lastOperand = 0;
      return PushOperator(code, q);
    // The operand flag is left set after a closed group, so in "(a OR b) c" the c is joined to the
    // group by the default operator.
    case TEXTOP_CLOSE: {
      // A ")" without its "(" only empties the stack.
      for (;;) {
        COperatorItem* top = static_cast<COperatorItem*>(m_stack.PopFront());
        if (!top) return true;
        if (top->GetCode() == TEXTOP_OPEN) {
          delete top;
          return true;
        }
        if (top->GetCode() != TEXTOP_NOT) m_binaryCount++;
        if (!Emit(top)) return false;
      }
    }
    default:
      // One precedence for every binary operator, grouping from the left;
      // a pending "!" goes out with them.
      m_lastOperand = 0;
      if (!PopOperators()) return false;
      return PushOperator(code, q);
  }
}

// ---- terms -------------------------------------------------------------------

bool CFtrExpParser::TermToken(const UNITS& token, const QUALIFIER& q) {
  // Counted once per token, however many items the token turns into, to match the operators
  // counted in m_binaryCount.
  m_termCount++;
  // Two terms in a row get the default operator between them. It has to be handled before the new
  // term is emitted, so that operators already waiting go out behind their own operands.
  if (m_lastOperand && !OperatorToken(m_defaultOp, QUALIFIER())) return false;
  m_lastOperand = 1;
  // None of the named fields can be searched, so an empty word item takes the operand's place and
  // the operators still find their operands.
  if (q.kind == TEXTQUAL_NOFIELD) return Emit(new (std::nothrow) CWordItem);
  bool taken = false;
  if (!FieldCondition(token, taken)) return false;
  if (taken) return true;
  return PlainWord(token, q);
}

// "#" field comparison value. `taken` tells whether the token was one.
bool CFtrExpParser::FieldCondition(const UNITS& token, bool& taken) {
  taken = false;
  // Too short to hold the '#', a field, a comparison and a value; "#1=5" with its four characters
  // is the shortest condition.
  if (token.count <= 3 || token.At(0) != '#') return true;
  int i = 1;
  while (i < token.count && !IsCompareUnit(token.At(i))) i += token.Step(i);
  UNITS fieldText = token.Sub(1, i);
  if (fieldText.count == 0 || i >= token.count) return true;
  // At most two comparison characters are taken. "#price>=10" gives the field "price", the
  // comparison GE and the value "10"; a pair such as "=>" is no comparison, so the token goes on
  // as a plain word.
  int cmpStart = i;
  while (i < token.count && i - cmpStart < 2 && IsCompareUnit(token.At(i))) i++;
  int a = token.At(cmpStart), b = i - cmpStart == 2 ? token.At(cmpStart + 1) : 0;
  int compare = 0;
  if (b == 0)
    compare = a == '=' ? FIELDCMP_EQ : a == '>' ? FIELDCMP_GT : FIELDCMP_LT;
  else if (a == '>' && b == '=')
    compare = FIELDCMP_GE;
  else if (a == '<' && b == '=')
    compare = FIELDCMP_LE;
  else if (a == '<' && b == '>')
    compare = FIELDCMP_NE;
  if (!compare || i >= token.count) return true;

  int index = -1;
  // A field text made of digits alone is a field number, and 0 is refused as one; everything else
  // is looked up by name.
  bool number = true;
  for (int k = 0; k < fieldText.count; k++)
    if (!IsDigitUnit(fieldText.At(k))) number = false;
  if (number) {
    int no = fieldText.LeadingNumber();
    if (no > 0) index = FindFieldByNo(m_fieldCount, m_fields, (DWORD)no);
  } else if (fieldText.count <= (m_wide ? 10 : 20)) {
    index = FindField(fieldText);
  }
  // An unknown field is no error: `taken` is still false, so TermToken searches the whole token as
  // a plain word.
  if (index < 0) return true;
  const TEXT_FIELD_ITEM& field = m_fields[index];

  CTextPieceList elements;
  if (!SplitPieces(token.Sub(i, token.count), elements)) return Fail(FTRERR_MEMORY);
  if (elements.GetCount() == 0) return true;
  taken = true;
  CWordItem* item = new (std::nothrow) CWordItem;
  if (!item) return Fail(FTRERR_MEMORY);
  int fieldNo = (int)field.fieldNo;
  if (!item->BuildPieces(elements) || !item->SetFields(1, &fieldNo)) {
    delete item;
    return Fail(FTRERR_MEMORY);
  }
  // A record-indexed field compares its values. A field without that index can answer only
  // equality, which is then searched as text; for another comparison no match kind is set here.
  if (field.recIndex) {
    item->SetMatchKind(WORDMATCH_FIELD);
    item->SetCompare(compare);
    m_fieldTerms = 1;
  } else if (compare == FIELDCMP_EQ) {
    item->SetMatchKind(WORDMATCH_TEXT);
    m_textTerms = 1;
  }
  return Emit(item);
}

// Turns one token into one or more word items, joined by OR so that together they act as a single
// operand.
bool CFtrExpParser::PlainWord(const UNITS& token, const QUALIFIER& q) {
  int start = 0;
  if (m_allowSymbols)
    while (start < token.count && token.At(start) == '!') start++;
  // Pairs of leading "!" cancel out: "!apple" is negated, "!!apple" is not.
  int negate = start % 2;
  CTextPieceList elements;
  if (!SplitPieces(token.Sub(start, token.count), elements)) return Fail(FTRERR_MEMORY);
  // A token that leaves no text still counts as a term, so it needs an item to hold its place.
  if (elements.GetCount() == 0) return Emit(new (std::nothrow) CWordItem);

  // A field list keeps the fields that hold text with positions; the
  // record-indexed fields among those it drops get whole-value items.
  std::vector<int> textFields, valueFields;
  if (q.kind == TEXTQUAL_FIELDS) {
    for (int no : q.fields) {
      int index = FindFieldByNo(m_fieldCount, m_fields, (DWORD)no);
      if (index < 0) continue;
      // Positions are preferred: a field with both indexes is searched as text and gets no
      // whole-value item.
      if (m_fields[index].posIndex)
        textFields.push_back(no);
      else if (m_fields[index].recIndex)
        valueFields.push_back(no);
    }
  }
  int emitted = 0;
  // Call it after each emitted item: the first adds nothing, each later one adds an OR. Three
  // items x, y, z come out as x, y, OR, z, OR, which is one operand in postfix order.
  auto joined = [&]() { return ++emitted == 1 || EmitOr(); };
  // These items have to be built before the text items, because each uses the complete piece list
  // and the loop over the comma groups below uses it up.
  for (int no : valueFields) {
    CWordItem* item = new (std::nothrow) CWordItem;
    if (!item) return Fail(FTRERR_MEMORY);
    if (!item->BuildPieces(elements) || !item->SetFields(1, &no)) {
      delete item;
      return Fail(FTRERR_MEMORY);
    }
    item->SetMatchKind(WORDMATCH_FIELD);
    item->SetCompare(FIELDCMP_EQ);
    item->SetNegated(negate);
    m_fieldTerms = 1;
    if (!Emit(item) || !joined()) return false;
  }
  // Without this return the text items would be given an empty field list, which means every field
  // and not none.
  if (q.kind == TEXTQUAL_FIELDS && textFields.empty()) return true;
  // One text item per comma group.
  while (elements.GetCount() > 0) {
    CWordItem* item = new (std::nothrow) CWordItem;
    if (!item) return Fail(FTRERR_MEMORY);
    // The field list is empty here only when the token named no fields, and the item is then not
    // restricted.
    if (!item->TakeGroup(elements) || !item->SetFields((int)textFields.size(), textFields.data())) {
      delete item;
      return Fail(FTRERR_MEMORY);
    }
    item->SetMatchKind(WORDMATCH_TEXT);
    item->SetNegated(negate);
    m_textTerms = 1;
    if (!Emit(item) || !joined()) return false;
  }
  return true;
}

// Word pieces: elements with a wildcard mark and a group-end flag, which the
// word items join into their pieces.
bool CFtrExpParser::SplitPieces(const UNITS& word, CTextPieceList& out) const {
  // Text collects here until something ends the piece. Its wildcard mark is 0 for plain text, 1
  // for text with active wildcards and 2 for a wildcard character meant literally.
  TEXT_PIECE current;
  if (!current.text.Init(m_wide)) return false;
  // Adds the collected text as a piece. With nothing collected, a group end goes to the last piece
  // instead: in "a",b with a quoted a, the closing quote has already stored a, and the comma can
  // only mark it afterwards.
  auto flush = [&](bool groupEnd) -> bool {
    if (!current.text.IsEmpty()) {
      current.groupEnd = groupEnd ? 1 : 0;
      if (!out.Add(current)) return false;
      current.text.Clear();
      current.wildcard = 0;
    } else if (groupEnd) {
      TEXT_PIECE* last = static_cast<TEXT_PIECE*>(out.Back());
      if (last) last->groupEnd = 1;
    }
    return true;
  };
  // A literal wildcard character as a piece of its own.
  auto literal = [&](int at) -> bool {
    // The text before the character goes out first, so the pieces keep the order of the word.
    if (!flush(false)) return false;
    TEXT_PIECE piece;
    if (!piece.text.Init(m_wide) || !word.AppendTo(piece.text, at, 1)) return false;
    piece.wildcard = 2;
    return out.Add(piece);
  };
  int i = 0;
  while (i < word.count) {
    int c = word.At(i);
    int step = word.Step(i);
    if (step == 2) {
      if (!word.AppendTo(current.text, i, 2)) return false;
      i += 2;
    } else if (c == '"') {
      // A quote ends the piece before it, and wildcards inside it lose their meaning. The word
      // ab"c*"d? gives the pieces ab, c, a literal *, and d? with active wildcards.
      if (!flush(false)) return false;
      i++;
      while (i < word.count && word.At(i) != '"') {
        int at = i;
        // A backslash is dropped and the character after it taken as it is, so a quote can stand
        // inside the quotes.
        if (word.At(i) == '\\' && i + 1 < word.count) at = ++i;
        int n = word.Step(at);
        if (n == 1 && IsWildcardUnit(word.At(at))) {
          if (!literal(at)) return false;
        } else if (!word.AppendTo(current.text, at, n)) {
          return false;
        }
        i = at + n;
      }
      if (i < word.count) i++;
      if (!flush(false)) return false;
    } else if (c == '\\' && i + 1 < word.count) {
      // The same rule outside quotes. A backslash at the very end has nothing to protect and is
      // kept as ordinary text by the last branch.
      int n = word.Step(i + 1);
      if (n == 1 && IsWildcardUnit(word.At(i + 1))) {
        if (!literal(i + 1)) return false;
      } else if (!word.AppendTo(current.text, i + 1, n)) {
        return false;
      }
      i += 1 + n;
    } else if (c == ',') {
      if (!flush(true)) return false;
      i++;
    } else {
      // The mark applies to the whole piece being collected, including the text gathered before
      // the wildcard.
      if (IsWildcardUnit(c)) current.wildcard = 1;
      if (!word.AppendTo(current.text, i, 1)) return false;
      i++;
    }
  }
  // The end of the word closes its last group, so the last piece always carries the group-end
  // flag.
  return flush(true);
}

// ---- levels and fields -----------------------------------------------------------

// Walks the list from its root in prefix order, giving every item the level
// its enclosing operators need and passing field lists and the no-field mark
// of an operator down to its operands.
bool CFtrExpParser::AssignLevels() {
  std::vector<CQueryItem*> items;
  m_output->RewindFront();
  while (CQueryItem* item = static_cast<CQueryItem*>(m_output->NextItem())) items.push_back(item);
  // A single word has no operator asking for positions or fields, so the document level is enough.
  if (items.size() == 1) {
    items[0]->SetLevel(TEXTLEVEL_DOC);
    return true;
  }
  if (items.empty()) return true;
  // An operator whose operands have not all been visited, with the number still to come. The top
  // of the stack is the parent of the next item.
  struct Pending {
    COperatorItem* op;
    int remaining;
  };
  std::vector<Pending> stack;
  if (items.back()->GetKind() != QITEM_OPERATOR) return Fail(FTRERR_SYNTAX);
  int requirement = static_cast<COperatorItem*>(items.back())->NeedLevel();
  // The list is postfix, so going backwards meets every operator before its operands, starting
  // with the root at the end.
  for (size_t k = items.size(); k-- > 0;) {
    CQueryItem* item = items[k];
    // The root's tree is complete but items are left over, so the list is not one single
    // expression.
    if (k + 1 != items.size() && stack.empty()) return Fail(FTRERR_SYNTAX);
    COperatorItem* parent = stack.empty() ? nullptr : stack.back().op;
    if (parent) stack.back().remaining--;
    item->SetLevel(requirement);
    // The parent matches no field, so neither can its operands: a word gets the match kind for
    // nothing, and an operator is restricted to no field at all.
    if (parent && parent->HasNoField()) {
      if (item->GetKind() == QITEM_WORD)
        static_cast<CWordItem*>(item)->SetMatchKind(WORDMATCH_NONE);
      else
        item->RestrictFields(0, nullptr);
    } else if (parent && parent->GetFieldCount() > 0) {
      const int* fields;
      int n = parent->GetFields(fields);
      // Remembered before the restriction, because afterwards a list that became empty looks the
      // same as one that was never given.
      bool hadFields = item->GetFieldCount() > 0;
      if (!item->RestrictFields(n, fields)) return Fail(FTRERR_MEMORY);
      // Nothing left of an operator's own list: it matches no field at all
      // (an empty list would otherwise mean every field).
      if (item->GetKind() == QITEM_OPERATOR && hadFields && item->GetFieldCount() == 0)
        item->RestrictFields(0, nullptr);
    }
    if (item->GetKind() == QITEM_OPERATOR) {
      COperatorItem* op = static_cast<COperatorItem*>(item);
      // The operands must satisfy this operator as well as the ones around it, so the higher of
      // the two levels is passed on.
      requirement = std::max(requirement, op->NeedLevel());
      stack.push_back({op, op->Operands()});
      continue;
    }
    // The field list has reached all operands by now and is dropped from the operator. One word
    // can complete several nested operators at once, hence the loop.
    while (!stack.empty() && stack.back().remaining == 0) {
      stack.back().op->DropFieldList();
      stack.pop_back();
    }
    if (!stack.empty()) requirement = stack.back().op->NeedLevel();
  }
  // An operator is still waiting for operands, so the list is not a complete expression.
  if (!stack.empty()) return Fail(FTRERR_SYNTAX);
  return true;
}

// Appends the words in the order of the item list, negated or subtracted ones included. Text
// already in `out` is kept; an empty one first gets the parser's character width. Without an item
// list nothing is added and the call succeeds.
bool CFtrExpParser::GetTerms(CTextString& out) const {
  if (!m_output) return true;
  if (out.IsEmpty() && !out.Init(m_wide)) return false;
  for (int i = 0;; i++) {
    CQueryItem* item = m_output->GetAt(i);
    if (!item) break;
    if (item->GetKind() != QITEM_WORD) continue;
    CTextPieceList* pieces = static_cast<CWordItem*>(item)->GetPieces();
    // Items that only hold an operand's place may have no pieces and add nothing.
    if (!pieces) continue;
    for (int p = 0;; p++) {
      const TEXT_PIECE* piece = pieces->GetAt(p);
      if (!piece) break;
      if (!out.Append(piece->text)) return false;
      bool last = pieces->GetAt(p + 1) == nullptr;
      // Pieces of one group run together without a gap, and two blanks follow the group: the
      // quoted phrase "red pear" gives its text once with two blanks behind it.
      if (piece->groupEnd || last) {
        bool ok = out.IsWide() ? (out.AppendUnit(' ') && out.AppendUnit(' ')) : out.AppendBytes("  ", 2);
        if (!ok) return false;
      }
    }
  }
  return true;
}
