// Text functions of Misckit: case, trimming, C-style quoted literals, HTML and
// URL escaping, line splitting and the 6-bit text packing that carries
// enciphered text. Every byte is taken by itself (no double-byte awareness);
// character classes are those of the "C" locale. None of them fails.
#pragma once

#include <string>

#include "platform/types.h"

// Case conversion: only ASCII letters change. The underscore forms work in place.
void _UCase(std::string& text);
void _LCase(std::string& text);
std::string UCase(const std::string& text);
std::string LCase(const std::string& text);

// Trimming. Without a second argument white space (0x09-0x0D, 0x20) is
// stripped; with a byte, runs of that byte; with a zero-terminated set, runs
// of any byte of the set (a null or empty set strips nothing).
std::string LTrim(const std::string& text);
std::string RTrim(const std::string& text);
std::string Trim(const std::string& text);
void _LTrim(std::string& text);
void _RTrim(std::string& text);
void _Trim(std::string& text);
std::string LTrim(const std::string& text, char ch);
std::string RTrim(const std::string& text, char ch);
std::string Trim(const std::string& text, char ch);
void _LTrim(std::string& text, char ch);
void _RTrim(std::string& text, char ch);
void _Trim(std::string& text, char ch);
std::string LTrim(const std::string& text, const char* set);
std::string RTrim(const std::string& text, const char* set);
std::string Trim(const std::string& text, const char* set);
void _LTrim(std::string& text, const char* set);
void _RTrim(std::string& text, const char* set);
void _Trim(std::string& text, const char* set);

// The value of the double-quoted C literal at `position`; the position moves
// past the closing quote. Empty text, position unchanged, when no quote is there.
std::string FormatCString(const std::string& text, LONG& position);
// One byte, plain or escaped (\a \b \n \r \t \v, octal, \x hex), at `position`;
// the position moves past it. A position at or past the end gives 0.
char FormatCChar(const std::string& text, LONG& position);

// '"' '&' '<' '>' become entities; nothing else changes.
std::string HTMLEncode(const std::string& text);
// Letters and digits stay, blank becomes '+', every other byte "%XX".
std::string URLEncode(const std::string& text);
// '+' is a blank, "%XX" one byte; a '%' with fewer than two bytes after it ends
// the text. A '%' followed by two non-hex bytes gives the byte of whatever hex
// digits they hold (a non-digit counts as 0), consuming all three.
std::string URLDecode(const std::string& text);

// 6-bit text form: base64 alphabet with '-' for 62, no padding,
// (8n + 5) / 6 characters for n bytes. `output` is replaced.
void StrEncode(const std::string& source, std::string& output);
// The reverse: 6m / 8 bytes for m characters; unknown characters count as 0.
void StrDecode(const std::string& source, std::string& output);

// The line starting at `position` (trailing CRs removed); the position moves
// to the start of the next line, or to the text's length. A position outside
// 0..length gives empty text and stays.
std::string GetLine(const std::string& text, LONG& position);
