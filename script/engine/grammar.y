/* Grammar of the page language: statements and expressions of a C-like
   language without declarations, with page text as a statement. Builds the
   syntax tree of exprnodes.h and stmtnodes.h. */
%code requires {
#include <string>
#include <unordered_map>

#include "script/engine/parser.h"
struct ScriptParseState {
  PageScanner* scanner;
  ProgramNode* program;
  bool overflow;
  // Lower-cased name -> its slot in this tree.
  std::unordered_map<std::string, int32_t> slots;
  int32_t SlotOf(const std::string& name) {
    auto found = slots.emplace(LowerName(name), static_cast<int32_t>(FIRST_NAME_SLOT + slots.size()));
    return found.first->second;
  }
};
}

%code {
#include <cstdio>
#include <cstring>

#define YYINITDEPTH 200
#define YYMAXDEPTH ScriptParser::MAX_STACK
#define YYSTACK_USE_ALLOCA 0

static int yylex(YYSTYPE* lval, ScriptParseState* state) {
  ScriptItem* value = nullptr;
  int token = state->scanner->NextToken(&value);
  lval->item = value;
  return token;
}

static void yyerror(ScriptParseState* state, const char* message) {
  if (std::strcmp(message, "memory exhausted") == 0) {
    state->overflow = true;
    state->scanner->ReportSyntaxError("parser stack overflow");
  } else {
    state->scanner->ReportSyntaxError("parse error");
  }
}

#define E(x) static_cast<ExprNode*>(x)
#define S(x) static_cast<StmtNode*>(x)
#define V(x) static_cast<ScriptValue*>(x)

/* A tree deeper than the limit ends the parse like a stack overflow. */
#define CHECK_DEPTH(node)                                                  \
  do {                                                                     \
    if (static_cast<ExprNode*>(node)->GetDepth() > ScriptParser::MAX_TREE_DEPTH) { \
      delete (node);                                                       \
      state->overflow = true;                                              \
      state->scanner->ReportSyntaxError("parser stack overflow");          \
      YYABORT;                                                             \
    }                                                                      \
  } while (0)
}

%define api.pure full
%define api.token.prefix {TK_}
%param {ScriptParseState* state}

%union {
  ScriptItem* item;
  int code;
}

%token <item> TEXT 257 IDENTIFIER 258 CONSTANT 259
%token INC_OP 260 DEC_OP 261 LEFT_OP 262 RIGHT_OP 263 LE_OP 264 GE_OP 265 EQ_OP 266 NE_OP 267
%token AND_OP 268 OR_OP 269 MUL_ASSIGN 270 DIV_ASSIGN 271 MOD_ASSIGN 272 ADD_ASSIGN 273
%token SUB_ASSIGN 274 LEFT_ASSIGN 275 RIGHT_ASSIGN 276 AND_ASSIGN 277 XOR_ASSIGN 278 OR_ASSIGN 279
%token CHAR 280 INT 281 FLOAT 282 DATE 283 STRING 284 VOID 285
%token CASE 286 DEFAULT 287 IF 288 ELSE 289 SWITCH 290 WHILE 291 DO 292 FOR 293
%token CONTINUE 294 BREAK 295 RETURN 296

%type <item> primary_expr postfix_expr argument_expr_list unary_expr cast_expr
%type <item> multiplicative_expr additive_expr shift_expr relational_expr equality_expr
%type <item> and_expr exclusive_or_expr inclusive_or_expr logical_and_expr logical_or_expr
%type <item> conditional_expr assignment_expr expr constant_expr
%type <item> statement text_statement labeled_statement compound_statement statement_list
%type <item> expression_statement selection_statement iteration_statement jump_statement
%type <code> unary_operator assignment_operator type_name

%destructor { delete $$; } <item>

%expect 1
%start program

%%

primary_expr
  : IDENTIFIER {
      auto* name = static_cast<IdentifierName*>($1);
      $$ = new IdentifierExpr(name, state->SlotOf(name->GetName()));
    }
  | CONSTANT { $$ = new ConstantExpr(V($1)); }
  | '(' expr ')' { $$ = $2; }
  ;

postfix_expr
  : primary_expr { $$ = $1; }
  | postfix_expr '(' ')' { $$ = new CallExpr(E($1), new ExprList(nullptr, nullptr)); CHECK_DEPTH($$); }
  | postfix_expr '(' argument_expr_list ')' { $$ = new CallExpr(E($1), static_cast<ExprList*>($3)); CHECK_DEPTH($$); }
  | postfix_expr INC_OP { $$ = new PostfixExpr(EXPR_POST_INC, E($1)); CHECK_DEPTH($$); }
  | postfix_expr DEC_OP { $$ = new PostfixExpr(EXPR_POST_DEC, E($1)); CHECK_DEPTH($$); }
  ;

