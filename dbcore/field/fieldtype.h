// Field type codes, the type descriptor CTypeData, the per-kind type table
// CTypeMap, the process-wide maps between type codes and display names, and
// the native base's own table of 17 types. Owns the archive form of
// CTypeData: name, code (1), maximum width (4), three strings, eight LONGs.
#pragma once

#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

// Type codes (one byte; classic letters and SQL type numbers).
constexpr char FTYPE_CHAR = 'C';
constexpr char FTYPE_VARCHAR = 2;
constexpr char FTYPE_LONGVARCHAR = 3;
constexpr char FTYPE_MEMO = 'M';
constexpr char FTYPE_NUM = 'N';
constexpr char FTYPE_FLOAT = 'F';
constexpr char FTYPE_DOUBLE = 'B';
constexpr char FTYPE_DECIMAL = 4;
constexpr char FTYPE_REAL = 8;
constexpr char FTYPE_INTEGER = 'I';
constexpr char FTYPE_SMALLINT = 6;
constexpr char FTYPE_TINYINT = 12;
constexpr char FTYPE_BIGINT = 13;
constexpr char FTYPE_BIT = 11;
constexpr char FTYPE_LOGIC = 'L';
constexpr char FTYPE_DATE = 'D';
constexpr char FTYPE_TIME = 'S';
constexpr char FTYPE_TIMESTAMP = 'T';
constexpr char FTYPE_BINARY = 'R';
constexpr char FTYPE_VARBINARY = 15;
constexpr char FTYPE_LONGVARBINARY = 16;
constexpr char FTYPE_EXTERNFILE = 'A';
constexpr char FTYPE_EXPRESS = 'E';

// Index key kinds of a field (and of a part of a multi-level key).
constexpr unsigned char INDEXTYPE_NULL = 0;
constexpr unsigned char INDEXTYPE_CHAR = 1;
constexpr unsigned char INDEXTYPE_NUMBER = 2;
constexpr unsigned char INDEXTYPE_FLOAT = 3;
constexpr unsigned char INDEXTYPE_TYPE = 3;          // mask of the key kind
constexpr unsigned char INDEXTYPE_ADDRESSLEVEL = 4;  // this level holds the record numbers
constexpr unsigned char INDEXTYPE_PREADDRESS = 8;    // the next level holds them

// Largest width of a text key (character fields wider cannot be indexed).
constexpr DWORD INDEX_MAXKEYLEN = 256;

// The key kind of a field index on `type`, and its key size in bytes for a
// field of `width` (the width for character types, 0 for types without key).
unsigned char IndexTypeOfFieldType(char type);
int IndexSizeOfFieldType(char type, DWORD width);

// One supported type of one kind of base.
class CTypeData : public CObject {
 public:
  CTypeData();
  // A descriptor with these five members; the other strings empty and the
  // eight integers 0.
  CTypeData(unsigned char code, DWORD maxWidth, const char* name, int needWidth, int needDecimals);

  // Copies everything but the two needs members.
  void CopyFrom(const CTypeData* other);
  // The archive form above; the two needs members are not part of it.
  void Serialize(CArchive& ar) override;

  CString m_strTypeName;
  BYTE m_cType;
  DWORD m_dwMaxWidth;  // 0xFFFFFFFF: no limit
  CString m_strLiteralPrefix;
  CString m_strLiteralSuffix;
  CString m_strCreateParams;
  LONG m_nNullable;
  LONG m_nCaseSensitive;
  LONG m_nSearchable;
  LONG m_nUnsigned;        // 1, 0, or -1 when the source reports nothing
  LONG m_nFixedPrecScale;
  LONG m_nAutoUnique;      // 1, 0, or -1 when the source reports nothing
  LONG m_nMinScale;
  LONG m_nMaxScale;
  LONG m_nNeedWidth;
  LONG m_nNeedDecimals;
};

// Maximum width that stands for "no limit".
constexpr DWORD TYPE_NOLIMIT = 0xFFFFFFFF;

// The type table of one kind of base: a platform hash map from the type code
// to its descriptor (walked in the platform map's order). While the
// auto-delete flag is set (it is after construction) the map owns its
// descriptors and deletes them when emptied or destroyed; SetAt replacing a
// descriptor never deletes the old one (that is the filler's business).
class CTypeMap : public CMap<char, char, CTypeData*, CTypeData*> {
 public:
  CTypeMap();
  ~CTypeMap() override;

  void SetAutoDel(int autoDel) { m_bAutoDel = autoDel; }
  int GetAutoDel() const { return m_bAutoDel; }
  // Deletes every descriptor when auto-delete is set, then empties the map.
  void DeleteAll();
  // The first descriptor (in walk order) whose type name equals `name`
  // exactly; null when none.
  CTypeData* FindByName(const char* name) const;

 private:
  int m_bAutoDel;
};

// The process-wide maps between the 24 type codes of the system and their
// display names, filled once on first use under a lock (the abstract base's
// InitFieldType, GetTypeString and GetStringType are these).
class CFieldTypeNames {
 public:
  // Fills both maps unless they are filled already; safe from any thread.
  static void InitFieldType();
  // The display name of `code`; null when the code has none.
  static const char* GetTypeString(char code);
  // The code of a display name (exact, byte for byte); 0 when unknown.
  static char GetStringType(const char* name);
  // How many times the maps were filled (1 once they are); for tests.
  static int FillCount();
};

// Puts the native base's 17 process-wide descriptors into `map`, in their
// table order, and clears its auto-delete flag (the descriptors live until
// the library is unloaded).
void FillNativeTypeMap(CTypeMap& map);
