// Database-protocol bodies of the administration port's scheduled-action
// requests. Fields of each body are listed beside its class in archive
// order; readers cap their body at DBBODY_MAX_BYTES and refuse more than
// DBBODY_MAX_ITEMS names with CArchiveException(generic).
#pragma once

#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;

// string action name; string key (empty when absent or unused); string value
// (empty when unused).
class CUpdateAutoAction : public CObject {
  DECLARE_DYNAMIC(CUpdateAutoAction)
 public:
  CUpdateAutoAction(const char* name = nullptr, const char* key = nullptr, const char* value = nullptr)
      : m_strName(name != nullptr ? name : ""), m_strKey(key != nullptr ? key : ""),
        m_strValue(value != nullptr ? value : "") {}
  void Serialize(CArchive& ar) override;

  CString m_strName;
  CString m_strKey;
  CString m_strValue;
};

// string action name.
class CGetAutoAction : public CObject {
  DECLARE_DYNAMIC(CGetAutoAction)
 public:
  explicit CGetAutoAction(const char* name = nullptr) : m_strName(name != nullptr ? name : "") {}
  void Serialize(CArchive& ar) override;

  CString m_strName;
};

// DWORD mask of the server parts asked for (1 file, 2 database, 4
// administration server).
class CGetServerInfo : public CObject {
  DECLARE_DYNAMIC(CGetServerInfo)
 public:
  explicit CGetServerInfo(DWORD mask = 7) : m_dwMask(mask) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwMask;
};

// DWORD n; n action names.
class CAutoActionList : public CObject {
  DECLARE_DYNAMIC(CAutoActionList)
 public:
  CAutoActionList() = default;
  explicit CAutoActionList(const CStringList& names);
  void Serialize(CArchive& ar) override;

  CStringList m_names;
};
