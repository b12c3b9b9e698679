// Modules QELRecord, QELField and QELRDField: a record's fields by name,
// order or number, field definitions, and the values of one field.
//
// Value lists taken from a record and values taken from a list are parts:
// they keep their owner alive, and they read as nothing once the owner let
// go of them, either by freeing its parts (a new generation of the owner)
// or because the part is no longer where the owner keeps its own (a record
// laid out anew, a value freed when a list took a new text).
#include <cstdint>
#include <new>
#include <string>

#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "script/bind/bindings.h"
#include "script/bind/bindtime.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"
#include "script/bind/toolholders.h"

namespace {

// ---- parts and their owners

// The list of a holder: its own, or a part still inside its record's layout.
CRDField* CheckedList(CRDFieldHolder* holder) {
  // The pointer may be stale at this point, so below it is only compared as an address and never
  // followed.
  CRDField* list = holder->Get();
  CBindHolder* owner = holder->Owner();
  // A list without an owner is the holder's own and needs no further check.
  if (!owner) return list;
  if (owner->Tag() != BIND_RECORD) return nullptr;
  const CRecBase* record = static_cast<CRecordHolder*>(owner)->Get();
  if (!record || !record->m_pFields) return nullptr;
  // The lists of a record lie in one array. With 3 fields the valid addresses run from first up
  // to, but not including, first + 3 * sizeof(CRDField). They are compared as integers because
  // ordering pointers into different arrays has no defined meaning in C++.
  const uintptr_t at = reinterpret_cast<uintptr_t>(list), first = reinterpret_cast<uintptr_t>(record->m_pFields);
  if (at < first || at >= first + sizeof(CRDField) * record->m_nFieldCount) return nullptr;
  return list;
}

// The value of a holder: its own, or a part still in the chain of its list
// (or of the value of its own it was reached from).
CRDFieldContent* CheckedValue(CRDValueHolder* holder) {
  CRDFieldContent* value = holder->Get();
  CBindHolder* owner = holder->Owner();
  // No owner means the value belongs to the holder, or the holder is an empty one made by
  // ValuePart; the null then passes straight through.
  if (!owner) return value;
  const CRDFieldContent* chain = nullptr;
  if (owner->Tag() == BIND_RDFIELD) {
    // The list is checked before its chain is walked. A value two steps below a record is thus
    // lost as soon as the record lays its fields out anew.
    CRDField* list = CheckedList(static_cast<CRDFieldHolder*>(owner));
    chain = list ? list->GetFirstValue() : nullptr;
  } else if (owner->Tag() == BIND_RDVALUE && !owner->Owner()) {
    // Only a value that has no owner itself can be the head of a chain. ValueNext keeps to this by
    // handing on the first owner instead of nesting parts.
    chain = static_cast<CRDValueHolder*>(owner)->Get();
  }
  // The wanted pointer is compared but not read, since it may already be freed. The cost grows
  // with the number of values in the chain on every call.
  for (; chain; chain = chain->Next())
    if (chain == value) return value;
  return nullptr;
}

// A list argument after checking. The bool speaks for the list only: holder can be set while list
// is null, when the script object is of the right class but its list is gone. Both are plain
// pointers, meant for the length of one call.
struct ListRef {
  CRDFieldHolder* holder = nullptr;
  CRDField* list = nullptr;
  explicit operator bool() const { return list != nullptr; }
};

ListRef ListAt(const CBindArgs& args, int i) {
  ListRef ref;
  ref.holder = args.Holder<CRDFieldHolder>(i);
  // An argument of another class gives no holder, and both members stay null.
  if (ref.holder) ref.list = CheckedList(ref.holder);
  return ref;
}

// The same pair for a value: test the object itself, not holder, before using value.
struct ValueRef {
  CRDValueHolder* holder = nullptr;
  CRDFieldContent* value = nullptr;
  explicit operator bool() const { return value != nullptr; }
};

ValueRef ValueAt(const CBindArgs& args, int i) {
  ValueRef ref;
  ref.holder = args.Holder<CRDValueHolder>(i);
  // The check runs again for each call, because an earlier script line may have freed the value.
  if (ref.holder) ref.value = CheckedValue(ref.holder);
  return ref;
}

// A value of a list as a part of `owner` (a list, or a value of its own);
// none gives an object that holds nothing.
ScriptValue ValuePart(const ScriptValue& owner, CRDFieldContent* value) {
  // An empty result is still an object, not Null. It gets no owner, and any getter called on it
  // gives Null because ValueAt finds no value.
  CRDValueHolder* holder = new CRDValueHolder(value);
  if (value) holder->SetOwner(owner);
  return ObjectResult(holder);
}

// The length argument of a text: the whole text when absent, negative or
// past the text's end (the core never reads beyond what the script gave).
DWORD TextLength(const CBindArgs& args, int i, const std::string& text) {
  const int32_t n = args.Int(i, -1);
  // For "abc", a length of 2 gives 2, and 5, -1 or no length at all give DWORD(-1), which stands
  // for the whole text. A length of 0 is kept as 0.
  return n < 0 || size_t(n) > text.size() ? DWORD(-1) : DWORD(n);
}

// ---- QELRecord

CRecordHolder* RecordAt(const CBindArgs& args, int required) {
  // required is the number of arguments the caller needs. Too few of them, or a first argument
  // that is not a record, both come back as null, so callers need one test only.
  return args.Has(required) ? args.Holder<CRecordHolder>(0) : nullptr;
}
// For functions that just read or set the record; those that free its values take RecordAt, as
// they need the holder for NewGeneration.
CRecBase* RecordArg(const CBindArgs& args, int required) {
  CRecordHolder* holder = RecordAt(args, required);
  return holder ? holder->Get() : nullptr;
}

// Record.New([client]): bound to the client's base (none without one); a
// record on a base keeps its client alive.
ScriptValue RecordNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CBase* base = nullptr;
  // A first argument that is no object, such as a number, is passed over and the record is made
  // without a base.
  if (args.IsObject(0)) {
    CClientHolder* client = args.Holder<CClientHolder>(0);
    if (!client) return ScriptValue();  // an object of another class
    base = client->Get()->GetBase();
  }
  CRecBase* record = new (std::nothrow) CRecBase(base);
  if (!record) return ScriptValue();
  // The flag true hands the record to the holder, unlike the lists made in FieldObject, which pass
  // false.
  CRecordHolder* holder = new CRecordHolder(record, true);
  // base is set only when argument 0 was a client, so Value(0) is that client here. The record
  // points into the client's base, which must not go first.
  if (base) holder->KeepAlive(*args.Value(0));
  return ObjectResult(holder);
}