argument_expr_list
  : assignment_expr { $$ = new ExprList(nullptr, E($1)); }
  | argument_expr_list ',' assignment_expr { $$ = new ExprList(E($1), E($3)); }
  ;

unary_expr
  : postfix_expr { $$ = $1; }
  | INC_OP unary_expr { $$ = new PrefixExpr(EXPR_PRE_INC, E($2)); CHECK_DEPTH($$); }
  | DEC_OP unary_expr { $$ = new PrefixExpr(EXPR_PRE_DEC, E($2)); CHECK_DEPTH($$); }
  | unary_operator cast_expr { $$ = new UnaryExpr($1, E($2)); CHECK_DEPTH($$); }
  ;

unary_operator
  : '+' { $$ = EXPR_PLUS; }
  | '-' { $$ = EXPR_NEGATE; }
  | '~' { $$ = EXPR_BIT_NOT; }
  | '!' { $$ = EXPR_LOGICAL_NOT; }
  ;

cast_expr
  : unary_expr { $$ = $1; }
  | '(' type_name ')' cast_expr { $$ = new CastExpr($2, E($4)); CHECK_DEPTH($$); }
  ;

multiplicative_expr
  : cast_expr { $$ = $1; }
  | multiplicative_expr '*' cast_expr { $$ = new InfixExpr(EXPR_MUL, E($1), E($3)); CHECK_DEPTH($$); }
  | multiplicative_expr '/' cast_expr { $$ = new InfixExpr(EXPR_DIV, E($1), E($3)); CHECK_DEPTH($$); }
  | multiplicative_expr '%' cast_expr { $$ = new InfixExpr(EXPR_MOD, E($1), E($3)); CHECK_DEPTH($$); }
  ;

additive_expr
  : multiplicative_expr { $$ = $1; }
  | additive_expr '+' multiplicative_expr { $$ = new InfixExpr(EXPR_ADD, E($1), E($3)); CHECK_DEPTH($$); }
  | additive_expr '-' multiplicative_expr { $$ = new InfixExpr(EXPR_SUB, E($1), E($3)); CHECK_DEPTH($$); }
  ;

shift_expr
  : additive_expr { $$ = $1; }
  | shift_expr LEFT_OP additive_expr { $$ = new InfixExpr(EXPR_SHL, E($1), E($3)); CHECK_DEPTH($$); }
  | shift_expr RIGHT_OP additive_expr { $$ = new InfixExpr(EXPR_SHR, E($1), E($3)); CHECK_DEPTH($$); }
  ;

relational_expr
  : shift_expr { $$ = $1; }
  | relational_expr '<' shift_expr { $$ = new InfixExpr(EXPR_LESS, E($1), E($3)); CHECK_DEPTH($$); }
  | relational_expr '>' shift_expr { $$ = new InfixExpr(EXPR_GREATER, E($1), E($3)); CHECK_DEPTH($$); }
  | relational_expr LE_OP shift_expr { $$ = new InfixExpr(EXPR_LESS_EQUAL, E($1), E($3)); CHECK_DEPTH($$); }
  | relational_expr GE_OP shift_expr { $$ = new InfixExpr(EXPR_GREATER_EQUAL, E($1), E($3)); CHECK_DEPTH($$); }
  ;

equality_expr
  : relational_expr { $$ = $1; }
  | equality_expr EQ_OP relational_expr { $$ = new InfixExpr(EXPR_EQUAL, E($1), E($3)); CHECK_DEPTH($$); }
  | equality_expr NE_OP relational_expr { $$ = new InfixExpr(EXPR_NOT_EQUAL, E($1), E($3)); CHECK_DEPTH($$); }
  ;

and_expr
  : equality_expr { $$ = $1; }
  | and_expr '&' equality_expr { $$ = new InfixExpr(EXPR_BIT_AND, E($1), E($3)); CHECK_DEPTH($$); }
  ;

exclusive_or_expr
  : and_expr { $$ = $1; }
  | exclusive_or_expr '^' and_expr { $$ = new InfixExpr(EXPR_BIT_XOR, E($1), E($3)); CHECK_DEPTH($$); }
  ;

inclusive_or_expr
  : exclusive_or_expr { $$ = $1; }
  | inclusive_or_expr '|' exclusive_or_expr { $$ = new InfixExpr(EXPR_BIT_OR, E($1), E($3)); CHECK_DEPTH($$); }
  ;

logical_and_expr
  : inclusive_or_expr { $$ = $1; }
  | logical_and_expr AND_OP inclusive_or_expr { $$ = new InfixExpr(EXPR_LOGICAL_AND, E($1), E($3)); CHECK_DEPTH($$); }
  ;

logical_or_expr
  : logical_and_expr { $$ = $1; }
  | logical_or_expr OR_OP logical_and_expr { $$ = new InfixExpr(EXPR_LOGICAL_OR, E($1), E($3)); CHECK_DEPTH($$); }
  ;

