// Hit lists: the combinations and the reduction against a std::map model at
// every level and across levels, the edge cases one table, block handling,
// results, and allocation failures.
#include "fulltext/search/hitlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "fulltext/testutil/ftfault_test_util.h"

namespace {

using Key = std::tuple<DWORD, WORD, DWORD>;
// What the model keeps for one key. The length counts at position level only and is 0 at the
// others.
struct Val {
  DWORD hits;
  WORD length;
};
using Model = std::map<Key, Val>;

// Keys finer than `level` become 0, so entries that differ only there fall on one key. The tuple
// compares document, field and position in turn, unsigned, which is the order a list must keep.
Key KeyAt(const HIT_ENTRY& e, int level) {
  return Key(e.docNo, level >= TEXTLEVEL_FIELD ? e.fieldNo : 0, level >= TEXTLEVEL_POS ? e.position : 0);
}

// The entries of `v` at `level`: hits of one key added, the longest length.
Model Reduce(const std::vector<HIT_ENTRY>& v, int level) {
  Model m;
  for (const HIT_ENTRY& e : v) {
    // Inserts zeros for a new key and leaves a known one alone, so the same addition serves both
    // cases.
    auto [it, fresh] = m.try_emplace(KeyAt(e, level), Val{0, 0});
    it->second.hits += e.hits;
    if (level == TEXTLEVEL_POS) it->second.length = std::max(it->second.length, e.length);
  }
  return m;
}

// Walks with a cursor of its own, so a test's Rewind and Next are not disturbed. Removed entries
// do not show up.
std::vector<HIT_ENTRY> Entries(const CHitList& list) {
  std::vector<HIT_ENTRY> out;
  CHitList::Cursor c = list.Start();
  HIT_ENTRY e;
  while (const BYTE* p = list.NextOf(c)) {
    list.Read(p, e);
    out.push_back(e);
  }
  return out;
}

// Checks the rules of a list while converting it: no key twice, keys ascending, and a live count
// equal to the entries walked.
Model AsModel(const CHitList& list) {
  Model m;
  for (const HIT_ENTRY& e : Entries(list)) {
    Key k = KeyAt(e, list.GetLevel());
    EXPECT_EQ(m.count(k), 0u) << "two entries of one key";
    if (!m.empty()) {
      // The map sorts by itself and would hide a wrong order, so each key is held against the
      // largest one so far.
      EXPECT_LT(m.rbegin()->first, k) << "entries out of order";
    }
    m[k] = Val{e.hits, list.GetLevel() == TEXTLEVEL_POS ? e.length : (WORD)0};
  }
  EXPECT_EQ(m.size(), list.GetCount());
  return m;
}

// Replaces whatever the list held, since Init drops it. `v` must be ascending and free of equal
// keys, as Append does not check. A failed assertion leaves this helper only; the calling test
// runs on.
void Fill(CHitList& list, int level, const std::vector<HIT_ENTRY>& v, int bytes = HITLIST_BLOCK) {
  ASSERT_EQ(list.Init(level, bytes), 1);
  for (const HIT_ENTRY& e : v) ASSERT_EQ(list.Append(e), 1);
}

// The hits come second, before the field: H(1, 2, 1, 10, 0) is document 1 with two hits in field 1
// at position 10, length 0.
HIT_ENTRY H(DWORD doc, DWORD hits, WORD field = 0, DWORD pos = 0, WORD len = 0) {
  HIT_ENTRY e;
  e.docNo = doc;
  e.hits = hits;
  e.fieldNo = field;
  e.position = pos;
  e.length = len;
  return e;
}

// Sorted distinct entries of `level`; documents both below and above 2^31,
// so that they must compare unsigned.
std::vector<HIT_ENTRY> RandomEntries(std::mt19937& rng, int level, int docs, double density) {
  std::vector<HIT_ENTRY> out;
  std::uniform_real_distribution<double> coin(0, 1);
  std::vector<DWORD> docNos;
  // Every third document gets the top bit: of 12, the documents 3, 6, 9 and 12 become 0x80000003
  // and so on. They then belong behind 11, hence the sort.
  for (int d = 1; d <= docs; d++) docNos.push_back(d % 3 == 0 ? 0x80000000u + d : (DWORD)d);
  std::sort(docNos.begin(), docNos.end());
  for (DWORD doc : docNos) {
    int fields = level >= TEXTLEVEL_FIELD ? 3 : 1;
    for (int f = 1; f <= fields; f++) {
      int positions = level >= TEXTLEVEL_POS ? 30 : 1;
      for (int p = 0; p < positions; p++) {
        // Leaves the entry out with probability 1 - density, so whole fields or documents may be
        // missing from one operand.
        if (coin(rng) >= density) continue;
        // Hits run from 1 to 4 and lengths from 1 to 5. Hits are never 0, so a missing key cannot
        // pass for one with the right sum.
        out.push_back(H(doc, 1 + rng() % 4, level >= TEXTLEVEL_FIELD ? (WORD)f : 0, level >= TEXTLEVEL_POS ? p : 0,
                        level >= TEXTLEVEL_POS ? (WORD)(1 + rng() % 5) : 0));
      }
    }
  }
  return out;
}

// Each test that calls this seeds its own generator and prints the number, so the data of a failed
// run can be rebuilt from its output.
unsigned TestSeed() {
  const char* given = getenv("QEL_SEED");
  unsigned seed = given ? (unsigned)strtoul(given, nullptr, 10) : std::random_device{}();
  printf("random seed %u (QEL_SEED=%u replays it)\n", seed, seed);
  return seed;
}

// OpName indexes its table with these values, so the order here and there must agree.
enum Op { OP_AND, OP_OR, OP_XOR, OP_SUB, OP_PRE, OP_NEAR };

// Computes the result without the list's walks: PRE and NEAR compare each left entry with all
// right ones, the others look keys up in reduced maps. `a` and `b` must list the live entries
// only.
Model Expected(Op op, const std::vector<HIT_ENTRY>& a, const std::vector<HIT_ENTRY>& b, int level, int distance) {
  Model out;
  if (op == OP_PRE || op == OP_NEAR) {
    long long d = op == OP_NEAR ? std::llabs(distance) : distance;
    std::vector<HIT_ENTRY> kept;
    // A copy, so the added hits do not change the operand.
    for (HIT_ENTRY l : a) {
      // Signed 64-bit arithmetic: a left word at 1 of length 3 under NEAR 6 has a window that
      // starts at -8.
      long long start = (long long)l.position - (op == OP_NEAR ? l.length + d : 0);
      long long end = (long long)l.position + l.length + d;
      // The match with the smallest position in the window is the one whose hits are added; later
      // ones count for nothing.
      const HIT_ENTRY* first = nullptr;
      for (const HIT_ENTRY& r : b)
        if (r.docNo == l.docNo && r.fieldNo == l.fieldNo && r.position >= start && r.position <= end &&
            (!first || r.position < first->position))
          first = &r;
      if (!first) continue;
      l.hits += first->hits;
      kept.push_back(l);
    }
    // Reduced after matching, since the windows need positions that a coarser level no longer has.
    return Reduce(kept, level);
  }
  // Here the operands are reduced first, so several entries of one key count as a single one with
  // their hits summed.
  Model ma = Reduce(a, level), mb = Reduce(b, level);
  for (auto& [k, v] : ma) {
    auto it = mb.find(k);
    bool both = it != mb.end();
    if ((op == OP_AND && both) || op == OP_OR) {
      Val w = v;
      if (both) {
        w.hits += it->second.hits;
        w.length = std::max(w.length, it->second.length);
      }
      out[k] = w;
    } else if ((op == OP_XOR || op == OP_SUB) && !both) {
      out[k] = v;
    }
  }
  // The loop above visits the left keys only; the keys found just on the right are added here.
  if (op == OP_OR || op == OP_XOR)
    for (auto& [k, v] : mb)
      if (!ma.count(k)) out[k] = v;
  return out;
}

// Returns the operation's own result. `distance` matters to PRE and NEAR alone.
int Apply(Op op, CHitList& a, const CHitList& b, int level, int distance) {
  switch (op) {
    case OP_AND:
      return a.And(b, level);
    case OP_OR:
      return a.Or(b, level);
    case OP_XOR:
      return a.Xor(b, level);
    case OP_SUB:
      return a.Sub(b, level);
    case OP_PRE:
      return a.Pre(b, distance, level);
    case OP_NEAR:
      return a.Near(b, distance, level);
  }
  return 0;
}

const char* OpName(Op op) {
  static const char* names[] = {"AND", "OR", "XOR", "SUB", "PRE", "NEAR"};
  return names[op];
}

}  // namespace

