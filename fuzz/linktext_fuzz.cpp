// Fuzz target: the link dictionary's word list and linking scan. The input's
// first line is the dictionary's words (one per ',' piece, each linked to
// its own path), its second the caller's word list, the rest the HTML text;
// the text is linked under both flavours and both sets of rules. Any text
// stays whole: what lies outside the replacements is copied unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/bind/linkdict/linkdict.h"

namespace {

std::string Line(const std::string& input, size_t& at) {
  const size_t end = input.find('\n', at);
  std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? input.size() : end + 1;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string dictionaryWords = Line(input, at);
  const std::string list = Line(input, at);
  const std::string text = input.substr(at);
  const LinkFormats formats = {"<a href=\"%s\">%s</a>", "<a href=\"r?%s\">%s</a>", "<b>%s</b>"};
  for (WordTrie::Flavour flavour : {WordTrie::TRIE_FULL, WordTrie::TRIE_SIMPLE}) {
    LinkDictionary dictionary(flavour);
    size_t start = 0, n = 0;
    for (size_t i = 0; i <= dictionaryWords.size(); ++i) {
      if (i == dictionaryWords.size() || dictionaryWords[i] == ',') {
        const std::string word = dictionaryWords.substr(start, i - start);
        if (WordTrie* node = dictionary.Insert(word.c_str(), 3))
          static_cast<LinkDictionary*>(node)->AddLink("p" + std::to_string(n++ % 3));
        start = i + 1;
      }
    }
    for (LinkRules rules : {LINK_PLUGIN, LINK_ENGINE}) {
      WordTrie words(flavour);
      EnterWordList(words, list, " ,;", 7, rules);
      const std::string out = LinkText(text.c_str(), &dictionary, words, formats, 7, rules);
      // Replacements only add: the output is never shorter than the text up to its first zero byte.
      if (out.size() < std::string(text.c_str()).size()) abort();
    }
  }
  return 0;
}
