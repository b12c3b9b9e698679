// Term dictionary: growth sizes, both stored forms against a std::map model
// and their predicted sizes, lookups on disk, paged write-back, pattern and
// range lookups against a brute-force filter, word lists with their length
// hints, wide words, and damaged or unwritable files.
#include "fulltext/dict/termdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fulltext/testutil/dicttest_util.h"
#include "fulltext/text/charclass.h"
#include "fulltext/text/itemlist.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

namespace {

using dicttest::GbkWords;
using dicttest::ReadFile;

// A head with every field set, different for every i.
DICT_ENTRYHEAD HeadFor(size_t i) {
  // Starting at 1, postingBytes is never 0, so a head from here cannot be mistaken for the zeroed
  // head of a new word. The other fields are derived differently from i, so swapped or shifted
  // fields show up in a comparison.
  DICT_ENTRYHEAD h;
  h.postingBytes = (LONG)(i * 3 + 1);
  h.largestBlock = (LONG)(i % 977);
  h.termEntryBytes = (LONG)(i * 7 + 2);
  // Four of five values of i set bits above the low 32, so a store that kept half of this field
  // would be noticed. For i = 7 the value is 2 * 0x100000000 + 7 = 0x200000007.
  h.newestEntry = 0x100000000ull * (i % 5) + i;
  h.localNo = (LONG)(i % 13);
  h.flushHits = (LONG)(i % 3);
  // Covers the signed byte from -127 (i = 0) to 127 (i = 254), then starts over.
  h.lengthHint = (signed char)((i % 255) - 127);
  return h;
}

std::string Word(const CTextString& s) { return std::string(s.GetBuffer(), (size_t)s.GetLength()); }

// Bytes a sorted file of these words takes.
int64_t SortedFileSize(const std::vector<std::string>& words) {
  // An empty sorted dictionary has no perfect-hash part and no entries, so the formula below does
  // not apply to it.
  if (words.empty()) return DICT_FILEHEAD_SIZE;
  // The prediction takes one weight table per distinct byte value that occurs in the words, so
  // counting those values gives the class count.
  std::set<unsigned char> bytes;
  size_t longest = 0;
  for (const std::string& w : words) {
    bytes.insert(w.begin(), w.end());
    longest = std::max(longest, w.size());
  }
  int64_t m = CHashFunction::TableSizeFor((LONG)words.size());
  // For alpha, beta and gamma: 9 distinct bytes and a longest word of 5 give 9 * 5 * 12 = 540
  // bytes of weights and 3 * (5 + 31) = 108 bytes of entries. With the fixed 38 + 28 + 256 that
  // makes 970 bytes, plus 4 for each value of the g table.
  return DICT_FILEHEAD_SIZE + DICT_HASHHEAD_SIZE + (int64_t)bytes.size() * longest * 12 + DICT_CLASSMAP_SIZE + m * 4 +
         (int64_t)words.size() * (int64_t)(longest + DICT_ENTRY_EXTRA);
}

// Text blocks the working form needs for words added in this order.
int TextBlocksFor(const std::vector<std::string>& words) {
  int blocks = 0;
  // Zero free bytes make the first word open a block, and leave the count at 0 when there are no
  // words.
  int64_t free = 0;
  for (const std::string& w : words) {
    // A word is not split over two blocks: when it and its two zero bytes do not fit, the rest of
    // the block stays unused. That is why the result depends on the order of the words and not
    // just on their total length.
    if (free < (int64_t)w.size() + 2) {
      blocks++;
      free = DICT_TEXTBLOCK_SIZE;
    }
    free -= (int64_t)w.size() + 2;
  }
  return blocks;
}

// Counts the reads that reach the file layer.
class CCountingLayer : public CTextFileLayer {
 public:
  long long Read(int fd, void* buffer, size_t count) override {
    // Counted before the call is passed on, so a read that fails counts as well.
    reads++;
    return CTextFileLayer::Read(fd, buffer, count);
  }
  int reads = 0;
};

// Writes fail once `budget` bytes have gone through.
class CFullDiskLayer : public CTextFileLayer {
 public:
  explicit CFullDiskLayer(long long budget) : m_budget(budget) {}
  long long Write(int fd, const void* buffer, size_t count) override {
    // A write that exceeds the budget fails as a whole and uses none of it, so a later, smaller
    // write can still go through.
    if ((long long)count > m_budget) return -1;
    m_budget -= (long long)count;
    return CTextFileLayer::Write(fd, buffer, count);
  }

 private:
  long long m_budget;
};

class TermDictTest : public qeltest::TempDirTest {
 protected:
  // A sorted dictionary of `words`, word i with HeadFor(i).
  void MakeSorted(const std::string& path, const std::vector<std::string>& words) {
    // The ASSERT macros return from this helper only. After a failure here the calling test
    // carries on, with the failure already recorded.
    CDict_HashTable d;
    ASSERT_TRUE(d.Create(path.c_str(), false));
    // The position in `words` selects the head, so tests keep a map from word to insertion
    // position to know which head to expect after sorting. The words must be distinct: a repeated
    // one would overwrite the head given first.
    for (size_t i = 0; i < words.size(); i++) ASSERT_TRUE(d.AddWithHead(words[i].c_str(), HeadFor(i)));
    ASSERT_GT(d.Seriation(), 0);
    ASSERT_TRUE(d.Close());
  }
};

TEST_F(TermDictTest, GrowsAtHalfLoadToTheNextPrime) {
  // Growth starts its search at 2 * 7927 + 1 = 15855, which 5 divides; 15857 is 101 * 157, and
  // 15859 is the first without a divisor. From 15859 the search starts at 31719, divisible by 3,
  // and ends at 31721.
  EXPECT_EQ(CDict_HashTable::GrownSize(7927), 15859);
  EXPECT_EQ(CDict_HashTable::GrownSize(15859), 31721);
  // 7930 words are just enough to cause the second growth, which happens on the last one.
  std::vector<std::string> words = GbkWords(7930, 1);
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(Path("g.cdc").c_str(), false));
  EXPECT_EQ(d.GetBucketCount(), DICT_INITIAL_BUCKETS);
  for (size_t i = 0; i < words.size(); i++) {
    ASSERT_TRUE(d.Add(words[i].c_str()));
    // The table grows once the count exceeds half the buckets. Half of 7927 is 3963.5, so word
    // 3964 triggers the first growth; half of 15859 is 7929.5, so word 7930 triggers the second.
    LONG expected = i + 1 <= 3963 ? 7927 : i + 1 <= 7929 ? 15859 : 31721;
    ASSERT_EQ(d.GetBucketCount(), expected) << "after word " << i + 1;
  }
  // Adding a word again finds it.
  DICT_ENTRYHEAD* h = d.Find(words[5].c_str());
  ASSERT_TRUE(h);
  EXPECT_EQ(d.Add(words[5].c_str()), h);
  EXPECT_EQ(d.GetWordCount(), 7930);
  EXPECT_FALSE(d.Add(""));
}

