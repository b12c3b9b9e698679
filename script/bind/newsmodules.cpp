// Modules NEWSNewsContent and NEWSNewsMessage: news files, their ".NDX"
// indexes and news items for pages, in the formats of a profile. Items
// handed to a page are copies (or items taken out of the content), so no
// holder here points into another object.
#include <cstdint>
#include <new>
#include <string>

#include "script/bind/bindings.h"
#include "script/bind/qelholders.h"
#include "script/bind/toolholders.h"

namespace {

// The sum of parse_full and parse_index from the constant table below, 7 + 16 = 23. A page that
// leaves the bits out, or passes Null, gets this value, so it has to change together with the
// table.
constexpr LONG NEWS_DEFAULT_BITS = 23;  // index, text, title and header

// Gives the content in argument 0, or nullptr when fewer than `required` arguments came or the
// first one holds something else. Callers turn nullptr into a Null result or do nothing, so
// neither case is an error for the page. The object belongs to the holder in the page's value, so
// callers must not delete it.
CNewsContent* ContentArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CNewsContentHolder>(0) : nullptr;
}

// The same check for functions whose first argument is a news item. Items in a later position are
// fetched with args.Object directly.
CNewsMessage* ItemArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CNewsMessageHolder>(0) : nullptr;
}

// Takes ownership of the item: the `true` makes the holder responsible for it. Pass a new copy or
// an item already taken out of its content, never one the content still holds, or it would have
// two owners. A nullptr, from a failed allocation or a bad index, becomes Null.
ScriptValue ItemResult(CNewsMessage* item) {
  return item ? ObjectResult(new CNewsMessageHolder(item, true)) : ScriptValue();
}

// ---- NEWSNewsContent

// NewsContent.New(profile): Null when the profile names no known format.
ScriptValue ContentNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!args.Has(1)) return ScriptValue();
  // The path is resolved against the page's environment first, so a page can write just
  // "data.ini". No content comes back for a profile with a format such as "xml", and the page then
  // sees Null.
  CNewsContent* content = CNewsContent::ConstructNewsContent(ResolvePath(args.Value(0)->ToString(), env));
  return content ? ObjectResult(new CNewsContentHolder(content, true)) : ScriptValue();
}

ScriptValue ContentGetNewsType(ArgumentList& list, ScriptEnvironment* env) {
  CNewsContent* c = ContentArg(CBindArgs(list, env), 1);
  return c ? ScriptValue(c->GetNewsType()) : ScriptValue();
}

// Always returns Null, so the page learns nothing about the outcome from the result. The type of a
// content is settled when it is made: loading a "text" profile into a "data" content leaves
// GetNewsType at "data".
ScriptValue ContentLoadProfile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CNewsContent* c = ContentArg(args, 2)) c->LoadProfile(ResolvePath(args.Value(1)->ToString(), env));
  return ScriptValue();
}

// The member function is a template argument, so each table row instantiates a separate function
// with the plain signature BindFunction needs. Another count without parameters takes only a new
// row in the table.
template <LONG (CNewsContent::*OP)() const>
ScriptValue ContentCount(ArgumentList& list, ScriptEnvironment* env) {
  CNewsContent* c = ContentArg(CBindArgs(list, env), 1);
  return c ? IntResult((c->*OP)()) : ScriptValue();
}

// The same scheme for texts looked up by field index. The index goes to the member function as the
// page gave it, after conversion to an integer.
template <std::string (CNewsContent::*OP)(LONG) const>
ScriptValue ContentFieldText(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  return c ? ScriptValue((c->*OP)(args.Value(1)->ToInteger())) : ScriptValue();
}

// Gives 1 when a field was removed and 0 for an index that has none. With two fields, removing
// index 1 and then index 5 gives 1 and 0, and one field is left.
ScriptValue ContentRemoveField(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  return c ? IntResult(int32_t(c->RemoveField(args.Value(1)->ToInteger()) ? 1 : 0)) : ScriptValue();
}

// NewsContent.AddField(content, name, internal name, [position = -1]).
ScriptValue ContentAddField(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 3);
  if (!c) return ScriptValue();
  // The position is optional: absent or Null becomes -1, while 0 puts the new field first. The
  // bool becomes integer 1 or 0, as in the other functions here, so pages can do arithmetic with
  // it.
  return IntResult(int32_t(c->AddField(args.Value(1)->ToString(), args.Value(2)->ToString(), args.Int(3, -1)) ? 1 : 0));
}

