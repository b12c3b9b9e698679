// CHtmlTextFilter: turns the HTML text of a field into the text the
// full-text index takes (markup, comments and scripts removed, line breaks
// kept or removed, image and keyword texts kept on request). Owns no
// stored format.
#pragma once

#include <string>

#include "platform/types.h"

// Filter words.
constexpr int HTMLFILTER_MARKUP = 0x1;    // remove HTML markup
constexpr int HTMLFILTER_NOENTER = 0x2;   // remove line breaks
constexpr int HTMLFILTER_KEEPALT = 0x4;   // keep image alternative texts and keywords

class CHtmlTextFilter {
 public:
  CHtmlTextFilter();

  // A new Mem_Malloc text (the caller frees it) and its length in
  // `length`; the input is not changed. Word 2 (HTMLFILTER_NOENTER alone)
  // drops every CR and LF; a word with HTMLFILTER_MARKUP filters the HTML;
  // any other word, or no text, gives null.
  char* Filter(const char* text, int& length, int mode);

 private:
  // One line (without its line feed) into `out`.
  void FilterLine(std::string line, std::string& out);
  void FinishTag(std::string tag, std::string& out);

  bool m_bInComment;
  bool m_bInScript;
  bool m_bInTag;
  bool m_bInPre;
  bool m_bKeepAlt;
  bool m_bKeepLines;
  std::string m_strAside;  // the text of a line before a comment began
  std::string m_strTag;
};
