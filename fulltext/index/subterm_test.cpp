#include "fulltext/index/subterm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fulltext/index/bitcode.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

namespace {

// A fresh seed, or QEL_FT_SEED=<seed> to replay a failure; traced by the tests.
unsigned TestSeed() {
  const char* replay = getenv("QEL_FT_SEED");
  return replay ? (unsigned)strtoul(replay, nullptr, 10) : std::random_device{}();
}

typedef std::map<WORD, std::vector<DWORD>> FIELDS;  // field -> ascending positions
typedef std::map<DWORD, FIELDS> POSTINGS;           // document -> its fields

struct ENCODED {
  std::string run;
  std::string entry;  // head included
  DWORD largest = 0;
  DWORD blocks = 0;
};

// One term's postings run and term entry for a segment, written with the
// same functions as the builder.
ENCODED Encode(const POSTINGS& docs, DWORD first, DWORD last, int fieldBits, ULONGLONG inxPos, ULONGLONG prev) {
  ENCODED out;
  CBlockArray blocks(100, 100);
  CPostingBlockCutter cutter(blocks);
  cutter.Start();
  std::vector<DWORD> numbers;
  for (auto& [doc, fields] : docs) {
    size_t bits = 16;
    for (auto& [f, pos] : fields) bits += fieldBits + 40 + 27 * pos.size();
    std::vector<BYTE> buf(bits / 8 + 8, 0);
    BYTE* c = buf.data();
    short b = 0;
    LONG prevCount = 0;
    for (auto& [f, pos] : fields) {
      WriteFieldGroup(c, b, fieldBits, f, (LONG)pos.size() - prevCount, pos.data(), (DWORD)pos.size());
      prevCount = (LONG)pos.size();
    }
    EndDocumentEntry(c, b, fieldBits);
    DWORD bytes = (DWORD)(c - buf.data());
    EXPECT_EQ(cutter.AddEntry(doc, (DWORD)out.run.size(), bytes), 1);
    out.run.append((const char*)buf.data(), bytes);
    numbers.push_back(doc);
  }
  EXPECT_EQ(cutter.Finish(), 1);
  out.largest = cutter.Largest();
  out.blocks = (DWORD)blocks.Size();
  TERM_ENTRY_FIELDS fields;
  fields.docCount = (DWORD)numbers.size();
  fields.postingBytes = (DWORD)out.run.size();
  fields.blockCount = (WORD)blocks.Size();
  fields.postingsStart = inxPos;
  std::vector<BYTE> entry((size_t)TermEntryBound(fields.docCount, fields.blockCount, first, last));
  DWORD len = WriteTermEntry(entry.data(), prev, fields, numbers.data(), first, last, blocks.Items());
  EXPECT_GT(len, 0u);
  out.entry.assign((const char*)entry.data(), len);
  return out;
}

// Reads counted per descriptor, to see which blocks a decoding touches.
class CCountingLayer : public CTextFileLayer {
 public:
  long long Read(int fd, void* buffer, size_t count) override {
    reads[fd]++;
    bytes[fd] += (long long)count;
    return CTextFileLayer::Read(fd, buffer, count);
  }
  std::map<int, int> reads;
  std::map<int, long long> bytes;
};

class SubTermTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_info.fieldNoBits = 8;
  }
  void TearDown() override {
    if (m_inx) CloseFile(m_inx);
    if (m_in2) CloseFile(m_in2);
    TempDirTest::TearDown();
  }

  // Writes the segments' postings into a fresh .inx (after 128 bytes) and
  // their entries into .in2 (after 64 bytes), chained newest to oldest.
  // Returns the newest entry's position.
  ULONGLONG WriteIndex(const std::vector<POSTINGS>& segments, const std::vector<std::pair<DWORD, DWORD>>& ranges,
                       DWORD* largest = nullptr) {
    std::string inx(128, '\0'), in2(64, '\0');
    ULONGLONG prev = 0;
    DWORD big = 0;
    for (size_t s = 0; s < segments.size(); s++) {
      ENCODED e = Encode(segments[s], ranges[s].first, ranges[s].second, (int)m_info.fieldNoBits, inx.size(), prev);
      inx += e.run;
      prev = in2.size();
      in2 += e.entry;
      big = std::max(big, e.largest);
    }
    if (largest) *largest = big;
    m_entryPos.clear();
    for (size_t s = 0, pos = 64; s < segments.size(); s++) {
      m_entryPos.push_back(pos);
      BYTE raw[TERM_ENTRY_HEAD_SIZE];
      memcpy(raw, in2.data() + pos, TERM_ENTRY_HEAD_SIZE);
      TERM_ENTRY_HEAD h;
      h.Load(raw);
      pos += h.length;
    }
    m_ranges = ranges;
    WriteFile(Path("t.inx"), inx);
    WriteFile(Path("t.in2"), in2);
    m_inx = OpenFile(Path("t.inx").c_str(), "rb");
    m_in2 = OpenFile(Path("t.in2").c_str(), "rb");
    return prev;
  }

  void WriteFile(const std::string& path, const std::string& bytes) {
    int fd = OpenFile(path.c_str(), "wb");
    ASSERT_GT(fd, 0);
    ASSERT_EQ(WriteItems(bytes.data(), 1, (int)bytes.size(), fd), (int)bytes.size());
    CloseFile(fd);
  }

  // A sub-term attached to the files, positioned at `newest`.
  void Bind(CSubTerm& sub, ULONGLONG newest, DWORD offset = 0) {
    sub.Attach(m_inx, 7, &m_info);
    DICT_SHORTHEAD head;
    head.newestEntry = newest;
    ASSERT_TRUE(sub.SetWord("ab", &head));
    sub.SetPositionOffset(offset);
  }

  // Reads and decodes the entry of segment `s`.
  int Load(CSubTerm& sub, size_t s) {
    sub.SetNextEntryPos(m_entryPos[s]);
    int rc = sub.ReadEntryHead(m_in2);
    if (!rc) rc = sub.ReadEntryBody(m_in2, true);
    if (!rc) rc = sub.DocNODecoding(m_ranges[s].first, m_ranges[s].second);
    return rc;
  }

  static std::vector<TERM_HIT> Live(CHitArray& a) {
    std::vector<TERM_HIT> out;
    for (a.First(); !a.AtEnd(); a.Next()) out.push_back(a.Current());
    return out;
  }

  TEXT_INDEX_INFO m_info;
  std::vector<ULONGLONG> m_entryPos;
  std::vector<std::pair<DWORD, DWORD>> m_ranges;
  int m_inx = 0;
  int m_in2 = 0;
};