// NewsContent.GetNews(content, index, [item]): a copy of the item, or with
// an item given, the item overwritten and 1; Null out of range. A Null
// item counts as none given.
ScriptValue ContentGetNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  if (!c) return ScriptValue();
  CNewsMessage* into = nullptr;
  // A third argument that is given but is not a news item ends the call here, before anything is
  // looked up or overwritten.
  if (args.Given(2) && !(into = args.Object<CNewsMessageHolder>(2))) return ScriptValue();
  const CNewsMessage* item = c->GetNews(args.Value(1)->ToInteger());
  if (!item) return ScriptValue();
  // An assignment into the page's own object: the item stays in the content, and later changes on
  // either side do not reach the other.
  if (into) {
    *into = *item;
    return ScriptValue(int32_t(1));
  }
  // The pointer from GetNews belongs to the content, so the page gets a new copy. If memory runs
  // out, nothrow gives nullptr and ItemResult makes it Null.
  return ItemResult(new (std::nothrow) CNewsMessage(*item));
}

// Reads one field without copying the whole item. An item or field index out of range gives an
// empty string, where GetNews gives Null.
ScriptValue ContentGetNewsField(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 3);
  return c ? ScriptValue(c->GetNewsField(args.Value(1)->ToInteger(), args.Value(2)->ToInteger())) : ScriptValue();
}

// NewsContent.RemoveNews(content, index): the item taken out, the page's own.
ScriptValue ContentRemoveNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  // No copy is needed, unlike in GetNews: the content gives the item up, and the holder made by
  // ItemResult becomes its owner. The item therefore outlives the content if the page drops that
  // first.
  return c ? ItemResult(c->RemoveNews(args.Value(1)->ToInteger())) : ScriptValue();
}

// NewsContent.AddNews(content, item, [position = -1]): a copy goes in.
ScriptValue ContentAddNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  CNewsMessage* item = args.Object<CNewsMessageHolder>(1);
  // The content receives the item by reference and keeps a copy, so the page may change or reuse
  // its object afterwards. Either pointer missing gives Null; 0 means that the content refused the
  // item.
  return c && item ? IntResult(int32_t(c->AddNews(*item, args.Int(2, -1)) ? 1 : 0)) : ScriptValue();
}

// Returns Null whether or not anything was parsed; a page finds out with CountNews. Absent or Null
// bits take the default.
ScriptValue ContentParseNewsContent(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CNewsContent* c = ContentArg(args, 2))
    c->ParseNewsContent(args.Value(1)->ToString(), args.Int(2, NEWS_DEFAULT_BITS));
  return ScriptValue();
}

// NewsContent.MergeNewsContent(content, [item or index]): every item; the
// given item in the content's format; the item at the index ("" when none).
ScriptValue ContentMergeNewsContent(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 1);
  if (!c) return ScriptValue();
  // Null counts as not given, so a page can pass an unset variable and still get every item.
  if (!args.Given(1)) return ScriptValue(c->MergeNewsContent());
  // Objects are sorted out before the conversion to an index below. Otherwise an object of the
  // wrong kind, such as the content itself, would be read as a number instead of giving Null.
  if (args.IsObject(1)) {
    CNewsMessage* item = args.Object<CNewsMessageHolder>(1);
    return item ? ScriptValue(c->MergeNewsMessage(item)) : ScriptValue();
  }
  // Anything that is not an object is taken as an index, so the string "0" selects the first item
  // just as the number 0 does.
  return ScriptValue(c->MergeNews(args.Value(1)->ToInteger()));
}

// NewsContent.ParseNewsFile(content, path, [bits = 23], [start = 0],
// [count = -1]): the library reads up to (not including) start + count; a
// negative count, or an end past the 32-bit range, reads to the end.
ScriptValue ContentParseNewsFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  if (!c) return ScriptValue();
  const LONG start = args.Int(3, 0), count = args.Int(4, -1);
  // Turns start and count into the exclusive end the library expects. Start 1 and count 2 give end
  // 3, so records 1 and 2 are read. The sum is made in 64 bits because it can pass the 32-bit
  // range: 2147483647 + 1 would overflow there, and the next line turns such an end into -1.
  const int64_t end = count < 0 ? -1 : int64_t(start) + count;
  const LONG last = end > INT32_MAX ? -1 : static_cast<LONG>(end);
  const std::string path = ResolvePath(args.Value(1)->ToString(), env);
  return IntResult(int32_t(c->ParseNewsFile(path, args.Int(2, NEWS_DEFAULT_BITS), start, last, nullptr) ? 1 : 0));
}

