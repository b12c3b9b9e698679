// Modules QELConnect and QELClient: logins and client handles of the
// database manager for pages. Paths are made full against the page's folder
// ("//host:port/path" names a base on a server and stays as it is).
#include <new>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "platform/debugout.h"
#include "script/bind/bindings.h"
#include "script/bind/qelmodules.h"

typedef CBindHolderOf<CDBConnect, BIND_CONNECT> CConnectHolder;
typedef CBindHolderOf<CClientDB, BIND_CLIENT> CClientHolder;

namespace {

// ---- QELConnect

// Connect.New([mode = 1]).
ScriptValue ConnectNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CDBConnect* login = new (std::nothrow) CDBConnect(args.Int(0, 1));
  return login ? ObjectResult(new CConnectHolder(login, true)) : ScriptValue();
}

// Connect.Login(connect, server, port, [user], [password]): an empty user or
// password goes as none.
ScriptValue ConnectLogin(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CDBConnect* login = args.Has(3) ? args.Object<CConnectHolder>(0) : nullptr;
  if (!login) return ScriptValue();
  const std::string server = args.Text(1), user = args.Text(3), password = args.Text(4);
  const UINT port = static_cast<UINT>(args.Int(2));
  return IntResult(login->Login(server.c_str(), port, TextOrNull(user), TextOrNull(password)));
}

ScriptValue ConnectClose(ArgumentList& list, ScriptEnvironment* env) {
  CDBConnect* login = CBindArgs(list, env).Object<CConnectHolder>(0);
  return login ? IntResult(login->Close()) : ScriptValue();
}

ScriptValue ConnectIsRemote(ArgumentList& list, ScriptEnvironment* env) {
  CDBConnect* login = CBindArgs(list, env).Object<CConnectHolder>(0);
  return login ? IntResult(login->IsRemote()) : ScriptValue();
}

ScriptValue ConnectNoUserControl(ArgumentList& list, ScriptEnvironment* env) {
  CDBConnect* login = CBindArgs(list, env).Object<CConnectHolder>(0);
  return login ? IntResult(login->NoUserControl()) : ScriptValue();
}

// ---- QELClient

// Client.New([connect], [owns login = 0]). A client made on a login keeps
// the login's holder alive and never deletes the login itself: the Connect
// holder deletes it once, as the last of the two goes, whatever the flag.
ScriptValue ClientNew(ArgumentList& list, ScriptEnvironment* env) {
  OutputDebugStringA("inline_QEL_Client_New");
  CBindArgs args(list, env);
  CConnectHolder* connect = nullptr;
  if (args.IsObject(0)) {
    connect = args.Holder<CConnectHolder>(0);
    if (!connect) return ScriptValue();  // an object of another class
  }
  CClientDB* client =
      connect ? new (std::nothrow) CClientDB(connect->Get(), 0) : new (std::nothrow) CClientDB(nullptr, args.Int(1));
  if (!client) return ScriptValue();
  CClientHolder* holder = new CClientHolder(client, true);
  if (connect) holder->SetOwner(*args.Value(0));
  return ObjectResult(holder);
}

// The client of the first argument when at least `required` arguments came.
CClientDB* ClientArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CClientHolder>(0) : nullptr;
}

ScriptValue ClientCreate(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const std::string path = args.Path(1);
  return IntResult(dbManage.Create(c, path.c_str(), DWORD(args.Int(2)), nullptr));
}

// Client.Open(client, path, [mode], [fields], [expression]): an expression
// opens a search result over the base.
ScriptValue ClientOpen(ArgumentList& list, ScriptEnvironment* env) {
  OutputDebugStringA("inline_QEL_Client_Open");
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const std::string path = args.Path(1), fields = args.Text(3), expression = args.Text(4);
  return IntResult(
      dbManage.Open(c, path.c_str(), DWORD(args.Int(2)), TextOrNull(fields), TextOrNull(expression)));
}

