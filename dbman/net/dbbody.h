// The op numbers of the database protocol and the bodies a client
// connection needs: the error part, the open reply (CLiFieldInfo) and the
// result reply built on it, the login and resource bodies, the folder
// services and the file-transfer header bodies.
//
// Every body is written and read field by field through the connection's
// archive, in the order listed beside its class; numbers little-endian,
// strings in the archive's form. Readers refuse counts above the caps below
// with CArchiveException(generic) before they allocate anything.
#pragma once

#include <vector>

#include "dbcore/record/recno.h"
#include "dbman/manager/manrecord.h"
#include "platform/cfile.h"
#include "platform/collections.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;
class CBase;
class CDirItem;
class CDirItemList;
class CDriveItem;
class CSearchProcess;

// ---- ops of the database port (request, reply) --------------------------
enum : WORD {
  DBOP_DBACTION = 3, DBOP_DBACTION_REPLY = 4,
  DBOP_ADDFIELD = 5, DBOP_ADDFIELD_REPLY = 6, DBOP_ADDFIELD_ORDER = 19,
  DBOP_MODIFYFIELD = 7, DBOP_MODIFYFIELD_REPLY = 8, DBOP_MODIFYFIELD_ORDER = 20,
  DBOP_DELETEFIELD = 9, DBOP_DELETEFIELD_REPLY = 10, DBOP_DELETEFIELD_ORDER = 21,
  DBOP_GETRECORD = 11, DBOP_GETRECORD_REPLY = 12, DBOP_GETRECORD_ORDER = 22,
  DBOP_ADDRECORD = 13, DBOP_ADDRECORD_REPLY = 14, DBOP_ADDRECORD_ORDER = 23,
  DBOP_MODIFYRECORD = 15, DBOP_MODIFYRECORD_REPLY = 16, DBOP_MODIFYRECORD_ORDER = 24,
  DBOP_DELETERECORD = 17, DBOP_DELETERECORD_REPLY = 18, DBOP_DELETERECORD_ORDER = 25,
  DBOP_GETDRIVE = 27, DBOP_GETDRIVE_REPLY = 30,
  DBOP_GETDIR = 28, DBOP_GETDIR_REPLY = 31,
  DBOP_CHECKFILE = 29, DBOP_CHECKFILE_REPLY = 32,
  DBOP_SENDFILE = 33, DBOP_SENDFILE_REPLY = 34,
  DBOP_CREATEFIELDINDEX = 49, DBOP_CREATEFIELDINDEX_REPLY = 57,
  DBOP_DELETEFIELDINDEX = 50, DBOP_DELETEFIELDINDEX_REPLY = 58,
  DBOP_CREATETEXTINDEX = 51, DBOP_CREATETEXTINDEX_REPLY = 59,
  DBOP_DELETETEXTINDEX = 52, DBOP_DELETETEXTINDEX_REPLY = 60,
  DBOP_CREATELEVELINDEX = 53, DBOP_CREATELEVELINDEX_REPLY = 61,
  DBOP_DELETELEVELINDEX = 54, DBOP_DELETELEVELINDEX_REPLY = 62,
  DBOP_CREATECODEINDEX = 55, DBOP_CREATECODEINDEX_REPLY = 63,
  DBOP_DELETECODEINDEX = 56, DBOP_DELETECODEINDEX_REPLY = 64,
  DBOP_SETSORTTYPE = 67, DBOP_SETSORTTYPE_REPLY = 74,
  DBOP_GETDBINFO = 68, DBOP_GETDBINFO_REPLY = 75,
  DBOP_SEARCH = 70, DBOP_SEARCH_REPLY = 77,
  DBOP_UNDELREC = 71, DBOP_UNDELREC_REPLY = 78,
  DBOP_DECRYPT = 86, DBOP_DECRYPT_REPLY = 90,
  DBOP_COMPRESS = 87, DBOP_COMPRESS_REPLY = 91,
  DBOP_DUPREC = 93, DBOP_DUPREC_REPLY = 95,
  DBOP_DUPRECFIELD = 94, DBOP_DUPRECFIELD_REPLY = 96,
  DBOP_COPYREC = 101, DBOP_COPYREC_REPLY = 104,
  DBOP_MOVEREC = 102, DBOP_MOVEREC_REPLY = 105,
  DBOP_OVERWRITEREC = 103, DBOP_OVERWRITEREC_REPLY = 122,
  DBOP_RECORDNOTICE = 123,  // never answered
  DBOP_IMPORTLOCAL = 124, DBOP_IMPORTLOCAL_REPLY = 127,
  DBOP_EXPORTLOCAL = 125, DBOP_EXPORTLOCAL_REPLY = 128,
  DBOP_NEWFROMLOCAL = 126, DBOP_NEWFROMLOCAL_REPLY = 129,
  DBOP_GETFILE = 130, DBOP_GETFILE_REPLY = 131,
  DBOP_UPDATESETTING = 132, DBOP_UPDATESETTING_REPLY = 133,
  DBOP_LOGIN = 134, DBOP_LOGIN_REPLY = 135,
  DBOP_RESOURCE = 136, DBOP_RESOURCE_REPLY = 137,
  DBOP_SYSINFO = 138, DBOP_SYSINFO_REPLY = 139,
  DBOP_GETDSN = 142, DBOP_GETDSN_REPLY = 143,
  DBOP_GETTABLES = 144, DBOP_GETTABLES_REPLY = 145,
  DBOP_LOCK = 149, DBOP_LOCK_REPLY = 150,
  DBOP_CREATEODBC = 151,  // answered with DBOP_DBACTION_REPLY
  DBOP_LOADRECS = 153, DBOP_LOADRECS_REPLY = 154,
  DBOP_ADDRECS = 155, DBOP_ADDRECS_REPLY = 156,
  DBOP_MODIFYRECS = 157, DBOP_MODIFYRECS_REPLY = 158,
  DBOP_DELETERECS = 159, DBOP_DELETERECS_REPLY = 175,
  DBOP_SAVEPROFILE = 176, DBOP_SAVEPROFILE_REPLY = 177,
  DBOP_LOADPROFILE = 178, DBOP_LOADPROFILE_REPLY = 179,
  DBOP_ATTACHFILE = 180, DBOP_ATTACHFILE_REPLY = 181,
  DBOP_LOADRECSBYEXP = 182, DBOP_LOADRECSBYEXP_REPLY = 183,
  DBOP_MODIFYRECSBYEXP = 184, DBOP_MODIFYRECSBYEXP_REPLY = 185,
  DBOP_DELETERECSBYEXP = 186, DBOP_DELETERECSBYEXP_REPLY = 187,
  DBOP_ADDRECORDUNIQUE = 188, DBOP_ADDRECORDUNIQUE_REPLY = 189,
  DBOP_OPENQUERY = 190, DBOP_OPENQUERY_REPLY = 191,
  DBOP_SEARCHMULTI = 192, DBOP_SEARCHMULTI_REPLY = 193,
  DBOP_MODIFYRECORDUNIQUE = 196, DBOP_MODIFYRECORDUNIQUE_REPLY = 197,
  DBOP_GETINDEXINFO = 200, DBOP_GETINDEXINFO_REPLY = 201,
  DBOP_STARTINDEXSORT = 202, DBOP_STARTINDEXSORT_REPLY = 203,
  DBOP_GETSORTITEM = 204, DBOP_GETSORTITEM_REPLY = 205,
  DBOP_SAVEASTEXTINDEX = 206, DBOP_SAVEASTEXTINDEX_REPLY = 207,
  DBOP_GETTEXTPARAM = 208, DBOP_GETTEXTPARAM_REPLY = 209,
  DBOP_SAVETEXTPARAM = 210, DBOP_SAVETEXTPARAM_REPLY = 211,
  DBOP_SETTEXTPARAM = 212, DBOP_SETTEXTPARAM_REPLY = 213,
  DBOP_SEARCHPROCESS = 214, DBOP_SEARCHPROCESS_REPLY = 215,
  DBOP_USERCODETOSTRING = 216, DBOP_USERCODETOSTRING_REPLY = 217,
  DBOP_STRINGTOUSERCODE = 218, DBOP_STRINGTOUSERCODE_REPLY = 219,
  DBOP_COMPLETETEXTINDEX = 220, DBOP_COMPLETETEXTINDEX_REPLY = 221,
  DBOP_OPTIMIZETEXTINDEX = 222, DBOP_OPTIMIZETEXTINDEX_REPLY = 223,
  DBOP_AUTOACTIONLIST = 224, DBOP_AUTOACTIONLIST_REPLY = 225,
  DBOP_GETAUTOACTION = 226, DBOP_GETAUTOACTION_REPLY = 227,
  DBOP_SETAUTOACTION = 228, DBOP_SETAUTOACTION_REPLY = 229,
  // 230 to 240 in steps of 2, each answered with its op + 1
  DBOP_UPDATEAUTOACTION_FIRST = 230, DBOP_UPDATEAUTOACTION_LAST = 240,
  DBOP_GETSERVERINFO = 242, DBOP_GETSERVERINFO_REPLY = 243,
  DBOP_GETRECORDINDEXITEM = 244, DBOP_GETRECORDINDEXITEM_REPLY = 245,
  DBOP_GETWORDHEADINFO = 246, DBOP_GETWORDHEADINFO_REPLY = 247,
  DBOP_GETSOMEWORDS = 248, DBOP_GETSOMEWORDS_REPLY = 249,
  DBOP_GETDBALIAS = 250, DBOP_GETDBALIAS_REPLY = 251,
};