// Every combination at every level, with operands of finer levels compared
// at coarser ones, against the model; small blocks so walks cross blocks.
TEST(HitList, CombinationsAgreeWithModel) {
  std::mt19937 rng(TestSeed());
  for (int round = 0; round < 60; round++) {
    for (Op op : {OP_AND, OP_OR, OP_XOR, OP_SUB, OP_PRE, OP_NEAR}) {
      bool proximity = op == OP_PRE || op == OP_NEAR;
      // PRE and NEAR refuse operands that are not at position level, so the random levels are for
      // the other four.
      int levelA = proximity ? TEXTLEVEL_POS : TEXTLEVEL_DOC + (int)(rng() % 3);
      int levelB = proximity ? TEXTLEVEL_POS : TEXTLEVEL_DOC + (int)(rng() % 3);
      // Anything from document level up to the coarser operand: for levels 18 and 17 the
      // comparison runs at 16 or 17.
      int level = TEXTLEVEL_DOC + (int)(rng() % (std::min(levelA, levelB) - TEXTLEVEL_DOC + 1));
      // PRE gets -2 to 9 and NEAR -6 to 5, so both also see negative distances.
      int distance = (int)(rng() % 12) - (op == OP_NEAR ? 6 : 2);
      std::vector<HIT_ENTRY> va = RandomEntries(rng, levelA, 12, 0.3);
      std::vector<HIT_ENTRY> vb = RandomEntries(rng, levelB, 12, 0.3);
      SCOPED_TRACE(testing::Message() << OpName(op) << " round " << round << " levels " << levelA << "/" << levelB
                                      << " at " << level << " distance " << distance);
      CHitList a, b;
      // Blocks of seven entries, with three spare bytes to be rounded off, against blocks of five
      // on the right: the two walks cross block ends at different places.
      Fill(a, levelA, va, 7 * HitEntryWidth(levelA) + 3);
      Fill(b, levelB, vb, 5 * HitEntryWidth(levelB));
      // Removed entries must be invisible to every combination.
      if (!va.empty()) {
        a.Rewind();
        BYTE* p = a.Next();
        HIT_ENTRY gone;
        a.Read(p, gone);
        a.Remove(p);
        // The model loses the same entry, so the list starts with a removed one that each
        // operation has to pass over.
        va.erase(va.begin());
      }
      ASSERT_EQ(Apply(op, a, b, level, distance), 1);
      EXPECT_EQ(a.GetLevel(), level);
      Model want = Expected(op, va, vb, level, distance);
      Model got = AsModel(a);
      // With equal sizes, finding every wanted key below also proves that the list has no extra
      // ones.
      ASSERT_EQ(got.size(), want.size());
      for (auto& [k, v] : want) {
        auto it = got.find(k);
        ASSERT_NE(it, got.end()) << "missing doc " << std::get<0>(k) << " field " << std::get<1>(k) << " pos "
                                 << std::get<2>(k);
        EXPECT_EQ(it->second.hits, v.hits);
        if (level == TEXTLEVEL_POS) {
          EXPECT_EQ(it->second.length, v.length);
        }
      }
      EXPECT_EQ(Entries(b).size(), vb.size()) << "the right operand changed";
    }
  }
}

