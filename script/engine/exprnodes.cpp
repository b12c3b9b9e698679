// Expression evaluation: each node evaluates its operands in a fixed order,
// applies one ScriptValue operation and gives back the value with the symbol
// it names. Run errors write a fragment into the page and yield Null.
#include "script/engine/exprnodes.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "script/engine/function.h"
#include "script/engine/scanner.h"

namespace {

// These texts fill the two gaps of the fragment that ReportRunError writes: a WHERE text for the
// place, one of the others for the message. Incrementing an unknown name with m++ joins
// WHERE_POSTFIX and NO_SUCH_VARIABLE, and the evaluation tests compare that page output byte for
// byte, so changing a text here breaks them.
const char* const WHERE_ASSIGN = "赋值表达式";
const char* const WHERE_CALL = "函数调用";
const char* const WHERE_PREFIX = "前缀表达式";
const char* const WHERE_POSTFIX = "后缀表达式";
const char* const NOT_A_VARIABLE = "该标识符不是变量";
const char* const BAD_VARIABLE_NAME = "变量名不合法";
const char* const NO_SUCH_VARIABLE = "变量还未创建";
const char* const NOT_A_FUNCTION = "该标识符不是函数";

// Most arguments a call hands a reader in place.
constexpr size_t READER_ARGUMENTS = 4;

// The symbol an operand names. A plain name is looked up directly, which
// spares copying the variable's value; any other node is evaluated.
inline ScriptSymbol* SymbolOf(ExprNode* node, ScriptEnvironment* env) {
  // A null node gives a null symbol without a run error; reporting is left to the caller. Nodes
  // other than a plain name are evaluated in full, with their effects, and their value is thrown
  // away, so one operand must not be passed here and then evaluated again.
  if (!node) return nullptr;
  if (node->GetKind() == EXPR_IDENTIFIER) return static_cast<IdentifierExpr*>(node)->Lookup(env);
  return node->Evaluate(env).symbol;
}

// The variable an operand names, or null after reporting the missing
// variable as a run error of where. symbolOut, when given, gets the symbol.
ScriptValue* VariableOf(ExprNode* node, ScriptEnvironment* env, const char* where,
                        ScriptSymbol** symbolOut = nullptr) {
  // The short way serves callers that want just the value and skips fetching the symbol. Both ways
  // report the same error, so a caller seeing null must not report again.
  if (!symbolOut && node && node->GetKind() == EXPR_IDENTIFIER) {
    if (ScriptValue* v = static_cast<IdentifierExpr*>(node)->Variable(env)) return v;
    ReportRunError(where, NO_SUCH_VARIABLE, env);
    return nullptr;
  }
  ScriptSymbol* symbol = SymbolOf(node, env);
  // The symbol is handed out even when it is a function or null, so an expression that fails with
  // a run error can still give back what it named.
  if (symbolOut) *symbolOut = symbol;
  if (symbol && symbol->IsVariable()) return symbol->GetVariable();
  ReportRunError(where, NO_SUCH_VARIABLE, env);
  return nullptr;
}

// A plain name or a constant: evaluating it has no effect.
bool IsPure(const ExprNode* node) { return node->GetKind() == EXPR_IDENTIFIER || node->GetKind() == EXPR_CONSTANT; }

// TryInteger of an operand, without a virtual call for names and constants.
inline bool IntegerOperand(const ExprNode* node, ScriptEnvironment* env, int32_t& out) {
  // A missing variable, a constant without a value and a value of another kind all give false,
  // with out untouched and nothing reported. The caller then takes a slower way, which deals with
  // such values.
  const ScriptValue* v;
  if (node->GetKind() == EXPR_IDENTIFIER)
    v = static_cast<const IdentifierExpr*>(node)->Variable(env);
  else if (node->GetKind() == EXPR_CONSTANT)
    v = static_cast<const ConstantExpr*>(node)->GetValue();
  else
    return node->TryInteger(env, out);
  if (!v || v->Kind() != VK_INTEGER) return false;
  out = v->IntegerValue();
  return true;
}

// The value of an operand, read in place for a variable or a constant
// (sparing a copy), else evaluated into temp.
const ScriptValue& OperandValue(ExprNode* node, ScriptEnvironment* env, ScriptValue& temp) {
  // The reference points into the symbol table, into the constant or to temp, so it must not
  // outlive temp and is good only while the variable keeps its value. A caller that still has to
  // run code with effects needs a copy instead.
  if (node->GetKind() == EXPR_CONSTANT) {
    if (const ScriptValue* v = static_cast<ConstantExpr*>(node)->GetValue()) return *v;
  } else if (node->GetKind() == EXPR_IDENTIFIER) {
    if (ScriptValue* v = static_cast<IdentifierExpr*>(node)->Variable(env)) return *v;
    // A name without a variable reads as Null and reports no run error, unlike ++ or a compound
    // assignment on such a name. That is why "a" + nosuch writes nothing in the tests.
    temp.Release();
    return temp;
  }
  node->EvaluateInto(env, temp);
  return temp;
}

// 32-bit wrapping arithmetic without signed overflow.
int32_t Wrap(uint32_t n) { return static_cast<int32_t>(n); }

inline bool IntegerBinary(int32_t kind, int32_t a, int32_t b, int32_t& out) { return IntegerOperator(kind, a, b, out); }

// IntegerOperand, with an infix operator over two leaves done in place (as
// in "n - 1") rather than by its node.
inline __attribute__((always_inline)) bool QuickIntegerOperand(const ExprNode* node, ScriptEnvironment* env,
                                                               int32_t& out) {
  // The range test relies on the infix operator kinds lying side by side from EXPR_MUL to
  // EXPR_BIT_OR in the enumeration. An operator that fails here, such as a division by 0, is tried
  // once more by IntegerOperand, which does no harm because callers pass only operands without
  // effects.
  int32_t kind = node->GetKind();
  if (kind >= EXPR_MUL && kind <= EXPR_BIT_OR) {
    auto* infix = static_cast<const TwoOperandExpr*>(node);
    int32_t a, b;
    if (infix->Left() && infix->Right() && LeafInteger(infix->Left(), env, a) &&
        LeafInteger(infix->Right(), env, b) && IntegerBinary(kind, a, b, out))
      return true;
  }
  return IntegerOperand(node, env, out);
}

// A unary operator over an Integer.
inline bool IntegerUnary(int32_t kind, int32_t& n) {
  // Works in place on n. Negating goes through Wrap, so -2147483648 stays -2147483648 instead of
  // overflowing. RunSteps ignores the result, because its table sends just these four operators
  // here.
  switch (kind) {
    case EXPR_PLUS: return true;
    case EXPR_NEGATE: n = Wrap(0u - static_cast<uint32_t>(n)); return true;
    case EXPR_BIT_NOT: n = ~n; return true;
    case EXPR_LOGICAL_NOT: n = n == 0; return true;
    default: return false;
  }
}

// The dispatch code of a program step.
constexpr int32_t StepCode(int32_t op, int32_t operand) { return op * 4 + operand; }

// Longest Integer program; longer trees are evaluated node by node.
constexpr size_t MAX_PROGRAM = 48;
// A program of one operator runs faster node by node (it is kept for the
// operator above to take).
constexpr size_t SHORT_PROGRAM = 2;

// The number of steps the operand adds to a program, or -1 when it cannot.
int ProgramSize(const ExprNode* node) {
  // A name counts as one step whatever it holds, since its kind is known only at run time; a
  // program meeting a String there gives up. A constant's kind is fixed, so one that is not an
  // Integer rules the program out at parse time.
  if (!node) return -1;
  if (node->GetKind() == EXPR_IDENTIFIER) return 1;
  if (node->GetKind() == EXPR_CONSTANT) {
    const ScriptValue* v = static_cast<const ConstantExpr*>(node)->GetValue();
    return v && v->Kind() == VK_INTEGER ? 1 : -1;
  }
  return -1;
}

// An infix operator over two Integers, as the ScriptValue operators give it
// for that pair of kinds. False for an operator without such a form here.
bool IntegerInfix(int32_t kind, int32_t a, int32_t b, ScriptValue& out) {
  // The operands come by value, so out may be the very variable that a was read from; compound
  // assignments depend on this. True means that the result is in out, which may be Null: dividing
  // by 0 releases out and still returns true.
  switch (kind) {
    case EXPR_MUL: out.SetInteger(Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))); return true;
    case EXPR_DIV:
      if (b == 0)
        out.Release();
      else
        out.SetInteger(b == -1 ? Wrap(0u - static_cast<uint32_t>(a)) : a / b);
      return true;
    case EXPR_MOD:
      if (b == 0)
        out.Release();
      else
        out.SetInteger(b == -1 ? 0 : a % b);
      return true;
    case EXPR_ADD: out.SetInteger(Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b))); return true;
    case EXPR_SUB: out.SetInteger(Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b))); return true;
    // The shift count is cut to its low five bits, as shifting a 32-bit value by 32 or more is
    // undefined in C++. So 1 << 33 shifts by 1 and gives 2.
    case EXPR_SHL: out.SetInteger(Wrap(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u))); return true;
    case EXPR_SHR: out.SetInteger(a >> (static_cast<uint32_t>(b) & 31u)); return true;
    case EXPR_LESS: out.SetInteger(a < b); return true;
    case EXPR_GREATER: out.SetInteger(a > b); return true;
    case EXPR_LESS_EQUAL: out.SetInteger(a <= b); return true;
    case EXPR_GREATER_EQUAL: out.SetInteger(a >= b); return true;
    case EXPR_EQUAL: out.SetInteger(a == b); return true;
    case EXPR_NOT_EQUAL: out.SetInteger(a != b); return true;
    case EXPR_BIT_AND: out.SetInteger(a & b); return true;
    case EXPR_BIT_XOR: out.SetInteger(a ^ b); return true;
    case EXPR_BIT_OR: out.SetInteger(a | b); return true;
    default: return false;
  }
}

