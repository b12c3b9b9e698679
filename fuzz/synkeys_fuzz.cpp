// Fuzz target of QelTrans's search-key extraction: the first byte picks the
// field number (-1 to 4), the rest is the expression. The keys are taken
// for a field name and number, and the expression is rewritten (no table:
// unchanged). The keys only ever drop text, so they are never longer than
// the expression; a crash, a hang, a sanitizer report or longer keys are
// faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JysPlugin/QelTrans/synexpr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t number = int32_t(data[0] % 6) - 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string keys = ExtractFieldKeys(text, "title", number);
  if (keys.size() > text.size()) abort();
  if (ReduceToTerms(text).size() > text.size()) abort();
  char* rewritten = TransExprValueWithSyn(text.c_str());
  if (rewritten == nullptr || strlen(rewritten) != strlen(text.c_str())) abort();
  free(rewritten);
  return 0;
}
