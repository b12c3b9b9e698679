// Parsing, typing, evaluation and error reporting of the expression language.
#include "query/expressbase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The variables every case of the table may use.
void SetCaseVars(CExpressBase& exp) {
  // The doubles make numbers, while the ints 1 and 0 give T and F their logical values. Q and 名称
  // stay unset, as the cases about undefined variables need.
  exp.SetVarValue("A", 3.0);
  exp.SetVarValue("B", 7.0);
  exp.SetVarValue("X1", 10.0);
  exp.SetVarValue("S", "abc");
  exp.SetVarValue("T", 1);
  exp.SetVarValue("F", 0);
}

// The position is an offset from 0. For leftovers it is where they begin: in "A < B < 9" it is 6,
// the second "<". For a type mismatch it lies behind the right operand, 7 in "'a' + 1".
struct ExpCase {
  const char* text;
  char kind;            // 'L' logical, 'N' number, 'S' text, 'P' analysis fails, 'E' evaluation fails
  double number;        // L and N
  const char* value;    // S; for P and E the message
  int position;         // P only
};

// Constants have a type at parse time and plain variables do not, so "1 IN 'a'" fails in the
// analysis but "A IN 'a'" only in the evaluation. "T OR F AND F" is (T OR F) AND F, hence 0; with
// a stronger AND it would be 1. MOD cuts its operands to whole numbers: 7.9 MOD 2.9 is 7 MOD 2 =
// 1, and 7 MOD 0.5 divides by 0.
const ExpCase kCases[] = {
    // AND and OR share one precedence, from the left; NOT binds tightest.
    {"T OR F AND F", 'L', 0, nullptr, 0},
    {"F AND F OR T", 'L', 1, nullptr, 0},
    {"NOT F AND F", 'L', 0, nullptr, 0},
    {"NOT (F AND F)", 'L', 1, nullptr, 0},
    {"NOT A = 3", 'P', 0, "类型不匹配", 9},
    {"NOT (A = 3)", 'L', 0, nullptr, 0},
    // BETWEEN is inclusive at both ends.
    {"5 BETWEEN 5 AND 5", 'L', 1, nullptr, 0},
    {"A BETWEEN 1 AND 3", 'L', 1, nullptr, 0},
    {"A BETWEEN 4 AND 9", 'L', 0, nullptr, 0},
    {"B BETWEEN 1 AND 6", 'L', 0, nullptr, 0},
    {"'b' BETWEEN 'a' AND 'c'", 'L', 1, nullptr, 0},
    {"A BETWEEN 1 AND 3 AND T", 'L', 1, nullptr, 0},
    {"A BETWEEN 1", 'P', 0, "在Between后缺少AND", 11},
    {"A BETWEEN 1 OR 2", 'P', 0, "在Between后缺少AND", 14},
    {"A BETWEEN 'a' AND 2", 'P', 0, "类型不匹配", 19},
    // IN, NOTIN, PREV and POST, empty texts included.
    {"'ab' IN 'xaby'", 'L', 1, nullptr, 0},
    {"'ab' NOTIN 'xaby'", 'L', 0, nullptr, 0},
    {"'ba' NOTIN 'xaby'", 'L', 1, nullptr, 0},
    {"'' IN 'abc'", 'L', 1, nullptr, 0},
    {"'' IN ''", 'L', 1, nullptr, 0},
    {"'a' IN ''", 'L', 0, nullptr, 0},
    {"'ab' PREV 'abc'", 'L', 1, nullptr, 0},
    {"'abc' PREV 'ab'", 'L', 0, nullptr, 0},
    {"'' PREV 'abc'", 'L', 1, nullptr, 0},
    {"'bc' POST 'abc'", 'L', 1, nullptr, 0},
    {"'ab' POST 'abc'", 'L', 0, nullptr, 0},
    {"'' POST ''", 'L', 1, nullptr, 0},
    {"S IN 'xabcx'", 'L', 1, nullptr, 0},
    {"'中文' IN '这是中文'", 'L', 1, nullptr, 0},
    {"1 IN 'a'", 'P', 0, "类型不匹配", 8},
    {"A IN 'a'", 'E', 0, "类型不匹配", 0},
    // Arithmetic, unary minus, division and MOD.
    {"-1.5 < -1", 'L', 1, nullptr, 0},
    {"-A", 'N', -3, nullptr, 0},
    {"-2 + 3", 'N', 1, nullptr, 0},
    {"+A", 'N', 3, nullptr, 0},
    {"- 'a'", 'P', 0, "类型不匹配", 5},
    {"2 + 3 * 4", 'N', 14, nullptr, 0},
    {"(2 + 3) * 4", 'N', 20, nullptr, 0},
    {"10 - 2 - 3", 'N', 5, nullptr, 0},
    {"7 / 2", 'N', 3.5, nullptr, 0},
    {"7 DIV 2", 'N', 3.5, nullptr, 0},
    {"7 MOD 2", 'N', 1, nullptr, 0},
    {"-7 MOD 2", 'N', -1, nullptr, 0},
    {"7.9 MOD 2.9", 'N', 1, nullptr, 0},
    {"7 MOD 0.5", 'E', 0, "除数不能为0", 0},
    {"7 / 0", 'E', 0, "除数不能为0", 0},
    {"A DIV (B - 7)", 'E', 0, "除数不能为0", 0},
    {"1.2.3 = 1.2", 'L', 1, nullptr, 0},
    {"'a' + 'b' = 'ab'", 'L', 1, nullptr, 0},
    {"S + 'd'", 'S', 0, "abcd", 0},
    {"'a' + 1", 'P', 0, "类型不匹配", 7},
    {"'a' * 'b'", 'P', 0, "类型不匹配", 9},
    // Strings: an escaped quote, a plain backslash, no closing quote.
    {"'it\\'s'", 'S', 0, "it's", 0},
    {"'a\\b'", 'S', 0, "a\\b", 0},
    {"'abc", 'P', 0, "缺少'", 4},
    {"'", 'P', 0, "缺少'", 1},
    // Leftovers and missing pieces.
    {"A = 1 )", 'P', 0, "存在不该有的符号", 6},
    {"A < B < 9", 'P', 0, "存在不该有的符号", 6},
    {"A = 3 # x", 'P', 0, "存在不该有的符号", 6},
    {"A =", 'P', 0, "缺少+/-符号", 3},
    {"", 'P', 0, "缺少+/-符号", 0},
    {"A = #", 'P', 0, "缺少+/-符号", 4},
    {"A = 1 +", 'P', 0, "缺少变量或常量", 7},
    {"A * ", 'P', 0, "缺少变量或常量", 4},
    {"NOT", 'P', 0, "缺少变量或常量", 3},
    {"A = )", 'P', 0, "缺少变量或常量", 5},
    {"(A = 1", 'P', 0, "缺少)", 6},
    {"1 = 1 AND 2", 'P', 0, "类型不匹配", 11},
    // Keywords in any case; names upper-cased.
    {"T and F", 'L', 0, nullptr, 0},
    {"T And T", 'L', 1, nullptr, 0},
    {"a between 1 and 5", 'L', 1, nullptr, 0},
    {"'a' in 'cat' or f", 'L', 1, nullptr, 0},
    {"not f", 'L', 1, nullptr, 0},
    {"x1 = X1", 'L', 1, nullptr, 0},
    {"7 mod 4 = 3", 'L', 1, nullptr, 0},
    // Evaluation-time type errors and unknown variables.
    {"A = 'x'", 'E', 0, "类型不匹配", 0},
    {"T = T", 'E', 0, "类型不匹配", 0},
    {"Q = 1", 'E', 0, "变量[Q]没有定义", 0},
    {"名称 = 'x'", 'E', 0, "变量[名称]没有定义", 0},
};

