// Modules QELConnect and QELClient: logins and client handles of the
// database manager for pages. Paths are made full against the page's folder
// ("//host:port/path" names a base on a server and stays as it is).
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "platform/debugout.h"
#include "script/bind/bindings.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"

namespace {

// ---- QELConnect

// Connect.New([mode = 1]).
ScriptValue ConnectNew(ArgumentList& list, ScriptEnvironment* env) {
  // Where memory for the login runs out, the page gets Null and no holder is made. The holder made
  // with true owns the login.
  CBindArgs args(list, env);
  CDBConnect* login = new (std::nothrow) CDBConnect(args.Int(0, 1));
  return login ? ObjectResult(new CConnectHolder(login, true)) : ScriptValue();
}

// Connect.Login(connect, server, port, [user], [password]): an empty user or
// password goes as none.
ScriptValue ConnectLogin(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Fewer than three arguments, or a first one that is no login, ends in Null; a login that was
  // tried gives an integer.
  CDBConnect* login = args.Has(3) ? args.Object<CConnectHolder>(0) : nullptr;
  if (!login) return ScriptValue();
  // The texts are kept in locals because the call below receives pointers into them, which must
  // stay valid until Login returns.
  const std::string server = args.Text(1), user = args.Text(3), password = args.Text(4);
  const UINT port = static_cast<UINT>(args.Int(2));
  return IntResult(login->Login(server.c_str(), port, TextOrNull(user), TextOrNull(password)));
}

// Close, IsRemote and NoUserControl follow one pattern: Null means there was no login object, and
// an integer is the login's own answer, 0 included.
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
  // Three cases: no object in first place makes a free-standing client, a Connect object makes one
  // on that login, and an object of another class gives Null, so that a page does not silently get
  // a client without its login.
  if (args.IsObject(0)) {
    connect = args.Holder<CConnectHolder>(0);
    if (!connect) return ScriptValue();  // an object of another class
  }
  // On a login the flag goes as 0 whatever the page gave, because the Connect holder owns the
  // login and a client that also deleted it would free it twice. The page's flag is passed on just
  // where there is no login.
  CClientDB* client =
      connect ? new (std::nothrow) CClientDB(connect->Get(), 0) : new (std::nothrow) CClientDB(nullptr, args.Int(1));
  if (!client) return ScriptValue();
  CClientHolder* holder = new CClientHolder(client, true);
  // The owner is the script value of the Connect object, so the login stays alive even when the
  // page drops its own variable.
  if (connect) holder->SetOwner(*args.Value(0));
  return ObjectResult(holder);
}

// The client of the first argument when at least `required` arguments came.
CClientDB* ClientArg(const CBindArgs& args, int required) {
  // Too few arguments and a wrong first argument look the same to callers: nullptr, which they
  // turn into Null. Callers can then read the required arguments without counting again.
  return args.Has(required) ? args.Object<CClientHolder>(0) : nullptr;
}

// Without a third argument the mode goes as 0. The path is resolved against the page's folder
// before the manager sees it.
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
  // Left-out fields and expression arrive as empty texts and go to the manager as null pointers,
  // which makes this a plain open.
  const std::string path = args.Path(1), fields = args.Text(3), expression = args.Text(4);
  return IntResult(
      dbManage.Open(c, path.c_str(), DWORD(args.Int(2)), TextOrNull(fields), TextOrNull(expression)));
}

// Client.Search(client, fields, expression, [flags], [result client]). A
// result client reads through the searched client's base, so it keeps that
// client alive.
ScriptValue ClientSearch(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The holder and not just its client is fetched, because the target is compared with it and must
  // keep it alive.
  CClientHolder* source = args.Has(3) ? args.Holder<CClientHolder>(0) : nullptr;
  if (!source) return ScriptValue();
  CClientHolder* target = nullptr;
  // A fifth argument that is no object counts as no target; an object of another class ends the
  // search with Null.
  if (args.IsObject(4) && !(target = args.Holder<CClientHolder>(4))) return ScriptValue();
  // A result that could not keep its source alive is never made.
  if (target && (target == source || target->Get()->GetBase() || !target->KeepAlive(*args.Value(0))))
    return IntResult(DBERROR_MEMORY);
  // By now the target is a different client from the source, has no base yet and has agreed to
  // keep the source alive; otherwise the answer was DBERROR_MEMORY. KeepAlive comes last in that
  // test so that it takes effect after the other two checks pass. The bond stays even if the
  // search below fails.
  const std::string fields = args.Text(1), expression = args.Text(2);
  return IntResult(dbManage.Search(source->Get(), fields.c_str(), expression.c_str(), DWORD(args.Int(3)),
                                   target ? target->Get() : nullptr, 1));
}

