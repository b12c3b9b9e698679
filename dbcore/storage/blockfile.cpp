// The block file: allocation, in-place rewrite, moving and freeing of tagged
// blocks, with best-fit reuse through an attached free-space index. The
// block layouts are described in blockfile.h.
#include "dbcore/storage/blockfile.h"

#include <cstring>

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "commlib/src/fs.h"
#include "dbcore/storage/blockcache.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/compareitem.h"
#include "dbcore/storage/scratch.h"
#include "dbcore/storage/spacebtree.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/modulepath.h"
#include "dbcore/util/profile.h"

IMPLEMENT_DYNAMIC(CBlockFile, CFile)

namespace {

const ULONGLONG MAX_POSITION = 0xFFFFFFFFull;

// Reads exactly `count` bytes at `position`; the end of the file there is
// the same failure as a read error.
void ReadExact(CBlockFile* file, ULONGLONG position, void* buffer, UINT count) {
  if (file->ReadAt(position, buffer, count) != count)
    AfxThrowFileException(CFileException::endOfFile, -1, file->GetFilePath());
}

// Reads `count` bytes at `position` when the file holds them; FALSE when it
// ends earlier or the read fails. Used only for probes that may miss.
BOOL TryReadAt(CBlockFile* file, ULONGLONG position, BYTE* buffer, UINT count) {
  try {
    return file->ReadAt(position, buffer, count) == count;
  } catch (const CException&) {
    return FALSE;
  }
}

// An entry of the free-space index: key = block size, value = position.
struct FreeEntry {
  BYTE bytes[CNodeItem::HEAD_SIZE + 4] = {};
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(bytes); }
  FreeEntry(DWORD position, DWORD size) {
    Item()->SetValue(position);
    StoreLE32(Item()->GetKey(), size);
  }
};

const DWORD DEFAULT_CACHE_KB = 16384;
std::once_flag s_cacheRead;
std::atomic<DWORD> s_cachePages{DEFAULT_CACHE_KB / 4};
std::atomic<bool> s_cacheSet{false};

// "[Storage] BlockCacheKB=" of the library's profile (its path with the
// extension "ini").
void ReadCacheSetting() {
  std::string path;
  if (!GetOwnModulePath(path)) return;
  path = ReplaceExtension(path, "ini");
  CProfileBase profile(path.c_str());
  char value[32] = "";
  profile.GetString("Storage", "BlockCacheKB", value, sizeof value, "");
  if (value[0] == '\0') return;
  char* end = nullptr;
  const unsigned long kb = strtoul(value, &end, 10);
  if (end == value || *end != '\0') return;
  const unsigned long pages = kb / 4;
  if (!s_cacheSet.load()) s_cachePages.store(pages > 0x100000 ? 0x100000 : DWORD(pages));
}

}  // namespace

void CBlockFile::SetCachePages(DWORD pages) {
  std::call_once(s_cacheRead, ReadCacheSetting);
  s_cacheSet.store(true);
  s_cachePages.store(pages);
}

DWORD CBlockFile::GetCachePages() {
  std::call_once(s_cacheRead, ReadCacheSetting);
  return s_cachePages.load();
}

namespace {
// Each block file counts its changes from its own start.
std::atomic<ULONGLONG> s_changeStarts{1};
std::atomic<ULONGLONG> s_epochs{1};
}  // namespace

void CBlockFile::NewEpoch() {
  m_nEpoch = s_epochs.fetch_add(1);
  m_treeChanges.clear();
}

void CBlockFile::CountTreeChange(DWORD head) {
  for (auto& tree : m_treeChanges)
    if (tree.first == head) {
      ++tree.second;
      return;
    }
  m_treeChanges.emplace_back(head, 1);
}

CBlockFile::CBlockFile()
    : m_pSpaceTree(nullptr),
      m_pCache(nullptr),
      m_nPosition(0),
      m_nChanges(s_changeStarts.fetch_add(1ULL << 40)),
      m_nEpoch(s_epochs.fetch_add(1)),
      m_bGuard(false),
      m_nGuardPos(0),
      m_nGuardLen(0) {}

CBlockFile::~CBlockFile() {
  LeaveShare();
  try {
    Close();
  } catch (const CException&) {
  }
}

