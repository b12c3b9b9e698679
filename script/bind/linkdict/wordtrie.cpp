// The link dictionaries' character trie: an open-addressed child table per
// node (linear probing, grown by at most 16 slots at a time, no upper
// bound), the wildcard lookup in probe order and the walk along HTML text.
#include "script/bind/linkdict/wordtrie.h"

#include <algorithm>
#include <cstring>

namespace {

enum { WILD_STAR, WILD_TILDE, WILD_QUESTION };

int WildIndex(int32_t key) {
  switch (key) {
    case '*': return WILD_STAR;
    case '~': return WILD_TILDE;
    case '?': return WILD_QUESTION;
    default: return -1;
  }
}

int32_t Fold(int32_t code, int32_t options) {
  if ((options & TRIE_FOLD_FULLWIDTH) && code >= 0xA3A0 && code <= 0xA3FF) code &= 0x7F;
  if ((options & TRIE_FOLD_CASE) && code >= 'a' && code <= 'z') code -= 0x20;
  return code;
}

// Nested star runs deeper than this count as failed, so a word of many
// thousands of '*' cannot exhaust the stack.
constexpr int MAX_STAR_DEPTH = 4096;
// Work of one match (lookups and star-run steps) beyond which no further
// star run is explored: a word list of hundreds of '*' from a request
// cannot make each position cost billions of steps. A word of twenty '*'
// needs about a thousand.
constexpr uint64_t STAR_BUDGET = 20000;

thread_local uint64_t t_steps = 0;

// The ten full-width marks, two bytes each.
const char WIDE_MARKS[] = "，。？；：‘“”’！";
static_assert(sizeof(WIDE_MARKS) == 21, "the marks are GBK");

// The results of the recursive walks of star runs by (node, position), for
// one Match at a time on each thread: a flat table whose entries of earlier
// matches are told apart by their generation, so nothing is cleared.
class StarMemo {
 public:
  struct Entry {
    const void* node = nullptr;
    const unsigned char* position = nullptr;
    const void* result = nullptr;
    int32_t length = 0;
    uint32_t generation = 0;
  };

  void Begin() {
    if (++m_generation == 0) {  // wrapped: forget everything
      std::fill(m_entries.begin(), m_entries.end(), Entry());
      m_generation = 1;
    }
    m_count = 0;
  }
  const Entry* Find(const void* node, const unsigned char* position) const {
    if (m_entries.empty()) return nullptr;
    for (size_t i = Home(node, position);; i = (i + 1) & (m_entries.size() - 1)) {
      const Entry& e = m_entries[i];
      if (e.generation != m_generation) return nullptr;
      if (e.node == node && e.position == position) return &e;
    }
  }
  void Put(const void* node, const unsigned char* position, const void* result, int32_t length) {
    if ((m_count + 1) * 2 > m_entries.size()) Grow();
    Place(Entry{node, position, result, length, m_generation});
    ++m_count;
  }

 private:
  size_t Home(const void* node, const unsigned char* position) const {
    uint64_t h = reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(position);
    h *= 0xFF51AFD7ED558CCDull;
    return size_t(h >> 20) & (m_entries.size() - 1);
  }
  void Place(const Entry& entry) {
    size_t i = Home(entry.node, entry.position);
    while (m_entries[i].generation == m_generation) i = (i + 1) & (m_entries.size() - 1);
    m_entries[i] = entry;
  }
  void Grow() {
    std::vector<Entry> old;
    old.swap(m_entries);
    m_entries.assign(old.empty() ? 256 : old.size() * 2, Entry());
    for (const Entry& e : old)
      if (e.generation == m_generation) Place(e);
  }

  std::vector<Entry> m_entries;
  size_t m_count = 0;
  uint32_t m_generation = 0;
};

thread_local StarMemo t_memo;

}  // namespace

// One walk's state: its options, its work count and whether the star runs'
// table is in use for it, so that several '*' cannot make a match
// exponential.
struct WordTrie::MatchContext {
  int32_t options = 0;
  uint64_t steps = 0;
  int depth = 0;
  bool memoBegun = false;

