// Holder classes of the database modules, shared by the modules that hand
// the same objects around (clients, logins, fields, records).
#pragma once

#include <memory>

#include "dbcore/base/basedefs.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/indexitem.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "script/bind/bindcall.h"

typedef CBindHolderOf<CDBConnect, BIND_CONNECT> CConnectHolder;
typedef CBindHolderOf<CClientDB, BIND_CLIENT> CClientHolder;
typedef CBindHolderOf<CFieldBase, BIND_FIELD> CFieldHolder;
typedef CBindHolderOf<CRecBase, BIND_RECORD> CRecordHolder;
// A value list: its own (RDField.New) or a part of a record.
typedef CBindHolderOf<CRDField, BIND_RDFIELD> CRDFieldHolder;
// The records of a sorted walk, an index's description and a base's summary.
typedef CBindHolderOf<CIndexItem, BIND_INDEXITEM> CIndexItemHolder;
typedef CBindHolderOf<INDEX_INFO, BIND_INDEXINFO> CIndexInfoHolder;
typedef CBindRecordHolder<tagDBInfo, BIND_DBINFO> CDBInfoHolder;

// One value of a list: a part of its list, or a value taken out of a list,
// which the holder owns together with its own copy of the field's
// description (the list's may go before it).
class CRDValueHolder : public CBindHolder {
 public:
  static constexpr int32_t CLASS_TAG = BIND_RDVALUE;
  // A part (null: a holder that holds nothing).
  explicit CRDValueHolder(CRDFieldContent* value) : CBindHolder(BIND_RDVALUE) { m_pObject = value; }
  // Owns `removed` (taken out of a list described by `info`); null holds nothing.
  CRDValueHolder(CRDFieldContent* removed, const CRDFieldInfo& info) : CBindHolder(BIND_RDVALUE) {
    if (!removed) return;
    m_info = std::make_unique<CRDFieldInfo>(info);
    CRDFieldContent* own = new CRDFieldContent(m_info.get());
    own->SwapContent(*removed);
    delete removed;
    m_pObject = own;
    m_bOwned = true;
  }
  ~CRDValueHolder() override { CRDValueHolder::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) delete static_cast<CRDFieldContent*>(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
    m_info.reset();
  }
  CRDFieldContent* Get() const { return static_cast<CRDFieldContent*>(m_pObject); }

 private:
  std::unique_ptr<CRDFieldInfo> m_info;
};
