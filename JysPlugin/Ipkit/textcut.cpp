// The text cutters, stepping by the platform's GBK character rules.
#include "JysPlugin/Ipkit/textcut.h"

#include <cstring>

#include "platform/textconv.h"

// CutLeft walks forward and charges each character's bytes to a budget; CutRight starts at the
// terminator and steps back one character per count, stopping at the text's start.
std::string CutLeft(const char* text, int n) {
  const char* p = text;
  long budget = n;
  while (*p != '\0' && budget > 0) {
    const char* next = CharNextA(p);
    // For two-byte characters and n = 3 the budget runs 3, 1, -1, so it must be signed.
    budget -= next - p;
    p = next;
  }
  return std::string(text, p);
}

std::string CutRight(const char* text, int n) {
  const char* p = text + std::strlen(text);
  for (long count = n; p > text && count > 0; --count) p = CharPrevA(text, p);
  return std::string(p);
}