// The operations of the form (client, [flags]) on the manager.
template <DBERROR (*OP)(CClientDB*, DWORD)>
ScriptValue WithFlags(ArgumentList& list, ScriptEnvironment* env) {
  // OP is fixed at compile time, so each operation becomes a function of its own that fits the
  // table. Left-out flags go as 0.
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 1);
  return c ? IntResult(OP(c, DWORD(args.Int(1)))) : ScriptValue();
}

// These wrappers bring manager methods with differing parameters to the one shape WithFlags takes.
// Save, Clear and Pack have one more parameter, which goes as nullptr.
DBERROR ReOpenOp(CClientDB* c, DWORD f) { return dbManage.ReOpen(c, f); }
DBERROR SaveOp(CClientDB* c, DWORD f) { return dbManage.Save(c, f, nullptr); }
DBERROR CloseOp(CClientDB* c, DWORD f) { return dbManage.Close(c, f); }
DBERROR ClearOp(CClientDB* c, DWORD f) { return dbManage.Clear(c, f, nullptr); }
DBERROR PackOp(CClientDB* c, DWORD f) { return dbManage.Pack(c, f, nullptr); }

// Client.Delete(client, [flags]): a local delete frees the handle itself,
// so the holder lets go of it and the object reads as empty afterwards.
ScriptValue ClientDelete(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The holder is needed here, not only the client, since it may have to let go of the client
  // afterwards.
  CClientHolder* holder = args.Has(1) ? args.Holder<CClientHolder>(0) : nullptr;
  if (!holder) return ScriptValue();
  CClientDB* c = holder->Get();
  // This must be worked out before the delete: afterwards a local handle is freed memory and can't
  // be asked for its base.
  const bool freesHandle = c->GetBase() && !c->GetBase()->IsRemote();
  const DBERROR result = dbManage.Delete(c, DWORD(args.Int(1)));
  // Without this the holder would later delete a handle that is already gone. It depends on the
  // kind of base and not on the result; with a remote base, or none, the holder goes on owning the
  // client.
  if (freesHandle) holder->Detach();
  return IntResult(result);
}

ScriptValue ClientSaveAs(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  // The path is resolved against the page's folder, as in Create and Open.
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
  // The three index arguments have no effect in this case.
  if (!c->RealBase() || !c->RealBase()->TextIdx()) return IntResult(dbManage.SaveAs(c, path.c_str()));
  // The stem is the full target path up to its last dot, or the whole path when it has none. A
  // target of /d/news.dat gives /d/news, and from it /d/news_a and /d/news_m.
  const size_t dot = path.rfind('.');
  const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
  std::string first = args.Text(2), second = args.Text(3), third = args.Text(4);
  // Each index path is defaulted on its own, so a page may give just the second and leave the
  // others empty.
  if (first.empty()) first = stem;
  if (second.empty()) second = stem + "_a";
  if (third.empty()) third = stem + "_m";
  return IntResult(dbManage.SaveAsWithTextIndex(c, path.c_str(), first.c_str(), second.c_str(), third.c_str()));
}

// The getters of the form (client) on the handle.
template <class R, R (*OP)(CClientDB*)>
ScriptValue Getter(ArgumentList& list, ScriptEnvironment* env) {
  // The client alone is checked, so OP also runs for a client without a base and has to cope with
  // that. Getters for which that must give Null go through BaseGetter.
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  return c ? IntResult(OP(c)) : ScriptValue();
}

