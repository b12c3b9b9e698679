// Expression nodes of the syntax tree and their evaluation: names,
// constants, calls, prefix/postfix steps, unary operators, casts, infix
// operators with short-circuit && and ||, the conditional, assignments and
// comma lists. Each node owns its operands.
#pragma once

#include <vector>

#include "script/engine/environment.h"
#include "script/engine/function.h"

// The value of an expression and the symbol it names (owned by the
// environment), which makes the expression assignable.
struct EvalResult {
  ScriptValue value;
  ScriptSymbol* symbol = nullptr;
};

// Node kinds.
enum ExprKind : int32_t {
  EXPR_IDENTIFIER = 1,
  EXPR_CONSTANT = 2,
  EXPR_CALL = 3,
  EXPR_PRE_INC = 4,
  EXPR_PRE_DEC = 5,
  EXPR_POST_INC = 6,
  EXPR_POST_DEC = 7,
  EXPR_PLUS = 8,
  EXPR_NEGATE = 9,
  EXPR_BIT_NOT = 10,
  EXPR_LOGICAL_NOT = 11,
  EXPR_CAST = 12,
  EXPR_MUL = 13,
  EXPR_DIV,
  EXPR_MOD,
  EXPR_ADD,
  EXPR_SUB,
  EXPR_SHL,
  EXPR_SHR,
  EXPR_LESS,
  EXPR_GREATER,
  EXPR_LESS_EQUAL,
  EXPR_GREATER_EQUAL,
  EXPR_EQUAL,
  EXPR_NOT_EQUAL,
  EXPR_BIT_AND,
  EXPR_BIT_XOR,
  EXPR_BIT_OR,
  EXPR_LOGICAL_AND,
  EXPR_LOGICAL_OR = 30,
  EXPR_CONDITIONAL = 31,
  EXPR_ASSIGN = 32,
  EXPR_MUL_ASSIGN,
  EXPR_DIV_ASSIGN,
  EXPR_MOD_ASSIGN,
  EXPR_ADD_ASSIGN,
  EXPR_SUB_ASSIGN,
  EXPR_SHL_ASSIGN,
  EXPR_SHR_ASSIGN,
  EXPR_AND_ASSIGN,
  EXPR_XOR_ASSIGN,
  EXPR_OR_ASSIGN = 42,
  EXPR_LIST = 43
};

class IdentifierExpr;

// One step of an Integer program: the postfix form of an operator tree
// without effects over Integer names and constants, run over a small stack
// without a call per node.
struct IntegerStep {
  enum Operand : int32_t { FROM_STACK = 0, CONSTANT = 1, NAME = 2 };
  int32_t op;                             // EXPR_IDENTIFIER, EXPR_CONSTANT or an operator
  int32_t value;                          // the constant
  const IdentifierExpr* name = nullptr;  // the name
  // Where an operator's right operand comes from: the stack, or the
  // constant or name of this step (a leaf operand needs no step of its own).
  int32_t operand = FROM_STACK;
  int32_t slot = 0;  // the name's slot
};

// One step of a number program: the postfix form of a tree of names,
// Integer and Float constants, operators and calls of library functions
// with a number form, over Integers and Floats. Any other value met (Null,
// a text, a name that stands for another function) ends the program, and
// the node is evaluated the general way; nothing in such a tree has an
// effect, so nothing is done twice.
struct NumberStep {
  int32_t op;  // EXPR_IDENTIFIER, EXPR_CONSTANT, EXPR_CALL or an operator
  // Where an infix operator's right operand comes from, as in IntegerStep.
  int32_t operand = IntegerStep::FROM_STACK;
  int32_t slot = 0;                       // the name's (or callee's) slot
  const IdentifierExpr* name = nullptr;  // the name or the callee
  ScriptNumber constant{};
  const NumberFunction* function = nullptr;  // a call's
};

// Number programs in use (the default) or every such tree walked node by
// node, which the tests compare.
void SetNumberProgramsEnabled(bool enabled);

