// Clause cutting and finishing of TransWordEx's line and context summaries.
#include "JysPlugin/QelTrans/summary.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

const char* const SUMMARY_CUT = " <b>...</b> ";
const char* const SUMMARY_HEAD_BREAK = " <br> ";
const char* const SUMMARY_TAIL_START = "<br> <b>...</b> ";

namespace {

const char* const FONT_OPEN = "<font color=";
const char* const FONT_CLOSE = "</font>";
const char* const HEAD_SEPARATOR = "<b>...</b>  <br>";
const char* const TAIL_SEPARATOR = "<br> <b>...</b>";
const char* const GAP_SEPARATOR = "<b>...</b>  <br>  <b>...</b>";

// The summaries' punctuation, in search order.
const char PUNCTUATION_BYTES[] = {',', '.', ';', '!', ':', '?', '<', '>', '"', '\n', '\r'};
const char* const PUNCTUATION_MARKS[] = {"，", "。", "、", "？", "“", "”", "！", "；", "："};

bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

constexpr size_t BYTE_MARKS = sizeof PUNCTUATION_BYTES;
constexpr size_t ALL_MARKS = BYTE_MARKS + std::size(PUNCTUATION_MARKS);

// The bytes a mark can start with, so most bytes are passed at one look.
struct CMarkStarts {
  bool byte[256] = {};
  CMarkStarts() {
    for (const char c : PUNCTUATION_BYTES) byte[static_cast<unsigned char>(c)] = true;
    for (const char* mark : PUNCTUATION_MARKS) byte[static_cast<unsigned char>(mark[0])] = true;
  }
};
const CMarkStarts MARK_STARTS;

// Whether mark `k` of the search order starts at `at`.
bool MarkAt(std::string_view text, size_t at, size_t k) {
  if (k < BYTE_MARKS) return text[at] == PUNCTUATION_BYTES[k];
  const char* mark = PUNCTUATION_MARKS[k - BYTE_MARKS];
  return at + 1 < text.size() && text[at] == mark[0] && text[at + 1] == mark[1];
}

}  // namespace

// Searching again where a removed literal stood searches only the text
// after it, so one pass that copies the text between the literals does it.
void EraseAll(std::string& text, const std::string& literal) {
  if (literal.empty()) return;
  size_t at = text.find(literal);
  if (at == std::string::npos) return;
  std::string out(text, 0, at);
  for (size_t from = at + literal.size();; from = at + literal.size()) {
    at = text.find(literal, from);
    out.append(text, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
  }
  text.swap(out);
}

void RemoveParagraphTags(std::string& text) {
  for (const char* tag : {"<P>", "</P>", "<p>", "</p>"}) EraseAll(text, tag);
}

int VisibleLength(const std::string& text) {
  int depth = 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') ++depth;
    if (c == '>' && --depth < 0) depth = 0;
    if (c == '<' || c == '>' || depth != 0) continue;
    if (static_cast<unsigned char>(c) > 0x80) {
      count += 2;
      ++i;  // the second byte, whatever it is
    } else {
      ++count;
    }
  }
  return count;
}

