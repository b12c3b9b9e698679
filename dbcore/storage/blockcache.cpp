// The page cache under the block file; order of write-back and fall-backs on
// memory shortage are described in blockcache.h.
#include "dbcore/storage/blockcache.h"

#include <errno.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace {

std::atomic<long> s_allocationsLeft{-1};

// One allocation as the test hook counts them: false once it says no.
bool AllocationAllowed() {
  long left = s_allocationsLeft.load(std::memory_order_relaxed);
  if (left == 0) return false;
  if (left > 0) s_allocationsLeft.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void* PageAlloc(size_t size) { return AllocationAllowed() ? malloc(size) : nullptr; }

// Readahead of a sequential run of misses, in pages.
const DWORD READ_RUN = 32;
// Pages of one vectored write.
const int WRITE_RUN = 64;

// Page memory comes in slabs of this many pages, mapped whole (one system
// call, the pages faulted in together). Slabs of closed caches are kept
// for the next cache of the process, up to POOL_SLABS of them, so that
// opening a base again does not fault its memory in afresh.
const DWORD SLAB_PAGES = 64;
const DWORD POOL_SLABS = 64;
std::mutex s_poolLock;
void* s_pool[POOL_SLABS];
DWORD s_pooled = 0;

size_t SlabBytes(DWORD pages) { return size_t(pages) << CBlockCache::PAGE_SHIFT; }

void* MapSlab(DWORD pages) {
  if (pages == SLAB_PAGES) {
    std::lock_guard<std::mutex> hold(s_poolLock);
    if (s_pooled > 0) return s_pool[--s_pooled];
  }
  void* slab = mmap(nullptr, SlabBytes(pages), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                    -1, 0);
  return slab == MAP_FAILED ? nullptr : slab;
}

void UnmapSlab(void* slab, DWORD pages) {
  if (pages == SLAB_PAGES) {
    std::lock_guard<std::mutex> hold(s_poolLock);
    if (s_pooled < POOL_SLABS) {
      s_pool[s_pooled++] = slab;
      return;
    }
  }
  munmap(slab, SlabBytes(pages));
}

}  // namespace

// A frame: the page it holds, its place in the order of use (frame numbers
// + 1, 0: none; `next` chains the free frames too) and its state. The
// frames lie side by side, their bytes in slabs: a look-up and the move to
// the front touch only this small table.
struct CBlockCache::CPage {
  DWORD no;
  DWORD prev, next;
  bool dirty;
  bool live;  // holds a page
  BYTE* data;
};

// A slot of the page table: frame number + 1 (0: empty) and its page.
struct CBlockCache::CSlot {
  DWORD no;
  DWORD frame;
};

void CBlockCache::FailAllocationsAfter(long n) { s_allocationsLeft.store(n, std::memory_order_relaxed); }

CBlockCache::CBlockCache(CFile* file, DWORD pages, ULONGLONG length)
    : m_pFile(file), m_nCapacity(pages), m_nLength(length), m_nDiskLength(length) {}

CBlockCache* CBlockCache::Create(CFile* file, DWORD pages, ULONGLONG length) {
  if (pages == 0) return nullptr;
  CBlockCache* cache = new (std::nothrow) CBlockCache(file, pages, length);
  if (!cache) return nullptr;
  DWORD slots = 16;
  int bits = 4;
  while (slots < pages * 2 && slots < (1u << 30)) {
    slots <<= 1;
    ++bits;
  }
  cache->m_nMask = slots - 1;
  cache->m_nHashShift = 32 - bits;
  cache->m_nSlabPages = std::min<DWORD>(SLAB_PAGES, pages);
  cache->m_nSlabs = (pages + cache->m_nSlabPages - 1) / cache->m_nSlabPages;
  cache->m_pSlots = static_cast<CSlot*>(PageAlloc(sizeof(CSlot) * slots));
  // The frames, the write-back's sort array and the slab table in one.
  const size_t frames = sizeof(CPage) * pages, sort = sizeof(CPage*) * pages;
  BYTE* tables = static_cast<BYTE*>(PageAlloc(frames + sort + sizeof(BYTE*) * cache->m_nSlabs));
  if (!cache->m_pSlots || !tables) {
    free(tables);
    delete cache;
    return nullptr;
  }
  cache->m_pFrames = reinterpret_cast<CPage*>(tables);
  cache->m_pSort = reinterpret_cast<CPage**>(tables + frames);
  cache->m_pSlabs = reinterpret_cast<BYTE**>(tables + frames + sort);
  memset(cache->m_pSlabs, 0, sizeof(BYTE*) * cache->m_nSlabs);
  memset(cache->m_pSlots, 0, sizeof(CSlot) * slots);
  return cache;
}