// A prefetched word is found where it is; a wrong guess, places queued
// beyond the queue or never taken, or a table grown since change nothing:
// every word keeps one head through growth.
TEST_F(TermDictTest, PrefetchedLookupsFindTheSameHeads) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("prefetch seed %u\n", seed);
  std::mt19937 rng(seed);
  std::vector<std::string> words = GbkWords(12000, seed, 3);
  // Lengths around the four bytes that a node keeps as its lead: the shorter words have zeros in
  // it, while abcd and abcde share the same lead and differ only in length.
  for (const char* w : {"a", "ab", "abc", "abcd", "abcde"}) words.push_back(w);
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(Path("p.cdc").c_str(), false));
  // Holds the head pointer each word got first. Callers may keep such a pointer until the table is
  // closed, so a later lookup must return the same address and not merely an equal head.
  std::map<std::string, DICT_ENTRYHEAD*> seen;
  for (int step = 0; step < 40000;) {
    // A batch of words queued ahead (up to past the queue's length), then
    // looked up in order, some skipped.
    std::vector<const std::string*> batch(1 + rng() % (CDict_HashTable::PREFETCH_QUEUE + 3));
    for (auto& w : batch) {
      w = &words[rng() % words.size()];
      // One guess in four is drawn at random, so the queue also holds places for words that the
      // next lookups do not ask for.
      const std::string& guess = rng() % 4 ? *w : words[rng() % words.size()];
      d.Prefetch(reinterpret_cast<const BYTE*>(guess.data()), (int)guess.size());
    }
    for (const std::string* w : batch) {
      step++;
      // A skipped word leaves its queued place behind, and the lookups that follow have to get
      // past it.
      if (rng() % 10 == 0) continue;
      DICT_ENTRYHEAD* h = d.Add(w->c_str());
      ASSERT_TRUE(h) << step;
      // emplace leaves an existing pair alone, so `it` refers to the first head seen for this
      // word, whichever step that was.
      auto [it, fresh] = seen.emplace(*w, h);
      ASSERT_EQ(it->second, h) << "step " << step;
      // Queues a word behind whatever is still waiting and looks it up at once, which breaks the
      // order that the queue expects.
      if (rng() % 8 == 0) {
        d.Prefetch(reinterpret_cast<const BYTE*>(w->data()), (int)w->size());
        ASSERT_EQ(d.Find(w->c_str()), h);
      }
    }
  }
  // Neither Prefetch nor Find may insert: the count has to equal the number of distinct words that
  // went through Add.
  EXPECT_EQ(d.GetWordCount(), (LONG)seen.size());
  for (auto& [w, h] : seen) ASSERT_EQ(d.Find(w.c_str()), h) << w;
}

// A text of a known length is the word up to its first terminator: a zero
// byte, or in a wide table a zero unit (a unit with one zero byte is none).
TEST_F(TermDictTest, AddBytesTakesTheWordUpToItsTerminator) {
  CDict_HashTable narrow;
  ASSERT_TRUE(narrow.Create(Path("n.cdc").c_str(), false));
  const BYTE cut[] = {'a', 'b', 0, 'c', 'd'};
  // The two calls may run in either order; whichever comes first inserts the word and the other
  // finds it. Two nulls would compare equal too, which the word count of 2 below rules out.
  EXPECT_EQ(narrow.AddBytes(cut, 5), narrow.Add("ab"));
  EXPECT_EQ(narrow.AddBytes(reinterpret_cast<const BYTE*>("abcd"), 4), narrow.Add("abcd"));
  EXPECT_FALSE(narrow.AddBytes(cut + 2, 3));  // empty
  EXPECT_EQ(narrow.GetWordCount(), 2);

  CDict_HashTable wide;
  ASSERT_TRUE(wide.Create(Path("w.cdc").c_str(), true));
  // U+4E00 has a zero low byte, and it comes first in memory. A scan for a single zero byte would
  // therefore take this text for an empty word.
  const BYTE units[] = {0x00, 0x4E, 0x2D, 0x4E, 0x00, 0x00, 0x41, 0x00};  // U+4E00 U+4E2D, 0, 'A'
  // Find takes no length, so this copy of the two characters carries its own two-byte terminator.
  const BYTE first[] = {0x00, 0x4E, 0x2D, 0x4E, 0x00, 0x00};
  DICT_ENTRYHEAD* h = wide.AddBytes(units, 8);
  ASSERT_TRUE(h);
  EXPECT_EQ(wide.Find(first), h);
  // Without the terminator in range, the given length ends the word, and it must lead to the same
  // entry as the longer text.
  EXPECT_EQ(wide.AddBytes(units, 4), h);
  EXPECT_EQ(wide.GetWordCount(), 1);

  // Four-byte texts (bigrams) by their terminators.
  struct CASE {
    // The wide cases include units with one zero byte in either position, such as U+0100 and
    // U+0041, which must not end the word. The narrow cases put the zero at each of the four
    // positions or nowhere.
    bool wide;
    BYTE text[4];
    int bytes;  // of the word taken
  } cases[] = {
      {false, {'w', 'x', 'y', 'z'}, 4}, {false, {0, 'x', 'y', 'z'}, 0},  {false, {'w', 0, 'y', 'z'}, 1},
      {false, {'w', 'x', 0, 'z'}, 2},   {false, {'w', 'x', 'y', 0}, 3},  {false, {0x80, 0xFF, 0x01, 0x7F}, 4},
      {true, {0x00, 0x4E, 0x41, 0x00}, 4}, {true, {0x00, 0x00, 0x41, 0x00}, 0}, {true, {0x2D, 0x4E, 0x00, 0x00}, 2},
      {true, {0x00, 0x01, 0x00, 0x01}, 4},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.wide) + " " + std::to_string(c.text[0]) + " " + std::to_string(c.text[1]));
    CDict_HashTable t;
    // Each case starts from an empty dictionary on the same path, so the count of 1 below concerns
    // this case alone.
    ASSERT_TRUE(t.Create(Path("b.cdc").c_str(), c.wide));
    DICT_ENTRYHEAD* got = t.AddBytes(c.text, 4);
    if (!c.bytes) {
      EXPECT_FALSE(got);
      continue;
    }
    // Four bytes of text and two zero bytes, enough to terminate the longest case in either width.
    BYTE word[6] = {};
    memcpy(word, c.text, (size_t)c.bytes);
    EXPECT_EQ(got, t.Find(word));
    EXPECT_EQ(t.GetWordCount(), 1);
  }
}

