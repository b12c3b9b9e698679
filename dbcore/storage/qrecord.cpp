// The record store of the native base: encoding a record into its tag-3
// block with long values in tag-7 blocks, decoding it into a record object,
// rewriting it after a change or a schema change, and freeing it (format in
// qentry.h). Every block is checked against its own bytes before it is
// read or freed, so a damaged file gives DBERROR_FILE and never leads a
// read past a buffer or a free of someone else's block.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dbcore/base/baseguard.h"
#include "dbcore/field/corekey.h"
#include "dbcore/field/des.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/util/compress.h"
#include "dbcore/util/litime.h"
#include "dbcore/util/memory.h"

namespace {

// Item-list fields keep every value as an item with its number and title.
bool IsItemListType(char type) { return type == 'R' || type == 15 || type == 'X'; }

const char* const TEXT_BADRECORD = "记录数据已损坏";
const char* const TEXT_TOOLONG = "记录太长,超过了65535字节";
const char* const TEXT_TOOMANY = "记录的字段值超过了255个";
const char* const TEXT_FIELDNO = "字段%s的编号超过255,其值不能保存";
const char* const TEXT_BADTIME = "字段%s的日期时间不正确";
const char* const TEXT_NOEXPAND = "不能解压缩字段%s的值";
const char* const TEXT_NODECRYPT = "不能解密字段%s的值";
const char* const TEXT_NOENCRYPT = "不能加密字段%s的值";

// Values up to this length are never compressed.
const DWORD COMPRESS_MIN = 32;
// The plain length a coded form may claim: LZARI codes at most 60 bytes per
// match, whose position alone costs more than 9 bits, so real values stay
// far below this many bytes per coded byte.
const DWORD EXPAND_RATIO = 1024;

// The entry flags of a value not used where it lies: one in another block,
// an item list, or one transformed when stored.
constexpr BYTE SLOW = QEF_ENTRY_LONG | QEF_ENTRY_ITEMS | QEF_ENTRY_ENCRYPT | QEF_ENTRY_COMPRESS | QEF_ENTRY_AUTOCODE |
                      QEF_ENTRY_USERCODE;

// The date and time patterns a stored text is read with, in order.
const char* const DATE_PATTERNS[] = {"%04d-%d-%d", "%04d/%d/%d", "%04d%02d%02d"};
const char* const TIME_PATTERNS[] = {"%04d-%d-%d %d:%d:%d", "%04d/%d/%d %d/%d/%d", "%04d%02d%02d %02d%02d%02d",
                                     "%04d-%d-%d",          "%04d/%d/%d",          "%04d%02d%02d"};

// Reads a date (and time) from `text` with the first pattern that yields
// all its numbers; false when none does or the result is no valid date.
bool ParseTime(const char* text, bool withTime, CLiTime& out) {
  if (!text || !*text) return false;
  int parts[6];
  const char* const* patterns = withTime ? TIME_PATTERNS : DATE_PATTERNS;
  const int count = withTime ? 6 : 3;
  for (int p = 0; p < count; ++p) {
    const int want = (withTime && p < 3) ? 6 : 3;
    for (int& part : parts) part = 0;
    if (sscanf(text, patterns[p], &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]) != want)
      continue;
    out = CLiTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    if (!out.IsValid() || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return false;
    return true;
  }
  return false;
}

// The text of a date in the form "YYYYMMDD", as CLiTime::Format writes it,
// for the usual dates (a year that is not negative); false for others.
bool UsualDateText(const CLiTime& time, char out[8]) {
  if (time.IsNull() || time.m_nYear < 0) return false;
  const int year = time.m_nYear % 10000, month = time.m_nMonth % 13, day = time.m_nDay % 32;
  out[0] = char('0' + year / 1000);
  out[1] = char('0' + year / 100 % 10);
  out[2] = char('0' + year / 10 % 10);
  out[3] = char('0' + year % 10);
  out[4] = char('0' + month / 10);
  out[5] = char('0' + month % 10);
  out[6] = char('0' + day / 10);
  out[7] = char('0' + day % 10);
  return true;
}

// A buffer of the shared heap that frees itself.
struct CHeapBlock {
  BYTE* p = nullptr;
  ~CHeapBlock() {
    if (p) Mem_Free(p);
  }
};

}  // namespace

// ---- blocks --------------------------------------------------------------------------

