// The flush in runs: cutting the terms gathered so far into a run of
// encoded document entries on a scratch file, and the merge of the runs with
// the tables' stores into the segment's postings and term entries (layouts
// in invertedbuilder.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/invertedbuilder.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/text/stopwords.h"
#include "fulltext/text/textfile.h"

namespace {

// Takes the place of an entry length after a term's last entry in a run. It can't be mistaken for
// one: WriteRunTerm refuses a document whose buffer would exceed 0x7FFFFFFF bytes.
const DWORD RUN_END = 0xFFFFFFFF;
// Bytes of the run file's writer and of each store's reader and writer.
const size_t RUN_WRITE_BUFFER = 131072;
const size_t STORE_BUFFER = 65536;
// Longest word a run or a store holds: terms are cut at 500 bytes.
const WORD WORD_MAX = 1024;

// The word's first eight bytes (four units when wide) as a number, zeros
// after a shorter word: where two words' numbers differ they order as the
// words do (bytes, or units, then length); where they are equal the words
// are compared whole. The merge compares mostly numbers.
uint64_t OrderKey(const BYTE* word, int length, bool wide) {
  // A narrow "ab" gives 0x6162000000000000, so it sorts below "abc" by number alone. Words longer
  // than eight bytes with the same start give equal numbers, and the caller has to compare
  // further.
  uint64_t key = 0;
  if (wide) {
    // Units lie low byte first in memory, so the bytes are swapped into place: 61 00 62 00 becomes
    // 0x0061006200000000. A unit counts only when both its bytes are within the length.
    for (int i = 0; i < 4; i++) key = key << 16 | (2 * i + 1 < length ? (uint64_t)(word[2 * i] | word[2 * i + 1] << 8) : 0);
  } else {
    for (int i = 0; i < 8; i++) key = key << 8 | (i < length ? word[i] : 0);
  }
  return key;
}

}  // namespace

DWORD CInvertedFileBuilder::s_tableWords = BUILDER_TABLE_WORDS;

// Table 1 is the word table and 2 the token table. Number 0, the character table, gives null, as
// does a table that isn't loaded, and callers skip the table on null.
CDict_HashTable* CInvertedFileBuilder::TableOf(int table) const {
  CDict_HashTable* dict = table == 1 ? m_core->GetWordTable() : table == 2 ? m_core->GetTokenTable() : nullptr;
  return dict && dict->IsTableLoaded() ? dict : nullptr;
}

// The word table of an index with word lists keeps their words, which the
// segmenter looks up by presence.
bool CInvertedFileBuilder::KeepLong(int table) const { return table == 1 && m_core->GetInfo().dictWords; }

bool CInvertedFileBuilder::StoreActive() const {
  for (int t = 1; t < 3; t++)
    if (TableOf(t) && TableOf(t)->HasStore()) return true;
  return false;
}

// Words that stayed in a table after the last cut are subtracted, since otherwise a large kept
// word list would make a run due again at once. With 1000 kept and 1300 present, the table adds
// 300.
bool CInvertedFileBuilder::RunDue() const {
  LONG words = 0;
  for (int t = 1; t < 3; t++)
    if (CDict_HashTable* dict = TableOf(t)) words += dict->GetWordCount() - m_keptWords[t];
  return words > (LONG)s_tableWords;
}

// ---- cutting a run ---------------------------------------------------------

