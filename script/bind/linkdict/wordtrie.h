// The character trie of the link dictionaries: GBK words entered character
// by character, matched along HTML text from a position (markup passed over,
// case and full-width folding, line-break joining, wildcards '*', '~', '?').
// One build serves two users: the plug-in's full trie and the script
// engine's simpler copy, which keeps no word texts, has no star runs and
// reads '?' as one ASCII letter or digit only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Option bits of Insert and Match; other bits are ignored here.
enum : int32_t {
  TRIE_FOLD_CASE = 1,       // 'a'..'z' become upper case
  TRIE_FOLD_FULLWIDTH = 2,  // the full-width ASCII row becomes ASCII
  TRIE_JOIN_LINES = 4,      // matching only: CR/LF skipped inside two-byte words
};

class WordTrie {
 public:
  enum Flavour : uint8_t { TRIE_FULL, TRIE_SIMPLE };

  explicit WordTrie(Flavour flavour = TRIE_FULL) : m_flavour(flavour) {}
  // Destroys every node below this one (without deep recursion).
  virtual ~WordTrie();
  WordTrie(const WordTrie&) = delete;
  WordTrie& operator=(const WordTrie&) = delete;

  // An empty node of this node's class and flavour.
  virtual WordTrie* NewNode() const { return new WordTrie(m_flavour); }

  // Enters a zero-terminated word and returns its word node (the same node
  // for the same word); none for a word that ends inside a two-byte
  // character. An empty word marks this node, which a match never reports.
  WordTrie* Insert(const char* word, int32_t options);
  // Walks from this node along a zero-terminated text: the last word end the
  // walk meets, with `length` the text bytes it covers; none and 0 when
  // nothing matched. Never reads past the text's end.
  const WordTrie* Match(const char* text, int32_t& length, int32_t options) const;

  // The child that accepts `key`, wildcards included (first in probe order).
  const WordTrie* GetChild(int32_t key) const;
  // The child with exactly this key, created when absent.
  WordTrie* AddChild(int32_t key);

  int32_t Key() const { return m_key; }
  bool IsWord() const { return m_isWord; }
  // The entered word as passed to Insert (full flavour; empty otherwise).
  const std::string& Word() const { return m_word; }
  int32_t ChildCount() const { return m_count; }
  Flavour GetFlavour() const { return m_flavour; }

  // Character helpers of the matching rules.
  static bool IsAsciiAlnum(int32_t code);
  static bool IsWordChar(int32_t code);
  // The character at `p` (one byte up to 0x80, else two) is one of the
  // eighteen punctuation marks that stop a star run.
  static bool IsPunctuation(const unsigned char* p);

  // Child lookups made by this thread (a test's measure of matching work).
  static uint64_t StepsOfThisThread();

 private:
  struct MatchContext;

  // Exact-mode slot of a key: the empty slot for a new child or the slot of
  // the child with that key; -1 without a table.
  int32_t FindSlot(int32_t key) const;
  void PutSlot(WordTrie* node);
  void Resize(int32_t capacity);
  // Moves the children to `out` and leaves this node without a table.
  void ReleaseChildren(std::vector<WordTrie*>& out);
  const WordTrie* Walk(const unsigned char* start, int32_t& length, MatchContext& context) const;

  int32_t m_key = 0;
  bool m_isWord = false;
  Flavour m_flavour;
  int32_t m_capacity = 0;
  int32_t m_count = 0;
  WordTrie** m_slots = nullptr;
  std::string m_word;
  // The wildcard children ('*', '~', '?') also stand here with their slot,
  // so a lookup probes only up to the first empty slot and still finds the
  // first acceptor in probe order.
  WordTrie* m_wild[3] = {nullptr, nullptr, nullptr};
  int32_t m_wildSlot[3] = {-1, -1, -1};
};

// A trie whose word nodes carry the link paths of the pages they point to.
class LinkDictionary : public WordTrie {
 public:
  explicit LinkDictionary(Flavour flavour = TRIE_FULL) : WordTrie(flavour) {}
  WordTrie* NewNode() const override { return new LinkDictionary(GetFlavour()); }

  // Appends a copy of a link path; duplicates are kept.
  void AddLink(const std::string& path) { m_links.push_back(path); }
  const std::vector<std::string>& Links() const { return m_links; }

 private:
  std::vector<std::string> m_links;
};
