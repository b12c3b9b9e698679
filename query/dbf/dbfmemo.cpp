// The memo files of dBase and FoxPro tables (see dbfmemo.h).
#include "query/dbf/dbfmemo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbcore/storage/byteorder.h"
#include "dbcore/util/memory.h"

namespace {

// Stores and fetches memo texts in block-numbered files of two layouts, chosen by m_nLayout.
// Create or Open must succeed before texts can move; both set the block size and the next free
// block that the later calls compute with. Read turns a block number into a buffer, while Write
// either reuses the old memo's blocks or appends at the number from SafeNextFree and advances the
// header. m_ullSize caches the file length that bounds these steps and is refreshed when it may be
// stale. The private helpers let exceptions pass, so they must be called inside the try blocks of
// the public methods.
constexpr BYTE MEMO_END = 0x1A;
constexpr DWORD MEMO_AREA = 512;  // the first memo starts at this byte

DWORD LoadBE32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }
void StoreBE32(BYTE* p, DWORD v) {
  p[0] = BYTE(v >> 24);
  p[1] = BYTE(v >> 16);
  p[2] = BYTE(v >> 8);
  p[3] = BYTE(v);
}
}  // namespace

CDBFMemoFile::CDBFMemoFile() : m_ullSize(0), m_wBlockSize(512), m_dwNextFree(1), m_nLayout(DBFMEMO_TERMINATED), m_bReadOnly(0) {}

CDBFMemoFile::~CDBFMemoFile() { Close(); }

// The overhead is 8 bytes of prefix or 1 end byte. With 512-byte blocks a terminated text of 511
// bytes takes 1 block and one of 512 takes 2; with 64-byte blocks a prefixed text of 56 bytes
// takes 1 and one of 57 takes 2. The 64-bit sum keeps lengths near 4 GiB from wrapping.
ULONGLONG CDBFMemoFile::BlocksNeeded(DWORD length, WORD blockSize, int layout) {
  const ULONGLONG bs = blockSize ? blockSize : 512;
  const ULONGLONG bytes = ULONGLONG(length) + (layout == DBFMEMO_LENGTHPREFIXED ? 8 : 1);
  return (bytes + bs - 1) / bs;
}

// Block size 64 gives block 8 and 512 gives block 1. Larger blocks also give 1, since the division
// would yield 0, the number that means "no memo". The division relies on m_wBlockSize never being
// 0, which Create and Open ensure.
DWORD CDBFMemoFile::FirstBlock() const { return m_wBlockSize > MEMO_AREA ? 1 : MEMO_AREA / m_wBlockSize; }

int CDBFMemoFile::Create(const char* path, WORD blockSize, int layout) {
  Close();
  if (!path || !*path) return DBFMEMO_FILEERROR;
  m_wBlockSize = blockSize ? blockSize : 512;
  m_nLayout = layout;
  m_strPath = path;
  m_bReadOnly = 0;
  try {
    m_pFile = std::make_unique<CFile>();
    if (!m_pFile->Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone)) {
      m_pFile.reset();
      return DBFMEMO_FILEERROR;
    }
    m_dwNextFree = FirstBlock();
    // The size must be 0 before WriteHeader runs: that tells it the file is new, so it stores the
    // block size instead of reading back a header that does not exist.
    m_ullSize = 0;
    if (WriteHeader(m_dwNextFree) != DBFMEMO_OK) {
      Close();
      return DBFMEMO_FILEERROR;
    }
    m_pFile->Flush();
  } catch (...) {
    Close();
    return DBFMEMO_FILEERROR;
  }
  return DBFMEMO_OK;
}