// A comparison over two Integers; -1 for another operator.
int IntegerComparison(int32_t kind, int32_t a, int32_t b) {
  switch (kind) {
    case EXPR_LESS: return a < b;
    case EXPR_GREATER: return a > b;
    case EXPR_LESS_EQUAL: return a <= b;
    case EXPR_GREATER_EQUAL: return a >= b;
    case EXPR_EQUAL: return a == b;
    case EXPR_NOT_EQUAL: return a != b;
    default: return -1;
  }
}

// An Integer or a Float as a double.
inline bool NumberOf(const ScriptValue& v, double& out) {
  // Any kind but Float and Integer gives false, so a text made of digits is not taken for a number
  // here; its conversion is left to the ScriptValue operators.
  if (v.Kind() == VK_FLOAT) {
    out = v.FloatValue();
    return true;
  }
  if (v.Kind() == VK_INTEGER) {
    out = v.IntegerValue();
    return true;
  }
  return false;
}

// A comparison over two doubles as the ScriptValue comparisons give it (no
// comparison but != holds for NaN); -1 for another operator.
inline int FloatComparison(int32_t kind, double a, double b) {
  switch (kind) {
    case EXPR_LESS: return a < b;
    case EXPR_GREATER: return a > b;
    case EXPR_LESS_EQUAL: return a <= b;
    case EXPR_GREATER_EQUAL: return a >= b;
    case EXPR_EQUAL: return a == b;
    case EXPR_NOT_EQUAL: return a != b;
    default: return -1;
  }
}

// + - * / and the comparisons over a Float and a Float or an Integer, as the
// ScriptValue operators give them for those kinds. False for other kinds or
// operators.
bool FloatInfix(int32_t kind, const ScriptValue& left, const ScriptValue& right, ScriptValue& out) {
  double a, b;
  // At least one side must be a Float. Two Integers are turned away because their division must
  // stay whole: 7 / 2 is 3, while 7 / 2.0 is 3.5.
  if ((left.Kind() != VK_FLOAT && right.Kind() != VK_FLOAT) || !NumberOf(left, a) || !NumberOf(right, b))
    return false;
  switch (kind) {
    case EXPR_MUL: out.SetFloat(a * b); return true;
    case EXPR_DIV:
      // Division by zero gives Null rather than infinity, just as for Integers; -0.0 equals 0.0
      // and takes this way too.
      if (b == 0.0)
        out.Release();
      else
        out.SetFloat(a / b);
      return true;
    case EXPR_ADD: out.SetFloat(a + b); return true;
    case EXPR_SUB: out.SetFloat(a - b); return true;
    default: {
      // Remainder, shifts and bit operators have no form over doubles here. They reach this
      // default, get -1 from FloatComparison and go on to the general operators.
      int c = FloatComparison(kind, a, b);
      if (c < 0) return false;
      out.SetInteger(c);
      return true;
    }
  }
}

// The infix operator over any two values (not && or ||).
void GeneralInfix(int32_t kind, const ScriptValue& left, const ScriptValue& right, ScriptValue& out) {
  // Comparisons yield the Integers 1 and 0, as the short ways do, so a script sees the same kind
  // of value whichever way was taken.
  auto boolean = [&out](bool b) { out.SetInteger(b ? 1 : 0); };
  switch (kind) {
    case EXPR_MUL: out = left.Mul(right); break;
    case EXPR_DIV: out = left.Div(right); break;
    case EXPR_MOD: out = left.Mod(right); break;
    case EXPR_ADD: left.AddInto(right, out); break;
    case EXPR_SUB: out = left.Sub(right); break;
    case EXPR_SHL: out = left.Shl(right); break;
    case EXPR_SHR: out = left.Shr(right); break;
    case EXPR_LESS: boolean(left.Less(right)); break;
    case EXPR_GREATER: boolean(left.Greater(right)); break;
    case EXPR_LESS_EQUAL: boolean(left.LessEqual(right)); break;
    case EXPR_GREATER_EQUAL: boolean(left.GreaterEqual(right)); break;
    case EXPR_EQUAL: boolean(left.Equal(right)); break;
    case EXPR_NOT_EQUAL: boolean(left.NotEqual(right)); break;
    case EXPR_BIT_AND: out = left.BitAnd(right); break;
    case EXPR_BIT_XOR: out = left.BitXor(right); break;
    case EXPR_BIT_OR: out = left.BitOr(right); break;
    default: out.Release(); break;
  }
}

// The operator of a compound assignment as an infix operator.
int32_t InfixOfAssignment(int32_t kind) {
  // A kind without a counterpart, plain assignment among them, gives 0, which is no infix
  // operator. IntegerInfix then returns false and leaves the variable as it was.
  switch (kind) {
    case EXPR_MUL_ASSIGN: return EXPR_MUL;
    case EXPR_DIV_ASSIGN: return EXPR_DIV;
    case EXPR_MOD_ASSIGN: return EXPR_MOD;
    case EXPR_ADD_ASSIGN: return EXPR_ADD;
    case EXPR_SUB_ASSIGN: return EXPR_SUB;
    case EXPR_SHL_ASSIGN: return EXPR_SHL;
    case EXPR_SHR_ASSIGN: return EXPR_SHR;
    case EXPR_AND_ASSIGN: return EXPR_BIT_AND;
    case EXPR_XOR_ASSIGN: return EXPR_BIT_XOR;
    case EXPR_OR_ASSIGN: return EXPR_BIT_OR;
    default: return 0;
  }
}

}  // namespace

void ExprNode::SetDepthAbove(const ExprNode* a, const ExprNode* b, const ExprNode* c) {
  // The depth is one more than that of the deepest child, and null children are skipped: children
  // of depth 2 and 5 give 6, and no children give 1.
  int32_t d = 0;
  for (const ExprNode* n : {a, b, c})
    if (n) d = std::max(d, n->m_depth);
  m_depth = d + 1;
}

EvalResult ExprNode::Evaluate(ScriptEnvironment*) { return EvalResult(); }

void ExprNode::BuildIntegerProgram(ExprNode* left, ExprNode* right) {
  // A leaf right operand goes into the operator's own step.
  bool rightLeaf = right && ProgramSize(right) > 0;
  // The count starts at 1 for this operator's own step. The whole of this first pass only measures
  // and refuses: once operands start giving up their programs below there must be no way out, or
  // their steps would be lost with no program here to replace them.
  size_t total = 1;
  for (ExprNode* operand : {left, right}) {
    if (!operand || (operand == right && rightLeaf)) continue;
    int leaf = ProgramSize(operand);
    if (leaf > 0)
      total += static_cast<size_t>(leaf);
    else if (!operand->m_program.empty())
      total += operand->m_program.size();
    else
      return;
  }
  if (right && !rightLeaf && right->m_program.empty()) return;
  // The limit also bounds the stack of RunSteps, since one step pushes at most one value and the
  // stack has MAX_PROGRAM places.
  if (total > MAX_PROGRAM) return;
  m_program.reserve(total);
  // Operands are laid down left before right, which leaves the left value under the right one on
  // the stack. For a * 2 + b the node a * 2 already holds "push a" and "mul 2"; both are taken
  // over, and the step "add b" follows, three steps in all.
  for (ExprNode* operand : {left, right}) {
    if (!operand || (operand == right && rightLeaf)) continue;
    if (operand->GetKind() == EXPR_IDENTIFIER) {
      auto* name = static_cast<const IdentifierExpr*>(operand);
      m_program.push_back({EXPR_IDENTIFIER, 0, name, IntegerStep::FROM_STACK, name->GetSlot()});
    } else if (operand->GetKind() == EXPR_CONSTANT) {
      m_program.push_back({EXPR_CONSTANT, static_cast<const ConstantExpr*>(operand)->GetValue()->IntegerValue()});
    } else {
      // The operand's own program is taken: the whole tree runs from here,
      // and the operand is evaluated node by node only when this one is.
      m_program.insert(m_program.end(), operand->m_program.begin(), operand->m_program.end());
      operand->m_program.clear();
      operand->m_program.shrink_to_fit();
    }
  }
  // The step of this operator comes last. Without a leaf on the right its operand keeps the
  // default place, which serves both unary operators and a right value that earlier steps left on
  // the stack.
  IntegerStep own{m_kind, 0};
  if (rightLeaf && right->GetKind() == EXPR_IDENTIFIER) {
    own.operand = IntegerStep::NAME;
    own.name = static_cast<const IdentifierExpr*>(right);
    own.slot = own.name->GetSlot();
  } else if (rightLeaf) {
    own.operand = IntegerStep::CONSTANT;
    own.value = static_cast<const ConstantExpr*>(right)->GetValue()->IntegerValue();
  }
  m_program.push_back(own);
}

