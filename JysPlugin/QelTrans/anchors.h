// Occurrence anchors of TransWordEx: every highlighted occurrence of a listed
// word numbered with a named anchor and links to its neighbours, counters
// carried between calls in a marker such as "<!3,0,1>" at the front of a
// result, and the closing pass that turns the dangling end links into labels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int ANCHOR_SLOTS = 255;  // words of index 255 and above get no anchor

class COccurrenceAnchors {
 public:
  // `words`: the word list as left after its quoted phrases were taken out;
  // its blanks give the slots in use. Reads "StartTag=" (else "EndTag=")
  // and the "Prev=" and "Next=" labels of `params`.
  COccurrenceAnchors(const std::string& words, const std::string& params);

  // The call only closes the anchors of earlier calls ("EndTag=" without
  // "StartTag=").
  bool IsClosing() const { return m_closing; }
  // The highlighted piece `piece` of the entered word `word`, wrapped in its
  // anchor and links; unchanged for a word not in the list or of too high an
  // index.
  std::string Wrap(const std::string& word, const std::string& piece);
  // The counter marker of the slots up to the last one in use.
  std::string Marker() const;
  // The closing pass over `text`.
  std::string Close(const std::string& text) const;

  int32_t Counter(int slot) const { return m_counters[slot]; }

 private:
  // The index of the word at `position` of the list: the tokens of two or
  // more bytes before it.
  int IndexAt(size_t position) const;

  std::string m_words;
  std::array<int32_t, ANCHOR_SLOTS> m_counters;
  std::string m_prevLabel = "前一个";
  std::string m_nextLabel = "后一个";
  bool m_closing = false;
};

// The decimal number at the start of `text`: blanks, a sign, digits up to
// the first other byte (none: 0), held to the 32-bit range.
int32_t ParseDecimal(std::string_view text);

// Replaces, for each slot in use, the first link to occurrence -1 by the
// previous label and the first link to the final counter by the next label.
std::string CloseAnchors(const std::string& text, const std::array<int32_t, ANCHOR_SLOTS>& counters,
                         const std::string& prevLabel, const std::string& nextLabel);
