// Writing, appending to, reading and editing query result files; the order
// of writes that lets readers in other processes follow a search.
#include "query/queryfile.h"

#include <cstring>
#include <map>
#include <sys/stat.h>

#include "dbcore/base/dberror.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/byteorder.h"

namespace {

// Keeps a search's results in one binary file: a fixed head, a 32-bit slot per table, a block of
// four zero-ended strings, then for each table a head followed by entries of fixed size. Create
// marks the slots pending, AppendTable fills them in order, and FinishSearch sets those left to 0,
// which lets a reader tell a table that is not ready from one without a result. Reads and edits go
// through LocateTable, which checks a slot against the file's length. m_head is each object's own
// copy of the head; appending and adding entries reread it under a lock shared by the process's
// objects on that file.
const char MSG_NOT_RESULT[] = "不是有效的查询结果文件";
const char MSG_NO_SLOT[] = "查询结果文件没有空的表位";
const char MSG_TOO_LARGE[] = "查询结果文件超过4G字节";

// Being 64 bits wide, it makes products with a DWORD count 64-bit too, so sizes past 4G compare
// correctly with the file's length.
constexpr ULONGLONG ENTRY_SIZE = RECNO_FORM_SIZE;
constexpr ULONGLONG LARGEST_OFFSET = 0xFFFFFFFEull;  // slots hold 32-bit offsets; -1 is taken
constexpr DWORD MOVE_CHUNK = 4096;                    // entries copied per step when a table moves

// Entries count from 1: k = 1 is the byte after the table's head, and the record count plus 1 is
// the place just past the last entry. k = 0 would wrap, so callers check it first.
ULONGLONG EntryPos(DWORD tableOffset, DWORD k) {
  return tableOffset + QUERY_TABLEHEAD_SIZE + ENTRY_SIZE * (k - 1);
}

// The head locks by file. Never freed: files may still open while the
// process's static objects go.
struct CHeadLocks {
  // Guards the map only; each file's head has its own mutex in the map.
  std::mutex lock;
  // The key is device and inode, so different paths to one file share a lock. The weak pointers
  // leave ownership with the CQueryFile objects.
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::recursive_mutex>> files;
};
CHeadLocks& HeadLocks() {
  static CHeadLocks* locks = new CHeadLocks;
  return *locks;
}

// Locks the file's head lock, when the file has one, for the guard's life.
class CHeadGuard {
 public:
  // Keeps a bare pointer, so the object's m_headLock must outlive the guard: a method must not
  // call Close, which resets it, while its guard is alive.
  explicit CHeadGuard(const std::shared_ptr<std::recursive_mutex>& lock) : m_lock(lock.get()) {
    if (m_lock) m_lock->lock();
  }
  ~CHeadGuard() {
    if (m_lock) m_lock->unlock();
  }
  CHeadGuard(const CHeadGuard&) = delete;
  CHeadGuard& operator=(const CHeadGuard&) = delete;

 private:
  std::recursive_mutex* m_lock;
};

}  // namespace

CQueryFile::CQueryFile() {}

void CQueryFile::TakeHeadLock(const char* path) {
  m_headLock.reset();
  struct stat info;
  // The path is looked up on disk, so the file must already have been opened or created. When this
  // fails the lock stays null and the guards do nothing.
  if (!path || stat(path, &info) != 0) return;
  CHeadLocks& locks = HeadLocks();
  std::lock_guard<std::mutex> guard(locks.lock);
  std::weak_ptr<std::recursive_mutex>& slot = locks.files[{info.st_dev, info.st_ino}];
  m_headLock = slot.lock();
  if (!m_headLock) {
    // Recursive because AddEntry holds the lock while ReLoadHead takes it again. Looking up and
    // storing happen under the map's lock, so two objects opening the same file at once get the
    // same mutex.
    m_headLock = std::make_shared<std::recursive_mutex>();
    slot = m_headLock;
  }
  // Entries of files no object holds any more go.
  for (auto it = locks.files.begin(); it != locks.files.end();)
    it = it->second.expired() ? locks.files.erase(it) : std::next(it);
}

CQueryFile::~CQueryFile() { Close(); }

// Sets the error text and hands the code back, so callers can return its result directly. A given
// text takes the place of the standard one for the code.
int CQueryFile::Fail(int code, const char* text) {
  const char* standard = DBErrorByNo(code);
  m_strError = text ? text : (standard ? standard : "");
  return code;
}