// Each mark's first occurrence from `from` (backward: last) decides in the
// search order. Forward, marks more than one byte past the nearest cannot
// change the result. Backward, a mark accepted at p can only hide marks up
// to p + 2, so only the run of occurrences with gaps of at most two bytes
// below the nearest matters. Either way the walk stays near `from`.
int FindPunctuation(const std::string& text, int from, bool forward) {
  const std::string_view view(text);
  const long length = static_cast<long>(text.size());
  long found[ALL_MARKS];
  std::fill(std::begin(found), std::end(found), -1L);
  long best;
  if (forward) {
    if (from < 0) from = 0;
    long nearest = -1;
    for (long i = from; i < length && (nearest < 0 || i <= nearest + 1); ++i) {
      if (!MARK_STARTS.byte[static_cast<unsigned char>(text[i])]) continue;
      for (size_t k = 0; k < ALL_MARKS; ++k)
        if (found[k] < 0 && MarkAt(view, size_t(i), k)) {
          found[k] = i;
          if (nearest < 0) nearest = i;
        }
    }
    best = length + 1;
    for (size_t k = 0; k < ALL_MARKS; ++k) {
      if (found[k] < 0 || found[k] >= best) continue;
      if (k >= BYTE_MARKS)
        best = found[k] + 1;  // the mark's second byte
      else
        best = PUNCTUATION_BYTES[k] == '<' ? found[k] - 1 : found[k];
    }
  } else {
    if (from < 0) return -1;
    long lowest = -1;
    for (long i = std::min(long(from), length - 1); i >= 0 && (lowest < 0 || i >= lowest - 2); --i) {
      if (!MARK_STARTS.byte[static_cast<unsigned char>(text[i])]) continue;
      for (size_t k = 0; k < ALL_MARKS; ++k)
        if (found[k] < 0 && MarkAt(view, size_t(i), k)) {
          found[k] = i;
          lowest = i;
        }
    }
    best = -1;
    for (size_t k = 0; k < ALL_MARKS; ++k) {
      if (found[k] < 0 || found[k] <= best) continue;
      if (k >= BYTE_MARKS) {
        best = found[k];
        if (best < long(from) - 2) best += 2;
      } else {
        best = PUNCTUATION_BYTES[k] == '>' ? found[k] + 1 : found[k];
      }
    }
  }
  if (best > length || best <= 0) return -1;
  return static_cast<int>(best);
}

namespace {

// VisibleLength of longer and longer prefixes of one text, each walk going
// on where the last stopped (the walk over a prefix is the start of the
// walk over any longer one).
class CPrefixLength {
 public:
  explicit CPrefixLength(const std::string& text) : m_text(text) {}
  int Of(size_t end) {
    while (m_at < end && m_at < m_text.size()) {
      const auto c = static_cast<unsigned char>(m_text[m_at++]);
      if (c == '<') ++m_depth;
      if (c == '>' && --m_depth < 0) m_depth = 0;
      if (c == '<' || c == '>' || m_depth != 0) continue;
      m_count += c > 0x80 ? 2 : 1;
      if (c > 0x80) ++m_at;
    }
    return m_count;
  }

 private:
  const std::string& m_text;
  size_t m_at = 0;
  int m_depth = 0;
  int m_count = 0;
};

// VisibleLength of longer and longer suffixes. The walk from a byte is fixed
// by the byte and the tag depth there, so a new walk stops where it meets a
// state an earlier walk passed and takes that walk's count from there on.
class CSuffixLength {
 public:
  explicit CSuffixLength(const std::string& text)
      : m_text(text), m_depth(text.size() + 1, -1), m_countFrom(text.size() + 1, 0) {}
  int Of(size_t start) {
    m_path.clear();
    size_t at = start;
    int depth = 0;
    int count = 0;  // counted since `start`
    int rest = 0;
    while (at < m_text.size()) {
      if (m_depth[at] == depth) {
        rest = m_countFrom[at];
        break;
      }
      m_path.push_back({at, depth, count});
      const auto c = static_cast<unsigned char>(m_text[at++]);
      if (c == '<') ++depth;
      if (c == '>' && --depth < 0) depth = 0;
      if (c == '<' || c == '>' || depth != 0) continue;
      count += c > 0x80 ? 2 : 1;
      if (c > 0x80) ++at;
    }
    const int total = count + rest;
    for (const Step& step : m_path) {
      m_depth[step.at] = step.depth;
      m_countFrom[step.at] = total - step.count;
    }
    return total;
  }

 private:
  struct Step {
    size_t at;
    int depth;
    int count;
  };
  const std::string& m_text;
  std::vector<int> m_depth;  // -1: no walk passed here yet
  std::vector<int> m_countFrom;
  std::vector<Step> m_path;
};

}  // namespace

int HeadCut(const std::string& pending, bool context, int next) {
  int cut = FindPunctuation(pending, 0, true);
  if (!context) return cut;
  CPrefixLength shown(pending);
  while (cut != -1) {
    if (shown.Of(static_cast<size_t>(cut)) > next) break;
    if (static_cast<long>(cut) >= static_cast<long>(pending.size()) - 2)
      cut = -1;
    else
      cut = FindPunctuation(pending, cut + 2, true);
  }
  return cut;
}

