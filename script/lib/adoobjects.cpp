// Modules ADOConnection and ADORecordset: connections and recordsets of
// ODBC data sources as script objects.
#include "script/engine/environment.h"
#include "script/engine/extension.h"
#include "script/engine/holder.h"
#include "script/lib/libmodules.h"
#include "script/lib/odbcclasses.h"

namespace {

typedef CObjectHolderOf<OdbcConnection> ConnectionHolder;

// A recordset keeps the holder of its connection alive: its statement lives
// on the connection's handle.
class RecordsetHolder : public CObjectHolderOf<OdbcRecordset> {
 public:
  RecordsetHolder(OdbcRecordset* recordset, const ScriptValue& connection)
      : CObjectHolderOf<OdbcRecordset>(recordset, true), m_connection(connection) {}
  ~RecordsetHolder() override { CObjectHolderOf<OdbcRecordset>::Release(); }  // before the connection goes

 private:
  ScriptValue m_connection;
};

ScriptValue Null() { return ScriptValue(); }
ScriptValue Boolean(bool b) { return ScriptValue(static_cast<int32_t>(b ? 1 : 0)); }

OdbcConnection* ConnectionOf(ArgumentList& args) {
  auto* holder = dynamic_cast<ConnectionHolder*>(args[0].GetHolder());
  return holder ? holder->Get() : nullptr;
}

OdbcRecordset* RecordsetOf(ArgumentList& args) {
  auto* holder = dynamic_cast<RecordsetHolder*>(args[0].GetHolder());
  return holder ? holder->Get() : nullptr;
}

// An optional argument: absent or Null takes the default.
std::string OptionalText(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v->ToString() : std::string();
}
uint32_t OptionalNumber(ArgumentList& args, int i, uint32_t def) {
  ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? static_cast<uint32_t>(v->ToInteger()) : def;
}

// The column a field argument names: an Integer position or a String name;
// other kinds name none (-2, which no column has).
int32_t FieldPosition(OdbcRecordset* recordset, const ScriptValue& field) {
  if (field.Kind() == VK_INTEGER) return field.IntegerValue();
  if (field.Kind() == VK_STRING) return recordset->FindField(field.Text());
  return -2;
}

#define CONNECTION_FUNCTION(name, needs)                       \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) {   \
    if (args.Count() < (needs)) return Null();                 \
    OdbcConnection* connection = ConnectionOf(args);           \
    if (!connection) return Null();

#define RECORDSET_FUNCTION(name, needs)                        \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) {   \
    if (args.Count() < (needs)) return Null();                 \
    OdbcRecordset* recordset = RecordsetOf(args);              \
    if (!recordset) return Null();

ScriptValue ConnectionNew(ArgumentList&, ScriptEnvironment*) {
  return ScriptValue(new ConnectionHolder(new OdbcConnection(static_cast<SQLHENV>(GetOdbcEnvironment())), true));
}
CONNECTION_FUNCTION(ConnectionOpen, 2)
  return Boolean(connection->Open(args[1].ToString(), OptionalText(args, 2), OptionalText(args, 3)));
}
CONNECTION_FUNCTION(ConnectionOpenEx, 2)
  return Boolean(connection->OpenEx(args[1].ToString()));
}
CONNECTION_FUNCTION(ConnectionClose, 1)
  connection->Close();
  return Null();
}
CONNECTION_FUNCTION(ConnectionIsOpen, 1)
  return Boolean(connection->IsOpen());
}
CONNECTION_FUNCTION(ConnectionExecute, 2)
  OdbcRecordset* recordset = connection->Execute(args[1].ToString(), OptionalNumber(args, 2, 0),
                                                 OptionalNumber(args, 3, 1), OptionalNumber(args, 4, 0));
  return ScriptValue(new RecordsetHolder(recordset, args[0]));
}
CONNECTION_FUNCTION(ConnectionExecuteSQL, 2)
  return Boolean(connection->ExecuteSQL(args[1].ToString()));
}

CONNECTION_FUNCTION(RecordsetNew, 1)
  auto* recordset = new OdbcRecordset(connection->GetEnvironment(), connection->GetConnection(), connection);
  return ScriptValue(new RecordsetHolder(recordset, args[0]));
}
RECORDSET_FUNCTION(RecordsetOpen, 2)
  return Boolean(recordset->Open(args[1].ToString(), OptionalNumber(args, 2, 0), OptionalNumber(args, 3, 1),
                                 OptionalNumber(args, 4, 0)));
}
RECORDSET_FUNCTION(RecordsetClose, 1)
  recordset->Close();
  return Null();
}
RECORDSET_FUNCTION(RecordsetIsOpen, 1)
  return Boolean(recordset->IsOpen());
}
RECORDSET_FUNCTION(RecordsetIsBOF, 1)
  return Boolean(recordset->IsBOF());
}
RECORDSET_FUNCTION(RecordsetIsEOF, 1)
  return Boolean(recordset->IsEOF());
}
RECORDSET_FUNCTION(RecordsetMove, 2)
  return Boolean(recordset->Move(args[1].ToInteger()));
}
RECORDSET_FUNCTION(RecordsetMoveFirst, 1)
  return Boolean(recordset->MoveFirst());
}
RECORDSET_FUNCTION(RecordsetMoveLast, 1)
  return Boolean(recordset->MoveLast());
}
RECORDSET_FUNCTION(RecordsetMovePrev, 1)
  return Boolean(recordset->MovePrev());
}
RECORDSET_FUNCTION(RecordsetMoveNext, 1)
  return Boolean(recordset->MoveNext());
}
RECORDSET_FUNCTION(RecordsetSetAbsolutePosition, 2)
  return Boolean(recordset->SetAbsolutePosition(args[1].ToInteger()));
}
RECORDSET_FUNCTION(RecordsetGetBookmark, 1)
  uint32_t bookmark = 0;
  if (!recordset->GetBookmark(bookmark)) return Null();
  return ScriptValue(static_cast<int32_t>(bookmark));
}
RECORDSET_FUNCTION(RecordsetSetBookmark, 2)
  return Boolean(recordset->SetBookmark(args[1].ToInteger()));
}
RECORDSET_FUNCTION(RecordsetGetFieldCount, 1)
  return ScriptValue(recordset->GetFieldCount());
}
RECORDSET_FUNCTION(RecordsetGetFieldName, 2)
  return ScriptValue(recordset->GetFieldName(args[1].ToInteger()));
}

