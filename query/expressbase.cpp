// The parser of the expression language: operator table, tokenizer, the
// grammar levels and the variable list. Evaluation is in expresseval.cpp.
#include "query/expressbase.h"

#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "dbcore/base/dberror.h"

namespace {

// Pairs one spelling with its operator code. Keywords are stored in upper case because GetOprType
// compares bytes exactly; GetSymbol folds reserved words to that form before any lookup.
struct OPRENTRY {
  const char* token;
  int code;
};

// Table order matters: GetOprType answers the first equal entry.
const OPRENTRY OPR_TABLE[25] = {
    {"<", EXP_LT},        {">", EXP_GT},         {"=", EXP_EQ},      {"<>", EXP_NE},
    {"<=", EXP_LE},       {">=", EXP_GE},        {"+", EXP_ADD},     {"-", EXP_SUB},
    {"OR", EXP_OR},       {"*", EXP_MUL},        {"/", EXP_DIVIDE},  {"DIV", EXP_DIV},
    {"MOD", EXP_MOD},     {"AND", EXP_AND},      {"NOT", EXP_NOT},   {"BETWEEN", EXP_BETWEEN},
    {"PREV", EXP_PREV},   {"IN", EXP_IN},        {"NOTIN", EXP_NOTIN}, {"POST", EXP_POST},
    {"SORTBY", EXP_SORTBY}, {"(", EXP_TOKEN},    {")", EXP_TOKEN},   {"'", EXP_TOKEN},
    {"'", EXP_TOKEN}};

// The parser puts one of these texts in the error object at the point of failure and returns 0;
// Analyse then adds the byte position.
const char MSG_LEFTOVER[] = "存在不该有的符号";
const char MSG_NO_OPERAND[] = "缺少+/-符号";
const char MSG_NO_FACTOR[] = "缺少变量或常量";
const char MSG_NO_QUOTE[] = "缺少'";
const char MSG_NO_PAREN[] = "缺少)";
const char MSG_NO_AND[] = "在Between后缺少AND";
const char MSG_TYPE[] = "类型不匹配";
const char MSG_TOO_DEEP[] = "表达式嵌套太深";

// Depth of the deepest node, without recursion.
int TreeDepth(const CExpressNode* root) {
  // The explicit stack keeps a long operator chain from using call stack here. Depth counts the
  // root as 1 and includes placeholders, so the text "a" already measures 5: the root, one holder
  // for each of comparison, simple and term, and the leaf.
  std::vector<std::pair<const CExpressNode*, int>> pending;
  int deepest = 0;
  if (root) pending.push_back({root, 1});
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    if (node->m_pLeft) pending.push_back({node->m_pLeft, depth + 1});
    if (node->m_pRight) pending.push_back({node->m_pRight, depth + 1});
  }
  return deepest;
}

}  // namespace

CExpressBase::CExpressBase(int keepNameCase)
    : m_bKeepNameCase(keepNameCase), m_pRoot(nullptr), m_pVarList(nullptr), m_nNesting(0) {}

CExpressBase::~CExpressBase() { delete m_pRoot; }

void CExpressBase::DeleteAll() {
  delete m_pRoot;
  m_pRoot = nullptr;
  // The list is threaded through nodes of the tree and owns nothing, so it must be emptied
  // together with the tree or it would point at freed nodes.
  m_pVarList = nullptr;
}

CExpressNode* CExpressBase::NewNode(DWORD kind) {
  CExpressNode* node = new CExpressNode;
  node->m_nKind = kind;
  node->m_pOwner = this;
  return node;
}

int CExpressBase::IsReserved(const char* word) {
  if (!word) return 0;
  for (const OPRENTRY& entry : OPR_TABLE)
    if (strcasecmp(entry.token, word) == 0) return 1;
  return 0;
}

int CExpressBase::OnGetVarType(const char*, int& type) {
  // An undetermined type makes TypeMatch answer its atParse argument, which the parser passes as
  // 1, so such a name fails no type check during parsing.
  type = EXPTYPE_NONE;
  return 1;
}