// Reset, FreeFields and CopyFrom let go of the record's values: the parts
// handed out so far read as nothing.
ScriptValue RecordFreeFields(ArgumentList& list, ScriptEnvironment* env) {
  CRecordHolder* holder = RecordAt(CBindArgs(list, env), 1);
  if (holder) {
    holder->Get()->FreeFields();
    // Moves on only after the values are freed; holders made from now on belong to the new
    // generation.
    holder->NewGeneration();
  }
  return ScriptValue();
}

ScriptValue RecordCopyFrom(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRecordHolder* holder = RecordAt(args, 2);
  CRecBase* other = holder ? args.Object<CRecordHolder>(1) : nullptr;
  // A record copied onto itself is left alone, so the parts handed out from it stay readable.
  if (other && other != holder->Get()) {
    holder->Get()->CopyFrom(other);
    holder->NewGeneration();
  }
  return ScriptValue();
}

ScriptValue RecordGetNo(ArgumentList& list, ScriptEnvironment* env) {
  CRecBase* r = RecordArg(CBindArgs(list, env), 1);
  return r ? IntResult(r->GetNo()) : ScriptValue();
}

ScriptValue RecordSetNo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // The number is passed on as unsigned: -1 from a script becomes 4294967295.
  if (CRecBase* r = RecordArg(args, 2)) r->SetNo(DWORD(args.Int(1)));
  return ScriptValue();
}

ScriptValue RecordGetHitNum(ArgumentList& list, ScriptEnvironment* env) {
  CRecBase* r = RecordArg(CBindArgs(list, env), 1);
  return r ? IntResult(r->GetHitNum()) : ScriptValue();
}

// The three ways to find a field's list in a record.
CRDField* ByName(CRecBase* r, const CBindArgs& args) { return r->FieldValueByName(args.Text(1).c_str()); }
CRDField* ByOrder(CRecBase* r, const CBindArgs& args) { return r->FieldValueByOrder(WORD(args.Int(1))); }
// These three share one signature so that they can be template arguments below. Adding another way
// to look up a field takes one such function and its rows in the table.
CRDField* ByNo(CRecBase* r, const CBindArgs& args) { return r->GetByNo(WORD(args.Int(1))); }

// (record, key, text): 1 after the list took the text, 0 without the field.
template <CRDField* (*FIND)(CRecBase*, const CBindArgs&)>
ScriptValue ModifyFieldValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRecBase* r = RecordArg(args, 3);
  // Null tells the script that the record or an argument was missing, while 0 tells it that the
  // record has no such field.
  if (!r) return ScriptValue();
  CRDField* field = FIND(r, args);
  if (!field) return IntResult(int32_t(0));
  const std::string text = args.Text(2);
  // DWORD(-1) takes the whole text. No new generation is started: values handed out earlier are
  // looked up in the list's chain by CheckedValue when they are next used.
  field->ModifyByStr(text.c_str(), DWORD(-1), 0);
  return IntResult(int32_t(1));
}

