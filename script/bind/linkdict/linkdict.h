// What the plug-in's and the script engine's link dictionaries share: the
// dictionary read from a name base and a link-word base through the
// database manager, the caller's word list, the caller's formats and the
// scan that links dictionary words and highlights listed words in HTML.
// The two users differ in a few rules, chosen by `LinkRules`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/bind/linkdict/wordtrie.h"

class CRecBase;

// LINK_PLUGIN: quoted phrases are taken out of the word list first, pieces
// are never empty, a link path already in a several-links target is left
// out, and an empty target gives the matched text in its place.
// LINK_ENGINE: every separator ends a piece, repeated paths stay, and the
// target is passed as it is.
enum LinkRules { LINK_PLUGIN, LINK_ENGINE };

struct LinkFormats {
  std::string one;        // (target, matched text)
  std::string several;    // (target, matched text)
  std::string highlight;  // (matched text)
};

// The format with its k-th "%s" replaced by the k-th argument ("" when there
// are fewer), "%%" by "%"; any other '%' stays as written. No length limit.
std::string FillFormat(const std::string& format, const std::string* args, size_t count);

// One record of each base: the word (lower-cased) and the link of a name
// record; the words and the link of a link-word record ("联接词" split at
// ',' and ';', then the whole value of each extra field that has one).
// Absent fields and empty values give empty texts.
void ReadNameRecord(CRecBase& record, std::string& word, std::string& link);
void ReadLinkRecord(CRecBase& record, std::vector<std::string>& words, std::string& link,
                    const std::vector<std::string>& extraFields);

// Reads both bases through the process's database manager into a new
// dictionary of the given flavour, which the caller owns. `opened` counts
// the bases that could be opened (a base that cannot adds nothing).
LinkDictionary* BuildLinkDictionary(const std::string& nameBase, const std::string& linkBase,
                                    const std::string& extraFields, int32_t options, WordTrie::Flavour flavour,
                                    int& opened);

// Enters the caller's word list into `words` with the option bits.
void EnterWordList(WordTrie& words, const std::string& list, const std::string& separators, int32_t options,
                   LinkRules rules);

// The text with every dictionary word outside the markup made a link and
// every word of `words` highlighted. `dictionary` may be null (highlighting
// only); the caller keeps it from changing during the call.
std::string LinkText(const char* text, const LinkDictionary* dictionary, const WordTrie& words,
                     const LinkFormats& formats, int32_t options, LinkRules rules);

// A process-wide current dictionary. A user takes a reference under a short
// lock and keeps the dictionary alive for its whole call, so a swap never
// waits for the users (a reader-preferring lock let a stream of them starve
// it); the old dictionary goes when its last user lets go.
class CCurrentDictionary {
 public:
  std::shared_ptr<const LinkDictionary> Get() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_dictionary;
  }
  void Install(std::shared_ptr<const LinkDictionary> dictionary) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dictionary.swap(dictionary);
  }  // the old one is let go here, after the lock

 private:
  std::mutex m_lock;
  std::shared_ptr<const LinkDictionary> m_dictionary;
};