TEST(ExpressTest, CasesAndMessages) {
  for (const ExpCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // A fresh object for each case, so no tree or variable value carries over from the one before.
    CExpressBase exp;
    CExpressError error;
    int analysed = exp.Analyse(c.text, &error);
    if (c.kind == 'P') {
      EXPECT_EQ(analysed, 0);
      EXPECT_STREQ(error.GetMessage(), c.value);
      EXPECT_EQ(error.GetPosition(), c.position);
      continue;
    }
    ASSERT_EQ(analysed, 1) << error.GetMessage();
    // Evaluate(1) prepares the analysed tree and Evaluate(0) computes it. The variables get their
    // values in between. Cases of kind E pass this step too, since their errors depend on values.
    ASSERT_EQ(exp.Evaluate(1, &error), 1);
    SetCaseVars(exp);
    int evaluated = exp.Evaluate(0, &error);
    if (c.kind == 'E') {
      EXPECT_EQ(evaluated, 0);
      EXPECT_STREQ(error.GetMessage(), c.value);
      continue;
    }
    ASSERT_EQ(evaluated, 1) << error.GetMessage();
    EXPECT_TRUE(exp.IsEvaluate());
    switch (c.kind) {
      case 'L':
        EXPECT_EQ(exp.GetResultType(), EXPTYPE_LOGIC);
        EXPECT_EQ(exp.GetBool(), c.number != 0);
        break;
      case 'N':
        EXPECT_EQ(exp.GetResultType(), EXPTYPE_NUMBER);
        EXPECT_DOUBLE_EQ(exp.GetFloat(), c.number);
        break;
      // Only kind S is left here; P and E have already gone on to the next case.
      default:
        EXPECT_EQ(exp.GetResultType(), EXPTYPE_TEXT);
        EXPECT_STREQ(exp.GetString(), c.value);
    }
  }
}

