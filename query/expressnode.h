// CExpressError, the error of an expression analysis (a GBK message and a
// byte position), and CExpressNode, one typed node of an expression tree.
// Owns no stored format.
#pragma once

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CExpressBase;

// Node kinds: the operator codes (also what GetOprType answers for a token)
// and the structural kinds of the tree.
enum {
  EXP_LT = 0,
  EXP_GT = 1,
  EXP_EQ = 2,
  EXP_NE = 3,
  EXP_LE = 4,
  EXP_GE = 5,
  EXP_ADD = 6,
  EXP_SUB = 7,
  EXP_OR = 8,
  EXP_MUL = 9,
  EXP_DIVIDE = 10,
  EXP_DIV = 11,
  EXP_MOD = 12,
  EXP_AND = 13,
  EXP_NOT = 14,
  EXP_BETWEEN = 15,
  EXP_PREV = 16,
  EXP_IN = 17,
  EXP_POST = 18,
  EXP_SORTBY = 19,
  EXP_HOLDER = 20,  // placeholder of the parser; code of every unknown token
  EXP_LEAF = 21,    // variable (named) or constant (unnamed)
  EXP_RANGE = 22,   // bounds of BETWEEN: first operand low, second high
  EXP_NOTIN = 33,
  EXP_TOKEN = 255   // "(", ")" and "'": tokens only
};

// Value types of a node.
enum { EXPTYPE_NONE = 0, EXPTYPE_TEXT = 1, EXPTYPE_NUMBER = 2, EXPTYPE_LOGIC = 3 };

class CExpressError : public CObject {
 public:
  CExpressError() : m_nPosition(0) {}
  // Replaces the message; the position stays.
  void SetError(const char* text) { m_strMessage = text; }
  const CString& GetMessage() const { return m_strMessage; }
  int GetPosition() const { return m_nPosition; }

  CString m_strMessage;  // empty until an error is set
  int m_nPosition;       // byte offset where analysis stopped (after a failed Analyse)
};

// A number cut toward zero to 32 bits. Values outside the 32-bit range take
// the nearest end and NaN gives 0, so no value is undefined to convert.
int ExpressCutToInt(double value);

class CExpressNode : public CObject {
  DECLARE_DYNAMIC(CExpressNode)
 public:
  CExpressNode();
  // Deletes both operand subtrees.
  ~CExpressNode() override;
  // Copies kind, type, has-value, name, text, number, both operand pointers
  // and the variable link; the owner stays. Ownership of the operands moves
  // with the pointers: the caller clears them in the source.
  CExpressNode& operator=(const CExpressNode& other);
  CExpressNode(const CExpressNode&) = delete;

  BOOL IsVar() const { return m_nKind == EXP_LEAF && !m_strName.IsEmpty(); }
  // A constant leaf, or a BETWEEN or range node whose two operands are
  // constants.
  BOOL IsConst() const;
  // IN or NOTIN with a constant first and a variable second operand, or a
  // comparison (0-5, BETWEEN, IN, NOTIN) of a variable with a constant.
  BOOL IsSimpleExp() const;

  // A logical value is the number cut toward zero.
  int GetNumber() const { return ExpressCutToInt(m_dValue); }
  BOOL GetBool() const { return GetNumber() != 0; }
  double GetFloat() const { return m_dValue; }
  const CString& GetString() const { return m_strValue; }

  // Each stores a value, sets the type (3, 2, 1) and marks the node valued.
  void SetBool(BOOL value);
  void SetNumber(int value);
  void SetNumber(double value);
  void SetString(const char* value);
  void AddString(const char* a, const char* b);

  // A variable leaf of the type without value.
  void FormVar(int type, const char* name);
  // A constant leaf with its value.
  void FormConst(double value);
  void FormConst(const char* value);
  // Copies type, has-value, text and number; 0 with "不能对变量求值" when
  // the other node has no value.
  int CopyValue(const CExpressNode* other, CExpressError* error);
  // Clears the value: type undetermined, no value, number 0.
  void Undefine();

  DWORD m_nKind;
  DWORD m_nType;
  int m_bHasValue;
  CString m_strName;   // upper-case name of a variable leaf
  CString m_strValue;
  double m_dValue;
  CExpressNode* m_pLeft;   // owned
  CExpressNode* m_pRight;  // owned
  CExpressNode* m_pNextVar;  // variable list link; not owned
  CExpressBase* m_pOwner;
};
