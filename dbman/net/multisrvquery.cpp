// The multi-server query and its ".MSQ" file. Every step catches the file's
// exceptions and answers 8; objects come back null on any failure.
#include "dbman/net/multisrvquery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dbcore/record/recbase.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/dbclientsocket.h"

namespace {

// StoreHead copies these three bytes to the front of the file without a terminating zero, so they
// are compared with memcmp over exactly 3 bytes and not as a C string.
const char kMagic[3] = {'N', 'U', 'V'};
// EntryAt refuses an entry whose stored count is above this, so the buffers that ReadEntry sizes
// from the count stay bounded even when the file holds a damaged number.
const DWORD MAX_TABLES = 65535;  // table items one entry may claim
// ReadText fails on a larger size, and UpdateFileHead leaves a slot of such a size unwritten.
const DWORD MAX_TEXT = 1 << 20;  // bytes one stored text may claim

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01. Get
// reverses it.
void Put(BYTE* at, DWORD v) {
  for (int i = 0; i < 4; ++i) at[i] = BYTE(v >> (8 * i));
}
DWORD Get(const BYTE* at) {
  // Each byte is widened to DWORD before its shift; a plain BYTE would become a signed int, and a
  // high byte of 0x80 or more would then reach the sign bit.
  return DWORD(at[0]) | DWORD(at[1]) << 8 | DWORD(at[2]) << 16 | DWORD(at[3]) << 24;
}
// A text cut to a field of `size` bytes, zero-filled, its last byte 0.
void PutText(BYTE* at, const char* text, size_t size) {
  // Clearing the whole field first supplies both the terminator and the padding. In a field of 10
  // bytes at most 9 come from the text; the cut counts bytes, so it can fall inside a multibyte
  // character.
  std::memset(at, 0, size);
  if (text != nullptr) std::memcpy(at, text, std::min(std::strlen(text), size - 1));
}
// Both buffers must hold `size` bytes. The last one is forced to zero because bytes read from a
// file need not contain a terminator.
void GetText(const BYTE* at, char* out, size_t size) {
  std::memcpy(out, at, size);
  out[size - 1] = '\0';
}
// The counterpart of PutText for the char arrays of the structures. The target is cleared before
// the text is read, so `text` must not point into `out`.
void CopyText(char* out, const char* text, size_t size) {
  std::memset(out, 0, size);
  if (text != nullptr) std::memcpy(out, text, std::min(std::strlen(text), size - 1));
}

// Fills 44 bytes: the magic at 0, the version at 3, then ten DWORDs from offset 4. The order of
// the list is the file format and has to match the one in LoadHead, so a field moved in one must
// move in the other.
void StoreHead(const tagMSQ_FILE_HEAD& h, BYTE* b) {
  std::memcpy(b, h.szMagic, 3);
  b[3] = h.cVersion;
  const DWORD v[] = {h.nEntries,   h.nTotalRec,      h.bFinished,    h.dwFirstEntry, h.dwExpOffset,
                     h.dwExpSize,  h.dwFieldsOffset, h.dwFieldsSize, h.dwTermsOffset, h.dwTermsSize};
  for (int i = 0; i < 10; ++i) Put(b + 4 + 4 * i, v[i]);
}
// Decodes without judging: ReadFileHead checks the magic and the version afterwards, and ReadText
// checks the offsets and sizes of the texts.
void LoadHead(const BYTE* b, tagMSQ_FILE_HEAD& h) {
  std::memcpy(h.szMagic, b, 3);
  h.cVersion = b[3];
  DWORD* v[] = {&h.nEntries,   &h.nTotalRec,      &h.bFinished,    &h.dwFirstEntry, &h.dwExpOffset,
                &h.dwExpSize,  &h.dwFieldsOffset, &h.dwFieldsSize, &h.dwTermsOffset, &h.dwTermsSize};
  for (int i = 0; i < 10; ++i) *v[i] = Get(b + 4 + 4 * i);
}
// Fills 340 bytes at fixed offsets. The table count at 332 matters beyond this pair of functions:
// EntryAt, UpdateEntry and AddEntry read it straight from the raw block, so moving it means
// changing them too.
void StoreEntryRecord(const tagMSQ_ENTRY& e, BYTE* b) {
  Put(b, e.bFinished);
  Put(b + 4, e.nTotalRec);
  Put(b + 8, e.nPort);
  PutText(b + 12, e.szServer, 40);
  PutText(b + 52, e.szUser, 10);
  PutText(b + 62, e.szPassword, 10);
  PutText(b + 72, e.szPath, 260);
  Put(b + 332, e.nTables);
  Put(b + 336, 0);  // reserved
}
// The table items are not part of this record, so pTables is set to null here and ReadEntry
// attaches the array later. An array the entry already held is not freed.
void LoadEntryRecord(const BYTE* b, tagMSQ_ENTRY& e) {
  e.bFinished = Get(b);
  e.nTotalRec = Get(b + 4);
  e.nPort = Get(b + 8);
  GetText(b + 12, e.szServer, 40);
  GetText(b + 52, e.szUser, 10);
  GetText(b + 62, e.szPassword, 10);
  GetText(b + 72, e.szPath, 260);
  e.nTables = Get(b + 332);
  e.pTables = nullptr;
}
// Fills 72 bytes: two DWORDs and an alias of at most 63 bytes plus its zero. An item's position
// after the entry record is its table number.
void StoreTable(const tagMSQ_TABLE& t, BYTE* b) {
  Put(b, t.bFinished);
  Put(b + 4, t.nRecords);
  PutText(b + 8, t.szAlias, 64);
}
void LoadTable(const BYTE* b, tagMSQ_TABLE& t) {
  t.bFinished = Get(b);
  t.nRecords = Get(b + 4);
  GetText(b + 8, t.szAlias, 64);
}

// Callers run this before reading an entry, because a read that fails early leaves the structure
// as it was and they then pass pTables to delete[], which needs a null or a real array.
void ZeroEntry(tagMSQ_ENTRY& e) {
  std::memset(&e, 0, sizeof e);
  e.pTables = nullptr;
}

// Reads exactly `count` bytes at `offset`.
bool ReadExact(CFile& file, ULONGLONG offset, void* buffer, UINT count) {
  return file.ReadAt(offset, buffer, count) == count;
}

// One stored text: up to its first zero within its size.
bool ReadText(CFile& file, DWORD offset, DWORD size, CString& text) {
  text.Empty();
  if (size == 0) return true;
  // The sum is done in 64 bits. In 32 bits an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap
  // to 0x10 and pass the length check.
  if (size > MAX_TEXT || ULONGLONG(offset) + size > file.GetLength()) return false;
  // One byte more than is read, left at zero, ends the text even if the stored slot has no
  // terminator.
  std::vector<char> bytes(size + 1, 0);
  if (!ReadExact(file, offset, bytes.data(), size)) return false;
  text = bytes.data();
  return true;
}

// The entry's server as "address:port" for matching a login's connection.
bool SameServer(CDBConnect* login, const tagMSQ_ENTRY& entry) {
  CDBClientSocket* socket = login != nullptr ? (CDBClientSocket*)*login : nullptr;
  CString address;
  UINT port = 0;
  // The address is compared as text. AddClient stores what GetPeerName gave for its connection, so
  // both sides come from the same call; no socket or no peer name counts as no match.
  return socket != nullptr && socket->GetPeerName(address, port) && port == entry.nPort &&
         address == entry.szServer;
}

}  // namespace

