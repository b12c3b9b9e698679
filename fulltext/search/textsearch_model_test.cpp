// The search executor against a brute-force model over the source texts.
// Generated GBK records are indexed in dictionary mode (with a word list)
// and in bigram mode, each once in one segment and once in ten; generated
// queries mixing every operator, parentheses, field qualifiers, distances,
// wildcards, negations and field conditions must give the same documents,
// hit counts and dropped stop words as the model, which evaluates the same
// rules on the occurrences of the terms in the texts (found by cutting the
// texts with the segmenter) instead of postings, on std:: containers
// instead of hit lists and bitmaps. Randomised: the seed is printed and
// replays from QEL_SEARCH_SEED.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/search/ftrexpparser.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/textresult.h"
#include "fulltext/testutil/searchindex_test_util.h"
#include "fulltext/text/charclass.h"
#include "platform/testsupport.h"

namespace {

using fttest::Items;
using fttest::Options;

// Pairs of document number and hit count. Both sides are compared as whole vectors, so the order
// counts as well as the contents; ToPairs gives ascending document numbers.
typedef std::vector<std::pair<LONG, LONG>> PAIRS;

// ---- the records ---------------------------------------------------------------


const char* const LETTER_WORDS[] = {"alpha", "beta", "gamma", "delta", "omega", "qel", "x2", "abc", "abd", "data"};
const char* const STOP_WORDS[] = {"the", "of", "的"};

// Everything is drawn from the one generator in a fixed order: the vocabulary in the constructor,
// then the records in Make. An added or removed draw changes all that follows it, so an old seed
// then stands for another corpus.
struct CORPUS {
  std::mt19937 rng;
  std::vector<std::string> chars;  // GB2312 ideographs
  std::vector<std::string> words;  // the vocabulary: 1 to 3 ideographs
  std::vector<std::string> wordList;
  std::vector<fttest::SEARCH_DOC> docs;
  // "金中" followed by one of 600 other ideographs in every record: in
  // bigram mode the one-ideograph word "中" expands to more terms than the
  // old limit of 500 (inside a run; a run's first and last characters are
  // also indexed alone).
  std::string lead{(char)0xD6, (char)0xD0};
  std::vector<std::string> followers;
  // Holds indices into followers, not the characters. Compare requires more than 500 of them in
  // bigram mode, since each gives one more bigram starting with "中".
  std::set<size_t> used;  // followers some record holds

  explicit CORPUS(unsigned seed) : rng(seed) {
    // Lead bytes run from 0xC0 to 0xC6 (599 / 94 = 6), while the ideographs in chars have leads
    // 0xB0 to 0xB7 and "中" has 0xD6. A follower therefore cannot turn up inside a vocabulary word.
    for (int i = 0; i < 600; i++) followers.push_back(std::string{(char)(0xC0 + i / 94), (char)(0xA1 + i % 94)});
    // 30 ideographs from the first GB2312 level, and "的". The trail bytes
    // step by 7 round the 94 of a row (0xA1 to 0xFE): they stay inside it,
    // and no two of one lead byte meet.
    for (int i = 0; i < 30; i++) chars.push_back(std::string{(char)(0xB0 + i % 8), (char)(0xA1 + 7 * i % 94)});
    chars.push_back("的");
    for (int w = 0; w < 120; w++) {
      std::string word;
      for (int c = 1 + (int)(rng() % 3); c > 0; c--) word += chars[rng() % chars.size()];
      words.push_back(word);
      // About two in three of the words with two or more ideographs (4 bytes) reach the word list.
      // The others occur in the texts without being listed, so dictionary mode must also cope with
      // runs it cannot look up whole.
      if (word.size() >= 4 && rng() % 3) wordList.push_back(word);
    }
    // Further pairs that need not occur in any text: the word table then has entries without hits,
    // which a pattern can expand to. The index below 30 leaves out the "的" added last.
    for (int w = 0; w < 20; w++) wordList.push_back(chars[rng() % 30] + chars[rng() % 30]);
  }
  std::string Word() { return words[rng() % words.size()]; }
  std::string Text(int pieces) {
    std::string out;
    for (int p = 0; p < pieces; p++) {
      int r = (int)(rng() % 20);
      if (r < 11) {
        // The words are joined without a blank, so up to nine ideographs form one run, and the
        // segmenter has to find the cuts itself.
        for (int k = 1 + (int)(rng() % 3); k > 0; k--) out += Word();
      } else if (r < 16) {
        out += LETTER_WORDS[rng() % 10];
      } else if (r < 18) {
        out += STOP_WORDS[rng() % 3];
      } else {
        out += ",.;"[rng() % 3];
      }
      out += ' ';
    }
    return out;
  }
  void Make(int count) {
    DWORD no = 0;
    for (int i = 0; i < count; i++) {
      // The first number is 1 or 2. The holes matter for negations, because Range counts through
      // them and Complement returns such numbers as well.
      no += 1 + (rng() % 7 == 0 ? 1 : 0);  // a few numbers without a record
      fttest::SEARCH_DOC d;
      d.no = no;
      std::string tags;
      for (int k = (int)(rng() % 3); k > 0; k--) tags += (tags.empty() ? "" : ";") + ("tag" + std::to_string(rng() % 12));
      size_t follower = rng() % followers.size();
      used.insert(follower);
      // The order must be that of Items(): Build pairs d.fields[f] with items[f]. The draws sit in
      // a braced list, which C++ evaluates from left to right, so the same seed fills the fields
      // alike.
      d.fields = {Text(1 + (int)(rng() % 3)), "\xBD\xF0" + lead + followers[follower] + " " + Text(4 + (int)(rng() % 10)),
                  std::string("类") + (char)('a' + rng() % 6) + (rng() % 2 ? "Q" : ""), tags, Text(2)};
      docs.push_back(d);
    }
  }
};

// ---- the model's index: occurrences of terms in the texts ------------------------

struct OCC {
  WORD field;
  DWORD pos;
  // Field first, then position. Build sorts the hits by this order and Collect searches them by
  // bisection with it, so the two must not drift apart.
  bool operator<(const OCC& o) const { return field != o.field ? field < o.field : pos < o.pos; }
  bool operator==(const OCC& o) const { return field == o.field && pos == o.pos; }
};

// Works byte by byte, and a GBK trail byte may lie between 'A' and 'Z'. The generated ideographs
// have trail bytes from 0xA1 up and pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// Filled once by Build and only read afterwards. The stop words are left out of occ but not out of
// the two tables, so a pattern may expand to a stop word and then finds no hits for it.
struct MODEL {
  TEXT_INDEX_INFO info;
  std::map<std::string, std::map<DWORD, std::vector<OCC>>> occ;  // term -> document -> hits
  std::set<std::string> wordTable, tokenTable;                   // what the term tables hold
  std::map<int, std::map<std::string, std::set<DWORD>>> values;  // field -> value -> documents
  std::set<std::string> stops;

  bool IsStop(const std::string& w) const { return stops.count(Lower(w)) > 0; }

