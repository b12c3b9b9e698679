// CBase, the abstract base: one table of typed fields and numbered records,
// whatever stores it. It holds the whole in-memory state of a base (fields,
// header, environment, internal indexes, sort state, last-error text) and
// declares the virtual operations that every kind of base fills. Owns no
// stored format itself: the header is basehead.h, the record store the
// driver's.
//
// The order of the virtual operations is shared with the remote bases of
// the database manager, which live in another library and override the same
// slots: the declarations below follow that order exactly (slot numbers in
// the comments; slots 0 to 4 are CObject's). Do not insert, move or remove a
// virtual function.
//
// Results are DBERROR codes with the base's last-error text (GetError). No
// exception leaves a public operation, except that Serialize lets the
// archive's own exceptions reach its caller as every archive form does.
// A base object is used by one thread at a time.
#pragma once

#include <functional>

#include "dbcore/base/basedefs.h"
#include "dbcore/base/basehead.h"
#include "dbcore/base/dberror.h"
#include "dbcore/field/dbenv.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/field/fieldprivate.h"
#include "dbcore/field/fieldtype.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/compareitem.h"
#include "dbcore/storage/indexcursor.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/storage/indexrecord.h"
#include "dbcore/storage/spacebtree.h"
#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
class CFile;
class CLongAction;
class CMoreRecord;
class CRange;
class CRecBase;
class CRecNoSet;
class CRDField;
class CRDFieldInfo;
class CTextParam;
class CTextIndexBuffer;  // the full-text document buffer
struct ONEDOC;
class IDB;            // a full-text index object

// The key item of a number cursor: an entry buffer for key size 4, the key
// object whose search item it is, and the one-element key array that a
// cursor takes.
template <class TCompare>
struct CNumberKeyItem {
  CNumberKeyItem() : m_key(reinterpret_cast<CNodeItem*>(m_entry)) { m_keys[0] = &m_key; }
  CNumberKeyItem(const CNumberKeyItem&) = delete;
  CNumberKeyItem& operator=(const CNumberKeyItem&) = delete;
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(m_entry); }

  alignas(4) BYTE m_entry[CNodeItem::HEAD_SIZE + 4] = {};
  TCompare m_key;
  CCompareItem* m_keys[1];
};

class CBase : public CObject {
  DECLARE_DYNAMIC(CBase)
 public:
  // ---- construction and factory ------------------------------------------
  CBase();
  // Closes the base (Close(0)) and releases everything.
  ~CBase() override;
  CBase(const CBase&) = delete;
  CBase& operator=(const CBase&) = delete;

  // A new empty base of a kind (1 dBase, 2 native, 4 ODBC); null for any
  // other kind, for kinds whose driver is not in this library yet, and when
  // memory runs out. The caller owns the object.
  static CBase* NewTable(DWORD kind);
  // The same by the extension of `path` compared upper-cased (".DBF",
  // ".QEF", ".ODI"); null for other extensions and for none.
  static CBase* NewTable(const char* path);
  // A new, empty field definition of this kind's class; the caller owns it.
  CFieldBase* NewField();
  // A new record laid out for this base; the caller owns it.
  CRecBase* NewRecord();

  // ---- slots 0 to 4 (CObject): run-time class, destructor, Serialize(ar),
  // AssertValid, Dump. The archive-only Serialize does nothing here.
  void Serialize(CArchive& ar) override;

