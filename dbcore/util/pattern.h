// Wildcard matchers of QELBASE: name patterns for folder listings, pattern
// lists, wildcard renaming, and the ordered comparison that index searches
// use for values with wildcards. Owns no stored format.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

// 1 when name matches pattern: "?" one character, "*" any run (a run of "*"
// and "?" behind a "*" counts as one "*"), ASCII case ignored; a name that
// ends early matches when only "*", "?" and "." remain, so "*.*" matches a
// name without a dot. Null name or pattern gives 0.
int FilterMatch(const char* name, const char* pattern);
// 1 when name matches any pattern of the list. The list is cut at the first
// separator (in separators' own order) that occurs in it, piece by piece.
// The list is not changed.
int FilterMatchList(const char* name, const char* patterns, const char* separators);
// The new name that a copy or rename from source with the wildcard pattern
// gives: literals of the pattern replace source characters, "?" keeps one,
// "*" keeps a run; e.g. report.txt with *.bak gives report.bak.
void StringMatch(const char* source, const char* pattern, CString& output);
// Compares text (cut to length bytes; length <= 0 gives an empty text) with
// a pattern that may hold "*" and "?". 0 for a match, otherwise a signed byte
// difference ordering the pattern against the text (GBK bytes order before
// ASCII). caseFlag non-zero compares exactly, 0 ignores ASCII case. A "?"
// that meets the end of the text counts as a difference.
int CompareByBytes(const char* pattern, const char* text, int caseFlag, int length);
// Finds the last occurrence of the segment (segmentLength bytes) in
// *textPointer; on success moves *textPointer just behind it and returns
// TRUE. caseFlag as for CompareByBytes.
BOOL FindSubstr(const char** textPointer, const char* segment, int segmentLength, int caseFlag);