TEST(HitList, ReduceAgreesWithModel) {
  std::mt19937 rng(TestSeed());
  for (int round = 0; round < 40; round++) {
    int from = TEXTLEVEL_DOC + (int)(rng() % 3);
    int to = TEXTLEVEL_DOC + (int)(rng() % 3);
    std::vector<HIT_ENTRY> v = RandomEntries(rng, from, 10, 0.4);
    CHitList list;
    Fill(list, from, v, 3 * HitEntryWidth(from));
    SCOPED_TRACE(testing::Message() << from << " to " << to);
    // A finer level cannot be made from a coarser one: the call must fail and leave the level as
    // it was.
    if (to > from) {
      EXPECT_EQ(list.Reduce(to), 0);
      EXPECT_EQ(list.GetLevel(), from);
      continue;
    }
    ASSERT_EQ(list.Reduce(to), 1);
    EXPECT_EQ(list.GetLevel(), to);
    EXPECT_EQ(list.GetEntryWidth(), HitEntryWidth(to));
    Model want = Reduce(v, to), got = AsModel(list);
    ASSERT_EQ(got.size(), want.size());
    // Indexing inserts a zero for a missing key. Expected hits are at least 1, so that shows up as
    // a mismatch.
    for (auto& [k, val] : want) EXPECT_EQ(got[k].hits, val.hits);
  }
}