namespace {

// Runs the steps of an Integer program; read(step, n) gives a name's Integer.
template <typename Read>
bool RunSteps(const IntegerStep* steps, size_t count, Read read, int32_t& out) {
  // With a = 7 and b = 3, the program for a * 2 + b pushes 7, turns it into 14 and then into 17.
  // Were b a String, read would refuse at the third step and the run would return false, with out
  // unwritten.
  int32_t stack[MAX_PROGRAM];
  size_t depth = 0;
  if (count == 0) return false;
  const IntegerStep* const end = steps + count;
  // One handler per operator and place of its right operand, each ending in
  // its own jump to the next step's handler: a step costs one dispatch that
  // the processor can learn per handler.
#define ROW(OP) &&OP##_stack, &&OP##_constant, &&OP##_name, &&other
#define NONE &&other, &&other, &&other, &&other
  // The table holds label addresses, a GNU extension, indexed by StepCode. Its rows must follow
  // the order of the expression kinds and its columns the order stack, constant, name.
  static void* const HANDLERS[] = {
      NONE,                                              // 0
      &&pushName,  &&other, &&other, &&other,           // EXPR_IDENTIFIER
      &&pushConstant, &&other, &&other, &&other,        // EXPR_CONSTANT
      NONE, NONE, NONE, NONE, NONE,                      // calls, steps
      &&unary, &&other, &&other, &&other,               // EXPR_PLUS
      &&unary, &&other, &&other, &&other,               // EXPR_NEGATE
      &&unary, &&other, &&other, &&other,               // EXPR_BIT_NOT
      &&unary, &&other, &&other, &&other,               // EXPR_LOGICAL_NOT
      NONE,                                              // EXPR_CAST
      ROW(mul), ROW(div), ROW(mod), ROW(add), ROW(sub), ROW(shl), ROW(shr), ROW(less), ROW(greater),
      ROW(lessEqual), ROW(greaterEqual), ROW(equal), ROW(notEqual), ROW(bitAnd), ROW(bitXor), ROW(bitOr),
      ROW(logicalAnd), ROW(logicalOr)};
#undef ROW
#undef NONE
  // This catches a table of the wrong length after a kind is added or removed before
  // EXPR_LOGICAL_OR. It cannot see two rows that changed places, so the order has to be checked by
  // hand.
  static_assert(sizeof HANDLERS / sizeof HANDLERS[0] == StepCode(EXPR_LOGICAL_OR + 1, 0));
#define DISPATCH()                                                            \
  do {                                                                        \
    uint32_t code = static_cast<uint32_t>(StepCode(steps->op, steps->operand)); \
    if (code >= sizeof HANDLERS / sizeof HANDLERS[0]) goto other;             \
    goto* HANDLERS[code];                                                     \
  } while (0)
#define NEXT()                  \
  do {                          \
    if (++steps == end) goto done; \
    DISPATCH();                 \
  } while (0)
// The left operand is a reference to the top of the stack, so APPLY writes the result where the
// next step looks for it. The stack form first takes off the right operand; the other two forms
// leave the depth alone. APPLY may also return false to give up the whole program.
#define STEP_HANDLERS(OP, APPLY)          \
  OP##_stack : {                          \
    int32_t b = stack[--depth];           \
    int32_t& a = stack[depth - 1];        \
    APPLY;                                \
    NEXT();                               \
  }                                       \
  OP##_constant : {                       \
    int32_t b = steps->value;             \
    int32_t& a = stack[depth - 1];        \
    APPLY;                                \
    NEXT();                               \
  }                                       \
  OP##_name : {                           \
    int32_t b;                            \
    if (!read(*steps, b)) return false;   \
    int32_t& a = stack[depth - 1];        \
    APPLY;                                \
    NEXT();                               \
  }
  DISPATCH();
pushName:
  if (!read(*steps, stack[depth])) return false;
  ++depth;
  NEXT();
pushConstant:
  stack[depth++] = steps->value;
  NEXT();
unary:
  IntegerUnary(steps->op, stack[depth - 1]);
  NEXT();
  // The logical operators get both sides already worked out, which is harmless because programs
  // have no effects. If the side that would have been skipped cannot be computed, as in a && 1 / 0
  // with a = 0, the program gives up and the general way then stops after the left side.
  STEP_HANDLERS(mul, a = Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)))
  STEP_HANDLERS(add, a = Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)))
  STEP_HANDLERS(sub, a = Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)))
  STEP_HANDLERS(shl, a = Wrap(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u)))
  STEP_HANDLERS(shr, a = a >> (static_cast<uint32_t>(b) & 31u))
  STEP_HANDLERS(less, a = a < b)
  STEP_HANDLERS(greater, a = a > b)
  STEP_HANDLERS(lessEqual, a = a <= b)
  STEP_HANDLERS(greaterEqual, a = a >= b)
  STEP_HANDLERS(equal, a = a == b)
  STEP_HANDLERS(notEqual, a = a != b)
  STEP_HANDLERS(bitAnd, a = a & b)
  STEP_HANDLERS(bitXor, a = a ^ b)
  STEP_HANDLERS(bitOr, a = a | b)
  STEP_HANDLERS(div, if (b == 0) return false; a = b == -1 ? Wrap(0u - static_cast<uint32_t>(a)) : a / b)
  STEP_HANDLERS(mod, if (b == 0) return false; a = b == -1 ? 0 : a % b)
  STEP_HANDLERS(logicalAnd, a = a != 0 && b != 0)
  STEP_HANDLERS(logicalOr, a = a != 0 || b != 0)
other : {
  // No other step is made; kept for completeness.
  int32_t b;
  if (steps->operand == IntegerStep::FROM_STACK) {
    b = stack[--depth];
  } else if (steps->operand == IntegerStep::CONSTANT) {
    b = steps->value;
  } else if (!read(*steps, b)) {
    return false;
  }
  if (!IntegerBinary(steps->op, stack[depth - 1], b, stack[depth - 1])) return false;
  NEXT();
}
done:
#undef STEP_HANDLERS
#undef NEXT
#undef DISPATCH
  // A complete program nets one value: operands push, a binary operator joins two into one. So the
  // result lies at the bottom of the stack.
  out = stack[0];
  return true;
}

}  // namespace

bool ExprNode::RunIntegerProgram(ScriptEnvironment* env, int32_t& out) const {
  return RunIntegerSlotSteps(m_program, env, out);
}

bool RunIntegerSlotSteps(const std::vector<IntegerStep>& steps, ScriptEnvironment* env, int32_t& out) {
  if (!env) return false;
  // The program has no effects: the table and its generation stay as they are.
  NameSlot* slots = env->GetNameSlots();
  // The generation is read once for the whole run. Filling in a slot may copy a shared variable
  // into the table, but that does not count as a change of the table, so slots refreshed by
  // earlier steps remain good.
  const uint64_t generation = env->GetGeneration();
  auto read = [&](const IntegerStep& step, int32_t& n) {
    const ScriptValue* v;
    if (slots) {
      NameSlot& entry = slots[step.slot];
      if (entry.generation != generation) env->RefreshSlot(entry, step.name->GetKey());
      v = entry.variable;
    } else {
      v = step.name->Variable(env);
    }
    // Kinds are checked afresh at each run because a script may put a String into a name that held
    // an Integer a moment ago.
    if (!v || v->Kind() != VK_INTEGER) return false;
    n = v->IntegerValue();
    return true;
  };
  return RunSteps(steps.data(), steps.size(), read, out);
}

bool RunIntegerSteps(const std::vector<IntegerStep>& steps, ScriptValue* const* variables, int32_t& out) {
  auto read = [variables](const IntegerStep& step, int32_t& n) {
    // Here step.slot is an index into the caller's own array of variables, not into the name slots
    // of the environment. The steps must have been numbered for that array, and a null entry makes
    // the program give up.
    const ScriptValue* v = variables[step.slot];
    if (!v || v->Kind() != VK_INTEGER) return false;
    n = v->IntegerValue();
    return true;
  };
  return RunSteps(steps.data(), steps.size(), read, out);
}

bool AssignInteger(int32_t kind, ScriptValue& variable, int32_t n) {
  // Plain assignment replaces a value of any kind, while a compound one needs an Integer already
  // there. On false the variable is unchanged and the caller must do the assignment the general
  // way; x /= 0 counts as done and leaves Null.
  if (kind == EXPR_ASSIGN) {
    variable.SetInteger(n);
    return true;
  }
  if (variable.Kind() != VK_INTEGER) return false;
  return IntegerInfix(InfixOfAssignment(kind), variable.IntegerValue(), n, variable);
}

// ---- number programs -------------------------------------------------------

namespace {

// The switch is read at each run, not when programs are built, so it also affects trees already
// parsed. Relaxed order is enough: no other data hangs on it, and both ways are meant to give the
// same values.
std::atomic<bool> g_numberPrograms{true};

// Longest number program; longer trees are evaluated node by node.
constexpr size_t MAX_NUMBERS = 48;

// A leaf operand as the step's own right operand: false for other nodes.
bool NumberLeaf(const ExprNode* node, NumberStep& step) {
  // The step is written only when the node fits, so a caller may pass its own half-made step and
  // go on using it after false. Here a Float constant is welcome too, which the Integer programs
  // refuse.
  if (node->GetKind() == EXPR_IDENTIFIER) {
    auto* name = static_cast<const IdentifierExpr*>(node);
    step.operand = IntegerStep::NAME;
    step.name = name;
    step.slot = name->GetSlot();
    return true;
  }
  if (node->GetKind() == EXPR_CONSTANT) {
    const ScriptValue* v = static_cast<const ConstantExpr*>(node)->GetValue();
    if (!v || (v->Kind() != VK_INTEGER && v->Kind() != VK_FLOAT)) return false;
    step.operand = IntegerStep::CONSTANT;
    step.constant = v->Kind() == VK_INTEGER ? ScriptNumber::Integer(v->IntegerValue()) : ScriptNumber::Float(v->FloatValue());
    return true;
  }
  return false;
}

// The number steps of an operand appended to out; false when it has none.
bool AppendNumberSteps(const ExprNode* node, std::vector<NumberStep>& out) {
  if (!node) return false;
  // One step form serves two uses: as a right operand the leaf sits inside an operator's step, but
  // here it must become a push, so its place is moved into the operator code and the operand is
  // reset. Otherwise StepCode would lead to the fail column.
  NumberStep leaf{0};
  if (NumberLeaf(node, leaf)) {
    // A pushed leaf: the push step of its kind.
    leaf.op = leaf.operand == IntegerStep::NAME ? EXPR_IDENTIFIER : EXPR_CONSTANT;
    leaf.operand = IntegerStep::FROM_STACK;
    out.push_back(leaf);
    return true;
  }
  if (node->GetKind() == EXPR_CONSTANT) return false;
  // Steps are copied, so the operand keeps its program, unlike in BuildIntegerProgram. An operand
  // whose Integer program was already taken by the operator above it, and which has no number
  // steps, offers nothing here; the order in which the two programs are built matters for that
  // reason.
  if (!node->Numbers().empty()) {
    out.insert(out.end(), node->Numbers().begin(), node->Numbers().end());
    return true;
  }
  if (node->Program().empty()) return false;
  // An Integer program does the same steps in the same form.
  for (const IntegerStep& integer : node->Program()) {
    NumberStep step{integer.op};
    step.operand = integer.operand;
    step.name = integer.name;
    step.slot = integer.slot;
    step.constant = ScriptNumber::Integer(integer.value);
    out.push_back(step);
  }
  return true;
}

}  // namespace

