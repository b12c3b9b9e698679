// QelTrans's single link dictionary and its two script functions.
#include "JysPlugin/QelTrans/linkword.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "JysPlugin/common/variantargs.h"
#include "script/bind/linkdict/linkdict.h"

namespace {

// A translation keeps the dictionary it walks alive for its whole call.
// Loads are serialised, and the arguments are remembered only when a load
// succeeds.
CCurrentDictionary g_dictionary;
// Held for a whole load, the reading of the bases included, so a second load waits and then
// compares its arguments with what the first one left. TransWord does not take it, so translations
// never wait for a base to be read.
std::mutex g_loadLock;

// The defaulted comparison covers all four members, so a change of options alone counts as a
// different load. A default-constructed value stands for nothing loaded.
struct LoadArguments {
  std::string nameBase, linkBase, extraFields;
  int32_t options = 0;
  bool operator==(const LoadArguments&) const = default;
};
LoadArguments g_loaded;  // guarded by g_loadLock

const char* const DEFAULT_SEPARATORS = " ,;";
const char* const DEFAULT_LINK = "<a href=\"%s\">%s</a>";
const char* const DEFAULT_SEVERAL = "<a href=\"redirect.jys?%s\">%s</a>";
const char* const DEFAULT_HIGHLIGHT = "<font color=red>%s</font>";


}  // namespace

LinkDictionary* BuildDictionary(const std::string& nameBase, const std::string& linkBase,
                                const std::string& extraFields, int32_t options) {
  int opened = 0;
  // Owned here until the outcome is known: when `opened` stays 0 the object is freed on return,
  // otherwise release() hands it to the caller.
  std::unique_ptr<LinkDictionary> dictionary(
      BuildLinkDictionary(nameBase, linkBase, extraFields, options, WordTrie::TRIE_FULL, opened));
  return opened ? dictionary.release() : nullptr;
}

bool LoadDictionary(const std::string& nameBase, const std::string& linkBase, const std::string& extraFields,
                    int32_t options) {
  std::lock_guard<std::mutex> serial(g_loadLock);
  const LoadArguments wanted{nameBase, linkBase, extraFields, options};
  // Equal arguments never reach the files, so a base rewritten under the same path is read again
  // only after FreeLinkDictionary or a load with other arguments. The presence check matters for
  // empty arguments, which equal the initial state while no dictionary exists.
  if (wanted == g_loaded) return g_dictionary.Get() != nullptr;
  std::unique_ptr<LinkDictionary> loaded(BuildDictionary(nameBase, linkBase, extraFields, options));
  // Leaves both the installed dictionary and g_loaded as they were, so repeating the failed call
  // tries the files again.
  if (!loaded) return false;
  g_dictionary.Install(std::move(loaded));
  g_loaded = wanted;
  return true;
}

void FreeLinkDictionary() {
  std::lock_guard<std::mutex> serial(g_loadLock);
  g_dictionary.Install(nullptr);
  // Forgotten with the dictionary, so the same arguments load again.
  g_loaded = LoadArguments();
}

char* TransWord(const char* text, const char* words, const char* separators, const char* linkFormat,
                const char* severalFormat, const char* highlightFormat, int32_t options) {
  WordTrie list;
  EnterWordList(list, words ? words : "", separators ? separators : DEFAULT_SEPARATORS, options, LINK_PLUGIN);
  const LinkFormats formats = {linkFormat ? linkFormat : DEFAULT_LINK, severalFormat ? severalFormat : DEFAULT_SEVERAL,
                               highlightFormat ? highlightFormat : DEFAULT_HIGHLIGHT};
  // Null before the first load and after FreeLinkDictionary; the word list is still passed on
  // then.
  const std::shared_ptr<const LinkDictionary> dictionary = g_dictionary.Get();
  return plugin::NewBlock(LinkText(text ? text : "", dictionary.get(), list, formats, options, LINK_PLUGIN));
}

extern "C" int32_t TranslateWord(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  using namespace plugin;
  // The list is read directly as args[1]->u.s below, so it must be a string. Otherwise the result
  // is an empty string, not the unchanged text.
  if (count < 2 || !IsString(count, args, 1)) {
    SetString(result, "");
    return 0;
  }
  SetStringBlock(result, TransWord(StringOr(count, args, 0, ""), args[1]->u.s,
                                   StringOr(count, args, 2, DEFAULT_SEPARATORS), StringOr(count, args, 3, DEFAULT_LINK),
                                   StringOr(count, args, 4, DEFAULT_SEVERAL),
                                   StringOr(count, args, 5, DEFAULT_HIGHLIGHT), IntegerOr(count, args, 6, 7)));
  return 0;
}

extern "C" int32_t InitDictionary(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  using namespace plugin;
  if (count < 2 || !IsString(count, args, 0) || !IsString(count, args, 1)) {
    SetInteger(result, 0);
    return 0;
  }
  // Also 1 when the same arguments are already loaded, since LoadDictionary reports presence and
  // not a fresh read.
  SetInteger(result, LoadDictionary(args[0]->u.s, args[1]->u.s, StringOr(count, args, 2, ""),
                                    IntegerOr(count, args, 3, 3))
                         ? 1
                         : 0);
  return 0;
}