// The first value's text; a value that holds only an external value reads
// as an empty text, one with neither as Null.
template <CRDField* (*FIND)(CRecBase*, const CBindArgs&)>
ScriptValue FieldValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRecBase* r = RecordArg(args, 2);
  CRDField* field = r ? FIND(r, args) : nullptr;
  if (!field) return ScriptValue();
  const CRDFieldContent* first = field->GetFirstValue();
  // The text is tested before IsNull, so a value with text never reaches the choice between an
  // empty text and Null.
  if (first->AsString()) return ScriptValue(first->AsString());
  return first->IsNull() ? ScriptValue() : ScriptValue("");
}

template <CRDField* (*FIND)(CRecBase*, const CBindArgs&)>
ScriptValue FieldObject(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRecBase* r = RecordArg(args, 2);
  if (!r) return ScriptValue();
  CRDField* field = FIND(r, args);
  // A field that is not found gives an object holding nothing, while a bad record argument gave
  // Null above. The false leaves ownership with the record, whose array contains the list.
  CRDFieldHolder* holder = new CRDFieldHolder(field, false);
  // The owner keeps the record alive as long as the list object and gives CheckedList the array to
  // check against.
  if (field) holder->SetOwner(*args.Value(0));
  return ObjectResult(holder);
}

ScriptValue RecordNoFields(ArgumentList& list, ScriptEnvironment* env) {
  CRecBase* r = RecordArg(CBindArgs(list, env), 1);
  return r ? IntResult(int32_t(r->NoFields())) : ScriptValue();
}

ScriptValue RecordIsDeleted(ArgumentList& list, ScriptEnvironment* env) {
  CRecBase* r = RecordArg(CBindArgs(list, env), 1);
  return r ? IntResult(int32_t(r->m_bDeleted)) : ScriptValue();
}

ScriptValue RecordSetDeleteFlag(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Changes the flag in this record object only; nothing is written to a table here.
  if (CRecBase* r = RecordArg(args, 2)) r->m_bDeleted = args.Int(1);
  return ScriptValue();
}

ScriptValue RecordFieldCount(ArgumentList& list, ScriptEnvironment* env) {
  CRecBase* r = RecordArg(CBindArgs(list, env), 1);
  return r ? IntResult(r->GetFieldCount()) : ScriptValue();
}

// ---- QELField

CFieldBase* FieldArg(const CBindArgs& args, int required) {
  // Null for too few arguments or for a first argument of another class, which the functions below
  // turn into Null or into doing nothing.
  return args.Has(required) ? args.Object<CFieldHolder>(0) : nullptr;
}

ScriptValue FieldNew(ArgumentList&, ScriptEnvironment*) {
  // The nothrow form gives null when memory runs out, so the script sees Null instead of an
  // exception passing through it.
  CFieldBase* field = new (std::nothrow) CFieldBase;
  return field ? ObjectResult(new CFieldHolder(field, true)) : ScriptValue();
}

// The field operations of the forms (field) -> R and (field, argument).
template <class R, R (*OP)(CFieldBase*)>
ScriptValue FieldGetter(ArgumentList& list, ScriptEnvironment* env) {
  // The operation is fixed at compile time, so each row of the table gets a plain function of the
  // common signature and the argument checks stand in one place. R selects the IntResult overload,
  // which keeps a DWORD from being narrowed on the way.
  CFieldBase* f = FieldArg(CBindArgs(list, env), 1);
  return f ? IntResult(OP(f)) : ScriptValue();
}

// Setters return Null whether or not they ran, so a script cannot tell a missing argument from
// success.
template <void (*OP)(CFieldBase*, const CBindArgs&)>
ScriptValue FieldSetter(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CFieldBase* f = FieldArg(args, 2)) OP(f, args);
  return ScriptValue();
}

// The type letter travels as its character code: a field of type C gives 67.
int32_t TypeOp(CFieldBase* f) { return int32_t(f->GetType()); }
WORD NoOp(CFieldBase* f) { return f->GetNo(); }
int32_t MaxNameLenOp(CFieldBase* f) { return f->MaxNameLen(); }
// The same for every field, yet a field must still be passed, as FieldGetter gives Null without
// one.
int32_t MaxAliasLenOp(CFieldBase*) { return 20; }
DWORD WidthOp(CFieldBase* f) { return f->GetWidth(); }
WORD DecimalOp(CFieldBase* f) { return f->GetDecimal(); }
DWORD FlagOp(CFieldBase* f) { return f->GetFlags(); }
WORD IndexTypeOp(CFieldBase* f) { return f->IndexType(); }

