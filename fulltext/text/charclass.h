// Character classes of the full-text engine and the text functions that go
// with them: full-width folding, lower-casing, joining characters and
// wildcard matching, each for GBK (narrow) and UCS-2 (wide) text.
#pragma once

#include "platform/types.h"

enum TEXT_CHARCLASS {
  CHARCLASS_IDEOGRAPH = 0,    // double-byte character not listed below
  CHARCLASS_FULLALNUM = 1,    // full-width letter or digit
  CHARCLASS_FULLSYMBOL = 2,   // other full-width form
  CHARCLASS_ALNUM = 3,        // ASCII letter or digit
  CHARCLASS_OTHER = 4,        // punctuation, controls, a lone lead byte, U+0080-U+2FFF
  CHARCLASS_LINEBREAK = 5,    // CR or LF
  CHARCLASS_SPACE = 6,        // ASCII space, GBK A1A1, U+3000
  CHARCLASS_WILDCARD = 7      // '*', '?' or '~' (query classifiers only)
};

// Class of the character at `text`, `bytesLeft` (at least 1) bytes of text
// remaining; `charLen` receives its length in bytes. A byte of 0x80 or more
// with another byte after it starts a two-byte character.
int GetCharClass(const BYTE* text, int bytesLeft, int& charLen);
// The same for one UCS-2 unit (length 2 bytes).
int GetCharClassW(WCHAR unit);
// Query forms: the wildcard characters are class 7.
int GetQueryCharClass(const BYTE* text, int bytesLeft, int& charLen);
int GetQueryCharClassW(WCHAR unit);

// True when the text holds '*', '?' or '~'. The narrow form steps over GBK
// double-byte characters, whose trail byte may be 0x7E.
bool HasWildcard(const char* text);
bool HasWildcardW(const WCHAR* text);

// True when `word` matches `pattern`: '?' takes one character (a byte when
// narrow), '*' a run; a '*' looks for the next literal stretch at its first
// occurrence only (no backtracking).
bool MatchWordPattern(const char* word, const char* pattern);
bool MatchWordPatternW(const WCHAR* word, const WCHAR* pattern);

// Folds full-width letters and digits to ASCII in place. Narrow: 0xA3 followed
// by a class-1 second byte becomes that byte - 0x80, scanning byte by byte;
// returns the new length and terminates the text when it shrank. Wide: every
// unit above U+FEFF is lowered by 0xFEE0; the length stays.
int FoldFullWidth(char* text, int length);
void FoldFullWidthW(WCHAR* text, int units);

// Lower-cases in place: narrow every byte by the C library's rule (ASCII
// letters, trail bytes of double-byte characters included), wide 'A'-'Z'.
void LowerText(char* text, int length);
void LowerTextW(WCHAR* text, int units);

// True when the character's first byte (narrow) or the unit (wide) occurs in
// the zero-terminated `joinChars`. A zero character never joins.
bool IsJoinChar(const BYTE* ch, const char* joinChars);
bool IsJoinCharW(WCHAR unit, const WCHAR* joinChars);