  // ---- virtual operations, slots 5 to 133 ----------------------------------
  virtual const char* ResultFileName();                                    // 5
  virtual const char* SrcResultFileName();                                 // 6
  virtual const char* FullName();                                          // 7
  virtual const char* Title();                                             // 8
  virtual DBERROR SetFieldType(CFieldBase* field, char type);              // 9
  virtual DBERROR AddFieldByOrder(CFieldBase* field, WORD order, int keep);  // 10
  virtual DBERROR ModifyFieldByOrder(CFieldBase* field, WORD order);       // 11
  virtual DBERROR DeleteFieldByOrder(WORD order);                          // 12
  virtual DWORD ConvertOrderToNo(DWORD position);                          // 13
  virtual DBERROR LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags);      // 14
  virtual DBERROR LoadFullRecByOrderTo(DWORD position, CRecBase* record, DWORD flags);  // 15
  virtual DBERROR LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags);               // 16
  virtual DBERROR LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags);           // 17
  virtual DBERROR ModifyRecordByOrder(DWORD position, CRecBase* record, DWORD flags);   // 18
  virtual DBERROR ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags);  // 19
  virtual DBERROR AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags);      // 20
  virtual DBERROR DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record);            // 21
  virtual DBERROR DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record);   // 22
  virtual DBERROR UndeleteRec(CRange* ranges, DWORD rangeCount, DWORD target, DWORD flags);  // 23
  virtual DBERROR CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count,
                                       CLongAction* action);              // 24
  virtual DBERROR DeleteFieldIndexByNo(WORD* fields, WORD count);          // 25
  virtual DBERROR CreateLevelIndexByNo(WORD* fields, WORD* levels, short count,
                                       CLongAction* action);              // 26
  virtual DBERROR DeleteLevelIndexEx();                                    // 27
  virtual DBERROR CreateCodeIndexByNo(WORD* fields, CStringList& patterns,
                                      CLongAction* action);               // 28
  virtual DBERROR DeleteCodeIndexByNo(WORD* fields, WORD count);           // 29
  virtual DBERROR GetLevelIndexInfo(INDEX_INFO& info);                     // 30
  virtual int IsQuery();                                                   // 31
  virtual int IsAutoQuery();                                               // 32
  // Unless opened read-only: the 60 title bytes are zero-filled and take at
  // most the first 59 bytes of `title` (never half a two-byte character).
  virtual void SetTitle(const char* title);                                // 33
  virtual DWORD GetDbType();                                               // 34
  virtual int GetFullPath(CString& path);                                  // 35
  virtual int GetTitle(CString& title);                                    // 36
  virtual int GetComputer(CString& computer);                              // 37
  virtual DWORD GetTotalRec();                                             // 38
  virtual DWORD GetTotalHitNum();                                          // 39
  virtual DWORD GetHitNumCount();                                          // 40
  virtual void SetRecCount(DWORD total, DWORD count);                      // 41
  // Makes a new base in memory at `path`; nothing is written until Save.
  virtual DBERROR Create(const char* path, DWORD flags, CLongAction* action);  // 42
  // Opens the base at `path`; on a first open that fails the object is left
  // uninitialised. The last two texts are read by the query base only.
  virtual DBERROR Open(const char* path, DWORD flags, const char* fields,
                       const char* expression);                           // 43
  virtual DBERROR ConvertDBData(DWORD flags, CLongAction* action);         // 44
  virtual DBERROR ReOpen(DWORD flags);                                     // 45
  // Writes the base: the driver's file, then the schema, then the caches.
  virtual DBERROR Save(DWORD flags, CLongAction* action);                  // 46
  virtual int IsClosed();                                                  // 47
  virtual int IsOpened();                                                  // 48
  virtual DBERROR Close(DWORD flags);                                      // 49
  virtual DBERROR OnPreClose();                                            // 50
  // Removes the base and its side files; flags 0x1, 0x2, 0x4, 0x8 keep the
  // field indexes, code indexes, level index, full-text index.
  virtual DBERROR Delete(DWORD flags);                                     // 51
  virtual DBERROR DeleteHelper(DWORD flags);                               // 52
  // Empties the base, keeping fields, title, password, environment and
  // settings.
  virtual DBERROR Clear(DWORD flags, CLongAction* action);                 // 53
  // Rewrites the base without its deleted records. The new files are built
  // completely and replace the old ones by rename; on any failure the old
  // base stays as it was.
  virtual DBERROR Pack(DWORD flags, CLongAction* action);                  // 54
  // Copies the base's files to `path`; the object is then the base there.
  virtual DBERROR SaveAs(const char* path);                                // 55
  virtual DBERROR SaveAsWithTextIndex(const char* path, const char* current,
                                      const char* append, const char* merge);  // 56
  virtual DBERROR GetDBInfo(tagDBInfo* info);                              // 57
  virtual DBERROR SaveSetting(DWORD flags);                                // 58
  // The base's archive form, parts chosen by `mask` (see baseinfo.cpp).
  // Archive exceptions (short stream, bad counts) reach the caller.
  virtual void Serialize(CArchive& ar, DWORD mask);                        // 59
  virtual void SaveAllCache();                                             // 60
  virtual DBERROR Flush();                                                 // 61
  virtual void FlushFile();                                                // 62
  // Writes the header when it differs from the copy last read or written.
  virtual DBERROR WriteDBHead();                                           // 63
  virtual DBERROR SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField);  // 64
  virtual DBERROR Import(const char* path, DWORD arg1, DWORD arg2);        // 65
  virtual DBERROR Export(const char* path, CRange* range, LONG count, DWORD flags);  // 66
  virtual DBERROR NewFrom(const char* path, const char* text, DWORD flags);  // 67
  virtual DBERROR DupRec(DWORD first, DWORD last, DWORD source);           // 68
  virtual DBERROR CopyRec(DWORD first, DWORD last, DWORD target);          // 69
  virtual DBERROR MoveRec(DWORD first, DWORD last, DWORD target);          // 70
  virtual DBERROR OverwriteRec(DWORD first, DWORD last, DWORD target);     // 71
  virtual DBERROR DupRecField(CRange* ranges, LONG count, short field, char* value);  // 72
  virtual DBERROR AddRecordUnique(const char* expression, CRecBase* record, DWORD flags);     // 73
  virtual DBERROR ModifyRecordUnique(const char* expression, CRecBase* record, DWORD flags);  // 74
  virtual DBERROR LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags,
                           CLongAction* action);                          // 75
  virtual DBERROR LoadRecs(const char* expression, CMoreRecord& batch, const char* fields,
                           DWORD flags);                                  // 76
  virtual DBERROR ModifyRecs(const char* expression, CRecBase* record, DWORD& count,
                             DWORD flags);                                // 77
  virtual DBERROR DeleteRecs(CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch,
                             CLongAction* action);                        // 78
  virtual DBERROR DeleteRecs(const char* expression, DWORD& count, DWORD flags);  // 79
  virtual DBERROR ModifyAddRecs(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags,
                                CLongAction* action);                     // 80
  virtual DBERROR AddRecords(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags,
                             CLongAction* action);                        // 81
  virtual DBERROR DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                                 CStringList& passwords, CLongAction* action);  // 82
  virtual DBERROR DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                                    CLongAction* action);                 // 83

 protected:
  // ---- driver hooks and storage hooks, slots 84 to 95 ------------------------
  virtual void InitDBInfo(const char* path, DWORD flags);                  // 84
  virtual DBERROR ReadDBInfo(int firstTime, const char* text, DWORD flags);  // 85
  virtual void FreeAll(DWORD flags);                                       // 86
  virtual DBERROR SaveHelper(DWORD flags, CLongAction* action);            // 87
  // The record at storage address `address` into `record`.
  virtual DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags);  // 88
  // Rewrites the record; `newAddress` receives its (possibly new) address.
  virtual DBERROR ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress,
                               DWORD flags);                              // 89
  virtual DBERROR DeleteRecord(DWORD address, CRecBase* record, DWORD flags);  // 90
  virtual DBERROR RemoveRecord(DWORD address, CRecBase* record, DWORD flags);  // 91
  // Stores a new record; `address` receives its storage address.
  virtual DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags);  // 92
  virtual DBERROR UndelRec(DWORD address, DWORD flags);                    // 93
  virtual DBERROR CopyDBFile(const char* source, const char* target, WORD flags);  // 94
  virtual void GetTempDBName(CString& path, CString& copy);                // 95

 public:
  virtual DBERROR Search(const char* fields, const char* expression, DWORD flags, CBase* result,
                         DWORD reserved);                                 // 96
  virtual CBase* RealBase();                                               // 97
  virtual DBERROR UserCodeToString(WORD no, const char* code, CString& text);  // 98
  virtual DBERROR StringToUserCode(WORD no, const char* text, CString& code);  // 99
  virtual DBERROR ConvertCodeContent(CRecBase* record, int* converted);    // 100
  virtual DBERROR GetRecordIndexItem(int kind, DWORD key, DWORD first, DWORD& count,
                                     ENTRYINFO* entries, CLongAction* action);  // 101
  virtual DBERROR GetWordHeadInfo(const char* word, int kind, DWORD key, int flag,
                                  tagWORDHEADINFO* info);                 // 102
  virtual DBERROR GetSomeWords(const char* name, DWORD first, DWORD& count, tagWORDINFO* words,
                               CLongAction* action);                      // 103
  virtual const char* GetSearchTerm();                                     // 104
  virtual const char* GetSearchExp();                                      // 105
  virtual const char* GetSearchFields();                                   // 106
  // Stores the full-text settings in the header and the environment; on an
  // open local base writes both (DBERROR_FILE when the environment block
  // cannot be written).
  virtual DBERROR SetTextIndexParam(CTextParam& param);                    // 107
  // The base's full-text settings; the paths as stored (relative form).
  void GetTextIndexParam(CTextParam& param);
  virtual DBERROR CreateFullTextIndexByNo(WORD* fields, WORD count, LONG arg,
                                          CLongAction* action);           // 108
  virtual DBERROR DeleteTextIndex();                                       // 109
  virtual DBERROR CompleteTextIndex(DWORD flags, CLongAction* action);     // 110
  virtual DBERROR OptimizeTextIndex(DWORD flags, CLongAction* action);     // 111
  virtual DBERROR GetFieldIndexInfo(CFieldBase* field, INDEX_INFO& info);  // 112
  virtual DBERROR GetCodeIndexInfo(CFieldBase* field, INDEX_INFO& info);   // 113
  virtual DBERROR GetSortItem(int level, DWORD position, DWORD& count, CPtrList& items);  // 114
  virtual DBERROR StartFieldSort(WORD no, CPtrList& keys);                 // 115
  virtual DBERROR StartCodeSort(WORD no, CPtrList& keys, int first);       // 116
  virtual DBERROR StartLevelSort(CPtrList& keys, int first);               // 117
  virtual DBERROR GetTextBaseParam(CTextBaseParam* param);                 // 118
  virtual DBERROR SaveTextBaseParam(CTextBaseParam* param);                // 119
  virtual DBERROR SetTextBaseParam(CTextBaseParam* param);                 // 120
  virtual DBERROR CheckDBConsistency(DWORD flags);                         // 121
  virtual WORD GetTableCount();                                            // 122
  virtual WORD GetSearchedTableCount();                                    // 123
  virtual int IsSearchEnd(int table);                                      // 124
  virtual WORD GetTableIndex();                                            // 125
  virtual void Split2MultiValues(CRecBase* record);                        // 126
  virtual void MergeMultiValues(CRecBase* target, CRecBase* source);       // 127
  virtual DBERROR FormSortFields(const char* text);                        // 128
  virtual DBERROR SortRecordset();                                         // 129
  virtual LONG GetSortNo(DWORD position);                                  // 130
  virtual int GetSortKeySize(int mode);                                    // 131
  // For an external-file field: the absolute folder of its files; `path` is
  // left unchanged for a missing field or one of another type.
  virtual void GetExtFullPathByName(CString& path, const char* name);      // 132
  virtual void GetExtFullPathByOrder(CString& path, LONG order);           // 133

  // ---- errors (never virtual) ------------------------------------------------
  // Sets the standard text of `code` and returns `code`.
  DBERROR FormError(DBERROR code);
  void SetError(const char* text);
  const char* GetError() const { return m_strError; }

  // ---- capabilities and identity -------------------------------------------
  int IsRemote() const { return m_bRemote; }
  void SetImage(int remote) { m_bRemote = remote; }
  int IsRemoteQuery() { return m_bRemote && IsQuery(); }
  int CanUpdate() const { return m_bCanUpdate; }
  int CanInsert() const { return m_bCanInsert; }
  int CanDelete() const { return m_bCanDelete; }
  int CanInsertField() const { return m_bCanInsertField; }
  int CanModifyField() const { return m_bCanModifyField; }
  int HasExtInfo() const { return m_bExtInfo; }
  int IsNoExtInfo() const { return !m_bExtInfo; }
  int KeySupport() const { return m_bKeySupport; }
  // "D", "Q", "O" for kinds 1, 2, 4 (the side files' kind letter); null else.
  const char* GetTypeDescript();
  // "DBF", "QEF", "ODI" for kinds 1, 2, 4; null else.
  const char* GetDefaultExt();
  operator CBase*() { return this; }

  // ---- names and paths ---------------------------------------------------------
  // The full path without extension, "_" and the kind letter.
  void GetIndexHead(CString& head);
  void GetNoExtName(CString& name);
  // The full path without extension, "_", the kind letter, "." and `ext`;
  // "NULL" stands for a missing name.
  void FormProfileName(const char* ext, CString& name);
  void FormLevelIndexName(CString& name);
  void FormTextIndexName(CString& name);
  static void FormLevelIndexName(const char* head, CString& name);
  static void FormTextIndexName(const char* head, CString& name);
  void ConvertRelativePath(CString& path);
  void ConvertFullPath(CString& path);
  const CString& GetInfoFile() const { return m_strInfoFile; }

  // ---- open mode ---------------------------------------------------------------
  // The platform file mode for open flags: create (0x1000) with `create`,
  // read-write unless read-only, then the first share bit of deny-read,
  // deny-write, deny-all, else deny-none.
  static UINT GetOpenMode(DWORD flags, int create);
  UINT GetOpenMode(int create) const { return GetOpenMode(m_dwOpenFlags, create); }
  DWORD GetOpenFlags() const { return m_dwOpenFlags; }
  // The open denies other opens something (any of the three deny flags).
  bool DeniesOthers() const { return (m_dwOpenFlags & (DB_OPEN_DENYREAD | DB_OPEN_DENYWRITE | DB_OPEN_DENYALL)) != 0; }
  static BYTE GetSubType(DWORD flags) { return static_cast<BYTE>(flags >> 24); }
  static void AddSubType(DWORD& flags, BYTE sub) { flags |= static_cast<DWORD>(sub) << 24; }

  // ---- fields and types ----------------------------------------------------------
  CObList& GetFieldList() { return m_listField; }
  POSITION InitFieldHead() { return m_listField.GetHeadPosition(); }
  CFieldBase* GetNextField(POSITION& pos) { return static_cast<CFieldBase*>(m_listField.GetNext(pos)); }
  // Appends each supported type's name; the number of names in the list.
  int GetSupportType(CStringList& names);
  POSITION InitSupportTypeHead() { return m_mapType.GetStartPosition(); }
  CTypeData* GetNextSupportType(POSITION& pos);
  int IsSupportType(char type);
  int FieldNeedLen(char type);
  int FieldNeedDecimal(char type);
  DWORD TypeMaxLen(char type);
  const CTypeMap& GetTypeMap() const { return m_mapType; }
  static void InitFieldType() { CFieldTypeNames::InitFieldType(); }
  static const char* GetTypeString(char code) { return CFieldTypeNames::GetTypeString(code); }
  static char GetStringType(const char* name) { return CFieldTypeNames::GetStringType(name); }

  // ---- schema (dbcore/field/schema.cpp) -------------------------------------
  WORD GetFieldCount() const { return static_cast<WORD>(m_listField.GetCount()); }
  WORD GetMaxFieldNo();
  CFieldBase* GetFieldByOrder(WORD order);
  CFieldBase* GetFieldByNo(WORD no);
  // Holders of a record come in the order of the base's fields: the field at
  // `next` when it has number `no` (and `next` moves past it), else null.
  CFieldBase* NextFieldIf(POSITION& next, WORD no) {
    if (!next) return nullptr;
    POSITION at = next;
    CFieldBase* candidate = static_cast<CFieldBase*>(m_listField.GetNext(at));
    if (candidate->GetNo() != no) return nullptr;
    next = at;
    return candidate;
  }
  // First field whose name (alias) equals `name` ignoring ASCII case.
  CFieldBase* GetFieldByName(const char* name);
  CFieldBase* GetFieldByAlias(const char* alias);
  // Copies the first field whose name equals `name` exactly into `out`.
  int GetFieldByName(const char* name, CFieldBase* out);
  DBERROR GetFieldByOrderTo(WORD order, CFieldBase* out);
  DBERROR GetFieldByNoTo(WORD no, CFieldBase* out);
  int ConflictFieldName(const char* name, WORD no);
  WORD ConvertFieldNoToOrder(WORD no);
  WORD ConvertFieldOrderToNo(WORD order);
  WORD GetAvailableFieldNo();
  void AddField(const char* name, char type, DWORD width, BYTE decimals, int canNull);
  DBERROR AddFieldByNo(CFieldBase* field, WORD no, int keep);
  DBERROR ModifyFieldByNo(CFieldBase* field, WORD no);
  DBERROR DeleteFieldByNo(WORD no);
  void PackFields();
  void DeleteFields();
  // Automatic codes over the field's two trees.
  int AddCode(CFieldBase* field, const char* text, DWORD& code);
  DBERROR AutoCodeToString(CFieldBase* field, DWORD code, CString& text);
  DBERROR StringToAutoCode(CFieldBase* field, const char* text, DWORD& code);
  // User codes through the field's code base.
  DBERROR UserCodeToString(CFieldBase* field, const char* code, CString& text);
  DBERROR StringToUserCode(CFieldBase* field, const char* text, CString& code);
  // The virtual SetFieldType with the code of the first type of this base
  // named exactly `name`; DBERROR_UNKNOWN (nothing changed) when none is.
  DBERROR SetFieldTypeByStr(CFieldBase* field, const char* name);
  // This base's name of a type code; null when the base lacks the type.
  const char* GetFieldTypeStr(char code);
  // The field's code base: -1 when the field is not coded or its code base
  // cannot be made or opened (the code flag is then cleared), 1 when it was
  // opened now (the caller closes it with CloseCodeDB), 0 when already open.
  int InitCodeDB(CFieldBase* field);
  void CloseCodeDB(CFieldBase* field);

  // ---- per-field private handles ----------------------------------------------
  int GetFieldPrivate(CFieldBase* field, CFieldPrivate& out);
  void SetFieldPrivate(CFieldBase* field, CFieldPrivate& in);
  CBlockFile* GetFIFile(CFieldBase* field);
  CBlockFile* GetCIFile(CFieldBase* field);

  // ---- environment ----------------------------------------------------------------
  int GetEnv(const char* key, CString& value);
  int SetEnv(const char* key, const char* value);
  // Writes the environment block (tag 10) and updates its address and size
  // in the header; 0 with the text "不能写环境块" on failure.
  int SaveEnv();
  CDBEnv* Env() { return m_pEnv; }

  DBERROR GetFieldIndexInfoByNo(WORD no, INDEX_INFO& info);
  DBERROR GetCodeIndexInfoByNo(WORD no, INDEX_INFO& info);

  // ---- header accessors (baseinfo.cpp); valid while the base has a header ------
  BASE_HEAD* Head() { return m_pHead; }
  DWORD& DBFlag() { return m_pHead->dwFlag; }
  DWORD GetMaxRecno();
  DWORD& MaxRecSize() { return m_pHead->dwMaxRecSize; }
  DWORD& MinCompress() { return m_pHead->dwMinCompress; }
  int LevelIdx() { return Flag(DBFLAG_LEVELINDEX); }
  void LevelIdx(int on) { Flag(DBFLAG_LEVELINDEX, on); }
  int CheckPass() { return Flag(DBFLAG_CHECKPASS); }
  void CheckPass(int on) { Flag(DBFLAG_CHECKPASS, on); }
  int LevelIdxUnique() { return Flag(DBFLAG_LEVELUNIQUE); }
  void LevelIdxUnique(int on) { Flag(DBFLAG_LEVELUNIQUE, on); }
  int TextIdx() { return Flag(DBFLAG_TEXTINDEX); }
  void TextIdx(int on) { Flag(DBFLAG_TEXTINDEX, on); }
  int TextIndex_AutoAppend() { return Flag(DBFLAG_TEXT_AUTOAPPEND); }
  int TextIndex_AutoMerge() { return Flag(DBFLAG_TEXT_AUTOMERGE); }
  int TextIndex_AutoOpt() { return Flag(DBFLAG_TEXT_AUTOOPT); }
  int TextIndex_Read() { return Flag(DBFLAG_TEXT_READ); }
  int TextIndex_Write() { return Flag(DBFLAG_TEXT_WRITE); }
  void TextIndex_SetRead(int on) { Flag(DBFLAG_TEXT_READ, on); }
  void TextIndex_SetWrite(int on) { Flag(DBFLAG_TEXT_WRITE, on); }
  int TextIndex_Opr() { return Flag(DBFLAG_TEXT_READ | DBFLAG_TEXT_WRITE); }
  void TextIndex_ClearOpr() { Flag(DBFLAG_TEXT_READ | DBFLAG_TEXT_WRITE, 0); }
  int TextIndex_AppendRead() { return Flag(DBFLAG_APPEND_READ); }
  int TextIndex_AppendWrite() { return Flag(DBFLAG_APPEND_WRITE); }
  void TextIndex_SetAppendRead(int on) { Flag(DBFLAG_APPEND_READ, on); }
  void TextIndex_SetAppendWrite(int on) { Flag(DBFLAG_APPEND_WRITE, on); }
  int TextIndex_AppendOpr() { return Flag(DBFLAG_APPEND_READ | DBFLAG_APPEND_WRITE); }
  void TextIndex_ClearAppendOpr() { Flag(DBFLAG_APPEND_READ | DBFLAG_APPEND_WRITE, 0); }
  int TextIndex_MergeRead() { return Flag(DBFLAG_MERGE_READ); }
  int TextIndex_MergeWrite() { return Flag(DBFLAG_MERGE_WRITE); }
  void TextIndex_SetMergeRead(int on) { Flag(DBFLAG_MERGE_READ, on); }
  void TextIndex_SetMergeWrite(int on) { Flag(DBFLAG_MERGE_WRITE, on); }
  int TextIndex_MergeOpr() { return Flag(DBFLAG_MERGE_READ | DBFLAG_MERGE_WRITE); }
  void TextIndex_ClearMergeOpr() { Flag(DBFLAG_MERGE_READ | DBFLAG_MERGE_WRITE, 0); }
  BYTE& RecNoBit() { return m_pHead->cRecNoBit; }
  BYTE& FieldNoBit() { return m_pHead->cFieldNoBit; }
  void SetValidRecNoBit(BYTE bits) { m_pHead->cRecNoBit = bits; }
  void SetValidFieldNoBit(BYTE bits) { m_pHead->cFieldNoBit = bits; }
  WORD& TextIndex_StartIndexCount() { return m_pHead->wStartIndexCount; }
  DWORD& TextIndex_BufSize() { return m_pHead->dwTextBufSize; }
  WORD& TextIndex_StartMergeCount() { return m_pHead->wStartMergeCount; }
  WORD& TextIndex_AppendTimes() { return m_pHead->wAppendTimes; }
  DWORD& TextIndex_LastNo() { return m_pHead->dwTextLastNo; }
  WORD& TextIndex_StartOptCount() { return m_pHead->wStartOptCount; }
  WORD& TextIndex_MergeTimes() { return m_pHead->wMergeTimes; }
  DWORD MaxValidTextIndexNo();
  WORD MaxValidTextFieldNo();
  int TextIndex_NeedStart(DWORD no);
  int TextIndex_NeedMerge();
  int TextIndex_NeedOpt();
  int TextIndex_UseBuf(DWORD recFlags);
  int IsLevelIndexOpen();
  int SaveLevelIndex();
  // The full-text paths (relative to the base on store; absolute on read
  // when `full` is set) and the other full-text texts of the environment.
  void GetCurTextIndexPath(CString& path, int full);
  void SetCurTextIndexPath(const char* path);
  void GetAppendTextIndexPath(CString& path, int full);
  void SetAppendTextIndexPath(const char* path);
  void GetMergeTextIndexPath(CString& path, int full);
  void SetMergeTextIndexPath(const char* path);
  void GetSysSmpItemForm(CString& text) { GetEnv("SYSSMPITEMFORM=", text); }
  void SetSysSmpItemForm(const char* text) { SetEnv("SYSSMPITEMFORM=", text); }
  void GetUserSmpItemForm(CString& text) { GetEnv("USERSMPITEMFORM=", text); }
  void SetUserSmpItemForm(const char* text) { SetEnv("USERSMPITEMFORM=", text); }
  void GetSysCmplItemForm(CString& text) { GetEnv("SYSCMPITEMFORM=", text); }
  void SetSysCmplItemForm(const char* text) { SetEnv("SYSCMPITEMFORM=", text); }
  void GetUserCmplItemForm(CString& text) { GetEnv("USERCMPITEMFORM=", text); }
  void SetUserCmplItemForm(const char* text) { SetEnv("USERCMPITEMFORM=", text); }
  void GetStopItemForm(CString& text) { GetEnv("STOPITEMFORM=", text); }
  void SetStopItemForm(const char* text) { SetEnv("STOPITEMFORM=", text); }
  void GetTextConjChar(CString& text) { GetEnv("TEXTCONJ=", text); }
  void SetTextConjChar(const char* text) { SetEnv("TEXTCONJ=", text); }
  // The full-text defaults of a new base, applied through SetTextIndexParam.
  void InitTextIndexDefault();

  // ---- password --------------------------------------------------------------
  // Nothing on a read-only base. Empty text: no password. Otherwise the
  // first 8 bytes (zero-padded) are stored enciphered; `check` sets the
  // header's password-check flag.
  void SetPassword(const char* text, int check);
  // 1 when the base has no password and `text` is empty, or when `text`
  // matches the stored password (its first 8 bytes, compared in constant
  // time); else 0. The stored password itself never leaves the library.
  int ComparePassword(const char* text);
  int HasPassword();

  // ---- sort state ------------------------------------------------------------------
  WORD SortType() const { return m_nSortType; }
  int Decrease() const { return m_bDecrease; }
  int ShowCode() const { return m_bShowCode; }
  WORD MainField() const { return m_nMainField; }
  // The current order was started at a key (a sort tree is in view).
  int SortStart() const { return m_bSortStart; }
  DWORD GetRecCount() const { return m_dwCount; }
  DWORD GetBrowseCount() const { return m_dwCount; }

  // ---- members that every base of one file shares (the database manager's
  // per-file state hands them from base to base). A base given the objects
  // of another before it opens uses them instead of making its own; it frees
  // whatever it still holds when it closes.
  struct CSharedMembers {
    CBTree* m_pExtNoIndex = nullptr;
    CBTree* m_pIntNoIndex = nullptr;
    CBTree* m_pDelIndex = nullptr;
    CSpaceBTree* m_pSpaceIndex = nullptr;
    CBTree* m_pLevelIndex = nullptr;
    BASE_HEAD* m_pHead = nullptr;
    CDBEnv* m_pEnv = nullptr;
  };
  void GetSharedMembers(CSharedMembers& out) const;
  // Replaces the pointers without freeing what they held.
  void SetSharedMembers(const CSharedMembers& in);
  // A base whose trees and header other bases of the file share runs its
  // record changes in the batch of `share` (see CBlockFile::ShareBatch),
  // which all of them read while it runs; null leaves it.
  void ShareBatch(std::shared_ptr<CSharedBatch> share) { m_file.ShareBatch(std::move(share)); }
  CBTree* GetLevelIndexObject() const { return m_pLevelIndex; }
  void SetLevelIndexObject(CBTree* index) { m_pLevelIndex = index; }

  // ---- the block-fetch size the database manager copies records by -----------
  static DWORD GetBlockFetchSize();
  static void SetBlockFetchSize(DWORD size);

  // ---- record layouts (dbcore/record/recordops.cpp) ----------------------------
  // Lays `record` out for every field of this base (of the real base for a
  // query), replacing any layout it had; its base becomes the real base.
  void InitRecord(CRecBase& record);
  // The same for the listed fields (CFieldBase pointers) in list order.
  void InitRecord(CRecBase& record, CObList& fields);
  // The description that values of `field` need; the width their texts are
  // cut to depends on this kind of base. Nothing without a real base.
  void InitFromField(CRDFieldInfo& info, CFieldBase* field);

  // ---- record numbers (dbcore/record/recordnumbers.cpp) ------------------------
  // The next number (highest + 1, kept as the new highest); a number given
  // back while it is still the highest lowers the highest by one.
  DWORD AvailableNo();
  void RecureNo(DWORD no);
  // Storage address of a record number (the deleted view searches the
  // deleted-record index); 0 when absent.
  DWORD GetRecAddr(DWORD no);
  int GetRecNoInfo(DWORD no, CSearchPath& path);
  // The record numbers under the key parts fixed by the last sort start of
  // a field, level or code order (hit count 1): 0; DBERROR_NOTSUPPORT
  // without a sort start or with no part fixed; DBERROR_INDEX without the
  // order's index or its level tree. The second form adds the numbers below
  // every entry of `tree` (read from `file`).
  DBERROR GetSortSet(CRecNoSet& set);
  DBERROR GetSortSet(CBlockFile* file, COneLevelBTree& tree, CRecNoSet& set);
  // Appends the numbers of all deleted records, in number order; 0.
  DBERROR GetDeleteNoSet(CRecNoSet& set);

  // ---- record operations (dbcore/record/recordops.cpp) --------------------------
  // Restores the deleted record at a position of the deleted-record view to
  // a position of the record order (0: the end). A failure leaves it deleted.
  DBERROR UndeleteRec(DWORD deletedPosition, DWORD target, DWORD flags);
  // 1 when the record holds a modified value of any listed field.
  int IsRecModify(CObList& fields, CRecBase* record);
  // The check before a record is written (`old` null when adding): values
  // that cannot be null ("字段%s值为空", 17) and unique values ("字段%s值重复",
  // 18). 0 on a base without extension information.
  DBERROR RecordError(CRecBase* record, CRecBase* old);
  DBERROR CheckOneField(CFieldBase* field, CRDField* value, DWORD no);

  // ---- records in index form (dbcore/record/indexform.cpp) ----------------------
  // The keys of `record` for every indexed field it holds (codes in the form
  // the indexes take them), with the holders' modified marks.
  void MakeIndexRecord(CRecBase* record, CIndexRecord& out);
  // The record forms of the index bookkeeping.
  DBERROR AddIndex(CRecBase* record, DWORD flags);
  DBERROR ModifyIndex(CRecBase* record, CRecBase* old, DWORD flags);
  DBERROR DeleteIndex(CRecBase* record, DWORD flags);
  DBERROR AddLevelIndex(CRecBase* record, DWORD flags);
  DBERROR ModifyLevelIndex(CRecBase* record, CRecBase* old, DWORD flags);
  DBERROR DeleteLevelIndex(CRecBase* record, DWORD flags);
  DBERROR Zap(DWORD flags, CLongAction* action) { return Clear(flags, action); }

  // ---- full-text search (defined beside the full-text engine) ---------------
  // Appends the records of the current and append full-text indexes that match
  // `expression` (with their hit counts; `restrict` null or empty: all) to
  // `result`, and sets `terms` to its words. 0 (also for no hits); 32 when
  // the index cannot be opened; 41 with the parser's message when the
  // expression does not parse; 42 when no result can be had.
  DBERROR SearchForText(const char* expression, CString& terms, CRecNoSet& result, CRecNoSet* restrict);

  // ---- text-base parameters (defined beside the text bases) ----------------
  // Appends this base's own fields (not copies) to the parameter's list;
  // with its flag 0x01 loads the saved set (GetTextBaseParam) and ORs back
  // the flags it had. That result, else 0.
  DBERROR PrepareForTextBase(CTextBaseParam* param);

  static DWORD s_nBlockFetchSize;

 protected:
  // ---- lifecycle steps (lifecycle.cpp) ---------------------------------------
  DBERROR ReadIndexInfo(int firstTime);
  DBERROR UpdateExtInfo(int newBlocks, CLongAction* action);
  DBERROR Copy(const char* newPath, const char* driverPath, DWORD flags);
  DBERROR CopyDBRec(CBase* source, DWORD flags, CLongAction* action);
  DBERROR SaveTextIndexAs(const char* current, const char* append, const char* merge);
  int OpenFile(const char* path, DWORD flags, int create);
  int IsNoExt();
  // Marks the information file as changing (header offset 6) and writes the
  // header before the first write that a flush of the caches has not yet
  // closed; SaveAllCache clears the mark once everything is written. An
  // open that finds the mark checks the internal indexes (CheckAfterCrash).
  void BeginChange();
  DBERROR CheckAfterCrash();
  int FlushIndexHead(CBTree* index);
  // 1 when a block with `tag` and `length` data bytes lies at `address` of
  // the information file: both tags agree and it ends before the file's
  // end mark. Blocks are checked so before they are read or freed.
  int IsBlockAt(DWORD address, BYTE tag, DWORD length);
  static void CarryHeadSettings(const BASE_HEAD& from, BASE_HEAD& to);
  DBERROR SaveOnShadow(DWORD flags, CLongAction* action);
  DBERROR SaveSteps(DWORD flags, CLongAction* action);
  CFieldBase* GetOldFieldByNo(WORD no);
  // Runs `body`, turning platform exceptions into result codes.
  template <class TBody>
  DBERROR Guarded(TBody body);
  // Runs a record change as one batch of the block file (see
  // CBlockFile::BeginBatch); a failed write-back gives DBERROR_FILE.
  template <class TBody>
  DBERROR InOneBatch(TBody body);

  // ---- other opens of the same file (baseshare.cpp) ---------------------------
  // A base whose open lets other handles write its file, or read it while
  // it writes (no deny flag), outside the database manager's sharing,
  // keeps in step with them: every record operation holds the file's
  // change lock (shared to read, alone to change), reads the header and the
  // index heads again when another open changed them, and a change writes
  // its heads and header (a complete flush of its batch) before the lock
  // goes. Nests: only the outermost call locks.
  bool SyncsWithOthers();
  // 0 with the lock held (or nothing to do); with a text DBERROR_FILE when
  // the lock cannot be had or the header cannot be read again or shows an
  // unfinished change, DBERROR_INDEX when a head cannot (nothing held
  // then). Every 0 is matched by one EndSync.
  // `refresh` false: the lock alone (an open reading the file first).
  DBERROR BeginSync(bool change, bool refresh = true);
  void EndSync();
  // The outermost change of a held lock: its heads and header go out.
  bool PublishesChange() const { return m_nSyncDepth == 1 && m_bSyncHeld && m_bSyncChange; }
  // Reads the header and every index head of open files again, taking
  // what another open changed.
  DBERROR RefreshShared();
  // The head of `index` in `file` again, when the base keeps in step.
  void RefreshOpenedHead(CBTree* index, CBlockFile* file);

  // ---- header and base information (baseinfo.cpp) ------------------------------
  DBERROR ReadBaseInfo();
  void UpdateCacheInfo();
  int Flag(DWORD bits) { return m_pHead && (m_pHead->dwFlag & bits) != 0; }
  void Flag(DWORD bits, int on) {
    if (!m_pHead) return;
    if (on)
      m_pHead->dwFlag |= bits;
    else
      m_pHead->dwFlag &= ~bits;
  }

  // ---- hooks of the lifecycle into the index code (fieldindexes.cpp) --------
  int OpenFieldIndex(CFieldBase* field) { return OpenIndex(field, 1); }
  void DeleteFieldIndexOf(CFieldBase* field);
  void DeleteCodeIndexOf(CFieldBase* field);
  // Writes the field's index heads and automatic-code heads when changed.
  void SaveFieldCaches(CFieldBase* field);
  DBERROR DeleteTextIndexCore();
  int LoadCodeBase(CFieldBase* field);
  static void FormFieldIndexFileName(const char* head, char letter, WORD no, CString& name);

  // ---- level index (fieldindexes.cpp) -------------------------------------------
  // Levels and key sizes (9 entries) of the level index over the level-field
  // list, a record-number level added unless the level index is unique; 0
  // when a level field cannot be a key or the index would need more levels
  // than a tree holds.
  int GetLevelIndexInfo(int& levels, int* sizes);
  // Inserts into the level-field list before the first field of a greater
  // level, after those of an equal level.
  void AddLevelIndexField(CFieldBase* field);
  // The stored record at `address` (number `no`) with every value of
  // `fields` loaded in full, in its index form.
  DBERROR ReadIndexRecord(DWORD address, DWORD no, CObList& fields, CIndexRecord& out);
  // Remove one index and store the field's definition.
  DBERROR DeleteFieldIndex(CFieldBase* field);
  DBERROR DeleteCodeIndex(CFieldBase* field);
  // The level file available for a write; null with the last-error text
  // "不能打开索引文件:%s\n" when it cannot be opened.
  CBlockFile* OpenLevelIndexFile(int& wasOpen);
  // Runs one level-index write with the level file open (opening the index on
  // first need), then sets the last-error text to the collected lines.
  DBERROR FinishIndexWrite(const std::function<DBERROR()>& levelWrite, CString& errors);

 public:
  // ---- full-text index objects (defined beside the full-text engine) --------
  // The index at `path` opened in mode 1 to 6 (1 creates it from this base's
  // fields and full-text settings); null when it cannot be made or opened,
  // or for any other mode. The caller owns it.
  IDB* OpenTextIndexCore(const char* path, int mode);
  // The same for the current, append and merge paths; the first two create
  // a missing index when asked to add to it (mode 2).
  IDB* OpenTextIndex(int mode);
  IDB* OpenAppendIndex(int mode);
  IDB* OpenMergeIndex(int mode);

  // ---- indexing records into the full-text index (fulltext/manage) ----------
  // The policy: index record `no` now; merge the append index; optimise.
  int TextIndex_NeedAppend(DWORD no, DWORD flags);
  int TextIndex_NeedMerge(DWORD flags);
  int TextIndex_NeedOpt(DWORD flags);
  // Makes the merge index current and deletes the old current index.
  void TextIndex_ExchangePath();
  // The document of a record (Mem_Malloc'd text, or null); `doc` filled.
  char* FillOneRecDoc(ONEDOC& doc, CRecBase* record, CRecBase* previous);
  DBERROR AddOneDoc(ONEDOC& doc, const char* text, DWORD flags, CLongAction* action);
  DBERROR AddOneRecToTextBuf(CRecBase* record, CRecBase* previous, DWORD flags, CLongAction* action);
  DBERROR FlushTextIndexBuf(DWORD flags, CLongAction* action);
  DBERROR IndexAllNoneIndexRec(DWORD bound, DWORD flags, CLongAction* action);
  DBERROR AppendAllTextIndex(DWORD flags, CLongAction* action);
  DBERROR AddTextIndex(CRecBase* record, CRecBase* previous, DWORD flags, CLongAction* action);
  IDB* InitTextIndex();
  DBERROR OpenTextIndexEx(int& opened, int& made, int create);
  void CloseTextIndex(DWORD flags, int closeIndex, int freeBuffer);
  DBERROR TextIndex_Merge(CLongAction* action);
  DBERROR TextIndex_Optimize(CLongAction* action);
  DBERROR RebuildTextIndex(CLongAction* action);
  // The full-text step after a record was added: 0, or 32 with the
  // base's text and a line break.
  DBERROR TextIndexAfterAdd(CRecBase* record, DWORD flags);
  // A new current index over every record, written straight into it, then
  // optimised; the full-text step of an index build.
  DBERROR BuildTextIndexPass(CLongAction* action);
  // The full-text step around a copy of records: a new current index held
  // open (31 when it cannot be made), and after the copy its flush, close
  // and optimisation.
  DBERROR BeginTextCopy(int& opened, int& made);
  DBERROR EndTextCopy(int opened, int made, DBERROR result);
  // Replaces the document buffer by an empty one of `size` bytes when it
  // holds one of another size.
  void ResizeTextBuf(DWORD size);
  // Flushes (flags 0) and frees the buffer, closes the held index and log.
  void FreeTextIndexState();
  // Opens the indexing log beside the base (created when missing, at its end).
  void OpenTextLog();
  void CloseTextLog();

 public:
  // ---- field, code, level and automatic-code indexes (fieldindexes.cpp) ------
  // kind 1 field, 2 code, 4 level, 8 full text: some field has such an index.
  int HasIndex(WORD kind, LONG mask);
  int HasFieldIndexByOrder(WORD order, LONG mask);
  int HasFieldIndexByNo(WORD no, LONG mask);
  int HasFieldIndexByName(const char* name, LONG mask);
  // Makes a new, empty index for the field (inside the base file or in its
  // own file, as its index kinds say); 1, or 0 when the field's key size is
  // 0 or above 256 or the file cannot be made. Neither kind bit: 1, nothing.
  int CreateIndex(CFieldBase* field);
  // Opens the field's existing index; with `createObject` makes its tree
  // object and reads its head. 1 on success, else 0 (nothing kept).
  int OpenIndex(CFieldBase* field, int createObject);
  int CreateCodeIndex(CFieldBase* field);
  int OpenCodeIndex(CFieldBase* field, int createObject = 1);
  // The two trees of an automatic code inside the base file. Both give 1.
  int CreateAutoCode(CFieldBase* field);
  int OpenAutoCode(CFieldBase* field);
  int CreateLevelIndex();
  int OpenLevelIndex(int createObject);
  void CloseLevelIndex();
  // Removes the level index (objects and file); 0.
  DBERROR DeleteLevelIndex();
  // Level-index entries of one record: every combination of the level
  // fields' values. 32 with a text on any failure.
  DBERROR AddLevelIndex(const CIndexRecord& rec, DWORD flags);
  DBERROR DeleteLevelIndex(const CIndexRecord& rec, DWORD flags);
  DBERROR ModifyLevelIndex(const CIndexRecord& newRec, const CIndexRecord& oldRec, DWORD flags);
  // What both do: every key of the record to `change` (the tree's insert or
  // delete of it), `failed` the text of a key it refuses; with `flush` the
  // index is saved after a complete walk.
  template <class TChange>
  DBERROR ChangeLevelKeys(const CIndexRecord& rec, const char* failed, bool flush, TChange change);
  // The per-field handles the base keeps: file and new
  // search paths for the field index, the code index, the automatic codes.
  void CreateFldIdxPrivate(CFieldBase* field, CBlockFile* file);
  void CreateCodeIdxPrivate(CFieldBase* field, CBlockFile* file);
  void CreateAutoCodePrivate(CFieldBase* field);
  // The field's index file available for a write (its handles' file, opened
  // when closed); null when the field has none or it cannot be opened (text
  // "不能打开索引文件:%s\n"). `wasOpen` tells whether it was open before.
  CBlockFile* OpenIndexFile(CFieldBase* field, int& wasOpen);
  CBlockFile* OpenCodeIndexFile(CFieldBase* field, int& wasOpen);
  // Opens every index file that a series of record writes needs and is not
  // open, and sets DB_OPEN_OPENALLINDEX; `opened` and `levelOpened` report
  // what this call did (the third is always 0). 8 when a file cannot be
  // opened. Nothing (all outs 0) when DB_OPEN_OPENALLINDEX is already set.
  DBERROR OpenAllIndexFile(int& opened, int& levelOpened, int& third);
  // Closes what the matching OpenAllIndexFile opened.
  void CloseAllIndexFile(int opened, int levelOpened, int third);
  // The base's base information file, for the index code.
  CBlockFile* GetInfoFile() { return &m_file; }
  // Hands the block file the guard header made from the encoded header
  // `bytes` (writable bases keeping their own information only).
  void SetHeadGuard(const BYTE* bytes);
  // Index side files opened for one operation are closed after it, except
  // under an open that keeps other writers out with caching on: there they
  // stay open (and cached) until the base closes or flushes them.
  int KeepsIndexFilesOpen();
  void ReleaseIndexFile(CBlockFile* file);

  // ---- building and removing indexes (indexbuild.cpp) --------------------------
  // Builds every index of the kinds (1 field, 2 code, 4 level, 8 full text)
  // that is defined but not open; 0 when there is nothing to build.
  DBERROR BuildAllNewIndex(DWORD kinds, CLongAction* action);
  // Builds the field and code indexes that the fields' build masks name
  // (CFieldBase pointers), a level index that does not exist yet, and with
  // `withText` the full-text index, over every stored record.
  DBERROR BuildIndex(int withText, CObList& fields, CLongAction* action);
  DBERROR DeleteIndex(CObList& fields);

  // ---- one record's keys in every index (recordindex.cpp) ------------------------
  // After the storage hook wrote the record: failures of all indexes are
  // collected in the last-error text, one line each, and give 32.
  DBERROR AddIndex(const CIndexRecord& rec, DWORD flags);
  DBERROR ModifyIndex(const CIndexRecord& newRec, const CIndexRecord& oldRec, DWORD flags);
  DBERROR DeleteIndex(const CIndexRecord& rec, DWORD flags);
  // The uniqueness check of one field's values for record `no`: 28 or 29
  // without the index file, 18 "字段%s值重复" when another record holds a
  // value.
  DBERROR CheckOneField(CFieldBase* field, const CIndexRecord::CFieldKeys& keys, DWORD no);
  // The number of a new record into the external-number index at a position
  // (0: the end) and with its storage address into the internal-number
  // index; 8 with a text on failure, nothing left behind.
  DBERROR AddBaseIndex(DWORD no, DWORD address, DWORD position);

  // ---- sort starts and index orders (sortstart.cpp) ------------------------------
  DBERROR StartFieldSort(WORD no, CIndexItem* item);
  DBERROR StartCodeSort(WORD no, CIndexItem* items, int first, int count);
  DBERROR StartLevelSort(CIndexItem* items, int first, int count);
  DBERROR StartIndexSort(CPtrList& keys, int first);
  DBERROR GetSortItem(int level, DWORD position, DWORD& count, CIndexItem* items);
  DBERROR GetIndexInfo(INDEX_INFO& info);
  // The index of the current order (kinds 3, 4, 5) or null.
  CBTree* GetSortIndex();
  // Reads the current sort kind, descending and show-code flags, main field.
  void GetSortType(WORD& kind, LONG& decrease, LONG& showCode, WORD& mainField);
  // Closes the index file of the current order unless it is the base file.
  void CloseSortIndexFile();

 protected:
  // ---- the base's own number indexes (numberindex.cpp) ----------------------------
  // Inserts number `no` at a position of the external-number index (0 or
  // beyond the end: the end), making room in the float keys when needed;
  // `extKey` receives the entry's 4 key bytes.
  BOOL InsertOrderEntry(DWORD no, DWORD position, BYTE* extKey);
  // Stores a record's external key in its internal-number entry.
  BOOL SetOrderKeyOfNo(DWORD no, const BYTE* extKey);
  // Takes a number out of the internal-number index (25 when absent) and
  // out of the external-number index (8 when that fails; the number has
  // left the internal index all the same); `address` gets its storage.
  DBERROR TakeOutBaseIndex(DWORD no, DWORD& address, DWORD flags);
  // Files a deleted record's number and address for undeletion.
  DBERROR FileDeletedNo(DWORD no, DWORD address, DWORD flags);
  // Takes the entry at a position of the deleted-record index out.
  DBERROR TakeOutDeletedAt(DWORD position, DWORD& no, DWORD& address, DWORD flags);
  // Takes a number out of the deleted-record index (25 when absent).
  DBERROR TakeOutDeletedNo(DWORD no, DWORD& address);

  // Binds the cursor of the current order to its index and sets the count
  // of the order; 0 when the index is missing or its file cannot be opened.
  int BindSortOrder();

 protected:

  // ---- data members, in their documented order ---------------------------------
  LONG m_bRemote;
  DWORD m_nDbType;
  CTypeMap m_mapType;
  LONG m_bCanUpdate;
  LONG m_bCanInsert;
  LONG m_bCanDelete;
  LONG m_bExtInfo;
  LONG m_bCanInsertField;
  LONG m_bCanModifyField;
  LONG m_bKeySupport;
  BYTE m_headSaved[BASEHEAD_SIZE];
  CObList m_listField;       // CFieldBase*, owned, display order
  CObList m_listDelField;    // removed since the last save, owned
  CObList m_listOldField;    // stored forms of changed fields, owned
  CObList m_listLevelField;  // not owned
  CObList m_listTextField;   // not owned
  CBTree* m_pExtNoIndex;
  CBTree* m_pIntNoIndex;
  CBTree* m_pDelIndex;
  CSpaceBTree* m_pSpaceIndex;
  CBTree* m_pLevelIndex;
  CTextIndexBuffer* m_pTextBuf;
  BASE_HEAD* m_pHead;
  CDBEnv* m_pEnv;
  CString m_strFullName;
  CString m_strInfoFile;
  DWORD m_dwOpenFlags;
  WORD m_nSortType;
  DWORD m_dwCount;
  LONG m_bDecrease;
  WORD m_nMainField;
  LONG m_bShowCode;
  LONG m_bSortStart;
  CBlockFile m_file;
  CNumberKeyItem<CCompareFloat> m_extNoKey;
  CIndexCursor m_extNoCursor;
  CNumberKeyItem<CCompareULong> m_delKey;
  CIndexCursor m_delCursor;
  LONG m_nStartKeys;
  CMultiKey m_sortKey;
  CIndexCursor m_curCursor;
  CMap<WORD, WORD, CFieldPrivate, const CFieldPrivate&> m_mapFieldPrivate;
  CBlockFile m_fileLevel;
  CPathHolder m_pathLevel;
  CPathHolder m_pathExtNo;
  CPathHolder m_pathIntNo;
  CPathHolder m_pathDel;
  CString m_strError;
  CFile* m_pTextLog;
  IDB* m_pTextIndex;
  // The fields of a record-set sort (FormSortFields); the sort collector
  // reads them.
  friend class CSortItem;
  friend class CBaseSync;
  CArray<CFieldBase*, CFieldBase*> m_arSortField;
  CFile* m_pSortFile;
  BYTE m_bSorted;
  // The storage reader takes REC_LOAD_OVER (set by the kinds of base whose
  // ReadRecord does).
  bool m_bLoadsOver = false;
  // Nesting of BeginSync, and whether the outermost holds the change lock
  // and for a change.
  int m_nSyncDepth = 0;
  // The header as this base last read it from its file or wrote it there:
  // another header there is another open's change.
  BYTE m_headSeen[BASEHEAD_SIZE] = {};
  bool m_bSyncHeld = false;
  bool m_bSyncChange = false;
  bool m_bOpenSync = false;  // Open holds the lock while it reads the file

 private:
  friend class CBaseTestAccess;
  // The stored password in clear (9 bytes: up to 8 and a zero).
  void GetPassword(char* buffer);
};
