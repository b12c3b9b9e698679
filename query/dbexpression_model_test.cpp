// Generated search expressions against a brute-force scan of the records in
// memory under the same rules: conditions on one field compare the value in
// its index form (no-case fields ignoring case, "*" a wildcard in "="),
// multi-valued fields match when some combination of values does, NOT is
// pushed down to the comparisons, IN on the full-text field finds the word.
// Seed: QEL_SEED replays; QEL_DBEXP_RECORDS sets the record count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "query/dbexptest_util.h"

namespace {

using qeltest::CPersonModel;

// Changes only the bytes 'a' to 'z', whatever locale the process runs in.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// A comparison of a key with a constant as the index walk makes it: bytes
// are the same when equal (ignoring ASCII case for a no-case field), and
// the first pair that differs orders them by its raw bytes; "*" at the end
// of the constant takes any rest.
int Order(const std::string& key, const std::string& c, bool noCase) {
  size_t i = 0;
  for (; i < c.size(); ++i) {
    // The first "*" ends the comparison as equal, whatever the key still holds: key "abcd" against
    // "ab*" matches "a" and "b" and returns 0 at i = 2.
    if (c[i] == '*') return 0;
    // A key that has run out supplies 0, so it orders before a longer constant: "ab" against "abc"
    // gives 0 - 99, a negative result.
    unsigned char a = i < key.size() ? (unsigned char)key[i] : 0, b = (unsigned char)c[i];
    bool same = a == b || (noCase && a && Fold(std::string(1, char(a))) == Fold(std::string(1, char(b))));
    // The difference is taken from the raw bytes even for a no-case field. Key "B" against
    // constant "a" gives 66 - 97 = -31, so it counts as less, although the folded letters would
    // order the other way round.
    if (!same) return int(a) - int(b);
  }
  // The constant is used up without a difference, so a key with bytes left is the greater one:
  // "abc" against "ab" gives 1, "ab" against "ab" gives 0.
  return i < key.size() ? 1 : 0;
}

// Reduces the six operators to the sign of Order. A value that matches none of the named operators
// is taken as >=, which OpText and CompareNumber do as well, so the text and the predicate of a
// condition agree.
bool CompareText(const std::string& key, const std::string& c, int op, bool noCase) {
  int r = Order(key, c, noCase);
  switch (op) {
    case EXP_EQ: return r == 0;
    case EXP_NE: return r != 0;
    case EXP_LT: return r < 0;
    case EXP_GT: return r > 0;
    case EXP_LE: return r <= 0;
    default: return r >= 0;
  }
}

bool CompareNumber(double a, double b, int op) {
  switch (op) {
    case EXP_EQ: return a == b;
    case EXP_NE: return a != b;
    case EXP_LT: return a < b;
    case EXP_GT: return a > b;
    case EXP_LE: return a <= b;
    default: return a >= b;
  }
}

const char* OpText(int op) {
  switch (op) {
    case EXP_EQ: return "=";
    case EXP_NE: return "<>";
    case EXP_LT: return "<";
    case EXP_GT: return ">";
    case EXP_LE: return "<=";
    default: return ">=";
  }
}

// The blanks put around both strings let a word at either end of the body match while keeping it
// whole: "ab" is not found in "abc def", but "abc" and "def" are.
bool HasWord(const std::string& body, const std::string& word) {
  return (" " + body + " ").find(" " + word + " ") != std::string::npos;
}

// One condition: its text and whether some combination of values makes it
// (or, negated, its negation) true.
struct Atom {
  std::string text;
  // The second argument asks for the negated condition. It has to go in here and not be applied to
  // the outcome, because a record with several values can fulfil both: with the tags t1 and t2,
  // TAGS = 't1' holds through t1 and its negation through t2.
  std::function<bool(const CPersonModel&, bool)> holds;
};

// A field without values is tested once with `empty`, so it behaves like a single "" or 0. NUMS <
// 3 therefore holds for a record that has no numbers.
template <class T, class F>
bool AnyOf(const std::vector<T>& values, T empty, F f) {
  if (values.empty()) return f(empty);
  for (const T& v : values)
    if (f(v)) return true;
  return false;
}

// All choices come from one random sequence, so a seed replays the same expressions only while the
// number and order of the draws stay as they are. An added or moved Pick changes everything
// generated after it.
struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}
  // Gives 0 to n - 1; n must be above zero, since it is the divisor.
  int Pick(int n) { return int(rng() % unsigned(n)); }

  Atom MakeAtom() {
    // Drawn for each atom, including the kinds that have no use for an operator.
    const int op = Pick(6);
    // Kinds listed with two numbers come up twice as often. 15 and 16 have no case of their own
    // and reach the default, so 2 atoms in 17 ask for a word of the body.
    switch (Pick(17)) {
      case 0: case 1: {
        std::string c = qeltest::RandomName(rng);
        return {"NAME " + std::string(OpText(op)) + " '" + c + "'",
                [=](const CPersonModel& p, bool neg) { return neg != CompareText(p.name, c, op, true); }};
      }
      case 2: {
        // substr stops at the end of a shorter name, so a one-letter name gives a pattern of one
        // letter and "*".
        std::string c = qeltest::RandomName(rng).substr(0, 2) + "*";
        return {"NAME = '" + c + "'",
                [=](const CPersonModel& p, bool neg) { return neg != CompareText(p.name, c, EXP_EQ, true); }};
      }
      case 3: {
        std::string a = qeltest::RandomName(rng), b = qeltest::RandomName(rng);
        // The bounds are put in folded order, while CompareText orders differing bytes raw. A pair
        // such as 'a' and 'B' can thus stay unswapped and still describe a range that holds no
        // key, on both sides of the test.
        if (Fold(a) > Fold(b)) std::swap(a, b);
        return {"NAME BETWEEN '" + a + "' AND '" + b + "'", [=](const CPersonModel& p, bool neg) {
                  return neg != (CompareText(p.name, a, EXP_GE, true) && CompareText(p.name, b, EXP_LE, true));
                }};
      }
      case 4: {
        static const char* kinds[] = {"IN", "PREV", "POST", "NOTIN"};
        int k = Pick(4);
        std::string c = qeltest::RandomName(rng).substr(0, 1 + Pick(2));
        // These four kinds look at the raw bytes of the name, without the case folding the
        // comparisons on NAME use: 'ab' IN NAME does not hold for "AB". The size test before the
        // suffix comparison keeps its start position from wrapping below zero.
        return {"'" + c + "' " + kinds[k] + " NAME", [=](const CPersonModel& p, bool neg) {
                  bool r;
                  if (k == 0) r = p.name.find(c) != std::string::npos;
                  else if (k == 1) r = p.name.compare(0, c.size(), c) == 0;
                  else if (k == 2) r = p.name.size() >= c.size() && p.name.compare(p.name.size() - c.size(), c.size(), c) == 0;
                  else r = p.name.find(c) == std::string::npos;
                  return neg != r;
                }};
      }
      case 5: {
        std::string c = qeltest::CITIES[Pick(6)];
        return {"CITY " + std::string(OpText(op)) + " '" + c + "'",
                [=](const CPersonModel& p, bool neg) { return neg != CompareText(p.city, c, op, false); }};
      }
      case 6: {
        std::string c = Pick(2) ? "b" : "s";
        return {"'" + c + "' IN CITY",
                [=](const CPersonModel& p, bool neg) { return neg != (p.city.find(c) != std::string::npos); }};
      }
      case 7: case 8: {
        int n = Pick(61);
        return {"AGE " + std::string(OpText(op)) + " " + std::to_string(n),
                [=](const CPersonModel& p, bool neg) { return neg != CompareNumber(p.age, n, op); }};
      }
      case 9: {
        int a = Pick(61), b = Pick(61);
        // Keeps the lower bound first, so the range holds at least one possible number.
        if (a > b) std::swap(a, b);
        return {"AGE BETWEEN " + std::to_string(a) + " AND " + std::to_string(b),
                [=](const CPersonModel& p, bool neg) { return neg != (p.age >= a && p.age <= b); }};
      }
      case 10: {
        std::string c = qeltest::TAGS[Pick(5)];
        // Limited to = and <>. With several tags <> is not the opposite of =: a record tagged t1
        // and t2 fulfils TAGS <> 't1' through t2.
        int o = Pick(2) ? EXP_EQ : EXP_NE;
        return {"TAGS " + std::string(OpText(o)) + " '" + c + "'", [=](const CPersonModel& p, bool neg) {
                  return AnyOf<std::string>(p.tags, "", [&](const std::string& v) {
                    return neg != CompareText(v, c, o, false);
                  });
                }};
      }
      case 11: {
        std::string c = Pick(2) ? "t" : "1";
        return {"'" + c + "' IN TAGS", [=](const CPersonModel& p, bool neg) {
                  return AnyOf<std::string>(p.tags, "", [&](const std::string& v) {
                    return neg != (v.find(c) != std::string::npos);
                  });
                }};
      }
      case 12: {
        int n = Pick(21);
        return {"NUMS " + std::string(OpText(op)) + " " + std::to_string(n), [=](const CPersonModel& p, bool neg) {
                  return AnyOf<int>(p.nums, 0, [&](int v) { return neg != CompareNumber(v, n, op); });
                }};
      }
      case 13: {
        double x = Pick(101);
        return {"SCORE " + std::string(OpText(op)) + " " + qeltest::ScoreText(x),
                [=](const CPersonModel& p, bool neg) { return neg != CompareNumber(p.score, x, op); }};
      }
      case 14: {
        int n = Pick(60);
        if (Pick(2))
          return {"AGE + NUMS > " + std::to_string(n), [=](const CPersonModel& p, bool neg) {
                    return AnyOf<int>(p.nums, 0, [&](int v) { return neg != (p.age + v > n); });
                  }};
        // The number is drawn anew for this form, after the first draw and the coin toss, so both
        // remain part of the replayed sequence.
        n = Pick(30);
        // The two mentions of NUMS run over the values independently, a value paired with itself
        // included: 3 and 4 give the sums 6, 7 and 8. Without numbers the one sum is 0 + 0.
        return {"NUMS + NUMS = " + std::to_string(n), [=](const CPersonModel& p, bool neg) {
                  return AnyOf<int>(p.nums, 0, [&](int a) {
                    return AnyOf<int>(p.nums, 0, [&](int b) { return neg != (a + b == n); });
                  });
                }};
      }
      default: {
        std::string w = qeltest::BODY_WORDS[Pick(7)];
        // IN twice as often as NOTIN.
        bool in = Pick(3) != 0;
        return {"'" + w + "' " + (in ? "IN" : "NOTIN") + " BODY",
                [=](const CPersonModel& p, bool neg) { return neg != (HasWord(p.body, w) == in); }};
      }
    }
  }

  // A tree of atoms under AND, OR and NOT, as text and as a predicate.
  struct Tree {
    std::string text;
    std::function<bool(const CPersonModel&, bool)> holds;
  };
  Tree MakeTree(int depth) {
    // At depth 0 the tree must end in an atom. Above that, 2 draws in 5 give an atom, and one each
    // gives NOT, AND and OR.
    int kind = depth <= 0 ? 0 : Pick(5);
    if (kind <= 1) {
      Atom a = MakeAtom();
      return {a.text, a.holds};
    }
    if (kind == 2) {
      Tree inner = MakeTree(depth - 1);
      auto h = inner.holds;
      // NOT just flips the flag handed to the inner tree, so two of them cancel out. The
      // parentheses in the text make it cover the whole inner expression.
      return {"NOT (" + inner.text + ")", [h](const CPersonModel& p, bool neg) { return h(p, !neg); }};
    }
    // The declarators are evaluated left to right, so the left tree takes its draws first and a
    // seed gives the same text everywhere; as two function arguments the order would be open.
    Tree l = MakeTree(depth - 1), r = MakeTree(depth - 1);
    bool isAnd = kind == 3;
    auto lh = l.holds, rh = r.holds;
    return {"(" + l.text + (isAnd ? " AND " : " OR ") + r.text + ")", [=](const CPersonModel& p, bool neg) {
              // De Morgan under a negation, as the analysis pushes NOT down.
              bool a = lh(p, neg), b = rh(p, neg);
              // An AND asked plainly, or an OR asked negated, needs both sides; the other two
              // cases need one. For NOT (x OR y), isAnd is false and neg is true, so both negated
              // sides must hold.
              return (isAnd != neg) ? (a && b) : (a || b);
            }};
  }
};