// Takes a character code, the counterpart of TypeOp: 67 sets type C. A script holding the type as
// text goes through SetTypeByStringOp.
void SetTypeOp(CFieldBase* f, const CBindArgs& a) { f->SetType(char(a.Int(1))); }
void SetNoOp(CFieldBase* f, const CBindArgs& a) { f->SetNo(WORD(a.Int(1))); }
void SetNameOp(CFieldBase* f, const CBindArgs& a) { f->SetName(a.Text(1).c_str()); }
void SetAliasOp(CFieldBase* f, const CBindArgs& a) { f->SetAlias(a.Text(1).c_str()); }
void SetWidthOp(CFieldBase* f, const CBindArgs& a) { f->SetWidth(DWORD(a.Int(1))); }
void SetDecimalOp(CFieldBase* f, const CBindArgs& a) { f->SetDecimal(BYTE(a.Int(1))); }
void SetFlagOp(CFieldBase* f, const CBindArgs& a) { f->SetFlags(DWORD(a.Int(1))); }
void SetTypeByStringOp(CFieldBase* f, const CBindArgs& a) { f->SetTypeByString(a.Text(1).c_str()); }
void CopyFromOp(CFieldBase* f, const CBindArgs& a) {
  CFieldBase* other = a.Object<CFieldHolder>(1);
  // Copying a field onto itself or from an object of another class changes nothing.
  if (other && other != f) f->CopyFrom(other);
}

ScriptValue FieldReset(ArgumentList& list, ScriptEnvironment* env) {
  if (CFieldBase* f = FieldArg(CBindArgs(list, env), 1)) f->Reset();
  return ScriptValue();
}

// The counterpart of FieldGetter for operations that return text, which go through TextResult.
template <const char* (*OP)(CFieldBase*)>
ScriptValue FieldText(ArgumentList& list, ScriptEnvironment* env) {
  CFieldBase* f = FieldArg(CBindArgs(list, env), 1);
  return f ? TextResult(OP(f)) : ScriptValue();
}

const char* NameOp(CFieldBase* f) { return f->GetName(); }
const char* AliasOp(CFieldBase* f) { return f->GetAlias(); }
const char* TypeStringOp(CFieldBase* f) { return f->GetTypeString(); }
const char* CodeIndexPatOp(CFieldBase* f) { return f->GetCodeIndexPat(); }

ScriptValue FieldCompare(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CFieldBase* f = FieldArg(args, 2);
  // The second field is looked up only once the first is there. If either is missing the answer is
  // Null, which stays distinct from a comparison result of 0.
  CFieldBase* other = f ? args.Object<CFieldHolder>(1) : nullptr;
  return other ? IntResult(f->Compare(other, 30)) : ScriptValue();
}

// ---- QELRDField: value lists

ScriptValue ListNew(ArgumentList&, ScriptEnvironment*) {
  // A list made here stands alone: it has no record and no owner, so CheckedList accepts it as it
  // is.
  CRDField* field = new (std::nothrow) CRDField;
  return field ? ObjectResult(new CRDFieldHolder(field, true)) : ScriptValue();
}

// The list counterpart of RecordAt, with an empty ListRef for too few arguments.
ListRef ListArg(const CBindArgs& args, int required) { return args.Has(required) ? ListAt(args, 0) : ListRef(); }

ScriptValue ListCopyFrom(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  ListRef to = ListArg(args, 2);
  ListRef from = to ? ListAt(args, 1) : ListRef();
  // The lists are compared, not the holders, because two script objects can stand for one field of
  // a record, for instance after FieldObjectByName was called twice.
  if (from && from.list != to.list) {
    *to.list = *from.list;
    // Only the target gives up its values; parts taken from the source list stay as they were.
    to.holder->NewGeneration();
  }
  return ScriptValue();
}

ScriptValue ListModifyByStr(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (ListRef l = ListArg(args, 2)) {
    const std::string text = args.Text(1);
    // The length is an optional third argument, so only two are required above.
    l.list->ModifyByStr(text.c_str(), TextLength(args, 2, text), 0);
  }
  return ScriptValue();
}

// Free and SetNull let go of every value handed out.
template <void (CRDField::*OP)()>
ScriptValue ListEmpty(ArgumentList& list, ScriptEnvironment* env) {
  // The member function is called through the template argument, so Free and SetNull share the
  // check before and the new generation after.
  if (ListRef l = ListArg(CBindArgs(list, env), 1)) {
    (l.list->*OP)();
    l.holder->NewGeneration();
  }
  return ScriptValue();
}

// The list version of FieldGetter. A list whose record has let go of it gives Null, not 0.
template <class R, R (*OP)(CRDField*)>
ScriptValue ListGetter(ArgumentList& list, ScriptEnvironment* env) {
  ListRef l = ListArg(CBindArgs(list, env), 1);
  return l ? IntResult(OP(l.list)) : ScriptValue();
}

