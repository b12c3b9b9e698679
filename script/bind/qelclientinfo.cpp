// The client functions over index walks, base information, table aliases
// and record imports (the records they hand out are read with QELHelper).
#include <cstdlib>
#include <new>
#include <string>

#include "dbcore/base/basedefs.h"
#include "dbcore/storage/indexitem.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "platform/collections.h"
#include "script/bind/bindings.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"

namespace {

CClientDB* ClientArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CClientHolder>(0) : nullptr;
}

// Client.StartIndexSort(client, key, [flags = 0]): the walk of the current
// order's index starts at the key of an index item (from Client.GetSortItem);
// any other second argument starts it at the beginning.
ScriptValue ClientStartIndexSort(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  CPtrList keys;
  if (CIndexItem* key = args.Object<CIndexItemHolder>(1)) keys.AddTail(key);
  return IntResult(dbManage.StartIndexSort(c, keys, args.Int(2)));
}

ScriptValue ClientGetIndexInfo(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  INDEX_INFO* info = new (std::nothrow) INDEX_INFO;
  if (!info) return ScriptValue();
  if (dbManage.GetIndexInfo(c, *info) != DBERROR_NULL) {
    delete info;
    return ScriptValue();
  }
  return ObjectResult(new CIndexInfoHolder(info, true));
}

// Client.GetSortItem(client, level, position): one item of that level of
// the walk; Null past its end too (no item came), so a page's loop ends.
ScriptValue ClientGetSortItem(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  CIndexItem* item = new (std::nothrow) CIndexItem;
  if (!item) return ScriptValue();
  DWORD count = 1;
  if (dbManage.GetSortItem(c, args.Int(1), DWORD(args.Int(2)), count, item) != DBERROR_NULL || count == 0) {
    delete item;
    return ScriptValue();
  }
  return ObjectResult(new CIndexItemHolder(item, true));
}

// Null without a base.
ScriptValue ClientGetDBInfo(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c || !c->GetBase()) return ScriptValue();
  auto* info = static_cast<tagDBInfo*>(std::calloc(1, sizeof(tagDBInfo)));
  if (!info) return ScriptValue();
  if (c->GetDBInfo(info) != DBERROR_NULL) {
    std::free(info);
    return ScriptValue();
  }
  return ObjectResult(new CDBInfoHolder(info, true));
}

ScriptValue ClientGetDBAlias(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  CString alias;
  c->GetDBAliasLocal(0, alias);
  return alias.IsEmpty() ? ScriptValue() : ScriptValue((const char*)alias);
}

// Client.ImportRecords(target, source, [position = 0], [count = 0],
// [flags = 0]): every record of the source goes into the target at the
// position (0 appends); without a range list the count selects nothing.
ScriptValue ClientImportRecords(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* target = ClientArg(args, 2);
  CClientDB* source = target ? args.Object<CClientHolder>(1) : nullptr;
  if (!source) return ScriptValue();
  return IntResult(dbManage.ImportRecords(target, source, nullptr, DWORD(args.Int(3)), DWORD(args.Int(2)),
                                          DWORD(args.Int(4)), nullptr, nullptr));
}

}  // namespace

const BindFunction QELClientInfoFunctions[] = {
    {"Client.GetDBInfo", ClientGetDBInfo, 1},
    {"Client.StartIndexSort", ClientStartIndexSort, 2},
    {"Client.GetIndexInfo", ClientGetIndexInfo, 1},
    {"Client.GetSortItem", ClientGetSortItem, 3},
    {"Client.ImportRecords", ClientImportRecords, 2},
    {"Client.GetDBAlias", ClientGetDBAlias, 1},
};
const size_t QELClientInfoFunctionCount = sizeof(QELClientInfoFunctions) / sizeof(QELClientInfoFunctions[0]);

void RegisterQELClientInfo(ScriptEnvironment* env) {
  DefineFunctions(QELClientInfoFunctions, QELClientInfoFunctionCount, env);
}