// Shared by writing and appending, which both take a path and return success. The path is resolved
// here, so both rows treat relative names alike. 0 means the operation failed, for example in a
// folder that does not exist.
template <bool (CNewsContent::*OP)(const std::string&)>
ScriptValue ContentFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 2);
  return c ? IntResult(int32_t((c->*OP)(ResolvePath(args.Value(1)->ToString(), env)) ? 1 : 0)) : ScriptValue();
}

// Works on the records of the file at the path. A page that wants to see the result has to parse
// the file afterwards.
ScriptValue ContentRemoveNewsFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 3);
  if (!c) return ScriptValue();
  const std::string path = ResolvePath(args.Value(1)->ToString(), env);
  return IntResult(int32_t(c->RemoveNewsFile(path, args.Value(2)->ToInteger()) ? 1 : 0));
}

// NewsContent.AddNewsFile(content, path, item, [position = -1]).
ScriptValue ContentAddNewsFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 3);
  CNewsMessage* item = args.Object<CNewsMessageHolder>(2);
  if (!c || !item) return ScriptValue();
  const std::string path = ResolvePath(args.Value(1)->ToString(), env);
  // The position counts records in the file: 0 puts the item ahead of the first one, and -1 is
  // passed on when it is absent or Null.
  return IntResult(int32_t(c->AddNewsFile(path, *item, args.Int(3, -1)) ? 1 : 0));
}

// Unlike AddNewsFile, the index here is required. A call without it returns Null before the path
// is even resolved, so the file stays untouched.
ScriptValue ContentModifyNewsFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsContent* c = ContentArg(args, 4);
  CNewsMessage* item = args.Object<CNewsMessageHolder>(2);
  if (!c || !item) return ScriptValue();
  const std::string path = ResolvePath(args.Value(1)->ToString(), env);
  return IntResult(int32_t(c->ModifyNewsFile(path, *item, args.Value(3)->ToInteger()) ? 1 : 0));
}

// ---- NEWSNewsMessage

ScriptValue ItemNew(ArgumentList&, ScriptEnvironment*) { return ItemResult(new (std::nothrow) CNewsMessage); }

// Empties the item in place; the page keeps the same object and can fill it again.
ScriptValue ItemReset(ArgumentList& list, ScriptEnvironment* env) {
  if (CNewsMessage* m = ItemArg(CBindArgs(list, env), 1)) m->Reset();
  return ScriptValue();
}

ScriptValue ItemCountValue(ArgumentList& list, ScriptEnvironment* env) {
  CNewsMessage* m = ItemArg(CBindArgs(list, env), 1);
  return m ? IntResult(m->CountValue()) : ScriptValue();
}

// An index without a value gives an empty string, so a page that must tell "empty" from "absent"
// has to ask CountValue.
ScriptValue ItemGetValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CNewsMessage* m = ItemArg(args, 2);
  return m ? ScriptValue(m->GetValue(args.Value(1)->ToInteger())) : ScriptValue();
}

// An index past the end grows the list: setting value 3 on a new item gives a count of 4, with
// values 0 to 2 empty. Without the text argument the item stays as it was.
ScriptValue ItemSetValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CNewsMessage* m = ItemArg(args, 3)) m->SetValue(args.Value(1)->ToInteger(), args.Value(2)->ToString());
  return ScriptValue();
}

// The order of the calls matters, since values line up with the content's fields by position: in a
// "data" content the first value is the title and the second the text.
ScriptValue ItemAppendValue(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CNewsMessage* m = ItemArg(args, 2)) m->AppendValue(args.Value(1)->ToString());
  return ScriptValue();
}

}  // namespace