// Getter takes a free function as its template argument, so each method of the handle it serves
// has a small wrapper like these.
int32_t IsClosedOp(CClientDB* c) { return c->IsClosed(); }
DWORD GetDbTypeOp(CClientDB* c) { return c->GetDbType(); }
WORD GetFieldCountOp(CClientDB* c) { return c->GetFieldCount(); }
DWORD GetTotalRecOp(CClientDB* c) { return c->GetTotalRec(); }
DWORD GetRecCountOp(CClientDB* c) { return c->GetRecCount(); }
// This one asks the base directly, so it checks for it and counts 0 without one.
DWORD GetBrowseCountOp(CClientDB* c) { return c->GetBase() ? c->GetBase()->GetBrowseCount() : 0; }
DWORD GetMaxRecNoOp(CClientDB* c) { return c->GetMaxRecno(); }

// The getters that need the client's base: Null without one.
template <class R, R (*OP)(CClientDB*)>
ScriptValue BaseGetter(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  // The && binds tighter than the ?:, so a missing client or base gives Null. A page can thus tell
  // "no base" from a 0 that means the operation is not allowed.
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
  // OP's return value decides, not the text: an empty text with a non-zero answer is still
  // returned as text, and a zero answer gives Null.
  return (c->*OP)(text) ? ScriptValue((const char*)text) : ScriptValue();
}

ScriptValue ClientSetTitle(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  // The page gets Null whether the title was set or not, so it can't learn from the result that
  // the client was missing.
  if (c) c->SetTitle(args.Text(1).c_str());
  return ScriptValue();
}

// Without a base: the path the client holds.
ScriptValue ClientFullName(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  const char* name = c->FullName();
  // A null name becomes an empty text, which leaves Null to mean that there was no client.
  return ScriptValue(name ? name : "");
}

ScriptValue ClientSaveSetting(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 1);
  // The flags go as 0 when left out; Null stands for a missing client or base.
  return c && c->GetBase() ? IntResult(c->SaveSetting(DWORD(args.Int(1)))) : ScriptValue();
}

// ---- fields of the client's base (Null without a base)

CBase* BaseArg(const CBindArgs& args, int required, CClientDB** client = nullptr) {
  // The client is handed out even when it has no base, so callers must test the returned base
  // first. A base that is not null implies a client that is not null.
  CClientDB* c = ClientArg(args, required);
  if (client) *client = c;
  return c ? c->GetBase() : nullptr;
}

ScriptValue ClientNewField(ArgumentList& list, ScriptEnvironment* env) {
  CBase* base = BaseArg(CBindArgs(list, env), 1);
  CFieldBase* field = base ? base->NewField() : nullptr;
  // The holder owns the new field. Unlike the records further down, the field is not tied to the
  // client's lifetime here.
  return field ? ObjectResult(new CFieldHolder(field, true)) : ScriptValue();
}

// The three field getters: with a field object to fill, the base's answer;
// without, a new field when found (FOUND tells how the base says so).
template <class K, class R, R (*LOAD)(CBase*, K, CFieldBase*), bool (*FOUND)(R)>
ScriptValue GetField(const CBindArgs& args, K key) {
  CBase* base = BaseArg(args, 2);
  if (!base) return ScriptValue();
  // The presence of a third argument picks the fill mode, even if it is no field object; then the
  // answer is Null and no new field is made.
  if (args.Has(3)) {
    CFieldBase* field = args.Object<CFieldHolder>(2);
    // The base's answer is passed on unchanged, so its meaning depends on the getter: by name,
    // non-zero is success; by order and by number, DBERROR_NULL is.
    return field ? IntResult(LOAD(base, key, field)) : ScriptValue();
  }
  CFieldBase* field = base->NewField();
  if (!field) return ScriptValue();
  if (!FOUND(LOAD(base, key, field))) {
    // No holder owns the field yet, so it has to be freed by hand on this path. The page sees Null
    // and not the error code.
    delete field;
    return ScriptValue();
  }
  return ObjectResult(new CFieldHolder(field, true));
}

// The three loaders give the base's methods one shape, (base, key, field), for the LOAD argument
// of GetField. The key comes by value because K itself is the parameter type.
int32_t LoadByName(CBase* b, std::string name, CFieldBase* f) { return b->GetFieldByName(name.c_str(), f); }
DBERROR LoadByOrder(CBase* b, WORD order, CFieldBase* f) { return b->GetFieldByOrderTo(order, f); }
DBERROR LoadByNo(CBase* b, WORD no, CFieldBase* f) { return b->GetFieldByNoTo(no, f); }
// NonZero and Zero are the two ways the base reports success. Pairing a loader with the wrong one
// would return unfilled fields as found and delete the good ones.
bool NonZero(int32_t r) { return r != 0; }
bool Zero(DBERROR r) { return r == DBERROR_NULL; }