conditional_expr
  : logical_or_expr { $$ = $1; }
  | logical_or_expr '?' expr ':' conditional_expr { $$ = new ConditionalExpr(E($1), E($3), E($5)); CHECK_DEPTH($$); }
  ;

assignment_expr
  : conditional_expr { $$ = $1; }
  | unary_expr assignment_operator assignment_expr { $$ = new AssignExpr($2, E($1), E($3)); CHECK_DEPTH($$); }
  ;

assignment_operator
  : '=' { $$ = EXPR_ASSIGN; }
  | MUL_ASSIGN { $$ = EXPR_MUL_ASSIGN; }
  | DIV_ASSIGN { $$ = EXPR_DIV_ASSIGN; }
  | MOD_ASSIGN { $$ = EXPR_MOD_ASSIGN; }
  | ADD_ASSIGN { $$ = EXPR_ADD_ASSIGN; }
  | SUB_ASSIGN { $$ = EXPR_SUB_ASSIGN; }
  | LEFT_ASSIGN { $$ = EXPR_SHL_ASSIGN; }
  | RIGHT_ASSIGN { $$ = EXPR_SHR_ASSIGN; }
  | AND_ASSIGN { $$ = EXPR_AND_ASSIGN; }
  | XOR_ASSIGN { $$ = EXPR_XOR_ASSIGN; }
  | OR_ASSIGN { $$ = EXPR_OR_ASSIGN; }
  ;

expr
  : assignment_expr { $$ = $1; }
  | expr ',' assignment_expr { $$ = new ExprList(E($1), E($3)); CHECK_DEPTH($$); }
  ;

constant_expr
  : conditional_expr { $$ = $1; }
  ;

type_name
  : CHAR { $$ = VK_CHAR; }
  | INT { $$ = VK_INTEGER; }
  | FLOAT { $$ = VK_FLOAT; }
  | DATE { $$ = VK_DATE; }
  | STRING { $$ = VK_STRING; }
  | VOID { $$ = VK_NULL; }
  ;

statement
  : text_statement { $$ = $1; }
  | labeled_statement { $$ = $1; }
  | compound_statement { $$ = $1; }
  | expression_statement { $$ = $1; }
  | selection_statement { $$ = $1; }
  | iteration_statement { $$ = $1; }
  | jump_statement { $$ = $1; }
  ;

text_statement
  : TEXT { $$ = new TextStmt(V($1)); }
  ;

labeled_statement
  : CASE constant_expr ':' statement { $$ = new CaseStmt(E($2), S($4)); }
  | DEFAULT ':' statement { $$ = new CaseStmt(nullptr, S($3)); }
  ;

compound_statement
  : '{' '}' { $$ = new BlockStmt(nullptr, nullptr); }
  | '{' statement_list '}' { $$ = $2; }
  ;

statement_list
  : statement { $$ = new BlockStmt(nullptr, S($1)); }
  | statement_list statement { $$ = new BlockStmt(static_cast<BlockStmt*>($1), S($2)); }
  ;

expression_statement
  : ';' { $$ = new ExprStmt(nullptr); }
  | expr ';' { $$ = new ExprStmt(E($1)); }
  ;

selection_statement
  : IF '(' expr ')' statement { $$ = new IfStmt(E($3), S($5), nullptr); }
  | IF '(' expr ')' statement ELSE statement { $$ = new IfStmt(E($3), S($5), S($7)); }
  | SWITCH '(' expr ')' statement { $$ = new SwitchStmt(E($3), S($5)); }
  ;

iteration_statement
  : WHILE '(' expr ')' statement { $$ = new WhileStmt(E($3), S($5)); }
  | DO statement WHILE '(' expr ')' ';' { $$ = new DoStmt(S($2), E($5)); }
  | FOR '(' expression_statement expression_statement ')' statement
      { $$ = new ForStmt(static_cast<ExprStmt*>($3), static_cast<ExprStmt*>($4), nullptr, S($6)); }
  | FOR '(' expression_statement expression_statement expr ')' statement
      { $$ = new ForStmt(static_cast<ExprStmt*>($3), static_cast<ExprStmt*>($4), E($5), S($7)); }
  ;

jump_statement
  : CONTINUE ';' { $$ = new JumpStmt(STMT_CONTINUE); }
  | BREAK ';' { $$ = new JumpStmt(STMT_BREAK); }
  ;

program
  : statement_list {
      state->program = new ProgramNode(static_cast<BlockStmt*>($1),
                                       static_cast<int32_t>(FIRST_NAME_SLOT + state->slots.size()));
    }
  ;

%%

ProgramNode* ScriptParser::Parse(PageScanner& scanner, int* result) {
  ScriptParseState state{&scanner, nullptr, false, {}};
  int code = yyparse(&state);
  if (code != 0) {
    delete state.program;
    state.program = nullptr;
    if (state.overflow) code = PARSE_OVERFLOW;
  }
  if (result) *result = code;
  return state.program;
}