std::unique_lock<std::mutex> CBlockFile::LockShare() {
  return m_pShare ? std::unique_lock<std::mutex>(m_pShare->m_lock) : std::unique_lock<std::mutex>();
}

BOOL CBlockFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
  if (IsOpen()) Abort();
  // Members open and close apart from a batch another member begins.
  std::unique_lock<std::mutex> shared = LockShare();
  ++m_nChanges;
  NewEpoch();
  m_bGuard = false;
  if (!CFile::Open(fileName, openFlags, error)) return FALSE;
  m_nPosition = 0;
  // Only an open that keeps other writers out may trust what it cached.
  const UINT share = openFlags & 0x70;
  if (share == shareExclusive || share == shareDenyWrite || share == shareDenyRead) {
    const DWORD pages = GetCachePages();
    if (pages) {
      try {
        m_pCache = CBlockCache::Create(this, pages, CFile::GetLength());
      } catch (const CException&) {
        m_pCache = nullptr;  // no cache: direct reads and writes
      }
    }
  }
  if (m_pShare && m_pShare->m_pCache) AttachShared(m_pShare->m_pCache);
  return TRUE;
}

void CBlockFile::DropCache() {
  if (!m_bSharedBatch) delete m_pCache;  // the share's stays for its members
  m_pCache = nullptr;
  m_bBatchCache = false;
  m_bSharedBatch = false;
}

namespace {
// Pages of a batch's cache. Small: a page that must make room is written
// back inside the guard too.
const DWORD BATCH_PAGES = 256;
}  // namespace

void CBlockFile::BeginBatch() {
  if (m_nBatchDepth++ > 0 || m_pCache || !IsOpen()) return;
  if (m_pShare) {
    if (BeginShared()) m_nBegan = BEGAN_SHARED;
    return;
  }
  try {
    m_pCache = CBlockCache::Create(this, BATCH_PAGES, CFile::GetLength());
  } catch (const CException&) {
    m_pCache = nullptr;
  }
  if (!m_pCache) return;  // no memory: direct writes, as before
  m_nBegan = BEGAN_OWN;
  m_bBatchCache = true;
  // Paths read in an earlier batch may show what another handle changed
  // since.
  NewEpoch();
  m_nPosition = CFile::GetPosition();
  if (m_bGuard) m_pCache->SetGuard(m_nGuardPos, m_guardPoison, m_nGuardLen);
}

BOOL CBlockFile::EndBatch() {
  if (m_nBatchDepth == 0 || --m_nBatchDepth > 0) return TRUE;
  const char began = m_nBegan;
  m_nBegan = BEGAN_NONE;
  if (began == BEGAN_SHARED) return EndShared();
  if (began != BEGAN_OWN || !m_bBatchCache || m_bSharedBatch) return TRUE;
  BOOL ok = TRUE;
  try {
    m_pCache->WriteBack();
  } catch (const CException&) {
    ok = FALSE;
  }
  const ULONGLONG position = m_nPosition;
  DropCache();
  if (!ok) {
    // What the file holds is not what was read: nothing read before is kept.
    ++m_nChanges;
    NewEpoch();
  }
  try {
    CFile::Seek(LONGLONG(position), CFile::begin);
  } catch (const CException&) {
    ok = FALSE;
  }
  return ok;
}

CSharedBatch::~CSharedBatch() {
  // Members hold the share: none is left, and so no batch runs.
  delete m_pCache;
  m_io.Abort();
}

void CBlockFile::AttachShared(CBlockCache* cache) {
  if (cache) {
    // A file with a cache of its own has nothing to share; a closed one
    // reads nothing meanwhile.
    if (m_pCache || !IsOpen()) return;
    try {
      m_nPosition = CFile::GetPosition();
    } catch (const CException&) {
      return;  // the descriptor fails: this member goes on without the batch
    }
    m_pCache = cache;
    m_bBatchCache = m_bSharedBatch = true;
    // Other members write the file: nothing read before is kept.
    ++m_nChanges;
    NewEpoch();
    return;
  }
  if (!m_bSharedBatch) return;
  const ULONGLONG position = m_nPosition;
  m_pCache = nullptr;
  m_bBatchCache = m_bSharedBatch = false;
  ++m_nChanges;
  NewEpoch();
  try {
    if (IsOpen()) CFile::Seek(LONGLONG(position), CFile::begin);
  } catch (const CException&) {
  }
}