// Client.Search(client, fields, expression, [flags], [result client]). A
// result client reads through the searched client's base, so it keeps that
// client alive.
ScriptValue ClientSearch(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientHolder* source = args.Has(3) ? args.Holder<CClientHolder>(0) : nullptr;
  if (!source) return ScriptValue();
  CClientHolder* target = nullptr;
  if (args.IsObject(4) && !(target = args.Holder<CClientHolder>(4))) return ScriptValue();
  // A result that could not keep its source alive is never made.
  if (target && (target == source || target->Get()->GetBase() || !target->KeepAlive(*args.Value(0))))
    return IntResult(DBERROR_MEMORY);
  const std::string fields = args.Text(1), expression = args.Text(2);
  // An empty field list searches every field, as in Open.
  return IntResult(dbManage.Search(source->Get(), TextOrNull(fields), expression.c_str(), DWORD(args.Int(3)),
                                   target ? target->Get() : nullptr, 1));
}

// The operations of the form (client, [flags]) on the manager.
template <DBERROR (*OP)(CClientDB*, DWORD)>
ScriptValue WithFlags(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 1);
  return c ? IntResult(OP(c, DWORD(args.Int(1)))) : ScriptValue();
}

DBERROR ReOpenOp(CClientDB* c, DWORD f) { return dbManage.ReOpen(c, f); }
DBERROR SaveOp(CClientDB* c, DWORD f) { return dbManage.Save(c, f, nullptr); }
DBERROR CloseOp(CClientDB* c, DWORD f) { return dbManage.Close(c, f); }
DBERROR ClearOp(CClientDB* c, DWORD f) { return dbManage.Clear(c, f, nullptr); }
DBERROR PackOp(CClientDB* c, DWORD f) { return dbManage.Pack(c, f, nullptr); }

// Client.Delete(client, [flags]): a local delete frees the handle itself,
// so the holder lets go of it and the object reads as empty afterwards.
ScriptValue ClientDelete(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientHolder* holder = args.Has(1) ? args.Holder<CClientHolder>(0) : nullptr;
  if (!holder) return ScriptValue();
  CClientDB* c = holder->Get();
  const bool freesHandle = c->GetBase() && !c->GetBase()->IsRemote();
  const DBERROR result = dbManage.Delete(c, DWORD(args.Int(1)));
  if (freesHandle) holder->Detach();
  return IntResult(result);
}

ScriptValue ClientSaveAs(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const std::string path = args.Path(1);
  return IntResult(dbManage.SaveAs(c, path.c_str()));
}

// Client.SaveAsWithTextIndex(client, path, [index], [second], [third]): on a
// base with a full-text index the three index paths default to the target's
// stem, the stem with "_a" and the stem with "_m"; otherwise a plain save-as.
ScriptValue ClientSaveAsWithTextIndex(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c || !c->GetBase()) return ScriptValue();
  const std::string path = args.Path(1);
  if (!c->RealBase() || !c->RealBase()->TextIdx()) return IntResult(dbManage.SaveAs(c, path.c_str()));
  const size_t dot = path.rfind('.');
  const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  std::string first = args.Text(2), second = args.Text(3), third = args.Text(4);
  if (first.empty()) first = stem;
  if (second.empty()) second = stem + "_a";
  if (third.empty()) third = stem + "_m";
  return IntResult(dbManage.SaveAsWithTextIndex(c, path.c_str(), first.c_str(), second.c_str(), third.c_str()));
}

// The getters of the form (client) on the handle.
template <class R, R (*OP)(CClientDB*)>
ScriptValue Getter(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  return c ? IntResult(OP(c)) : ScriptValue();
}

int32_t IsClosedOp(CClientDB* c) { return c->IsClosed(); }
DWORD GetDbTypeOp(CClientDB* c) { return c->GetDbType(); }
WORD GetFieldCountOp(CClientDB* c) { return c->GetFieldCount(); }
DWORD GetTotalRecOp(CClientDB* c) { return c->GetTotalRec(); }
DWORD GetRecCountOp(CClientDB* c) { return c->GetRecCount(); }
DWORD GetBrowseCountOp(CClientDB* c) { return c->GetBase() ? c->GetBase()->GetBrowseCount() : 0; }
DWORD GetMaxRecNoOp(CClientDB* c) { return c->GetMaxRecno(); }

// The getters that need the client's base: Null without one.
template <class R, R (*OP)(CClientDB*)>
ScriptValue BaseGetter(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  return c && c->GetBase() ? IntResult(OP(c)) : ScriptValue();
}

