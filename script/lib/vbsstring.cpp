// Module VBSString: string functions under VBScript names with this
// language's rules (0-based byte positions, -1 for none).
#include <algorithm>
#include <cstdio>
#include <new>

#include "script/engine/function.h"
#include "script/lib/libmodules.h"
#include "script/lib/scriptstrings.h"
#include "tools/misc/strutil.h"

using namespace scriptlib;

namespace {

// Gives scripts their string functions, which read the arguments as text or numbers and build a
// new value from them. NEEDS returns Null from the function around it, so it must stand before the
// first use of an argument it covers. The FUNCTIONS table at the end feeds both the argument
// readers, set once at program start, and RegisterVBSString, which fills one environment.
#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

ScriptValue Asc(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  std::string scratch;
  // The result may refer to scratch, so scratch must live as long as text does.
  const std::string& text = args[0].TextForm(scratch);
  // The byte is read as signed: 0xC4 gives -60, not 196. An empty text gives 0.
  return Int(text.empty() ? 0 : static_cast<signed char>(text[0]));
}

// Only the low eight bits count: 321 gives the character 65, "A", and -1 gives byte 255.
ScriptValue Chr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(static_cast<char>(args[0].ToInteger() & 0xFF));
}

// A negative number is printed as its unsigned 32-bit pattern: -1 is ffffffff in hex and
// 37777777777 in octal. Those 11 digits are the longest case and fit the buffer with their end
// mark.
ScriptValue Digits(ArgumentList& args, const char* form) {
  NEEDS(1)
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, form, static_cast<unsigned>(static_cast<uint32_t>(args[0].ToInteger())));
  return ScriptValue(buffer);
}
ScriptValue Hex(ArgumentList& args, ScriptEnvironment*) { return Digits(args, "%x"); }
ScriptValue Oct(ArgumentList& args, ScriptEnvironment*) { return Digits(args, "%o"); }

ScriptValue InStr(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string a, b;
  // Two scratch strings, because both texts are in use at the same time.
  return Int(IndexOf(args[0].TextForm(a), args[1].TextForm(b), StartArgument(args, 2, 0)));
}

ScriptValue InStrRev(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string a, b;
  // The default start is the highest position, so without a third argument the backward search
  // covers the whole text.
  return Int(LastIndexOf(args[0].TextForm(a), args[1].TextForm(b), StartArgument(args, 2, UINT32_MAX)));
}

ScriptValue LCaseFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiLower(CText(args[0])));
}

ScriptValue UCaseFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiUpper(CText(args[0])));
}

ScriptValue Left(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string text = args[0].ToString();
  int32_t n = args[1].ToInteger();
  // A negative count, or one beyond the length, leaves the text whole; Right answers a negative
  // count with Null instead.
  if (n >= 0 && static_cast<size_t>(n) < text.size()) text.resize(static_cast<size_t>(n));
  return ScriptValue(std::move(text));
}

ScriptValue Right(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  int32_t n = args[1].ToInteger();
  if (n < 0) return ScriptValue();  // a range failure gives Null
  std::string text = args[0].ToString();
  // Cuts from the front: for "abcdef" and 2 the first 4 bytes go and "ef" remains.
  if (static_cast<size_t>(n) < text.size()) text.erase(0, text.size() - static_cast<size_t>(n));
  return ScriptValue(std::move(text));
}

ScriptValue Len(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  std::string scratch;
  return Int(static_cast<int64_t>(args[0].TextForm(scratch).size()));
}

ScriptValue LTrimFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(LTrim(CText(args[0])));
}
ScriptValue RTrimFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(RTrim(CText(args[0])));
}
ScriptValue TrimFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(Trim(CText(args[0])));
}

ScriptValue Mid(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string scratch;
  const ScriptValue* length = Given(args, 2);
  // A missing length is passed on as -1. The start is unsigned, so -1 becomes position 4294967295.
  return Substr(args[0].TextForm(scratch), static_cast<uint32_t>(args[1].ToInteger()),
                length ? length->ToInteger() : -1);
}