ScriptValue ClientGetFieldByName(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  return GetField<std::string, int32_t, LoadByName, NonZero>(args, args.Text(1));
}
ScriptValue ClientGetFieldByOrder(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The number is cut to 16 bits, so 65537 asks for field 1.
  return GetField<WORD, DBERROR, LoadByOrder, Zero>(args, WORD(args.Int(1)));
}
ScriptValue ClientGetFieldByNo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  return GetField<WORD, DBERROR, LoadByNo, Zero>(args, WORD(args.Int(1)));
}

// Changes of the field list go through the handle, which takes the base's
// exclusive gate (other clients may share the base).
template <DBERROR (*OP)(CClientDB*, WORD, CFieldBase*)>
ScriptValue ChangeField(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // BaseArg sets this while the next line is evaluated. A field that is not null therefore
  // guarantees a client with a base, and the call after it needs no further check.
  CClientDB* c = nullptr;
  CFieldBase* field = BaseArg(args, 3, &c) ? args.Object<CFieldHolder>(2) : nullptr;
  return field ? IntResult(OP(c, WORD(args.Int(1)), field)) : ScriptValue();
}

// The wrappers also turn the order of arguments: pages give number then field, while the handle's
// methods take field then number. Both Add methods get a fixed 0 at the end.
DBERROR AddByOrder(CClientDB* c, WORD n, CFieldBase* f) { return c->AddFieldByOrder(f, n, 0); }
DBERROR AddByNo(CClientDB* c, WORD n, CFieldBase* f) { return c->AddFieldByNo(f, n, 0); }
DBERROR ModifyByOrder(CClientDB* c, WORD n, CFieldBase* f) { return c->ModifyFieldByOrder(f, n); }
DBERROR ModifyByNo(CClientDB* c, WORD n, CFieldBase* f) { return c->ModifyFieldByNo(f, n); }

// The two delete methods already share a signature, so they are passed as member pointers without
// wrappers.
template <DBERROR (CClientDB::*OP)(WORD)>
ScriptValue DropField(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = nullptr;
  // The condition of ?: is finished before its branches, so c is set by the time the method is
  // called on it.
  return BaseArg(args, 2, &c) ? IntResult((c->*OP)(WORD(args.Int(1)))) : ScriptValue();
}

// ---- records. A record made by the client is bound to the client's base
// and keeps the client alive.

ScriptValue NewRecordOf(const ScriptValue& client, CRecBase* record) {
  // Takes over the record: from here the holder deletes it. The client is kept alive because the
  // record was built with a pointer to that client's base, which would dangle if the client went
  // first.
  CRecordHolder* holder = new CRecordHolder(record, true);
  holder->KeepAlive(client);
  return ObjectResult(holder);
}

ScriptValue ClientNewRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 1);
  if (!c) return ScriptValue();
  // The record gets whatever base the client has at this moment; a client without one is not
  // refused here.
  CRecBase* record = new (std::nothrow) CRecBase(c->GetBase());
  return record ? NewRecordOf(*args.Value(0), record) : ScriptValue();
}

// Client.GetRecordByOrder / ByNo(client, n, [record], [flags]): a third
// argument of another kind than Object is the flags.
template <DBERROR (CDatabaseManage::*LOAD)(CClientDB*, DWORD, CRecBase*, DWORD)>
ScriptValue GetRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const DWORD n = DWORD(args.Int(1));
  // The kind of the third argument moves the flags. GetRecordByOrder(c, 5, 2) loads record 5 into
  // a new object with flags 2, while GetRecordByOrder(c, 5, r, 2) fills r with the same flags. An
  // object that is no record gives Null and is not read as flags.
  if (args.IsObject(2)) {
    CRecBase* record = args.Object<CRecordHolder>(2);
    return record ? IntResult((dbManage.*LOAD)(c, n, record, DWORD(args.Int(3)))) : ScriptValue();
  }
  CRecBase* record = new (std::nothrow) CRecBase(c->GetBase());
  if (!record) return ScriptValue();
  // A failed load frees the record, which no holder owns yet, and gives Null. A page that wants
  // the error code has to pass its own record.
  if ((dbManage.*LOAD)(c, n, record, DWORD(args.Int(2))) != DBERROR_NULL) {
    delete record;
    return ScriptValue();
  }
  return NewRecordOf(*args.Value(0), record);
}