int32_t CanUpdateOp(CClientDB* c) { return c->CanUpdate(); }
int32_t CanInsertOp(CClientDB* c) { return c->CanInsert(); }
int32_t CanDeleteOp(CClientDB* c) { return c->CanDelete(); }

// Texts of the base: Null without a base or when the base has none.
template <int (CClientDB::*OP)(CString&)>
ScriptValue BaseText(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c || !c->GetBase()) return ScriptValue();
  CString text;
  return (c->*OP)(text) ? ScriptValue((const char*)text) : ScriptValue();
}

ScriptValue ClientSetTitle(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (c) c->SetTitle(args.Text(1).c_str());
  return ScriptValue();
}

// Without a base: the path the client holds.
ScriptValue ClientFullName(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  const char* name = c->FullName();
  return ScriptValue(name ? name : "");
}

ScriptValue ClientSaveSetting(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 1);
  return c && c->GetBase() ? IntResult(c->SaveSetting(DWORD(args.Int(1)))) : ScriptValue();
}

}  // namespace

const BindFunction QELConnectFunctions[] = {
    {"Connect.New", ConnectNew, 0},
    {"Connect.Login", ConnectLogin, 3},
    {"Connect.Close", ConnectClose, 1},
    {"Connect.IsRemote", ConnectIsRemote, 1},
    {"Connect.NoUserControl", ConnectNoUserControl, 1},
};
const size_t QELConnectFunctionCount = sizeof(QELConnectFunctions) / sizeof(QELConnectFunctions[0]);

// The client functions built so far, in the module's order.
const BindFunction QELClientFunctions[] = {
    {"Client.New", ClientNew, 0},
    {"Client.NewClient", ClientNew, 0},
    {"Client.Create", ClientCreate, 2},
    {"Client.Open", ClientOpen, 2},
    {"Client.Search", ClientSearch, 3},
    {"Client.ReOpen", WithFlags<ReOpenOp>, 1},
    {"Client.Save", WithFlags<SaveOp>, 1},
    {"Client.Close", WithFlags<CloseOp>, 1},
    {"Client.Delete", ClientDelete, 1},
    {"Client.Clear", WithFlags<ClearOp>, 1},
    {"Client.Zap", WithFlags<ClearOp>, 1},
    {"Client.Pack", WithFlags<PackOp>, 1},
    {"Client.SaveAs", ClientSaveAs, 2},
    {"Client.SaveAsWithTextIndex", ClientSaveAsWithTextIndex, 2},
    {"Client.IsClosed", Getter<int32_t, IsClosedOp>, 1},
    {"Client.GetDbType", Getter<DWORD, GetDbTypeOp>, 1},
    {"Client.GetFullPath", BaseText<&CClientDB::GetFullPath>, 1},
    {"Client.GetTitle", BaseText<&CClientDB::GetTitle>, 1},
    {"Client.SetTitle", ClientSetTitle, 2},
    {"Client.GetComputer", BaseText<&CClientDB::GetComputer>, 1},
    {"Client.FullName", ClientFullName, 1},
    {"Client.GetFieldCount", Getter<WORD, GetFieldCountOp>, 1},
    {"Client.CanUpdate", BaseGetter<int32_t, CanUpdateOp>, 1},
    {"Client.CanInsert", BaseGetter<int32_t, CanInsertOp>, 1},
    {"Client.CanDelete", BaseGetter<int32_t, CanDeleteOp>, 1},
    {"Client.GetTotalRec", Getter<DWORD, GetTotalRecOp>, 1},
    {"Client.GetRecCount", Getter<DWORD, GetRecCountOp>, 1},
    {"Client.GetBrowseCount", Getter<DWORD, GetBrowseCountOp>, 1},
    {"Client.SaveSetting", ClientSaveSetting, 1},
    {"Client.GetMaxRecNo", Getter<DWORD, GetMaxRecNoOp>, 1},
};
const size_t QELClientFunctionCount = sizeof(QELClientFunctions) / sizeof(QELClientFunctions[0]);

void RegisterQELConnect(ScriptEnvironment* env) {
  DefineFunctions(QELConnectFunctions, QELConnectFunctionCount, env);
}

void RegisterQELClient(ScriptEnvironment* env) { DefineFunctions(QELClientFunctions, QELClientFunctionCount, env); }