CMultiSrvQuery::CMultiSrvQuery(const char* fields, const char* expression)
    : m_strExp(expression != nullptr ? expression : ""), m_strFields(fields != nullptr ? fields : "") {
  std::memset(&m_head, 0, sizeof m_head);
}

CMultiSrvQuery::~CMultiSrvQuery() {
  ForgetCache();
  Close();
}

// Ownership of the handle passes to this object; DropRunning or Close deletes it. `entry` is the
// index in this file, the one RefreshSearchStatus looks up.
void CMultiSrvQuery::KeepRunning(int entry, CClientDB* handle) { m_running.emplace_back(entry, handle); }

CClientDB* CMultiSrvQuery::Running(int entry) {
  for (auto& [index, handle] : m_running)
    if (index == entry) return handle;
  return nullptr;
}

// Deletes the handle as well as the list item, so a pointer obtained from Running is dead
// afterwards. The erase invalidates the iterator, hence the return straight after it.
void CMultiSrvQuery::DropRunning(int entry) {
  for (auto it = m_running.begin(); it != m_running.end(); ++it)
    if (it->first == entry) {
      delete it->second;
      m_running.erase(it);
      return;
    }
}

// Drops the entry handle that ReadRecord keeps open between calls. The indexes go to -1, which
// equals no real entry or table, so the next ReadRecord opens its entry anew.
void CMultiSrvQuery::ForgetCache() {
  delete m_pEntryClient;
  m_pEntryClient = nullptr;
  m_nEntry = m_nTable = -1;
}

// The pointer is only borrowed: nothing here deletes it, so the login must outlive its use by
// GetEntry. Logins are best added before Open, whose status refresh may already need them to reach
// an entry's server.
void CMultiSrvQuery::AddLogin(CDBConnect* login) {
  if (login != nullptr && std::find(m_logins.begin(), m_logins.end(), login) == m_logins.end())
    m_logins.push_back(login);
}

// Picks the file for one operation: the one passed in, else the open m_file, else the file at
// m_strPath opened into `own`. In the last case the result points to the caller's local object and
// is valid only as long as that lives. Null means there is no path or it could not be opened.
CFile* CMultiSrvQuery::Use(CFile* file, CFile& own) {
  if (file != nullptr) return file;
  if (m_file.IsOpen()) return &m_file;
  if (m_strPath.IsEmpty() || !own.Open(m_strPath, CFile::modeReadWrite)) return nullptr;
  return &own;
}