std::vector<TERM_HIT> Expected(DWORD doc, const FIELDS& fields, DWORD offset, const std::vector<int>& wanted = {}) {
  std::vector<TERM_HIT> out;
  for (auto& [f, pos] : fields) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), (int)f) == wanted.end()) continue;
    for (DWORD p : pos)
      if (p >= offset) out.push_back(TERM_HIT{doc, f, p - offset});
  }
  return out;
}

POSTINGS RandomPostings(std::mt19937& rng, DWORD first, DWORD last, double density, int maxField, int maxHits) {
  POSTINGS docs;
  std::uniform_real_distribution<double> u(0, 1);
  for (DWORD d = first; d <= last; d++) {
    if (u(rng) >= density) continue;
    FIELDS fields;
    int n = 1 + (int)(rng() % 3);
    for (int i = 0; i < n; i++) {
      WORD f = (WORD)(1 + rng() % maxField);
      std::vector<DWORD>& pos = fields[f];
      DWORD p = rng() % 50;
      int hits = 1 + (int)(rng() % maxHits);
      pos.clear();
      for (int h = 0; h < hits; h++) {
        pos.push_back(p);
        // Mostly small steps, sometimes equal neighbours and wide jumps.
        DWORD r = rng() % 10;
        p += r < 3 ? 1 : r < 9 ? 2 + rng() % 40 : 1000 + rng() % 3000000;
        if (p > POSTING_POSITION_MAX) break;
      }
    }
    docs[d] = fields;
  }
  if (docs.empty()) docs[first] = FIELDS{{1, {0}}};
  return docs;
}

