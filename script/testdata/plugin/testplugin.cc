// A plug-in library for the engine's tests, in the native calling form: its
// functions describe, echo and return their arguments. String results are
// malloc'ed, as the calling form asks; the engine frees them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "script/engine/nativecall.h"

namespace {

char* Copy(const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

}  // namespace

extern "C" {

// "count|kind:payload,..." for every argument, "cgi" when a wrapper came.
int32_t Describe(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi) {
  std::string text = std::to_string(count) + "|";
  for (int32_t i = 0; args[i]; ++i) {
    const ScriptVariant& a = *args[i];
    char buffer[64];
    switch (a.type) {
      case 0: text += "N"; break;
      case 1: std::snprintf(buffer, sizeof buffer, "C:%c", a.u.c); text += buffer; break;
      case 2: std::snprintf(buffer, sizeof buffer, "I:%d", a.u.i); text += buffer; break;
      case 3: std::snprintf(buffer, sizeof buffer, "F:%g", a.u.f); text += buffer; break;
      case 4: std::snprintf(buffer, sizeof buffer, "D:%d", a.u.date); text += buffer; break;
      case 5: text += std::string("S:") + a.u.s; break;
      case 6: text += a.u.o ? "O" : "O0"; break;
      default: text += "?"; break;
    }
    text += ",";
  }
  if (args[count] == nullptr) text += "end";
  if (cgi) text += "|cgi";
  result->type = 5;
  result->u.s = Copy(text);
  return 0;
}

// Returns its first argument; a text is copied, an object is handed back.
int32_t Echo(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (count < 1) return 0;
  *result = *args[0];
  if (result->type == 5) result->u.s = Copy(args[0]->u.s);
  return 0;
}

int32_t Nothing(int32_t, ScriptVariant**, ScriptVariant*, CGIWrap*) { return 0; }

int32_t OddType(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  result->type = 99;
  return 0;
}

int32_t NullText(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  result->type = 5;
  result->u.s = nullptr;
  return 0;
}

// Changes its argument variants: the script's values must stay as they were.
int32_t Scribble(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  for (int32_t i = 0; i < count; ++i) {
    if (args[i]->type == 5 && args[i]->u.s[0]) args[i]->u.s[0] = '#';
    if (args[i]->type == 2) args[i]->u.i = -1;
  }
  result->type = 2;
  result->u.i = count;
  return 0;
}

// Throws through the calling form: the engine must end the request cleanly.
int32_t Throw(int32_t, ScriptVariant**, ScriptVariant*, CGIWrap*) { throw std::runtime_error("plug-in failure"); }

}  // extern "C"
