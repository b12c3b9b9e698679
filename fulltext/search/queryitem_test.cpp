// Query items: allowed-field narrowing, operator levels and settings, word
// pieces from piece lists, operator nodes, and the field-item lookups.
#include "fulltext/search/queryitem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext/search/fieldlookup.h"
#include "fulltext/testutil/fttest_util.h"

namespace {

// GetFields sets the pointer even for an empty list, where a count of 0 gives an empty vector.
std::vector<int> Fields(const CQueryItem& item) {
  const int* p;
  int n = item.GetFields(p);
  return std::vector<int>(p, p + n);
}

TEXT_PIECE Piece(const char* text, int mark, int groupEnd = 0) {
  TEXT_PIECE p;
  p.text = text;
  p.wildcard = mark;
  p.groupEnd = groupEnd;
  return p;
}

struct PieceView {
  std::string text;
  LONG mark;
  LONG groupEnd;
  // The defaulted comparison lets whole vectors of pieces be checked with one EXPECT_EQ.
  bool operator==(const PieceView&) const = default;
};

// An item whose pieces were never built has a null list and yields an empty vector.
std::vector<PieceView> Pieces(const CWordItem& item) {
  std::vector<PieceView> out;
  for (int i = 0; item.GetPieces() && item.GetPieces()->GetAt(i); i++) {
    const TEXT_PIECE* p = item.GetPieces()->GetAt(i);
    out.push_back({std::string(p->text.GetBuffer(), p->text.GetLength()), p->wildcard, p->groupEnd});
  }
  return out;
}

}  // namespace

TEST(QueryItem, RestrictFields) {
  struct Case {
    std::vector<int> own, given, want;
  };
  const Case cases[] = {
      {{2, 5, 9}, {1, 5, 9, 12}, {5, 9}},
      {{2, 5, 9}, {3, 4}, {}},
      {{}, {3, 4}, {3, 4}},
      {{1, 2, 3}, {3}, {3}},
      {{7}, {1, 7, 9}, {7}},
  };
  for (const Case& c : cases) {
    // The item is used and deleted through the base pointer, so the virtual overrides run. No
    // given list here is empty, so the operator's own method passes each one to the base
    // intersection.
    CQueryItem* item = new (std::nothrow) COperatorItem;
    // An empty own list goes in as count 0 and stands for every field, which is why the third case
    // ends with the given {3, 4}.
    ASSERT_EQ(item->SetFields((int)c.own.size(), c.own.data()), 1);
    EXPECT_EQ(item->RestrictFields((int)c.given.size(), c.given.data()), 1);
    EXPECT_EQ(Fields(*item), c.want);
    delete item;
  }

  // A list copied onto itself, and a longer list into a smaller array.
  COperatorItem item;
  int some[] = {1, 4};
  ASSERT_EQ(item.SetFields(2, some), 1);
  const int* own;
  item.GetFields(own);
  // The count of 2 fits the capacity, so the array is neither freed nor copied and its numbers
  // survive.
  ASSERT_EQ(item.SetFields(2, own), 1);
  EXPECT_EQ(Fields(item), (std::vector<int>{1, 4}));
  int more[] = {1, 2, 3, 4, 5};
  // Five numbers exceed the capacity of 2, which forces a new array.
  ASSERT_EQ(item.SetFields(5, more), 1);
  EXPECT_EQ(Fields(item).size(), 5u);
  ASSERT_EQ(item.SetFields(0, nullptr), 1);
  EXPECT_EQ(item.GetFieldCount(), 0);
}

