// String-list functions that QELBASE exports: copying, appending, searching
// and splitting multi-valued texts into lists. Owns no stored format.
#pragma once

#include "platform/collections.h"
#include "platform/cstring.h"

// Empties target, then appends a copy of every source string in order.
void CopyStringList(CStringList& target, const CStringList& source);
// Appends every pointer of source to target; the objects are not copied, so
// the caller settles which list's owner deletes them.
void AppendList(CObList& target, const CObList& source);
// Zero-based position of the first string equal to text (exactly for flag 0,
// ignoring ASCII case otherwise); -1 when none or text is null.
int SearchString(const CStringList& list, const char* text, int flag);
// Cuts the first length bytes of text (all of it for a negative length) at
// every byte found in separators and appends each non-empty piece that the
// list does not hold yet (exact comparison).
void SplitMultiValue(CStringList& list, const char* separators, const char* text, int length);