  const WordTrie* Recurse(const WordTrie* node, const unsigned char* position, int32_t& length) {
    if (!memoBegun) {
      t_memo.Begin();
      memoBegun = true;
    }
    if (const StarMemo::Entry* known = t_memo.Find(node, position)) {
      length = known->length;
      return static_cast<const WordTrie*>(known->result);
    }
    const WordTrie* result = nullptr;
    length = 0;
    if (depth < MAX_STAR_DEPTH && steps < STAR_BUDGET) {
      ++depth;
      result = node->Walk(position, length, *this);
      --depth;
    }
    if (!result) length = 0;
    if (steps < STAR_BUDGET) t_memo.Put(node, position, result, length);
    return result;
  }
};

WordTrie::~WordTrie() {
  std::vector<WordTrie*> pending;
  ReleaseChildren(pending);
  while (!pending.empty()) {
    WordTrie* node = pending.back();
    pending.pop_back();
    node->ReleaseChildren(pending);
    delete node;
  }
}

void WordTrie::ReleaseChildren(std::vector<WordTrie*>& out) {
  for (int32_t i = 0; i < m_capacity; ++i)
    if (m_slots[i]) out.push_back(m_slots[i]);
  delete[] m_slots;
  m_slots = nullptr;
  m_capacity = m_count = 0;
  std::fill(std::begin(m_wild), std::end(m_wild), nullptr);
  std::fill(std::begin(m_wildSlot), std::end(m_wildSlot), -1);
}

