// Database-protocol bodies of field, code and level indexes, index sorts,
// full-text index actions, word lists and coded-field texts. Fields of each
// body are listed beside its class in archive order. Fixed blocks travel
// whole: an index key item 269 bytes, an index description 130 bytes, the
// word-head description 69 bytes (DWORD words, BYTE flag, 64-byte name).
// Readers cap their body at DBBODY_MAX_BYTES and refuse counts above the
// caps of bodyio.h with CArchiveException(generic) before they allocate; a
// fixed block that arrives short is CArchiveException(endOfFile).
#pragma once

#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/storage/indexitem.h"
#include "dbman/net/dbbody.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;

constexpr UINT DBBODY_WORDHEAD_SIZE = 4 + 1 + WORDHEAD_NAMELEN;  // 69

// ---- index creation --------------------------------------------------------
// WORD n; WORD m; n WORD field numbers; m WORDs of the second list (index
// kinds, level widths, fields to encipher or compress, or the one WORD of a
// full-text index, by op). Each list holds at most 255 entries: a writer
// with more fails (archive error) rather than send a cut list.
class CCreateFieldIndex : public CObject {
  DECLARE_DYNAMIC(CCreateFieldIndex)
 public:
  CCreateFieldIndex() = default;
  // Without a second list the second count is 0; with one and no count
  // (m < 0) it is n.
  CCreateFieldIndex(const WORD* first, int n, const WORD* second = nullptr, int m = -1);
  void Serialize(CArchive& ar) override;

  CWordArray m_first;
  CWordArray m_second;
};

// The string list of code-table names; one WORD field number per name.
class CCreateCodeIndex : public CObject {
  DECLARE_DYNAMIC(CCreateCodeIndex)
 public:
  CCreateCodeIndex() = default;
  // One field number per pattern: `fields` holds patterns.GetCount() entries.
  CCreateCodeIndex(const WORD* fields, const CStringList& patterns);
  void Serialize(CArchive& ar) override;

  CStringList m_patterns;
  CWordArray m_fields;
};

// The field-list part (first: fields to decipher, second: fields to
// encipher); then the string list of keys, one per field to encipher.
class CDeEn_Crypt : public CCreateFieldIndex {
  DECLARE_DYNAMIC(CDeEn_Crypt)
 public:
  CDeEn_Crypt() = default;
  CDeEn_Crypt(const WORD* decipher, int n, const WORD* encipher, int m, const CStringList* keys);
  void Serialize(CArchive& ar) override;

  CStringList m_keys;
};

// The error part; WORD n; n WORD field numbers (the fields that now carry
// the index, in server order).
class CIndexFieldsReply : public CDBError {
  DECLARE_DYNAMIC(CIndexFieldsReply)
 public:
  CIndexFieldsReply() = default;
  CIndexFieldsReply(WORD code, const char* message, const WORD* fields, int n);
  void Serialize(CArchive& ar) override;

  CWordArray m_fields;
};

// ---- sort orders ----------------------------------------------------------------
// WORD sort kind; LONG second argument; LONG third argument; WORD fourth.
class CSetSortType : public CObject {
  DECLARE_DYNAMIC(CSetSortType)
 public:
  CSetSortType(WORD kind = 0, LONG decrease = 0, LONG showCode = 0, WORD mainField = 0)
      : m_wKind(kind), m_nDecrease(decrease), m_nShowCode(showCode), m_wMainField(mainField) {}
  void Serialize(CArchive& ar) override;

  WORD m_wKind;
  LONG m_nDecrease;
  LONG m_nShowCode;
  WORD m_wMainField;
};

// WORD index kind (1 field index, 2 code index, 4 level index); WORD field
// number (0 for the level index).
class CIndexType : public CObject {
  DECLARE_DYNAMIC(CIndexType)
 public:
  enum : WORD { FIELD = 1, CODE = 2, LEVEL = 4 };
  CIndexType(WORD kind = 0, WORD field = 0) : m_wKind(kind), m_wField(field) {}
  void Serialize(CArchive& ar) override;

  WORD m_wKind;
  WORD m_wField;
};

// The error part; the 130-byte index description.
class CIndexInfoReply : public CDBError {
  DECLARE_DYNAMIC(CIndexInfoReply)
 public:
  CIndexInfoReply() = default;
  CIndexInfoReply(WORD code, const char* message, const INDEX_INFO& info) : CDBError(code, message), m_info(info) {}
  void Serialize(CArchive& ar) override;

  INDEX_INFO m_info;
};

// The index-kind part; DWORD flag; DWORD n; n index key items.
class CStartIndexSort : public CIndexType {
  DECLARE_DYNAMIC(CStartIndexSort)
 public:
  CStartIndexSort() : m_dwFlag(0) {}
  // `keys` holds CIndexItem pointers (null or empty: no keys).
  CStartIndexSort(WORD kind, WORD field, const CPtrList* keys, DWORD flag);
  void Serialize(CArchive& ar) override;