int CDBFMemoFile::Open(const char* path, int layout, DWORD baseFlags) {
  Close();
  if (!path || !*path) return DBFMEMO_FILEERROR;
  m_nLayout = layout;
  m_strPath = path;
  m_bReadOnly = (baseFlags & 0x1) != 0;
  try {
    m_pFile = std::make_unique<CFile>();
    const UINT mode = (m_bReadOnly ? CFile::modeRead : CFile::modeReadWrite) | CFile::shareDenyNone;
    if (!m_pFile->Open(path, mode)) {
      m_pFile.reset();
      return DBFMEMO_FILEERROR;
    }
    DWORD next = 0;
    WORD size = 0;
    m_ullSize = m_pFile->GetLength();
    // A file shorter than the 8 header bytes fails here and is closed again, so a failed Open
    // leaves the object closed.
    if (ReadHeader(next, size) != DBFMEMO_OK) {
      Close();
      return DBFMEMO_FILEERROR;
    }
    m_wBlockSize = size ? size : 512;
    m_dwNextFree = next;
  } catch (...) {
    Close();
    return DBFMEMO_FILEERROR;
  }
  return DBFMEMO_OK;
}

void CDBFMemoFile::Close() {
  if (m_pFile) {
    try {
      m_pFile->Close();
    } catch (...) {
      // When closing throws, Abort releases the handle without throwing, so Close can be used in
      // the destructor and in catch blocks.
      m_pFile->Abort();
    }
    m_pFile.reset();
  }
}

int CDBFMemoFile::Flush() {
  if (!m_pFile) return DBFMEMO_FILEERROR;
  try {
    // A read-only file has nothing to write out, so the call succeeds without touching it.
    if (!m_bReadOnly) m_pFile->Flush();
  } catch (...) {
    return DBFMEMO_FILEERROR;
  }
  return DBFMEMO_OK;
}

int CDBFMemoFile::ReadHeader(DWORD& nextFree, WORD& blockSize) {
  BYTE head[8];
  if (m_pFile->ReadAt(0, head, 8) != 8) return DBFMEMO_FILEERROR;
  // Both numbers follow the layout's byte order: in the prefixed layout bytes 00 00 00 08 00 00 00
  // 40 mean next free block 8 and block size 64.
  if (m_nLayout == DBFMEMO_LENGTHPREFIXED) {
    nextFree = LoadBE32(head);
    blockSize = WORD(head[6] << 8 | head[7]);
  } else {
    nextFree = LoadLE32(head);
    blockSize = WORD(head[7] << 8 | head[6]);
  }
  return DBFMEMO_OK;
}

int CDBFMemoFile::WriteHeader(DWORD nextFree) {
  BYTE head[8] = {};
  if (m_nLayout == DBFMEMO_LENGTHPREFIXED) {
    // Bytes 4 to 7 of an existing header stay as they are.
    if (m_ullSize >= 8 && m_pFile->ReadAt(0, head, 8) != 8) return DBFMEMO_FILEERROR;
    // Only a new file gets the block size here, as `head` was not filled from disk.
    if (m_ullSize < 8) {
      head[6] = BYTE(m_wBlockSize >> 8);
      head[7] = BYTE(m_wBlockSize);
    }
    StoreBE32(head, nextFree);
  } else {
    StoreLE32(head, nextFree);
    head[6] = BYTE(m_wBlockSize);
    head[7] = BYTE(m_wBlockSize >> 8);
  }
  m_pFile->WriteAt(0, head, 8);
  m_ullSize = std::max<ULONGLONG>(m_ullSize, 8);
  return DBFMEMO_OK;
}

DWORD CDBFMemoFile::SafeNextFree(DWORD stored) {
  const ULONGLONG bs = m_wBlockSize;
  // Rounds the file length up to whole blocks: 600 bytes in 64-byte blocks count as 10. A stored 8
  // is then raised to 10, and a stored 12 is accepted, being within the window of about 1 MiB past
  // the end.
  const ULONGLONG fileBlocks = (m_ullSize + bs - 1) / bs;
  ULONGLONG next = std::max<ULONGLONG>(fileBlocks, FirstBlock());
  // A header naming a block far past the end (damage) would scatter the
  // file; one close behind the end is trusted.
  if (stored > next && ULONGLONG(stored) - next <= (1u << 20) / bs + 1) next = stored;
  // A number too big for 32 bits is capped, and Write then refuses it with DBFMEMO_TOOFAR, because
  // adding any block exceeds its limit.
  return next > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(next);
}

