// The block file: a heap of tagged, variable-sized blocks addressed by their
// byte offset. Every file the database core writes itself is one; this file
// owns the used-block and free-block layouts below.
//
// There is no file header of the block layer: offset 0 holds the first
// block, which belongs to the file's owner, so position 0 means "no block"
// and is never freed. The size S of a block is the number of bytes between
// its two tag bytes; it occupies S + 2 bytes, its capacity is S - 1 bytes and
// the slack is the capacity left behind the data. A block does not record
// its data length: its owner keeps it and passes it back.
//
// Used block at P:
//   P          1      tag, 1 to 255
//   P + 1      1      slack, unsigned: capacity - data length
//   P + 2      S - 1  the data, then the slack bytes (zeros when appended,
//                     old contents when reused)
//   P + S + 1  1      the tag again
//
// Free block at P:
//   P          1      0
//   P + 1      4      S, unsigned 32-bit
//   P + 5      S - 8  old contents
//   P + S - 3  4      S again
//   P + S + 1  1      0
//
// Blocks from NewBlock have a capacity of at least 32 bytes (S >= 33);
// remainders split off a free block have S >= 30, so the two size fields of
// a free block never overlap.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/cfile.h"
#include "platform/types.h"

class CBlockCache;
class CSharedBatch;
class CSpaceBTree;

// Block tags in use across the core; each owner specifies its contents.
enum {
  BLOCK_TAG_FREE = 0,
  BLOCK_TAG_BASEHEAD = 1,
  BLOCK_TAG_BTREENODE = 2,
  BLOCK_TAG_RECORD = 3,
  BLOCK_TAG_FIELD = 4,
  BLOCK_TAG_FIELDENV = 5,
  BLOCK_TAG_LONGVALUE = 7,
  BLOCK_TAG_BTREEHEAD = 8,
  BLOCK_TAG_ODBCINFO = 9,
  BLOCK_TAG_BASEENV = 10
};

// Smallest capacity of a new block, and the most slack an in-place rewrite
// that shrinks a block may leave.
enum { BLOCK_MIN_CAPACITY = 32, BLOCK_MAX_SHRINK_SLACK = 224 };

// A file opened with a share mode that keeps other writers out (exclusive,
// deny-write, deny-read) gets a page cache (blockcache.h) of the size set in
// the library's profile: reads are served from it and changes written back
// at Flush, WriteBack, Close and when a changed page must make room. Any
// other open reads and writes the file directly, so that what another
// handle writes is seen at once.
//
// Positions and lengths are 32-bit. The block operations do not catch the
// platform's CFileException: a failed seek, read or write reaches the caller
// (the index and base code, which turn it into their own results), except in
// the neighbour probes of FreeBlock. A block that would end past 4 GB is
// refused with CFileException::diskFull.
class CBlockFile : public CFile {
  DECLARE_DYNAMIC(CBlockFile)
 public:
  CBlockFile();  // closed, no free-space index
  ~CBlockFile() override;  // Close, never throws

