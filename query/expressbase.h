// CExpressBase: the expression language of the query layer. A recursive
// descent parser turns GBK text into a tree of typed CExpressNode, checking
// types as it builds; the evaluator walks the tree with variable values that
// a subclass supplies through its hooks. Owns the expression grammar:
//   expression := comparison { ("AND" | "OR") comparison }   (one precedence)
//   comparison := simple [ op simple | "BETWEEN" simple "AND" simple ]
//   simple     := [ "+" | "-" ] term { ("+" | "-") term }
//   term       := factor { ("*" | "/" | "DIV" | "MOD") factor }
//   factor     := "'" text "'" | "(" expression ")" | "NOT" factor | number | name
// with op one of < > = <= >= <> IN PREV POST NOTIN; keywords in any case.
#pragma once

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "query/expressnode.h"

// Deepest tree an expression may build, and the deepest nesting of
// parentheses and NOT: the parser and the evaluator recurse over them.
constexpr int EXP_MAX_DEPTH = 4000;
constexpr int EXP_MAX_NESTING = 400;

class CExpressBase : public CObject {
 public:
  // keepNameCase 0: SetVarValue upper-cases the names it is given, as the
  // parser does with the names of the text.
  explicit CExpressBase(int keepNameCase = 0);
  ~CExpressBase() override;
  CExpressBase(const CExpressBase&) = delete;
  CExpressBase& operator=(const CExpressBase&) = delete;

  // Deletes the whole tree and empties the variable list.
  virtual void DeleteAll();
  // Parses text into the tree under the root placeholder (made when there
  // is none; a tree already under it is deleted). 1 on success;
  // 0 with message and byte position in *error (which may be null), the
  // partial tree left in place for DeleteAll.
  virtual int Analyse(const char* text, CExpressError* error);
  // Evaluates from the root (1 or 0 with the message). With prepare set it
  // only removes the parser's placeholders and rebuilds the variable list.
  virtual int Evaluate(int prepare, CExpressError* error);
  // A new node of this expression; subclasses make their own node class.
  virtual CExpressNode* NewNode(DWORD kind);
  // 1 when word is an entry of the operator table, ignoring case.
  virtual int IsReserved(const char* word);
  // Type of a name met while parsing; 0 rejects the name. The base answers
  // 1 with type 0 (undetermined) for every name.
  virtual int OnGetVarType(const char* name, int& type);
  // Code of a token: byte-exact lookup in the operator table; 20 when absent.
  virtual int GetOprType(const char* token);
  // Asked for a variable without value at evaluation. The base sets
  // "变量[%s]没有定义" and answers 0.
  virtual int OnGetVarValue(CExpressNode* node, CExpressError* error);
  // Operator classes of the grammar, by token.
  virtual int IsLogicOpr(const char* token);    // AND OR
  virtual int IsCompareOpr(const char* token);  // < > = <= >= <> IN PREV POST NOTIN BETWEEN
  virtual int IsSimpleOpr(const char* token);   // + -
  virtual int IsItemOpr(const char* token);     // * / DIV MOD
  // The type rule; left and right are value types, -1 for an absent
  // operand. An undetermined type (0) answers atParse.
  virtual int TypeMatch(int kind, int left, int right, int atParse);
  // Parses one factor whose first token is given into node (a fresh
  // placeholder already in the tree).
  virtual int DealWithFactor(CString& token, const char*& cursor, CExpressError* error,
                             CExpressNode* node);

  int TypeMatch(CExpressNode* node, int atParse);
  int IsMathCompareOpr(const char* token);

  // Evaluates one subtree (1 or 0). A prepare pass also rebuilds the
  // variable list, as placeholders that held variables are gone.
  int EvaluateTree(CExpressNode* node, int prepare, CExpressError* error);
  // As EvaluateTree, but text comparisons (the six comparisons and the
  // bounds of BETWEEN) cut the first text to width bytes and match it
  // against the second as a pattern ("?" one byte, "*" any run), ignoring
  // ASCII case unless caseSensitive is set.
  int EvaluateTreeEx(CExpressNode* node, int prepare, CExpressError* error, int width,
                     int caseSensitive);
  // Pushes NOT down to the comparisons (from the root when node is null),
  // on a prepared tree; rebuilds the variable list when done.
  void OptimizeNot(CExpressNode* node = nullptr);
  // Empties the variable list and lists every variable leaf of the tree.
  void ReLinkAllVar();