TEST_F(TermDictTest, WorkingFormRoundTripsEveryHead) {
  std::vector<std::string> words = GbkWords(20000, 2, 6);
  std::string path = Path("w.cdc");
  {
    CDict_HashTable d(path.c_str(), true, true, false, false);
    // The constructor does not report whether the file could be created, so this is the place to
    // find out.
    ASSERT_TRUE(d.IsOpen());
    for (size_t i = 0; i < words.size(); i++) ASSERT_TRUE(d.AddWithHead(words[i].c_str(), HeadFor(i)));
    ASSERT_TRUE(d.Close());
  }
  std::string bytes = ReadFile(path);
  // Rounded up to whole blocks: 20000 nodes at 8192 per block take 3, the last one partly filled
  // but stored in full.
  int nodeBlocks = (20000 + DICT_NODES_PER_BLOCK - 1) / DICT_NODES_PER_BLOCK;
  EXPECT_EQ((int64_t)bytes.size(),
            DICT_FILEHEAD_SIZE + (int64_t)nodeBlocks * DICT_NODEBLOCK_SIZE + (int64_t)TextBlocksFor(words) * DICT_TEXTBLOCK_SIZE);
  EXPECT_EQ(bytes[24], 0);  // unsorted

  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), false, true));
  EXPECT_EQ(d.GetWordCount(), 20000);
  // After the second growth the table has 31721 buckets, whose half is 15860.5; the 20000 words
  // pass that, and the third growth gives 63443. The count comes back from the stored head.
  EXPECT_EQ(d.GetBucketCount(), 63443);  // 7927 grown three times
  for (size_t i = 0; i < words.size(); i++) {
    DICT_ENTRYHEAD* h = d.Find(words[i].c_str());
    ASSERT_TRUE(h) << i;
    ASSERT_TRUE(*h == HeadFor(i)) << i;
  }
  // Words from another seed may coincide with stored ones, hence the filter before a word is
  // expected to be absent.
  for (const std::string& w : GbkWords(2000, 99, 6))
    if (!std::count(words.begin(), words.end(), w)) {
      EXPECT_FALSE(d.Find(w.c_str()));
    }
  // Saved again unchanged, the file is the same byte for byte.
  ASSERT_TRUE(d.Close());
  // The table is loaded and writable, so Close wrote the file again. Equal bytes require nodes and
  // texts to keep their order through loading, and the word pointers to be written as zeros
  // instead of addresses.
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(TermDictTest, SortedFormFindsEveryWordAndNoOther) {
  const size_t n = 50000;
  std::vector<std::string> words = GbkWords(n, 3, 5);
  std::string path = Path("s.cdc");
  MakeSorted(path, words);
  EXPECT_EQ((int64_t)std::filesystem::file_size(path), SortedFileSize(words));

  // std::string compares its characters as unsigned bytes, also above 0x7F. The map therefore runs
  // in the dictionary's own order, and the position in `sorted` is the expected entry index.
  std::map<std::string, size_t> model;
  for (size_t i = 0; i < n; i++) model[words[i]] = i;
  std::vector<std::string> sorted;
  for (auto& [w, i] : model) sorted.push_back(w);

  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  EXPECT_TRUE(d.IsSorted());
  EXPECT_FALSE(d.IsTableLoaded());
  EXPECT_EQ(d.GetWordCount(), (LONG)n);
  EXPECT_EQ(d.GetWordWidth(), 10);
  ASSERT_TRUE(d.LoadHash());
  for (size_t pos = 0; pos < sorted.size(); pos++) {
    LONG index;
    DICT_ENTRYHEAD* h = d.FindEntry(sorted[pos].c_str(), index);
    ASSERT_TRUE(h) << pos;
    // The perfect hash preserves order: its value for a word is the rank of that word, which is
    // why the entries can be stored sorted and still be reached directly.
    ASSERT_EQ(index, (LONG)pos);
    ASSERT_TRUE(*h == HeadFor(model[sorted[pos]]));
  }
  int absent = 0;
  // The probes may be longer than the stored words. Such a word is rejected by its length; a
  // shorter absent one still hashes to something and is rejected by comparing the word stored
  // there.
  for (const std::string& w : GbkWords(100000, 4, 6)) {
    if (model.count(w)) continue;
    absent++;
    LONG index;
    ASSERT_FALSE(d.FindEntry(w.c_str(), index)) << "reported present";
    ASSERT_EQ(index, (LONG)n);
  }
  // Guards the loop above: if most probes happened to be stored words, it would have shown little.
  EXPECT_GT(absent, 90000);
  // Entries by number are the sorted order, with short heads.
  for (size_t pos = 0; pos < sorted.size(); pos += 97) {
    CTextString w;
    DICT_SHORTHEAD h;
    ASSERT_TRUE(d.GetEntryByNo((LONG)pos + 1, w, h));
    EXPECT_EQ(Word(w), sorted[pos]);
    EXPECT_TRUE(h == HeadFor(model[sorted[pos]]).Short());
  }
  CTextString w;
  DICT_SHORTHEAD h;
  // Entry numbers start at 1, so 0 and n + 1 are the first invalid ones on either side.
  EXPECT_FALSE(d.GetEntryByNo(0, w, h));
  EXPECT_FALSE(d.GetEntryByNo((LONG)n + 1, w, h));

  // The same words added in the same order give the same file.
  std::string again = Path("s2.cdc");
  MakeSorted(again, words);
  // Requires that building the perfect hash and filling the file depend on nothing but the words,
  // their heads and their order.
  EXPECT_EQ(ReadFile(again), ReadFile(path));
}

// Reads larger than `limit` bytes fail; every read is counted.
class CSmallReadsLayer : public CTextFileLayer {
 public:
  explicit CSmallReadsLayer(size_t limit) : m_limit(limit) {}
  long long Read(int fd, void* buffer, size_t count) override {
    reads++;
    // Fails by size alone, which lets a test reject one large read while the small ones continue
    // to work.
    if (count > m_limit) return -1;
    return CTextFileLayer::Read(fd, buffer, count);
  }
  int reads = 0;

 private:
  size_t m_limit;
};

