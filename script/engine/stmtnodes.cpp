// Statement execution: control codes flow out of loops, switches and blocks;
// every expression statement checks the run's exit flag afterwards.
#include "script/engine/stmtnodes.h"

#include <atomic>

#include "script/engine/function.h"

// The small steps of the loops are folded into them.
#define LOOP_STEP inline __attribute__((always_inline))

namespace {

const std::string EXIT_FLAG_KEY = LowerName(JY_EXIT_FLAG);
const std::string WRITE_KEY = "write";

// Evaluates an expression of a statement. While it runs, symbols that the
// expression replaces stay alive (see ScriptEnvironment::Add).
ScriptValue Value(ExprNode* e, ScriptEnvironment* env) {
  if (env) env->EnterStatement();
  ScriptValue v;
  e->EvaluateInto(env, v);
  if (env) env->LeaveStatement();
  return v;
}

LOOP_STEP bool Truth(ExprNode* e, ScriptEnvironment* env) {
  // A condition without effects replaces no symbol.
  if (e->HasNoEffect()) {
    bool truth;
    if (QuickComparison(e, env, truth)) return truth;
    int32_t n;
    if (e->TryInteger(env, n)) return n != 0;
    return e->Test(env);
  }
  if (env) env->EnterStatement();
  bool truth = e->Test(env);
  if (env) env->LeaveStatement();
  return truth;
}

// Evaluates an expression for its effects alone (an expression without
// effects is not evaluated at all).
LOOP_STEP void Effect(ExprNode* e, ScriptEnvironment* env) {
  if (e->HasNoEffect() || QuickStep(e, env)) return;
  if (env) env->EnterStatement();
  e->Execute(env);
  if (env) env->LeaveStatement();
}

// Runs a statement; an expression statement, the commonest, without a
// virtual call.
LOOP_STEP int32_t RunExpressionStatement(ExprNode* e, ScriptEnvironment* env) {
  if (!env) {
    if (e) e->Execute(env);
    return CONTROL_NORMAL;
  }
  if (e && !e->HasNoEffect() && !QuickStep(e, env) && !QuickAssign(e, env)) {
    env->EnterStatement();
    e->Execute(env);
    env->LeaveStatement();
  }
  // The run's exit flag: set when the variable exists and is not 0.
  ScriptValue* flag = env->SlotVariable(SLOT_EXIT_FLAG, EXIT_FLAG_KEY);
  return flag && flag->ToInteger() != 0 ? CONTROL_STOP : CONTROL_NORMAL;
}

LOOP_STEP int32_t RunStatement(StmtNode* statement, ScriptEnvironment* env) {
  if (statement->GetKind() == STMT_EXPR)
    return RunExpressionStatement(static_cast<ExprStmt*>(statement)->Expression(), env);
  return statement->Execute(env);
}

// Runs a loop's body once. False when the loop ends there, with *result the
// loop's control code: a break ends it normally, a stop passes out.
LOOP_STEP bool RunLoopBody(StmtNode* body, ScriptEnvironment* env, int32_t* result) {
  int32_t code = RunStatement(body, env);
  if (code == CONTROL_NORMAL || code == CONTROL_CONTINUE) return true;
  *result = code == CONTROL_BREAK ? CONTROL_NORMAL : code;
  return false;
}

}  // namespace

int32_t StmtNode::Execute(ScriptEnvironment*) { return CONTROL_NORMAL; }

int32_t TextStmt::Execute(ScriptEnvironment* env) {
  if (!env || !m_pText) return CONTROL_NORMAL;
  ScriptSymbol* symbol = env->SlotSymbol(SLOT_WRITE, WRITE_KEY);
  if (!symbol || !symbol->IsFunction()) return CONTROL_NORMAL;
  FunctionValue function(*symbol->GetFunction());
  // The function gets its own copy: the tree is shared and never changed.
  ScriptValue text(*m_pText);
  ScriptValue* pointer = &text;
  ArgumentList args(&pointer, 1);
  env->EnterStatement();
  function.Call(args, env);
  env->LeaveStatement();
  return CONTROL_NORMAL;
}

int32_t ExprStmt::Execute(ScriptEnvironment* env) { return RunExpressionStatement(m_pExpression, env); }

BlockStmt::BlockStmt(BlockStmt* previous, StmtNode* statement) : StmtNode(STMT_BLOCK) {
  if (previous) {
    m_statements = std::move(previous->m_statements);
    previous->Detach();
    delete previous;
  }
  if (statement) m_statements.push_back(statement);
}

void BlockStmt::Release() {
  for (StmtNode* s : m_statements) delete s;
  m_statements.clear();
}

int32_t BlockStmt::Execute(ScriptEnvironment* env) {
  for (StmtNode* s : m_statements) {
    int32_t code = RunStatement(s, env);
    if (code != CONTROL_NORMAL) return code;
  }
  return CONTROL_NORMAL;
}

void IfStmt::Release() {
  delete m_pCondition;
  delete m_pThen;
  delete m_pElse;
  Detach();
}

int32_t IfStmt::Execute(ScriptEnvironment* env) {
  if (!m_pCondition || !m_pThen) return CONTROL_NORMAL;
  if (Truth(m_pCondition, env)) return m_pThen->Execute(env);
  return m_pElse ? m_pElse->Execute(env) : CONTROL_NORMAL;
}

