// Module ZORGlobal: the script engine's own link dictionary, without a
// plug-in. InitDictionary loads one process-wide dictionary from a name
// base and a link-word base; TranslateWord links its words and highlights
// the words of a list in HTML text.
#include <atomic>
#include <memory>
#include <mutex>

#include "script/bind/bindings.h"
#include "script/bind/linkdict/linkdict.h"
#include "script/engine/environment.h"
#include "script/engine/function.h"

namespace {

// Translations keep the dictionary they use alive; loads are serialised.
CCurrentDictionary g_dictionary;
std::mutex g_loadLock;
std::atomic<bool> g_lockMade{false};

// An optional argument: absent or Null keeps its default.
const ScriptValue* Optional(ArgumentList& args, int i) {
  const ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v : nullptr;
}

std::string TextArg(ArgumentList& args, int i, const char* fallback) {
  const ScriptValue* v = Optional(args, i);
  return v ? v->ToString() : std::string(fallback);
}

// InitDictionary(name base, link-word base [, extra fields [, options]]):
// 0 when a dictionary is current afterwards, 1 when none is. When neither
// base opens the current dictionary stays and the answer is 1.
ScriptValue InitDictionary(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 2) return ScriptValue();
  const std::string names = args[0].ToString(), links = args[1].ToString();
  const std::string extra = TextArg(args, 2, "");
  const ScriptValue* options = Optional(args, 3);
  const int32_t bits = options ? options->ToInteger() : 3;
  std::lock_guard<std::mutex> serial(g_loadLock);
  int opened = 0;
  std::unique_ptr<LinkDictionary> loaded(
      BuildLinkDictionary(names, links, extra, bits, WordTrie::TRIE_SIMPLE, opened));
  if (opened == 0) return ScriptValue(int32_t(1));
  g_dictionary.Install(std::move(loaded));
  return ScriptValue(int32_t(0));
}

// TranslateWord(text, word list [, separators [, link format [, several-links
// format [, highlight format [, options]]]]]).
ScriptValue TranslateWord(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 2) return ScriptValue();
  const std::string text = args[0].ToString(), list = args[1].ToString();
  const std::string separators = TextArg(args, 2, " ,;");
  const LinkFormats formats = {TextArg(args, 3, "<a href=\"%s\">%s</a>"),
                               TextArg(args, 4, "<a href=\"redirect.jy?%s\">%s</a>"),
                               TextArg(args, 5, "<font color=red>%s</font>")};
  const ScriptValue* options = Optional(args, 6);
  const int32_t bits = options ? options->ToInteger() : 7;
  WordTrie words(WordTrie::TRIE_SIMPLE);
  EnterWordList(words, list, separators, bits, LINK_ENGINE);
  const std::shared_ptr<const LinkDictionary> dictionary = g_dictionary.Get();
  return ScriptValue(LinkText(text.c_str(), dictionary.get(), words, formats, bits, LINK_ENGINE));
}

}  // namespace

void RegisterZORGlobal(ScriptEnvironment* env) {
  DefineFunction("InitDictionary", InitDictionary, env, false);
  DefineFunction("TranslateWord", TranslateWord, env, false);
}

// The lock lives as long as the process, so a page that runs after the stop
// still finds it; the stop lets go of the dictionary.
void InitDictionaryLock() { g_lockMade = true; }

void FreeDictionary() {
  std::lock_guard<std::mutex> serial(g_loadLock);
  g_dictionary.Install(nullptr);
  g_lockMade = false;
}

bool HasDictionaryLock() { return g_lockMade; }