// The reply op of a request op; 0 for ops never answered (123) and for ops
// outside the table.
WORD DBReplyOp(WORD request);

// Caps a reader holds a peer to.
constexpr DWORD DBBODY_MAX_ITEMS = 10000;     // folder, drive items per body
constexpr DWORD DBBODY_MAX_FIELDS = 65535;    // field numbers of one record

// Throws CArchiveException(generic) when `count` exceeds `cap`.
void DBCheckCount(CArchive& ar, DWORD count, DWORD cap);

// ---- common reply part -------------------------------------------------
// WORD code; string message.
class CDBError : public CObject {
  DECLARE_DYNAMIC(CDBError)
 public:
  CDBError() : m_wCode(0) {}
  CDBError(WORD code, const char* message) : m_wCode(code), m_strMessage(message) {}
  void Serialize(CArchive& ar) override;

  WORD m_wCode;
  CString m_strMessage;
};

// ---- record request -------------------------------------------------------
// DWORD record; DWORD full; DWORD flags; WORD n; n WORD field numbers.
class CGetRecord : public CObject {
  DECLARE_DYNAMIC(CGetRecord)
 public:
  CGetRecord() : m_dwRecord(0), m_dwFull(0), m_dwFlags(0) {}
  // The field numbers come from the record's layout (none when it has none).
  CGetRecord(DWORD record, DWORD full, DWORD flags, CRecBase* fields = nullptr);
  void Serialize(CArchive& ar) override;

