// QelTrans's list of named link dictionaries: filled one at a time, emptied
// as a whole, and chosen from by id or name for multi-dictionary linking.
//   AddDictEx(id, name, name base, link-word base [, extra fields [, options]])
//                                         Integer 1 added, 0 not
//   ClearDictEx()                         Integer 1
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script/engine/nativecall.h"

class LinkDictionary;

extern "C" {
int32_t AddDictEx(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t ClearDictEx(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}

// Loads a dictionary and appends it: its index in the list, or -1 when
// neither base could be opened (nothing is added).
int32_t AddDictionaryEx(int32_t id, const std::string& name, const std::string& nameBase,
                        const std::string& linkBase, const std::string& extraFields, int32_t options);
// Deletes every dictionary of the list; the next one added has index 0.
void ClearAllDictionaryEx();

// The first entry, in list order, whose id equals `id` or whose name equals
// `name` byte for byte; none when no entry does. The choice keeps its
// dictionary alive while it lives, even when the list is cleared meanwhile.
class CChosenDictionary {
 public:
  CChosenDictionary(int32_t id, const std::string& name);
  const LinkDictionary* Get() const { return m_dictionary.get(); }
  // The chosen entry's index, or -1.
  int32_t Index() const { return m_index; }

 private:
  std::shared_ptr<const LinkDictionary> m_dictionary;
  int32_t m_index = -1;
};