  // Cuts every text with a segmenter in indexing mode over a scratch index
  // of the same options, as the builder does.
  void Build(const std::string& scratch, bool bigrams, const CORPUS& corpus, const char* wordList) {
    for (const char* s : STOP_WORDS) stops.insert(s);
    // The word list as the dictionary loads it: every run of two ideographs
    // or more, and its first two ideographs, which the word table keeps as
    // the entry of the word-length hint (patterns match them too).
    if (wordList) {
      std::string list;
      for (const std::string& w : corpus.wordList) list += w + "\n";
      size_t run = std::string::npos;
      // The loop takes one step at p == list.size(), where nothing is a character any more, so
      // that a run reaching the end would be closed too. There len keeps its 1 and ends the loop.
      for (size_t p = 0; p <= list.size();) {
        int len = 1;
        bool ideograph = p < list.size() && GetCharClass((const BYTE*)list.data() + p, (int)(list.size() - p), len) ==
                                                CHARCLASS_IDEOGRAPH;
        if (ideograph && run == std::string::npos) run = p;
        if (!ideograph && run != std::string::npos) {
          // Four bytes are two ideographs. A run of three, bytes 0 to 5, puts its 6 bytes and its
          // first 4 into the table; a run of two inserts the same string twice, which the set
          // ignores.
          if (p - run >= 4) {
            wordTable.insert(list.substr(run, p - run));
            wordTable.insert(list.substr(run, 4));
          }
          run = std::string::npos;
        }
        // Moves on by the length GetCharClass stored, so that the second byte of an ideograph is
        // never classified as a character of its own.
        p += (size_t)len;
      }
    }
    CTextIndexCore core;
    std::vector<TEXT_FIELD_ITEM> items = Items();
    ASSERT_EQ(core.Open(scratch.c_str(), "seg", nullptr, wordList, nullptr, Options(bigrams), TEXTCORE_CREATE,
                        (int)items.size(), items.data()),
              0);
    CTextSegmenter& seg = *core.GetSegmenter();
    for (const fttest::SEARCH_DOC& d : corpus.docs) {
      for (size_t f = 0; f < d.fields.size(); f++) {
        const TEXT_FIELD_ITEM& item = items[f];
        const std::string& text = d.fields[f];
        if (item.posIndex) {
          ASSERT_TRUE(seg.StartText(text.data(), (int)text.size()));
          TEXT_TERM t;
          while (seg.NextTerm(t)) {
            std::string w((const char*)t.text, t.length);
            // In dictionary mode a single ideograph (2 bytes) gets hits but no entry in the word
            // table, so patterns do not expand to it. In bigram mode it is entered like the pairs.
            bool table = !(t.kind == TERMKIND_IDEOGRAPH && !bigrams && t.length == 2);
            if (table) (t.kind == TERMKIND_IDEOGRAPH ? wordTable : tokenTable).insert(w);
            // Positions are byte offsets within the text of one field: the lengths the model later
            // adds to them are byte lengths. The same term in two fields of a document is told
            // apart by the field number.
            if (!IsStop(w)) occ[w][d.no].push_back({(WORD)item.fieldNo, t.position});
          }
        }
        if (item.recIndex) {
          std::string v;
          for (size_t i = 0; i <= text.size(); i++) {
            // The step at i == text.size() closes the last value. A ';' closes a value only when
            // one has begun; with v empty it becomes the first character of the next, so "a;;b"
            // gives "a" and ";b".
            if (i == text.size() || (item.multiValue && text[i] == ';' && !v.empty())) {
              // Stored in lower case, as FieldValue also lowers the query's side; the conditions
              // thus ignore case, and "类aQ" is found as "类aq". A document with two tags stands
              // under both.
              if (!v.empty()) values[(int)item.fieldNo][Lower(v)].insert(d.no);
              v.clear();
            } else if (text[i] != '\r' && text[i] != '\n') {
              v += text[i];
            }
          }
        }
      }
    }
    // Collect uses binary_search on these vectors, which needs them sorted by field and position.
    for (auto& [w, docs] : occ)
      for (auto& [doc, hits] : docs) std::sort(hits.begin(), hits.end());
  }
};

// ---- hit lists of the model --------------------------------------------------------

struct KEY {
  DWORD doc;
  WORD field;
  DWORD pos;
  // With document, field and position in this order, the entries of one field of one document lie
  // together by rising position, and lower_bound in Proximity can find the next one.
  bool operator<(const KEY& o) const {
    if (doc != o.doc) return doc < o.doc;
    if (field != o.field) return field < o.field;
    return pos < o.pos;
  }
};
// The number of hits gathered under a key, and the length in bytes of the longest term there.
// Reduce carries the length on at position level only, since nothing measures distances at the
// coarser levels.
struct VAL {
  DWORD hits;
  DWORD len;
};
// The level says which parts of the keys count. Parts below it are 0, so entries that differ only
// there have become one.
struct RLIST {
  int level = TEXTLEVEL_DOC;
  std::map<KEY, VAL> e;
};

// Relies on the level constants rising from document through field to position. The key {7, 2, 40}
// becomes {7, 2, 0} at field level and {7, 0, 0} at document level.
KEY Trunc(KEY k, int level) {
  if (level < TEXTLEVEL_POS) k.pos = 0;
  if (level < TEXTLEVEL_FIELD) k.field = 0;
  return k;
}

// Can only make a list coarser: entries that fall on one key add their hits. Positions 3 and 9 of
// one field with a hit each become one field entry with 2. A list that is already coarser keeps
// its zeros.
RLIST Reduce(const RLIST& l, int level) {
  RLIST out;
  out.level = level;
  for (auto& [k, v] : l.e) {
    VAL& g = out.e.try_emplace(Trunc(k, level), VAL{0, 0}).first->second;
    g.hits += v.hits;
    if (level == TEXTLEVEL_POS) g.len = std::max(g.len, v.len);
  }
  return out;
}

// Both sides are brought to the level first, since keys of different levels would not meet. A key
// present on both sides gets the sum, so 2 hits and 3 hits make 5.
RLIST And(const RLIST& a, const RLIST& b, int level) {
  RLIST ra = Reduce(a, level), rb = Reduce(b, level), out;
  out.level = level;
  for (auto& [k, v] : ra.e) {
    auto it = rb.e.find(k);
    if (it != rb.e.end()) out.e[k] = {v.hits + it->second.hits, std::max(v.len, it->second.len)};
  }
  return out;
}

RLIST Or(const RLIST& a, const RLIST& b, int level) {
  RLIST out = Reduce(a, level);
  for (auto& [k, v] : Reduce(b, level).e) {
    auto it = out.e.find(k);
    if (it == out.e.end())
      out.e[k] = v;
    else
      it->second = {it->second.hits + v.hits, std::max(it->second.len, v.len)};
  }
  return out;
}

// A key found on both sides disappears with its hits; what remains keeps the count of the one side
// that had it.
RLIST Xor(const RLIST& a, const RLIST& b, int level) {
  RLIST ra = Reduce(a, level), rb = Reduce(b, level), out;
  out.level = level;
  for (auto& [k, v] : ra.e)
    if (!rb.e.count(k)) out.e[k] = v;
  for (auto& [k, v] : rb.e)
    if (!ra.e.count(k)) out.e[k] = v;
  return out;
}

// The right side only removes keys. Its hits are never subtracted, so a left entry that stays
// keeps its full count.
RLIST Sub(const RLIST& a, const RLIST& b, int level) {
  RLIST ra = Reduce(a, level), rb = Reduce(b, level), out;
  out.level = level;
  for (auto& [k, v] : ra.e)
    if (!rb.e.count(k)) out.e[k] = v;
  return out;
}

// A left entry stays when the first right entry of its document and field
// at or after the window's start lies within it; it adds that entry's hits.
RLIST Proximity(const RLIST& a, const RLIST& b, long long d, bool near, int level) {
  // NEAR looks both ways, so the sign of the distance has no meaning there. For PRE it is kept,
  // and a negative distance shortens the window.
  if (near && d < 0) d = -d;
  RLIST kept;
  kept.level = TEXTLEVEL_POS;
  for (auto& [k, v] : a.e) {
    // For a left entry at 20 with length 4 and distance 6, PRE looks at 20 to 30 and NEAR at 10 to
    // 30. The sums are signed 64-bit, since the start can fall below 0.
    long long start = (long long)k.pos - (near ? (long long)v.len + d : 0);
    long long end = (long long)k.pos + v.len + d;
    // The start is raised to 0 before it becomes an unsigned position. If the first entry found
    // lies beyond the end, the later ones do too, so one look is enough.
    auto it = b.e.lower_bound(KEY{k.doc, k.field, (DWORD)std::max<long long>(start, 0)});
    if (it != b.e.end() && it->first.doc == k.doc && it->first.field == k.field && (long long)it->first.pos <= end)
      kept.e[k] = {v.hits + it->second.hits, v.len};
  }
  // The comparison needs positions, so the coarser level is applied only to the finished list.
  return level == TEXTLEVEL_POS ? kept : Reduce(kept, level);
}

// Adds up the hits of all fields and positions of a document; the map puts the documents in
// ascending order.
PAIRS ToPairs(const RLIST& l) {
  std::map<DWORD, LONG> docs;
  for (auto& [k, v] : l.e) docs[k.doc] += (LONG)v.hits;
  PAIRS out;
  for (auto& [d, h] : docs) out.push_back({(LONG)d, h});
  return out;
}

// ---- terms of the model ----------------------------------------------------------

struct RSUB {
  // One piece of a term, at a byte offset from the term's start. With found false no document can
  // hold the term. A nonzero group marks a piece that follows a '*' and so need not stand at its
  // exact offset; Search splits there.
  std::string text;
  bool found;
  int offset;
  int group;
};
struct RTERM {
  std::vector<RSUB> subs;
  std::vector<int> fields;
  // The end of the piece that reaches farthest: pieces of 4 bytes at offsets 0 and 4 give 8. Stop
  // words at the end are no longer among the pieces and do not count.
  int Length() const {
    int n = 0;
    for (const RSUB& s : subs) n = std::max(n, s.offset + (int)s.text.size());
    return n;
  }
};

// Copies of the parser's items, so that the model's changes stay its own.
struct RPIECE {
  // With wild equal to 1 the text is a pattern; other values are read as plain text. A nonzero
  // groupEnd closes one value of a field condition, so a list of values can be taken apart again.
  std::string text;
  int wild;
  int groupEnd;
};
// One item of the parsed expression. The flag word decides which members mean something: those up
// to pieces for a word, code and its followers for an operator; level and fields are filled for
// both.
struct RITEM {
  bool word;
  int kind, compare, negate, pattern, level;
  std::vector<int> fields;
  std::vector<RPIECE> pieces;
  int code, qualifier, distance, noField;
  // The level the operands must have before the operator can be applied: positions for PRE and
  // NEAR, fields for an AND within one field. It is never coarser than the level of the result,
  // since lost detail cannot be restored.
  int NeedLevel() const {
    if (code == TEXTOP_PRE || code == TEXTOP_NEAR) return TEXTLEVEL_POS;
    int need = (code == TEXTOP_AND && qualifier == TEXTQUAL_SAMEFIELD) ? TEXTLEVEL_FIELD : TEXTLEVEL_DOC;
    return std::max(need, level);
  }
  // The distance does not count, so "a PRE/N=2 b PRE/N=5 c" is gathered in one node, which keeps
  // both distances.
  bool Equal(const RITEM& o) const { return code == o.code && qualifier == o.qualifier; }
};

struct ROPERAND;
// A gathered chain of one operator, not yet evaluated. Plain words wait in words, finished
// operands in lists. For PRE and NEAR, distances[i - 1] belongs between words[i - 1] and words[i].
struct RNODE {
  const RITEM* op;
  std::vector<const RITEM*> words;
  std::vector<RLIST> lists;
  std::vector<int> distances;
};
struct ROPERAND {
  int kind;  // 1 word, 8 list, 4 node
  const RITEM* word = nullptr;
  RLIST list;
  std::shared_ptr<RNODE> node;
};

// Thrown wherever the rules refuse an expression. Run turns it into an empty optional, and Compare
// then expects the executor to fail with TEXTERR_EXPRESSION.
struct FAILED {};

// Evaluates the items in postfix order on a stack. Words and chains of one operator are held back
// as long as possible, because a batch counts hits by other rules than a combination of finished
// lists. One object serves one query: reported grows and is not cleared.
class CModelSearch {
 public:
  CModelSearch(const MODEL& m, CTextIndexCore& core, const std::set<DWORD>* restriction)
      : m_model(m), m_seg(&core, m.info), m_restriction(restriction) {}

