// Expression evaluation: each node evaluates its operands in a fixed order,
// applies one ScriptValue operation and gives back the value with the symbol
// it names. Run errors write a fragment into the page and yield Null.
#include "script/engine/exprnodes.h"

#include <algorithm>
#include <memory>

#include "script/engine/function.h"
#include "script/engine/scanner.h"

namespace {

const char* const WHERE_ASSIGN = "赋值表达式";
const char* const WHERE_CALL = "函数调用";
const char* const WHERE_PREFIX = "前缀表达式";
const char* const WHERE_POSTFIX = "后缀表达式";
const char* const NOT_A_VARIABLE = "该标识符不是变量";
const char* const BAD_VARIABLE_NAME = "变量名不合法";
const char* const NO_SUCH_VARIABLE = "变量还未创建";
const char* const NOT_A_FUNCTION = "该标识符不是函数";

// The symbol an operand names. A plain name is looked up directly, which
// spares copying the variable's value; any other node is evaluated.
ScriptSymbol* SymbolOf(ExprNode* node, ScriptEnvironment* env, ScriptValue* valueOut = nullptr) {
  if (!node) return nullptr;
  if (node->GetKind() == EXPR_IDENTIFIER && !valueOut) return static_cast<IdentifierExpr*>(node)->Lookup(env);
  EvalResult r = node->Evaluate(env);
  if (valueOut) *valueOut = std::move(r.value);
  return r.symbol;
}

// The variable an operand names, or null after reporting the missing
// variable as a run error of where. symbolOut, when given, gets the symbol.
ScriptValue* VariableOf(ExprNode* node, ScriptEnvironment* env, const char* where,
                        ScriptSymbol** symbolOut = nullptr) {
  ScriptSymbol* symbol = SymbolOf(node, env);
  if (symbolOut) *symbolOut = symbol;
  if (symbol && symbol->IsVariable()) return symbol->GetVariable();
  ReportRunError(where, NO_SUCH_VARIABLE, env);
  return nullptr;
}

// A plain name or a constant: evaluating it has no effect.
bool IsPure(const ExprNode* node) { return node->GetKind() == EXPR_IDENTIFIER || node->GetKind() == EXPR_CONSTANT; }

// The value of an operand, read in place for a variable or a constant
// (sparing a copy), else evaluated into temp.
const ScriptValue& OperandValue(ExprNode* node, ScriptEnvironment* env, ScriptValue& temp) {
  if (node->GetKind() == EXPR_CONSTANT) {
    if (const ScriptValue* v = static_cast<ConstantExpr*>(node)->GetValue()) return *v;
  } else if (node->GetKind() == EXPR_IDENTIFIER) {
    ScriptSymbol* symbol = static_cast<IdentifierExpr*>(node)->Lookup(env);
    if (symbol && symbol->IsVariable()) return *symbol->GetVariable();
    temp.Release();
    return temp;
  }
  temp = node->Evaluate(env).value;
  return temp;
}

}  // namespace

void ExprNode::SetDepthAbove(const ExprNode* a, const ExprNode* b, const ExprNode* c) {
  int32_t d = 0;
  for (const ExprNode* n : {a, b, c})
    if (n) d = std::max(d, n->m_depth);
  m_depth = d + 1;
}

EvalResult ExprNode::Evaluate(ScriptEnvironment*) { return EvalResult(); }

// ---- names and constants ---------------------------------------------------

IdentifierExpr::IdentifierExpr(IdentifierName* name) : ExprNode(EXPR_IDENTIFIER), m_pName(name) {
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

ScriptSymbol* IdentifierExpr::Lookup(ScriptEnvironment* env) {
  if (!env || !m_pName) return nullptr;
  return m_lookup.FindKey(env, m_key);
}

EvalResult IdentifierExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!env || !m_pName) return r;
  r.symbol = Lookup(env);
  if (r.symbol && r.symbol->IsVariable()) r.value = *r.symbol->GetVariable();
  return r;
}

EvalResult ConstantExpr::Evaluate(ScriptEnvironment*) {
  EvalResult r;
  if (m_pValue) r.value = *m_pValue;
  return r;
}

// ---- lists and calls -------------------------------------------------------

