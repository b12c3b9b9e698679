// ANSI (GBK) and UTF-16 conversion into shared-heap blocks (see unicode.h).
#include "dbcore/util/unicode.h"

#include <cstring>

#include "dbcore/util/memory.h"
#include "platform/textconv.h"

// Each converter measures the text when count is negative, allocates for the longest possible
// result and converts into the block, whose zero fill supplies the terminator.
char* UnicodeToAnsi(const WCHAR* text, int count) {
  if (!text) return nullptr;
  if (count < 0) {
    count = 0;
    while (text[count]) ++count;
  }
  // GBK needs at most two bytes per unit: 3 units get 8 bytes, and the call may fill 7, so the
  // last byte stays zero.
  size_t bytes = 2 * static_cast<size_t>(count) + 2;
  char* block = static_cast<char*>(Mem_Malloc(bytes));
  if (block && count > 0)
    WideCharToMultiByte(CP_ACP, 0, text, count, block, static_cast<int>(bytes - 1), nullptr, nullptr);
  return block;
}

WCHAR* AnsiToUnicode(const char* text, int count) {
  if (!text) return nullptr;
  if (count < 0) count = static_cast<int>(strlen(text));
  WCHAR* block = static_cast<WCHAR*>(Mem_Malloc(2 * static_cast<size_t>(count) + 2));
  if (block && count > 0) MultiByteToWideChar(CP_ACP, 0, text, count, block, count);
  return block;
}