int CInvertedFileBuilder::WriteRunTerm(DICT_ENTRYHEAD* head, const CTextString& word) {
  // The record's key is written; the rest follows.
  DWORD local = (DWORD)head->localNo;
  // Both values are read here because the head's copies are zeroed below, before the hits are
  // looked up.
  DWORD hits = (DWORD)head->flushHits;
  CStopWordList* stops = m_core->GetStopList();
  if (stops && !stops->GetCount()) stops = nullptr;
  // A local number outside 1 to m_localCount is treated like a stop word: the record is written
  // without entries and SortedRunOf isn't asked for it.
  bool stopped = (stops && stops->Contains(word.IsWide() ? (const void*)word.GetWide() : (const void*)word.GetBuffer())) ||
                 local < 1 || local > m_localCount;
  // RUN_CURSOR::Next reads these fields back in this order: local number, hint, stopped flag.
  // Entries follow as length, document and bytes up to RUN_END, so a change here needs the same
  // change there and in MergeTable.
  m_runOut.PutU32(local);
  m_runOut.PutU8((BYTE)head->lengthHint);
  m_runOut.PutU8(stopped ? 1 : 0);
  head->flushHits = head->localNo = 0;
  if (stopped) return m_runOut.PutU32(RUN_END) ? TEXTERR_NULL : TEXTERR_WRITE;

  DWORD first = 0;
  if (int rc = SortedRunOf(local, hits, first)) return rc;
  const POSTING_HIT* sorted = m_sorted.Data();
  for (DWORD i = first; i < m_runEnd;) {
    DWORD docHits = 1;
    while (i + docHits < m_runEnd && sorted[i + docHits].docNo == sorted[i].docNo) docHits++;
    // Room for one document: 2 * m_fieldBits + 55 bits a hit, rounded up to bytes, plus 16 spare.
    // With 3 field bits and 10 hits that is 610 bits, 77 bytes, so 93. The 64-bit product keeps a
    // large hit count from wrapping before the limit is checked.
    ULONGLONG need = ((ULONGLONG)docHits * (2 * m_fieldBits + 55) + 7) / 8 + 16;
    if (need > 0x7FFFFFFFull) return 16;
    if (need > m_postings.Capacity() && !m_postings.Reserve((size_t)need)) return 16;
    BYTE* start = m_postings.Data();
    // Reserve zeroes only a new block, so a reused buffer still holds the previous document's
    // bytes.
    memset(start, 0, (size_t)need);
    BYTE* cursor = start;
    short bit = 0;
    DWORD doc;
    // The result moves i past the hits that were encoded, and the distance the cursor moved is the
    // entry's length.
    i += EncodeDocument(cursor, bit, i, doc);
    DWORD length = (DWORD)(cursor - start);
    m_runOut.PutU32(length);
    m_runOut.PutU32(doc);
    m_runOut.Put(start, length);
  }
  return m_runOut.PutU32(RUN_END) ? TEXTERR_NULL : TEXTERR_WRITE;
}