  // Filled while words are expanded, once per occurrence in the query and in order of evaluation.
  // Compare sorts both sides, so that order does not matter.
  std::vector<std::string> reported;

  // The result, or nothing when the search fails (as the executor must).
  std::optional<PAIRS> Run(const std::vector<RITEM>& items) {
    try {
      // A lone item takes its own path with other rules: Single accepts a negation at every level,
      // where PushWord fails unless the level is the document.
      if (items.size() == 1) return Single(items[0]);
      std::vector<ROPERAND> stack;
      for (const RITEM& it : items) {
        if (it.word)
          PushWord(stack, it);
        else if (it.code == TEXTOP_SUB || it.code == TEXTOP_PRE || it.code == TEXTOP_NEAR)
          ApplyPair(stack, it);
        else if (it.code == TEXTOP_NOT)
          ApplyNot(stack, it);
        else
          ApplyOperator(stack, it);
      }
      // Operands left without an operator, or no items at all, count as a failure.
      if (stack.size() != 1) throw FAILED();
      ROPERAND top = stack.back();
      // The operand on top may still be an unevaluated word or node, so its level comes from the
      // word, the list or the operator that will produce it.
      int level = top.kind == 4 ? top.node->op->level : top.kind == 8 ? top.list.level : top.word->level;
      return ToPairs(Operand(top, level));
    } catch (const FAILED&) {
      return std::nullopt;
    }
  }

 private:
  const MODEL& m_model;
  CTextSegmenter m_seg;
  const std::set<DWORD>* m_restriction;

  bool InRestriction(DWORD doc) const { return !m_restriction || m_restriction->count(doc); }
  // Counts through every number from the first to the last document, holes without a record
  // included. A lastDoc of 0 gives the empty set.
  std::set<DWORD> Range() const {
    std::set<DWORD> all;
    const TEXT_INDEX_INFO& i = m_model.info;
    if (i.lastDoc >= i.firstDoc && i.lastDoc > 0)
      for (DWORD d = i.firstDoc; d <= i.lastDoc; d++) all.insert(d);
    return all;
  }
  // One hit per document, with field and position 0 whatever the level says.
  RLIST Docs(const std::set<DWORD>& docs, int level) const {
    RLIST l;
    l.level = level;
    for (DWORD d : docs) l.e[{d, 0, 0}] = {1, 0};
    return l;
  }
  // Everything in Range that the list lacks, within the restriction. Its hit counts do not carry
  // over: each document gets 1.
  RLIST Complement(const RLIST& l) const {
    std::set<DWORD> have, out;
    for (auto& [k, v] : l.e) have.insert(k.doc);
    for (DWORD d : Range())
      if (!have.count(d) && InRestriction(d)) out.insert(d);
    return Docs(out, TEXTLEVEL_DOC);
  }
  // A complement can name documents only, not fields or positions, so any finer level makes the
  // search fail.
  RLIST Negated(const RLIST& l, int level) const {
    if (level != TEXTLEVEL_DOC) throw FAILED();
    return Complement(l);
  }

  // -- words into terms, as the search expands them
  std::string Joined(const RITEM& w) const {
    std::string s;
    for (const RPIECE& p : w.pieces) s += p.text;
    return s;
  }
  void Report(const TEXT_TERM& t) { reported.push_back(std::string((const char*)t.text, t.length)); }
  // Cuts the word in the segmenter's indexing mode, so it falls into the same kind of terms as the
  // texts did. Offsets keep the room of dropped stop words: in "alpha,beta" the second piece is at
  // 6, and only texts with that gap match.
  RTERM Expand(const RITEM& w) {
    RTERM term;
    std::string text = Joined(w);
    EXPECT_TRUE(m_seg.StartText(text.data(), (int)text.size()));
    TEXT_TERM t;
    for (;;) {
      bool more = m_seg.NextTerm(t);
      // A piece can arrive although NextTerm returned false, namely when notFound is set. Only
      // false without notFound is the end.
      if (!more && !t.notFound) break;
      std::string s((const char*)t.text, t.length);
      // Tested before notFound, so a stop word is reported and skipped rather than emptying the
      // term when the index does not know it.
      if (m_model.IsStop(s)) {
        Report(t);
        continue;
      }
      // One unknown piece makes the whole term empty, and the rest is not cut, so later stop words
      // are not reported. Batch passes over such a term as it does over one made of stop words
      // alone.
      if (t.notFound) return RTERM{{}, w.fields};
      term.subs.push_back({s, true, (int)t.position, 0});
    }
    term.fields = w.fields;
    return term;
  }
  // Like Expand, but for the plain text beside wildcards: an unknown piece stays with found false,
  // and HasAll then rejects every document.
  std::vector<RSUB> ExpandText(const std::string& text) {
    std::vector<RSUB> out;
    EXPECT_TRUE(m_seg.StartText(text.data(), (int)text.size()));
    TEXT_TERM t;
    for (;;) {
      bool more = m_seg.NextTerm(t);
      if (!more && !t.notFound) break;
      std::string s((const char*)t.text, t.length);
      if (m_model.IsStop(s)) {
        Report(t);
        continue;
      }
      out.push_back({s, !t.notFound, (int)t.position, 0});
    }
    return out;
  }