// A lookup reads its three g values from disk until the open has made 256 lookups; the next one
// tries to read the table whole. The test runs past that point once with the large read failing
// and once with it succeeding.
TEST_F(TermDictTest, LongLivedLookupsReadTheGTableOnceOrStayOnDiskWhenItCannotBeRead) {
  const size_t n = 3000;
  std::vector<std::string> words = GbkWords(n, 2, 4);
  std::string path = Path("g.cdc");
  MakeSorted(path, words);
  std::map<std::string, size_t> model;
  for (size_t i = 0; i < n; i++) model[words[i]] = i;
  std::vector<std::string> sorted;
  for (auto& [w, i] : model) sorted.push_back(w);
  // 768 lookups: 256 that read g values from disk, one that tries to load the table, and 511 to
  // measure.
  const int lookups = 3 * DICT_GTABLE_LOAD_AFTER;
  // limit: the whole-table read fails (small) or passes (large). The reads
  // per lookup after the first DICT_GTABLE_LOAD_AFTER: three g values and
  // the entry, or the entry alone.
  for (size_t limit : {(size_t)64, (size_t)1 << 30}) {
    SCOPED_TRACE(limit);
    CDict_HashTable d;
    ASSERT_TRUE(d.Open(path.c_str(), true, false));
    ASSERT_TRUE(d.LoadHash());
    // Installed only after LoadHash, because the weight tables would not pass the 64-byte limit
    // either. An entry of these short words does pass it, the g table does not.
    CSmallReadsLayer layer(limit);
    SetTextFileLayer(&layer);
    int readsBefore = 0;
    for (int k = 0; k < lookups; k++) {
      // Lookup 256, counting from 0, is the one that tries to load the table. Counting starts with
      // the next, so the attempt itself is left out.
      if (k == DICT_GTABLE_LOAD_AFTER + 1) readsBefore = layer.reads;
      // 37 and 3000 have no common divisor, so the 768 lookups reach 768 different words spread
      // over the file.
      const size_t pos = (size_t)k * 37 % sorted.size();
      LONG index;
      DICT_ENTRYHEAD* h = d.FindEntry(sorted[pos].c_str(), index);
      ASSERT_TRUE(h) << k;
      ASSERT_EQ(index, (LONG)pos);
      ASSERT_TRUE(*h == HeadFor(model[sorted[pos]]));
    }
    const int later = lookups - DICT_GTABLE_LOAD_AFTER - 1;
    // With 511 lookups this is 2044 reads when the table stays on disk and 511 when it is in
    // memory. The first figure also shows that a failed load is not tried again, since each
    // attempt would add a read.
    EXPECT_EQ(layer.reads - readsBefore, later * (limit == 64 ? 4 : 1));
    // The layer is declared after the dictionary and so is destroyed before it. It has to be taken
    // out first, or the dictionary's destructor would run with a pointer to a dead object
    // installed.
    SetTextFileLayer(nullptr);
  }
}

TEST_F(TermDictTest, WordOfTheWordWidthIsFoundALongerOneIsAbsentWithoutARead) {
  std::vector<std::string> words = {"ab", "abcdef", "b"};
  std::string path = Path("width.cdc");
  MakeSorted(path, words);
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  ASSERT_EQ(d.GetWordWidth(), 6);
  LONG index;
  // This lookup also loads the perfect hash, so the count below starts with nothing left to load.
  EXPECT_TRUE(d.FindEntry("abcdef", index));
  CCountingLayer counting;
  SetTextFileLayer(&counting);
  // 3 is the word count, the value that stands for an absent word.
  EXPECT_EQ(d.IndexOf("abcdefg"), 3);
  EXPECT_FALSE(d.FindEntry("abcdefg", index));
  SetTextFileLayer(nullptr);
  EXPECT_EQ(counting.reads, 0);
}

TEST_F(TermDictTest, EmptyDictionarySortsToAHeadOnly) {
  std::string path = Path("e.cdc");
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Create(path.c_str(), false));
    EXPECT_EQ(d.Seriation(), 1);
    ASSERT_TRUE(d.Close());
  }
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), (size_t)DICT_FILEHEAD_SIZE);
  EXPECT_EQ(bytes[24], 1);
  // 0x26 is 38, the size of the head. The length is passed explicitly because the text contains
  // zero bytes.
  EXPECT_EQ(bytes.substr(25, 8), std::string("\x26\0\0\0\x26\0\0\0", 8));  // both offsets 38

  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  EXPECT_TRUE(d.LoadHash());
  LONG index;
  EXPECT_FALSE(d.FindEntry("a", index));
  EXPECT_TRUE(d.Rewind());
  EXPECT_FALSE(d.HasNext());
  std::vector<DICT_ENTRYHEAD> heads;
  // No match is a success with an empty result; false is kept for failed reads and lack of memory.
  EXPECT_TRUE(d.FindMany("*", 0, heads));
  EXPECT_TRUE(heads.empty());
  // Loaded as a table it takes words again.
  ASSERT_TRUE(d.Open(path.c_str(), false, true));
  // A sorted head stores its word count as the bucket count, here 0, which no table can work with.
  // Loading has to fall back to the initial size.
  EXPECT_EQ(d.GetBucketCount(), DICT_INITIAL_BUCKETS);
  EXPECT_TRUE(d.Add("a"));
}

TEST_F(TermDictTest, SortedTableTakesNoNewWordsUntilReopened) {
  std::string path = Path("r.cdc");
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(path.c_str(), false));
  ASSERT_TRUE(d.Add("b"));
  ASSERT_TRUE(d.Add("a"));
  ASSERT_GT(d.Seriation(), 0);
  EXPECT_TRUE(d.Add("a"));   // present: its head
  // The nodes are already in order and the hash covers exactly these words, so one more would
  // match neither.
  EXPECT_FALSE(d.Add("c"));  // new: refused
  EXPECT_TRUE(d.Find("b"));
  ASSERT_TRUE(d.Close());

  // Loaded back as a table: a table sized from half the stored count, all
  // heads, and room for new words.
  ASSERT_TRUE(d.Open(path.c_str(), false, true));
  // 3 buckets (grown from 2 / 2), grown to 7 by the second word.
  EXPECT_EQ(d.GetBucketCount(), 7);
  EXPECT_EQ(d.GetWordCount(), 2);
  EXPECT_TRUE(d.Add("c"));
  // The new word makes the sorted form stale; with the flag off, Close chooses the working form.
  EXPECT_FALSE(d.IsSorted());
  ASSERT_TRUE(d.Close());
  EXPECT_EQ(ReadFile(path)[24], 0);  // saved in working form again
}

TEST_F(TermDictTest, SortedFileLoadsBackAsATableWithItsHeads) {
  std::vector<std::string> words = GbkWords(30000, 5);
  std::string path = Path("t.cdc");
  MakeSorted(path, words);
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), false, true));
  EXPECT_TRUE(d.IsTableLoaded());
  EXPECT_EQ(d.GetWordCount(), 30000);
  // Started at the size grown from 15000, then grown once past half load.
  EXPECT_EQ(d.GetBucketCount(), CDict_HashTable::GrownSize(CDict_HashTable::GrownSize(15000)));
  for (size_t i = 0; i < words.size(); i++) {
    DICT_ENTRYHEAD* h = d.Find(words[i].c_str());
    ASSERT_TRUE(h && *h == HeadFor(i)) << i;
  }
  ASSERT_TRUE(d.Add("zz"));
  ASSERT_GT(d.Seriation(), 0);
  ASSERT_TRUE(d.Close());
  words.push_back("zz");
  // The prediction is made anew with zz in the list, since the extra word can add a byte class and
  // enlarge the g table as well as add an entry.
  EXPECT_EQ((int64_t)std::filesystem::file_size(path), SortedFileSize(words));
}