  // Closes a handle still held (ignoring errors) and opens like CFile::Open.
  BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;
  // Closes the handle when open and detaches the free-space index (the index
  // object itself stays alive; its owner deletes it).
  void Close() override;
  void SetFilePath(const char* newName) override;
  // Without a cache these are CFile's; with one they work on the cache.
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override;
  ULONGLONG GetLength() const override;
  // Writes everything back, then cuts or grows the file.
  void SetLength(ULONGLONG newLength) override;
  // Writes everything back and syncs the file.
  void Flush() override;
  // Writes back what it can (ignoring errors) and closes.
  void Abort() override;
  UINT ReadAt(ULONGLONG position, void* buffer, UINT count);
  // ReadAt for a caller that reads up to `extent` bytes from `position`
  // next: a cache miss brings those pages in with one call.
  UINT ReadAhead(ULONGLONG position, void* buffer, UINT count, UINT extent);
  // The `count` bytes at `position` in place in the cache, when the file
  // has one and they lie within one of its pages (see CBlockCache::Peek);
  // else null, and the caller reads them. Valid until the next call on the
  // file.
  const BYTE* PeekAt(ULONGLONG position, UINT count, UINT extent = 0) {
    return m_pCache ? PeekCached(position, count, extent) : nullptr;
  }
  // ReadAt for bytes this handle reads once and soon forgets (see
  // CBlockCache::ReadOnce): a full cache does not keep the pages it reads.
  UINT ReadOnce(ULONGLONG position, void* buffer, UINT count);
  // With a cache: the page at `position` counts as just used when it is
  // cached; `ForgetPast` lets a full cache drop the unchanged pages that
  // start inside the range (see CBlockCache::Forget). Nothing without a
  // cache.
  void KeepAt(ULONGLONG position) {
    if (m_pCache) KeepCached(position);
  }
  void ForgetPast(ULONGLONG position, UINT count) {
    if (m_pCache) ForgetCached(position, count);
  }
  void WriteAt(ULONGLONG position, const void* buffer, UINT count);
  // Writes the cached changes to the file (no sync); nothing without a
  // cache. A CFileException reaches the caller, the changes stay cached.
  void WriteBack();
  // A cache of this file's own (or of its own batch): what this handle read
  // stays true while it alone writes. False during a shared batch, which
  // other handles write too.
  BOOL IsCached() const { return m_pCache != nullptr && !m_bSharedBatch; }
  // One change of an uncached file as a whole: from BeginBatch to the
  // matching EndBatch its writes collect in a cache of the batch (reads see
  // them), and EndBatch writes them back inside the guard, so that a kill
  // leaves the file as it was, as it became, or showing the poison. Nests;
  // nothing on a cached file. EndBatch answers FALSE when the write-back
  // failed (the changes are dropped, the poison stays in the file). A batch
  // starts a new epoch: another handle may have written the file before.
  // The batch's cache is the file's own, or, for a file that joined a
  // shared batch, the share's: then every member reads and writes its pages
  // until it ends, and a member's batch begun meanwhile is part of it.
  // Without memory for the cache the change is written at once.
  void BeginBatch();
  BOOL EndBatch();
  // Joins `share` (null: leaves the one joined). Callers keep the members'
  // other use of the file apart (the database manager's gate); joining and
  // leaving are safe beside a batch another member runs.
  void ShareBatch(std::shared_ptr<CSharedBatch> share);
  bool InShare() const { return m_pShare != nullptr; }
  // Grows with every write, length change, open and close of this file
  // (and differs between files): what was read at one count is still what
  // the file holds while the count stays.
  ULONGLONG GetChangeCount() const { return m_nChanges; }
  // Epochs and tree counts for copies of B-tree nodes: the epoch changes at
  // every open, close, abort and length change (and differs between
  // files); within one, the count of the tree whose head is at `head` grows
  // with every write of one of its nodes (the trees count their own). A
  // node read at one epoch and count is still what the file holds while
  // both stay, whatever else is written meanwhile.
  ULONGLONG GetEpoch() const { return m_nEpoch; }
  ULONGLONG GetTreeChanges(DWORD head) const {
    for (const auto& tree : m_treeChanges)
      if (tree.first == head) return tree.second;
    return 0;
  }
  void CountTreeChange(DWORD head);

  // The owner's guard range (its header): `count` bytes at `position`
  // inside one 4 KB page, and what stands in them while changes reach the
  // file out of order or a rewrite spans pages. The owner's open check must
  // refuse a file showing the poison. Null removes the guard.
  void SetWriteGuard(DWORD position, const BYTE* poison, DWORD count);

  // Cache size of files opened from now on, in 4 KB pages; 0 turns caching
  // off. The default is the setting "[Storage] BlockCacheKB=" of the
  // library's profile (16384 when absent). Process-wide.
  static void SetCachePages(DWORD pages);
  static DWORD GetCachePages();

  // At the current position (the caller seeks to the block first): reads the
  // tag byte; FALSE when it is not `tag` or cannot be read (nothing further
  // read). Otherwise skips the slack byte and reads `count` bytes into
  // `buffer`; FALSE when the file ends before `count` bytes.
  BOOL ReadBlock(BYTE tag, void* buffer, DWORD count);
  // At the current position: skips the tag and slack bytes and writes
  // `count` bytes. The block keeps its tag and slack.
  void WriteData(const void* buffer, DWORD count);