// (client, n, record, [flags]) on the manager.
template <DBERROR (*OP)(CClientDB*, DWORD, CRecBase*, DWORD)>
ScriptValue PutRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  // The record is looked up after the client is found, so one test of record covers both being
  // there.
  CRecBase* record = c ? args.Object<CRecordHolder>(2) : nullptr;
  return record ? IntResult(OP(c, DWORD(args.Int(1)), record, DWORD(args.Int(3)))) : ScriptValue();
}

// These put the call on the global manager behind a plain function, the form PutRecord expects of
// OP.
DBERROR AddRecordOp(CClientDB* c, DWORD n, CRecBase* r, DWORD f) { return dbManage.AddRecordByOrder(c, n, r, f); }
DBERROR ModifyRecordOp(CClientDB* c, DWORD n, CRecBase* r, DWORD f) {
  return dbManage.ModifyRecordByOrder(c, n, r, f);
}

// Client.ModifyRecordByNo(client, number, order, record, [flags]).
ScriptValue ClientModifyRecordByNo(ArgumentList& list, ScriptEnvironment* env) {
  // Four arguments are required because the record comes after two numbers here, which is also why
  // the shared PutRecord does not fit.
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 4);
  CRecBase* record = c ? args.Object<CRecordHolder>(3) : nullptr;
  return record ? IntResult(dbManage.ModifyRecordByNo(c, DWORD(args.Int(1)), DWORD(args.Int(2)), record,
                                                      DWORD(args.Int(4))))
                : ScriptValue();
}

template <DBERROR (CDatabaseManage::*OP)(CClientDB*, DWORD, DWORD, CRecBase*)>
ScriptValue DropRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  // Two arguments are enough; a left-out third goes as 0. The manager's record parameter goes as
  // nullptr.
  return c ? IntResult((dbManage.*OP)(c, DWORD(args.Int(1)), DWORD(args.Int(2)), nullptr)) : ScriptValue();
}

// Client.SetSortType(client, kind, [second = -1], [third = -1], [field = 0]):
// -1 leaves a setting as it is. Null without a base.
ScriptValue ClientSetSortType(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c || !c->GetBase()) return ScriptValue();
  // The last default differs from the middle two: SetSortType(c, 2) reaches the handle as 2, -1,
  // -1, 0.
  return IntResult(
      c->SetSortType(WORD(args.Int(1)), args.Int(2, -1), args.Int(3, -1), WORD(args.Int(4))));
}

// ---- searches, indexes, import and external files

DWORD GetTableCountOp(CClientDB* c) { return c->GetTableCount(); }
// The 1 is fixed, so a page can't choose it. The cast gives the common DWORD result that the table
// row names.
DWORD IsSearchEndOp(CClientDB* c) { return DWORD(c->IsSearchEnd(1)); }
DWORD GetTableIndexOp(CClientDB* c) { return c->GetTableIndex(); }
DWORD GetTotalHitNumOp(CClientDB* c) { return c->GetTotalHitNum(); }
DWORD GetHitNumCountOp(CClientDB* c) { return c->GetHitNumCount(); }
DWORD TextIndexLastNoOp(CClientDB* c) { return c->TextIndex_LastNo(); }

// Texts of the base's search: Null without a base or text.
template <const char* (CClientDB::*OP)()>
ScriptValue SearchText(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  // No base check is made here; a missing text arrives as a null pointer, which TextResult turns
  // into Null.
  return c ? TextResult((c->*OP)()) : ScriptValue();
}

ScriptValue ClientResultFileName(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  if (!c || !c->GetBase()) return ScriptValue();
  const char* name = c->ResultFileName();
  // Here a null name becomes an empty text, unlike the search texts above, where it gives Null.
  return ScriptValue(name ? name : "");
}