class ExprNode : public ScriptItem {
 public:
  explicit ExprNode(int32_t kind) : m_kind(kind) {}
  void Detach() override {}
  void Release() override {}
  // Base evaluation: Null and no symbol.
  virtual EvalResult Evaluate(ScriptEnvironment* env);
  // Evaluates for the effects alone (an expression statement, a loop's
  // step): the same as Evaluate with the result dropped, without copying it.
  virtual void Execute(ScriptEnvironment* env) { Evaluate(env); }
  // The value alone, stored in out (the same as Evaluate's value).
  virtual void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) { out = Evaluate(env).value; }
  // The value as a condition: its ToInteger is not 0.
  virtual bool Test(ScriptEnvironment* env);
  // For a node without effects: true with the value in out when it is an
  // Integer, false otherwise (then the node is evaluated the general way,
  // which is harmless to repeat since it has no effects).
  virtual bool TryInteger(ScriptEnvironment* env, int32_t& out) const {
    (void)env;
    (void)out;
    return false;
  }
  // True when evaluating the node has no effect and reports no run error:
  // names, constants and operators over such nodes.
  bool HasNoEffect() const { return m_noEffect; }
  // The node's Integer program (empty when it has none of its own).
  const std::vector<IntegerStep>& Program() const { return m_program; }
  // The node's number program (empty when it has none of its own).
  const std::vector<NumberStep>& Numbers() const { return m_numbers; }
  // The node's value by its number program; false when it has none or the
  // program met another value (then the node is evaluated the general way).
  bool RunNumbers(ScriptEnvironment* env, ScriptNumber& out) const;

  int32_t GetKind() const { return m_kind; }
  // Height of the subtree: evaluation recurses this deep.
  int32_t GetDepth() const { return m_depth; }

 protected:
  void SetDepthAbove(const ExprNode* a, const ExprNode* b = nullptr, const ExprNode* c = nullptr);

  // Gives the node the Integer program of its operands (taken from them)
  // and its own operator, when the operands allow one and it stays short.
  void BuildIntegerProgram(ExprNode* left, ExprNode* right);
  bool RunIntegerProgram(ScriptEnvironment* env, int32_t& out) const;
  // Gives the node a number program over its operands (the own step last:
  // the node's operator, or a call when function is given), when every
  // operand has a program or is a leaf. It runs where the node's Integer
  // program, if any, met a Float. The operands keep theirs, for when this
  // one meets another value.
  void BuildNumberProgram(const std::vector<ExprNode*>& operands, const NumberFunction* function = nullptr,
                          const IdentifierExpr* callee = nullptr);
  // The value by the number program, in out; false when it has none or it
  // met another value.
  bool RunNumberProgram(ScriptEnvironment* env, ScriptValue& out) const;

  int32_t m_kind;
  int32_t m_depth = 1;
  bool m_noEffect = false;
  std::vector<IntegerStep> m_program;  // empty: evaluated node by node
  std::vector<NumberStep> m_numbers;
};

class IdentifierName;

class IdentifierExpr : public ExprNode {
 public:
  // Takes the token's name (deleted with the node). slot is the number the
  // parser gave the lower-cased name in this tree.
  IdentifierExpr(IdentifierName* name, int32_t slot);
  ~IdentifierExpr() override { IdentifierExpr::Release(); }
  void Detach() override { m_pName = nullptr; }
  void Release() override;
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  bool TryInteger(ScriptEnvironment* env, int32_t& out) const override {
    const ScriptValue* v = Variable(env);
    if (!v || v->Kind() != VK_INTEGER) return false;
    out = v->IntegerValue();
    return true;
  }
  const std::string& GetName() const;
  int32_t GetSlot() const { return m_slot; }
  const std::string& GetKey() const { return m_key; }
  // The symbol of the name in env, or null.
  ScriptSymbol* Lookup(ScriptEnvironment* env) const {
    if (!env || !m_pName) return nullptr;
    return env->SlotSymbol(m_slot, m_key);
  }
  // The variable the name stands for, or null.
  ScriptValue* Variable(ScriptEnvironment* env) const {
    if (!env || !m_pName) return nullptr;
    return env->SlotVariable(m_slot, m_key);
  }

 private:
  IdentifierName* m_pName;
  std::string m_key;  // lower-cased once, for lookups
  int32_t m_slot;
};

class ConstantExpr : public ExprNode {
 public:
  const ScriptValue* GetValue() const { return m_pValue; }
  explicit ConstantExpr(ScriptValue* value) : ExprNode(EXPR_CONSTANT), m_pValue(value) { m_noEffect = true; }
  ~ConstantExpr() override { ConstantExpr::Release(); }
  void Detach() override { m_pValue = nullptr; }
  void Release() override {
    delete m_pValue;
    m_pValue = nullptr;
  }
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  bool TryInteger(ScriptEnvironment*, int32_t& out) const override {
    if (!m_pValue || m_pValue->Kind() != VK_INTEGER) return false;
    out = m_pValue->IntegerValue();
    return true;
  }

