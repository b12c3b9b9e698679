// Encode and decode throughput of the inverted index's document-set code and
// position code L(3,3) on 10^7 values, against LEB128 varints (the base-128
// integers of Protocol Buffers) over the same numbers: gaps for documents,
// values for positions. MB/s counts the input as 4 bytes a value.
#include "bench/benchclock.h"
#include <time.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "fulltext/index/bitcode.h"

namespace {

// Keep this a multiple of the 1000 members per set in DocumentSets: sets are added whole, while
// the buffers and the MB/s figures are sized from this number.
const size_t VALUES = 10000000;

// <chrono> does not compile under the GBK execution character set.
double Seconds(double since) { return Now() - since; }

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last: 300
// becomes AC 02 and the result is 2. A 32-bit value takes up to five bytes, which the caller must
// have room for.
size_t PutVarint(BYTE* p, uint32_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = (BYTE)(v | 0x80);
    v >>= 7;
  }
  p[n++] = (BYTE)v;
  return n;
}

// Undoes PutVarint and returns the bytes consumed. It takes no end pointer, so p must stand at the
// start of a complete varint.
size_t GetVarint(const BYTE* p, uint32_t& v) {
  v = 0;
  size_t n = 0;
  for (int shift = 0;; shift += 7) {
    BYTE b = p[n++];
    v |= (uint32_t)(b & 0x7F) << shift;
    if (!(b & 0x80)) return n;
  }
}

struct Figures {
  double encode, decode;  // seconds
  size_t bytes;
};

void Report(const char* what, const Figures& ours, const Figures& peer) {
  // 10^7 values make 40 MB. The speed factor divides the peer's time by ours, so above 1 qel is
  // the faster.
  double mb = VALUES * 4.0 / 1e6;
  printf("%-22s encode  qel %8.1f MB/s  leb128 %8.1f MB/s  qel speed x%.2f\n", what, mb / ours.encode,
         mb / peer.encode, peer.encode / ours.encode);
  printf("%-22s decode  qel %8.1f MB/s  leb128 %8.1f MB/s  qel speed x%.2f\n", what, mb / ours.decode,
         mb / peer.decode, peer.decode / ours.decode);
  printf("%-22s size    qel %8.1f MB       leb128 %8.1f MB\n", what, ours.bytes / 1e6, peer.bytes / 1e6);
}

// One document set of a segment: `count` members over [first, last].
struct Set {
  DWORD first, last;
  // The members are docs[begin] up to docs[begin + count - 1] in the array shared by the sets.
  size_t begin, count;
};