CBlockCache::~CBlockCache() {
  if (m_pSlabs)
    for (DWORD i = 0; i < m_nSlabs; ++i)
      if (m_pSlabs[i]) UnmapSlab(m_pSlabs[i], m_nSlabPages);
  free(m_pSlots);
  free(m_pFrames);  // with the sort array and the slab table
}

UINT CBlockCache::PageBytes(DWORD no) const {
  const ULONGLONG start = ULONGLONG(no) << PAGE_SHIFT;
  if (start >= m_nLength) return 0;
  return UINT(std::min<ULONGLONG>(PAGE_SIZE, m_nLength - start));
}

CBlockCache::CPage* CBlockCache::Lookup(DWORD no) const {
  for (DWORD i = (no * 2654435769u) >> m_nHashShift;; i = (i + 1) & m_nMask) {
    const CSlot& slot = m_pSlots[i];
    if (slot.frame == 0) return nullptr;
    if (slot.no == no) return &m_pFrames[slot.frame - 1];
  }
}

CBlockCache::CPage* CBlockCache::FindInTable(DWORD no) {
  CPage* page = Lookup(no);
  if (page) {
    Touch(page);
    m_pLast = page;
    m_nLastNo = no;
  }
  return page;
}

void CBlockCache::Unlink(CPage* page) {
  const DWORD self = DWORD(page - m_pFrames) + 1;
  if (page->prev) m_pFrames[page->prev - 1].next = page->next; else if (m_nHead == self) m_nHead = page->next;
  if (page->next) m_pFrames[page->next - 1].prev = page->prev; else if (m_nTail == self) m_nTail = page->prev;
  page->prev = page->next = 0;
}

void CBlockCache::PushFront(CPage* page) {
  const DWORD self = DWORD(page - m_pFrames) + 1;
  page->prev = 0;
  page->next = m_nHead;
  if (m_nHead) m_pFrames[m_nHead - 1].prev = self; else m_nTail = self;
  m_nHead = self;
}

void CBlockCache::Touch(CPage* page) {
  if (m_nHead == DWORD(page - m_pFrames) + 1) return;
  Unlink(page);
  PushFront(page);
}

// Takes page `no` out of the table; the later entries of its run move up
// so that every entry stays reachable from its home slot.
void CBlockCache::Unhash(DWORD no) {
  DWORD i = (no * 2654435769u) >> m_nHashShift;
  while (m_pSlots[i].no != no || m_pSlots[i].frame == 0) i = (i + 1) & m_nMask;
  for (DWORD j = i;;) {
    j = (j + 1) & m_nMask;
    if (m_pSlots[j].frame == 0) break;
    const DWORD home = (m_pSlots[j].no * 2654435769u) >> m_nHashShift;
    // The entry at j may fill the hole at i when its home is not in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    m_pSlots[i] = m_pSlots[j];
    i = j;
  }
  m_pSlots[i].frame = 0;
}

void CBlockCache::Drop(CPage* page) {
  Unhash(page->no);
  Unlink(page);
  if (m_pLast == page) m_pLast = nullptr;
  if (page->dirty) --m_nDirty;
  page->dirty = page->live = false;
  page->next = m_nFree;
  m_nFree = DWORD(page - m_pFrames) + 1;
}

BYTE* CBlockCache::FrameData(DWORD frame) {
  const DWORD slab = frame / m_nSlabPages;
  if (!m_pSlabs[slab]) {
    m_pSlabs[slab] = static_cast<BYTE*>(MapSlab(m_nSlabPages));
    if (!m_pSlabs[slab]) return nullptr;
  }
  return m_pSlabs[slab] + (size_t(frame % m_nSlabPages) << PAGE_SHIFT);
}