 private:
  ScriptValue* m_pValue;
};

// Comma list: flat for a chain of commas; also the argument list of a call.
class ExprList : public ExprNode {
 public:
  // When first is an ExprList its elements are taken over and it is deleted;
  // otherwise first (when given) becomes the first element. Then next, when
  // given, is appended.
  ExprList(ExprNode* first, ExprNode* next);
  ~ExprList() override { ExprList::Release(); }
  void Detach() override { m_elements.clear(); }
  void Release() override;
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void Execute(ScriptEnvironment* env) override;
  const std::vector<ExprNode*>& Elements() const { return m_elements; }

 private:
  std::vector<ExprNode*> m_elements;
};

class CallExpr : public ExprNode {
 public:
  CallExpr(ExprNode* callee, ExprList* arguments);
  ~CallExpr() override { CallExpr::Release(); }
  void Detach() override { m_pCallee = nullptr, m_pArguments = nullptr; }
  void Release() override;
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  void Execute(ScriptEnvironment* env) override;
  // True when the call is made through an argument reader whenever its name
  // still stands for it (see CallInPlace).
  bool HasReader() const { return m_reader && m_numbers.empty() && m_pCallee && m_pArguments; }
  // For a call with a reader: the call over its arguments in place, as the
  // call node makes it, its value in out when wanted. False when the name
  // no longer stands for the reader; then nothing was evaluated.
  bool CallInPlace(ScriptEnvironment* env, ScriptValue* out);
  // For a call of the code runner's reader over a name and a share constant
  // that is not Null and not 0 (no third argument): the code text when the
  // call runs one in env's own table as CallInPlace would (its name still
  // stands for the reader, the name's value is a String); else null.
  // slots: env's name slots in use. Reads only.
  inline __attribute__((always_inline)) const std::string* CodeRunText(ScriptEnvironment* env,
                                                                       NameSlot* slots) const;
  // For a call with a reader: the call made through the reader's direct
  // form (see DefineValueForm) when it has one, its name still stands for
  // the reader, every argument is a name with a variable or a constant, and
  // out (null: the value is not wanted) is none of them. False when not
  // made; then nothing was evaluated.
  inline __attribute__((always_inline)) bool CallForm(ScriptEnvironment* env, ScriptValue* out) const;
  // The reader has a direct form (which CallForm uses when it can).
  bool HasForm() const { return m_valueForm != nullptr; }

 private:
  // The call itself, for Evaluate, EvaluateInto and Execute; its value in
  // out, when wanted (out not null).
  void Call(ScriptEnvironment* env, ScriptValue* out);
  // The call of an argument reader (see DefineArgumentReader) over the
  // arguments in place; false when the shape does not allow it.
  bool CallReader(ScriptEnvironment* env, ScriptSymbol* symbol, ScriptValue* out);
  // The reader's call itself, its name checked.
  void CallReaderNow(ScriptEnvironment* env, ScriptValue* out);
  // The same with values made for arguments that need them (another node,
  // a missing name, a Null constant).
  __attribute__((noinline)) void CallReaderMaking(ScriptEnvironment* env, ScriptValue* out);
  // The call over copies of the arguments (its own frame, which the calls
  // above do not set up).
  __attribute__((noinline)) void CallWithCopies(ScriptEnvironment* env, ScriptSymbol* symbol, ScriptValue& out);

  ExprNode* m_pCallee;
  ExprList* m_pArguments;
  // The reader the callee's name was recorded for, when no argument has an
  // effect (so none can change another before the call).
  BuiltinFunction m_reader = nullptr;
  ValueForm m_valueForm = nullptr;  // the reader's direct form, if any
  // For a reader: the callee's and the arguments' names laid out in the
  // node, so a call reads no other node for its names and constants.
  struct ReaderArgument {
    int32_t kind;                        // EXPR_IDENTIFIER, EXPR_CONSTANT, or 0: another node
    int32_t slot;                        // a name's
    const std::string* key;              // a name's
    const ScriptValue* constant;         // a constant's value (null: Null)
    ExprNode* node;                      // another node, evaluated
  };
  ReaderArgument m_readerArguments[4];   // READER_ARGUMENTS
  int32_t m_readerCount = 0;             // the number of arguments
  bool m_plainArguments = false;         // every argument a name or a constant
  int32_t m_calleeSlot = 0;
  const std::string* m_calleeKey = nullptr;
  bool m_codeRun = false;  // the shape CodeRunText looks at
};