TEST_F(TermDictTest, PagedIterationWritesChangedHeadsBack) {
  // With 1000 entries per page this makes two full pages and one of 500, so both ways of writing a
  // page back are used: on leaving it and at the end.
  std::vector<std::string> words = GbkWords(2500, 6);
  std::string path = Path("p.cdc");
  MakeSorted(path, words);
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Open(path.c_str(), false, false));
    ASSERT_TRUE(d.Rewind());
    size_t seen = 0;
    CTextString w;
    // The loop has to run until HasNext returns false, because that call writes the last page.
    // Stopping after the last Next would leave the end of the file to chance.
    while (d.HasNext()) {
      DICT_ENTRYHEAD* h = d.NextWithWord(w);
      ASSERT_TRUE(h);
      ASSERT_EQ(Word(w), sorted[seen]);
      h->postingBytes = (LONG)seen;
      h->lengthHint = 5;
      seen++;
    }
    EXPECT_EQ(seen, sorted.size());
    // Next does not report a failed write; it only adds to this counter, so a caller that changes
    // heads has to look at it.
    EXPECT_EQ(d.WriteBackFailures(), 0);
  }
  // Read-only iteration changes nothing on disk.
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Open(path.c_str(), true, false));
    // The -1 goes into the page in memory only. Had it reached the file, the ranks checked below
    // would be wrong.
    ASSERT_TRUE(d.Rewind());
    while (d.HasNext()) d.Next()->postingBytes = -1;
  }
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  for (size_t pos = 0; pos < sorted.size(); pos++) {
    DICT_ENTRYHEAD h;
    // Read through the hash instead of the iteration, so the check also covers that each page went
    // back to the place it came from.
    ASSERT_TRUE(d.GetFullHead(sorted[pos].c_str(), h));
    ASSERT_EQ(h.postingBytes, (LONG)pos);
    ASSERT_EQ(h.lengthHint, 5);
  }
}

TEST_F(TermDictTest, WriteBackEntryRewritesTheEntryFound) {
  std::vector<std::string> words = {"alpha", "beta", "gamma"};
  std::string path = Path("wb.cdc");
  MakeSorted(path, words);
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Open(path.c_str(), false, false));
    EXPECT_TRUE(d.WriteBackEntry());  // nothing remembered
    LONG index;
    DICT_ENTRYHEAD* h = d.FindEntry("beta", index);
    ASSERT_TRUE(h);
    EXPECT_EQ(index, 1);
    h->termEntryBytes = 4242;
    // Needs more than 32 bits, so a shortened write would be seen on reading back.
    h->newestEntry = 0x123456789Aull;
    EXPECT_TRUE(d.WriteBackEntry());
    // A failed lookup forgets the entry, so nothing is written for it.
    EXPECT_FALSE(d.FindEntry("delta", index));
    EXPECT_TRUE(d.WriteBackEntry());
  }
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  DICT_SHORTHEAD h;
  ASSERT_TRUE(d.GetHead("beta", h));
  EXPECT_EQ(h.termEntryBytes, 4242);
  EXPECT_EQ(h.newestEntry, 0x123456789Aull);
  ASSERT_TRUE(d.GetHead("alpha", h));
  // The neighbour keeps its head, so the write stayed within the one entry.
  EXPECT_TRUE(h == HeadFor(0).Short());
  LONG index;
  ASSERT_TRUE(d.FindEntry("gamma", index));
  // Here an entry is remembered, unlike in the first call of this test, so the read-only file
  // makes the call fail.
  EXPECT_FALSE(d.WriteBackEntry());  // read-only
}

// The brute-force answer of a pattern over the sorted words.
std::vector<std::string> FilterWords(const std::vector<std::string>& sorted, const std::string& pattern) {
  // Position of the first wildcard; npos means that the pattern is an exact word.
  size_t k = std::string::npos;
  for (size_t i = 0; i < pattern.size(); i++) {
    unsigned char c = (unsigned char)pattern[i];
    // In a two-byte character the second byte can be 0x7E, the code of '~'. Skipping both bytes
    // keeps it from counting as a wildcard: in "\x81\x7E*" the '*' at position 2 decides.
    if (c >= 0x80 && i + 1 < pattern.size()) {
      i++;
      continue;
    }
    if (c == '*' || c == '?' || c == '~') {
      k = i;
      break;
    }
  }
  std::vector<std::string> out;
  for (const std::string& w : sorted) {
    if (k == std::string::npos) {
      if (w == pattern) out.push_back(w);
    } else if (pattern[k] == '~') {
      // Both ends are compared as whole words: a~b includes b but not ba, which sorts after it. An
      // empty text before '~' admits words from the first on; an empty text after it admits none,
      // so a~ finds nothing.
      if (w >= pattern.substr(0, k) && w <= pattern.substr(k + 1)) out.push_back(w);
    } else if (w.compare(0, k, pattern, 0, k) == 0 && MatchWordPattern(w.c_str(), pattern.c_str())) {
      // The pattern matcher alone would not be enough here, because the text before the wildcard
      // must also agree byte for byte.
      out.push_back(w);
    }
  }
  return out;
}

TEST_F(TermDictTest, PatternAndRangeLookupsEqualABruteForceFilter) {
  std::vector<std::string> words = {"a", "ab", "abc", "abd", "abcd", "b", "ba", "bab", "m", "ma", "mz", "x", "xyz",
                                    "\x81\x7E", "\x81\x7E\xB0\xA1", "\x81\x7F",
                                    // alike in their first eight bytes
                                    "abcdefgh", "abcdefghi", "abcdefgha", "abcdefg", "abcdefgh\xB0\xA1"};
  for (const std::string& w : GbkWords(3000, 8, 3)) words.push_back(w);
  std::string path = Path("pat.cdc");
  MakeSorted(path, words);
  // Maps a word to its insertion position, which gives the head MakeSorted stored for it.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < words.size(); i++) index[words[i]] = i;
  std::vector<std::string> sorted;
  for (auto& [w, i] : index) sorted.push_back(w);

  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  const std::vector<std::string> patterns = {
      "abc", "abz", "*", "a~", "~m", "zzz~", "\xFF~", "a~b", "ab~abd", "~", "a*", "?b*", "ab?", "*c", "a?c", "??",
      "a**", "*a*", "x?z", "\x81\x7E*", "\x81\x7E", "\xB0\xA1*", "\xB5*\xA1", "\xB0\xA1~\xB8\xFE", "\xC0\xA1????",
      "~\xB2\xA1", "m~a"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(testing::PrintToString(pattern));
    std::vector<std::string> expected = FilterWords(sorted, pattern);
    CTextStringList list;
    std::vector<DICT_SHORTHEAD> shortHeads;
    ASSERT_TRUE(d.ListWords(pattern.c_str(), list, true, shortHeads));
    ASSERT_EQ(list.GetCount(), (int)expected.size());
    ASSERT_EQ(shortHeads.size(), expected.size());
    std::vector<DICT_ENTRYHEAD> heads;
    ASSERT_TRUE(d.FindMany(pattern.c_str(), 0, heads));
    ASSERT_EQ(heads.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_EQ(Word(*list.GetAt((int)i)), expected[i]);
      EXPECT_TRUE(heads[i] == HeadFor(index[expected[i]]));
      EXPECT_TRUE(shortHeads[i] == HeadFor(index[expected[i]]).Short());
    }
    // Only a result longer than the limit shows that the limit cuts it.
    if (expected.size() > 2) {
      ASSERT_TRUE(d.FindMany(pattern.c_str(), 2, heads));
      // `heads` still holds the longer result of the call above, so a size of 2 also requires
      // FindMany to replace what it is given.
      ASSERT_EQ(heads.size(), 2u);
      EXPECT_TRUE(heads[1] == HeadFor(index[expected[1]]));
    }
  }
}