TEST(HitList, EdgeCases) {
  // One row: an operation on two freshly filled lists, its return value and the left list it must
  // leave behind, which for a refused call is the list as it was filled.
  struct Case {
    const char* what;
    Op op;
    int levelA, levelB, level, distance;
    std::vector<HIT_ENTRY> a, b;
    int result;                   // what the operation returns
    std::vector<HIT_ENTRY> want;  // the left list afterwards
  };
  // NEAR 5 from a word of length 2 at position 10 reaches back 7, so a right word at 3 matches and
  // one at 2 does not. In the row with two left hits the windows 1 to 5 and 2 to 6 both hold the
  // right word at 5, so each left entry gets 1 + 4 hits.
  const std::vector<Case> cases = {
      {"AND with an empty right list empties the left", OP_AND, 16, 16, 16, 0, {H(1, 1), H(4, 2)}, {}, 1, {}},
      {"AND above the right list's level fails", OP_AND, 17, 16, 17, 0, {H(1, 1, 1)}, {H(1, 1)}, 0, {H(1, 1, 1)}},
      {"OR above the left list's level fails", OP_OR, 16, 18, 17, 0, {H(1, 1)}, {H(1, 1, 1, 1)}, 0, {H(1, 1)}},
      {"XOR above either level fails", OP_XOR, 16, 16, 18, 0, {H(1, 1)}, {H(2, 1)}, 0, {H(1, 1)}},
      {"SUB above either level fails", OP_SUB, 17, 17, 18, 0, {H(1, 1, 1)}, {H(2, 1, 1)}, 0, {H(1, 1, 1)}},
      {"OR of one document adds the hits once", OP_OR, 16, 16, 16, 0, {H(3, 2)}, {H(3, 5)}, 1, {H(3, 7)}},
      {"XOR with an equal copy is empty", OP_XOR, 16, 16, 16, 0, {H(1, 1), H(2, 1)}, {H(1, 1), H(2, 1)}, 1, {}},
      {"SUB keeps what the right lacks",
       OP_SUB,
       16,
       16,
       16,
       0,
       {H(1, 1), H(2, 1), H(9, 1)},
       {H(2, 1)},
       1,
       {H(1, 1), H(9, 1)}},
      {"PRE/0 matches the right word at the left's position",
       OP_PRE,
       18,
       18,
       18,
       0,
       {H(1, 1, 1, 10, 0)},
       {H(1, 1, 1, 10, 2)},
       1,
       {H(1, 2, 1, 10, 0)}},
      {"PRE/0 matches the word right after the left word",
       OP_PRE,
       18,
       18,
       18,
       0,
       {H(1, 1, 1, 10, 2)},
       {H(1, 1, 1, 12, 2)},
       1,
       {H(1, 2, 1, 10, 2)}},
      {"PRE/0 does not match one byte further", OP_PRE, 18, 18, 18, 0, {H(1, 1, 1, 10, 2)}, {H(1, 1, 1, 13, 2)}, 1, {}},
      {"PRE never matches a right word before the left",
       OP_PRE,
       18,
       18,
       18,
       5,
       {H(1, 1, 1, 10, 2)},
       {H(1, 1, 1, 8, 2)},
       1,
       {}},
      {"NEAR matches a right word before the left",
       OP_NEAR,
       18,
       18,
       18,
       5,
       {H(1, 1, 1, 10, 2)},
       {H(1, 1, 1, 3, 2)},
       1,
       {H(1, 2, 1, 10, 2)}},
      {"NEAR does not match beyond its reach", OP_NEAR, 18, 18, 18, 5, {H(1, 1, 1, 10, 2)}, {H(1, 1, 1, 2, 2)}, 1, {}},
      {"PRE needs the same field", OP_PRE, 18, 18, 18, 9, {H(1, 1, 1, 10, 2)}, {H(1, 1, 2, 11, 2)}, 1, {}},
      {"two left hits share one right hit",
       OP_PRE,
       18,
       18,
       18,
       3,
       {H(1, 1, 1, 1, 1), H(1, 1, 1, 2, 1)},
       {H(1, 4, 1, 5, 1)},
       1,
       {H(1, 5, 1, 1, 1), H(1, 5, 1, 2, 1)}},
      {"PRE on a list below position level fails",
       OP_PRE,
       17,
       18,
       17,
       3,
       {H(1, 1, 1)},
       {H(1, 1, 1, 1, 1)},
       0,
       {H(1, 1, 1)}},
      {"NEAR with a right list below position level fails",
       OP_NEAR,
       18,
       16,
       16,
       3,
       {H(1, 1, 1, 1, 1)},
       {H(1, 1)},
       0,
       {H(1, 1, 1, 1, 1)}},
      {"documents compare unsigned",
       OP_AND,
       16,
       16,
       16,
       0,
       {H(5, 1), H(0x90000000u, 1)},
       {H(0x90000000u, 2)},
       1,
       {H(0x90000000u, 3)}},
      {"a position list ANDed with a document list at document level",
       OP_AND,
       18,
       16,
       16,
       0,
       {H(5, 1, 2, 3, 1), H(5, 1, 2, 7, 1), H(6, 1, 1, 1, 1)},
       {H(5, 4)},
       1,
       {H(5, 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHitList a, b;
    Fill(a, c.levelA, c.a);
    Fill(b, c.levelB, c.b);
    // AND at the list's own level marks entries as removed and frees nothing, so this number must
    // still hold after the left list has been emptied.
    int blocks = a.GetBlockCount();
    EXPECT_EQ(Apply(c.op, a, b, c.level, c.distance), c.result);
    std::vector<HIT_ENTRY> got = Entries(a);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].docNo, c.want[i].docNo);
      EXPECT_EQ(got[i].hits, c.want[i].hits);
      EXPECT_EQ(got[i].fieldNo, c.want[i].fieldNo);
      EXPECT_EQ(got[i].position, c.want[i].position);
    }
    // Entries alone would not show a reduction made before the refusal, so the level is compared
    // too.
    if (c.result == 0) {
      EXPECT_EQ(a.GetLevel(), c.levelA);
    }
    if (c.op == OP_AND && c.b.empty()) {
      EXPECT_EQ(a.GetBlockCount(), blocks) << "the blocks stay";
    }
  }
}

