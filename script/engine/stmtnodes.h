// Statement nodes of the syntax tree and their execution: page text,
// expression statements, blocks, if, switch with case labels, the three
// loops and break/continue, under one ProgramNode. Each node owns its children.
#pragma once

#include <memory>
#include <vector>

#include "script/engine/exprnodes.h"

// A loop's condition, body and step laid out flat for the executor, with the
// names it reads and writes looked up once per run of the loop (see
// stmtnodes.cpp). Built with the loop; like the tree, never changed after.
class LoopCode;
struct LoopCodeDeleter {
  void operator()(LoopCode* code) const;
};
using LoopCodePtr = std::unique_ptr<LoopCode, LoopCodeDeleter>;

// Loops and the top blocks of programs run from their flat code (the
// default) or by walking their tree, which the tests compare.
void SetLoopCodeEnabled(bool enabled);

// Control codes of Execute.
enum ControlCode : int32_t { CONTROL_NORMAL = 0, CONTROL_BREAK = 1, CONTROL_CONTINUE = 2, CONTROL_STOP = 4 };

// Name slots every tree has: the page-text writer and the exit flag; the
// names of the page are numbered from FIRST_NAME_SLOT on.
enum FixedSlot : int32_t { SLOT_WRITE = 0, SLOT_EXIT_FLAG = 1, FIRST_NAME_SLOT = 2 };

enum StmtKind : int32_t {
  STMT_TEXT = 1,
  STMT_EXPR = 2,
  STMT_BLOCK = 3,
  STMT_IF = 4,
  STMT_SWITCH = 5,
  STMT_CASE = 6,
  STMT_WHILE = 7,
  STMT_DO = 8,
  STMT_FOR = 9,
  STMT_CONTINUE = 10,
  STMT_BREAK = 11
};

class StmtNode : public ScriptItem {
 public:
  explicit StmtNode(int32_t kind) : m_kind(kind) {}
  void Detach() override {}
  void Release() override {}
  // Base execution: 0.
  virtual int32_t Execute(ScriptEnvironment* env);
  int32_t GetKind() const { return m_kind; }

 protected:
  int32_t m_kind;
};

class TextStmt : public StmtNode {
 public:
  explicit TextStmt(ScriptValue* text) : StmtNode(STMT_TEXT), m_pText(text) {}
  ~TextStmt() override { TextStmt::Release(); }
  void Detach() override { m_pText = nullptr; }
  void Release() override {
    delete m_pText;
    m_pText = nullptr;
  }
  int32_t Execute(ScriptEnvironment* env) override;

 private:
  ScriptValue* m_pText;
};

class ExprStmt : public StmtNode {
 public:
  explicit ExprStmt(ExprNode* expression) : StmtNode(STMT_EXPR), m_pExpression(expression) {}
  ~ExprStmt() override { ExprStmt::Release(); }
  void Detach() override { m_pExpression = nullptr; }
  void Release() override {
    delete m_pExpression;
    m_pExpression = nullptr;
  }
  int32_t Execute(ScriptEnvironment* env) override;
  ExprNode* Expression() const { return m_pExpression; }
  // Gives up the expression (none for the empty statement).
  ExprNode* TakeExpression() {
    ExprNode* e = m_pExpression;
    m_pExpression = nullptr;
    return e;
  }

 private:
  ExprNode* m_pExpression;
};

class BlockStmt : public StmtNode {
 public:
  // When previous is given its statements are taken over and it is deleted;
  // then statement, when given, is appended.
  BlockStmt(BlockStmt* previous, StmtNode* statement);
  ~BlockStmt() override { BlockStmt::Release(); }
  void Detach() override { m_statements.clear(); }
  void Release() override;
  int32_t Execute(ScriptEnvironment* env) override;
  const std::vector<StmtNode*>& Statements() const { return m_statements; }

 private:
  std::vector<StmtNode*> m_statements;
};

class IfStmt : public StmtNode {
 public:
  IfStmt(ExprNode* condition, StmtNode* then, StmtNode* otherwise)
      : StmtNode(STMT_IF), m_pCondition(condition), m_pThen(then), m_pElse(otherwise) {}
  ~IfStmt() override { IfStmt::Release(); }
  void Detach() override {
    m_pCondition = nullptr;
    m_pThen = m_pElse = nullptr;
  }
  void Release() override;
  int32_t Execute(ScriptEnvironment* env) override;
  ExprNode* Condition() const { return m_pCondition; }
  StmtNode* Then() const { return m_pThen; }
  StmtNode* Else() const { return m_pElse; }

