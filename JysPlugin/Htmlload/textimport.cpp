// The import of a fetched text file into a base.
#include "JysPlugin/Htmlload/textimport.h"

#include "dbman/manager/dbmanage.h"

namespace {

constexpr DWORD TEXT_OPEN_MODE = 0x2000208;
constexpr DWORD TEXT_BASE_TYPE = 8;

}  // namespace

// The text is opened before the base, so its error is the one returned when neither opens.
int ImportTextFile(const std::string& basePath, const std::string& textPath) {
  CClientDB source(nullptr, 0);
  if (DBERROR r = dbManage.Open(&source, textPath.c_str(), TEXT_OPEN_MODE, nullptr, nullptr); r != DBERROR_NULL)
    return r;
  CClientDB target(nullptr, 0);
  if (DBERROR r = dbManage.Open(&target, basePath.c_str(), 0, nullptr, nullptr); r != DBERROR_NULL) return r;
  // Only a source that opened with the text type is prepared against the target's structure;
  // others go straight to the import.
  if (source.GetDbType() == TEXT_BASE_TYPE) {
    if (DBERROR r = target.PrepareForImpExpText(&source, 1); r != DBERROR_NULL) return r;
  }
  CRecConvertList none;
  return dbManage.ImportRecords(&target, &source, nullptr, 0, 0, 0, &none, nullptr);
}