// Several segments of one term with every document-set form, each decoded
// whole, with an offset and a field list, skipping documents, and through
// candidate matching, against the postings it was written from.
TEST_F(SubTermTest, RandomSegmentsDecodeToTheirPostings) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<POSTINGS> segments;
  std::vector<std::pair<DWORD, DWORD>> ranges;
  const double densities[] = {0.02, 0.3, 0.6, 0.95, 1.0};
  DWORD first = 1;
  for (double density : densities) {
    DWORD last = first + 200 + rng() % 400;
    ranges.push_back({first, last});
    segments.push_back(RandomPostings(rng, first, last, density, 5, 40));
    first = last + 1 + rng() % 20;
  }
  ULONGLONG newest = WriteIndex(segments, ranges);
  CSubTerm sub;
  Bind(sub, newest, 0);

  // The chain from the newest entry: every third document, all fields.
  for (size_t s = segments.size(); s-- > 0;) {
    SCOPED_TRACE("segment " + std::to_string(s));
    const POSTINGS& docs = segments[s];
    DWORD f = ranges[s].first, l = ranges[s].second;
    ASSERT_EQ(sub.ReadEntryHead(m_in2), 0);
    EXPECT_EQ(sub.GetEntryPos(), m_entryPos[s]);
    ASSERT_EQ(sub.ReadEntryBody(m_in2, true), 0);
    ASSERT_EQ(sub.DocNODecoding(f, l), 0);
    EXPECT_EQ(sub.GetDocCount(), docs.size());
    EXPECT_EQ(sub.GetEntryLength(), 0u);  // the entry buffer is freed
    for (DWORD d = f; d <= l; d++)
      ASSERT_EQ((sub.GetDocBitmap()[(d - f) / 8] >> ((d - f) % 8)) & 1, docs.count(d) ? 1 : 0) << d;
    if (sub.GetPostingBytes() >= 2 * POSTING_BLOCK_TARGET) {
      EXPECT_GT(sub.GetBlockCount(), 1);
    }
    CHitArray hits(200, 1000);
    std::vector<TERM_HIT> want;
    int k = 0;
    for (auto& [d, fields] : docs) {
      if (k++ % 3) continue;
      ASSERT_EQ(sub.DecodeOneDoc(d, f, hits, 0, nullptr), 0) << d;
      auto e = Expected(d, fields, 0);
      want.insert(want.end(), e.begin(), e.end());
    }
    ASSERT_EQ(Live(hits), want);
  }
  EXPECT_EQ(sub.GetNextEntryPos(), 0u);
  EXPECT_EQ(sub.ReadEntryHead(m_in2), SUBTERM_BADDATA);  // the chain has ended

  const DWORD offset = 3;
  const std::vector<int> wanted = {2, 4};
  sub.SetPositionOffset(offset);
  for (size_t s = 0; s < segments.size(); s++) {
    SCOPED_TRACE("segment " + std::to_string(s));
    const POSTINGS& docs = segments[s];
    DWORD f = ranges[s].first, l = ranges[s].second;
    ASSERT_EQ(Load(sub, s), 0);
    CHitArray hits(200, 1000);
    std::vector<TERM_HIT> want;
    for (auto& [d, fields] : docs) {
      ASSERT_EQ(sub.DecodeOneDoc(d, f, hits, 2, wanted.data()), 0);
      auto e = Expected(d, fields, offset, wanted);
      want.insert(want.end(), e.begin(), e.end());
    }
    ASSERT_EQ(Live(hits), want);

    // Candidates: true hits shifted by the offset, near misses, and
    // documents the term lacks.
    std::vector<TERM_HIT> cands, confirmed;
    for (DWORD d = f; d <= l; d++) {
      if (rng() % 2) continue;
      auto it = docs.find(d);
      if (it != docs.end())
        for (auto& [fld, pos] : it->second)
          for (DWORD p : pos) {
            if (p >= offset && rng() % 2) cands.push_back(TERM_HIT{d, fld, p - offset});
            if (rng() % 4 == 0) cands.push_back(TERM_HIT{d, fld, p + 1});
          }
      if (rng() % 3 == 0) cands.push_back(TERM_HIT{d, (WORD)(1 + rng() % 5), (DWORD)(rng() % 60)});
    }
    auto key = [](const TERM_HIT& h) { return std::make_tuple(h.docNo, h.fieldNo, h.position); };
    std::sort(cands.begin(), cands.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
    cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
    CHitArray list(200, 1000);
    for (auto& c : cands) {
      list.Append(c);
      auto it = docs.find(c.docNo);
      if (it == docs.end()) continue;
      auto fit = it->second.find(c.fieldNo);
      if (fit == it->second.end()) continue;
      if (std::binary_search(fit->second.begin(), fit->second.end(), c.position + offset)) confirmed.push_back(c);
    }
    ASSERT_EQ(Load(sub, s), 0);
    ASSERT_EQ(sub.MatchPositions(f, list), 0);
    ASSERT_EQ(Live(list), confirmed);
  }
}

