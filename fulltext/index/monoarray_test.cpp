/*
 * Exercises the growable hit and block arrays through appending, removal, growth, compaction,
 * buffer hand-over and refused allocations. Two walk helpers turn the elements a walk visits into
 * vectors of document numbers, so that order and skipping are checked in one comparison.
 * Out-of-memory cases install an allocation hook that refuses requests and must put the earlier
 * hook back before later code allocates. The last test repeats random appends and removals and
 * compares the array with a plain vector model after each round.
 */
#include "fulltext/index/monoarray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A fresh seed, or QEL_FT_SEED=<seed> to replay a failure; traced by the tests.
unsigned TestSeed() {
  // The variable is read as decimal; text with no leading number yields seed 0, still a repeatable
  // run.
  const char* replay = getenv("QEL_FT_SEED");
  return replay ? (unsigned)strtoul(replay, nullptr, 10) : std::random_device{}();
}

// With field 1 by default, even Hit(0) differs from the empty value {0, 0, 0}; a test that wants
// the empty value must pass all three zeros.
TERM_HIT Hit(DWORD d, WORD f = 1, DWORD p = 0) { return TERM_HIT{d, f, p}; }

// Moves the array's own cursor and leaves it at the size, so a test that needs a position must set
// it again afterwards.
std::vector<DWORD> WalkForward(CHitArray& a) {
  std::vector<DWORD> out;
  for (a.First(); !a.AtEnd(); a.Next()) out.push_back(a.Current().docNo);
  return out;
}

std::vector<DWORD> WalkBackward(CHitArray& a) {
  std::vector<DWORD> out;
  for (a.Last(); !a.BeforeFirst(); a.Prev()) out.push_back(a.Current().docNo);
  return out;
}

// Returning false makes the engine allocation fail, whatever size is asked for.
bool FailAll(size_t, void*) { return false; }

TEST(MonoArray, GrowthFromZeroCapacityTakesOneStep) {
  CHitArray a(0, 1000, Hit(0, 0, 0));
  EXPECT_EQ(a.Capacity(), 0);
  ASSERT_EQ(a.Append(Hit(1)), 1);
  EXPECT_EQ(a.Capacity(), 1000);
  for (DWORD d = 2; d <= 1000; d++) ASSERT_EQ(a.Append(Hit(d)), 1);
  EXPECT_EQ(a.Capacity(), 1000);
  EXPECT_EQ(a.Free(), 0);
  // The array is full at 1000, so this append allocates 1000 + 1000 elements and copies the old
  // ones before storing at index 1000.
  ASSERT_EQ(a.Append(Hit(1001)), 1);
  EXPECT_EQ(a.Capacity(), 2000);
  EXPECT_EQ(a.Items()[0].docNo, 1u);
  EXPECT_EQ(a.Items()[1000].docNo, 1001u);
}

TEST(MonoArray, FullArrayWithoutStepRefusesAppend) {
  CBlockArray blocks;  // constructed empty with step 0, as the builder's block list
  EXPECT_EQ(blocks.Append(POSTING_BLOCK{1, 1, 0, 5}), 0);
  EXPECT_EQ(blocks.Size(), 0);
  // Reserve also replaces the step, so the block list can grow by 100 from here on.
  ASSERT_EQ(blocks.Reserve(100, 100), 1);
  EXPECT_EQ(blocks.Capacity(), 100);
  EXPECT_EQ(blocks.Append(POSTING_BLOCK{1, 1, 0, 5}), 1);
}

