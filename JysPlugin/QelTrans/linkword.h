// QelTrans's process-wide link dictionary: loaded from a name base and a
// link-word base by InitDictionary, used by TranslateWord to make the
// dictionary words of HTML text links and highlight the words of a list.
//   TranslateWord(text, list [, separators [, link format [, several-links
//     format [, highlight format [, options]]]]])    String
//   InitDictionary(name base, link-word base [, extra fields [, options]])
//                                                    Integer 1 loaded, 0 not
#pragma once

#include <cstdint>
#include <string>

#include "script/engine/nativecall.h"

class LinkDictionary;

extern "C" {
int32_t TranslateWord(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t InitDictionary(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}

// The linked text of one call, a malloc'ed block the caller frees with
// free() (or hands to the engine as a result); null arguments count as the
// defaults (an empty text and word list).
char* TransWord(const char* text, const char* words, const char* separators, const char* linkFormat,
                const char* severalFormat, const char* highlightFormat, int32_t options);

// Loads the current dictionary unless the arguments equal those of the
// last successful load. True when it loaded now or is unchanged and
// present; false when neither base could be opened (the current dictionary
// then stays).
bool LoadDictionary(const std::string& nameBase, const std::string& linkBase, const std::string& extraFields,
                    int32_t options);

// A new dictionary from the two bases, which the caller owns; null when
// neither base could be opened.
LinkDictionary* BuildDictionary(const std::string& nameBase, const std::string& linkBase,
                                const std::string& extraFields, int32_t options);

// Frees the current dictionary (the library's stop).
void FreeLinkDictionary();
