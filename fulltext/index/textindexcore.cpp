// The engine core of one opened full-text index: its file names, the new
// file set written by creation, the opening of each core mode and the
// reading of the ".in2" head, field table and segment table.
#include "fulltext/index/textindexcore.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/invertedbuilder.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/stopwords.h"
#include "fulltext/text/textfile.h"

using namespace ftle;

namespace {

// The word-list paths may come as null or as empty text; both mean that no list was given.
bool IsEmptyPath(const char* path) { return !path || !*path; }

// Probes by opening and closing again, so a word list that cannot be read is passed over before
// any target file is created for it.
bool OpensForReading(const char* path) {
  int fd = OpenFile(path, "rb");
  if (!fd) return false;
  CloseFile(fd);
  return true;
}

// The nothrow form turns a failed allocation of the object itself into null, which callers test. A
// bad_alloc thrown inside the constructor of T still passes through, and Open turns it into
// TEXTERR_MEMORY.
template <class T, class... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// A dictionary opened with the constructor's switches, or null when the
// file did not open.
std::unique_ptr<CDict_HashTable> OpenDict(const CTextString& path, bool create, bool asTable, bool readOnly,
                                          bool wide) {
  auto dict = Make<CDict_HashTable>(path.GetBuffer(), create, asTable, readOnly, wide);
  // No memory and a file that does not open give the same null here. Creation and the add and
  // rewrite modes do not report it on the spot; it surfaces when Open runs TablesPresent.
  if (dict && !dict->IsOpen()) dict.reset();
  return dict;
}

// Closes a descriptor held in `fd`.
void CloseHandle(int& fd) {
  // 0 stands for "not open", so resetting it lets the destructor run after Abandon without closing
  // a descriptor twice.
  if (fd) CloseFile(fd);
  fd = 0;
}

// Reads `count` rows of `rowSize` bytes at the current position, refusing a
// count that the rest of the file cannot hold. 0, `shortCode` or 24.
int ReadRows(int fd, DWORD count, int rowSize, std::vector<BYTE>& rows, int shortCode) {
  int64_t pos = Tell64(fd), size = FileSize64(fd);
  // The product is taken in 64 bits, so a damaged count cannot wrap and pass the size test. The
  // last test keeps the byte total within an int: with 64-byte rows the largest count accepted is
  // 33,554,431. Both tests come before the resize, so a bad count does not cause a huge
  // allocation.
  if (pos < 0 || size < pos || (int64_t)count * rowSize > size - pos || count > 0x7FFFFFFF / (DWORD)rowSize)
    return shortCode;
  try {
    rows.resize((size_t)count * rowSize);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  if (count && ReadItems(rows.data(), rowSize, (int)count, fd) != (int)count) return shortCode;
  return TEXTERR_NULL;
}

// The u32 count at `pos`; false when the seek or the read fails.
bool ReadCountAt(int fd, ULONGLONG pos, DWORD& count) {
  // Positions are unsigned in the head but the seek takes a signed one, so values above INT64_MAX
  // are refused before the cast could make them negative. On success the file stands just behind
  // the count, which is where ReadRows expects the first row.
  if (pos > (ULONGLONG)INT64_MAX || Seek64(fd, (int64_t)pos, 0) != (int64_t)pos) return false;
  BYTE raw[4];
  if (ReadItems(raw, 4, 1, fd) != 1) return false;
  count = GetU32(raw);
  return true;
}

// Seeks to the start itself, so it works wherever the descriptor stands.
bool ReadHead(int fd, TEXT_FILE_HEAD& head) {
  BYTE raw[TEXT_FILE_HEAD_SIZE];
  if (Seek64(fd, 0, 0) != 0 || ReadItems(raw, TEXT_FILE_HEAD_SIZE, 1, fd) != 1) return false;
  head.Load(raw);
  return true;
}

// Writes at the current position without seeking: the caller must stand at offset 0, either in a
// file just created or after a seek.
bool WriteHead(int fd, const TEXT_FILE_HEAD& head) {
  BYTE raw[TEXT_FILE_HEAD_SIZE];
  head.Store(raw);
  return WriteOrAskDiskFull(fd, raw, sizeof raw);
}

}  // namespace

// The starting mode matches no core mode, so destroying a core that was never opened skips the
// saving done for the writing modes.
CTextIndexCore::CTextIndexCore() : m_largestWidth(0), m_mode(0xFFFFFFFF), m_inx(0), m_in2(0), m_fdx(0) {
  m_info.version = TEXT_INDEX_VERSION;
  m_info.recNoBits = 20;
  m_info.fieldNoBits = 8;
  m_info.foldFullWidth = 1;
  m_info.singleIdeographs = 1;
  m_info.unmatchedIdeograph = 1;
  m_info.lowerCase = 1;
  m_info.dropSymbols = 1;
  m_info.joinLetters = 1;
}

CTextIndexCore::~CTextIndexCore() {
  m_stopList.reset();
  CloseHandle(m_inx);
  CloseHandle(m_in2);
  CloseHandle(m_fdx);
  // Only the modes that write save here. Abandon sets the mode to TEXTCORE_SEARCH, which is what
  // keeps a core given up after a failure from reaching these saves. Both calls must come before
  // the tables are freed below.
  if (m_mode == TEXTCORE_CREATE || m_mode == TEXTCORE_ADD || m_mode == TEXTCORE_REWRITE) {
    if (m_charTable && m_charTable->IsInMemory()) m_charTable->Save();
    if (m_fieldDicts) m_fieldDicts->CloseCurrent();
  }
  // The segmenter points into the tables: it goes first.
  m_segmenter.reset();
  m_segments.clear();
  m_fields.clear();
  m_charTable.reset();
  m_wordTable.reset();
  m_tokenTable.reset();
  m_fieldDicts.reset();
}

// No separator is put between folder and name, so the folder must bring its own: "ix/" and "books"
// with ".in2" give "ix/books.in2". A failure part way can leave a partial path behind.
bool CTextIndexCore::FormPath(CTextString& path, const char* extension) const {
  return path.Assign(m_folder.GetBuffer(), 0) && path.AppendText(m_name.GetBuffer()) &&
         path.AppendText(extension);
}

int CTextIndexCore::FormPaths(const char* folder, const char* name) {
  // A null folder or name counts as empty text. Every path is built from these two members, so
  // they have to be set before the first FormPath call.
  if (!m_folder.Assign(folder ? folder : "", 0) || !m_name.Assign(name ? name : "", 0)) return TEXTERR_MEMORY;
  bool ok = FormPath(m_dicPath, TEXTINDEX_EXT_DIC) && FormPath(m_cdcPath, TEXTINDEX_EXT_CDC) &&
            FormPath(m_edcPath, TEXTINDEX_EXT_EDC) && FormPath(m_inxPath, TEXTINDEX_EXT_INX) &&
            FormPath(m_in2Path, TEXTINDEX_EXT_IN2) && FormPath(m_fieldPrefix, ".f") &&
            FormPath(m_fdxPath, TEXTINDEX_EXT_FDX);
  return ok ? TEXTERR_NULL : TEXTERR_MEMORY;
}

void CTextIndexCore::SetStopList(CStopWordList* list) { m_stopList.reset(list); }
void CTextIndexCore::SetCharTable(CCharTable* table) { m_charTable.reset(table); }
void CTextIndexCore::SetWordTable(CDict_HashTable* table) { m_wordTable.reset(table); }
void CTextIndexCore::SetTokenTable(CDict_HashTable* table) { m_tokenTable.reset(table); }

// ---- open ------------------------------------------------------------------

int CTextIndexCore::Open(const char* folder, const char* name, const char* sysWordList, const char* userWordList,
                         const char* stopList, const TEXT_INDEX_INFO& info, DWORD mode, int fieldCount,
                         const TEXT_FIELD_ITEM* items) {
  try {
    // The copy comes first because Wide() and the option tests below read m_info. Creation then
    // changes this copy, so afterwards the caller's record and the core's may differ.
    m_info = info;
    int rc = FormPaths(folder, name);
    if (rc) return rc;
    CloseHandle(m_fdx);
    m_segmenter.reset();
    // Set before the mode is carried out, since OpenFieldDicts passes it on to the value
    // dictionaries and the destructor decides by it what to save, even after a failed open.
    m_mode = mode;

    switch (mode) {
      case TEXTCORE_CREATE:
        rc = TakeFieldTable(fieldCount, items);
        if (!rc) rc = Create(sysWordList, userWordList, stopList);
        break;
      case TEXTCORE_MERGEBASE:
        rc = OpenMergeBase();
        break;
      case TEXTCORE_ADD:
        rc = OpenForAdd();
        break;
      case TEXTCORE_REWRITE:
        rc = OpenForRewrite();
        break;
      case TEXTCORE_SEARCH:
        break;  // the search opens what it needs
      case TEXTCORE_LISTS:
        rc = OpenForLists();
        break;
      default:
        // Not a mode: an index that is not open must not pass for one.
        return TEXTERR_OPEN;
    }
    if (rc) return rc;

    if (!m_info.positional) return TEXTERR_NULL;
    // The opening steps for creating, adding, rewriting and merging leave a term table null when
    // it does not open; this is the one place where that becomes an error. Searching is exempt
    // because it opens its tables later.
    if (mode != TEXTCORE_SEARCH && !TablesPresent()) {
      m_fieldDicts.reset();
      return TEXTERR_NOTABLE;
    }
    // Only creating and adding get a segmenter here. It is built after the mode's own step because
    // creation may still change dictWords and singleIdeographs in m_info.
    if (mode != TEXTCORE_CREATE && mode != TEXTCORE_ADD) return TEXTERR_NULL;
    m_segmenter = Make<CTextSegmenter>(this, m_info);
    return m_segmenter ? TEXTERR_NULL : TEXTERR_MEMORY;
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
}

// Judges by the options as they stand after opening. With ideographBigrams set, singleIdeographs
// clear and dictWords 0, for example, the token and word tables are required and the character
// table is not.
bool CTextIndexCore::TablesPresent() const {
  if (m_info.singleIdeographs && !m_charTable) return false;
  if (!m_tokenTable) return false;
  if ((m_info.dictWords || m_info.ideographBigrams) && !m_wordTable) return false;
  return true;
}

int CTextIndexCore::TakeFieldTable(int fieldCount, const TEXT_FIELD_ITEM* items) {
  // These two options are derived from the fields and replace whatever the caller's record said.
  // One field with recIndex turns on the per-field files, one with posIndex the positional part;
  // with no fields both stay 0.
  m_info.perFieldFiles = 0;
  m_info.positional = 0;
  m_largestWidth = 0;
  // A negative count or null items becomes an empty table rather than an error, and assign then
  // gets an empty range.
  if (fieldCount < 0 || !items) fieldCount = 0;
  try {
    m_fields.assign(items, items + fieldCount);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  for (const TEXT_FIELD_ITEM& item : m_fields) {
    if (item.recIndex) m_info.perFieldFiles = 1;
    if (item.posIndex) m_info.positional = 1;
    if (item.fieldWidth > m_largestWidth) m_largestWidth = item.fieldWidth;
  }
  return TEXTERR_NULL;
}

// ---- mode 0: a new file set ------------------------------------------------

int CTextIndexCore::Create(const char* sysWordList, const char* userWordList, const char* stopList) {
  int rc;
  // Relies on TakeFieldTable having run, which sets perFieldFiles and fills m_fields.
  if (m_info.perFieldFiles && (rc = CreateFieldFiles())) return rc;

  m_stopList = Make<CStopWordList>(Wide());
  if (!m_stopList) return TEXTERR_MEMORY;
  // The result of the load is not looked at, so a stop list that cannot be read does not end
  // creation. The list object must exist before WriteNewIn2, which writes it into the file.
  m_stopList->Load(stopList);
  if ((rc = WriteNewIn2())) return rc;

  // Without a positional part there are no term tables; the information
  // record is still written so that the index can be opened, judged and
  // deleted like any other.
  if (!m_info.positional) return WriteNewInx();

  // Bigrams take the place of single ideographs. The option is cleared before the character table
  // would be made and before the record is written, so that later opens do not ask for a ".dic"
  // that was not created.
  if (m_info.ideographBigrams) m_info.singleIdeographs = 0;
  // Settles dictWords, which decides below whether the ".cdc" file is opened as it is or created
  // empty for bigrams.
  if ((rc = MakeWordTable(sysWordList, userWordList))) return rc;

  if (m_info.singleIdeographs) {
    auto table = Make<CCharTable>();
    if (!table) return TEXTERR_MEMORY;
    // A failure leaves the table null without returning; creation runs on and Open answers
    // TEXTERR_NOTABLE at the end.
    if (table->Create(m_dicPath.GetBuffer(), Wide())) m_charTable = std::move(table);
  }
  if (m_info.dictWords)
    m_wordTable = OpenDict(m_cdcPath, false, true, false, Wide());
  else if (m_info.ideographBigrams)
    m_wordTable = OpenDict(m_cdcPath, true, true, false, Wide());
  m_tokenTable = OpenDict(m_edcPath, true, true, false, Wide());
  // The record goes out last because dictWords and singleIdeographs have their final values only
  // now.
  return WriteNewInx();
}

int CTextIndexCore::CreateFieldFiles() {
  m_fieldDicts = Make<CFieldDictSet>();
  if (!m_fieldDicts) return TEXTERR_MEMORY;
  if (!m_fieldDicts->CreateAll(m_fieldPrefix.GetBuffer(), (LONG)m_fields.size(), m_fields.data(), Wide()))
    return TEXTERR_OPEN;
  int fd = OpenFile(m_fdxPath.GetBuffer(), "wb");
  if (!fd) return TEXTERR_OPEN;
  // The new ".fdx" holds just a default head, with no entries behind it yet.
  bool ok = WriteHead(fd, TEXT_FILE_HEAD());
  CloseFile(fd);
  return ok ? TEXTERR_NULL : TEXTERR_WRITE;
}

int CTextIndexCore::WriteNewIn2() {
  // Read access as well: a write that is given up puts back what it overwrote.
  int fd = OpenFile(m_in2Path.GetBuffer(), "wb+");
  if (!fd) return TEXTERR_OPEN;
  DWORD count = (DWORD)m_fields.size();
  m_head = TEXT_FILE_HEAD();
  m_head.fieldTablePos = TEXT_FILE_HEAD_SIZE;
  // The stop words follow directly on the field rows: with 3 fields they begin at 64 + 4 + 3 * 64
  // = 260.
  m_head.stopListPos = TEXT_FILE_HEAD_SIZE + 4 + (ULONGLONG)TEXT_FIELD_ITEM_SIZE * count;

  bool ok;
  try {
    // Head, count and rows are put together in one buffer and written in one go. The head in it is
    // provisional, since the end of the stop-word list is not known yet.
    std::vector<BYTE> out(TEXT_FILE_HEAD_SIZE + 4 + (size_t)TEXT_FIELD_ITEM_SIZE * count);
    m_head.Store(out.data());
    PutU32(out.data() + TEXT_FILE_HEAD_SIZE, count);
    for (DWORD i = 0; i < count; i++) m_fields[i].Store(out.data() + TEXT_FILE_HEAD_SIZE + 4 + TEXT_FIELD_ITEM_SIZE * i);
    ok = WriteOrAskDiskFull(fd, out.data(), out.size());
  } catch (const std::bad_alloc&) {
    CloseFile(fd);
    return TEXTERR_MEMORY;
  }
  // Depends on the file standing at stopListPos, which holds because the buffer just written ends
  // exactly there.
  ok = ok && m_stopList->Write(fd);
  int64_t end = ok ? Tell64(fd) : -1;
  if (end < 0) ok = false;
  if (ok) {
    // No segment table yet: the first flush writes the count and first row there.
    m_head.segmentPos = m_head.endPos = (ULONGLONG)end;
    // Writes the head a second time, now with the real segment and end positions. Without this
    // step the file would keep the provisional ones.
    ok = Seek64(fd, 0, 0) == 0 && WriteHead(fd, m_head);
  }
  CloseFile(fd);
  return ok ? TEXTERR_NULL : TEXTERR_WRITE;
}

int CTextIndexCore::WriteNewInx() {
  int fd = OpenFile(m_inxPath.GetBuffer(), "wb");
  if (!fd) return TEXTERR_OPEN;
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  m_info.Store(raw);
  bool ok = WriteOrAskDiskFull(fd, raw, sizeof raw);
  CloseFile(fd);
  return ok ? TEXTERR_NULL : TEXTERR_WRITE;
}

// The word table from the simple-word lists: a copy of the system
// dictionary, the user's words added. Sets byte 48 when there is one.
int CTextIndexCore::MakeWordTable(const char* sysWordList, const char* userWordList) {
  const char* cdc = m_cdcPath.GetBuffer();
  std::unique_ptr<CDict_HashTable> table;
  if (!IsEmptyPath(sysWordList) && OpensForReading(sysWordList)) {
    int rc = CopyIndexFile(sysWordList, cdc, TEXTCORE_COPY_BUFFER);
    // Only lack of memory ends creation here. After any other copy failure the table stays null,
    // the target is removed and the user's words may still start a table of their own.
    if (rc == TEXTERR_MEMORY) return rc;
    // A copy that is not a dictionary would be a stray file nobody deletes.
    if (rc == TEXTERR_NULL) table = OpenDict(m_cdcPath, false, false, true, Wide());
    if (!table) std::remove(cdc);
  }
  if (!IsEmptyPath(userWordList) && OpensForReading(userWordList)) {
    bool created = false;
    // With a system table at hand the user's words are added to it; otherwise an empty one is
    // created. The flag `created` keeps the removal below to the second case, so a user list
    // without words does not cost the index its system words.
    if (!table) {
      table = Make<CDict_HashTable>();
      if (!table) return TEXTERR_MEMORY;
      created = table->Create(cdc, Wide());
      if (!created) table.reset();
    }
    // LoadWordList saves and closes the table. A list without words leaves
    // a new table empty and unsaved: that is no word table.
    if (table && table->LoadWordList(userWordList, Wide()) == 0 && created) {
      table.reset();
      std::remove(cdc);
    }
  }
  m_info.dictWords = table ? 1 : 0;
  // Closed here because Create opens the same file again with the switches it needs for adding
  // words.
  if (table) table->Close();
  return TEXTERR_NULL;
}

// ---- modes 1, 2, 3, 6 ------------------------------------------------------

void CTextIndexCore::OpenTermTables(bool charsInMemory, bool asTable, bool readOnly, bool withStores) {
  if (!m_info.positional) return;  // such an index has no term tables
  if (m_info.singleIdeographs) {
    auto table = Make<CCharTable>();
    // A table that does not load is dropped and the member stays null, leaving the verdict to
    // TablesPresent.
    if (table && table->Load(m_dicPath.GetBuffer(), charsInMemory)) m_charTable = std::move(table);
  }
  // A table larger than the builder keeps in memory leaves its words on
  // disk from the start, so that it is never loaded whole.
  auto open = [&](const CTextString& path, bool keepLong) {
    // Only OpenForAdd asks for stores; for the other callers the `asTable` and `readOnly` switches
    // decide, which the store branch does not use.
    if (!withStores) return OpenDict(path, false, asTable, readOnly, Wide());
    auto dict = Make<CDict_HashTable>();
    if (dict && !dict->OpenWithStore(path.GetBuffer(), keepLong, (LONG)CInvertedFileBuilder::GetTableWords()))
      dict.reset();
    return dict;
  };
  if (m_info.dictWords || m_info.ideographBigrams) m_wordTable = open(m_cdcPath, m_info.dictWords != 0);
  m_tokenTable = open(m_edcPath, false);
}

int CTextIndexCore::OpenIndexFile(int& fd, const CTextString& path, const char* mode, bool loadHead, bool keepOpen,
                                  bool needSegments) {
  // `fd` is normally one of the core's own descriptors. When the head fails to load with
  // `keepOpen` set, it stays open there until Abandon or the destructor closes it.
  fd = OpenFile(path.GetBuffer(), mode);
  if (!fd) return TEXTERR_OPEN;
  int rc = loadHead ? LoadIndexHeadFrom(fd, needSegments) : TEXTERR_NULL;
  if (!keepOpen) CloseHandle(fd);
  return rc;
}

// Needs m_fields, so the ".in2" head must have been loaded first; each opening mode that calls
// this keeps that order.
int CTextIndexCore::OpenFieldDicts() {
  m_fieldDicts = Make<CFieldDictSet>();
  if (!m_fieldDicts) return TEXTERR_MEMORY;
  if (!m_fieldDicts->InitAll(m_fieldPrefix.GetBuffer(), (LONG)m_fields.size(), m_fields.data(), (LONG)m_mode))
    return TEXTERR_MEMORY;
  return TEXTERR_NULL;
}

int CTextIndexCore::OpenMergeBase() {
  OpenTermTables(false, false, true);
  int rc = OpenIndexFile(m_inx, m_inxPath, "rb", false, true, false);
  // An index without a segment table is accepted here, since `needSegments` is false.
  if (!rc) rc = OpenIndexFile(m_in2, m_in2Path, "rb", true, true, false);
  return rc;
}

int CTextIndexCore::OpenForAdd() {
  OpenTermTables(true, true, false, true);
  // The head and its tables are read into memory and the descriptor is closed again, so GetIn2File
  // answers 0 after opening to add.
  int rc = OpenIndexFile(m_in2, m_in2Path, "rb", true, false, false);
  if (!rc && m_info.perFieldFiles) rc = OpenFieldDicts();
  return rc;
}

int CTextIndexCore::OpenForRewrite() {
  OpenTermTables(true, false, false);
  // "rb+" asks for write access without emptying the file, so an index file that is absent gives
  // TEXTERR_OPEN instead of a new one.
  int rc = OpenIndexFile(m_inx, m_inxPath, "rb+", false, true, false);
  if (!rc) rc = OpenIndexFile(m_in2, m_in2Path, "rb+", true, true, false);
  if (!rc && m_info.perFieldFiles) {
    rc = OpenFieldDicts();
    if (!rc) rc = OpenIndexFile(m_fdx, m_fdxPath, "rb+", false, true, false);
  }
  return rc;
}

int CTextIndexCore::OpenForLists() {
  // The segment table is required here: an index that has had no flush yet answers
  // TEXTERR_SHORTREAD in this mode.
  int rc = OpenIndexFile(m_in2, m_in2Path, "rb", true, true, true);
  if (!rc) rc = OpenIndexFile(m_inx, m_inxPath, "rb", false, true, false);
  if (rc) return rc;
  if (m_info.positional) {
    // Every list reads its table on disk through the perfect hash.
    m_tokenTable = OpenDict(m_edcPath, false, false, true, Wide());
    // Unlike the modes that leave the check to TablesPresent, this one names a missing table at
    // once, and as TEXTERR_NOLIST. A table that opens but whose hash does not load counts as
    // missing too.
    if (!m_tokenTable || !m_tokenTable->LoadHash()) return TEXTERR_NOLIST;
    if (m_info.singleIdeographs && !m_info.ideographBigrams) {
      auto table = Make<CCharTable>();
      if (!table) return TEXTERR_MEMORY;
      if (!table->Load(m_dicPath.GetBuffer(), false)) return TEXTERR_NOLIST;
      m_charTable = std::move(table);
    }
    if (m_info.dictWords || m_info.ideographBigrams) {
      m_wordTable = OpenDict(m_cdcPath, false, false, true, Wide());
      if (!m_wordTable || !m_wordTable->LoadHash()) return TEXTERR_NOLIST;
    }
  }
  if (m_info.perFieldFiles) {
    if ((rc = OpenFieldDicts())) return rc;
    rc = OpenIndexFile(m_fdx, m_fdxPath, "rb", false, true, false);
  }
  return rc;
}

// ---- finishing and copying -------------------------------------------------

void CTextIndexCore::Abandon() {
  // Goes straight to closing the files; no head or table is written on this way out.
  CloseHandle(m_inx);
  CloseHandle(m_in2);
  CloseHandle(m_fdx);
  m_segmenter.reset();
  // Discard has to come before the resets below, because a term table opened writable as a table
  // saves itself when it is freed.
  if (m_wordTable) m_wordTable->Discard();
  if (m_tokenTable) m_tokenTable->Discard();
  if (m_fieldDicts) m_fieldDicts->DiscardAll();
  m_charTable.reset();
  m_wordTable.reset();
  m_tokenTable.reset();
  m_fieldDicts.reset();
  // With this mode the destructor skips its saving block and Finish does nothing.
  m_mode = TEXTCORE_SEARCH;
}

int CTextIndexCore::Finish() {
  if (m_mode != TEXTCORE_CREATE && m_mode != TEXTCORE_ADD) return TEXTERR_NULL;
  // Seriation answers 0 for failure. The first failure returns at once, leaving the remaining
  // tables unsorted.
  if (m_wordTable && m_wordTable->Seriation() == 0) return TEXTERR_SERIATE;
  if (m_tokenTable && m_tokenTable->Seriation() == 0) return TEXTERR_SERIATE;
  if (m_fieldDicts && !m_fieldDicts->SeriateAll()) return TEXTERR_SERIATE;
  return TEXTERR_NULL;
}

int CTextIndexCore::CopyIndexFile(const char* source, const char* target, int bufferSize) {
  int in = source ? OpenFile(source, "rb") : 0;
  if (!in) return TEXTERR_OPEN;
  int out = target ? OpenFile(target, "wb") : 0;
  if (!out) {
    CloseFile(in);
    return TEXTERR_OPEN;
  }
  // A size of zero or less becomes 1, so that the allocation is valid and each read asks for at
  // least one byte.
  if (bufferSize < 1) bufferSize = 1;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
  int rc = buffer ? TEXTERR_NULL : TEXTERR_MEMORY;
  while (!rc) {
    // The file need not be a multiple of the block: 2,500,000 bytes with a buffer of 1,000,000 are
    // copied as 1,000,000, 1,000,000 and 500,000, and the next read of 0 ends the loop.
    int n = ReadItems(buffer.get(), 1, bufferSize, in);
    if (n <= 0) break;
    // Retry writes the block again from where it began; any other answer gives up.
    if (!WriteOrAskDiskFull(out, buffer.get(), (size_t)n)) rc = TEXTERR_WRITE;
  }
  CloseFile(in);
  CloseFile(out);
  return rc;
}

// ---- the ".in2" head and its tables ----------------------------------------

int CTextIndexCore::LoadIndexHead(int fd) {
  // The vectors resized while loading may throw; catching it here gives callers that hold only a
  // descriptor a result code.
  try {
    return LoadIndexHeadAtOnce(fd);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
}

int CTextIndexCore::LoadIndexHeadAtOnce(int fd) {
  // The head, field table and stop words lie together at the start and the
  // segment table at the end: one read for each where they fit, the
  // field-by-field way otherwise.
  const size_t FRONT = 4096, BACK = 4 + 64 * TEXT_SEGMENT_SIZE;
  // The buffers and tables are kept from one search to the next: only the
  // bytes read are looked at, and the tables swapped in leave theirs behind.
  if (m_headFront.size() < FRONT) m_headFront.resize(FRONT);
  if (m_headBack.size() < BACK) m_headBack.resize(BACK);
  BYTE* front = m_headFront.data();
  BYTE* back = m_headBack.data();
  int got = ReadItemsAt(front, 1, (int)FRONT, fd, 0);
  // Fewer bytes than the window is normal for a small file, so only a count below the head size
  // matters. From here on `got` is the limit, not FRONT, because the buffer may hold older bytes
  // behind it.
  if (got < TEXT_FILE_HEAD_SIZE) return LoadIndexHeadFrom(fd, true);
  TEXT_FILE_HEAD head;
  head.Load(front);
  // Testing the position first keeps the subtraction from wrapping. With 300 bytes read, 64 bytes
  // at 260 do not fit because only 40 are left.
  auto inFront = [&](ULONGLONG pos, ULONGLONG bytes) { return pos <= (ULONGLONG)got && bytes <= (ULONGLONG)got - pos; };

  // Rows are loaded into the spare vectors, so this path leaves the core's own tables alone until
  // everything has been decoded.
  std::vector<TEXT_FIELD_ITEM>& fields = m_loadFields;
  fields.clear();
  DWORD largest = 0;
  if (head.fieldTablePos) {
    if (!inFront(head.fieldTablePos, 4)) return LoadIndexHeadFrom(fd, true);
    DWORD count = GetU32(front + head.fieldTablePos);
    if (!inFront(head.fieldTablePos + 4, (ULONGLONG)count * TEXT_FIELD_ITEM_SIZE)) return LoadIndexHeadFrom(fd, true);
    fields.resize(count);
    for (DWORD i = 0; i < count; i++) {
      fields[i].Load(front + head.fieldTablePos + 4 + (size_t)TEXT_FIELD_ITEM_SIZE * i);
      if (fields[i].fieldWidth > largest) largest = fields[i].fieldWidth;
    }
  }
  auto list = Make<CStopWordList>(Wide());
  if (!list) return TEXTERR_MEMORY;
  // The list is offered all the bytes from its position to the end of the window. If it runs past
  // the window, decoding fails and the slower path reads it from the file.
  if (!inFront(head.stopListPos, 0) || !list->ReadFrom(front + head.stopListPos, (size_t)got - head.stopListPos))
    return LoadIndexHeadFrom(fd, true);

  if (head.segmentPos > (ULONGLONG)INT64_MAX) return LoadIndexHeadFrom(fd, true);
  int tail = ReadItemsAt(back, 1, (int)BACK, fd, (int64_t)head.segmentPos);
  if (tail < 4) return LoadIndexHeadFrom(fd, true);
  DWORD count = GetU32(back);
  // The window holds the count and 64 rows of 36 bytes, 2,308 bytes in all. 65 segments need 2,340
  // bytes of rows against at most 2,304 there, so they go the slower way.
  if ((ULONGLONG)count * TEXT_SEGMENT_SIZE > (ULONGLONG)tail - 4) return LoadIndexHeadFrom(fd, true);
  std::vector<TEXT_SEGMENT>& segments = m_loadSegments;
  segments.resize(count);
  for (DWORD i = 0; i < count; i++) segments[i].Load(back + 4 + (size_t)TEXT_SEGMENT_SIZE * i);

  // Nothing below can fail, so the core takes the head and all its tables together. The swaps
  // leave the former vectors in the spares, whose storage serves the next read.
  m_head = head;
  m_fields.swap(fields);
  m_largestWidth = largest;
  m_stopList = std::move(list);
  m_segments.swap(segments);
  return TEXTERR_NULL;
}

int CTextIndexCore::LoadIndexHeadFrom(int fd, bool needSegments) {
  // This path reads straight into the members, so a failure further down leaves a mix of newly
  // read and cleared state.
  if (!ReadHead(fd, m_head)) return TEXTERR_SHORTREAD;

  m_fields.clear();
  m_largestWidth = 0;
  if (m_head.fieldTablePos) {
    DWORD count;
    if (!ReadCountAt(fd, m_head.fieldTablePos, count)) return TEXTERR_SHORTREAD;
    std::vector<BYTE> rows;
    if (int rc = ReadRows(fd, count, TEXT_FIELD_ITEM_SIZE, rows, TEXTERR_SHORTREAD)) return rc;
    m_fields.resize(count);
    for (DWORD i = 0; i < count; i++) {
      m_fields[i].Load(rows.data() + (size_t)TEXT_FIELD_ITEM_SIZE * i);
      if (m_fields[i].fieldWidth > m_largestWidth) m_largestWidth = m_fields[i].fieldWidth;
    }
  }

  auto list = Make<CStopWordList>(Wide());
  if (!list) return TEXTERR_MEMORY;
  bool listRead = m_head.stopListPos <= (ULONGLONG)INT64_MAX &&
                  Seek64(fd, (int64_t)m_head.stopListPos, 0) == (int64_t)m_head.stopListPos && list->Read(fd);
  // The list is taken over even when its read failed, so the former one is gone in either case.
  m_stopList = std::move(list);
  if (!listRead) return TEXTERR_SHORTREAD;

  m_segments.clear();
  DWORD count;
  if (!ReadCountAt(fd, m_head.segmentPos, count)) {
    // A new index has no segment table until its first flush.
    int64_t size = FileSize64(fd);
    // The creation step sets segmentPos to the file size, so the count read finds no bytes there.
    // That alone may pass as an index without segments; a file that has one to three bytes after
    // the position is still short.
    bool atEnd = size >= 0 && m_head.segmentPos >= (ULONGLONG)size;
    return (!needSegments && atEnd) ? TEXTERR_NULL : TEXTERR_SHORTREAD;
  }
  std::vector<BYTE> rows;
  if (int rc = ReadRows(fd, count, TEXT_SEGMENT_SIZE, rows, TEXTERR_SHORTREAD)) return rc;
  m_segments.resize(count);
  for (DWORD i = 0; i < count; i++) m_segments[i].Load(rows.data() + (size_t)TEXT_SEGMENT_SIZE * i);
  return TEXTERR_NULL;
}

int CTextIndexCore::LoadSegmentTable(const char* in2Path) {
  int fd = in2Path ? OpenFile(in2Path, "rb") : 0;
  if (!fd) return TEXTERR_NOLIST;
  TEXT_FILE_HEAD head;
  DWORD count;
  std::vector<BYTE> rows;
  int rc = TEXTERR_LISTREAD;
  // ReadCountAt leaves the file just behind the count, so the rows are read without another seek.
  // If either step fails, the code set above stands.
  if (ReadHead(fd, head) && ReadCountAt(fd, head.segmentPos, count))
    rc = ReadRows(fd, count, TEXT_SEGMENT_SIZE, rows, TEXTERR_LISTREAD);
  CloseFile(fd);
  if (rc) return rc;
  try {
    std::vector<TEXT_SEGMENT> segments(count);
    for (DWORD i = 0; i < count; i++) segments[i].Load(rows.data() + (size_t)TEXT_SEGMENT_SIZE * i);
    // The swap comes after all rows are decoded, so a failed call leaves the core's former segment
    // table in place. The head read here stays local and m_head is not changed.
    m_segments.swap(segments);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  return TEXTERR_NULL;
}

int CTextIndexCore::ReadFieldTable(const char* in2Path, std::vector<TEXT_FIELD_ITEM>& items) {
  // Cleared before anything can fail, so the caller does not mistake old items for the result of a
  // failed call.
  items.clear();
  int fd = in2Path ? OpenFile(in2Path, "rb") : 0;
  if (!fd) return TEXTERR_NOLIST;
  TEXT_FILE_HEAD head;
  DWORD count = 0;
  std::vector<BYTE> rows;
  int rc = TEXTERR_LISTREAD;
  if (ReadHead(fd, head)) {
    // A position of 0 means that there is no field table: the count stays 0 and the call succeeds
    // with an empty list.
    if (!head.fieldTablePos)
      rc = TEXTERR_NULL;
    else if (ReadCountAt(fd, head.fieldTablePos, count))
      rc = ReadRows(fd, count, TEXT_FIELD_ITEM_SIZE, rows, TEXTERR_LISTREAD);
  }
  CloseFile(fd);
  if (rc) return rc;
  try {
    items.resize(count);
  } catch (const std::bad_alloc&) {
    return TEXTERR_MEMORY;
  }
  for (DWORD i = 0; i < count; i++) items[i].Load(rows.data() + (size_t)TEXT_FIELD_ITEM_SIZE * i);
  return TEXTERR_NULL;
}