CBlockCache::CPage* CBlockCache::TakeFrame() {
  if (m_nFree) {
    CPage* page = &m_pFrames[m_nFree - 1];
    m_nFree = page->next;
    page->next = 0;
    return page;
  }
  if (m_nCount < m_nCapacity && AllocationAllowed()) {
    BYTE* data = FrameData(m_nCount);
    if (data) {
      CPage* page = &m_pFrames[m_nCount++];
      page->data = data;
      page->live = page->dirty = false;
      page->prev = page->next = 0;
      return page;
    }
  }
  if (!m_nTail) return nullptr;
  CPage* page = &m_pFrames[m_nTail - 1];
  if (page->dirty) WriteBack();
  Unhash(page->no);
  Unlink(page);
  if (m_pLast == page) m_pLast = nullptr;
  return page;
}

// A page for `no`, not yet filled, at the front; the least recently used
// page makes room when the cache is full (everything changed is written
// back first when that page is changed). Null when memory is short.
CBlockCache::CPage* CBlockCache::NewPage(DWORD no) {
  CPage* page = TakeFrame();
  if (!page) return nullptr;
  page->no = no;
  page->dirty = false;
  page->live = true;
  PushFront(page);
  DWORD i = (no * 2654435769u) >> m_nHashShift;
  while (m_pSlots[i].frame != 0) i = (i + 1) & m_nMask;
  m_pSlots[i].no = no;
  m_pSlots[i].frame = DWORD(page - m_pFrames) + 1;
  return page;
}

// Brings page `no` (not cached) in with one read of the file, with the
// pages up to `last` that the caller needs as well; a request that starts
// on the page after the end of one of the last misses reads a run of the
// pages that follow too (a miss inside a request is no sign of a sequential
// reader). Several misses are remembered: a reader going through records
// looks up index nodes elsewhere in the file between them.
void CBlockCache::LoadRun(DWORD no, DWORD last, bool first) {
  const DWORD most = std::min<DWORD>(READ_RUN, std::max<DWORD>(1, m_nCapacity / 4));
  DWORD run = last >= no ? last - no + 1 : 1;
  int stream = -1;
  for (int k = 0; k < MISS_STREAMS && stream < 0; ++k)
    if (long(no) == m_lastMiss[k] + 1) stream = k;
  if (first && stream >= 0) run = std::max<DWORD>(run, READ_RUN);
  if (stream < 0) {
    stream = m_nMissNext;
    m_nMissNext = (m_nMissNext + 1) % MISS_STREAMS;
  }
  run = std::min(run, most);
  const ULONGLONG start = ULONGLONG(no) << PAGE_SHIFT;
  const ULONGLONG diskPages = (m_nDiskLength + PAGE_SIZE - 1) >> PAGE_SHIFT;
  if (no + ULONGLONG(run) > diskPages) run = DWORD(diskPages > no ? diskPages - no : 1);
  CPage* pages[READ_RUN];
  DWORD got = 0;
  bool metCached = false;
  for (DWORD i = 0; i < run; ++i) {
    if (i > 0 && Lookup(no + i)) {
      metCached = true;
      break;
    }
    CPage* page = NewPage(no + i);
    if (!page) break;
    // With memory short the page that made room may be one of this run:
    // the run ends before it.
    DWORD same = got;
    for (DWORD j = 0; j < got; ++j)
      if (pages[j] == page) same = j;
    if (same < got) {
      for (DWORD j = same + 1; j < got; ++j) Drop(pages[j]);
      Drop(page);
      got = same;
      break;
    }
    pages[got++] = page;
  }
  // A run that stops at pages read before goes on behind them: a reader
  // going through the file then keeps its long runs.
  DWORD end = no + (got ? got : 1) - 1;
  if (metCached)
    for (DWORD k = 0; k < READ_RUN && end + 1 < diskPages && Lookup(end + 1); ++k) ++end;
  m_lastMiss[stream] = long(end);
  if (got == 0) return;
  // Pages newer than the first were pushed in front of it; keep the one
  // asked for in front.
  Touch(pages[0]);
  m_pLast = pages[0];
  m_nLastNo = no;
  ULONGLONG done = 0;
  const ULONGLONG want = std::min<ULONGLONG>(ULONGLONG(got) << PAGE_SHIFT, m_nDiskLength > start ? m_nDiskLength - start : 0);
  if (want > 0) {
    iovec vec[READ_RUN];
    for (DWORD i = 0; i < got; ++i) vec[i] = {pages[i]->data, PAGE_SIZE};
    while (done < want) {
      DWORD first = DWORD(done >> PAGE_SHIFT);
      const DWORD offset = DWORD(done & (PAGE_SIZE - 1));
      iovec part[READ_RUN];
      int n = 0;
      for (DWORD i = first; i < got; ++i) part[n++] = vec[i];
      part[0].iov_base = static_cast<BYTE*>(part[0].iov_base) + offset;
      part[0].iov_len -= offset;
      const ssize_t r = preadv(m_pFile->m_hFile, part, n, off_t(start + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        // The pages read nothing: they must not stand for the file.
        for (DWORD i = 0; i < got; ++i) Drop(pages[i]);
        AfxThrowFileException(CFileException::generic, error, m_pFile->GetFilePath());
      }
      if (r == 0) break;
      done += ULONGLONG(r);
    }
  }
  for (DWORD i = 0; i < got; ++i) {
    const ULONGLONG from = ULONGLONG(i) << PAGE_SHIFT;
    if (done < from + PAGE_SIZE) {
      const size_t keep = done > from ? size_t(done - from) : 0;
      memset(pages[i]->data + keep, 0, PAGE_SIZE - keep);
    }
  }
}

UINT CBlockCache::Read(ULONGLONG position, void* buffer, UINT count, UINT extent) {
  if (position >= m_nLength) return 0;
  if (ULONGLONG(count) > m_nLength - position) count = UINT(m_nLength - position);
  const ULONGLONG reach = position + std::max<ULONGLONG>(count, std::min<ULONGLONG>(extent, m_nLength - position));
  BYTE* out = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    const ULONGLONG at = position + done;
    const DWORD no = DWORD(at >> PAGE_SHIFT);
    const UINT offset = UINT(at & (PAGE_SIZE - 1));
    const UINT piece = std::min<UINT>(count - done, PAGE_SIZE - offset);
    CPage* page = Find(no);
    if (!page) {
      LoadRun(no, DWORD((reach - 1) >> PAGE_SHIFT), done == 0);
      page = Find(no);
    }
    if (page) {
      memcpy(out + done, page->data + offset, piece);
    } else {
      // No memory for the page: the file holds it (it was never changed
      // here, or it was written back before it left).
      const UINT got = m_pFile->CFile::ReadAt(at, out + done, piece);
      if (got < piece) memset(out + done + got, 0, piece - got);
    }
    done += piece;
  }
  return count;
}

