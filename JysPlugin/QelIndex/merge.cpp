// The merge of one base into another through the database manager, and its
// script function.
#include "JysPlugin/QelIndex/merge.h"

#include <cstdlib>
#include <cstring>

#include "JysPlugin/QelIndex/duplicates.h"
#include "dbman/manager/dbmanage.h"

namespace {

constexpr int32_t KIND_INTEGER = 2;
constexpr int32_t KIND_STRING = 5;

// Copies the text with strdup because the receiver releases a String result with free; a literal
// handed over directly could not be freed.
void SetString(ScriptVariant* result, const char* text) {
  char* block = strdup(text);
  if (block == nullptr) return;  // stays Null
  result->type = KIND_STRING;
  result->u.s = block;
}

// A null argument, one of another type and a null text all come out as an empty string, so
// MergeQEF needs only its test for empty paths.
std::string StringArgument(ScriptVariant* arg) {
  return arg && arg->type == KIND_STRING && arg->u.s ? std::string(arg->u.s) : std::string();
}

}  // namespace

extern "C" {

int MergeQEFImp(std::string target, std::string source, int flags) {
  CClientDB from(nullptr, 0);
  if (DBERROR r = dbManage.Open(&from, source.c_str(), 1, nullptr, nullptr); r != DBERROR_NULL) return r;
  CClientDB into(nullptr, 0);
  if (DBERROR r = dbManage.Open(&into, target.c_str(), 4, nullptr, nullptr); r != DBERROR_NULL) {
    // The source is already open here, so this early return has to close it as well.
    dbManage.Close(&from, 0);
    return r;
  }
  int first = dbManage.ImportRecords(&into, &from, nullptr, 0, 0, 0, nullptr, nullptr);
  dbManage.Close(&from, 0);
  if (first == DBERROR_NULL && (flags & 1)) first = RemoveDuplicates(into);
  DBERROR r = dbManage.OptimizeTextIndex(&into, 0x400, nullptr);
  // Keeps the earliest failure. Optimisation and save run even after a failed import or removal,
  // and their codes count only when nothing failed before them.
  if (first == DBERROR_NULL) first = r;
  r = dbManage.Save(&into, 0, nullptr);
  if (first == DBERROR_NULL) first = r;
  dbManage.Close(&into, 0);
  return first;
}

int32_t MergeQEF(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (count < 2) {
    SetString(result, "缺省参数");
    return 0;
  }
  std::string target = StringArgument(args[0]);
  std::string source = StringArgument(args[1]);
  if (source.empty() || target.empty()) {
    SetString(result, "参数类型错误");
    return 0;
  }
  // A third argument that is not an Integer counts as 0. 257 & 0xFF is 1 and removes duplicates,
  // 256 & 0xFF is 0 and does not.
  int flags = count >= 3 && args[2] && args[2]->type == KIND_INTEGER ? (args[2]->u.i & 0xFF) : 0;
  int r = MergeQEFImp(target, source, flags);
  if (r == 0) {
    SetString(result, "OK");
  } else {
    result->type = KIND_INTEGER;
    result->u.i = r;
  }
  // The return value is 0 on failure too; the merge's error code travels only in the result.
  return 0;
}

}  // extern "C"
