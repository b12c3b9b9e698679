// Term evaluation over a hand-written index of generated documents: one word
// at every level with restrictions, fields and both switches, and 2 to 5
// words under AND, OR, SUB, XOR, PRE and NEAR, against brute force over the
// documents; the cases of the word evaluation one by one; allocation
// failures.
#include "fulltext/search/term.h"
#include "fulltext/search/termeval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/testutil/ftfault_test_util.h"
#include "fulltext/testutil/termindex_test_util.h"
#include "platform/testsupport.h"

namespace {

using Key = std::tuple<DWORD, WORD, DWORD>;
// Val is the comparable part of a list entry. Its length is meaningful at position level only; the
// reading side and the references both store 0 at the coarser levels, because the defaulted
// equality compares both members and a stray length would count as a difference.
struct Val {
  DWORD hits;
  WORD length;
  bool operator==(const Val&) const = default;
};
using Model = std::map<Key, Val>;

// The seed is printed before any data is generated, so a run that fails or crashes can still be
// repeated by setting QEL_SEED to the printed number.
unsigned TestSeed() {
  const char* given = getenv("QEL_SEED");
  unsigned seed = given ? (unsigned)strtoul(given, nullptr, 10) : std::random_device{}();
  printf("random seed %u (QEL_SEED=%u replays it)\n", seed, seed);
  return seed;
}

// The result as a model, checking order and level on the way.
Model AsModel(const CHitList& list, int level) {
  Model m;
  EXPECT_EQ(list.GetLevel(), level);
  CHitList::Cursor c = list.Start();
  HIT_ENTRY e;
  // The zero key is a placeholder, not a lower bound. The flag `any` keeps the first entry from
  // being compared with it, since an entry whose key is all zero would fail a strict comparison.
  Key last{0, 0, 0};
  bool any = false;
  while (const BYTE* p = list.NextOf(c)) {
    list.Read(p, e);
    // Key parts finer than the level are forced to 0, so the strict comparison below also catches
    // duplicates. At document level two entries for document 5 both become (5, 0, 0), and the
    // second is not greater than the first.
    Key k(e.docNo, level >= TEXTLEVEL_FIELD ? e.fieldNo : 0, level >= TEXTLEVEL_POS ? e.position : 0);
    if (any) {
      EXPECT_LT(last, k) << "entries out of order";
    }
    last = k;
    any = true;
    m[k] = Val{e.hits, level == TEXTLEVEL_POS ? e.length : (WORD)0};
  }
  return m;
}

// Keys are reported in two passes, first the wanted ones that are missing or differ, then the
// extra ones. Both passes share one counter and the text ends after the ninth key, so a badly
// wrong list stays readable. A differing key takes two lines but counts once.
std::string Describe(const Model& want, const Model& got) {
  std::string out;
  auto show = [&out](const char* what, const Key& k, const Val& v) {
    char line[96];
    snprintf(line, sizeof line, "%s doc %u field %u pos %u hits %u len %u\n", what, std::get<0>(k), std::get<1>(k),
             std::get<2>(k), v.hits, v.length);
    out += line;
  };
  int shown = 0;
  for (auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end())
      show("missing", k, v);
    else if (!(it->second == v)) {
      show("differs, wanted", k, v);
      show("         got", k, it->second);
    } else
      continue;
    if (++shown > 8) return out;
  }
  for (auto& [k, v] : got)
    if (!want.count(k)) {
      show("extra", k, v);
      if (++shown > 8) return out;
    }
  return out;
}

// A query word: its pieces (term ids) at their offsets, allowed fields, and
// the pieces that start a group.
struct QueryWord {
  // Term ids, which index the corpus's `texts` and `lengths`. The vectors `offsets` and
  // `groupStart` run parallel to this one and must have the same size, because MakeTerm reads all
  // three with one index.
  std::vector<int> pieces;
  std::vector<DWORD> offsets;
  // Ascending and without duplicates; empty means that every field is allowed.
  std::vector<int> fields;
  // 1 where a group starts. The flag of the first piece has no effect in the reference, as the
  // first group starts there anyway.
  std::vector<int> groupStart;
};

typedef std::vector<std::pair<WORD, DWORD>> HitSet;  // (field, word start), ascending

// Corpus keeps the generated documents twice, by term in `occ` for writing the index and looking
// up one occurrence, and by document in `tokens` for picking query words and finding hits. It must
// be filled first, then bound to an index through `core`, `info`, the descriptors and `heads`, and
// only then can MakeTerm build terms. WriteHand does the binding for a handwritten index,
// BuiltIndex::Build for a built one.
class Corpus {
 public:
  std::vector<std::string> texts;
  std::vector<int> lengths;
  DWORD docCount = 0;
  // Document, then field, then (term id, byte offset) in text order. Documents and fields without
  // a token have no entry here, so whatever is found in the map has at least one token, and the
  // random picks below never divide by zero.
  std::map<DWORD, std::map<WORD, std::vector<std::pair<int, DWORD>>>> tokens;
  // Term text, then document, then field, then positions. The positions have to ascend, as Has
  // searches them by halving.
  fttest::OCCURRENCES occ;
  std::vector<std::pair<DWORD, DWORD>> ranges;

  // Where the terms are evaluated, and the heads their lookups give.
  const CTextIndexCore* core = nullptr;
  const TEXT_INDEX_INFO* info = nullptr;
  int inx = 0, in2 = 0;
  // Holds heads for terms that occur. Head turns a missing one into null, which AddSubTerm takes
  // as a piece without entries.
  std::map<std::string, DICT_SHORTHEAD> heads;
  fttest::CHandIndex index;

  // Writes the occurrences by hand and evaluates there.
  bool WriteHand(const std::string& path) {
    // Every occurrence and the segment ranges must be handed over before Write. The core, the
    // descriptors and the heads are fetched after it and belong to `index`, so terms made from
    // this corpus must not outlive it.
    for (auto& [term, docs] : occ)
      for (auto& [d, fields] : docs)
        for (auto& [f, pos] : fields)
          for (DWORD p : pos) index.Add(term, d, f, p);
    index.SetSegments(ranges);
    if (!index.Write(path)) return false;
    core = &index.Core();
    info = &index.Info();
    inx = index.Inx();
    in2 = index.In2();
    for (auto& [term, docs] : occ) heads[term] = *index.Head(term);
    return true;
  }
  const DICT_SHORTHEAD* Head(int t) const {
    auto it = heads.find(texts[t]);
    return it == heads.end() ? nullptr : &it->second;
  }

  // Documents 1..docs in `segments` equal ranges; three fields each with up
  // to eight tokens; a skewed vocabulary so that every document-set form
  // occurs; term 0 stands in every document of the first segment.
  void Generate(std::mt19937& rng, DWORD docs, int segments, int vocabulary) {
    docCount = docs;
    for (int i = 0; i < vocabulary; i++) {
      // Two letters name the term, 0 being "aa" and 27 being "bb". Every third term gets two more
      // bytes, so term 2 is "acxy" with length 4. Mixed lengths make the reach of a proximity step
      // depend on which word stands on the left.
      std::string t{(char)('a' + i / 26), (char)('a' + i % 26)};
      if (i % 3 == 2) t += "xy";
      texts.push_back(t);
      lengths.push_back((int)t.size());
    }
    std::vector<double> weights;
    // Term 0 has weight 1 and term 39 has 1/40, so the vocabulary runs from very frequent to rare
    // terms.
    for (int i = 0; i < vocabulary; i++) weights.push_back(1.0 / (1 + i));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    DWORD perSegment = docs / (DWORD)segments;
    for (DWORD d = 1; d <= docs; d++) {
      for (WORD f = 1; f <= 3; f++) {
        int n = (int)(rng() % 9);
        DWORD pos = 0;
        // Field 1 of a first-segment document gets at least one token, and the choice below makes
        // that first token term 0. Without this minimum an empty field 1 could leave a document of
        // that segment without term 0.
        if (d <= perSegment && f == 1) n = std::max(n, 1);
        for (int k = 0; k < n; k++) {
          int t = (d <= perSegment && f == 1 && k == 0) ? 0 : pick(rng);
          Add(t, d, f, pos);
          // The next token begins right at the end of this one, or one byte later in about one
          // case of four. Touching tokens give real phrases, while the gaps give places where the
          // same pieces follow each other at other offsets.
          pos += (DWORD)lengths[t] + (rng() % 4 == 0 ? 1 : 0);
        }
      }
    }
    // The last range takes the remainder of the division. With 10 documents in 3 segments the
    // ranges are 1-3, 4-6 and 7-10.
    for (int s = 0; s < segments; s++)
      ranges.push_back({1 + perSegment * (DWORD)s, s + 1 == segments ? docs : perSegment * (DWORD)(s + 1)});
  }