// An unlisted token gets the placeholder's code, which belongs to no operator class. Names and
// numbers therefore fail every operator test and are pushed back by the grammar loops.
int CExpressBase::GetOprType(const char* token) {
  if (!token) return EXP_HOLDER;
  for (const OPRENTRY& entry : OPR_TABLE)
    if (strcmp(entry.token, token) == 0) return entry.code;
  return EXP_HOLDER;
}

int CExpressBase::OnGetVarValue(CExpressNode* node, CExpressError* error) {
  if (error) {
    CString text;
    text.Format("变量[%s]没有定义", node ? static_cast<const char*>(node->m_strName) : "");
    error->SetError(text);
  }
  return 0;
}

int CExpressBase::IsLogicOpr(const char* token) { return IsLogicOpr(GetOprType(token)); }

// Relies on the six plain comparisons having consecutive codes from EXP_LT to EXP_GE. The overload
// that takes a code leaves out PREV and POST, so the two are not interchangeable.
int CExpressBase::IsCompareOpr(const char* token) {
  int code = GetOprType(token);
  return (code >= EXP_LT && code <= EXP_GE) || code == EXP_BETWEEN || code == EXP_PREV ||
         code == EXP_IN || code == EXP_POST || code == EXP_NOTIN;
}

int CExpressBase::IsSimpleOpr(const char* token) {
  int code = GetOprType(token);
  return code == EXP_ADD || code == EXP_SUB;
}

int CExpressBase::IsItemOpr(const char* token) {
  int code = GetOprType(token);
  return code == EXP_MUL || code == EXP_DIVIDE || code == EXP_DIV || code == EXP_MOD;
}

int CExpressBase::IsMathCompareOpr(const char* token) {
  int code = GetOprType(token);
  return code >= EXP_LT && code <= EXP_GE;
}

int CExpressBase::IsCompareOpr(int code) {
  return (code >= EXP_LT && code <= EXP_GE) || code == EXP_BETWEEN || code == EXP_IN ||
         code == EXP_NOTIN;
}

int CExpressBase::IsLogicOpr(int code) { return code == EXP_OR || code == EXP_AND; }

int CExpressBase::TypeMatch(int kind, int left, int right, int atParse) {
  // This test comes before the rules for each kind, so one undetermined operand decides the answer
  // whatever the other operand or the operator is.
  if (left == EXPTYPE_NONE || right == EXPTYPE_NONE) return atParse;
  bool scalar = left == EXPTYPE_TEXT || left == EXPTYPE_NUMBER;
  switch (kind) {
    case EXP_LT: case EXP_GT: case EXP_EQ: case EXP_NE: case EXP_LE: case EXP_GE:
    case EXP_BETWEEN: case EXP_RANGE:
      return left == right && scalar;
    // Plus accepts two numbers or two texts, whereas minus accepts only numbers. A right type of
    // -1 marks the unary form, which needs a number in both cases.
    case EXP_ADD:
      if (right == -1) return left == EXPTYPE_NUMBER;
      return left == right && scalar;
    case EXP_SUB:
      if (right == -1) return left == EXPTYPE_NUMBER;
      return left == EXPTYPE_NUMBER && right == EXPTYPE_NUMBER;
    case EXP_MUL: case EXP_DIVIDE: case EXP_DIV: case EXP_MOD:
      return left == EXPTYPE_NUMBER && right == EXPTYPE_NUMBER;
    case EXP_AND: case EXP_OR:
      return left == EXPTYPE_LOGIC && right == EXPTYPE_LOGIC;
    case EXP_NOT:
      return left == EXPTYPE_LOGIC && right == -1;
    case EXP_PREV: case EXP_IN: case EXP_POST: case EXP_NOTIN:
      return left == EXPTYPE_TEXT && right == EXPTYPE_TEXT;
    case EXP_HOLDER: case EXP_LEAF:
      return 1;
    default:
      return 0;
  }
}

