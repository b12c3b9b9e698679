// Merging an append index into a copy of the current index: the current
// index's files are copied to the target, the append index's postings are
// appended as one block shifted by a constant, and each of its term and
// field-value entries is rewritten with the shifted position and chained to
// the target's entry of the same term, so that the append index becomes
// one more segment.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbcore/util/longaction.h"
#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/bitcode.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/postings.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

namespace {

// Reads exactly `bytes` bytes at `pos`: a short read counts as a failure, so a half-filled buffer
// is not taken for data. Zero bytes succeed without moving the file position. Positions above
// INT64_MAX are refused because the seek offset is signed and the cast would turn them negative.
bool ReadAt(int fd, ULONGLONG pos, void* data, size_t bytes) {
  if (!bytes) return true;
  if (pos > (ULONGLONG)INT64_MAX || Seek64(fd, (int64_t)pos, 0) != (int64_t)pos) return false;
  return ReadItems(data, 1, (int)bytes, fd) == (int)bytes;
}

// Keeps the position rules of ReadAt. The bytes go through WriteOrAskDiskFull, so a full disk can
// lead to the disk-full question before false comes back.
bool WriteAt(int fd, ULONGLONG pos, const void* data, size_t bytes) {
  if (!bytes) return true;
  if (pos > (ULONGLONG)INT64_MAX || Seek64(fd, (int64_t)pos, 0) != (int64_t)pos) return false;
  return WriteOrAskDiskFull(fd, data, bytes);
}

// Gathers entries written one after the other and writes them in pieces of
// the caller's buffer size (the disk-full question applies to each piece).
class CEntryWriter {
 public:
  // A size of 0 becomes 1, so there is a buffer to allocate and longer entries take the direct
  // path in Write.
  CEntryWriter(int fd, ULONGLONG pos, size_t size) : m_fd(fd), m_pos(pos), m_size(size ? size : 1) {}
  // Must succeed before the first Write, which copies into the buffer without testing it. The
  // nothrow allocation turns a memory shortage into false, which the callers report as
  // TEXTERR_MEMORY.
  bool Reserve() {
    m_buffer.reset(new (std::nothrow) BYTE[m_size]);
    return m_buffer != nullptr;
  }
  // The position the next entry lands at.
  ULONGLONG Position() const { return m_pos + m_fill; }
  // With a buffer of 100 bytes holding 80, an entry of 30 first flushes the 80 and is then
  // buffered alone, while an entry of 150 flushes them and goes straight to the file. Either way
  // Position() grows by just the entry's length, so a position taken before Write stays right.
  bool Write(const BYTE* data, size_t bytes) {
    if (m_fill + bytes > m_size && !Flush()) return false;
    // An entry this long has also met the condition above, so the buffer is empty and m_pos is the
    // entry's own position.
    if (bytes > m_size) {
      if (!WriteAt(m_fd, m_pos, data, bytes)) return false;
      m_pos += bytes;
      return true;
    }
    memcpy(m_buffer.get() + m_fill, data, bytes);
    m_fill += bytes;
    return true;
  }
  // The destructor does not flush, so the owner has to call this before the file is complete up to
  // Position(). After a failed write the buffered bytes and m_pos stay as they were.
  bool Flush() {
    if (!m_fill) return true;
    if (!WriteAt(m_fd, m_pos, m_buffer.get(), m_fill)) return false;
    m_pos += m_fill;
    m_fill = 0;
    return true;
  }