  // A block for `length` data bytes: best fit from the free-space index when
  // one is attached, else appended. Writes `count` bytes of `data` (none when
  // `data` is null; never more than the capacity). Returns its position.
  DWORD NewBlock(BYTE tag, DWORD length, const void* data, DWORD count);
  // New data for the block at `position` whose data length was `oldLength`:
  // in place when it fits (the block keeps its tag), else the block is freed
  // and a new one made with `tag`. Position 0 means no block yet. Returns the
  // (possibly new) position.
  DWORD RewriteBlock(BYTE tag, const void* data, DWORD newLength, DWORD position, DWORD oldLength);
  // Turns the block at `position` (data length `length`) into a free block;
  // with a free-space index attached joins it with free neighbours (when the
  // index's switch says so) and files it there. Position 0 is ignored.
  void FreeBlock(DWORD position, DWORD length);

  // Where the next appended block starts: the index's end mark when an index
  // is attached (the file length while the mark is 0), else the file length.
  DWORD GetFileEnd();
  // With an index attached sets its end mark to `position`, or to the file
  // length when 0 is given; nothing without an index.
  void SetFileEnd(DWORD position);

  // The free-space index of this file, or null. Not owned.
  CSpaceBTree* m_pSpaceTree;

 private:
  DWORD FileLength32();
  const BYTE* PeekCached(ULONGLONG position, UINT count, UINT extent);
  void KeepCached(ULONGLONG position);
  void ForgetCached(ULONGLONG position, UINT count);
  // An in-place rewrite of block data: a write spanning pages goes inside
  // the guard, so that a kill leaves the old data, the new or the poison.
  // `lead` (may be null) goes just before the data.
  void WriteInPlace(ULONGLONG position, const BYTE* lead, UINT leadCount, const void* buffer, UINT count);
  void DropCache();
  bool BeginShared();
  BOOL EndShared();
  // With a cache: this member reads and writes the share's batch from its
  // current position on; null: the file again.
  void AttachShared(CBlockCache* cache);
  void LeaveShare();
  std::unique_lock<std::mutex> LockShare();  // the share's lock, or none

  CBlockCache* m_pCache;
  int m_nBatchDepth = 0;
  bool m_bBatchCache = false;   // m_pCache is a batch's
  bool m_bSharedBatch = false;  // ... and that batch the share's (not owned)
  enum { BEGAN_NONE, BEGAN_OWN, BEGAN_SHARED };
  char m_nBegan = BEGAN_NONE;  // what this file's outermost BeginBatch began
  std::shared_ptr<CSharedBatch> m_pShare;
  ULONGLONG m_nPosition;
  ULONGLONG m_nChanges;
  ULONGLONG m_nEpoch;
  std::vector<std::pair<DWORD, ULONGLONG>> m_treeChanges;
  void NewEpoch();
  bool m_bGuard;
  DWORD m_nGuardPos, m_nGuardLen;
  BYTE m_guardPoison[512];
  DWORD TakeSpace(DWORD& size);
  void WriteFreeMarks(DWORD position, DWORD size);
  BOOL ProbeFreeBefore(DWORD position, DWORD& start, DWORD& size);
  BOOL ProbeFreeAfter(DWORD position, DWORD& size);
};

// One batch at a time for the block files of one file whose owners share
// the file's trees and header and so must see each other's changes at once
// (the bases the database manager opens on one file). Made by the owner of
// the sharing (shared_ptr), joined with CBlockFile::ShareBatch.
class CSharedBatch {
 public:
  CSharedBatch() = default;
  ~CSharedBatch();
  CSharedBatch(const CSharedBatch&) = delete;
  CSharedBatch& operator=(const CSharedBatch&) = delete;
  // Whether a member's batch runs (for checks).
  bool IsRunning() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pCache != nullptr;
  }

 private:
  friend class CBlockFile;
  std::mutex m_lock;  // members, cache and descriptor
  std::vector<CBlockFile*> m_members;
  CBlockCache* m_pCache = nullptr;
  // A second descriptor of the file that began the batch: the write-back
  // does not depend on that member staying open.
  CFile m_io;
};