// A word found through OR keeps its own length, so a grouped operand obeys
// the distance as a single word does: (A OR C) PRE/0 B finds both phrases.
TEST(HitList, GroupedOperandsKeepEachWordsLength) {
  CHitList a, c, b;
  Fill(a, TEXTLEVEL_POS, {H(1, 1, 1, 0, 2), H(2, 1, 1, 0, 2)});
  Fill(c, TEXTLEVEL_POS, {H(1, 1, 1, 10, 4)});
  // At distance 0 the left word at 0 of length 2 reaches to 2 and the one at 10 of length 4 to 14;
  // document 1 has a right word at each end. In document 2 the right word is at 3, one beyond the
  // reach, so that entry goes.
  Fill(b, TEXTLEVEL_POS, {H(1, 1, 1, 2, 2), H(1, 1, 1, 14, 2), H(2, 1, 1, 3, 2)});
  ASSERT_EQ(a.Or(c, TEXTLEVEL_POS), 1);
  ASSERT_EQ(a.Pre(b, 0, TEXTLEVEL_POS), 1);
  std::vector<HIT_ENTRY> got = Entries(a);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].position, 0u);
  EXPECT_EQ(got[1].position, 10u);
  // With length 2 the window would have ended at 12 and missed the word at 14.
  EXPECT_EQ(got[1].length, 4);
}

TEST(HitList, ReduceExample) {
  CHitList list;
  // Two positions in one field: at field level they share the key (5, 2), and their hits add up to
  // 2.
  Fill(list, TEXTLEVEL_POS, {H(5, 1, 2, 3, 1), H(5, 1, 2, 7, 1)});
  ASSERT_EQ(list.Reduce(TEXTLEVEL_FIELD), 1);
  std::vector<HIT_ENTRY> got = Entries(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].docNo, 5u);
  EXPECT_EQ(got[0].hits, 2u);
  EXPECT_EQ(got[0].fieldNo, 2);
  // Starts from the list already reduced to field level, so the sum of 2 must carry over and not
  // be counted from 1 again.
  ASSERT_EQ(list.Reduce(TEXTLEVEL_DOC), 1);
  got = Entries(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hits, 2u);
  EXPECT_EQ(list.Reduce(TEXTLEVEL_DOC), 1) << "the own level changes nothing";
  EXPECT_EQ(list.Reduce(TEXTLEVEL_FIELD), 0);
  // 15 lies below the coarsest level, so it is refused as unknown although it is smaller than the
  // list's own.
  EXPECT_EQ(list.Reduce(15), 0);
}

