// What the linking benchmarks share: their formats, generated text and
// HTML, and their peer, a longest-match linker over
// std::unordered_map doing the link dictionary scan's replacements. Words are
// held as views: the strings they point to outlive the linker.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/bind/linkdict/linkdict.h"

// The formats of a link, of a link to several targets and of a highlight
// in the linking benchmarks.
const LinkFormats FORMATS = {"<a href=\"%s\">%s</a>", "<a href=\"redirect.jys?%s\">%s</a>",
                             "<font color=red>%s</font>"};

// GBK text of at least `bytes` bytes, for runs without the corpus:
// characters of the first 40 rows, now and then a comma.
inline std::string Generated(size_t bytes, std::mt19937& random) {
  std::string s;
  while (s.size() < bytes) {
    s += char(0xB0 + random() % 40);
    s += char(0xA1 + random() % 90);
    if (random() % 30 == 0) s += "，";
  }
  return s;
}

// HTML of at least `bytes` bytes: the bodies as paragraphs with some markup.
inline std::string Html(const std::vector<std::string>& bodies, size_t bytes) {
  std::string html;
  for (size_t i = 0; html.size() < bytes; ++i) {
    html += "<p class=\"t\">";
    html += bodies[i % bodies.size()];
    html += "</p>\n";
  }
  return html;
}

inline bool MapLinkerIsAlnum(unsigned char c) { return WordTrie::IsAsciiAlnum(c); }

// The peer: at each position outside tags, the longest dictionary word
// (then listed word) starting there, found by trying every length in
// characters up to the longest word in std::unordered_map.
struct MapLinker {
  explicit MapLinker(const LinkFormats& formats) : formats(formats) {}

  LinkFormats formats;
  std::unordered_map<std::string_view, std::string> links;
  std::unordered_set<std::string_view> listed;
  bool lengths[256] = {};  // the byte lengths some word has
  size_t longest = 0;

  void AddLength(size_t bytes) {
    if (bytes < 256) lengths[bytes] = true;
    longest = std::max(longest, std::min(bytes, size_t(255)));
  }

  std::string Link(const std::string& text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t pos = 0, copied = 0;
    while (pos < n) {
      if (s[pos] == '<') {
        while (pos < n && s[pos] != '>') ++pos;
        if (pos >= n) break;
      }
      // Character ends from pos, up to the longest word.
      size_t ends[256];
      int count = 0;
      for (size_t p = pos; p < n && p - pos < longest;) {
        p += s[p] > 0x80 && p + 1 < n ? 2 : 1;
        if (p - pos < 256 && lengths[p - pos]) ends[count++] = p;
      }
      size_t best = 0;
      const std::string* target = nullptr;
      for (int i = count - 1; i >= 0; --i) {
        const std::string_view key(text.data() + pos, ends[i] - pos);
        auto found = links.find(key);
        if (found != links.end()) {
          best = key.size();
          target = &found->second;
          break;
        }
        if (listed.count(key)) {
          best = key.size();
          break;
        }
      }
      if (best == 0) {
        pos += s[pos] > 0x80 && pos + 1 < n ? 2 : 1;
        continue;
      }
      out.append(text, copied, pos - copied);
      const std::string matched(text, pos, best);
      if (target) {
        const std::string args[2] = {*target, matched};
        out += FillFormat(formats.one, args, 2);
      } else {
        out += FillFormat(formats.highlight, &matched, 1);
      }
      pos += best;
      copied = pos;
      if (pos < n && MapLinkerIsAlnum(s[pos]) && MapLinkerIsAlnum(s[pos - 1]))
        while (pos < n && MapLinkerIsAlnum(s[pos])) ++pos;
    }
    out.append(text, copied, n - copied);
    return out;
  }
};