int CExpressBase::TypeMatch(CExpressNode* node, int atParse) {
  if (!node) return 0;
  // An absent child becomes -1, which must stay distinct from type 0: 0 means "not known yet" and
  // answers atParse, while -1 means "no operand" and is judged by the rule of the operator.
  int left = node->m_pLeft ? static_cast<int>(node->m_pLeft->m_nType) : -1;
  int right = node->m_pRight ? static_cast<int>(node->m_pRight->m_nType) : -1;
  return TypeMatch(static_cast<int>(node->m_nKind), left, right, atParse);
}

// ---- tokenizer --------------------------------------------------------------

int CExpressBase::GetSymbol(const char*& cursor, CString& token, int stringMode) {
  token.Empty();
  if (!cursor) return 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(cursor);
  if (stringMode) {
    // Up to the closing quote (left for the next token) or the end.
    std::string text;
    // With the cursor just behind the opening quote, it\'s' yields the text it's and leaves the
    // cursor on the closing quote. A backslash before anything else is kept as an ordinary byte.
    // Text without a closing quote still returns 1; DealWithFactor notices when it asks for the
    // quote.
    while (*p && *p != '\'') {
      if (*p == '\\' && p[1] == '\'') {
        text += '\'';
        p += 2;
      } else if (*p >= 0x80 && p[1]) {
        // Both bytes of a GBK character are copied together because the second may equal a
        // backslash, which would otherwise be taken as escaping a following quote. The p[1] test
        // keeps a lone lead byte at the end from carrying p past the terminator.
        text += static_cast<char>(p[0]);
        text += static_cast<char>(p[1]);
        p += 2;
      } else {
        text += static_cast<char>(*p++);
      }
    }
    token = CString(text.data(), static_cast<int>(text.size()));
    cursor = reinterpret_cast<const char*>(p);
    return 1;
  }
  while (IsBlank(*p)) ++p;
  // Skipped blanks are committed before the token is read. UngetSymbol, which steps back by the
  // token's length, thus lands on the token's first byte, and an error position points at a real
  // byte instead of a blank.
  cursor = reinterpret_cast<const char*>(p);
  const BYTE* start = p;
  // Must precede the strchr test, since strchr also finds the terminating zero and would let p run
  // past the end of the text.
  if (!*p) return 0;
  if (strchr("'()*+,-/;=", *p)) {
    ++p;
  } else if (*p == '<') {
    ++p;
    // The longer operator wins, so "<=" is one token, while "< =" with a blank between gives two
    // and fails to parse as a comparison.
    if (*p == '=' || *p == '>') ++p;
  } else if (*p == '>') {
    ++p;
    if (*p == '=') ++p;
  } else if (IsDigit(*p)) {
    while (IsDigit(*p) || *p == '.') ++p;
  } else if (IsLetter(*p) || *p == '_') {
    // The second byte of a pair can be an ASCII value that IsSymbolChar refuses, so testing it on
    // its own could split a name in the middle of a character.
    while (*p && (IsSymbolChar(*p))) {
      if (*p >= 0x80 && p[1]) ++p;  // the second byte of a two-byte character
      ++p;
    }
  } else {
    // The same answer as at the end of the text; Analyse tells the two apart by checking whether
    // the cursor stands on a zero byte.
    return 0;
  }
  token = CString(reinterpret_cast<const char*>(start), static_cast<int>(p - start));
  cursor = reinterpret_cast<const char*>(p);
  // Turns "and" into "AND" so that the exact lookup in GetOprType finds it. Other names keep their
  // spelling here and are folded in DealWithFactor.
  if (IsLetter(*start) && IsReserved(token)) token.MakeUpper();
  return 1;
}

// ---- grammar ----------------------------------------------------------------