  // -- one term over the texts
  bool Allowed(const RTERM& t, WORD field) const {
    // An empty list admits all fields. Otherwise the numbers must be in ascending order for the
    // bisection.
    return t.fields.empty() || std::binary_search(t.fields.begin(), t.fields.end(), (int)field);
  }
  const std::vector<OCC>* Hits(const std::string& w, DWORD doc) const {
    auto it = m_model.occ.find(w);
    if (it == m_model.occ.end()) return nullptr;
    auto jt = it->second.find(doc);
    return jt == it->second.end() ? nullptr : &jt->second;
  }
  // Asks only whether each piece occurs somewhere in the document. Fields and offsets are left to
  // Collect, so a document that passes may still have no hit.
  bool HasAll(const RTERM& t, DWORD doc) const {
    for (const RSUB& s : t.subs)
      if (!s.found || !Hits(s.text, doc)) return false;
    return true;
  }
  // The places where every piece stands at its offset, in allowed fields.
  std::vector<OCC> Collect(const RTERM& t, DWORD doc) const {
    std::vector<OCC> out;
    if (t.subs.empty() || !HasAll(t, doc)) return out;
    const RSUB& s0 = t.subs[0];
    for (const OCC& h : *Hits(s0.text, doc)) {
      // Goes back from the piece to the start of the term. With "the alpha" the first remaining
      // piece has offset 4: a hit at 10 means a start at 6, while one at 2 would start before the
      // text and is dropped.
      long long p = (long long)h.pos - s0.offset;
      if (p < 0 || !Allowed(t, h.field)) continue;
      bool all = true;
      for (size_t i = 1; i < t.subs.size() && all; i++) {
        // The pointer can be used without a test, since HasAll has found hits for every piece in
        // this document.
        const std::vector<OCC>& hs = *Hits(t.subs[i].text, doc);
        all = std::binary_search(hs.begin(), hs.end(), OCC{h.field, (DWORD)(p + t.subs[i].offset)});
      }
      if (all) out.push_back({h.field, (DWORD)p});
    }
    return out;
  }
  // Begins with the documents of the very first piece and keeps those that hold every piece of
  // every term. That suits operators needing all terms; OR, SUB and XOR search term by term
  // instead.
  std::set<DWORD> Candidates(const std::vector<const RTERM*>& terms) const {
    std::set<DWORD> out;
    if (terms.empty() || terms[0]->subs.empty()) return out;
    auto it = m_model.occ.find(terms[0]->subs[0].text);
    if (it == m_model.occ.end()) return out;
    for (auto& [doc, hits] : it->second) {
      bool all = InRestriction(doc);
      for (const RTERM* t : terms) all = all && HasAll(*t, doc);
      if (all) out.insert(doc);
    }
    return out;
  }
  // At document level the hits become one entry with their number. At field level the positions
  // fall together and are counted; at position level each hit has its own key. No hits means no
  // entry, so an empty result never marks a document as found.
  static void AppendHits(RLIST& l, DWORD doc, const std::vector<OCC>& hits, int level, int length) {
    if (hits.empty()) return;
    if (level == TEXTLEVEL_DOC) {
      l.e[{doc, 0, 0}] = {(DWORD)hits.size(), 0};
      return;
    }
    for (const OCC& h : hits) {
      KEY k{doc, h.field, level == TEXTLEVEL_POS ? h.pos : 0};
      VAL& v = l.e.try_emplace(k, VAL{0, (DWORD)std::min(length, 0xFFFF)}).first->second;
      v.hits++;
    }
  }
  RLIST Search(const RTERM& t, int level) const {
    RLIST l;
    l.level = level;
    if (t.subs.empty()) return l;
    int groups = 0;
    for (size_t k = 0; k < t.subs.size(); k++)
      if (k == 0 || t.subs[k].group) groups++;
    // A term with group marks is cut into parts, each with offsets from its own start, and
    // searched like a PRE chain with distance 10. The pointers are taken after parts is complete,
    // because growing the vector would move its elements.
    if (groups > 1) {
      std::vector<RTERM> parts;
      int base = 0;
      for (size_t k = 0; k < t.subs.size(); k++) {
        if (k == 0 || t.subs[k].group) {
          parts.push_back(RTERM{{}, t.fields});
          base = t.subs[k].offset;
        }
        parts.back().subs.push_back({t.subs[k].text, t.subs[k].found, t.subs[k].offset - base, 0});
      }
      std::vector<const RTERM*> ptrs;
      for (const RTERM& p : parts) ptrs.push_back(&p);
      return ProximityTerms(ptrs, std::vector<int>(parts.size() - 1, 10), false, level);
    }
    // The short path: a term of one piece without a field limit counts 1 per document, however
    // often it occurs. Three hits of "alpha" give 1 here, but "alpha/FLD=2" takes the path below
    // and counts every hit in that field.
    if (t.subs.size() == 1 && level == TEXTLEVEL_DOC && t.fields.empty()) {
      if (!t.subs[0].found) return l;
      auto it = m_model.occ.find(t.subs[0].text);
      if (it != m_model.occ.end())
        for (auto& [doc, hits] : it->second)
          if (InRestriction(doc)) l.e[{doc, 0, 0}] = {1, 0};
      return l;
    }
    for (DWORD doc : Candidates({&t})) AppendHits(l, doc, Collect(t, doc), level, t.Length());
    return l;
  }

  // -- several terms under one operator
  RLIST AndTerms(const std::vector<const RTERM*>& terms, const RITEM& op) const {
    int level = op.level;
    bool same = op.qualifier == TEXTQUAL_SAMEFIELD;
    // Where neither places nor fields matter, a term of one piece is worth 1 for being present,
    // and Candidates has checked that already. Three such words give a total of 3. Terms of
    // several pieces still need Collect.
    bool countOnly = level == TEXTLEVEL_DOC && !same;
    for (const RTERM* t : terms) countOnly = countOnly && t->fields.empty();
    RLIST l;
    l.level = level;
    for (DWORD doc : Candidates(terms)) {
      std::vector<OCC> hits;
      int length = 0;
      DWORD total;
      bool ok = true;
      if (countOnly && terms[0]->subs.size() == 1) {
        total = 1;
      } else {
        hits = Collect(*terms[0], doc);
        if (hits.empty()) continue;
        length = terms[0]->Length();
        total = (DWORD)hits.size();
      }
      for (size_t i = 1; i < terms.size() && ok; i++) {
        const RTERM& t = *terms[i];
        if (countOnly && t.subs.size() == 1) {
          total++;
        } else if (same) {
          // The hits are always those of the first term, narrowed to fields the other one also
          // reaches, and the survivors are added. With 2 hits in field 1 and 1 in field 2, against
          // a term in field 2 only, the total is 3 + 1 = 4.
          std::vector<OCC> other = Collect(t, doc), kept;
          for (const OCC& h : hits)
            if (std::any_of(other.begin(), other.end(), [&](const OCC& o) { return o.field == h.field; }))
              kept.push_back(h);
          hits = kept;
          ok = !hits.empty();
          total += (DWORD)hits.size();
        } else {
          // Without the same-field rule the last term's hits replace the earlier ones. At the
          // finer levels the list therefore shows the places of the last term, while the total
          // still covers all of them.
          hits = Collect(t, doc);
          ok = !hits.empty();
          length = t.Length();
          total += (DWORD)hits.size();
        }
      }
      if (!ok) continue;
      if (level == TEXTLEVEL_DOC)
        l.e[{doc, 0, 0}] = {total, 0};
      else
        AppendHits(l, doc, hits, level, length);
    }
    return l;
  }
  // Walks the chain from left to right: the hits of the next term that lie close to a surviving
  // hit become the left side for the one after. The result holds the places of the last term,
  // unlike Proximity, which keeps the left entries. One distance per gap must be given.
  RLIST ProximityTerms(const std::vector<const RTERM*>& terms, const std::vector<int>& distances, bool near,
                       int level) const {
    RLIST l;
    l.level = level;
    for (DWORD doc : Candidates(terms)) {
      std::vector<OCC> a = Collect(*terms[0], doc);
      int length = terms[0]->Length();
      for (size_t i = 1; i < terms.size() && !a.empty(); i++) {
        std::vector<OCC> b = Collect(*terms[i], doc), kept;
        long long d = distances[i - 1];
        if (near && d < 0) d = -d;
        // Distance is measured from the end of the left term. With length 5 and distance 3, the
        // right term may start 0 to 8 bytes after the left start for PRE, and up to 8 on either
        // side for NEAR.
        long long reach = length + d;
        for (const OCC& h : b) {
          bool keep = std::any_of(a.begin(), a.end(), [&](const OCC& x) {
            long long diff = (long long)h.pos - x.pos;
            return x.field == h.field && (near ? (diff <= reach && -diff <= reach) : (diff >= 0 && diff <= reach));
          });
          if (keep) kept.push_back(h);
        }
        a = kept;
        length = terms[i]->Length();
      }
      if (a.empty()) continue;
      if (level == TEXTLEVEL_DOC)
        l.e[{doc, 0, 0}] = {(DWORD)a.size(), 0};
      else
        AppendHits(l, doc, a, level, length);
    }
    return l;
  }
  RLIST OrTerms(const std::vector<const RTERM*>& terms, int level) const {
    RLIST l = Search(*terms[0], level);
    for (size_t i = 1; i < terms.size(); i++) l = Or(l, Search(*terms[i], level), level);
    // Whatever the terms contributed, a document counts 1 at this level. Only the finer levels
    // keep the sums.
    if (level == TEXTLEVEL_DOC)
      for (auto& [k, v] : l.e) v.hits = 1;
    return l;
  }
  RLIST SubTerms(const std::vector<const RTERM*>& terms, int level) const {
    RLIST l = Search(*terms[0], level);
    for (size_t i = 1; i < terms.size(); i++) l = Sub(l, Search(*terms[i], level), level);
    if (level == TEXTLEVEL_DOC)
      for (auto& [k, v] : l.e) v.hits = 1;
    return l;
  }
  // At document level each term toggles its documents, so those matched by an odd number of terms
  // remain, with 1 hit each. A document in three of three terms stays, one in two of them goes.
  RLIST XorTerms(const std::vector<const RTERM*>& terms, int level) const {
    if (level != TEXTLEVEL_DOC) {
      RLIST l = Search(*terms[0], level);
      for (size_t i = 1; i < terms.size(); i++) l = Xor(l, Search(*terms[i], level), level);
      return l;
    }
    std::set<DWORD> odd;
    for (const RTERM* t : terms)
      for (auto& [k, v] : Search(*t, TEXTLEVEL_DOC).e)
        if (!odd.erase(k.doc)) odd.insert(k.doc);
    return Docs(odd, TEXTLEVEL_DOC);
  }

