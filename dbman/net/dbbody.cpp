/*
 * Turns the request and reply bodies of the database protocol into archive bytes and back, with
 * each Serialize keeping one field order for both directions. Replies built on CDBError pass their
 * error part through the base class, and some of them use its code to decide whether more follows.
 * Optional parts depend on a flag, a mask bit or a pointer, and a reader with nowhere to put an
 * announced part usually reads it into a scratch object so that the stream stays in step.
 * CSendFile differs: it streams a file through the archive in blocks and records file errors in
 * its status, while archive errors still throw.
 */
#include "dbman/net/dbbody.h"

#include <cstring>
#include <memory>

#include "dbcore/base/base.h"
#include "dbcore/service/diritem.h"
#include "dbcore/util/tempfile.h"
#include "dbman/net/bodyio.h"
#include "dbman/net/remotebase.h"
#include "platform/carchive.h"
#include "query/searchprocess.h"

// The second argument must name the direct base, because run-time type checks follow this chain: a
// CQueryInfoReply also counts as a CLiFieldInfo and a CDBError.
IMPLEMENT_DYNAMIC(CDBError, CObject)
IMPLEMENT_DYNAMIC(CGetRecord, CObject)
IMPLEMENT_DYNAMIC(CLiFieldInfo, CDBError)
IMPLEMENT_DYNAMIC(CQueryInfoReply, CLiFieldInfo)
IMPLEMENT_DYNAMIC(CLoginRequest, CObject)
IMPLEMENT_DYNAMIC(CLoginReply, CDBError)
IMPLEMENT_DYNAMIC(CResourceReply, CDBError)
IMPLEMENT_DYNAMIC(CGetDriveAck, CObject)
IMPLEMENT_DYNAMIC(CGetDir, CObject)
IMPLEMENT_DYNAMIC(CGetDirAck, CObject)
IMPLEMENT_DYNAMIC(CCheckFile, CObject)
IMPLEMENT_DYNAMIC(CCheckFileAck, CObject)
IMPLEMENT_DYNAMIC(CFileError, CObject)
IMPLEMENT_DYNAMIC(CSendFile, CObject)
IMPLEMENT_DYNAMIC(CDBAction, CObject)
IMPLEMENT_DYNAMIC(CDeleteRecs, CObject)
IMPLEMENT_DYNAMIC(CRecordIndexItemReply, CObject)
IMPLEMENT_DYNAMIC(CSomeWordsReply, CObject)
IMPLEMENT_DYNAMIC(CRecordReply, CDBError)
IMPLEMENT_DYNAMIC(CRecCountReply, CDBError)
IMPLEMENT_DYNAMIC(CLock, CObject)
IMPLEMENT_DYNAMIC(CDeleteField, CObject)
IMPLEMENT_DYNAMIC(CGetDBAlias, CObject)
IMPLEMENT_DYNAMIC(CDBAliasReply, CObject)