TEST_F(TermDictTest, SeekWordStopsAtTheWordOrTheNextOne) {
  std::string path = Path("seek.cdc");
  // The gaps between the letters leave room for a word before, between and after the entries.
  MakeSorted(path, {"b", "d", "f"});
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  struct Case {
    const char* word;
    const char* next;  // null: nothing follows
  } cases[] = {{"a", "b"}, {"b", "b"}, {"c", "d"}, {"f", "f"}, {"ff", nullptr}, {"g", nullptr}};
  for (const Case& c : cases) {
    // All cases share one open file, so a seek also has to work after an earlier one left the
    // iteration at the end.
    ASSERT_TRUE(d.SeekWord(c.word));
    CTextString w;
    if (c.next) {
      ASSERT_TRUE(d.HasNext()) << c.word;
      ASSERT_TRUE(d.NextWithWord(w));
      EXPECT_EQ(Word(w), c.next);
    } else {
      EXPECT_FALSE(d.HasNext()) << c.word;
    }
  }
}

TEST_F(TermDictTest, TouchedWordsComeInWordOrderCut) {
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(Path("touch.cdc").c_str(), false));
  std::string longWord(300, 'q');
  for (const char* w : {"pear", "apple", "fig", "kiwi", "lime"}) ASSERT_TRUE(d.Add(w));
  ASSERT_TRUE(d.Add(longWord.c_str()));
  // Find returns the head in the table, so a count set through it is what SortTouched sees.
  d.Find("pear")->flushHits = 2;
  d.Find("fig")->flushHits = 1;
  d.Find("kiwi")->flushHits = -1;  // not above 0
  d.Find(longWord.c_str())->flushHits = 7;
  ASSERT_TRUE(d.SortTouched());
  std::vector<std::string> seen;
  CTextString w;
  while (d.HasMoreTouched()) {
    DICT_ENTRYHEAD* h = d.NextTouched(w);
    ASSERT_TRUE(h && h->flushHits > 0);
    seen.push_back(Word(w));
  }
  // apple and lime have no hits and kiwi has a negative count, so they are left out. The 300
  // letters come back cut to 256.
  EXPECT_EQ(seen, (std::vector<std::string>{"fig", "pear", std::string(256, 'q')}));
  EXPECT_FALSE(d.NextTouched(w));
}

// Enough touched words to be sorted by the bytes of their numbers: words
// that share their first eight bytes (four units) and differ after them, or
// are prefixes of each other, bytes and units past 0x7F (units whose byte
// order differs from their order), narrow and wide; the touched walk gives
// them in the order a plain sort of the words does.
TEST_F(TermDictTest, ManyTouchedWordsComeInWordOrder) {
  const char* replay = getenv("QEL_FT_SEED");
  const unsigned seed = replay ? (unsigned)strtoul(replay, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QEL_FT_SEED replays)");
  std::mt19937 rng(seed);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    CDict_HashTable d;
    ASSERT_TRUE(d.Create(Path(wide ? "many.wide.cdc" : "many.cdc").c_str(), wide));
    // In memory U+00FF is FF 00 and U+0100 is 00 01, so comparing bytes would put them the wrong
    // way round.
    const std::vector<unsigned> units = {0x41, 0x7F, 0x80, 0xFF, 0x100, 0x1FF, 0x4E2D, 0xFF01};
    // Vectors compare element by element with a prefix first, which is the order the dictionary
    // must give.
    std::set<std::vector<unsigned>> words;
    while (words.size() < 3000) {
      // Long shared fronts make equal numbers; short words are prefixes.
      std::vector<unsigned> w(rng() % 3 ? 8 : 0, units[0]);
      size_t length = 1 + rng() % 12;
      // The shared front is cut for short lengths. With length 3 the word is either three times
      // the first unit, a prefix of the longer ones, or three random units.
      if (w.size() > length) w.resize(length);
      while (w.size() < length) w.push_back(wide ? units[rng() % units.size()] : 1 + rng() % 255);
      // The set drops repeated words, so the loop runs on its size and not on a number of rounds.
      words.insert(w);
    }
    std::vector<std::vector<unsigned>> touched;
    for (const auto& w : words) {
      std::u16string u;
      std::string b;
      // Both branches are cast to void because the conditional operator needs operands of
      // compatible types, and the two strings differ.
      for (unsigned c : w) (wide ? (void)(u += (char16_t)c) : (void)(b += (char)c));
      ASSERT_TRUE(wide ? d.Add(u.c_str()) : d.Add(b.c_str()));
      if (rng() % 3) {
        (wide ? d.Find(u.c_str()) : d.Find(b.c_str()))->flushHits = 1;
        touched.push_back(w);
      }
    }
    ASSERT_TRUE(d.SortTouched());
    std::vector<std::vector<unsigned>> seen;
    const BYTE* text;
    int length;
    while (d.HasMoreTouched()) {
      ASSERT_TRUE(d.NextTouchedWord(text, length));
      std::vector<unsigned> w;
      // The length is in bytes, so a wide word advances by two and puts each unit together from
      // its low byte first.
      for (int i = 0; i < length; i += wide ? 2 : 1) w.push_back(wide ? text[i] | text[i + 1] << 8 : text[i]);
      seen.push_back(w);
    }
    // The set orders by units (bytes), a prefix first.
    EXPECT_TRUE(seen == touched);
  }
}