  // -- field terms over the values
  static std::string FieldValue(const RITEM& w, size_t& i) {
    // Joins pieces up to and including the next groupEnd and leaves i behind it, so repeated calls
    // deliver the values of "tag1,tag5" one by one. Each call made with pieces left moves i
    // forward, which ends the loop in FieldTerm.
    std::string v;
    for (; i < w.pieces.size(); i++) {
      v += w.pieces[i].text;
      if (w.pieces[i].groupEnd) {
        i++;
        break;
      }
    }
    return Lower(v);
  }
  // Looks for the first wildcard, stepping over both bytes of an ideograph, because '~' (0x7E) can
  // also be a GBK trail byte. Without one, the word must equal the pattern.
  static bool DictMatch(const std::string& word, const std::string& pattern) {
    size_t k = std::string::npos;
    for (size_t i = 0; i < pattern.size(); i++) {
      if ((BYTE)pattern[i] >= 0x80 && i + 1 < pattern.size()) {
        i++;
        continue;
      }
      if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '~') {
        k = i;
        break;
      }
    }
    if (k == std::string::npos) return word == pattern;
    // A range in byte order with both ends included: "ab~b" takes "abc", "abd" and "alpha", but
    // not "beta", which sorts after "b".
    if (pattern[k] == '~') return word >= pattern.substr(0, k) && word <= pattern.substr(k + 1);
    return word.compare(0, k, pattern, 0, k) == 0 && word.size() >= k && MatchWordPattern(word.c_str(), pattern.c_str());
  }
  RLIST FieldTerm(const RITEM& w) const {
    std::set<DWORD> docs;
    auto fit = m_model.values.find(w.fields.at(0));
    static const std::map<std::string, std::set<DWORD>> none;
    const auto& values = fit == m_model.values.end() ? none : fit->second;
    auto mark = [&]() {
      for (size_t i = 0; i < w.pieces.size();) {
        size_t from = i;
        std::string v = FieldValue(w, i);
        bool pattern = false;
        for (size_t k = from; k < i; k++) pattern = pattern || w.pieces[k].wild == 1;
        for (auto& [value, ds] : values)
          if (pattern ? DictMatch(value, v) : value == v) docs.insert(ds.begin(), ds.end());
      }
    };
    // Equality and inequality consider every value of the list, and one match is enough. The
    // ordering comparisons below read the first value only.
    if (w.compare == FIELDCMP_EQ || w.compare == FIELDCMP_NE) {
      mark();
    } else {
      size_t i = 0;
      std::string v = FieldValue(w, i);
      for (auto& [value, ds] : values) {
        // Compares the lowered bytes, so "类cq" is greater than "类c" and less than "类d". A document
        // with several values is taken if one of them fits.
        int c = value.compare(v);
        bool take = w.compare == FIELDCMP_GT ? c > 0 : w.compare == FIELDCMP_GE ? c >= 0 : w.compare == FIELDCMP_LT ? c < 0 : c <= 0;
        if (take) docs.insert(ds.begin(), ds.end());
      }
    }
    // A negated inequality is an equality again. The inversion runs over Range, so "<>" also
    // returns documents without any value in the field.
    bool invert = (w.compare == FIELDCMP_NE) != (w.negate != 0);
    std::set<DWORD> out;
    for (DWORD d : Range())
      if ((docs.count(d) > 0) != invert && InRestriction(d)) out.insert(d);
    return Docs(out, w.level);
  }

  // -- pattern terms
  bool IsPattern(RITEM& w) const {
    // May change the item, so both callers pass their own copy. In bigram mode a lone ideograph of
    // 2 bytes becomes a pattern: "中" turns into "中*" and so reaches the bigrams that begin with
    // it, not just the places where it was indexed alone.
    if (w.pattern) return true;
    if (!m_model.info.ideographBigrams || w.pieces.size() != 1 || w.pieces[0].text.size() != 2) return false;
    int len;
    if (GetCharClass((const BYTE*)w.pieces[0].text.data(), 2, len) != CHARCLASS_IDEOGRAPH) return false;
    w.pieces[0].text += '*';
    w.pieces[0].wild = 1;
    w.pattern = 1;
    return true;
  }
  struct PART {
    std::string text;
    int cls;
    bool wild;
  };
  std::vector<PART> Split(const std::string& text) {
    // Query mode reports wildcards as runs of their own, which the grouping below needs.
    EXPECT_TRUE(m_seg.StartQuery(text.data(), (int)text.size()));
    std::vector<TEXT_RUN> runs(m_seg.GetRuns(), m_seg.GetRuns() + m_seg.GetRunCount());
    std::vector<PART> parts;
    // The end of a run is its last byte, not the one after it: start 2 and end 5 are 4 bytes.
    auto sub = [&](LONG a, LONG b) { return text.substr((size_t)a, (size_t)(b + 1 - a)); };
    // Two runs always form one wildcard part, whichever comes first, and the part takes the class
    // of the run that is not a wildcard.
    if (runs.size() == 2) {
      parts.push_back({sub(runs[0].start, runs[1].end),
                       runs[0].charClass != CHARCLASS_WILDCARD ? runs[0].charClass : runs[1].charClass, true});
      return parts;
    }
    struct OPEN {
      LONG start, end;
      int cls;
      bool onlyWild, wild;
    };
    std::optional<OPEN> cur;
    for (const TEXT_RUN& r : runs) {
      // A wildcard joins the part before it, and a part made of wildcards alone takes the class of
      // the next run. The runs "ab", "*", "中" give "ab*" as a pattern and "中" as plain text.
      if (cur && (r.charClass == CHARCLASS_WILDCARD || cur->onlyWild || r.charClass == cur->cls)) {
        cur->end = r.end;
        if (r.charClass == CHARCLASS_WILDCARD) {
          cur->wild = true;
        } else if (cur->onlyWild) {
          cur->onlyWild = false;
          cur->cls = r.charClass;
        }
        continue;
      }
      if (cur) parts.push_back({sub(cur->start, cur->end), cur->cls, cur->wild});
      bool w = r.charClass == CHARCLASS_WILDCARD;
      cur = OPEN{r.start, r.end, r.charClass, w, w};
    }
    // A part that still consists of wildcards alone at the end is dropped, so it puts no demand on
    // the text.
    if (cur && !cur->onlyWild) parts.push_back({sub(cur->start, cur->end), cur->cls, cur->wild});
    return parts;
  }
  // One way to fill a wildcard part: its pieces, and the number of bytes it covers, which decides
  // where the following text must stand.
  struct CHOICE {
    std::vector<RSUB> subs;
    int length;
  };
  // First tries the term tables: each matching word is a choice of its own with its own length. If
  // none matches, the text between the wildcards is cut into pieces to be looked for near one
  // another.
  std::vector<CHOICE> Choices(const PART& part) {
    std::string text = Lower(part.text);
    std::vector<CHOICE> out;
    const std::set<std::string>* table = part.cls == CHARCLASS_IDEOGRAPH ? &m_model.wordTable
                                         : (part.cls == CHARCLASS_ALNUM || part.cls == CHARCLASS_FULLALNUM)
                                             ? &m_model.tokenTable
                                             : nullptr;
    if (table)
      for (const std::string& w : *table)
        if (DictMatch(w, text)) out.push_back({{{w, true, 0, 0}}, (int)w.size()});
    if (!out.empty()) return out;
    // With '?' in a part of letters or digits there is no such second attempt. The empty answer
    // makes Pattern find nothing.
    if ((part.cls == CHARCLASS_ALNUM || part.cls == CHARCLASS_FULLALNUM) && text.find('?') != std::string::npos)
      return out;
    CHOICE c{{}, 0};
    EXPECT_TRUE(m_seg.StartQuery(text.data(), (int)text.size()));
    TEXT_TERM t;
    int pending = 0;
    for (;;) {
      bool more = m_seg.NextTerm(t);
      if (!more && !t.notFound) break;
      // Measured before wildcards and stop words are skipped, so that their bytes still count in
      // the offset of what follows.
      c.length = std::max(c.length, (int)(t.position + t.length));
      std::string s((const char*)t.text, t.length);
      if (t.kind == TERMKIND_WILDCARD) {
        // After '*' the next piece opens a new group, which Search places by distance. A '?' sets
        // no mark, so the next piece must stand at its exact offset, with the byte of the '?' left
        // open; '~' withdraws a pending mark.
        if (s == "*") pending = 1;
        if (s == "~") pending = 0;
        continue;
      }
      if (m_model.IsStop(s)) {
        Report(t);
        continue;
      }
      c.subs.push_back({s, !t.notFound, (int)t.position, pending});
      pending = 0;
    }
    out.push_back(c);
    return out;
  }
  // Builds every combination of choices as an alternative term: a part with 3 choices followed by
  // one with 4 gives 12. Each alternative has its own running offset, because the words chosen
  // differ in length.
  RLIST Pattern(const RITEM& w, int level) {
    struct ALT {
      std::vector<RSUB> subs;
      int offset;
    };
    std::vector<ALT> alts(1, ALT{{}, 0});
    auto append = [](ALT& a, const std::vector<RSUB>& subs) {
      for (RSUB s : subs) {
        s.offset += a.offset;
        a.subs.push_back(s);
      }
    };
    for (const RPIECE& p : w.pieces) {
      if (p.wild != 1) {
        std::vector<RSUB> subs = ExpandText(p.text);
        for (ALT& a : alts) {
          append(a, subs);
          a.offset += (int)p.text.size();
        }
        continue;
      }
      for (const PART& part : Split(p.text)) {
        if (!part.wild) {
          std::vector<RSUB> subs = ExpandText(part.text);
          for (ALT& a : alts) {
            append(a, subs);
            a.offset += (int)part.text.size();
          }
          continue;
        }
        std::vector<CHOICE> choices = Choices(part);
        // A part that nothing can fill rules out the whole pattern.
        if (choices.empty()) return RLIST{level, {}};
        std::vector<ALT> grown;
        for (const ALT& a : alts)
          for (const CHOICE& c : choices) {
            ALT b = a;
            append(b, c.subs);
            // The text after the wildcard must follow directly on the word actually chosen, so its
            // length counts here, not that of the pattern.
            b.offset += c.length;
            grown.push_back(b);
          }
        alts = grown;
      }
    }
    std::vector<RTERM> terms;
    for (const ALT& a : alts) terms.push_back(RTERM{a.subs, w.fields});
    // The count depends on this branch: one alternative is searched as an ordinary term and may
    // have several hits per document, while OrTerms sets them to 1 at document level.
    if (terms.size() == 1) return Search(terms[0], level);
    std::vector<const RTERM*> ptrs;
    for (const RTERM& t : terms) ptrs.push_back(&t);
    return OrTerms(ptrs, level);
  }