// Worked examples on one small segment [1, 8].
TEST_F(SubTermTest, WorkedExamples) {
  // Documents 1-8 all hold the term: the dense form with m = R stores no gap.
  POSTINGS all;
  for (DWORD d = 1; d <= 8; d++) all[d] = FIELDS{{1, {d}}};
  all[7] = FIELDS{{1, {8}}, {2, {12}}};
  all[3] = FIELDS{{1, {2, 10}}, {2, {0}}, {3, {5}}, {5, {1, 2, 3}}};
  ENCODED e = Encode(all, 1, 8, 8, 128, 0);
  // Head, four fixed fields in 3 bytes (a 1-byte run length would not do),
  // no document set, one directory row.
  CSubTerm sub;
  Bind(sub, 0, 0);
  BYTE* body = sub.EntryBuffer((DWORD)e.entry.size() - TERM_ENTRY_HEAD_SIZE);
  memcpy(body, e.entry.data() + TERM_ENTRY_HEAD_SIZE, e.entry.size() - TERM_ENTRY_HEAD_SIZE);
  TERM_ENTRY_HEAD head;
  head.Load((const BYTE*)e.entry.data());
  const BYTE* c = body;
  short b = 0;
  TERM_ENTRY_FIELDS fields;
  ASSERT_TRUE(ReadTermEntryFields(c, b, body + head.dirOffset, fields));
  EXPECT_EQ(c - body, (long)head.dirOffset);  // nothing between the fields and the directory
  WriteIndex({all}, {{1, 8}});
  Bind(sub, m_entryPos[0], 0);
  ASSERT_EQ(Load(sub, 0), 0);
  EXPECT_EQ(sub.GetDocBitmap()[0], 0xFF);

  // Offset 4: positions 0 to 3 dropped, 10 reported as 6.
  sub.SetPositionOffset(4);
  CHitArray hits(200, 1000);
  ASSERT_EQ(sub.DecodeOneDoc(3, 1, hits, 0, nullptr), 0);
  EXPECT_EQ(Live(hits), (std::vector<TERM_HIT>{{3, 1, 6}, {3, 3, 1}}));

  // Fields {2, 5} of a document holding fields 1, 2, 3 and 5.
  sub.SetPositionOffset(0);
  ASSERT_EQ(Load(sub, 0), 0);
  hits.Reset();
  const int wanted[] = {2, 5};
  ASSERT_EQ(sub.DecodeOneDoc(3, 1, hits, 2, wanted), 0);
  EXPECT_EQ(Live(hits), (std::vector<TERM_HIT>{{3, 2, 0}, {3, 5, 1}, {3, 5, 2}, {3, 5, 3}}));

  // Candidates (7,1,6) and (7,2,9) against offset 2, with positions 8 in
  // field 1 and 12 in field 2: only (7,1,6) stays.
  sub.SetPositionOffset(2);
  CHitArray cands(10, 10);
  cands.Append(TERM_HIT{7, 1, 6});
  cands.Append(TERM_HIT{7, 2, 9});
  ASSERT_EQ(sub.MatchPositions(1, cands), 0);
  EXPECT_EQ(Live(cands), (std::vector<TERM_HIT>{{7, 1, 6}}));

  // A document outside the set, or behind one decoded already, is refused.
  hits.Reset();
  EXPECT_EQ(sub.DecodeOneDoc(5, 1, hits, 0, nullptr), SUBTERM_BADDATA);
  EXPECT_EQ(sub.DecodeOneDoc(9, 1, hits, 0, nullptr), SUBTERM_BADDATA);
  EXPECT_EQ(sub.DecodeOneDoc(8, 2, hits, 0, nullptr), SUBTERM_BADDATA);  // not this segment's start
  EXPECT_EQ(sub.DecodeOneDoc(8, 1, hits, 0, nullptr), 0);
  EXPECT_EQ(Live(hits), (std::vector<TERM_HIT>{{8, 1, 6}}));
}

