// Module QELMultiQuery: one search over tables on several servers (or
// here) for pages, its combined records, where each came from, and clients
// on its single entries.
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "dbman/net/multisrvquery.h"
#include "script/bind/bindings.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"

namespace {

// The query keeps the logins its searches went through alive: it borrows
// them for its entries' clients.
class CMultiQueryHolder : public CBindHolder {
 public:
  // The tag must be the same as the one the constructor gives the base class.
  static constexpr int32_t CLASS_TAG = BIND_MULTIQUERY;
  // Takes over the query: from here on the holder deletes it, and the caller must not.
  explicit CMultiQueryHolder(CMultiSrvQuery* query) : CBindHolder(BIND_MULTIQUERY) {
    m_pObject = query;
    m_bOwned = true;
  }
  // The call names its class because virtual dispatch in the base destructor would no longer reach
  // this Release.
  ~CMultiQueryHolder() override { CMultiQueryHolder::Release(); }
  // The query is deleted before the logins are dropped, since it still borrows them until then.
  // Clearing the pointer and the flag lets Release run again from the destructor without a second
  // delete.
  void Release() override {
    if (m_pObject && m_bOwned) delete static_cast<CMultiSrvQuery*>(m_pObject);
    m_pObject = nullptr;
    m_bOwned = false;
    m_logins.clear();
  }
  CMultiSrvQuery* Get() const { return static_cast<CMultiSrvQuery*>(m_pObject); }
  // Stores the script value and not the bare login pointer, so the vector holds a reference of its
  // own. Logins are not compared, and one used for two searches is listed twice.
  void KeepLogin(const ScriptValue& login) { m_logins.push_back(login); }

 private:
  std::vector<ScriptValue> m_logins;
};

// An entry description with its table items; its password slot is cleared
// when it is read (no key hands it out).
class CQueryEntryHolder : public CBindHolder {
 public:
  static constexpr int32_t CLASS_TAG = BIND_QUERYENTRY;
  // The entry must not be null, as its password slot is written at once. The holder owns the entry
  // from here on, together with its table items.
  explicit CQueryEntryHolder(tagMSQ_ENTRY* entry) : CBindHolder(BIND_QUERYENTRY) {
    std::memset(entry->szPassword, 0, sizeof entry->szPassword);
    m_pObject = entry;
    m_bOwned = true;
  }
  ~CQueryEntryHolder() override { CQueryEntryHolder::Release(); }
  void Release() override {
    if (m_pObject && m_bOwned) {
      tagMSQ_ENTRY* entry = Get();
      // The items are a separate array and go first, while the entry that points to them still
      // exists. An entry whose items were not read has a null pTables, and deleting null does
      // nothing.
      delete[] entry->pTables;
      delete entry;
    }
    m_pObject = nullptr;
    m_bOwned = false;
  }
  tagMSQ_ENTRY* Get() const { return static_cast<tagMSQ_ENTRY*>(m_pObject); }
};

// A place found by LocateRecord, handed to scripts as an object that GetRecInfoValue reads key by
// key.
typedef CBindHolderOf<CRecordLocation, BIND_RECPOS> CLocationHolder;

// Returns the holder and not the query, for AddSearch, which has to store a login in it.
CMultiQueryHolder* QueryAt(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Holder<CMultiQueryHolder>(0) : nullptr;
}
// Null both when there is no holder and when the holder has been released, so one test in the
// callers covers the two.
CMultiSrvQuery* QueryArg(const CBindArgs& args, int required) {
  CMultiQueryHolder* holder = QueryAt(args, required);
  return holder ? holder->Get() : nullptr;
}

// A fixed text slot that may fill its whole width.
ScriptValue SlotText(const char* slot, size_t width) { return ScriptValue(std::string(slot, strnlen(slot, width))); }

// Shared by GetEntry and GetQuery: a null client becomes Null and no empty holder reaches the
// script.
ScriptValue ClientOf(CClientDB* client) { return client ? ObjectResult(new CClientHolder(client, true)) : ScriptValue(); }

// MultiQuery.New([fields], [expression]): empty texts go as none.
ScriptValue QueryNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Both arguments are optional, so nothing is checked with Has. The strings are named because the
  // pointers passed to the constructor must stay valid during the call.
  const std::string fields = args.Text(0), expression = args.Text(1);
  CMultiSrvQuery* query = new (std::nothrow) CMultiSrvQuery(TextOrNull(fields), TextOrNull(expression));
  // The allocation reports failure as null instead of throwing, and the script then gets Null.
  // Otherwise the new holder takes ownership.
  return query ? ObjectResult(new CMultiQueryHolder(query)) : ScriptValue();
}