int32_t ListIsModifyOp(CRDField* l) { return l->IsModify(); }
int32_t ListIsLoadOp(CRDField* l) { return l->IsLoad(); }
// Counts the values in the list itself; a list object that holds nothing gives Null through
// ListGetter.
int32_t ListCountOp(CRDField* l) { return l->GetValueCount(); }

// The value getters: a part of the list (an object holding nothing when
// there is no such value).
template <CRDFieldContent* (*FIND)(CRDField*, const CBindArgs&), int REQUIRED>
ScriptValue ListValue(ArgumentList& list, ScriptEnvironment* env) {
  // REQUIRED differs by operation: first and last need the list alone, the others a second
  // argument as well.
  CBindArgs args(list, env);
  ListRef l = ListArg(args, REQUIRED);
  // The list object becomes the owner of the value, and through it the record stays alive too.
  // Null means there was no list; a list without such a value gives an empty object.
  return l ? ValuePart(*args.Value(0), FIND(l.list, args)) : ScriptValue();
}

CRDFieldContent* AtOp(CRDField* l, const CBindArgs& a) { return l->GetValueAt(a.Int(1)); }
CRDFieldContent* ByNoOp(CRDField* l, const CBindArgs& a) { return l->GetValueByNo(DWORD(a.Int(1))); }
CRDFieldContent* FirstOp(CRDField* l, const CBindArgs&) { return l->GetFirstValue(); }
CRDFieldContent* LastOp(CRDField* l, const CBindArgs&) { return l->GetLastValue(); }
// Stands among the getters because its result is handled the same way, but it changes the list:
// the script receives the new value as a part.
CRDFieldContent* AddOp(CRDField* l, const CBindArgs& a) {
  const std::string text = a.Text(1);
  // With text "abc" and length 2 only "ab" is added. The whole-text mark DWORD(-1) becomes -1 in
  // the cast to int. Without a fourth argument -1 is passed for it.
  return l->AddValue(text.c_str(), int(TextLength(a, 2, text)), a.Int(3, -1), 0, nullptr);
}

// RDField.RemoveAt(list, index): the value taken out, owned by the object
// returned; the values handed out before read as nothing.
ScriptValue ListRemoveAt(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  ListRef l = ListArg(args, 2);
  if (!l) return ScriptValue();
  CRDFieldContent* removed = l.list->RemoveAt(args.Int(1));
  // Runs whether or not a value came out, so even an index that finds nothing ends the parts
  // handed out from this list object.
  l.holder->NewGeneration();
  // No owner is set, so the new holder has the value for itself and CheckedValue accepts it
  // without looking for a chain. The list's Info goes along because the value can no longer be
  // reached through the list.
  return ObjectResult(new CRDValueHolder(removed, l.list->Info()));
}

// ---- QELRDField: values

ValueRef ValueArg(const CBindArgs& args, int required) { return args.Has(required) ? ValueAt(args, 0) : ValueRef(); }

// Like ListGetter, but the value is first looked up in its chain, so one that was freed gives
// Null.
template <class R, R (*OP)(CRDFieldContent*)>
ScriptValue ValueGetter(ArgumentList& list, ScriptEnvironment* env) {
  ValueRef v = ValueArg(CBindArgs(list, env), 1);
  return v ? IntResult(OP(v.value)) : ScriptValue();
}

// REQUIRED counts the value itself: 1 for SetNull, 2 for most setters, 3 for SetLongLong. With
// fewer arguments nothing is changed, and the result is Null either way.
template <void (*OP)(CRDFieldContent*, const CBindArgs&), int REQUIRED>
ScriptValue ValueSetter(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (ValueRef v = ValueArg(args, REQUIRED)) OP(v.value, args);
  return ScriptValue();
}

// Gives the flag's bit as it stands in the flags, which need not be 1. Scripts should test the
// result against 0.
int32_t IsModifyOp(CRDFieldContent* v) { return v->GetFlags() & RDVALUE_MODIFY; }
int32_t IsLoadOp(CRDFieldContent* v) { return v->IsLoad(); }
int32_t IsInFileOp(CRDFieldContent* v) { return v->IsInFile(); }
// A masked bit as in IsModifyOp, to be compared with 0.
int32_t NoDelTempFileOp(CRDFieldContent* v) { return v->GetFlags() & RDVALUE_KEEPTEMP; }
DWORD ExternLenOp(CRDFieldContent* v) { return v->GetExternLen(); }
DWORD LengthOp(CRDFieldContent* v) { return v->GetLength(); }
int32_t AsIntOp(CRDFieldContent* v) { return v->AsInt(); }
int32_t IsNullOp(CRDFieldContent* v) { return v->IsNull(); }