// Blocks are read from the first one holding a wanted document, with the
// term's next blocks up to the read-ahead in the same read, never the whole
// run at once; the second document of a block skips only the entries between.
TEST_F(SubTermTest, ReadsOnlyTheBlocksItNeeds) {
  POSTINGS docs;
  std::vector<DWORD> many;
  for (DWORD p = 0; p < 1500; p++) many.push_back(p * 5);
  for (DWORD d = 1; d <= 1200; d++) docs[d] = d % 50 == 0 ? FIELDS{{1, many}} : FIELDS{{1, {d}}};
  ULONGLONG newest = WriteIndex({docs}, {{1, 1200}});
  CSubTerm sub;
  Bind(sub, newest);
  ASSERT_EQ(Load(sub, 0), 0);
  const POSTING_BLOCK* rows = sub.GetBlocks();
  int blocks = sub.GetBlockCount();
  ASSERT_GT(blocks, 4);
  // A long entry forms a block of its own.
  int own = -1;
  for (int i = 0; i < blocks; i++)
    if (rows[i].firstDoc == 350) own = i;
  ASSERT_GE(own, 0);
  EXPECT_EQ(rows[own].lastDoc, 350u);
  EXPECT_GE(rows[own].length, (DWORD)POSTING_BLOCK_TARGET);

  CCountingLayer layer;
  CTextFileLayer* old = SetTextFileLayer(&layer);
  CHitArray hits(200, 1000);
  int r = 1;  // a later block of several documents
  while (r < blocks && rows[r].lastDoc - rows[r].firstDoc < 3) r++;
  ASSERT_LT(r, own);
  DWORD a = rows[r].firstDoc + 1, b2 = rows[r].lastDoc;
  ASSERT_EQ(sub.DecodeOneDoc(a, 1, hits, 0, nullptr), 0);
  ASSERT_EQ(sub.DecodeOneDoc(b2, 1, hits, 0, nullptr), 0);
  EXPECT_EQ(sub.GetCurrentBlock(), r);
  EXPECT_EQ(layer.reads[m_inx], 1);
  ASSERT_EQ(sub.DecodeOneDoc(350, 1, hits, 0, nullptr), 0);
  EXPECT_EQ(sub.GetCurrentBlock(), own);
  DWORD late = rows[blocks - 1].firstDoc;
  ASSERT_EQ(sub.DecodeOneDoc(late, 1, hits, 0, nullptr), 0);
  EXPECT_LE(layer.reads[m_inx], 3);
  // Each read stays within the read-ahead unless one block is longer.
  EXPECT_LE(layer.bytes[m_inx], (long long)layer.reads[m_inx] * SUBTERM_READ_AHEAD);
  DWORD run = 0;
  for (int i = 0; i < blocks; i++) run += rows[i].length;
  EXPECT_GT(run, (DWORD)SUBTERM_READ_AHEAD);  // the whole run is more than one read takes
  SetTextFileLayer(old);
  std::vector<TERM_HIT> want;
  for (DWORD d : {a, b2, (DWORD)350, late})
    for (auto& h : Expected(d, docs[d], 0)) want.push_back(h);
  EXPECT_EQ(Live(hits), want);
}