struct Case {
  std::string text;
  std::string fullText;  // empty: none
  // Read only when there is a full-text part.
  int setOpr = 0;
  std::function<bool(const CPersonModel&)> cond;  // null: no conditions
};

// Computes the answer straight from the model. The people must stand in ascending record number,
// because the set algorithms at the end need sorted input and the caller compares the order too.
std::vector<DWORD> Expected(const std::vector<CPersonModel>& people, const Case& c, const std::vector<DWORD>* restrict) {
  // Indexed by record number, hence the extra slot for the number equal to the count. With no
  // restriction every number starts out allowed.
  std::vector<bool> allowed(people.size() + 1, restrict == nullptr);
  if (restrict)
    for (DWORD no : *restrict) allowed[no] = true;
  std::vector<DWORD> ft, cond;
  for (const CPersonModel& p : people) {
    // Deleted and disallowed records drop out before either set is formed, so a subtraction cannot
    // bring them back.
    if (p.deleted || !allowed[p.no]) continue;
    if (!c.fullText.empty()) {
      bool hit = true;
      size_t from = 0;
      // Words separated by a blank must all be in the body. For "abc def" the pieces are 0 to 3
      // and 4 to 7; then `from` becomes 8, past the end, and the loop stops.
      while (from < c.fullText.size()) {
        size_t to = c.fullText.find(' ', from);
        if (to == std::string::npos) to = c.fullText.size();
        hit = hit && HasWord(p.body, c.fullText.substr(from, to - from));
        from = to + 1;
      }
      if (hit) ft.push_back(p.no);
    }
    if (c.cond && c.cond(p)) cond.push_back(p.no);
  }
  if (c.fullText.empty()) return cond;
  if (ft.empty() && (c.setOpr == DBEXP_SET_AND || c.setOpr == DBEXP_SET_INVSUB)) return {};
  // A full-text part alone gives its hits, whatever operator the case carries.
  if (!c.cond) return ft;
  std::vector<DWORD> out;
  switch (c.setOpr) {
    case DBEXP_SET_AND: std::set_intersection(cond.begin(), cond.end(), ft.begin(), ft.end(), std::back_inserter(out)); break;
    // The operand order matters: SUB takes the hits away from the conditions' records, INVSUB the
    // other way round.
    case DBEXP_SET_SUB: std::set_difference(cond.begin(), cond.end(), ft.begin(), ft.end(), std::back_inserter(out)); break;
    case DBEXP_SET_INVSUB: std::set_difference(ft.begin(), ft.end(), cond.begin(), cond.end(), std::back_inserter(out)); break;
    default: std::set_union(cond.begin(), cond.end(), ft.begin(), ft.end(), std::back_inserter(out)); break;
  }
  return out;
}