  // Both forms are written together so that they cannot disagree. The caller must add the tokens
  // of one field in rising position order, because nothing sorts the positions later.
  void Add(int t, DWORD d, WORD f, DWORD pos) {
    occ[texts[t]][d][f].push_back(pos);
    tokens[d][f].push_back({t, pos});
  }

  bool Has(int t, DWORD d, WORD f, DWORD pos) const {
    auto ti = occ.find(texts[t]);
    if (ti == occ.end()) return false;
    auto di = ti->second.find(d);
    if (di == ti->second.end()) return false;
    auto fi = di->second.find(f);
    return fi != di->second.end() && std::binary_search(fi->second.begin(), fi->second.end(), pos);
  }
  // Looks at the whole document, whatever the field or position. This is the weaker test that
  // evaluation uses when no phrase check is made.
  bool Present(int t, DWORD d) const {
    auto ti = occ.find(texts[t]);
    return ti != occ.end() && ti->second.count(d);
  }

  // A word taken from the documents (a run of `k` tokens of one field) or,
  // now and then, made of random pieces.
  QueryWord RandomWord(std::mt19937& rng, int k) const {
    QueryWord w;
    auto doc = tokens.find(1 + (DWORD)(rng() % docCount));
    // About three words in four are copied from a document so that they have hits. A document
    // without tokens is not in the map, and the word then falls back to random pieces.
    bool fromText = rng() % 4 != 0 && doc != tokens.end();
    if (fromText) {
      auto field = doc->second.begin();
      std::advance(field, (long)(rng() % doc->second.size()));
      const auto& seq = field->second;
      // A field with fewer than k tokens leaves the word empty, and the random branch below fills
      // it instead.
      if ((int)seq.size() >= k) {
        size_t start = rng() % (seq.size() - (size_t)k + 1);
        for (int i = 0; i < k; i++) {
          w.pieces.push_back(seq[start + (size_t)i].first);
          // Offsets count from the first token taken. Tokens at 4, 6 and 11 give the offsets 0, 2
          // and 7, so the start of the word equals the position of its first piece.
          w.offsets.push_back(seq[start + (size_t)i].second - seq[start].second);
        }
      }
    }
    if (w.pieces.empty()) {
      DWORD off = 0;
      for (int i = 0; i < k; i++) {
        int t = (int)(rng() % texts.size());
        w.pieces.push_back(t);
        w.offsets.push_back(off);
        // Random pieces are laid end to end as in unbroken text, which leaves a small chance that
        // such a word does occur.
        off += (DWORD)lengths[t];
      }
    }
    w.groupStart.assign(w.pieces.size(), 0);
    // The index is drawn from 1 upwards, so a group start divides the word into two non-empty
    // groups.
    if (w.pieces.size() > 1 && rng() % 5 == 0) w.groupStart[1 + rng() % (w.pieces.size() - 1)] = 1;
    if (rng() % 4 == 0) {
      int n = 1 + (int)(rng() % 2);
      for (int i = 0; i < n; i++) w.fields.push_back(1 + (int)(rng() % 3));
      std::sort(w.fields.begin(), w.fields.end());
      // The same field may be drawn twice. Sorting and dropping duplicates gives the ascending
      // form in which a term keeps its fields.
      w.fields.erase(std::unique(w.fields.begin(), w.fields.end()), w.fields.end());
    }
    return w;
  }

  // `n` words that occur together in one document: consecutive tokens of
  // one field (now and then every other one) when `run`, else tokens from
  // anywhere in it, some as two-piece phrases.
  std::vector<QueryWord> WordsTogether(std::mt19937& rng, int n, bool run) const {
    std::vector<QueryWord> words;
    // The number of tries is bounded, so the result can be empty; a caller that needs n words has
    // to fill up the rest itself.
    for (int tries = 0; tries < 200 && words.empty(); tries++) {
      auto doc = tokens.find(1 + (DWORD)(rng() % docCount));
      if (doc == tokens.end()) continue;
      auto field = doc->second.begin();
      std::advance(field, (long)(rng() % doc->second.size()));
      const auto& seq = field->second;
      if (run) {
        // Step 2 takes every other token and leaves a real distance between the words. It needs 2n
        // - 1 tokens, which is 5 for three words.
        size_t step = (seq.size() >= 2 * (size_t)n - 1 && rng() % 3 == 0) ? 2 : 1;
        if (seq.size() < step * ((size_t)n - 1) + 1) continue;
        // The divisor is the number of possible starts, and the length check above keeps it at 1
        // or more. For 7 tokens, three words and step 2 it is 7 - 4 = 3, so the last start is 2
        // and the last word sits at index 2 + 4 = 6.
        size_t start = rng() % (seq.size() - step * ((size_t)n - 1));
        for (int i = 0; i < n; i++) words.push_back(QueryWord{{seq[start + step * (size_t)i].first}, {0}, {}, {0}});
        continue;
      }
      for (int i = 0; i < n; i++) {
        auto f = doc->second.begin();
        std::advance(f, (long)(rng() % doc->second.size()));
        size_t at = rng() % f->second.size();
        QueryWord w{{f->second[at].first}, {0}, {}, {0}};
        // The second piece is the token that follows in the same field, at its true distance, so
        // the phrase has at least this one hit.
        if (at + 1 < f->second.size() && rng() % 3 == 0) {
          w.pieces.push_back(f->second[at + 1].first);
          w.offsets.push_back(f->second[at + 1].second - f->second[at].second);
          w.groupStart.push_back(0);
        }
        // The limit is the field the word was taken from, so it narrows the hits without removing
        // the one just chosen.
        if (rng() % 5 == 0) w.fields = {(int)f->first};
        words.push_back(w);
      }
    }
    return words;
  }

  // The reference for CTerm::GetLength. It takes the furthest end over all pieces rather than the
  // end of the last one: pieces of length 2 at offsets 0 and 6 span 8 bytes.
  int Span(const QueryWord& w) const {
    int end = 0;
    for (size_t i = 0; i < w.pieces.size(); i++) end = std::max(end, (int)w.offsets[i] + lengths[w.pieces[i]]);
    return end;
  }

  bool Allowed(const QueryWord& w, WORD f) const {
    return w.fields.empty() || std::find(w.fields.begin(), w.fields.end(), (int)f) != w.fields.end();
  }