// ---- the file ---------------------------------------------------------------------------

DBERROR CMultiSrvQuery::Create(const char* path, const char* fields, const char* expression,
                               const char* termsPrefix) {
  // A null argument keeps the text the object already has, for instance the one given to the
  // constructor; an empty string replaces it.
  if (fields != nullptr) m_strFields = fields;
  if (expression != nullptr) m_strExp = expression;
  // The terms are the whole chain of searches: with the prefix "A" and the expression "B" they
  // become "A B", without a prefix just "B".
  m_strTerms = m_strExp;
  if (termsPrefix != nullptr) m_strTerms = CString(termsPrefix) + " " + m_strExp;
  // Cached and running handles belong to the entries of the previous file, and their indexes would
  // be taken for entries of the new one.
  ForgetCache();
  Close();
  CString target = path != nullptr ? CString(path) : CString();
  if (target.IsEmpty() && !GetTempFilePathWithExt(target, "MSQ")) return DBERROR_FILE;
  if (!m_file.Open(target, CFile::modeCreate | CFile::modeReadWrite)) return DBERROR_FILE;
  ::chmod(target, S_IRUSR | S_IWUSR);  // it names the servers and accounts
  m_strPath = target;
  std::memset(&m_head, 0, sizeof m_head);
  std::memcpy(m_head.szMagic, kMagic, 3);
  m_head.cVersion = MSQ_VERSION;
  // The three texts follow the head back to back, each with its terminating zero, and the entries
  // start right behind them. With the expression "X=1" the slot is 4 bytes, so the fields begin at
  // MSQ_HEAD_SIZE + 4. The slots cannot grow later, since the first entry would be overwritten.
  m_head.dwExpOffset = MSQ_HEAD_SIZE;
  m_head.dwExpSize = DWORD(m_strExp.GetLength()) + 1;
  m_head.dwFieldsOffset = m_head.dwExpOffset + m_head.dwExpSize;
  m_head.dwFieldsSize = DWORD(m_strFields.GetLength()) + 1;
  m_head.dwTermsOffset = m_head.dwFieldsOffset + m_head.dwFieldsSize;
  m_head.dwTermsSize = DWORD(m_strTerms.GetLength()) + 1;
  m_head.dwFirstEntry = m_head.dwTermsOffset + m_head.dwTermsSize;
  return UpdateFileHead();
}

DBERROR CMultiSrvQuery::Open(const char* path) {
  ForgetCache();
  Close();
  if (path == nullptr || !m_file.Open(path, CFile::modeReadWrite)) return DBERROR_FILE;
  m_strPath = path;
  // The head is read into a local copy, so m_head takes the new values only once the file has
  // proved readable.
  tagMSQ_FILE_HEAD head;
  const DBERROR r = ReadFileHead(&head, &m_file);
  if (r != DBERROR_NULL) {
    Close();
    return r;
  }
  m_head = head;
  // May go out to the servers, since entries of an unfinished query are opened again to ask for
  // their state. An unreachable server therefore does not stop the file from being opened.
  RefreshSearchStatus();  // its answer does not change the open's
  return DBERROR_NULL;
}

// Besides the head it loads the three texts into the object, even when the caller passes its own
// head. Without one, m_head is filled.
DBERROR CMultiSrvQuery::ReadFileHead(tagMSQ_FILE_HEAD* head, CFile* file, UINT) {
  CFile own;
  CFile* f = Use(file, own);
  if (f == nullptr) return DBERROR_FILE;
  try {
    BYTE block[MSQ_HEAD_SIZE];
    if (!ReadExact(*f, 0, block, MSQ_HEAD_SIZE)) return DBERROR_FILE;
    tagMSQ_FILE_HEAD read;
    LoadHead(block, read);
    if (std::memcmp(read.szMagic, kMagic, 3) != 0) return DBERROR_FILE;
    // Only a version above MSQ_VERSION is refused; the same or a lower one is read with the
    // present layout.
    if (read.cVersion > MSQ_VERSION) return DBERROR_VERSION;
    CString exp, fields, terms;
    if (!ReadText(*f, read.dwExpOffset, read.dwExpSize, exp) ||
        !ReadText(*f, read.dwFieldsOffset, read.dwFieldsSize, fields) ||
        !ReadText(*f, read.dwTermsOffset, read.dwTermsSize, terms))
      return DBERROR_FILE;
    // The members change only after all three texts were read, so a failure in one of them leaves
    // the former set complete.
    m_strExp = exp;
    m_strFields = fields;
    m_strTerms = terms;
    (head != nullptr ? *head : m_head) = read;
    return DBERROR_NULL;
  } catch (...) {
    return DBERROR_FILE;
  }
}