int TailCut(const std::string& pending, bool context, int prev) {
  int cut = FindPunctuation(pending, static_cast<int>(pending.size()), false);
  if (!context || cut == -1) return cut;
  CSuffixLength shown(pending);
  while (cut != -1) {
    if (shown.Of(static_cast<size_t>(cut)) > prev) break;
    cut = cut < 3 ? -1 : FindPunctuation(pending, cut - 2, false);
  }
  return cut;
}

bool IsCharStart(const std::string& text, int position) {
  if (position < 0) return false;
  if (static_cast<size_t>(position) >= text.size()) return true;
  size_t i = 0;
  while (i < static_cast<size_t>(position)) i += IsLead(text[i]) ? 2 : 1;
  return i == static_cast<size_t>(position);
}

void KeepBytes(std::string& text, int n, bool fromEnd) {
  if (n < 0) n = 0;
  const size_t count = static_cast<size_t>(n);
  if (text.size() <= count) return;
  if (fromEnd) {
    const size_t start = text.size() - count;
    text.erase(0, IsCharStart(text, static_cast<int>(start)) ? start : start - 1);
  } else {
    text.resize(IsCharStart(text, n) ? count : count + 1);
  }
}

void BreakLines(std::string& summary, int lines, int lineLength) {
  if (summary.empty()) return;
  size_t i = 0;
  long count = 0;
  long line = 1;
  long limit = lineLength;
  while (i < summary.size()) {
    if (IsLead(summary[i])) {
      ++count;
      i += 2;
    } else {
      ++i;
    }
    if (i > summary.size()) i = summary.size();  // a lead byte last
    if (i < summary.size() && summary[i] == '<') {
      const size_t close = summary.find('>', i);
      if (close != std::string::npos) i = close + 1;
    }
    ++count;
    if (count > limit || (line == lines && count > limit - 5)) {
      if (line == lines) {
        // Cut before an open bold element, so none is left open.
        size_t cut = i;
        const size_t bold = summary.rfind("<b>", i);
        const size_t boldEnd = summary.rfind("</b>", i);
        if (bold != std::string::npos && (boldEnd == std::string::npos || boldEnd < bold))
          cut = bold >= 2 ? bold - 2 : 0;
        summary.erase(cut);
        summary += "<b>...</b>";
        return;
      }
      summary.insert(i, "<br>");
      i += 4;
      limit += lineLength;
      ++line;
    }
  }
}

namespace {

// The first highlighted piece of `text` at or after `from`: its start and
// its end (past the "</font>"); false when there is none. A "</font>" before
// the opening tag is text.
bool FindPiece(const std::string& text, size_t from, size_t& start, size_t& end) {
  start = text.find(FONT_OPEN, from);
  if (start == std::string::npos) return false;
  const size_t close = text.find(FONT_CLOSE, start);
  if (close == std::string::npos) return false;
  end = close + std::char_traits<char>::length(FONT_CLOSE);
  return true;
}

}  // namespace

void TrimGaps(std::string& out, std::string& rest, int prev, int next) {
  size_t from = 0, start, end;  // `rest` is cut once, at the end
  while (FindPiece(rest, from, start, end)) {
    if (start > from) {
      const std::string gap = rest.substr(from, start - from);
      std::string head = gap, tail = gap;
      KeepBytes(head, next, false);
      KeepBytes(tail, prev, true);
      if (head.size() + tail.size() < gap.size())
        out += head + GAP_SEPARATOR + tail;
      else
        out += gap;
    }
    out.append(rest, start, end - start);
    from = end;
  }
  rest.erase(0, from);
}

void FinishContext(std::string& summary, int prev, int next) {
  if (summary.empty()) return;
  std::string work;
  work.swap(summary);
  EraseAll(work, HEAD_SEPARATOR);
  EraseAll(work, TAIL_SEPARATOR);
  summary = TAIL_SEPARATOR;
  size_t start, end;
  if (FindPiece(work, 0, start, end)) {
    if (start > 0) {
      std::string before = work.substr(0, start);
      KeepBytes(before, prev, true);
      summary += before;
    }
    summary.append(work, start, end - start);
    std::string rest = work.substr(end);
    TrimGaps(summary, rest, prev, next);
    if (!rest.empty()) {
      KeepBytes(rest, next, false);
      summary += rest;
    }
  } else {
    summary += work;
  }
  summary += HEAD_SEPARATOR;
}
