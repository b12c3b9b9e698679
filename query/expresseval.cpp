// Evaluation of expression trees: the prepare pass that removes the parser's
// placeholders, the value computation of every operator, the width-limited
// wildcard comparison of index keys, and the push-down of NOT.
#include "query/expressbase.h"

#include <climits>
#include <cstring>
#include <new>

#include "dbcore/base/dberror.h"
#include "dbcore/util/pattern.h"

// Holds the settings of a width-limited comparison for one evaluation. Walk hands the pointer down
// unchanged to every Compute call, and a null pointer selects plain byte order.
struct CExpressBase::TextCompare {
  int width;
  int caseSensitive;
};

namespace {

const char MSG_TYPE[] = "类型不匹配";
const char MSG_ZERO[] = "除数不能为0";
const char MSG_UNKNOWN_KEYWORD[] = "存在没有定义的关键字";
const char MSG_NO_VALUE[] = "不能对变量求值";
const char MSG_TOO_DEEP[] = "表达式嵌套太深";

// Below zero when a orders before b. With a pattern form, a is cut to the
// width and b is the pattern; the matcher answers pattern minus text, so
// its sign is turned round.
// exForm is null for plain byte order, else {width, caseSensitive}.
int CompareTexts(const CString& a, const CString& b, const int* exForm) {
  if (!exForm) return strcmp(a, b);
  return -CompareByBytes(b, a, exForm[1], exForm[0]);
}

// Compares directly instead of going through a three-way sign, so a NaN operand gives 1 for <> and
// 0 for the other five. The default branch is >=.
int CompareNumbers(double a, double b, int kind) {
  switch (kind) {
    case EXP_LT: return a < b;
    case EXP_GT: return a > b;
    case EXP_EQ: return a == b;
    case EXP_NE: return a != b;
    case EXP_LE: return a <= b;
    default: return a >= b;
  }
}

// Turns a three-way result into the answer for one operator; cmp is tested against zero alone, so
// its size does not matter.
int CompareResult(int cmp, int kind) {
  switch (kind) {
    case EXP_LT: return cmp < 0;
    case EXP_GT: return cmp > 0;
    case EXP_EQ: return cmp == 0;
    case EXP_NE: return cmp != 0;
    case EXP_LE: return cmp <= 0;
    default: return cmp >= 0;
  }
}

// The length test runs first, so the pointer never starts before the text. With "xab" and "ab" the
// two bytes from offset 1 are compared; an empty tail matches every text.
bool EndsWith(const CString& text, const CString& tail) {
  int n = text.GetLength(), m = tail.GetLength();
  return m <= n && memcmp(static_cast<const char*>(text) + (n - m), tail, m) == 0;
}

// Gives the logical complement, not the mirrored operator: < becomes >=, not >. The default takes
// every other kind for <>, so callers must pass one of the six comparisons.
int InverseCompare(int kind) {
  switch (kind) {
    case EXP_LT: return EXP_GE;
    case EXP_GE: return EXP_LT;
    case EXP_GT: return EXP_LE;
    case EXP_LE: return EXP_GT;
    case EXP_EQ: return EXP_NE;
    default: return EXP_EQ;  // <>
  }
}

}  // namespace

int CExpressBase::Evaluate(int prepare, CExpressError* error) {
  return EvaluateTree(m_pRoot, prepare, error);
}

int CExpressBase::EvaluateTree(CExpressNode* node, int prepare, CExpressError* error) {
  CExpressError local;
  // From here on error is never null, so Walk and Compute write to it without a check.
  if (!error) error = &local;
  int ok = 0;
  try {
    ok = Walk(node, prepare, error, nullptr, 0);
  } catch (const std::bad_alloc&) {
    // ok is still 0 here, so running out of memory is reported as a failed evaluation.
    error->SetError(DBErrorByNo(DBERROR_MEMORY));
  }
  // A prepare pass moves operands into their placeholders and deletes the old nodes. The variable
  // links are rebuilt even after a failure, because part of the tree may have changed by then.
  if (prepare) ReLinkAllVar();
  return ok;
}

int CExpressBase::EvaluateTreeEx(CExpressNode* node, int prepare, CExpressError* error, int width,
                                 int caseSensitive) {
  CExpressError local;
  if (!error) error = &local;
  // Lives on this stack frame, which outlasts the whole recursion.
  TextCompare ex{width, caseSensitive};
  int ok = 0;
  try {
    ok = Walk(node, prepare, error, &ex, 0);
  } catch (const std::bad_alloc&) {
    error->SetError(DBErrorByNo(DBERROR_MEMORY));
  }
  if (prepare) ReLinkAllVar();
  return ok;
}