 private:
  ExprNode* m_pCondition;
  StmtNode* m_pThen;
  StmtNode* m_pElse;
};

class CaseStmt : public StmtNode {
 public:
  // label null stands for default. A statement that is itself a CaseStmt
  // gives its labels and statement to this one and is deleted.
  CaseStmt(ExprNode* label, StmtNode* statement);
  ~CaseStmt() override { CaseStmt::Release(); }
  void Detach() override {
    m_labels.clear();
    m_pStatement = nullptr;
  }
  void Release() override;
  int32_t Execute(ScriptEnvironment* env) override;
  const std::vector<ExprNode*>& Labels() const { return m_labels; }

 private:
  std::vector<ExprNode*> m_labels;
  StmtNode* m_pStatement;
};

// Statements of one expression and one body: switch and the while and do
// loops. Owns both.
class ExprBodyStmt : public StmtNode {
 public:
  ExprBodyStmt(int32_t kind, ExprNode* expression, StmtNode* body)
      : StmtNode(kind), m_pExpression(expression), m_pBody(body) {}
  ~ExprBodyStmt() override { ExprBodyStmt::Release(); }
  void Detach() override {
    m_pExpression = nullptr;
    m_pBody = nullptr;
  }
  void Release() override {
    delete m_pExpression;
    delete m_pBody;
    Detach();
  }

 protected:
  ExprNode* m_pExpression;  // the switch value or the loop condition
  StmtNode* m_pBody;
};

class SwitchStmt : public ExprBodyStmt {
 public:
  SwitchStmt(ExprNode* expression, StmtNode* body) : ExprBodyStmt(STMT_SWITCH, expression, body) {}
  int32_t Execute(ScriptEnvironment* env) override;
};

class WhileStmt : public ExprBodyStmt {
 public:
  WhileStmt(ExprNode* condition, StmtNode* body);
  void Detach() override {
    m_pCode.reset();
    ExprBodyStmt::Detach();
  }
  void Release() override {
    m_pCode.reset();
    ExprBodyStmt::Release();
  }
  int32_t Execute(ScriptEnvironment* env) override;

 private:
  LoopCodePtr m_pCode;
};

class DoStmt : public ExprBodyStmt {
 public:
  DoStmt(StmtNode* body, ExprNode* condition);
  void Detach() override {
    m_pCode.reset();
    ExprBodyStmt::Detach();
  }
  void Release() override {
    m_pCode.reset();
    ExprBodyStmt::Release();
  }
  int32_t Execute(ScriptEnvironment* env) override;

 private:
  LoopCodePtr m_pCode;
};

class ForStmt : public StmtNode {
 public:
  // Takes the expressions out of the two expression statements and deletes them.
  ForStmt(ExprStmt* initialisation, ExprStmt* condition, ExprNode* step, StmtNode* body);
  ~ForStmt() override { ForStmt::Release(); }
  void Detach() override {
    m_pCode.reset();
    m_pInit = m_pCondition = m_pStep = nullptr;
    m_pBody = nullptr;
  }
  void Release() override;
  int32_t Execute(ScriptEnvironment* env) override;

 private:
  ExprNode* m_pInit;
  ExprNode* m_pCondition;
  ExprNode* m_pStep;
  StmtNode* m_pBody;
  LoopCodePtr m_pCode;
};

class JumpStmt : public StmtNode {
 public:
  explicit JumpStmt(int32_t kind) : StmtNode(kind) {}
  int32_t Execute(ScriptEnvironment* env) override;
};

// The root of a page's tree: owns the top block. Once built the tree is
// not changed by running it (what a run finds out about names is kept in
// its own name slots), so one tree may run in several requests at once.
class ProgramNode : public ScriptItem {
 public:
  // slotCount: the number of name slots the tree's names were given.
  explicit ProgramNode(BlockStmt* block, int32_t slotCount = FIRST_NAME_SLOT);
  ~ProgramNode() override { ProgramNode::Release(); }
  void Detach() override {
    m_pCode.reset();
    m_pBlock = nullptr;
  }
  void Release() override {
    m_pCode.reset();
    delete m_pBlock;
    m_pBlock = nullptr;
  }
  // Runs the top block (from its flat code, as loops run); its control code
  // is not used.
  void Execute(ScriptEnvironment* env) const;

 private:
  BlockStmt* m_pBlock;
  LoopCodePtr m_pCode;
  int32_t m_slotCount;
  uint64_t m_id;  // unique for every tree of the process
};