// Writes the head and then the object's current texts into the slots the head describes. The slot
// sizes come from the head and not from the texts, so changing a text never moves the entries.
DBERROR CMultiSrvQuery::UpdateFileHead(tagMSQ_FILE_HEAD* head, CFile* file) {
  CFile own;
  CFile* f = Use(file, own);
  if (f == nullptr) return DBERROR_FILE;
  const tagMSQ_FILE_HEAD& h = head != nullptr ? *head : m_head;
  try {
    BYTE block[MSQ_HEAD_SIZE];
    StoreHead(h, block);
    f->WriteAt(0, block, MSQ_HEAD_SIZE);
    // Each text in its slot, cut to it and zero-padded.
    const struct {
      const CString& text;
      DWORD offset, size;
    } texts[] = {{m_strExp, h.dwExpOffset, h.dwExpSize},
                 {m_strFields, h.dwFieldsOffset, h.dwFieldsSize},
                 {m_strTerms, h.dwTermsOffset, h.dwTermsSize}};
    for (const auto& t : texts) {
      if (t.size == 0 || t.size > MAX_TEXT) continue;
      std::vector<BYTE> slot(t.size, 0);
      PutText(slot.data(), t.text, t.size);
      f->WriteAt(t.offset, slot.data(), t.size);
    }
    return DBERROR_NULL;
  } catch (...) {
    return DBERROR_FILE;
  }
}

// Ends the running handles and the file but leaves m_strPath and m_head, so a later call can still
// reach the file, which Use then opens by its path.
DBERROR CMultiSrvQuery::Close() {
  for (auto& running : m_running) delete running.second;
  m_running.clear();
  if (m_file.IsOpen()) m_file.Abort();
  return DBERROR_NULL;
}

// Deletes the file itself. The path and the head are reset only after the removal succeeded; on
// failure they stay, so the call can be repeated.
DBERROR CMultiSrvQuery::Clear() {
  ForgetCache();
  Close();
  if (m_strPath.IsEmpty()) return DBERROR_NULL;
  if (::remove(m_strPath) != 0) return DBERROR_FILE;
  m_strPath.Empty();
  std::memset(&m_head, 0, sizeof m_head);
  return DBERROR_NULL;
}

// Finds the file offset of an entry. Entries vary in length with their table count and the file
// has no index, so the walk starts at dwFirstEntry and steps over each one: an entry with 2 tables
// takes MSQ_ENTRY_SIZE + 2 * MSQ_TABLE_SIZE bytes. Success also means that the entry and its items
// lie wholly within the file.
BOOL CMultiSrvQuery::EntryAt(CFile& file, const tagMSQ_FILE_HEAD& head, int index, ULONGLONG& offset) {
  if (index < 0 || DWORD(index) >= head.nEntries) return FALSE;
  offset = head.dwFirstEntry;
  const ULONGLONG length = file.GetLength();
  for (int i = 0;; ++i) {
    BYTE block[MSQ_ENTRY_SIZE];
    if (offset + MSQ_ENTRY_SIZE > length || !ReadExact(file, offset, block, MSQ_ENTRY_SIZE)) return FALSE;
    const DWORD tables = Get(block + 332);
    if (tables > MAX_TABLES || offset + MSQ_ENTRY_SIZE + ULONGLONG(tables) * MSQ_TABLE_SIZE > length) return FALSE;
    if (i == index) return TRUE;
    offset += MSQ_ENTRY_SIZE + ULONGLONG(tables) * MSQ_TABLE_SIZE;
  }
}

// On success with a nonzero table count, entry.pTables is a new array that the caller frees with
// delete[]. An entry without tables succeeds with a null array.
DBERROR CMultiSrvQuery::ReadEntry(int index, tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head, CFile* file) {
  CFile own;
  CFile* f = Use(file, own);
  if (f == nullptr) return DBERROR_FILE;
  const tagMSQ_FILE_HEAD& h = head != nullptr ? *head : m_head;
  try {
    ULONGLONG offset = 0;
    if (!EntryAt(*f, h, index, offset)) return DBERROR_FILE;
    BYTE block[MSQ_ENTRY_SIZE];
    if (!ReadExact(*f, offset, block, MSQ_ENTRY_SIZE)) return DBERROR_FILE;
    LoadEntryRecord(block, entry);
    if (entry.nTables == 0) return DBERROR_NULL;
    std::vector<BYTE> items(size_t(entry.nTables) * MSQ_TABLE_SIZE);
    if (!ReadExact(*f, offset + MSQ_ENTRY_SIZE, items.data(), UINT(items.size()))) return DBERROR_FILE;
    entry.pTables = new (std::nothrow) tagMSQ_TABLE[entry.nTables];
    if (entry.pTables == nullptr) return DBERROR_MEMORY;
    for (DWORD t = 0; t < entry.nTables; ++t) LoadTable(&items[size_t(t) * MSQ_TABLE_SIZE], entry.pTables[t]);
    return DBERROR_NULL;
  } catch (...) {
    return DBERROR_FILE;
  }
}

