// Module CString: the C library's string functions under their C names;
// texts end at their first NUL, positions are byte offsets (-1: none).
#include <algorithm>
#include <cstring>

#include "script/lib/libmodules.h"
#include "script/lib/scriptstrings.h"

using namespace scriptlib;

namespace {

// Implements the C string functions for pages on private copies of the arguments. CText turns each
// argument into bytes without a NUL, the function searches, compares or converts that copy, and
// the answer is a number or a new text. The page's own value therefore stays as it was, even for
// strlwr, strupr and strrev. Too few arguments give Null.
#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

ScriptValue StrChr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string text = CText(args[0]);
  char c = static_cast<char>(args[1].ToInteger() & 0xFF);
  // Searching for 0 finds the end of the text, as in C where the terminator counts as a character:
  // "abc" gives 3.
  if (c == 0) return Int(static_cast<int64_t>(text.size()));
  size_t at = text.find(c);
  return Int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
}

ScriptValue StrCmp(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return Int(CompareBytes(CText(args[0]), CText(args[1])));
}

ScriptValue StrCSpn(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string text = CText(args[0]), set = CText(args[1]);
  // Counts the leading bytes that are not in set: "hello" with "l" gives 2. Without a hit the
  // result is the whole length, not -1.
  return Int(static_cast<int64_t>(std::strcspn(text.c_str(), set.c_str())));
}

ScriptValue StrICmp(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string a = AsciiLower(CText(args[0])), b = AsciiLower(CText(args[1]));
  size_t n = std::min(a.size(), b.size());
  // The result is the difference of the first unequal bytes after lowering: "abc" against "ABD"
  // gives 99 - 100 = -1. The unsigned casts make bytes above 127 sort after ASCII.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return Int(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  if (a.size() == b.size()) return Int(0);
  // One text is the start of the other, so the longer one's next byte is compared with a
  // terminator of 0: "ab" against "abc" gives -99.
  return Int(a.size() < b.size() ? -static_cast<unsigned char>(b[n]) : static_cast<unsigned char>(a[n]));
}

ScriptValue StrLen(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return Int(static_cast<int64_t>(CText(args[0]).size()));
}

ScriptValue StrLwr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiLower(CText(args[0])));
}

ScriptValue StrRChr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string text = CText(args[0]);
  char c = static_cast<char>(args[1].ToInteger() & 0xFF);
  if (c == 0) return Int(static_cast<int64_t>(text.size()));
  size_t at = text.rfind(c);
  return Int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
}

ScriptValue StrRev(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  std::string text = CText(args[0]);
  // Reverses bytes, not characters, so a multi-byte character comes out with its bytes swapped.
  std::reverse(text.begin(), text.end());
  return ScriptValue(std::move(text));
}

ScriptValue StrSpn(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string text = CText(args[0]), set = CText(args[1]);
  return Int(static_cast<int64_t>(std::strspn(text.c_str(), set.c_str())));
}

ScriptValue StrStr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  size_t at = CText(args[0]).find(CText(args[1]));
  // An empty text to search for is found at 0.
  return Int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
}

ScriptValue StrUpr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiUpper(CText(args[0])));
}

#undef NEEDS

}  // namespace

void RegisterCString(ScriptEnvironment* env) {
  DefineFunction("strchr", StrChr, env, false);
  DefineFunction("strcmp", StrCmp, env, false);
  DefineFunction("strcspn", StrCSpn, env, false);
  DefineFunction("stricmp", StrICmp, env, false);
  DefineFunction("strlen", StrLen, env, false);
  DefineFunction("strlwr", StrLwr, env, false);
  DefineFunction("strrchr", StrRChr, env, false);
  DefineFunction("strrev", StrRev, env, false);
  DefineFunction("strspn", StrSpn, env, false);
  DefineFunction("strstr", StrStr, env, false);
  DefineFunction("strupr", StrUpr, env, false);
}