inline const std::string* CallExpr::CodeRunText(ScriptEnvironment* env, NameSlot* slots) const {
  if (!m_codeRun) return nullptr;
  NameSlot& callee = slots[m_calleeSlot];
  if (callee.generation != env->GetGeneration()) env->RefreshSlot(callee, *m_calleeKey);
  if (callee.builtin != m_reader) return nullptr;
  const ReaderArgument& a = m_readerArguments[0];
  const ScriptValue* code = env->SlotVariable(slots[a.slot], *a.key);
  return code && code->Kind() == VK_STRING ? &code->Text() : nullptr;
}

inline bool CallExpr::CallForm(ScriptEnvironment* env, ScriptValue* out) const {
  if (!m_valueForm || !m_plainArguments) return false;
  NameSlot* slots = env->GetNameSlots();
  if (!slots) return false;
  NameSlot& callee = slots[m_calleeSlot];
  if (callee.generation != env->GetGeneration()) env->RefreshSlot(callee, *m_calleeKey);
  if (callee.builtin != m_reader) return false;
  auto argument = [env, slots](const ReaderArgument& a) __attribute__((always_inline)) {
    return a.kind == EXPR_IDENTIFIER ? env->SlotVariable(slots[a.slot], *a.key)
                                     : const_cast<ScriptValue*>(a.constant);  // only read
  };
  ScriptValue* pointers[sizeof m_readerArguments / sizeof m_readerArguments[0]];
  int count = m_readerCount;
  if (count == 1) {  // the commonest, unrolled
    pointers[0] = argument(m_readerArguments[0]);
    if (!pointers[0] || pointers[0] == out) return false;
  } else if (count == 2) {
    pointers[0] = argument(m_readerArguments[0]);
    pointers[1] = argument(m_readerArguments[1]);
    if (!pointers[0] || !pointers[1] || pointers[0] == out || pointers[1] == out) return false;
  } else {
    for (int i = 0; i < count; ++i) {
      ScriptValue* v = argument(m_readerArguments[i]);
      if (!v || v == out) return false;
      pointers[i] = v;
    }
  }
  return m_valueForm(pointers, count, out);
}

// Nodes of one operand: prefix and postfix steps, unary operators, casts.
class OneOperandExpr : public ExprNode {
 public:
  OneOperandExpr(int32_t kind, ExprNode* operand) : ExprNode(kind), m_pOperand(operand) { SetDepthAbove(operand); }
  ~OneOperandExpr() override { OneOperandExpr::Release(); }
  void Detach() override { m_pOperand = nullptr; }
  void Release() override {
    delete m_pOperand;
    m_pOperand = nullptr;
  }
  ExprNode* Operand() const { return m_pOperand; }

 protected:
  ExprNode* m_pOperand;
};

class PrefixExpr : public OneOperandExpr {
 public:
  PrefixExpr(int32_t kind, ExprNode* operand) : OneOperandExpr(kind, operand) {}
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void Execute(ScriptEnvironment* env) override;
};

class PostfixExpr : public OneOperandExpr {
 public:
  PostfixExpr(int32_t kind, ExprNode* operand) : OneOperandExpr(kind, operand) {}
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  // As Evaluate without keeping the old value.
  void Execute(ScriptEnvironment* env) override;
};

class UnaryExpr : public OneOperandExpr {
 public:
  UnaryExpr(int32_t kind, ExprNode* operand) : OneOperandExpr(kind, operand) {
    m_noEffect = operand && operand->HasNoEffect();
    if (m_noEffect) BuildIntegerProgram(operand, nullptr);
    if (operand) BuildNumberProgram({operand});
  }
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  bool TryInteger(ScriptEnvironment* env, int32_t& out) const override;
};

class CastExpr : public OneOperandExpr {
 public:
  CastExpr(int32_t targetKind, ExprNode* operand) : OneOperandExpr(EXPR_CAST, operand), m_target(targetKind) {}
  EvalResult Evaluate(ScriptEnvironment* env) override;

 private:
  int32_t m_target;
};

// Nodes of two operands: infix operators and assignments.
class TwoOperandExpr : public ExprNode {
 public:
  TwoOperandExpr(int32_t kind, ExprNode* left, ExprNode* right) : ExprNode(kind), m_pLeft(left), m_pRight(right) {
    SetDepthAbove(left, right);
  }
  ~TwoOperandExpr() override { TwoOperandExpr::Release(); }
  void Detach() override { m_pLeft = nullptr, m_pRight = nullptr; }
  void Release() override {
    delete m_pLeft;
    delete m_pRight;
    Detach();
  }
  ExprNode* Left() const { return m_pLeft; }
  ExprNode* Right() const { return m_pRight; }