void SetNumberProgramsEnabled(bool enabled) { g_numberPrograms.store(enabled, std::memory_order_relaxed); }

void ExprNode::BuildNumberProgram(const std::vector<ExprNode*>& operands, const NumberFunction* function,
                                  const IdentifierExpr* callee) {
  NumberStep own{function ? EXPR_CALL : m_kind};
  // An infix operator takes a leaf right operand into its own step.
  size_t pushed = operands.size();
  // With a leaf on the right only the left operand is pushed. A call pushes its arguments one by
  // one instead, since a number form reads them next to each other on the stack.
  if (!function && operands.size() == 2 && operands[1] && NumberLeaf(operands[1], own)) pushed = 1;
  std::vector<NumberStep> steps;
  for (size_t i = 0; i < pushed; ++i)
    if (!AppendNumberSteps(operands[i], steps) || steps.size() >= MAX_NUMBERS) return;
  if (function) {
    own.function = function;
    own.name = callee;
    own.slot = callee->GetSlot();
  }
  steps.push_back(own);
  m_numbers = std::move(steps);
}

bool ExprNode::RunNumberProgram(ScriptEnvironment* env, ScriptValue& out) const {
  ScriptNumber n;
  // The result is kept in a local number until the program has succeeded, so out still has its old
  // value when the caller falls back to the general way.
  if (!RunNumbers(env, n)) return false;
  if (n.isFloat)
    out.SetFloat(n.f);
  else
    out.SetInteger(n.i);
  return true;
}

bool ExprNode::RunNumbers(ScriptEnvironment* env, ScriptNumber& out) const {
  // False means "not by this way" rather than an error: no program, no environment, the switch
  // off, a value that is no number, or a result that must be Null. Since nothing has been changed
  // by then, the caller may evaluate the whole node again.
  if (m_numbers.empty() || !env || !g_numberPrograms.load(std::memory_order_relaxed)) return false;
  // Nothing here has an effect: the table and its generation stay as they are.
  NameSlot* slots = env->GetNameSlots();
  const uint64_t generation = env->GetGeneration();
  // Numbers are written and read field by field (a whole copy of one just
  // written would wait for the stores).
  ScriptNumber stack[MAX_NUMBERS];
  size_t depth = 0;
  const NumberStep* step = m_numbers.data();
  const NumberStep* const end = step + m_numbers.size();
  // The value of a name as a number in target; false for any other value.
  auto read = [&](const NumberStep& s, ScriptNumber& target) {
    const ScriptValue* v;
    if (slots) {
      NameSlot& entry = slots[s.slot];
      if (entry.generation != generation) env->RefreshSlot(entry, s.name->GetKey());
      v = entry.variable;
    } else {
      v = s.name->Variable(env);
    }
    if (!v) return false;
    if (v->Kind() == VK_INTEGER) {
      target.isFloat = false;
      target.i = v->IntegerValue();
    } else if (v->Kind() == VK_FLOAT) {
      target.isFloat = true;
      target.f = v->FloatValue();
    } else {
      return false;
    }
    return true;
  };
#define ROW(OP) &&OP##_stack, &&OP##_constant, &&OP##_name, &&fail
#define NONE &&fail, &&fail, &&fail, &&fail
  static void* const HANDLERS[] = {
      NONE,                                        // 0
      &&pushName, &&fail, &&fail, &&fail,         // EXPR_IDENTIFIER
      &&pushConstant, &&fail, &&fail, &&fail,     // EXPR_CONSTANT
      &&call, &&fail, &&fail, &&fail,             // EXPR_CALL
      NONE, NONE, NONE, NONE,                      // steps
      &&plus, &&fail, &&fail, &&fail,             // EXPR_PLUS
      &&negate, &&fail, &&fail, &&fail,           // EXPR_NEGATE
      &&bitNot, &&fail, &&fail, &&fail,           // EXPR_BIT_NOT
      &&logicalNot, &&fail, &&fail, &&fail,       // EXPR_LOGICAL_NOT
      NONE,                                        // EXPR_CAST
      ROW(mul), ROW(div), ROW(mod), ROW(add), ROW(sub), ROW(shl), ROW(shr), ROW(less), ROW(greater),
      ROW(lessEqual), ROW(greaterEqual), ROW(equal), ROW(notEqual), ROW(bitAnd), ROW(bitXor), ROW(bitOr),
      ROW(logicalAnd), ROW(logicalOr)};
#undef ROW
#undef NONE
  static_assert(sizeof HANDLERS / sizeof HANDLERS[0] == StepCode(EXPR_LOGICAL_OR + 1, 0));
#define DISPATCH()                                                                 \
  do {                                                                             \
    uint32_t code = static_cast<uint32_t>(StepCode(step->op, step->operand));      \
    if (code >= sizeof HANDLERS / sizeof HANDLERS[0]) goto fail;                   \
    goto* HANDLERS[code];                                                          \
  } while (0)
#define NEXT()                      \
  do {                              \
    if (++step == end) goto done;   \
    DISPATCH();                     \
  } while (0)
  // Each binary operator: its right operand from the stack, the step's
  // constant or a name, then its rule over the top of the stack and it.
#define OPERANDS(OP)                                              \
  OP##_stack : {                                                  \
    --depth;                                                      \
    right = &stack[depth];                                        \
    goto OP##_apply;                                              \
  }                                                               \
  OP##_constant : {                                               \
    right = &step->constant;                                      \
    goto OP##_apply;                                              \
  }                                                               \
  OP##_name : {                                                   \
    if (!read(*step, named)) return false;                        \
    right = &named;                                               \
    goto OP##_apply;                                              \
  }
  // INTEGERS when both are Integers, else FLOATS over both as doubles; a
  // and b are the two operands.
#define BINARY(OP, INTEGERS, FLOATS)                              \
  OPERANDS(OP)                                                    \
  OP##_apply : {                                                  \
    ScriptNumber& top = stack[depth - 1];                         \
    if (!top.isFloat && !right->isFloat) {                        \
      int32_t a = top.i, b = right->i;                            \
      INTEGERS;                                                   \
    } else {                                                      \
      double a = top.AsFloat(), b = right->AsFloat();             \
      FLOATS;                                                     \
    }                                                             \
    NEXT();                                                       \
  }
  // The operators that read both operands as Integers.
#define INTEGER_BINARY(OP, APPLY)                                 \
  OPERANDS(OP)                                                    \
  OP##_apply : {                                                  \
    ScriptNumber& top = stack[depth - 1];                         \
    int32_t a = top.AsInteger(), b = right->AsInteger();          \
    APPLY;                                                        \
    NEXT();                                                       \
  }
// The expression is worked out before top is touched, because it may read top itself, as bitNot
// and logicalNot do. Clearing isFloat first would make them read the wrong field of a Float.
#define SET_INTEGER(EXPRESSION) \
  do {                          \
    int32_t n_ = (EXPRESSION);  \
    top.isFloat = false;        \
    top.i = n_;                 \
  } while (0)
#define SET_FLOAT(EXPRESSION) \
  do {                        \
    double f_ = (EXPRESSION); \
    top.isFloat = true;       \
    top.f = f_;               \
  } while (0)
  // This points at the right operand of the current step: a stack place just given up, the step's
  // constant, or named. A popped place keeps its content until the next push, and the result goes
  // one place lower, so reading it is sound.
  const ScriptNumber* right;
  ScriptNumber named;
  DISPATCH();
pushName:
  if (!read(*step, stack[depth])) return false;
  ++depth;
  NEXT();
pushConstant:
  stack[depth].isFloat = step->constant.isFloat;
  stack[depth].i = step->constant.i;
  stack[depth].f = step->constant.f;
  ++depth;
  NEXT();
call : {
  // A script may have given the function's name another meaning since the page was parsed. The
  // program goes on only if the name still stands for the library function whose number form was
  // chosen; if not, it gives up and the ordinary call finds the new meaning.
  const ScriptSymbol* symbol;
  if (slots) {
    NameSlot& entry = slots[step->slot];
    if (entry.generation != generation) env->RefreshSlot(entry, step->name->GetKey());
    symbol = entry.symbol;
  } else {
    symbol = step->name->Lookup(env);
  }
  if (!symbol || !symbol->IsFunction() ||
      static_cast<const FunctionValue*>(symbol->GetItem())->GetBuiltin() != step->function->function)
    return false;
  // Two arguments at places 3 and 4 with a depth of 5 bring the depth down to 3; the result is
  // written to place 3 and the depth becomes 4. Arguments and result thus share a place, so a form
  // must read its first argument before writing the result.
  depth -= static_cast<size_t>(step->function->argumentCount);
  // The result goes in place of the first argument.
  if (!step->function->form(stack + depth, stack[depth])) return false;
  ++depth;
  NEXT();
}
plus:
  NEXT();