namespace {

// Request op -> reply op, in the order of the op table.
const WORD kReplyOps[][2] = {
    {1, 2},     {3, 4},     {5, 6},     {19, 6},    {7, 8},     {20, 8},    {9, 10},    {21, 10},   {11, 12},
    {22, 12},   {13, 14},   {23, 14},   {15, 16},   {24, 16},   {17, 18},   {25, 18},   {27, 30},   {28, 31},
    {29, 32},   {33, 34},   {130, 131}, {49, 57},   {50, 58},   {51, 59},   {52, 60},   {53, 61},   {54, 62},
    {55, 63},   {56, 64},   {67, 74},   {68, 75},   {70, 77},   {71, 78},   {86, 90},   {87, 91},   {93, 95},
    {94, 96},   {101, 104}, {102, 105}, {103, 122}, {124, 127}, {125, 128}, {126, 129}, {132, 133}, {134, 135},
    {136, 137}, {138, 139}, {142, 143}, {144, 145}, {149, 150}, {151, 4},   {153, 154}, {155, 156}, {157, 158},
    {159, 175}, {176, 177}, {178, 179}, {180, 181}, {182, 183}, {184, 185}, {186, 187}, {188, 189}, {190, 191},
    {192, 193}, {196, 197}, {200, 201}, {202, 203}, {204, 205}, {206, 207}, {208, 209}, {210, 211}, {212, 213},
    {214, 215}, {216, 217}, {218, 219}, {220, 221}, {222, 223}, {224, 225}, {226, 227}, {228, 229}, {230, 231},
    {232, 233}, {234, 235}, {236, 237}, {238, 239}, {240, 241}, {242, 243}, {244, 245}, {246, 247}, {248, 249},
    {250, 251},
};

// A record in value form: the form with flag 128.
void SerializeRecord(CArchive& ar, CRecBase& record) { record.Serialize(ar, REC_SERIALIZE_ALL); }

// The list holds bare pointers and frees only its own nodes, so the items are deleted first and
// RemoveAll then drops the stale pointers. The list can be filled again afterwards.
void DeleteDrives(CObList& drives) {
  POSITION pos = drives.GetHeadPosition();
  while (pos != nullptr) delete static_cast<CDriveItem*>(drives.GetNext(pos));
  drives.RemoveAll();
}

// n items after their count was read or written elsewhere.
void SerializeItems(CArchive& ar, CDirItemList& items, DWORD count) {
  // When storing, count is ignored and the whole list goes out, so the caller must already have
  // written the GetCount() of this same list.
  if (ar.IsStoring()) {
    POSITION pos = items.GetHeadPosition();
    while (pos != nullptr) static_cast<CDirItem*>(items.GetNext(pos))->Serialize(ar);
    return;
  }
  for (DWORD i = 0; i < count; i++) {
    // The unique_ptr owns the item until the list takes it, so an item whose Serialize throws is
    // freed and the items before it stay in the list.
    auto item = std::make_unique<CDirItem>();
    item->Serialize(ar);
    items.AddTail(item.release());
  }
}

}  // namespace

// Several requests can share one reply op (5 and 19 both give 6), so a reply op alone does not
// identify its request. A request without a row, such as 123, gives 0.
WORD DBReplyOp(WORD request) {
  for (const auto& pair : kReplyOps)
    if (pair[0] == request) return pair[1];
  return 0;
}

void DBCheckCount(CArchive& ar, DWORD count, DWORD cap) {
  // The cap itself is allowed: with DBBODY_MAX_ITEMS, 10000 passes and 10001 throws.
  if (count > cap) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
}

void CDBError::Serialize(CArchive& ar) {
  // Derived replies call this method while their own limit object is still alive, so limits nest.
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wCode << m_strMessage;
  else
    ar >> m_wCode >> m_strMessage;
}

CGetRecord::CGetRecord(DWORD record, DWORD full, DWORD flags, CRecBase* fields)
    : m_dwRecord(record), m_dwFull(full), m_dwFlags(flags) {
  if (fields == nullptr) return;
  // Only the field numbers are taken, in index order; the values in the record play no part.
  for (int i = 0; i < fields->GetFieldCount(); i++) m_fields.Add(fields->ByIndex(i).Info().m_wNo);
}

void CGetRecord::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    WORD n = (WORD)m_fields.GetSize();
    ar << m_dwRecord << m_dwFull << m_dwFlags << n;
    for (WORD i = 0; i < n; i++) ar << m_fields[i];
    return;
  }
  // The count is a WORD, so a peer can announce at most 65535 numbers; this reader therefore makes
  // no DBCheckCount call.
  WORD n = 0;
  ar >> m_dwRecord >> m_dwFull >> m_dwFlags >> n;
  m_fields.RemoveAll();
  for (WORD i = 0; i < n; i++) {
    WORD number = 0;
    ar >> number;  // read before storing: a cut list allocates no more than arrived
    m_fields.Add(number);
  }
}

void CLiFieldInfo::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_wCode << m_strMessage << m_dwMask << m_dwTableID;
  } else {
    ar >> m_wCode >> m_strMessage >> m_dwMask >> m_dwTableID;
  }
  // On loading, the mask tested here is the one just read. The base description has no scratch
  // fallback, so a reader must hold a base whenever the writer sent one.
  if (m_wCode == 0 && m_dwMask != 0 && m_pBase != nullptr) m_pBase->Serialize(ar, m_dwMask);
  // This part and the progress depend on their mask bits alone, not on the code. A writer with the
  // bit set but no object sends an empty scratch record, which keeps the promise made by the mask.
  if (m_dwMask & MASK_RESOURCE) {
    CResource scratch;
    SerializeRecord(ar, m_pResource != nullptr ? *m_pResource : scratch);
  }
  if (m_dwMask & MASK_PROGRESS) {
    CSearchProcess scratch;
    (m_pProcess != nullptr ? m_pProcess : &scratch)->Serialize(ar);
  }
}