// Any number other than 0 sets the flag.
void SetModifyOp(CRDFieldContent* v, const CBindArgs& a) { v->SetModify(a.Int(1) != 0); }
void SetIsLoadOp(CRDFieldContent* v, const CBindArgs& a) { v->SetIsLoad(a.Int(1) != 0); }
void SetNoDelTempFileOp(CRDFieldContent* v, const CBindArgs& a) { v->SetNoDelTempFile(a.Int(1) != 0); }
// A Date localtime cannot split leaves the value as it is.
void SetTimeOp(CRDFieldContent* v, const CBindArgs& a) {
  CLiTime time;
  // The time is converted first and written only on success, so there is no half-set value.
  if (TimeOfDate(a.Value(1)->ToDate(), time)) v->SetTime(&time);
}
void SetIntOp(CRDFieldContent* v, const CBindArgs& a) { v->SetInt(LONG(a.Int(1))); }
// (value, low, high): the halves of a 64-bit number.
void SetLongLongOp(CRDFieldContent* v, const CBindArgs& a) {
  // Low 1 and high 2 give 2 * 4294967296 + 1 = 8589934593. The casts to uint32_t matter: low -1
  // with high 0 must give 4294967295, and a direct widening would fill the high half with ones.
  const uint64_t bits = (uint64_t(uint32_t(a.Int(2))) << 32) | uint32_t(a.Int(1));
  v->SetLongLong(LONGLONG(bits));
}
// Reads the argument as a floating number; going through Int would lose the fraction.
void SetDoubleOp(CRDFieldContent* v, const CBindArgs& a) { v->SetDouble(a.Value(1)->ToFloat()); }
// An empty text removes the external value.
void SetExternValueOp(CRDFieldContent* v, const CBindArgs& a) {
  std::string text = a.Text(1);
  // Empty text needs its own case, because without a length argument TextLength would return the
  // whole-text mark instead of 0. An explicit length of 0 passes 0 for any text.
  v->SetExternValue(text.data(), text.empty() ? 0 : int(TextLength(a, 2, text)), 1);
}
// The value stays in its list and its parts stay valid; only the content goes, so no new
// generation is needed.
void SetNullOp(CRDFieldContent* v, const CBindArgs&) { v->FreeContent(); }
// The value forgets its content; a script has no one to hand it to, so the
// content is freed rather than left behind (the flags stay).
void InitNoFreeOp(CRDFieldContent* v, const CBindArgs&) {
  // Read before FreeContent and written back after it, so that the three flags come through even
  // if freeing changes them.
  const int modify = v->IsModify(), load = v->IsLoad(), keep = v->NoDelTempFile();
  v->FreeContent();
  v->SetModify(modify);
  v->SetIsLoad(load);
  v->SetNoDelTempFile(keep);
}
void ModifyByStrOp(CRDFieldContent* v, const CBindArgs& a) {
  const std::string text = a.Text(1);
  // A length past the end of the text is taken as the whole text, as in ListModifyByStr.
  v->ModifyByStr(text.c_str(), TextLength(a, 2, text), 0, nullptr);
}

// RDFieldContent.Next(value): a part of the same owner as the value (of the
// value itself when it is one of its own).
ScriptValue ValueNext(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  ValueRef v = ValueArg(args, 1);
  if (!v) return ScriptValue();
  CBindHolder* owner = v.holder->Owner();
  // Handing on the owner keeps the chain of owners flat: first, second and third value of a list
  // all belong to the list. Had each value owned the next, CheckedValue would refuse the third,
  // since its owner would itself have an owner.
  const ScriptValue ownerValue = owner ? ScriptValue(static_cast<ObjectHolder*>(owner)) : *args.Value(0);
  // At the end of the chain Next is null and the script gets an empty object; calling Next on that
  // one gives Null, which ends a loop.
  return ValuePart(ownerValue, v.value->Next());
}

ScriptValue ValueGetExternValue(ArgumentList& list, ScriptEnvironment* env) {
  ValueRef v = ValueArg(CBindArgs(list, env), 1);
  // Null when the value object holds nothing, before the external value is asked for.
  return v ? TextResult(v.value->GetExternValue()) : ScriptValue();
}

ScriptValue ValueAsString(ArgumentList& list, ScriptEnvironment* env) {
  ValueRef v = ValueArg(CBindArgs(list, env), 1);
  return v ? TextResult(v.value->AsString()) : ScriptValue();
}

ScriptValue ValueAsDouble(ArgumentList& list, ScriptEnvironment* env) {
  ValueRef v = ValueArg(CBindArgs(list, env), 1);
  // Builds the script value from the double directly, as IntResult is for whole numbers.
  return v ? ScriptValue(v.value->AsDouble()) : ScriptValue();
}

ScriptValue ValueAsTime(ArgumentList& list, ScriptEnvironment* env) {
  ValueRef v = ValueArg(CBindArgs(list, env), 1);
  // The way back from SetTimeOp: a stored time becomes a script Date.
  return v ? DateOfTime(v.value->AsTime()) : ScriptValue();
}