int CInvertedFileBuilder::CutRun() {
  int rc = PlanGroups();
  if (rc) return rc;
  if (!m_runFile.Fd() && !m_runFile.Create()) return TEXTERR_OPEN;
  RUN run = {};
  // A run starts right after the previous run's length array, two bytes a local number: with
  // lengthsAt 5000 and 300 locals, the next run starts at 5600.
  int64_t at = m_runs.empty() ? 0 : m_runs.back().lengthsAt + (int64_t)m_runs.back().locals * 2;
  if (!m_runOut.Start(m_runFile.Fd(), at, RUN_WRITE_BUFFER)) return TEXTERR_MEMORY;
  run.locals = m_localCount;
  // The table and length of every local number, in the record order.
  CEngineArray<WORD> lengths;
  if (!lengths.Reserve((size_t)m_localCount + 1)) return 16;
  for (DWORD k = 0; k <= m_localCount; k++) lengths[k] = 0;

  CTextString word;
  CStopWordList* stops = m_core->GetStopList();
  const bool withStops = stops && stops->GetCount();
  CCharTable* chars = m_core->GetCharTable();
  run.start[0] = m_runOut.Position();
  if (chars && chars->IsInMemory()) {
    chars->Rewind();
    for (LONG slot = 0; chars->HasNext() && !rc; slot++) {
      DICT_ENTRYHEAD* head = chars->Next();
      if (head->flushHits <= 0) continue;
      BYTE ch[4];
      CCharTable::SlotCharacter(slot, m_wide, ch);
      word.Init(m_wide);
      word.AppendBytes(ch, 2);
      DWORD local = (DWORD)head->localNo;
      // The table bits stay 0 for a character, so CountNewWords gets no table for it and passes
      // over it.
      if (local >= 1 && local <= m_localCount) lengths[local] = 2;
      m_runOut.PutU32((DWORD)slot);
      rc = WriteRunTerm(head, word);
    }
  }
  run.end[0] = m_runOut.Position();
  for (int table = 1; table < 3; table++) {
    // Start and end are set equal before the table is checked, so a table that is skipped leaves
    // an empty range, which its cursor in the merge takes as a normal end.
    run.start[table] = run.end[table] = m_runOut.Position();
    CDict_HashTable* dict = TableOf(table);
    if (!dict || rc) continue;
    dict->RewindTouched();
    const BYTE* text;
    int length;
    while (!rc && dict->HasMoreTouched()) {
      DICT_ENTRYHEAD* head = dict->NextTouchedWord(text, length);
      if (!head || head->flushHits <= 0) continue;
      // The stop list sees the word as the touched walk gives it.
      if (withStops) {
        word.Init(m_wide);
        word.AppendBytes(text, std::min(length, DICT_TOUCHED_WORD_MAX));
      }
      DWORD local = (DWORD)head->localNo;
      // The table goes into the top two bits and the length into the lower 14: table 2 with length
      // 10 gives 0x800A. CountNewWords takes it apart again.
      if (local >= 1 && local <= m_localCount) lengths[local] = (WORD)(table << 14 | length);
      m_runOut.PutU16((WORD)length);
      m_runOut.Put(text, (size_t)length);
      rc = WriteRunTerm(head, word);
    }
    run.end[table] = m_runOut.Position();
  }
  if (rc) return rc;
  run.lengthsAt = m_runOut.Position();
  for (DWORD k = 1; k <= m_localCount; k++) m_runOut.PutU16(lengths[k]);
  if (!m_runOut.Flush()) return TEXTERR_WRITE;
  // Each run owns locals + 1 bits in m_newBits, as local numbers start at 1. A first run of 300
  // locals takes bits 0 to 300 and the second starts at 301.
  run.bitsAt = m_runs.empty() ? 0 : m_runs.back().bitsAt + m_runs.back().locals + 1;
  try {
    m_runs.push_back(run);
    m_newBits.resize((run.bitsAt + run.locals + 1 + 63) / 64, 0);
  } catch (const std::bad_alloc&) {
    return 16;
  }

  // The words of the run leave the tables; the first run puts every word's
  // head into the stores before.
  for (size_t k = 0; k < m_touchedHeads.Size(); k++) m_touchedHeads[k]->flushHits = m_touchedHeads[k]->localNo = 0;
  // The pointers are dropped before EvictWords takes words out of the tables, so none is left
  // pointing at an evicted word's head.
  m_touchedHeads.Free();
  m_oldHeads.Free();
  for (int table = 1; table < 3; table++) {
    CDict_HashTable* dict = TableOf(table);
    if (!dict) continue;
    if (!dict->HasStore() && !dict->StartStore(KeepLong(table))) return TEXTERR_WRITE;
    if (!dict->EvictWords(KeepLong(table))) return TEXTERR_MEMORY;
    // The words left after eviction become the baseline that RunDue subtracts.
    m_keptWords[table] = dict->GetWordCount();
  }
  m_sorted.Free();
  m_next.Free();
  m_groupStart.clear();
  m_groupCount = m_groupLoaded = m_groupBase = 0;
  // Local numbers start over with each run, so the same word can have different numbers in two
  // runs; the merge matches words by their text, or characters by slot.
  m_localCount = m_totalHits = m_hitCount = 0;
  m_spilled = m_dealt = false;
  if (Seek64(m_spill, 0, 0) != 0) return TEXTERR_SHORTREAD;
  if (!m_hits.Reserve(BUILDER_HIT_BATCH)) return TEXTERR_MEMORY;
  m_hitCapacity = BUILDER_HIT_BATCH;
  return TEXTERR_NULL;
}

// ---- the merge -------------------------------------------------------------

namespace {

// One run's records of one table, the record in hand read up to its
// entries.
struct RUN_CURSOR {
  CScratchReader in;
  bool has = false;
  DWORD slot = 0;
  WORD length = 0;
  BYTE word[WORD_MAX + 2];
  uint64_t order = 0;  // OrderKey of the word
  DWORD local = 0;
  signed char hint = 0;
  BYTE stopped = 0;

  // Returns false only when reading fails; at the end of the range it returns true with `has`
  // false. The entries of the record in hand must be read through RUN_END before the next call, or
  // their bytes would be taken for a record.
  bool Next(bool chars, bool wide) {
    has = false;
    if (in.AtEnd()) return !in.Failed();
    BYTE hintByte;
    // The length is checked before the bytes are read, since `word` has room for WORD_MAX bytes
    // and two more.
    bool ok = chars ? in.GetU32(slot) : (in.GetU16(length) && length <= WORD_MAX && in.Get(word, length));
    ok = ok && in.GetU32(local) && in.GetU8(hintByte) && in.GetU8(stopped);
    if (ok && !chars) order = OrderKey(word, length, wide);
    hint = (signed char)hintByte;
    has = ok;
    return ok;
  }
};

// A store being read in word order.
struct STORE_CURSOR {
  CScratchReader in;
  bool has = false;
  WORD length = 0;
  BYTE word[WORD_MAX + 2];
  uint64_t order = 0;
  DICT_ENTRYHEAD head;