// A reset frees a record's field values in place: the ones handed out
// before read as empty afterwards.
ScriptValue ResetHeldObject(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Tries the two kinds of object in turn and does nothing for any other argument; the result is
  // Null in every case. The record branch works with the holder and not just the object inside,
  // because the generation is kept there.
  if (CNewsContentHolder* news = args.Holder<CNewsContentHolder>(0)) {
    news->Get()->Reset();
  } else if (CRecordHolder* record = args.Holder<CRecordHolder>(0)) {
    record->Get()->Reset();
    // Parts of a record handed out earlier point into it, and Reset has just freed what they point
    // to. The new generation makes their holders give nothing from now on. The content branch
    // needs no such step, as pages only hold copies of its items or items taken out of it.
    record->NewGeneration();
  }
  return ScriptValue();
}

// Single bits that pages combine by adding: parse_full is 1 + 2 + 4 = 7 and leaves out the index
// bit, so a page wanting everything adds parse_index to it.
const BindConstant NewsContentConstants[] = {
    {"NewsContent.parse_header", 1}, {"NewsContent.parse_title", 2},  {"NewsContent.parse_text", 4},
    {"NewsContent.parse_full", 7},   {"NewsContent.parse_index", 16},
};
const size_t NewsContentConstantCount = sizeof(NewsContentConstants) / sizeof(NewsContentConstants[0]);

// The number in each row is the count of arguments the function needs, without the optional ones:
// GetNews has 2 though it accepts a third. It equals the count checked inside the function, so
// change both together. Reset uses the function that also serves records.
const BindFunction NewsContentFunctions[] = {
    {"NewsContent.New", ContentNew, 1},
    {"NewsContent.GetNewsType", ContentGetNewsType, 1},
    {"NewsContent.Reset", ResetHeldObject, 1},
    {"NewsContent.LoadProfile", ContentLoadProfile, 2},
    {"NewsContent.CountField", ContentCount<&CNewsContent::CountField>, 1},
    {"NewsContent.GetFieldName", ContentFieldText<&CNewsContent::GetFieldName>, 2},
    {"NewsContent.GetFieldInternalName", ContentFieldText<&CNewsContent::GetFieldInternalName>, 2},
    {"NewsContent.RemoveField", ContentRemoveField, 2},
    {"NewsContent.AddField", ContentAddField, 3},
    {"NewsContent.CountNews", ContentCount<&CNewsContent::CountNews>, 1},
    {"NewsContent.GetNews", ContentGetNews, 2},
    {"NewsContent.GetNewsField", ContentGetNewsField, 3},
    {"NewsContent.RemoveNews", ContentRemoveNews, 2},
    {"NewsContent.AddNews", ContentAddNews, 2},
    {"NewsContent.ParseNewsContent", ContentParseNewsContent, 2},
    {"NewsContent.MergeNewsContent", ContentMergeNewsContent, 1},
    {"NewsContent.ParseNewsFile", ContentParseNewsFile, 2},
    {"NewsContent.MergeNewsFile", ContentFile<&CNewsContent::MergeNewsFile>, 2},
    {"NewsContent.AppendNewsFile", ContentFile<&CNewsContent::AppendNewsFile>, 2},
    {"NewsContent.RemoveNewsFile", ContentRemoveNewsFile, 3},
    {"NewsContent.AddNewsFile", ContentAddNewsFile, 3},
    {"NewsContent.ModifyNewsFile", ContentModifyNewsFile, 4},
};
const size_t NewsContentFunctionCount = sizeof(NewsContentFunctions) / sizeof(NewsContentFunctions[0]);

// Items have no constants, so this table is all that their module registers. The numbers follow
// the same rule as in the table above, and New needs no argument.
const BindFunction NewsMessageFunctions[] = {
    {"NewsMessage.New", ItemNew, 0},
    {"NewsMessage.Reset", ItemReset, 1},
    {"NewsMessage.CountValue", ItemCountValue, 1},
    {"NewsMessage.GetValue", ItemGetValue, 2},
    {"NewsMessage.SetValue", ItemSetValue, 3},
    {"NewsMessage.AppendValue", ItemAppendValue, 2},
};
const size_t NewsMessageFunctionCount = sizeof(NewsMessageFunctions) / sizeof(NewsMessageFunctions[0]);

void RegisterNEWSNewsContent(ScriptEnvironment* env) {
  DefineConstants(NewsContentConstants, NewsContentConstantCount, env);
  DefineFunctions(NewsContentFunctions, NewsContentFunctionCount, env);
}

void RegisterNEWSNewsMessage(ScriptEnvironment* env) {
  DefineFunctions(NewsMessageFunctions, NewsMessageFunctionCount, env);
}