TEST(MonoArray, RemovingEverythingEmptiesTheWalk) {
  CHitArray a(4, 4, Hit(0, 0, 0));
  for (DWORD d = 1; d <= 5; d++) a.Append(Hit(d));
  // Removing during a walk is sound because RemoveCurrent leaves the cursor in place and Next then
  // steps past the overwritten slot.
  for (a.First(); !a.AtEnd(); a.Next()) a.RemoveCurrent();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.LiveCount(), 0);
  EXPECT_EQ(a.Size(), 5);
  a.First();
  // First skips all five removed slots and stops at the size, which removal has not lowered.
  EXPECT_EQ(a.GetCursor(), 5);
  EXPECT_TRUE(a.AtEnd());
  a.Last();
  EXPECT_TRUE(a.BeforeFirst());
  // A second removal at the same place does not count twice.
  a.SetCursor(2);
  EXPECT_EQ(a.RemoveCurrent(), 0);
  EXPECT_EQ(a.LiveCount(), 0);
}

TEST(MonoArray, CompactKeepsOrderOfLiveElements) {
  CHitArray a(5, 5, Hit(0, 0, 0));
  for (DWORD d = 1; d <= 5; d++) a.Append(Hit(d * 10));
  a.Compact();  // nothing removed: nothing moves
  EXPECT_EQ(a.Size(), 5);
  a.SetCursor(1);
  a.RemoveCurrent();
  a.SetCursor(3);
  a.RemoveCurrent();
  EXPECT_EQ(a.Size(), 5);
  EXPECT_EQ(WalkForward(a), (std::vector<DWORD>{10, 30, 50}));
  EXPECT_EQ(WalkBackward(a), (std::vector<DWORD>{50, 30, 10}));
  a.Compact();
  EXPECT_EQ(a.Size(), 3);
  EXPECT_EQ(a.LiveCount(), 3);
  // Compact scans with the array's cursor, which ends at the old size 5, beyond the new size 3;
  // reposition it before using the current element.
  EXPECT_EQ(a.GetCursor(), 5);
  EXPECT_EQ(a.Items()[0].docNo, 10u);
  EXPECT_EQ(a.Items()[1].docNo, 30u);
  EXPECT_EQ(a.Items()[2].docNo, 50u);
}

TEST(MonoArray, ReserveKeepsOrDropsContents) {
  CHitArray a(10, 10, Hit(0, 0, 0));
  a.Append(Hit(7));
  ASSERT_EQ(a.Reserve(5, 1), 1);  // smaller: nothing happens
  EXPECT_EQ(a.Size(), 1);
  EXPECT_EQ(a.Capacity(), 10);
  // The early return comes before the step is stored, so the 1 passed above is ignored.
  EXPECT_EQ(a.Step(), 10);
  ASSERT_EQ(a.Reserve(20, 3), 1);  // larger: contents are lost
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.LiveCount(), 0);
  EXPECT_EQ(a.Capacity(), 20);
  EXPECT_EQ(a.Step(), 3);
  // The replacement buffer is zeroed, so slot 0 reads 0 and not the former 7.
  EXPECT_EQ(a.Items()[0].docNo, 0u);
}

TEST(MonoArray, LiveElementEqualToEmptyValueCountsAsRemoved) {
  CHitArray a(4, 4, Hit(0, 0, 0));
  a.Append(Hit(1));
  a.Append(Hit(0, 0, 0));
  a.Append(Hit(2));
  EXPECT_EQ(WalkForward(a), (std::vector<DWORD>{1, 2}));
  // A changed empty value changes which elements the walk sees.
  a.SetEmptyValue(Hit(1));
  // Removal is judged only by comparison with the present empty value: {1, 1, 0} is now skipped,
  // while {0, 0, 0} becomes visible.
  EXPECT_EQ(WalkForward(a), (std::vector<DWORD>{0, 2}));
}

TEST(MonoArray, SetCurrentKeepsLiveCount) {
  CHitArray a(4, 4, Hit(0, 0, 0));
  a.Append(Hit(1));
  a.Append(Hit(2));
  a.SetCursor(0);
  a.SetCurrent(Hit(0, 0, 0));
  EXPECT_EQ(a.LiveCount(), 1);
  a.SetCurrent(Hit(5));
  EXPECT_EQ(a.LiveCount(), 2);
  a.SetCursor(9);  // outside: nothing happens
  a.SetCurrent(Hit(6));
  // Cursor 9 is beyond size 2, so Current returns the empty value, whose document is 0.
  EXPECT_EQ(a.Current().docNo, 0u);
  EXPECT_EQ(WalkForward(a), (std::vector<DWORD>{5, 2}));
}

