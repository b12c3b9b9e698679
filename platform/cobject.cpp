// CObject and its run-time class records: the process-wide class registry
// (lookup and dynamic creation by class name) and the platform exceptions
// with their message texts.
#include "platform/cobject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

// ---- class registry -------------------------------------------------------

namespace {

// Both are constant-initialised, so they are ready before any library's
// class records register themselves during static initialisation.
constinit std::mutex g_registryLock;
// Head of a list linked through m_pNextClass; null means empty. Registration, removal and lookup
// touch it and the links only while holding g_registryLock.
constinit CRuntimeClass* g_registryHead = nullptr;

}  // namespace

// The record goes to the front and nothing is allocated. A record must be registered once only:
// linking the current head again would make it point to itself, and a lookup would never end.
AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* newClass) : m_pClass(newClass) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  newClass->m_pNextClass = g_registryHead;
  g_registryHead = newClass;
}

AFX_CLASSINIT::~AFX_CLASSINIT() {
  std::lock_guard<std::mutex> guard(g_registryLock);
  // link points at the pointer that leads to the current record, so the head and a later record
  // are removed by the same assignment. A record that is not in the list leaves it unchanged.
  for (CRuntimeClass** link = &g_registryHead; *link != nullptr; link = &(*link)->m_pNextClass) {
    if (*link == m_pClass) {
      *link = m_pClass->m_pNextClass;
      m_pClass->m_pNextClass = nullptr;
      break;
    }
  }
}

// Running out of memory and platform exceptions thrown by the constructor become null; other
// exceptions pass through to the caller.
CObject* CRuntimeClass::CreateObject() const {
  if (m_pfnCreateObject == nullptr) return nullptr;
  try {
    return m_pfnCreateObject();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const CException&) {
    return nullptr;
  }
}

CRuntimeClass* CRuntimeClass::GetBaseClass() const {
  return m_pfnGetBaseClass != nullptr ? m_pfnGetBaseClass() : nullptr;
}

// The walk starts at this class, so a class counts as derived from itself. Records are compared by
// address, not by name. CFileException, for example, goes to CException, then CObject, whose null
// base function ends the walk.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  if (base == nullptr) return FALSE;
  for (const CRuntimeClass* c = this; c != nullptr; c = c->GetBaseClass()) {
    if (c == base) return TRUE;
  }
  return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(const char* className) {
  if (className == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_registryLock);
  for (CRuntimeClass* c = g_registryHead; c != nullptr; c = c->m_pNextClass) {
    if (strcmp(c->m_lpszClassName, className) == 0) return c;
  }
  return nullptr;
}

CObject* CRuntimeClass::CreateObject(const char* className) {
  // FromName has released the lock when it returns, so the new object's constructor may use the
  // registry itself without locking the mutex twice.
  CRuntimeClass* c = FromName(className);
  return c != nullptr ? c->CreateObject() : nullptr;
}

// ---- CObject --------------------------------------------------------------

CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr, nullptr};
// Registered by hand, because the IMPLEMENT macros need a base class and CObject has none.
static const AFX_CLASSINIT _init_CObject(&CObject::classCObject);

CObject::CObject() = default;
CObject::~CObject() = default;
CRuntimeClass* CObject::GetThisClass() { return &CObject::classCObject; }
CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }
void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext&) const {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
  // GetRuntimeClass is virtual, so the walk starts from the object's actual class, not the type of
  // the pointer.
  return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

// ---- exceptions -----------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

namespace {

// Copies text into buffer[0, maxLength), zero-terminated; a cut never splits
// a two-byte GBK character.
void CopyMessage(const char* text, char* buffer, UINT maxLength) {
  if (buffer == nullptr || maxLength == 0) return;
  size_t n = strlen(text);
  if (n >= maxLength) {
    n = maxLength - 1;
    size_t i = 0;
    // The scan has to start at the beginning, since the second byte of a character can also lie
    // between 0x81 and 0xFE. With two such characters and maxLength 4, n is 3: i moves to 2, the
    // next pair would end at 4, so n becomes 2.
    while (i < n) {
      size_t ul = ((unsigned char)text[i] >= 0x81 && (unsigned char)text[i] <= 0xFE) ? 2 : 1;
      if (i + ul > n) break;
      i += ul;
    }
    n = i;
  }
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

// The form must hold exactly one %s, which takes the file name or, when that is empty, a fixed
// text in its place.
BOOL FormatCauseText(const char* form, const CString& fileName, char* buffer, UINT maxLength,
                   UINT* helpContext) {
  if (helpContext != nullptr) *helpContext = 0;
  const char* name = fileName.IsEmpty() ? "未命名文件" : fileName.GetString();
  char text[1024 + 4096];
  snprintf(text, sizeof(text), form, name);
  CopyMessage(text, buffer, maxLength);
  return TRUE;
}

}  // namespace

CException::CException() = default;
CException::~CException() = default;

BOOL CException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  if (helpContext != nullptr) *helpContext = 0;
  // The buffer is emptied, so a caller that ignores the FALSE result does not show old bytes.
  if (buffer != nullptr && maxLength > 0) buffer[0] = 0;
  return FALSE;
}

BOOL CMemoryException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  if (helpContext != nullptr) *helpContext = 0;
  CopyMessage("内存不足。", buffer, maxLength);
  return TRUE;
}

