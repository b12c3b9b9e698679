// Conversion between the system's ANSI text (GBK) and UTF-16 into
// Mem_Malloc blocks that cross library boundaries. Owns no stored format.
#pragma once

#include "platform/types.h"

// count UTF-16 units of text (-1: up to its zero unit) as GBK, in a new
// zero-filled block of 2 * count + 2 bytes; units that GBK cannot hold
// become "?". Null for a null text. The caller frees it with Mem_Free.
char* UnicodeToAnsi(const WCHAR* text, int count);
// count bytes of GBK text (-1: up to its zero byte) as UTF-16, in a new
// zero-filled block of 2 * count + 2 bytes (room for count + 1 units); bytes
// that form no character become U+FFFD. Null for a null text. The caller
// frees it with Mem_Free.
WCHAR* AnsiToUnicode(const char* text, int count);