  // The starts of the word in `d`: every piece at its offset from the start,
  // in an allowed field.
  HitSet Hits(const QueryWord& w, DWORD d) const {
    HitSet out;
    auto doc = tokens.find(d);
    if (doc == tokens.end() || w.pieces.empty()) return out;
    for (auto& [f, seq] : doc->second) {
      if (!Allowed(w, f)) continue;
      for (auto& [t, p] : seq) {
        // The first piece anchors the word. A position smaller than its offset is skipped because
        // the unsigned subtraction below would wrap round to a huge start.
        if (t != w.pieces[0] || p < w.offsets[0]) continue;
        DWORD s = p - w.offsets[0];
        bool all = true;
        // The other pieces have to stand in the same document and field at their offsets from the
        // same start. For pieces at 0 and 2 and an anchor at position 10, the second one is looked
        // up at 12.
        for (size_t i = 1; i < w.pieces.size() && all; i++) all = Has(w.pieces[i], d, f, s + w.offsets[i]);
        if (all) out.push_back({f, s});
      }
    }
    // The number of elements is used as the hit count, so a start may stand in the set once only.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Offsets and field limits are ignored here: two pieces in different fields still count as
  // present. A term listed twice needs just one occurrence.
  bool AllPresent(const QueryWord& w, DWORD d) const {
    for (int t : w.pieces)
      if (!Present(t, d)) return false;
    return true;
  }

  // The defaults are those of a new term, no exact counts and the phrase check on. The term keeps
  // pointers to the core and the information record, so the corpus or the index behind it must
  // live longer than the term.
  std::unique_ptr<CTerm> MakeTerm(const QueryWord& w, int exact = 0, int phrase = 1) const {
    auto t = std::make_unique<CTerm>();
    t->Init(core, info, inx, in2);
    t->SetSwitches(exact, phrase);
    for (size_t i = 0; i < w.pieces.size(); i++)
      EXPECT_EQ(t->AddSubTerm(texts[w.pieces[i]].c_str(), Head(w.pieces[i]), (int)w.offsets[i], w.groupStart[i]), 1);
    EXPECT_EQ(t->SetFields((int)w.fields.size(), w.fields.data()), 1);
    return t;
  }
};

// Turns the hits of one document into entries of the level. Hits (1, 0) and (1, 10) become one
// entry with hits 2 at document level, one entry for field 1 with hits 2 at field level, and two
// entries with hits 1 at position level. A document without hits gets no entry.
void AddByLevel(Model& m, DWORD d, const HitSet& hits, int level, int length) {
  if (hits.empty()) return;
  if (level == TEXTLEVEL_DOC) {
    m[Key(d, 0, 0)] = Val{(DWORD)hits.size(), 0};
    return;
  }
  for (auto& [f, s] : hits) {
    Key k(d, f, level == TEXTLEVEL_POS ? s : 0);
    // A key seen for the first time gives a Val of zeros, so the count starts from 0.
    Val& v = m[k];
    v.hits++;
    if (level == TEXTLEVEL_POS) v.length = (WORD)length;
  }
}

// Reference of a proximity chain in one document: the survivors of the last
// word, or none.
HitSet Chain(const Corpus& c, const std::vector<QueryWord>& words, const std::vector<int>& distances, bool near,
             DWORD d, int& lastLength) {
  HitSet a = c.Hits(words[0], d);
  int length = c.Span(words[0]);
  // `a` holds the survivors of word k-1. Hits are filtered in one direction, from the first word
  // to the last: a hit of an earlier word is not dropped when no later word follows it.
  for (size_t k = 1; k < words.size() && !a.empty(); k++) {
    HitSet b = c.Hits(words[k], d), kept;
    // The reach is the length of the left word plus the distance. Length 2 and distance 10 allow
    // starts up to 12 bytes apart. NEAR takes the distance without its sign, while a negative
    // distance under PRE shortens the reach.
    long long reach = length + (long long)(near ? std::llabs(distances[k - 1]) : distances[k - 1]);
    for (auto& h : b) {
      bool ok = false;
      for (auto& x : a) {
        // Positions are unsigned, so the difference is taken in a wider signed type. NEAR needs
        // the negative values, and PRE has to see them to reject them.
        long long diff = (long long)h.second - x.second;
        if (x.first == h.first && (near ? std::llabs(diff) <= reach : (diff >= 0 && diff <= reach))) ok = true;
      }
      if (ok) kept.push_back(h);
    }
    a = kept;
    length = c.Span(words[k]);
  }
  // When the chain breaks early this is the length of an earlier word. That does no harm, because
  // the set is then empty and AddByLevel returns before it uses the length.
  lastLength = length;
  return a;
}

typedef const std::set<DWORD>* RESTRICT;

bool Admit(RESTRICT r, DWORD d) { return !r || r->count(d); }

// The reference for CTerm::Search works in three ways: a word with groups becomes a forward chain
// of its groups, a word evaluated without collecting hits needs only the presence of its pieces,
// and every other word is matched piece by piece at its offsets.
Model ExpectedSearch(const Corpus& c, const QueryWord& w, int level, RESTRICT r, int exact, int phrase) {
  Model m;
  if (w.pieces.empty()) return m;
  bool groups = false;
  for (size_t i = 1; i < w.pieces.size(); i++) groups = groups || w.groupStart[i];
  if (groups) {
    std::vector<QueryWord> parts;
    for (size_t i = 0; i < w.pieces.size(); i++) {
      // A new part opens at the first piece and at every flagged one, and each part inherits the
      // field limits of the whole word.
      if (i == 0 || w.groupStart[i]) parts.push_back(QueryWord{{}, {}, w.fields, {}});
      QueryWord& g = parts.back();
      g.pieces.push_back(w.pieces[i]);
      g.offsets.push_back(w.offsets[i]);
      g.groupStart.push_back(0);
    }
    for (QueryWord& g : parts) {
      // Each group counts its offsets from its own first piece. A group with pieces at 6 and 8
      // becomes 0 and 2, because its distance to the group before is judged by the chain and not
      // by the offsets in the word.
      DWORD base = g.offsets[0];
      for (DWORD& o : g.offsets) o -= base;
    }
    std::vector<int> distances(parts.size(), TERM_GROUP_DISTANCE);
    for (DWORD d = 1; d <= c.docCount; d++) {
      if (!Admit(r, d)) continue;
      int length;
      HitSet last = Chain(c, parts, distances, false, d, length);
      AddByLevel(m, d, last, level, length);
    }
    return m;
  }
  // A single piece at document level is answered from the document sets alone, so it gets hits 1
  // however often it occurs. A field limit or the exact-count switch needs real hits and turns
  // this off.
  bool fast = w.pieces.size() == 1 && level == TEXTLEVEL_DOC && !exact && w.fields.empty();
  // Decides whether hits are gathered. Two pieces at document level with the phrase check off and
  // no fields are matched by presence alone. Any finer level or a field limit forces the
  // gathering, and with it the match at the offsets, even when the check is off.
  bool collect = phrase || level != TEXTLEVEL_DOC || !w.fields.empty() || (exact && w.pieces.size() == 1);
  for (DWORD d = 1; d <= c.docCount; d++) {
    if (!Admit(r, d)) continue;
    if (fast || !collect) {
      if (c.AllPresent(w, d)) m[Key(d, 0, 0)] = Val{1, 0};
      continue;
    }
    AddByLevel(m, d, c.Hits(w, d), level, c.Span(w));
  }
  return m;
}

Model ExpectedAnd(const Corpus& c, const std::vector<QueryWord>& words, int level, bool sameField, RESTRICT r,
                  int exact) {
  Model m;
  // Under this condition a one-piece word adds exactly 1 to the count. It is a property of the
  // whole operator: a field limit on one word makes all the words count their hits.
  bool countOnly = level == TEXTLEVEL_DOC && !sameField && !exact;
  for (const QueryWord& w : words) countOnly = countOnly && w.fields.empty();
  for (DWORD d = 1; d <= c.docCount; d++) {
    if (!Admit(r, d)) continue;
    bool ok = true;
    // For words that merely count 1 this is the real test, as their hits are not looked at below.
    // For the others it is a necessary condition that is checked again through their hits.
    for (const QueryWord& w : words) ok = ok && c.AllPresent(w, d);
    if (!ok) continue;
    HitSet arr;
    int length = 0;
    DWORD total;
    // The hit set stays empty on this branch. That is allowed because the condition implies
    // document level, where the entry is made from the total.
    if (countOnly && words[0].pieces.size() == 1) {
      total = 1;
    } else {
      arr = c.Hits(words[0], d);
      if (arr.empty()) continue;
      length = c.Span(words[0]);
      total = (DWORD)arr.size();
    }
    for (size_t k = 1; k < words.size() && ok; k++) {
      if (countOnly && words[k].pieces.size() == 1) {
        total++;
        continue;
      }
      HitSet h = c.Hits(words[k], d);
      if (h.empty()) {
        ok = false;
      } else if (sameField) {
        // The first word's hits are kept where this word has a hit in the same field, and the
        // positions do not matter. With first-word hits in fields 1, 1 and 2 and this word in
        // field 1, two hits remain.
        HitSet kept;
        for (auto& x : arr)
          for (auto& y : h)
            if (y.first == x.first) {
              kept.push_back(x);
              break;
            }
        arr = kept;
        ok = !arr.empty();
        // What is added is the number of the first word's survivors, not the hits of this word. In
        // a case of three first hits with two left, the total becomes 3 + 2 = 5.
        total += (DWORD)arr.size();
      } else {
        // Without the same-field qualifier the set is replaced and not merged, so the finer levels
        // end with the entries and the length of the last word.
        arr = h;
        length = c.Span(words[k]);
        total += (DWORD)h.size();
      }
    }
    if (!ok) continue;
    if (level == TEXTLEVEL_DOC)
      m[Key(d, 0, 0)] = Val{total, 0};
    else
      AddByLevel(m, d, arr, level, length);
  }
  return m;
}

Model ExpectedProximity(const Corpus& c, const std::vector<QueryWord>& words, const std::vector<int>& distances,
                        bool near, int level, RESTRICT r) {
  Model m;
  for (DWORD d = 1; d <= c.docCount; d++) {
    // The restriction is applied document by document. It cannot change a chain, since a chain
    // never leaves one document.
    if (!Admit(r, d)) continue;
    int length;
    HitSet last = Chain(c, words, distances, near, d, length);
    AddByLevel(m, d, last, level, length);
  }
  return m;
}

// The fold of the hit-list rules at `level` over models.
Model Fold(const Model& a, const Model& b, int op) {
  // Two models are combined key by key, so at position level two words meet only when they start
  // at the same place. OR adds the hits and keeps the longer length, SUB and XOR drop a shared
  // key, and the keys found in `b` alone are added for OR and XOR.
  Model out;
  for (auto& [k, v] : a) {
    auto it = b.find(k);
    bool both = it != b.end();
    if (op == TEXTOP_OR) {
      Val w = v;
      if (both) {
        w.hits += it->second.hits;
        w.length = std::max(w.length, it->second.length);
      }
      out[k] = w;
    } else if (!both) {
      out[k] = v;  // SUB and XOR keep what the other lacks
    }
  }
  if (op != TEXTOP_SUB)
    for (auto& [k, v] : b)
      if (!a.count(k)) out[k] = v;
  return out;
}

Model ExpectedOther(const Corpus& c, const std::vector<QueryWord>& words, int op, int level, RESTRICT r) {
  std::vector<Model> each;
  // Every word is evaluated by itself with the switch values MakeTerm uses by default.
  for (const QueryWord& w : words) each.push_back(ExpectedSearch(c, w, level, r, 0, 1));
  if (level == TEXTLEVEL_DOC) {
    std::map<DWORD, int> seen;
    for (auto& [k, v] : each[0]) seen[std::get<0>(k)] |= 1;
    Model out;
    for (DWORD d = 1; d <= c.docCount; d++) {
      // At document level membership alone decides, so a phrase found three times still gives hits
      // 1.
      int inFirst = each[0].count(Key(d, 0, 0)) ? 1 : 0, inOthers = 0;
      for (size_t i = 1; i < each.size(); i++) inOthers += each[i].count(Key(d, 0, 0)) ? 1 : 0;
      // XOR keeps a document held by an odd number of words, as repeated pairwise combining would.
      // A document in all three of three words stays, since 1 + 2 is odd.
      bool keep = op == TEXTOP_OR    ? (inFirst || inOthers)
                  : op == TEXTOP_SUB ? (inFirst && !inOthers)
                                     : ((inFirst + inOthers) % 2 == 1);
      if (keep) out[Key(d, 0, 0)] = Val{1, 0};
    }
    return out;
  }
  // At the finer levels the models are folded from left to right, so hits and lengths build up in
  // the order of the words.
  Model acc = each[0];
  for (size_t i = 1; i < each.size(); i++) acc = Fold(acc, each[i], op);
  return acc;
}

// The bitmap is laid out over the core's own segment table, so the corpus has to be bound to its
// index before this is called.
std::unique_ptr<CSegmentBitmap> Restriction(const Corpus& c, const std::set<DWORD>& docs) {
  CTextResult result;
  for (DWORD d : docs) result.Add({(LONG)d, 1});
  auto r = std::make_unique<CSegmentBitmap>();
  const auto& segs = c.core->GetSegments();
  EXPECT_EQ(r->BuildFromResult((int)segs.size(), segs.data(), result), 1);
  return r;
}

class TermEvalTest : public qeltest::TempDirTest {};

}  // namespace

