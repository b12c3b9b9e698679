// The full-text search of a base: its current index and its append index
// opened for searching, the expression evaluated within an optional
// restriction, the matching records appended with their hit counts.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recnoset.h"
#include "fulltext/manage/idb.h"
#include "fulltext/search/textresult.h"
#include "fulltext/text/textstring.h"

namespace {

const char MSG_NO_RESULT[] = "不能查询到结果\n可能表达式有错";

struct RestrictionFill {
  CTextResult* result;
};

int AddRestriction(LONG_PTR value, RECNO& entry) {
  TEXT_RESULT_ITEM item;
  item.docNo = static_cast<LONG>(entry.m_nNo);
  item.hits = 1;
  reinterpret_cast<RestrictionFill*>(value)->result->Add(item);
  return 1;
}

}  // namespace

DBERROR CBase::SearchForText(const char* expression, CString& terms, CRecNoSet& result, CRecNoSet* restrict) {
  CString path;
  GetCurTextIndexPath(path, 1);
  if (!TextIndexExists(path)) return DBERROR_INDEX;
  std::unique_ptr<IDB> index(OpenTextIndex(IDB_SEARCH));
  if (!index) return DBERROR_INDEX;
  // Records indexed since the last merge lie in the append index; a merge
  // adds its documents to the current index as one more segment, so until
  // then it is searched beside it. Its numbers follow the current index's.
  std::unique_ptr<IDB> appended;
  GetAppendTextIndexPath(path, 1);
  if (TextIndexExists(path)) {
    appended.reset(OpenAppendIndex(IDB_SEARCH));
    if (appended && appended->GetLastDocNo() <= 0) appended.reset();
  }
  std::unique_ptr<CTextResult> allowed;
  if (restrict && restrict->GetCount() > 0) {
    allowed.reset(new (std::nothrow) CTextResult(static_cast<LONG>(restrict->GetCount()), 0));
    if (!allowed) {
      SetError(MSG_NO_RESULT);
      return DBERROR_NORESULT;
    }
    RestrictionFill fill{allowed.get()};
    restrict->GetAllReverse(AddRestriction, reinterpret_cast<LONG_PTR>(&fill));
  }
  // In number order, a document that two segments hold once with its hits
  // added.
  std::vector<TEXT_RESULT_ITEM> items;
  bool first = true;
  for (IDB* searched : {index.get(), appended.get()}) {
    if (!searched) continue;
    CTextString words(0);
    std::unique_ptr<CTextResult> found(
        searched->Search(expression ? expression : "", &words, allowed.get(), 0, 1));
    CTextIndexCore* core = searched->GetCore();
    if (core && core->GetSearchError() == TEXTERR_EXPRESSION) {
      SetError(core->GetSearchErrorText());
      return DBERROR_EXPRESSION;
    }
    if (!found || found->IsOutOfMemory()) {
      SetError(MSG_NO_RESULT);
      return DBERROR_NORESULT;
    }
    if (first) terms = CString(words.GetBuffer(), words.GetLength());
    first = false;
    try {
      items.reserve(items.size() + static_cast<size_t>(found->GetCount()));
      for (LONG i = 1; i <= found->GetCount(); ++i) {
        TEXT_RESULT_ITEM item;
        if (found->GetAt(i, item)) items.push_back(item);
      }
    } catch (const std::bad_alloc&) {
      SetError(MSG_NO_RESULT);
      return DBERROR_NORESULT;
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const TEXT_RESULT_ITEM& a, const TEXT_RESULT_ITEM& b) {
    return static_cast<DWORD>(a.docNo) < static_cast<DWORD>(b.docNo);
  });
  const bool append = result.GetCount() == 0;
  CRecNoNode* last = nullptr;
  for (size_t i = 0; i < items.size();) {
    DWORD hits = 0;
    size_t j = i;
    for (; j < items.size() && items[j].docNo == items[i].docNo; ++j) hits += static_cast<DWORD>(items[j].hits);
    const RECNO entry(static_cast<DWORD>(items[i].docNo), hits, 0);
    if (append) result.AppendNo(entry, last);
    else result.AddNo(entry);
    i = j;
  }
  return DBERROR_NULL;
}