#define FIELD_FUNCTION(name, call)                                   \
  RECORDSET_FUNCTION(name, 2)                                        \
    int32_t position = FieldPosition(recordset, args[1]);            \
    if (position == -2) return Null();                               \
    return ScriptValue(recordset->call(position));                   \
  }
FIELD_FUNCTION(RecordsetGetFieldType, GetFieldType)
FIELD_FUNCTION(RecordsetGetFieldPrecision, GetFieldPrecision)
FIELD_FUNCTION(RecordsetGetFieldScale, GetFieldScale)
FIELD_FUNCTION(RecordsetGetFieldNullable, GetFieldNullable)

RECORDSET_FUNCTION(RecordsetGetField, 2)
  int32_t position = FieldPosition(recordset, args[1]);
  if (position == -2) return Null();
  return recordset->GetField(position);
}
RECORDSET_FUNCTION(RecordsetSetField, 3)
  int32_t position = FieldPosition(recordset, args[1]);
  if (position == -2) return Null();
  return Boolean(recordset->SetField(position, args[2]));
}
RECORDSET_FUNCTION(RecordsetAddNew, 1)
  return Boolean(recordset->AddNew());
}
RECORDSET_FUNCTION(RecordsetDelete, 1)
  return Boolean(recordset->Delete());
}
RECORDSET_FUNCTION(RecordsetUpdate, 1)
  return Boolean(recordset->Update());
}
RECORDSET_FUNCTION(RecordsetRefresh, 1)
  return Boolean(recordset->Refresh());
}
RECORDSET_FUNCTION(RecordsetCancelUpdate, 1)
  return Boolean(recordset->CancelUpdate());
}

}  // namespace

void RegisterADOConnection(ScriptEnvironment* env) {
  DefineFunction("Connection.New", ConnectionNew, env, false);
  DefineFunction("Connection.Open", ConnectionOpen, env, false);
  DefineFunction("Connection.OpenEx", ConnectionOpenEx, env, false);
  DefineFunction("Connection.Close", ConnectionClose, env, false);
  DefineFunction("Connection.IsOpen", ConnectionIsOpen, env, false);
  DefineFunction("Connection.Execute", ConnectionExecute, env, false);
  DefineFunction("Connection.ExecuteSQL", ConnectionExecuteSQL, env, false);
}

void RegisterADORecordset(ScriptEnvironment* env) {
  static const struct {
    const char* name;
    int32_t value;
  } constants[] = {
      {"adOpenForwardOnly", 0}, {"adOpenKeyset", 1},      {"adOpenDynamic", 2},         {"adOpenStatic", 3},
      {"adLockReadOnly", 1},    {"adLockPessimistic", 2}, {"adLockOptimistic", 3},      {"adLockBatchOptimistic", 4},
      {"adNotUseBookmark", 0},  {"adUseBookmark", 1},
  };
  for (const auto& c : constants) DefineVariable(c.name, ScriptValue(c.value), env, false);
  static const struct {
    const char* name;
    BuiltinFunction function;
  } functions[] = {
      {"Recordset.New", RecordsetNew},
      {"Recordset.Open", RecordsetOpen},
      {"Recordset.Close", RecordsetClose},
      {"Recordset.IsOpen", RecordsetIsOpen},
      {"Recordset.IsBOF", RecordsetIsBOF},
      {"Recordset.IsEOF", RecordsetIsEOF},
      {"Recordset.Move", RecordsetMove},
      {"Recordset.MoveFirst", RecordsetMoveFirst},
      {"Recordset.MoveLast", RecordsetMoveLast},
      {"Recordset.MovePrev", RecordsetMovePrev},
      {"Recordset.MoveNext", RecordsetMoveNext},
      {"Recordset.SetAbsolutePosition", RecordsetSetAbsolutePosition},
      {"Recordset.GetBookmark", RecordsetGetBookmark},
      {"Recordset.SetBookmark", RecordsetSetBookmark},
      {"Recordset.GetFieldCount", RecordsetGetFieldCount},
      {"Recordset.GetFieldName", RecordsetGetFieldName},
      {"Recordset.GetFieldType", RecordsetGetFieldType},
      {"Recordset.GetFieldPrecision", RecordsetGetFieldPrecision},
      {"Recordset.GetFieldScale", RecordsetGetFieldScale},
      {"Recordset.GetFieldNullable", RecordsetGetFieldNullable},
      {"Recordset.GetField", RecordsetGetField},
      {"Recordset.SetField", RecordsetSetField},
      {"Recordset.AddNew", RecordsetAddNew},
      {"Recordset.Delete", RecordsetDelete},
      {"Recordset.Update", RecordsetUpdate},
      {"Recordset.Refresh", RecordsetRefresh},
      {"Recordset.CancelUpdate", RecordsetCancelUpdate},
  };
  for (const auto& f : functions) DefineFunction(f.name, f.function, env, false);
}
