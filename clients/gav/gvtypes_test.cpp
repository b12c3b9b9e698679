// Listing results: insertion rules, ownership and copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "clients/gav/gvtypes.h"

namespace {

// Checks where CPLYFileFind puts entries, who owns them and how copies behave, and that GvTime32
// clamps. Entry builds a zeroed record from a name and a size; Names joins the names in list
// order, each followed by a comma, so one string comparison checks order and count together.
_finddatai64_t Entry(const char* name, int64_t size) {
  _finddatai64_t e;
  memset(&e, 0, sizeof e);
  strcpy(e.name, name);
  e.size = size;
  return e;
}

std::string Names(const CPLYFileFind& list) {
  std::string out;
  for (long i = 0; i < list.CountFind(); ++i) out += std::string(list.GetFind(i)->name) + ",";
  return out;
}

TEST(PlyFileFind, NewListIsEmpty) {
  CPLYFileFind list;
  EXPECT_EQ(list.CountFind(), 0);
  EXPECT_EQ(list.GetFind(0), nullptr);
  EXPECT_EQ(list.GetFind(-1), nullptr);
  EXPECT_EQ(list.RemoveFind(0), nullptr);
}

TEST(PlyFileFind, AddRemoveAndReset) {
  CPLYFileFind list;
  EXPECT_TRUE(list.AddFind(Entry("a", 1), -1));
  EXPECT_TRUE(list.AddFind(Entry("b", 2), -1));
  EXPECT_TRUE(list.AddFind(Entry("c", 3), 100));  // past the count: appends at 2
  EXPECT_EQ(Names(list), "a,b,c,");
  EXPECT_TRUE(list.AddFind(Entry("z", 0), 0));
  EXPECT_EQ(Names(list), "z,a,b,c,");
  EXPECT_TRUE(list.AddFind(Entry("m", 0), 4));  // index = count appends
  // Goes in before the entry now at index 2, so z,a,b,c,m becomes z,a,k,b,c,m.
  EXPECT_TRUE(list.AddFind(Entry("k", 0), 2));
  EXPECT_EQ(Names(list), "z,a,k,b,c,m,");

  // With six entries, 6 is the first index past the end. AddFind would append there; RemoveFind
  // must refuse and change nothing.
  EXPECT_EQ(list.RemoveFind(6), nullptr);
  EXPECT_EQ(list.RemoveFind(-1), nullptr);
  EXPECT_EQ(Names(list), "z,a,k,b,c,m,");
  _finddatai64_t* taken = list.RemoveFind(2);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->name, "k");
  free(taken);  // the caller owns it now
  EXPECT_EQ(Names(list), "z,a,b,c,m,");

  // The pointer form takes a malloc block.
  auto* block = static_cast<_finddatai64_t*>(malloc(sizeof(_finddatai64_t)));
  *block = Entry("p", 9);
  list.AddFind(block, 1);
  // The same pointer comes back, so this form stores the block itself, not a copy, and the test
  // must not free it.
  EXPECT_EQ(list.GetFind(1), block);

  list.Reset();
  EXPECT_EQ(list.CountFind(), 0);
  list.AddFind(Entry("again", 1), 0);  // still usable
  EXPECT_EQ(Names(list), "again,");
}

TEST(PlyFileFind, RemoveOutOfRangeOnTwoEntries) {
  CPLYFileFind list;
  list.AddFind(Entry("a", 1), -1);
  list.AddFind(Entry("b", 1), -1);
  EXPECT_EQ(list.RemoveFind(5), nullptr);
  EXPECT_EQ(Names(list), "a,b,");
}

TEST(PlyFileFind, CopiesOwnTheirEntries) {
  auto* source = new CPLYFileFind;
  source->AddFind(Entry("one", 1), -1);
  source->AddFind(Entry("two", 2), -1);
  CPLYFileFind copy(*source);
  CPLYFileFind assigned;
  // Gives the target an entry of its own, so the assignment has to replace content, not just fill
  // an empty list.
  assigned.AddFind(Entry("old", 0), -1);
  assigned = *source;
  EXPECT_NE(copy.GetFind(0), source->GetFind(0));
  delete source;  // the copies must not read freed entries (ASan)
  EXPECT_EQ(Names(copy), "one,two,");
  EXPECT_EQ(Names(assigned), "one,two,");
  EXPECT_EQ(copy.GetFind(1)->size, 2);
  assigned = assigned;
  EXPECT_EQ(Names(assigned), "one,two,");
}

TEST(PlyFileFind, TimesSaturateInTheirField) {
  EXPECT_EQ(GvTime32(0), 0);
  EXPECT_EQ(GvTime32(1700000000), 1700000000);
  // The low 32 bits of 2^40 are all zero, so a plain cast would give 0 here; only clamping gives
  // INT32_MAX.
  EXPECT_EQ(GvTime32(static_cast<time_t>(1) << 40), INT32_MAX);
  EXPECT_EQ(GvTime32(-(static_cast<time_t>(1) << 40)), INT32_MIN);
}

}  // namespace
