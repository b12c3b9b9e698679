// Search keys of a field, and synonym expansion of search expressions.
#include "JysPlugin/QelTrans/synexpr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "JysPlugin/QelTrans/syntable.h"
#include "JysPlugin/common/variantargs.h"

namespace {

const char QUALIFIER[] = "/fld=";
constexpr size_t QUALIFIER_LENGTH = sizeof QUALIFIER - 1;

// ASCII capitals lowered byte by byte, second bytes of GBK characters too,
// so offsets stay those of the text.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

const char* const OPERATOR_WORDS[] = {"and", "or", "xor", "pre", "near"};

// Whether the lower-case `word` stands at p in any letter case, followed by
// "/", a blank or the end.
bool WordAt(const std::string& text, size_t p, const char* word) {
  size_t i = 0;
  for (; word[i]; ++i) {
    if (p + i >= text.size()) return false;
    char c = text[p + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  const size_t after = p + i;
  return after == text.size() || text[after] == '/' || text[after] == ' ';
}

// Every operator word removed in one pass, as removing the first one again
// and again would: a word counts where the text kept so far is empty or
// ends in a blank or "(", outside double quotes, and goes through the blank
// after it. (Repeated searches from the start took time quadratic in the
// number of operators.)
std::string RemoveOperatorWords(const std::string& text) {
  std::string out;
  size_t quotes = 0;
  for (size_t p = 0; p < text.size();) {
    if (quotes % 2 == 0 && (out.empty() || out.back() == ' ' || out.back() == '(')) {
      bool found = false;
      for (const char* word : OPERATOR_WORDS) found = found || WordAt(text, p, word);
      if (found) {
        const size_t blank = text.find(' ', p);
        p = blank == std::string::npos ? text.size() : blank + 1;
        continue;
      }
    }
    quotes += text[p] == '"';
    out += text[p++];
  }
  return out;
}

// The number after a "#": white space skipped, a sign, the digits; none is 0.
int64_t LeadingNumber(const std::string& text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    if (value < INT64_MAX / 16) value = value * 10 + (text[at] - '0');
  return negative ? -value : value;
}

// Whether `name` stands in the qualifier right after "=" or "," and is
// followed there by one of `ends` or by the qualifier's end.
bool ListHolds(std::string_view qualifier, std::string_view name, std::string_view ends) {
  for (size_t i = 1; i + name.size() <= qualifier.size(); ++i) {
    if (qualifier[i - 1] != '=' && qualifier[i - 1] != ',') continue;
    if (qualifier.compare(i, name.size(), name) != 0) continue;
    const size_t after = i + name.size();
    if (after == qualifier.size() || ends.find(qualifier[after]) != std::string_view::npos) return true;
  }
  return false;
}

bool NamesField(std::string_view qualifier, const std::string& field, int32_t number) {
  if (number == -1) return true;
  return ListHolds(qualifier, field, ",)") || ListHolds(qualifier, std::to_string(number), ",");
}

// The keys of a text without qualifiers: field-tagged items of other fields
// dropped, designators removed, then the terms.
std::string UnqualifiedKeys(const std::string& text, const std::string& field, int32_t number) {
  const std::string lower = Lower(text);
  std::string w = text;
  size_t p = w.find('#');
  while (p != std::string::npos) {
    const int64_t k = LeadingNumber(w, p + 1);
    if (number != -1 && k != number && lower.find(field, p) == std::string::npos) {
      // The whole item goes, through the first blank outside double quotes.
      size_t quotes = 0;
      for (size_t i = 0; i < p; ++i) quotes += w[i] == '"';
      size_t end = w.size();
      for (size_t i = p; i < w.size(); ++i) {
        if (w[i] == '"') {
          ++quotes;
        } else if (w[i] == ' ' && quotes % 2 == 0) {
          end = i + 1;
          break;
        }
      }
      w.erase(p, end - p);
      p = w.find('#', p);
    } else {
      const size_t equals = w.find('=', p);
      if (equals != std::string::npos) w.erase(p, equals - p + 1);
      p = w.find('#', p + 1);
    }
  }
  return ReduceToTerms(w);
}

// The last qualifier of lower[begin, end), or npos.
size_t LastQualifier(const std::string& lower, size_t begin, size_t end) {
  size_t last = std::string::npos;
  for (size_t q = lower.find(QUALIFIER, begin); q != std::string::npos && q + QUALIFIER_LENGTH <= end;
       q = lower.find(QUALIFIER, q + QUALIFIER_LENGTH))
    last = q;
  return last;
}

// The keys of text[begin, end), where no qualifier names the field: only the
// text after the last qualifier's list counts.
std::string KeysWithoutNamingQualifier(const std::string& text, const std::string& lower, size_t begin, size_t end,
                                       const std::string& field, int32_t number) {
  const size_t last = LastQualifier(lower, begin, end);
  if (last == std::string::npos) return UnqualifiedKeys(text.substr(begin, end - begin), field, number);
  const size_t blank = text.find(' ', last);
  if (blank == std::string::npos || blank >= end) return std::string();
  return UnqualifiedKeys(text.substr(blank + 1, end - blank - 1), field, number);
}

bool IsTermBound(char c) {
  return c == ' ' || c == '(' || c == ')' || c == ',' || c == '"' || c == '/';
}

// The first occurrence of the term as a whole term at or after `from`.
size_t FindWholeTerm(const std::string& text, const std::string& term, size_t from) {
  for (size_t at = text.find(term, from); at != std::string::npos; at = text.find(term, at + 1)) {
    const size_t after = at + term.size();
    if ((at == 0 || IsTermBound(text[at - 1])) && (after == text.size() || IsTermBound(text[after]))) return at;
  }
  return std::string::npos;
}

}  // namespace

std::optional<OperatorMatch> FindOperatorWord(const std::string& text, const char* word, size_t start) {
  size_t quotes = 0;
  for (size_t i = 0; i < start && i < text.size(); ++i) quotes += text[i] == '"';
  for (size_t p = start; p < text.size(); ++p) {
    if (quotes % 2 == 0 && (p == 0 || text[p - 1] == ' ' || text[p - 1] == '(') && WordAt(text, p, word)) {
      const size_t blank = text.find(' ', p);
      return OperatorMatch{p, blank == std::string::npos ? text.size() - p : blank - p + 1};
    }
    quotes += text[p] == '"';
  }
  return std::nullopt;
}

std::optional<OperatorMatch> FindFirstOperator(const std::string& text, size_t start) {
  std::optional<OperatorMatch> best;
  for (const char* word : OPERATOR_WORDS) {
    std::optional<OperatorMatch> m = FindOperatorWord(text, word, start);
    if (m && (!best || m->offset < best->offset)) best = m;
  }
  return best;
}

std::string ReduceToTerms(const std::string& text) {
  std::string w = text;
  // Excluded clauses: "sub" and its operand, a term or a parenthesised group.
  size_t from = 0;
  while (std::optional<OperatorMatch> m = FindOperatorWord(w, "sub", from)) {
    const size_t p = m->offset;
    if (p + 3 >= w.size()) {
      from = p + 3;
      continue;
    }
    size_t end = w.size();
    const size_t blank = w.find(' ', p + 3);
    if (blank != std::string::npos) {
      const size_t operand = blank + 1;
      if (operand < w.size() && w[operand] == '(') {
        const size_t close = w.find(')', operand + 1);
        if (close != std::string::npos) end = std::min(w.size(), close + 2);
      } else {
        const size_t next = w.find(' ', operand + 1);
        if (next != std::string::npos) end = next + 1;
      }
    }
    w.erase(p, end - p);
    from = p;
  }
  // Parentheses, each with the blank inside it.
  std::string open;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '(') {
      if (i + 1 < w.size() && w[i + 1] == ' ') ++i;
      continue;
    }
    open += w[i];
  }
  std::string closed;
  for (char c : open) {
    if (c == ')') {
      if (!closed.empty() && closed.back() == ' ') closed.pop_back();
      continue;
    }
    closed += c;
  }
  w = std::move(closed);
  w = RemoveOperatorWords(w);
  if (!w.empty() && w.back() == ' ') w.pop_back();
  for (char& c : w)
    if (c == ',') c = ' ';
  return w;
}