  // -- the executor's rules
  RLIST Word(const RITEM& w, int level) {
    if (w.kind == WORDMATCH_NONE) return RLIST{level, {}};
    return Search(Expand(w), level);
  }
  std::optional<PAIRS> Single(RITEM w) {
    if (w.kind == WORDMATCH_FIELD) return ToPairs(FieldTerm(w));
    if (w.kind == WORDMATCH_NONE) return PAIRS{};
    RLIST l = m_model.info.oneLetterPerTerm != 1 && IsPattern(w) ? Pattern(w, w.level) : Word(w, w.level);
    // Unlike on the stack, the complement is formed at any level here.
    return ToPairs(w.negate ? Complement(l) : l);
  }
  // Field conditions, patterns and negated words are evaluated at once and go on the stack as
  // lists. Plain words are only noted, so that an operator can take several of them in one batch.
  void PushWord(std::vector<ROPERAND>& stack, RITEM w) {
    ROPERAND o;
    o.kind = 8;
    if (w.kind == WORDMATCH_FIELD) {
      o.list = FieldTerm(w);
    } else if (w.kind == WORDMATCH_NONE) {
      o.list = RLIST{w.level, {}};
    } else if (IsPattern(w)) {
      o.list = Pattern(w, w.level);
      if (w.negate) o.list = Negated(o.list, w.level);
    } else if (w.negate) {
      if (w.level != TEXTLEVEL_DOC) throw FAILED();
      o.list = Negated(Word(w, TEXTLEVEL_DOC), TEXTLEVEL_DOC);
    } else {
      o.kind = 1;
      // The pointer is kept in operands and nodes until the end of the search. A std::list does
      // not move its elements when it grows, which is what keeps the pointer valid.
      o.word = &*m_keep.insert(m_keep.end(), w);
    }
    stack.push_back(o);
  }
  // Only a plain word follows the level asked for. A finished list keeps its own, and a node is
  // evaluated at the level of its operator.
  RLIST Operand(const ROPERAND& o, int level) {
    if (o.kind == 8) return o.list;
    if (o.kind == 1) return Word(*o.word, level);
    return Group(*o.node);
  }
  // Gathers instead of evaluating. For "a AND b AND c" the first operator makes the node {a, b};
  // the second takes c from the stack, meets that node with an equal operator and extends it to
  // {a, b, c}, one batch for Group.
  void ApplyOperator(std::vector<ROPERAND>& stack, const RITEM& op) {
    int operands = op.code == TEXTOP_NOT ? 1 : 2;
    if ((int)stack.size() < operands) throw FAILED();
    auto node = std::make_shared<RNODE>();
    node->op = &op;
    if (op.code == TEXTOP_PRE || op.code == TEXTOP_NEAR) node->distances.push_back(op.distance);
    for (int k = 0; k < operands; k++) {
      ROPERAND x = stack.back();
      stack.pop_back();
      // What has been collected so far stands to the right of the node just popped, so it is
      // appended there. The popped node, with its own operator item and level, becomes the one in
      // use.
      if (x.kind == 4 && x.node->op->Equal(op)) {
        x.node->words.insert(x.node->words.end(), node->words.begin(), node->words.end());
        x.node->lists.insert(x.node->lists.end(), node->lists.begin(), node->lists.end());
        if (x.node->op->code == TEXTOP_PRE || x.node->op->code == TEXTOP_NEAR)
          x.node->distances.insert(x.node->distances.end(), node->distances.begin(), node->distances.end());
        node = x.node;
        continue;
      }
      // A node of another operator cannot be merged and is evaluated now; it continues as a list.
      if (x.kind == 4) {
        x.list = Group(*x.node);
        x.kind = 8;
      }
      // The right operand is popped first, so inserting at the front restores the order of the
      // query.
      if (x.kind == 1) node->words.insert(node->words.begin(), x.word);
      if (x.kind == 8) node->lists.insert(node->lists.begin(), x.list);
    }
    ROPERAND o;
    o.kind = 4;
    o.node = node;
    stack.push_back(o);
  }
  void ApplyNot(std::vector<ROPERAND>& stack, const RITEM& op) {
    if (stack.empty() || op.level != TEXTLEVEL_DOC) throw FAILED();
    ROPERAND x = stack.back();
    stack.pop_back();
    ROPERAND o;
    o.kind = 8;
    o.list = Negated(Operand(x, TEXTLEVEL_DOC), TEXTLEVEL_DOC);
    stack.push_back(o);
  }
  // Order matters for SUB, PRE and NEAR, so a chain may grow only to the right: the right side is
  // a plain word, the left a word or a node of the same operator. In "a SUB (b SUB c)" the right
  // side is a node and is evaluated by itself.
  void ApplyPair(std::vector<ROPERAND>& stack, const RITEM& op) {
    if (stack.size() < 2) throw FAILED();
    // References into the stack, valid only until the first pop_back below; that is why the
    // operands are copied out afterwards.
    const ROPERAND& right = stack[stack.size() - 1];
    const ROPERAND& left = stack[stack.size() - 2];
    if (right.kind == 1 && (left.kind == 1 || (left.kind == 4 && left.node->op->Equal(op))))
      return ApplyOperator(stack, op);
    int need = op.NeedLevel();
    ROPERAND r = stack.back();
    stack.pop_back();
    RLIST rl = Operand(r, need);
    ROPERAND l = stack.back();
    stack.pop_back();
    RLIST ll = Operand(l, need);
    ROPERAND o;
    o.kind = 8;
    if (op.code == TEXTOP_SUB)
      o.list = Sub(ll, rl, op.level);
    else
      o.list = Proximity(ll, rl, op.distance, op.code == TEXTOP_NEAR, op.level);
    stack.push_back(o);
  }
  // Only the operators whose operands may be reordered arrive here. ApplyPair keeps lists out of
  // the nodes of the others, so these hold words alone.
  RLIST Combine(const RLIST& a, const RLIST& b, int code, int level) const {
    if (code == TEXTOP_AND) return And(a, b, level);
    if (code == TEXTOP_OR) return Or(a, b, level);
    if (code == TEXTOP_XOR) return Xor(a, b, level);
    throw FAILED();
  }
  // Folds the finished lists first, then evaluates the words as one batch, and joins the two last.
  // Words and lists are thereby regrouped, which changes no set of documents for AND, OR and XOR
  // but does affect the hit counts.
  RLIST Group(RNODE& node) {
    const RITEM& op = *node.op;
    size_t words = node.words.size();
    std::optional<RLIST> folded;
    if (!node.lists.empty()) {
      // With words still to come, the fold must keep the detail the last Combine needs; without
      // any, it is the result and takes the operator's level.
      int level = words == 0 ? op.level : op.NeedLevel();
      folded = node.lists[0];
      for (size_t i = 1; i < node.lists.size(); i++) folded = Combine(*folded, node.lists[i], op.code, level);
    }
    RLIST terms;
    if (words >= 2)
      terms = Batch(node);
    else if (words == 1)
      terms = Word(*node.words[0], folded ? op.NeedLevel() : op.level);
    else
      return *folded;
    if (!folded) return terms;
    return Combine(terms, *folded, op.code, op.level);
  }
  RLIST Batch(const RNODE& node) {
    const RITEM& op = *node.op;
    std::vector<RTERM> terms;
    std::vector<int> distances;
    for (size_t index = 0; index < node.words.size(); index++) {
      RTERM t = Expand(*node.words[index]);
      if (t.subs.empty()) {
        // Nothing can be subtracted from an empty first term, so the result is empty. An empty
        // term elsewhere is merely left out.
        if (op.code == TEXTOP_SUB && index == 0) return RLIST{op.level, {}};
        continue;
      }
      // Takes the distance written directly before this word, even if the word before it was
      // dropped: "alpha PRE/N=2 the PRE/N=5 beta" leaves alpha and beta with distance 5.
      if ((op.code == TEXTOP_PRE || op.code == TEXTOP_NEAR) && !terms.empty())
        distances.push_back(index - 1 < node.distances.size() ? node.distances[index - 1] : TEXT_NO_DISTANCE);
      terms.push_back(t);
    }
    if (terms.empty()) return RLIST{op.level, {}};
    // If one term remains, it follows the rules of a simple search, including its way of counting
    // hits.
    if (terms.size() == 1) return Search(terms[0], op.level);
    std::vector<const RTERM*> ptrs;
    for (const RTERM& t : terms) ptrs.push_back(&t);
    switch (op.code) {
      case TEXTOP_AND:
        return AndTerms(ptrs, op);
      case TEXTOP_OR:
        return OrTerms(ptrs, op.level);
      case TEXTOP_SUB:
        return SubTerms(ptrs, op.level);
      case TEXTOP_XOR:
        return XorTerms(ptrs, op.level);
      default:
        return ProximityTerms(ptrs, distances, op.code == TEXTOP_NEAR, op.level);
    }
  }
  std::list<RITEM> m_keep;  // words on the stack, kept in place
};