const BYTE* CBlockCache::Peek(ULONGLONG position, UINT count, UINT extent) {
  if (count == 0 || position >= m_nLength || ULONGLONG(count) > m_nLength - position) return nullptr;
  const UINT offset = UINT(position & (PAGE_SIZE - 1));
  if (offset + count > PAGE_SIZE) return nullptr;
  const DWORD no = DWORD(position >> PAGE_SHIFT);
  CPage* page = Find(no);
  if (!page) {
    const ULONGLONG reach = position + std::max<ULONGLONG>(count, std::min<ULONGLONG>(extent, m_nLength - position));
    LoadRun(no, DWORD((reach - 1) >> PAGE_SHIFT), true);
    page = Find(no);
    if (!page) return nullptr;
  }
  return page->data + offset;
}

UINT CBlockCache::ReadOnce(ULONGLONG position, void* buffer, UINT count) {
  // Frames let go after the cache became full are for the pages it keeps.
  if (m_nCount < m_nCapacity) return Read(position, buffer, count);
  if (position >= m_nLength) return 0;
  if (ULONGLONG(count) > m_nLength - position) count = UINT(m_nLength - position);
  BYTE* out = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    const ULONGLONG at = position + done;
    const DWORD no = DWORD(at >> PAGE_SHIFT);
    const UINT offset = UINT(at & (PAGE_SIZE - 1));
    UINT piece = std::min<UINT>(count - done, PAGE_SIZE - offset);
    if (CPage* page = Find(no)) {
      memcpy(out + done, page->data + offset, piece);
      done += piece;
      continue;
    }
    // This page and the uncached ones behind it, in one read.
    for (DWORD next = no + 1; done + piece < count && !Lookup(next); ++next)
      piece += std::min<UINT>(count - done - piece, PAGE_SIZE);
    const UINT got = m_pFile->CFile::ReadAt(at, out + done, piece);
    if (got < piece) memset(out + done + got, 0, piece - got);
    done += piece;
  }
  return count;
}

