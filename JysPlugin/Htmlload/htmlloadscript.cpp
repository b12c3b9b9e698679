// Htmlload's script functions over the fetcher and the import.
#include "JysPlugin/Htmlload/htmlloadscript.h"

#include <cstring>
#include <string>

#include "JysPlugin/Htmlload/pagefetch.h"
#include "JysPlugin/Htmlload/textimport.h"

namespace {

// Lets a script fetch a page into a file and import a file into a base, passing the path from one
// call to the other. Both functions check their arguments themselves and report failure as Integer
// 0 in the result, while the function value is 0 either way.
constexpr int32_t KIND_INTEGER = 2;
constexpr int32_t KIND_STRING = 5;

void SetInteger(ScriptVariant* result, int32_t value) {
  result->type = KIND_INTEGER;
  result->u.i = value;
}

bool IsString(int32_t count, ScriptVariant** args, int32_t i) {
  return i < count && args[i] && args[i]->type == KIND_STRING && args[i]->u.s;
}

}  // namespace

extern "C" {

int32_t HtmlloadToFile(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  // Set first, so each early return below already reports failure.
  SetInteger(result, 0);
  if (count < 2 || !IsString(count, args, 0)) return 0;
  bool strip = args[1] && args[1]->type == KIND_INTEGER && args[1]->u.i != 0;
  std::string path = FetchPageToFile(args[0]->u.s, strip);
  if (path.empty()) return 0;
  // The engine releases the text with free, so it needs a malloc block of its own, as strdup
  // makes.
  char* block = strdup(path.c_str());
  if (block == nullptr) return 0;
  result->type = KIND_STRING;
  result->u.s = block;
  return 0;
}

int32_t SaveFileToDB(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  bool ok = count >= 2 && IsString(count, args, 0) && IsString(count, args, 1) &&
            ImportTextFile(args[0]->u.s, args[1]->u.s) == 0;
  SetInteger(result, ok ? 1 : 0);
  return 0;
}

}  // extern "C"