// The parser's items as copies; empty when the expression does not parse.
std::optional<std::vector<RITEM>> ParseItems(const std::string& query, const std::vector<TEXT_FIELD_ITEM>& fields,
                                             bool& nothing) {
  CFtrExpParser parser;
  nothing = false;
  if (!parser.Init(query.c_str(), 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND) || !parser.Parse())
    return std::nullopt;
  nothing = !parser.HasTextTerms() && !parser.HasFieldTerms();
  // The list is owned here and freed on return, so all that the model needs is copied out of it in
  // the loop.
  std::unique_ptr<CQueryItemList> items(parser.TakeItems());
  std::vector<RITEM> out;
  for (int i = 0; items->GetAt(i); i++) {
    CQueryItem* q = items->GetAt(i);
    RITEM r{};
    r.level = q->GetLevel();
    const int* f;
    int n = q->GetFields(f);
    r.fields.assign(f, f + n);
    if (q->GetKind() == QITEM_WORD) {
      CWordItem* w = static_cast<CWordItem*>(q);
      r.word = true;
      r.kind = w->GetMatchKind();
      r.compare = w->GetCompare();
      r.negate = w->IsNegated();
      r.pattern = w->IsPattern();
      for (int p = 0; w->GetPieces() && w->GetPieces()->GetAt(p); p++) {
        const TEXT_PIECE* piece = w->GetPieces()->GetAt(p);
        r.pieces.push_back({std::string(piece->text.GetBuffer(), piece->text.GetLength()), piece->wildcard,
                            piece->groupEnd});
      }
    } else {
      COperatorItem* o = static_cast<COperatorItem*>(q);
      r.word = false;
      r.code = o->GetCode();
      r.qualifier = o->GetQualifier();
      r.distance = o->GetDistance();
      r.noField = o->HasNoField();
    }
    out.push_back(r);
  }
  return out;
}

// ---- generated queries -----------------------------------------------------------

struct QUERIES {
  // A reference, not a copy: Compare draws the restrictions from the same generator, so queries
  // and restrictions share one sequence.
  std::mt19937& rng;
  const CORPUS& corpus;
  int Pick(int n) { return (int)(rng() % (unsigned)n); }
  // Cases 7 and 8 call Word again, so a word can collect several qualifiers or negations. With 2
  // chances in 14 of going on, the recursion soon ends. The two numbers without a case give plain
  // vocabulary words, the most frequent kind.
  std::string Word() {
    switch (Pick(14)) {
      case 0:
        return LETTER_WORDS[Pick(10)];
      case 1:  // one ideograph; "中" expands past 500 terms in bigram mode
        return Pick(4) ? corpus.chars[(size_t)Pick(30)] : corpus.lead;
      case 2:
        return corpus.words[(size_t)Pick((int)corpus.words.size())] + corpus.words[(size_t)Pick((int)corpus.words.size())];
      case 3:
        return STOP_WORDS[Pick(3)];
      case 4:
        return "zzq";  // nowhere
      case 5: {  // patterns
        std::string w = corpus.words[(size_t)Pick((int)corpus.words.size())];
        const char* forms[] = {"*", "?", "*?"};
        if (Pick(2)) return w.substr(0, 2) + forms[Pick(3)];
        std::string l = LETTER_WORDS[Pick(10)];
        return Pick(3) ? l.substr(0, 1 + Pick(2)) + forms[Pick(3)] : "ab~b";
      }
      case 6:
        return std::string(LETTER_WORDS[Pick(10)]) + "," + LETTER_WORDS[Pick(10)];
      case 7: {
        std::string w = Word();
        const char* q[] = {"/FLD=title", "/FLD=2", "/FLD=tags", "/FLD=1,2", "/FLD=cat", "/FLD=note"};
        return w + q[Pick(6)];
      }
      case 8:
        return Pick(2) ? "!" + Word() : "!!" + Word();
      case 9: {
        // The values fit what Make writes into the third and fourth fields: "类" with a letter from
        // a to f, perhaps followed by Q, and tag0 to tag11. They cover comparisons, a pattern, a
        // list and mixed case.
        const char* c[] = {"#cat=类a", "#3>=类c", "#3<类b", "#3<>类d", "#3=类*", "#tags=tag3",
                           "#4=tag1,tag5", "#tags<tag2", "#cat>类cQ", "#3<=类eQ"};
        return c[Pick(10)];
      }
      case 10:
        return "tag" + std::to_string(Pick(12));
      case 11:
        return "\"" + corpus.words[(size_t)Pick((int)corpus.words.size())] + "\"";
      default:
        return corpus.words[(size_t)Pick((int)corpus.words.size())];
    }
  }
  // The empty entry leaves two operands side by side with only a blank between them. Distances
  // from 0 to 11 are added in two of three cases, so the form without a distance is tested as
  // well.
  std::string Op() {
    static const char* ops[] = {"AND", "OR", "SUB", "XOR", "PRE", "NEAR", "*", "+", "-", "^", "@", "$", ""};
    std::string op = ops[Pick(13)];
    if (op.empty()) return " ";
    if (op == "PRE" || op == "NEAR" || op == "@" || op == "$") {
      if (Pick(3)) op += "/N=" + std::to_string(Pick(12));
    } else if (op == "AND" && !Pick(4)) {
      op += Pick(2) ? "/FIELD" : "/FLD=2";
    } else if (!Pick(8)) {
      op += "/FLD=1,4";
    }
    return " " + op + " ";
  }
  // The depth bounds the size: Compare passes 1 to 4, so a query has at most 16 words. One time in
  // three a branch ends early.
  std::string Expr(int depth) {
    if (depth <= 0 || !Pick(3)) return Word();
    // Two declarators, so the left side is drawn before the right one. As operands of one
    // expression their order would be open, and a seed might not replay.
    std::string left = Expr(depth - 1), right = Expr(depth - 1);
    std::string e = left + Op() + right;
    if (Pick(5) == 0) e = "! (" + e + ")";
    if (Pick(3) == 0) e = "(" + e + ")";
    return e;
  }
};

// ---- the comparison ----------------------------------------------------------------

// The documents whose hits differ, every one of them ("doc: got/want", 0 for
// a missing document): the printed lists stop after 32 pairs.
std::string Difference(const PAIRS& got, const PAIRS& want) {
  // A document missing on one side keeps the 0 its pair starts with.
  std::map<LONG, std::pair<LONG, LONG>> both;
  for (auto& [d, h] : got) both[d].first = h;
  for (auto& [d, h] : want) both[d].second = h;
  std::string out = "differing documents (got/want):";
  for (auto& [d, h] : both)
    if (h.first != h.second)
      out += " " + std::to_string(d) + ":" + std::to_string(h.first) + "/" + std::to_string(h.second);
  return out;
}