bool WordTrie::IsAsciiAlnum(int32_t code) {
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

bool WordTrie::IsWordChar(int32_t code) { return IsAsciiAlnum(code) || code > 0x8000; }

bool WordTrie::IsPunctuation(const unsigned char* p) {
  if (*p <= 0x80) return *p != 0 && std::strchr(",.?;:'\"!", *p) != nullptr;
  if (p[1] == 0) return false;
  for (const char* mark = WIDE_MARKS; *mark; mark += 2)
    if (static_cast<unsigned char>(mark[0]) == p[0] && static_cast<unsigned char>(mark[1]) == p[1]) return true;
  return false;
}

uint64_t WordTrie::StepsOfThisThread() { return t_steps; }

int32_t WordTrie::FindSlot(int32_t key) const {
  if (!m_slots) return -1;
  const int32_t home = key % m_capacity;
  int32_t i = home;
  do {
    if (!m_slots[i] || m_slots[i]->m_key == key) return i;
    i = (i + 1) % m_capacity;
  } while (i != home);
  return -1;
}

void WordTrie::PutSlot(WordTrie* node) {
  const int32_t i = FindSlot(node->m_key);
  if (i < 0) return;
  m_slots[i] = node;
  const int wild = WildIndex(node->m_key);
  if (wild >= 0) {
    m_wild[wild] = node;
    m_wildSlot[wild] = i;
  }
}

void WordTrie::Resize(int32_t capacity) {
  if (capacity <= m_capacity) return;
  WordTrie** old = m_slots;
  const int32_t oldCapacity = m_capacity;
  m_slots = new WordTrie*[capacity]();
  m_capacity = capacity;
  for (int32_t i = 0; i < oldCapacity; ++i)
    if (old[i]) PutSlot(old[i]);
  delete[] old;
}

WordTrie* WordTrie::AddChild(int32_t key) {
  int32_t i = FindSlot(key);
  if (i >= 0 && m_slots[i]) return m_slots[i];
  // Load factor 1.5: grow before the table is two-thirds full.
  if (i < 0 || int64_t(m_count) * 3 >= int64_t(m_capacity) * 2) {
    Resize(std::max(m_capacity + std::min(m_capacity, 16), 2));
    i = FindSlot(key);
    if (i < 0) return nullptr;
  }
  WordTrie* child = NewNode();
  child->m_key = key;
  m_slots[i] = child;
  ++m_count;
  const int wild = WildIndex(key);
  if (wild >= 0) {
    m_wild[wild] = child;
    m_wildSlot[wild] = i;
  }
  return child;
}

const WordTrie* WordTrie::GetChild(int32_t key) const {
  if (!m_slots) return nullptr;
  const int32_t home = key % m_capacity;
  const WordTrie* best = nullptr;
  int32_t bestDistance = m_capacity;
  // An exact child never lies beyond an empty slot of its probe run.
  for (int32_t d = 0, i = home; d < m_capacity; ++d, i = (i + 1 == m_capacity ? 0 : i + 1)) {
    const WordTrie* slot = m_slots[i];
    if (!slot) break;
    if (slot->m_key == key) {
      best = slot;
      bestDistance = d;
      break;
    }
  }
  if (!m_wild[WILD_STAR] && !m_wild[WILD_TILDE] && !m_wild[WILD_QUESTION]) return best;
  const bool question = m_flavour == TRIE_FULL ? IsWordChar(key) : IsAsciiAlnum(key);
  for (int wild = WILD_STAR; wild <= WILD_QUESTION; ++wild) {
    if (!m_wild[wild] || (wild == WILD_QUESTION && !question)) continue;
    const int32_t d = (m_wildSlot[wild] - home + m_capacity) % m_capacity;
    if (d < bestDistance) {
      best = m_wild[wild];
      bestDistance = d;
    }
  }
  return best;
}

WordTrie* WordTrie::Insert(const char* word, int32_t options) {
  if (!word) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
  for (const unsigned char* q = p; *q; ++q)
    if (*q > 0x80 && !*++q) return nullptr;  // a lead byte without its second byte
  WordTrie* node = this;
  while (*p) {
    int32_t code = *p++;
    if (code > 0x80) code = code * 256 + *p++;
    node = node->AddChild(Fold(code, options));
    if (!node) return nullptr;
  }
  node->m_isWord = true;
  if (m_flavour == TRIE_FULL) node->m_word = word;
  return node;
}

const WordTrie* WordTrie::Match(const char* text, int32_t& length, int32_t options) const {
  length = 0;
  if (!text) return nullptr;
  MatchContext context;
  context.options = options;
  const WordTrie* found = Walk(reinterpret_cast<const unsigned char*>(text), length, context);
  t_steps += context.steps;
  if (!found) length = 0;
  return found;
}

const WordTrie* WordTrie::Walk(const unsigned char* start, int32_t& length, MatchContext& context) const {
  const bool full = m_flavour == TRIE_FULL;
  const int32_t options = context.options;
  const WordTrie* best = nullptr;
  const WordTrie* node = this;
  const unsigned char* p = start;
  length = 0;
  if (!*p) return nullptr;
  for (;;) {
    if (*p == '<') {  // markup is passed over without moving in the trie
      while (*p && *p != '>') ++p;
      if (*p) ++p;
      if (!*p) return best;
      continue;
    }
    if ((options & TRIE_JOIN_LINES) && node->m_key >= 0x8000) {
      while (*p == '\r' || *p == '\n') ++p;
      if (!*p) return best;
    }
    const unsigned char* character = p;
    int32_t code = *p;
    if (code > 0x80) {
      if (!p[1]) return best;  // half a character at the end
      code = code * 256 + p[1];
      p += 2;
    } else {
      ++p;
    }
    code = Fold(code, options);
    ++context.steps;
    const WordTrie* child = node->GetChild(code);
    if (!child) return best;
    if (full && code > 0x8000 && child->m_key == '?') {
      // Two '?' stand for one two-byte character.
      ++context.steps;
      child = child->GetChild(code);
      if (!child) return best;
    }
    node = child;
    if (node->m_isWord) {
      best = node;
      length = int32_t(p - start);
    } else if (full && !*p && (node->m_wild[WILD_STAR] || node->m_wild[WILD_TILDE])) {
      best = node;  // a trailing wildcard may match nothing at the end
      length = int32_t(p - start);
    }
    if (full && node->m_key == '*' && context.steps < STAR_BUDGET) {
      // The star run: the rest of the word may start at any later character
      // before a punctuation mark.
      const unsigned char* q = character;
      while (*q) {
        if (*q == '<') {
          while (*q && *q != '>') ++q;
          if (!*q) break;
        }
        if (IsPunctuation(q)) break;
        ++context.steps;
        int32_t covered = 0;
        const WordTrie* found = context.Recurse(node, q, covered);
        if (found) {
          best = found;
          length = int32_t(q - start) + covered;
          break;
        }
        q += (*q > 0x80 && q[1]) ? 2 : 1;
      }
    }
    if (!*p) return best;
  }
}