TEST(QueryItem, WordAndOperatorRestriction) {
  CWordItem word;
  // A new word has kind WORDMATCH_NONE, and RestrictFields would return at once without this.
  word.SetMatchKind(WORDMATCH_TEXT);
  int own[] = {2, 5};
  ASSERT_EQ(word.SetFields(2, own), 1);
  int other[] = {3, 4};
  // {2, 5} and {3, 4} share nothing, so the count drops to 0 and the match kind with it.
  EXPECT_EQ(word.RestrictFields(2, other), 1);
  EXPECT_EQ(word.GetMatchKind(), WORDMATCH_NONE) << "no field left: the word cannot match";
  int again[] = {2};
  // The count is now 0, which the base method would read as every field and fill with {2}; the
  // check of the match kind stops that.
  EXPECT_EQ(word.RestrictFields(1, again), 1);
  EXPECT_EQ(word.GetMatchKind(), WORDMATCH_NONE) << "a word of kind 0 stays so";

  CWordItem open;
  open.SetMatchKind(WORDMATCH_TEXT);
  // This word has no field list and so allows every field, yet an empty list must still shut it
  // off.
  EXPECT_EQ(open.RestrictFields(0, nullptr), 1);
  EXPECT_EQ(open.GetMatchKind(), WORDMATCH_NONE) << "an empty list leaves the word nothing";

  COperatorItem op;
  EXPECT_EQ(op.RestrictFields(0, nullptr), 1);
  EXPECT_EQ(op.HasNoField(), 1);
  // The flag set by the call before makes this one return early, so {3, 4} is never copied.
  EXPECT_EQ(op.RestrictFields(2, other), 1);
  EXPECT_EQ(op.GetFieldCount(), 0) << "an operator without fields restricts nothing any more";
}

TEST(QueryItem, OperatorSettingsAndLevels) {
  COperatorItem op;
  EXPECT_EQ(op.GetCode(), -1);
  EXPECT_EQ(op.GetDistance(), TEXT_NO_DISTANCE);
  EXPECT_EQ(op.GetKind(), QITEM_OPERATOR);
  int d[] = {12};
  ASSERT_EQ(op.Set(TEXTOP_PRE, TEXTQUAL_DISTANCE, 1, d), 1);
  EXPECT_EQ(op.GetDistance(), 12);
  int fields[] = {3, 6};
  // The distance of 12 from the call before is not touched by a field-list qualifier.
  ASSERT_EQ(op.Set(TEXTOP_AND, TEXTQUAL_FIELDS, 2, fields), 1);
  EXPECT_EQ(Fields(op), (std::vector<int>{3, 6}));
  op.DropFieldList();
  EXPECT_EQ(op.GetQualifier(), TEXTQUAL_NONE);
  EXPECT_EQ(op.GetFieldCount(), 0);
  ASSERT_EQ(op.Set(TEXTOP_OR, TEXTQUAL_NOFIELD, 0, nullptr), 1);
  EXPECT_EQ(op.HasNoField(), 1);

  struct Case {
    int code, qualifier, ownLevel, need, operands;
  };
  // Own level, needed level and operand count close each row. The two same-field AND rows show the
  // need of 17 raising level 16 and giving way to level 18; the same-field OR row shows that the
  // qualifier counts for AND alone.
  const Case cases[] = {
      {TEXTOP_PRE, TEXTQUAL_NONE, 16, 18, 2},      {TEXTOP_NEAR, TEXTQUAL_DISTANCE, 16, 18, 2},
      {TEXTOP_AND, TEXTQUAL_SAMEFIELD, 16, 17, 2}, {TEXTOP_AND, TEXTQUAL_SAMEFIELD, 18, 18, 2},
      {TEXTOP_AND, TEXTQUAL_NONE, 16, 16, 2},      {TEXTOP_OR, TEXTQUAL_SAMEFIELD, 16, 16, 2},
      {TEXTOP_XOR, TEXTQUAL_NONE, 17, 17, 2},      {TEXTOP_NOT, TEXTQUAL_NONE, 16, 16, 1},
  };
  for (const Case& c : cases) {
    COperatorItem item;
    // No values are passed, so the distance row keeps the default distance; its level follows from
    // the operator code.
    item.Set(c.code, c.qualifier, 0, nullptr);
    item.SetLevel(c.ownLevel);
    EXPECT_EQ(item.NeedLevel(), c.need) << c.code << "/" << c.qualifier << " at " << c.ownLevel;
    EXPECT_EQ(item.Operands(), c.operands);
  }

  COperatorItem a, b, c;
  a.Set(TEXTOP_AND, TEXTQUAL_NONE, 0, nullptr);
  b.Set(TEXTOP_AND, TEXTQUAL_NONE, 0, nullptr);
  // The code matches a and only the qualifier differs, which is enough to make the operators
  // unequal.
  c.Set(TEXTOP_AND, TEXTQUAL_SAMEFIELD, 0, nullptr);
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(c));
}

