// CRDFieldInfo, the description of a field as its values need it (kind,
// widths, flags and settings), and CExternContent, the second text a value
// may carry (the title of a file value). Their archive forms are in
// recordarchive.cpp.
#pragma once

#include "dbcore/field/dbenv.h"
#include "platform/carchive.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
class CFieldBase;

// Stored width of a field whose values are not cut.
constexpr LONG RDFIELD_NOWIDTH = -1;

class CRDFieldInfo {
 public:
  // Kind 'C', empty name, all numbers 0, empty environment.
  CRDFieldInfo();
  CRDFieldInfo(const CRDFieldInfo& other);
  CRDFieldInfo& operator=(const CRDFieldInfo& other);
  ~CRDFieldInfo();

  // An owned copy of everything, the environment included. 1.
  int CopyInfo(const CRDFieldInfo& other);
  // Releases the environment.
  void FreeInfo();
  // Kind, name, environment (copied), flags, number, width and decimals of
  // `field`, and the given stored width.
  void FromField(const CFieldBase* field, LONG storedWidth);
  // The description that values of `field` of `base` need: FromField with
  // the stored width the kind of base cuts texts to (RDFIELD_NOWIDTH when
  // the type has no length, and in a native base for fields without fixed
  // length and for multi-valued fields). Nothing without a field, a base or
  // a real base behind it.
  void InitFromField(CFieldBase* field, CBase* base);
  // Swaps every member with another description.
  void Exchange(CRDFieldInfo& other);

  int IsMultiValue() const;
  // Kind 'A' or the external-file flag.
  int IsExternFileField() const;
  int IsInternFileField() const;

  // Settings of the environment; the defaults when a key is absent:
  // "TIMEFORM=" the core's form of a time kind ("YYYYMMDD" 'D', "HHmmSS"
  // 'S', "YYYYMMDDHHmmSS" 'T'), else null; "EXTTYPE=" "纯文本(*.txt)";
  // "SPLITCHAR=" a line feed; "EXTPATH=" and "ENCRYPTKEY=" null. The texts
  // live until the environment changes.
  const char* TimeForm() const;
  const char* ExtType() const;
  const char* SplitChar() const;
  const char* ExtPath() const;
  const char* Password() const;

  // The stored width as an unsigned bound: RDFIELD_NOWIDTH never cuts.
  DWORD StoredWidth() const { return static_cast<DWORD>(m_nStoredWidth); }

  void Serialize(CArchive& ar);

  char m_cType;
  CString m_strName;
  DWORD m_dwFlags;
  WORD m_wNo;
  LONG m_nStoredWidth;
  LONG m_nWidth;
  BYTE m_cDecimal;
  CDBEnv m_env;
};

class CExternContent {
 public:
  CExternContent();
  ~CExternContent();
  CExternContent(const CExternContent& other);
  CExternContent& operator=(const CExternContent& other);

  // Frees the old text, then: length (unsigned long)-1 means the text's
  // strlen (0 without text); a length of 0 leaves the object empty; with
  // `copy` the text is copied into a new Mem_Malloc block of length + 1
  // (empty when that fails), without it the Mem_Malloc block `text` is taken
  // over (and freed at once when the length is 0).
  void SetValue(char* text, DWORD length, int copy);
  void Free();
  void CopyFrom(const CExternContent& other);
  int IsNull() const { return m_pText == nullptr; }
  char* Content() const { return m_pText; }
  DWORD GetLength() const { return m_nLength; }
  // Copies the text to out (which holds GetLength() bytes); its length.
  DWORD FillTextIndexBuf(char* out) const;

  void Serialize(CArchive& ar);

  DWORD m_nLength;
  char* m_pText;  // Mem_Malloc, length + 1 bytes, zero-terminated; owned
};
