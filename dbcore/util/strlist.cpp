// String-list functions of QELBASE (see strlist.h).
#include "dbcore/util/strlist.h"

#include <cstring>
#include <string>

// Walks lists with POSITION cursors that GetNext advances and that become null behind the tail.
// Copying a list onto itself returns at once, since emptying the target would empty the source as
// well. Splitting asks the search before adding a piece, so strings that the list held before the
// call count as duplicates too.
void CopyStringList(CStringList& target, const CStringList& source) {
  if (&target == &source) return;
  target.RemoveAll();
  for (POSITION pos = source.GetHeadPosition(); pos;) target.AddTail(source.GetNext(pos));
}

void AppendList(CObList& target, const CObList& source) {
  if (&target == &source) {  // walk a snapshot: the list grows while it is walked
    INT_PTR count = source.GetCount();
    POSITION pos = source.GetHeadPosition();
    for (INT_PTR i = 0; i < count; ++i) target.AddTail(source.GetNext(pos));
    return;
  }
  for (POSITION pos = source.GetHeadPosition(); pos;) target.AddTail(source.GetNext(pos));
}

int SearchString(const CStringList& list, const char* text, int flag) {
  if (!text) return -1;
  int index = 0;
  for (POSITION pos = list.GetHeadPosition(); pos; ++index) {
    const CString& item = list.GetNext(pos);
    if ((flag ? item.CompareNoCase(text) : item.Compare(text)) == 0) return index;
  }
  return -1;
}

void SplitMultiValue(CStringList& list, const char* separators, const char* text, int length) {
  if (!text) return;
  size_t len = strlen(text);
  // The length can only shorten the text; one beyond the terminating zero leaves strlen's value.
  if (length >= 0 && static_cast<size_t>(length) < len) len = static_cast<size_t>(length);
  const char* seps = separators ? separators : "";
  size_t start = 0;
  // The extra pass at i == len acts as a closing separator: "a;b" emits "b" at i = 3.
  for (size_t i = 0; i <= len; ++i) {
    if (i < len && !(text[i] && strchr(seps, text[i]))) continue;
    if (i > start) {
      CString piece(text + start, static_cast<int>(i - start));
      if (SearchString(list, piece, 0) < 0) list.AddTail(piece);
    }
    start = i + 1;
  }
}