// Client.CreateFullTextIndexByNo(client, field numbers, [mode]): the numbers
// split at "," and ";" (an empty piece is field 0, a trailing separator adds
// none); no number at all gives Null.
ScriptValue ClientCreateFullTextIndexByNo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  // A local copy that can be written to, as the splitter takes a pointer to non-const characters.
  // It must outlive the loop, because the pieces are read through pointers.
  std::string text = args.Text(1);
  std::vector<WORD> numbers;
  char* rest = text.data();
  // The splitter moves rest past each piece, and the loop ends when rest or the piece is null.
  // "3,7;12" gives 3, 7 and 12; "3,,7" gives 3, 0 and 7; "3," gives just 3.
  while (rest) {
    char* piece = SplitAtDelimiter(rest, ",;", &rest);
    if (!piece) break;
    // atol reads a piece without leading digits as 0, and the cast keeps the low 16 bits.
    numbers.push_back(WORD(std::atol(piece)));
  }
  // The count is passed on as a short, so more than 32767 numbers would turn negative; such a list
  // is refused with Null, like an empty one.
  if (numbers.empty() || numbers.size() > 0x7FFF) return ScriptValue();
  return IntResult(dbManage.CreateFullTextIndexByNo(c, numbers.data(), short(numbers.size()), LONG(args.Int(2)),
                                                    nullptr));
}

// The flags parameter exists to fit WithFlags; what a page passes there is dropped.
DBERROR DeleteTextIndexOp(CClientDB* c, DWORD) { return dbManage.DeleteTextIndex(c); }
DBERROR CompleteTextIndexOp(CClientDB* c, DWORD f) { return dbManage.CompleteTextIndex(c, f, nullptr); }
DBERROR OptimizeTextIndexOp(CClientDB* c, DWORD f) { return dbManage.OptimizeTextIndex(c, f, nullptr); }

// Client.UserCodeToString / StringToUserCode(client, field number, text).
template <DBERROR (CDatabaseManage::*OP)(CClientDB*, WORD, const char*, CString&)>
ScriptValue ConvertCode(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  const std::string in = args.Text(2);
  CString out;
  // A failed conversion gives Null and hides the error code, so an empty text means a conversion
  // that succeeded with nothing in it.
  if ((dbManage.*OP)(c, WORD(args.Int(1)), in.c_str(), out) != DBERROR_NULL) return ScriptValue();
  return ScriptValue((const char*)out);
}

ScriptValue ClientHasIndex(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  // The second argument of HasIndex is fixed at 0. A missing base gives Null, which keeps it apart
  // from the answer that there is no index.
  return c && c->GetBase() ? IntResult(c->HasIndex(WORD(args.Int(1)), 0)) : ScriptValue();
}

template <DBERROR (CClientDB::*OP)(CLongAction*)>
ScriptValue Rebuild(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  // The rebuild runs without a CLongAction object, so the page waits for the call to return and
  // then gets its result.
  return c ? IntResult((c->*OP)(nullptr)) : ScriptValue();
}

template <DBERROR (CClientDB::*OP)()>
ScriptValue DropIndexes(ArgumentList& list, ScriptEnvironment* env) {
  CClientDB* c = ClientArg(CBindArgs(list, env), 1);
  // Kept apart from Rebuild because these methods take no argument, so their member pointers have
  // another type.
  return c ? IntResult((c->*OP)()) : ScriptValue();
}

// Client.Import(client, file, position, flags): the file name as given.
ScriptValue ClientImport(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Position and flags are required, not defaulted: with fewer than four arguments nothing is
  // imported and the answer is Null.
  CClientDB* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  const std::string file = args.Text(1);
  return IntResult(dbManage.Import(c, file.c_str(), DWORD(args.Int(2)), DWORD(args.Int(3))));
}

ScriptValue ClientNewFrom(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  // Both names are passed as the page wrote them, without being resolved against its folder,
  // unlike the target of SaveAs.
  const std::string first = args.Text(1), second = args.Text(2);
  return IntResult(dbManage.NewFrom(c, first.c_str(), second.c_str(), DWORD(args.Int(3))));
}

ScriptValue ClientCheckDBConsistency(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  // The argument after the client is required, so a call with the client alone gives Null and
  // checks nothing.
  return c ? IntResult(c->CheckDBConsistency(DWORD(args.Int(1)))) : ScriptValue();
}