TEST(MonoArray, AssignAttachAndReset) {
  CHitArray a(2, 2, Hit(0, 0, 0));
  for (DWORD d = 1; d <= 5; d++) a.Append(Hit(d));
  a.SetCursor(0);
  a.RemoveCurrent();
  CHitArray b(1, 1, Hit(0, 0, 0));
  // Capacity 1 is below size 5, so b first reserves a's capacity, 6 (2 + 2 + 2). The removed slot
  // is copied too, hence size 5 with 4 live.
  ASSERT_EQ(b.Assign(a), 1);
  EXPECT_EQ(b.Size(), 5);
  EXPECT_EQ(b.LiveCount(), 4);
  EXPECT_EQ(WalkForward(b), (std::vector<DWORD>{2, 3, 4, 5}));

  // The buffer must come from EngineAlloc, since the array that takes it over releases it with
  // EngineFree.
  TERM_HIT* raw = static_cast<TERM_HIT*>(EngineAlloc(sizeof(TERM_HIT) * 3));
  ASSERT_NE(raw, nullptr);
  raw[0] = Hit(8);
  raw[1] = Hit(9);
  b.Attach(raw, 2, 2, 3);
  EXPECT_EQ(b.Capacity(), 3);
  EXPECT_EQ(WalkForward(b), (std::vector<DWORD>{8, 9}));
  b.Reset();
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Capacity(), 3);
  EXPECT_TRUE(b.IsEmpty());

  CHitArray c;
  // Both arrays point at one buffer until ZeroFields makes b forget it; without that call both
  // destructors would free it.
  c.Attach(b.Items(), 0, 0, 3);
  b.ZeroFields();  // b no longer owns the buffer
  EXPECT_EQ(b.Items(), nullptr);
  EXPECT_EQ(c.Capacity(), 3);
}

TEST(MonoArray, ExhaustedMemory) {
  ENGINE_ALLOC_HOOK old = SetEngineAllocHook(FailAll, nullptr);
  bool thrown = false;
  try {
    CHitArray a(200, 1000, Hit(0, 0, 0));
  } catch (const std::bad_alloc& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "Memeory execption in CMonoArray!");
  }
  EXPECT_TRUE(thrown);
  // Capacity 0 skips the allocation in the constructor, so the refusal first shows in Append.
  CHitArray empty(0, 10, Hit(0, 0, 0));  // nothing to allocate: no failure
  EXPECT_EQ(empty.Append(Hit(1)), 0);
  EXPECT_EQ(empty.Size(), 0);
  SetEngineAllocHook(old, nullptr);

  CHitArray full(1, 1, Hit(0, 0, 0));
  full.Append(Hit(1));
  SetEngineAllocHook(FailAll, nullptr);
  EXPECT_EQ(full.Append(Hit(2)), 0);
  // Reserve obtains the new buffer before freeing the old one, which is why the element survives
  // the failure.
  EXPECT_EQ(full.Reserve(50, 1), 0);
  SetEngineAllocHook(old, nullptr);
  EXPECT_EQ(full.Size(), 1);
  EXPECT_EQ(full.Capacity(), 1);
  EXPECT_EQ(full.Items()[0].docNo, 1u);
}