int CExpressBase::Analyse(const char* text, CExpressError* error) {
  // Takes the message when the caller passes no error object, so the grammar functions can write
  // through the pointer without testing it.
  CExpressError local;
  if (!error) error = &local;
  if (!text) text = "";
  const char* cursor = text;
  int ok = 0;
  // Reset on each call because an allocation failure inside DealWithFactor leaves by exception and
  // skips the matching decrement.
  m_nNesting = 0;
  try {
    if (!m_pRoot) {
      m_pRoot = NewNode(EXP_HOLDER);
    } else {
      // A root made beforehand stays; an earlier tree under it goes.
      delete m_pRoot->m_pLeft;
      delete m_pRoot->m_pRight;
      // The pointers are cleared at once, so that a later allocation failure cannot leave the root
      // holding deleted children.
      m_pRoot->m_pLeft = m_pRoot->m_pRight = nullptr;
      m_pRoot->m_nKind = EXP_HOLDER;
      m_pRoot->Undefine();
      // The listed variables lived in the subtrees just deleted; parsing fills the list again from
      // empty.
      m_pVarList = nullptr;
    }
    ok = ParseExpression(cursor, error, m_pRoot);
    if (ok) {
      while (IsBlank(static_cast<BYTE>(*cursor))) ++cursor;
      if (*cursor) {
        // Each level pushes back a token it cannot use and still succeeds, so surplus input shows
        // up only here. In "a b" the cursor returns to b and position 2 is reported; in "a = b =
        // c" the second "=" is left over at position 6.
        error->SetError(MSG_LEFTOVER);
        ok = 0;
      } else if (TreeDepth(m_pRoot) > EXP_MAX_DEPTH) {
        // Operator chains are built by loops and escape the nesting limit, so they are measured
        // afterwards. Each "+" in a+b+c... adds one level to the 5 of a single name: 3995 of them
        // reach 4000 and pass, one more is refused.
        error->SetError(MSG_TOO_DEEP);
        ok = 0;
      }
    }
  } catch (const std::bad_alloc&) {
    error->SetError(DBErrorByNo(DBERROR_MEMORY));
    ok = 0;
  }
  // This is the byte offset where reading stopped, not always the start of the faulty token: after
  // a type mismatch it lies behind the right operand.
  if (!ok) error->m_nPosition = static_cast<int>(cursor - text);
  return ok;
}

// Lowest precedence level, and the pattern for those below it. Each level hangs its result under
// the left child of the holder it was given, copies the result's type up to that holder, and
// pushes back the first token that is not its own for its caller to examine. Parentheses re-enter
// here through DealWithFactor.
int CExpressBase::ParseExpression(const char*& cursor, CExpressError* error,
                                  CExpressNode* holder) {
  holder->m_pLeft = NewNode(EXP_HOLDER);
  if (!ParseComparison(cursor, error, holder->m_pLeft)) return 0;
  CString token;
  while (GetSymbol(cursor, token, 0)) {
    if (!IsLogicOpr(token)) {
      UngetSymbol(cursor, token.GetLength());
      break;
    }
    // Left to right at one precedence: the tree so far becomes the left side.
    CExpressNode* op = NewNode(GetOprType(token));
    // With one precedence, "a OR b AND c" groups as (a OR b) AND c: the finished OR node becomes
    // the left side of the AND.
    op->m_pLeft = holder->m_pLeft;
    // The operator is linked into the tree before the next allocation or early return, so a failed
    // parse leaves no detached node and DeleteAll can free everything.
    holder->m_pLeft = op;
    op->m_pRight = NewNode(EXP_HOLDER);
    if (!ParseComparison(cursor, error, op->m_pRight)) return 0;
    if (!TypeMatch(op, 1)) {
      error->SetError(MSG_TYPE);
      return 0;
    }
    // Marks the result as logical even if both operands were undetermined, so the next pass of the
    // loop checks against a known left type.
    op->m_nType = EXPTYPE_LOGIC;
  }
  holder->m_nType = holder->m_pLeft->m_nType;
  return 1;
}