  DWORD m_dwFlag;
  std::vector<CIndexItem> m_items;
};

// DWORD first argument of GetSortItem; DWORD second; DWORD item count asked.
class CGetIndexItem : public CObject {
  DECLARE_DYNAMIC(CGetIndexItem)
 public:
  CGetIndexItem(DWORD first = 0, DWORD second = 0, DWORD count = 0)
      : m_dwFirst(first), m_dwSecond(second), m_dwCount(count) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwFirst;
  DWORD m_dwSecond;
  DWORD m_dwCount;
};

// The error part; DWORD n; n index key items. m_pItems is the caller's list
// of CIndexItem pointers: the writer sends its first m_dwCount items (at
// most the list's), the reader fills the first n in list order and refuses
// more than the list holds; without a list the items are read and dropped.
// m_dwCount is n afterwards.
class CSortItemsReply : public CDBError {
  DECLARE_DYNAMIC(CSortItemsReply)
 public:
  explicit CSortItemsReply(CPtrList* items = nullptr, DWORD count = 0) : m_pItems(items), m_dwCount(count) {}
  void Serialize(CArchive& ar) override;

  CPtrList* m_pItems;
  DWORD m_dwCount;
};

// ---- full-text entry and word lists -----------------------------------------
// Five DWORDs: list kind, list key, first entry (the first three arguments
// of GetRecordIndexItem), the entry capacity, 1 when no entries are wanted.
class CGetRecordIndexItem : public CObject {
  DECLARE_DYNAMIC(CGetRecordIndexItem)
 public:
  CGetRecordIndexItem(DWORD kind = 0, DWORD key = 0, DWORD first = 0, DWORD capacity = 0, DWORD noEntries = 0)
      : m_dwKind(kind), m_dwKey(key), m_dwFirst(first), m_dwCapacity(capacity), m_dwNoEntries(noEntries) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwKind;
  DWORD m_dwKey;
  DWORD m_dwFirst;
  DWORD m_dwCapacity;
  DWORD m_dwNoEntries;
};

// string word; DWORD list kind; DWORD list key; DWORD flag (its low byte).
class CGetWordHeadInfo : public CObject {
  DECLARE_DYNAMIC(CGetWordHeadInfo)
 public:
  CGetWordHeadInfo(const char* word = nullptr, DWORD kind = 0, DWORD key = 0, DWORD flag = 0)
      : m_strWord(word != nullptr ? word : ""), m_dwKind(kind), m_dwKey(key), m_dwFlag(flag & 0xFF) {}
  void Serialize(CArchive& ar) override;

  CString m_strWord;
  DWORD m_dwKind;
  DWORD m_dwKey;
  DWORD m_dwFlag;
};

// The 69-byte word-head description: DWORD words; BYTE flag; 64 bytes of
// file name (zero-filled after the name). No error part. The reader keeps
// the name's last byte 0, so the name always ends within its field.
class CWordHeadInfoReply : public CObject {
  DECLARE_DYNAMIC(CWordHeadInfoReply)
 public:
  CWordHeadInfoReply();
  explicit CWordHeadInfoReply(const tagWORDHEADINFO& info) : m_info(info) {}
  void Serialize(CArchive& ar) override;

  tagWORDHEADINFO m_info;
};

// string word-list name; DWORD start position; DWORD capacity.
class CGetSomeWords : public CObject {
  DECLARE_DYNAMIC(CGetSomeWords)
 public:
  CGetSomeWords(const char* word = nullptr, DWORD start = 0, DWORD capacity = 0)
      : m_strWord(word != nullptr ? word : ""), m_dwStart(start), m_dwCapacity(capacity) {}
  void Serialize(CArchive& ar) override;

  CString m_strWord;
  DWORD m_dwStart;
  DWORD m_dwCapacity;
};

// ---- full-text index actions and coded texts --------------------------------
// DWORD flags.
class CTextIndexAction : public CObject {
  DECLARE_DYNAMIC(CTextIndexAction)
 public:
  explicit CTextIndexAction(DWORD flags = 0) : m_dwFlags(flags) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwFlags;
};

// string new path; string text-index path; string application text path;
// string merge text path.
class CSaveAsTextIndex : public CObject {
  DECLARE_DYNAMIC(CSaveAsTextIndex)
 public:
  CSaveAsTextIndex() = default;
  CSaveAsTextIndex(const char* path, const char* current, const char* append, const char* merge);
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  CString m_strCurrent;
  CString m_strAppend;
  CString m_strMerge;
};

// WORD field number; string text (the input in the request, the converted
// text in the reply); then the error part (0 and empty in the request).
class CUserCodeString : public CDBError {
  DECLARE_DYNAMIC(CUserCodeString)
 public:
  CUserCodeString(WORD field = 0, const char* text = nullptr) : m_wField(field), m_strText(text != nullptr ? text : "") {}
  void Serialize(CArchive& ar) override;

  WORD m_wField;
  CString m_strText;
};