namespace {

// Single words, then 2 to 5 words under every operator, at every level,
// with and without a restriction, each against brute force.
void CheckEvaluations(const Corpus& c, std::mt19937& rng, int wordRounds, int operatorRounds) {
  std::set<DWORD> half;
  for (DWORD d = 1; d <= c.docCount; d++)
    if (rng() % 2) half.insert(d);
  // One bitmap serves all the rounds, and `half` is the same set for the reference. Both sides
  // must be switched together in each round.
  std::unique_ptr<CSegmentBitmap> restriction = Restriction(c, half);

  for (int round = 0; round < wordRounds; round++) {
    QueryWord w = c.RandomWord(rng, 1 + (int)(rng() % 3));
    // The level changes with every round and the restriction with every second one, so six rounds
    // in a row cover all combinations of level and restriction.
    int level = TEXTLEVEL_DOC + round % 3;
    bool restricted = round % 2;
    int exact = rng() % 3 == 0, phrase = rng() % 3 != 0;
    SCOPED_TRACE(testing::Message() << "word round " << round << " pieces " << w.pieces.size() << " fields "
                                    << w.fields.size() << " level " << level << " restricted " << restricted
                                    << " exact " << exact << " phrase " << phrase);
    std::unique_ptr<CTerm> t = c.MakeTerm(w, exact, phrase);
    std::unique_ptr<CHitList> got(t->Search(level, restricted ? restriction.get() : nullptr));
    ASSERT_TRUE(got);
    Model want = ExpectedSearch(c, w, level, restricted ? &half : nullptr, exact, phrase);
    Model have = AsModel(*got, level);
    EXPECT_TRUE(have == want) << Describe(want, have);
  }

  // AND appears twice because its second turn in each cycle of seven, at remainder 1, runs with
  // the same-field qualifier.
  const int ops[] = {TEXTOP_AND, TEXTOP_AND, TEXTOP_OR, TEXTOP_SUB, TEXTOP_XOR, TEXTOP_PRE, TEXTOP_NEAR};
  for (int round = 0; round < operatorRounds; round++) {
    int op = ops[round % 7];
    bool sameField = round % 7 == 1;
    // Both formulas take an operator through the three levels in three of its turns. PRE comes at
    // rounds 5, 12 and 19, which give the levels of 0, 1 and 2.
    int level = (op == TEXTOP_PRE || op == TEXTOP_NEAR) ? TEXTLEVEL_DOC + (round / 7) % 3 : TEXTLEVEL_DOC + round % 3;
    bool restricted = (round / 3) % 2;
    int n = 2 + (int)(rng() % 4);
    std::vector<QueryWord> words;
    std::vector<int> distances;
    // Mostly words that occur together, so that AND and chains of PRE and
    // NEAR find documents.
    if (rng() % 4 != 0) words = c.WordsTogether(rng, n, op == TEXTOP_PRE || op == TEXTOP_NEAR);
    while ((int)words.size() < n) words.push_back(c.RandomWord(rng, 1 + (int)(rng() % 2)));
    // NEAR gets distances from -3 to 4 and the others -1 to 6, so negative values are tried too.
    // Only the proximity cases pass them on.
    for (int i = 1; i < n; i++) distances.push_back((int)(rng() % 8) - (op == TEXTOP_NEAR ? 3 : 1));
    SCOPED_TRACE(testing::Message() << "operator round " << round << " op " << op << " same field " << sameField
                                    << " words " << n << " level " << level << " restricted " << restricted);
    std::vector<std::unique_ptr<CTerm>> terms;
    // Plain pointers into `terms`, which owns the words and has to stay alive until the evaluation
    // is over.
    std::vector<CTerm*> others;
    for (const QueryWord& w : words) terms.push_back(c.MakeTerm(w));
    for (int i = 1; i < n; i++) others.push_back(terms[(size_t)i].get());
    COperatorItem item;
    item.Set(op, sameField ? TEXTQUAL_SAMEFIELD : TEXTQUAL_NONE, 0, nullptr);
    item.SetLevel(level);
    const CSegmentBitmap* r = restricted ? restriction.get() : nullptr;
    RESTRICT rs = restricted ? &half : nullptr;
    std::unique_ptr<CHitList> got;
    Model want;
    switch (op) {
      case TEXTOP_AND:
        got.reset(CTerm::AndTerms(*terms[0], others.data(), n - 1, item, r));
        // The exact switch is 0 since MakeTerm leaves it off for all of these terms.
        want = ExpectedAnd(c, words, level, sameField, rs, 0);
        break;
      case TEXTOP_PRE:
      case TEXTOP_NEAR:
        got.reset(CTerm::ProximityTerms(*terms[0], others.data(), n - 1, item, r, distances.data(), n - 1));
        want = ExpectedProximity(c, words, distances, op == TEXTOP_NEAR, level, rs);
        break;
      case TEXTOP_OR:
        got.reset(CTerm::OrTerms(*terms[0], others.data(), n - 1, item, r));
        want = ExpectedOther(c, words, op, level, rs);
        break;
      case TEXTOP_SUB:
        got.reset(CTerm::SubTerms(*terms[0], others.data(), n - 1, item, r));
        want = ExpectedOther(c, words, op, level, rs);
        break;
      case TEXTOP_XOR:
        got.reset(CTerm::XorTerms(*terms[0], others.data(), n - 1, item, r));
        want = ExpectedOther(c, words, op, level, rs);
        break;
    }
    ASSERT_TRUE(got);
    Model have = AsModel(*got, level);
    // The text is built only when the check fails, because the assertion macro skips its message
    // otherwise. It shows the reference span next to GetLength, so a wrong length is visible as
    // the cause of a wrong proximity result.
    EXPECT_TRUE(have == want) << Describe(want, have) << [&]() {
      std::string s;
      for (auto& w : words) {
        s += "word";
        for (size_t i = 0; i < w.pieces.size(); i++)
          s += " " + c.texts[w.pieces[i]] + "@" + std::to_string(w.offsets[i]);
        s += " span " + std::to_string(c.Span(w)) + " len " + std::to_string(terms[&w - &words[0]]->GetLength()) + ";";
      }
      return s;
    }();
  }
}

}  // namespace