// MultiQuery.Create(query, [file], [fields], [expression]): without a file a
// temporary ".MSQ" file.
ScriptValue QueryCreate(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 1);
  if (!q) return ScriptValue();
  // The text is tested before Path is asked for, so an empty file name is not made into a path. It
  // stays empty, and TextOrNull passes it on as no file.
  const std::string file = args.Given(1) && !args.Text(1).empty() ? args.Path(1) : std::string();
  const std::string fields = args.Text(2), expression = args.Text(3);
  return IntResult(q->Create(TextOrNull(file), TextOrNull(fields), TextOrNull(expression), nullptr));
}

ScriptValue QueryOpen(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  // The core's result code goes to the script as a number, while Null means the call was not made
  // for want of a query or an argument.
  return q ? IntResult(q->Open(args.Path(1).c_str())) : ScriptValue();
}

ScriptValue QuerySearch(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  if (!q) return ScriptValue();
  // Empty fields and an empty expression go as none, the same as in New and Create.
  const std::string file = args.Text(1), fields = args.Text(2), expression = args.Text(3);
  return IntResult(q->Search(file.c_str(), TextOrNull(fields), TextOrNull(expression)));
}

// Closes the query but keeps the object and its logins. These go with Release, so the same script
// object can be used again.
ScriptValue QueryClose(ArgumentList& list, ScriptEnvironment* env) {
  CMultiSrvQuery* q = QueryArg(CBindArgs(list, env), 1);
  return q ? IntResult(q->Close()) : ScriptValue();
}

ScriptValue QueryClear(ArgumentList& list, ScriptEnvironment* env) {
  CMultiSrvQuery* q = QueryArg(CBindArgs(list, env), 1);
  return q ? IntResult(q->Clear()) : ScriptValue();
}

// Only the query is required, and both texts are set on each call. The result is Null in either
// case, so it does not tell a script whether a query was there.
ScriptValue QuerySetExp(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CMultiSrvQuery* q = QueryArg(args, 1)) {
    q->SetFields(args.Text(1).c_str());
    q->SetExp(args.Text(2).c_str());
  }
  return ScriptValue();
}

// One body serves the text getters, with the member function as template argument. A null text
// from the query becomes an empty String, which leaves Null to mean that there is no query.
template <const char* (CMultiSrvQuery::*OP)() const>
ScriptValue QueryText(ArgumentList& list, ScriptEnvironment* env) {
  CMultiSrvQuery* q = QueryArg(CBindArgs(list, env), 1);
  if (!q) return ScriptValue();
  const char* text = (q->*OP)();
  return ScriptValue(text ? text : "");
}

// The counterpart for counts: 0 is a true answer, Null means there was no query to ask.
template <DWORD (CMultiSrvQuery::*OP)() const>
ScriptValue QueryCount(ArgumentList& list, ScriptEnvironment* env) {
  CMultiSrvQuery* q = QueryArg(CBindArgs(list, env), 1);
  return q ? IntResult((q->*OP)()) : ScriptValue();
}