void CBlockCache::Keep(ULONGLONG position) {
  if (position < m_nLength) Find(DWORD(position >> PAGE_SHIFT));
}

void CBlockCache::Forget(ULONGLONG position, UINT count) {
  if (m_nCount < m_nCapacity) return;
  const ULONGLONG end = position + count;
  for (ULONGLONG no = (position + PAGE_SIZE - 1) >> PAGE_SHIFT; (no << PAGE_SHIFT) < end; ++no) {
    CPage* page = Lookup(DWORD(no));
    if (page && !page->dirty) Drop(page);
  }
}

void CBlockCache::Write(ULONGLONG position, const void* buffer, UINT count) {
  const BYTE* in = static_cast<const BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    const ULONGLONG at = position + done;
    const DWORD no = DWORD(at >> PAGE_SHIFT);
    const UINT offset = UINT(at & (PAGE_SIZE - 1));
    const UINT piece = std::min<UINT>(count - done, PAGE_SIZE - offset);
    CPage* page = Find(no);
    if (!page) {
      const ULONGLONG start = ULONGLONG(no) << PAGE_SHIFT;
      const bool whole = offset == 0 && (piece == PAGE_SIZE || at + piece >= m_nLength);
      if (whole || start >= m_nDiskLength) {
        page = NewPage(no);
        if (page) memset(page->data, 0, PAGE_SIZE);
      } else {
        ForgetMisses();
        LoadRun(no, no, false);
        page = Find(no);
      }
    }
    if (!page) {
      // No memory: the rest of this write goes to the file itself, after
      // everything changed before it.
      WriteThrough(at, in + done, count - done);
      return;
    }
    memcpy(page->data + offset, in + done, piece);
    if (!page->dirty) {
      page->dirty = true;
      ++m_nDirty;
    }
    done += piece;
    if (at + piece > m_nLength) m_nLength = at + piece;
  }
}

void CBlockCache::WriteRaw(ULONGLONG position, const void* buffer, UINT count) {
  m_pFile->CFile::WriteAt(position, buffer, count);
  if (position + count > m_nDiskLength) m_nDiskLength = position + count;
}

// Writes the sorted pages, runs of neighbours in one vectored call each;
// each page is clean once its run is written.
void CBlockCache::WritePages(CPage** pages, DWORD count) {
  for (DWORD i = 0; i < count;) {
    DWORD j = i + 1;
    while (j < count && j - i < DWORD(WRITE_RUN) && pages[j]->no == pages[j - 1]->no + 1) ++j;
    iovec vec[WRITE_RUN];
    int n = 0;
    ULONGLONG total = 0;
    for (DWORD k = i; k < j; ++k) {
      const UINT bytes = PageBytes(pages[k]->no);
      if (bytes == 0) break;
      vec[n++] = {pages[k]->data, bytes};
      total += bytes;
    }
    const ULONGLONG start = ULONGLONG(pages[i]->no) << PAGE_SHIFT;
    ULONGLONG done = 0;
    while (done < total) {
      // Skip the iovecs already written.
      iovec part[WRITE_RUN];
      int m = 0;
      ULONGLONG skip = done;
      for (int k = 0; k < n; ++k) {
        if (skip >= vec[k].iov_len) {
          skip -= vec[k].iov_len;
          continue;
        }
        part[m] = vec[k];
        part[m].iov_base = static_cast<BYTE*>(part[m].iov_base) + skip;
        part[m].iov_len -= skip;
        skip = 0;
        ++m;
      }
      const ssize_t r = pwritev(m_pFile->m_hFile, part, m, off_t(start + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        AfxThrowFileException(errno == ENOSPC || errno == EDQUOT ? CFileException::diskFull
                                                                  : CFileException::generic,
                              errno, m_pFile->GetFilePath());
      }
      if (r == 0) AfxThrowFileException(CFileException::diskFull, ENOSPC, m_pFile->GetFilePath());
      done += ULONGLONG(r);
    }
    if (start + total > m_nDiskLength) m_nDiskLength = start + total;
    for (DWORD k = i; k < j; ++k)
      if (pages[k]->dirty) {
        pages[k]->dirty = false;
        --m_nDirty;
      }
    i = j;
  }
}

void CBlockCache::WriteBack() {
  if (m_nDirty == 0) return;
  DWORD n = 0;
  for (DWORD f = 0; f < m_nCount; ++f)
    if (m_pFrames[f].live && m_pFrames[f].dirty) m_pSort[n++] = &m_pFrames[f];
  std::sort(m_pSort, m_pSort + n, [](const CPage* a, const CPage* b) { return a->no < b->no; });
  if (!m_bGuard) {
    WritePages(m_pSort, n);
    return;
  }
  const DWORD guardNo = m_nGuardPos >> PAGE_SHIFT;
  CPage* guardPage = nullptr;
  DWORD others = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (m_pSort[i]->no == guardNo)
      guardPage = m_pSort[i];
    else
      m_pSort[others++] = m_pSort[i];
  }
  if (others == 0) {
    WritePages(&guardPage, 1);
    return;
  }
  // The guard's bytes as they stand, to be put back after the others.
  CPage* cachedGuard = guardPage ? guardPage : Lookup(guardNo);
  bool saved = false;
  if (!cachedGuard && m_nGuardPos < m_nDiskLength) {
    const UINT got = m_pFile->CFile::ReadAt(m_nGuardPos, m_guardSaved, m_nGuardLen);
    if (got < m_nGuardLen) memset(m_guardSaved + got, 0, m_nGuardLen - got);
    saved = true;
  }
  WriteRaw(m_nGuardPos, m_guardPoison, m_nGuardLen);
  WritePages(m_pSort, others);
  if (cachedGuard) {
    if (!cachedGuard->dirty) {
      cachedGuard->dirty = true;
      ++m_nDirty;
    }
    WritePages(&cachedGuard, 1);
  } else if (saved) {
    WriteRaw(m_nGuardPos, m_guardSaved, m_nGuardLen);
  }
}

