// The QELClient functions over several tables at once: searches into a
// combined result and the moves between its tables, stored and hand-built
// result files, and the multi-table sort table. Registered after the other
// QELClient functions.
#include <new>
#include <string>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"
#include "script/engine/environment.h"

namespace {

CClientDB* ClientArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CClientHolder>(0) : nullptr;
}

// Client.OpenMulti(client, paths, mode, fields, expression, [last = 1]): the
// paths split at "," and ";" (an empty piece is a path of its own, a
// trailing separator adds none), each made full against the page's folder.
ScriptValue ClientOpenMulti(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 5);
  if (!c) return ScriptValue();
  std::string text = args.Text(1);
  CStringList paths;
  char* rest = text.data();
  while (rest) {
    char* piece = SplitAtDelimiter(rest, ",;", &rest);
    if (!piece) break;
    paths.AddTail(ResolvePath(piece, env).c_str());
  }
  const std::string fields = args.Text(3), expression = args.Text(4);
  return IntResult(c->Open(paths, DWORD(args.Int(2)), fields.c_str(), expression.c_str(), DWORD(args.Int(5, 1))));
}

ScriptValue ClientGetQuery(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  return c ? IntResult(c->GetQuery(DWORD(args.Int(1)))) : ScriptValue();
}

template <DBERROR (CClientDB::*OP)()>
ScriptValue OnClient(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  return c ? IntResult((c->*OP)()) : ScriptValue();
}

// Client.AttachFile(client, file, [flags = 0]): the name as given.
ScriptValue ClientAttachFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const std::string file = args.Text(1);
  return IntResult(c->AttachFile(file.c_str(), DWORD(args.Int(2))));
}

// Client.NewResultSet(client, fields, expression, [number = 0]): the new
// result file's name, or Null.
ScriptValue ClientNewResultSet(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  const std::string fields = args.Text(1), expression = args.Text(2);
  CString path;
  if (c->NewResultset(path, TextOrNull(expression), TextOrNull(fields), LONG(args.Int(3))) != DBERROR_NULL)
    return ScriptValue();
  return ScriptValue((const char*)path);
}

ScriptValue ClientAddRecnoByNo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  return c ? IntResult(c->AddRecnoByNo(LONG(args.Int(1)), LONG(args.Int(2)))) : ScriptValue();
}

ScriptValue ClientAddRecnoByOrder(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  return c ? IntResult(c->AddRecnoByOrder(LONG(args.Int(1)))) : ScriptValue();
}

// Client.CreateMultiSortFile(client): the sort table's file name, or Null.
ScriptValue ClientCreateMultiSortFile(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  CString path;
  if (c->CreateMultiSortFile(path) != DBERROR_NULL) return ScriptValue();
  return ScriptValue((const char*)path);
}

// Client.AddMultiSortFieldByOrder / ByName(client, table, table index, field).
ScriptValue ClientAddMultiSortFieldByOrder(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 4);
  CClientDB* table = c ? args.Object<CClientHolder>(1) : nullptr;
  return table ? IntResult(c->AddMultiSortField(table, UINT(args.Int(2)), UINT(args.Int(3)))) : ScriptValue();
}

ScriptValue ClientAddMultiSortFieldByName(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 4);
  CClientDB* table = c ? args.Object<CClientHolder>(1) : nullptr;
  if (!table) return ScriptValue();
  const std::string name = args.Text(3);
  return IntResult(c->AddMultiSortField(table, UINT(args.Int(2)), name.c_str()));
}

ScriptValue ClientGetMultiSortRecords(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  CClientDB* table = c ? args.Object<CClientHolder>(1) : nullptr;
  return table ? IntResult(c->GetMultiSortRecords(table)) : ScriptValue();
}

// Client.GetOriginSortRec(client, sort record): the record it was copied
// from, bound to the client's real base and keeping the client alive; Null
// when it cannot be loaded.
ScriptValue ClientGetOriginSortRec(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  CRecBase* sortRecord = c ? args.Object<CRecordHolder>(1) : nullptr;
  if (!sortRecord) return ScriptValue();
  CRecBase* record = new (std::nothrow) CRecBase(c->RealBase());
  if (!record) return ScriptValue();
  if (dbManage.GetOriginSortRec(c, sortRecord, record) != DBERROR_NULL) {
    delete record;
    return ScriptValue();
  }
  CRecordHolder* holder = new CRecordHolder(record, true);
  holder->KeepAlive(*args.Value(0));
  return ObjectResult(holder);
}

}  // namespace

const BindFunction QELClientMultiFunctions[] = {
    {"Client.OpenMulti", ClientOpenMulti, 5},
    {"Client.GetQuery", ClientGetQuery, 2},
    {"Client.MovePrev", OnClient<&CClientDB::MovePrev>, 1},
    {"Client.MoveNext", OnClient<&CClientDB::MoveNext>, 1},
    {"Client.AttachFile", ClientAttachFile, 2},
    {"Client.NewResultSet", ClientNewResultSet, 3},
    {"Client.AddRecnoByNo", ClientAddRecnoByNo, 3},
    {"Client.AddRecnoByOrder", ClientAddRecnoByOrder, 2},
    {"Client.SaveResultFile", OnClient<&CClientDB::SaveResultFile>, 1},
    {"Client.CreateMultiSortFile", ClientCreateMultiSortFile, 1},
    {"Client.AddMultiSortFieldByOrder", ClientAddMultiSortFieldByOrder, 4},
    {"Client.AddMultiSortFieldByName", ClientAddMultiSortFieldByName, 4},
    {"Client.GetMultiSortRecords", ClientGetMultiSortRecords, 2},
    {"Client.GetOriginSortRec", ClientGetOriginSortRec, 2},
};
const size_t QELClientMultiFunctionCount = sizeof(QELClientMultiFunctions) / sizeof(QELClientMultiFunctions[0]);

void RegisterQELClientMulti(ScriptEnvironment* env) {
  DefineFunctions(QELClientMultiFunctions, QELClientMultiFunctionCount, env);
}