ScriptValue ValueSaveToFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  ValueRef v = ValueArg(args, 2);
  // The result is the number the core returns for the write; Null means the value or the path was
  // missing, and no write was tried.
  return v ? IntResult(int32_t(v.value->SaveToFile(args.Text(1).c_str()))) : ScriptValue();
}

ScriptValue ValueLoadFromFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  ValueRef v = ValueArg(args, 2);
  // The optional third argument is 1 when the script leaves it out, and the core receives it
  // unchanged.
  return v ? IntResult(int32_t(v.value->LoadFromFile(args.Text(1).c_str(), args.Int(2, 1)))) : ScriptValue();
}

}  // namespace

// The number in a row agrees with the argument count its function checks for, so the two must be
// changed together. The lookup functions appear once for each way to find a field, which keeps the
// ByName, ByOrder and ByNo forms alike in behaviour.
const BindFunction QELRecordFunctions[] = {
    {"Record.New", RecordNew, 0},
    {"Record.Reset", ResetHeldObject, 1},  // one function with NewsContent.Reset
    {"Record.GetNo", RecordGetNo, 1},
    {"Record.SetNo", RecordSetNo, 2},
    {"Record.GetHitNum", RecordGetHitNum, 1},
    {"Record.ModifyFieldValueByName", ModifyFieldValue<ByName>, 3},
    {"Record.ModifyFieldValueByOrder", ModifyFieldValue<ByOrder>, 3},
    {"Record.ModifyFieldValueByNo", ModifyFieldValue<ByNo>, 3},
    {"Record.FreeFields", RecordFreeFields, 1},
    {"Record.CopyFrom", RecordCopyFrom, 2},
    {"Record.FieldValueByName", FieldValue<ByName>, 2},
    {"Record.FieldValueByOrder", FieldValue<ByOrder>, 2},
    {"Record.FieldValueByNo", FieldValue<ByNo>, 2},
    {"Record.FieldObjectByName", FieldObject<ByName>, 2},
    {"Record.FieldObjectByOrder", FieldObject<ByOrder>, 2},
    {"Record.FieldObjectByNo", FieldObject<ByNo>, 2},
    {"Record.NoFields", RecordNoFields, 1},
    {"Record.IsDeleted", RecordIsDeleted, 1},
    {"Record.SetDeleteFlag", RecordSetDeleteFlag, 2},
    {"Record.FieldCount", RecordFieldCount, 1},
};
// Taken from the array itself, so added rows count at once. It has to stay beside the table, where
// the full size of the array is known.
const size_t QELRecordFunctionCount = sizeof(QELRecordFunctions) / sizeof(QELRecordFunctions[0]);

// Getter and setter rows name the result type and the operation as template arguments; a wrong
// pairing of the two fails to compile.
const BindFunction QELFieldFunctions[] = {
    {"Field.New", FieldNew, 0},
    {"Field.Reset", FieldReset, 1},
    {"Field.GetType", FieldGetter<int32_t, TypeOp>, 1},
    {"Field.SetType", FieldSetter<SetTypeOp>, 2},
    {"Field.GetNo", FieldGetter<WORD, NoOp>, 1},
    {"Field.SetNo", FieldSetter<SetNoOp>, 2},
    {"Field.GetName", FieldText<NameOp>, 1},
    {"Field.SetName", FieldSetter<SetNameOp>, 2},
    {"Field.MaxNameLen", FieldGetter<int32_t, MaxNameLenOp>, 1},
    {"Field.GetAlias", FieldText<AliasOp>, 1},
    {"Field.SetAlias", FieldSetter<SetAliasOp>, 2},
    {"Field.MaxAliasLen", FieldGetter<int32_t, MaxAliasLenOp>, 1},
    {"Field.GetWidth", FieldGetter<DWORD, WidthOp>, 1},
    {"Field.SetWidth", FieldSetter<SetWidthOp>, 2},
    {"Field.GetDecimal", FieldGetter<WORD, DecimalOp>, 1},
    {"Field.SetDecimal", FieldSetter<SetDecimalOp>, 2},
    {"Field.GetFlag", FieldGetter<DWORD, FlagOp>, 1},
    {"Field.SetFlag", FieldSetter<SetFlagOp>, 2},
    {"Field.IndexType", FieldGetter<WORD, IndexTypeOp>, 1},
    {"Field.Compare", FieldCompare, 2},
    {"Field.CopyFrom", FieldSetter<CopyFromOp>, 2},
    {"Field.GetTypeString", FieldText<TypeStringOp>, 1},
    {"Field.SetTypeByString", FieldSetter<SetTypeByStringOp>, 2},
    {"Field.GetCodeIndexPat", FieldText<CodeIndexPatOp>, 1},
};
const size_t QELFieldFunctionCount = sizeof(QELFieldFunctions) / sizeof(QELFieldFunctions[0]);