TEST_F(TermDictTest, WordListAddsRunsOfIdeographsWithLengthHints) {
  std::string list = Path("words.txt");
  std::string tooLong;
  // At two bytes a character this is one byte more than the 127 that a word list may contribute,
  // while the 126 bytes of `longest` still fit.
  for (int i = 0; i < 64; i++) tooLong += "文";  // 128 bytes
  std::string longest;
  for (int i = 0; i < 63; i++) longest += "字";  // 126 bytes
  // The full-width letters are not ideographs and separate 人民 from 日本. The single 中 after the
  // comma is too short to be a word.
  dicttest::WriteFile(list, std::string("中国 中国人\r\n中华人民共和国,中\n人民ＡＢ日本 ") + tooLong + "\n" + longest);
  std::string path = Path("wl.cdc");
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(path.c_str(), false));
  // Starts at a value that no count can have, so the check below shows that it was really set.
  LONG skipped = -1;
  // 中国, 中国人, 中华人民共和国, 人民, 日本, the 63 characters, and the
  // beginnings 中华 and 字字 as entries of their own.
  EXPECT_EQ(d.LoadWordList(list.c_str(), false, &skipped), 8);
  EXPECT_EQ(skipped, 1);
  EXPECT_FALSE(d.IsOpen());

  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  EXPECT_TRUE(d.IsSorted());
  struct Case {
    const char* word;
    int hint;
  } cases[] = {{"中国", 6}, {"中国人", 0}, {"中华", -14}, {"中华人民共和国", 0}, {"人民", 4}, {"日本", 4},
               {"字字", -126}};
  // The hint is the byte length of the longest listed word with that two-character beginning,
  // negative when the beginning is not itself listed. 中国 gets 6 from 中国人; 中华 gets -14 from the
  // seven characters of 中华人民共和国. Longer words have 0.
  for (const Case& c : cases) {
    DICT_SHORTHEAD h;
    ASSERT_TRUE(d.GetHead(c.word, h)) << c.word;
    EXPECT_EQ(h.lengthHint, c.hint) << c.word;
  }
  LONG index;
  EXPECT_FALSE(d.FindEntry("中", index));
  EXPECT_FALSE(d.FindEntry(tooLong.c_str(), index));
  EXPECT_TRUE(d.FindEntry(longest.c_str(), index));
  d.Close();

  // Every word already there: the file is not touched.
  std::string before = ReadFile(path);
  auto stamp = std::filesystem::last_write_time(path);
  EXPECT_EQ(d.LoadWordList(list.c_str(), false), 0);
  EXPECT_EQ(ReadFile(path), before);
  // The time stamp is compared too, since writing the same bytes again would pass the check of the
  // contents.
  EXPECT_EQ(std::filesystem::last_write_time(path), stamp);

  // A known beginning listed as a word turns its hint positive and is kept.
  std::string more = Path("more.txt");
  dicttest::WriteFile(more, "中华");
  // 0 counts added entries and does not mean that nothing changed: the entry exists already, but
  // its hint changes, so the dictionary has to be saved.
  EXPECT_EQ(d.LoadWordList(more.c_str(), false), 0);
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  DICT_SHORTHEAD h;
  ASSERT_TRUE(d.GetHead("中华", h));
  // The sign changes while the size stays 14: the longer word 中华人民共和国 from the first list still
  // counts.
  EXPECT_EQ(h.lengthHint, 14);
}

TEST_F(TermDictTest, WordListIntoANewDictionaryWritesItEvenWhenEmpty) {
  std::string list = Path("none.txt");
  dicttest::WriteFile(list, "abc 中 def");
  std::string path = Path("new.cdc");
  CDict_HashTable d;
  ASSERT_TRUE(d.Create(path.c_str(), false));
  EXPECT_EQ(d.LoadWordList(list.c_str(), false), 0);
  // The new file had not been saved yet, so it is written although no word was added, and ends up
  // as the bare head of an empty sorted dictionary.
  EXPECT_EQ(std::filesystem::file_size(path), (uintmax_t)DICT_FILEHEAD_SIZE);
  EXPECT_TRUE(d.Open(path.c_str(), true, false));
  // A list that cannot be read adds nothing and keeps the file.
  d.Close();
  EXPECT_EQ(d.LoadWordList(Path("missing.txt").c_str(), false), 0);
  EXPECT_EQ(std::filesystem::file_size(path), (uintmax_t)DICT_FILEHEAD_SIZE);
}

TEST_F(TermDictTest, WideDictionarySortsByUnitsAndReadsUcs2Lists) {
  std::string path = Path("wide.cdc");
  const std::vector<std::u16string> words = {u"\u0100", u"a", u"\u00FF", u"\u4E2D\u6587", u"\u4E2D",
                                             u"\u4E2D\u4E2D\u4E2D\u4E2D\u0100", u"\u4E2D\u4E2D\u4E2D\u4E2D\u00FF",
                                             u"\u4E2D\u4E2D\u4E2D\u4E2D"};
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Create(path.c_str(), true));
    for (size_t i = 0; i < words.size(); i++) ASSERT_TRUE(d.AddWithHead(words[i].c_str(), HeadFor(i)));
    ASSERT_GT(d.Seriation(), 0);
    ASSERT_TRUE(d.Close());
  }
  CDict_HashTable d;
  ASSERT_TRUE(d.Open(path.c_str(), true, false));
  EXPECT_TRUE(d.IsWide());
  // The width is in bytes: the longest words have five units of two bytes each.
  EXPECT_EQ(d.GetWordWidth(), 10);
  // Unit order, not the bytes' order: U+00FF before U+0100.
  std::vector<std::u16string> order = words;
  // u16string compares whole units, which gives the expected order without using the dictionary's
  // own comparison.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order[1], u"\u00FF");
  EXPECT_EQ(order[2], u"\u0100");
  for (size_t n = 0; n < order.size(); n++) {
    CTextString w;
    DICT_SHORTHEAD h;
    ASSERT_TRUE(d.GetEntryByNo((LONG)n + 1, w, h));
    EXPECT_TRUE(w.IsWide());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w.GetWide()), (size_t)w.GetCharCount()), order[n]);
    LONG index;
    ASSERT_TRUE(d.FindEntry(order[n].c_str(), index));
    EXPECT_EQ(index, (LONG)n);
  }
  CTextStringList list;
  std::vector<DICT_SHORTHEAD> heads;
  ASSERT_TRUE(d.ListWords(u"\u4E2D*", list, false, heads));
  // The five are 中 itself, 中文 and the three words that begin with four times 中; '*' also matches
  // an empty rest.
  EXPECT_EQ(list.GetCount(), 5);
  EXPECT_TRUE(heads.empty());
  CTextStringList range;
  ASSERT_TRUE(d.ListWords(u"\u00FF~\u0100", range, false, heads));
  EXPECT_EQ(range.GetCount(), 2);
  d.Close();

  // A UCS-2 word list, after its two-byte mark.
  std::u16string text = u"\uFEFF\u4E2D\u534E\u4EBA\u6C11 \u4E2D\u56FD";
  std::string listPath = Path("wide.txt");
  dicttest::WriteFile(listPath, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  std::string wl = Path("wl.cdc");
  ASSERT_TRUE(d.Create(wl.c_str(), true));
  EXPECT_EQ(d.LoadWordList(listPath.c_str(), true), 3);  // two words and the beginning 中华
  ASSERT_TRUE(d.Open(wl.c_str(), true, false));
  DICT_SHORTHEAD h;
  ASSERT_TRUE(d.GetHead(u"\u4E2D\u534E", h));
  // The hint counts bytes in a wide dictionary too: four units make 8, negative because 中华 is only
  // a beginning here.
  EXPECT_EQ(h.lengthHint, -8);
  ASSERT_TRUE(d.GetHead(u"\u4E2D\u56FD", h));
  EXPECT_EQ(h.lengthHint, 4);
  // A list of the other width is refused.
  d.Close();
  // The dictionary on the stored path is wide, so the narrow reading of the list does not match it
  // and nothing is added.
  EXPECT_EQ(d.LoadWordList(listPath.c_str(), false), 0);
}