CQueryInfoReply::~CQueryInfoReply() { delete m_pMadeBase; }

// Clearing the pointer hands over ownership: the destructor no longer deletes the base, and a
// second call returns null.
CBase* CQueryInfoReply::TakeBase() {
  CBase* made = m_pMadeBase;
  m_pMadeBase = nullptr;
  return made;
}

void CQueryInfoReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_wQueryID;
    CLiFieldInfo::Serialize(ar);
    return;
  }
  ar >> m_wQueryID;
  CRemoteQuery* made = nullptr;
  // Without a base, CLiFieldInfo::Serialize would skip the base description and take its bytes for
  // the next part. One is therefore made before that call: m_pBase lets the base class fill it,
  // m_pMadeBase records that this body owns it.
  if (m_pBase == nullptr) {
    delete m_pMadeBase;
    m_pMadeBase = made = new CRemoteQuery;
    made->PrepareLocal("temp");
    m_pBase = made;
  }
  CSearchProcess progress;
  // The local progress object is used only for a base made in this call and only when the caller
  // supplied no progress object of its own.
  const bool ownProgress = made != nullptr && m_pProcess == nullptr;
  if (ownProgress) m_pProcess = &progress;
  try {
    CLiFieldInfo::Serialize(ar);
  } catch (...) {
    // m_pProcess points at a local variable here, so it must be reset on the failure path as well
    // as on the normal one.
    if (ownProgress) m_pProcess = nullptr;
    throw;
  }
  if (ownProgress) {
    m_pProcess = nullptr;
    // Without the mask bit nothing was read into progress, so its default values must not reach
    // the new base.
    if (m_wCode == 0 && (m_dwMask & MASK_PROGRESS)) made->UpdateQueryInfo(&progress);
  }
}

void CLoginRequest::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strFirst << m_strSecond << m_dwWantList << m_dwWantGroup;
  else
    ar >> m_strFirst >> m_strSecond >> m_dwWantList >> m_dwWantGroup;
}

void CLoginReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    // The flags are worked out from the pointers at each store, so values set by hand are
    // overwritten. They travel ahead of the error part, unlike in the other replies.
    m_dwListFollows = m_pList != nullptr ? 1 : 0;
    m_dwGroupFollows = m_pGroup != nullptr ? 1 : 0;
    ar << m_dwListFollows << m_dwGroupFollows;
  } else {
    ar >> m_dwListFollows >> m_dwGroupFollows;
  }
  CDBError::Serialize(ar);
  // The user record is sent whatever the code is, so a reader must take it even after a refused
  // login.
  SerializeRecord(ar, m_user);
  if (m_dwListFollows == 1) {
    CResourceList scratch;
    (m_pList != nullptr ? m_pList : &scratch)->Serialize(ar);
  }
  if (m_dwGroupFollows == 1) {
    CUserGroup scratch;
    SerializeRecord(ar, m_pGroup != nullptr ? *m_pGroup : scratch);
  }
}

void CResourceReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  // Both records follow even when the code reports an error; leaving them out on one side would
  // put the stream out of step.
  SerializeRecord(ar, m_resource);
  SerializeRecord(ar, m_right);
}

CGetDriveAck::~CGetDriveAck() { DeleteDrives(m_drives); }

void CGetDriveAck::RemoveAll() { DeleteDrives(m_drives); }

void CGetDriveAck::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_strCurrent << (DWORD)m_drives.GetCount();
    POSITION pos = m_drives.GetHeadPosition();
    while (pos != nullptr) static_cast<CDriveItem*>(m_drives.GetNext(pos))->Serialize(ar);
    return;
  }
  DWORD n = 0;
  ar >> m_strCurrent >> n;
  // The check comes before the old drives are deleted, so a refused count leaves them in the list.
  DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
  DeleteDrives(m_drives);
  for (DWORD i = 0; i < n; i++) {
    auto item = std::make_unique<CDriveItem>();
    item->Serialize(ar);
    m_drives.AddTail(item.release());
  }
}

void CGetDir::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_strFilter << m_strRights;
  else
    ar >> m_strPath >> m_strFilter >> m_strRights;
}