// Accepts at most one comparison operator; there is an if here, not a loop. Without an operator
// the holder simply takes the type of the simple expression, so a whole expression may also yield
// a number or text.
int CExpressBase::ParseComparison(const char*& cursor, CExpressError* error,
                                  CExpressNode* holder) {
  holder->m_pLeft = NewNode(EXP_HOLDER);
  if (!ParseSimple(cursor, error, holder->m_pLeft)) return 0;
  CString token;
  if (GetSymbol(cursor, token, 0)) {
    if (!IsCompareOpr(token)) {
      UngetSymbol(cursor, token.GetLength());
    } else {
      int code = GetOprType(token);
      CExpressNode* op = NewNode(code);
      op->m_pLeft = holder->m_pLeft;
      holder->m_pLeft = op;
      if (code == EXP_BETWEEN) {
        // "a BETWEEN 1 AND 5" becomes BETWEEN(a, RANGE(1, 5)). Bounds are parsed with ParseSimple,
        // which pushes AND back, so the first AND is consumed here as a separator; a further AND
        // is left to ParseExpression as a logical operator.
        CExpressNode* range = NewNode(EXP_RANGE);
        op->m_pRight = range;
        range->m_pLeft = NewNode(EXP_HOLDER);
        if (!ParseSimple(cursor, error, range->m_pLeft)) return 0;
        if (!GetSymbol(cursor, token, 0) || GetOprType(token) != EXP_AND) {
          error->SetError(MSG_NO_AND);
          return 0;
        }
        range->m_pRight = NewNode(EXP_HOLDER);
        if (!ParseSimple(cursor, error, range->m_pRight)) return 0;
        if (!TypeMatch(range, 1)) {
          error->SetError(MSG_TYPE);
          return 0;
        }
        // The range takes the type of its lower bound so that the check on the BETWEEN node can
        // compare the tested value with the range as if it were one operand.
        range->m_nType = range->m_pLeft->m_nType;
      } else {
        op->m_pRight = NewNode(EXP_HOLDER);
        if (!ParseSimple(cursor, error, op->m_pRight)) return 0;
      }
      if (!TypeMatch(op, 1)) {
        error->SetError(MSG_TYPE);
        return 0;
      }
      op->m_nType = EXPTYPE_LOGIC;
    }
  }
  holder->m_nType = holder->m_pLeft->m_nType;
  return 1;
}

// A sign is allowed only at the start and covers the whole first term: "-a*b + c" is (-(a*b)) + c.
// "a = -b" parses because the right side is a new simple expression, but "a * -b" fails, as a
// factor cannot begin with a sign.
int CExpressBase::ParseSimple(const char*& cursor, CExpressError* error, CExpressNode* holder) {
  CString token;
  if (!GetSymbol(cursor, token, 0)) {
    error->SetError(MSG_NO_OPERAND);
    return 0;
  }
  if (IsSimpleOpr(token)) {
    // A leading sign: a unary node, undetermined until evaluated.
    CExpressNode* sign = NewNode(GetOprType(token));
    holder->m_pLeft = sign;
    sign->m_pLeft = NewNode(EXP_HOLDER);
    if (!GetSymbol(cursor, token, 0)) {
      error->SetError(MSG_NO_FACTOR);
      return 0;
    }
    if (!ParseTerm(token, cursor, error, sign->m_pLeft)) return 0;
    // The sign node has no right child, so the check sees -1 there and takes the unary rule: the
    // operand must be a number or undetermined.
    if (!TypeMatch(sign, 1)) {
      error->SetError(MSG_TYPE);
      return 0;
    }
  } else {
    holder->m_pLeft = NewNode(EXP_HOLDER);
    if (!ParseTerm(token, cursor, error, holder->m_pLeft)) return 0;
  }
  while (GetSymbol(cursor, token, 0)) {
    if (!IsSimpleOpr(token)) {
      UngetSymbol(cursor, token.GetLength());
      break;
    }
    CExpressNode* op = NewNode(GetOprType(token));
    op->m_pLeft = holder->m_pLeft;
    holder->m_pLeft = op;
    op->m_pRight = NewNode(EXP_HOLDER);
    if (!GetSymbol(cursor, token, 0)) {
      error->SetError(MSG_NO_FACTOR);
      return 0;
    }
    if (!ParseTerm(token, cursor, error, op->m_pRight)) return 0;
    if (!TypeMatch(op, 1)) {
      error->SetError(MSG_TYPE);
      return 0;
    }
    // The type comes from the left operand, so a sum whose left side is undetermined, including
    // one that begins with a sign, stays undetermined.
    op->m_nType = op->m_pLeft->m_nType;
  }
  holder->m_nType = holder->m_pLeft->m_nType;
  return 1;
}