DBERROR CQBase::ReadRecordBlock(DWORD address, std::vector<BYTE>& buffer, QEF_RECORD_HEAD& head,
                                DWORD& capacity, const BYTE** inPlace) {
  // The head decides how far the block reaches; a miss in the cache brings
  // in the pages of a usual record with it.
  const DWORD GUESS = 1024;
  const DWORD LEAD = 2 + QEF_RECORD_HEADSIZE;
  BYTE copy[GUESS];
  UINT copied = 0;  // bytes of the block in `copy`, read from the file
  const BYTE* lead = address ? m_file.PeekAt(address, LEAD, GUESS) : nullptr;
  if (!lead && address) {
    if (m_file.IsCached()) {
      if (m_file.ReadAhead(address, copy, LEAD, GUESS) == LEAD) lead = copy;
    } else {
      // Read directly, a usual record comes whole with its lead: one call.
      copied = m_file.ReadAt(address, copy, GUESS);
      if (copied >= LEAD) lead = copy;
    }
  }
  if (!lead || lead[0] != BLOCK_TAG_RECORD) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  head.Decode(lead + 2);
  capacity = DWORD(head.wLength) + lead[1];
  const DWORD total = capacity + 3;  // both tags and the slack byte
  if (head.wLength < QEF_RECORD_HEADSIZE || ULONGLONG(address) + total > m_file.GetFileEnd()) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  BYTE tail = 0;
  const BYTE* block = copied >= total ? nullptr : m_file.PeekAt(address, total);
  if (inPlace && block && m_file.IsCached()) {
    // The payload is used where it lies in the cache.
    if (block[total - 1] != BLOCK_TAG_RECORD) {
      SetError(TEXT_BADRECORD);
      return DBERROR_FILE;
    }
    *inPlace = block + 2;
    return DBERROR_NULL;
  }
  buffer.resize(head.wLength);
  if (inPlace) *inPlace = buffer.data();
  if (copied >= total) {
    memcpy(buffer.data(), copy + 2, head.wLength);
    tail = copy[total - 1];
  } else if (block) {
    memcpy(buffer.data(), block + 2, head.wLength);
    tail = block[total - 1];
  } else if (m_file.ReadAt(ULONGLONG(address) + 2, buffer.data(), head.wLength) != head.wLength ||
             m_file.ReadAt(ULONGLONG(address) + total - 1, &tail, 1) != 1) {
    tail = 0;
  }
  if (tail != BLOCK_TAG_RECORD) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

// Decodes the entries of a record payload of `size` bytes; false when one
// does not lie inside the payload. `plain` tells whether every entry is an
// inline value without transformation (one whose value is used where it
// lies).
static bool DecodeEntries(const BYTE* payload, DWORD size, const QEF_RECORD_HEAD& head,
                          std::vector<QEF_RDFIELD_HEAD>& entries, bool& plain) {
  entries.resize(head.cCount);
  DWORD at = QEF_RECORD_HEADSIZE;
  BYTE flags = 0;
  for (QEF_RDFIELD_HEAD& entry : entries) {
    const DWORD used = QefDecodeEntry(payload + at, size - at, false, entry);
    if (used == 0) {
      entries.clear();
      return false;
    }
    flags |= entry.cFlags;
    at += used;
  }
  plain = (flags & SLOW) == 0;
  return true;
}

DBERROR CQBase::ReadRecordEntries(DWORD address, std::vector<BYTE>& payload, QEF_RECORD_HEAD& head,
                                  std::vector<QEF_RDFIELD_HEAD>& entries) {
  DWORD capacity = 0;
  const DBERROR r = ReadRecordBlock(address, payload, head, capacity);
  if (r != DBERROR_NULL) return r;
  bool plain = false;
  if (!DecodeEntries(payload.data(), DWORD(payload.size()), head, entries, plain)) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

bool CQBase::ReadEntryValue(const QEF_RDFIELD_HEAD& entry, std::vector<BYTE>& bytes) {
  if (!entry.IsLong()) {
    bytes.assign(entry.pValue, entry.pValue + entry.dwLength);
    return true;
  }
  if (!IsBlockAt(entry.dwAddress, BLOCK_TAG_LONGVALUE, entry.dwLength)) return false;
  bytes.resize(entry.dwLength);
  return m_file.ReadAt(ULONGLONG(entry.dwAddress) + 2, bytes.data(), entry.dwLength) == entry.dwLength;
}

DBERROR CQBase::ReadStoredValue(const QEF_RDFIELD_HEAD& entry, CFieldBase* field, std::vector<BYTE>& bytes) {
  if (!ReadEntryValue(entry, bytes)) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  if (!(entry.cFlags & (QEF_ENTRY_ENCRYPT | QEF_ENTRY_COMPRESS))) return DBERROR_NULL;
  if (!field) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  if (entry.cFlags & QEF_ENTRY_ENCRYPT) {
    // Cipher bytes are never handed out as the value.
    const char* password = field->GetPassword();
    CString text;
    text.Format(TEXT_NODECRYPT, field->GetName());
    if (!password || !*password) {
      SetError(text);
      return DBERROR_ENCRYPT;
    }
    DWORD length = DWORD(bytes.size());
    CHeapBlock plain;
    plain.p = DeEnCrypt(password, bytes.data(), length, 0);
    if (!plain.p) {
      SetError(text);
      return DBERROR_FILE;
    }
    bytes.assign(plain.p, plain.p + length);
  }
  if (entry.cFlags & QEF_ENTRY_COMPRESS) {
    const DWORD coded = DWORD(bytes.size());
    const ULONGLONG bound = std::max<ULONGLONG>(0x10000, ULONGLONG(coded) * EXPAND_RATIO);
    CCompress coder;
    if (!coder.Expand(bytes.data(), coded, DWORD(std::min<ULONGLONG>(bound, COMPRESS_MAX_PLAIN)))) {
      CString text;
      text.Format(TEXT_NOEXPAND, field->GetName());
      SetError(text);
      return DBERROR_FILE;
    }
    DWORD length = 0;
    CHeapBlock plain;
    plain.p = coder.DetachPlain(&length);
    bytes.assign(plain.p, plain.p + length);
  }
  return DBERROR_NULL;
}

bool CQBase::ReadExternRDFieldHead(const QEF_RDFIELD_HEAD& entry, std::vector<BYTE>& list,
                                   std::vector<QEF_RDFIELD_HEAD>& items, DBERROR* code) {
  items.clear();
  // The list as a whole carries the field's compression and cipher.
  const DBERROR r = ReadStoredValue(entry, GetFieldByNo(WORD(entry.dwNo)), list);
  if (code) *code = r;
  if (r != DBERROR_NULL) return false;
  if (code) *code = DBERROR_FILE;
  DWORD at = 0;
  while (at < list.size()) {
    QEF_RDFIELD_HEAD item;
    const DWORD used = QefDecodeEntry(list.data() + at, DWORD(list.size()) - at, true, item);
    if (used == 0) return false;
    items.push_back(item);
    at += used;
  }
  if (code) *code = DBERROR_NULL;
  return true;
}

void CQBase::DeleteExternBlock(const QEF_RDFIELD_HEAD& entry) {
  if (entry.IsItems()) {
    std::vector<BYTE> list;
    std::vector<QEF_RDFIELD_HEAD> items;
    if (ReadExternRDFieldHead(entry, list, items))
      for (const QEF_RDFIELD_HEAD& item : items)
        if (item.IsLong() && IsBlockAt(item.dwAddress, BLOCK_TAG_LONGVALUE, item.dwLength))
          m_file.FreeBlock(item.dwAddress, item.dwLength);
  }
  if (entry.IsLong() && IsBlockAt(entry.dwAddress, BLOCK_TAG_LONGVALUE, entry.dwLength))
    m_file.FreeBlock(entry.dwAddress, entry.dwLength);
}

void CQBase::ListExternBlocks(const QEF_RDFIELD_HEAD& entry, std::vector<DWORD>& blocks) {
  if (entry.IsItems()) {
    std::vector<BYTE> list;
    std::vector<QEF_RDFIELD_HEAD> items;
    if (ReadExternRDFieldHead(entry, list, items))
      for (const QEF_RDFIELD_HEAD& item : items)
        if (item.IsLong()) blocks.insert(blocks.end(), {item.dwAddress, item.dwLength});
  }
  if (entry.IsLong()) blocks.insert(blocks.end(), {entry.dwAddress, entry.dwLength});
}

void CQBase::FreeWritten(std::vector<DWORD>& blocks) {
  try {
    for (size_t i = 0; i + 1 < blocks.size(); i += 2)
      if (IsBlockAt(blocks[i], BLOCK_TAG_LONGVALUE, blocks[i + 1])) m_file.FreeBlock(blocks[i], blocks[i + 1]);
  } catch (...) {
    // A block that cannot be freed only stays unused.
  }
  blocks.clear();
}

// ---- encoding --------------------------------------------------------------------------

DBERROR CQBase::WriteToBuf(std::vector<BYTE>& out, const BYTE* value, DWORD length, CRDFieldContent* content,
                           CFieldBase* field, bool wide, BYTE extraFlags, std::vector<DWORD>& written) {
  if (length == 0) return DBERROR_NULL;
  BYTE flags = extraFlags;
  // The plain length decides the long-value block, which then holds the
  // transformed bytes.
  const bool isLong = length > (wide ? QEF_ITEM_INLINE_MAX : QEF_INLINE_MAX);
  CHeapBlock coded, enciphered;
  // The usual field (no list, code, compression or cipher) has no flag to
  // work out.
  const DWORD transforming = FIELD_FLAG_CODE | FIELD_FLAG_AUTOCODE | FIELD_FLAG_COMPRESS | FIELD_FLAG_ENCRYPT;
  if (!wide && ((field->GetFlags() & transforming) || IsItemListType(field->GetType()))) {
    if (IsItemListType(field->GetType())) flags |= QEF_ENTRY_ITEMS;
    if (field->Code())
      flags |= QEF_ENTRY_USERCODE;
    else if (field->AutoCode())
      flags |= QEF_ENTRY_AUTOCODE;
    // Compression is the inner layer; a value it would not shorten stays
    // plain and unflagged.
    if (field->Compress() && length > COMPRESS_MIN) {
      CCompress coder;
      if (coder.Compress(value, length)) {
        DWORD n = 0;
        coded.p = coder.DetachCoded(&n);
        flags |= QEF_ENTRY_COMPRESS;
        value = coded.p;
        length = n;
      }
    }
    // A field with a password never stores its values in the clear: a
    // value that cannot be enciphered is not written.
    const char* password = field->Encrypt() ? field->GetPassword() : nullptr;
    if (password && *password) {
      DWORD n = length;
      enciphered.p = DeEnCrypt(password, value, n, 1);
      if (!enciphered.p) {
        CString text;
        text.Format(TEXT_NOENCRYPT, field->GetName());
        SetError(text);
        return DBERROR_ENCRYPT;
      }
      flags |= QEF_ENTRY_ENCRYPT;
      value = enciphered.p;
      length = n;
    }
  }
  if (isLong) flags |= QEF_ENTRY_LONG;
  DWORD address = 0;
  if (isLong) {
    address = m_file.NewBlock(BLOCK_TAG_LONGVALUE, length, value, length);
    if (address == 0) return FormError(DBERROR_FILE);
    written.insert(written.end(), {address, length});
  }
  if (!wide && !(flags & QEF_ENTRY_LONG)) {
    // A narrow inline entry: its head, then the value, added to the end.
    BYTE head[6];
    const DWORD headSize = QefEncodeNarrowHead(head, flags, field->GetNo(), length);
    out.insert(out.end(), head, head + headSize);
    out.insert(out.end(), value, value + length);
    return DBERROR_NULL;
  }
  const char* title = wide && content ? content->GetTitle() : nullptr;
  const DWORD titleLength = title ? content->GetTitleLen() : 0;
  if (titleLength > 0xFFFF) return FormError(DBERROR_FIELDWIDTH);
  const size_t at = out.size();
  out.resize(at + QefEntrySize(wide, length, isLong, WORD(titleLength)));
  QefEncodeEntry(out.data() + at, wide, flags, wide ? content->GetNo() : field->GetNo(), length, value, address,
                 reinterpret_cast<const BYTE*>(title), WORD(titleLength));
  return DBERROR_NULL;
}

// The text a single-item field stores (see the format rules of the native
// base): the value's text, its code for coded fields, the time in the
// field's form, or the joined values.
static DBERROR StoredText(CQBase& base, CFieldBase* field, CRDField* holder, CString& text, bool& refused) {
  refused = false;
  CRDFieldContent* first = holder->GetFirstValue();
  const char type = field->GetType();
  const bool multi = field->MultiValue() && holder->GetValueCount() > 1;
  if (!multi && (type == 'D' || type == 'T')) {
    if (!first || first->IsNull()) return DBERROR_NULL;
    CLiTime time = first->AsTime();
    if (time.IsNull() && !ParseTime(first->AsString(), type == 'T', time)) {
      refused = true;
      return DBERROR_NULL;
    }
    const char* form = holder->Info().TimeForm();
    time.Format(form ? form : (type == 'D' ? "YYYYMMDD" : "YYYYMMDDHHmmSS"), text);
    return DBERROR_NULL;
  }
  if (!multi && (type == 'C' || type == 'L' || type == 'A' || type == 'N' || type == 'F')) {
    if (!first || first->IsNull()) return DBERROR_NULL;
    if (field->AutoCode() || (field->Code() && !base.ShowCode())) {
      base.CodeText(field, first, text);
    } else {
      text = CString(first->AsString(), int(first->GetLength()));
    }
    return DBERROR_NULL;
  }
  if (!multi) {
    if (first && !first->IsNull() && first->AsString()) text = CString(first->AsString(), int(first->GetLength()));
    return DBERROR_NULL;
  }
  const char* joined = holder->GetMultiValueBuf();
  text = joined ? joined : "";
  return DBERROR_NULL;
}

DBERROR CQBase::FillRdFieldBuf(CRDField* holder, std::vector<BYTE>& out, DWORD& entries,
                               const QEF_RDFIELD_HEAD* old, std::vector<DWORD>* freeLater,
                               std::vector<DWORD>& written, CFieldBase* known) {
  CFieldBase* field =
      known && known->GetNo() == holder->Info().m_wNo ? known : GetFieldByNo(holder->Info().m_wNo);
  if (!field) return DBERROR_NULL;
  auto freeIfLong = [&](const QEF_RDFIELD_HEAD& e) {
    if (e.IsLong() && freeLater) {
      freeLater->push_back(e.dwAddress);
      freeLater->push_back(e.dwLength);
    }
  };
  auto checkNumber = [&]() -> DBERROR {
    if (field->GetNo() <= QEF_MAX_FIELDNO) return DBERROR_NULL;
    CString text;
    text.Format(TEXT_FIELDNO, field->GetName());
    SetError(text);
    return DBERROR_FIELDWIDTH;
  };

  if (IsItemListType(field->GetType())) {
    std::vector<BYTE> oldList;
    std::vector<QEF_RDFIELD_HEAD> oldItems;
    if (old && old->IsItems() && !ReadExternRDFieldHead(*old, oldList, oldItems)) {
      SetError(TEXT_BADRECORD);
      return DBERROR_FILE;
    }
    std::vector<bool> reused(oldItems.size(), false);
    std::vector<BYTE> items;
    for (CRDFieldContent* value = holder->GetFirstValue(); value; value = value->Next()) {
      int match = -1;
      for (size_t i = 0; i < oldItems.size() && match < 0; ++i)
        if (!reused[i] && oldItems[i].dwNo == value->GetNo()) match = int(i);
      if (match >= 0 && (!value->IsModify() || !value->IsLoad())) {
        // Unchanged or never loaded: the stored item stays, with the title
        // the value object has now.
        const QEF_RDFIELD_HEAD& item = oldItems[match];
        reused[match] = true;
        const char* title = value->GetTitle();
        const DWORD titleLength = title ? value->GetTitleLen() : 0;
        if (titleLength > 0xFFFF) return FormError(DBERROR_FIELDWIDTH);
        const size_t at = items.size();
        items.resize(at + QefEntrySize(true, item.dwLength, item.IsLong(), WORD(titleLength)));
        QefEncodeEntry(items.data() + at, true, item.cFlags, item.dwNo, item.dwLength, item.pValue, item.dwAddress,
                       reinterpret_cast<const BYTE*>(title), WORD(titleLength));
        continue;
      }
      if (value->IsInFile() && !value->LoadToMem()) return FormError(DBERROR_FILE);
      DBERROR r = WriteToBuf(items, reinterpret_cast<const BYTE*>(value->AsString()), value->GetLength(), value,
                             field, true, 0, written);
      if (r != DBERROR_NULL) return r;
    }
    for (size_t i = 0; i < oldItems.size(); ++i)
      if (!reused[i]) freeIfLong(oldItems[i]);
    if (old) freeIfLong(*old);  // the list itself is written anew
    if (items.empty()) return DBERROR_NULL;
    if (DBERROR r = checkNumber(); r != DBERROR_NULL) return r;
    DBERROR r = WriteToBuf(out, items.data(), DWORD(items.size()), nullptr, field, false, 0, written);
    if (r == DBERROR_NULL) ++entries;
    return r;
  }

  if (old && !holder->IsModify()) {
    const size_t at = out.size();
    out.resize(at + old->dwEntryLength);
    QefCopyEntry(out.data() + at, *old, false);
    ++entries;
    return DBERROR_NULL;
  }
  if (old) freeIfLong(*old);
  // A single plain value is stored as its own text (what StoredText would
  // copy out).
  const char type = field->GetType();
  const CRDFieldContent* first = holder->GetFirstValue();
  const bool coded = (type == 'C' || type == 'L' || type == 'A' || type == 'N' || type == 'F') &&
                     (field->AutoCode() || (field->Code() && !ShowCode()));
  if (!(field->MultiValue() && holder->GetValueCount() > 1) && type != 'D' && type != 'T' && first &&
      !first->IsNull() && first->AsString() && !coded) {
    if (first->GetLength() == 0) return DBERROR_NULL;
    if (DBERROR r = checkNumber(); r != DBERROR_NULL) return r;
    DBERROR r = WriteToBuf(out, reinterpret_cast<const BYTE*>(first->AsString()), first->GetLength(),
                           holder->GetFirstValue(), field, false, 0, written);
    if (r == DBERROR_NULL) ++entries;
    return r;
  }
  if (type == 'D' && !(field->MultiValue() && holder->GetValueCount() > 1) && first && !first->IsNull()) {
    // A date in the usual form is written without the general formatter.
    CLiTime time;
    first->GetTime(&time);
    const char* form = holder->Info().TimeForm();
    char date[8];
    if ((!form || strcmp(form, "YYYYMMDD") == 0) && UsualDateText(time, date)) {
      if (DBERROR r = checkNumber(); r != DBERROR_NULL) return r;
      DBERROR r = WriteToBuf(out, reinterpret_cast<const BYTE*>(date), sizeof date, holder->GetFirstValue(), field,
                             false, 0, written);
      if (r == DBERROR_NULL) ++entries;
      return r;
    }
  }
  CString text;
  bool refused = false;
  StoredText(*this, field, holder, text, refused);
  if (refused) {
    CString message;
    message.Format(TEXT_BADTIME, field->GetName());
    SetError(message);
    return DBERROR_CONTENT;
  }
  if (text.IsEmpty()) return DBERROR_NULL;
  if (DBERROR r = checkNumber(); r != DBERROR_NULL) return r;
  DBERROR r = WriteToBuf(out, reinterpret_cast<const BYTE*>(static_cast<const char*>(text)), DWORD(text.GetLength()),
                         holder->GetFirstValue(), field, false, 0, written);
  if (r == DBERROR_NULL) ++entries;
  return r;
}

// Encodes the whole record. `old` holds the stored entries when rewriting;
// long-value blocks that the new record no longer uses are added to
// `freeLater` (address, length pairs) and freed only after the write.
DBERROR CQBase::EncodeRecord(CRecBase* record, const std::vector<QEF_RDFIELD_HEAD>* old,
                             std::vector<BYTE>& payload, std::vector<DWORD>& freeLater,
                             std::vector<DWORD>& written) {
  // Room for the usual record at once, not growth entry by entry.
  payload.reserve(1024);
  payload.assign(QEF_RECORD_HEADSIZE, 0);
  DWORD entries = 0;
  std::vector<bool> used(old ? old->size() : 0, false);
  // Holders come in the order of the base's fields: the next field is tried
  // first.
  POSITION nextField = m_listField.GetHeadPosition();
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField* holder = (*record)[i];
    if (!holder) continue;
    CFieldBase* field = NextFieldIf(nextField, holder->Info().m_wNo);
    const QEF_RDFIELD_HEAD* previous = nullptr;
    if (old)
      for (size_t k = 0; k < old->size() && !previous; ++k)
        if (!used[k] && (*old)[k].dwNo == holder->Info().m_wNo) {
          used[k] = true;
          previous = &(*old)[k];
        }
    DBERROR r = FillRdFieldBuf(holder, payload, entries, previous, &freeLater, written, field);
    if (r != DBERROR_NULL) return r;
  }
  if (old) {
    for (size_t k = 0; k < old->size(); ++k) {
      if (used[k]) continue;
      const QEF_RDFIELD_HEAD& entry = (*old)[k];
      if (IsValidFieldNo(WORD(entry.dwNo))) {
        const size_t at = payload.size();
        payload.resize(at + entry.dwEntryLength);
        QefCopyEntry(payload.data() + at, entry, false);
        ++entries;
      } else {
        // A field that left the schema leaves the record, and its blocks go.
        ListExternBlocks(entry, freeLater);
      }
    }
  }
  if (payload.size() > QEF_RECORD_MAXLEN) {
    SetError(TEXT_TOOLONG);
    return DBERROR_FIELDWIDTH;
  }
  if (entries > QEF_RECORD_MAXENTRIES) {
    SetError(TEXT_TOOMANY);
    return DBERROR_FIELDWIDTH;
  }
  QEF_RECORD_HEAD head{WORD(payload.size()), BYTE(entries)};
  head.Encode(payload.data());
  return DBERROR_NULL;
}

// ---- the storage hooks ------------------------------------------------------------------

DBERROR CQBase::AppendRecord(CRecBase* record, DWORD& address, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (!record) return FormError(DBERROR_UNKNOWN);
  std::vector<DWORD> written;
  DBERROR result = Guarded([&] {
    BeginChange();
    std::vector<BYTE> payload;
    std::vector<DWORD> unused;
    DBERROR r = EncodeRecord(record, nullptr, payload, unused, written);
    if (r != DBERROR_NULL) return r;
    address = m_file.NewBlock(BLOCK_TAG_RECORD, DWORD(payload.size()), payload.data(), DWORD(payload.size()));
    if (address == 0) return FormError(DBERROR_FILE);
    if (payload.size() > m_pHead->dwMaxRecSize) m_pHead->dwMaxRecSize = DWORD(payload.size());
    written.clear();
    return DBERROR_NULL;
  });
  FreeWritten(written);
  return result;
}

DBERROR CQBase::ReadRecord(DWORD address, CRecBase* record, DWORD flags) {
  if (!record) return FormError(DBERROR_UNKNOWN);
  // Under REC_LOAD_OVER the holders still hold the record read before: a
  // holder is emptied (as the load's FreeFields would) before the first
  // value that does not take the quick way, and every holder no entry
  // filled is emptied at the end, also after a failure.
  const bool over = (flags & REC_LOAD_OVER) != 0;
  flags &= ~REC_LOAD_OVER;
  const int holders = record->GetFieldCount();
  CRDField* const firstHolder = holders > 0 ? (*record)[0] : nullptr;
  std::vector<char> ownFilled;
  std::vector<char>& filled = m_bReading ? ownFilled : m_readFilled;
  if (over) filled.assign(size_t(holders), 0);
  auto empty = [&](CRDField* holder) {
    holder->SetNull();
    holder->GetFirstValue()->SetModify(0);
  };
  const DBERROR result = Guarded([&] {
    // The buffers of the last read are reused; a read inside a read (a code
    // table of this base) takes its own.
    std::vector<BYTE> ownPayload;
    std::vector<QEF_RDFIELD_HEAD> ownEntries;
    const bool nested = m_bReading;
    std::vector<BYTE>& payload = nested ? ownPayload : m_readPayload;
    std::vector<QEF_RDFIELD_HEAD>& entries = nested ? ownEntries : m_readEntries;
    struct CReading {
      bool& flag;
      const bool was;
      ~CReading() { flag = was; }
    } reading{m_bReading, nested};
    m_bReading = true;
    QEF_RECORD_HEAD head;
    DWORD capacity = 0;
    const BYTE* bytes = nullptr;
    DBERROR r = ReadRecordBlock(address, payload, head, capacity, &bytes);
    if (r != DBERROR_NULL) return r;
    bool plain = false;
    if (!DecodeEntries(bytes, head.wLength, head, entries, plain)) {
      SetError(TEXT_BADRECORD);
      return DBERROR_FILE;
    }
    if (!plain && bytes != payload.data()) {
      // Values read from other blocks may push the record's page out of the
      // cache: such a record is read from a copy.
      payload.assign(bytes, bytes + head.wLength);
      const BYTE* const from = bytes;
      const BYTE* const to = payload.data();
      auto move = [&](const BYTE*& p) {
        if (p) p = to + (p - from);
      };
      for (QEF_RDFIELD_HEAD& entry : entries) {
        move(entry.pEntry);
        move(entry.pValue);
        move(entry.pTitle);
      }
    }
    // Entries are stored in the order of the record's holders, which is the
    // order of the base's fields: the next holder and field are tried first
    // (checked by number), the lists are searched only when they miss.
    int nextHolder = 0;
    POSITION nextField = m_listField.GetHeadPosition();
    for (const QEF_RDFIELD_HEAD& entry : entries) {
      const WORD no = WORD(entry.dwNo);
      CRDField* holder = nextHolder < holders ? firstHolder + nextHolder : nullptr;
      if (holder && holder->Info().m_wNo == no)
        ++nextHolder;
      else
        holder = record->GetByNo(no);
      if (!holder) continue;
      CFieldBase* field = NextFieldIf(nextField, no);
      if (over) {
        char& done = filled[size_t(holder - firstHolder)];
        // A plain inline value of a known field, kept as it is stored.
        if (field && !(entry.cFlags & SLOW) && entry.dwLength > 0 &&
            holder->TakeStored(reinterpret_cast<const char*>(entry.pValue), entry.dwLength)) {
          done = 1;
          continue;
        }
        if (!done) empty(holder);
        done = 1;
      }
      r = GetRealFieldValue(holder, entry, flags, field);
      if (r != DBERROR_NULL) return r;
    }
    return DBERROR_NULL;
  });
  if (over)
    for (int i = 0; i < holders; ++i)
      if (!filled[size_t(i)]) empty(firstHolder + i);
  return result;
}

DBERROR CQBase::GetRealFieldValue(CRDField* holder, const QEF_RDFIELD_HEAD& entry, DWORD flags, CFieldBase* known) {
  if (!known && !IsValidFieldNo(WORD(entry.dwNo))) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  if (entry.dwLength == 0) return DBERROR_NULL;
  if (!entry.IsItems()) return GetOneFieldValue(holder, holder->GetFirstValue(), entry, flags, false, known);
  std::vector<BYTE> list;
  std::vector<QEF_RDFIELD_HEAD> items;
  DBERROR code = DBERROR_NULL;
  if (!ReadExternRDFieldHead(entry, list, items, &code)) {
    if (code == DBERROR_FILE) SetError(TEXT_BADRECORD);
    return code;
  }
  for (const QEF_RDFIELD_HEAD& item : items) {
    if (flags & REC_LOAD_INTO) {
      CRDFieldContent* value = holder->GetValueByNo(item.dwNo);
      if (!value) continue;
      DBERROR r = GetOneFieldValue(holder, value, item, flags, true, known);
      if (r != DBERROR_NULL) return r;
      continue;
    }
    // A new value joins the holder (an empty loaded holder takes it as its
    // first value) and keeps the stored item number.
    CRDFieldContent* value = new CRDFieldContent(&holder->Info());
    DBERROR r = GetOneFieldValue(holder, value, item, flags, true, known);
    if (r != DBERROR_NULL) {
      delete value;
      return r;
    }
    holder->AddValue(value, -1);
    value->SetNo(item.dwNo);
  }
  return DBERROR_NULL;
}

DBERROR CQBase::GetOneFieldValue(CRDField* holder, CRDFieldContent* value, const QEF_RDFIELD_HEAD& entry,
                                 DWORD flags, bool isItem, CFieldBase* known) {
  if (!value) return DBERROR_NULL;
  CRDFieldInfo* info = value->GetInfo();
  CFieldBase* field = !info ? nullptr : known && known->GetNo() == info->m_wNo ? known : GetFieldByNo(info->m_wNo);
  if (!field) {
    SetError(TEXT_BADRECORD);
    return DBERROR_FILE;
  }
  if (isItem) {
    value->SetNo(entry.dwNo);
    value->SetTitle(reinterpret_cast<char*>(const_cast<BYTE*>(entry.pTitle)), entry.wTitleLength, 1);
    const char type = field->GetType();
    if ((type == 'R' || type == 15) && entry.IsLong() && !(flags & (REC_FLAG_READBIN | REC_LOAD_INTO))) {
      // Internal files stay on disk until they are asked for.
      value->SetIsLoad(0);
      return DBERROR_NULL;
    }
  }
  // An inline plain value is used where it lies; a long or transformed one
  // is read and undone first.
  std::vector<BYTE> bytes;
  const BYTE* data = entry.pValue;
  DWORD length = entry.dwLength;
  if (entry.IsLong() || (entry.cFlags & (QEF_ENTRY_ENCRYPT | QEF_ENTRY_COMPRESS))) {
    const DBERROR r = ReadStoredValue(entry, field, bytes);
    if (r != DBERROR_NULL) return r;
    data = bytes.data();
    length = DWORD(bytes.size());
  }
  if (isItem) {
    if (!value->SetValue(reinterpret_cast<char*>(const_cast<BYTE*>(data)), length, 1)) return FormError(DBERROR_MEMORY);
    return DBERROR_NULL;
  }
  holder->ModifyByStr(reinterpret_cast<const char*>(data), length, 0);
  if (field->GetType() != 'C') return DBERROR_NULL;
  const bool autoCode = (entry.cFlags & QEF_ENTRY_AUTOCODE) != 0;
  const bool userCode = (entry.cFlags & QEF_ENTRY_USERCODE) != 0 && !ShowCode();
  if (!autoCode && !userCode) return DBERROR_NULL;
  for (CRDFieldContent* v = holder->GetFirstValue(); v; v = v->Next()) {
    if (v->IsNull()) continue;
    CString text;
    DBERROR r = autoCode ? AutoCodeToString(field, DWORD(strtoul(v->AsString(), nullptr, 10)), text)
                         : CBase::UserCodeToString(field, v->AsString(), text);
    if (r == DBERROR_NULL) v->SetData(text, DWORD(text.GetLength()));
  }
  return DBERROR_NULL;
}

DBERROR CQBase::ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (!record) return FormError(DBERROR_UNKNOWN);
  std::vector<DWORD> written;
  DBERROR result = Guarded([&] {
    BeginChange();
    std::vector<BYTE> stored;
    QEF_RECORD_HEAD head;
    std::vector<QEF_RDFIELD_HEAD> entries;
    DBERROR r = ReadRecordEntries(address, stored, head, entries);
    if (r != DBERROR_NULL) return r;
    std::vector<BYTE> payload;
    std::vector<DWORD> freeLater;
    r = EncodeRecord(record, &entries, payload, freeLater, written);
    if (r != DBERROR_NULL) return r;
    newAddress = m_file.RewriteBlock(BLOCK_TAG_RECORD, payload.data(), DWORD(payload.size()), address, head.wLength);
    if (newAddress == 0) return FormError(DBERROR_FILE);
    written.clear();
    if (payload.size() > m_pHead->dwMaxRecSize) m_pHead->dwMaxRecSize = DWORD(payload.size());
    FreeWritten(freeLater);
    return DBERROR_NULL;
  });
  FreeWritten(written);
  return result;
}