// 10,000 documents in 10 segments, written by hand.
TEST_F(TermEvalTest, EvaluationsAgreeWithBruteForce) {
  std::mt19937 rng(TestSeed());
  Corpus c;
  c.Generate(rng, 10000, 10, 40);
  ASSERT_TRUE(c.WriteHand(Path("idx")));
  // 30 word rounds run through the six combinations of level and restriction five times, and 70
  // operator rounds give each of the seven operator slots ten turns.
  CheckEvaluations(c, rng, 30, 70);
}

namespace {

// Documents of ASCII words and GB2312 ideographs in two position-indexed
// fields (and one that is not indexed), indexed by the inverted-file builder
// in ten flushes with one term per ideograph and per letter word; the
// reference occurrences are the byte offsets of those terms.
class BuiltIndex {
 public:
  // The folder must end with a separator, since file names are appended to it directly.
  explicit BuiltIndex(const std::string& folder) : m_folder(folder) {}

  // Fills the corpus and the index from the same random texts, then opens the index again for
  // searching and binds the corpus to it. The corpus must arrive empty, and it borrows the core,
  // the record and the descriptors, so it can be evaluated only while this object lives. False
  // means that some step failed and the corpus is not usable.
  bool Build(std::mt19937& rng, Corpus& c, DWORD docs, int flushes) {
    // Vocabulary: letter words, then single ideographs.
    std::set<std::string> seen;
    // A set weeds out repeated words, since two term ids with the same text would share one list
    // of occurrences. The loop therefore runs until 30 different words exist.
    while (c.texts.size() < 30) {
      std::string w;
      for (int n = 2 + (int)(rng() % 5); n > 0; n--) w += (char)('a' + rng() % 26);
      if (seen.insert(w).second) c.texts.push_back(w);
    }
    // The border between the two kinds of terms: ids below it are letter words, and the others are
    // ideographs.
    size_t letters = c.texts.size();
    while (c.texts.size() < letters + 30) {
      std::string ch{(char)(0xB0 + rng() % 8), (char)(0xA1 + rng() % 94)};
      if (seen.insert(ch).second) c.texts.push_back(ch);
    }
    for (const std::string& t : c.texts) c.lengths.push_back((int)t.size());
    std::vector<double> weights;
    // The weights start again at id 30, so letter words and ideographs have the same spread from
    // frequent to rare.
    for (size_t i = 0; i < c.texts.size(); i++) weights.push_back(1.0 / (1 + i % 30));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    c.docCount = docs;

    TEXT_INDEX_INFO options;
    options.recNoBits = 20;
    options.fieldNoBits = 8;
    options.lowerCase = 1;
    options.singleIdeographs = 1;
    std::vector<TEXT_FIELD_ITEM> items(3);
    const char* names[] = {"title", "body", "note"};
    for (int i = 0; i < 3; i++) {
      items[(size_t)i].fieldNo = (DWORD)(i + 1);
      items[(size_t)i].fieldWidth = 200;
      items[(size_t)i].SetName(names[i]);
    }
    // The third field stays without a position index. Text leaves its tokens out of the reference,
    // so a query word limited to field 3 is expected to find nothing.
    items[0].posIndex = items[1].posIndex = 1;
    {
      // The writing core lives in a block of its own and is gone before the files are opened for
      // searching. Its calls report failure by a value other than 0.
      CTextIndexCore core;
      if (core.Open(m_folder.c_str(), "idx", nullptr, nullptr, nullptr, options, TEXTCORE_CREATE, 3, items.data()))
        return false;
      DWORD perFlush = docs / (DWORD)flushes;
      for (int f = 0; f < flushes; f++) {
        // Each flush uses a new buffer for one run of documents. The ranges recorded with it are
        // numbered from 1 and leave no gap.
        CTextIndexBuffer buffer(1 << 20);
        DWORD first = 1 + perFlush * (DWORD)f, last = f + 1 == flushes ? docs : perFlush * (DWORD)(f + 1);
        for (DWORD d = first; d <= last; d++) {
          std::string texts[3];
          for (WORD field = 1; field <= 3; field++) texts[field - 1] = Text(rng, pick, c, d, field, letters);
          ONEDOC one;
          // The buffer is told the length of each field and their sum first. It then gives the
          // place where the field texts are copied one after another, with nothing between them,
          // so the lengths are what separates the fields.
          one.docNo = d;
          one.fieldCount = 3;
          for (const std::string& t : texts) {
            one.fieldLens.push_back((DWORD)t.size());
            one.len += (DWORD)t.size();
          }
          BYTE* at = buffer.AddDoc(one);
          if (!at) return false;
          for (const std::string& t : texts) {
            memcpy(at, t.data(), t.size());
            at += t.size();
          }
        }
        if (core.AddDocuments(&buffer)) return false;
        c.ranges.push_back({first, last});
      }
      if (core.Finish()) return false;
    }

    // The searching side: a core over the segment table, the two files, and
    // the heads the term tables hold.
    int fd = OpenFile((m_folder + "idx.inx").c_str(), "rb");
    BYTE raw[TEXT_INDEX_INFO_SIZE];
    if (fd <= 0 || ReadItems(raw, 1, TEXT_INDEX_INFO_SIZE, fd) != TEXT_INDEX_INFO_SIZE) return false;
    CloseFile(fd);
    // The search runs on the information record read back from the index file and not on the
    // options the index was created with, so the stored record is tested as well.
    m_info.Load(raw);
    if (m_search.Open(m_folder.c_str(), "idx", nullptr, nullptr, nullptr, m_info, TEXTCORE_SEARCH, 0, nullptr))
      return false;
    if (m_search.LoadSegmentTable((m_folder + "idx.in2").c_str())) return false;
    // These descriptors stay open for the terms and are closed by the destructor.
    m_inx = OpenFile((m_folder + "idx.inx").c_str(), "rb");
    m_in2 = OpenFile((m_folder + "idx.in2").c_str(), "rb");
    if (m_inx <= 0 || m_in2 <= 0) return false;
    // The heads are spread over two tables, one for words and one for characters. Both have to be
    // walked, or the ideographs would look like terms without entries.
    CDict_HashTable tokens;
    if (!tokens.Open((m_folder + "idx.edc").c_str(), true, false) || !tokens.Rewind()) return false;
    CTextString word;
    while (tokens.HasNext())
      if (DICT_ENTRYHEAD* h = tokens.NextWithWord(word))
        c.heads[std::string(word.GetBuffer(), (size_t)word.GetLength())] = h->Short();
    CCharTable chars;
    if (!chars.Load((m_folder + "idx.dic").c_str(), true)) return false;
    // Characters without postings are passed over. Head then gives null for them, as it does for
    // words that were never seen.
    while (chars.HasNext())
      if (DICT_ENTRYHEAD* h = chars.NextWithChar(word))
        if (h->postingBytes) c.heads[std::string(word.GetBuffer(), 2)] = h->Short();
    c.core = &m_search;
    c.info = &m_info;
    c.inx = m_inx;
    c.in2 = m_in2;
    return true;
  }