negate : {
  ScriptNumber& top = stack[depth - 1];
  if (top.isFloat)
    top.f = -top.f;
  else
    top.i = Wrap(0u - static_cast<uint32_t>(top.i));
  NEXT();
}
bitNot : {
  ScriptNumber& top = stack[depth - 1];
  SET_INTEGER(~top.AsInteger());
  NEXT();
}
logicalNot : {
  ScriptNumber& top = stack[depth - 1];
  SET_INTEGER(top.AsInteger() == 0);
  NEXT();
}
  // Two Integers keep Integer rules; one Float among them turns both sides into doubles, so 3 *
  // 0.5 gives 1.5. Comparisons leave an Integer in both cases. A zero divisor ends the program
  // because a ScriptNumber has no way to say Null.
  BINARY(mul, SET_INTEGER(Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))), SET_FLOAT(a * b))
  BINARY(add, SET_INTEGER(Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b))), SET_FLOAT(a + b))
  BINARY(sub, SET_INTEGER(Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b))), SET_FLOAT(a - b))
  BINARY(div,
         {
           if (b == 0) return false;  // Null
           SET_INTEGER(b == -1 ? Wrap(0u - static_cast<uint32_t>(a)) : a / b);
         },
         {
           if (b == 0.0) return false;  // Null
           SET_FLOAT(a / b);
         })
  BINARY(less, SET_INTEGER(a < b), SET_INTEGER(a < b))
  BINARY(greater, SET_INTEGER(a > b), SET_INTEGER(a > b))
  BINARY(lessEqual, SET_INTEGER(a <= b), SET_INTEGER(a <= b))
  BINARY(greaterEqual, SET_INTEGER(a >= b), SET_INTEGER(a >= b))
  BINARY(equal, SET_INTEGER(a == b), SET_INTEGER(a == b))
  BINARY(notEqual, SET_INTEGER(a != b), SET_INTEGER(a != b))
  INTEGER_BINARY(mod, {
    if (b == 0) return false;  // Null
    SET_INTEGER(b == -1 ? 0 : a % b);
  })
  INTEGER_BINARY(shl, SET_INTEGER(Wrap(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u))))
  INTEGER_BINARY(shr, SET_INTEGER(a >> (static_cast<uint32_t>(b) & 31u)))
  INTEGER_BINARY(bitAnd, SET_INTEGER(a & b))
  INTEGER_BINARY(bitXor, SET_INTEGER(a ^ b))
  INTEGER_BINARY(bitOr, SET_INTEGER(a | b))
  INTEGER_BINARY(logicalAnd, SET_INTEGER(a != 0 && b != 0))
  INTEGER_BINARY(logicalOr, SET_INTEGER(a != 0 || b != 0))
fail:
  return false;
done:
#undef OPERANDS
#undef BINARY
#undef INTEGER_BINARY
#undef SET_INTEGER
#undef SET_FLOAT
#undef NEXT
#undef DISPATCH
  out.isFloat = stack[0].isFloat;
  out.i = stack[0].i;
  out.f = stack[0].f;
  return true;
}

bool ExprNode::Test(ScriptEnvironment* env) {
  int32_t n;
  // TryInteger may work out part of a tree and then fail, after which everything is evaluated
  // again. With an effect inside, such as i++, that would happen twice, hence the test of
  // m_noEffect first.
  if (m_noEffect && TryInteger(env, n)) return n != 0;
  ScriptValue v;
  EvaluateInto(env, v);
  return v.ToInteger() != 0;
}

// ---- names and constants ---------------------------------------------------

IdentifierExpr::IdentifierExpr(IdentifierName* name, int32_t slot)
    : ExprNode(EXPR_IDENTIFIER), m_pName(name), m_slot(slot) {
  m_noEffect = true;
  // The lower-cased key is made once at parse time, so lookups at run time need no conversion. The
  // name itself keeps the letter case of the page, which a newly created variable takes over.
  if (m_pName) m_key = LowerName(m_pName->GetName());
}

void IdentifierExpr::Release() {
  delete m_pName;
  m_pName = nullptr;
}

const std::string& IdentifierExpr::GetName() const {
  static const std::string empty;
  return m_pName ? m_pName->GetName() : empty;
}

EvalResult IdentifierExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!env || !m_pName) return r;
  // For a function the symbol is set while the value stays Null, so a caller can tell it from an
  // unknown name, where both are missing.
  r.symbol = Lookup(env);
  if (r.symbol && r.symbol->IsVariable()) r.value = *r.symbol->GetVariable();
  return r;
}

void IdentifierExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) {
  if (ScriptValue* v = Variable(env))
    out = *v;
  else
    out.Release();
}

void ConstantExpr::EvaluateInto(ScriptEnvironment*, ScriptValue& out) {
  if (m_pValue)
    out = *m_pValue;
  else
    out.Release();
}

EvalResult ConstantExpr::Evaluate(ScriptEnvironment*) {
  EvalResult r;
  if (m_pValue) r.value = *m_pValue;
  return r;
}

// ---- lists and calls -------------------------------------------------------

ExprList::ExprList(ExprNode* first, ExprNode* next) : ExprNode(EXPR_LIST) {
  int32_t depth = 0;
  // The parser may build a list by wrapping it again for each element; merging keeps it flat, so
  // a, b, c is one list of three and not a chain. The old list hands its elements over and is then
  // deleted, and must not be used by the caller afterwards.
  if (first && first->GetKind() == EXPR_LIST) {
    auto* list = static_cast<ExprList*>(first);
    m_elements = std::move(list->m_elements);
    // A list is one deeper than its deepest element, so taking 1 off gives the elements' depth
    // back. A list of depth 4 counts as 3; with a next element of depth 5 the new list gets 6.
    depth = list->m_depth - 1;
    list->Detach();
    delete list;
  } else if (first) {
    m_elements.push_back(first);
    depth = first->GetDepth();
  }
  if (next) {
    m_elements.push_back(next);
    depth = std::max(depth, next->GetDepth());
  }
  m_depth = depth + 1;
}

void ExprList::Release() {
  for (ExprNode* e : m_elements) delete e;
  m_elements.clear();
}

EvalResult ExprList::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  // The elements run from left to right and the last one gives both value and symbol; an empty
  // list gives an empty result.
  for (ExprNode* e : m_elements) r = e->Evaluate(env);
  return r;
}

void ExprList::Execute(ScriptEnvironment* env) {
  for (ExprNode* e : m_elements) e->Execute(env);
}

CallExpr::CallExpr(ExprNode* callee, ExprList* arguments)
    : ExprNode(EXPR_CALL), m_pCallee(callee), m_pArguments(arguments) {
  SetDepthAbove(callee, arguments);
  // A library function with a number form, over operands with programs.
  if (callee && arguments && callee->GetKind() == EXPR_IDENTIFIER) {
    auto* name = static_cast<const IdentifierExpr*>(callee);
    // The form is found by name and argument count at parse time, before anyone knows what the
    // name will mean in a run. That is why the number program compares the function again each
    // time it makes the call.
    if (const NumberFunction* function = FindNumberForm(name->GetKey(), arguments->Elements().size()))
      BuildNumberProgram(arguments->Elements(), function, name);
    const auto& elements = arguments->Elements();
    // A reader gets pointers to the variables themselves instead of copies. That works only if
    // evaluating one argument cannot change another, so a single argument with an effect sends the
    // whole call through CallWithCopies.
    if (elements.size() <= READER_ARGUMENTS &&
        std::all_of(elements.begin(), elements.end(), [](const ExprNode* e) { return e && e->HasNoEffect(); }))
      m_reader = FindArgumentReader(name->GetKey());
    if (m_reader) {
      m_valueForm = FindValueForm(name->GetKey(), m_reader);
      m_calleeSlot = name->GetSlot();
      // The keys and constants noted here are pointers into the callee and argument nodes. Those
      // belong to this call and must stay in place as long as it is run.
      m_calleeKey = &name->GetKey();
      m_readerCount = static_cast<int32_t>(elements.size());
      m_plainArguments = true;
      for (size_t i = 0; i < elements.size(); ++i) {
        ExprNode* e = elements[i];
        ReaderArgument& a = m_readerArguments[i];
        a = ReaderArgument{0, 0, nullptr, nullptr, e};
        if (e->GetKind() == EXPR_IDENTIFIER) {
          a.kind = EXPR_IDENTIFIER;
          a.slot = static_cast<IdentifierExpr*>(e)->GetSlot();
          a.key = &static_cast<IdentifierExpr*>(e)->GetKey();
        } else if (e->GetKind() == EXPR_CONSTANT) {
          a.kind = EXPR_CONSTANT;
          a.constant = static_cast<ConstantExpr*>(e)->GetValue();
        } else {
          m_plainArguments = false;
        }
      }
      const ReaderArgument& code = m_readerArguments[0];
      const ReaderArgument& share = m_readerArguments[1];
      // Marks calls shaped like Execute(f, 1): a code text in a variable and a constant that is
      // neither Null nor 0. Whether the variable really holds a String is known only at run time,
      // so CallReaderNow tests the values again.
      m_codeRun = m_reader == g_codeRunner.reader && m_plainArguments && m_readerCount == 2 &&
                  code.kind == EXPR_IDENTIFIER && share.kind == EXPR_CONSTANT && share.constant &&
                  !share.constant->IsNull() && share.constant->ToInteger() != 0;
    }
  }
  static_assert(sizeof m_readerArguments / sizeof m_readerArguments[0] == READER_ARGUMENTS);
}