void DocumentSets(double density, const char* label) {
  std::mt19937 rng(12345);
  const size_t perSet = 1000;
  // The density fixes the width of the range: 0.5 gives 2000 documents per set, 0.95 gives 1052.
  // It must not pass 1, or the search for a free slot below would never end.
  DWORD range = (DWORD)(perSet / density);
  std::vector<DWORD> docs;
  std::vector<Set> sets;
  docs.reserve(VALUES);
  DWORD base = 1;
  while (docs.size() < VALUES) {
    Set s{base, base + range - 1, docs.size(), 0};
    std::vector<char> member(range, 0);
    for (size_t k = 0; k < perSet && docs.size() < VALUES; k++) {
      DWORD d;
      // Draws again on a duplicate, so a set has exactly perSet distinct members.
      do d = rng() % range;
      while (member[d]);
      member[d] = 1;
    }
    // Scanning the flags in order yields ascending numbers, which the gap coding below depends on.
    for (DWORD d = 0; d < range; d++)
      if (member[d]) docs.push_back(base + d);
    s.count = docs.size() - s.begin;
    sets.push_back(s);
    base += range;
  }

  std::vector<BYTE> buf(VALUES * 6 + sets.size() * (range / 8 + 16));
  Figures ours{}, peer{};
  double start = Now();
  BYTE* cursor = buf.data();
  short bit = 0;
  // The cursor and bit offset carry on from set to set, so reading must follow the same order with
  // the same count and bounds.
  for (const Set& s : sets) WriteDocSetCode(docs.data() + s.begin, (DWORD)s.count, s.first, s.last, cursor, bit);
  ours.encode = Seconds(start);
  ours.bytes = (size_t)(cursor - buf.data());

  std::vector<DWORD> out;
  // Reserved before the clock starts, so that reallocation is not timed.
  out.reserve(VALUES);
  start = Now();
  const BYTE* r = buf.data();
  short rb = 0;
  for (const Set& s : sets)
    if (!ReadDocSetToList(r, rb, buf.data() + buf.size(), (DWORD)s.count, s.first, s.last, out)) break;
  ours.decode = Seconds(start);
  if (out != docs) printf("qel decode mismatch\n");

  std::vector<BYTE> vbuf(VALUES * 5);
  start = Now();
  size_t at = 0;
  for (const Set& s : sets) {
    // Gaps restart in each set from first - 1: with first = 2001, members 2001 and 2004 are stored
    // as 1 and 3.
    DWORD prev = s.first - 1;
    for (size_t i = 0; i < s.count; i++) {
      at += PutVarint(vbuf.data() + at, docs[s.begin + i] - prev);
      prev = docs[s.begin + i];
    }
  }
  peer.encode = Seconds(start);
  peer.bytes = at;
  std::vector<DWORD> vout;
  vout.reserve(VALUES);
  start = Now();
  at = 0;
  for (const Set& s : sets) {
    DWORD prev = s.first - 1;
    for (size_t i = 0; i < s.count; i++) {
      uint32_t gap;
      at += GetVarint(vbuf.data() + at, gap);
      prev += gap;
      vout.push_back(prev);
    }
  }
  peer.decode = Seconds(start);
  if (vout != docs) printf("leb128 decode mismatch\n");
  Report(label, ours, peer);
}

void Positions() {
  std::mt19937 rng(777);
  std::vector<DWORD> values(VALUES);
  // Word positions inside fields: mostly small, now and then far into a long text.
  for (auto& v : values) v = rng() % 8 ? rng() % 4096 : rng() % (1u << 24);
  std::vector<BYTE> buf(VALUES * 4 + 16);
  Figures ours{}, peer{};
  double start = Now();
  BYTE* cursor = buf.data();
  short bit = 0;
  for (DWORD v : values) WritePrefixedCode(v, cursor, bit, 3, 3);
  ours.encode = Seconds(start);
  // A nonzero bit offset means a last, partly filled byte, which counts as well.
  ours.bytes = (size_t)(cursor - buf.data()) + (bit ? 1 : 0);
  std::vector<DWORD> out(VALUES);
  start = Now();
  const BYTE* r = buf.data();
  short rb = 0;
  for (size_t i = 0; i < VALUES; i++) out[i] = (DWORD)ReadPrefixedCode(r, rb, 3, 3);
  ours.decode = Seconds(start);
  if (out != values) printf("qel decode mismatch\n");

  std::vector<BYTE> vbuf(VALUES * 5);
  start = Now();
  size_t at = 0;
  for (DWORD v : values) at += PutVarint(vbuf.data() + at, v);
  peer.encode = Seconds(start);
  peer.bytes = at;
  start = Now();
  at = 0;
  // Reuses the array of the first decode; GetVarint clears each slot before filling it, so no
  // earlier result survives.
  for (size_t i = 0; i < VALUES; i++) at += GetVarint(vbuf.data() + at, out[i]);
  peer.decode = Seconds(start);
  if (out != values) printf("leb128 decode mismatch\n");
  Report("positions L(3,3)", ours, peer);
}

}  // namespace

// A decode mismatch shows only as a printed line; the exit status is 0 either way.
int main() {
  printf("%zu values per run\n", VALUES);
  DocumentSets(0.05, "doc sets, sparse");
  DocumentSets(0.5, "doc sets, bitmap");
  DocumentSets(0.95, "doc sets, dense");
  Positions();
  return 0;
}
