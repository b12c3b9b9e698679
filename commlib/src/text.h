// Text functions of the utility library: trimming, case, splitting, search and
// replace, boolean and escaped forms, 16-bit character units, a wildcard
// matcher, a tokenizer and a random identifier. All text is 8-bit; functions
// work byte by byte unless their comment says otherwise. Owns no stored format.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// Pieces in text order, duplicates kept.
typedef std::vector<std::string> WordList;
// Pieces in byte-wise ascending order, duplicates collapsed.
typedef std::set<std::string> WordSet;
// One unit per character: single bytes as themselves, GBK pairs as lead*256+trail.
typedef std::u16string DbcsUnits;

// ---- trimming --------------------------------------------------------------
// Copy forms return a new string; the underscore forms change their argument.
// A char removes runs of that byte, a C text removes runs of any of its bytes
// (an empty or null set removes nothing).
std::string LTrim(const std::string& text, char ch);
std::string RTrim(const std::string& text, char ch);
std::string Trim(const std::string& text, char ch);
std::string LTrim(const std::string& text, const char* set);
std::string RTrim(const std::string& text, const char* set);
std::string Trim(const std::string& text, const char* set);
void _LTrim(std::string& text, char ch);
void _RTrim(std::string& text, char ch);
void _Trim(std::string& text, char ch);
void _LTrim(std::string& text, const char* set);
void _RTrim(std::string& text, const char* set);
void _Trim(std::string& text, const char* set);
// Both ends of the C locale's white space (blank, \t, \n, \v, \f, \r).
void _Trim(std::string& text);
// Copy without leading and trailing 0x20 bytes (no other white space).
std::string TrimSpaces(const std::string& text);
// Same as Trim with a set.
std::string TrimAny(const std::string& text, const char* set);

// ---- case: ASCII letters only, so GBK trail bytes in A-Z/a-z change too ----
std::string UCase(const std::string& text);
std::string LCase(const std::string& text);
void _UCase(std::string& text);
void _LCase(std::string& text);

// ---- splitting -------------------------------------------------------------
// Pieces between separators, zero-length pieces dropped, each trimmed of white
// space (" \t\n\r\v\f"). A piece empty only after trimming is dropped when
// skipBlank, else stored as "". Containers are appended to, never cleared.
void SplitByChar(const std::string& text, char sep, WordList& list, bool skipBlank);
void SplitByChar(const std::string& text, char sep, WordSet& set, bool skipBlank);
void SplitByAnyOf(const std::string& text, const char* seps, WordList& list, bool skipBlank);
void SplitByAnyOf(const std::string& text, const char* seps, WordSet& set, bool skipBlank);
// Separators are the white-space bytes 0x09 to 0x0D and 0x20.
void SplitWords(const std::string& text, WordList& list, bool skipBlank);
void SplitWords(const std::string& text, WordSet& set, bool skipBlank);

// ---- conversions and edits -------------------------------------------------
// "true" and "1" (any case) are true; everything else, "false" included, false.
bool ToBool(const std::string& text);
std::string FromBool(bool value);
std::string RemoveLineBreaks(const std::string& text);
std::string ReplaceChar(const std::string& text, char from, char to);
// Replaces every occurrence, never searching inserted text again. An empty
// `what` returns the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);
// First / last n bytes; the whole text when n is at least its length, "" for n <= 0.
std::string Left(const std::string& text, int n);
std::string Right(const std::string& text, int n);
// Negative start and count count as 0; a start past the end gives "". Null gives "".
std::string Mid(const char* text, int start, int count);
// First occurrence of sub at or after start, ASCII case folded; -1 when none,
// for a null text, or when start is not below the text's length. An empty or
// null sub gives start (when start is below the length).
int FindNoCase(const char* text, const char* sub, int start);
// First complete occurrence of pattern inside buffer[0, count) at or after
// start; -1 when none or a pointer is null; an empty pattern gives start when
// start < count.
int FindBytes(const void* buffer, int count, const void* pattern, int patternLength, int start);
// False for ""; otherwise every byte after the first is a letter, digit or "_".
bool IsNameText(const std::string& text);
// As IsNameText, also allowing "$" and 0x81..0xFE after the first byte.
bool IsNameTextDbcs(const std::string& text);
// Sets query parameter name=value in url, replacing an existing value (names
// compared ignoring ASCII case). A new pair is joined to an existing query by "&".
std::string SetUrlParam(const char* url, const char* name, const char* value);
std::string SetUrlParam(const char* url, const char* name, int value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of upper-case hex digits drawn from
// rand(); does not seed it.
std::string MakeGuidText();
// A lone lead byte at the end of the text becomes one unit of its own value.
DbcsUnits ToDbcsUnits(const std::string& text);
// Units of 0x8000 and more give two bytes (high, low), smaller ones their low byte.
std::string FromDbcsUnits(const DbcsUnits& units);
// "\" -> "\\", CR -> "\r", LF -> "\n"; UnescapeLineBreaks reverses it and
// keeps any other backslash pair, and a final lone backslash, as they are.
std::string EscapeLineBreaks(const std::string& text);
std::string UnescapeLineBreaks(const std::string& text);

// ---- matching and tokens ---------------------------------------------------
// Wildcard match of the whole text. `star` and `question` are the wildcard
// bytes used throughout (normally '*' and '?'); with ignoreCase ASCII letters
// compare without case. Null pattern or text gives false.
bool WildcardMatch(const char* pattern, const char* text, bool ignoreCase, char star = '*',
                   char question = '?');
// Cuts text at its first byte found in delimiters: that byte becomes 0, *rest
// points behind it (null when there is none) and text is returned. Null, empty
// text or an empty delimiter set returns null with *rest null. Adjacent
// delimiters yield an empty piece. `rest` must not be null.
char* NextToken(char* text, const char* delimiters, char** rest);
// Copies at most size bytes of source; zero-fills the rest of dest up to size
// when source is shorter, and always terminates within size bytes. Size 0
// writes nothing. Returns dest.
char* CopyText(char* dest, const char* source, size_t size);
