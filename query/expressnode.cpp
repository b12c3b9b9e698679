// One node of an expression tree: its value, its form as a leaf, and the
// tests the callers use to recognise simple comparisons.
#include "query/expressnode.h"

#include <climits>
#include <cmath>
#include <vector>

IMPLEMENT_DYNAMIC(CExpressNode, CObject)

int ExpressCutToInt(double value) {
  // NaN has to be caught first: every comparison with it is false, so it would slip past both
  // range tests and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return static_cast<int>(value);
}

CExpressNode::CExpressNode()
    : m_nKind(EXP_HOLDER),
      m_nType(EXPTYPE_NONE),
      m_bHasValue(0),
      m_dValue(0.0),
      m_pLeft(nullptr),
      m_pRight(nullptr),
      m_pNextVar(nullptr),
      m_pOwner(nullptr) {}

CExpressNode::~CExpressNode() {
  // Iterative, so that a deep tree costs no stack.
  std::vector<CExpressNode*> pending;
  if (m_pLeft) pending.push_back(m_pLeft);
  if (m_pRight) pending.push_back(m_pRight);
  while (!pending.empty()) {
    CExpressNode* node = pending.back();
    pending.pop_back();
    if (node->m_pLeft) pending.push_back(node->m_pLeft);
    if (node->m_pRight) pending.push_back(node->m_pRight);
    // Both children are already on the list. With the links cleared, the node's own destructor
    // finds no operands, so each node is deleted once and destructors nest only one level deep.
    node->m_pLeft = node->m_pRight = nullptr;
    delete node;
  }
}

CExpressNode& CExpressNode::operator=(const CExpressNode& other) {
  if (this == &other) return *this;
  m_nKind = other.m_nKind;
  m_nType = other.m_nType;
  m_bHasValue = other.m_bHasValue;
  m_strName = other.m_strName;
  m_strValue = other.m_strValue;
  m_dValue = other.m_dValue;
  // Plain pointer copies: until the caller clears them in the source, two nodes hold the same
  // operands and both destructors would delete them.
  m_pLeft = other.m_pLeft;
  m_pRight = other.m_pRight;
  m_pNextVar = other.m_pNextVar;
  return *this;
}

BOOL CExpressNode::IsConst() const {
  // The name alone decides, so a leaf without a name counts as a constant whether or not it holds
  // a value.
  if (m_nKind == EXP_LEAF) return m_strName.IsEmpty();
  // The bounds of a BETWEEN count as one constant when both are constants.
  if (m_nKind == EXP_BETWEEN || m_nKind == EXP_RANGE)
    return m_pLeft && m_pRight && m_pLeft->IsConst() && m_pRight->IsConst();
  return FALSE;
}

BOOL CExpressNode::IsSimpleExp() const {
  if (!m_pLeft || !m_pRight) return FALSE;
  // The swapped order is accepted for IN and NOTIN only. For 5 < X the kind is 0, this test fails,
  // and the last one wants the variable on the left, so the answer is FALSE.
  if ((m_nKind == EXP_IN || m_nKind == EXP_NOTIN) && m_pLeft->IsConst() && m_pRight->IsVar())
    return TRUE;
  // This relies on the six comparison codes being exactly 0 to 5; a new kind must not be numbered
  // among them.
  bool compare = m_nKind <= EXP_GE || m_nKind == EXP_BETWEEN || m_nKind == EXP_IN ||
                 m_nKind == EXP_NOTIN;
  return compare && m_pLeft->IsVar() && m_pRight->IsConst();
}

void CExpressNode::SetBool(BOOL value) {
  m_dValue = value ? 1.0 : 0.0;
  m_nType = EXPTYPE_LOGIC;
  m_bHasValue = 1;
}

void CExpressNode::SetNumber(int value) { SetNumber(static_cast<double>(value)); }

void CExpressNode::SetNumber(double value) {
  m_dValue = value;
  m_nType = EXPTYPE_NUMBER;
  m_bHasValue = 1;
}

void CExpressNode::SetString(const char* value) {
  m_strValue = value;
  m_nType = EXPTYPE_TEXT;
  m_bHasValue = 1;
}

void CExpressNode::AddString(const char* a, const char* b) {
  // The text is joined in a local string first, so either argument may point into this node's own
  // m_strValue.
  CString joined(a);
  joined += b;
  SetString(joined);
}

void CExpressNode::FormVar(int type, const char* name) {
  m_nKind = EXP_LEAF;
  m_nType = static_cast<DWORD>(type);
  m_bHasValue = 0;
  m_strName = name;
  m_strValue.Empty();
  m_dValue = 0.0;
}

void CExpressNode::FormConst(double value) {
  m_nKind = EXP_LEAF;
  // Clearing the name is what makes a former variable leaf a constant for IsVar and IsConst.
  m_strName.Empty();
  SetNumber(value);
}

void CExpressNode::FormConst(const char* value) {
  m_nKind = EXP_LEAF;
  m_strName.Empty();
  SetString(value);
}

int CExpressNode::CopyValue(const CExpressNode* other, CExpressError* error) {
  // Tested before the first assignment, so a failed copy leaves this node's old value whole.
  if (!other || !other->m_bHasValue) {
    if (error) error->SetError("不能对变量求值");
    return 0;
  }
  m_nType = other->m_nType;
  m_bHasValue = other->m_bHasValue;
  m_strValue = other->m_strValue;
  m_dValue = other->m_dValue;
  return 1;
}

void CExpressNode::Undefine() {
  // Kind, name and operands stay, so a variable leaf remains a variable and can be given a new
  // value.
  m_nType = EXPTYPE_NONE;
  m_bHasValue = 0;
  m_dValue = 0.0;
}