  // A descriptor that is 0 or negative was never opened, which is the case when Build ended early.
  ~BuiltIndex() {
    if (m_inx > 0) CloseFile(m_inx);
    if (m_in2 > 0) CloseFile(m_in2);
  }

 private:
  // One field's text; the reference records the terms of the indexed ones.
  // Letter words are kept apart by a blank; other neighbours now and then
  // touch.
  static std::string Text(std::mt19937& rng, std::discrete_distribution<int>& pick, Corpus& c, DWORD d, WORD field,
                          size_t letters) {
    std::string out;
    bool lastLetter = false;
    for (int n = (int)(rng() % 9); n > 0; n--) {
      int t = pick(rng);
      bool letter = (size_t)t < letters;
      // Two letter words that touch would be read as one longer word, and the reference would then
      // be wrong, so a blank is forced between them. Any other pair gets one about half the time.
      if (!out.empty() && ((letter && lastLetter) || rng() % 2)) out += ' ';
      // The offset is taken after the blank and before the text is added, so it names the first
      // byte of the term.
      if (field <= 2) c.Add(t, d, field, (DWORD)out.size());
      out += c.texts[(size_t)t];
      lastLetter = letter;
    }
    return out;
  }

  std::string m_folder;
  CTextIndexCore m_search;
  TEXT_INDEX_INFO m_info;
  int m_inx = 0, m_in2 = 0;
};

}  // namespace

// The same evaluations over an index made by the inverted-file builder.
TEST_F(TermEvalTest, EvaluationsAgreeOnABuiltIndex) {
  std::mt19937 rng(TestSeed());
  Corpus c;
  BuiltIndex built(m_dir.string() + "/");
  ASSERT_TRUE(built.Build(rng, c, 10000, 10));
  ASSERT_EQ(c.core->GetSegments().size(), 10u);
  CheckEvaluations(c, rng, 24, 56);
}

namespace {

// Reads counted per descriptor.
class CCountingLayer : public CTextFileLayer {
 public:
  // Counts calls and not bytes, and passes each one on, so the evaluation under test still gets
  // its real data.
  long long Read(int fd, void* buffer, size_t count) override {
    reads[fd]++;
    return CTextFileLayer::Read(fd, buffer, count);
  }
  std::map<int, int> reads;
};

// A small index for the cases one by one: two segments, 1-8 and 9-16.
class TermCaseTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because the index is written to its temporary folder at the end.
    TempDirTest::SetUp();
    auto add = [this](const char* t, DWORD d, WORD f, std::vector<DWORD> pos) {
      for (DWORD p : pos) m_index.Add(t, d, f, p);
    };
    add("aa", 1, 1, {0, 10});
    // In document 2 "cc" follows "bb" directly, at 2 after 0. In document 3 it stands at 6, so
    // both pieces are present without forming the phrase.
    add("bb", 2, 1, {0});
    add("cc", 2, 1, {2});
    add("bb", 3, 1, {0});
    add("cc", 3, 1, {6});
    // "dd" fills the second segment completely and is missing from the first.
    for (DWORD d = 9; d <= 16; d++) add("dd", d, 2, {4});
    // Document 4 is made for a chain in which only one of the two middle hits leads on to the last
    // word.
    add("ee", 4, 1, {1});
    add("ff", 4, 1, {5, 6});
    add("gg", 4, 1, {18});
    add("hh", 5, 1, {0});
    add("ii", 5, 1, {2});
    // "jj" and "kk" share field 1 of document 6, and "ll" stands in its field 2. "jj" also occurs
    // in the other segment, at document 12.
    add("jj", 6, 1, {0});
    add("kk", 6, 1, {3});
    add("ll", 6, 2, {0});
    add("jj", 12, 1, {0});
    add("mm", 7, 1, {0});
    add("mm", 8, 1, {0});
    add("nn", 13, 1, {0});
    add("oo", 8, 2, {0});
    // "qq" starts 8 bytes after "pp" in document 10 and 20 bytes after it in document 11, one on
    // each side of the reach between groups.
    add("pp", 10, 1, {0});
    add("qq", 10, 1, {8});
    add("pp", 11, 1, {0});
    add("qq", 11, 1, {20});
    m_index.SetSegments({{1, 8}, {9, 16}});
    ASSERT_TRUE(m_index.Write(Path("case")));
  }

  // The list of group flags may be shorter than the list of pieces; the missing flags are 0.
  std::unique_ptr<CTerm> Term(std::vector<std::pair<const char*, int>> pieces, std::vector<int> groups = {}) {
    auto t = std::make_unique<CTerm>();
    t->Init(&m_index.Core(), &m_index.Info(), m_index.Inx(), m_index.In2());
    for (size_t i = 0; i < pieces.size(); i++)
      EXPECT_EQ(t->AddSubTerm(pieces[i].first, m_index.Head(pieces[i].first), pieces[i].second,
                              i < groups.size() ? groups[i] : 0),
                1);
    return t;
  }

  // (document, hits) of a list.
  static std::vector<std::pair<DWORD, DWORD>> Docs(const CHitList* list) {
    std::vector<std::pair<DWORD, DWORD>> out;
    if (!list) return out;
    std::unique_ptr<CTextResult> r(list->ToResult());
    for (LONG i = 0; i < r->GetCount(); i++)
      out.push_back({(DWORD)r->GetItems()[i].docNo, (DWORD)r->GetItems()[i].hits});
    return out;
  }

  // The first term is the left operand and the rest follow in order. An evaluation moves the
  // segment walk of its terms, so the callers pass freshly made ones. The distances matter only in
  // the last case, which serves both PRE and NEAR.
  CHitList* Combine(int op, std::vector<CTerm*> terms, int level, std::vector<int> distances = {}) {
    COperatorItem item;
    item.Set(op, TEXTQUAL_NONE, 0, nullptr);
    item.SetLevel(level);
    CTerm** rest = terms.data() + 1;
    int n = (int)terms.size() - 1;
    switch (op) {
      case TEXTOP_AND:
        return CTerm::AndTerms(*terms[0], rest, n, item, nullptr);
      case TEXTOP_OR:
        return CTerm::OrTerms(*terms[0], rest, n, item, nullptr);
      case TEXTOP_SUB:
        return CTerm::SubTerms(*terms[0], rest, n, item, nullptr);
      case TEXTOP_XOR:
        return CTerm::XorTerms(*terms[0], rest, n, item, nullptr);
      default:
        return CTerm::ProximityTerms(*terms[0], rest, n, item, nullptr, distances.data(), (int)distances.size());
    }
  }

  typedef std::vector<std::pair<DWORD, DWORD>> DOCS;
  fttest::CHandIndex m_index;
};

}  // namespace