// Room made by Extend keeps the elements, grows by the step or by what is
// asked if that is more, and is taken by Commit as Append would; without a
// step or memory it is refused with nothing changed.
TEST(MonoArray, ExtendMakesRoomThatCommitTakes) {
  CHitArray a(2, 3, Hit(0, 0, 0));
  a.Append(Hit(1));
  a.Append(Hit(2));
  a.First();
  a.RemoveCurrent();  // a removed element stays removed across the growth
  struct {
    // Starting from size 2: 0 fits; 1 grows by the step to 2 + 3 = 5; 2 fits beside size 3; 10
    // needs 4 + 10 = 14, more than 5 + 3.
    int count, capacity;
  } steps[] = {{0, 2}, {1, 5}, {2, 5}, {10, 14}};
  DWORD next = 3;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.count);
    const int size = a.Size(), live = a.LiveCount();
    TERM_HIT* room = a.Extend(step.count);
    ASSERT_TRUE(room);
    EXPECT_EQ(a.Capacity(), step.capacity);
    EXPECT_EQ(room, a.Items() + size);
    EXPECT_EQ(a.Size(), size);  // nothing taken yet
    for (int i = 0; i < step.count; i++) room[i] = Hit(next + (DWORD)i);
    // Counts above 1 commit one less than was asked, so the next Extend must return the address of
    // that unused slot.
    a.Commit(step.count - (step.count > 1));  // the last slot left unused
    next += (DWORD)(step.count - (step.count > 1));
    EXPECT_EQ(a.LiveCount(), live + step.count - (step.count > 1));
  }
  std::vector<DWORD> want;
  // Document 1 was removed at the start, so the expected walk begins at 2.
  for (DWORD d = 2; d < next; d++) want.push_back(d);
  EXPECT_EQ(WalkForward(a), want);

  CHitArray fixed(1, 0, Hit(0, 0, 0));
  EXPECT_TRUE(fixed.Extend(1));
  EXPECT_FALSE(fixed.Extend(2));
  ENGINE_ALLOC_HOOK old = SetEngineAllocHook(FailAll, nullptr);
  const int capacity = a.Capacity();
  // Only one slot is free (size 13 of 14), so asking for 14 forces an allocation, which the hook
  // refuses.
  EXPECT_FALSE(a.Extend(capacity));
  SetEngineAllocHook(old, nullptr);
  EXPECT_EQ(a.Capacity(), capacity);
  EXPECT_EQ(WalkForward(a), want);
}

// Random appends and removals while walking, against a vector of (value,
// removed) pairs.
TEST(MonoArray, RandomThinningMatchesModel) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  CHitArray a(0, 7, Hit(0, 0, 0));
  std::vector<std::pair<DWORD, bool>> model;
  for (int round = 0; round < 200; round++) {
    int adds = (int)(rng() % 20);
    for (int i = 0; i < adds; i++) {
      // Values start at 1, so no appended hit can equal the empty value and vanish from the walk.
      DWORD d = 1 + rng() % 1000;
      ASSERT_EQ(a.Append(Hit(d, (WORD)(d % 7), d * 3)), 1);
      model.push_back({d, false});
    }
    // Thin out while walking.
    size_t k = 0;
    // k follows the cursor through the model, passing over pairs marked removed just as the walk
    // skips overwritten slots.
    for (a.First(); !a.AtEnd(); a.Next()) {
      while (model[k].second) k++;
      ASSERT_EQ(a.Current().docNo, model[k].first);
      if (rng() % 4 == 0) {
        a.RemoveCurrent();
        model[k].second = true;
      }
      k++;
    }
    // Compacting only every tenth round lets removed slots pile up between, so walks and growth
    // also run over gaps.
    if (round % 10 == 9) {
      a.Compact();
      std::vector<std::pair<DWORD, bool>> kept;
      for (auto& e : model)
        if (!e.second) kept.push_back(e);
      model.swap(kept);
      // The model has dropped its removed pairs as well, so its length must equal the compacted
      // size.
      ASSERT_EQ(a.Size(), (int)model.size());
    }
    int live = 0;
    for (auto& e : model) live += !e.second;
    ASSERT_EQ(a.LiveCount(), live);
    ASSERT_EQ(a.IsEmpty(), live == 0);
  }
}

}  // namespace