// Rewrites an entry in place. Items are written only for tables present both in the file and in
// `entry`; with a null pTables just the entry record changes.
DBERROR CMultiSrvQuery::UpdateEntry(int index, tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head, CFile* file) {
  CFile own;
  CFile* f = Use(file, own);
  if (f == nullptr) return DBERROR_FILE;
  const tagMSQ_FILE_HEAD& h = head != nullptr ? *head : m_head;
  try {
    ULONGLONG offset = 0;
    if (!EntryAt(*f, h, index, offset)) return DBERROR_FILE;
    BYTE stored[MSQ_ENTRY_SIZE];
    if (!ReadExact(*f, offset, stored, MSQ_ENTRY_SIZE)) return DBERROR_FILE;
    // The items the file holds for the entry stay as many.
    tagMSQ_ENTRY out = entry;
    // EntryAt computes the next entry's position from this count, so storing a different one would
    // make every later entry unreadable.
    out.nTables = Get(stored + 332);
    BYTE block[MSQ_ENTRY_SIZE];
    StoreEntryRecord(out, block);
    f->WriteAt(offset, block, MSQ_ENTRY_SIZE);
    for (DWORD t = 0; t < out.nTables && t < entry.nTables && entry.pTables != nullptr; ++t) {
      BYTE item[MSQ_TABLE_SIZE];
      StoreTable(entry.pTables[t], item);
      f->WriteAt(offset + MSQ_ENTRY_SIZE + ULONGLONG(t) * MSQ_TABLE_SIZE, item, MSQ_TABLE_SIZE);
    }
    return DBERROR_NULL;
  } catch (...) {
    return DBERROR_FILE;
  }
}

DBERROR CMultiSrvQuery::AddEntry(tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head, CFile* file) {
  CFile own;
  CFile* f = Use(file, own);
  if (f == nullptr) return DBERROR_FILE;
  tagMSQ_FILE_HEAD& h = head != nullptr ? *head : m_head;
  try {
    ULONGLONG end = h.dwFirstEntry;
    // After the last entry (the file may hold bytes past it).
    if (h.nEntries != 0) {
      ULONGLONG last = 0;
      if (!EntryAt(*f, h, int(h.nEntries - 1), last)) return DBERROR_FILE;
      BYTE block[MSQ_ENTRY_SIZE];
      if (!ReadExact(*f, last, block, MSQ_ENTRY_SIZE)) return DBERROR_FILE;
      end = last + MSQ_ENTRY_SIZE + ULONGLONG(Get(block + 332)) * MSQ_TABLE_SIZE;
    }
    // The buffer starts as zeros, so an entry with a table count but no pTables still gets its
    // full room, with empty items that UpdateEntry can fill later.
    std::vector<BYTE> bytes(MSQ_ENTRY_SIZE + size_t(entry.nTables) * MSQ_TABLE_SIZE, 0);
    StoreEntryRecord(entry, bytes.data());
    for (DWORD t = 0; t < entry.nTables && entry.pTables != nullptr; ++t)
      StoreTable(entry.pTables[t], &bytes[MSQ_ENTRY_SIZE + size_t(t) * MSQ_TABLE_SIZE]);
    // The entry is written before the head counts it. If this write throws, nEntries is unchanged
    // and the bytes past the last entry are ignored by readers.
    f->WriteAt(end, bytes.data(), UINT(bytes.size()));
    h.nEntries += 1;
    h.nTotalRec += entry.nTotalRec;
    return UpdateFileHead(&h, f);
  } catch (...) {
    return DBERROR_FILE;
  }
}

DBERROR CMultiSrvQuery::UpdateSearchTerm(CClientDB* client, CFile* file) {
  const char* terms = client != nullptr ? client->GetSearchTerm() : nullptr;
  // The terms must fit their fixed slot with the terminating zero: a slot of 6 takes at most 5
  // bytes. Longer terms, or none, leave the stored ones in place and are not an error.
  if (terms == nullptr || std::strlen(terms) >= m_head.dwTermsSize) return DBERROR_NULL;
  m_strTerms = terms;
  return UpdateFileHead(&m_head, file);
}

// The caller owns both allocations and frees pTables with delete[] before deleting the entry. Null
// stands for a bad index, a failed read or no memory.
tagMSQ_ENTRY* CMultiSrvQuery::GetEntryDesc(int index) {
  auto* entry = new (std::nothrow) tagMSQ_ENTRY;
  if (entry == nullptr) return nullptr;
  ZeroEntry(*entry);
  if (ReadEntryEx(index, *entry) != DBERROR_NULL) {
    delete[] entry->pTables;
    delete entry;
    return nullptr;
  }
  return entry;
}

// ---- records across the entries -------------------------------------------------------------