  // The tokenizer: 1 with the next token, 0 at the end or at a byte that
  // starts no token (the cursor then stands on it, blanks skipped).
  int GetSymbol(const char*& cursor, CString& token, int stringMode);
  void UngetSymbol(const char*& cursor, int length) { cursor -= length; }

  BOOL IsValid() const { return m_pRoot != nullptr; }
  int GetResultType() const { return m_pRoot ? static_cast<int>(m_pRoot->m_nType) : 0; }
  BOOL IsEvaluate() const { return m_pRoot && m_pRoot->m_bHasValue; }
  CString GetString() const { return m_pRoot ? m_pRoot->GetString() : CString(); }
  double GetFloat() const { return m_pRoot ? m_pRoot->GetFloat() : 0.0; }
  int GetNumber() const { return m_pRoot ? m_pRoot->GetNumber() : 0; }
  BOOL GetBool() const { return m_pRoot && m_pRoot->GetBool(); }
  CExpressNode* GetRoot() const { return m_pRoot; }
  CExpressNode* GetVarList() const { return m_pVarList; }

  // Gives every listed variable of that name the value; the int form
  // stores a logical.
  void SetVarValue(const char* name, const char* value);
  void SetVarValue(const char* name, int value);
  void SetVarValue(const char* name, double value);
  // First listed variable of that name (exact bytes), or null.
  CExpressNode* GetVar(const char* name) const;
  // Clears type, value and number of every listed variable.
  void UndefAllVar();

  // Replaces the tree by "name op value" (variable of type 1 for a text,
  // 2 for a number), the variable being the whole list.
  void FormSimpleExp(const char* name, int op, const char* value);
  void FormSimpleExp(const char* name, int op, double value);
  BOOL IsSimpleExp() const { return m_pRoot && m_pRoot->IsSimpleExp(); }
  // Gives the head of the variable list the value, evaluates and answers
  // the logical result (0 when evaluation fails).
  BOOL SimpleBool(const char* value);
  BOOL SimpleBool(double value);

  static int IsVar(const char* text);
  static int IsNumber(const char* text);
  static int IsLetter(BYTE ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch >= 0x80; }
  static int IsHanzi(BYTE ch) { return ch >= 0x80; }
  static int IsDigit(BYTE ch) { return ch >= '0' && ch <= '9'; }
  static int IsSymbolChar(BYTE ch) { return IsLetter(ch) || IsDigit(ch) || ch == '_'; }
  static int IsBlank(BYTE ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' '; }
  static int IsCompareOpr(int code);  // 0-5, BETWEEN, IN, NOTIN
  static int IsLogicOpr(int code);    // OR, AND
  // -1 for < and <=; 1 for >, =, >= and BETWEEN; else 0.
  static int MonotoneType(int code);
  // A NOT node answers the negated type of its operand's operator.
  static int MonotoneType(const CExpressNode* node);
  // The operand of a NOT node, else the node itself.
  static CExpressNode* SimpleVarNode(CExpressNode* node);
  // The variable named in that simple comparison (the node's own name for a
  // variable leaf); empty when there is none.
  static CString SimpleVarName(CExpressNode* node);

 protected:
  int m_bKeepNameCase;
  CExpressNode* m_pRoot;
  CExpressNode* m_pVarList;

 private:
  struct TextCompare;
  int ParseExpression(const char*& cursor, CExpressError* error, CExpressNode* holder);
  int ParseComparison(const char*& cursor, CExpressError* error, CExpressNode* holder);
  int ParseSimple(const char*& cursor, CExpressError* error, CExpressNode* holder);
  int ParseTerm(CString& token, const char*& cursor, CExpressError* error, CExpressNode* holder);
  // depth counts the nodes above: walks stop at EXP_MAX_DEPTH, so that a
  // tree left by a failed analysis costs no more stack than a good one.
  int Walk(CExpressNode* node, int prepare, CExpressError* error, const TextCompare* ex, int depth);
  int Compute(CExpressNode* node, CExpressError* error, const TextCompare* ex);
  void LinkVars(CExpressNode* node, int depth);
  void PushNot(CExpressNode* node, int depth);

  int m_nNesting;  // parentheses and NOT open while parsing
};