  // Same contract as RUN_CURSOR::Next: true with `has` false means the store is used up, false
  // means a failed read or a length that is too large.
  bool Next(bool wide) {
    has = false;
    if (in.AtEnd()) return !in.Failed();
    BYTE raw[DICT_HEAD_SIZE];
    if (!in.GetU16(length) || length > WORD_MAX || !in.Get(word, length) || !in.Get(raw, sizeof raw)) return false;
    order = OrderKey(word, length, wide);
    head.Load(raw);
    has = true;
    return true;
  }
};

bool PutStoreRecord(CScratchWriter& out, const BYTE* word, int length, const DICT_ENTRYHEAD& head) {
  BYTE raw[DICT_HEAD_SIZE];
  DICT_ENTRYHEAD h = head;
  // Local number and hit count belong to one run only, so they are cleared in a copy and the
  // caller's head stays as it is.
  h.localNo = h.flushHits = 0;
  h.Store(raw);
  out.PutU16((WORD)length);
  out.Put(word, (size_t)length);
  return out.Put(raw, sizeof raw);
}

}  // namespace

// Merges all runs of one table by key. Each round takes the smallest key, finds or makes its head,
// joins the entries of the runs that hold it into one postings run and writes the term entry. For
// words, the old store is read alongside in the same order and a complete new store is written to
// a separate file. An absent table counts as success.
int CInvertedFileBuilder::MergeTable(int table, DWORD& highestDoc) {
  CDict_HashTable* dict = TableOf(table);
  CCharTable* chars = table == 0 ? m_core->GetCharTable() : nullptr;
  if (table == 0 ? !(chars && chars->IsInMemory()) : !dict) return TEXTERR_NULL;
  const bool isChars = table == 0;
  const bool wide = dict && dict->IsWide();  // the order the table's words compare in
  const size_t k = m_runs.size();
  // The runs share BUILDER_MERGE_BUFFERS, but each gets between 4096 and 65536 bytes. With no runs
  // the divisor becomes 1.
  size_t buffer = std::clamp<size_t>(BUILDER_MERGE_BUFFERS / (k ? k : 1), 4096, 65536);
  std::vector<std::unique_ptr<RUN_CURSOR>> cursors;
  std::unique_ptr<STORE_CURSOR> store;
  CScratchWriter storeOut;
  std::unique_ptr<CScratchFile> storeFile;
  std::vector<size_t> with;
  try {
    for (size_t r = 0; r < k; r++) {
      cursors.push_back(std::make_unique<RUN_CURSOR>());
      if (!cursors.back()->in.Start(m_runFile.Fd(), m_runs[r].start[table], m_runs[r].end[table], buffer))
        return TEXTERR_MEMORY;
      if (!cursors.back()->Next(isChars, wide)) return TEXTERR_SHORTREAD;
    }
    with.reserve(k);
    if (!isChars) {
      store = std::make_unique<STORE_CURSOR>();
      storeFile = std::make_unique<CScratchFile>();
    }
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  LONG storeWords = 0;
  if (!isChars) {
    if (!store->in.Start(dict->StoreFd(), 0, dict->StoreBytes(), STORE_BUFFER)) return TEXTERR_MEMORY;
    if (!store->Next(wide)) return TEXTERR_SHORTREAD;
    if (!storeFile->Create()) return TEXTERR_OPEN;
    if (!storeOut.Start(storeFile->Fd(), 0, STORE_BUFFER)) return TEXTERR_MEMORY;
  }
  const bool kept = dict && dict->GetWordCount() > 0;
  // Store records and run records ordered by word.
  auto order = [&](const auto& a, const auto& b) {
    if (a.order != b.order) return a.order < b.order ? -1 : 1;
    // Equal numbers of words the numbers hold whole: the lengths decide.
    if (a.length <= 8 && b.length <= 8) return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    return dict->CompareWords(a.word, a.length, b.word, b.length);
  };
  auto before = [&](const RUN_CURSOR& a, const RUN_CURSOR& b) { return isChars ? a.slot < b.slot : order(a, b) < 0; };
  int rc = TEXTERR_NULL;
  for (;;) {
    // The runs holding the smallest key, in run order.
    with.clear();
    // Equal keys collect in `with`, and a smaller one empties it first. For keys b, a, a the list
    // goes from {0} to {1} to {1, 2}. Run order matters because the entries are joined in it and
    // their documents must ascend.
    for (size_t r = 0; r < k; r++) {
      if (!cursors[r]->has) continue;
      if (!with.empty() && before(*cursors[with[0]], *cursors[r])) continue;
      if (!with.empty() && before(*cursors[r], *cursors[with[0]])) with.clear();
      with.push_back(r);
    }
    if (with.empty()) break;
    RUN_CURSOR& key = *cursors[with[0]];

    // The term's head: the character table's, a kept word's, the store's,
    // or a new word's.
    DICT_ENTRYHEAD* head = nullptr;
    DICT_ENTRYHEAD fresh;
    bool isNew = false;
    if (isChars) {
      BYTE ch[4];
      CCharTable::SlotCharacter((LONG)key.slot, m_wide, ch);
      head = chars->SlotOf(ch);
      if (!head) return TEXTERR_SHORTREAD;
    } else {
      // Store words below the key have no new postings and are copied over unchanged.
      while (store->has && order(*store, key) < 0) {
        if (!PutStoreRecord(storeOut, store->word, store->length, store->head)) return TEXTERR_WRITE;
        storeWords++;
        if (!store->Next(wide)) return TEXTERR_SHORTREAD;
      }
      BYTE text[WORD_MAX + 2];
      if (store->has && order(*store, key) == 0) {
        fresh = store->head;
        head = &fresh;
        // The store can move on already: the head was copied to `fresh`, and the record is written
        // again from the key's word once the term is done.
        if (!store->Next(wide)) return TEXTERR_SHORTREAD;
      } else if (kept) {
        memcpy(text, key.word, key.length);
        // Find is given no length, so the text needs an end mark; two zero bytes also end a wide
        // word.
        text[key.length] = text[key.length + 1] = 0;
        head = dict->Find(text);
      }
      if (!head) {
        head = &fresh;
        isNew = true;
      }
    }
    if (head != &fresh) {
      try {
        // Keeps the head's address with its value from before the merge. Heads from the store
        // don't need this, as the old store is only read here.
        m_changedHeads.emplace_back(head, *head);
      } catch (const std::bad_alloc&) {
        return 16;
      }
    }
    bool stopped = false;
    for (size_t r : with) {
      // A later run's nonzero hint replaces an earlier one, and heads held in the tables keep
      // their own.
      if (cursors[r]->hint && head == &fresh) head->lengthHint = cursors[r]->hint;
      stopped = stopped || cursors[r]->stopped;
    }
    if (isNew) {
      const RUN& run = m_runs[with[0]];
      // Only the first run holding the word gets a bit, so the word is counted once. With bitsAt
      // 301 and local number 5, bit 306 is bit 50 of element 4.
      size_t bit = run.bitsAt + key.local;
      if (key.local < 1 || key.local > run.locals) return TEXTERR_SHORTREAD;
      m_newBits[bit / 64] |= 1ull << (bit % 64);
    }

    // The postings run: the runs' entries one after the other.
    CPostingBlockCutter cutter(m_blocks);
    cutter.Start();
    const ULONGLONG runStart = m_inxEnd;
    ULONGLONG runLength = 0;
    DWORD docCount = 0, lastDoc = 0;
    for (size_t r : with) {
      CScratchReader& in = cursors[r]->in;
      for (;;) {
        DWORD length, doc;
        if (!in.GetU32(length)) return TEXTERR_SHORTREAD;
        if (length == RUN_END) break;
        if (!in.GetU32(doc) || length > 0x7FFFFFFF) return TEXTERR_SHORTREAD;
        // Runs hold ascending documents, one run after the other.
        if (stopped || (docCount && doc <= lastDoc)) return TEXTERR_SHORTREAD;
        if (runLength + length > 0x7FFFFFFFull) {
          CloseFiles();
          return 16;
        }
        // The entry goes from the run's buffer straight to the ".inx" buffer.
        if (m_inxUsed + (ULONGLONG)length > m_inxBuffer.Capacity()) {
          if ((rc = WriteOut(m_inx, m_inxBuffer, m_inxUsed, m_inxFlushed)) != 0) return rc;
          // An entry larger than the whole buffer gets a new one. The old block can go first
          // because its contents have just been written out.
          if (length > m_inxBuffer.Capacity()) {
            m_inxBuffer.Free();
            if (!m_inxBuffer.Reserve(length)) return TEXTERR_MEMORY;
          }
        }
        if (!in.Get(m_inxBuffer.Data() + m_inxUsed, length)) return TEXTERR_SHORTREAD;
        // The offset passed is the entry's place within this term's postings, so runLength grows
        // only afterwards.
        if (!cutter.AddEntry(doc, (DWORD)runLength, length)) {
          CloseFiles();
          return 16;
        }
        m_inxUsed += length;
        m_inxEnd += length;
        // The list doubles plus 64 and keeps its contents, going from 64 to 192 elements, for
        // example.
        if (docCount >= m_docs.Capacity() && !m_docs.Reserve((size_t)docCount * 2 + 64, true)) {
          CloseFiles();
          return 16;
        }
        m_docs[docCount++] = doc;
        lastDoc = doc;
        runLength += length;
        if (doc > highestDoc) highestDoc = doc;
        // Zero means that no document has been seen yet.
        if (m_lowestDoc == 0 || doc < m_lowestDoc) m_lowestDoc = doc;
      }
    }
    if (stopped) {
      head->postingBytes = 0;
    } else {
      if (!cutter.Finish()) {
        CloseFiles();
        return 16;
      }
      if ((rc = PutTermEntry(head, docCount, runLength, runStart, cutter.Largest())) != 0) return rc;
    }
    head->flushHits = head->localNo = 0;
    if (head == &fresh) {
      if (!PutStoreRecord(storeOut, key.word, key.length, fresh)) return TEXTERR_WRITE;
      storeWords++;
    }
    // The cursors move on only now, because `key` refers to the first one's word, which the store
    // record above still needed.
    for (size_t r : with)
      if (!cursors[r]->Next(isChars, wide)) return TEXTERR_SHORTREAD;
  }
  if (!isChars) {
    while (store->has) {
      if (!PutStoreRecord(storeOut, store->word, store->length, store->head)) return TEXTERR_WRITE;
      storeWords++;
      if (!store->Next(wide)) return TEXTERR_SHORTREAD;
    }
    if (!storeOut.Flush()) return TEXTERR_WRITE;
    m_nextStoreBytes[table] = storeOut.Position();
    m_nextStoreWords[table] = storeWords;
    // The new store is only set aside here, and the table goes on using its old one.
    m_nextStore[table] = std::move(storeFile);
  }
  // Both write buffers go out after each table.
  rc = WriteOut(m_inx, m_inxBuffer, m_inxUsed, m_inxFlushed);
  return rc ? rc : WriteOut(m_in2, m_in2Buffer, m_in2Used, m_in2Flushed);
}

int CInvertedFileBuilder::MergeRuns(DWORD& highestDoc) {
  highestDoc = 0;
  m_inxFlushed = m_inxEnd;
  m_in2Flushed = m_in2End = m_in2Start;
  if (!m_blocks.Reserve(100, 100)) return 16;
  int rc = TEXTERR_NULL;
  for (int table = 0; table < 3 && !rc; table++) rc = MergeTable(table, highestDoc);
  return rc ? rc : CountNewWords();
}

int CInvertedFileBuilder::CountNewWords() {
  for (int t = 1; t < 3; t++)
    if (CDict_HashTable* dict = TableOf(t)) m_oldCounts[t] = dict->GetBlockCounts();
  // Set before the first word is counted, so a read that fails halfway still leaves the counts
  // marked as changed.
  m_countsChanged = true;
  CScratchReader in;
  for (const RUN& run : m_runs) {
    if (!in.Start(m_runFile.Fd(), run.lengthsAt, run.lengthsAt + (int64_t)run.locals * 2, STORE_BUFFER))
      return TEXTERR_MEMORY;
    for (DWORD k = 1; k <= run.locals; k++) {
      WORD v;
      // The value is read even for words that aren't new, which keeps the reader in step with k.
      if (!in.GetU16(v)) return TEXTERR_SHORTREAD;
      size_t bit = run.bitsAt + k;
      if (!(m_newBits[bit / 64] >> (bit % 64) & 1)) continue;
      CDict_HashTable* dict = TableOf(v >> 14);
      if (dict) dict->CountNewWord(v & 0x3FFF);
    }
  }
  return TEXTERR_NULL;
}
