// QelTrans's multi-dictionary linking: a page's text linked with a dictionary
// of the list chosen by id or name, a word list highlighted, the result in
// GBK, Big5 or GB2312.
//   TranslateWordEx(text, words [, flags [, params [, link format
//     [, several-links format [, highlight format]]]]])   String
#pragma once

#include <cstdint>
#include <string>

#include "script/engine/nativecall.h"

class LinkDictionary;

extern "C" {
int32_t TranslateWordEx(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
// The linked text, a malloc'ed block the caller frees with free(); null
// texts count as empty, null formats as the defaults.
char* TransWordEx(const char* text, const char* words, int32_t flags, const char* params, const char* linkFormat,
                  const char* severalFormat, const char* highlightFormat);
}

// One call with the dictionary given (null: highlighting only) up to the
// code page conversion: the scan, the summary or anchor mode's finishing.
// `closing` (when given) tells a closing call of anchor mode, whose result
// is not converted.
std::string LinkTextEx(const std::string& text, const LinkDictionary* dictionary, const std::string& words,
                       int32_t flags, const std::string& params, const std::string& linkFormat,
                       const std::string& severalFormat, const std::string& highlightFormat,
                       bool* closing = nullptr);
