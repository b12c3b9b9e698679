// CQBase, the native base: everything of a base in one block file (".QEF")
// with its index side files. It fills the abstract base's driver hooks
// (reading the schema, writing a new file, rewriting records after fields
// were removed) and the record-storage hooks, which read, write, rewrite
// and free one stored record at a storage address (the file offset of its
// tag-3 block). The record format is qentry.h; the rest of the file belongs
// to the header, field, environment and index code.
//
// Block tags in the file: 1 header (always at offset 0), 2 B-tree node,
// 3 record, 4 field definition, 5 field environment, 7 long value,
// 8 B-tree head, 10 base environment; 0 free.
#pragma once

#include "dbcore/base/base.h"
#include "dbcore/storage/qentry.h"

#include <vector>

class CRDField;
class CRDFieldContent;

class CQBase : public CBase {
  DECLARE_DYNAMIC(CQBase)
 public:
  // Kind 2 with the 17 native types.
  CQBase();
  ~CQBase() override;

  // Slots 82 and 83: the listed fields stop or start enciphering
  // (`passwords` gives the n-th field switched on its password) or
  // compressing, their definitions are stored, and every record is written
  // again under its own number so that its values follow the new settings
  // (no index changes). A field switched off keeps its password until every
  // record is rewritten. 0; otherwise the first failure's code with the
  // texts of the first failed records, the other records converted.
  DBERROR DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList& passwords,
                         CLongAction* action) override;
  DBERROR DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                            CLongAction* action) override;

  // Enters the native types into `map` (not owned by it).
  static void GetSupportType(CTypeMap& map);
  using CBase::GetSupportType;

  // Slot 9: fixed widths of "A" (254), "D" (8), "L" (1), "T" (14), the file
  // filter of "H", then the base class's type setting.
  DBERROR SetFieldType(CFieldBase* field, char type) override;

  // The code form of a coded field's value (an automatic code is made when
  // the text has none yet); the value's own text when no code can be had.
  void CodeText(CFieldBase* field, CRDFieldContent* value, CString& text);

 protected:
  // Slot 85: opens the file; with `readSchema` reads the header, the
  // internal indexes and the field chain.
  DBERROR ReadDBInfo(int readSchema, const char* text, DWORD flags) override;
  // Slot 87: creates and heads a new file; after fields were removed
  // rewrites every record without them.
  DBERROR SaveHelper(DWORD flags, CLongAction* action) override;
  // Slots 88 to 93, the record store. Results: 0, DBERROR_FILE for a file
  // or format error (with its text), DBERROR_ACCESSDENY for a write to a
  // base opened read-only; a record the format cannot hold (over 65535
  // bytes, over 255 entries, a field numbered above 255) is refused with
  // DBERROR_FIELDWIDTH and a text, and nothing is written.
  DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD flags) override;
  DBERROR DeleteRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR RemoveRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags) override;
  DBERROR UndelRec(DWORD address, DWORD flags) override;

  // Reads the record block at `address` into `buffer` (sized from the
  // block itself) and checks its head; DBERROR_FILE when the block is not a
  // record. With `inPlace` the payload may be left where it lies in the
  // cache of a cached file (valid until the next call on the file) instead:
  // `*inPlace` is set to the payload, in the cache or in `buffer`.
  DBERROR ReadRecordBlock(DWORD address, std::vector<BYTE>& buffer, QEF_RECORD_HEAD& head, DWORD& capacity,
                          const BYTE** inPlace = nullptr);
  // Reads the record block at `address` as ReadRecordBlock does and decodes
  // its entries, which point into `payload`; DBERROR_FILE, with its text,
  // also when an entry does not lie inside the payload.
  DBERROR ReadRecordEntries(DWORD address, std::vector<BYTE>& payload, QEF_RECORD_HEAD& head,
                            std::vector<QEF_RDFIELD_HEAD>& entries);
  DBERROR ReBuildRecord(DWORD& address);
  // Writes the values of `record` again into the stored record `no`,
  // through the storage hook, following a moved block in the number index.
  DBERROR RewriteValuesInPlace(DWORD no, CRecBase* record);
  // The switch walk over every record, for the fields of `fields`.
  DBERROR RewriteFieldValues(CObList& fields, const char* prompt, CLongAction* action);
  int IsValidFieldNo(WORD no) { return GetFieldByNo(no) != nullptr; }
  // Frees the long-value blocks of one stored entry.
  void DeleteExternBlock(const QEF_RDFIELD_HEAD& entry);
  // Appends the (address, length) pairs of one stored entry's long-value
  // blocks, its own and its items', to `blocks`, for FreeWritten to free
  // once the record that dropped the entry is written. An item list that
  // cannot be read adds none of its items.
  void ListExternBlocks(const QEF_RDFIELD_HEAD& entry, std::vector<DWORD>& blocks);
  // The item entries of a list entry, taken inline or from its block, its
  // cipher and compression undone. False on failure, with the code (8 or
  // 24, see ReadStoredValue) in `code` when given.
  bool ReadExternRDFieldHead(const QEF_RDFIELD_HEAD& entry, std::vector<BYTE>& list,
                             std::vector<QEF_RDFIELD_HEAD>& items, DBERROR* code = nullptr);
  // The plain bytes of a stored entry of `field`: read inline or from its
  // block, deciphered under flag 0x20 and expanded under 0x40. 0; 8 for a
  // damaged entry, block, cipher or code; 24 for enciphered bytes whose
  // field has no password now.
  DBERROR ReadStoredValue(const QEF_RDFIELD_HEAD& entry, CFieldBase* field, std::vector<BYTE>& bytes);
  // The value bytes of an entry (inline or from its tag-7 block).
  bool ReadEntryValue(const QEF_RDFIELD_HEAD& entry, std::vector<BYTE>& bytes);
  // `field`, when given, is the base's field of the entry's number (else it
  // is looked up).
  DBERROR GetRealFieldValue(CRDField* field, const QEF_RDFIELD_HEAD& entry, DWORD flags, CFieldBase* known = nullptr);
  DBERROR GetOneFieldValue(CRDField* holder, CRDFieldContent* value, const QEF_RDFIELD_HEAD& entry, DWORD flags,
                           bool isItem, CFieldBase* known = nullptr);
  // Encodes one field of `record` into `out`; old entries of the field (or
  // its old items) are reused when the value was not modified.
  // Blocks lists hold (address, data length) pairs of tag-7 blocks:
  // `freeLater` those the new form no longer uses (freed once it is
  // written), `written` those made for it (freed when it cannot be written).
  // `known`, when given, is tried as the base's field of the holder first.
  DBERROR FillRdFieldBuf(CRDField* field, std::vector<BYTE>& out, DWORD& entries,
                         const QEF_RDFIELD_HEAD* old, std::vector<DWORD>* freeLater, std::vector<DWORD>& written,
                         CFieldBase* known = nullptr);
  DBERROR WriteToBuf(std::vector<BYTE>& out, const BYTE* value, DWORD length, CRDFieldContent* content,
                     CFieldBase* field, bool wide, BYTE extraFlags, std::vector<DWORD>& written);
  DBERROR EncodeRecord(CRecBase* record, const std::vector<QEF_RDFIELD_HEAD>* old,
                       std::vector<BYTE>& payload, std::vector<DWORD>& freeLater, std::vector<DWORD>& written);
  // Frees the listed tag-7 blocks that are still there; empties the list.
  void FreeWritten(std::vector<DWORD>& blocks);

 private:
  // The payload and entries of the record being read (ReadRecord).
  std::vector<BYTE> m_readPayload;
  std::vector<QEF_RDFIELD_HEAD> m_readEntries;
  std::vector<char> m_readFilled;  // per holder: filled by this read
  bool m_bReading = false;
};