TEST(HitList, BlocksCursorAndRemoval) {
  CHitList list;
  EXPECT_EQ(list.Append(H(1, 1)), 0) << "no level yet";
  EXPECT_EQ(list.Init(19, 100), 0);
  // 3 entries of 10 bytes per block, from 35 bytes.
  ASSERT_EQ(list.Init(TEXTLEVEL_FIELD, 35), 1);
  EXPECT_EQ(list.GetBlockSize(), 30);
  for (DWORD d = 1; d <= 3; d++) ASSERT_EQ(list.Append(H(d, 1, 1)), 1);
  EXPECT_EQ(list.GetBlockCount(), 1) << "the last entry's room is filled";
  ASSERT_EQ(list.Append(H(4, 1, 1)), 1);
  EXPECT_EQ(list.GetBlockCount(), 2);
  // A new block size, in whole entries, is taken by the blocks chained
  // after it; the blocks held keep theirs.
  list.SetBlockBytes(59);
  EXPECT_EQ(list.GetBlockSize(), 50);
  // The second block was made with 30 bytes and still takes entries 5 and 6 behind 4. Entry 7
  // opens the third block, the first one with the new size of 50.
  for (DWORD d = 5; d <= 7; d++) ASSERT_EQ(list.Append(H(d, 1, 1)), 1);
  EXPECT_EQ(list.GetBlockCount(), 3) << "the second block ends after entry 6";
  for (DWORD d = 8; d <= 11; d++) ASSERT_EQ(list.Append(H(d, 1, 1)), 1);
  EXPECT_EQ(list.GetBlockCount(), 3) << "the third takes five";
  ASSERT_EQ(list.Append(H(12, 1, 1)), 1);
  EXPECT_EQ(list.GetBlockCount(), 4);
  list.SetBlockBytes(0);
  EXPECT_EQ(list.GetBlockSize(), 10) << "at least one entry";
  list.SetBlockBytes(30);
  list.Empty();
  // Empty has kept the very first block with its 30 bytes, so three entries fit and the fourth
  // chains a second block.
  for (DWORD d = 1; d <= 4; d++) ASSERT_EQ(list.Append(H(d, 1, 1)), 1);

  list.Rewind();
  BYTE* first = list.Next();
  list.Next();
  BYTE* third = list.Next();
  // The address taken before the other Next calls is still good: walking and removing do not move
  // entries.
  list.Remove(first);
  list.Remove(third);
  list.Remove(third);  // a second removal changes nothing
  EXPECT_EQ(list.GetCount(), 2u);
  std::vector<HIT_ENTRY> got = Entries(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].docNo, 2u);
  EXPECT_EQ(got[1].docNo, 4u);

  // Documents 2 and 4 are left, one pair for each; the removed entries must not appear as document
  // 0.
  std::unique_ptr<CTextResult> result(list.ToResult());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetCount(), 2);

  CHitList* copy = list.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetCount(), 2u);
  EXPECT_EQ(copy->GetBlockSize(), 30);
  // The list now holds documents 2, 4, 2, 4. Adopt does not check the order, so the test looks
  // only at counts, and later at the last entry.
  EXPECT_EQ(list.Adopt(*copy), 1);
  EXPECT_EQ(copy->GetCount(), 0u);
  EXPECT_EQ(copy->GetBlockCount(), 0);
  EXPECT_EQ(list.GetCount(), 4u);
  // Two blocks of its own, one of them partly filled, and the copy's single one.
  EXPECT_EQ(list.GetBlockCount(), 3);
  delete copy;

  CHitList other;
  Fill(other, TEXTLEVEL_DOC, {H(9, 1)});
  EXPECT_EQ(list.Adopt(other), 0) << "entries of another width";
  EXPECT_EQ(other.GetCount(), 1u);
  // Adopt cannot chain eight-byte entries behind ten-byte ones, but AppendAll rewrites them one by
  // one, with field 0.
  ASSERT_EQ(list.AppendAll(other), 1) << "converted to the list's level";
  EXPECT_EQ(Entries(list).back().docNo, 9u);

  list.Empty();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetBlockCount(), 1);
  list.RemoveAll();
  EXPECT_EQ(list.GetBlockCount(), 0);
  // RemoveAll keeps width and block size, which is all Append needs to begin again.
  ASSERT_EQ(list.Append(H(7, 1, 1)), 1) << "a list without blocks chains a new one";
  EXPECT_EQ(list.GetBlockCount(), 1);
}