TEST_F(TermDictTest, CopyWordsMergesAnotherSortedDictionary) {
  std::string from = Path("from.cdc"), to = Path("to.cdc");
  MakeSorted(from, {"b", "c", "d"});
  {
    CDict_HashTable t;
    ASSERT_TRUE(t.Create(to.c_str(), false));
    // The same head for a and c, and different from the one c has in the source, so the check at
    // the end can tell which side was kept.
    DICT_ENTRYHEAD mine = HeadFor(40);
    ASSERT_TRUE(t.AddWithHead("a", mine));
    ASSERT_TRUE(t.AddWithHead("c", mine));
    ASSERT_GT(t.Seriation(), 0);
    ASSERT_TRUE(t.Close());
  }
  CDict_HashTable source;
  ASSERT_TRUE(source.Open(from.c_str(), true, false));
  CDict_HashTable target;
  // Opened read-only and without a table on purpose: CopyWords has to close the file and reopen it
  // for writing by itself.
  ASSERT_TRUE(target.Open(to.c_str(), true, false));
  ASSERT_TRUE(target.CopyWords(source));
  ASSERT_TRUE(target.Open(to.c_str(), true, false));
  // a and c were there, b and d are new; c occurs on both sides and counts once.
  EXPECT_EQ(target.GetWordCount(), 4);
  DICT_ENTRYHEAD h;
  ASSERT_TRUE(target.GetFullHead("c", h));
  EXPECT_TRUE(h == HeadFor(40));  // kept its own head
  ASSERT_TRUE(target.GetFullHead("d", h));
  EXPECT_TRUE(h == DICT_ENTRYHEAD());  // new: zeroed
}

TEST_F(TermDictTest, FailedSaveIsReported) {
  std::vector<std::string> words = GbkWords(500, 9);
  for (bool sort : {false, true}) {
    // Each budget is too small for either form: the working form stores whole blocks, and the
    // sorted one needs at least 31 bytes for each of 500 entries. 20 bytes do not even cover the
    // head.
    for (long long budget : {0LL, 20LL, 100LL, 5000LL}) {
      SCOPED_TRACE(testing::Message() << "sorted " << sort << " budget " << budget);
      CDict_HashTable d;
      ASSERT_TRUE(d.Create(Path("full.cdc").c_str(), false));
      for (const std::string& w : words) ASSERT_TRUE(d.Add(w.c_str()));
      if (sort) {
        ASSERT_GT(d.Seriation(), 0);
      }
      CFullDiskLayer full(budget);
      // Installed after the table is complete, so the shortage falls on the save made by Close.
      SetTextFileLayer(&full);
      bool saved = d.Close();
      SetTextFileLayer(nullptr);
      EXPECT_FALSE(saved);
      EXPECT_FALSE(d.IsOpen());
    }
  }
}

TEST_F(TermDictTest, DamagedFilesAreRefusedOrReadSafely) {
  std::vector<std::string> words = GbkWords(300, 10, 3);
  std::string sortedPath = Path("ok-sorted.cdc"), workingPath = Path("ok-working.cdc");
  MakeSorted(sortedPath, words);
  {
    CDict_HashTable d;
    ASSERT_TRUE(d.Create(workingPath.c_str(), false));
    for (const std::string& w : words) ASSERT_TRUE(d.Add(w.c_str()));
    ASSERT_TRUE(d.Close());
  }
  // Replay a failure with QEL_DICT_SEED=<seed>.
  const char* replay = getenv("QEL_DICT_SEED");
  // A given seed repeats the whole sequence of damage; otherwise each run tries different bytes,
  // and the printed seed tells which.
  const unsigned seed = replay ? (unsigned)strtoul(replay, nullptr, 10) : std::random_device{}();
  printf("damaged dictionary seed %u\n", seed);
  std::mt19937 rng(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::string damaged = Path("bad.cdc");
  for (const std::string& good : {ReadFile(sortedPath), ReadFile(workingPath)}) {
    for (int round = 0; round < 60; round++) {
      std::string bytes = good;
      if (round < 10) {
        // The remainder is smaller than the size, so at least one byte is lost, and the file may
        // even become empty.
        bytes.resize(rng() % bytes.size());  // cut short
      } else {
        // Head fields and bytes anywhere.
        for (int k = 0; k < 4; k++) {
          // Odd rounds damage the 38-byte head, even ones the first 400,000 bytes. In the working
          // form that reaches past the one node block, which ends at 38 + 270,336, into the texts.
          size_t at = round % 2 ? rng() % DICT_FILEHEAD_SIZE : rng() % std::min<size_t>(bytes.size(), 400000);
          bytes[at] = (char)rng();
        }
      }
      dicttest::WriteFile(damaged, bytes);
      // Words are given in the width the damaged head claims.
      auto asWord = [](const CDict_HashTable& dict, const std::string& w) {
        std::u16string wide(w.begin(), w.end());
        // The two bytes added to the length keep the wide terminator inside the string. c_str
        // alone guarantees a single zero byte, and a wide word needs two.
        return dict.IsWide() ? std::string(reinterpret_cast<const char*>(wide.c_str()), wide.size() * 2 + 2) : w;
      };
      CDict_HashTable d;
      // Damage may leave a file that still counts as well formed, so neither outcome of Open is
      // asserted. What is tested is that the calls return, whatever the file contains.
      if (d.Open(damaged.c_str(), true, true)) {
        for (const std::string& w : words) d.Find(asWord(d, w).c_str());
        d.Add(asWord(d, "x").c_str());
      }
      if (d.Open(damaged.c_str(), true, false)) {
        // The result is ignored on purpose: the lookups below then also run on a dictionary whose
        // hash could not be loaded.
        d.LoadHash();
        LONG index;
        for (size_t i = 0; i < words.size(); i += 7) d.FindEntry(asWord(d, words[i]).c_str(), index);
        std::vector<DICT_ENTRYHEAD> heads;
        d.FindMany(asWord(d, "*").c_str(), 0, heads);
        d.FindMany(asWord(d, "\xB0~\xD0").c_str(), 0, heads);
        d.SeekWord(asWord(d, "\xC0").c_str());
        CTextString w;
        DICT_SHORTHEAD h;
        // The word count comes from the damaged head and can be a number far beyond the entries in
        // the file.
        d.GetEntryByNo(d.GetWordCount(), w, h);
        if (d.Rewind())
          while (d.HasNext() && d.Next()) {
          }
      }
    }
  }
  // Files that are not dictionaries at all.
  dicttest::WriteFile(damaged, "short");
  CDict_HashTable d;
  // Five bytes are fewer than the 38 of the head.
  EXPECT_FALSE(d.Open(damaged.c_str(), true, false));
  EXPECT_FALSE(d.Open(Path("missing.cdc").c_str(), true, false));
  EXPECT_FALSE(d.Create(Path("no/such/folder.cdc").c_str(), false));
  // A failed Open or Create leaves nothing open, so the object can be used for another attempt.
  EXPECT_FALSE(d.IsOpen());
}

}  // namespace
