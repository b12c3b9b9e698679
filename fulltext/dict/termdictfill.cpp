// Filling a term dictionary from outside: the words of another sorted
// dictionary, and the segmenter's word-list text files with the length
// hints of their two-character beginnings.
#include "fulltext/dict/termdict.h"

#include <new>
#include <vector>

#include "fulltext/text/charclass.h"
#include "fulltext/text/textfile.h"

namespace {

bool ReadWholeFile(const char* path, std::vector<BYTE>& out) {
  int fd = OpenFile(path, "rb");
  if (!fd) return false;
  bool ok = false;
  int64_t size = FileSize64(fd);
  if (size >= 0 && size < 0x7FFFFFFF) {
    try {
      out.resize((size_t)size);
      ok = size == 0 || ReadItems(out.data(), (int)size, 1, fd) == 1;
    } catch (const std::bad_alloc&) {
    }
  }
  CloseFile(fd);
  return ok;
}

}  // namespace

bool CDict_HashTable::CopyWords(CDict_HashTable& other) {
  if (&other == this) return false;
  Close();
  if (!Reopen(false, true)) return false;
  if (other.IsWide() != IsWide() || !other.Rewind()) {
    // Nothing was added: keep the file as it is.
    m_readOnly = true;
    Close();
    return false;
  }
  bool ok = true;
  CTextString word;
  while (ok && other.HasNext()) {
    if (!other.NextWithWord(word) || !Add(word.GetBuffer())) ok = false;
  }
  if (ok) ok = Seriation() > 0;
  return Close() && ok;
}

LONG CDict_HashTable::LoadWordList(const char* path, bool wide, LONG* skipped) {
  if (skipped) *skipped = 0;
  if (!m_tableLoaded || m_readOnly) {
    if (!Reopen(false, true)) return 0;
  }
  const LONG before = m_wordCount;
  bool changed = false;
  bool failed = false;
  std::vector<BYTE> text;
  if ((wide ? 1 : 0) != m_wide || !path || !ReadWholeFile(path, text)) failed = true;

  // One run of ideographs: the word, then the hint on its first two
  // characters.
  auto takeWord = [&](const BYTE* word, int length) {
    if (length < 4) return;  // one character is no word
    if (length > DICT_WORDLIST_MAXWORD) {
      if (skipped) (*skipped)++;
      return;
    }
    bool added;
    DICT_NODE* node = AddNode(word, length, added);
    if (!node) {
      failed = true;
      return;
    }
    changed |= added;
    DICT_NODE* start = AddNode(word, 4, added);
    if (!start) {
      failed = true;
      return;
    }
    signed char hint = start->head.lengthHint;
    if (added) {
      hint = (signed char)-length;
      changed = true;
    } else if (hint < 0) {
      if (length == 4 || length == 5)
        hint = (signed char)-hint;
      else if (length > -hint)
        hint = (signed char)-length;
    } else if (length > hint) {
      hint = (signed char)length;
    }
    if (hint != start->head.lengthHint) changed = true;
    start->head.lengthHint = hint;
  };

  try {
    size_t p = wide ? 2 : 0;
    size_t run = 0;
    bool inRun = false;
    const size_t size = failed ? 0 : (wide ? text.size() & ~(size_t)1 : text.size());
    while (p < size && !failed) {
      int cls, len;
      if (wide) {
        cls = GetCharClassW((WCHAR)(text[p] | (text[p + 1] << 8)));
        len = 2;
      } else {
        cls = GetCharClass(&text[p], (int)(size - p), len);
      }
      if (cls == CHARCLASS_IDEOGRAPH) {
        if (!inRun) run = p;
        inRun = true;
      } else if (inRun) {
        takeWord(&text[run], (int)(p - run));
        inRun = false;
      }
      p += len;
    }
    if (inRun && !failed) takeWord(&text[run], (int)(p - run));
  } catch (const std::bad_alloc&) {
    failed = true;
  }

  const LONG added = m_wordCount - before;
  if (failed) {
    if (!m_unsaved) m_readOnly = true;  // keep the file as it was
  } else if (changed || m_unsaved) {
    Seriation();  // a new file is written even when the list added nothing
  } else {
    m_readOnly = true;  // nothing to store: leave the file untouched
  }
  Close();
  return failed ? 0 : added;
}
