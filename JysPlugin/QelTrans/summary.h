// The summaries of TransWordEx: the clause cutting done during the scan
// (punctuation search, display length) and the finishing of a summary into
// lines (BreakLines) or byte-limited context (FinishContext). Texts are GBK;
// a byte of 0x80 or above starts a two-byte character.
#pragma once

#include <string>

// Markers the scan writes into a summary.
extern const char* const SUMMARY_CUT;           // " <b>...</b> ", after a cut head
extern const char* const SUMMARY_HEAD_BREAK;    // " <br> ", after that in context mode
extern const char* const SUMMARY_TAIL_START;    // "<br> <b>...</b> ", before a cut tail in context mode

// Removes every `literal`, searching again where a removed one stood (so
// pieces that meet after a removal go too). An empty literal changes nothing.
void EraseAll(std::string& text, const std::string& literal);
// Removes "<P>", "</P>", "<p>" and "</p>", in that order; tags with
// attributes or blanks inside stay.
void RemoveParagraphTags(std::string& text);
// Display characters outside tags: one for a one-byte character, two for a
// two-byte one (whose second byte is not examined).
int VisibleLength(const std::string& text);
// The summaries' clause cut, or -1 for none. Forward from `from`: the last
// byte of the part before the cut (a mark's last byte; never the "<" itself).
// Backward from `from`: the first byte of the part after the cut. A result
// of 0 or past the text counts as none.
int FindPunctuation(const std::string& text, int from, bool forward);
// The cut of a head (the text after a highlight): the first mark, in
// context mode widened mark by mark while the part before it shows at most
// `next` characters. -1 for none.
int HeadCut(const std::string& pending, bool context, int next);
// The cut of a tail (the text before a highlight): the last mark, in context
// mode widened while the part after it shows at most `prev` characters.
int TailCut(const std::string& pending, bool context, int prev);
// Whether a character starts at `position` (true at and past the end, false
// before the start).
bool IsCharStart(const std::string& text, int position);
// Shortens to the first (or last) `n` bytes, one more when `n` would split a
// two-byte character. A negative `n` keeps nothing.
void KeepBytes(std::string& text, int n, bool fromEnd);
// Breaks after every `lineLength` display characters with "<br>" and, on line
// `lines`, cuts five characters early and appends "<b>...</b>"; a cut never
// leaves a "<b>" open.
void BreakLines(std::string& summary, int lines, int lineLength);
// Puts the context summary into its final form: the scan's separators
// replaced, the text before the first highlight cut to its last `prev` bytes,
// long gaps between highlights to `next` + `prev` bytes, the text after the
// last one to its first `next` bytes.
void FinishContext(std::string& summary, int prev, int next);
// The second and later highlights of FinishContext: appends the gaps and
// pieces of `rest` to `out` and leaves in `rest` what follows the last piece.
void TrimGaps(std::string& out, std::string& rest, int prev, int next);