 private:
  int m_fd;
  // The file position of the first buffered byte; the next entry lands m_fill bytes further on.
  ULONGLONG m_pos;
  size_t m_size;
  size_t m_fill = 0;
  std::unique_ptr<BYTE[]> m_buffer;
};

// Words match byte for byte. The lengths are compared first so that memcmp stays inside both
// buffers.
bool SameWord(const CTextString& a, const CTextString& b) {
  return a.GetLength() == b.GetLength() && memcmp(a.GetBuffer(), b.GetBuffer(), (size_t)a.GetLength()) == 0;
}

// The options that decide what the postings and term tables mean: indexes
// that differ in them cannot be one index.
bool SameForm(const TEXT_INDEX_INFO& a, const TEXT_INDEX_INFO& b) {
  return a.recNoBits == b.recNoBits && a.fieldNoBits == b.fieldNoBits && a.wideText == b.wideText &&
         a.singleIdeographs == b.singleIdeographs && a.ideographBigrams == b.ideographBigrams &&
         a.perFieldFiles == b.perFieldFiles && a.positional == b.positional;
}

// Removes every file an index at folder + name can have, record or not.
void RemoveIndexFiles(const std::string& folder, const std::string& name, const std::vector<TEXT_FIELD_ITEM>& fields) {
  DeleteTextIndexFiles((folder + name).c_str());
  std::string stem = folder + name;
  // The results of std::remove are ignored: an index has just the files its options call for, and
  // a failed merge may have made only some of those.
  for (const char* ext : {TEXTINDEX_EXT_INX, TEXTINDEX_EXT_IN2, TEXTINDEX_EXT_DIC, TEXTINDEX_EXT_CDC, TEXTINDEX_EXT_EDC,
                          TEXTINDEX_EXT_FDX})
    std::remove((stem + ext).c_str());
  for (const TEXT_FIELD_ITEM& item : fields)
    if (item.recIndex) std::remove(CFieldDictSet::FieldDictPath(stem + ".f", item.fieldNo).c_str());
  for (const char* work : {".1", ".2", ".3"}) std::remove((stem + work).c_str());
}

// The work copy of a many-segment append index goes on every way out.
struct WORK_COPY {
  std::string folder, name;
  std::vector<TEXT_FIELD_ITEM> fields;
  // Set before the rewrite starts, so that a rewrite failing halfway is cleaned up too. The
  // folder, name and fields must be filled by then, as the destructor works from them.
  bool made = false;
  ~WORK_COPY() {
    if (made) RemoveIndexFiles(folder, name, fields);
  }
};

// The shifted form of one term entry of the append index: the postings
// position gets `shift`, the fixed fields are coded again, and the block
// directory offset moves with them. False when the entry cannot be read.
bool ShiftTermEntry(const BYTE* entry, DWORD length, ULONGLONG shift, ULONGLONG prev, std::vector<BYTE>& out) {
  // An entry must hold more than its head, and the length the term table gives must equal the one
  // stored in the entry; otherwise the position does not lead to the expected entry.
  if (length <= TERM_ENTRY_HEAD_SIZE) return false;
  TERM_ENTRY_HEAD head;
  head.Load(entry);
  if (head.length != length) return false;
  const BYTE* cursor = entry + TERM_ENTRY_HEAD_SIZE;
  short bit = 0;
  TERM_ENTRY_FIELDS fields;
  if (!ReadTermEntryFields(cursor, bit, entry + length, fields)) return false;
  // The bytes the coded fields took. The directory offset is counted from the end of the head, so
  // it can lie neither inside these fields nor behind the entry's end. The check also keeps `rest`
  // below from wrapping under zero.
  DWORD oldFixed = (DWORD)(cursor - (entry + TERM_ENTRY_HEAD_SIZE));
  if (head.dirOffset < oldFixed || head.dirOffset > length - TERM_ENTRY_HEAD_SIZE) return false;
  // The right side is the largest start that can take the shift without overflowing 64 bits.
  if (fields.postingsStart > ~0ull - shift) return false;
  fields.postingsStart += shift;
  BYTE fixed[32] = {};
  BYTE* fc = fixed;
  short fb = 0;
  WriteTermEntryFields(fields, fc, fb);
  // The coded length depends on the values, so a larger position can take more bytes. If the
  // fields grow from 9 to 11 bytes, the entry grows by 2 and a directory offset of 40 becomes 42;
  // the bytes behind the fields are copied unchanged.
  DWORD newFixed = (DWORD)(fc - fixed);
  DWORD rest = length - TERM_ENTRY_HEAD_SIZE - oldFixed;
  head.length = TERM_ENTRY_HEAD_SIZE + newFixed + rest;
  head.dirOffset = head.dirOffset - oldFixed + newFixed;
  head.prevEntry = prev;
  out.resize(head.length);
  head.Store(out.data());
  memcpy(out.data() + TERM_ENTRY_HEAD_SIZE, fixed, newFixed);
  memcpy(out.data() + TERM_ENTRY_HEAD_SIZE + newFixed, cursor, rest);
  return true;
}

// One entry of a term table, from the character table's slots or from a
// sorted dictionary's pages, with its word.
struct TABLE_CURSOR {
  // One of the two pointers is set before use; when `chars` is set, `dict` is not looked at.
  CCharTable* chars = nullptr;
  CDict_HashTable* dict = nullptr;
  bool Rewind() {
    if (chars) {
      chars->Rewind();
      return true;
    }
    // An empty dictionary is not rewound but still counts as success, and Next then ends the walk
    // at once.
    return dict->GetWordCount() == 0 || dict->Rewind();
  }
  DICT_ENTRYHEAD* Next(CTextString& word) {
    if (chars) return chars->HasNext() ? chars->NextWithChar(word) : nullptr;
    if (dict->GetWordCount() == 0 || !dict->HasNext()) return nullptr;
    return dict->NextWithWord(word);
  }
  // Walks to the end so that the last page is written back.
  void Drain() {
    // A character table needs no draining here: MergeInto writes it with a separate Save().
    if (!dict || dict->GetWordCount() == 0) return;
    CTextString word;
    while (dict->HasNext() && dict->Next()) {
    }
  }
};

// The merge's walk over the term tables of the append index and the target.
class CMergeWalk {
 public:
  CMergeWalk(CTextIndexCore& target, CTextIndexCore& append, ULONGLONG shift, CEntryWriter& out,
             TEXTINDEX_PROGRESS progress, CLongAction* action, IDB& owner)
      : m_target(target), m_append(append), m_shift(shift), m_out(out), m_progress(progress), m_action(action),
        m_owner(owner) {}