inline __attribute__((always_inline)) bool CallExpr::CallReader(ScriptEnvironment* env, ScriptSymbol* symbol,
                                                                ScriptValue* out) {
  // The name must still stand for the function found at parse time. On false nothing has been
  // called, and the caller goes on with the ordinary call.
  if (!symbol || !symbol->IsFunction() || static_cast<FunctionValue*>(symbol->GetItem())->GetBuiltin() != m_reader)
    return false;
  CallReaderNow(env, out);
  return true;
}

inline __attribute__((always_inline)) void CallExpr::CallReaderNow(ScriptEnvironment* env, ScriptValue* out) {
  if (m_plainArguments) {
    // Names and constants are handed over in place; a missing name or a
    // Null constant takes the way below, which makes its Null.
    ScriptValue* pointers[READER_ARGUMENTS];
    int count = m_readerCount;
    int i = 0;
    for (; i < count; ++i) {
      const ReaderArgument& a = m_readerArguments[i];
      ScriptValue* v = a.kind == EXPR_IDENTIFIER ? env->SlotVariable(a.slot, *a.key)
                                                 : const_cast<ScriptValue*>(a.constant);  // only read
      // Leaving the loop early is harmless: only lookups were done, and CallReaderMaking starts
      // over from the first argument.
      if (!v) break;
      pointers[i] = v;
    }
    if (i == count) {
      if (m_reader == g_codeRunner.reader && count == 2 && pointers[0]->Kind() == VK_STRING &&
          !pointers[1]->IsNull() && pointers[1]->ToInteger() != 0) {
        // A code text run in this table, as the reader runs it.
        bool ran = g_codeRunner.run(pointers[0]->Text(), env);
        if (out) *out = ScriptValue(static_cast<int32_t>(ran ? 1 : 0));
        return;
      }
      // A value form writes straight into out, which in a case like s = f(s) could be one of its
      // own arguments and would be overwritten while still being read. Such a call goes through
      // the reader, whose result is stored after it has returned. A form that returns false also
      // ends there.
      if (m_valueForm && std::find(pointers, pointers + count, out) == pointers + count &&
          m_valueForm(pointers, count, out))
        return;
      ArgumentList args(pointers, count);
      if (out)
        *out = m_reader(args, env);
      else
        m_reader(args, env);  // the result is not wanted
      return;
    }
  }
  CallReaderMaking(env, out);
}

void CallExpr::CallReaderMaking(ScriptEnvironment* env, ScriptValue* out) {
  size_t count = m_pArguments->Elements().size();
  // Values made for arguments that are neither a variable nor a constant.
  struct Made {
    // Raw bytes rather than an array of ScriptValue, so that values are constructed only for
    // arguments that need one. The constructor admits at most READER_ARGUMENTS arguments to this
    // way, so local cannot run over.
    alignas(ScriptValue) unsigned char local[READER_ARGUMENTS * sizeof(ScriptValue)];
    size_t count = 0;
    ScriptValue* Make() { return new (local + count++ * sizeof(ScriptValue)) ScriptValue(); }
    ~Made() {
      for (size_t i = 0; i < count; ++i) reinterpret_cast<ScriptValue*>(local + i * sizeof(ScriptValue))->~ScriptValue();
    }
  } made;
  ScriptValue* pointers[READER_ARGUMENTS];
  for (size_t i = 0; i < count; ++i) {
    const ReaderArgument& a = m_readerArguments[i];
    ScriptValue* v = nullptr;
    if (a.kind == EXPR_IDENTIFIER)
      v = env->SlotVariable(a.slot, *a.key);
    else if (a.kind == EXPR_CONSTANT)
      v = const_cast<ScriptValue*>(a.constant);  // only read
    else
      a.node->EvaluateInto(env, *(v = made.Make()));
    // Readers get a valid pointer for each argument, so a missing name or an empty constant is
    // stood in for by a fresh Null value.
    pointers[i] = v ? v : made.Make();  // a missing name is Null
  }
  ArgumentList args(pointers, static_cast<int>(count));
  if (out)
    *out = m_reader(args, env);
  else
    m_reader(args, env);  // the result is not wanted
}

bool CallExpr::CallInPlace(ScriptEnvironment* env, ScriptValue* out) {
  if (!env) return false;
  NameSlot* slots = env->GetNameSlots();
  // To be called only on a node that has a reader, as m_calleeKey is set together with it. False
  // means that nothing was called, because the name has another meaning now or there is no
  // environment, and the caller must make the call in the ordinary way.
  if (!slots) return CallReader(env, env->SlotSymbol(m_calleeSlot, *m_calleeKey), out);
  // The slot keeps the library function its name stands for.
  NameSlot& callee = slots[m_calleeSlot];
  if (callee.generation != env->GetGeneration()) env->RefreshSlot(callee, *m_calleeKey);
  if (callee.builtin != m_reader) return false;
  CallReaderNow(env, out);
  return true;
}

void CallExpr::Release() {
  delete m_pCallee;
  delete m_pArguments;
  m_pCallee = nullptr;
  m_pArguments = nullptr;
}

EvalResult CallExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  EvaluateInto(env, r.value);
  return r;
}

void CallExpr::Execute(ScriptEnvironment* env) { Call(env, nullptr); }

void CallExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) { Call(env, &out); }

inline __attribute__((always_inline)) void CallExpr::Call(ScriptEnvironment* env, ScriptValue* out) {
  if (!m_pCallee || !m_pArguments) {
    if (out) out->Release();
    return;
  }
  // The ways are tried from the cheapest to the most general: number program, reader in place,
  // call with copies. The first two give up without effects, so the next one can start from the
  // beginning.
  if (!m_numbers.empty()) {
    ScriptValue ignored;
    if (RunNumberProgram(env, out ? *out : ignored)) return;
  }
  // The callee is settled before the arguments are evaluated. If an argument redefines the
  // function's name, this call still uses the earlier meaning.
  ScriptSymbol* symbol = SymbolOf(m_pCallee, env);
  if (m_reader && CallReader(env, symbol, out)) return;
  if (out) {
    CallWithCopies(env, symbol, *out);
  } else {
    ScriptValue ignored;
    CallWithCopies(env, symbol, ignored);
  }
}

void CallExpr::CallWithCopies(ScriptEnvironment* env, ScriptSymbol* symbol, ScriptValue& out) {
  const auto& elements = m_pArguments->Elements();
  // The argument copies live on the stack for the usual short lists, and
  // only as many are made as there are arguments.
  constexpr size_t LOCAL = 4;
  size_t count = elements.size();
  struct Arguments {
    alignas(ScriptValue) unsigned char local[LOCAL * sizeof(ScriptValue)];
    ScriptValue* localPointers[LOCAL];
    std::unique_ptr<ScriptValue[]> more;
    std::unique_ptr<ScriptValue*[]> morePointers;
    ScriptValue** pointers = localPointers;
    size_t made = 0;  // values constructed in local
    ~Arguments() {
      for (size_t i = 0; i < made; ++i) localPointers[i]->~ScriptValue();
    }
  } arguments;
  // Longer lists go to the heap, where the unique_ptrs clean up; up to four values are built in
  // local and need the destructor above. Both cases end up behind the same pointers array, so the
  // rest of the method does not care which it was.
  if (count > LOCAL) {
    arguments.more.reset(new ScriptValue[count]);
    arguments.morePointers.reset(new ScriptValue*[count]);
    arguments.pointers = arguments.morePointers.get();
    for (size_t i = 0; i < count; ++i) arguments.pointers[i] = &arguments.more[i];
  } else {
    for (size_t i = 0; i < count; ++i) {
      arguments.localPointers[i] = new (arguments.local + i * sizeof(ScriptValue)) ScriptValue();
      // The count follows each construction, so the destructor touches only values that exist.
      arguments.made = i + 1;
    }
  }
  ScriptValue** pointers = arguments.pointers;
  // Arguments are evaluated left to right into copies of their own, so f(i, i++) passes the old i
  // first whatever the second argument does. They are evaluated even when the callee turns out not
  // to be a function, and the run error comes after their effects.
  for (size_t i = 0; i < count; ++i) elements[i]->EvaluateInto(env, *pointers[i]);
  // The symbol may have been replaced while the arguments were evaluated;
  // replaced symbols stay alive until the statement ends, so it is still valid.
  if (symbol && symbol->IsFunction()) {
    ArgumentList args(pointers, static_cast<int>(count));
    FunctionValue function(*symbol->GetFunction());  // the call may replace the symbol
    out = function.Call(args, env);
  } else {
    ReportRunError(WHERE_CALL, NOT_A_FUNCTION, env);
    out.Release();
  }
}

// ---- one operand -----------------------------------------------------------

EvalResult PrefixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  // The symbol goes into the result along with the changed value, so an outer operator can work on
  // the same variable, as in ++(++x). The value is copied after the change, which is what sets
  // this apart from the postfix form.
  if (ScriptValue* v = VariableOf(m_pOperand, env, WHERE_PREFIX, &r.symbol)) {
    if (m_kind == EXPR_PRE_INC)
      v->Increment();
    else
      v->Decrement();
    r.value = *v;
  }
  return r;
}