CGetDirAck::CGetDirAck() : m_dwResult(0), m_pItems(new CDirItemList(1)) {}

CGetDirAck::~CGetDirAck() { delete m_pItems; }

void CGetDirAck::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  DWORD n = 0;
  if (ar.IsStoring()) {
    // The count goes out ahead of the two strings while the items follow them, which is why
    // SerializeItems takes the count as an argument.
    ar << m_dwResult << (DWORD)m_pItems->GetCount() << m_strFolder << m_strSecond;
  } else {
    ar >> m_dwResult >> n >> m_strFolder >> m_strSecond;
    DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
    // SerializeItems appends, so the items of an earlier load have to go first.
    m_pItems->Release();
  }
  SerializeItems(ar, *m_pItems, n);
}

void CCheckFile::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_strName << m_strFilter << m_strRights;
  else
    ar >> m_strPath >> m_strName >> m_strFilter >> m_strRights;
}

CCheckFileAck::CCheckFileAck() : m_dwResult(0), m_pItem(new CDirItem), m_pItems(new CDirItemList(1)) {}

CCheckFileAck::~CCheckFileAck() {
  delete m_pItem;
  delete m_pItems;
}

void CCheckFileAck::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  DWORD n = 0;
  if (ar.IsStoring()) {
    ar << m_dwResult << (DWORD)m_pItems->GetCount();
  } else {
    ar >> m_dwResult >> n;
    DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
    m_pItems->Release();
  }
  // The single item is sent whatever the result is. The constructor creates it, so loading fills
  // the existing object in place.
  m_pItem->Serialize(ar);
  SerializeItems(ar, *m_pItems, n);
  SerializeRecord(ar, m_right);
  SerializeRecord(ar, m_resource);
}

void CFileError::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwCode << m_strText << m_dwValue;
  else
    ar >> m_dwCode >> m_strText >> m_dwValue;
}

CSendFile::CSendFile(const char* name, const char* source, int deleteAfter)
    : m_dwKeep(0), m_strName(name != nullptr ? name : ""), m_wStatus(0), m_bDeleteAfter(deleteAfter) {
  // A null source opens nothing and leaves the status at 0, which suits a body meant for
  // receiving. A failed open shows only in the status, and Store then sends the header without
  // blocks.
  if (source != nullptr && !m_file.Open(source, CFile::modeRead | CFile::shareDenyWrite)) m_wStatus = FILEERROR_SOURCE;
}

CSendFile::~CSendFile() {
  if (!m_file.IsOpen()) return;
  // The path is fetched while the file is open because it is needed after Abort. Load leaves its
  // target open too, so a received file is also closed here, and deleted if m_bDeleteAfter is set.
  CString path = m_file.GetFilePath();
  m_file.Abort();
  if (!m_bDeleteAfter) return;
  try {
    CFile::Remove(path);
  } catch (const CFileException&) {
    // already gone: nothing to delete
  }
}

void CSendFile::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    Store(ar);
  else
    Load(ar);
}

// The file is read and written in large pieces and cut into blocks on the
// way: a system call per 256-byte block would bound the transfer rate.
static const UINT FILE_BATCH = 64 * 1024;

void CSendFile::Store(CArchive& ar) {
  ar << m_dwKeep << m_strName << m_wStatus;
  // Load returns at the same point for a nonzero status, so neither side expects blocks.
  if (m_wStatus != 0) return;
  ULONGLONG length = m_file.IsOpen() ? m_file.GetLength() : 0;
  std::vector<BYTE> ahead(FILE_BATCH);
  UINT have = 0, at = 0;
  ULONGLONG sent = 0;
  for (;;) {
    if (!m_file.IsOpen()) {
      m_wStatus = FILEERROR_SOURCE;
      // The header has already gone out with status 0, so a stop block is the only way left to
      // tell the receiver.
      ar << BLOCK_STOP << (DWORD)0;
      return;
    }
    bool failed = false;
    // The buffer is refilled only once it is used up. A full batch of 65536 bytes is exactly 256
    // blocks, so it leaves no short block in the middle of a file.
    if (at == have) {
      at = have = 0;
      try {
        have = m_file.Read(ahead.data(), FILE_BATCH);
      } catch (const CFileException&) {
        failed = true;
      }
    }
    const UINT count = have - at < BLOCK_SIZE ? have - at : BLOCK_SIZE;
    // A file that shrank under us ends short: a failed read, not a loop.
    if (failed || (count == 0 && sent < length)) {
      m_wStatus = FILEERROR_READ;
      // The 4 stands in the length field, but no bytes follow it; Load reads the number and does
      // not use it.
      ar << BLOCK_STOP << (DWORD)4;
      return;
    }
    ar << BLOCK_DATA << (DWORD)count;
    ar.Write(ahead.data() + at, count);
    at += count;
    sent += count;
    // The test comes after the write, so a 600-byte file goes out as blocks of 256, 256 and 88 and
    // then the end block, and an empty file as one data block of length 0 and the end block.
    if (sent >= length) {
      ar << BLOCK_END << (DWORD)0;
      return;
    }
  }
}