  // 0, 25 (stopped) or an engine code.
  int Run() {
    const TEXT_INDEX_INFO& info = m_target.GetInfo();
    // In each pair `a` is the append index's table, which is read, and `t` the target's, whose
    // entries are updated. A table is walked only when both indexes have it.
    struct PAIR {
      TABLE_CURSOR a, t;
    } pairs[3];
    int count = 0;
    if (info.singleIdeographs && m_append.GetCharTable() && m_target.GetCharTable()) {
      pairs[count].a.chars = m_append.GetCharTable();
      pairs[count++].t.chars = m_target.GetCharTable();
    }
    if ((info.dictWords || info.ideographBigrams) && m_append.GetWordTable() && m_target.GetWordTable()) {
      pairs[count].a.dict = m_append.GetWordTable();
      pairs[count++].t.dict = m_target.GetWordTable();
    }
    if (m_append.GetTokenTable() && m_target.GetTokenTable()) {
      pairs[count].a.dict = m_append.GetTokenTable();
      pairs[count++].t.dict = m_target.GetTokenTable();
    }
    // Progress counts against the append index's own entries.
    m_total = 0;
    // Character tables count by slots and dictionaries by words. m_visited runs on across the
    // pairs, so the percentage does not start again with each table.
    for (int i = 0; i < count; i++)
      m_total += pairs[i].a.chars ? (ULONGLONG)pairs[i].a.chars->SlotCount()
                                  : (ULONGLONG)pairs[i].a.dict->GetWordCount();
    for (int i = 0; i < count && !m_stopped; i++) {
      int rc = Walk(pairs[i].a, pairs[i].t);
      // Drained before the code is looked at, so entries already changed are written back after a
      // stop or an error as well. It also has to precede the WriteBackFailures test, which would
      // otherwise miss the last page.
      pairs[i].t.Drain();
      if (rc) return rc;
      if (pairs[i].t.dict && pairs[i].t.dict->WriteBackFailures()) return TEXTERR_WRITE;
    }
    return m_stopped ? TEXTERR_CANCEL : TEXTERR_NULL;
  }

 private:
  bool Report() {
    // The callback runs only when the whole percentage changes: with 400 entries that is at visit
    // 1 (0 percent), visit 4 (1 percent), visit 8 and so on. m_reported starts at -1 so that 0 is
    // reported too. An empty total counts as 100.
    ULONGLONG percent = m_total ? m_visited * 100 / m_total : 100;
    if (percent > 100) percent = 100;
    if ((int)percent == m_reported) return true;
    m_reported = (int)percent;
    m_owner.SetMergeProgress(m_reported);
    return !m_progress || m_progress(m_reported, m_action) != 0;
  }