CRecordLocation CMultiSrvQuery::LocateRecord(DWORD number) {
  CRecordLocation location;
  if (number == 0) return location;  // numbers run from 1
  ULONGLONG base = 0;
  for (DWORD e = 0; e < m_head.nEntries; ++e) {
    tagMSQ_ENTRY entry;
    ZeroEntry(entry);
    if (ReadEntryEx(int(e), entry) != DBERROR_NULL) {
      delete[] entry.pTables;
      // The total of an unreadable entry is unknown, so numbers behind it cannot be placed and the
      // search ends as not found.
      break;
    }
    std::unique_ptr<tagMSQ_TABLE[]> tables(entry.pTables);
    if (number > base + entry.nTotalRec) {
      base += entry.nTotalRec;
      continue;
    }
    // Set before a table is known, so a location that was not found can still carry an entry
    // index; callers have to test m_bFound first.
    location.m_nEntry = int(e);
    for (DWORD t = 0; t < entry.nTables; ++t) {
      if (number <= base + tables[t].nRecords) {
        location.m_bFound = 1;
        location.m_nTable = int(t);
        location.m_nRecord = LONG(number - base);
        location.m_strAlias = tables[t].szAlias;
        return location;
      }
      base += tables[t].nRecords;
    }
  }
  location.m_bFound = 0;
  return location;
}

// Returns a new record that the caller owns, or null. The entry's handle and its current table are
// kept between calls, so reading neighbouring numbers neither reopens the result nor switches
// tables.
CRecBase* CMultiSrvQuery::ReadRecord(DWORD number) {
  if (number < 1 || number > m_head.nTotalRec) return nullptr;
  const CRecordLocation at = LocateRecord(number);
  if (!at.m_bFound) return nullptr;
  CClientDB* client = m_pEntryClient;
  if (client == nullptr || at.m_nEntry != m_nEntry) {
    client = GetEntry(at.m_nEntry);
    if (client == nullptr) return nullptr;
    // The old handle goes only after the new entry was opened, so a failed open leaves the cache
    // usable. It also makes m_pEntryClient null, which forces the table selection below for the
    // new handle.
    ForgetCache();
  }
  if (client != m_pEntryClient || at.m_nTable != m_nTable) {
    if (client->GetQuery(DWORD(at.m_nTable)) != DBERROR_NULL) {
      if (client != m_pEntryClient) delete client;
      return nullptr;
    }
  }
  // From here the cache owns the client, so the later failure returns must not delete it.
  m_pEntryClient = client;
  m_nEntry = at.m_nEntry;
  m_nTable = at.m_nTable;
  auto record = std::make_unique<CRecBase>();
  if (client->GetBase() == nullptr) return nullptr;
  client->GetBase()->InitRecord(*record);
  // The located number counts within the table's result: a position there.
  if (dbManage.LoadRecByOrderTo(client, DWORD(at.m_nRecord), record.get(), 0) != DBERROR_NULL) return nullptr;
  return record.release();
}

// ---- entries on the servers -----------------------------------------------------------------

CClientDB* CMultiSrvQuery::GetEntry(int index) {
  tagMSQ_ENTRY entry;
  ZeroEntry(entry);
  if (ReadEntryEx(index, entry) != DBERROR_NULL) {
    delete[] entry.pTables;
    return nullptr;
  }
  delete[] entry.pTables;
  std::unique_ptr<CClientDB> handle;
  if (entry.szServer[0] == '\0' && entry.nPort == 0) {
    // An entry of this machine reopens through a local login.
    handle.reset(new (std::nothrow) CClientDB);
  } else {
    CDBConnect* login = nullptr;
    for (CDBConnect* given : m_logins)
      if (SameServer(given, entry) && given->Duplicate(login) == DBERROR_NULL) break;
    if (login == nullptr) {
      login = new (std::nothrow) CDBConnect(1);
      if (login == nullptr) return nullptr;
      if (login->Login(entry.szServer, entry.nPort, entry.szUser, entry.szPassword) != DBERROR_NULL) {
        delete login;
        return nullptr;
      }
    }
    handle.reset(new (std::nothrow) CClientDB(login, 1));
    if (!handle) {
      delete login;
      return nullptr;
    }
  }
  if (!handle || handle->AttachFile(entry.szPath, 0) != DBERROR_NULL) return nullptr;
  return handle.release();
}

// Opens an entry and moves it to the table with this alias. The comparison is exact, including
// case, and the first match decides: if that table cannot be selected the answer is null, with no
// search for a second one.
CClientDB* CMultiSrvQuery::GetQuery(int index, const char* alias) {
  std::unique_ptr<CClientDB> handle(GetEntry(index));
  if (!handle || alias == nullptr) return nullptr;
  tagMSQ_ENTRY entry;
  ZeroEntry(entry);
  if (ReadEntryEx(index, entry) != DBERROR_NULL) {
    delete[] entry.pTables;
    return nullptr;
  }
  std::unique_ptr<tagMSQ_TABLE[]> tables(entry.pTables);
  for (DWORD t = 0; t < entry.nTables; ++t)
    if (std::strcmp(tables[t].szAlias, alias) == 0)
      return handle->GetQuery(t) == DBERROR_NULL ? handle.release() : nullptr;
  return nullptr;
}

