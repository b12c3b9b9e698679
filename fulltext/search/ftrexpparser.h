// CFtrExpParser: the full-text query language. Cuts one expression (GBK or
// UCS-2) into tokens, reads qualifiers, keywords, field conditions and word
// pieces, and builds the postfix list of query items (operands before their
// operator) with the level each item needs and the fields it may match.
// Nothing here is stored.
//
// The language, in short: words and quoted phrases; the operators AND "*",
// OR "+", SUB "-", XOR "^", PRE "@", NEAR "$" (words in any case; the
// symbols only with the full keyword table), the prefix "!" and a leading
// run of '!' on a word; parentheses; adjacent operands joined by the default
// operator; all binary operators of one precedence, grouping from the left.
// A word or an operator may end with one qualifier: "/FLD=" a comma list of
// field numbers or names, "/FIELD" (AND within one field), "/N=" a distance.
// "#" field comparison value ("#3>=1990", "#Title=abc") compares whole
// values of a record-indexed field. Inside a word ',' separates alternatives
// (joined by OR), '*', '?' and '~' are wildcards, a backslash or double
// quotes make them literal.
#pragma once

#include "fulltext/index/indexrecords.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/text/textstring.h"
#include "platform/types.h"

// Operator codes that live only on the parser's stack.
#define TEXTOP_OPEN 8
#define TEXTOP_CLOSE 9

// Comparison codes of field conditions.
#define FIELDCMP_EQ 1
#define FIELDCMP_GT 2
#define FIELDCMP_LT 3
#define FIELDCMP_GE 4
#define FIELDCMP_LE 5
#define FIELDCMP_NE 6

// Keyword tables: text NUL-padded to 17 bytes and the operator code, sorted
// by byte value for a binary search.
#define FTR_KEYWORD_TEXT 17
#define FTR_KEYWORD_MAXTOKEN 14  // longer tokens are never keywords

struct FTR_KEYWORD {
  char text[FTR_KEYWORD_TEXT];
  LONG code;
};
struct FTR_KEYWORDW {
  WCHAR text[FTR_KEYWORD_TEXT];
  LONG code;
};

// Why a parse failed (GetErrorCode).
#define FTRERR_NONE 0
#define FTRERR_SYNTAX 1    // operators and operands do not form one tree
#define FTRERR_DISTANCE 2  // an N qualifier whose value is not a number
#define FTRERR_MEMORY 3    // memory ran out
#define FTRERR_NOFIELDS 4  // no field table was given

class CFtrExpParser {
 public:
  // Symbols allowed and default operator AND until Init.
  CFtrExpParser();
  ~CFtrExpParser();
  CFtrExpParser(const CFtrExpParser&) = delete;
  CFtrExpParser& operator=(const CFtrExpParser&) = delete;

  // Binds one expression: `text` is zero-terminated, 16-bit units when
  // `wide`; `fields` (fieldCount items, kept by the caller and read while
  // parsing) is the index's field table; `allowSymbols` picks the full
  // keyword table (symbols, '!' negation) or the short one (words and
  // parentheses only); `defaultOp` joins adjacent operands (AND, OR, SUB,
  // XOR, PRE or NEAR; anything else means AND). Drops the items of an
  // earlier expression. False when the text cannot be copied.
  bool Init(const void* text, int wide, int fieldCount, const TEXT_FIELD_ITEM* fields, int allowSymbols,
            int defaultOp);

  // Builds the item list. False when the expression is malformed (operators
  // and operands do not form one tree, a bad N value), when there is no
  // field table, or when memory runs out; GetErrorCode and GetError tell
  // which. An expression without tokens parses into an empty list. Unknown
  // qualifiers, malformed field conditions and unknown field names do not
  // fail: they fall back to plain words or drop the qualifier.
  bool Parse();

  // Hands over the item list (postfix order); the caller owns it and deletes
  // it. Null before Init or after an earlier TakeItems.
  CQueryItemList* TakeItems();

  // Appends to `out` the text of every word item in list order, each group
  // of pieces followed by two blanks, in the parser's width (`out` is set to
  // that width when empty). False when memory runs out.
  bool GetTerms(CTextString& out) const;

  // Some word needs the main postings (text terms), or the per-field value
  // dictionaries (whole-value comparisons in record-indexed fields).
  bool HasTextTerms() const { return m_textTerms != 0; }
  bool HasFieldTerms() const { return m_fieldTerms != 0; }
  bool HasSyntaxError() const { return m_syntaxError != 0; }
  int GetErrorCode() const { return m_errorCode; }
  // The reason of the last failure as GBK text; empty after success.
  const char* GetError() const;
  // Term tokens seen and binary operators emitted by the last Parse.
  int GetTermCount() const { return m_termCount; }
  int GetBinaryCount() const { return m_binaryCount; }
  bool IsWide() const { return m_wide != 0; }

 private:
  struct QUALIFIER;
  struct UNITS;

  bool ParseTokens();
  bool TakeToken(const CTextString& token);
  bool ReadQualifier(const UNITS& token, int& end, QUALIFIER& q);
  bool ReadFieldList(const UNITS& value, QUALIFIER& q);
  int FindField(const UNITS& name) const;
  int LookUpKeyword(const UNITS& token) const;
  bool OperatorToken(int code, const QUALIFIER& q);
  bool PushOperator(int code, const QUALIFIER& q);
  bool PopOperators();
  bool TermToken(const UNITS& token, const QUALIFIER& q);
  bool FieldCondition(const UNITS& token, bool& taken);
  bool PlainWord(const UNITS& token, const QUALIFIER& q);
  bool SplitPieces(const UNITS& word, CTextPieceList& out) const;
  bool Emit(CQueryItem* item);
  bool EmitOr();
  bool AssignLevels();
  bool Fail(int code);

  CTextString m_text;
  int m_wide;
  int m_fieldCount;
  const TEXT_FIELD_ITEM* m_fields;
  const FTR_KEYWORD* m_keywords;
  const FTR_KEYWORDW* m_keywordsW;
  int m_keywordCount;
  CQueryItemList* m_output;
  CQueryItemList m_stack;  // front is the top
  int m_termCount;
  int m_binaryCount;
  int m_syntaxError;
  int m_lastOperand;
  int m_allowSymbols;
  int m_defaultOp;
  int m_textTerms;
  int m_fieldTerms;
  int m_errorCode;
};