std::string ExtractFieldKeys(const std::string& text, const std::string& field, int32_t number) {
  // Walks the qualifiers in a loop: a text of many qualifiers would
  // otherwise nest one call per qualifier.
  const std::string lower = Lower(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t q = lower.find(QUALIFIER, start);
    if (q == std::string::npos) {
      out += UnqualifiedKeys(text.substr(start), field, number);
      return out;
    }
    for (; q != std::string::npos; q = lower.find(QUALIFIER, q + QUALIFIER_LENGTH)) {
      size_t end = text.find(' ', q);
      if (end == std::string::npos) end = text.size();
      if (!NamesField(std::string_view(text).substr(q, end - q), field, number)) continue;
      // The terms before it, then the keys of the text after its list.
      out += KeysWithoutNamingQualifier(text, lower, start, q, field, number);
      if (end >= text.size()) return out;
      out += ' ';
      start = end + 1;
      break;
    }
    if (q == std::string::npos) {
      out += KeysWithoutNamingQualifier(text, lower, start, text.size(), field, number);
      return out;
    }
  }
}

char* GetFldSearchKeyValue(const char* text, const char* field, int32_t number) {
  return plugin::NewBlock(ExtractFieldKeys(text ? text : "", field ? field : "", number));
}

char* GetFldKeyValueWithSyn(const char* text, const char* field, int32_t number) {
  std::shared_lock<CReadWriteLock> hold(SynonymLock());
  const std::string keys = ExtractFieldKeys(text ? text : "", field ? field : "", number);
  CSynonymReader reader;
  std::string out;
  for (size_t at = 0; at < keys.size();) {
    size_t blank = keys.find(' ', at);
    if (blank == std::string::npos) blank = keys.size();
    if (blank > at) {
      const std::string piece = keys.substr(at, blank - at);
      std::optional<std::string> group = reader.LookupSynonymGroup(piece);
      out += group ? *group : piece;
      out += ' ';
    }
    at = blank + 1;
  }
  if (!out.empty()) out.pop_back();
  return plugin::NewBlock(out);
}

char* TransExprValueWithSyn(const char* expression) {
  std::shared_lock<CReadWriteLock> hold(SynonymLock());
  std::string w = expression ? expression : "";
  const std::string keys = ExtractFieldKeys(w, std::string(), -1);
  CSynonymReader reader;
  size_t from = 0;
  for (size_t at = 0; at < keys.size();) {
    size_t blank = keys.find(' ', at);
    if (blank == std::string::npos) blank = keys.size();
    if (blank > at) {
      const std::string piece = keys.substr(at, blank - at);
      if (std::optional<std::string> group = reader.LookupSynonymGroup(piece)) {
        const size_t first = group->find_first_not_of(' ');
        // A group of blanks only would make the term vanish: it stays.
        if (first != std::string::npos) {
          std::string joined = group->substr(first, group->find_last_not_of(' ') - first + 1);
          for (char& c : joined)
            if (c == ' ') c = ',';
          const size_t found = FindWholeTerm(w, piece, from);
          if (found != std::string::npos) {
            w.replace(found, piece.size(), joined);
            from = found + joined.size() + 1;
          }
        }
      }
    }
    at = blank + 1;
  }
  return plugin::NewBlock(w);
}