void CSendFile::Load(CArchive& ar) {
  CString name;
  {
    // The blocks stream to the file; only the header is held in memory.
    CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
    // The name goes into a local first, so that an empty one does not wipe out a name the receiver
    // has set. The order of choice is the sender's name, the receiver's own, then a temporary
    // path.
    ar >> m_dwKeep >> name >> m_wStatus;
  }
  if (!name.IsEmpty()) m_strName = name;
  if (m_wStatus != 0) return;
  if (m_strName.IsEmpty()) GetTempFilePath(m_strName, "QEL");
  if (m_file.IsOpen()) m_file.Abort();
  UINT mode = CFile::modeCreate | CFile::modeWrite | (m_dwKeep == 1 ? CFile::modeNoTruncate : 0);
  // AcceptTarget is asked only about a name the sender gave, and before Open, so a refused target
  // is never created and a rewritten name is the one opened. Failure does not return: the blocks
  // must still be read to keep the stream in step.
  if (m_strName.IsEmpty() || (!name.IsEmpty() && !AcceptTarget(m_strName)) || !m_file.Open(m_strName, mode))
    m_wStatus = FILEERROR_CREATE;
  std::vector<BYTE> pending;
  // A flush happens at 65536 bytes or more, so at most 65535 are waiting when a block of up to 256
  // is added. The reserved 65792 therefore always suffice without reallocation.
  pending.reserve(FILE_BATCH + BLOCK_SIZE);
  // Whatever arrived reaches the file, also when the stream breaks off.
  auto flush = [&] {
    // After a failed create or write the status is no longer 0, so later data is dropped without
    // touching the file.
    if (!pending.empty() && m_wStatus == 0) {
      try {
        m_file.Write(pending.data(), (UINT)pending.size());
      } catch (const CFileException&) {
        m_wStatus = FILEERROR_WRITE;
      }
    }
    pending.clear();
  };
  try {
    BYTE block[BLOCK_SIZE];
    for (;;) {
      DWORD type = 0, length = 0;
      ar >> type >> length;
      if (type == BLOCK_DATA) {
        // Writers never send more; a longer block would overrun the buffer.
        if (length > BLOCK_SIZE) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
        if (ar.Read(block, length) != length) AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
        if (m_wStatus != 0) continue;
        pending.insert(pending.end(), block, block + length);
        if (pending.size() >= FILE_BATCH) flush();
      } else if (type == BLOCK_STOP) {
        // The flush must come before the status is set, because it writes only while the status is
        // 0. FILEERROR_READ then replaces any earlier create or write error.
        flush();
        m_wStatus = FILEERROR_READ;
        return;
      } else if (type == BLOCK_END) {
        flush();
        return;
      }
    }
  } catch (...) {
    flush();
    throw;
  }
}

namespace {

// Read may return fewer bytes than asked for at the end of the stream; throwing here keeps
// half-filled entries out of the results.
void ReadWhole(CArchive& ar, void* buffer, UINT count) {
  if (ar.Read(buffer, count) != count) AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
}

}  // namespace

// Null texts are stored as empty strings, so m_dwTextsGiven keeps the difference: an empty first
// text with a null second gives 1, two nulls give 0.
CDBAction::CDBAction(const char* path, WORD action, DWORD flags, const char* first, const char* second)
    : m_strPath(path != nullptr ? path : ""), m_wAction(action), m_dwFlags(flags),
      m_strFirst(first != nullptr ? first : ""), m_strSecond(second != nullptr ? second : ""),
      m_dwTextsGiven(first != nullptr || second != nullptr ? 1 : 0) {}

