// Modules JSGlobal and JSString: escape/unescape and the String methods of
// JavaScript as functions whose first argument is the string.
#include "script/lib/libmodules.h"
#include "script/lib/scriptstrings.h"
#include "tools/misc/strutil.h"

using namespace scriptlib;

namespace {

// Script calls arrive here as argument lists and leave as one ScriptValue, with no state kept
// between calls. The tag functions share Wrapped and WithAttribute, the two character readers
// share ByteAt, and the search and cut functions only convert arguments for IndexOf, LastIndexOf
// and Substr. The two Register functions at the end bind script names to these functions. NEEDS
// returns an empty ScriptValue from the enclosing function when arguments are short, so it has to
// stand before the first read of args.
#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

ScriptValue Escape(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(URLEncode(args[0].ToString()));
}

ScriptValue Unescape(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(URLDecode(args[0].ToString()));
}

// The text between an opening and a closing tag.
ScriptValue Wrapped(ArgumentList& args, const char* open, const char* close) {
  NEEDS(1)
  return ScriptValue(open + args[0].ToString() + close);
}

// <TAG ATTR="value">text</TAG>
ScriptValue WithAttribute(ArgumentList& args, const char* openAttribute, const char* close) {
  NEEDS(2)
  return ScriptValue(openAttribute + args[1].ToString() + "\">" + args[0].ToString() + close);
}

// Each use makes a function with the signature DefineFunction is given, so the tags are fixed at
// compile time: Bold on "hi" gives <B>hi</B>.
#define WRAPPER(name, open, close) \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) { return Wrapped(args, open, close); }
WRAPPER(Big, "<BIG>", "</BIG>")
WRAPPER(Blink, "<BLINK>", "</BLINK>")
WRAPPER(Bold, "<B>", "</B>")
WRAPPER(Fixed, "<TT>", "</TT>")
WRAPPER(Italics, "<I>", "</I>")
WRAPPER(Small, "<SMALL>", "</SMALL>")
WRAPPER(Strike, "<STRIKE>", "</STRIKE>")
WRAPPER(Sub, "<SUB>", "</SUB>")
WRAPPER(Sup, "<SUP>", "</SUP>")
#undef WRAPPER

ScriptValue Anchor(ArgumentList& args, ScriptEnvironment*) { return WithAttribute(args, "<A NAME=\"", "</A>"); }
// The opening text stops just after the attribute's quote and WithAttribute closes it: "hi" and
// "red" give <FONT COLOR="red">hi</FONT>.
ScriptValue FontColor(ArgumentList& args, ScriptEnvironment*) {
  return WithAttribute(args, "<FONT COLOR=\"", "</FONT>");
}
ScriptValue FontSize(ArgumentList& args, ScriptEnvironment*) {
  return WithAttribute(args, "<FONT SIZE=\"", "</FONT>");
}
ScriptValue Link(ArgumentList& args, ScriptEnvironment*) { return WithAttribute(args, "<A HREF=\"", "</A>"); }

// The byte at the position; the terminating NUL at the length, 0 beyond.
char ByteAt(ArgumentList& args) {
  // TextForm may hand back a reference into scratch, so scratch has to live as long as text.
  std::string scratch;
  const std::string& text = args[0].TextForm(scratch);
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails the
  // size test.
  uint32_t at = static_cast<uint32_t>(args[1].ToInteger());
  return at < text.size() ? text[at] : 0;
}

ScriptValue CharAt(ArgumentList& args, ScriptEnvironment*) {
  // ByteAt reads args[0] and args[1] unchecked, so its callers test the count first.
  NEEDS(2)
  return ScriptValue(ByteAt(args));
}

// The code is signed: byte 0xE9 gives -23, not 233, and a position past the end gives 0.
ScriptValue CharCodeAt(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  return Int(static_cast<signed char>(ByteAt(args)));
}

// Takes no string first: every argument is a code. No arguments give an empty string rather than
// an empty ScriptValue.
ScriptValue FromCharCode(ArgumentList& args, ScriptEnvironment*) {
  std::string text;
  // Only the low eight bits count, so 321 gives the same byte as 65, "A".
  for (int i = 0; i < args.Count(); ++i) text += static_cast<char>(args[i].ToInteger() & 0xFF);
  return ScriptValue(std::move(text));
}

ScriptValue IndexOfFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string a, b;
  // Two buffers, because both texts are in use at once and a shared one could be overwritten by
  // the second conversion.
  return Int(IndexOf(args[0].TextForm(a), args[1].TextForm(b), StartArgument(args, 2, 0)));
}

ScriptValue LastIndexOfFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string a, b;
  // Without a start argument the search gets the largest position, where indexOf gets 0.
  return Int(LastIndexOf(args[0].TextForm(a), args[1].TextForm(b), StartArgument(args, 2, UINT32_MAX)));
}

ScriptValue SubstrFunction(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  std::string scratch;
  // A null pointer means no length was given; Substr is then passed -1.
  const ScriptValue* length = Given(args, 2);
  return Substr(args[0].TextForm(scratch), static_cast<uint32_t>(args[1].ToInteger()),
                length ? length->ToInteger() : -1);
}

ScriptValue Substring(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  std::string scratch;
  // The third argument is an end position, not a length: 2 and 5 give start 2, length 3. The
  // subtraction runs in 64 bits, so a negative start with a large end cannot overflow.
  int64_t start = args[1].ToInteger();
  int64_t length = static_cast<int64_t>(args[2].ToInteger()) - start;
  return Substr(args[0].TextForm(scratch), static_cast<uint32_t>(start), length);
}

ScriptValue ToLowerCase(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiLower(CText(args[0])));
}

ScriptValue ToUpperCase(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return ScriptValue(AsciiUpper(CText(args[0])));
}

#undef NEEDS

}  // namespace

void RegisterJSGlobal(ScriptEnvironment* env) {
  DefineFunction("escape", Escape, env, false);
  DefineFunction("unescape", Unescape, env, false);
}

// The functions above have internal linkage, so a new one is reachable from scripts only once it
// is bound here.
void RegisterJSString(ScriptEnvironment* env) {
  DefineFunction("String.anchor", Anchor, env, false);
  DefineFunction("String.big", Big, env, false);
  DefineFunction("String.blink", Blink, env, false);
  DefineFunction("String.bold", Bold, env, false);
  DefineFunction("String.charAt", CharAt, env, false);
  DefineFunction("String.charCodeAt", CharCodeAt, env, false);
  DefineFunction("String.fixed", Fixed, env, false);
  DefineFunction("String.fontcolor", FontColor, env, false);
  DefineFunction("String.fontsize", FontSize, env, false);
  DefineFunction("String.fromCharCode", FromCharCode, env, false);
  DefineFunction("String.indexOf", IndexOfFunction, env, false);
  DefineFunction("String.italics", Italics, env, false);
  DefineFunction("String.lastIndexOf", LastIndexOfFunction, env, false);
  DefineFunction("String.link", Link, env, false);
  DefineFunction("String.small", Small, env, false);
  DefineFunction("String.strike", Strike, env, false);
  DefineFunction("String.sub", Sub, env, false);
  DefineFunction("String.substr", SubstrFunction, env, false);
  DefineFunction("String.substring", Substring, env, false);
  DefineFunction("String.sup", Sup, env, false);
  DefineFunction("String.toLowerCase", ToLowerCase, env, false);
  DefineFunction("String.toUpperCase", ToUpperCase, env, false);
}