TEST(QueryItem, WordPiecesFromPieceLists) {
  // A (0), B (literal wildcard), C (0, group end), D: pieces A, B, C; D stays.
  CTextPieceList list;
  ASSERT_TRUE(list.Add(Piece("A", 0)));
  ASSERT_TRUE(list.Add(Piece("B", 2)));
  ASSERT_TRUE(list.Add(Piece("C", 0, 1)));
  ASSERT_TRUE(list.Add(Piece("D", 0)));
  CWordItem word;
  ASSERT_EQ(word.TakeGroup(list), 1);
  // B went in with mark 2 and comes out with mark 0, and that mark leaves the pattern flag at 0.
  EXPECT_EQ(Pieces(word), (std::vector<PieceView>{{"A", 0, 0}, {"B", 0, 0}, {"C", 0, 1}}));
  EXPECT_EQ(word.IsPattern(), 0);
  // TakeGroup stopped at C, the first group end, so D was not popped.
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_TRUE(list.GetAt(0)->text.Equals("D"));

  // A (wildcards), C (0, group end): one piece AC with mark 1.
  CTextPieceList second;
  ASSERT_TRUE(second.Add(Piece("A*", 1)));
  ASSERT_TRUE(second.Add(Piece("C", 0, 1)));
  CWordItem pattern;
  ASSERT_EQ(pattern.TakeGroup(second), 1);
  // The joined piece takes its wildcard mark from the first element and its group end from the
  // second.
  EXPECT_EQ(Pieces(pattern), (std::vector<PieceView>{{"A*C", 1, 1}}));
  EXPECT_EQ(pattern.IsPattern(), 1);
  EXPECT_EQ(second.GetCount(), 0);

  // The next group of the first list, taken by a second call that empties
  // the old pieces first; an empty element makes no piece.
  ASSERT_TRUE(list.Add(Piece("", 0, 1)));
  ASSERT_EQ(word.TakeGroup(list), 1);
  // D opens the piece, and the empty element adds no text but passes on its group end, which
  // closes it.
  EXPECT_EQ(Pieces(word), (std::vector<PieceView>{{"D", 0, 1}}));

  // BuildPieces walks every element and leaves the list alone.
  CTextPieceList all;
  ASSERT_TRUE(all.Add(Piece("ab", 0)));
  ASSERT_TRUE(all.Add(Piece("c", 0, 1)));
  ASSERT_TRUE(all.Add(Piece("?", 2)));
  ASSERT_TRUE(all.Add(Piece("d", 0)));
  CWordItem built;
  ASSERT_EQ(built.BuildPieces(all), 1);
  // The group end on c closes "abc", the literal "?" stands alone, and d is stored by the Close
  // after the loop.
  EXPECT_EQ(Pieces(built), (std::vector<PieceView>{{"abc", 0, 1}, {"?", 0, 0}, {"d", 0, 0}}));
  EXPECT_EQ(all.GetCount(), 4);

  // Wide pieces: a piece needs a whole unit.
  CTextPieceList wide;
  TEXT_PIECE w;
  std::vector<WCHAR> text = fttest::W(u"文");
  ASSERT_TRUE(w.text.Assign(text.data(), 1));
  ASSERT_TRUE(wide.Add(w));
  CWordItem wideWord;
  ASSERT_EQ(wideWord.BuildPieces(wide), 1);
  ASSERT_EQ(Pieces(wideWord).size(), 1u);
  EXPECT_TRUE(wideWord.GetPieces()->GetAt(0)->text.IsWide());
  // One wide character is 2 bytes, just the least that Close accepts for wide text.
  EXPECT_EQ(wideWord.GetPieces()->GetAt(0)->text.GetLength(), 2);
}

