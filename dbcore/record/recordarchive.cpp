// Archive forms of field descriptions, values, value holders, records and
// record batches: the form the database protocol carries and some tables of
// the database manager are stored in. Little-endian, no padding; a string
// is the archive's CString form (length BYTE < 255, else 0xFF and a WORD
// < 0xFFFE, else 0xFF 0xFFFF and a DWORD; then the bytes).
//
// Field description (CRDFieldInfo):
//   BYTE kind | string name | DWORD flags | WORD number | DWORD stored width
//   (-1: none) | DWORD width | BYTE decimals | environment (CDBEnv form)
// External content: DWORD length n | n bytes
// Value (CRDFieldContent::Serialize, then SerializeContent):
//   DWORD value number | WORD flags | LONG has external content (1 or 0) |
//   LONG code length n | n bytes of code text | external content (when
//   present) | DWORD content length L | DWORD file time (0: in memory) |
//   body (only when L > 0)
// Body: in memory, the L bytes; for a value in a temporary file, chunks of
//   BYTE marker | DWORD length c (c <= 1024) | c bytes
//   marker 0: more follow; 1: the last chunk; 255 (c = 0): the writer could
//   not read its file.
// Value holder: field description | LONG value count N (>= 1) | N values
// Record: WORD holder count K | DWORD record number | DWORD hit count |
//   LONG deleted mark | K holders (all, or only the modified ones)
// Record batch: DWORD count | each record with all its holders
//
// Reading checks every length and count before it allocates: a negative or
// oversized length, an unknown marker, a short temporary-file body, a
// failed writer or a body longer than announced raises the archive
// exception, and whatever was read so far is freed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/valuetemp.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/tempfile.h"

namespace {

// Caps on what one archive may announce.
const DWORD MAX_VALUE_BYTES = 0x40000000;  // an in-memory content or external text
const LONG MAX_CODE_BYTES = 0x100000;      // a code text
const LONG MAX_VALUES = 0x100000;          // values of one holder
const DWORD MAX_RECORDS = 0x100000;        // records of one batch
const DWORD CHUNK = 1024;                  // temporary-file body chunks
const BYTE MARK_MORE = 0, MARK_LAST = 1, MARK_FAILED = 255;

[[noreturn]] void Malformed() { AfxThrowArchiveException(CArchiveException::generic); }

// `length` bytes from the archive into a new Mem_Malloc block of length + 1
// (terminated). The bytes are read in pieces before the block is made, so
// a length the stream does not hold costs no more than the bytes it does.
char* ReadBlock(CArchive& ar, DWORD length) {
  std::vector<char> bytes;
  try {
    for (DWORD done = 0; done < length;) {
      const UINT piece = std::min<DWORD>(length - done, 65536);
      bytes.resize(static_cast<size_t>(done) + piece);
      if (ar.Read(bytes.data() + done, piece) != piece) AfxThrowArchiveException(CArchiveException::endOfFile);
      done += piece;
    }
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  char* block = static_cast<char*>(Mem_Malloc(static_cast<size_t>(length) + 1));
  if (block == nullptr) AfxThrowMemoryException();
  if (length > 0) memcpy(block, bytes.data(), length);
  return block;
}

// Runs `make`, turning the standard library's out-of-memory exception into
// the platform's, which callers of the archive forms expect.
template <class Make>
auto Allocate(Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

// Deletes a temporary file being filled unless it was completed.
class CTempBodyGuard {
 public:
  explicit CTempBodyGuard(const CString& path) : m_path(path), m_done(false) {}
  ~CTempBodyGuard() {
    if (!m_done) remove(m_path);
  }
  void Done() { m_done = true; }

 private:
  CString m_path;
  bool m_done;
};

}  // namespace

// ---- field description and external content ------------------------------------

void CRDFieldInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<BYTE>(m_cType) << m_strName << m_dwFlags << m_wNo << static_cast<DWORD>(m_nStoredWidth)
       << static_cast<DWORD>(m_nWidth) << m_cDecimal;
    m_env.Serialize(ar);
    return;
  }
  BYTE kind = 0;
  DWORD storedWidth = 0, width = 0;
  ar >> kind >> m_strName >> m_dwFlags >> m_wNo >> storedWidth >> width >> m_cDecimal;
  m_cType = static_cast<char>(kind);
  m_nStoredWidth = static_cast<LONG>(storedWidth);
  m_nWidth = static_cast<LONG>(width);
  m_env.Serialize(ar);
}