  int Walk(TABLE_CURSOR& a, TABLE_CURSOR& t) {
    if (!a.Rewind() || !t.Rewind()) return TEXTERR_LISTREAD;
    CTextString word, targetWord;
    std::vector<BYTE> raw, shifted;
    while (DICT_ENTRYHEAD* head = a.Next(word)) {
      m_visited++;
      if (!Report()) {
        // A stop is no error at this level: Run still drains the table and checks its write-backs,
        // then turns the flag into TEXTERR_CANCEL.
        m_stopped = true;
        return TEXTERR_NULL;
      }
      // The target has every word of the append index, in the same order.
      DICT_ENTRYHEAD* into = nullptr;
      // A character's slot is found directly. Dictionaries are walked forward in step, so one pass
      // over the target is enough: for append words b, d and target words a, b, c, d the inner
      // loop passes over a and c. This relies on TakeWords having run before.
      if (a.chars) {
        into = t.chars->SlotOf(reinterpret_cast<const BYTE*>(word.GetBuffer()));
      } else {
        while ((into = t.Next(targetWord)) && !SameWord(word, targetWord)) {
        }
      }
      if (!into) return TEXTERR_LISTREAD;
      // A word without postings has no entry to chain, so the target's entry stays as it is.
      if (head->postingBytes <= 0) continue;
      if (!head->newestEntry || head->termEntryBytes <= TERM_ENTRY_HEAD_SIZE) return TEXTERR_LISTREAD;
      raw.resize((size_t)head->termEntryBytes);
      if (!ReadAt(m_append.GetIn2File(), head->newestEntry, raw.data(), raw.size())) return TEXTERR_LISTREAD;
      // The append index has one segment here, so termEntryBytes is the length of this single
      // entry, while in the target it is the sum over the chain. The target's newest entry becomes
      // the new entry's predecessor and so must be read before it is replaced below.
      if (!ShiftTermEntry(raw.data(), (DWORD)raw.size(), m_shift, into->newestEntry, shifted))
        return TEXTERR_LISTREAD;
      ULONGLONG at = m_out.Position();
      if (!m_out.Write(shifted.data(), shifted.size())) return TEXTERR_WRITE;
      // Changed only once the writer has taken the entry. Byte counts add up over the segments,
      // whereas the largest block is a maximum.
      into->postingBytes += head->postingBytes;
      if (head->largestBlock > into->largestBlock) into->largestBlock = head->largestBlock;
      into->termEntryBytes += (LONG)shifted.size();
      into->newestEntry = at;
    }
    return TEXTERR_NULL;
  }

  CTextIndexCore& m_target;
  CTextIndexCore& m_append;
  ULONGLONG m_shift;
  CEntryWriter& m_out;
  TEXTINDEX_PROGRESS m_progress;
  CLongAction* m_action;
  IDB& m_owner;
  ULONGLONG m_total = 0, m_visited = 0;
  int m_reported = -1;
  bool m_stopped = false;
};

// Gives a term table every word of the append index's table that it lacks,
// sorted again, then opens it for lookups on disk as before.
// Whether the sorted table at `path` lacks a word of `append`: both are
// walked side by side, the target read-only so that nothing is written.
bool LacksWords(const std::string& path, CDict_HashTable& append, bool& lacks) {
  lacks = false;
  CDict_HashTable target;
  if (!target.Open(path.c_str(), true, false)) return false;
  TABLE_CURSOR a, t;
  a.dict = &append;
  t.dict = &target;
  if (!a.Rewind() || !t.Rewind()) return false;
  CTextString word, targetWord;
  // A missing word sends the target's cursor to its end: with a, c in the target and b in the
  // append index, the inner loop passes both and finds nothing. One missing word settles the
  // answer, so the walk can stop there.
  while (a.Next(word)) {
    DICT_ENTRYHEAD* found;
    while ((found = t.Next(targetWord)) && !SameWord(word, targetWord)) {
    }
    if (!found) {
      lacks = true;
      break;
    }
  }
  return true;
}

// A table absent on either side leaves nothing to do. Otherwise the target is reopened through the
// same object, so pointers to it stay usable, but any walk over it has to begin with a new Rewind.
bool TakeWords(CDict_HashTable* target, CDict_HashTable* append) {
  if (!target || !append) return true;
  std::string path = target->GetPath();
  bool lacks = true;
  if (append->GetWordCount() > 0 && !LacksWords(path, *append, lacks)) return false;
  // Sorting a table again rewrites it whole: only when words are new.
  if (append->GetWordCount() > 0 && lacks && !target->CopyWords(*append)) return false;
  return target->Open(path.c_str(), false, false);
}

}  // namespace