class TextSearchModelTest : public qeltest::TempDirTest {
 protected:
  // A value in the environment that does not start with a number is read as 0. The seed is printed
  // before any work, so it is known even if the test then crashes.
  unsigned Seed() {
    const char* env = getenv("QEL_SEARCH_SEED");
    unsigned seed = env ? (unsigned)strtoul(env, nullptr, 10) : std::random_device{}();
    printf("seed %u (QEL_SEARCH_SEED replays)\n", seed);
    return seed;
  }
  std::string Folder(const char* sub) {
    std::string f = m_dir.string() + "/" + sub + "/";
    std::filesystem::create_directories(f);
    return f;
  }

  // Builds the two indexes and the model from the same records, then runs each query once through
  // the model and once through each index. The model must be built before the first query and is
  // shared by all of them.
  void Compare(bool bigrams, unsigned seed, int records, int queries) {
    CORPUS corpus(seed);
    corpus.Make(records);
    // "中" alone must stand for more bigrams than the old limit.
    if (bigrams) ASSERT_GT(corpus.used.size(), 500u);
    std::string lists = Folder("lists");
    std::string words = lists + "words.txt", stops = lists + "stops.txt";
    {
      std::string w, s;
      for (const std::string& x : corpus.wordList) w += x + "\n";
      for (const char* x : STOP_WORDS) s += std::string(x) + "\n";
      fttest::WriteFileBytes(words, w);
      fttest::WriteFileBytes(stops, s);
    }
    const char* wordList = bigrams ? nullptr : words.c_str();
    std::string one = Folder("one"), ten = Folder("ten");
    ASSERT_EQ(fttest::BuildSearchIndex(one, "idx", Options(bigrams), Items(), corpus.docs, 1, wordList, stops.c_str()), 0);
    ASSERT_EQ(fttest::BuildSearchIndex(ten, "idx", Options(bigrams), Items(), corpus.docs, 10, wordList, stops.c_str()),
              0);
    // The model opens the one-segment index a second time, so its segmenter works on a core that
    // none of the tested searches uses.
    fttest::CSearchIndex indexOne, indexTen, modelIndex;
    ASSERT_EQ(indexOne.Open(one, "idx"), 0);
    ASSERT_EQ(indexTen.Open(ten, "idx"), 0);
    ASSERT_EQ(modelIndex.Open(one, "idx"), 0);
    // Otherwise the second index could turn out like the first, and the comparison across segments
    // would show nothing.
    ASSERT_EQ(indexTen.Info().segmentCount, 10u);
    MODEL model;
    model.info = indexOne.Info();
    model.Build(Folder("scratch"), bigrams, corpus, wordList);

    // A generator of its own, so the sequence of draws for the queries does not depend on how many
    // numbers the corpus used.
    std::mt19937 rng(seed * 31 + 7);
    QUERIES gen{rng, corpus};
    int compared = 0, nonEmpty = 0, failures = 0;
    // The wide one-ideograph word at every level and with field limits
    // first, then the generated queries.
    const std::string& z = corpus.lead;
    const std::string fixed[] = {z, z + "/FLD=2", z + " AND " + corpus.words[0], z + " OR zzq",
                                 z + " PRE/N=6 " + corpus.words[1], z + " NEAR " + corpus.followers[7],
                                 "! " + z, z + "* SUB " + corpus.chars[3], z + " AND/FIELD alpha"};
    const int fixedCount = (int)(sizeof(fixed) / sizeof(fixed[0]));
    for (int q = 0; q < fixedCount + queries; q++) {
      std::string query = q < fixedCount ? fixed[q] : gen.Expr(1 + gen.Pick(4));
      std::set<DWORD> restrictSet;
      CTextResult restriction;
      // About one query in eight is limited to a random third of the records. The set for the
      // model and the CTextResult for the executor are filled together and must name the same
      // documents.
      bool restricted = gen.Pick(8) == 0;
      if (restricted)
        for (const fttest::SEARCH_DOC& d : corpus.docs)
          if (gen.Pick(3) == 0) {
            restrictSet.insert(d.no);
            restriction.Add({(LONG)d.no, 1});
          }
      SCOPED_TRACE(testing::Message() << "query " << q << " [" << query << "]" << (restricted ? " restricted" : ""));
      bool nothing = false;
      std::optional<std::vector<RITEM>> items = ParseItems(query, Items(), nothing);
      std::optional<PAIRS> want;
      std::vector<std::string> wantStops;
      // If the expression does not parse or contains no terms, the model is not asked, and want
      // stays empty as the sign that the search must fail.
      if (items && !nothing) {
        CModelSearch ms(model, modelIndex.Core(), restricted ? &restrictSet : nullptr);
        want = ms.Run(*items);
        wantStops = ms.reported;
      }
      for (fttest::CSearchIndex* index : {&indexOne, &indexTen}) {
        std::unique_ptr<CTextResult> got = index->Search(query.c_str(), restricted ? &restriction : nullptr);
        if (!want) {
          // The streamed part is evaluated only when the expectation fails, which is when got is
          // not null.
          EXPECT_FALSE(got) << fttest::ResultPairs(*got).size();
          int error = index->Core().GetSearchError();
          EXPECT_EQ(error, nothing ? TEXTERR_NULL : TEXTERR_EXPRESSION);
          continue;
        }
        ASSERT_TRUE(got) << index->Core().GetSearchError() << " " << index->Core().GetSearchErrorText();
        PAIRS pairs = fttest::ResultPairs(*got);
        EXPECT_EQ(pairs, *want) << Difference(pairs, *want);
        // The dropped stop words, in any order.
        std::vector<std::string> stopsGot;
        std::string text(got->Text().GetBuffer(), got->Text().GetLength());
        // The words in the result's text are separated by two blanks: "the  of" gives "the" from 0
        // to 3, then "of" from 5. After the last word end is npos, substr stops at the end of the
        // text, and the next search finishes the loop.
        for (size_t at = 0; (at = text.find_first_not_of(' ', at)) != std::string::npos;) {
          size_t end = text.find("  ", at);
          stopsGot.push_back(text.substr(at, end - at));
          at = end;
        }
        std::vector<std::string> sortedWant = wantStops;
        std::sort(sortedWant.begin(), sortedWant.end());
        std::sort(stopsGot.begin(), stopsGot.end());
        EXPECT_EQ(stopsGot, sortedWant);
        EXPECT_EQ(got->GetStat(0), wantStops.empty() ? 0u : 1u);
      }
      compared++;
      if (!want) failures++;
      if (want && !want->empty()) nonEmpty++;
      // A failed ASSERT in a called function such as Build leaves only that function. This check
      // stops the loop after one query instead of repeating the failure for the rest.
      if (HasFatalFailure()) return;
    }
    printf("%s: %d queries, %d with documents, %d failing as the model says\n", bigrams ? "bigrams" : "dictionary",
           compared, nonEmpty, failures);
    // Agreement on empty results proves little. With 9 fixed and 100 generated queries, more than
    // 36 must find documents.
    EXPECT_GT(nonEmpty, (fixedCount + queries) / 3);
  }
};

// The corpus's ideographs are GB2312 level-one characters (lead 0xB0 to
// 0xD7, trail 0xA1 to 0xFE), no two the same: trail bytes used to run past
// 0xFE and wrap round to control bytes for 16 of the 30.
TEST(TextSearchModelCorpus, IdeographsAreDistinctLevelOneCharacters) {
  CORPUS corpus(1);
  std::set<std::string> seen;
  // Stops before the last element, the "的" added after the 30 computed characters. These do not
  // depend on the generator, so any seed would do.
  for (size_t i = 0; i + 1 < corpus.chars.size(); i++) {
    const std::string& c = corpus.chars[i];
    ASSERT_EQ(c.size(), 2u) << i;
    const BYTE lead = BYTE(c[0]), trail = BYTE(c[1]);
    EXPECT_TRUE(lead >= 0xB0 && lead <= 0xD7) << i << ": lead " << int(lead);
    EXPECT_TRUE(trail >= 0xA1 && trail <= 0xFE) << i << ": trail " << int(trail);
    EXPECT_TRUE(seen.insert(c).second) << i;
  }
  EXPECT_EQ(seen.size(), 30u);
}

TEST_F(TextSearchModelTest, DictionaryModeAgreesWithTheModel) { Compare(false, Seed(), 2000, 100); }

TEST_F(TextSearchModelTest, BigramModeAgreesWithTheModel) { Compare(true, Seed(), 2000, 100); }

}  // namespace