int CDBFMemoFile::TerminatedLength(DWORD block, DWORD& length) {
  const ULONGLONG start = ULONGLONG(block) * m_wBlockSize;
  if (start >= m_ullSize) m_ullSize = m_pFile->GetLength();
  if (start >= m_ullSize) return DBFMEMO_FILEERROR;
  // Scans eight blocks per read, so a short memo usually costs a single read.
  std::string chunk(size_t(m_wBlockSize) * 8, '\0');
  ULONGLONG at = start;
  bool refreshed = false;
  for (;;) {
    if (at >= m_ullSize) {
      // The end as last seen: the file may have grown since.
      if (refreshed) break;
      refreshed = true;
      m_ullSize = m_pFile->GetLength();
      continue;
    }
    const UINT want = UINT(std::min<ULONGLONG>(chunk.size(), m_ullSize - at));
    const UINT got = m_pFile->ReadAt(at, chunk.data(), want);
    if (got == 0) break;
    const void* end = memchr(chunk.data(), MEMO_END, got);
    if (end) {
      at += ULONGLONG(static_cast<const char*>(end) - chunk.data());
      break;
    }
    at += got;
  }
  if (at - start > 0xFFFFFFFEu) return DBFMEMO_FILEERROR;
  // The end byte itself is not counted.
  length = DWORD(at - start);
  return DBFMEMO_OK;
}

int CDBFMemoFile::Read(DWORD block, char*& text, DWORD& length) {
  if (block == 0) {
    length = 0;
    return DBFMEMO_OK;
  }
  if (!m_pFile) return DBFMEMO_FILEERROR;
  try {
    const ULONGLONG start = ULONGLONG(block) * m_wBlockSize;
    // The cached length is renewed only when the memo's first 8 bytes lie beyond it, which spares
    // a length query on most reads.
    if (start + 8 > m_ullSize) m_ullSize = m_pFile->GetLength();
    ULONGLONG size = m_ullSize;
    DWORD n = 0;
    ULONGLONG from = start;
    if (m_nLayout == DBFMEMO_LENGTHPREFIXED) {
      BYTE head[8];
      if (start + 8 > size || m_pFile->ReadAt(start, head, 8) != 8) return DBFMEMO_FILEERROR;
      n = LoadBE32(head + 4);
      from = start + 8;
      // The check on the prefix has shown that `from` is not past `size`, so the subtraction
      // cannot wrap. A length that seems too long may belong to a memo added since, hence the
      // second look before it is rejected.
      if (ULONGLONG(n) > size - from) size = m_ullSize = m_pFile->GetLength();
      // The highest length is refused because n + 1 would wrap to 0 where size_t has 32 bits.
      if (ULONGLONG(n) > size - from || n == 0xFFFFFFFFu) return DBFMEMO_FILEERROR;
    } else if (TerminatedLength(block, n) != DBFMEMO_OK) {
      return DBFMEMO_FILEERROR;
    }
    char* buffer = static_cast<char*>(Mem_Malloc(size_t(n) + 1));
    if (!buffer) return DBFMEMO_FILEERROR;
    ULONGLONG done = 0;
    // ReadAt may deliver less than asked, so the loop goes on until all n bytes are in. The
    // outputs are set after it, so a failed read leaves `text` and `length` as they were.
    while (done < n) {
      const UINT want = UINT(std::min<ULONGLONG>(n - done, 1u << 30));
      const UINT got = m_pFile->ReadAt(from + done, buffer + done, want);
      if (got == 0) {
        Mem_Free(buffer);
        return DBFMEMO_FILEERROR;
      }
      done += got;
    }
    buffer[n] = '\0';
    text = buffer;
    length = n;
  } catch (...) {
    return DBFMEMO_FILEERROR;
  }
  return DBFMEMO_OK;
}