// ---- IDB members -------------------------------------------------------------

int IDB::CopyFilesFrom(const char* folder, const char* name, DWORD bufSize) {
  // This object supplies the record, the paths and the field list; the data itself is copied file
  // by file.
  std::unique_ptr<IDB> source(new (std::nothrow) IDB(folder, name));
  if (!source) return TEXTERR_MEMORY;
  int rc = source->ReadInfoCode();
  if (rc) return rc;
  const TEXT_INDEX_INFO& info = source->Info();
  // The copy takes an int, so the buffer size is held between 1 and 0x7FFFFFFF.
  int size = (int)(bufSize ? (bufSize > 0x7FFFFFFF ? 0x7FFFFFFF : bufSize) : 1);
  auto copy = [&](const std::string& ext) {
    return CTextIndexCore::CopyIndexFile(source->FilePath(ext.c_str()).c_str(), FilePath(ext.c_str()).c_str(), size);
  };
  // Each condition stores the code and tests it, so the first failing copy ends the work. Files
  // copied up to then stay in place for the caller to remove.
  if ((rc = copy(TEXTINDEX_EXT_INX)) || (rc = copy(TEXTINDEX_EXT_IN2))) return rc;
  int count = 0;
  TEXT_FIELD_ITEM* items = nullptr;
  if (info.perFieldFiles && (rc = source->ReadFieldItems(count, items))) return rc;
  // Takes over the array from ReadFieldItems, so that each return below frees it.
  std::unique_ptr<TEXT_FIELD_ITEM[]> owner(items);
  if (info.positional) {
    if (info.singleIdeographs && (rc = copy(TEXTINDEX_EXT_DIC))) return rc;
    if ((info.dictWords || info.ideographBigrams) && (rc = copy(TEXTINDEX_EXT_CDC))) return rc;
    if ((rc = copy(TEXTINDEX_EXT_EDC))) return rc;
  }
  if (info.perFieldFiles) {
    if ((rc = copy(TEXTINDEX_EXT_FDX))) return rc;
    for (int i = 0; i < count; i++)
      if (items[i].recIndex && (rc = copy(CFieldDictSet::FieldDictPath(".f", items[i].fieldNo)))) return rc;
  }
  return TEXTERR_NULL;
}

// Appends the field-value entries behind the old end of the target's field file. Only prevEntry
// changes in them, so unlike term entries they keep their length. On success fdxEnd is the new
// end, which MergeInto stores in the index record and the file head.
int IDB::MergeFieldFiles(IDB& append, ULONGLONG& fdxEnd, DWORD bufSize) {
  CTextIndexCore* target = m_core.get();
  CTextIndexCore* source = append.GetCore();
  if (!target || !source || !target->GetFieldDicts() || !source->GetFieldDicts() || !target->GetFdxFile() ||
      !source->GetFdxFile())
    return TEXTERR_OPEN;
  fdxEnd = target->GetInfo().fdxEnd;
  CEntryWriter out(target->GetFdxFile(), fdxEnd, bufSize);
  if (!out.Reserve()) return TEXTERR_MEMORY;
  CFieldDictSet& targetDicts = *target->GetFieldDicts();
  CFieldDictSet& sourceDicts = *source->GetFieldDicts();
  std::vector<BYTE> entry;
  for (const TEXT_FIELD_ITEM& item : target->GetFields()) {
    if (!item.recIndex) continue;
    CDict_HashTable* from = sourceDicts.GetField(item.fieldNo, true, false);
    CDict_HashTable* into = targetDicts.GetField(item.fieldNo, false, false);
    if (!from || !into) return TEXTERR_OPEN;
    if (from->GetWordCount() == 0) continue;
    if (!TakeWords(into, from)) return TEXTERR_SERIATE;
    TABLE_CURSOR a, t;
    a.dict = from;
    t.dict = into;
    if (!a.Rewind() || !t.Rewind()) return TEXTERR_LISTREAD;
    CTextString word, targetWord;
    int rc = TEXTERR_NULL;
    while (DICT_ENTRYHEAD* head = a.Next(word)) {
      DICT_ENTRYHEAD* to;
      while ((to = t.Next(targetWord)) && !SameWord(word, targetWord)) {
      }
      if (!to) {
        rc = TEXTERR_LISTREAD;
        break;
      }
      if (head->postingBytes <= 0) continue;
      if (head->postingBytes <= TERM_ENTRY_HEAD_SIZE || !head->newestEntry) {
        rc = TEXTERR_LISTREAD;
        break;
      }
      // For a field value postingBytes is the length of the whole entry, head included. That is
      // why it has to exceed the head size and agree with the length read from the file.
      entry.resize((size_t)head->postingBytes);
      if (!ReadAt(source->GetFdxFile(), head->newestEntry, entry.data(), entry.size())) {
        rc = TEXTERR_LISTREAD;
        break;
      }
      TERM_ENTRY_HEAD h;
      h.Load(entry.data());
      if (h.length != entry.size()) {
        rc = TEXTERR_LISTREAD;
        break;
      }
      h.prevEntry = to->newestEntry;
      h.Store(entry.data());
      ULONGLONG at = out.Position();
      if (!out.Write(entry.data(), entry.size())) {
        rc = TEXTERR_WRITE;
        break;
      }
      to->postingBytes += head->postingBytes;
      to->newestEntry = at;
    }
    // The failure count is read while the dictionary is still open and after its last page went
    // out. Errors from the loop are returned only below, so both dictionaries are closed first.
    t.Drain();
    bool failed = into->WriteBackFailures() != 0;
    targetDicts.CloseCurrent();
    sourceDicts.CloseCurrent();
    if (rc) return rc;
    if (failed) return TEXTERR_WRITE;
  }
  if (!out.Flush()) return TEXTERR_WRITE;
  fdxEnd = out.Position();
  return TEXTERR_NULL;
}