CaseStmt::CaseStmt(ExprNode* label, StmtNode* statement) : StmtNode(STMT_CASE), m_pStatement(statement) {
  if (statement && statement->GetKind() == STMT_CASE) {
    auto* inner = static_cast<CaseStmt*>(statement);
    m_labels = std::move(inner->m_labels);
    m_pStatement = inner->m_pStatement;
    inner->Detach();
    delete inner;
  }
  m_labels.push_back(label);
}

void CaseStmt::Release() {
  for (ExprNode* e : m_labels) delete e;
  delete m_pStatement;
  Detach();
}

int32_t CaseStmt::Execute(ScriptEnvironment* env) {
  return m_pStatement ? m_pStatement->Execute(env) : CONTROL_NORMAL;
}

int32_t SwitchStmt::Execute(ScriptEnvironment* env) {
  if (!m_pExpression || !m_pBody || m_pBody->GetKind() != STMT_BLOCK) return CONTROL_NORMAL;
  ScriptValue v = Value(m_pExpression, env);
  const auto& statements = static_cast<BlockStmt*>(m_pBody)->Statements();
  size_t start = statements.size();
  size_t fallback = statements.size();
  for (size_t i = 0; i < statements.size() && start == statements.size(); ++i) {
    if (statements[i]->GetKind() != STMT_CASE) continue;
    for (ExprNode* label : static_cast<CaseStmt*>(statements[i])->Labels()) {
      if (!label) {
        if (fallback == statements.size()) fallback = i;
        continue;
      }
      if (v.Equal(Value(label, env))) {
        start = i;
        break;
      }
    }
  }
  if (start == statements.size()) start = fallback;
  for (size_t i = start; i < statements.size(); ++i) {
    int32_t code = statements[i]->Execute(env);
    if (code == CONTROL_BREAK) return CONTROL_NORMAL;
    if (code != CONTROL_NORMAL) return code;
  }
  return CONTROL_NORMAL;
}

int32_t WhileStmt::Execute(ScriptEnvironment* env) {
  if (!m_pExpression || !m_pBody) return CONTROL_NORMAL;
  int32_t code = CONTROL_NORMAL;
  while (Truth(m_pExpression, env))
    if (!RunLoopBody(m_pBody, env, &code)) return code;
  return CONTROL_NORMAL;
}

int32_t DoStmt::Execute(ScriptEnvironment* env) {
  if (!m_pExpression || !m_pBody) return CONTROL_NORMAL;
  int32_t code = CONTROL_NORMAL;
  do {
    if (!RunLoopBody(m_pBody, env, &code)) return code;
  } while (Truth(m_pExpression, env));
  return CONTROL_NORMAL;
}

ForStmt::ForStmt(ExprStmt* initialisation, ExprStmt* condition, ExprNode* step, StmtNode* body)
    : StmtNode(STMT_FOR), m_pInit(nullptr), m_pCondition(nullptr), m_pStep(step), m_pBody(body) {
  if (initialisation) {
    m_pInit = initialisation->TakeExpression();
    delete initialisation;
  }
  if (condition) {
    m_pCondition = condition->TakeExpression();
    delete condition;
  }
}

void ForStmt::Release() {
  delete m_pInit;
  delete m_pCondition;
  delete m_pStep;
  delete m_pBody;
  Detach();
}

int32_t ForStmt::Execute(ScriptEnvironment* env) {
  if (!m_pBody) return CONTROL_NORMAL;
  if (m_pInit) Effect(m_pInit, env);
  for (;;) {
    if (m_pCondition && !Truth(m_pCondition, env)) return CONTROL_NORMAL;
    int32_t code = CONTROL_NORMAL;
    if (!RunLoopBody(m_pBody, env, &code)) return code;
    if (m_pStep) Effect(m_pStep, env);
  }
}

int32_t JumpStmt::Execute(ScriptEnvironment*) {
  return m_kind == STMT_CONTINUE ? CONTROL_CONTINUE : CONTROL_BREAK;
}

namespace {
std::atomic<uint64_t> g_nextTreeId{1};
}  // namespace

ProgramNode::ProgramNode(BlockStmt* block, int32_t slotCount)
    : m_pBlock(block), m_slotCount(slotCount), m_id(g_nextTreeId.fetch_add(1)) {}

void ProgramNode::Execute(ScriptEnvironment* env) const {
  if (!m_pBlock) return;
  if (!env) {
    m_pBlock->Execute(env);
    return;
  }
  std::shared_ptr<std::vector<NameSlot>> kept =
      env->KeptSlots(m_id, static_cast<size_t>(m_slotCount > FIRST_NAME_SLOT ? m_slotCount : FIRST_NAME_SLOT));
  std::vector<NameSlot>& slots = *kept;
  // The caller's slots come back also when the run is left by an exception.
  struct SlotsInUse {
    ScriptEnvironment* env;
    NameSlot* outer;
    ~SlotsInUse() { env->SetNameSlots(outer); }
  } inUse{env, env->GetNameSlots()};
  env->SetNameSlots(slots.data());
  m_pBlock->Execute(env);
}