// MultiQuery.AddSearch(query, tables, [login]): the tables split at "," and
// ";" (empty pieces kept, a trailing separator adds none), used unchanged.
ScriptValue QueryAddSearch(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiQueryHolder* holder = QueryAt(args, 2);
  if (!holder) return ScriptValue();
  CDBConnect* login = nullptr;
  // A third argument that is no object, or is missing, means a search without a login. An object
  // that is not a login ends the call with Null, so a mistaken argument does not turn into such a
  // search.
  if (args.IsObject(2) && !(login = args.Object<CConnectHolder>(2))) return ScriptValue();
  // A copy of the text that may be written to, as the splitter works on a char pointer into it. It
  // has to outlive the loop, because the pieces are pointers too.
  std::string text = args.Text(1);
  CStringList tables;
  char* rest = text.data();
  // The splitter moves `rest` behind each piece, and the loop ends when it or the piece is null.
  // "TA,,TB;" gives the three entries "TA", "" and "TB".
  while (rest) {
    char* piece = SplitAtDelimiter(rest, ",;", &rest);
    if (!piece) break;
    tables.AddTail(piece);
  }
  // Stored before the search starts, as the query goes on borrowing the login after AddSearch
  // returns. It stays stored whatever result code comes back.
  if (login) holder->KeepLogin(*args.Value(2));
  return IntResult(holder->Get()->AddSearch(tables, login));
}

ScriptValue QueryGetEntry(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  // The entry number is passed on without a range test here; a null client from the query is what
  // gives Null.
  return q ? ClientOf(q->GetEntry(args.Int(1))) : ScriptValue();
}

ScriptValue QueryGetQuery(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 3);
  // Unlike GetEntry, this takes a text along with the entry number, and all three arguments are
  // required.
  return q ? ClientOf(q->GetQuery(args.Int(1), args.Text(2).c_str())) : ScriptValue();
}

ScriptValue QueryReadRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  // The script's number is signed and the query's is not, so -1 arrives as 4294967295.
  CRecBase* record = q ? q->ReadRecord(DWORD(args.Int(1))) : nullptr;
  return record ? ObjectResult(new CRecordHolder(record, true)) : ScriptValue();
}

ScriptValue QueryLocateRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  if (!q) return ScriptValue();
  // The location comes back by value with a flag for success. It is copied to the heap below only
  // when found, so that the script can keep it after this call has ended.
  const CRecordLocation found = q->LocateRecord(DWORD(args.Int(1)));
  if (!found.m_bFound) return ScriptValue();
  CRecordLocation* location = new (std::nothrow) CRecordLocation(found);
  return location ? ObjectResult(new CLocationHolder(location, true)) : ScriptValue();
}

// Keys match in any letter case, so "entryid" finds EntryID. strcasecmp returns 0 for equal texts.
bool Is(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

ScriptValue QueryGetRecInfoValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // A live query is required as the first argument, although the values are read from the location
  // alone.
  CRecordLocation* l = QueryArg(args, 3) ? args.Object<CLocationHolder>(1) : nullptr;
  if (!l) return ScriptValue();
  const std::string key = args.Text(2);
  // The keys use other words than the members: QueryID is the table number and Index the record
  // number within it. An unknown key falls through to Null.
  if (Is(key, "EntryID")) return IntResult(int32_t(l->m_nEntry));
  if (Is(key, "QueryID")) return IntResult(int32_t(l->m_nTable));
  if (Is(key, "Index")) return IntResult(int32_t(l->m_nRecord));
  if (Is(key, "Alias")) return ScriptValue((const char*)l->m_strAlias);
  return ScriptValue();
}

ScriptValue QueryGetEntryDesc(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CMultiSrvQuery* q = QueryArg(args, 2);
  // The query hands over an entry description that the new holder will delete. The null test must
  // come before the holder is built, because its constructor writes to the entry.
  tagMSQ_ENTRY* entry = q ? q->GetEntryDesc(args.Int(1)) : nullptr;
  return entry ? ObjectResult(new CQueryEntryHolder(entry)) : ScriptValue();
}

ScriptValue QueryGetEntryBasicValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  tagMSQ_ENTRY* e = QueryArg(args, 3) ? args.Object<CQueryEntryHolder>(1) : nullptr;
  if (!e) return ScriptValue();
  const std::string key = args.Text(2);
  // Server and user are read through SlotText, bounded by the size of the slot, as a full slot has
  // no closing zero.
  if (Is(key, "Address")) return SlotText(e->szServer, sizeof e->szServer);
  if (Is(key, "Port")) return IntResult(e->nPort);
  if (Is(key, "User")) return SlotText(e->szUser, sizeof e->szUser);
  if (Is(key, "TotalRec")) return IntResult(e->nTotalRec);
  // TotalQuery is the number of tables in the entry, and thus the upper limit for the table number
  // in GetEntryQueryValue.
  if (Is(key, "TotalQuery")) return IntResult(e->nTables);
  return ScriptValue();
}