// The messages are the GBK bytes themselves, not their UTF-8 spelling.
TEST(ExpressTest, MessagesAreGbkBytes) {
  CExpressBase exp;
  CExpressError error;
  ASSERT_EQ(exp.Analyse("'a' + 1", &error), 0);
  // Comparing the bytes catches a source file saved in another encoding, which a comparison with a
  // literal from the same file would not notice.
  EXPECT_EQ(std::string(error.GetMessage()), "\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4");
  // The object is cleared after the failed analysis and used again for the next expression.
  exp.DeleteAll();
  // A constant division by zero passes both analysis and preparation, and is reported only when
  // the value is computed.
  ASSERT_EQ(exp.Analyse("7 / 0", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  ASSERT_EQ(exp.Evaluate(0, &error), 0);
  // The literal is split because "\xAA0" would be read as a single hex escape; the last character
  // is a plain "0".
  EXPECT_EQ(std::string(error.GetMessage()), "\xB3\xFD\xCA\xFD\xB2\xBB\xC4\xDC\xCE\xAA" "0");
}

TEST(ExpressTest, TokenizerTakesTwoByteCharactersWhole) {
  CExpressBase exp;
  CString token;
  // The trail byte 0x5C of this GBK character is no escape.
  const char text[] = "\xD5\x5C\x27 \xB0\xA1x_1 >= <> # rest";
  const char* cursor = text;
  // With the last argument 1 a single character is taken as it stands, here both bytes of D5 5C.
  // If 5C were taken for a backslash, the quote behind it would count as escaped.
  ASSERT_EQ(exp.GetSymbol(cursor, token, 1), 1);
  EXPECT_EQ(std::string(token), "\xD5\x5C");
  ASSERT_EQ(exp.GetSymbol(cursor, token, 0), 1);
  EXPECT_EQ(std::string(token), "'");
  ASSERT_EQ(exp.GetSymbol(cursor, token, 0), 1);
  // A two-byte character, letters, the underscore and digits join into one name.
  EXPECT_EQ(std::string(token), "\xB0\xA1x_1");
  ASSERT_EQ(exp.GetSymbol(cursor, token, 0), 1);
  EXPECT_EQ(std::string(token), ">=");
  ASSERT_EQ(exp.GetSymbol(cursor, token, 0), 1);
  EXPECT_EQ(std::string(token), "<>");
  // "#" starts no token: the call returns 0 after skipping the blank, and the cursor stays on the
  // "#".
  EXPECT_EQ(exp.GetSymbol(cursor, token, 0), 0);
  EXPECT_EQ(*cursor, '#');
  // A lead byte at the very end takes nothing past the terminator.
  const char cut[] = "'\xB0";
  // Starts behind the quote, on a lead byte followed directly by the terminator. Taking two bytes
  // here would move the cursor beyond the string.
  cursor = cut + 1;
  ASSERT_EQ(exp.GetSymbol(cursor, token, 1), 1);
  EXPECT_EQ(std::string(token), "\xB0");
  EXPECT_EQ(*cursor, '\0');
}

TEST(ExpressTest, OperatorTableAndReservedWords) {
  CExpressBase exp;
  // The lookup wants upper case: "and" gives 20, the same as the ordinary name "X", while
  // IsReserved below accepts any case. Brackets and the quote share 255.
  const std::map<std::string, int> codes = {
      {"<", 0},   {">", 1},   {"=", 2},    {"<>", 3},       {"<=", 4},    {">=", 5},
      {"+", 6},   {"-", 7},   {"OR", 8},   {"*", 9},        {"/", 10},    {"DIV", 11},
      {"MOD", 12}, {"AND", 13}, {"NOT", 14}, {"BETWEEN", 15}, {"PREV", 16}, {"IN", 17},
      {"POST", 18}, {"SORTBY", 19}, {"NOTIN", 33}, {"(", 255}, {")", 255}, {"'", 255},
      {"and", 20}, {"X", 20}};
  for (const auto& [token, code] : codes) EXPECT_EQ(exp.GetOprType(token.c_str()), code) << token;
  EXPECT_EQ(exp.IsReserved("sortBy"), 1);
  EXPECT_EQ(exp.IsReserved("NAME"), 0);
  // A leading minus is accepted in a variable name, a leading digit is not.
  EXPECT_EQ(CExpressBase::IsVar("-a_1"), 1);
  EXPECT_EQ(CExpressBase::IsVar("1a"), 0);
  // Several points still count as a number, which the case "1.2.3 = 1.2" relies on.
  EXPECT_EQ(CExpressBase::IsNumber("1.2.3"), 1);
  EXPECT_EQ(CExpressBase::IsNumber(""), 0);
  // The sign gives a direction: <= has -1, and its negation turns up as 1 in SimpleExpressions. 0
  // means the operator has none.
  EXPECT_EQ(CExpressBase::MonotoneType(EXP_LE), -1);
  EXPECT_EQ(CExpressBase::MonotoneType(EXP_BETWEEN), 1);
  EXPECT_EQ(CExpressBase::MonotoneType(EXP_NE), 0);
}

TEST(ExpressTest, PrepareRemovesPlaceholdersAndListsVariables) {
  CExpressBase exp;
  CExpressError error;
  ASSERT_EQ(exp.Analyse("a = 1 AND (b < a OR 'x' IN c)", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  // No placeholder is left anywhere.
  std::vector<CExpressNode*> pending{exp.GetRoot()};
  // Walks the tree with its own stack, so every node from the root down is checked.
  while (!pending.empty()) {
    CExpressNode* node = pending.back();
    pending.pop_back();
    EXPECT_NE(node->m_nKind, static_cast<DWORD>(EXP_HOLDER));
    for (CExpressNode* operand : {node->m_pLeft, node->m_pRight})
      if (operand) pending.push_back(operand);
  }
  // Walked first operand first, each put at the head: the last met leads.
  std::string names;
  for (CExpressNode* var = exp.GetVarList(); var; var = var->m_pNextVar) names += var->m_strName;
  // The leaves are met in the order A, B, A, C, and putting each at the head reverses them. A
  // appears twice because each occurrence has its own node.
  EXPECT_EQ(names, "CABA");
  EXPECT_EQ(exp.GetRoot()->m_nKind, static_cast<DWORD>(EXP_AND));
  exp.SetVarValue("a", 1.0);  // upper-cased, so both leaves of A
  exp.SetVarValue("B", 0.0);
  exp.SetVarValue("C", "y");
  ASSERT_EQ(exp.Evaluate(0, &error), 1);
  // With A = 1 and B = 0 the left side holds, and 0 < 1 already makes the bracket true.
  EXPECT_TRUE(exp.GetBool());
  exp.UndefAllVar();
  EXPECT_EQ(exp.Evaluate(0, &error), 0);
  EXPECT_STREQ(error.GetMessage(), "变量[A]没有定义");  // the first leaf met
}

TEST(ExpressTest, AnalyseAgainReplacesTheTree) {
  CExpressBase exp;
  CExpressError error;
  ASSERT_EQ(exp.Analyse("A = 1", &error), 1);
  // No DeleteAll in between: the second analysis has to drop the first tree itself, or A would
  // still be in the list.
  ASSERT_EQ(exp.Analyse("B + 1", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  ASSERT_NE(exp.GetVarList(), nullptr);
  EXPECT_STREQ(exp.GetVarList()->m_strName, "B");
  EXPECT_EQ(exp.GetVarList()->m_pNextVar, nullptr);
  exp.SetVarValue("B", 2.0);
  ASSERT_EQ(exp.Evaluate(0, &error), 1);
  EXPECT_EQ(exp.GetFloat(), 3.0);
}

TEST(ExpressTest, KeepNameCaseLeavesGivenNames) {
  // The argument 1 keeps names passed to SetVarValue and GetVar as they are given. The parser
  // upper-cases its names all the same, so only "ABC" finds the variable.
  CExpressBase exp(1);
  CExpressError error;
  ASSERT_EQ(exp.Analyse("abc = 2", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  exp.SetVarValue("abc", 2.0);  // the parser's name is ABC
  EXPECT_EQ(exp.Evaluate(0, &error), 0);
  exp.SetVarValue("ABC", 2.0);
  ASSERT_EQ(exp.Evaluate(0, &error), 1);
  EXPECT_TRUE(exp.GetBool());
  EXPECT_NE(exp.GetVar("ABC"), nullptr);
  EXPECT_EQ(exp.GetVar("abc"), nullptr);
}

// A hook that knows its names' types at parse time.
class TypedExpress : public CExpressBase {
 public:
  // Returns 1 and sets the type for a known name. The 0 for other names makes the analysis fail,
  // as WEIGHT shows below. Names arrive in upper case.
  int OnGetVarType(const char* name, int& type) override {
    if (strcmp(name, "PRICE") == 0) {
      type = EXPTYPE_NUMBER;
      return 1;
    }
    if (strcmp(name, "TITLE") == 0) {
      type = EXPTYPE_TEXT;
      return 1;
    }
    return 0;
  }
  // Puts the value straight into the node during evaluation, so PRICE needs no SetVarValue. Other
  // names go to the base class.
  int OnGetVarValue(CExpressNode* node, CExpressError* error) override {
    if (node->m_strName == "PRICE") {
      node->SetNumber(12.5);
      return 1;
    }
    return CExpressBase::OnGetVarValue(node, error);
  }
};

TEST(ExpressTest, TypeHookChecksAtParseAndSuppliesValues) {
  TypedExpress exp;
  CExpressError error;
  // The hook makes the type known early, so the mismatch already stops Analyse. Without it, the
  // like case "A = 'x'" fails only in the evaluation.
  EXPECT_EQ(exp.Analyse("price = 'x'", &error), 0);
  EXPECT_STREQ(error.GetMessage(), "类型不匹配");
  exp.DeleteAll();
  EXPECT_EQ(exp.Analyse("price = 1 OR weight = 2", &error), 0);
  EXPECT_STREQ(error.GetMessage(), "变量[WEIGHT]没有定义");
  // The offset lies just behind the unknown name: "price = 1 OR weight" is 19 characters long.
  EXPECT_EQ(error.GetPosition(), 19);
  exp.DeleteAll();
  ASSERT_EQ(exp.Analyse("price BETWEEN 10 AND 20", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  EXPECT_TRUE(exp.IsSimpleExp());
  ASSERT_EQ(exp.Evaluate(0, &error), 1);
  // The hook supplies 12.5, which lies between 10 and 20.
  EXPECT_TRUE(exp.GetBool());
}

TEST(ExpressTest, SimpleExpressions) {
  CExpressBase exp;
  // Builds variable, operator and constant without the parser. SimpleBool then puts the given
  // value in the variable's place: 10 >= 10 holds, 9.5 >= 10 does not.
  exp.FormSimpleExp("PRICE", EXP_GE, 10.0);
  EXPECT_TRUE(exp.IsSimpleExp());
  EXPECT_TRUE(exp.SimpleBool(10.0));
  EXPECT_FALSE(exp.SimpleBool(9.5));
  exp.FormSimpleExp("NAME", EXP_PREV, "ab");
  // NAME PREV 'ab': the constant begins with the variable's value.
  EXPECT_TRUE(exp.SimpleBool("a"));
  EXPECT_FALSE(exp.SimpleBool("abc"));
  exp.FormSimpleExp("NAME", EXP_EQ, "ab");
  EXPECT_TRUE(exp.SimpleBool("ab"));
  EXPECT_FALSE(exp.SimpleBool("abc"));
  // The simple forms the parser makes.
  CExpressError error;
  // With "<" the variable must be on the left and a constant on the right; IN is simple with the
  // variable on either side. A NOT in front makes the expression no longer simple.
  const struct {
    const char* text;
    bool simple;
  } shapes[] = {{"A < 5", true}, {"'x' IN A", true}, {"A IN 'x'", true},
                {"5 < A", false}, {"A < B", false}, {"A PREV 'x'", false},
                {"NOT (A < 5)", false}};
  for (const auto& s : shapes) {
    CExpressBase parsed;
    ASSERT_EQ(parsed.Analyse(s.text, &error), 1);
    ASSERT_EQ(parsed.Evaluate(1, &error), 1);
    EXPECT_EQ(parsed.IsSimpleExp() != 0, s.simple) << s.text;
  }
  CExpressBase negated;
  ASSERT_EQ(negated.Analyse("NOT (A <= 5)", &error), 1);
  ASSERT_EQ(negated.Evaluate(1, &error), 1);
  // NOT turns the direction round: A <= 5 alone gives -1, negated it gives 1. SimpleVarNode looks
  // through the NOT and returns the comparison itself.
  EXPECT_EQ(CExpressBase::MonotoneType(negated.GetRoot()), 1);
  EXPECT_EQ(CExpressBase::SimpleVarNode(negated.GetRoot())->m_nKind, static_cast<DWORD>(EXP_LE));
  EXPECT_STREQ(CExpressBase::SimpleVarName(negated.GetRoot()), "A");
}

// SORTBY is a reserved word without evaluation; a hook whose type rule lets
// it through meets the evaluator's refusal.
class SortbyExpress : public CExpressBase {
 public:
  using CExpressBase::TypeMatch;
  // Lets SORTBY pass with operands of any type and leaves the other operators to the base rule.
  int TypeMatch(int kind, int left, int right, int atParse) override {
    return kind == EXP_SORTBY ? 1 : CExpressBase::TypeMatch(kind, left, right, atParse);
  }
};

TEST(ExpressTest, UnevaluableOperatorAndMissingValues) {
  CExpressError error;
  CExpressBase plain;
  // FormSimpleExp bypasses the parser, so the operator reaches the evaluator. The value is set
  // directly on the variable's node.
  plain.FormSimpleExp("A", EXP_SORTBY, 1.0);
  plain.GetVarList()->SetNumber(1.0);
  EXPECT_EQ(plain.Evaluate(0, &error), 0);
  EXPECT_STREQ(error.GetMessage(), "类型不匹配");
  SortbyExpress hooked;
  hooked.FormSimpleExp("A", EXP_SORTBY, 1.0);
  hooked.GetVarList()->SetNumber(1.0);
  EXPECT_EQ(hooked.Evaluate(0, &error), 0);
  // The type rule no longer stops SORTBY, so the evaluator itself refuses it, with a different
  // message.
  EXPECT_STREQ(error.GetMessage(), "存在没有定义的关键字");
  CExpressNode empty, target;
  // Copying from a node that holds no value fails and reports it.
  EXPECT_EQ(target.CopyValue(&empty, &error), 0);
  EXPECT_STREQ(error.GetMessage(), "不能对变量求值");
  // A null error is accepted everywhere.
  CExpressBase exp;
  EXPECT_EQ(exp.Analyse("(", nullptr), 0);
  // Evaluating after a failed analysis, and again below on an emptied object, returns 0 without
  // needing an error object.
  EXPECT_EQ(exp.Evaluate(0, nullptr), 0);
  exp.DeleteAll();
  EXPECT_EQ(exp.Evaluate(0, nullptr), 0);
}

TEST(ExpressTest, DeepInputIsRefusedNotOverflowed) {
  CExpressError error;
  // One bracket more than the limit. They are never closed, so the expected message also shows
  // that the depth is noticed before the missing brackets.
  std::string nested(EXP_MAX_NESTING + 1, '(');
  nested += "1";
  CExpressBase exp;
  EXPECT_EQ(exp.Analyse(nested.c_str(), &error), 0);
  EXPECT_STREQ(error.GetMessage(), "表达式嵌套太深");
  std::string chain = "1";
  // Additions group from the left, so each "+1" puts another node on top of the tree. A flat chain
  // therefore gets as deep as nested brackets do.
  for (int i = 0; i < EXP_MAX_DEPTH; ++i) chain += "+1";
  exp.DeleteAll();
  EXPECT_EQ(exp.Analyse(chain.c_str(), &error), 0);
  EXPECT_STREQ(error.GetMessage(), "表达式嵌套太深");
  // A long chain that fails at its end leaves a deep partial tree behind.
  exp.DeleteAll();
  std::string broken = "1";
  for (int i = 0; i < 50000; ++i) broken += "+1";
  broken += "+";
  EXPECT_EQ(exp.Analyse(broken.c_str(), &error), 0);
  // The missing operand is reported, not the depth, although 50000 additions exceed the limit: the
  // error at the end comes first.
  EXPECT_STREQ(error.GetMessage(), "缺少变量或常量");
  EXPECT_EQ(exp.Evaluate(1, &error), 0);
  EXPECT_EQ(exp.Evaluate(0, &error), 0);
  EXPECT_STREQ(error.GetMessage(), "表达式嵌套太深");
  // No result is checked; the call only has to return on a tree this deep. The DeleteAll further
  // down has to manage the same tree.
  exp.OptimizeNot();
  std::string fits = "1";
  for (int i = 0; i < 1000; ++i) fits += "+1";
  exp.DeleteAll();
  ASSERT_EQ(exp.Analyse(fits.c_str(), &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  ASSERT_EQ(exp.Evaluate(0, &error), 1);
  // 1 plus a thousand additions of 1, a depth still within the limit.
  EXPECT_EQ(exp.GetFloat(), 1001.0);
}

}  // namespace