ScriptValue Replace(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  std::string text = args[0].ToString(), search = args[1].ToString(), replacement = args[2].ToString();
  // The start only says where searching begins; the text before it is kept. Replace("aXbX", "X",
  // "-", 2) gives "aXb-".
  uint32_t start = StartArgument(args, 3, 0);
  const ScriptValue* countArgument = Given(args, 4);
  int32_t count = countArgument ? countArgument->ToInteger() : -1;
  // An empty search text is found at the same place for ever: without a
  // positive count the text is returned unchanged.
  if (search.empty() && count < 0) return ScriptValue(std::move(text));
  std::string result;
  // mark is the end of the source text already copied or replaced. It begins at 0, not at start,
  // so the skipped head is copied with the first match.
  size_t mark = 0;
  uint32_t at = start;
  // A negative count replaces until nothing more is found; 0 skips the loop and gives the text
  // unchanged.
  while (count != 0) {
    int32_t found = IndexOf(text, search, at);
    if (found < 0) break;
    result.append(text, mark, static_cast<size_t>(found) - mark);
    result += replacement;
    mark = static_cast<size_t>(found) + search.size();
    // Searching goes on in the source text behind the match, so replacements are not searched
    // again: "aa" with "a" replaced by "aa" gives "aaaa" and ends.
    at = static_cast<uint32_t>(mark);
    if (count > 0 && --count == 0) break;
  }
  result.append(text, mark, std::string::npos);
  return ScriptValue(std::move(result));
}

// n copies of a byte; a negative count gives Null.
ScriptValue Repeat(int32_t n, char c) {
  if (n < 0) return ScriptValue();
  // A script may ask for up to 2147483647 bytes; when memory runs out it gets Null and no
  // exception leaves the function.
  try {
    return ScriptValue(std::string(static_cast<size_t>(n), c));
  } catch (const std::bad_alloc&) {
    return ScriptValue();
  }
}

ScriptValue Space(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return Repeat(args[0].ToInteger(), ' ');
}

ScriptValue StringFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return Repeat(args[0].ToInteger(), args[1].ToChar());
}

ScriptValue StrComp(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return Int(CompareBytes(CText(args[0]), CText(args[1])));
}

ScriptValue StrReverse(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  std::string text = CText(args[0]);
  std::reverse(text.begin(), text.end());
  return ScriptValue(std::move(text));
}

#undef NEEDS

// The module's functions. Every one only reads its arguments and then
// makes its value, so each is also an argument reader: calls over names get
// the variables themselves (a long text is not copied for a search or a cut).
const std::pair<const char*, BuiltinFunction> FUNCTIONS[] = {
    {"Asc", Asc},     {"Chr", Chr},       {"Hex", Hex},         {"InStr", InStr},   {"InStrRev", InStrRev},
    {"LCase", LCaseFunction}, {"Left", Left}, {"Len", Len},     {"LTrim", LTrimFunction}, {"Mid", Mid},
    {"Oct", Oct},     {"Replace", Replace}, {"Right", Right},   {"RTrim", RTrimFunction}, {"Space", Space},
    {"StrComp", StrComp}, {"StrReverse", StrReverse}, {"String", StringFunction}, {"Trim", TrimFunction},
    {"UCase", UCaseFunction},
};

// Its constructor runs during static initialisation, before main. FUNCTIONS must stay above the
// object in this file so that it is initialised first.
struct ArgumentReadersSetUp {
  ArgumentReadersSetUp() {
    for (const auto& function : FUNCTIONS) DefineArgumentReader(function.first, function.second);
  }
} g_argumentReadersSetUp;

}  // namespace

// Uses the same table as the argument readers, so a function added there gets both registrations.
void RegisterVBSString(ScriptEnvironment* env) {
  for (const auto& function : FUNCTIONS) DefineFunction(function.first, function.second, env, false);
}
