// The HTML text filter of full-text indexing (see htmlfilter.h). The input
// is taken line by line; a tag must close on its line, a comment may span
// lines.
#include "dbcore/record/htmlfilter.h"

#include <cstring>

#include "dbcore/util/memory.h"

namespace {

const size_t TAG_MAX = 256;

void Upper(std::string& text) {
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
}

void TrimBlanks(std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The tag's first word: up to the first blank, else up to the first tab
// when that is not the first character.
std::string FirstWord(const std::string& tag) {
  size_t end = tag.find(' ');
  if (end == std::string::npos) {
    end = tag.find('\t');
    if (end == 0) end = std::string::npos;
  }
  return end == std::string::npos ? tag : tag.substr(0, end);
}

char* ToHeap(const std::string& text, int& length) {
  char* block = static_cast<char*>(Mem_Malloc(text.size() + 1));
  if (block == nullptr) return nullptr;
  memcpy(block, text.data(), text.size());
  length = static_cast<int>(text.size());
  return block;
}

}  // namespace

CHtmlTextFilter::CHtmlTextFilter()
    : m_bInComment(false), m_bInScript(false), m_bInTag(false), m_bInPre(false), m_bKeepAlt(false),
      m_bKeepLines(true) {}

char* CHtmlTextFilter::Filter(const char* text, int& length, int mode) {
  if (text == nullptr || length <= 0) return nullptr;
  const std::string input(text, static_cast<size_t>(length));
  if (mode == HTMLFILTER_NOENTER) {
    std::string out;
    for (char ch : input)
      if (ch != '\r' && ch != '\n') out += ch;
    return ToHeap(out, length);
  }
  if ((mode & HTMLFILTER_MARKUP) == 0) return nullptr;
  m_bInComment = m_bInScript = m_bInTag = m_bInPre = false;
  m_strAside.clear();
  m_bKeepAlt = (mode & HTMLFILTER_KEEPALT) != 0;
  m_bKeepLines = (mode & HTMLFILTER_NOENTER) == 0;
  std::string result;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    FilterLine(std::move(line), result);
    start = last ? end : end + 1;
  }
  return ToHeap(result, length);
}

void CHtmlTextFilter::FilterLine(std::string line, std::string& out) {
  // Comments first: the text before one waits aside until it ends.
  for (;;) {
    if (!m_bInComment) {
      const size_t open = line.find("<!--");
      if (open == std::string::npos) break;
      m_strAside = line.substr(0, open);
      line = line.substr(open + 4);
      m_bInComment = true;
    }
    const size_t close = line.find("-->");
    if (close == std::string::npos) return;  // the line ends in the comment
    line = m_strAside + line.substr(close + 3);
    m_strAside.clear();
    m_bInComment = false;
  }
  std::string text;
  m_bInTag = false;
  m_strTag.clear();
  for (char ch : line) {
    if (m_bInTag) {
      if (ch == '>') {
        m_bInTag = false;
        FinishTag(m_strTag, text);
      } else if (m_strTag.size() == TAG_MAX) {
        m_bInTag = false;  // an overlong tag ends here; this character goes
        FinishTag(m_strTag, text);
      } else {
        m_strTag += ch;
      }
      continue;
    }
    if (ch == '<') {
      m_bInTag = true;
      m_strTag.clear();
      continue;
    }
    if ((ch == '\r' || ch == '\n') && !m_bKeepLines) continue;
    text += ch;
  }
  // A tag still open at the end of its line goes with the rest of the line.
  if (!text.empty() && m_bInPre && m_bKeepLines) text += '\n';
  if (!text.empty() && !m_bInScript) out += text;
}

void CHtmlTextFilter::FinishTag(std::string tag, std::string& out) {
  Upper(tag);
  TrimBlanks(tag);
  if (m_bKeepLines && (tag == "/TR" || tag == "P" || tag == "BR" || tag == "/TITLE")) {
    out += '\n';
    return;
  }
  const std::string word = FirstWord(tag);
  if (word == "PRE") {
    m_bInPre = true;
    return;
  }
  if (word == "/PRE") {
    m_bInPre = false;
    return;
  }
  if (word == "SCRIPT") {
    m_bInScript = true;
    return;
  }
  if (word == "/SCRIPT") {
    m_bInScript = false;
    return;
  }
  if (!m_bKeepAlt) return;
  size_t from = std::string::npos;
  if (word == "IMG") {
    const size_t alt = tag.find("ALT");
    if (alt != std::string::npos) from = tag.find('=', alt);
  } else if (word == "META") {
    const size_t keyword = tag.find("KEYWORD");
    const size_t content = keyword == std::string::npos ? std::string::npos : tag.find("CONTENT", keyword);
    if (content != std::string::npos) from = tag.find('=', content);
  }
  if (from == std::string::npos) return;
  out += tag.substr(from + 1);
  if (m_bKeepLines) out += '\n';
}