// Only for a table of the entry (0 to its count - 1) whose items were read.
ScriptValue QueryGetEntryQueryValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  tagMSQ_ENTRY* e = QueryArg(args, 4) ? args.Object<CQueryEntryHolder>(1) : nullptr;
  if (!e) return ScriptValue();
  const int32_t table = args.Int(2);
  // With two tables, 0 and 1 pass and 2 gives Null. The sign is tested before the cast to DWORD,
  // and the pointer before any indexing, since an entry may have a table count without its items.
  if (!e->pTables || table < 0 || DWORD(table) >= e->nTables) return ScriptValue();
  const tagMSQ_TABLE& item = e->pTables[table];
  const std::string key = args.Text(3);
  // RecCount is the count for this one table; the entry's own total is read with TotalRec in
  // GetEntryBasicValue.
  if (Is(key, "RecCount")) return IntResult(item.nRecords);
  if (Is(key, "Alias")) return SlotText(item.szAlias, sizeof item.szAlias);
  return ScriptValue();
}

// Gives Null whether or not the flag was set. The number is passed on as unsigned, so a negative
// constant with the top bit set keeps its bits.
ScriptValue QuerySetSearchFlag(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CMultiSrvQuery* q = QueryArg(args, 2)) q->SetSearchFlag(DWORD(args.Int(1)));
  return ScriptValue();
}

}  // namespace

// The last number is the count of required arguments and equals what each function checks;
// optional ones are not counted, so Create has 1 but reads up to four. GetResultFileName and
// GetResultFile are two names for the same getter.
const BindFunction QELMultiQueryFunctions[] = {
    {"MultiQuery.New", QueryNew, 0},
    {"MultiQuery.Create", QueryCreate, 1},
    {"MultiQuery.Open", QueryOpen, 2},
    {"MultiQuery.Search", QuerySearch, 2},
    {"MultiQuery.Close", QueryClose, 1},
    {"MultiQuery.SetExp", QuerySetExp, 1},
    {"MultiQuery.GetExp", QueryText<&CMultiSrvQuery::GetExp>, 1},
    {"MultiQuery.GetFields", QueryText<&CMultiSrvQuery::GetFields>, 1},
    {"MultiQuery.AddSearch", QueryAddSearch, 2},
    {"MultiQuery.GetEntry", QueryGetEntry, 2},
    {"MultiQuery.GetResultFileName", QueryText<&CMultiSrvQuery::GetResultFileName>, 1},
    {"MultiQuery.GetTotalEntry", QueryCount<&CMultiSrvQuery::GetTotalEntry>, 1},
    {"MultiQuery.GetTotalRec", QueryCount<&CMultiSrvQuery::GetTotalRec>, 1},
    {"MultiQuery.ReadRecord", QueryReadRecord, 2},
    {"MultiQuery.LocateRecord", QueryLocateRecord, 2},
    {"MultiQuery.GetQuery", QueryGetQuery, 3},
    {"MultiQuery.GetResultFile", QueryText<&CMultiSrvQuery::GetResultFileName>, 1},
    {"MultiQuery.Clear", QueryClear, 1},
    {"MultiQuery.GetRecInfoValue", QueryGetRecInfoValue, 3},
    {"MultiQuery.GetEntryDesc", QueryGetEntryDesc, 2},
    {"MultiQuery.GetEntryBasicValue", QueryGetEntryBasicValue, 3},
    {"MultiQuery.GetEntryQueryValue", QueryGetEntryQueryValue, 4},
    {"MultiQuery.SetSearchFlag", QuerySetSearchFlag, 2},
    {"MultiQuery.GetSearchTerms", QueryText<&CMultiSrvQuery::GetSearchTerms>, 1},
};
const size_t QELMultiQueryFunctionCount = sizeof(QELMultiQueryFunctions) / sizeof(QELMultiQueryFunctions[0]);

void RegisterQELMultiQuery(ScriptEnvironment* env) {
  DefineFunctions(QELMultiQueryFunctions, QELMultiQueryFunctionCount, env);
}