void PrefixExpr::Execute(ScriptEnvironment* env) {
  if (!m_pOperand) return;
  ScriptValue* v = m_pOperand->GetKind() == EXPR_IDENTIFIER ? static_cast<IdentifierExpr*>(m_pOperand)->Variable(env)
                                                            : nullptr;
  // A plain name with a variable is done without a second lookup. VariableOf takes the rest: it
  // evaluates operands that are no plain names, and it reports the run error when no variable
  // comes out.
  if (v || (v = VariableOf(m_pOperand, env, WHERE_PREFIX))) {
    if (m_kind == EXPR_PRE_INC)
      v->Increment();
    else
      v->Decrement();
  }
}

void PostfixExpr::Execute(ScriptEnvironment* env) {
  if (!m_pOperand) return;
  ScriptValue* v = m_pOperand->GetKind() == EXPR_IDENTIFIER ? static_cast<IdentifierExpr*>(m_pOperand)->Variable(env)
                                                            : nullptr;
  if (v || (v = VariableOf(m_pOperand, env, WHERE_POSTFIX))) {
    if (m_kind == EXPR_POST_INC)
      v->Increment();
    else
      v->Decrement();
  }
}

EvalResult PostfixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  EvaluateInto(env, r.value);
  return r;
}

void PostfixExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) {
  ScriptValue* v = m_pOperand ? VariableOf(m_pOperand, env, WHERE_POSTFIX) : nullptr;
  if (!v) {
    out.Release();
  } else if (v->Kind() == VK_INTEGER) {
    // The old value is handed out before the variable changes, so n++ with n = 5 gives 5 and
    // leaves 6. Other kinds go through PostIncrement and PostDecrement, which follow the rules of
    // the value's own kind.
    out.SetInteger(v->IntegerValue());
    if (m_kind == EXPR_POST_INC)
      v->Increment();
    else
      v->Decrement();
  } else {
    out = m_kind == EXPR_POST_INC ? v->PostIncrement() : v->PostDecrement();
  }
}

EvalResult UnaryExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  EvaluateInto(env, r.value);
  return r;
}

bool UnaryExpr::TryInteger(ScriptEnvironment* env, int32_t& out) const {
  // Programs of one or two steps are passed over here and done by the switch below, which is
  // quicker for a single operator; they exist for the operator above to take.
  if (m_program.size() > SHORT_PROGRAM) return RunIntegerProgram(env, out);
  int32_t n;
  if (!m_noEffect || !IntegerOperand(m_pOperand, env, n)) return false;
  switch (m_kind) {
    case EXPR_PLUS: out = n; return true;
    case EXPR_NEGATE: out = Wrap(0u - static_cast<uint32_t>(n)); return true;
    case EXPR_BIT_NOT: out = ~n; return true;
    case EXPR_LOGICAL_NOT: out = n == 0; return true;
    default: return false;
  }
}

void UnaryExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) {
  if (!m_pOperand) {
    out.Release();
    return;
  }
  int32_t n;
  if (m_noEffect && UnaryExpr::TryInteger(env, n)) {
    out.SetInteger(n);
    return;
  }
  if (!m_numbers.empty() && RunNumberProgram(env, out)) return;
  ScriptValue temp;
  // The operand may be the variable itself, read in place, so the operators below make a new value
  // and leave it alone: -x does not change x.
  const ScriptValue& v = OperandValue(m_pOperand, env, temp);
  switch (m_kind) {
    case EXPR_PLUS:
      out = v.Plus();
      break;
    case EXPR_NEGATE:
      out = v.Negate();
      break;
    case EXPR_BIT_NOT:
      out = v.BitNot();
      break;
    case EXPR_LOGICAL_NOT:
      out = v.LogicalNot();
      break;
    default:
      out.Release();
      break;
  }
}

EvalResult CastExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  // The conversion works on the result's own copy, so a cast variable keeps its kind. The symbol
  // is not passed on, which means that a cast cannot serve as the target of an assignment.
  r.value = m_pOperand->Evaluate(env).value;
  r.value.ConvertTo(m_target);
  return r;
}

// ---- two and three operands ------------------------------------------------

bool InfixExpr::TryInteger(ScriptEnvironment* env, int32_t& out) const {
  if (!m_mayBeInteger) return false;
  if (m_program.size() > SHORT_PROGRAM) return RunIntegerProgram(env, out);
  int32_t a, b;
  if (!m_noEffect || !IntegerOperand(m_pLeft, env, a)) return false;
  switch (m_kind) {
    // The right operand is not looked at once the left one decides. With a = 0 and b = "x", a && b
    // still succeeds here with 0, though b is no Integer.
    case EXPR_LOGICAL_AND:
      if (a == 0) {
        out = 0;
        return true;
      }
      if (!IntegerOperand(m_pRight, env, b)) return false;
      out = b != 0;
      return true;
    case EXPR_LOGICAL_OR:
      if (a != 0) {
        out = 1;
        return true;
      }
      if (!IntegerOperand(m_pRight, env, b)) return false;
      out = b != 0;
      return true;
    default:
      break;
  }
  if (!IntegerOperand(m_pRight, env, b)) return false;
  switch (m_kind) {
    case EXPR_MUL: out = Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); return true;
    case EXPR_DIV:
      // An int32_t cannot express Null, so a zero divisor is reported as "no Integer" and the
      // general way makes the Null.
      if (b == 0) return false;  // Null
      out = b == -1 ? Wrap(0u - static_cast<uint32_t>(a)) : a / b;
      return true;
    case EXPR_MOD:
      if (b == 0) return false;  // Null
      out = b == -1 ? 0 : a % b;
      return true;
    case EXPR_ADD: out = Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); return true;
    case EXPR_SUB: out = Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); return true;
    case EXPR_SHL: out = Wrap(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u)); return true;
    case EXPR_SHR: out = a >> (static_cast<uint32_t>(b) & 31u); return true;
    case EXPR_BIT_AND: out = a & b; return true;
    case EXPR_BIT_XOR: out = a ^ b; return true;
    case EXPR_BIT_OR: out = a | b; return true;
    default: {
      int c = IntegerComparison(m_kind, a, b);
      if (c < 0) return false;
      out = c;
      return true;
    }
  }
}

EvalResult InfixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  EvaluateInto(env, r.value);
  return r;
}

void InfixExpr::Execute(ScriptEnvironment* env) {
  ScriptValue ignored;
  EvaluateInto(env, ignored);
}

// The value of a name or a constant in place; null for a name without a variable.
inline const ScriptValue* LeafValue(const ExprNode* node, ScriptEnvironment* env) {
  if (node->GetKind() == EXPR_CONSTANT) return static_cast<const ConstantExpr*>(node)->GetValue();
  return static_cast<const IdentifierExpr*>(node)->Variable(env);
}

void InfixExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) {
  if (!m_pLeft || !m_pRight) {
    out.Release();
    return;
  }
  if (m_textSum) {
    const ScriptValue* left = LeafValue(m_pLeft, env);
    const ScriptValue* right = LeafValue(m_pRight, env);
    // AddInto builds its result in out while reading both operands, so neither may be out itself.
    // A missing name or a value that is not scalar is left to the general way, which yields Null
    // for "a" + m with a Map in m.
    if (left && right && left != &out && right != &out && left->IsScalar() && right->IsScalar()) {
      left->AddInto(*right, out);
      return;
    }
  }
  int32_t n;
  if (m_noEffect && InfixExpr::TryInteger(env, n)) {
    out.SetInteger(n);
    return;
  }
  if (!m_numbers.empty() && RunNumberProgram(env, out)) return;
  // The left value may be read in place only when evaluating the right
  // operand cannot change it.
  ScriptValue leftTemp, rightTemp;
  const ScriptValue* left;
  if (IsPure(m_pRight)) {
    left = &OperandValue(m_pLeft, env, leftTemp);
  } else {
    // In x + f() the call might change x, so the left value is copied first; in x + y nothing can
    // come between, and the copy is saved.
    m_pLeft->EvaluateInto(env, leftTemp);
    left = &leftTemp;
  }
  if (m_kind == EXPR_LOGICAL_AND || m_kind == EXPR_LOGICAL_OR) {
    // A left value that is not scalar makes the whole expression Null, and the right operand is
    // not evaluated at all.
    if (!left->IsScalar()) {
      out.Release();
      return;
    }
    bool truth = left->ToInteger() != 0;
    if (m_kind == EXPR_LOGICAL_AND && !truth) {
      out.SetInteger(0);
      return;
    }
    if (m_kind == EXPR_LOGICAL_OR && truth) {
      out.SetInteger(1);
      return;
    }
    // This point is reached only when the left side has not decided the result, so effects of the
    // right operand happen just when the language calls for them: in a && f() the call is skipped
    // for a = 0.
    const ScriptValue& right = OperandValue(m_pRight, env, rightTemp);
    out = m_kind == EXPR_LOGICAL_AND ? left->LogicalAnd(right) : left->LogicalOr(right);
    return;
  }
  const ScriptValue& right = OperandValue(m_pRight, env, rightTemp);
  // The left value is offered for reuse only when it lies in leftTemp. When it was read in place
  // it belongs to a variable or a constant, which must not be appended to.
  InfixValues(m_kind, *left, left == &leftTemp ? &leftTemp : nullptr, right, out);
}