 protected:
  ExprNode* m_pLeft;
  ExprNode* m_pRight;
};

class InfixExpr : public TwoOperandExpr {
 public:
  InfixExpr(int32_t kind, ExprNode* left, ExprNode* right) : TwoOperandExpr(kind, left, right) {
    m_noEffect = left && right && left->HasNoEffect() && right->HasNoEffect();
    if (m_noEffect) BuildIntegerProgram(left, right);
    m_mayBeInteger = !NonIntegerConstant(left) && !NonIntegerConstant(right);
    m_textSum = kind == EXPR_ADD && left && right && IsLeaf(left) && IsLeaf(right) &&
                (TextConstant(left) || TextConstant(right));
    if (left && right) BuildNumberProgram({left, right});
  }
  bool TryInteger(ScriptEnvironment* env, int32_t& out) const override;
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;
  bool Test(ScriptEnvironment* env) override;
  void Execute(ScriptEnvironment* env) override;

 private:
  static bool NonIntegerConstant(const ExprNode* node) {
    if (!node || node->GetKind() != EXPR_CONSTANT) return false;
    const ScriptValue* v = static_cast<const ConstantExpr*>(node)->GetValue();
    return !v || v->Kind() != VK_INTEGER;
  }
  static bool IsLeaf(const ExprNode* node) {
    return node->GetKind() == EXPR_IDENTIFIER || node->GetKind() == EXPR_CONSTANT;
  }
  static bool TextConstant(const ExprNode* node) {
    if (node->GetKind() != EXPR_CONSTANT) return false;
    const ScriptValue* v = static_cast<const ConstantExpr*>(node)->GetValue();
    return v && v->Kind() == VK_STRING;
  }
  // False when an operand is a constant that is not an Integer (0.5, a
  // text): the Integer short way cannot apply and is not tried.
  bool m_mayBeInteger = true;
  // A + of a text constant and a name or constant ("k" + i): always a text
  // sum while the name stands for a variable holding a scalar.
  bool m_textSum = false;
};

class ConditionalExpr : public ExprNode {
 public:
  ConditionalExpr(ExprNode* condition, ExprNode* then, ExprNode* otherwise);
  ~ConditionalExpr() override { ConditionalExpr::Release(); }
  void Detach() override { m_pCondition = m_pThen = m_pElse = nullptr; }
  void Release() override;
  EvalResult Evaluate(ScriptEnvironment* env) override;

 private:
  ExprNode* m_pCondition;
  ExprNode* m_pThen;
  ExprNode* m_pElse;
};

class AssignExpr : public TwoOperandExpr {
 public:
  AssignExpr(int32_t kind, ExprNode* left, ExprNode* right) : TwoOperandExpr(kind, left, right) {}
  EvalResult Evaluate(ScriptEnvironment* env) override;
  void Execute(ScriptEnvironment* env) override { Assign(env, nullptr); }
  void EvaluateInto(ScriptEnvironment* env, ScriptValue& out) override;

 private:
  // The assignment: the symbol assigned, its value stored in valueOut when given.
  ScriptSymbol* Assign(ScriptEnvironment* env, ScriptValue* valueOut);
};

// Shortcuts of the statement executor for the commonest loop pieces; each
// gives false when its shape or the values do not fit, and the caller then
// evaluates the node the general way.

// The Integer of a name or a constant, without a call.
inline __attribute__((always_inline)) bool LeafInteger(const ExprNode* node, ScriptEnvironment* env, int32_t& out) {
  const ScriptValue* v;
  if (node->GetKind() == EXPR_IDENTIFIER)
    v = static_cast<const IdentifierExpr*>(node)->Variable(env);
  else if (node->GetKind() == EXPR_CONSTANT)
    v = static_cast<const ConstantExpr*>(node)->GetValue();
  else
    return false;
  if (!v || v->Kind() != VK_INTEGER) return false;
  out = v->IntegerValue();
  return true;
}