TEST(DBExpressionModel, GeneratedExpressionsMatchAScan) {
  const char* seedText = getenv("QEL_SEED");
  // Without QEL_SEED the clock picks the seed, so runs differ; the printed number is what makes a
  // failing run repeatable.
  const unsigned seed = seedText ? unsigned(strtoul(seedText, nullptr, 10)) : unsigned(time(nullptr));
  const char* countText = getenv("QEL_DBEXP_RECORDS");
  const DWORD records = countText ? DWORD(strtoul(countText, nullptr, 10)) : 3000;
  printf("seed %u (QEL_SEED replays), %u records\n", seed, records);
  std::vector<CPersonModel> people = qeltest::MakePeople(records, seed);
  qeltest::CPeopleBase built(people);
  ASSERT_TRUE(built.Ok());
  CQBase& base = built.Base();
  // Another seed than the records were made with, so the two do not draw from the same sequence.
  Generator gen(seed + 1);
  // OPS and OP_TEXT are read with the same index and must keep the same order.
  static const int OPS[] = {DBEXP_SET_AND, DBEXP_SET_OR, DBEXP_SET_SUB, DBEXP_SET_INVSUB};
  static const char* OP_TEXT[] = {"AND", "OR", "SUB", "INVSUB"};
  int indexGroups = 0, scanGroups = 0;
  for (int i = 0; i < 300; ++i) {
    Case c;
    // 0 to 3 give a full-text part alone, 4 and 5 both parts, 6 to 9 conditions alone.
    int shape = gen.Pick(10);
    if (shape >= 4) {
      Generator::Tree t = gen.MakeTree(1 + gen.Pick(3));
      c.text = t.text;
      auto h = t.holds;
      c.cond = [h](const CPersonModel& p) { return h(p, false); };
    }
    if (shape <= 5) {
      c.fullText = qeltest::BODY_WORDS[gen.Pick(7)];
      if (gen.Pick(3) == 0) c.fullText += std::string(" ") + qeltest::BODY_WORDS[gen.Pick(7)];
      int k = gen.Pick(4);
      c.setOpr = OPS[k];
      std::string head = "FULLTEXT='" + c.fullText + "'";
      // Without conditions the operator is left out of the text but kept in the case. This changes
      // nothing in Expected, which then returns the hits, or nothing when there are none.
      c.text = c.cond ? head + " " + OP_TEXT[k] + " " + c.text : head;
    }
    // Each expression runs twice, the second time limited to about a third of the live records.
    for (int restricted = 0; restricted < 2; ++restricted) {
      std::vector<DWORD> allowed;
      if (restricted)
        for (const CPersonModel& p : people)
          if (!p.deleted && gen.Pick(3) == 0) allowed.push_back(p.no);
      CDBExpression exp(&base);
      CExpressError error;
      ASSERT_EQ(exp.Analyse(c.text.c_str(), &error), 1) << c.text << ": " << (const char*)error.GetMessage();
      indexGroups += int(exp.IndexGroups().GetCount());
      scanGroups += int(exp.ScanGroups().GetCount());
      CRecNoSet result, restrict;
      qeltest::Fill(restrict, allowed);
      CString terms;
      ASSERT_EQ(exp.Search(terms, result, restricted ? &restrict : nullptr), DBERROR_NULL) << c.text;
      std::vector<DWORD> want = Expected(people, c, restricted ? &allowed : nullptr);
      std::vector<DWORD> got = qeltest::Numbers(result);
      // Both lists must be ascending here. In the failure message "+" marks a record found but not
      // expected, "-" one expected but not found.
      std::vector<DWORD> extra, missing;
      std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
      std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
      std::string diff;
      for (DWORD no : extra) diff += " +" + std::to_string(no);
      for (DWORD no : missing) diff += " -" + std::to_string(no);
      ASSERT_EQ(got, want) << diff << " expression " << i << (restricted ? " restricted: " : ": ") << c.text << " (seed " << seed
                           << ")";
    }
  }
  // Both roads were taken.
  EXPECT_GT(indexGroups, 50);
  // The sums cover both passes, 600 analyses in all. If indexing or the generator shifted so that
  // nearly all groups took one road, the comparisons above would still pass, and these two limits
  // would report it.
  EXPECT_GT(scanGroups, 50);
}

}  // namespace
