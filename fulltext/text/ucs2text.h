// Zero-terminated UCS-2 text functions of the full-text engine, and the
// case-insensitive word comparisons (narrow and wide) that order stop words
// and other word sets. Case folding touches ASCII letters only.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Units before the terminator.
size_t Ucs2Len(const WCHAR* text);
// Copies `src` with its terminator; returns the address of the terminator
// written in `dst`.
WCHAR* Ucs2Cpy(WCHAR* dst, const WCHAR* src);
// Copies at most `n` units of `src`, stopping after its terminator; like
// strncpy, `dst` is not terminated when `n` units were copied.
WCHAR* Ucs2NCpy(WCHAR* dst, const WCHAR* src, size_t n);
// Appends `src` to `dst`; returns the number of units appended.
size_t Ucs2Cat(WCHAR* dst, const WCHAR* src);
// Index of the first `unit` in `text`, -1 when absent.
int Ucs2Chr(const WCHAR* text, WCHAR unit);
// Unsigned unit order: -1, 0 or 1.
int Ucs2Cmp(const WCHAR* a, const WCHAR* b);
// The same over at most the first `n` units.
int Ucs2NCmp(const WCHAR* a, const WCHAR* b, size_t n);
// The first occurrence of `needle` in `text`, or null. An empty needle is
// found at the start.
const WCHAR* Ucs2Str(const WCHAR* text, const WCHAR* needle);
bool Ucs2IsDigit(WCHAR unit);
// True when every unit is '0'-'9'; an empty text counts as all digits.
bool Ucs2IsAllDigits(const WCHAR* text);
// 'A'-'Z' to 'a'-'z' in place.
void Ucs2Lower(WCHAR* text);
// 'a'-'z' to 'A'-'Z'; other units unchanged.
WCHAR Ucs2UpperUnit(WCHAR unit);
// Decimal value taking every unit as a digit (no sign, no stop at a
// non-digit); wraps modulo 2^32.
int Ucs2ToInt(const WCHAR* text);

// Word-set comparisons: characters compared after upper-casing (bytes by the
// C library's rule, units 'a'-'z'); the difference of the first unequal pair,
// 1 when only `a` goes on, -1 when only `b` does, 0 when equal.
int WordCompareNoCase(const char* a, const char* b);
int WordCompareNoCase(const WCHAR* a, const WCHAR* b);