// Damaged entries and blocks give SUBTERM_BADDATA and never a read past a
// buffer (the sanitizers watch); entry chains cannot loop.
TEST_F(SubTermTest, DamagedDataIsRefused) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  POSTINGS docs = RandomPostings(rng, 1, 500, 0.4, 4, 30);
  ENCODED e = Encode(docs, 1, 500, 8, 128, 0);
  std::string body = e.entry.substr(TERM_ENTRY_HEAD_SIZE);
  CSubTerm sub;
  std::string inx(128, '\0');
  inx += e.run;
  WriteFile(Path("t.inx"), inx);
  m_inx = OpenFile(Path("t.inx").c_str(), "rb");
  sub.Attach(m_inx, 0, &m_info);

  // Every truncation of the entry is refused.
  for (size_t n = 0; n < body.size(); n++) {
    memcpy(sub.EntryBuffer((DWORD)n), body.data(), n);
    ASSERT_EQ(sub.DocNODecoding(1, 500), SUBTERM_BADDATA) << n;
  }
  // A range smaller than the document count is refused.
  memcpy(sub.EntryBuffer((DWORD)body.size()), body.data(), body.size());
  EXPECT_EQ(sub.DocNODecoding(1, (DWORD)docs.size() - 1), SUBTERM_BADDATA);

  // Random bit flips in the entry and in the postings: whatever decodes
  // stays inside its buffers.
  for (int round = 0; round < 300; round++) {
    std::string bad = body, badRun = e.run;
    for (int k = 0; k < 3; k++) {
      if (rng() % 2)
        bad[rng() % bad.size()] ^= (char)(1 << (rng() % 8));
      else
        badRun[rng() % badRun.size()] ^= (char)(1 << (rng() % 8));
    }
    CloseFile(m_inx);
    WriteFile(Path("t.inx"), std::string(128, '\0') + badRun);
    m_inx = OpenFile(Path("t.inx").c_str(), "rb");
    sub.Attach(m_inx, 0, &m_info);
    memcpy(sub.EntryBuffer((DWORD)bad.size()), bad.data(), bad.size());
    if (sub.DocNODecoding(1, 500)) continue;
    CHitArray hits(200, 1000);
    for (DWORD d = 1; d <= 500; d++) {
      if (!((sub.GetDocBitmap()[(d - 1) / 8] >> ((d - 1) % 8)) & 1)) continue;
      int rc = sub.DecodeOneDoc(d, 1, hits, 0, nullptr);
      ASSERT_TRUE(rc == 0 || rc == SUBTERM_BADDATA);
    }
    CHitArray cands(200, 1000);
    for (DWORD d = 1; d <= 500; d += 7) cands.Append(TERM_HIT{d, 1, d % 40});
    memcpy(sub.EntryBuffer((DWORD)bad.size()), bad.data(), bad.size());
    if (sub.DocNODecoding(1, 500) == 0) {
      int rc = sub.MatchPositions(1, cands);
      ASSERT_TRUE(rc == 0 || rc == SUBTERM_BADDATA);
    }
  }

  // Heads: shorter than themselves, a directory outside, a chain that
  // points forward.
  struct {
    DWORD length, dirOffset;
    ULONGLONG prev;
  } heads[] = {{8, 0, 0}, {40, 30, 0}, {40, 4, 64}, {40, 4, 100}};
  for (auto& h : heads) {
    std::string in2(64, '\0');
    BYTE raw[TERM_ENTRY_HEAD_SIZE];
    TERM_ENTRY_HEAD th;
    th.length = h.length;
    th.dirOffset = h.dirOffset;
    th.prevEntry = h.prev;
    th.Store(raw);
    in2.append((const char*)raw, TERM_ENTRY_HEAD_SIZE);
    in2.append(64, '\0');
    if (m_in2) CloseFile(m_in2);
    WriteFile(Path("t.in2"), in2);
    m_in2 = OpenFile(Path("t.in2").c_str(), "rb");
    sub.SetNextEntryPos(64);
    EXPECT_EQ(sub.ReadEntryHead(m_in2), SUBTERM_BADDATA) << h.length << " " << h.dirOffset << " " << h.prev;
  }
}