void CExternContent::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nLength;
    if (m_nLength > 0) ar.Write(m_pText, m_nLength);
    return;
  }
  Free();
  DWORD length = 0;
  ar >> length;
  if (length > MAX_VALUE_BYTES) Malformed();
  if (length == 0) return;
  m_pText = ReadBlock(ar, length);
  m_nLength = length;
}

// ---- values -----------------------------------------------------------------------

void CRDFieldContent::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    const LONG codeLength = m_pCodeText != nullptr ? static_cast<LONG>(strlen(m_pCodeText)) : 0;
    ar << m_nNo << m_wFlags << static_cast<LONG>(m_pExtern != nullptr ? 1 : 0) << codeLength;
    if (codeLength > 0) ar.Write(m_pCodeText, static_cast<UINT>(codeLength));
    if (m_pExtern != nullptr) m_pExtern->Serialize(ar);
    SerializeContent(ar);
    return;
  }
  FreeContent();
  LONG hasExtern = 0, codeLength = 0;
  ar >> m_nNo >> m_wFlags >> hasExtern >> codeLength;
  // A temporary file made here is this process's own; whether to keep it is
  // not the sender's business.
  m_wFlags &= static_cast<WORD>(~RDVALUE_KEEPTEMP);
  if (codeLength < 0 || codeLength > MAX_CODE_BYTES || (hasExtern != 0 && hasExtern != 1)) Malformed();
  if (codeLength > 0) m_pCodeText = ReadBlock(ar, static_cast<DWORD>(codeLength));
  if (hasExtern == 1) {
    m_pExtern = Allocate([] { return new CExternContent; });
    m_pExtern->Serialize(ar);
  }
  SerializeContent(ar);
}

void CRDFieldContent::SerializeContent(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nLength << m_dwFileTime;
    if (m_nLength == 0) return;
    if (!IsInFile()) {
      ar.Write(m_pData, m_nLength);
      return;
    }
    CFile file;
    if (!file.Open(m_pData, CFile::modeRead)) {
      ar << MARK_FAILED << static_cast<DWORD>(0);
      return;
    }
    // A file shorter than announced still ends with a last chunk; the
    // reader then finds the body short and refuses it.
    BYTE chunk[CHUNK];
    for (DWORD total = 0; total < m_nLength;) {
      UINT n = 0;
      try {
        n = file.Read(chunk, std::min(m_nLength - total, CHUNK));
      } catch (const CFileException&) {
        n = 0;
      }
      total += n;
      const BYTE marker = n == 0 || total >= m_nLength ? MARK_LAST : MARK_MORE;
      ar << marker << static_cast<DWORD>(n);
      if (n > 0) ar.Write(chunk, n);
      if (marker == MARK_LAST) break;
    }
    return;
  }
  FreeBuf();
  DWORD length = 0, fileTime = 0;
  ar >> length >> fileTime;
  if (length == 0) return;
  if (fileTime == 0) {
    if (length > MAX_VALUE_BYTES) Malformed();
    char* block = ReadBlock(ar, length);
    if (length + 1 < static_cast<DWORD>(RDVALUE_INLINE)) {
      memcpy(m_buf, block, length + 1);
      Mem_Free(block);
      block = m_buf;
    }
    m_pData = block;
    m_nLength = length;
    RebuildSlot();
    return;
  }
  CString path;
  if (!GetTempFilePath(path, RDVALUE_TEMPPREFIX)) AfxThrowFileException(CFileException::generic);
  CTempBodyGuard guard(path);
  CFile out;
  if (!out.Open(path, CFile::modeCreate | CFile::modeWrite)) AfxThrowFileException(CFileException::generic);
  BYTE chunk[CHUNK];
  DWORD total = 0;
  for (;;) {
    BYTE marker = 0;
    DWORD n = 0;
    ar >> marker >> n;
    if (marker == MARK_FAILED || (marker != MARK_MORE && marker != MARK_LAST)) Malformed();
    if (n > CHUNK || n > length - total) Malformed();
    if (n > 0) {
      if (ar.Read(chunk, n) != n) AfxThrowArchiveException(CArchiveException::endOfFile);
      out.Write(chunk, n);
      total += n;
    }
    if (marker == MARK_LAST) break;
  }
  if (total != length) Malformed();
  out.Close();
  if (!SetTempFile(path)) AfxThrowMemoryException();
  ValueTempFileAdopt(path);
  guard.Done();
  m_nLength = length;
}