// Works bottom-up: operands first, then the node itself. With prepare set it only collapses
// placeholders and computes nothing. The root has depth 0, so a chain of EXP_MAX_DEPTH nodes
// passes and one more fails.
int CExpressBase::Walk(CExpressNode* node, int prepare, CExpressError* error,
                       const TextCompare* ex, int depth) {
  if (!node) {
    error->SetError(MSG_NO_VALUE);
    return 0;
  }
  if (depth >= EXP_MAX_DEPTH) {
    error->SetError(MSG_TOO_DEEP);
    return 0;
  }
  // Both operands, always: no short-circuit.
  for (CExpressNode* operand : {node->m_pLeft, node->m_pRight}) {
    // A missing operand is normal for leaves and unary operators; when values are computed,
    // TypeMatch judges whether the node may lack it.
    if (!operand) continue;
    if (!Walk(operand, prepare, error, ex, depth + 1)) return 0;
    // A successful walk does not prove that there is a value, since Compute returns 1 for a leaf
    // without looking at the flag.
    if (!prepare && !operand->m_bHasValue) {
      error->SetError(MSG_NO_VALUE);
      return 0;
    }
  }
  if (!prepare) {
    // Only a variable without a value is asked for one. This precedes TypeMatch, so the type check
    // sees the node as OnGetVarValue left it.
    if (node->IsVar() && !node->m_bHasValue && !OnGetVarValue(node, error)) return 0;
    if (!TypeMatch(node, 0)) {
      error->SetError(MSG_TYPE);
      return 0;
    }
  }
  if (node->m_nKind == EXP_HOLDER) {
    CExpressNode* operand = node->m_pLeft;
    if (!operand) {
      // An empty placeholder survives the prepare pass and becomes an error only when a value is
      // wanted.
      if (prepare) return 1;
      error->SetError(MSG_NO_VALUE);
      return 0;
    }
    // An unprepared tree can be evaluated too: the placeholder stays and takes over its operand's
    // value.
    if (!prepare) return node->CopyValue(operand, error);
    // The placeholder becomes its operand, which it replaces in the tree.
    *node = *operand;
    // After the copy both nodes point to the same children. Clearing the old pointers keeps the
    // delete from destroying the subtree that node now owns. Nested placeholders collapse in one
    // pass, as the inner one has already been replaced.
    operand->m_pLeft = operand->m_pRight = nullptr;
    delete operand;
    return 1;
  }
  if (prepare) return 1;
  return Compute(node, error, ex);
}

// Derives the node's value from operand values that Walk has already computed; it does not
// recurse. Returns 0 with the error set when no value can be given.
int CExpressBase::Compute(CExpressNode* node, CExpressError* error, const TextCompare* ex) {
  CExpressNode* a = node->m_pLeft;
  CExpressNode* b = node->m_pRight;
  const int kind = static_cast<int>(node->m_nKind);
  const int exForm[2] = {ex ? ex->width : 0, ex ? ex->caseSensitive : 0};
  const int* form = ex ? exForm : nullptr;
  // The type rule has run: operands that it requires are present and typed.
  switch (kind) {
    case EXP_LEAF:
      return 1;
    case EXP_LT: case EXP_GT: case EXP_EQ: case EXP_NE: case EXP_LE: case EXP_GE:
      if (a->m_nType == EXPTYPE_TEXT)
        node->SetBool(CompareResult(CompareTexts(a->m_strValue, b->m_strValue, form), kind));
      else
        node->SetBool(CompareNumbers(a->m_dValue, b->m_dValue, kind));
      return 1;
    case EXP_BETWEEN: {
      // The bounds are read from the children of the EXP_RANGE node on the right. Both ends are
      // included, and bounds in reverse order, such as 5 and 1, simply give false.
      const CExpressNode* low = b->m_pLeft;
      const CExpressNode* high = b->m_pRight;
      if (!low || !high) {
        error->SetError(MSG_TYPE);
        return 0;
      }
      bool inside;
      if (a->m_nType == EXPTYPE_TEXT)
        inside = CompareTexts(a->m_strValue, low->m_strValue, form) >= 0 &&
                 CompareTexts(a->m_strValue, high->m_strValue, form) <= 0;
      else
        inside = a->m_dValue >= low->m_dValue && a->m_dValue <= high->m_dValue;
      node->SetBool(inside);
      return 1;
    }
    case EXP_RANGE:
      // A range has no value of its own. The flag is set so that Walk accepts it as an operand of
      // BETWEEN, and the type of the low bound is passed up.
      node->m_nType = a->m_nType;
      node->m_bHasValue = 1;
      return 1;
    case EXP_PREV:
      // Asks whether the right text begins with the left one: 'AB' PREV 'ABC' is true, the reverse
      // is false. An empty left text compares zero bytes and gives true.
      node->SetBool(strncmp(b->m_strValue, a->m_strValue, a->m_strValue.GetLength()) == 0);
      return 1;
    case EXP_POST:
      node->SetBool(EndsWith(b->m_strValue, a->m_strValue));
      return 1;
    case EXP_IN:
    case EXP_NOTIN: {
      // The left text is searched for in the right one; an empty left text is always found.
      bool found = strstr(b->m_strValue, a->m_strValue) != nullptr;
      node->SetBool(kind == EXP_IN ? found : !found);
      return 1;
    }
    case EXP_ADD:
      // Without a right operand this is the unary plus.
      if (!b)
        node->SetNumber(a->m_dValue);
      else if (a->m_nType == EXPTYPE_TEXT)
        node->AddString(a->m_strValue, b->m_strValue);
      else
        node->SetNumber(a->m_dValue + b->m_dValue);
      return 1;
    case EXP_SUB:
      node->SetNumber(b ? a->m_dValue - b->m_dValue : -a->m_dValue);
      return 1;
    case EXP_MUL:
      node->SetNumber(a->m_dValue * b->m_dValue);
      return 1;
    case EXP_DIVIDE:
    case EXP_DIV:
      // Both operators keep the fraction, so 7 DIV 2 gives 3.5.
      if (b->m_dValue == 0.0) {
        error->SetError(MSG_ZERO);
        return 0;
      }
      node->SetNumber(a->m_dValue / b->m_dValue);
      return 1;
    case EXP_MOD: {
      int dividend = a->GetNumber();
      int divisor = b->GetNumber();
      // The test is made on the converted integer, not on the double that the operand holds.
      if (divisor == 0) {
        error->SetError(MSG_ZERO);
        return 0;
      }
      // INT_MIN % -1 overflows; its remainder is 0.
      node->SetNumber(divisor == -1 ? 0 : dividend % divisor);
      return 1;
    }
    case EXP_AND:
      // The && skips no work, since Walk has computed both sides: a division by zero on the right
      // fails the expression even when the left is false.
      node->SetBool(a->GetBool() && b->GetBool());
      return 1;
    case EXP_OR:
      node->SetBool(a->GetBool() || b->GetBool());
      return 1;
    case EXP_NOT:
      node->SetBool(!a->GetBool());
      return 1;
    default:
      error->SetError(MSG_UNKNOWN_KEYWORD);
      return 0;
  }
}