ExprList::ExprList(ExprNode* first, ExprNode* next) : ExprNode(EXPR_LIST) {
  int32_t depth = 0;
  if (first && first->GetKind() == EXPR_LIST) {
    auto* list = static_cast<ExprList*>(first);
    m_elements = std::move(list->m_elements);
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
  for (ExprNode* e : m_elements) r = e->Evaluate(env);
  return r;
}

void ExprList::Execute(ScriptEnvironment* env) {
  for (ExprNode* e : m_elements) e->Execute(env);
}

CallExpr::CallExpr(ExprNode* callee, ExprList* arguments)
    : ExprNode(EXPR_CALL), m_pCallee(callee), m_pArguments(arguments) {
  SetDepthAbove(callee, arguments);
}

void CallExpr::Release() {
  delete m_pCallee;
  delete m_pArguments;
  m_pCallee = nullptr;
  m_pArguments = nullptr;
}

EvalResult CallExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pCallee || !m_pArguments) return r;
  ScriptSymbol* symbol = SymbolOf(m_pCallee, env);
  const auto& elements = m_pArguments->Elements();
  std::vector<ScriptValue> copies;
  copies.reserve(elements.size());
  for (ExprNode* e : elements) copies.push_back(e->Evaluate(env).value);
  // The symbol may have been replaced while the arguments were evaluated;
  // replaced symbols stay alive until the statement ends, so it is still valid.
  if (symbol && symbol->IsFunction()) {
    std::vector<ScriptValue*> pointers;
    pointers.reserve(copies.size());
    for (ScriptValue& v : copies) pointers.push_back(&v);
    ArgumentList args(std::move(pointers));
    FunctionValue function(*symbol->GetFunction());  // the call may replace the symbol
    r.value = function.Call(args, env);
  } else {
    ReportRunError(WHERE_CALL, NOT_A_FUNCTION, env);
  }
  return r;
}

// ---- one operand -----------------------------------------------------------

EvalResult PrefixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  if (ScriptValue* v = VariableOf(m_pOperand, env, WHERE_PREFIX, &r.symbol)) {
    if (m_kind == EXPR_PRE_INC)
      v->Increment();
    else
      v->Decrement();
    r.value = *v;
  }
  return r;
}

void PostfixExpr::Execute(ScriptEnvironment* env) {
  if (!m_pOperand) return;
  if (ScriptValue* v = VariableOf(m_pOperand, env, WHERE_POSTFIX)) {
    if (m_kind == EXPR_POST_INC)
      v->Increment();
    else
      v->Decrement();
  }
}

EvalResult PostfixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  if (ScriptValue* v = VariableOf(m_pOperand, env, WHERE_POSTFIX))
    r.value = m_kind == EXPR_POST_INC ? v->PostIncrement() : v->PostDecrement();
  return r;
}

EvalResult UnaryExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  ScriptValue v = m_pOperand->Evaluate(env).value;
  switch (m_kind) {
    case EXPR_PLUS:
      r.value = v.Plus();
      break;
    case EXPR_NEGATE:
      r.value = v.Negate();
      break;
    case EXPR_BIT_NOT:
      r.value = v.BitNot();
      break;
    case EXPR_LOGICAL_NOT:
      r.value = v.LogicalNot();
      break;
    default:
      break;
  }
  return r;
}

EvalResult CastExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pOperand) return r;
  r.value = m_pOperand->Evaluate(env).value;
  r.value.ConvertTo(m_target);
  return r;
}

// ---- two and three operands ------------------------------------------------