// Receives its first token already read, because ParseSimple had to read it to look for a sign.
// Operators group to the left: 8/4/2 is (8/4)/2.
int CExpressBase::ParseTerm(CString& token, const char*& cursor, CExpressError* error,
                            CExpressNode* holder) {
  holder->m_pLeft = NewNode(EXP_HOLDER);
  if (!DealWithFactor(token, cursor, error, holder->m_pLeft)) return 0;
  CString next;
  while (GetSymbol(cursor, next, 0)) {
    if (!IsItemOpr(next)) {
      UngetSymbol(cursor, next.GetLength());
      break;
    }
    CExpressNode* op = NewNode(GetOprType(next));
    op->m_pLeft = holder->m_pLeft;
    holder->m_pLeft = op;
    op->m_pRight = NewNode(EXP_HOLDER);
    if (!GetSymbol(cursor, next, 0)) {
      error->SetError(MSG_NO_FACTOR);
      return 0;
    }
    if (!DealWithFactor(next, cursor, error, op->m_pRight)) return 0;
    if (!TypeMatch(op, 1)) {
      error->SetError(MSG_TYPE);
      return 0;
    }
    // Unlike sums, the type comes from the right operand: an undetermined value times a number
    // counts as a number from here on.
    op->m_nType = op->m_pRight->m_nType;
  }
  holder->m_nType = holder->m_pLeft->m_nType;
  return 1;
}

int CExpressBase::DealWithFactor(CString& token, const char*& cursor, CExpressError* error,
                                 CExpressNode* node) {
  // An empty token gives 0, which matches none of the cases below and ends in the missing-factor
  // error.
  const BYTE first = static_cast<BYTE>(token.IsEmpty() ? 0 : token[0]);
  if (token == "'") {
    CString text;
    // String mode must start directly behind the opening quote, so that leading blanks stay part
    // of the text. It stops only at a quote or at the end, so the next read fails just when the
    // closing quote is absent.
    GetSymbol(cursor, text, 1);
    CString quote;
    if (!GetSymbol(cursor, quote, 0) || quote != "'") {
      error->SetError(MSG_NO_QUOTE);
      return 0;
    }
    node->FormConst(text);
    return 1;
  }
  if (token == "(" || GetOprType(token) == EXP_NOT) {
    // Parentheses and NOT share this limit because both recurse. With 400 open the next one is
    // refused, before the recursion can go deeper.
    if (m_nNesting >= EXP_MAX_NESTING) {
      error->SetError(MSG_TOO_DEEP);
      return 0;
    }
    ++m_nNesting;
    int ok;
    if (token == "(") {
      // The node stays a placeholder and serves as the holder of the inner expression, whose type
      // it receives.
      ok = ParseExpression(cursor, error, node);
      CString close;
      // The closing parenthesis is looked for only after success, so the message of an inner error
      // is not overwritten.
      if (ok && (!GetSymbol(cursor, close, 0) || close != ")")) {
        error->SetError(MSG_NO_PAREN);
        ok = 0;
      }
    } else {
      node->m_nKind = EXP_NOT;
      // NOT takes a single factor and so binds tighter than any comparison: "NOT a = b" reads as
      // (NOT a) = b. Negating a comparison needs parentheses, as in NOT (a = b).
      node->m_pLeft = NewNode(EXP_HOLDER);
      CString next;
      if (!GetSymbol(cursor, next, 0)) {
        error->SetError(MSG_NO_FACTOR);
        ok = 0;
      } else {
        ok = DealWithFactor(next, cursor, error, node->m_pLeft);
      }
      if (ok && !TypeMatch(node, 1)) {
        error->SetError(MSG_TYPE);
        ok = 0;
      }
      node->m_nType = EXPTYPE_LOGIC;
    }
    --m_nNesting;
    return ok;
  }
  if (IsDigit(first)) {
    double value = 0.0;
    const char* begin = token;
    // from_chars ignores the locale, so the decimal mark is a point everywhere.
    std::from_chars(begin, begin + token.GetLength(), value);  // "1.2.3" reads as 1.2
    node->FormConst(value);
    return 1;
  }
  if (IsLetter(first) || first == '_') {
    CString name(token);
    // Names are folded to upper case whatever m_bKeepNameCase says, and the type hook sees the
    // folded form. The flag affects only the SetVarValue lookups.
    name.MakeUpper();
    int type = EXPTYPE_NONE;
    if (!OnGetVarType(name, type)) {
      CString text;
      text.Format("变量[%s]没有定义", static_cast<const char*>(name));
      error->SetError(text);
      return 0;
    }
    node->FormVar(type, name);
    // Each occurrence gets its own node, put at the head, so the list runs backwards through the
    // text: "a + b" lists B, then A.
    node->m_pNextVar = m_pVarList;
    m_pVarList = node;
    return 1;
  }
  error->SetError(MSG_NO_FACTOR);
  return 0;
}