// Documents from a bitmap equal Append one by one: bits across eight-byte
// words, a short tail, the bit limit inside a byte, full blocks, a finer
// level, and a failed block leaving what was appended.
TEST(HitList, BitmapDocumentsAppendAsEntries) {
  // `bits` may cut the bitmap short. The first row sets bits 0 and 63 in the full word, then 64,
  // 71, 72 to 79 and 84 in the three-byte tail. The second has 24 bits set but a limit of 21, with
  // blocks of a single entry.
  struct CASE {
    std::vector<BYTE> bitmap;
    ULONGLONG bits;
    int level, blockBytes;
  } cases[] = {
      {{0x01, 0, 0, 0, 0, 0, 0, 0x80, 0x81, 0xFF, 0x10}, 88, TEXTLEVEL_DOC, 24},
      {{0xFF, 0xFF, 0xFF}, 21, TEXTLEVEL_DOC, 8},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 80, TEXTLEVEL_DOC, 800},
      {{0xA5, 0x5A, 0xFF, 0, 0, 0, 0, 0, 0x3C}, 70, TEXTLEVEL_FIELD, 30},
      {{}, 0, TEXTLEVEL_DOC, 16},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " level " << c.level);
    CHitList want, got;
    ASSERT_EQ(want.Init(c.level, c.blockBytes), 1);
    ASSERT_EQ(got.Init(c.level, c.blockBytes), 1);
    // One entry goes in first, so the bitmap's documents have to follow an entry already held.
    // Document 3 stays below the first one from the bitmap, which keeps the order.
    ASSERT_EQ(want.Append(H(3, 2)), 1);
    ASSERT_EQ(got.Append(H(3, 2)), 1);
    // The plain reference: tests each bit singly and appends it, stopping at the bit limit or the
    // end of the bitmap, whichever comes first.
    for (ULONGLONG i = 0; i < c.bits && i / 8 < c.bitmap.size(); i++) {
      if ((c.bitmap[i / 8] >> (i % 8)) & 1) {
        ASSERT_EQ(want.Append(H(100 + (DWORD)i, 1)), 1);
      }
    }
    ASSERT_EQ(got.AppendBitmapDocs(c.bitmap.data(), (int)c.bitmap.size(), c.bits, 100), 1);
    std::vector<HIT_ENTRY> a = Entries(want), b = Entries(got);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); k++) {
      EXPECT_EQ(b[k].docNo, a[k].docNo);
      EXPECT_EQ(b[k].hits, a[k].hits);
    }
    EXPECT_EQ(got.GetCount(), want.GetCount());
    // Writing in place must fill blocks just as Append does, leaving no gap at the end of one.
    EXPECT_EQ(got.GetBlockCount(), want.GetBlockCount());
  }
  const BYTE all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Fails a later allocation each round and ends with the first round in which none failed. Init
  // runs before the fault is set, so its block is not among them.
  for (long failAt = 1;; failAt++) {
    CHitList list;
    ASSERT_EQ(list.Init(TEXTLEVEL_DOC, 8 * HITLIST_WIDTH_DOC), 1);
    fttest::AllocFault fault(failAt);
    int ok = list.AppendBitmapDocs(all, 4, 32, 1);
    bool failed = fault.Failed() != 0;
    EXPECT_EQ(ok, failed ? 0 : 1);
    // 32 documents need four blocks of eight, one of which Init has made. A failure at the first
    // further block leaves 8 entries, at the second 16.
    EXPECT_EQ(list.GetCount() % 8, 0u) << "whole blocks before the failed one";
    if (!failed) {
      EXPECT_EQ(list.GetCount(), 32u);
      break;
    }
  }
  EXPECT_TRUE(fttest::NoLeaks());
}

TEST(HitList, ToResultSumsADocumentsEntries) {
  CHitList list;
  // Document 2 has entries in fields 1 and 3 with hits 1, 2 and 1, which must become one pair with
  // 4. Document 8 reaches 4 with a single entry.
  Fill(list, TEXTLEVEL_POS, {H(2, 1, 1, 0, 1), H(2, 2, 1, 5, 1), H(2, 1, 3, 0, 1), H(8, 4, 1, 1, 1)});
  std::unique_ptr<CTextResult> result(list.ToResult());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->GetCount(), 2);
  EXPECT_EQ(result->GetItems()[0].docNo, 2);
  EXPECT_EQ(result->GetItems()[0].hits, 4);
  EXPECT_EQ(result->GetItems()[1].hits, 4);
  EXPECT_FALSE(result->IsOutOfMemory());

  // The entries are unchanged; the mark alone must reach the result, so that a short answer can be
  // told from a full one.
  list.SetIncomplete(1);
  result.reset(list.ToResult());
  EXPECT_TRUE(result->IsOutOfMemory());

  CHitList empty;
  // The list has a block but no entry, which must give an empty result and not null.
  ASSERT_EQ(empty.Init(TEXTLEVEL_DOC, HITLIST_BLOCK), 1);
  result.reset(empty.ToResult());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetCount(), 0);
}