CFileException::CFileException(int cause, LONG osError, const char* fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

BOOL CFileException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  // Indexed by the cause, so the order must match the enum in CFileException; a new cause needs
  // its text at the same place.
  static const char* const kTexts[] = {
      "访问 %s 时没有发生错误。",        // none
      "访问 %s 时发生未知错误。",        // generic
      "找不到文件 %s。",                  // fileNotFound
      "%s 的路径无效。",                  // badPath
      "打开的文件太多，无法打开 %s。",    // tooManyOpenFiles
      "拒绝访问 %s。",                    // accessDenied
      "%s 没有打开或不是有效的文件。",    // invalidFile
      "不能删除当前目录 %s。",            // removeCurrentDir
      "目录已满，无法创建 %s。",          // directoryFull
      "在 %s 中定位时出错。",             // badSeek
      "访问 %s 时发生硬件输入输出错误。", // hardIO
      "共享冲突：%s 正被别的程序使用。",  // sharingViolation
      "锁定 %s 的区域时发生冲突。",       // lockViolation
      "磁盘已满，无法写入 %s。",          // diskFull
      "读 %s 时超出了文件末尾。",         // endOfFile
  };
  // The table covers causes 0 to 14; one outside it, such as -1 or 15, gets the generic text.
  int cause = (m_cause >= 0 && m_cause < (int)(sizeof(kTexts) / sizeof(kTexts[0]))) ? m_cause : generic;
  return FormatCauseText(kTexts[cause], m_strFileName, buffer, maxLength, helpContext);
}

// Several errno values share one cause, so the mapping cannot be reversed; the exact value
// survives only in m_lOsError, if the thrower passes it on.
int CFileException::OsErrorToException(LONG osError) {
  switch (osError) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EXDEV: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ETXTBSY: return accessDenied;
    case EBADF: return invalidFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    case EIO: return hardIO;
    case ESPIPE:
    case EOVERFLOW: return badSeek;
    // On Linux EAGAIN has the same value, so it lands here too and cannot have a case of its own.
    case EWOULDBLOCK:  // a share lock held elsewhere
    case EBUSY: return sharingViolation;
    case ENOLCK:
    case EDEADLK: return lockViolation;
    default: return generic;
  }
}

CArchiveException::CArchiveException(int cause, const char* fileName)
    : m_cause(cause), m_strFileName(fileName) {}

BOOL CArchiveException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  // Follows the enum of CArchiveException, whose numbers differ from the file causes: endOfFile is
  // 3 here but 14 there, so a cause must not be passed from one type to the other.
  static const char* const kTexts[] = {
      "存档 %s 没有发生错误。",                       // none
      "读写存档 %s 时发生未知错误。",                 // generic
      "试图写入正在读取的存档 %s。",                  // readOnly
      "读存档 %s 时遇到意外的数据末尾。",             // endOfFile
      "试图读取正在写入的存档 %s。",                  // writeOnly
      "存档 %s 的格式无效。",                         // badIndex
      "存档 %s 中的对象类型未知或不符合要求。",       // badClass
      "存档 %s 中的对象版本不符。",                   // badSchema
  };
  int cause = (m_cause >= 0 && m_cause < (int)(sizeof(kTexts) / sizeof(kTexts[0]))) ? m_cause : generic;
  return FormatCauseText(kTexts[cause], m_strFileName, buffer, maxLength, helpContext);
}

void AfxThrowMemoryException() { throw CMemoryException(); }

void AfxThrowFileException(int cause, LONG osError, const char* fileName) {
  throw CFileException(cause, osError, fileName);
}

void AfxThrowArchiveException(int cause, const char* fileName) {
  throw CArchiveException(cause, fileName);
}