  DWORD m_dwRecord;
  DWORD m_dwFull;
  DWORD m_dwFlags;
  CWordArray m_fields;
};

// ---- open reply -------------------------------------------------------
// WORD code; string message; DWORD mask; DWORD table id; then, when the code
// is 0, the mask is not 0 and a base is held, the base description of that
// mask; the resource record (value form 128) when mask bit 0x100 is set; the
// search progress when mask bit 0x800 is set. The read mask replaces ours.
// Base, resource and progress are the caller's; a reader without a resource
// or progress object for a set bit reads into a scratch one.
class CLiFieldInfo : public CDBError {
  DECLARE_DYNAMIC(CLiFieldInfo)
 public:
  enum : DWORD { MASK_RESOURCE = 0x100, MASK_PROGRESS = 0x800, MASK_ALL = 4095 };
  CLiFieldInfo() : m_dwMask(0), m_dwTableID(0), m_pBase(nullptr), m_pResource(nullptr), m_pProcess(nullptr) {}
  CLiFieldInfo(WORD code, const char* message, DWORD mask, DWORD tableID, CBase* base = nullptr,
               CResource* resource = nullptr, CSearchProcess* process = nullptr)
      : CDBError(code, message), m_dwMask(mask), m_dwTableID(tableID), m_pBase(base), m_pResource(resource),
        m_pProcess(process) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwMask;
  DWORD m_dwTableID;
  CBase* m_pBase;
  CResource* m_pResource;
  CSearchProcess* m_pProcess;
};