TEST(QueryItem, OperatorNodes) {
  COperatorNode node;
  EXPECT_EQ(node.GetKind(), QITEM_NODE);
  COperatorItem* op = new (std::nothrow) COperatorItem;
  // With a count of 0 the operator keeps its default distance; the distances of the chain are held
  // by the node.
  op->Set(TEXTOP_PRE, TEXTQUAL_DISTANCE, 0, nullptr);
  node.SetOperator(op);
  ASSERT_EQ(node.AddDistance(5), 1);

  // Operands come off the stack right first; each goes to the front.
  CWordItem* right = new (std::nothrow) CWordItem;
  CWordItem* left = new (std::nothrow) CWordItem;
  // The compare codes serve as tags here, to tell the operands apart when their order is checked.
  right->SetCompare(2);
  left->SetCompare(1);
  ASSERT_EQ(node.AddOperand(right), 1);
  ASSERT_EQ(node.AddOperand(left), 1);
  // This item lives on the stack, so a node that took it would delete it wrongly at the end of the
  // test.
  COperatorItem stray;
  EXPECT_EQ(node.AddOperand(&stray), 1);  // ignored, not taken
  EXPECT_EQ(node.WordOperands().GetCount(), 2);
  EXPECT_EQ(static_cast<CWordItem*>(node.WordOperands().GetAt(0))->GetCompare(), 1);

  COperatorNode other;
  COperatorItem* otherOp = new (std::nothrow) COperatorItem;
  otherOp->Set(TEXTOP_PRE, TEXTQUAL_DISTANCE, 0, nullptr);
  other.SetOperator(otherOp);
  ASSERT_EQ(other.AddDistance(3), 1);
  CWordItem* third = new (std::nothrow) CWordItem;
  third->SetCompare(3);
  ASSERT_EQ(other.AddOperand(third), 1);
  // The node's own operator is PRE, so the distance 3 is copied behind 5 as the operands move.
  ASSERT_EQ(node.Absorb(other), 1);
  EXPECT_EQ(node.GetDistanceCount(), 2);
  EXPECT_EQ(node.GetDistances()[0], 5);
  EXPECT_EQ(node.GetDistances()[1], 3);
  EXPECT_EQ(node.WordOperands().GetCount(), 3);
  // The order is now left, right, third, with the absorbed operand at the back.
  EXPECT_EQ(static_cast<CWordItem*>(node.WordOperands().GetAt(2))->GetCompare(), 3);
  EXPECT_EQ(other.WordOperands().GetCount(), 0);

  // The distance list grows past its first ten.
  for (int i = 0; i < 25; i++) ASSERT_EQ(node.AddDistance(i), 1);
  // The 2 distances from before plus 25 make 27, with the capacity going from 10 to 20 to 30.
  // Index 2 holds the loop's 0, so index 26 holds 24.
  EXPECT_EQ(node.GetDistanceCount(), 27);
  EXPECT_EQ(node.GetDistances()[26], 24);
}

TEST(QueryItem, FieldItemLookups) {
  TEXT_FIELD_ITEM items[3];
  items[0].fieldNo = 4;
  items[0].SetName("Title");
  items[1].fieldNo = 9;
  items[1].SetName("正文");
  // Shares number 4 with the first item, so the lookup by number has to return the earlier index,
  // 0.
  items[2].fieldNo = 4;
  // A wide name in the name bytes, little-endian units.
  std::vector<WCHAR> wide = fttest::W(u"Title");
  for (size_t i = 0; i < wide.size(); i++) {
    // The low byte goes to the even offset and the high byte after it, two name bytes for each
    // unit.
    items[2].name[2 * i] = (char)(wide[i] & 0xFF);
    items[2].name[2 * i + 1] = (char)(wide[i] >> 8);
  }
  EXPECT_EQ(FindFieldByNo(3, items, 4), 0);
  EXPECT_EQ(FindFieldByNo(3, items, 9), 1);
  EXPECT_EQ(FindFieldByNo(3, items, 5), -1);
  EXPECT_EQ(FindFieldByName(3, items, "TITLE"), 0);
  EXPECT_EQ(FindFieldByName(3, items, "title"), 0);
  // A mere prefix of a name is no match.
  EXPECT_EQ(FindFieldByName(3, items, "Titl"), -1);
  EXPECT_EQ(FindFieldByName(3, items, "正文"), 1);
  EXPECT_EQ(FindFieldByWideName(3, items, fttest::W(u"Title").data()), 2);
  // The wide lookup tells upper from lower case, unlike the narrow one, which found "TITLE" above.
  EXPECT_EQ(FindFieldByWideName(3, items, fttest::W(u"TITLE").data()), -1);

  // Trail bytes of double-byte characters are not folded: two names that
  // differ only in an ASCII-letter trail byte are different names.
  TEXT_FIELD_ITEM gbk[1];
  const char name[] = {(char)0x81, 'a', 0};
  const char other[] = {(char)0x81, 'A', 0};
  gbk[0].SetName(name);
  EXPECT_EQ(FindFieldByName(1, gbk, name), 0);
  EXPECT_EQ(FindFieldByName(1, gbk, other), -1);
}