int IDB::MergeFrom(const char* currentPath, const char* appendPath, DWORD bufSize, TEXTINDEX_PROGRESS progress,
                   CLongAction* action) {
  int rc;
  // Vectors and strings throw when memory runs out, while the large buffers are allocated with
  // nothrow; both ways end in TEXTERR_MEMORY.
  try {
    rc = MergeInto(currentPath, appendPath, bufSize, progress, action);
  } catch (const std::bad_alloc&) {
    rc = TEXTERR_MEMORY;
  }
  // A failed merge leaves nothing open that would write its tables later.
  FreeCore();
  return rc;
}

// Works in a fixed order: check the sources, copy the current index, append field entries, words,
// postings and term entries, and write the segment table and the file heads last, when the final
// positions are known.
int IDB::MergeInto(const char* currentPath, const char* appendPath, DWORD bufSize, TEXTINDEX_PROGRESS progress,
                   CLongAction* action) {
  FreeCore();
  m_mergeProgress = 0;
  std::unique_ptr<IDB> current(new (std::nothrow) IDB(currentPath));
  std::unique_ptr<IDB> append(new (std::nothrow) IDB(appendPath));
  if (!current || !append) return TEXTERR_MEMORY;
  std::string currentStem = current->GetFolder() + current->GetName();
  std::string appendStem = append->GetFolder() + append->GetName();
  if (!TextIndexExists(currentStem.c_str()) || !TextIndexExists(appendStem.c_str())) return TEXTERR_INCOMPLETE;
  // The target is written while both are read: it must be neither.
  std::string self = m_folder + m_name;
  if (self == currentStem || self == appendStem) return TEXTERR_WORKFILE;
  int rc = current->OpenForMerge();
  if (!rc) rc = append->OpenForRewrite();
  if (rc) return rc;
  if (!SameForm(current->Info(), append->Info())) return TEXTERR_INCOMPLETE;

  if (current->Info().lastDoc == 0) {
    current.reset();
    // The names are copied out before the object holding them goes, and both sources are closed
    // before their files are copied.
    std::string folder = append->GetFolder(), name = append->GetName();
    append.reset();
    return CopyFilesFrom(folder.c_str(), name.c_str(), bufSize);
  }
  // Equal numbers pass: with a last document of 100, an append index starting at 99 is refused and
  // one starting at 100 is accepted, its first document then lying in two segments.
  if (append->Info().firstDoc < current->Info().lastDoc) return TEXTERR_MERGEORDER;

  WORK_COPY work;
  // The merge adds one segment row and reads one entry per term, so an append index of several
  // segments is first rewritten into a work copy with a single one.
  if (append->Info().segmentCount > 1) {
    work.folder = append->GetFolder();
    work.name = append->GetName() + TEXTINDEX_MERGECOPY_SUFFIX;
    work.fields = append->GetCore()->GetFields();
    work.made = true;
    rc = append->RewriteTo((work.folder + work.name).c_str(), bufSize, nullptr, nullptr);
    if (rc) return rc;
    append.reset(new (std::nothrow) IDB(work.folder.c_str(), work.name.c_str()));
    if (!append) return TEXTERR_MEMORY;
    if ((rc = append->OpenForRewrite())) return rc;
  }
  CTextIndexCore& a = *append->GetCore();
  if (a.GetSegments().size() != 1) return TEXTERR_LISTREAD;
  const TEXT_INDEX_INFO appendInfo = a.GetInfo();
  // Copied by value, because the current index is closed before these numbers are used for the
  // last time.
  const TEXT_INDEX_INFO currentInfo = current->Info();
  // The append index's postings begin right behind its record and are to land at the current end.
  // If the record took 100 bytes and the current postings ended at 5000, the shift would be 4900,
  // and position 100 would become 5000.
  const ULONGLONG postShift = currentInfo.inxEnd - TEXT_INDEX_INFO_SIZE;
  const ULONGLONG fieldShift = currentInfo.perFieldFiles ? currentInfo.fdxEnd - TEXT_FILE_HEAD_SIZE : 0;
  std::string currentFolder = current->GetFolder(), currentName = current->GetName();
  current.reset();

  m_mergeProgress = 0;
  if (progress) progress(0, action);
  if ((rc = CopyFilesFrom(currentFolder.c_str(), currentName.c_str(), bufSize))) return rc;
  if ((rc = OpenForRewrite())) return rc;
  CTextIndexCore& t = *m_core;
  const TEXT_INDEX_INFO& info = t.GetInfo();

  ULONGLONG fdxEnd = info.fdxEnd;
  if (info.perFieldFiles && (rc = MergeFieldFiles(*append, fdxEnd, bufSize))) return rc;

  // Must come before the walk, which takes a word missing from the target for a read error.
  if ((info.dictWords || info.ideographBigrams) && !TakeWords(t.GetWordTable(), a.GetWordTable()))
    return TEXTERR_SERIATE;
  if (!TakeWords(t.GetTokenTable(), a.GetTokenTable())) return TEXTERR_SERIATE;

  // The postings as one block behind the current index's.
  size_t size = bufSize ? bufSize : 1;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
  if (!buffer) return TEXTERR_MEMORY;
  ULONGLONG inxEnd = info.inxEnd;
  // Copies in pieces of the buffer size: 150000 bytes with a buffer of 65536 go as 65536, 65536
  // and 18928. The size is at least 1, so the loop moves forward.
  for (ULONGLONG from = TEXT_INDEX_INFO_SIZE; from < appendInfo.inxEnd;) {
    size_t n = (size_t)(appendInfo.inxEnd - from < size ? appendInfo.inxEnd - from : size);
    if (!ReadAt(a.GetInxFile(), from, buffer.get(), n)) return TEXTERR_LISTREAD;
    if (!WriteAt(t.GetInxFile(), inxEnd, buffer.get(), n)) return TEXTERR_WRITE;
    from += n;
    inxEnd += n;
  }
  buffer.reset();

  // The term entries from the old segment table on.
  const ULONGLONG oldTable = t.GetIndexHead().segmentPos;
  CEntryWriter out(t.GetIn2File(), oldTable, size);
  if (!out.Reserve()) return TEXTERR_MEMORY;
  CMergeWalk walk(t, a, postShift, out, progress, action, *this);
  int walked = walk.Run();
  // A stop does not return here. The buffered entries, the segment table and the heads are still
  // written, and TEXTERR_CANCEL is handed back at the end.
  if (walked && walked != TEXTERR_CANCEL) return walked;
  if (!out.Flush()) return TEXTERR_WRITE;
  if (t.GetCharTable() && !t.GetCharTable()->Save()) return TEXTERR_WRITE;

  // The segment table: the old rows and the append index's one.
  std::vector<TEXT_SEGMENT> segments = t.GetSegments();
  TEXT_SEGMENT row = a.GetSegments()[0];
  // The row still holds the append index's own positions. Postings and field entries move by their
  // shifts, but the term entries were written anew from oldTable on, so that position is set
  // outright.
  row.inxPos += postShift;
  row.in2Pos = oldTable;
  row.fdxPos += fieldShift;
  segments.push_back(row);
  std::vector<BYTE> table(4 + TEXT_SEGMENT_SIZE * segments.size());
  PutU32(table.data(), (DWORD)segments.size());
  for (size_t i = 0; i < segments.size(); i++) segments[i].Store(table.data() + 4 + TEXT_SEGMENT_SIZE * i);
  ULONGLONG tablePos = out.Position();
  if (!WriteAt(t.GetIn2File(), tablePos, table.data(), table.size())) return TEXTERR_WRITE;

  TEXT_INDEX_INFO merged = info;
  merged.segmentCount = (DWORD)segments.size();
  merged.inxEnd = inxEnd;
  merged.in2End = tablePos + table.size();
  if (info.perFieldFiles) merged.fdxEnd = fdxEnd;
  // No maximum is needed: the order check above ensures that the append index does not start
  // before the current index's last document.
  merged.lastDoc = appendInfo.lastDoc;
  if (merged.firstDoc == 0) merged.firstDoc = appendInfo.firstDoc;
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  merged.Store(raw);
  if (!WriteAt(t.GetInxFile(), 0, raw, sizeof raw)) return TEXTERR_WRITE;
  TEXT_FILE_HEAD head = t.GetIndexHead();
  head.segmentPos = tablePos;
  head.endPos = merged.in2End;
  BYTE rawHead[TEXT_FILE_HEAD_SIZE];
  head.Store(rawHead);
  if (!WriteAt(t.GetIn2File(), 0, rawHead, sizeof rawHead)) return TEXTERR_WRITE;
  if (info.perFieldFiles) {
    // Only the end position changes in this head, so it is read, altered and written back with its
    // other fields kept.
    TEXT_FILE_HEAD fdxHead;
    BYTE rawFdx[TEXT_FILE_HEAD_SIZE];
    if (!ReadAt(t.GetFdxFile(), 0, rawFdx, sizeof rawFdx)) return TEXTERR_LISTREAD;
    fdxHead.Load(rawFdx);
    fdxHead.endPos = fdxEnd;
    fdxHead.Store(rawFdx);
    if (!WriteAt(t.GetFdxFile(), 0, rawFdx, sizeof rawFdx)) return TEXTERR_WRITE;
  }
  m_info = merged;
  t.Info() = merged;
  // Closing writes the target's tables; the append index's stay as they were.
  FreeCore();
  append.reset();
  if (walked == TEXTERR_CANCEL) return TEXTERR_CANCEL;
  m_mergeProgress = 100;
  if (progress) progress(100, action);
  return TEXTERR_NULL;
}

