// The twelve accessor modules of the metadata-search results (RYNRY*): each
// function reads one value of an object that a RYClient call made. Lists
// hand out their elements as new copies, never as parts of the list, so an
// element outlives its list. Positions are 1-based except where noted.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/debugout.h"
#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"

namespace {

// The held object of the first argument when at least `required` came.
template <class HOLDER>
auto* Self(ArgumentList& list, ScriptEnvironment* env, int required) {
  // Gives the held object only when the call brought enough arguments, otherwise null, so each
  // caller tests one pointer for both a short list and an unusable first argument. The `required`
  // passed here has to match the arguments the caller reads afterwards: a function that goes on to
  // Position must ask for 2.
  CBindArgs args(list, env);
  return args.Has(required) ? args.Object<HOLDER>(0) : nullptr;
}

// Reads the second argument without checking that it exists. Callers therefore run Self with 2
// first and return Null when that fails; calling this earlier would index past a short list.
int32_t Position(ArgumentList& list) { return list[1].ToInteger(); }

// Flags reach a script as the integers 1 and 0.
ScriptValue Truth(bool value) { return ScriptValue(int32_t(value ? 1 : 0)); }

// A new copy in a new owned holder.
template <class HOLDER, class T>
ScriptValue Copied(const T& element) {
  // T is deduced from the list's answer while HOLDER is named by the caller, so the two must
  // agree: a CRYFieldHolder needs an element of type CRYField. The nothrow form makes a failed
  // allocation of the element show up as a null pointer, which becomes Null for the script.
  T* copy = new (std::nothrow) T(element);
  return copy ? ObjectResult(new HOLDER(copy, true)) : ScriptValue();
}

// One value of an object: READ turns the object into the result.
template <class HOLDER, auto READ>
ScriptValue Read(ArgumentList& list, ScriptEnvironment* env) {
  // READ is a template argument, so each pairing of holder and reader becomes a plain function
  // with the signature the tables store, and no reader has to repeat the argument check. READ
  // takes a reference and runs only after the null test, so the readers passed here need no check
  // of their own.
  auto* object = Self<HOLDER>(list, env, 1);
  return object ? READ(*object) : ScriptValue();
}

// ---- RYNRYEngineInfo

CEngineInfo::SECTION Section(int value) { return static_cast<CEngineInfo::SECTION>(value); }

// The section is an int parameter that Section turns back into the enum. The tables pass
// enumerators such as SECTION_AD directly, which relies on their implicit conversion to int.
template <int SECTION>
ScriptValue EngineCount(const CEngineInfo& e) { return IntResult(int32_t(e.GetFieldDefCount(Section(SECTION)))); }
ScriptValue EngineAR(const CEngineInfo& e) { return ScriptValue(e.AR); }
ScriptValue EngineSU(const CEngineInfo& e) { return ScriptValue(e.SU); }
ScriptValue EngineFunction(const CEngineInfo& e) { return ScriptValue(e.GetFunction()); }
ScriptValue EngineHomePage(const CEngineInfo& e) { return ScriptValue(e.GetHomePage()); }
ScriptValue EngineName(const CEngineInfo& e) { return ScriptValue(e.GetName()); }
ScriptValue EngineMaxDownloadNum(const CEngineInfo& e) { return IntResult(int32_t(e.MaxDownloadNum)); }

// Besides returning the count, each call writes a line to the debug output, before the count is
// read.
ScriptValue EngineFieldCount(const CEngineInfo& e) {
  OutputDebugStringA("\r\nGetFieldCount\r\n");
  return IntResult(int32_t(e.FieldCount()));
}

// A name of the ad (1-based) or logic (0-based) list.
template <int SECTION, int BASE>
ScriptValue EngineFieldName(ArgumentList& list, ScriptEnvironment* env) {
  const CEngineInfo* e = Self<CRYEngineInfoHolder>(list, env, 2);
  if (!e) return ScriptValue();
  // Widened to 64 bits before BASE is taken off, because the lowest 32-bit position minus 1 would
  // overflow. With BASE 1 position 1 becomes index 0; with BASE 0 the position is already the
  // index.
  const int64_t index = int64_t(Position(list)) - BASE;
  std::string name;
  // The order matters: the range test comes first, so GetFieldName sees only indexes from 0 to
  // count - 1 and the cast back to int loses nothing. With three ad fields, position 3 gives index
  // 2 and is read, while position 4 gives index 3 and ends as Null. A false answer from
  // GetFieldName is also Null, so `name` is used only after success.
  if (index < 0 || index >= e->GetFieldDefCount(Section(SECTION)) ||
      !e->GetFieldName(Section(SECTION), static_cast<int>(index), name))
    return ScriptValue();
  return ScriptValue(name);
}

// A brief or detail definition at a 1-based position.
template <int SECTION>
ScriptValue EngineFieldDef(ArgumentList& list, ScriptEnvironment* env) {
  const CEngineInfo* e = Self<CRYEngineInfoHolder>(list, env, 2);
  if (!e) return ScriptValue();
  const int32_t position = Position(list);
  // Testing for position < 1 first keeps the later `position - 1` at 0 or above, and it cannot
  // overflow. The upper test includes the count itself because positions start at 1: with two
  // definitions, 1 and 2 pass and 3 gives Null.
  if (position < 1 || position > e->GetFieldDefCount(Section(SECTION))) return ScriptValue();
  // The definition stays with the unique_ptr while GetFieldDef fills it, so the early return below
  // frees it when the engine info refuses.
  std::unique_ptr<CRYFFieldDef> def(new (std::nothrow) CRYFFieldDef);
  if (!def || !e->GetFieldDef(Section(SECTION), position - 1, *def)) return ScriptValue();
  // Ownership moves only here, after every failure path: release() gives up the pointer and `true`
  // makes the holder the owner. Using get() instead would leave two owners and a double delete.
  return ObjectResult(new CRYFieldDefHolder(def.release(), true));
}

// A field definition at a 0-based index.
ScriptValue EngineField(ArgumentList& list, ScriptEnvironment* env) {
  const CEngineInfo* e = Self<CRYEngineInfoHolder>(list, env, 2);
  if (!e) return ScriptValue();
  std::unique_ptr<CRYField> field(new (std::nothrow) CRYField);
  // No range test is made here, unlike in EngineFieldDef; the index goes to GetField as the script
  // gave it, and a false answer becomes Null. The unfilled field is then freed by its unique_ptr.
  if (!field || !e->GetField(Position(list), *field)) return ScriptValue();
  return ObjectResult(new CRYFieldHolder(field.release(), true));
}

// ---- RYNRYFFieldDef

template <RYFFieldDefItem ITEM>
ScriptValue DefItem(const CRYFFieldDef& d) { return ScriptValue(d.GetItem(ITEM)); }
// The length is stored as text like the other items, and atol takes its leading number: "20" gives
// 20, and a text that does not start with a number gives 0. A script therefore cannot tell a
// missing length from a length of 0.
ScriptValue DefLength(const CRYFFieldDef& d) { return IntResult(int32_t(std::atol(d.GetItem(RYF_LENGTH).c_str()))); }

// ---- RYNRYField

ScriptValue FieldAlias(const CRYField& f) { return ScriptValue(f.GetAlias()); }
ScriptValue FieldDefaultValue(const CRYField& f) { return ScriptValue(f.GetDefaultValue()); }
ScriptValue FieldName(const CRYField& f) { return ScriptValue(f.GetName()); }
ScriptValue FieldOptionCount(const CRYField& f) { return IntResult(int32_t(f.OptionCount())); }
ScriptValue FieldText(const CRYField& f) { return ScriptValue(f.GetText()); }
ScriptValue FieldType(const CRYField& f) { return ScriptValue(f.GetType()); }

// An option's text or value at a 0-based index; "" out of range.
template <bool VALUE>
ScriptValue FieldOption(ArgumentList& list, ScriptEnvironment* env) {
  // Two kinds of failure stay apart: a missing argument or unusable object gives Null, while an
  // index that GetOpt refuses gives an empty string. Scripts can tell them apart by type, so the
  // two returns should not be merged.
  const CRYField* f = Self<CRYFieldHolder>(list, env, 2);
  if (!f) return ScriptValue();
  CRYField::tagOptItem option;
  if (!f->GetOpt(Position(list), option)) return ScriptValue("");
  // VALUE is fixed at compile time by the table row: `true` serves GetOptionItemValue and `false`
  // GetOptionItemText.
  return ScriptValue(VALUE ? option.Value : option.Text);
}

// ---- the three lists: an element copy, Null above the count, an empty
// element at 0 and below (the list's own answer there).

ScriptValue FieldSetCount(const CRYFieldSet& s) { return IntResult(int32_t(s.GetFieldCount())); }
ScriptValue RecordSetCount(const CRYRecordSet& s) { return IntResult(int32_t(s.GetRecordCount())); }
ScriptValue ResultSetCount(const CRYResultSet& s) { return IntResult(int32_t(s.GetResultCount())); }

ScriptValue FieldSetGet(ArgumentList& list, ScriptEnvironment* env) {
  const CRYFieldSet* s = Self<CRYFieldSetHolder>(list, env, 2);
  if (!s) return ScriptValue();
  const int32_t position = Position(list);
  // Only the upper end is tested. With three fields, position 3 gives 2 and passes, while position
  // 4 gives 3 and returns Null. The subtraction is done in 64 bits so that the lowest 32-bit
  // position does not wrap round to a large positive number.
  if (int64_t(position) - 1 >= s->GetFieldCount()) return ScriptValue();
  // The list takes the 1-based position itself; the 1 taken off above serves the comparison alone.
  // Passing the reduced value would hand out the preceding element.
  return Copied<CRYFieldHolder>(s->GetField(position));
}

ScriptValue RecordSetGet(ArgumentList& list, ScriptEnvironment* env) {
  const CRYRecordSet* s = Self<CRYRecordSetHolder>(list, env, 2);
  if (!s) return ScriptValue();
  const int32_t position = Position(list);
  // Same test as in FieldSetGet: the last position equals the count, and 0 or below is passed on
  // to the record set.
  if (int64_t(position) - 1 >= s->GetRecordCount()) return ScriptValue();
  return Copied<CRYRecordHolder>(s->GetRecord(position));
}

ScriptValue ResultSetGet(ArgumentList& list, ScriptEnvironment* env) {
  const CRYResultSet* s = Self<CRYResultSetHolder>(list, env, 2);
  if (!s) return ScriptValue();
  const int32_t position = Position(list);
  // Same upper limit as in the other two lists. A change to the handling of positions belongs in
  // all three functions, since scripts walk them the same way.
  if (int64_t(position) - 1 >= s->GetResultCount()) return ScriptValue();
  return Copied<CRYResultItemHolder>(s->GetResultItem(position));
}

// ---- RYNRYHttpInfo

ScriptValue HttpHeaderCount(const CRYHttpInfo& h) { return IntResult(int32_t(h.Headers.size())); }
ScriptValue HttpURL(const CRYHttpInfo& h) { return ScriptValue(h.URL); }
// The length goes out exactly as the client reported it, without the lower limit of 0 that
// ContentBytes applies for the content readers.
ScriptValue HttpContentLength(const CRYHttpInfo& h) { return IntResult(int32_t(h.ContentLength)); }

// The content's bytes (the length the client reports, never below 0).
size_t ContentBytes(const CRYHttpInfo& h) { return h.Content && h.ContentLength > 0 ? size_t(h.ContentLength) : 0; }

ScriptValue HttpContent(const CRYHttpInfo& h) {
  // The text ends at the first zero byte or at the reported length, whichever comes first: the
  // five bytes "ab\0cd" give "ab". strnlen never looks past that length, so the content needs no
  // terminator. The empty literal stands in for a null Content, which std::string must not be
  // given.
  return ScriptValue(std::string(h.Content ? h.Content : "", strnlen(h.Content ? h.Content : "", ContentBytes(h))));
}

// Keeps every reported byte, zero bytes included, because the string is built from a pointer and a
// length: the five bytes "ab\0cd" stay five bytes here, where HttpContent stops after two.
ScriptValue HttpBinaryContent(const CRYHttpInfo& h) { return ScriptValue(std::string(h.Content ? h.Content : "", ContentBytes(h))); }

ScriptValue HttpWithNullChar(const CRYHttpInfo& h) {
  const size_t bytes = ContentBytes(h);
  // ContentBytes is above 0 only when Content is not null, so `bytes > 0` must stay in front of
  // strnlen. For "ab\0cd" strnlen finds 2, less than 5, and the answer is 1; for five bytes
  // without a zero it finds 5 and the answer is 0.
  return Truth(bytes > 0 && strnlen(h.Content, bytes) < bytes);
}

template <bool VALUE>
ScriptValue HttpHeader(ArgumentList& list, ScriptEnvironment* env) {
  const CRYHttpInfo* h = Self<CRYHttpInfoHolder>(list, env, 2);
  if (!h) return ScriptValue();
  const int32_t position = Position(list);
  // Position 0 has to be refused by the first test: as a size_t it would pass the second one, and
  // the index below would wrap round. The cast then applies to positive numbers only.
  if (position < 1 || size_t(position) > h->Headers.size()) return ScriptValue();
  const auto& pair = h->Headers[size_t(position) - 1];
  // Each header is a pair with the name first and the value second; VALUE picks the half at
  // compile time.
  return ScriptValue(VALUE ? pair.second : pair.first);
}

// ---- RYNRYInfo

ScriptValue InfoMetaHandle(const tagMetaInfo& i) { return IntResult(int32_t(i.Handle)); }
// Hands out the stored number as it is, while the entry functions below work with the number
// InfoCount has limited to 0 up to RS_MAX_ENGINES.
ScriptValue InfoEngineCount(const tagMetaInfo& i) { return IntResult(int32_t(i.EngineCount)); }
ScriptValue InfoMerge(const tagMetaInfo& i) { return Truth(i.Merge); }
ScriptValue InfoQuery(const tagMetaInfo& i) { return ScriptValue(i.Query); }

// Entries 1 to EngineCount; the record keeps entry n at index n.
int InfoCount(const tagMetaInfo& i) { return i.EngineCount < 0 ? 0 : i.EngineCount > RS_MAX_ENGINES ? RS_MAX_ENGINES : i.EngineCount; }

template <bool ENGINE>
ScriptValue InfoEntry(ArgumentList& list, ScriptEnvironment* env) {
  const tagMetaInfo* i = Self<CRYInfoHolder>(list, env, 2);
  if (!i) return ScriptValue();
  const int32_t position = Position(list);
  // The limit includes InfoCount because entry n sits at index n, so no 1 is taken off below. With
  // an EngineCount of 3, positions 1 to 3 are read and 4 gives Null; with a negative EngineCount
  // every position gives Null.
  if (position < 1 || position > InfoCount(*i)) return ScriptValue();
  // Engines and SearchHandles run in parallel: the same position in both describes one engine and
  // its search.
  return IntResult(int32_t(ENGINE ? i->Engines[position] : i->SearchHandles[position]));
}

ScriptValue InfoSearchHandleByEngine(ArgumentList& list, ScriptEnvironment* env) {
  const tagMetaInfo* i = Self<CRYInfoHolder>(list, env, 2);
  if (!i) return ScriptValue();
  // Position serves here only to read the second argument as an integer; the value is an engine ID
  // to look for, not a place in the list.
  const int32_t engine = Position(list);
  // Searches from entry 1 upwards and returns at the first match, so if an engine appears twice
  // the lower entry wins. InfoCount keeps the loop within the entries the record can hold.
  for (int n = 1; n <= InfoCount(*i); ++n)
    if (i->Engines[n] == engine) return IntResult(int32_t(i->SearchHandles[n]));
  // Null means the engine is not among the entries, which a script can tell from any integer
  // handle.
  return ScriptValue();
}

// ---- RYNRYRecord

ScriptValue RecordInnerFieldCount(const CRYFRecord& r) { return IntResult(int32_t(r.GetFieldCount())); }
ScriptValue RecordFieldCount(const CRYFRecord& r) { return IntResult(int32_t(r.GetInnerFieldCount())); }

ScriptValue RecordValueByName(ArgumentList& list, ScriptEnvironment* env) {
  const CRYFRecord* r = Self<CRYRecordHolder>(list, env, 2);
  // The name is passed on as text, and the record's own answer is returned for a name it does not
  // know. Null comes from this function only for a missing argument or an unusable object.
  return r ? ScriptValue(r->GetFieldValue(list[1].ToString())) : ScriptValue();
}

ScriptValue RecordValueByIndex(ArgumentList& list, ScriptEnvironment* env) {
  const CRYFRecord* r = Self<CRYRecordHolder>(list, env, 2);
  if (!r) return ScriptValue();
  // Position 1 becomes index 0. The 64-bit type lets the lowest 32-bit position go below its
  // range, so that it is refused as negative instead of overflowing.
  const int64_t index = int64_t(Position(list)) - 1;
  CRYFField field;
  // The lower end is tested here and the upper end is left to GetField, whose false answer becomes
  // Null. `field` is read only after GetField has reported success.
  if (index < 0 || !r->GetField(static_cast<int>(index), field)) return ScriptValue();
  return ScriptValue(field.Value);
}

// ---- RYNRYResultItem

ScriptValue ItemSubValueCount(const CRYResultItem& i) { return IntResult(int32_t(i.GetSubValueCount())); }
ScriptValue ItemSU(const CRYResultItem& i) { return ScriptValue(i.GetSU()); }
ScriptValue ItemCL(const CRYResultItem& i) { return ScriptValue(i.GetCL()); }
ScriptValue ItemAR(const CRYResultItem& i) { return ScriptValue(i.GetAR()); }
ScriptValue ItemContent(const CRYResultItem& i) { return ScriptValue(i.GetContent()); }
ScriptValue ItemTitle(const CRYResultItem& i) { return ScriptValue(i.GetTitle()); }
ScriptValue ItemURL(const CRYResultItem& i) { return ScriptValue(i.GetURL()); }

ScriptValue ItemSubValue(ArgumentList& list, ScriptEnvironment* env) {
  const CRYResultItem* i = Self<CRYResultItemHolder>(list, env, 2);
  // The position reaches the item unshifted and untested, so the item's own answer decides what a
  // script sees for a position it does not have.
  return i ? ScriptValue(i->GetSubValue(Position(list))) : ScriptValue();
}

// ---- RYNRYSchInfo and RYNRYSchStatus

ScriptValue SchHandle(const tagSearchInfo& s) { return IntResult(int32_t(s.Handle)); }
ScriptValue SchQuery(const tagSearchInfo& s) { return ScriptValue(s.Query); }
ScriptValue SchEngineID(const tagSearchInfo& s) { return IntResult(int32_t(s.EngineID)); }
ScriptValue SchMaxDL(const tagSearchInfo& s) { return IntResult(int32_t(s.MaxDL)); }
ScriptValue SchCharSet(const tagSearchInfo& s) { return IntResult(int32_t(s.CharSet)); }
ScriptValue SchAR(const tagSearchInfo& s) { return ScriptValue(s.AR); }
ScriptValue SchCL(const tagSearchInfo& s) { return ScriptValue(s.CL); }
ScriptValue SchSU(const tagSearchInfo& s) { return ScriptValue(s.SU); }
ScriptValue SchUseSession(const tagSearchInfo& s) { return IntResult(int32_t(s.UseSession)); }

ScriptValue StatusSearched(const tagSearchStatus& s) { return IntResult(int32_t(s.Searched)); }
ScriptValue StatusMax(const tagSearchStatus& s) { return IntResult(int32_t(s.Max)); }
// End and Downloaded go through Truth, so scripts get 1 or 0 for both, while Searched and Max are
// plain numbers.
ScriptValue StatusEnd(const tagSearchStatus& s) { return Truth(s.End); }
ScriptValue StatusDownloaded(const tagSearchStatus& s) { return Truth(s.Downloaded); }
ScriptValue StatusInfo(const tagSearchStatus& s) { return ScriptValue(s.Info); }

// A row holds the script name, the function and the number of arguments it needs. That number must
// agree with what the function passes to Self: 1 for the rows built with Read, 2 for those that
// take a position. The logic and ad names share one template and differ in their BASE, so
// GetLogicFieldInfo counts from 0 and GetAdFieldInfo from 1.
const BindFunction EngineInfoFunctions[] = {
    {"RYEngineInfo.GetAdFieldCount", Read<CRYEngineInfoHolder, EngineCount<CEngineInfo::SECTION_AD>>, 1},
    {"RYEngineInfo.GetAR", Read<CRYEngineInfoHolder, EngineAR>, 1},
    {"RYEngineInfo.GetBriefFieldDefCount", Read<CRYEngineInfoHolder, EngineCount<CEngineInfo::SECTION_BRIEF>>, 1},
    {"RYEngineInfo.GetDetailFieldDefCount", Read<CRYEngineInfoHolder, EngineCount<CEngineInfo::SECTION_DETAIL>>, 1},
    {"RYEngineInfo.GetFieldCount", Read<CRYEngineInfoHolder, EngineFieldCount>, 1},
    {"RYEngineInfo.GetFunction", Read<CRYEngineInfoHolder, EngineFunction>, 1},
    {"RYEngineInfo.GetHomePage", Read<CRYEngineInfoHolder, EngineHomePage>, 1},
    {"RYEngineInfo.GetLogicFieldCount", Read<CRYEngineInfoHolder, EngineCount<CEngineInfo::SECTION_LOGIC>>, 1},
    {"RYEngineInfo.GetMaxDownloadNum", Read<CRYEngineInfoHolder, EngineMaxDownloadNum>, 1},
    {"RYEngineInfo.GetName", Read<CRYEngineInfoHolder, EngineName>, 1},
    {"RYEngineInfo.GetSU", Read<CRYEngineInfoHolder, EngineSU>, 1},
    {"RYEngineInfo.GetAdFieldInfo", EngineFieldName<CEngineInfo::SECTION_AD, 1>, 2},
    {"RYEngineInfo.GetBriefFieldDef", EngineFieldDef<CEngineInfo::SECTION_BRIEF>, 2},
    {"RYEngineInfo.GetDetailFieldDef", EngineFieldDef<CEngineInfo::SECTION_DETAIL>, 2},
    {"RYEngineInfo.GetField", EngineField, 2},
    {"RYEngineInfo.GetLogicFieldInfo", EngineFieldName<CEngineInfo::SECTION_LOGIC, 0>, 2},
};

// The text items share DefItem, which is chosen by the item constant; only the length has its own
// reader, because it is returned as a number.
const BindFunction FieldDefFunctions[] = {
    {"RYFieldDef.GetDefault", Read<CRYFieldDefHolder, DefItem<RYF_DEFAULT>>, 1},
    {"RYFieldDef.GetLength", Read<CRYFieldDefHolder, DefLength>, 1},
    {"RYFieldDef.GetType", Read<CRYFieldDefHolder, DefItem<RYF_TYPE>>, 1},
    {"RYFieldDef.GetDesc", Read<CRYFieldDefHolder, DefItem<RYF_DESCRIPTION>>, 1},
    {"RYFieldDef.GetName", Read<CRYFieldDefHolder, DefItem<RYF_NAME>>, 1},
};

const BindFunction FieldFunctions[] = {
    {"RYField.GetAlias", Read<CRYFieldHolder, FieldAlias>, 1},
    {"RYField.GetDefaultValue", Read<CRYFieldHolder, FieldDefaultValue>, 1},
    {"RYField.GetName", Read<CRYFieldHolder, FieldName>, 1},
    {"RYField.GetOptionCount", Read<CRYFieldHolder, FieldOptionCount>, 1},
    {"RYField.GetText", Read<CRYFieldHolder, FieldText>, 1},
    {"RYField.GetType", Read<CRYFieldHolder, FieldType>, 1},
    {"RYField.GetOptionItemText", FieldOption<false>, 2},
    {"RYField.GetOptionItemValue", FieldOption<true>, 2},
};

const BindFunction FieldSetFunctions[] = {
    {"RYFieldSet.GetFieldCount", Read<CRYFieldSetHolder, FieldSetCount>, 1},
    {"RYFieldSet.GetField", FieldSetGet, 2},
};

const BindFunction HttpInfoFunctions[] = {
    {"RYHttpInfo.GetHeaderCount", Read<CRYHttpInfoHolder, HttpHeaderCount>, 1},
    {"RYHttpInfo.GetContent", Read<CRYHttpInfoHolder, HttpContent>, 1},
    {"RYHttpInfo.GetHeaderName", HttpHeader<false>, 2},
    {"RYHttpInfo.GetHeaderValue", HttpHeader<true>, 2},
    {"RYHttpInfo.GetURL", Read<CRYHttpInfoHolder, HttpURL>, 1},
    {"RYHttpInfo.GetContentLength", Read<CRYHttpInfoHolder, HttpContentLength>, 1},
    {"RYHttpInfo.GetWithNullChar", Read<CRYHttpInfoHolder, HttpWithNullChar>, 1},
    {"RYHttpInfo.GetBinaryContent", Read<CRYHttpInfoHolder, HttpBinaryContent>, 1},
};

// GetSearchHandle and GetEngineID take a position, while GetSearchHandleByEngine takes an engine
// ID, although all three need two arguments.
const BindFunction InfoFunctions[] = {
    {"RYInfo.GetMetaHandle", Read<CRYInfoHolder, InfoMetaHandle>, 1},
    {"RYInfo.GetEngineCount", Read<CRYInfoHolder, InfoEngineCount>, 1},
    {"RYInfo.GetMerge", Read<CRYInfoHolder, InfoMerge>, 1},
    {"RYInfo.GetQuery", Read<CRYInfoHolder, InfoQuery>, 1},
    {"RYInfo.GetSearchHandle", InfoEntry<false>, 2},
    {"RYInfo.GetEngineID", InfoEntry<true>, 2},
    {"RYInfo.GetSearchHandleByEngine", InfoSearchHandleByEngine, 2},
};

const BindFunction RecordFunctions[] = {
    {"RYRecord.GetInnerFieldCount", Read<CRYRecordHolder, RecordInnerFieldCount>, 1},
    {"RYRecord.GetFieldValueByName", RecordValueByName, 2},
    {"RYRecord.GetFieldValueByIndex", RecordValueByIndex, 2},
    {"RYRecord.GetFieldCount", Read<CRYRecordHolder, RecordFieldCount>, 1},
};

const BindFunction RecordSetFunctions[] = {
    {"RYRecordSet.GetRecordCount", Read<CRYRecordSetHolder, RecordSetCount>, 1},
    {"RYRecordSet.GetRecord", RecordSetGet, 2},
};

const BindFunction ResultItemFunctions[] = {
    {"RYResultItem.GetSubValueCount", Read<CRYResultItemHolder, ItemSubValueCount>, 1},
    {"RYResultItem.GetSubValue", ItemSubValue, 2},
    {"RYResultItem.GetSU", Read<CRYResultItemHolder, ItemSU>, 1},
    {"RYResultItem.GetCL", Read<CRYResultItemHolder, ItemCL>, 1},
    {"RYResultItem.GetAR", Read<CRYResultItemHolder, ItemAR>, 1},
    {"RYResultItem.GetContent", Read<CRYResultItemHolder, ItemContent>, 1},
    {"RYResultItem.GetTitle", Read<CRYResultItemHolder, ItemTitle>, 1},
    {"RYResultItem.GetURL", Read<CRYResultItemHolder, ItemURL>, 1},
};

const BindFunction ResultSetFunctions[] = {
    {"RYResultSet.GetResultItem", ResultSetGet, 2},
    {"RYResultSet.GetResultCount", Read<CRYResultSetHolder, ResultSetCount>, 1},
};

const BindFunction SchInfoFunctions[] = {
    {"RYSchInfo.GetHandle", Read<CRYSchInfoHolder, SchHandle>, 1},
    {"RYSchInfo.GetQuery", Read<CRYSchInfoHolder, SchQuery>, 1},
    {"RYSchInfo.GetEngineID", Read<CRYSchInfoHolder, SchEngineID>, 1},
    {"RYSchInfo.GetMaxDownloadNum", Read<CRYSchInfoHolder, SchMaxDL>, 1},
    {"RYSchInfo.GetCharSet", Read<CRYSchInfoHolder, SchCharSet>, 1},
    {"RYSchInfo.GetAR", Read<CRYSchInfoHolder, SchAR>, 1},
    {"RYSchInfo.GetCL", Read<CRYSchInfoHolder, SchCL>, 1},
    {"RYSchInfo.GetSU", Read<CRYSchInfoHolder, SchSU>, 1},
    {"RYSchInfo.GetIsUseSession", Read<CRYSchInfoHolder, SchUseSession>, 1},
};

const BindFunction SchStatusFunctions[] = {
    {"RYSchStatus.GetSearched", Read<CRYSchStatusHolder, StatusSearched>, 1},
    {"RYSchStatus.GetMaxDownloadNum", Read<CRYSchStatusHolder, StatusMax>, 1},
    {"RYSchStatus.GetFinished", Read<CRYSchStatusHolder, StatusEnd>, 1},
    {"RYSchStatus.GetDownloaded", Read<CRYSchStatusHolder, StatusDownloaded>, 1},
    {"RYSchStatus.GetInfo", Read<CRYSchStatusHolder, StatusInfo>, 1},
};

// The row count comes from sizeof, so an added row is registered without further change. This
// works only while `table` names an array defined above; for a pointer, sizeof would give the
// pointer's size and a wrong count.
#define RY_TABLE(module, table) {module, nullptr, 0, table, sizeof(table) / sizeof(table[0])}

}  // namespace

// The function tables are local to this source file, so other code reaches them through this
// array. A new table takes effect only once it has a row here.
const BindModuleTable RYObjectModules[] = {
    RY_TABLE("RYNRYEngineInfo", EngineInfoFunctions), RY_TABLE("RYNRYFFieldDef", FieldDefFunctions),
    RY_TABLE("RYNRYField", FieldFunctions),           RY_TABLE("RYNRYFieldSet", FieldSetFunctions),
    RY_TABLE("RYNRYHttpInfo", HttpInfoFunctions),     RY_TABLE("RYNRYInfo", InfoFunctions),
    RY_TABLE("RYNRYRecord", RecordFunctions),         RY_TABLE("RYNRYRecordSet", RecordSetFunctions),
    RY_TABLE("RYNRYResultItem", ResultItemFunctions), RY_TABLE("RYNRYResultSet", ResultSetFunctions),
    RY_TABLE("RYNRYSchInfo", SchInfoFunctions),       RY_TABLE("RYNRYSchStatus", SchStatusFunctions),
};
const size_t RYObjectModuleCount = sizeof(RYObjectModules) / sizeof(RYObjectModules[0]);