DBERROR CQBase::DeleteRecord(DWORD address, CRecBase*, DWORD) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  return Guarded([&] {
    BeginChange();
    std::vector<BYTE> stored;
    QEF_RECORD_HEAD head;
    std::vector<QEF_RDFIELD_HEAD> entries;
    DBERROR r = ReadRecordEntries(address, stored, head, entries);
    if (r != DBERROR_NULL) return r;
    for (const QEF_RDFIELD_HEAD& entry : entries) DeleteExternBlock(entry);
    m_file.FreeBlock(address, head.wLength);
    return DBERROR_NULL;
  });
}

DBERROR CQBase::RemoveRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NULL; }
DBERROR CQBase::UndelRec(DWORD, DWORD) { return DBERROR_NULL; }

// ---- schema changes --------------------------------------------------------------------

DBERROR CQBase::ReBuildRecord(DWORD& address) {
  std::vector<BYTE> stored;
  QEF_RECORD_HEAD head;
  std::vector<QEF_RDFIELD_HEAD> entries;
  DBERROR r = ReadRecordEntries(address, stored, head, entries);
  if (r != DBERROR_NULL) return r;
  std::vector<BYTE> payload(QEF_RECORD_HEADSIZE, 0);
  std::vector<DWORD> freeLater, written;
  DWORD count = 0;
  bool changed = false;
  struct CFreeOnFailure {
    CQBase& base;
    std::vector<DWORD>& blocks;
    ~CFreeOnFailure() { base.FreeWritten(blocks); }
  } failure{*this, written};
  for (const QEF_RDFIELD_HEAD& entry : entries) {
    CFieldBase* field = GetFieldByNo(WORD(entry.dwNo));
    if (!field) {
      // Gone from the schema: the entry leaves and its blocks go.
      changed = true;
      ListExternBlocks(entry, freeLater);
      continue;
    }
    CFieldBase* before = GetOldFieldByNo(field->GetNo());
    if (before && (before->m_dwDiff & 0x1E)) {
      // Read as the old definition, converted to the new one, stored afresh.
      changed = true;
      CRDField oldValue, newValue;
      oldValue.Info().InitFromField(before, this);
      newValue.Info().InitFromField(field, this);
      QEF_RDFIELD_HEAD copy = entry;
      r = GetRealFieldValue(&oldValue, copy, REC_FLAG_READBIN);
      if (r != DBERROR_NULL) return r;
      newValue.Convert(&oldValue);
      if (entry.IsLong()) freeLater.insert(freeLater.end(), {entry.dwAddress, entry.dwLength});
      r = FillRdFieldBuf(&newValue, payload, count, nullptr, &freeLater, written);
      if (r != DBERROR_NULL) return r;
      continue;
    }
    const size_t at = payload.size();
    payload.resize(at + entry.dwEntryLength);
    QefCopyEntry(payload.data() + at, entry, false);
    ++count;
  }
  if (!changed) return DBERROR_NULL;
  if (payload.size() > QEF_RECORD_MAXLEN || count > QEF_RECORD_MAXENTRIES) {
    SetError(TEXT_TOOLONG);
    return DBERROR_FIELDWIDTH;
  }
  QEF_RECORD_HEAD newHead{WORD(payload.size()), BYTE(count)};
  newHead.Encode(payload.data());
  const DWORD moved = m_file.RewriteBlock(BLOCK_TAG_RECORD, payload.data(), DWORD(payload.size()), address, head.wLength);
  if (moved == 0) return FormError(DBERROR_FILE);
  address = moved;
  written.clear();
  if (payload.size() > m_pHead->dwMaxRecSize) m_pHead->dwMaxRecSize = DWORD(payload.size());
  FreeWritten(freeLater);
  return DBERROR_NULL;
}

// ---- coded values ---------------------------------------------------------------------

void CQBase::CodeText(CFieldBase* field, CRDFieldContent* value, CString& text) {
  text = CString(value->AsString(), int(value->GetLength()));
  if (value->IsNull()) return;
  if (field->AutoCode() && !field->Code()) {
    if (!field->m_pCodeTree || !field->m_pTextTree) return;
    DWORD code = 0;
    DBERROR r = StringToAutoCode(field, value->AsString(), code);
    if (r == DBERROR_CONTENT && !AddCode(field, value->AsString(), code)) return;
    if (r != DBERROR_NULL && r != DBERROR_CONTENT) return;
    text.Format("%d", int(code));
    return;
  }
  CString code;
  if (CBase::StringToUserCode(field, value->AsString(), code) == DBERROR_NULL && !code.IsEmpty()) text = code;
}