EvalResult InfixExpr::Evaluate(ScriptEnvironment* env) {
  EvalResult r;
  if (!m_pLeft || !m_pRight) return r;
  // The left value may be read in place only when evaluating the right
  // operand cannot change it.
  ScriptValue leftTemp, rightTemp;
  const ScriptValue& left =
      IsPure(m_pRight) ? OperandValue(m_pLeft, env, leftTemp) : (leftTemp = m_pLeft->Evaluate(env).value);
  if (m_kind == EXPR_LOGICAL_AND || m_kind == EXPR_LOGICAL_OR) {
    if (!left.IsScalar()) return r;
    bool truth = left.ToInteger() != 0;
    if (m_kind == EXPR_LOGICAL_AND && !truth) {
      r.value = ScriptValue(int32_t{0});
      return r;
    }
    if (m_kind == EXPR_LOGICAL_OR && truth) {
      r.value = ScriptValue(int32_t{1});
      return r;
    }
    const ScriptValue& right = OperandValue(m_pRight, env, rightTemp);
    r.value = m_kind == EXPR_LOGICAL_AND ? left.LogicalAnd(right) : left.LogicalOr(right);
    return r;
  }
  const ScriptValue& right = OperandValue(m_pRight, env, rightTemp);
  auto boolean = [](bool b) { return ScriptValue(static_cast<int32_t>(b ? 1 : 0)); };
  switch (m_kind) {
    case EXPR_MUL: r.value = left.Mul(right); break;
    case EXPR_DIV: r.value = left.Div(right); break;
    case EXPR_MOD: r.value = left.Mod(right); break;
    case EXPR_ADD:
      if (&left == &leftTemp && left.Kind() == VK_STRING && &right != &leftTemp) {
        leftTemp.AddAssign(right);  // our own copy: append in place
        r.value = std::move(leftTemp);
      } else {
        r.value = left.Add(right);
      }
      break;
    case EXPR_SUB: r.value = left.Sub(right); break;
    case EXPR_SHL: r.value = left.Shl(right); break;
    case EXPR_SHR: r.value = left.Shr(right); break;
    case EXPR_LESS: r.value = boolean(left.Less(right)); break;
    case EXPR_GREATER: r.value = boolean(left.Greater(right)); break;
    case EXPR_LESS_EQUAL: r.value = boolean(left.LessEqual(right)); break;
    case EXPR_GREATER_EQUAL: r.value = boolean(left.GreaterEqual(right)); break;
    case EXPR_EQUAL: r.value = boolean(left.Equal(right)); break;
    case EXPR_NOT_EQUAL: r.value = boolean(left.NotEqual(right)); break;
    case EXPR_BIT_AND: r.value = left.BitAnd(right); break;
    case EXPR_BIT_XOR: r.value = left.BitXor(right); break;
    case EXPR_BIT_OR: r.value = left.BitOr(right); break;
    default: break;
  }
  return r;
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
  if (m_pCondition->Evaluate(env).value.ToInteger() != 0) return m_pThen->Evaluate(env);
  return m_pElse->Evaluate(env);
}

EvalResult AssignExpr::Evaluate(ScriptEnvironment* env) { return Assign(env, true); }

EvalResult AssignExpr::Assign(ScriptEnvironment* env, bool wantValue) {
  EvalResult r;
  if (!m_pLeft || !m_pRight) return r;
  ScriptSymbol* symbol = SymbolOf(m_pLeft, env);
  ScriptValue right = m_pRight->Evaluate(env).value;

  if (m_kind == EXPR_ASSIGN) {
    if (symbol && symbol->IsVariable()) {
      ScriptValue* v = symbol->GetVariable();
      *v = std::move(right);
      if (wantValue) r.value = *v;
      r.symbol = symbol;
    } else if (symbol && symbol->IsFunction()) {
      ReportRunError(WHERE_ASSIGN, NOT_A_VARIABLE, env);
      r.symbol = symbol;
    } else if (!symbol && m_pLeft->GetKind() == EXPR_IDENTIFIER && env) {
      const std::string& name = static_cast<IdentifierExpr*>(m_pLeft)->GetName();
      auto* created = new ScriptSymbol(ScriptSymbol::KIND_VARIABLE, name, new ScriptValue(std::move(right)));
      env->Add(created);
      if (wantValue) r.value = *created->GetVariable();
      r.symbol = created;
    } else {
      ReportRunError(WHERE_ASSIGN, BAD_VARIABLE_NAME, env);
    }
    return r;
  }

  r.symbol = symbol;
  if (!symbol || !symbol->IsVariable()) {
    ReportRunError(WHERE_ASSIGN, NO_SUCH_VARIABLE, env);
    return r;
  }
  ScriptValue* v = symbol->GetVariable();
  switch (m_kind) {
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
  if (wantValue) r.value = *v;
  return r;
}