// WORD table id of the result on the server; then the open reply's fields.
// A reader without a base makes a remote search result (CRemoteQuery, path
// "temp"), reads into it and gives it the reply's search progress; the
// reader owns that base until TakeBase.
class CQueryInfoReply : public CLiFieldInfo {
  DECLARE_DYNAMIC(CQueryInfoReply)
 public:
  CQueryInfoReply() : m_wQueryID(0), m_pMadeBase(nullptr) {}
  ~CQueryInfoReply() override;
  CQueryInfoReply(const CQueryInfoReply&) = delete;
  CQueryInfoReply& operator=(const CQueryInfoReply&) = delete;
  void Serialize(CArchive& ar) override;
  // The base this reader made, now the caller's; null when it made none.
  CBase* TakeBase();

  WORD m_wQueryID;

 private:
  CBase* m_pMadeBase;
};

// ---- login and resource ---------------------------------------------------
// string first; string second; DWORD list wanted; DWORD group wanted.
class CLoginRequest : public CObject {
  DECLARE_DYNAMIC(CLoginRequest)
 public:
  CLoginRequest() : m_dwWantList(0), m_dwWantGroup(0) {}
  CLoginRequest(const char* first, const char* second, DWORD wantList, DWORD wantGroup)
      : m_strFirst(first), m_strSecond(second), m_dwWantList(wantList), m_dwWantGroup(wantGroup) {}
  void Serialize(CArchive& ar) override;

  CString m_strFirst;
  CString m_strSecond;
  DWORD m_dwWantList;
  DWORD m_dwWantGroup;
};

// DWORD list follows; DWORD group follows; the error part; the user record
// (value form 128); the resource list when its flag is 1; the group record
// (value form 128) when its flag is 1. The writer sends a flag of 1 for each
// object it points at; the reader reads a part only into an object it
// points at, and into a scratch one when it has none, to stay in step.
class CLoginReply : public CDBError {
  DECLARE_DYNAMIC(CLoginReply)
 public:
  CLoginReply(CResourceList* list = nullptr, CUserGroup* group = nullptr)
      : m_dwListFollows(0), m_dwGroupFollows(0), m_pList(list), m_pGroup(group) {}
  void Serialize(CArchive& ar) override;
  // Server side (dbserverfill.cpp): the user manager's check of the account
  // becomes the code; on success the user record, its password emptied.
  void LoginStep(const char* account, const char* password);

  DWORD m_dwListFollows;
  DWORD m_dwGroupFollows;
  CUser m_user;
  CResourceList* m_pList;
  CUserGroup* m_pGroup;
};

// The error part; the resource record; the right record (value form 128).
class CResourceReply : public CDBError {
  DECLARE_DYNAMIC(CResourceReply)
 public:
  CResourceReply() = default;
  void Serialize(CArchive& ar) override;
  // Server side: code 0 when the resource and the right of `userGroup` on
  // `resourceGroup` both load, else 37.
  void LoadStep(const char* resourceGroup, const char* resourceName, const char* userGroup);

  CResource m_resource;
  CRight m_right;
};

// ---- folder services ------------------------------------------------------
// string current folder; DWORD n; n drive items. Owns its items.
class CGetDriveAck : public CObject {
  DECLARE_DYNAMIC(CGetDriveAck)
 public:
  CGetDriveAck() = default;
  ~CGetDriveAck() override;
  CGetDriveAck(const CGetDriveAck&) = delete;
  CGetDriveAck& operator=(const CGetDriveAck&) = delete;
  void RemoveAll();
  void Serialize(CArchive& ar) override;
  // Server side: the drives of the drive map in `profilePath` (null: the
  // library's map) and the process folder.
  void GetDriveInfo(const char* profilePath = nullptr);

  CString m_strCurrent;
  CObList m_drives;  // of CDriveItem
};

// string path; string filter; string rights letters.
class CGetDir : public CObject {
  DECLARE_DYNAMIC(CGetDir)
 public:
  CGetDir() = default;
  CGetDir(const char* path, const char* filter, const char* rights)
      : m_strPath(path), m_strFilter(filter), m_strRights(rights) {}
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  CString m_strFilter;
  CString m_strRights;
};

// DWORD result; DWORD n; string folder; string second text (empty); n items.
class CGetDirAck : public CObject {
  DECLARE_DYNAMIC(CGetDirAck)
 public:
  CGetDirAck();
  ~CGetDirAck() override;
  CGetDirAck(const CGetDirAck&) = delete;
  CGetDirAck& operator=(const CGetDirAck&) = delete;
  void Serialize(CArchive& ar) override;
  // Server side: what `user` sees under `path`; the result (1 listed, 0
  // refused) is also kept. A confined login reaches only served folders.
  DWORD GetDirContent(CUser* user, const char* path, const char* filter, const char* rights, int confined = 1);

