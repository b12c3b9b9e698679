// Page preprocessor: recognition of include directives, other directives,
// output expressions and plain bytes by longest match, and their actions.
#include "script/engine/preprocessor.h"

#include "script/engine/environment.h"
#include "script/engine/pageread.h"

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\n'; }
bool IsOctal(char ch) { return ch >= '0' && ch <= '7'; }
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// End of a directive body starting at `from`: the position of its closing
// "%]", or npos when the input ends first. Items are single characters other
// than '%', or '%' with the following character when that is not ']'.
size_t BodyEnd(const std::string& s, size_t from) {
  size_t i = from;
  while (i < s.size()) {
    if (s[i] == '%') {
      if (i + 1 >= s.size()) return std::string::npos;
      if (s[i + 1] == ']') return i;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::string::npos;
}

// The first '"' at or after `from`, for calls with growing `from` over one
// text: the last answer is kept while it still lies ahead, so a page of
// unclosed include names is not searched to its end once per directive.
class CQuoteFinder {
 public:
  explicit CQuoteFinder(const std::string& s) : m_s(s) {}
  size_t Next(size_t from) {
    if (!m_valid || (m_at != std::string::npos && m_at < from)) {
      m_at = m_s.find('"', from);
      m_valid = true;
    }
    return m_at;
  }

 private:
  const std::string& m_s;
  size_t m_at = std::string::npos;
  bool m_valid = false;
};

// Matches an include directive whose "[%#" ends at `from`. On success gives
// the position behind its "%]" and the quoted name.
bool MatchInclude(const std::string& s, size_t from, CQuoteFinder& quotes, size_t& end, std::string& name) {
  size_t i = from;
  while (i < s.size() && IsBlank(s[i])) ++i;
  static const char word[] = "include";
  for (int k = 0; k < 7; ++k, ++i) {
    if (i >= s.size()) return false;
    char ch = s[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[k]) return false;
  }
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size() || s[i] != '"') return false;
  size_t close = quotes.Next(i + 1);
  if (close == std::string::npos) return false;
  name = s.substr(i + 1, close - i - 1);
  i = close + 1;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i + 1 >= s.size() || s[i] != '%' || s[i + 1] != ']') return false;
  end = i + 2;
  return true;
}

}  // namespace

std::pair<int, int> DecodeEscape(const char* text, size_t position) {
  const char* p = text + position;
  if (*p != '\\') return {static_cast<unsigned char>(*p), 1};
  char next = p[1];
  if (next == '\0') return {'\\', 1};
  if (IsOctal(next)) {
    int value = 0, n = 0;
    while (n < 3 && IsOctal(p[1 + n])) {
      value = value * 8 + (p[1 + n] - '0');
      ++n;
    }
    return {value, 1 + n};
  }
  switch (next) {
    case 'a':
      return {7, 2};
    case 'b':
      return {8, 2};
    case 'n':
      return {10, 2};
    case 'r':
      return {13, 2};
    case 't':
      return {9, 2};
    case 'v':
      return {11, 2};
    case 'x': {
      int value = 0, n = 0;
      while (n < 2 && HexValue(p[2 + n]) >= 0) {
        value = value * 16 + HexValue(p[2 + n]);
        ++n;
      }
      return {value, 2 + n};
    }
    default:
      return {static_cast<unsigned char>(next), 2};
  }
}

std::string DecodeEscapes(const char* text) {
  std::string out;
  size_t i = 0;
  while (text[i] != '\0') {
    auto [value, used] = DecodeEscape(text, i);
    out.push_back(static_cast<char>(value & 0xFF));
    i += static_cast<size_t>(used);
  }
  return out;
}

int PagePreprocessor::Run() {
  const std::string& s = m_input;
  CQuoteFinder quotes(s);
  // A body without its "%]" makes every later body unclosed too: each body
  // starts behind a '#' or '=', where the earlier scan, which pairs a '%'
  // only with the byte after it, is between items as well, so from there on
  // both scans read the same items. Remembering that keeps a page full of
  // unclosed directives from being scanned to its end once per directive.
  size_t unclosedFrom = std::string::npos;
  auto bodyEnd = [&](size_t from) {
    if (unclosedFrom != std::string::npos && from > unclosedFrom) return std::string::npos;
    size_t close = BodyEnd(s, from);
    if (close == std::string::npos) unclosedFrom = from;
    return close;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[' && i + 2 < s.size() && s[i + 1] == '%' && (s[i + 2] == '#' || s[i + 2] == '=')) {
      size_t bodyStart = i + 3;
      if (s[i + 2] == '#') {
        size_t end;
        std::string name;
        if (MatchInclude(s, bodyStart, quotes, end, name)) {
          Include(name);
          i = end;
          continue;
        }
        size_t close = bodyEnd(bodyStart);
        if (close != std::string::npos) {
          i = close + 2;  // any other directive disappears
          continue;
        }
      } else {
        size_t close = bodyEnd(bodyStart);
        if (close != std::string::npos) {
          m_output += "[%write(";
          m_output.append(s, bodyStart, close - bodyStart);
          m_output += ");%]";
          i = close + 2;
          continue;
        }
      }
    }
    // Copy a run of plain bytes up to the next possible directive.
    size_t next = s.find('[', i + 1);
    if (next == std::string::npos) next = s.size();
    m_output.append(s, i, next - i);
    i = next;
  }
  return 0;
}

void PagePreprocessor::Include(const std::string& quoted) {
  if (quoted.empty()) return;
  std::string name = DecodeEscapes(quoted.c_str());
  if (name.find(':') == std::string::npos) name = m_baseDirectory + name;
  if (m_depth >= MAX_INCLUDE_DEPTH) {
    m_output += "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>";
    return;
  }
  std::string content;
  bool enciphered = false;
  bool found = ReadPage(name, content, &enciphered);
  if (m_pIncludes) m_pIncludes->push_back(IncludedFile{name, found, found ? content : std::string(), enciphered});
  if (!found) return;
  if (m_output.size() + content.size() > MAX_EXPANDED_BYTES) {
    m_output += "<br><b>运行错误：在包含指令中，包含的内容过多</b>";
    return;
  }
  std::string full = FullPath(name);
  size_t slash = full.find_last_of('/');
  std::string base = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  PagePreprocessor nested(content, m_output, base, m_depth + 1);
  nested.RecordIncludes(m_pIncludes);
  nested.Run();
}
