// CItemList against a std::deque model, and the owning text lists.
#include "fulltext/text/itemlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>

namespace {

// Checks the linked list by running random operations on it beside a standard deque, then covers
// joining, popping under the cursor and the copying text lists with fixed cases. Items are small
// heap objects whose destructor bumps a shared counter, so a test can tell how many the list
// released; the counter must be reset just before the release being measured. The two walk helpers
// rewind and use the list's own cursor, so calling one disturbs any walk in progress.
int g_deleted = 0;
struct Tracked {
  int value;
  ~Tracked() { g_deleted++; }
};

std::deque<int> Forward(CItemList& list) {
  std::deque<int> out;
  list.RewindFront();
  while (void* p = list.NextItem()) out.push_back(static_cast<Tracked*>(p)->value);
  return out;
}

// Pushes to the front while walking from the back, so the result comes out in list order and can
// be compared with the same model as the forward walk.
std::deque<int> Backward(CItemList& list) {
  std::deque<int> out;
  list.RewindBack();
  while (void* p = list.PrevItem()) out.push_front(static_cast<Tracked*>(p)->value);
  return out;
}

}  // namespace

TEST(ItemListTest, MatchesADequeUnderRandomOperations) {
  unsigned seed = std::random_device{}();
  // The seed differs on every run; the trace prints it with a failure so the sequence can be
  // replayed.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  g_deleted = 0;
  // Doubles as the next item's value, so every item is distinct and a misplaced node shows up as a
  // wrong value.
  int made = 0;
  {
    // Lives in an inner block so that its destructor has run before the deletion count is checked.
    CItemList list(&CItemList::DeleteAs<Tracked>);
    std::deque<int> model;
    for (int step = 0; step < 5000; step++) {
      switch (rng() % 6) {
        case 0:
          ASSERT_EQ(list.PushFront(new Tracked{made}), 1);
          model.push_front(made++);
          break;
        case 1:
          ASSERT_EQ(list.PushBack(new Tracked{made}), 1);
          model.push_back(made++);
          break;
        case 2: {
          Tracked* t = static_cast<Tracked*>(list.PopFront());
          // Null must come back exactly when the model is empty.
          ASSERT_EQ(t == nullptr, model.empty());
          if (t) {
            EXPECT_EQ(t->value, model.front());
            model.pop_front();
            // A popped item belongs to the caller, so the test has to free it.
            delete t;
          }
          break;
        }
        case 3: {
          Tracked* t = static_cast<Tracked*>(list.PopBack());
          ASSERT_EQ(t == nullptr, model.empty());
          if (t) {
            EXPECT_EQ(t->value, model.back());
            model.pop_back();
            delete t;
          }
          break;
        }
        case 4:
          if (!model.empty()) {
            EXPECT_EQ(static_cast<Tracked*>(list.Front())->value, model.front());
            EXPECT_EQ(static_cast<Tracked*>(list.Back())->value, model.back());
          } else {
            EXPECT_EQ(list.Front(), nullptr);
            EXPECT_EQ(list.Back(), nullptr);
          }
          break;
        // Reached for the value 5 only. Walking both ways checks the next and prev links
        // separately, as a broken back link would not show in a forward walk.
        default:
          ASSERT_EQ(Forward(list), model);
          ASSERT_EQ(Backward(list), model);
      }
      ASSERT_EQ(list.GetCount(), (int)model.size());
    }
    // The destructor releases what is left.
    g_deleted = 0;
    // From here on this holds the number of items left, which the destructor must delete.
    made = (int)model.size();
  }
  EXPECT_EQ(g_deleted, made);
}

TEST(ItemListTest, JoinMovesNodesAndRemoveAllFreesItems) {
  CItemList a(&CItemList::DeleteAs<Tracked>), b(&CItemList::DeleteAs<Tracked>);
  for (int i = 0; i < 3; i++) a.PushBack(new Tracked{i});
  for (int i = 3; i < 5; i++) b.PushBack(new Tracked{i});
  a.Join(b);
  // The moved nodes must be gone from b, or both destructors would delete the same items.
  EXPECT_EQ(b.GetCount(), 0);
  EXPECT_EQ(b.Front(), nullptr);
  EXPECT_EQ(Forward(a), (std::deque<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Backward(a), (std::deque<int>{0, 1, 2, 3, 4}));
  // Covers the branch where the receiving list has no last node and must take over the first
  // pointer too.
  b.Join(a);  // into an empty list
  EXPECT_EQ(Forward(b), (std::deque<int>{0, 1, 2, 3, 4}));
  g_deleted = 0;
  b.RemoveAll();
  EXPECT_EQ(g_deleted, 5);
  EXPECT_EQ(b.GetCount(), 0);

  // Without a deleter the items are C heap blocks; a null item is refused.
  CItemList raw;
  EXPECT_EQ(raw.PushBack(malloc(16)), 1);
  EXPECT_EQ(raw.PushFront(nullptr), 0);
  // The count stays at 1 because the null push linked nothing; the block is freed when raw goes
  // out of scope.
  EXPECT_EQ(raw.GetCount(), 1);
}

TEST(ItemListTest, PoppingUnderTheCursorMovesItOn) {
  CItemList list(&CItemList::DeleteAs<Tracked>);
  for (int i = 0; i < 3; i++) list.PushBack(new Tracked{i});
  list.RewindFront();
  // The cursor stands on item 0 when it is popped, so the next step must give 1.
  delete static_cast<Tracked*>(list.PopFront());
  EXPECT_EQ(static_cast<Tracked*>(list.NextItem())->value, 1);
  list.RewindBack();
  delete static_cast<Tracked*>(list.PopBack());
  EXPECT_EQ(static_cast<Tracked*>(list.PrevItem())->value, 1);
  // Items 0 and 2 have been popped, so 1 is the only node left and nothing precedes it.
  EXPECT_EQ(list.PrevItem(), nullptr);
}

TEST(ItemListTest, TextListsOwnCopies) {
  CTextStringList strings;
  {
    CTextString s("word", 0);
    ASSERT_TRUE(strings.Add(s));
    // Alters the source after the copy was stored; the list must still hold "word".
    s = "changed";
  }
  ASSERT_EQ(strings.GetCount(), 1);
  EXPECT_STREQ(strings.GetAt(0)->GetBuffer(), "word");
  EXPECT_EQ(strings.GetAt(1), nullptr);

  CTextPieceList pieces, more;
  TEXT_PIECE p;
  p.text = "ab*";
  p.wildcard = 1;
  ASSERT_TRUE(pieces.Add(p));
  // The same piece object is reused, so this also shows that the first stored copy does not follow
  // later changes.
  p.text = "*";
  p.wildcard = 2;
  p.groupEnd = 1;
  ASSERT_TRUE(pieces.Add(p));
  ASSERT_TRUE(more.AddAll(pieces));
  ASSERT_TRUE(more.AddAll(more));  // doubling itself copies what was there
  ASSERT_EQ(more.GetCount(), 4);
  // Index 2 is the copy of index 0, since 2 pieces doubled to 4 in the order 0, 1, 0, 1.
  EXPECT_STREQ(more.GetAt(2)->text.GetBuffer(), "ab*");
  EXPECT_EQ(more.GetAt(3)->wildcard, 2);
  EXPECT_EQ(more.GetAt(3)->groupEnd, 1);
  EXPECT_EQ(more.GetAt(0)->groupEnd, 0);
}
