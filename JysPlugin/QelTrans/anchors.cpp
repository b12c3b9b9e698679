// Occurrence anchors: counters per listed word, the anchor around each
// highlighted occurrence, the counter marker and the closing pass.
#include "JysPlugin/QelTrans/anchors.h"

#include <cstring>
#include <utility>

namespace {

// Where a key's value starts in `params`, or npos.
size_t ValueOf(const std::string& params, const char* key) {
  const size_t at = params.find(key);
  return at == std::string::npos ? at : at + std::strlen(key);
}

// Replaces the first `link` of `text` through the "</a>" after it by `label`.
void ReplaceLink(std::string& text, const std::string& link, const std::string& label) {
  const size_t at = text.find(link);
  if (at == std::string::npos) return;
  const size_t close = text.find("</a>", at + link.size());
  if (close == std::string::npos) return;
  text.replace(at, close + 4 - at, label);
}

// The occurrence is 64 bits wide so that the neighbours of a counter at either end of the 32-bit
// range can be written without overflow.
std::string Link(int slot, int64_t occurrence) {
  return "<a href=#QEL" + std::to_string(slot) + "_" + std::to_string(occurrence) + ">";
}

}  // namespace

// "  -12,7" gives -12 and "x5" gives 0.
int32_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // Clamping after each digit also keeps the 64-bit product from overflowing, however many
    // digits follow.
    if (value > INT32_MAX) value = INT32_MAX;  // a long number stays in range
  }
  return static_cast<int32_t>(negative ? -value : value);
}

COccurrenceAnchors::COccurrenceAnchors(const std::string& words, const std::string& params) : m_words(words) {
  // -1 marks a slot that is not in use, 0 a listed word without an occurrence so far; Marker
  // relies on the difference.
  m_counters.fill(-1);
  size_t blanks = 0;
  for (const char c : words) blanks += c == ' ';
  // One slot more than there are blanks: "ab cd" opens slots 0 and 1, and an empty list still
  // opens slot 0.
  for (size_t i = 0; i <= blanks && i < m_counters.size(); ++i) m_counters[i] = 0;

  size_t key = params.find("StartTag=");
  if (key == std::string::npos) {
    key = params.find("EndTag=");
    m_closing = key != std::string::npos;
  }
  if (key != std::string::npos) {
    // Takes over the counters of an earlier call: "<!3,0,1>" sets slots 0, 1 and 2 to 3, 0 and 1.
    // Slots past the end of the marker keep their starting value, and without a complete marker
    // nothing changes.
    const size_t open = params.find("<!", key);
    const size_t close = open == std::string::npos ? open : params.find('>', open + 2);
    if (close != std::string::npos) {
      const std::string_view body = std::string_view(params).substr(open + 2, close - open - 2);
      size_t start = 0;
      for (size_t slot = 0; !body.empty() && slot < m_counters.size(); ++slot) {
        const size_t comma = body.find(',', start);
        // An empty place between two commas reads as 0, so the numbers after it stay in their
        // slots.
        m_counters[slot] = ParseDecimal(body.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  // A label missing from the parameters keeps its default, while one present with nothing before
  // the '&' becomes empty.
  for (auto [label, name] : {std::pair{&m_prevLabel, "Prev="}, std::pair{&m_nextLabel, "Next="}}) {
    const size_t value = ValueOf(params, name);
    if (value == std::string::npos) continue;
    const size_t end = params.find('&', value);
    *label = params.substr(value, end == std::string::npos ? end : end - value);
  }
}

int COccurrenceAnchors::IndexAt(size_t position) const {
  int index = 0;
  size_t tokenStart = 0;
  for (size_t blank = m_words.find(' '); blank != std::string::npos && blank <= position;
       blank = m_words.find(' ', blank + 1)) {
    // Tokens shorter than two bytes take no index: in "ab c de" the word at position 5 has index
    // 1, because only "ab" is counted before it.
    if (blank - tokenStart >= 2) ++index;
    tokenStart = blank + 1;
  }
  return index;
}

std::string COccurrenceAnchors::Wrap(const std::string& word, const std::string& piece) {
  // The first place found decides the slot, so a word listed twice has one counter.
  const size_t at = m_words.find(word);
  if (at == std::string::npos) return piece;  // a quoted phrase, no longer in the list
  const int slot = IndexAt(at);
  if (slot >= ANCHOR_SLOTS) return piece;
  const int32_t count = m_counters[slot];
  const std::string name = std::to_string(slot);
  std::string out = "<a name=QEL" + name + "_" + std::to_string(count) + "></a>";
  // With slot 0 at count 0 the anchor is QEL0_0, the links point to QEL0_-1 and QEL0_1, and the
  // counter moves on to 1. The next occurrence is then the target of the second link.
  out += Link(slot, int64_t(count) - 1) + m_prevLabel + "</a>";
  out += piece;
  out += Link(slot, int64_t(count) + 1) + m_nextLabel + "</a>";
  if (count < INT32_MAX) m_counters[slot] = count + 1;
  return out;
}

// Only unused slots at the end are cut off; zeros stay. One occurrence of the first word of "ab
// cd" gives "<!1,0>", from which the next call can continue.
std::string COccurrenceAnchors::Marker() const {
  int used = ANCHOR_SLOTS;
  while (used > 0 && m_counters[used - 1] == -1) --used;
  std::string marker = "<!";
  for (int i = 0; i < used; ++i) {
    if (i) marker += ',';
    marker += std::to_string(m_counters[i]);
  }
  return marker + ">";
}

std::string COccurrenceAnchors::Close(const std::string& text) const {
  return CloseAnchors(text, m_counters, m_prevLabel, m_nextLabel);
}

std::string CloseAnchors(const std::string& text, const std::array<int32_t, ANCHOR_SLOTS>& counters,
                         const std::string& prevLabel, const std::string& nextLabel) {
  int used = ANCHOR_SLOTS;
  while (used > 0 && counters[used - 1] == 0) --used;
  std::string out = text;
  for (int slot = 0; slot < used; ++slot) {
    if (counters[slot] == 0) continue;  // a word that never occurred
    // A final count of 3 means anchors 0 to 2 exist, so the links to -1 and 3 lead nowhere and
    // become plain labels. The links between occurrences stay.
    ReplaceLink(out, Link(slot, -1), prevLabel);
    ReplaceLink(out, Link(slot, counters[slot]), nextLabel);
  }
  return out;
}
