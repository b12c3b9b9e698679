// CObject with run-time class records, dynamic creation by class name, and
// the exception family the platform raises (file, archive, memory).
// Exceptions are thrown by value and caught by reference:
//   try { ... } catch (const CFileException& e) { ... }
// They never leave a library of the system: each library catches them and
// turns them into its result codes.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

class CObject;
class CArchive;

// Stand-in for the diagnostic dump target; the system never dumps.
class CDumpContext {};

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;                       // 0xFFFF: not serialisable by class tag
  CObject* (*m_pfnCreateObject)();      // null: no dynamic creation
  CRuntimeClass* (*m_pfnGetBaseClass)();
  CRuntimeClass* m_pNextClass;          // registry chain, set at registration

  // A new object of this class, or null when the class cannot be created.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
  CRuntimeClass* GetBaseClass() const;

  // The registered class with this exact name, or null.
  static CRuntimeClass* FromName(const char* className);
  // A new object of the class with this name, or null when unknown or not
  // dynamically creatable. The caller owns the object.
  static CObject* CreateObject(const char* className);
};

// Links a class record into the process-wide registry; one per IMPLEMENT_*.
// The destructor unlinks it again, so a library that is unloaded leaves no
// dangling record behind. The most recently registered class of a name wins.
struct AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* newClass);
  ~AFX_CLASSINIT();
  AFX_CLASSINIT(const AFX_CLASSINIT&) = delete;
  AFX_CLASSINIT& operator=(const AFX_CLASSINIT&) = delete;

  CRuntimeClass* m_pClass;
};

class CObject {
 public:
  virtual ~CObject();
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const;
  virtual void Dump(CDumpContext& dc) const;

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;

  static CRuntimeClass classCObject;
  static CRuntimeClass* GetThisClass();

 protected:
  CObject();
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static CRuntimeClass class##class_name;       \
  static CRuntimeClass* GetThisClass();         \
  virtual CRuntimeClass* GetRuntimeClass() const;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
  DECLARE_DYNCREATE(class_name)    \
  friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

#define QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)     \
  CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class_name),    \
                                                 wSchema, pfnNew,                    \
                                                 &base_class_name::GetThisClass,     \
                                                 nullptr};                           \
  static const AFX_CLASSINIT _init_##class_name(&class_name::class##class_name);     \
  CRuntimeClass* class_name::GetThisClass() { return &class_name::class##class_name; } \
  CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                       \
  CObject* class_name::CreateObject() { return new class_name; }              \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF,             \
                             &class_name::CreateObject)

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                 \
  CObject* class_name::CreateObject() { return new class_name; }              \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema,            \
                             &class_name::CreateObject)                       \
  CArchive& operator>>(CArchive& ar, class_name*& pOb) {                      \
    pOb = (class_name*)ar.ReadObject(RUNTIME_CLASS(class_name));              \
    return ar;                                                                \
  }

// ---- exceptions -----------------------------------------------------------

class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  CException();
  ~CException() override;
  // Writes a zero-terminated description (GBK) into the buffer; FALSE when
  // there is none. Never writes more than maxLength bytes, zero included.
  virtual BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const;
  void Delete() {}  // kept for code written in the MFC manner; no-op by value
};

class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
 public:
  BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;
};

class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none,
    generic,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };

  explicit CFileException(int cause = none, LONG osError = -1, const char* fileName = nullptr);
  BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;

  // Maps an errno value to a cause.
  static int OsErrorToException(LONG osError);

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

class CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)
 public:
  enum { none, generic, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };

  explicit CArchiveException(int cause = none, const char* fileName = nullptr);
  BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;

  int m_cause;
  CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, const char* fileName = nullptr);
[[noreturn]] void AfxThrowArchiveException(int cause, const char* fileName = nullptr);
