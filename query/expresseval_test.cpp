// Negation push-down, the width-limited wildcard comparison of index keys,
// and random expressions against a reference evaluator.
#include "query/expressbase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace {

// Kinds without a case give "?", so an operator that a rewrite should not produce shows up in the
// compared string.
const char* OperatorText(DWORD kind) {
  switch (kind) {
    case EXP_LT: return "<";
    case EXP_GT: return ">";
    case EXP_EQ: return "=";
    case EXP_NE: return "<>";
    case EXP_LE: return "<=";
    case EXP_GE: return ">=";
    case EXP_AND: return "AND";
    case EXP_OR: return "OR";
    case EXP_IN: return "IN";
    case EXP_NOTIN: return "NOTIN";
    case EXP_BETWEEN: return "BETWEEN";
    default: return "?";
  }
}

// The tree written back, one pair of parentheses per operator node.
std::string Render(const CExpressNode* node) {
  // A missing operand is made visible instead of being skipped.
  if (!node) return "_";
  if (node->m_nKind == EXP_LEAF) {
    if (node->IsVar()) return std::string(node->m_strName);
    if (node->m_nType == EXPTYPE_TEXT) return "'" + std::string(node->m_strValue) + "'";
    char number[32];
    // %g drops trailing zeros, so the constant 5.0 is written as "5", the form used in the
    // expected strings.
    snprintf(number, sizeof(number), "%g", node->m_dValue);
    return number;
  }
  // The operand brings its own parentheses, hence the doubled ones in NOT(('a' IN S)), while a
  // plain variable gives NOT(T).
  if (node->m_nKind == EXP_NOT) return "NOT(" + Render(node->m_pLeft) + ")";
  if (node->m_nKind == EXP_RANGE) return Render(node->m_pLeft) + "," + Render(node->m_pRight);
  return "(" + Render(node->m_pLeft) + " " + OperatorText(node->m_nKind) + " " +
         Render(node->m_pRight) + ")";
}