  DWORD m_dwResult;
  CString m_strFolder;
  CString m_strSecond;
  CDirItemList* m_pItems;  // owning
};

// string path; string name; string filter; string rights letters.
class CCheckFile : public CObject {
  DECLARE_DYNAMIC(CCheckFile)
 public:
  CCheckFile() = default;
  CCheckFile(const char* path, const char* name, const char* filter, const char* rights)
      : m_strPath(path), m_strName(name), m_strFilter(filter), m_strRights(rights) {}
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  CString m_strName;
  CString m_strFilter;
  CString m_strRights;
};

// DWORD result; DWORD n; the item; n items; the right record; the resource
// record (both value form 128).
class CCheckFileAck : public CObject {
  DECLARE_DYNAMIC(CCheckFileAck)
 public:
  CCheckFileAck();
  ~CCheckFileAck() override;
  CCheckFileAck(const CCheckFileAck&) = delete;
  CCheckFileAck& operator=(const CCheckFileAck&) = delete;
  void Serialize(CArchive& ar) override;
  // Server side: the item `name` under `path` and, when it is a folder, its
  // content; the result (1 found, 0 not) is also kept.
  DWORD GetResult(CUser* user, const char* path, const char* name, const char* filter, const char* rights,
                  int confined = 1);

  DWORD m_dwResult;
  CDirItem* m_pItem;       // owned
  CDirItemList* m_pItems;  // owning
  CRight m_right;
  CResource m_resource;
};

// ---- file transfer ----------------------------------------------------
// DWORD code (a file-transfer result); string text; DWORD value.
class CFileError : public CObject {
  DECLARE_DYNAMIC(CFileError)
 public:
  CFileError() : m_dwCode(0), m_dwValue(0) {}
  CFileError(DWORD code, const char* text, DWORD value) : m_dwCode(code), m_strText(text), m_dwValue(value) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwCode;
  CString m_strText;
  DWORD m_dwValue;
};

// File-transfer results.
enum FILEERROR : DWORD {
  FILEERROR_OK = 0,
  FILEERROR_EXCHANGE = 1,  // the request/reply exchange failed
  FILEERROR_CREATE = 2,    // the receiver cannot create the target
  FILEERROR_SOURCE = 3,    // the sender's source is not open
  FILEERROR_READ = 4,      // the sender failed reading, or announced so
  FILEERROR_WRITE = 5,     // the receiver failed writing the target
};

// DWORD keep; string name; WORD status; when the status is 0, blocks of
// DWORD type and DWORD length: type 1 with up to 256 file bytes, type 2
// (length 0 or 4) the sender stopped, type 3 (length 0) end of file.
// The body keeps its file open while it exists.
class CSendFile : public CObject {
  DECLARE_DYNAMIC(CSendFile)
 public:
  enum : DWORD { BLOCK_DATA = 1, BLOCK_STOP = 2, BLOCK_END = 3 };
  static const UINT BLOCK_SIZE = 256;