TEST_F(SubTermTest, WordsMovesAndMemory) {
  // Words keep their full length; wide words count two bytes a unit.
  CSubTerm narrow;
  narrow.Attach(0, 0, &m_info);
  std::string longWord(80, 'x');
  ASSERT_TRUE(narrow.SetWord(longWord.c_str(), nullptr));
  EXPECT_EQ(narrow.WordLength(), 80);
  EXPECT_EQ(std::string((const char*)narrow.GetWord()), longWord);
  EXPECT_EQ(narrow.GetNextEntryPos(), 0u);
  TEXT_INDEX_INFO wideInfo = m_info;
  wideInfo.wideText = 1;
  CSubTerm wide;
  wide.Attach(0, 0, &wideInfo);
  const WCHAR w[] = {0x4E2D, 0x6587, 0};
  DICT_SHORTHEAD head;
  head.newestEntry = 99;
  head.largestBlock = 1234;
  ASSERT_TRUE(wide.SetWord(w, &head));
  EXPECT_EQ(wide.WordLength(), 4);
  EXPECT_TRUE(wide.PrepareBuffers(100));
  EXPECT_EQ(wide.GetNextEntryPos(), 99u);

  // A move hands the buffers over and keeps decoding where it was.
  POSTINGS docs;
  for (DWORD d = 1; d <= 300; d += 2) docs[d] = FIELDS{{1, {d, d + 1}}};
  ULONGLONG newest = WriteIndex({docs}, {{1, 300}});
  CSubTerm a;
  Bind(a, newest);
  ASSERT_EQ(Load(a, 0), 0);
  CHitArray hits(200, 1000);
  ASSERT_EQ(a.DecodeOneDoc(101, 1, hits, 0, nullptr), 0);
  std::vector<CSubTerm> grown;
  grown.push_back(std::move(a));
  grown.reserve(40);  // moves again
  EXPECT_EQ(a.GetBitmapBytes(), 0u);
  ASSERT_EQ(grown[0].DecodeOneDoc(103, 1, hits, 0, nullptr), 0);
  EXPECT_EQ(Live(hits), (std::vector<TERM_HIT>{{101, 1, 101}, {101, 1, 102}, {103, 1, 103}, {103, 1, 104}}));
  EXPECT_EQ(grown[0].GetWord()[0], 'a');

  // Exhausted memory: the directory, the hits.
  auto failAll = [](size_t, void*) { return false; };
  CSubTerm b;
  Bind(b, newest);
  b.SetNextEntryPos(m_entryPos[0]);
  ASSERT_EQ(b.ReadEntryHead(m_in2), 0);
  ASSERT_EQ(b.ReadEntryBody(m_in2, true), 0);
  ENGINE_ALLOC_HOOK old = SetEngineAllocHook(failAll, nullptr);
  CSubTerm c;
  c.SetWord("x", &head);
  EXPECT_FALSE(c.PrepareBuffers(10));
  try {
    b.DocNODecoding(1, 300);
    ADD_FAILURE() << "no exception";
  } catch (const CTextMemoryException& x) {
    EXPECT_STREQ(x.what(), "Memory exception in CSubTerm::DocNODecoding!");
  }
  SetEngineAllocHook(old, nullptr);
  ASSERT_EQ(Load(b, 0), 0);
  CHitArray full(1, 1);
  full.Append(TERM_HIT{1, 1, 1});
  SetEngineAllocHook(failAll, nullptr);
  try {
    b.DecodeOneDoc(1, 1, full, 0, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const CTextMemoryException& x) {
    EXPECT_STREQ(x.what(), "Memory exception in CSubTerm::DecodeOneDoc!");
  }
  SetEngineAllocHook(old, nullptr);
  EXPECT_EQ(b.ReadEntryBody(m_in2, false), 0);  // only the part before the directory
  EXPECT_EQ(b.GetEntryLength(), b.GetEntryHead().dirOffset);
}

}  // namespace