// The paths of external-file fields: the text whatever the answer.
ScriptValue ClientGetExtRootPathByOrder(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  CString path;
  // The return value is dropped on purpose of the contract above: if nothing is found, the page
  // gets whatever path holds, at first an empty text. The default of 1 can't stem from a missing
  // argument, since ClientArg asks for two.
  c->GetExtRootPath(int(args.Int(1, 1)), path);
  return ScriptValue((const char*)path);
}

ScriptValue ClientGetExtRootPathByName(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  CString path;
  // The const char* argument picks the overload by name, where the int above picks the one by
  // order. The temporary text lives until the call has returned.
  c->GetExtRootPath(args.Text(1).c_str(), path);
  return ScriptValue((const char*)path);
}

ScriptValue ClientGetExtFullPathByOrder(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  CString path;
  // The field's order has no default of its own here and falls back to 0, while the record
  // argument falls back to 1. Three arguments must have come in either case.
  c->GetExtFullPath(int(args.Int(1)), LONG(args.Int(2, 1)), path);
  return ScriptValue((const char*)path);
}

ScriptValue ClientGetExtFullPathByName(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CClientDB* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  CString path;
  // As in the by-order version, the result is ignored and the text is returned as it stands.
  c->GetExtFullPath(args.Text(1).c_str(), LONG(args.Int(2, 1)), path);
  return ScriptValue((const char*)path);
}

}  // namespace