TEST(HitList, SelfCombinations) {
  CHitList list;
  Fill(list, TEXTLEVEL_DOC, {H(1, 1), H(2, 3)});
  // Both cursors run over the same entries, so each key is found on both sides and dropped.
  ASSERT_EQ(list.Xor(list, TEXTLEVEL_DOC), 1);
  EXPECT_EQ(list.GetCount(), 0u);
  // XOR has left the list empty, so it is filled again.
  Fill(list, TEXTLEVEL_DOC, {H(1, 1), H(2, 3)});
  ASSERT_EQ(list.And(list, TEXTLEVEL_DOC), 1);
  ASSERT_EQ(list.GetCount(), 2u);
  // The right operand is a copy with the hits as they were: 3 + 3 = 6, not a sum that grows during
  // the walk.
  EXPECT_EQ(Entries(list)[1].hits, 6u);
  ASSERT_EQ(list.Sub(list, TEXTLEVEL_DOC), 1);
  EXPECT_EQ(list.GetCount(), 0u);
}

// Every allocation of a merge, a reduction and a clone failed in turn: each
// reports failure, leaves the left list as it was, and leaks nothing.
TEST(HitList, AllocationFailuresAreReported) {
  // The left list holds documents 1 to 40, in five blocks of eight; the right one holds the odd
  // documents, each one position further on and so inside the windows of PRE and NEAR at distance
  // 2.
  std::vector<HIT_ENTRY> va, vb;
  for (DWORD d = 1; d <= 40; d++) {
    va.push_back(H(d, 1, 1, d, 1));
    if (d % 2) vb.push_back(H(d, 2, 1, d + 1, 1));
  }
  for (Op op : {OP_AND, OP_OR, OP_XOR, OP_SUB, OP_PRE, OP_NEAR}) {
    for (long failAt = 1;; failAt++) {
      SCOPED_TRACE(testing::Message() << OpName(op) << " failing allocation " << failAt);
      int result, failed;
      std::vector<HIT_ENTRY> after;
      {
        CHitList a, b;
        Fill(a, TEXTLEVEL_POS, va, 8 * HITLIST_WIDTH_POS);
        Fill(b, TEXTLEVEL_POS, vb, 8 * HITLIST_WIDTH_POS);
        // Set after both lists are filled, so that it strikes only allocations of the operation
        // itself.
        fttest::AllocFault fault(failAt);
        // Document level is coarser than both lists, so every operation has a new list to build.
        // At position level AND, SUB, PRE and NEAR would allocate nothing, and no failure could be
        // provoked.
        result = Apply(op, a, b, TEXTLEVEL_DOC, 2);
        failed = (int)fault.Failed();
        after = Entries(a);
        if (failed) {
          EXPECT_EQ(result, 0);
          if (op == OP_OR || op == OP_XOR) {
            EXPECT_EQ(a.IsIncomplete(), 1);
          }
          // PRE and NEAR remove entries before their final reduction, so when that fails the left
          // list may already be shorter and its size is not checked.
          if (op != OP_PRE && op != OP_NEAR) {
            EXPECT_EQ(after.size(), va.size()) << "the list changed";
          }
        } else {
          EXPECT_EQ(result, 1);
          EXPECT_EQ(a.IsIncomplete(), 0);
        }
      }
      // No allocation was left to fail, so this operation has been tried at each of them.
      if (!failed) break;
    }
  }
  CHitList list;
  // Append stores only the fields of the list's level, so the position entries serve as 40
  // distinct document entries.
  Fill(list, TEXTLEVEL_DOC, va, 8 * HITLIST_WIDTH_DOC);
  for (long failAt = 1;; failAt++) {
    fttest::AllocFault fault(failAt);
    CHitList* copy = list.Clone();
    bool failed = fault.Failed() != 0;
    // A clone must be whole or null: a copy that got some of its blocks is not handed out.
    EXPECT_EQ(copy == nullptr, failed);
    delete copy;
    if (!failed) break;
  }
  EXPECT_TRUE(fttest::NoLeaks());
}
