// The members of a base that open its full-text indexes, and the rewrite of
// a whole index by path. They stand above the engine: the base's own code
// knows an index object only by name.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/pathfunc.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"

int SplitIndexPath(const char* path, std::string& folder, std::string& name) {
  folder.clear();
  name.clear();
  std::string text = path ? path : "";
  size_t at = text.find_last_of("/\\");
  if (at == std::string::npos) return 0;
  folder = text.substr(0, at + 1);
  name = text.substr(at + 1);
  return 1;
}

int TextIndexProgress(int percent, CLongAction* action) {
  if (!action) return 1;
  if (action->IsCanceled()) return 0;
  action->SetProcess((DWORD)percent);
  return 1;
}

DBERROR OptimizeTextIndexCore(const char* source, const char* target, DWORD bufSize, CLongAction* action) {
  std::string folder, name;
  SplitIndexPath(source, folder, name);
  std::unique_ptr<IDB> index(new (std::nothrow) IDB(folder.c_str(), name.c_str()));
  if (!index || index->OpenForRewrite()) return DBERROR_TEXTINDEX;
  // The target's files are deleted on failure: never the source's own.
  std::string targetFolder, targetName;
  IDB::SplitPath(target, targetFolder, targetName);
  if (targetFolder + targetName == index->GetFolder() + index->GetName()) return DBERROR_INDEX;
  if (action) action->ReStart("优化全文索引", 100);
  int rc = index->RewriteTo(target, bufSize, TextIndexProgress, action);
  if (rc) {
    DeleteTextIndexFiles(target);
    // A rewrite that failed before the target's record was written leaves
    // copies the record would have named.
    std::string stem, targetName;
    IDB::SplitPath(target, stem, targetName);
    stem += targetName;
    for (const char* ext : {TEXTINDEX_EXT_INX, TEXTINDEX_EXT_IN2, TEXTINDEX_EXT_DIC, TEXTINDEX_EXT_CDC,
                            TEXTINDEX_EXT_EDC, TEXTINDEX_EXT_FDX})
      std::remove((stem + ext).c_str());
    if (CTextIndexCore* core = index->GetCore())
      for (const TEXT_FIELD_ITEM& item : core->GetFields())
        if (item.recIndex) std::remove(CFieldDictSet::FieldDictPath(stem + ".f", item.fieldNo).c_str());
    return DBERROR_INDEX;
  }
  return DBERROR_NULL;
}

namespace {

// The joining characters cut to the record's 19 bytes at a character
// boundary.
void TakeJoinChars(TEXT_INDEX_INFO& info, const CString& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(static_cast<const char*>(text));
  size_t keep = FitGbkText(bytes, strlen((const char*)bytes), TEXT_INDEX_JOINCHARS_SIZE - 1);
  std::string cut((const char*)bytes, keep);
  info.SetJoinChars(cut.c_str());
}

}  // namespace

IDB* CBase::OpenTextIndexCore(const char* path, int mode) {
  if (mode < IDB_CREATE || mode > IDB_LISTS) return nullptr;
  std::string folder, name;
  if (!SplitIndexPath(path, folder, name)) name = path ? path : "";
  std::unique_ptr<IDB> index(new (std::nothrow) IDB(folder.c_str(), name.c_str()));
  if (!index) return nullptr;
  int rc;
  if (mode != IDB_CREATE) {
    rc = index->Open(mode);
  } else {
    // A stored path may name ordinary files: an index is made only where no
    // member file lies, or where one lies with a readable record.
    const std::string stem = index->GetFolder() + index->GetName();
    bool members = false;
    for (const char* ext : {TEXTINDEX_EXT_INX, TEXTINDEX_EXT_IN2, TEXTINDEX_EXT_DIC, TEXTINDEX_EXT_CDC,
                            TEXTINDEX_EXT_EDC, TEXTINDEX_EXT_FDX}) {
      FILE* f = std::fopen((stem + ext).c_str(), "rb");
      if (f) {
        members = true;
        std::fclose(f);
      }
    }
    if (members) {
      IDB probe(index->GetFolder().c_str(), index->GetName().c_str());
      if (probe.ReadInfoCode() != 0 || probe.Info().version != TEXT_INDEX_VERSION) {
        SetError("全文索引路径上已有其他文件");
        return nullptr;
      }
    }
    CString sysWords, userWords, stopWords, joinChars;
    GetSysSmpItemForm(sysWords);
    GetUserSmpItemForm(userWords);
    GetStopItemForm(stopWords);
    // Word lists named relative to the base lie beside it.
    for (CString* list : {&sysWords, &userWords, &stopWords})
      if (!list->IsEmpty()) GetFullName(FullName(), *list);
    GetTextConjChar(joinChars);
    std::vector<TEXT_FIELD_ITEM> items;
    int recordIndexed = 0;
    try {
      for (POSITION pos = InitFieldHead(); pos;) {
        CFieldBase* field = GetNextField(pos);
        TEXT_FIELD_ITEM item;
        item.fieldNo = field->GetNo();
        item.fieldWidth = field->GetWidth();
        if (field->TextIndex()) {
          item.recIndex = field->IsRecIndex() ? 1 : 0;
          item.posIndex = (field->IsPosIndex() || !field->IsRecIndex()) ? 1 : 0;
        }
        item.multiValue = field->MultiValue() ? 1 : 0;
        item.SetName(field->GetName());
        const char* split = field->GetSplitCharSet();
        item.SetSplitChars(split ? split : "");
        if (item.recIndex) recordIndexed++;
        items.push_back(item);
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    TEXT_INDEX_INFO info;
    info.version = TEXT_INDEX_VERSION;
    info.recNoBits = RecNoBit();
    info.fieldNoBits = FieldNoBit();
    info.SetOptionsFromFlags(DBFlag());
    info.perFieldFiles = recordIndexed > 0 ? 1 : 0;
    TakeJoinChars(info, joinChars);
    rc = index->Create(sysWords, userWords, stopWords, info, (int)items.size(), items.data());
  }
  if (rc) return nullptr;
  return index.release();
}

namespace {

IDB* OpenAt(CBase& base, const CString& path, int mode, bool createMissing) {
  if (createMissing && mode == IDB_ADD && !TextIndexExists(path)) mode = IDB_CREATE;
  return base.OpenTextIndexCore(path, mode);
}

}  // namespace

IDB* CBase::OpenTextIndex(int mode) {
  CString path;
  GetCurTextIndexPath(path, 1);
  return OpenAt(*this, path, mode, true);
}

IDB* CBase::OpenAppendIndex(int mode) {
  CString path;
  GetAppendTextIndexPath(path, 1);
  return OpenAt(*this, path, mode, true);
}

IDB* CBase::OpenMergeIndex(int mode) {
  CString path;
  GetMergeTextIndexPath(path, 1);
  return OpenAt(*this, path, mode, false);
}