// The zeroed-buffer writers put out the bytes of the general ones: random
// field groups (widths up to the largest position, counts rising and
// falling) from every start bit, over zeroed buffers.
TEST(PostingWriterTest, ZeroedWritersGiveTheSameBytes) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("zeroed writers seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; round++) {
    int fieldBits = 1 + (int)(rng() % 16);
    std::vector<std::pair<DWORD, std::vector<DWORD>>> groups;
    DWORD field = 0;
    for (int g = 1 + (int)(rng() % 4); g > 0; g--) {
      field += 1 + rng() % 3;
      std::vector<DWORD> pos;
      DWORD p = 0;
      for (int n = 1 + (int)(rng() % 40); n > 0; n--) {
        int bits = (int)(rng() % 25);
        p += (DWORD)(rng() & ((1u << bits) - 1)) + (pos.empty() ? 0 : 1);
        if (p > POSTING_POSITION_MAX) break;
        pos.push_back(p);
      }
      if (pos.empty()) pos.push_back(0);
      groups.push_back({field & ((1u << fieldBits) - 1) ? field & ((1u << fieldBits) - 1) : 1, pos});
    }
    short startBit = (short)(rng() % 8);
    std::vector<BYTE> general(4096, 0), zeroed(4096, 0);
    // The general writers change only their bits; the zeroed ones need zeros.
    BYTE* c = general.data();
    short b = startBit;
    BYTE* z = zeroed.data();
    short zb = startBit;
    LONG prev = 0;
    for (auto& [f, pos] : groups) {
      WriteFieldGroup(c, b, fieldBits, f, (LONG)pos.size() - prev, pos.data(), (DWORD)pos.size());
      WriteFieldGroupZeroed(z, zb, fieldBits, f, (LONG)pos.size() - prev, pos.data(), (DWORD)pos.size());
      ASSERT_EQ(c - general.data(), z - zeroed.data()) << "round " << round;
      ASSERT_EQ(b, zb);
      prev = (LONG)pos.size();
    }
    EndDocumentEntry(c, b, fieldBits);
    EndDocumentEntryZeroed(z, zb, fieldBits);
    ASSERT_EQ(c - general.data(), z - zeroed.data());
    ASSERT_EQ(b, zb);
    ASSERT_EQ(general, zeroed) << "round " << round;
  }
}

// Fixed fields read with bytes readable past the entry's end agree with the
// plain reader for every end: the same fields and cursor, and the same
// refusal when the codes run past the end (the bytes after it are not zero).
TEST(PostingWriterTest, EntryFieldsReadPastTheEndAgree) {
  const TERM_ENTRY_FIELDS cases[] = {
      {1, 1, 1, 0},
      {3, 40, 1, 4096},
      {0xFFFF, 0x10000, 0x3FF, 0xFFFFFFFFull},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0xFFFFFFFFFFFFull},
      {7, 300, 2, 0x0123456789ABCDEFull},  // a position wider than one load takes
  };
  for (const TERM_ENTRY_FIELDS& f : cases) {
    for (short start = 0; start < 8; start++) {
      std::vector<BYTE> buf(64, 0x5A);
      BYTE* w = buf.data();
      short wb = start;
      WriteTermEntryFields(f, w, wb);
      const size_t length = (size_t)(w - buf.data());
      for (size_t cut = 0; cut <= length + 1; cut++) {
        SCOPED_TRACE(testing::Message() << "docs " << f.docCount << " start " << start << " cut " << cut);
        const BYTE *a = buf.data(), *b = buf.data();
        short ab = start, bb = start;
        TERM_ENTRY_FIELDS plain, quick;
        bool okPlain = ReadTermEntryFields(a, ab, buf.data() + cut, plain);
        bool okQuick = ReadTermEntryFields(b, bb, buf.data() + cut, buf.data() + buf.size(), quick);
        ASSERT_EQ(okQuick, okPlain);
        EXPECT_EQ(okPlain, cut >= length);
        if (!okPlain) continue;
        EXPECT_EQ(b, a);
        EXPECT_EQ(bb, ab);
        EXPECT_EQ(quick.docCount, f.docCount);
        EXPECT_EQ(quick.postingBytes, f.postingBytes);
        EXPECT_EQ(quick.blockCount, f.blockCount);
        EXPECT_EQ(quick.postingsStart, f.postingsStart);
      }
    }
  }
}