TEST_F(TermCaseTest, OneWord) {
  // One piece at document level: hits 1 however often it occurs; exact
  // counts on request.
  std::unique_ptr<CHitList> list(Term({{"aa", 0}})->Search(TEXTLEVEL_DOC, nullptr));
  // The term was a temporary and no longer exists here, so the list has to hold its result by
  // itself.
  EXPECT_EQ(Docs(list.get()), (DOCS{{1, 1}}));
  auto exact = Term({{"aa", 0}});
  exact->SetSwitches(1, 1);
  list.reset(exact->Search(TEXTLEVEL_DOC, nullptr));
  EXPECT_EQ(Docs(list.get()), (DOCS{{1, 2}}));

  // Pieces apart from each other: no phrase, unless the check is off.
  list.reset(Term({{"bb", 0}, {"cc", 2}})->Search(TEXTLEVEL_DOC, nullptr));
  EXPECT_EQ(Docs(list.get()), (DOCS{{2, 1}}));
  auto loose = Term({{"bb", 0}, {"cc", 2}});
  loose->SetSwitches(0, 0);
  list.reset(loose->Search(TEXTLEVEL_DOC, nullptr));
  EXPECT_EQ(Docs(list.get()), (DOCS{{2, 1}, {3, 1}}));

  // A word in every document of a segment (the dense form with nothing
  // missing), over several segments in ascending order.
  list.reset(Term({{"dd", 0}})->Search(TEXTLEVEL_FIELD, nullptr));
  DOCS all;
  for (DWORD d = 9; d <= 16; d++) all.push_back({d, 1});
  EXPECT_EQ(Docs(list.get()), all);
  list.reset(Term({{"jj", 0}})->Search(TEXTLEVEL_POS, nullptr));
  // The segment walk starts at the newest segment and meets document 12 first, yet the list has to
  // give 6 before 12.
  EXPECT_EQ(Docs(list.get()), (DOCS{{6, 1}, {12, 1}}));

  // No sub-terms: an empty list, not a failure; a piece without entries
  // finds nothing.
  CTerm none(&m_index.Core());
  list.reset(none.Search(TEXTLEVEL_POS, nullptr));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(none.HasError(), 0);
  list.reset(Term({{"zz", 0}})->Search(TEXTLEVEL_DOC, nullptr));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 0u);

  // Groups: the part after a "*" within ten bytes of the part before.
  list.reset(Term({{"pp", 0}, {"qq", 2}}, {0, 1})->Search(TEXTLEVEL_DOC, nullptr));
  // "pp" has length 2 and the group distance is 10, so "qq" may start up to 12 bytes later: 8 in
  // document 10 passes and 20 in document 11 does not. Its offset 2 in the word plays no part.
  EXPECT_EQ(Docs(list.get()), (DOCS{{10, 1}}));
}

TEST_F(TermCaseTest, RestrictionWithoutDocumentsReadsNoPostings) {
  CSegmentBitmap nothing;
  const auto& segs = m_index.Core().GetSegments();
  // The bitmap covers both segments and has no bit set, which differs from passing null, where
  // every document is admitted.
  ASSERT_EQ(nothing.Allocate((int)segs.size(), segs.data()), 1);
  CCountingLayer layer;
  CTextFileLayer* old = SetTextFileLayer(&layer);
  std::unique_ptr<CHitList> list(Term({{"bb", 0}, {"cc", 2}})->Search(TEXTLEVEL_POS, &nothing));
  std::unique_ptr<CHitList> fast(Term({{"dd", 0}})->Search(TEXTLEVEL_DOC, &nothing));
  // The old layer goes back before the assertions, since one that fails leaves the function and
  // would otherwise leave the global pointer on a dead local object.
  SetTextFileLayer(old);
  ASSERT_TRUE(list && fast);
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(fast->GetCount(), 0u);
  // Reads are checked on the .inx descriptor alone, so the evaluation remains free to read from
  // the .in2 file.
  EXPECT_EQ(layer.reads[m_index.Inx()], 0);
}

TEST_F(TermCaseTest, SeveralWords) {
  auto t = [this](const char* a) { return Term({{a, 0}}); };
  // A at 1, B at 5 and 6, C at 18: the second B is the one within reach of
  // C, and the first B must not use up A.
  auto a = t("ee"), b = t("ff"), c = t("gg");
  std::unique_ptr<CHitList> list(Combine(TEXTOP_PRE, {a.get(), b.get(), c.get()}, TEXTLEVEL_DOC, {10, 10}));
  // The length 2 and the distance 10 give a reach of 12. From "ff" at 6 the word at 18 lies
  // exactly on the limit, while from 5 it is 13 bytes away. One hit of the last word survives,
  // hence hits 1.
  EXPECT_EQ(Docs(list.get()), (DOCS{{4, 1}}));

  // Distance 0 still matches the adjacent word: the left word's length
  // counts. NEAR reaches back; PRE does not.
  auto h = t("hh"), i = t("ii");
  list.reset(Combine(TEXTOP_PRE, {h.get(), i.get()}, TEXTLEVEL_DOC, {0}));
  // The reach is 2 + 0, and "ii" starts exactly 2 bytes after "hh".
  EXPECT_EQ(Docs(list.get()), (DOCS{{5, 1}}));
  auto h2 = t("hh"), i2 = t("ii");
  list.reset(Combine(TEXTOP_PRE, {i2.get(), h2.get()}, TEXTLEVEL_DOC, {0}));
  EXPECT_EQ(Docs(list.get()), DOCS{});
  auto h3 = t("hh"), i3 = t("ii");
  list.reset(Combine(TEXTOP_NEAR, {i3.get(), h3.get()}, TEXTLEVEL_DOC, {0}));
  // The difference is 0 - 2 = -2. PRE rejects it for its sign, while NEAR compares its absolute
  // value with the reach of 2.
  EXPECT_EQ(Docs(list.get()), (DOCS{{5, 1}}));

  // OR of three words in one document lists it once with hits 1.
  auto j = t("jj"), k = t("kk"), l = t("ll");
  list.reset(Combine(TEXTOP_OR, {j.get(), k.get(), l.get()}, TEXTLEVEL_DOC));
  EXPECT_EQ(Docs(list.get()), (DOCS{{6, 1}, {12, 1}}));
  // At field level every word's fields count, in documents found before.
  auto j2 = t("jj"), k2 = t("kk"), l2 = t("ll");
  list.reset(Combine(TEXTOP_OR, {j2.get(), k2.get(), l2.get()}, TEXTLEVEL_FIELD));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 3u);  // (6, 1) with two hits, (6, 2), (12, 1)

  // SUB of three words: a document of the first that holds only the third
  // goes too.
  auto m = t("mm"), n = t("nn"), o = t("oo");
  list.reset(Combine(TEXTOP_SUB, {m.get(), n.get(), o.get()}, TEXTLEVEL_DOC));
  // The first word holds documents 7 and 8. The second word is in 13 only and removes nothing, and
  // the third removes 8.
  EXPECT_EQ(Docs(list.get()), (DOCS{{7, 1}}));
  auto m2 = t("mm"), o2 = t("oo");
  list.reset(Combine(TEXTOP_XOR, {m2.get(), o2.get()}, TEXTLEVEL_DOC));
  EXPECT_EQ(Docs(list.get()), (DOCS{{7, 1}}));

  // AND counts the words' hits.
  auto e = t("ee"), f = t("ff");
  list.reset(Combine(TEXTOP_AND, {e.get(), f.get()}, TEXTLEVEL_FIELD));
  ASSERT_TRUE(list);
  // The one entry is field 1 of document 4 with the hits of "ff" at 5 and 6. The hit of "ee" is
  // not added to it.
  EXPECT_EQ(Docs(list.get()), (DOCS{{4, 2}}));  // the hits of the last word
}

TEST_F(TermCaseTest, BuildingTerms) {
  CTerm big(&m_index.Core());
  // The call past the limit still returns 1, so success does not prove that the piece was added;
  // GetSubTermCount does.
  for (int i = 0; i < 501; i++) ASSERT_EQ(big.AddSubTerm("aa", m_index.Head("aa"), 2 * i, 0), 1);
  EXPECT_EQ(big.GetSubTermCount(), 500) << "the 501st sub-term is ignored";
  // The last piece kept is number 499 at offset 998, and its 2 bytes end at 1000.
  EXPECT_EQ(big.GetLength(), 1000);
  auto two = Term({{"bb", 0}, {"cc", 2}});
  // The offset 1000 equals the length and is allowed, so the refusal comes from the number of
  // sub-terms alone.
  EXPECT_EQ(big.AppendTerm(*two, 1000), 0) << "beyond 500";
  EXPECT_EQ(big.GetSubTermCount(), 500);

  auto word = Term({{"bb", 0}});
  EXPECT_EQ(word->AppendTerm(*two, 1), 0) << "inside the word";
  ASSERT_EQ(word->AppendTerm(*two, 4), 1);
  ASSERT_EQ(word->GetSubTermCount(), 3);
  // "cc" had offset 2 in its own word and was appended at 4, which makes 6. Its end at 8 is the
  // new length, and the unused bytes 2 and 3 do no harm.
  EXPECT_EQ(word->GetSubTerm(2).GetPositionOffset(), 6u);
  EXPECT_EQ(word->GetLength(), 8);

  // Stop words between pieces leave a gap: the word reaches to its last
  // piece's end.
  auto gap = Term({{"hh", 0}, {"ii", 6}});
  EXPECT_EQ(gap->GetLength(), 8);

  int fields[] = {3, 1, 2};
  ASSERT_EQ(word->SetFields(3, fields), 1);
  EXPECT_EQ(word->GetFields()[0], 1);
  EXPECT_EQ(word->GetFields()[2], 3);

  // Reset rewinds a term for another evaluation.
  auto again = Term({{"dd", 0}});
  std::unique_ptr<CHitList> first(again->Search(TEXTLEVEL_DOC, nullptr));
  // The first search has used up the segment walk, so the second one needs this call to find
  // anything again.
  again->Reset();
  std::unique_ptr<CHitList> second(again->Search(TEXTLEVEL_DOC, nullptr));
  EXPECT_EQ(Docs(first.get()), Docs(second.get()));
  EXPECT_EQ(second->GetCount(), 8u);
}

