// The vocabulary of an index opened for lists: the entry counts of the
// character, word and token tables and of the value dictionaries, one
// entry's documents and hits, and the words matching a pattern written to a
// word-list file.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/dict/wordlistfile.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/docbitmap.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/term.h"
#include "fulltext/text/itemlist.h"

namespace {

// Kinds 0 to 2 pick one of the three tables; every other value, negative ones included, means the
// value dictionary of the field passed along as fieldNo.
enum { KIND_CHARS = 0, KIND_WORDS = 1, KIND_TOKENS = 2 };

// One mark anywhere turns the whole text into a pattern. ListWords then matches it against the
// dictionary instead of looking it up as one exact word.
bool HasPattern(const CTextString& text) {
  return text.FindChar('*') || text.FindChar('?') || text.FindChar('~');
}

}  // namespace

// A table that is not loaded counts as 0, so the caller cannot tell it from an empty one. The
// numbers outside KIND_CHARS to KIND_TOKENS need per-field files and use fieldNo, which the other
// kinds ignore.
LONG CTextIndexCore::GetEntryCount(int kind, DWORD fieldNo) {
  switch (kind) {
    case KIND_CHARS:
      return m_charTable ? m_charTable->SlotCount() : 0;
    case KIND_WORDS:
      return m_wordTable ? m_wordTable->GetWordCount() : 0;
    case KIND_TOKENS:
      return m_tokenTable ? m_tokenTable->GetWordCount() : 0;
    default: {
      if (!m_info.perFieldFiles || !m_fieldDicts) return 0;
      CDict_HashTable* dict = m_fieldDicts->GetField(fieldNo, true, false);
      return dict ? dict->GetWordCount() : 0;
    }
  }
}

// The documents and hits of one term-table entry: `level` 17 counts hits
// per field, 16 counts documents with one hit.
int CTextIndexCore::CountEntry(const void* text, const DICT_SHORTHEAD& head, int level, DWORD& docs, DWORD& hits) {
  // Cleared before the first return, so the caller reads zeros on every path that ends early.
  docs = hits = 0;
  // An entry without postings is a success with no documents, not an error.
  if (head.postingBytes <= 0) return TEXTERR_NULL;
  CTerm term(this);
  if (!term.AddSubTerm(text, &head, 0, 0)) return TEXTERR_MEMORY;
  std::unique_ptr<CHitList> list(term.Search(level, nullptr));
  // Search gives no list both for a failed read and for a term without hits; only the term's error
  // state tells the two apart.
  if (!list) return term.HasError() ? TEXTERR_LISTREAD : TEXTERR_NULL;
  // At document level the length of the list is the document count, and hits is the fixed value 1,
  // not a sum.
  if (level == TEXTLEVEL_DOC) {
    docs = list->GetCount();
    hits = 1;
    return TEXTERR_NULL;
  }
  // A document may have several entries here, one after another, so a document is counted when its
  // number changes. Entries for documents 3, 3 and 7 with 2, 1 and 4 hits give docs 2 and hits 7.
  // The flag `any` lets a first document numbered 0 count, although lastDoc also starts at 0.
  DWORD lastDoc = 0;
  bool any = false;
  list->Rewind();
  while (BYTE* at = list->Next()) {
    HIT_ENTRY e;
    list->Read(at, e);
    if (!any || e.docNo != lastDoc) docs++;
    any = true;
    lastDoc = e.docNo;
    hits += e.hits;
  }
  return TEXTERR_NULL;
}

// The number of documents of one field value.
bool CTextIndexCore::CountValue(ULONGLONG newest, CDocBitmap& bitmap, DWORD& docs) {
  // Callers reuse one bitmap for many values, so the bits of the value before must go first or
  // they would be counted again. A newest entry of 0 has nothing to decode and counts 0 documents;
  // docs stays unchanged when decoding fails.
  bitmap.Fill(0);
  if (newest && !DecodeFieldEntry(newest, bitmap)) return false;
  docs = (DWORD)bitmap.Count();
  return true;
}