// Evaluates each expression for twelve assignments, rewrites it, compares the rendered tree and
// evaluates the same assignments again. The string shows that the NOT moved, the values that the
// meaning stayed.
TEST(ExpressEvalTest, OptimizeNotRewrites) {
  const struct {
    const char* text;
    const char* rewritten;
  } cases[] = {
      {"NOT (A < 5)", "(A >= 5)"},
      {"NOT (A >= 5)", "(A < 5)"},
      {"NOT (A > 5)", "(A <= 5)"},
      {"NOT (A <= 5)", "(A > 5)"},
      {"NOT (A = 1)", "(A <> 1)"},
      {"NOT (A <> 1)", "(A = 1)"},
      {"NOT (A = 1 AND B = 2)", "((A <> 1) OR (B <> 2))"},
      {"NOT (A = 1 OR B = 2)", "((A <> 1) AND (B <> 2))"},
      {"NOT NOT (A = 1)", "(A = 1)"},
      {"NOT NOT NOT (A <> 1)", "(A = 1)"},
      {"NOT (A > 1 OR NOT (B <= 2))", "((A <= 1) AND (B <= 2))"},
      {"NOT (A >= 1 AND (B < 2 OR NOT (A = 3)))", "((A < 1) OR ((B >= 2) AND (A = 3)))"},
      {"T AND NOT (A < 1)", "(T AND (A >= 1))"},
      {"NOT ('a' IN S)", "NOT(('a' IN S))"},
      {"NOT ('a' NOTIN S)", "NOT(('a' NOTIN S))"},
      {"NOT (A BETWEEN 1 AND 2)", "NOT((A BETWEEN 1,2))"},
      {"NOT T", "NOT(T)"},
      {"NOT (T AND NOT F)", "(NOT(T) OR F)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CExpressBase exp;
    CExpressError error;
    ASSERT_EQ(exp.Analyse(c.text, &error), 1);
    // Collapses the placeholders first. PushNot stops at a NOT whose operand is a placeholder, so
    // without this pass such a NOT would not move.
    ASSERT_EQ(exp.Evaluate(1, &error), 1);
    // The value before and after must agree for every assignment tried.
    const double numbers[] = {0, 1, 2, 3, 5, 6};
    // Results in loop order. The numbers include the constants 1, 2, 3 and 5 that the cases
    // compare A with, and values on both sides of each, so every comparison is seen below, at and
    // above its limit.
    std::vector<int> before;
    for (double a : numbers)
      for (int t = 0; t < 2; ++t) {
        exp.SetVarValue("A", a);
        exp.SetVarValue("B", 2.0);
        // S contains an 'a' only when t is 1, so IN and NOTIN are each seen both true and false.
        exp.SetVarValue("S", t ? "xay" : "xy");
        exp.SetVarValue("T", t);
        // F is kept opposite to T.
        exp.SetVarValue("F", 1 - t);
        ASSERT_EQ(exp.Evaluate(0, &error), 1);
        before.push_back(exp.GetBool());
      }
    exp.OptimizeNot();
    EXPECT_EQ(Render(exp.GetRoot()), c.rewritten);
    // Counts through the earlier results, so the loops below must nest and run in the same order
    // as those above.
    size_t k = 0;
    for (double a : numbers)
      for (int t = 0; t < 2; ++t) {
        // Setting the variables anew also checks that their names still reach the right nodes
        // after the rewrite has moved them.
        exp.SetVarValue("A", a);
        exp.SetVarValue("B", 2.0);
        exp.SetVarValue("S", t ? "xay" : "xy");
        exp.SetVarValue("T", t);
        exp.SetVarValue("F", 1 - t);
        ASSERT_EQ(exp.Evaluate(0, &error), 1) << error.GetMessage();
        EXPECT_EQ(exp.GetBool(), before[k++]);
      }
  }
}

// Evaluates the same tree first with patterns and then plainly. The second result also shows that
// the pattern settings do not outlast their call.
TEST(ExpressEvalTest, EvaluateTreeExComparesKeysWithPatterns) {
  const struct {
    const char* text;
    const char* key;
    // The key is cut to this many bytes before it is matched: 'AB?' equals ABCDEF at width 3,
    // where only ABC is left, but not at width 6.
    int width;
    int caseSensitive;
    bool exResult;
    // Here * and ? are ordinary bytes. ABCDEF still lies between 'AB*' and 'AC', because * sorts
    // before C, but ACZ lies above 'AC*', because Z sorts after *.
    bool plainResult;
  } cases[] = {
      {"K = 'AB*'", "ABCDEF", 6, 0, true, false},
      {"K <> 'AB*'", "ABCDEF", 6, 0, false, true},
      {"K = 'AB?'", "ABCDEF", 3, 0, true, false},
      {"K = 'AB?'", "ABCDEF", 6, 0, false, false},
      {"K = 'ABC'", "ABCDEF", 3, 0, true, false},
      {"K = 'ABC'", "ABCDEF", 6, 0, false, false},
      {"K = 'AB*'", "abcdef", 6, 0, true, false},
      {"K = 'AB*'", "abcdef", 6, 1, false, false},
      {"K < 'ABC'", "ABA", 3, 0, true, true},
      {"K > 'ABC'", "ABD", 3, 0, true, true},
      {"K < 'ABC'", "ABD", 3, 0, false, false},
      {"K >= 'A*'", "B", 1, 0, true, true},
      {"K <= 'B'", "ABCD", 4, 0, true, true},
      {"K BETWEEN 'AB*' AND 'AC'", "ABCDEF", 6, 0, true, true},
      {"K BETWEEN 'ABD' AND 'AC*'", "ACZ", 3, 0, true, false},
      {"K BETWEEN 'ABD' AND 'ACA'", "ACZ", 3, 0, false, false},
      // Only the comparisons of texts change.
      {"'AB*' IN K", "xAB*x", 5, 0, true, true},
      {"K PREV 'ABC'", "AB", 2, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + c.key);
    CExpressBase exp;
    CExpressError error;
    ASSERT_EQ(exp.Analyse(c.text, &error), 1);
    ASSERT_EQ(exp.Evaluate(1, &error), 1);
    exp.SetVarValue("K", c.key);
    ASSERT_EQ(exp.EvaluateTreeEx(exp.GetRoot(), 0, &error, c.width, c.caseSensitive), 1);
    EXPECT_EQ(exp.GetBool() != 0, c.exResult);
    ASSERT_EQ(exp.EvaluateTree(exp.GetRoot(), 0, &error), 1);
    EXPECT_EQ(exp.GetBool() != 0, c.plainResult);
  }
  // Numbers compare as always.
  CExpressBase exp;
  CExpressError error;
  ASSERT_EQ(exp.Analyse("N = 5", &error), 1);
  ASSERT_EQ(exp.Evaluate(1, &error), 1);
  exp.SetVarValue("N", 5.0);
  // A width of 1 would shorten a text, but numbers go through CompareNumbers, which knows no
  // width.
  ASSERT_EQ(exp.EvaluateTreeEx(exp.GetRoot(), 0, &error, 1, 0), 1);
  EXPECT_TRUE(exp.GetBool());
}

// ---- random expressions against a reference -----------------------------------

struct RefValue {
  int type = EXPTYPE_NONE;
  // Also holds logic values, as 1 or 0; it stays 0 for texts.
  double number = 0;
  std::string text;
};

// A generated expression: its text and the value the reference evaluator
// gives it (none when a division by zero occurs anywhere in it).
struct Generated {
  std::string text;
  std::optional<RefValue> value;
};

// Mirrors the conversion to int that MOD applies to its operands: the fraction is dropped toward
// zero and values out of range stop at the limits, so -2.5 becomes -2 and 3e9 becomes 2147483647.
// The limits are tested before the cast, which would be undefined for such values.
int RefCut(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int.
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Builds an expression's text and its expected value side by side, so the reference needs no
// parser. Number, Text and Logic call each other with a depth that falls by one per level, and at
// zero they return a variable or constant. All choices come from m_rng, so their order decides
// what a seed produces.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(unsigned seed) : m_rng(seed) {}

  // The variables and their values, set on every parsed expression.
  void SetVars(CExpressBase& exp) const {
    // These values are repeated in the leaves that Number, Text and Logic return; change both
    // places together.
    exp.SetVarValue("N1", 4.0);
    exp.SetVarValue("N2", -2.5);
    // The zero here and the empty T2 bring in divisions by zero and the edge cases of the text
    // operators.
    exp.SetVarValue("N3", 0.0);
    exp.SetVarValue("T1", "ab中");
    exp.SetVarValue("T2", "");
    exp.SetVarValue("L1", 1);
    exp.SetVarValue("L2", 0);
  }

  Generated Make(int type, int depth) {
    switch (type) {
      case EXPTYPE_NUMBER: return Number(depth);
      case EXPTYPE_TEXT: return Text(depth);
      default: return Logic(depth);
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. The standard does not fix how the distribution maps
  // random bits, so a seed repeats the same expressions only with the same standard library.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

  // A keyword in a random letter case.
  std::string Key(const char* word) {
    std::string out = word;
    // 0 keeps the word, 1 makes it lower case, 2 decides letter by letter. Symbols such as + pass
    // through unchanged.
    int style = Pick(3);
    for (char& ch : out)
      if (style == 1 || (style == 2 && Pick(2))) ch = static_cast<char>(tolower(ch));
    return out;
  }

  // SetVars uses the capital spelling, so a name in another case also tests that variables are
  // found regardless of case.
  std::string Name(const char* name) { return Pick(2) ? std::string(name) : Key(name); }

  // The text is kept, since the expression must still parse and only its evaluation has to fail.
  static Generated Fail(std::string text) { return {std::move(text), std::nullopt}; }

  static RefValue Num(double v) { return {EXPTYPE_NUMBER, v, {}}; }
  static RefValue Bool(bool v) { return {EXPTYPE_LOGIC, v ? 1.0 : 0.0, {}}; }
  static RefValue Str(std::string v) { return {EXPTYPE_TEXT, 0, std::move(v)}; }

  // Every compound result is put in parentheses, so it can be inserted anywhere without changing
  // how it groups.
  Generated Number(int depth) {
    if (depth <= 0 || Pick(4) == 0) {
      switch (Pick(4)) {
        case 0: return {"N1", Num(4.0)};
        case 1: return {Name("N2"), Num(-2.5)};
        case 2: return {"N3", Num(0.0)};
        default: {
          // Constants are 0 to 9, with or without .5. Doubles hold these exactly, so the parsed
          // constant equals the reference value.
          int whole = Pick(10);
          if (Pick(3) == 0) return {std::to_string(whole) + ".5", Num(whole + 0.5)};
          return {std::to_string(whole), Num(whole)};
        }
      }
    }
    int form = Pick(8);
    if (form == 0) {  // unary minus over a whole term
      Generated a = Number(depth - 1);
      std::optional<RefValue> v;
      if (a.value) v = Num(-a.value->number);
      // No operand text starts with a minus itself, so two signs never meet.
      return {"(-" + a.text + ")", v};
    }
    if (form == 1) {  // a + b * c: the product binds first
      Generated a = Number(depth - 1), b = Number(depth - 1), c = Number(depth - 1);
      std::optional<RefValue> v;
      // The text has no parentheres around the product, so it checks precedence: 1 + 2 * 3 must
      // give 7, not 9.
      if (a.value && b.value && c.value) v = Num(a.value->number + b.value->number * c.value->number);
      return {"(" + a.text + " + " + b.text + " * " + c.text + ")", v};
    }
    if (form == 2) {  // a - b - c groups from the left
      Generated a = Number(depth - 1), b = Number(depth - 1), c = Number(depth - 1);
      std::optional<RefValue> v;
      // Checks grouping: 5 - 2 - 1 must give 2, not 4.
      if (a.value && b.value && c.value) v = Num(a.value->number - b.value->number - c.value->number);
      return {"(" + a.text + " - " + b.text + " - " + c.text + ")", v};
    }
    static const char* ops[] = {"+", "-", "*", "/", "DIV", "MOD"};
    int op = Pick(6);
    Generated a = Number(depth - 1), b = Number(depth - 1);
    std::string text = "(" + a.text + " " + Key(ops[op]) + " " + b.text + ")";
    // One failed operand fails the whole expression, because the evaluator always computes both
    // sides.
    if (!a.value || !b.value) return Fail(text);
    double x = a.value->number, y = b.value->number;
    switch (op) {
      case 0: return {text, Num(x + y)};
      case 1: return {text, Num(x - y)};
      case 2: return {text, Num(x * y)};
      case 3:
      case 4:
        // DIV shares this branch with / and keeps the fraction as well.
        if (y == 0) return Fail(text);
        return {text, Num(x / y)};
      default: {
        // Both operands are cut before the zero test, so 4 MOD 0.5 has the divisor 0 and fails.
        // 7.5 MOD -2.5 is computed as 7 % -2 and gives 1.
        int dividend = RefCut(x), divisor = RefCut(y);
        if (divisor == 0) return Fail(text);
        return {text, Num(divisor == -1 ? 0 : dividend % divisor)};
      }
    }
  }

  Generated Text(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      switch (Pick(4)) {
        case 0: return {Name("T1"), Str("ab中")};
        case 1: return {"T2", Str("")};
        default: {
          // A constant of a, b, a quote (written escaped) and one GBK character.
          static const char* pieces[] = {"a", "b", "'", "中"};
          std::string value, written;
          // Zero to three pieces, so the empty constant occurs too.
          int length = Pick(4);
          for (int i = 0; i < length; ++i) {
            const char* piece = pieces[Pick(4)];
            value += piece;
            // Only the written form gets the backslash; the value holds the bare quote that the
            // parser has to restore.
            written += piece[0] == '\'' ? "\\'" : piece;
          }
          return {"'" + written + "'", Str(value)};
        }
      }
    }
    // Declarators in one declaration are evaluated from left to right, so the random choices keep
    // their order and a seed stays repeatable.
    Generated a = Text(depth - 1), b = Text(depth - 1);
    std::optional<RefValue> v;
    if (a.value && b.value) v = Str(a.value->text + b.value->text);
    return {"(" + a.text + " + " + b.text + ")", v};
  }

  // op is an index into the compares table in Logic; the case order here must match that table.
  static bool CompareBy(int op, int cmp) {
    switch (op) {
      case 0: return cmp < 0;
      case 1: return cmp > 0;
      case 2: return cmp == 0;
      case 3: return cmp != 0;
      case 4: return cmp <= 0;
      default: return cmp >= 0;
    }
  }

  Generated Logic(int depth) {
    static const char* compares[] = {"<", ">", "=", "<>", "<=", ">="};
    if (depth <= 0 || Pick(5) == 0) {
      if (Pick(2)) return {Name("L1"), Bool(true)};
      return {"L2", Bool(false)};
    }
    switch (Pick(7)) {
      case 0: {  // comparison of numbers
        int op = Pick(6);
        Generated a = Number(depth - 1), b = Number(depth - 1);
        std::string text = "(" + a.text + " " + compares[op] + " " + b.text + ")";
        if (!a.value || !b.value) return Fail(text);
        double x = a.value->number, y = b.value->number;
        // The order of the tests follows the compares table, with >= as the last case.
        bool r = op == 0 ? x < y : op == 1 ? x > y : op == 2 ? x == y : op == 3 ? x != y
                 : op == 4 ? x <= y : x >= y;
        return {text, Bool(r)};
      }
      case 1: {  // comparison of texts, in byte order
        int op = Pick(6);
        Generated a = Text(depth - 1), b = Text(depth - 1);
        std::string text = "(" + a.text + " " + compares[op] + " " + b.text + ")";
        if (!a.value || !b.value) return Fail(text);
        // Like strcmp, std::string compares bytes as unsigned, so the bytes of the non-ASCII
        // character sort the same way in both. The generated texts contain no zero byte at which
        // strcmp would stop early.
        return {text, Bool(CompareBy(op, a.value->text.compare(b.value->text)))};
      }
      case 2: {  // IN, NOTIN, PREV, POST
        static const char* ops[] = {"IN", "NOTIN", "PREV", "POST"};
        int op = Pick(4);
        Generated a = Text(depth - 1), b = Text(depth - 1);
        std::string text = "(" + a.text + " " + Key(ops[op]) + " " + b.text + ")";
        if (!a.value || !b.value) return Fail(text);
        const std::string &x = a.value->text, &y = b.value->text;
        // An empty x is found everywhere and counts as both prefix and suffix. The size test for
        // POST must come first, since the unsigned difference would wrap round when y is the
        // shorter text.
        bool r = op == 0   ? y.find(x) != std::string::npos
                 : op == 1 ? y.find(x) == std::string::npos
                 : op == 2 ? y.compare(0, x.size(), x) == 0
                           : y.size() >= x.size() && y.compare(y.size() - x.size(), x.size(), x) == 0;
        return {text, Bool(r)};
      }
      case 3: {  // BETWEEN over numbers or texts
        // Chosen once for all three operands, so that their types agree.
        bool numbers = Pick(2);
        Generated v = numbers ? Number(depth - 1) : Text(depth - 1);
        Generated lo = numbers ? Number(depth - 1) : Text(depth - 1);
        Generated hi = numbers ? Number(depth - 1) : Text(depth - 1);
        std::string text = "(" + v.text + " " + Key("BETWEEN") + " " + lo.text + " " + Key("AND") +
                           " " + hi.text + ")";
        if (!v.value || !lo.value || !hi.value) return Fail(text);
        // The bounds are not sorted, so a low bound above the high one occurs and must give false.
        bool r = numbers ? v.value->number >= lo.value->number && v.value->number <= hi.value->number
                         : v.value->text >= lo.value->text && v.value->text <= hi.value->text;
        return {text, Bool(r)};
      }
      case 4: {  // NOT binds to the factor after it
        Generated a = Logic(depth - 1);
        // No parentheses are added around the NOT. The operand is a name, a parenthesised
        // expression or another NOT, so it is exactly one factor; within a chain, NOT L1 OR L2
        // must mean (NOT L1) OR L2.
        std::string text = Key("NOT") + " " + a.text;
        if (!a.value) return Fail(text);
        return {text, Bool(a.value->number == 0)};
      }
      default: {  // a chain of AND and OR, from the left at one precedence
        // Two to four operands.
        int count = 2 + Pick(3);
        Generated first = Logic(depth - 1);
        std::string text = "(" + first.text;
        bool failed = !first.value;
        bool acc = first.value && first.value->number != 0;
        for (int i = 1; i < count; ++i) {
          bool isAnd = Pick(2);
          Generated next = Logic(depth - 1);
          text += " " + Key(isAnd ? "AND" : "OR") + " " + next.text;
          if (!next.value) {
            // The loop goes on, because the text must still be completed. A failed operand counts
            // even where the result seems settled, as the evaluator does not short-circuit.
            failed = true;
            continue;
          }
          bool v = next.value->number != 0;
          // Folding from the left gives AND no priority: for L1 OR L1 AND L2, with L1 true and L2
          // false, the result is false, while AND binding first would give true.
          acc = isAnd ? (acc && v) : (acc || v);
        }
        text += ")";
        if (failed) return Fail(text);
        return {text, Bool(acc)};
      }
    }
  }

  std::mt19937 m_rng;
};

// Parses, prepares and evaluates 3000 generated expressions and compares success, type and value
// with the reference. Logic expressions are evaluated once more after OptimizeNot.
TEST(ExpressEvalTest, RandomExpressionsMatchReference) {
  const char* fixed = getenv("QEL_SEED");
  // Without QEL_SEED each run draws a new seed; it is printed before anything can fail, so a
  // failing run can be repeated.
  unsigned seed = fixed ? static_cast<unsigned>(strtoul(fixed, nullptr, 10)) : std::random_device{}();
  printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ExpressionGenerator generator(seed);
  // Type and depth come from a second generator with a different seed, so these choices do not
  // consume numbers from the expression generator.
  std::mt19937 pick(seed ^ 0x5bd1e995u);
  for (int i = 0; i < 3000; ++i) {
    // Uses 1 to 3 as type numbers; Make treats whatever is neither number nor text as logic.
    int type = 1 + static_cast<int>(pick() % 3);
    Generated g = generator.Make(type, 1 + static_cast<int>(pick() % 4));
    SCOPED_TRACE(g.text);
    CExpressBase exp;
    CExpressError error;
    ASSERT_EQ(exp.Analyse(g.text.c_str(), &error), 1)
        << error.GetMessage() << " at " << error.GetPosition();
    // Comes before SetVars, which works because the prepare pass asks for no variable values.
    ASSERT_EQ(exp.Evaluate(1, &error), 1);
    generator.SetVars(exp);
    int ok = exp.Evaluate(0, &error);
    // Generated expressions are well typed, so division by zero is the only failure expected, and
    // the message is checked to rule out another cause.
    if (!g.value) {
      ASSERT_EQ(ok, 0);
      EXPECT_STREQ(error.GetMessage(), "除数不能为0");
      continue;
    }
    ASSERT_EQ(ok, 1) << error.GetMessage();
    ASSERT_EQ(exp.GetResultType(), g.value->type);
    if (type == EXPTYPE_NUMBER) {
      // The comparison below is exact, since the reference does the same double operations in the
      // same order. NaN needs its own branch because it is not equal to itself.
      double want = g.value->number, got = exp.GetFloat();
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, want);
    } else if (type == EXPTYPE_TEXT) {
      EXPECT_EQ(std::string(exp.GetString()), g.value->text);
    } else {
      EXPECT_EQ(exp.GetBool() != 0, g.value->number != 0);
      // Pushing the NOTs down keeps the value.
      exp.OptimizeNot();
      // The variables are set again after the rewrite, so the second evaluation goes through the
      // relinked names.
      generator.SetVars(exp);
      ASSERT_EQ(exp.Evaluate(0, &error), 1);
      EXPECT_EQ(exp.GetBool() != 0, g.value->number != 0);
    }
  }
}

}  // namespace