void CDBAction::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_wAction << m_dwFlags << m_strFirst << m_strSecond << m_dwTextsGiven;
  else
    ar >> m_strPath >> m_wAction >> m_dwFlags >> m_strFirst >> m_strSecond >> m_dwTextsGiven;
}

void CDeleteRecs::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_dwFlags << (DWORD)m_ranges.size() << (DWORD)0 << (DWORD)0;
    DBSerializeRanges(ar, m_ranges, (DWORD)m_ranges.size());
    return;
  }
  // The two zero fields are read only to move past them, so that the ranges start at the right
  // place.
  DWORD count = 0, zero1 = 0, zero2 = 0;
  ar >> m_dwFlags >> count >> zero1 >> zero2;
  DBSerializeRanges(ar, m_ranges, count);
}

void CRecordIndexItemReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    // With entries, n is what the buffer holds, so a wrong count never reads past it.
    DWORD count = m_dwNone == 0 ? (DWORD)(m_entries.size() / DBBODY_ENTRY_SIZE) : m_dwCount;
    // Only whole entries count: a buffer of 1100 bytes gives 1100 / 508 = 2, so 1016 bytes are
    // written and the last 84 are left out. m_dwCount itself is not updated.
    ar << count << m_dwNone;
    if (m_dwNone == 0 && count != 0) ar.Write(m_entries.data(), count * DBBODY_ENTRY_SIZE);
    return;
  }
  ar >> m_dwCount >> m_dwNone;
  m_entries.clear();
  if (m_dwNone != 0) return;
  DBCheckCount(ar, m_dwCount, DBBODY_MAX_ITEMS);
  BYTE entry[DBBODY_ENTRY_SIZE];
  // Entries are added one at a time, so memory grows with the data that arrives and not with the
  // announced count.
  for (DWORD i = 0; i < m_dwCount; i++) {
    ReadWhole(ar, entry, DBBODY_ENTRY_SIZE);
    m_entries.insert(m_entries.end(), entry, entry + DBBODY_ENTRY_SIZE);
  }
}

void CSomeWordsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << (DWORD)m_words.size();
    for (const WORDENTRY& w : m_words) {
      // At most 519 characters are sent, even from a text area that has no terminator.
      DWORD length = (DWORD)strnlen(w.text, DBBODY_WORD_TEXT - 1);
      ar << length;
      ar.Write(w.text, length);
      ar << w.value;
    }
    return;
  }
  DWORD count = 0;
  ar >> count;
  DBCheckCount(ar, count, DBBODY_MAX_ITEMS);
  m_words.clear();
  for (DWORD i = 0; i < count; i++) {
    // The zeroed entry supplies the terminator: a length of 519 still leaves the last byte 0, and
    // 520 is refused below.
    WORDENTRY w{};
    DWORD length = 0;
    ar >> length;
    if (length > DBBODY_WORD_TEXT - 1) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
    ReadWhole(ar, w.text, length);
    ar >> w.value;
    m_words.push_back(w);
  }
}

void CRecordReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  if (m_wCode != 0) return;
  CRecBase scratch;
  CRecBase& record = m_pRecord != nullptr ? *m_pRecord : scratch;
  // m_bFull is not part of the stream, so both ends must have set it alike, from the request,
  // before this call.
  if (m_bFull)
    record.SerializeFull(record.m_pBase, ar);
  else
    SerializeRecord(ar, record);
}

void CRecCountReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  if (ar.IsStoring())
    ar << m_dwFirst << m_dwSecond;
  else
    ar >> m_dwFirst >> m_dwSecond;
  // No flag announces the record and there is no scratch fallback, so reader and writer must agree
  // beforehand on whether it is present. It follows whatever the code is.
  if (m_pRecord != nullptr) SerializeRecord(ar, *m_pRecord);
}

void CLock::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwType << m_dwLock;
  else
    ar >> m_dwType >> m_dwLock;
}

void CDeleteField::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wField;
  else
    ar >> m_wField;
}

void CGetDBAlias::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwTableID << m_dwIndex;
  else
    ar >> m_dwTableID >> m_dwIndex;
}

void CDBAliasReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strAlias;
  else
    ar >> m_strAlias;
}