TEST_F(TermCaseTest, DamagedEntriesFailTheEvaluation) {
  DICT_SHORTHEAD bad = *m_index.Head("dd");
  bad.newestEntry += 3;  // not the start of an entry
  CTerm t(&m_index.Core());
  // Adding the piece succeeds with a damaged head, because its entries are read during the
  // evaluation and not here.
  ASSERT_EQ(t.AddSubTerm("dd", &bad, 0, 0), 1);
  std::unique_ptr<CHitList> list(t.Search(TEXTLEVEL_POS, nullptr));
  EXPECT_FALSE(list);
  EXPECT_EQ(t.HasError(), 1);
  // The call reports 1 although the error flag makes it do nothing; the count below shows that the
  // piece was not taken.
  EXPECT_EQ(t.AddSubTerm("aa", m_index.Head("aa"), 2, 0), 1);
  EXPECT_EQ(t.GetSubTermCount(), 1) << "no sub-term is added after an error";
}

// Each allocation of every kind of evaluation failed in turn: null with the
// error flag, never a shorter list, and nothing leaked.
TEST_F(TermEvalTest, AllocationFailuresFailTheEvaluation) {
  // The seed is fixed so that each run fails the same series of allocations and a failing number
  // can be looked up again.
  std::mt19937 rng(7);
  Corpus c;
  c.Generate(rng, 300, 3, 12);
  ASSERT_TRUE(c.WriteHand(Path("small")));
  std::vector<QueryWord> words = c.WordsTogether(rng, 3, true);
  ASSERT_EQ(words.size(), 3u);
  QueryWord phrase = c.RandomWord(rng, 2), grouped = phrase;
  grouped.groupStart = {0, 1};
  std::set<DWORD> some;
  for (DWORD d = 1; d <= 300; d += 2) some.insert(d);
  std::unique_ptr<CSegmentBitmap> restriction = Restriction(c, some);

  enum { FAST, BATCH, GROUPS, AND, PRE, OR, SUB, XOR, KINDS };
  for (int kind = 0; kind < KINDS; kind++) {
    size_t expected = 0;
    // Number 0 is the undisturbed run that gives the expected count. After it the failing
    // allocation moves on by one each time, until the number lies beyond the last allocation of
    // the evaluation and nothing fails any more, which ends the loop.
    for (long failAt = 0;; failAt++) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " failing allocation " << failAt);
      // The terms are new in every round, because an error flag stays set after a failure. They
      // are made outside the fault's scope, so the evaluation is what gets disturbed and not the
      // setup.
      std::vector<std::unique_ptr<CTerm>> terms;
      for (const QueryWord& w : words) terms.push_back(c.MakeTerm(w));
      std::vector<CTerm*> rest = {terms[1].get(), terms[2].get()};
      std::unique_ptr<CTerm> single = c.MakeTerm(kind == FAST     ? QueryWord{{words[0].pieces[0]}, {0}, {}, {0}}
                                                 : kind == GROUPS ? grouped
                                                                  : phrase);
      COperatorItem item;
      item.Set(kind == PRE ? TEXTOP_PRE : TEXTOP_AND, TEXTQUAL_NONE, 0, nullptr);
      // OR and XOR run at position level, where whole hit lists are combined. At document level
      // they would work on bitmaps instead.
      item.SetLevel(kind == OR || kind == XOR ? TEXTLEVEL_POS : TEXTLEVEL_DOC);
      int distances[] = {6, 6};
      std::unique_ptr<CHitList> got;
      long failed;
      {
        // The fault covers the evaluation alone. Its block closes before the checks, whose own
        // allocations must succeed, so the result of Failed is copied out first.
        fttest::AllocFault fault(failAt);
        switch (kind) {
          case FAST:
          case GROUPS:
            got.reset(single->Search(TEXTLEVEL_DOC, restriction.get()));
            break;
          case BATCH:
            got.reset(single->Search(TEXTLEVEL_POS, nullptr));
            break;
          case AND:
            got.reset(CTerm::AndTerms(*terms[0], rest.data(), 2, item, restriction.get()));
            break;
          case PRE:
            got.reset(CTerm::ProximityTerms(*terms[0], rest.data(), 2, item, nullptr, distances, 2));
            break;
          case OR:
            got.reset(CTerm::OrTerms(*terms[0], rest.data(), 2, item, nullptr));
            break;
          case SUB:
            got.reset(CTerm::SubTerms(*terms[0], rest.data(), 2, item, restriction.get()));
            break;
          case XOR:
            got.reset(CTerm::XorTerms(*terms[0], rest.data(), 2, item, nullptr));
            break;
        }
        failed = fault.Failed();
      }
      // An operator over several words reports its failure on the first term, whichever word was
      // being evaluated when it happened.
      CTerm& owner = (kind == FAST || kind == BATCH || kind == GROUPS) ? *single : *terms[0];
      if (failAt == 0) {
        ASSERT_TRUE(got);
        expected = got->GetCount();
        continue;
      }
      if (failed) {
        EXPECT_FALSE(got) << "a failure must not pass for a shorter result";
        EXPECT_EQ(owner.HasError(), 1);
      } else {
        ASSERT_TRUE(got);
        EXPECT_EQ(got->GetCount(), expected);
        EXPECT_EQ(owner.HasError(), 0);
        break;
      }
    }
  }
  EXPECT_TRUE(fttest::NoLeaks());
}

// The bit walk over a term's bitmap names every set bit below the limit in
// ascending order: bits in the eight-byte words and in the tail, a limit
// inside a word, inside the tail and past the bytes.
TEST(TermBitWalk, NamesEverySetBitBelowTheLimit) {
  struct CASE {
    std::vector<BYTE> bitmap;
    // The limit counts bits and need not fit the bytes. With 17, bit 23 of the three-byte bitmap
    // is left out; with 1000, the walk ends with the bytes, after bits 126 and 129.
    ULONGLONG bits;
  } cases[] = {
      {{}, 0},
      {{0x81}, 8},
      {{0xFF, 0x01, 0x80}, 17},
      {{0x01, 0, 0, 0, 0, 0, 0, 0x80}, 64},
      {{0x01, 0, 0, 0, 0, 0, 0, 0x80}, 63},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x03}, 88},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x03}, 20},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x02}, 1000},
      {{0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A}, 127},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.bitmap.size() << " bits " << c.bits);
    std::vector<DWORD> want, got;
    // The reference tests one bit after another, the lowest bit of a byte first, and stops at the
    // limit or at the end of the bytes, whichever comes first.
    for (ULONGLONG i = 0; i < c.bits && i / 8 < c.bitmap.size(); i++)
      if ((c.bitmap[i / 8] >> (i % 8)) & 1) want.push_back((DWORD)i);
    // The numbers are collected in the order of the calls, so comparing the two vectors checks the
    // ascending order and rules out repeated bits.
    CTermEvaluation::ForEachBit(c.bitmap.data(), (int)c.bitmap.size(), c.bits, [&](DWORD i) { got.push_back(i); });
    EXPECT_EQ(got, want);
  }
}