void CBlockCache::WriteThrough(ULONGLONG position, const void* buffer, UINT count) {
  if (count == 0) return;
  WriteBack();
  // Cached pages take the new bytes and stay clean: the file gets them now.
  const BYTE* in = static_cast<const BYTE*>(buffer);
  for (UINT done = 0; done < count;) {
    const ULONGLONG at = position + done;
    const DWORD no = DWORD(at >> PAGE_SHIFT);
    const UINT offset = UINT(at & (PAGE_SIZE - 1));
    const UINT piece = std::min<UINT>(count - done, PAGE_SIZE - offset);
    if (CPage* page = Lookup(no)) memcpy(page->data + offset, in + done, piece);
    done += piece;
  }
  const bool spans = (position >> PAGE_SHIFT) != ((position + count - 1) >> PAGE_SHIFT);
  const bool overlaps = m_bGuard && position < ULONGLONG(m_nGuardPos) + m_nGuardLen && position + count > m_nGuardPos;
  if (position + count > m_nLength) m_nLength = position + count;
  if (!m_bGuard || !spans || overlaps) {
    WriteRaw(position, buffer, count);
    return;
  }
  // The guard's bytes now (the cache is clean: the file holds them).
  const UINT got = m_pFile->CFile::ReadAt(m_nGuardPos, m_guardSaved, m_nGuardLen);
  if (got < m_nGuardLen) memset(m_guardSaved + got, 0, m_nGuardLen - got);
  WriteRaw(m_nGuardPos, m_guardPoison, m_nGuardLen);
  WriteRaw(position, buffer, count);
  WriteRaw(m_nGuardPos, m_guardSaved, got);
}

void CBlockCache::Reset(ULONGLONG length) {
  // The frames start again from the first; their memory stays.
  m_pLast = nullptr;
  memset(m_pSlots, 0, sizeof(CSlot) * (m_nMask + 1));
  m_nCount = m_nDirty = m_nFree = m_nHead = m_nTail = 0;
  m_nLength = m_nDiskLength = length;
  ForgetMisses();
}

void CBlockCache::SetGuard(DWORD position, const BYTE* poison, DWORD count) {
  if (!poison || count == 0 || count > DWORD(GUARD_MAX) ||
      (position >> PAGE_SHIFT) != ((ULONGLONG(position) + count - 1) >> PAGE_SHIFT)) {
    m_bGuard = false;
    return;
  }
  m_bGuard = true;
  m_nGuardPos = position;
  m_nGuardLen = count;
  memcpy(m_guardPoison, poison, count);
}