void InfixValues(int32_t kind, const ScriptValue& left, ScriptValue* leftTemp, const ScriptValue& right,
                 ScriptValue& out) {
  if (left.Kind() == VK_INTEGER && right.Kind() == VK_INTEGER &&
      IntegerInfix(kind, left.IntegerValue(), right.IntegerValue(), out))
    return;
  // In s + t + u the inner sum already lies in a temporary, so u is appended to that text and the
  // text is moved out, instead of copying the growing text for each +. The right value must not be
  // that same temporary, as it would change while being read.
  if (kind == EXPR_ADD && leftTemp && left.Kind() == VK_STRING && &right != leftTemp) {
    leftTemp->AddAssign(right);  // the caller's own copy: append in place
    out = std::move(*leftTemp);
    return;
  }
  if (kind == EXPR_ADD && (left.Kind() == VK_STRING || right.Kind() == VK_STRING)) {
    left.AddInto(right, out);  // a text sum ("k" + i)
    return;
  }
  // By now pairs of Integers and text sums are done; what FloatInfix turns down, such as "2" * 1.5
  // or a Null operand, gets the full rules of GeneralInfix.
  if (FloatInfix(kind, left, right, out)) return;
  GeneralInfix(kind, left, right, out);
}

bool InfixExpr::Test(ScriptEnvironment* env) {
  // The range test relies on the six comparison kinds lying side by side from EXPR_LESS to
  // EXPR_NOT_EQUAL. Other operators, and nodes with a missing operand, go through the base class,
  // which makes a value and tests it.
  if (!m_pLeft || !m_pRight || m_kind < EXPR_LESS || m_kind > EXPR_NOT_EQUAL) return ExprNode::Test(env);
  // A comparison gives its truth without making a value.
  int32_t n;
  if (m_noEffect && InfixExpr::TryInteger(env, n)) return n != 0;
  ScriptNumber truth;
  // The last step of the program is a comparison, which stores an Integer for Floats as well, so
  // reading the Integer field without looking at isFloat is correct here.
  if (!m_numbers.empty() && RunNumbers(env, truth)) return truth.i != 0;  // a comparison's Integer
  ScriptValue leftTemp, rightTemp;
  const ScriptValue* left;
  if (IsPure(m_pRight)) {
    left = &OperandValue(m_pLeft, env, leftTemp);
  } else {
    m_pLeft->EvaluateInto(env, leftTemp);
    left = &leftTemp;
  }
  const ScriptValue& right = OperandValue(m_pRight, env, rightTemp);
  return ComparisonTruth(m_kind, *left, right);
}

bool ComparisonTruth(int32_t kind, const ScriptValue& left, const ScriptValue& right) {
  if (left.Kind() == VK_INTEGER && right.Kind() == VK_INTEGER)
    return IntegerComparison(kind, left.IntegerValue(), right.IntegerValue()) != 0;
  double a, b;
  // With NaN on either side every comparison but != comes out false, so n == n is false and n != n
  // true for such an n.
  if ((left.Kind() == VK_FLOAT || right.Kind() == VK_FLOAT) && NumberOf(left, a) && NumberOf(right, b))
    return FloatComparison(kind, a, b) > 0;
  ScriptValue v;
  GeneralInfix(kind, left, right, v);
  return v.ToInteger() != 0;
}

ConditionalExpr::ConditionalExpr(ExprNode* condition, ExprNode* then, ExprNode* otherwise)
    : ExprNode(EXPR_CONDITIONAL), m_pCondition(condition), m_pThen(then), m_pElse(otherwise) {
  SetDepthAbove(condition, then, otherwise);
}

void ConditionalExpr::Release() {
  delete m_pCondition;
  delete m_pThen;
  delete m_pElse;
  m_pCondition = m_pThen = m_pElse = nullptr;
}

EvalResult ConditionalExpr::Evaluate(ScriptEnvironment* env) {
  if (!m_pCondition || !m_pThen || !m_pElse) return EvalResult();
  // Only the chosen branch is evaluated, and its result is passed on whole, symbol included. If
  // one of the three parts is missing, not even the condition is run.
  if (m_pCondition->Test(env)) return m_pThen->Evaluate(env);
  return m_pElse->Evaluate(env);
}

EvalResult AssignExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  r.symbol = Assign(env, &r.value);
  return r;
}

void AssignExpr::EvaluateInto(ScriptEnvironment* env, ScriptValue& out) { Assign(env, &out); }

ScriptSymbol* AssignExpr::Assign(ScriptEnvironment* env, ScriptValue* valueOut) {
  if (valueOut) valueOut->Release();
  if (!m_pLeft || !m_pRight) return nullptr;
  ScriptSymbol* result = nullptr;
  // The left side is settled before the right side is evaluated. A null symbol is no error yet:
  // for a plain assignment to a name it means that the variable is still to be created.
  ScriptSymbol* symbol = SymbolOf(m_pLeft, env);
  int32_t n;
  if (m_pRight->HasNoEffect() && symbol && symbol->IsVariable() && QuickIntegerOperand(m_pRight, env, n)) {
    // An Integer right side into an existing variable needs no value.
    ScriptValue* v = symbol->GetVariable();
    bool done = true;
    if (m_kind == EXPR_ASSIGN)
      v->SetInteger(n);
    else if (v->Kind() == VK_INTEGER)
      done = IntegerInfix(InfixOfAssignment(m_kind), v->IntegerValue(), n, *v);
    else
      done = false;
    if (done) {
      if (valueOut) *valueOut = *v;
      result = symbol;
      return result;
    }
  }
  ScriptValue right;
  // The right side is evaluated completely before the variable is touched, so x = x + 1 reads the
  // old x.
  m_pRight->EvaluateInto(env, right);

  if (m_kind == EXPR_ASSIGN) {
    if (symbol && symbol->IsVariable()) {
      ScriptValue* v = symbol->GetVariable();
      *v = std::move(right);
      if (valueOut) *valueOut = *v;
      result = symbol;
    } else if (symbol && symbol->IsFunction()) {
      ReportRunError(WHERE_ASSIGN, NOT_A_VARIABLE, env);
      result = symbol;
    } else if (!symbol && m_pLeft->GetKind() == EXPR_IDENTIFIER && env) {
      const std::string& name = static_cast<IdentifierExpr*>(m_pLeft)->GetName();
      // The new symbol belongs to the environment from Add on; the pointer kept here is only for
      // the result. Adding changes the table's generation, so slots that had noted the name as
      // missing look it up again, as the test with a variable first assigned inside a loop needs.
      auto* created = new ScriptSymbol(ScriptSymbol::KIND_VARIABLE, name, new ScriptValue(std::move(right)));
      env->Add(created);
      if (valueOut) *valueOut = *created->GetVariable();
      result = created;
    } else {
      // Reached when the left side names nothing and is not a plain name either, as in 5 = x, or
      // when there is no environment to create the variable in.
      ReportRunError(WHERE_ASSIGN, BAD_VARIABLE_NAME, env);
    }
    return result;
  }

  result = symbol;
  // Unlike plain assignment, a compound one does not create its variable: m += 1 on an unknown
  // name is a run error, written after the right side has been evaluated.
  if (!symbol || !symbol->IsVariable()) {
    ReportRunError(WHERE_ASSIGN, NO_SUCH_VARIABLE, env);
    return result;
  }
  ScriptValue* v = symbol->GetVariable();
  CompoundAssign(m_kind, *v, right);
  if (valueOut) *valueOut = *v;
  return result;
}

void CompoundAssign(int32_t kind, ScriptValue& variable, const ScriptValue& right) {
  ScriptValue* v = &variable;
  // Both Integers are handed over by value, so the variable can take the result directly. Other
  // pairs go to the assigning operators of ScriptValue, which decide what the variable becomes; an
  // unknown kind leaves it as it is.
  if (v->Kind() == VK_INTEGER && right.Kind() == VK_INTEGER &&
      IntegerInfix(InfixOfAssignment(kind), v->IntegerValue(), right.IntegerValue(), *v))
    return;
  switch (kind) {
    case EXPR_MUL_ASSIGN: v->MulAssign(right); break;
    case EXPR_DIV_ASSIGN: v->DivAssign(right); break;
    case EXPR_MOD_ASSIGN: v->ModAssign(right); break;
    case EXPR_ADD_ASSIGN: v->AddAssign(right); break;
    case EXPR_SUB_ASSIGN: v->SubAssign(right); break;
    case EXPR_SHL_ASSIGN: v->ShlAssign(right); break;
    case EXPR_SHR_ASSIGN: v->ShrAssign(right); break;
    case EXPR_AND_ASSIGN: v->AndAssign(right); break;
    case EXPR_XOR_ASSIGN: v->XorAssign(right); break;
    case EXPR_OR_ASSIGN: v->OrAssign(right); break;
    default: break;
  }
}

bool QuickAssign(const ExprNode* e, ScriptEnvironment* env) {
  int32_t kind = e->GetKind();
  // False means that nothing has been changed and the caller must run the assignment in full. That
  // covers names still without a variable, right sides with effects or without an Integer, and
  // compound assignments to a variable of another kind.
  if (kind < EXPR_ASSIGN || kind > EXPR_OR_ASSIGN) return false;
  auto* assign = static_cast<const TwoOperandExpr*>(e);
  const ExprNode* left = assign->Left();
  const ExprNode* right = assign->Right();
  if (!left || !right || left->GetKind() != EXPR_IDENTIFIER || !right->HasNoEffect()) return false;
  // The pointer is taken before the right side is worked out and stays good, because a right side
  // without effects cannot replace the variable.
  ScriptValue* v = static_cast<const IdentifierExpr*>(left)->Variable(env);
  if (!v || (kind != EXPR_ASSIGN && v->Kind() != VK_INTEGER)) return false;
  int32_t n;
  if (!QuickIntegerOperand(right, env, n)) return false;
  if (kind == EXPR_ASSIGN) {
    v->SetInteger(n);
    return true;
  }
  // For i += 2 with i = 5 this adds 5 and 2 and stores 7 in i. Dividing by 0 also counts as done
  // and leaves Null in the variable, as the full assignment does.
  return IntegerInfix(InfixOfAssignment(kind), v->IntegerValue(), n, *v);
}