// ---- negation push-down -------------------------------------------------------

void CExpressBase::OptimizeNot(CExpressNode* node) {
  // Noted before node is overwritten; a null argument stands for the whole tree.
  bool fromRoot = node == nullptr;
  if (fromRoot) node = m_pRoot;
  try {
    PushNot(node, 0);
  } catch (const std::bad_alloc&) {
    // The tree stays a valid (less optimised) tree.
  }
  if (fromRoot) ReLinkAllVar();
}

// Rewrites each node in place before going down, so the parent's pointer stays valid. Past the
// depth limit the NOTs stay where they are, which does not change the value.
void CExpressBase::PushNot(CExpressNode* node, int depth) {
  if (!node || depth >= 2 * EXP_MAX_DEPTH) return;
  // Rewrite here until the node is no NOT that can move further down.
  while (node->m_nKind == EXP_NOT && node->m_pLeft) {
    CExpressNode* inner = node->m_pLeft;
    const DWORD kind = inner->m_nKind;
    // Relies on the six comparisons being the only kinds numbered up to EXP_GE; another kind
    // placed there would be sent to InverseCompare.
    if (kind <= EXP_GE) {
      *node = *inner;
      node->m_nKind = InverseCompare(static_cast<int>(kind));
      inner->m_pLeft = inner->m_pRight = nullptr;
      delete inner;
    } else if (kind == EXP_AND || kind == EXP_OR) {
      // De Morgan: the operator flips, each side gets a NOT of its own.
      CExpressNode* left = NewNode(EXP_NOT);
      CExpressNode* right = NewNode(EXP_NOT);
      left->m_nType = right->m_nType = EXPTYPE_LOGIC;
      // The links change only after both new nodes exist, so a failed allocation leaves the tree
      // as it was.
      left->m_pLeft = inner->m_pLeft;
      right->m_pLeft = inner->m_pRight;
      inner->m_pLeft = left;
      inner->m_pRight = right;
      inner->m_nKind = kind == EXP_AND ? EXP_OR : EXP_AND;
      *node = *inner;
      // The node is now an AND or OR, which ends the loop; the two new NOTs are handled by the
      // recursive calls below.
      inner->m_pLeft = inner->m_pRight = nullptr;
      delete inner;
    } else if (kind == EXP_NOT && inner->m_pLeft) {
      // The node takes the content of the inner operand, which may be a NOT again: NOT NOT NOT (A
      // <> 1) becomes NOT (A <> 1), and the next round makes it A = 1.
      CExpressNode* kept = inner->m_pLeft;
      *node = *kept;
      kept->m_pLeft = kept->m_pRight = nullptr;
      delete inner;  // deletes kept with it, now without operands
    } else {
      break;  // IN, NOTIN, PREV, POST, BETWEEN, leaves: the NOT stays
    }
  }
  PushNot(node->m_pLeft, depth + 1);
  PushNot(node->m_pRight, depth + 1);
}
