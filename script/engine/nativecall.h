// The native calling form: the binary interface between the engine and the
// functions of plug-in libraries bound by name (registerCFunction). Plug-ins
// built apart from the engine include this header and rely on its layout.
//
// ScriptVariant, 16 bytes:
//   offset 0, 4 bytes  type: ValueKind code (0 Null, 1 Char, 2 Integer,
//                      3 Float, 4 Date, 5 String, 6 Object), little-endian
//   offset 4, 4 bytes  unused
//   offset 8, 8 bytes  payload: Char in the first byte; Integer and Date as a
//                      signed 32-bit number; Float as an IEEE double; String
//                      as a char* to a NUL-terminated text; Object as an
//                      ObjectHolder*
//
// Text ownership: every String text that crosses this interface, argument or
// result, is a block of the C heap that the engine and all plug-ins share,
// allocated with malloc (strdup) and freed with free. The engine frees the
// argument texts after the call; it frees the result text when the setting
// [Flag] Variantclear of JYScript.ini is greater than 0 (the default), so a
// plug-in returns a malloc'ed text and never frees it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class ObjectHolder;
class CGIWrap;

struct ScriptVariant {
  int32_t type;
  int32_t unused;
  union {
    char c;
    int32_t i;
    double f;
    int32_t date;
    char* s;
    ObjectHolder* o;
    unsigned char raw[8];
  } u;

  // Type Null; the payload is left as it is.
  void Clear() { type = 0; }
  // Frees a String's text with free(), then type Null.
  void Free() {
    if (type == 5) {
      std::free(u.s);
      u.s = nullptr;
    }
    type = 0;
  }
};

static_assert(sizeof(ScriptVariant) == 16, "ScriptVariant is 16 bytes");
static_assert(offsetof(ScriptVariant, u) == 8, "payload at offset 8");

// A plug-in function: argument count, array of argument pointers ended by a
// null entry, result (preset to Null), the request wrapper of the run. The
// return value is ignored. Exported with C linkage under its plain name.
extern "C" {
typedef int32_t (*NativeFunction)(int32_t count, ScriptVariant** args, ScriptVariant* result,
                                  CGIWrap* cgi);
}
