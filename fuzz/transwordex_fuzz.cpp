// Fuzz target: QelTrans's TransWordEx. The input is [u16 LE flags] then
// lines: the word list, the parameter string, the link, several-links and
// highlight formats, and the rest is the GBK HTML text. Each input runs with
// its own flags and again in the line, context and anchor modes, against a
// small dictionary of its own and through the export (the dictionary list,
// the code page conversion). Anchor mode puts a counter marker in front;
// with formats that keep the matched text, a call without summaries only
// adds to the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JysPlugin/QelTrans/transwordex.h"
#include "script/bind/linkdict/wordtrie.h"

namespace {

std::string Line(const std::string& input, size_t& at) {
  const size_t end = input.find('\n', at);
  std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? input.size() : end + 1;
  return line;
}

const LinkDictionary& Dictionary() {
  static const LinkDictionary* dictionary = [] {
    auto* d = new LinkDictionary;
    const char* words[] = {"中国", "中国人民", "ab", "abc*", "人~", "a?c", "，"};
    int n = 0;
    for (const char* word : words)
      if (auto* node = static_cast<LinkDictionary*>(d->Insert(word, 3)))
        for (int k = 0; k <= n % 3; ++k) node->AddLink("p" + std::to_string(n + k));
    return d;
  }();
  return *dictionary;
}

void Check(const std::string& out, int32_t flags, const std::string& params) {
  const bool lines = flags & 0x20, anchors = (flags & 0x40) && !lines;
  const bool closing = params.find("StartTag=") == std::string::npos && params.find("EndTag=") != std::string::npos;
  if (anchors && !closing && out.compare(0, 2, "<!") != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t flags = int32_t(data[0]) | int32_t(data[1]) << 8;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t at = 0;
  const std::string words = Line(input, at);
  const std::string params = Line(input, at);
  const std::string link = Line(input, at);
  const std::string several = Line(input, at);
  const std::string highlight = Line(input, at);
  const std::string text = input.substr(at);
  for (int32_t mode : {0, 0x20, 0x400, 0x40, 0x440}) {
    const int32_t f = mode ? (flags & ~0x460) | mode | 0x10 : flags;
    Check(LinkTextEx(text, &Dictionary(), words, f, params, link, several, highlight), f, params);
  }
  const int32_t plain = (flags & ~0x460) | 0x10;
  const std::string out = LinkTextEx(text, &Dictionary(), words, plain, params, "<a href=\"%s\">%s</a>",
                                     "<a href=\"r?%s\">%s</a>", "<b>%s</b>");
  if (out.size() < std::strlen(text.c_str())) abort();
  char* converted = TransWordEx(text.c_str(), words.c_str(), flags, params.c_str(), link.c_str(), several.c_str(),
                          highlight.c_str());
  if (!converted) abort();
  std::free(converted);
  return 0;
}
