// QelXMLTr's script functions over the record trees.
#include "JysPlugin/QelXMLTr/xmltrscript.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JysPlugin/QelXMLTr/recordtree.h"

namespace {

// These tags say which member of the union u is valid, so they must match the engine's own values.
constexpr int32_t KIND_INTEGER = 2;
constexpr int32_t KIND_STRING = 5;

// The block comes from malloc because the engine frees it. An empty text still takes one byte for
// its terminator, so the script gets the String "" and not Null.
void SetString(ScriptVariant* result, const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) return;  // stays Null
  std::memcpy(block, text.c_str(), text.size() + 1);
  result->type = KIND_STRING;
  result->u.s = block;
}

// The order matters: the index is checked before args[i] is read, the pointer before its type, and
// the type before u.s, which means nothing for another kind.
bool IsString(int32_t count, ScriptVariant** args, int32_t i) {
  return i < count && args[i] && args[i]->type == KIND_STRING && args[i]->u.s;
}

bool IsInteger(int32_t count, ScriptVariant** args, int32_t i) {
  return i < count && args[i] && args[i]->type == KIND_INTEGER;
}

}  // namespace

extern "C" {

// Three arguments are needed: with count 2 the test of index 2 fails and the result is "".
// Arguments beyond the third are ignored.
int32_t GetXMLTree(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!IsString(count, args, 0) || !IsInteger(count, args, 1) || !IsString(count, args, 2)) {
    SetString(result, "");
    return 0;
  }
  SetString(result, GetXMLTreeImp(args[0]->u.s, args[1]->u.i, args[2]->u.s));
  return 0;
}

int32_t GetSubXML(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  std::string text;
  // A second argument must be present, though its kind may be wrong. The outcome of GetSubXMLImp
  // is not looked at, so the result is whatever it left in text.
  if (count >= 2 && IsString(count, args, 0))
    GetSubXMLImp(args[0]->u.s, IsInteger(count, args, 1) ? args[1]->u.i : 0, text);
  SetString(result, text);
  return 0;
}

int32_t GetTreeSearchResult(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!IsString(count, args, 0) || !IsString(count, args, 1)) {
    SetString(result, "");
    return 0;
  }
  std::string path = args[0]->u.s;
  std::replace(path.begin(), path.end(), '/', '\\');
  SetString(result, GetTreeSearchResultImp(path, args[1]->u.s));
  return 0;
}

}  // extern "C"