// ---- holders, records, batches ------------------------------------------------------

void CRDField::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    m_info.Serialize(ar);
    LONG count = 0;
    for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) count++;
    ar << count;
    for (CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) value->Serialize(ar);
    return;
  }
  Free();
  m_info.Serialize(ar);
  LONG count = 0;
  ar >> count;
  if (count < 1 || count > MAX_VALUES) Malformed();
  m_value.Serialize(ar);
  CRDFieldContent* tail = &m_value;
  for (LONG i = 1; i < count; i++) {
    // Linked before it is read, so that a failed read frees it with the rest.
    tail->m_pNext = Allocate([&] { return new CRDFieldContent(&m_info); });
    tail = tail->m_pNext;
    tail->Serialize(ar);
    m_nValueCount++;
  }
}

void CRecBase::Serialize(CArchive& ar, DWORD flags) {
  if (ar.IsStoring()) {
    const bool all = (flags & REC_SERIALIZE_ALL) != 0;
    const WORD count = all ? m_nFieldCount : static_cast<WORD>(GetModifyFieldCount());
    ar << count << m_nRecNo << m_nHitNum << m_bDeleted;
    for (WORD i = 0; i < m_nFieldCount; i++)
      if (all || m_pFields[i].IsModify()) m_pFields[i].Serialize(ar);
    return;
  }
  Reset();
  WORD count = 0;
  ar >> count >> m_nRecNo >> m_nHitNum >> m_bDeleted;
  if (count == 0) return;
  // Holders are read one by one and make the layout only when all arrived.
  std::vector<std::unique_ptr<CRDField>> read;
  for (WORD i = 0; i < count; i++) {
    Allocate([&] {
      read.push_back(std::make_unique<CRDField>());
      return 0;
    });
    read.back()->Serialize(ar);
  }
  CRDField* holders = Allocate([&] { return new CRDField[count]; });
  for (WORD i = 0; i < count; i++) holders[i].Exchange(*read[i]);
  m_pFields = holders;
  m_nFieldCount = count;
}

void CMoreRecord::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    const DWORD count = std::min(m_nCount, m_nAllocated);
    ar << count;
    for (DWORD i = 0; i < count; i++) m_pRecords[i].Serialize(ar, REC_SERIALIZE_ALL);
    return;
  }
  DWORD count = 0;
  ar >> count;
  if (count == 0) return;
  if (count > MAX_RECORDS) Malformed();
  // The batch changes only once every record has arrived.
  std::vector<std::unique_ptr<CRecBase>> read;
  for (DWORD i = 0; i < count; i++) {
    Allocate([&] {
      read.push_back(std::make_unique<CRecBase>());
      return 0;
    });
    read.back()->Serialize(ar, REC_SERIALIZE_ALL);
  }
  if (!Malloc(count)) AfxThrowMemoryException();
  SetTrueCount(count);
  for (DWORD j = 0; j < count; j++) {
    CRecBase& record = m_pRecords[j];
    record.m_pBase = m_pBase;
    if (!m_bConvert) {
      record.TakeFrom(*read[j]);
      continue;
    }
    // Converted into the record's own layout (the base's, once laid out
    // for it); number, hit count and mark are the ones sent.
    record.FreeFields();
    record.Convert(read[j].get(), m_pConvertList);
    record.m_nRecNo = read[j]->m_nRecNo;
    record.m_nHitNum = read[j]->m_nHitNum;
    record.m_bDeleted = read[j]->m_bDeleted;
  }
}
