// Statement execution: control codes flow out of loops, switches and blocks;
// every expression statement checks the run's exit flag afterwards.
#include "script/engine/stmtnodes.h"

#include <atomic>
#include <cassert>

#include "script/engine/function.h"
#include "script/engine/pagecache.h"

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

// The expression of an expression statement evaluated for its effects (env
// not null). A call, the commonest, is made without a virtual call.
LOOP_STEP void StatementEffect(ExprNode* e, ScriptEnvironment* env) {
  if (e && !e->HasNoEffect() && !QuickStep(e, env) &&
      !(e->GetKind() >= EXPR_ASSIGN && e->GetKind() <= EXPR_OR_ASSIGN && QuickAssign(e, env))) {
    env->EnterStatement();
    if (e->GetKind() == EXPR_CALL)
      static_cast<CallExpr*>(e)->CallExpr::Execute(env);
    else
      e->Execute(env);
    env->LeaveStatement();
  }
}

// Runs a statement; an expression statement, the commonest, without a
// virtual call.
LOOP_STEP int32_t RunExpressionStatement(ExprNode* e, ScriptEnvironment* env) {
  if (!env) {
    if (e) e->Execute(env);
    return CONTROL_NORMAL;
  }
  StatementEffect(e, env);
  // The run's exit flag: set when the variable exists and is not 0.
  ScriptValue* flag = env->SlotVariable(SLOT_EXIT_FLAG, EXIT_FLAG_KEY);
  return flag && flag->ToInteger() != 0 ? CONTROL_STOP : CONTROL_NORMAL;
}