// An infix operator (from * to ||) over two Integers with an Integer result; false when
// the result is not one (division by 0 gives Null) or for another operator.
inline bool IntegerOperator(int32_t kind, int32_t a, int32_t b, int32_t& out) {
  switch (kind) {
    case EXPR_MUL: out = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); return true;
    case EXPR_DIV:
      if (b == 0) return false;
      out = b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
      return true;
    case EXPR_MOD:
      if (b == 0) return false;
      out = b == -1 ? 0 : a % b;
      return true;
    case EXPR_ADD: out = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); return true;
    case EXPR_SUB: out = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); return true;
    case EXPR_SHL: out = static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u)); return true;
    case EXPR_SHR: out = a >> (static_cast<uint32_t>(b) & 31u); return true;
    case EXPR_LESS: out = a < b; return true;
    case EXPR_GREATER: out = a > b; return true;
    case EXPR_LESS_EQUAL: out = a <= b; return true;
    case EXPR_GREATER_EQUAL: out = a >= b; return true;
    case EXPR_EQUAL: out = a == b; return true;
    case EXPR_NOT_EQUAL: out = a != b; return true;
    case EXPR_BIT_AND: out = a & b; return true;
    case EXPR_BIT_XOR: out = a ^ b; return true;
    case EXPR_BIT_OR: out = a | b; return true;
    case EXPR_LOGICAL_AND: out = a != 0 && b != 0; return true;
    case EXPR_LOGICAL_OR: out = a != 0 || b != 0; return true;
    default: return false;
  }
}

// A comparison of two Integer names or constants ("i < n").
inline __attribute__((always_inline)) bool QuickComparison(const ExprNode* e, ScriptEnvironment* env, bool& truth) {
  int32_t kind = e->GetKind();
  if (kind < EXPR_LESS || kind > EXPR_NOT_EQUAL) return false;
  auto* infix = static_cast<const TwoOperandExpr*>(e);
  int32_t a, b;
  if (!infix->Left() || !infix->Right() || !LeafInteger(infix->Left(), env, a) || !LeafInteger(infix->Right(), env, b))
    return false;
  switch (kind) {
    case EXPR_LESS: truth = a < b; break;
    case EXPR_GREATER: truth = a > b; break;
    case EXPR_LESS_EQUAL: truth = a <= b; break;
    case EXPR_GREATER_EQUAL: truth = a >= b; break;
    case EXPR_EQUAL: truth = a == b; break;
    default: truth = a != b; break;
  }
  return true;
}

// A step of an Integer variable ("i++", "--i") whose value is not wanted.
inline __attribute__((always_inline)) bool QuickStep(const ExprNode* e, ScriptEnvironment* env) {
  int32_t kind = e->GetKind();
  if (kind < EXPR_PRE_INC || kind > EXPR_POST_DEC) return false;
  const ExprNode* operand = static_cast<const OneOperandExpr*>(e)->Operand();
  if (!operand || operand->GetKind() != EXPR_IDENTIFIER) return false;
  ScriptValue* v = static_cast<const IdentifierExpr*>(operand)->Variable(env);
  if (!v || v->Kind() != VK_INTEGER) return false;
  if (kind == EXPR_PRE_INC || kind == EXPR_POST_INC)
    v->Increment();
  else
    v->Decrement();
  return true;
}

// An assignment of an Integer tree without effects to an existing name
// ("s += i * j"), done when the values allow it.
bool QuickAssign(const ExprNode* e, ScriptEnvironment* env);

// The operators over operand values already evaluated (in the order the
// nodes evaluate them), for the flat code of loops and programs:
// an infix operator from * to | (leftTemp: left when it is the caller's own
// copy, which may be taken; else null); a comparison as a condition; a
// compound assignment into an existing variable.
void InfixValues(int32_t kind, const ScriptValue& left, ScriptValue* leftTemp, const ScriptValue& right,
                 ScriptValue& out);
bool ComparisonTruth(int32_t kind, const ScriptValue& left, const ScriptValue& right);
void CompoundAssign(int32_t kind, ScriptValue& variable, const ScriptValue& right);

// Runs an Integer program whose name steps carry the tree's slots (as a
// node's own program does). False as RunIntegerProgram gives it.
bool RunIntegerSlotSteps(const std::vector<IntegerStep>& steps, ScriptEnvironment* env, int32_t& out);

// Runs an Integer program whose name steps carry, in place of the tree's
// slot, an index into variables (null: no such variable). False as
// RunIntegerProgram gives it.
bool RunIntegerSteps(const std::vector<IntegerStep>& steps, ScriptValue* const* variables, int32_t& out);

// The Integer n assigned to the variable by the assignment kind (plain or
// compound), as the assignment gives it for an Integer right side; false
// when a compound assignment meets a variable that is not an Integer.
bool AssignInteger(int32_t kind, ScriptValue& variable, int32_t n);