int CDBFMemoFile::Write(DWORD& block, const char* text, DWORD length, DWORD maxBlock) {
  // Comes before the file checks, so clearing a memo works even on a closed or read-only file. The
  // old blocks are not given back.
  if (!text || length == 0) {
    block = 0;
    return DBFMEMO_OK;
  }
  if (!m_pFile || m_bReadOnly) return DBFMEMO_FILEERROR;
  const bool prefixed = m_nLayout == DBFMEMO_LENGTHPREFIXED;
  if (!prefixed && memchr(text, MEMO_END, length)) return DBFMEMO_BADBYTE;
  try {
    const ULONGLONG need = BlocksNeeded(length, m_wBlockSize, m_nLayout);
    const ULONGLONG bs = m_wBlockSize;
    const ULONGLONG size = m_ullSize = m_pFile->GetLength();
    DWORD next = m_dwNextFree;
    // Another object may have appended since, so the prefixed layout takes the next free block
    // from the file and not from the member. The terminated layout relies on its member and on the
    // file length just refreshed.
    if (prefixed) {
      WORD ignored;
      if (ReadHeader(next, ignored) != DBFMEMO_OK) return DBFMEMO_FILEERROR;
    }
    next = SafeNextFree(next);
    // The old memo's room is reused only while it lies whole inside the
    // file's memo area, so a damaged number can never reach another memo.
    bool reuse = false;
    // `need` has 64 bits, so the sum cannot wrap for a huge damaged block number.
    if (block >= FirstBlock() && block < next && block + need <= next) {
      const ULONGLONG start = ULONGLONG(block) * bs;
      if (prefixed) {
        BYTE head[8];
        if (start + 8 <= size && m_pFile->ReadAt(start, head, 8) == 8) {
          const DWORD old = LoadBE32(head + 4);
          reuse = start + 8 + old <= size && (ULONGLONG(old) + bs - 1) / bs >= need;
        }
      } else {
        DWORD old = 0;
        // The room is judged by the text now stored, plus its end byte. In 512-byte blocks an old
        // text of 511 bytes offers 1 block: enough for a new one of 100 bytes, not for one of 512.
        if (TerminatedLength(block, old) == DBFMEMO_OK) reuse = (ULONGLONG(old) + 1 + bs - 1) / bs >= need;
      }
    }
    DWORD at = block;
    if (!reuse) {
      // Must precede every write, since DBFMEMO_TOOFAR promises an unchanged file. A reused block
      // is not tested against `maxBlock`.
      if (next > maxBlock || ULONGLONG(next) + need > 0xFFFFFFFFu) return DBFMEMO_TOOFAR;
      at = next;
      // The header moves on before the text is written, so if the text then fails, blocks are left
      // unused but are not handed out twice.
      if (prefixed && WriteHeader(DWORD(next + need)) != DBFMEMO_OK) return DBFMEMO_FILEERROR;
    }
    const ULONGLONG start = ULONGLONG(at) * bs;
    if (prefixed) {
      BYTE head[8];
      StoreBE32(head, 1);
      StoreBE32(head + 4, length);
      m_pFile->WriteAt(start, head, 8);
      m_pFile->WriteAt(start + 8, text, length);
      m_ullSize = std::max<ULONGLONG>(m_ullSize, start + 8 + length);
    } else {
      // The copy lets the text and its end byte go out in one write.
      std::string bytes(text, length);
      bytes.push_back(char(MEMO_END));
      m_pFile->WriteAt(start, bytes.data(), UINT(bytes.size()));
      m_ullSize = std::max<ULONGLONG>(m_ullSize, start + bytes.size());
      if (!reuse) {
        m_dwNextFree = DWORD(next + need);
        if (WriteHeader(m_dwNextFree) != DBFMEMO_OK) return DBFMEMO_FILEERROR;
      }
    }
    // Set after the text is written; `block` likewise changes only on success, so after an error
    // the caller still holds the old number.
    if (prefixed && !reuse) m_dwNextFree = DWORD(next + need);
    // Writes go straight to the system (no buffer of ours to flush); the
    // table's flush syncs the file.
    block = at;
  } catch (...) {
    return DBFMEMO_FILEERROR;
  }
  return DBFMEMO_OK;
}
