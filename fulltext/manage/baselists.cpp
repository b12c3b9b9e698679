// The members of a base that page through the lists of its full-text
// index: a window of an entry list, and the words of a list matching a
// pattern, written to a temporary word-list file and read back in pieces.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dbcore/base/base.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/tempfile.h"
#include "fulltext/dict/wordlistfile.h"
#include "fulltext/manage/idb.h"
#include "fulltext/text/textstring.h"

// Entries are numbered from 1. With a null array the call just stores the total in count;
// otherwise count is the array's capacity on entry and the number of entries filled on return.
DBERROR CBase::GetRecordIndexItem(int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
                                  CLongAction* action) {
  if (entries && (count == 0 || first == 0)) return FormError(DBERROR_UNKNOWN);
  std::unique_ptr<IDB> index(OpenTextIndex(IDB_LISTS));
  if (!index) return FormError(DBERROR_INDEX);
  const LONG total = std::max<LONG>(index->GetEntryCount(kind, key), 0);
  if (!entries) {
    count = DWORD(total);
    return DBERROR_NULL;
  }
  // A first entry past the end gives an empty window.
  const DWORD window = first > DWORD(total) ? 0 : std::min<DWORD>(count, DWORD(total) - first + 1);
  // From here count tells how many entries are valid. With 10 entries in all, first = 9 and room
  // for 5, the window is min(5, 10 - 9 + 1) = 2.
  count = 0;
  if (action) action->ReStart(nullptr, window);
  for (DWORD i = 0; i < window; i++) {
    // An entry that can't be read ends the window early; the call still succeeds, so the caller
    // must go by count.
    if (index->GetEntryInfo(kind, LONG(first + i), 1, entries[i], key) != 0) break;
    if (action) action->Increase(1);
    count++;
  }
  return DBERROR_NULL;
}

// Writes the matching words to a temporary file and returns its bare name, which the caller passes
// to GetSomeWords. The file stays behind after the call.
DBERROR CBase::GetWordHeadInfo(const char* word, int kind, DWORD key, int flag, tagWORDHEADINFO* info) {
  if (!info) return FormError(DBERROR_UNKNOWN);
  std::unique_ptr<IDB> index(OpenTextIndex(IDB_LISTS));
  if (!index) return FormError(DBERROR_INDEX);
  CString path;
  if (!GetTempFilePathWithExt(path, "tmp")) return FormError(DBERROR_FILE);
  std::unique_ptr<CWordListFile> list(index->ListWords(word ? word : "", kind, flag, path, key));
  if (!list) return FormError(DBERROR_INDEX);
  const char* name = static_cast<const char*>(path);
  for (const char* p = name; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  // The comparison leaves room for the terminating null that strcpy writes below. On this failure
  // info is still untouched.
  if (strlen(name) >= sizeof info->szFileName) return FormError(DBERROR_FILE);
  memset(info, 0, sizeof *info);
  info->dwWordCount = list->GetCount();
  info->cFlag = list->HasValue() ? 1 : 0;
  strcpy(info->szFileName, name);
  return DBERROR_NULL;
}

// Here first counts from 0, unlike in GetRecordIndexItem: with 3 words, first = 2 and count = 2
// give one word, and first = 3 gives none without an error.
DBERROR CBase::GetSomeWords(const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction* action) {
  if (count == 0 || !words) return FormError(DBERROR_UNKNOWN);
  // Only a list this base made in the temporary folder: a bare name.
  if (!name || !*name || strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) {
    count = 0;
    return FormError(DBERROR_INDEX);
  }
  char folder[1024];
  if (!GetTempPathEx(sizeof folder, folder)) return FormError(DBERROR_FILE);
  CString path(folder);
  if (!path.IsEmpty() && path[path.GetLength() - 1] != '/' && path[path.GetLength() - 1] != '\\') path += "/";
  path += name;
  CWordListFile list;
  if (!list.Open(path, true)) {
    count = 0;
    return FormError(DBERROR_INDEX);
  }
  const DWORD window = first >= list.GetCount() ? 0 : std::min(count, list.GetCount() - first);
  count = 0;
  if (action) action->ReStart(nullptr, window);
  CTextString text(0);
  for (DWORD i = 0; i < window; i++) {
    LONG value = 0;
    if (!list.GetWord(first + i, text, &value)) break;
    tagWORDINFO& out = words[i];
    memset(&out, 0, sizeof out);
    // A longer word is cut to leave one byte free, and the memset above has already made that byte
    // the terminator.
    const size_t n = std::min<size_t>(size_t(text.GetLength()), WORDINFO_TEXTLEN - 1);
    memcpy(out.szWord, text.GetBuffer(), n);
    out.dwCount = DWORD(value);
    if (action) action->Increase(1);
    count++;
  }
  list.Close();
  return DBERROR_NULL;
}
