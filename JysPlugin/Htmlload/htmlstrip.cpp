// Stripping fetched HTML to text, line by line.
#include "JysPlugin/Htmlload/htmlstrip.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

// Turns HTML into text with a small state machine that reads line by line. HtmlToText cuts the
// source into lines, ConvertHtmlLine drops tags and comments, and TagText decides what a finished
// tag gives. All three share one HTML_TEXT_STATE, so lines must come in order and each conversion
// needs a fresh state.
std::string TagText(const std::string& tag, HTML_TEXT_STATE& state) {
  size_t first = tag.find_first_not_of(" \t\r\n");
  size_t last = tag.find_last_not_of(" \t\r\n");
  std::string name = first == std::string::npos ? std::string() : tag.substr(first, last - first + 1);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (name == "PRE") state.pre = true;
  if (name == "/PRE") state.pre = false;
  return name == "/TR" || name == "P" || name == "BR" ? "\n" : "";
}

std::string ConvertHtmlLine(const std::string& line, HTML_TEXT_STATE& state) {
  std::string result;
  size_t i = 0;
  while (i < line.size()) {
    if (state.comment) {
      size_t end = line.find("-->", i);
      if (end == std::string::npos) break;
      state.comment = false;
      // The search starts right behind "<!--", so "<!---->z" works: i is 4, the end is found at 4,
      // and i becomes 7, the "z".
      i = end + 3;
      continue;
    }
    char c = line[i];
    if (state.tag) {
      if (c == '>') {
        state.tag = false;
        result += TagText(state.tagText, state);
      } else {
        state.tagText += c;
      }
      ++i;
    } else if (line.compare(i, 4, "<!--") == 0) {
      // Tested before the plain "<", which would otherwise take a comment for a tag.
      state.comment = true;
      i += 4;
    } else if (c == '<') {
      state.tag = true;
      state.tagText.clear();
      ++i;
    } else {
      result += c;
      ++i;
    }
  }
  // Looks at the state after the line, so the line with "/PRE" gets no extra line feed.
  if (!result.empty() && state.pre) result += '\n';
  return result;
}

bool HtmlToText(const std::string& source, int target) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(source.c_str(), "rb"), std::fclose);
  if (!in) return false;
  HTML_TEXT_STATE state;
  std::string line, out;
  bool ok = true;
  auto flush = [&] {
    std::string converted = ConvertHtmlLine(line, state) + "\n";
    for (char c : converted) {
      if (c == '\n') out += '\r';
      out += c;
    }
    line.clear();
    if (out.size() >= 65536) {
      ok = ok && write(target, out.data(), out.size()) == ssize_t(out.size());
      out.clear();
    }
  };
  int c;
  bool pending = false;  // a line has begun
  while ((c = std::fgetc(in.get())) != EOF) {
    pending = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      flush();
      pending = false;
    } else {
      line += char(c);
    }
  }
  // A last line without a line feed is still converted, while a source that ends in one gets no
  // additional line.
  if (pending) flush();
  if (std::ferror(in.get())) return false;
  ok = ok && write(target, out.data(), out.size()) == ssize_t(out.size());
  return ok;
}
