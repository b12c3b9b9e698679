// The list of named link dictionaries and its two script functions.
#include "JysPlugin/QelTrans/dictlist.h"

#include <memory>
#include <mutex>
#include <vector>

#include "JysPlugin/QelTrans/linkword.h"
#include "JysPlugin/common/variantargs.h"
#include "script/bind/linkdict/wordtrie.h"

namespace {

// Keeps loaded dictionaries in one list behind a mutex: script calls append to it or empty it, and
// a linking call picks an entry from it. Entries share ownership of their dictionary with the
// choices made from them, so an entry can leave the list while its dictionary is still in use.
// Loading and freeing are done outside the lock.
struct DictionaryEntry {
  int32_t id;
  std::string name;
  std::shared_ptr<const LinkDictionary> dictionary;
};

// Held only to read or change the list: a chosen dictionary is kept alive
// by its choice, so clearing never waits for a linking call.
std::mutex g_listLock;
std::vector<DictionaryEntry> g_list;

}  // namespace

int32_t AddDictionaryEx(int32_t id, const std::string& name, const std::string& nameBase,
                        const std::string& linkBase, const std::string& extraFields, int32_t options) {
  // Built before the lock is taken, so a slow load holds up no other user of the list.
  std::unique_ptr<LinkDictionary> dictionary(BuildDictionary(nameBase, linkBase, extraFields, options));
  if (!dictionary) return -1;
  std::lock_guard<std::mutex> hold(g_listLock);
  g_list.push_back(DictionaryEntry{id, name, std::move(dictionary)});
  return int32_t(g_list.size() - 1);
}

void ClearAllDictionaryEx() {
  std::vector<DictionaryEntry> old;
  {
    std::lock_guard<std::mutex> hold(g_listLock);
    // The swap empties the list at once; the entries go with `old`, after the inner block has
    // released the lock.
    old.swap(g_list);
  }
}

CChosenDictionary::CChosenDictionary(int32_t id, const std::string& name) {
  std::lock_guard<std::mutex> hold(g_listLock);
  for (size_t i = 0; i < g_list.size(); ++i) {
    // List order decides, not the kind of match: with entries (1, "a") and (2, "b"), id 2 with
    // name "a" gives index 0.
    if (g_list[i].id == id || g_list[i].name == name) {
      m_dictionary = g_list[i].dictionary;
      m_index = int32_t(i);
      return;
    }
  }
}

extern "C" int32_t AddDictEx(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  using namespace plugin;
  if (count < 4 || !IsInteger(count, args, 0) || !IsString(count, args, 1) || !IsString(count, args, 2) ||
      !IsString(count, args, 3)) {
    SetInteger(result, 0);
    return 0;
  }
  const int32_t index = AddDictionaryEx(args[0]->u.i, args[1]->u.s, args[2]->u.s, args[3]->u.s,
                                        StringOr(count, args, 4, ""), IntegerOr(count, args, 5, 3));
  // Index 0 is a success too, hence the test against -1.
  SetInteger(result, index == -1 ? 0 : 1);
  return 0;
}

extern "C" int32_t ClearDictEx(int32_t, ScriptVariant**, ScriptVariant* result, CGIWrap*) {
  ClearAllDictionaryEx();
  plugin::SetInteger(result, 1);
  return 0;
}
