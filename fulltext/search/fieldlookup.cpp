// Field-item lookups by number and by name.
#include "fulltext/search/fieldlookup.h"

namespace {

// Folds a to z by value, so the result does not depend on the locale and bytes from 0x80 up stay
// as they are.
BYTE FoldAscii(BYTE c) { return (c >= 'a' && c <= 'z') ? (BYTE)(c - 'a' + 'A') : c; }

// The stored name, at most its 22 bytes, against a zero-terminated name.
bool NarrowNameEquals(const char* stored, const char* name) {
  for (int i = 0; i < TEXT_FIELD_NAME_SIZE; i++) {
    BYTE a = (BYTE)stored[i], b = (BYTE)name[i];
    // The names match only if both end at the same byte. Stopping here also keeps the loop from
    // reading past the terminator of `name`.
    if (a == 0 || b == 0) return a == b;
    if (a >= 0x80 && i + 1 < TEXT_FIELD_NAME_SIZE && stored[i + 1] != 0) {
      // A double-byte character: both bytes as they are.
      if (a != b || (BYTE)stored[i + 1] != (BYTE)name[i + 1]) return false;
      i++;
      continue;
    }
    if (FoldAscii(a) != FoldAscii(b)) return false;
  }
  // A stored name that fills all its bytes has no terminator, so the other name has to end exactly
  // here.
  return name[TEXT_FIELD_NAME_SIZE] == 0;
}

bool WideNameEquals(const char* stored, const WCHAR* name) {
  const int units = TEXT_FIELD_NAME_SIZE / 2;
  for (int i = 0; i < units; i++) {
    // Put together from single bytes, low byte first, so the stored name needs no alignment: 0x41
    // 0x00 reads as 0x0041.
    WCHAR a = (WCHAR)((BYTE)stored[2 * i] | ((BYTE)stored[2 * i + 1] << 8));
    // Tested before the check for zero, so a shorter `name` ends the loop at its own terminator as
    // a mismatch.
    if (a != name[i]) return false;
    if (a == 0) return true;
  }
  return name[units] == 0;
}

}  // namespace

int FindFieldByNo(int count, const TEXT_FIELD_ITEM* items, DWORD number) {
  if (!items) return -1;
  for (int i = 0; i < count; i++)
    if (items[i].fieldNo == number) return i;
  return -1;
}

int FindFieldByName(int count, const TEXT_FIELD_ITEM* items, const char* name) {
  if (!items || !name) return -1;
  for (int i = 0; i < count; i++)
    if (NarrowNameEquals(items[i].name, name)) return i;
  return -1;
}

int FindFieldByWideName(int count, const TEXT_FIELD_ITEM* items, const WCHAR* name) {
  if (!items || !name) return -1;
  for (int i = 0; i < count; i++)
    if (WideNameEquals(items[i].name, name)) return i;
  return -1;
}