// Reads entry n of the chosen table and then counts its documents. The info is blanked first, and
// the text is filled in before the counting, so a failure while counting leaves the text set.
int CTextIndexCore::GetEntryInfo(int kind, LONG n, int countHits, ENTRYINFO& info, DWORD fieldNo) {
  info = ENTRYINFO();
  try {
    CTextString word(Wide());
    DICT_SHORTHEAD head;
    if (kind > KIND_TOKENS || kind < 0) {
      if (!m_info.perFieldFiles || !m_fieldDicts || !m_fdx) return TEXTERR_NOLIST;
      CDict_HashTable* dict = m_fieldDicts->GetField(fieldNo, true, false);
      if (!dict) return TEXTERR_NOLIST;
      if (!dict->GetEntryByNo(n, word, head)) return TEXTERR_LISTREAD;
      info.SetText(word.GetBuffer(), (size_t)word.GetLength(), Wide());
      std::unique_ptr<CDocBitmap> bitmap(NewRangeBitmap());
      if (!bitmap) return TEXTERR_MEMORY;
      DWORD docs = 0;
      if (head.postingBytes > 0 && !CountValue(head.newestEntry, *bitmap, docs)) return TEXTERR_LISTREAD;
      // A bitmap keeps one bit per document and no hit counts, so both figures are the same for a
      // field value.
      info.documents = info.hits = docs;
      return TEXTERR_NULL;
    }
    bool read;
    if (kind == KIND_CHARS) {
      if (!m_charTable) return TEXTERR_NOLIST;
      read = m_charTable->ReadSlotByNo(n, word, head);
    } else {
      CDict_HashTable* dict = kind == KIND_WORDS ? m_wordTable.get() : m_tokenTable.get();
      if (!dict) return TEXTERR_NOLIST;
      read = dict->GetEntryByNo(n, word, head);
    }
    if (!read) return TEXTERR_LISTREAD;
    info.SetText(word.GetBuffer(), (size_t)word.GetLength(), Wide());
    // Counting hits needs the field-level list; without it the document-level list is enough and
    // hits comes back as 1 for an entry that has postings.
    return CountEntry(word.GetBuffer(), head, countHits ? TEXTLEVEL_FIELD : TEXTLEVEL_DOC, info.documents,
                      info.hits);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
}

// Writes the matching words, with their document counts on request, to a word-list file at `path`.
// The caller owns the returned list; null means failure, and the unique_ptr then destroys the
// unfinished one.
CWordListFile* CTextIndexCore::ListWords(const void* text, int kind, int withCounts, const char* path,
                                         DWORD fieldNo) {
  // The heads the dictionaries remember hold while the index head a search
  // read stays the same; a listing reads no index head, so it reads afresh.
  ForgetIndexShape();
  try {
    // Two zero bytes end both a narrow and a wide string, so a null text reads as an empty one in
    // either width.
    static const BYTE empty[2] = {0, 0};
    CTextString pattern(text ? text : empty, Wide());
    bool isPattern = HasPattern(pattern);
    std::unique_ptr<CWordListFile> list(new CWordListFile);
    if (!path || !list->Create(path, withCounts != 0, Wide())) return nullptr;

    CTextStringList words;
    std::vector<DICT_SHORTHEAD> heads;
    // Fills words and heads side by side: the loops below take heads[i] as the head of word i, so
    // both must grow together. An exact word that is not in the dictionary is no failure; it just
    // adds nothing.
    auto collect = [&](CDict_HashTable& dict) -> bool {
      if (isPattern) return dict.ListWords(pattern.GetBuffer(), words, true, heads);
      DICT_SHORTHEAD head;
      if (pattern.GetLength() && dict.GetHead(pattern.GetBuffer(), head)) {
        if (!words.Add(pattern)) return false;
        heads.push_back(head);
      }
      return true;
    };

    if (kind > KIND_TOKENS || kind < 0) {
      // An index without per-field files gives a valid empty list, whereas an unknown field in an
      // index that has them gives null.
      if (!m_info.perFieldFiles || !m_fieldDicts || !m_fdx) return list->Close() ? list.release() : nullptr;
      CDict_HashTable* dict = m_fieldDicts->GetField(fieldNo, true, false);
      if (!dict || !list->SetWordWidth((DWORD)dict->GetWordWidth() + 2)) return nullptr;
      std::unique_ptr<CDocBitmap> bitmap;
      // The bitmap is made only when counts are wanted and then serves every value in turn, since
      // CountValue clears it each time.
      if (withCounts && !(bitmap.reset(NewRangeBitmap()), bitmap)) return nullptr;
      if (!collect(*dict)) return nullptr;
      for (size_t i = 0; i < heads.size(); i++) {
        DWORD docs = 0;
        if (withCounts && heads[i].postingBytes > 0 && !CountValue(heads[i].newestEntry, *bitmap, docs))
          return nullptr;
        if (!list->Add(words.GetAt((int)i)->GetBuffer(), (LONG)docs)) return nullptr;
      }
      return list->Close() ? list.release() : nullptr;
    }

    if (kind == KIND_CHARS) {
      if (!m_charTable || !list->SetWordWidth(4)) return nullptr;
      DICT_SHORTHEAD head;
      int unit = Wide() ? 2 : 1;
      // One character: two bytes, or one UCS-2 unit.
      if (pattern.GetLength() == 2 && (unit == 2 || (BYTE)pattern.GetBuffer()[0] >= 0x81) &&
          m_charTable->ReadSlot((const BYTE*)pattern.GetBuffer(), head)) {
        DWORD docs = 0, hits = 0;
        // CountEntry answers an error code, and any nonzero one ends the listing; this relies on
        // TEXTERR_NULL being zero.
        if (withCounts && CountEntry(pattern.GetBuffer(), head, TEXTLEVEL_DOC, docs, hits)) return nullptr;
        if (!list->Add(pattern.GetBuffer(), (LONG)docs)) return nullptr;
      }
      return list->Close() ? list.release() : nullptr;
    }

    CDict_HashTable* dict = kind == KIND_WORDS ? m_wordTable.get() : m_tokenTable.get();
    if (!dict || !list->SetWordWidth((DWORD)dict->GetWordWidth() + 2)) return nullptr;
    if (!collect(*dict)) return nullptr;
    // Without counts docs stays 0, and each word is written with that figure.
    for (size_t i = 0; i < heads.size(); i++) {
      DWORD docs = 0, hits = 0;
      const char* word = words.GetAt((int)i)->GetBuffer();
      if (withCounts && CountEntry(word, heads[i], TEXTLEVEL_DOC, docs, hits)) return nullptr;
      if (!list->Add(word, (LONG)docs)) return nullptr;
    }
    // The list is handed over only after it closed without error; otherwise the unique_ptr still
    // holds it and destroys it.
    return list->Close() ? list.release() : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