void CQueryFile::Close() {
  if (m_file.IsOpen()) {
    try {
      m_file.Close();
    } catch (const CFileException&) {
      // Abort closes the file without throwing. Close also runs from the destructor, which no
      // exception may leave.
      m_file.Abort();
    }
  }
  m_headLock.reset();
  m_head = QUERY_FILEHEAD();
  m_strExpression.Empty();
  m_strFields.Empty();
  m_strTerms.Empty();
  m_strSrcResultFile.Empty();
}

int CQueryFile::Create(const char* path, WORD slots, const char* expression, const char* fields,
                       const char* terms, const char* srcResultFile) {
  Close();
  m_strError.Empty();
  if (!path || !m_file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone |
                                      CFile::typeBinary))
    return Fail(DBERROR_CREATEFILE);
  TakeHeadLock(path);
  CHeadGuard guard(m_headLock);
  m_strExpression = expression;
  m_strFields = fields;
  m_strTerms = terms;
  m_strSrcResultFile = srcResultFile;
  std::vector<BYTE> block;
  for (const CString* text : {&m_strExpression, &m_strFields, &m_strTerms, &m_strSrcResultFile}) {
    const char* bytes = *text;
    // The + 1 copies the ending zero. Four empty strings therefore still take 4 bytes, the least
    // that ReadHeadFrom accepts.
    block.insert(block.end(), bytes, bytes + text->GetLength() + 1);
  }
  m_head = QUERY_FILEHEAD(slots);
  m_head.m_aTablePos.assign(slots, QUERY_SLOT_PENDING);
  // The strings start right after the slots. Offset and length must be set before Store, which
  // puts them into the bytes written.
  m_head.m_nStringOffset = m_head.Size();
  m_head.m_nStringLength = static_cast<DWORD>(block.size());
  std::vector<BYTE> bytes = m_head.Store();
  bytes.insert(bytes.end(), block.begin(), block.end());
  try {
    m_file.WriteAt(0, bytes.data(), static_cast<UINT>(bytes.size()));
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

// One slot is enough here, and the append fills it, so no FinishSearch is needed afterwards.
int CQueryFile::WriteSingle(const char* path, const char* expression, const char* fields,
                            const char* terms, const char* srcResultFile,
                            const QUERY_TABLEHEAD& head, const RECNO* entries, DWORD count) {
  int result = Create(path, 1, expression, fields, terms, srcResultFile);
  if (result != DBERROR_NULL) return result;
  return AppendTable(head, entries, count);
}

int CQueryFile::Open(const char* path, BOOL readOnly) {
  Close();
  m_strError.Empty();
  UINT flags = (readOnly ? CFile::modeRead : CFile::modeReadWrite) | CFile::shareDenyNone |
               CFile::typeBinary;
  if (!path || !m_file.Open(path, flags)) return Fail(DBERROR_OPENFILE);
  TakeHeadLock(path);
  int result = ReadHeadFrom(TRUE);
  if (result != DBERROR_NULL) {
    CString error = m_strError;
    Close();
    m_strError = error;
  }
  return result;
}

// Rereads the head and slots but not the strings, which are written once by Create. A reader calls
// this to see tables appended since it opened the file.
int CQueryFile::ReLoadHead() {
  if (!IsOpen()) return Fail(DBERROR_UNKNOWN);
  return ReadHeadFrom(FALSE);
}

// Fills a local head and assigns it to m_head only after all checks have passed, so a failed
// reread leaves the former head in use.
int CQueryFile::ReadHeadFrom(BOOL firstRead) {
  CHeadGuard guard(m_headLock);
  try {
    const ULONGLONG length = m_file.GetLength();
    BYTE fixed[QUERY_HEAD_FIXED];
    if (length < QUERY_HEAD_FIXED || m_file.ReadAt(0, fixed, QUERY_HEAD_FIXED) != QUERY_HEAD_FIXED)
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    QUERY_FILEHEAD head;
    head.LoadFixed(fixed);
    const DWORD size = head.m_nHeadSize;
    // What follows the fixed part must be whole 4-byte slots, at most 0xFFFF of them. This is
    // checked before the size is used to allocate the slot buffer.
    if (!head.IsValid() || size < QUERY_HEAD_FIXED || (size - QUERY_HEAD_FIXED) % 4 != 0 ||
        size > length || size > QUERY_FILEHEAD::Size(0xFFFF))
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    // The number of slots is fixed when the file is created, so a different size means this is no
    // longer the head that was opened.
    if (!firstRead && size != m_head.m_nHeadSize) return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    std::vector<BYTE> slots(size - QUERY_HEAD_FIXED);
    if (!slots.empty() &&
        m_file.ReadAt(QUERY_HEAD_FIXED, slots.data(), static_cast<UINT>(slots.size())) != slots.size())
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    head.LoadSlots(slots.data());
    if (head.m_nTableCount > head.SearchedTableCount()) return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    if (firstRead) {
      // Widened before adding, since a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would give 0x10
      // and pass the length check.
      const ULONGLONG blockEnd = static_cast<ULONGLONG>(head.m_nStringOffset) + head.m_nStringLength;
      if (head.m_nStringOffset < size || head.m_nStringLength < 4 || blockEnd > length)
        return Fail(DBERROR_FILE, MSG_NOT_RESULT);
      std::vector<char> block(head.m_nStringLength);
      if (m_file.ReadAt(head.m_nStringOffset, block.data(), head.m_nStringLength) !=
          head.m_nStringLength)
        return Fail(DBERROR_FILE, MSG_NOT_RESULT);
      CString texts[4];
      size_t pos = 0;
      for (CString& text : texts) {
        // Each string must end inside the block. For the six bytes a, 0, b, 0, 0, 0 the zeros are
        // found at 1, 3, 4 and 5, giving "a", "b" and two empty strings; a missing zero fails the
        // read.
        const void* end = memchr(block.data() + pos, 0, block.size() - pos);
        if (!end) return Fail(DBERROR_FILE, MSG_NOT_RESULT);
        size_t stop = static_cast<const char*>(end) - block.data();
        text = CString(block.data() + pos, static_cast<int>(stop - pos));
        pos = stop + 1;
      }
      m_strExpression = texts[0];
      m_strFields = texts[1];
      m_strTerms = texts[2];
      m_strSrcResultFile = texts[3];
    }
    m_head = head;
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

// ---- appending ------------------------------------------------------------------

void CQueryFile::WriteSlot(WORD t) {
  BYTE slot[4];
  StoreLE32(slot, m_head.m_aTablePos[t]);
  // Touches this slot's 4 bytes only; slot 2 lies 8 bytes after the fixed part.
  m_file.WriteAt(QUERY_HEAD_FIXED + 4ull * t, slot, 4);
}

void CQueryFile::WriteHeadCounts() {
  std::vector<BYTE> bytes = m_head.Store();
  // Store builds the slots as well, but only the fixed part is written, so the slots in the file
  // stay as they are.
  m_file.WriteAt(0, bytes.data(), QUERY_HEAD_FIXED);
}

int CQueryFile::AppendTable(const QUERY_TABLEHEAD& head, const RECNO* entries, DWORD count) {
  QUERY_TABLEHEAD stored(head);
  // The counts come from the entries and replace those in the caller's head; a null array stores a
  // table without entries.
  stored.m_nRecCount = entries ? count : 0;
  stored.m_nHitCount = 0;
  for (DWORD i = 0; i < stored.m_nRecCount; ++i) stored.m_nHitCount += entries[i].m_nHit;
  return AppendWith(stored, [&](CArchive& ar) {
    for (DWORD i = 0; i < stored.m_nRecCount; ++i) entries[i].Write(ar);
  });
}

int CQueryFile::AppendTable(const QUERY_TABLEHEAD& head, const CRecNoSet& entries) {
  QUERY_TABLEHEAD stored(head);
  stored.m_nRecCount = entries.GetCount();
  stored.m_nHitCount = entries.GetHitNum();
  // SaveFile must write exactly GetCount() entries of ENTRY_SIZE bytes each, because readers
  // compute positions from that count.
  return AppendWith(stored, [&](CArchive& ar) { entries.SaveFile(ar); });
}

int CQueryFile::AppendWith(const QUERY_TABLEHEAD& head,
                           const std::function<void(CArchive&)>& writeEntries) {
  if (!IsOpen()) return Fail(DBERROR_OPENFILE);
  CHeadGuard guard(m_headLock);
  // Another object on the file may have edited the head meanwhile.
  if (int reread = ReadHeadFrom(FALSE); reread != DBERROR_NULL) return reread;
  // Tables take the slots in order, so the count of tables is also the index of the next slot.
  // After FinishSearch that slot is no longer pending and the append is refused.
  const WORD t = m_head.m_nTableCount;
  if (t >= m_head.SearchedTableCount() || t >= m_head.m_aTablePos.size() ||
      m_head.m_aTablePos[t] != QUERY_SLOT_PENDING)
    return Fail(DBERROR_UNKNOWN, MSG_NO_SLOT);
  const QUERY_FILEHEAD before = m_head;
  try {
    const ULONGLONG offset = m_file.GetLength();
    if (offset > LARGEST_OFFSET) return Fail(DBERROR_FILE, MSG_TOO_LARGE);
    // Head and entries first: the slot is written only once they are complete.
    m_file.Seek(static_cast<LONGLONG>(offset), CFile::begin);
    {
      CArchive ar(&m_file, CArchive::store, 4096);
      BYTE raw[QUERY_TABLEHEAD_SIZE];
      head.Store(raw);
      ar.Write(raw, QUERY_TABLEHEAD_SIZE);
      writeEntries(ar);
      // Flushes what the archive still buffers. This must come before WriteSlot, or a reader could
      // follow the slot to bytes not yet in the file.
      ar.Close();
    }
    m_head.m_aTablePos[t] = static_cast<DWORD>(offset);
    // The slot goes out before the counts, so the table count in the file does not run ahead of
    // the slots.
    WriteSlot(t);
    m_head.m_nTableCount = static_cast<WORD>(t + 1);
    m_head.m_nTotalRec += head.m_nRecCount;
    m_head.m_nTotalHit += head.m_nHitCount;
    WriteHeadCounts();
  } catch (const CException&) {
    m_head = before;
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

int CQueryFile::FinishSearch() {
  if (!IsOpen()) return Fail(DBERROR_OPENFILE);
  CHeadGuard guard(m_headLock);
  if (int reread = ReadHeadFrom(FALSE); reread != DBERROR_NULL) return reread;
  WORD slots = m_head.SearchedTableCount();
  if (slots == 0) return DBERROR_NULL;
  // Offsets already set stay. 0 can mean "no result" because the file's own head lies there, so no
  // table can start at 0.
  for (DWORD& slot : m_head.m_aTablePos)
    if (slot == QUERY_SLOT_PENDING) slot = 0;
  std::vector<BYTE> bytes = m_head.Store();
  try {
    m_file.WriteAt(QUERY_HEAD_FIXED, bytes.data() + QUERY_HEAD_FIXED, 4u * slots);
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

// ---- reading ----------------------------------------------------------------------

int CQueryFile::LocateTable(WORD t, QUERY_TABLEHEAD& head, DWORD& offset) {
  if (!IsOpen()) return Fail(DBERROR_OPENFILE);
  if (t >= m_head.SearchedTableCount() || t >= m_head.m_aTablePos.size())
    return Fail(DBERROR_FILE);
  // The slot comes from the head in memory. A table that was pending when the head was read stays
  // DBERROR_NOTREADY until ReLoadHead is called.
  const DWORD slot = m_head.m_aTablePos[t];
  if (slot == QUERY_SLOT_PENDING) return Fail(DBERROR_NOTREADY);
  if (slot == 0) return Fail(DBERROR_NORESULT);
  try {
    const ULONGLONG length = m_file.GetLength();
    // Tables lie behind the string block, so a smaller offset cannot be one.
    const ULONGLONG tablesStart = static_cast<ULONGLONG>(m_head.m_nStringOffset) + m_head.m_nStringLength;
    if (slot < tablesStart || slot + static_cast<ULONGLONG>(QUERY_TABLEHEAD_SIZE) > length)
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    BYTE raw[QUERY_TABLEHEAD_SIZE];
    if (m_file.ReadAt(slot, raw, QUERY_TABLEHEAD_SIZE) != QUERY_TABLEHEAD_SIZE)
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
    head.Load(raw);
    // All counted entries must lie within the file. ReadEntries and Pack size their buffers from
    // this count and rely on the check.
    if (EntryPos(slot, 1) + ENTRY_SIZE * head.m_nRecCount > length)
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  offset = slot;
  return DBERROR_NULL;
}

int CQueryFile::ReadTableHead(WORD t, QUERY_TABLEHEAD& head) {
  DWORD offset = 0;
  return LocateTable(t, head, offset);
}

int CQueryFile::ReadEntries(WORD t, DWORD first, DWORD count, RECNO* out, DWORD* read) {
  if (read) *read = 0;
  QUERY_TABLEHEAD head;
  DWORD offset = 0;
  int result = LocateTable(t, head, offset);
  if (result != DBERROR_NULL) return result;
  if (first < 1) first = 1;
  if (first > head.m_nRecCount || count == 0 || !out) return DBERROR_NULL;
  // Cuts the request at the table's end: with 12 entries, first = 8 and count = 10 give 12 - 8 + 1
  // = 5. The line above ensures that first is not past the end, so the subtraction cannot wrap.
  const DWORD n = count < head.m_nRecCount - first + 1 ? count : head.m_nRecCount - first + 1;
  std::vector<BYTE> raw(ENTRY_SIZE * n);
  try {
    if (m_file.ReadAt(EntryPos(offset, first), raw.data(), static_cast<UINT>(raw.size())) != raw.size())
      return Fail(DBERROR_FILE, MSG_NOT_RESULT);
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  // Entries marked as deleted are returned too, until Pack removes them.
  for (DWORD i = 0; i < n; ++i) out[i].Load(raw.data() + ENTRY_SIZE * i);
  if (read) *read = n;
  return DBERROR_NULL;
}

// ---- edits --------------------------------------------------------------------------

int CQueryFile::MarkDeleted(WORD t, DWORD k) {
  QUERY_TABLEHEAD head;
  DWORD offset = 0;
  int result = LocateTable(t, head, offset);
  if (result != DBERROR_NULL) return result;
  if (k < 1 || k > head.m_nRecCount) return Fail(DBERROR_RECNOTEXIST);
  try {
    BYTE raw[RECNO_FORM_SIZE];
    if (m_file.ReadAt(EntryPos(offset, k), raw, RECNO_FORM_SIZE) != RECNO_FORM_SIZE)
      return Fail(DBERROR_FILE);
    // A nonzero first byte marks the entry as deleted. It keeps its place and is still counted, so
    // the positions of the others hold until Pack.
    raw[0] = 1;
    m_file.WriteAt(EntryPos(offset, k), raw, RECNO_FORM_SIZE);
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

int CQueryFile::Renumber(WORD t, DWORD k, DWORD newNo) {
  QUERY_TABLEHEAD head;
  DWORD offset = 0;
  int result = LocateTable(t, head, offset);
  if (result != DBERROR_NULL) return result;
  if (k < 1 || k > head.m_nRecCount) return Fail(DBERROR_RECNOTEXIST);
  try {
    BYTE raw[RECNO_FORM_SIZE];
    if (m_file.ReadAt(EntryPos(offset, k), raw, RECNO_FORM_SIZE) != RECNO_FORM_SIZE)
      return Fail(DBERROR_FILE);
    RECNO entry;
    entry.Load(raw);
    // Only the number changes; the entry is loaded and stored whole, so its other values and its
    // position remain.
    entry.m_nNo = newNo;
    entry.Store(raw);
    m_file.WriteAt(EntryPos(offset, k), raw, RECNO_FORM_SIZE);
  } catch (const CFileException&) {
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

int CQueryFile::Pack(WORD t, DWORD* live) {
  QUERY_TABLEHEAD head;
  DWORD offset = 0;
  int result = LocateTable(t, head, offset);
  if (result != DBERROR_NULL) return result;
  DWORD kept = 0;
  if (head.m_nRecCount > 0) {
    // The count was checked against the file's length: this fits in memory.
    std::vector<BYTE> raw(ENTRY_SIZE * head.m_nRecCount);
    try {
      if (m_file.ReadAt(EntryPos(offset, 1), raw.data(), static_cast<UINT>(raw.size())) != raw.size())
        return Fail(DBERROR_FILE);
      for (DWORD i = 0; i < head.m_nRecCount; ++i) {
        const BYTE* entry = raw.data() + ENTRY_SIZE * i;
        if (entry[0] != 0) continue;
        // Live entries slide down over deleted ones in their old order. With live, deleted, live,
        // the third moves to index 1 and kept ends at 2. The target is always below the source, so
        // no unread entry is overwritten.
        if (kept != i) memmove(raw.data() + ENTRY_SIZE * kept, entry, ENTRY_SIZE);
        ++kept;
      }
      if (kept > 0) m_file.WriteAt(EntryPos(offset, 1), raw.data(), static_cast<UINT>(ENTRY_SIZE * kept));
      BYTE count[4];
      StoreLE32(count, kept);
      // Rewrites just the record count inside the table's head. The file keeps its length, and
      // bytes past the new count are ignored by readers.
      m_file.WriteAt(offset + 380ull, count, 4);
    } catch (const CFileException&) {
      return Fail(DBERROR_FILE);
    }
  }
  if (live) *live = kept;
  return DBERROR_NULL;
}

int CQueryFile::AddEntry(WORD t, DWORD recNo) {
  CHeadGuard guard(m_headLock);
  // The totals are rewritten from the head in memory: take the file's first.
  int result = ReLoadHead();
  if (result != DBERROR_NULL) return result;
  QUERY_TABLEHEAD head;
  DWORD offset = 0;
  result = LocateTable(t, head, offset);
  if (result != DBERROR_NULL) return result;
  // The table can grow in place only if no other table starts behind it. Slot order does not tell
  // this, since a table moved earlier may lie after later ones.
  bool last = true;
  for (DWORD slot : m_head.m_aTablePos)
    if (slot != QUERY_SLOT_PENDING && slot > offset) last = false;
  BYTE entry[RECNO_FORM_SIZE];
  RECNO(recNo, 0, 0).Store(entry);
  const QUERY_FILEHEAD before = m_head;
  try {
    if (last) {
      // After the counted entries, over what a pack left behind.
      m_file.WriteAt(EntryPos(offset, head.m_nRecCount + 1), entry, RECNO_FORM_SIZE);
      BYTE count[4];
      StoreLE32(count, head.m_nRecCount + 1);
      // Written after the entry, so the count does not cover an entry that is not there yet.
      m_file.WriteAt(offset + 380ull, count, 4);
    } else {
      // Another table follows: the table moves to the end of the file with
      // the new entry, and only then does its slot point there.
      const ULONGLONG moved = m_file.GetLength();
      if (moved > LARGEST_OFFSET) return Fail(DBERROR_FILE, MSG_TOO_LARGE);
      const DWORD newOffset = static_cast<DWORD>(moved);
      QUERY_TABLEHEAD grown(head);
      grown.m_nRecCount = head.m_nRecCount + 1;
      BYTE raw[QUERY_TABLEHEAD_SIZE];
      grown.Store(raw);
      m_file.WriteAt(newOffset, raw, QUERY_TABLEHEAD_SIZE);
      std::vector<BYTE> chunk;
      // Copies in steps to bound the memory used: 10000 entries go as 4096, 4096 and 1808,
      // starting at k = 1, 4097 and 8193.
      for (DWORD k = 1; k <= head.m_nRecCount; k += MOVE_CHUNK) {
        DWORD n = head.m_nRecCount - k + 1 < MOVE_CHUNK ? head.m_nRecCount - k + 1 : MOVE_CHUNK;
        chunk.resize(ENTRY_SIZE * n);
        if (m_file.ReadAt(EntryPos(offset, k), chunk.data(), static_cast<UINT>(chunk.size())) !=
            chunk.size())
          return Fail(DBERROR_FILE);
        m_file.WriteAt(EntryPos(newOffset, k), chunk.data(), static_cast<UINT>(chunk.size()));
      }
      m_file.WriteAt(EntryPos(newOffset, head.m_nRecCount + 1), entry, RECNO_FORM_SIZE);
      // Until the slot is written, readers still find the old table, which is left unchanged in
      // its place.
      m_head.m_aTablePos[t] = newOffset;
      WriteSlot(t);
    }
    m_head.m_nTotalRec += 1;
    WriteHeadCounts();
  } catch (const CFileException&) {
    // Puts back the totals and the slot in memory, which may have been changed before the write
    // failed.
    m_head = before;
    return Fail(DBERROR_FILE);
  }
  return DBERROR_NULL;
}
