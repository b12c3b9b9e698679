// The HTML-to-text conversion of fetched pages: tags dropped, "P", "BR" and
// "/TR" tags (exactly, after trimming) become line ends, comments removed
// (also across lines), PRE blocks doubled line ends; entities stay as they
// are. The state runs from one line to the next of one conversion.
#pragma once

#include <string>

struct HTML_TEXT_STATE {
  bool comment = false;
  bool tag = false;
  bool pre = false;
  std::string tagText;
};

// What a tag gives: a line feed for "/TR", "P" and "BR" (trimmed, any case),
// else nothing; "PRE" and "/PRE" switch the PRE state.
std::string TagText(const std::string& tag, HTML_TEXT_STATE& state);

// One line (without its line end) converted: text outside tags and comments,
// the tags' line feeds, and one more line feed inside PRE when anything came
// out.
std::string ConvertHtmlLine(const std::string& line, HTML_TEXT_STATE& state);

// Converts the lines of the file `source` (LF ends, a CR before one dropped)
// into the open descriptor `target`: each converted line and a line end,
// every line feed written as CR LF. False when the source cannot be read or
// the target not written.
bool HtmlToText(const std::string& source, int target);