// ---- the exported operation ------------------------------------------------------

DBERROR MergeTextIndexCore(const char* current, const char* append, const char* target, DWORD bufSize,
                           CLongAction* action) {
  std::string folder, name;
  SplitIndexPath(target, folder, name);
  std::unique_ptr<IDB> index(new (std::nothrow) IDB(folder.c_str(), name.c_str()));
  if (!index) return DBERROR_INDEX;
  index->OpenNoEngine();
  if (action) action->ReStart("合并全文索引", 100);
  int rc = index->MergeFrom(current, append, bufSize, TextIndexProgress, action);
  // Every engine code, a cancel included, becomes DBERROR_INDEX here, and the partly written
  // target is removed.
  if (rc) {
    // Never the current or the append index's own files.
    std::string stem = index->GetFolder() + index->GetName();
    IDB c(current), a(append);
    if (stem != c.GetFolder() + c.GetName() && stem != a.GetFolder() + a.GetName()) {
      std::vector<TEXT_FIELD_ITEM> fields;
      int count;
      TEXT_FIELD_ITEM* items;
      // ReadFieldItems hands over an array that is freed here. The list tells RemoveIndexFiles
      // which per-field dictionaries to remove.
      if (c.ReadFieldItems(count, items) == 0) {
        fields.assign(items, items + count);
        delete[] items;
      }
      RemoveIndexFiles(index->GetFolder(), index->GetName(), fields);
    }
    return DBERROR_INDEX;
  }
  // The append index is given up only after the merge has succeeded; after a failure it is still
  // there for another attempt.
  DeleteTextIndexFiles(append);
  return DBERROR_NULL;
}