// The number in each row is the count of arguments the function needs, leaving out the optional
// ones. Where a function checks the count itself, as Connect.Login does with 3, the two must be
// changed together.
const BindFunction QELConnectFunctions[] = {
    {"Connect.New", ConnectNew, 0},
    {"Connect.Login", ConnectLogin, 3},
    {"Connect.Close", ConnectClose, 1},
    {"Connect.IsRemote", ConnectIsRemote, 1},
    {"Connect.NoUserControl", ConnectNoUserControl, 1},
};
// Worked out from the array, so a new row needs no change here.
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
    {"Client.NewField", ClientNewField, 1},
    {"Client.GetFieldCount", Getter<WORD, GetFieldCountOp>, 1},
    {"Client.GetFieldByName", ClientGetFieldByName, 2},
    {"Client.GetFieldByOrder", ClientGetFieldByOrder, 2},
    {"Client.GetFieldByNo", ClientGetFieldByNo, 2},
    {"Client.AddFieldByOrder", ChangeField<AddByOrder>, 3},
    {"Client.AddFieldByNo", ChangeField<AddByNo>, 3},
    {"Client.ModifyFieldByOrder", ChangeField<ModifyByOrder>, 3},
    {"Client.ModifyFieldByNo", ChangeField<ModifyByNo>, 3},
    {"Client.DeleteFieldByOrder", DropField<&CClientDB::DeleteFieldByOrder>, 2},
    {"Client.DeleteFieldByNo", DropField<&CClientDB::DeleteFieldByNo>, 2},
    {"Client.CanUpdate", BaseGetter<int32_t, CanUpdateOp>, 1},
    {"Client.CanInsert", BaseGetter<int32_t, CanInsertOp>, 1},
    {"Client.CanDelete", BaseGetter<int32_t, CanDeleteOp>, 1},
    {"Client.NewRecord", ClientNewRecord, 1},
    {"Client.GetTotalRec", Getter<DWORD, GetTotalRecOp>, 1},
    {"Client.GetRecCount", Getter<DWORD, GetRecCountOp>, 1},
    {"Client.GetBrowseCount", Getter<DWORD, GetBrowseCountOp>, 1},
    {"Client.GetRecordByOrder", GetRecord<&CDatabaseManage::LoadRecByOrderTo>, 2},
    {"Client.GetRecordByNo", GetRecord<&CDatabaseManage::LoadRecByNoTo>, 2},
    {"Client.AddRecordByOrder", PutRecord<AddRecordOp>, 3},
    {"Client.ModifyRecordByOrder", PutRecord<ModifyRecordOp>, 3},
    {"Client.DeleteRecordByOrder", DropRecord<&CDatabaseManage::DeleteRecordByOrder>, 2},
    {"Client.ModifyRecordByNo", ClientModifyRecordByNo, 4},
    {"Client.DeleteRecordByNo", DropRecord<&CDatabaseManage::DeleteRecordByNo>, 2},
    {"Client.SaveSetting", ClientSaveSetting, 1},
    {"Client.SetSortType", ClientSetSortType, 2},
    {"Client.GetTableCount", Getter<DWORD, GetTableCountOp>, 1},
    {"Client.IsSearchEnd", Getter<DWORD, IsSearchEndOp>, 1},
    {"Client.GetTableIndex", Getter<DWORD, GetTableIndexOp>, 1},
    {"Client.GetTotalHitNum", Getter<DWORD, GetTotalHitNumOp>, 1},
    {"Client.GetHitNumCount", Getter<DWORD, GetHitNumCountOp>, 1},
    {"Client.ResultFileName", ClientResultFileName, 1},
    {"Client.TextIndex_LastNo", Getter<DWORD, TextIndexLastNoOp>, 1},
    {"Client.GetSearchExp", SearchText<&CClientDB::GetSearchExp>, 1},
    {"Client.GetSearchFields", SearchText<&CClientDB::GetSearchFields>, 1},
    {"Client.GetSearchTerm", SearchText<&CClientDB::GetSearchTerm>, 1},
    {"Client.CreateFullTextIndexByNo", ClientCreateFullTextIndexByNo, 2},
    {"Client.DeleteTextIndex", WithFlags<DeleteTextIndexOp>, 1},
    {"Client.CompleteTextIndex", WithFlags<CompleteTextIndexOp>, 1},
    {"Client.OptimizeTextIndex", WithFlags<OptimizeTextIndexOp>, 1},
    {"Client.UserCodeToString", ConvertCode<&CDatabaseManage::UserCodeToString>, 3},
    {"Client.StringToUserCode", ConvertCode<&CDatabaseManage::StringToUserCode>, 3},
    {"Client.HasIndex", ClientHasIndex, 2},
    {"Client.ReCreateAllFieldIndex", Rebuild<&CClientDB::ReCreateAllFieldIndex>, 1},
    {"Client.ReCreateAllCodeIndex", Rebuild<&CClientDB::ReCreateAllCodeIndex>, 1},
    {"Client.ReCreateAllLevelIndex", Rebuild<&CClientDB::ReCreateAllLevelIndex>, 1},
    {"Client.ReCreateAllTextIndex", Rebuild<&CClientDB::ReCreateAllTextIndex>, 1},
    {"Client.ReCreateAllIndex", Rebuild<&CClientDB::ReCreateAllIndex>, 1},
    {"Client.DeleteAllFieldIndex", DropIndexes<&CClientDB::DeleteAllFieldIndex>, 1},
    {"Client.DeleteAllCodeIndex", DropIndexes<&CClientDB::DeleteAllCodeIndex>, 1},
    {"Client.DeleteAllIndex", DropIndexes<&CClientDB::DeleteAllIndex>, 1},
    {"Client.Import", ClientImport, 4},
    {"Client.NewFrom", ClientNewFrom, 4},
    {"Client.CheckDBConsistency", ClientCheckDBConsistency, 2},
    {"Client.GetExtRootPathByOrder", ClientGetExtRootPathByOrder, 2},
    {"Client.GetExtRootPathByName", ClientGetExtRootPathByName, 2},
    {"Client.GetExtFullPathByOrder", ClientGetExtFullPathByOrder, 3},
    {"Client.GetExtFullPathByName", ClientGetExtFullPathByName, 3},
    {"Client.GetMaxRecNo", Getter<DWORD, GetMaxRecNoOp>, 1},
};
// Two pairs of rows share one function: Client.New with Client.NewClient, and Client.Clear with
// Client.Zap. A change to either function shows under both names.
const size_t QELClientFunctionCount = sizeof(QELClientFunctions) / sizeof(QELClientFunctions[0]);

void RegisterQELConnect(ScriptEnvironment* env) {
  DefineFunctions(QELConnectFunctions, QELConnectFunctionCount, env);
}

void RegisterQELClient(ScriptEnvironment* env) {
  DefineFunctions(QELClientFunctions, QELClientFunctionCount, env);
  // The client module is spread over three registrations. This table goes in first, then the two
  // further groups, all into the same environment, so leaving out a call would leave its names
  // undefined for pages.
  RegisterQELClientMulti(env);
  RegisterQELClientInfo(env);
}