// ---- variables ----------------------------------------------------------------

void CExpressBase::LinkVars(CExpressNode* node, int depth) {
  // Analyse accepts at most 4000 levels, so the limit of 8000 never cuts a tree it accepted; it
  // bounds the recursion on a deeper tree left by a failed parse.
  if (!node || depth >= 2 * EXP_MAX_DEPTH) return;
  if (node->IsVar()) {
    node->m_pNextVar = m_pVarList;
    m_pVarList = node;
  }
  LinkVars(node->m_pLeft, depth + 1);
  LinkVars(node->m_pRight, depth + 1);
}

void CExpressBase::ReLinkAllVar() {
  // Only the head needs clearing, since LinkVars overwrites the link of each variable it adds.
  m_pVarList = nullptr;
  LinkVars(m_pRoot, 0);
}

void CExpressBase::SetVarValue(const char* name, const char* value) {
  CString key(name);
  // Parsed names are stored in upper case, so "price" finds PRICE only when the flag is 0; with
  // the flag set the caller must give the stored spelling. A name that matches nothing is ignored.
  if (!m_bKeepNameCase) key.MakeUpper();
  for (CExpressNode* var = m_pVarList; var; var = var->m_pNextVar)
    if (var->m_strName == key) var->SetString(value);
}

// A whole-number argument selects this overload: passing 5 stores a logical, while 5.0 stores a
// number.
void CExpressBase::SetVarValue(const char* name, int value) {
  CString key(name);
  if (!m_bKeepNameCase) key.MakeUpper();
  for (CExpressNode* var = m_pVarList; var; var = var->m_pNextVar)
    if (var->m_strName == key) var->SetBool(value);
}

void CExpressBase::SetVarValue(const char* name, double value) {
  CString key(name);
  if (!m_bKeepNameCase) key.MakeUpper();
  for (CExpressNode* var = m_pVarList; var; var = var->m_pNextVar)
    if (var->m_strName == key) var->SetNumber(value);
}

// Does not fold case, so a parsed variable must be asked for in upper case. Of several occurrences
// the one nearest the head is returned, which after parsing is the last in the text.
CExpressNode* CExpressBase::GetVar(const char* name) const {
  for (CExpressNode* var = m_pVarList; var; var = var->m_pNextVar)
    if (strcmp(var->m_strName, name ? name : "") == 0) return var;
  return nullptr;
}

void CExpressBase::UndefAllVar() {
  for (CExpressNode* var = m_pVarList; var; var = var->m_pNextVar) var->Undefine();
}

// ---- simple comparisons -----------------------------------------------------