  CSendFile() : m_dwKeep(0), m_wStatus(0), m_bDeleteAfter(0) {}
  // Opens `source` for reading (others may not write it) when given; status
  // 3 when it cannot be opened. `deleteAfter` deletes the open file with the
  // body.
  CSendFile(const char* name, const char* source, int deleteAfter);
  ~CSendFile() override;
  CSendFile(const CSendFile&) = delete;
  CSendFile& operator=(const CSendFile&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwKeep;
  CString m_strName;
  WORD m_wStatus;
  int m_bDeleteAfter;
  CFile m_file;

 protected:
  // The receiver's say on a target the sender named: FALSE refuses it
  // (status 2, the stream still read to its end); it may rewrite `name`.
  virtual BOOL AcceptTarget(CString& name) {
    (void)name;
    return TRUE;
  }

 private:
  void Store(CArchive& ar);
  void Load(CArchive& ar);
};

// ---- simple request bodies and the fixed-block replies ------------------
constexpr DWORD DBBODY_MAX_RANGES = 100000;  // record ranges per batch
constexpr UINT DBBODY_ENTRY_SIZE = 508;      // one record-index entry
constexpr UINT DBBODY_WORD_TEXT = 520;       // text area of one word entry

// string path; WORD action; DWORD flags; string first text; string second
// text; DWORD texts-given.
class CDBAction : public CObject {
  DECLARE_DYNAMIC(CDBAction)
 public:
  enum : WORD { CREATE = 1, OPEN = 2, SAVE = 4, CLOSE = 8, PACK = 16, CLEAR = 32, REMOVE = 64, SAVEAS = 128,
                FLUSH = 256, REOPEN = 8192 };
  CDBAction() : m_wAction(0), m_dwFlags(0), m_dwTextsGiven(0) {}
  // Texts-given is 1 when either text is given.
  CDBAction(const char* path, WORD action, DWORD flags, const char* first = nullptr, const char* second = nullptr);
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  WORD m_wAction;
  DWORD m_dwFlags;
  CString m_strFirst;
  CString m_strSecond;
  DWORD m_dwTextsGiven;
};

// DWORD flags (0x4: send the deleted records back); DWORD r; DWORD 0;
// DWORD 0; r ranges.
class CDeleteRecs : public CObject {
  DECLARE_DYNAMIC(CDeleteRecs)
 public:
  enum : DWORD { SEND_DELETED = 0x4 };
  CDeleteRecs() : m_dwFlags(0) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwFlags;
  std::vector<CRange> m_ranges;  // DWORD start, DWORD end each
};

// DWORD n; DWORD none (1: no entries follow); when none is 0, n entries of
// 508 bytes.
class CRecordIndexItemReply : public CObject {
  DECLARE_DYNAMIC(CRecordIndexItemReply)
 public:
  CRecordIndexItemReply() : m_dwCount(0), m_dwNone(1) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwCount;
  DWORD m_dwNone;
  std::vector<BYTE> m_entries;  // m_dwCount * 508 bytes when none is 0
};

// DWORD n; per word DWORD length, the text, DWORD value. In memory each word
// is a 520-byte zero-terminated text area and its value.
class CSomeWordsReply : public CObject {
  DECLARE_DYNAMIC(CSomeWordsReply)
 public:
  struct WORDENTRY {
    char text[DBBODY_WORD_TEXT];
    DWORD value;
  };
  void Serialize(CArchive& ar) override;

  std::vector<WORDENTRY> m_words;
};

// The error part; when the code is 0, the record (full form when the
// receiver asked for full values, else value form 128). The record is the
// caller's; a reader without one reads into a scratch record.
class CRecordReply : public CDBError {
  DECLARE_DYNAMIC(CRecordReply)
 public:
  CRecordReply(CRecBase* record = nullptr, int full = 0) : m_pRecord(record), m_bFull(full) {}
  void Serialize(CArchive& ar) override;

  CRecBase* m_pRecord;
  int m_bFull;
};

// The error part; DWORD first count; DWORD second count; the record (value
// form 128) exactly when the body holds a record object.
class CRecCountReply : public CDBError {
  DECLARE_DYNAMIC(CRecCountReply)
 public:
  explicit CRecCountReply(CRecBase* record = nullptr) : m_dwFirst(0), m_dwSecond(0), m_pRecord(record) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwFirst;
  DWORD m_dwSecond;
  CRecBase* m_pRecord;
};

// DWORD lock type (1 exclusive, 2 write, 4 read); DWORD lock (1) or unlock (0).
class CLock : public CObject {
  DECLARE_DYNAMIC(CLock)
 public:
  CLock(DWORD type = 0, DWORD lock = 0) : m_dwType(type), m_dwLock(lock) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwType;
  DWORD m_dwLock;
};

// WORD field number or display position.
class CDeleteField : public CObject {
  DECLARE_DYNAMIC(CDeleteField)
 public:
  explicit CDeleteField(WORD field = 0) : m_wField(field) {}
  void Serialize(CArchive& ar) override;

  WORD m_wField;
};

// DWORD table id; DWORD table index.
class CGetDBAlias : public CObject {
  DECLARE_DYNAMIC(CGetDBAlias)
 public:
  CGetDBAlias(DWORD tableID = 0, DWORD index = 0) : m_dwTableID(tableID), m_dwIndex(index) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwTableID;
  DWORD m_dwIndex;
};

// string alias (no error part).
class CDBAliasReply : public CObject {
  DECLARE_DYNAMIC(CDBAliasReply)
 public:
  void Serialize(CArchive& ar) override;

  CString m_strAlias;
};