bool CBlockFile::BeginShared() {
  CSharedBatch& share = *m_pShare;
  std::lock_guard<std::mutex> guard(share.m_lock);
  if (share.m_pCache) return false;  // runs already (this file would have joined it)
  int fd;
  do {
    fd = dup(m_hFile);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;  // out of descriptors: direct writes, as before
  share.m_io.m_hFile = fd;
  try {
    share.m_io.SetFilePath(GetFilePath());
    share.m_pCache = CBlockCache::Create(&share.m_io, BATCH_PAGES, CFile::GetLength());
  } catch (const CException&) {
    share.m_pCache = nullptr;
  }
  if (!share.m_pCache) {
    share.m_io.Abort();
    return false;
  }
  if (m_bGuard) share.m_pCache->SetGuard(m_nGuardPos, m_guardPoison, m_nGuardLen);
  for (CBlockFile* member : share.m_members) member->AttachShared(share.m_pCache);
  if (!m_bSharedBatch) {
    // This file could not take part: there is no batch.
    for (CBlockFile* member : share.m_members) member->AttachShared(nullptr);
    delete share.m_pCache;
    share.m_pCache = nullptr;
    share.m_io.Abort();
    return false;
  }
  return true;
}

BOOL CBlockFile::EndShared() {
  if (!m_pShare) return TRUE;
  CSharedBatch& share = *m_pShare;
  std::lock_guard<std::mutex> guard(share.m_lock);
  if (!share.m_pCache) return TRUE;
  BOOL ok = TRUE;
  try {
    share.m_pCache->WriteBack();
  } catch (const CException&) {
    ok = FALSE;
  }
  for (CBlockFile* member : share.m_members) member->AttachShared(nullptr);
  delete share.m_pCache;
  share.m_pCache = nullptr;
  share.m_io.Abort();
  return ok;
}

void CBlockFile::LeaveShare() {
  if (!m_pShare) return;
  // A batch this file began ends with it: the others must not wait for it.
  if (m_nBegan == BEGAN_SHARED) {
    EndShared();
    m_nBegan = BEGAN_NONE;
  }
  {
    std::lock_guard<std::mutex> guard(m_pShare->m_lock);
    auto& members = m_pShare->m_members;
    members.erase(std::remove(members.begin(), members.end(), this), members.end());
    AttachShared(nullptr);
  }
  m_pShare.reset();
}

void CBlockFile::ShareBatch(std::shared_ptr<CSharedBatch> share) {
  if (share == m_pShare) return;
  LeaveShare();
  if (!share) return;
  std::lock_guard<std::mutex> guard(share->m_lock);
  try {
    share->m_members.push_back(this);
  } catch (const std::bad_alloc&) {
    return;  // no memory: this file keeps batches of its own
  }
  m_pShare = std::move(share);
  if (m_pShare->m_pCache) AttachShared(m_pShare->m_pCache);
}

void CBlockFile::Close() {
  std::unique_lock<std::mutex> shared = LockShare();
  ++m_nChanges;
  NewEpoch();
  m_pSpaceTree = nullptr;
  if (!IsOpen()) {
    DropCache();
    return;
  }
  // A write-back that fails leaves the file open with its changes cached,
  // so that a later Flush or Close can try again. A shared batch's pages
  // go out when the member that began it ends it.
  if (m_pCache && !m_bSharedBatch) m_pCache->WriteBack();
  DropCache();
  m_bGuard = false;
  CFile::Close();
}

void CBlockFile::Abort() {
  std::unique_lock<std::mutex> shared = LockShare();
  ++m_nChanges;
  NewEpoch();
  if (m_pCache && IsOpen() && !m_bSharedBatch) {
    try {
      m_pCache->WriteBack();
    } catch (const CException&) {
    }
  }
  DropCache();
  m_bGuard = false;
  CFile::Abort();
}

UINT CBlockFile::Read(void* buffer, UINT count) {
  if (!m_pCache) return CFile::Read(buffer, count);
  const UINT got = m_pCache->Read(m_nPosition, buffer, count);
  m_nPosition += got;
  return got;
}

void CBlockFile::Write(const void* buffer, UINT count) {
  ++m_nChanges;
  if (!m_pCache) return CFile::Write(buffer, count);
  m_pCache->Write(m_nPosition, buffer, count);
  m_nPosition += count;
}

ULONGLONG CBlockFile::Seek(LONGLONG offset, UINT from) {
  if (!m_pCache) return CFile::Seek(offset, from);
  LONGLONG base = from == begin ? 0 : from == current ? LONGLONG(m_nPosition) : from == end ? LONGLONG(m_pCache->GetLength()) : -1;
  if (base < 0 || base + offset < 0) AfxThrowFileException(CFileException::badSeek, EINVAL, GetFilePath());
  m_nPosition = ULONGLONG(base + offset);
  return m_nPosition;
}

ULONGLONG CBlockFile::GetPosition() const {
  if (!m_pCache) return CFile::GetPosition();
  return m_nPosition;
}

ULONGLONG CBlockFile::GetLength() const {
  if (!m_pCache) return CFile::GetLength();
  return m_pCache->GetLength();
}

void CBlockFile::SetLength(ULONGLONG newLength) {
  ++m_nChanges;
  NewEpoch();
  if (!m_pCache) return CFile::SetLength(newLength);
  m_pCache->WriteBack();
  CFile::SetLength(newLength);
  m_pCache->Reset(newLength);
  m_nPosition = newLength;
}

void CBlockFile::Flush() {
  WriteBack();
  CFile::Flush();
}

void CBlockFile::WriteBack() {
  if (m_pCache && IsOpen()) m_pCache->WriteBack();
}

UINT CBlockFile::ReadAt(ULONGLONG position, void* buffer, UINT count) {
  if (!m_pCache) return CFile::ReadAt(position, buffer, count);
  return m_pCache->Read(position, buffer, count);
}

UINT CBlockFile::ReadAhead(ULONGLONG position, void* buffer, UINT count, UINT extent) {
  if (!m_pCache) return CFile::ReadAt(position, buffer, count);
  return m_pCache->Read(position, buffer, count, extent);
}

const BYTE* CBlockFile::PeekCached(ULONGLONG position, UINT count, UINT extent) {
  return m_pCache->Peek(position, count, extent);
}

UINT CBlockFile::ReadOnce(ULONGLONG position, void* buffer, UINT count) {
  if (!m_pCache) return CFile::ReadAt(position, buffer, count);
  return m_pCache->ReadOnce(position, buffer, count);
}

void CBlockFile::KeepCached(ULONGLONG position) { m_pCache->Keep(position); }

void CBlockFile::ForgetCached(ULONGLONG position, UINT count) { m_pCache->Forget(position, count); }

void CBlockFile::WriteAt(ULONGLONG position, const void* buffer, UINT count) {
  ++m_nChanges;
  if (!m_pCache) return CFile::WriteAt(position, buffer, count);
  m_pCache->Write(position, buffer, count);
}

void CBlockFile::SetWriteGuard(DWORD position, const BYTE* poison, DWORD count) {
  m_bGuard = poison && count && count <= sizeof m_guardPoison &&
             (position >> CBlockCache::PAGE_SHIFT) == ((ULONGLONG(position) + count - 1) >> CBlockCache::PAGE_SHIFT);
  if (m_bGuard) {
    m_nGuardPos = position;
    m_nGuardLen = count;
    memcpy(m_guardPoison, poison, count);
  }
  if (m_pCache) m_pCache->SetGuard(position, m_bGuard ? poison : nullptr, count);
}

void CBlockFile::WriteInPlace(ULONGLONG position, const BYTE* lead, UINT leadCount, const void* buffer, UINT count) {
  ++m_nChanges;
  // Cached, the change reaches the file only inside a guarded write-back.
  if (m_pCache) {
    if (leadCount) m_pCache->Write(position, lead, leadCount);
    if (count) m_pCache->Write(position + leadCount, buffer, count);
    return;
  }
  const UINT total = leadCount + count;
  const bool spans = total > 0 && (position >> CBlockCache::PAGE_SHIFT) !=
                                      ((position + total - 1) >> CBlockCache::PAGE_SHIFT);
  const bool overlaps = position < ULONGLONG(m_nGuardPos) + m_nGuardLen && position + total > m_nGuardPos;
  auto write = [&] {
    if (leadCount) CFile::WriteAt(position, lead, leadCount);
    if (count) CFile::WriteAt(position + leadCount, buffer, count);
  };
  if (!m_bGuard || !spans || overlaps) {
    // One page: the lead byte and the data in one call when both are given.
    if (leadCount && count && !spans) {
      iovec vec[2] = {{const_cast<BYTE*>(lead), leadCount}, {const_cast<void*>(buffer), count}};
      for (;;) {
        const ssize_t r = pwritev(m_hFile, vec, 2, off_t(position));
        if (r == ssize_t(total)) return;
        if (r < 0 && errno == EINTR) continue;
        break;  // short or failed: the plain writes finish it or report
      }
    }
    write();
    return;
  }
  BYTE saved[sizeof m_guardPoison];
  const UINT got = CFile::ReadAt(m_nGuardPos, saved, m_nGuardLen);
  CFile::WriteAt(m_nGuardPos, m_guardPoison, m_nGuardLen);
  // A failed write leaves the poison: the file may hold a torn block.
  write();
  CFile::WriteAt(m_nGuardPos, saved, got);
}

void CBlockFile::SetFilePath(const char* newName) { CFile::SetFilePath(newName); }

DWORD CBlockFile::FileLength32() {
  ULONGLONG length = GetLength();
  if (length > MAX_POSITION) AfxThrowFileException(CFileException::diskFull, -1, GetFilePath());
  return (DWORD)length;
}

BOOL CBlockFile::ReadBlock(BYTE tag, void* buffer, DWORD count) {
  BYTE head[2];
  UINT got;
  try {
    got = Read(head, 2);
  } catch (const CFileException&) {
    return FALSE;  // a tag byte that cannot be read is a wrong tag
  }
  if (got < 1 || head[0] != tag) return FALSE;
  if (got < 2) return FALSE;
  return Read(buffer, count) == count;
}

void CBlockFile::WriteData(const void* buffer, DWORD count) {
  Seek(2, CFile::current);
  Write(buffer, count);
}

DWORD CBlockFile::GetFileEnd() {
  if (m_pSpaceTree && m_pSpaceTree->m_nFileEnd != 0) return m_pSpaceTree->m_nFileEnd;
  return FileLength32();
}

void CBlockFile::SetFileEnd(DWORD position) {
  if (!m_pSpaceTree) return;
  m_pSpaceTree->m_nFileEnd = position ? position : FileLength32();
}

// Leading tag and size, and the trailing size of a free block of size S.
// The trailing tag byte is not touched.
void CBlockFile::WriteFreeMarks(DWORD position, DWORD size) {
  BYTE lead[5] = {BLOCK_TAG_FREE};
  StoreLE32(lead + 1, size);
  WriteAt(position, lead, 5);
  BYTE trail[4];
  StoreLE32(trail, size);
  WriteAt((ULONGLONG)position + size - 3, trail, 4);
}

// Takes the smallest free block of at least `size` from the index; returns
// its position and sets `size` to the size the new block gets (the free
// block's size, or `size` when a remainder was split off). 0: none fits.
DWORD CBlockFile::TakeSpace(DWORD& size) {
  FreeEntry wanted(0, size);
  if (!m_pSpaceTree->TakeFreeBlock(this, wanted.Item())) return 0;
  DWORD position = wanted.Item()->GetValue();
  DWORD found = LoadLE32(wanted.Item()->GetKey());
  // An entry of a damaged index must not hand out a block in use: the block
  // is taken only when the file still shows a free block of that size there.
  BYTE lead[5];
  if (position == 0 || found < size || !TryReadAt(this, position, lead, 5) || lead[0] != BLOCK_TAG_FREE ||
      LoadLE32(lead + 1) != found)
    return 0;
  DWORD excess = found - size;
  if (excess > 31) {
    DWORD restPos = position + size + 2, restSize = excess - 2;
    WriteFreeMarks(restPos, restSize);
    FreeEntry rest(restPos, restSize);
    CCompareULong key(rest.Item());
    m_pSpaceTree->Insert(this, &key, &m_pSpaceTree->m_path, BTREE_INSERT_UNIQUE | BTREE_INSERT_BYVALUE);
  } else {
    size = found;
  }
  return position;
}

DWORD CBlockFile::NewBlock(BYTE tag, DWORD length, const void* data, DWORD count) {
  DWORD capacity = length > (DWORD)BLOCK_MIN_CAPACITY ? length : (DWORD)BLOCK_MIN_CAPACITY;
  if (capacity > MAX_POSITION - 3) AfxThrowFileException(CFileException::diskFull, -1, GetFilePath());
  DWORD size = capacity + 1;
  DWORD position = 0;
  bool reused = false;
  if (m_pSpaceTree) {
    position = TakeSpace(size);
    reused = position != 0;
    if (!reused) position = GetFileEnd();
  } else {
    position = FileLength32();
  }
  if ((ULONGLONG)position + size + 2 > MAX_POSITION)
    AfxThrowFileException(CFileException::diskFull, -1, GetFilePath());
  if (!data) count = 0;
  if (count > size - 1) count = size - 1;
  BYTE slack = (BYTE)(size - length - 1);

  if (reused) {
    // The rest of the capacity keeps what the free block held.
    CScratch head(2 + (size_t)count);
    if (head) {
      head.Get()[0] = tag;
      head.Get()[1] = slack;
      if (count) memcpy(head.Get() + 2, data, count);
      WriteAt(position, head.Get(), (UINT)head.Size());
    } else {
      BYTE start[2] = {tag, slack};
      WriteAt(position, start, 2);
      if (count) WriteAt((ULONGLONG)position + 2, data, count);
    }
    WriteAt((ULONGLONG)position + size + 1, &tag, 1);
    return position;
  }

  // Appended: tag, slack, data, zeros over the rest of the capacity, tag.
  DWORD total = size + 2;
  if (m_pCache && position >= m_pCache->GetLength()) {
    // Past the cached end every byte is zero already: the head, the data
    // and the closing tag are all there is to write.
    BYTE head[2] = {tag, slack};
    m_pCache->Write(position, head, 2);
    if (count) m_pCache->Write((ULONGLONG)position + 2, data, count);
    m_pCache->Write((ULONGLONG)position + total - 1, &tag, 1);
    if (m_pSpaceTree) m_pSpaceTree->m_nFileEnd = FileLength32();
    return position;
  }
  BYTE* block = (BYTE*)Mem_Malloc(total);
  if (block) {
    block[0] = tag;
    block[1] = slack;
    if (count) memcpy(block + 2, data, count);
    block[total - 1] = tag;
    try {
      WriteAt(position, block, total);
    } catch (...) {
      Mem_Free(block);
      throw;
    }
    Mem_Free(block);
  } else {
    BYTE head[2] = {tag, slack};
    WriteAt(position, head, 2);
    if (count) WriteAt((ULONGLONG)position + 2, data, count);
    static const BYTE zeros[1024] = {};
    ULONGLONG at = (ULONGLONG)position + 2 + count;
    for (DWORD left = size - 1 - count; left > 0;) {
      UINT piece = left > sizeof zeros ? (UINT)sizeof zeros : (UINT)left;
      WriteAt(at, zeros, piece);
      at += piece;
      left -= piece;
    }
    WriteAt(at, &tag, 1);
  }
  if (m_pSpaceTree) m_pSpaceTree->m_nFileEnd = FileLength32();
  return position;
}

DWORD CBlockFile::RewriteBlock(BYTE tag, const void* data, DWORD newLength, DWORD position,
                               DWORD oldLength) {
  // Position 0 is the owner's first block, never a block of this owner's data.
  if (position == 0) return NewBlock(tag, newLength, data, newLength);
  if (oldLength == newLength) {
    if (newLength) WriteInPlace((ULONGLONG)position + 2, nullptr, 0, data, newLength);
    return position;
  }
  BYTE slack;
  ReadExact(this, (ULONGLONG)position + 1, &slack, 1);
  ULONGLONG spare = (ULONGLONG)oldLength + slack;  // capacity of the block
  // Growing stays while the data fits; shrinking while the slack left stays
  // below 225, so that a large spare capacity goes back to the free space.
  bool fits = oldLength < newLength ? newLength <= spare : spare - newLength <= BLOCK_MAX_SHRINK_SLACK;
  if (fits) {
    BYTE newSlack = (BYTE)(spare - newLength);
    WriteInPlace((ULONGLONG)position + 1, &newSlack, 1, data, newLength);
    return position;
  }
  if (oldLength != 0) FreeBlock(position, oldLength);
  return NewBlock(tag, newLength, data, newLength);
}

// A free block ending just before `position`, confirmed by both of its size
// fields: its start and size.
BOOL CBlockFile::ProbeFreeBefore(DWORD position, DWORD& start, DWORD& size) {
  if (position <= 5) return FALSE;
  BYTE trail[5];
  if (!TryReadAt(this, position - 5, trail, 5)) return FALSE;
  DWORD prevSize = LoadLE32(trail);
  if (trail[4] != BLOCK_TAG_FREE || prevSize == 0 || (ULONGLONG)prevSize + 2 > position) return FALSE;
  DWORD prevPos = position - prevSize - 2;
  BYTE lead[5];
  if (!TryReadAt(this, prevPos, lead, 5)) return FALSE;
  if (lead[0] != BLOCK_TAG_FREE || LoadLE32(lead + 1) != prevSize) return FALSE;
  start = prevPos;
  size = prevSize;
  return TRUE;
}

// A free block starting at `position`, confirmed by both of its size fields.
BOOL CBlockFile::ProbeFreeAfter(DWORD position, DWORD& size) {
  BYTE lead[5];
  if (!TryReadAt(this, position, lead, 5)) return FALSE;
  DWORD nextSize = LoadLE32(lead + 1);
  if (lead[0] != BLOCK_TAG_FREE || nextSize < 8) return FALSE;
  BYTE trail[5];
  if (!TryReadAt(this, (ULONGLONG)position + nextSize - 3, trail, 5)) return FALSE;
  if (LoadLE32(trail) != nextSize || trail[4] != BLOCK_TAG_FREE) return FALSE;
  size = nextSize;
  return TRUE;
}

void CBlockFile::FreeBlock(DWORD position, DWORD length) {
  if (position == 0) return;
  BYTE slack;
  ReadExact(this, (ULONGLONG)position + 1, &slack, 1);
  ULONGLONG size64 = (ULONGLONG)length + 1 + slack;
  if (size64 + position + 2 > MAX_POSITION)
    AfxThrowFileException(CFileException::badSeek, -1, GetFilePath());
  DWORD size = (DWORD)size64;
  WriteFreeMarks(position, size);
  BYTE endTag = BLOCK_TAG_FREE;
  WriteAt((ULONGLONG)position + size + 1, &endTag, 1);
  if (!m_pSpaceTree) return;

  CSpaceBTree* tree = m_pSpaceTree;
  DWORD start = position, joined = size;
  if (tree->m_bJoin) {
    DWORD prevPos, prevSize;
    if (ProbeFreeBefore(position, prevPos, prevSize)) {
      FreeEntry prev(prevPos, prevSize);
      CCompareULong key(prev.Item());
      tree->Delete(this, &key, &tree->m_path, BTREE_DELETE_BYVALUE);
      start = prevPos;
      joined += prevSize + 2;
    }
    DWORD next = position + size + 2, nextSize;
    if ((ULONGLONG)position + size + 2 <= MAX_POSITION && ProbeFreeAfter(next, nextSize)) {
      FreeEntry nextEntry(next, nextSize);
      CCompareULong key(nextEntry.Item());
      tree->Delete(this, &key, &tree->m_path, BTREE_DELETE_BYVALUE);
      joined += nextSize + 2;
    }
    if (joined != size) WriteFreeMarks(start, joined);
  }
  FreeEntry entry(start, joined);
  CCompareULong key(entry.Item());
  tree->Insert(this, &key, &tree->m_path, BTREE_INSERT_BYVALUE);
}