// Lists and single values share this table and are told apart by the prefix of the script name.
// Optional arguments are not counted: RDField.AddValue and RDFieldContent.LoadFromFile stand at 2
// although they read further ones.
const BindFunction QELRDFieldFunctions[] = {
    {"RDField.New", ListNew, 0},
    {"RDField.CopyFrom", ListCopyFrom, 2},
    {"RDField.ModifyByStr", ListModifyByStr, 2},
    {"RDField.Free", ListEmpty<&CRDField::Free>, 1},
    {"RDField.SetNull", ListEmpty<&CRDField::SetNull>, 1},
    {"RDField.IsModify", ListGetter<int32_t, ListIsModifyOp>, 1},
    {"RDField.IsLoad", ListGetter<int32_t, ListIsLoadOp>, 1},
    {"RDField.GetValueCount", ListGetter<int32_t, ListCountOp>, 1},
    {"RDField.GetValueAt", ListValue<AtOp, 2>, 2},
    {"RDField.GetValueByNo", ListValue<ByNoOp, 2>, 2},
    {"RDField.GetFirstValue", ListValue<FirstOp, 1>, 1},
    {"RDField.GetLastValue", ListValue<LastOp, 1>, 1},
    {"RDField.AddValue", ListValue<AddOp, 2>, 2},
    {"RDField.RemoveAt", ListRemoveAt, 2},
    {"RDFieldContent.IsModify", ValueGetter<int32_t, IsModifyOp>, 1},
    {"RDFieldContent.SetModify", ValueSetter<SetModifyOp, 2>, 2},
    {"RDFieldContent.IsLoad", ValueGetter<int32_t, IsLoadOp>, 1},
    {"RDFieldContent.SetIsLoad", ValueSetter<SetIsLoadOp, 2>, 2},
    {"RDFieldContent.IsInFile", ValueGetter<int32_t, IsInFileOp>, 1},
    {"RDFieldContent.NoDelTempFile", ValueGetter<int32_t, NoDelTempFileOp>, 1},
    {"RDFieldContent.SetNoDelTempFile", ValueSetter<SetNoDelTempFileOp, 2>, 2},
    {"RDFieldContent.Next", ValueNext, 1},
    {"RDFieldContent.SetTime", ValueSetter<SetTimeOp, 2>, 2},
    {"RDFieldContent.SetInt", ValueSetter<SetIntOp, 2>, 2},
    {"RDFieldContent.SetLongLong", ValueSetter<SetLongLongOp, 3>, 3},
    {"RDFieldContent.SetDouble", ValueSetter<SetDoubleOp, 2>, 2},
    {"RDFieldContent.SetExternValue", ValueSetter<SetExternValueOp, 2>, 2},
    {"RDFieldContent.GetExternValue", ValueGetExternValue, 1},
    {"RDFieldContent.GetExternLen", ValueGetter<DWORD, ExternLenOp>, 1},
    {"RDFieldContent.AsString", ValueAsString, 1},
    {"RDFieldContent.GetLength", ValueGetter<DWORD, LengthOp>, 1},
    {"RDFieldContent.AsDouble", ValueAsDouble, 1},
    {"RDFieldContent.AsInt", ValueGetter<int32_t, AsIntOp>, 1},
    {"RDFieldContent.AsTime", ValueAsTime, 1},
    {"RDFieldContent.IsNull", ValueGetter<int32_t, IsNullOp>, 1},
    {"RDFieldContent.SetNull", ValueSetter<SetNullOp, 1>, 1},
    {"RDFieldContent.InitNoFree", ValueSetter<InitNoFreeOp, 1>, 1},
    {"RDFieldContent.ModifyByStr", ValueSetter<ModifyByStrOp, 2>, 2},
    {"RDFieldContent.SaveToFile", ValueSaveToFile, 2},
    {"RDFieldContent.LoadFromFile", ValueLoadFromFile, 2},
};
const size_t QELRDFieldFunctionCount = sizeof(QELRDFieldFunctions) / sizeof(QELRDFieldFunctions[0]);

// None of these functions can be called from a script until its table has been defined in that
// environment.
void RegisterQELRecord(ScriptEnvironment* env) { DefineFunctions(QELRecordFunctions, QELRecordFunctionCount, env); }
void RegisterQELField(ScriptEnvironment* env) { DefineFunctions(QELFieldFunctions, QELFieldFunctionCount, env); }
void RegisterQELRDField(ScriptEnvironment* env) {
  // Covers the RDFieldContent names as well, so values need no registration of their own.
  DefineFunctions(QELRDFieldFunctions, QELRDFieldFunctionCount, env);
}