LOOP_STEP int32_t RunStatement(StmtNode* statement, ScriptEnvironment* env) {
  if (statement->GetKind() == STMT_EXPR)
    return RunExpressionStatement(static_cast<ExprStmt*>(statement)->Expression(), env);
  if (statement->GetKind() == STMT_IF) {
    // The branch taken runs from here: an if costs no call of its own.
    auto* branch = static_cast<IfStmt*>(statement);
    if (!branch->Condition() || !branch->Then()) return CONTROL_NORMAL;
    StmtNode* taken = Truth(branch->Condition(), env) ? branch->Then() : branch->Else();
    if (!taken) return CONTROL_NORMAL;
    if (taken->GetKind() == STMT_EXPR)
      return RunExpressionStatement(static_cast<ExprStmt*>(taken)->Expression(), env);
    if (taken->GetKind() == STMT_BLOCK) {
      // So is a block under it, down to its own statements.
      for (StmtNode* s : static_cast<BlockStmt*>(taken)->Statements()) {
        int32_t code = s->GetKind() == STMT_EXPR
                           ? RunExpressionStatement(static_cast<ExprStmt*>(s)->Expression(), env)
                           : s->Execute(env);
        if (code != CONTROL_NORMAL) return code;
      }
      return CONTROL_NORMAL;
    }
    return taken->Execute(env);
  }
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

// ---- loop code -------------------------------------------------------------
//
// A loop runs its condition, body and step from a flat list of operations
// instead of walking the tree. Names read or written by the Integer short
// ways are looked up once when the loop starts and again only after the
// symbol table changed, which only the general operations can do. Every
// operation that meets something other than its short way (a value that is
// not an Integer, a missing variable, any other node) runs the tree node the
// general way, so results, run errors and control codes are the tree's.

// Where an Integer operand comes from: a variable of the loop (index >= 0)
// or a constant.
struct LoopOperand {
  int32_t variable = -1;
  int32_t value = 0;
};

struct LoopOp {
  enum Code : int32_t {
    TEST_LESS,       // comparisons of two operands, in the order of the
    TEST_GREATER,    // comparison nodes; false: to target
    TEST_LESS_EQUAL,
    TEST_GREATER_EQUAL,
    TEST_EQUAL,
    TEST_NOT_EQUAL,
    TEST_PROGRAM,    // Integer program not 0; false: to target
    TEST_NUMBERS,    // number program not 0; false: to target
    TEST,            // any condition; false: to target
    STEP,            // ++ or -- of a variable
    ASSIGN,          // plain or compound assignment of an operand to a variable
    ASSIGN_PROGRAM,  // the same of an Integer program
    ASSIGN_INFIX,    // the same of an operator over two operands
    EFFECT,          // any expression for its effects
    CALL,            // a call of an argument reader, its value not wanted
    ASSIGN_CALL,     // plain or compound assignment of such a call to a variable
    ASSIGN_INFIX_CALL,  // the same of an operator over such a call and a leaf
    TEST_CALL,       // such a call not 0; false: to target
    TEST_INFIX_CALL, // a comparison of such a call and a leaf; false: to target
    STATEMENT,       // any other statement, with its control code
    EXIT_FLAG,       // the exit-flag check that ends an expression statement
    JUMP,            // to target
    LEAVE            // the loop ends normally (a break, or the end)
  };
  explicit LoopOp(int32_t c) : code(c) {}
  // The operator node of the call operations' operator forms: the condition
  // itself, or the right side of the assignment.
  const TwoOperandExpr* Infix() const {
    return static_cast<const TwoOperandExpr*>(
        code == ASSIGN_INFIX_CALL ? static_cast<const TwoOperandExpr*>(node)->Right() : node);
  }

  int32_t code;
  int32_t kind = 0;       // the operator or node kind
  int32_t infixKind = 0;  // ASSIGN_INFIX: the operator over the two operands
  int32_t target = 0;     // where a failed test or a jump goes
  int32_t next = 0;       // the operation after this one
  int32_t variable = -1;  // the variable stepped or assigned
  int32_t program = -1;   // index into the programs
  bool checkFlag = false; // an expression statement's effect: the exit flag after it
  // The operator forms of the call operations: the call is the operator's
  // left operand, else its right.
  bool callFirst = false;
  LoopOperand left, right;
  ExprNode* node = nullptr;  // the tree node, for the general way
  union {
    StmtNode* statement = nullptr;  // STATEMENT
    CallExpr* call;                 // the call operations
  };
};
// Operations are laid out in 64 bytes (an index is a shift).
static_assert(sizeof(LoopOp) == 64);

// A loop's first variable is the exit flag.
constexpr int32_t EXIT_FLAG_VARIABLE = 0;

class LoopCode {
 public:
  // At most this many variables are looked up for a loop; other names take
  // the general way.
  static constexpr size_t MAX_VARIABLES = 16;
  // The code of a program's top block reads its names through the run's
  // name slots as it goes (a page's names are many, and most are read
  // once): no variables are looked up ahead, and the programs' name steps
  // keep the tree's slots.
  bool program = false;

  std::vector<LoopOp> ops;
  std::vector<std::vector<IntegerStep>> programs;  // name steps hold variable indices
  std::vector<std::pair<int32_t, const std::string*>> names;  // slot and key of each variable
  int32_t exitFlag = -1;
  int32_t continueAt = 0;  // where a continue goes
};

void LoopCodeDeleter::operator()(LoopCode* code) const { delete code; }

namespace {
std::atomic<bool> g_loopCode{true};
}  // namespace

void SetLoopCodeEnabled(bool enabled) { g_loopCode.store(enabled, std::memory_order_relaxed); }

namespace {

class LoopCompiler {
 public:
  explicit LoopCompiler(LoopCode& code) : m_code(code) {
    m_code.exitFlag = AddName(SLOT_EXIT_FLAG, &EXIT_FLAG_KEY);
    assert(m_code.exitFlag == (m_code.program ? SLOT_EXIT_FLAG : EXIT_FLAG_VARIABLE));
  }

  // A call made through an argument reader, or null.
  static CallExpr* ReaderCall(ExprNode* e) {
    if (!e || e->GetKind() != EXPR_CALL) return nullptr;
    auto* call = static_cast<CallExpr*>(e);
    return call->HasReader() ? call : nullptr;
  }
  static bool IsLeaf(const ExprNode* e) {
    return e && (e->GetKind() == EXPR_IDENTIFIER || e->GetKind() == EXPR_CONSTANT);
  }
  // An operator node over a reader call and a leaf, in either order, with
  // the operator in [first, last]: fills the call fields of op.
  static bool InfixOverCall(ExprNode* e, int32_t first, int32_t last, LoopOp& op) {
    if (!e || e->GetKind() < first || e->GetKind() > last) return false;
    auto* infix = static_cast<const TwoOperandExpr*>(e);
    if (CallExpr* call = ReaderCall(infix->Left()); call && IsLeaf(infix->Right())) {
      op.call = call;
      op.callFirst = true;
    } else if (CallExpr* second = ReaderCall(infix->Right()); second && IsLeaf(infix->Left())) {
      op.call = second;
      op.callFirst = false;
    } else {
      return false;
    }
    return true;
  }

  int32_t Here() const { return static_cast<int32_t>(m_code.ops.size()); }
  int32_t Emit(const LoopOp& op) {
    m_code.ops.push_back(op);
    return Here() - 1;
  }
  void PatchTarget(int32_t at) { m_code.ops[static_cast<size_t>(at)].target = Here(); }

  // A test of the condition; its target is patched by the caller.
  int32_t Condition(ExprNode* e) {
    LoopOp op{LoopOp::TEST};
    op.node = e;
    if (e->HasNoEffect()) {
      int32_t kind = e->GetKind();
      if (kind >= EXPR_LESS && kind <= EXPR_NOT_EQUAL && TwoLeaves(static_cast<const TwoOperandExpr*>(e), op)) {
        op.code = LoopOp::TEST_LESS + (kind - EXPR_LESS);
      } else if ((op.program = Program(e)) >= 0) {
        op.code = LoopOp::TEST_PROGRAM;
      }
    }
    if (op.code == LoopOp::TEST && !e->Numbers().empty()) op.code = LoopOp::TEST_NUMBERS;
    if (op.code == LoopOp::TEST && !e->HasNoEffect()) {
      if ((op.call = ReaderCall(e)))
        op.code = LoopOp::TEST_CALL;
      else if (InfixOverCall(e, EXPR_LESS, EXPR_NOT_EQUAL, op))
        op.code = LoopOp::TEST_INFIX_CALL;
    }
    return Emit(op);
  }

  // An expression evaluated for its effects (a statement's or a step's).
  void Effect(ExprNode* e) {
    if (!e || e->HasNoEffect()) return;
    LoopOp op{LoopOp::EFFECT};
    op.node = e;
    int32_t kind = e->GetKind();
    if (kind >= EXPR_PRE_INC && kind <= EXPR_POST_DEC) {
      const ExprNode* operand = static_cast<const OneOperandExpr*>(e)->Operand();
      if (operand && operand->GetKind() == EXPR_IDENTIFIER &&
          (op.variable = Variable(static_cast<const IdentifierExpr*>(operand))) >= 0) {
        op.code = LoopOp::STEP;
        op.kind = kind == EXPR_PRE_INC || kind == EXPR_POST_INC ? 1 : -1;
      }
    } else if (kind >= EXPR_ASSIGN && kind <= EXPR_OR_ASSIGN) {
      auto* assign = static_cast<const TwoOperandExpr*>(e);
      const ExprNode* left = assign->Left();
      ExprNode* right = assign->Right();
      if (left && right && left->GetKind() == EXPR_IDENTIFIER &&
          (op.variable = Variable(static_cast<const IdentifierExpr*>(left))) >= 0) {
        op.kind = kind;
        if (!right->HasNoEffect()) {
          if ((op.call = ReaderCall(right)))
            op.code = LoopOp::ASSIGN_CALL;
          else if (InfixOverCall(right, EXPR_MUL, EXPR_BIT_OR, op))
            op.code = LoopOp::ASSIGN_INFIX_CALL;
        } else if (Leaf(right, op.right)) {
          op.code = LoopOp::ASSIGN;
        } else if (right->GetKind() >= EXPR_MUL && right->GetKind() <= EXPR_BIT_OR &&
                   TwoLeaves(static_cast<const TwoOperandExpr*>(right), op)) {
          op.code = LoopOp::ASSIGN_INFIX;
          op.infixKind = right->GetKind();
        } else if ((op.program = Program(right)) >= 0) {
          op.code = LoopOp::ASSIGN_PROGRAM;
        }
      }
    } else if ((op.call = ReaderCall(e))) {
      op.code = LoopOp::CALL;
    }
    Emit(op);
  }

  void Statement(StmtNode* s) {
    switch (s->GetKind()) {
      case STMT_EXPR: {
        int32_t before = Here();
        Effect(static_cast<ExprStmt*>(s)->Expression());
        if (Here() > before)
          m_code.ops.back().checkFlag = true;
        else
          Emit(LoopOp{LoopOp::EXIT_FLAG});
        return;
      }
      case STMT_BLOCK:
        for (StmtNode* inner : static_cast<BlockStmt*>(s)->Statements()) Statement(inner);
        return;
      case STMT_IF: {
        auto* branch = static_cast<IfStmt*>(s);
        if (!branch->Condition() || !branch->Then()) return;  // does nothing
        int32_t test = Condition(branch->Condition());
        Statement(branch->Then());
        if (branch->Else()) {
          int32_t jump = Emit(LoopOp{LoopOp::JUMP});
          PatchTarget(test);
          Statement(branch->Else());
          PatchTarget(jump);
        } else {
          PatchTarget(test);
        }
        return;
      }
      case STMT_BREAK:
        Emit(LoopOp{LoopOp::LEAVE});
        return;
      case STMT_CONTINUE:
        m_continues.push_back(Emit(LoopOp{LoopOp::JUMP}));
        return;
      default: {
        LoopOp op{LoopOp::STATEMENT};
        op.statement = s;
        Emit(op);
        return;
      }
    }
  }

  // Links every operation to the one run after it, past jumps.
  void Finish() {
    std::vector<LoopOp>& ops = m_code.ops;
    auto past = [&ops](int32_t at) {
      for (size_t hops = 0; hops < ops.size() && ops[static_cast<size_t>(at)].code == LoopOp::JUMP; ++hops)
        at = ops[static_cast<size_t>(at)].target;
      return at;
    };
    for (size_t i = 0; i < ops.size(); ++i) {
      LoopOp& op = ops[i];
      op.next = i + 1 < ops.size() ? past(static_cast<int32_t>(i + 1)) : static_cast<int32_t>(i);
      if (op.code <= LoopOp::TEST || op.code == LoopOp::TEST_CALL || op.code == LoopOp::TEST_INFIX_CALL)
        op.target = past(op.target);
    }
    m_code.continueAt = past(m_code.continueAt);
  }

  // Continues go here.
  void ContinueHere() {
    m_code.continueAt = Here();
    for (int32_t at : m_continues) m_code.ops[static_cast<size_t>(at)].target = Here();
  }

 private:
  int32_t AddName(int32_t slot, const std::string* key) {
    if (m_code.program) {
      // A program reads each name through its slot: its names are by slot.
      if (m_code.names.size() <= static_cast<size_t>(slot)) m_code.names.resize(static_cast<size_t>(slot) + 1);
      m_code.names[static_cast<size_t>(slot)] = {slot, key};
      return slot;
    }
    for (size_t i = 0; i < m_code.names.size(); ++i)
      if (m_code.names[i].first == slot) return static_cast<int32_t>(i);
    if (m_code.names.size() >= LoopCode::MAX_VARIABLES) return -1;
    m_code.names.emplace_back(slot, key);
    return static_cast<int32_t>(m_code.names.size() - 1);
  }
  int32_t Variable(const IdentifierExpr* name) { return AddName(name->GetSlot(), &name->GetKey()); }

  bool TwoLeaves(const TwoOperandExpr* e, LoopOp& op) {
    return e->Left() && e->Right() && Leaf(e->Left(), op.left) && Leaf(e->Right(), op.right);
  }

  bool Leaf(const ExprNode* e, LoopOperand& out) {
    if (e->GetKind() == EXPR_IDENTIFIER) {
      out.variable = Variable(static_cast<const IdentifierExpr*>(e));
      return out.variable >= 0;
    }
    if (e->GetKind() == EXPR_CONSTANT) {
      const ScriptValue* v = static_cast<const ConstantExpr*>(e)->GetValue();
      if (!v || v->Kind() != VK_INTEGER) return false;
      out.variable = -1;
      out.value = v->IntegerValue();
      return true;
    }
    return false;
  }

  // The node's Integer program over the loop's variables, or -1.
  int32_t Program(const ExprNode* e) {
    if (e->Program().empty()) return -1;
    std::vector<IntegerStep> steps = e->Program();
    for (IntegerStep& step : steps) {
      if (!step.name || m_code.program) continue;
      int32_t variable = Variable(step.name);
      if (variable < 0) return -1;
      step.slot = variable;
    }
    m_code.programs.push_back(std::move(steps));
    return static_cast<int32_t>(m_code.programs.size() - 1);
  }

  LoopCode& m_code;
  std::vector<int32_t> m_continues;
};

// The code of a loop: for with its step (init is run before), while (no
// step, the test first) and do (the body first).
LoopCodePtr CompileLoop(ExprNode* condition, StmtNode* body, ExprNode* step, bool testFirst) {
  LoopCodePtr code(new LoopCode);
  LoopCompiler compiler(*code);
  int32_t top = compiler.Here();
  int32_t test = -1;
  if (testFirst && condition) test = compiler.Condition(condition);
  compiler.Statement(body);
  compiler.ContinueHere();
  compiler.Effect(step);
  if (!testFirst && condition) test = compiler.Condition(condition);
  LoopOp back{LoopOp::JUMP};
  back.target = top;
  compiler.Emit(back);
  if (test >= 0) compiler.PatchTarget(test);
  compiler.Emit(LoopOp{LoopOp::LEAVE});
  compiler.Finish();
  return code;
}

// The names of a loop: looked up when the loop starts and again only after
// the table changed, which only the general operations can do.
class LoopNames {
 public:
  static constexpr bool PROGRAM = false;
  LoopNames(const LoopCode& code, ScriptEnvironment* env) : m_code(code), m_env(env) { Resolve(); }
  ScriptValue* Get(int32_t i) const { return m_variables[i]; }
  ScriptValue* Flag() const { return m_variables[EXIT_FLAG_VARIABLE]; }
  bool Steps(const std::vector<IntegerStep>& steps, int32_t& n) const { return RunIntegerSteps(steps, m_variables, n); }
  // After a general operation: the names again when the table changed.
  void Refresh() {
    if (m_env->GetGeneration() != m_generation) Resolve();
  }

 private:
  void Resolve() {
    m_generation = m_env->GetGeneration();
    for (size_t i = 0; i < m_code.names.size(); ++i)
      m_variables[i] = m_env->SlotVariable(m_code.names[i].first, *m_code.names[i].second);
  }
  const LoopCode& m_code;
  ScriptEnvironment* m_env;
  uint64_t m_generation = 0;
  ScriptValue* m_variables[LoopCode::MAX_VARIABLES];
};

// The names of a program: each read through the run's name slot when used.
// A program's variable numbers are the tree's slots. As in a loop, only the
// general operations change the table: after them the exit flag, read
// after every statement, is looked up again when the table changed.
class SlotNames {
 public:
  static constexpr bool PROGRAM = true;
  SlotNames(const LoopCode& code, ScriptEnvironment* env) : m_code(code), m_env(env), m_slots(env->GetNameSlots()) {
    Resolve();
  }
  ScriptValue* Get(int32_t slot) const {
    NameSlot& entry = m_slots[slot];
    if (entry.generation != m_env->GetGeneration()) return LookUp(slot);
    return entry.variable;
  }
  ScriptValue* Flag() const { return m_flag; }
  bool Steps(const std::vector<IntegerStep>& steps, int32_t& n) const { return RunIntegerSlotSteps(steps, m_env, n); }
  void Refresh() {
    if (m_env->GetGeneration() != m_generation) Resolve();
  }

 private:
  void Resolve() {
    m_generation = m_env->GetGeneration();
    m_flag = m_env->SlotVariable(SLOT_EXIT_FLAG, EXIT_FLAG_KEY);
  }
  // A name whose slot is not current: looked up (kept out of the way of
  // the operations).
  __attribute__((noinline)) ScriptValue* LookUp(int32_t slot) const {
    return m_env->SlotVariable(m_slots[slot], *m_code.names[static_cast<size_t>(slot)].second);
  }
  const LoopCode& m_code;
  ScriptEnvironment* m_env;
  NameSlot* m_slots;  // the run's, for as long as it runs
  uint64_t m_generation = 0;
  ScriptValue* m_flag = nullptr;
};

// An Integer stored by a plain assignment in place; the compound forms
// through AssignInteger.
LOOP_STEP bool StoreInteger(int32_t kind, ScriptValue& variable, int32_t n) {
  if (kind == EXPR_ASSIGN) {
    variable.SetInteger(n);
    return true;
  }
  return AssignInteger(kind, variable, n);
}

// Sums and differences (the commonest) in place, the other operators
// through IntegerOperator.
LOOP_STEP bool IntegerInfixValue(int32_t kind, int32_t a, int32_t b, int32_t& n) {
  if (kind == EXPR_ADD) {
    n = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    return true;
  }
  if (kind == EXPR_SUB) {
    n = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    return true;
  }
  return IntegerOperator(kind, a, b, n);
}

template <typename Names>
inline bool ReadOperand(const LoopOperand& operand, const Names& names, int32_t& out) {
  if (operand.variable < 0) {
    out = operand.value;
    return true;
  }
  const ScriptValue* v = names.Get(operand.variable);
  if (!v || v->Kind() != VK_INTEGER) return false;
  out = v->IntegerValue();
  return true;
}

// The value of a name or a constant in place; a name without a variable is
// Null, made in temp.
inline const ScriptValue& LeafValue(const ExprNode* node, ScriptEnvironment* env, ScriptValue& temp) {
  const ScriptValue* v = node->GetKind() == EXPR_CONSTANT ? static_cast<const ConstantExpr*>(node)->GetValue()
                                                          : static_cast<const IdentifierExpr*>(node)->Variable(env);
  if (v) return *v;
  temp.Release();
  return temp;
}

// The two operands of an operator over a reader call and a leaf, in the
// order the operator node evaluates them: a leaf before the call is copied
// (the call may change it), a leaf after it read in place. False when the
// call's name no longer stands for the reader (nothing evaluated then).
LOOP_STEP bool CallOperands(const LoopOp& op, ScriptEnvironment* env, ScriptValue& leftTemp, ScriptValue& rightTemp,
                            const ScriptValue*& left, const ScriptValue*& right) {
  if (op.callFirst) {
    if (!op.call->CallForm(env, &leftTemp) && !op.call->CallInPlace(env, &leftTemp)) return false;
    left = &leftTemp;
    right = &LeafValue(op.Infix()->Right(), env, rightTemp);
    return true;
  }
  // The leaf copied as its node would evaluate it (a missing name is Null).
  const ExprNode* leaf = op.Infix()->Left();
  const ScriptValue* v = leaf->GetKind() == EXPR_CONSTANT ? static_cast<const ConstantExpr*>(leaf)->GetValue()
                                                          : static_cast<const IdentifierExpr*>(leaf)->Variable(env);
  if (v)
    leftTemp = *v;
  else
    leftTemp.Release();
  if (!op.call->CallForm(env, &rightTemp) && !op.call->CallInPlace(env, &rightTemp)) return false;
  left = &leftTemp;
  right = &rightTemp;
  return true;
}

// The runs of a program's own text that its code makes in its own table
// (a page that runs itself, as a recursion does): each goes on in the same
// code from its first operation instead of a nested run of the program, and
// comes back to the call that made it. What the nested run would have
// counted is counted here, and given back also when an exception leaves.
class OwnRuns {
 public:
  explicit OwnRuns(ScriptEnvironment* env) : m_env(env) {}
  ~OwnRuns() {
    while (m_count > 0) Pop();
  }
  OwnRuns(const OwnRuns&) = delete;
  OwnRuns& operator=(const OwnRuns&) = delete;

  bool Any() const { return m_count > 0; }
  // True when the call at op runs the text of program (whose code runs
  // here) in this table and one more nested run is allowed: the run then
  // counts as begun. The page is the one the run would take (the text env
  // compiled last, without includes); it is held by the run of program.
  LOOP_STEP bool Enter(const LoopOp* op, const CallExpr* call, const ProgramNode* program) {
    NameSlot* slots = m_env->GetNameSlots();
    const std::string* text = slots ? call->CodeRunText(m_env, slots) : nullptr;
    if (!text) return false;
    const CompiledPage* page = LastCompiledCode(*text, m_env);
    if (!page || page->program.get() != program) return false;
    if (!m_depth && (!g_codeRunner.depth || !(m_depth = g_codeRunner.depth()))) return false;
    if (*m_depth >= PagePreprocessor::MAX_INCLUDE_DEPTH || m_count >= PagePreprocessor::MAX_INCLUDE_DEPTH)
      return false;  // the runner reports it
    ++*m_depth;
    m_calls[m_count++] = op;
    return true;
  }
  // Ends the last run begun: the call that made it.
  LOOP_STEP const LoopOp* Pop() {
    --*m_depth;
    m_env->LeaveStatement();
    return m_calls[--m_count];
  }

 private:
  ScriptEnvironment* m_env;
  int* m_depth = nullptr;
  int m_count = 0;
  const LoopOp* m_calls[PagePreprocessor::MAX_INCLUDE_DEPTH];
};

// Runs a loop's code (LoopNames) or a program's (SlotNames; program: the
// tree whose code it is).
template <typename Names>
int32_t RunCode(const LoopCode& code, ScriptEnvironment* env, const ProgramNode* program = nullptr) {
  Names names(code, env);
  OwnRuns own(env);
  const LoopOp* ops = code.ops.data();
  const LoopOp* op = ops;
  // Each operation ends with its own jump to the next (one indirect branch
  // per operation site, which the processor learns).
  static void* const HANDLERS[] = {&&testLess,  &&testGreater, &&testLessEqual, &&testGreaterEqual,
                                   &&testEqual, &&testNotEqual, &&testProgram,   &&testNumbers, &&test,
                                   &&step,      &&assign,       &&assign,      &&assignInfix,
                                   &&effect,    &&call,         &&assignCall,  &&assignInfixCall,
                                   &&testCall,  &&testInfixCall,
                                   &&statement, &&exitFlag,     &&jump,        &&leave};
  static_assert(sizeof HANDLERS / sizeof HANDLERS[0] == LoopOp::LEAVE + 1);
#define GO(at)                    \
  do {                            \
    op = ops + (at);              \
    goto* HANDLERS[op->code];     \
  } while (0)
  // The end of the program's code: of a run of its own text made by its
  // code, back to that call's end (the code of a nested run ends its run
  // whatever its control code).
#define FINISH(result)                                \
  do {                                                \
    if constexpr (Names::PROGRAM) {                   \
      if (own.Any()) {                                \
        op = own.Pop();                               \
        goto ownRunDone;                              \
      }                                               \
    }                                                 \
    return (result);                                  \
  } while (0)
#define AFTER_EFFECT()                                \
  do {                                                \
    if (op->checkFlag) {                              \
      const ScriptValue* flag = names.Flag();         \
      if (flag && flag->ToInteger() != 0) FINISH(CONTROL_STOP); \
    }                                                 \
    GO(op->next);                                     \
  } while (0)
  goto* HANDLERS[op->code];

  // A comparison of two operands; the general way when either is not an Integer.
#define TEST_CASE(LABEL, OPERATOR)                                                                 \
  LABEL : {                                                                                        \
    int32_t a, b;                                                                                  \
    bool truth;                                                                                    \
    if (ReadOperand(op->left, names, a) && ReadOperand(op->right, names, b)) {                     \
      truth = a OPERATOR b;                                                                        \
    } else {                                                                                       \
      truth = Truth(op->node, env);                                                                \
      names.Refresh();                                                                             \
    }                                                                                              \
    GO(truth ? op->next : op->target);                                                             \
  }
  TEST_CASE(testLess, <)
  TEST_CASE(testGreater, >)
  TEST_CASE(testLessEqual, <=)
  TEST_CASE(testGreaterEqual, >=)
  TEST_CASE(testEqual, ==)
  TEST_CASE(testNotEqual, !=)
#undef TEST_CASE
testProgram : {
  int32_t n;
  bool truth;
  if (names.Steps(code.programs[static_cast<size_t>(op->program)], n)) {
    truth = n != 0;
  } else {
    truth = Truth(op->node, env);
    names.Refresh();
  }
  GO(truth ? op->next : op->target);
}
testNumbers : {
  // The program has no effect: no statement around it, nothing to refresh.
  ScriptNumber n;
  bool truth;
  if (op->node->RunNumbers(env, n)) {
    truth = n.AsInteger() != 0;
  } else {
    truth = Truth(op->node, env);
    names.Refresh();
  }
  GO(truth ? op->next : op->target);
}
test : {
  bool truth = Truth(op->node, env);
  names.Refresh();
  GO(truth ? op->next : op->target);
}
step : {
  ScriptValue* v = names.Get(op->variable);
  if (v && v->Kind() == VK_INTEGER) {
    if (op->kind > 0)
      v->Increment();
    else
      v->Decrement();
  } else {
    StatementEffect(op->node, env);
    names.Refresh();
  }
  AFTER_EFFECT();
}
assign : {
  ScriptValue* v = names.Get(op->variable);
  int32_t n;
  // Giving up an Object's reference may free what it holds: that
  // assignment takes the general way.
  bool done = v && v->Kind() != VK_OBJECT &&
              (op->code == LoopOp::ASSIGN ? ReadOperand(op->right, names, n)
                                          : names.Steps(code.programs[static_cast<size_t>(op->program)], n)) &&
              AssignInteger(op->kind, *v, n);
  if (!done) {
    StatementEffect(op->node, env);
    names.Refresh();
  }
  AFTER_EFFECT();
}
assignInfix : {
  ScriptValue* v = names.Get(op->variable);
  int32_t a, b, n;
  bool done = v && v->Kind() != VK_OBJECT && ReadOperand(op->left, names, a) && ReadOperand(op->right, names, b) &&
              IntegerInfixValue(op->infixKind, a, b, n) && StoreInteger(op->kind, *v, n);
  if (!done) {
    StatementEffect(op->node, env);
    names.Refresh();
  }
  AFTER_EFFECT();
}
effect : {
  StatementEffect(op->node, env);
  names.Refresh();
  AFTER_EFFECT();
}
call : {
  // A direct form replaces no symbol: it needs no statement around it.
  if (op->call->CallForm(env, nullptr)) {
    names.Refresh();
    AFTER_EFFECT();
  }
  // As the statement makes it: replaced symbols live until it ends.
  env->EnterStatement();
  if constexpr (Names::PROGRAM) {
    if (program && own.Enter(op, op->call, program)) GO(0);
  }
  bool done = op->call->CallInPlace(env, nullptr);
  env->LeaveStatement();
  if (!done) StatementEffect(op->node, env);
  names.Refresh();
  AFTER_EFFECT();
}
ownRunDone : __attribute__((unused));
{
  // The call's value (1) is not wanted; its statement has ended (Pop).
  names.Refresh();
  AFTER_EFFECT();
}
assignCall : {
  // The variable is found before the call, as the assignment finds it.
  ScriptValue* v = names.Get(op->variable);
  bool done = false;
  if (v && op->kind == EXPR_ASSIGN && op->call->CallForm(env, v)) {
    names.Refresh();
    AFTER_EFFECT();
  }
  if (v) {
    env->EnterStatement();
    if (op->kind == EXPR_ASSIGN) {
      // The value is stored once the call has returned, as the assignment stores it.
      done = op->call->CallInPlace(env, v);
    } else {
      ScriptValue right;
      if ((done = op->call->CallInPlace(env, &right))) CompoundAssign(op->kind, *v, right);
    }
    env->LeaveStatement();
  }
  if (!done) StatementEffect(op->node, env);
  names.Refresh();
  AFTER_EFFECT();
}
assignInfixCall : {
  ScriptValue* v = names.Get(op->variable);
  bool done = false;
  if (v) {
    // A direct form replaces no symbol: its call needs no statement around it.
    bool statement = !op->call->HasForm();
    if (statement) env->EnterStatement();
    ScriptValue leftTemp, rightTemp;
    const ScriptValue *left, *right;
    if ((done = CallOperands(*op, env, leftTemp, rightTemp, left, right))) {
      int32_t kind = op->Infix()->GetKind(), n;
      if (op->kind == EXPR_ASSIGN && left->Kind() == VK_INTEGER && right->Kind() == VK_INTEGER &&
          (kind == EXPR_ADD || kind == EXPR_SUB) &&
          IntegerInfixValue(kind, left->IntegerValue(), right->IntegerValue(), n)) {
        // What InfixValues gives, stored as the assignment stores it.
        if (v->Kind() < VK_STRING)
          v->SetInteger(n);
        else
          *v = ScriptValue(n);
      } else {
        ScriptValue value;
        InfixValues(kind, *left, left == &leftTemp ? &leftTemp : nullptr, *right, value);
        if (op->kind == EXPR_ASSIGN)
          *v = std::move(value);
        else
          CompoundAssign(op->kind, *v, value);
      }
    }
    if (statement) env->LeaveStatement();
  }
  if (!done) StatementEffect(op->node, env);
  names.Refresh();
  AFTER_EFFECT();
}
testCall : {
  env->EnterStatement();
  ScriptValue value;
  bool done = op->call->CallInPlace(env, &value);
  bool truth = done && value.ToInteger() != 0;
  env->LeaveStatement();
  if (!done) truth = Truth(op->node, env);
  names.Refresh();
  GO(truth ? op->next : op->target);
}
testInfixCall : {
  env->EnterStatement();
  ScriptValue leftTemp, rightTemp;
  const ScriptValue *left, *right;
  bool done = CallOperands(*op, env, leftTemp, rightTemp, left, right);
  bool truth = done && ComparisonTruth(op->Infix()->GetKind(), *left, *right);
  env->LeaveStatement();
  if (!done) truth = Truth(op->node, env);
  names.Refresh();
  GO(truth ? op->next : op->target);
}
statement : {
  int32_t result = RunStatement(op->statement, env);
  names.Refresh();
  if (result == CONTROL_NORMAL) GO(op->next);
  if (result == CONTROL_CONTINUE) GO(code.continueAt);
  FINISH(result == CONTROL_BREAK ? CONTROL_NORMAL : result);
}
exitFlag : {
  const ScriptValue* flag = names.Flag();
  if (flag && flag->ToInteger() != 0) FINISH(CONTROL_STOP);
  GO(op->next);
}
jump:
  GO(op->target);
leave:
  FINISH(CONTROL_NORMAL);
#undef GO
#undef AFTER_EFFECT
#undef FINISH
}

int32_t RunLoopCode(const LoopCode& code, ScriptEnvironment* env) { return RunCode<LoopNames>(code, env); }

// The code of a program's top block: what its statements do, run once.
LoopCodePtr CompileProgram(BlockStmt* block) {
  LoopCodePtr code(new LoopCode);
  code->program = true;
  LoopCompiler compiler(*code);
  compiler.Statement(block);
  // A break or a continue outside a loop ends the program.
  compiler.ContinueHere();
  compiler.Emit(LoopOp{LoopOp::LEAVE});
  compiler.Finish();
  return code;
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

WhileStmt::WhileStmt(ExprNode* condition, StmtNode* body) : ExprBodyStmt(STMT_WHILE, condition, body) {
  if (m_pExpression && m_pBody) m_pCode = CompileLoop(m_pExpression, m_pBody, nullptr, true);
}

int32_t WhileStmt::Execute(ScriptEnvironment* env) {
  if (!m_pExpression || !m_pBody) return CONTROL_NORMAL;
  if (env && m_pCode && g_loopCode.load(std::memory_order_relaxed)) return RunLoopCode(*m_pCode, env);
  int32_t code = CONTROL_NORMAL;
  while (Truth(m_pExpression, env))
    if (!RunLoopBody(m_pBody, env, &code)) return code;
  return CONTROL_NORMAL;
}

DoStmt::DoStmt(StmtNode* body, ExprNode* condition) : ExprBodyStmt(STMT_DO, condition, body) {
  if (m_pExpression && m_pBody) m_pCode = CompileLoop(m_pExpression, m_pBody, nullptr, false);
}

int32_t DoStmt::Execute(ScriptEnvironment* env) {
  if (!m_pExpression || !m_pBody) return CONTROL_NORMAL;
  if (env && m_pCode && g_loopCode.load(std::memory_order_relaxed)) return RunLoopCode(*m_pCode, env);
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
  if (m_pBody) m_pCode = CompileLoop(m_pCondition, m_pBody, m_pStep, true);
}

void ForStmt::Release() {
  m_pCode.reset();
  delete m_pInit;
  delete m_pCondition;
  delete m_pStep;
  delete m_pBody;
  Detach();
}

int32_t ForStmt::Execute(ScriptEnvironment* env) {
  if (!m_pBody) return CONTROL_NORMAL;
  if (m_pInit) Effect(m_pInit, env);
  if (env && m_pCode && g_loopCode.load(std::memory_order_relaxed)) return RunLoopCode(*m_pCode, env);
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
    : m_pBlock(block), m_slotCount(slotCount), m_id(g_nextTreeId.fetch_add(1)) {
  if (m_pBlock) m_pCode = CompileProgram(m_pBlock);
}

void ProgramNode::Execute(ScriptEnvironment* env) const {
  if (!m_pBlock) return;
  if (!env) {
    m_pBlock->Execute(env);
    return;
  }
  ScriptEnvironment::KeptSlotArray* kept =
      env->KeptSlots(m_id, static_cast<size_t>(m_slotCount > FIRST_NAME_SLOT ? m_slotCount : FIRST_NAME_SLOT));
  // The caller's slots come back also when the run is left by an exception.
  struct SlotsInUse {
    ScriptEnvironment* env;
    NameSlot* outer;
    ScriptEnvironment::KeptSlotArray* kept;
    ~SlotsInUse() {
      --kept->holders;
      env->SetNameSlots(outer);
    }
  } inUse{env, env->GetNameSlots(), kept};
  ++kept->holders;
  env->SetNameSlots(kept->slots.data());
  if (m_pCode && g_loopCode.load(std::memory_order_relaxed)) {
    RunCode<SlotNames>(*m_pCode, env, this);
    return;
  }
  // The top block's statements run from here (a nested run of a code text
  // costs one call less).
  for (StmtNode* s : m_pBlock->Statements())
    if (RunStatement(s, env) != CONTROL_NORMAL) return;
}
