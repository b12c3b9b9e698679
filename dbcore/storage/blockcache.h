// The page cache of a block file: 4 KB pages of the file, aligned on 4 KB,
// least recently used first out, changed pages written back at a write-back
// (flush, close, the base's flush points) or when a changed page must make
// room. The cache holds the file's bytes and nothing else, so the file it
// writes back is byte for byte the file direct writes would have made.
// Once full it keeps what its owner reads again and again: bytes read once
// (ReadOnce) bring no pages in, and pages the owner lets go (Forget) make
// room first.
//
// Write-back order, for the owner's crash check: with a guard range set (the
// base's header), a write-back that writes more than the guard's page first
// writes the guard's "poison" bytes, then the other changed pages in file
// order, then the guard's page last. A kill inside a write-back therefore
// leaves the poison (which the owner's open check refuses), a kill outside
// one leaves the file as it was after some complete sequence of writes,
// never a mix. One page is one write call, which the kernel completes or
// does not start on a kill.
//
// Memory shortage never fails an operation: a page that cannot be had is
// read from or written to the file directly (a write after everything
// changed before it was written back, inside the guard).
#pragma once

#include "platform/cfile.h"
#include "platform/types.h"

class CBlockCache {
 public:
  enum { PAGE_SHIFT = 12, PAGE_SIZE = 1 << PAGE_SHIFT, GUARD_MAX = 512 };

  // A cache of up to `pages` pages over the open `file` of `length` bytes;
  // null when memory is short. Positioned reads and writes go to the file
  // through CFile's own ReadAt/WriteAt.
  static CBlockCache* Create(CFile* file, DWORD pages, ULONGLONG length);
  ~CBlockCache();  // frees the pages, writes nothing
  CBlockCache(const CBlockCache&) = delete;
  CBlockCache& operator=(const CBlockCache&) = delete;

  // Bytes read at `position`, at most up to the file's length. A miss
  // brings in the pages up to `position + extent` too when the caller will
  // read that far next (0: only what this read needs).
  UINT Read(ULONGLONG position, void* buffer, UINT count, UINT extent = 0);
  // The `count` bytes at `position` where they lie in the cache, when they
  // lie within one page and the file's length (a miss brings the page in as
  // Read does); else null. Valid until the next call on the cache.
  const BYTE* Peek(ULONGLONG position, UINT count, UINT extent = 0);
  // Read for bytes read once: until the cache has been full it is Read;
  // from then on the pages not cached are read from the file
  // straight into the buffer (one call for each run of them) and not kept,
  // so that data read once (the leaves of a large tree) does not push out
  // what is read again and again (the nodes above them). Cached pages,
  // changed or not, give their bytes as in Read.
  UINT ReadOnce(ULONGLONG position, void* buffer, UINT count);
  // The page holding `position` becomes the most recently used, when it is
  // cached (nothing is read).
  void Keep(ULONGLONG position);
  // Once the cache has been full: forgets the unchanged cached pages that
  // start inside `count` bytes at `position` (bytes the caller will not
  // read, and what follows them in their pages); changed pages stay, and
  // the frames let go take the next pages Read brings in. Nothing before.
  void Forget(ULONGLONG position, UINT count);
  // Writes `count` bytes at `position`; the file grows as a direct write
  // would grow it. May write back (a CFileException reaches the caller).
  void Write(ULONGLONG position, const void* buffer, UINT count);
  // The file's length with the changes not yet written back.
  ULONGLONG GetLength() const { return m_nLength; }
  // Writes every changed page back in the order above; a failure leaves
  // the pages not yet written changed (and the poison in the file).
  void WriteBack();
  // Forgets every page (written back first by the caller) and takes the
  // file's length as `length`.
  void Reset(ULONGLONG length);
  // The guard range: `count` (at most GUARD_MAX) bytes at `position`, inside
  // one page, and the bytes that stand in them while a write-back runs.
  void SetGuard(DWORD position, const BYTE* poison, DWORD count);
  // Writes `count` bytes straight to the file (everything changed before is
  // written back first) inside the guard when the write spans pages; cached
  // pages take the bytes too.
  void WriteThrough(ULONGLONG position, const void* buffer, UINT count);

  DWORD DirtyPages() const { return m_nDirty; }

  // Test hook: after `n` more page allocations every further one fails
  // (-1: never). Process-wide.
  static void FailAllocationsAfter(long n);

 private:
  struct CPage;
  struct CSlot;
  CBlockCache(CFile* file, DWORD pages, ULONGLONG length);
  // The cached page `no` (made the most recently used), or null.
  CPage* Find(DWORD no) { return m_pLast && m_nLastNo == no ? m_pLast : FindInTable(no); }
  CPage* FindInTable(DWORD no);
  // The cached page `no` without marking it, or null.
  CPage* Lookup(DWORD no) const;
  CPage* NewPage(DWORD no);
  void Drop(CPage* page);
  void Unhash(DWORD no);
  // A frame for a new page, out of the order of use: a free one, a new one
  // or the least recently used (null when memory is short and nothing can
  // make room).
  CPage* TakeFrame();
  BYTE* FrameData(DWORD frame);
  void Unlink(CPage* page);
  void PushFront(CPage* page);
  void Touch(CPage* page);
  void LoadRun(DWORD no, DWORD last, bool first);
  void WritePages(CPage** pages, DWORD count);
  void WriteRaw(ULONGLONG position, const void* buffer, UINT count);
  UINT PageBytes(DWORD no) const;

  CFile* m_pFile;
  DWORD m_nCapacity, m_nCount = 0, m_nDirty = 0;
  // Frames 0 .. m_nCount - 1 have been handed out; the free ones are
  // chained from m_nFree (frame number + 1, 0: none).
  CPage* m_pFrames = nullptr;
  CPage** m_pSort = nullptr;
  BYTE** m_pSlabs = nullptr;  // page memory, SLAB_PAGES frames each
  DWORD m_nSlabPages = 0, m_nSlabs = 0;
  DWORD m_nFree = 0;
  DWORD m_nHead = 0, m_nTail = 0;  // most and least recently used frame + 1
  // Open addressing by page number, linear probing.
  CSlot* m_pSlots = nullptr;
  DWORD m_nMask = 0;
  int m_nHashShift = 0;
  CPage* m_pLast = nullptr;  // the page found last, number m_nLastNo
  DWORD m_nLastNo = 0;
  ULONGLONG m_nLength, m_nDiskLength;
  // The last page of each of the last misses (-2: none).
  enum { MISS_STREAMS = 4 };
  long m_lastMiss[MISS_STREAMS] = {-2, -2, -2, -2};
  int m_nMissNext = 0;
  void ForgetMisses() {
    for (long& end : m_lastMiss) end = -2;
  }
  bool m_bGuard = false;
  DWORD m_nGuardPos = 0, m_nGuardLen = 0;
  BYTE m_guardPoison[GUARD_MAX];
  BYTE m_guardSaved[GUARD_MAX];
};
