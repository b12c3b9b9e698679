// Character tests, GBK-aware blank trimming, tokens, line reading, number
// parsing and the small XOR text cipher that QELBASE exports. Bytes 0x80 and
// above belong to two-byte GBK characters and are never case-folded.
// Owns no stored format.
#pragma once

#include <cstdio>

#include "platform/cstring.h"
#include "platform/types.h"

// "a".."z" to "A".."Z"; every other byte unchanged.
char UpperCase(char ch);
// "A".."Z" to "a".."z"; every other byte unchanged.
char LowerCase(char ch);
int IsDigital(char ch);  // 1 for "0".."9"
int IsLetter(char ch);   // 1 for ASCII letters

// Removes leading and trailing blanks in place: space, tab, CR, LF and the
// full-width space A1 A1, taken as one two-byte blank. Other bytes of 0x80 and
// above start two-byte characters and are kept with their second byte.
// Returns the new length; null gives 0.
int TrimBlank(char* text);
// Removes, in place, bytes 1 to 32 at the end and then at the start.
void cut_head_tail(char* text);
// Cuts text at its first byte found in delimiters (that byte becomes 0) and
// sets *rest behind it, or to null when none occurs; returns text. Null when
// text or delimiters are empty or null, or rest is null.
char* FindOneToken(char* text, const char* delimiters, char** rest);
// Reads up to a line feed (consumed, not kept), dropping CRs, then trims
// white space. 1 while the stream is not at its end, 0 once the end of the
// file was reached (also for a last line without a line feed).
int ReadLine(FILE* stream, CString& line);
// The longest cut of text to at most `length` bytes that keeps every
// two-byte GBK character whole: `length`, or one less when the byte before
// the cut starts a character. Reads no byte at or beyond `length`; a null
// text or a length of 0 or less gives the length unchanged.
int ValidChineseStrLen(const char* text, int length);
double StrToFloat(const char* text, int ignored);  // atof; 0 for null
// atol of a 32-bit platform: out-of-range numbers give the nearest of
// -2147483648 and 2147483647; 0 for null.
LONG StrToInt(const char* text, int ignored);

// A byte count for people, in units of 1024: "%ldB" below 1024 bytes, then
// "%.2lfKB", "%.2lfMB" and, from 1024^3 bytes on, "%.2lfGB".
CString FormatSizeText(ULONGLONG size);

// XOR of each source byte with the key byte at i modulo the key length; the
// result ends before the first byte that comes out as 0. An empty key copies
// the source. The key always comes from the caller.
void EncryptString(const CString& source, CString& output, const CString& key);
// The same operation: the cipher is its own inverse.
void DecryptString(const CString& source, CString& output, const CString& key);