void CExpressBase::FormSimpleExp(const char* name, int op, const char* value) {
  // The tree is built directly, without placeholders and without a TypeMatch check, so the caller
  // must choose an operator that suits a text operand.
  DeleteAll();
  m_pRoot = NewNode(op);
  m_pRoot->m_nType = EXPTYPE_LOGIC;
  m_pRoot->m_pLeft = NewNode(EXP_LEAF);
  m_pRoot->m_pLeft->FormVar(EXPTYPE_TEXT, name);
  m_pRoot->m_pRight = NewNode(EXP_LEAF);
  m_pRoot->m_pRight->FormConst(value ? value : "");
  // The variable leaf becomes the head of the list, which is where SimpleBool puts its value.
  m_pVarList = m_pRoot->m_pLeft;
}

void CExpressBase::FormSimpleExp(const char* name, int op, double value) {
  DeleteAll();
  m_pRoot = NewNode(op);
  m_pRoot->m_nType = EXPTYPE_LOGIC;
  m_pRoot->m_pLeft = NewNode(EXP_LEAF);
  m_pRoot->m_pLeft->FormVar(EXPTYPE_NUMBER, name);
  m_pRoot->m_pRight = NewNode(EXP_LEAF);
  m_pRoot->m_pRight->FormConst(value);
  m_pVarList = m_pRoot->m_pLeft;
}

BOOL CExpressBase::SimpleBool(const char* value) {
  // Without a variable the answer is FALSE. A failed evaluation gives the same answer and its
  // message is dropped, so a caller cannot tell either from a comparison that is false.
  if (!m_pVarList) return FALSE;
  m_pVarList->SetString(value ? value : "");
  return Evaluate(0, nullptr) && GetBool();
}

BOOL CExpressBase::SimpleBool(double value) {
  if (!m_pVarList) return FALSE;
  m_pVarList->SetNumber(value);
  return Evaluate(0, nullptr) && GetBool();
}

// ---- static tests -------------------------------------------------------------

int CExpressBase::IsVar(const char* text) {
  if (!text || !*text) return 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  if (!IsLetter(*p) && *p != '-') return 0;
  for (++p; *p; ++p)
    if (!IsSymbolChar(*p)) return 0;
  return 1;
}

// Tests the characters, not the form: "12" and "1.2.3" both pass, while "-5" does not, the sign
// being an operator in the grammar.
int CExpressBase::IsNumber(const char* text) {
  if (!text || !*text) return 0;
  for (const char* p = text; *p; ++p)
    if (!IsDigit(static_cast<BYTE>(*p)) && *p != '.') return 0;
  return 1;
}

int CExpressBase::MonotoneType(int code) {
  switch (code) {
    case EXP_LT: case EXP_LE:
      return -1;
    case EXP_GT: case EXP_EQ: case EXP_GE: case EXP_BETWEEN:
      return 1;
    default:
      return 0;
  }
}

int CExpressBase::MonotoneType(const CExpressNode* node) {
  if (!node) return 0;
  // NOT over "a < 5" gives -(-1) = 1. Only the direct operand is examined, so a placeholder or a
  // second NOT beneath gives 0; the tree should have been through a prepare pass first.
  if (node->m_nKind == EXP_NOT)
    return node->m_pLeft ? -MonotoneType(static_cast<int>(node->m_pLeft->m_nKind)) : 0;
  return MonotoneType(static_cast<int>(node->m_nKind));
}

CExpressNode* CExpressBase::SimpleVarNode(CExpressNode* node) {
  if (node && node->m_nKind == EXP_NOT) return node->m_pLeft;
  return node;
}

CString CExpressBase::SimpleVarName(CExpressNode* node) {
  CExpressNode* simple = SimpleVarNode(node);
  if (!simple) return CString();
  // Tries the node itself, then its left and right child, so both "A < 5" and "5 < A" give A. It
  // looks no deeper: "A + 1 < 5" gives an empty name.
  if (simple->IsVar()) return simple->m_strName;
  if (simple->m_pLeft && simple->m_pLeft->IsVar()) return simple->m_pLeft->m_strName;
  if (simple->m_pRight && simple->m_pRight->IsVar()) return simple->m_pRight->m_strName;
  return CString();
}