// Appends the client's result as a new entry. Reading the counts moves the client from table to
// table, so it is left on the last one visited and not where the caller had it. `previous`
// supplies aliases by table number, and the client is asked only where that gives none.
DBERROR CMultiSrvQuery::AddClient(CClientDB* client, tagMSQ_ENTRY* previous) {
  UpdateSearchTerm(client);
  tagMSQ_ENTRY entry;
  ZeroEntry(entry);
  entry.nTotalRec = client->GetTotalRec();
  // Every table slot of the result, also those a running search has not
  // reached yet (the two counts name searched tables and slots).
  entry.nTables = client->GetBase() != nullptr ? std::max(client->GetSearchedTableCount(), client->GetTableCount()) : 0;
  CopyText(entry.szPath, client->ResultFileName(), sizeof entry.szPath);
  std::unique_ptr<tagMSQ_TABLE[]> tables(entry.nTables != 0 ? new (std::nothrow) tagMSQ_TABLE[entry.nTables]
                                                            : nullptr);
  if (entry.nTables != 0 && !tables) return DBERROR_MEMORY;
  bool finished = true;
  for (DWORD t = 0; t < entry.nTables; ++t) {
    tagMSQ_TABLE& item = tables[t];
    std::memset(&item, 0, sizeof item);
    if (previous != nullptr && previous->pTables != nullptr && t < previous->nTables)
      CopyText(item.szAlias, previous->pTables[t].szAlias, sizeof item.szAlias);
    const DBERROR r = client->GetQuery(t);
    if (r == DBERROR_NORESULT || r == DBERROR_NOTREADY || r == DBERROR_NOTEXIST) {
      // The slot stays in the entry with zero records, so table numbers remain those of the
      // result. The entry counts as unfinished, which makes RefreshSearchStatus look at it again.
      finished = false;
      continue;
    }
    if (r != DBERROR_NULL) return r;
    if (item.szAlias[0] == '\0') {
      CString alias;
      client->GetDBAlias(int(t), alias);
      CopyText(item.szAlias, alias, sizeof item.szAlias);
    }
    item.nRecords = client->GetRecCount();
    item.bFinished = client->IsSearchEnd(0) ? 1 : 0;
    if (!item.bFinished) finished = false;
  }
  entry.bFinished = finished ? 1 : 0;
  // Borrowed for the AddEntry call only; the unique_ptr keeps the array and frees it on return.
  entry.pTables = tables.get();
  if (client->IsRemote()) {
    CDBConnect* login = client->GetConnect();
    CDBClientSocket* socket = login != nullptr ? (CDBClientSocket*)*login : nullptr;
    CString address;
    UINT port = 0;
    if (socket == nullptr || !socket->GetPeerName(address, port)) return DBERROR_MEMORY;
    CopyText(entry.szServer, address, sizeof entry.szServer);
    entry.nPort = port;
    // The account only: a password is never written.
    CopyText(entry.szUser, login->User()->GetValue("用户帐号"), sizeof entry.szUser);
  }
  return AddEntry(entry);
}

DBERROR CMultiSrvQuery::AddSearch(CStringList& tables, CDBConnect* login) {
  auto handle = std::make_unique<CClientDB>(login, 0);
  const DBERROR r = handle->Open(tables, m_dwFlags, m_strFields.IsEmpty() ? nullptr : (const char*)m_strFields,
                                 m_strExp, 0);
  // DBERROR_NOTREADY means the search is still running, which is a valid start: the entry is added
  // now and its counts are brought up to date by RefreshSearchStatus.
  if (r != DBERROR_NULL && r != DBERROR_NOTREADY) return r;
  if (login != nullptr && login->IsRemote()) AddLogin(login);
  const DBERROR added = AddClient(handle.get(), nullptr);
  // AddEntry has already raised nEntries, so the new entry's index is one less. A finished search
  // needs no handle; its result is reopened from the stored path when wanted.
  if (added == DBERROR_NULL && !handle->IsSearchEnd(0)) KeepRunning(int(m_head.nEntries) - 1, handle.release());
  return added;
}

DBERROR CMultiSrvQuery::AddSearch(const char** tables, DWORD count, CDBConnect* login) {
  CStringList list;
  // A null name becomes an empty one instead of being dropped, so the list keeps the positions of
  // the array.
  for (DWORD i = 0; tables != nullptr && i < count; ++i) list.AddTail(tables[i] != nullptr ? tables[i] : "");
  return AddSearch(list, login);
}

// Searches within the results of an earlier query and puts the hits into a new temporary file. The
// earlier file is opened before Create, so if that fails this object still has its present query.
DBERROR CMultiSrvQuery::Search(const char* previousPath, const char* fields, const char* expression) {
  CMultiSrvQuery stored;
  for (CDBConnect* login : m_logins) stored.AddLogin(login);
  DBERROR r = stored.Open(previousPath);
  if (r != DBERROR_NULL) return r;
  r = Create(nullptr, fields, expression, stored.GetSearchTerms());
  if (r != DBERROR_NULL) return r;
  for (DWORD e = 0; e < stored.GetTotalEntry(); ++e) {
    std::unique_ptr<CClientDB> old(stored.GetEntry(int(e)));
    // Entries that cannot be opened or searched are left out and the rest go on, so indexes can
    // shift: if stored entry 1 is skipped, stored entry 2 becomes entry 1 here. That is why
    // KeepRunning gets nEntries - 1 and not `e`.
    if (!old) continue;
    auto keep = std::make_unique<CClientDB>();
    CClientDB& found = *keep;
    r = dbManage.Search(old.get(), m_strFields.IsEmpty() ? nullptr : (const char*)m_strFields, m_strExp, m_dwFlags,
                        &found, 1);
    if (r != DBERROR_NULL && r != DBERROR_NOTREADY) continue;
    tagMSQ_ENTRY entry;
    ZeroEntry(entry);
    if (stored.ReadEntryEx(int(e), entry) != DBERROR_NULL) {
      delete[] entry.pTables;
      return DBERROR_FILE;
    }
    std::unique_ptr<tagMSQ_TABLE[]> tables(entry.pTables);
    r = AddClient(&found, &entry);
    if (r != DBERROR_NULL) return r;
    if (!found.IsSearchEnd(0)) KeepRunning(int(m_head.nEntries) - 1, keep.release());
  }
  return DBERROR_NULL;
}

// Brings the stored counts up to date with the servers, entry by entry, and does nothing once the
// query is marked finished. An error returns at once: entries already handled keep their new
// values in the file, while the totals in the head are not touched.
DBERROR CMultiSrvQuery::RefreshSearchStatus() {
  if (m_head.bFinished) return DBERROR_NULL;
  DWORD total = 0;
  bool all = true;
  for (DWORD e = 0; e < m_head.nEntries; ++e) {
    tagMSQ_ENTRY entry;
    ZeroEntry(entry);
    if (ReadEntryEx(int(e), entry) != DBERROR_NULL) {
      delete[] entry.pTables;
      return DBERROR_READFILE;
    }
    std::unique_ptr<tagMSQ_TABLE[]> tables(entry.pTables);
    // An entry whose search this object started and still runs is asked
    // through its own handle; any other is opened again.
    CClientDB* running = Running(int(e));
    std::unique_ptr<CClientDB> opened(running == nullptr ? GetEntry(int(e)) : nullptr);
    CClientDB* client = running != nullptr ? running : opened.get();
    if (client == nullptr) return DBERROR_OPENFILE;
    if (running != nullptr) client->IsSearchEnd(1);  // asks the server how far it is
    if (entry.bFinished) {
      entry.nTotalRec = client->GetTotalRec();
    } else {
      // 43: the table is still to come; 42: it ended with nothing found;
      // 44: the entry's result is not there (yet).
      bool ended = true;
      DWORD found = 0;
      for (DWORD t = 0; t < entry.nTables; ++t) {
        tagMSQ_TABLE& item = tables[t];
        const DBERROR r = client->GetQuery(t);
        if (r == DBERROR_NOTREADY) {
          item.bFinished = 0;
          item.nRecords = 0;
          ended = false;
          continue;
        }
        if (r == DBERROR_NORESULT) {
          item.bFinished = 1;
          item.nRecords = 0;
          continue;
        }
        if (r == DBERROR_NOTEXIST) {
          ended = false;
          // With the entry's result not there, asking for its further tables is pointless; their
          // items keep the values read from the file.
          break;
        }
        if (r != DBERROR_NULL) return r;
        item.nRecords = client->GetRecCount();
        item.bFinished = 1;
        if (item.szAlias[0] == '\0') {
          CString alias;
          client->GetDBAlias(int(t), alias);
          CopyText(item.szAlias, alias, sizeof item.szAlias);
        }
        found += item.nRecords;
      }
      entry.bFinished = ended ? 1 : 0;
      // While tables are outstanding the total is the sum of those that answered: with 4 records,
      // one table not ready and 7 records it is 11, and the entry stays unfinished.
      entry.nTotalRec = ended ? client->GetTotalRec() : found;
    }
    entry.pTables = tables.get();
    const DBERROR w = UpdateEntry(int(e), entry);
    if (w != DBERROR_NULL) return w;
    total += entry.nTotalRec;
    if (!entry.bFinished) all = false;
    // Done last in the round because it deletes the handle `client` points to. Later reads open
    // the entry from its path.
    if (entry.bFinished && running != nullptr) DropRunning(int(e));
  }
  // The totals are replaced and not added to, since each entry was counted afresh. The query is
  // finished only when every entry is; one with no entries is therefore marked finished as well.
  m_head.nTotalRec = total;
  m_head.bFinished = all ? 1 : 0;
  return UpdateFileHead();
}
