// Modules RYNRYClient and RYNRYHtmlCoder: the metadata-search client for
// pages, and the link rewriting of fetched pages. Everything a client call
// fetches comes back as a new object of its own, independent of the client.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clients/ryn/htmlcoder.h"
#include "platform/textconv.h"
#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"

namespace {

// Gives the client in argument 0 once at least the required number of arguments is there,
// otherwise null, which the callers turn into a Null result before they touch any other argument.
// The client remains the property of its holder, so no caller deletes it.
CRSClient* ClientArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CRYClientHolder>(0) : nullptr;
}

// Script gets truth as Integer 1 or 0; the cast picks the integer form of ScriptValue.
ScriptValue Truth(bool value) { return ScriptValue(int32_t(value ? 1 : 0)); }

// A new object in a new owned holder; Null for none.
template <class HOLDER, class T>
ScriptValue Owned(T* object) {
  // The true hands the object over to the holder, so the caller must not delete it afterwards.
  return object ? ObjectResult(new HOLDER(object, true)) : ScriptValue();
}

// The non-throwing new gives null when memory runs out, and Owned turns that into Null for the
// page.
ScriptValue ClientNew(ArgumentList&, ScriptEnvironment*) { return Owned<CRYClientHolder>(new (std::nothrow) CRSClient); }

// RYClient.Connect(client, [address], [port]): absent or Null takes the
// setting; the port is taken modulo 65536.
ScriptValue ClientConnect(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 1);
  if (!c) return ScriptValue();
  const ServerDefaults server = GetRYNServerDefaults();
  // Given, unlike Has, also counts a Null as absent, so a page can pass Null for the address and
  // still choose a port.
  const std::string address = args.Given(1) ? args.Value(1)->ToString() : server.address;
  // The mask keeps the low 16 bits: 65616 becomes 80 and -1 becomes 65535.
  const uint16_t port = args.Given(2) ? static_cast<uint16_t>(args.Value(2)->ToInteger() & 0xFFFF) : server.port;
  return Truth(c->Connect(address.c_str(), port));
}

ScriptValue ClientDisconnect(ArgumentList& list, ScriptEnvironment* env) {
  CRSClient* c = ClientArg(CBindArgs(list, env), 1);
  return c ? Truth(c->Disconnect()) : ScriptValue();
}

ScriptValue ClientGetLastError(ArgumentList& list, ScriptEnvironment* env) {
  CRSClient* c = ClientArg(CBindArgs(list, env), 1);
  return c ? ScriptValue(c->GetLastError()) : ScriptValue();
}

// RYClient.Search(client, engines, query, [merge = 0]): the meta handle, 0
// when the call fails.
ScriptValue ClientSearch(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  int handle = 0;
  // The handle is passed on only after a successful call, so whatever a failed search left in it
  // does not reach the page.
  if (!c->Search(args.Value(1)->ToString(), args.Value(2)->ToString(), args.Int(3) != 0, handle)) return IntResult(0);
  return IntResult(int32_t(handle));
}

// RYClient.RegisterEngine(client, template): the id as the call left it.
ScriptValue ClientRegisterEngine(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  // Starts at 0 because the outcome of the call is not looked at: if the call leaves id alone, the
  // page gets 0.
  int id = 0;
  c->RegisterEngine(args.Value(1)->ToString(), id);
  return IntResult(int32_t(id));
}

// The counting calls: -1 when the call fails.
template <bool (CRSClient::*OP)(int&)>
ScriptValue ClientCount(ArgumentList& list, ScriptEnvironment* env) {
  CRSClient* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  int count = 0;
  // A failure gives -1 so that it stays distinct from a true count of 0.
  return IntResult(int32_t((c->*OP)(count) ? count : -1));
}

// RYClient.GetPageMainText(client, handle, url): "" when the call fails.
ScriptValue ClientGetPageMainText(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  std::string text;
  // Clearing drops any part of the text that was stored before the call failed.
  if (!c->GetURLPageTextOnly(handle, args.Value(2)->ToString(), text)) text.clear();
  return ScriptValue(text);
}

// RYClient.GetUTF8String(client, text): the text's UTF-8 bytes URL-encoded;
// the client takes no part.
ScriptValue ClientGetUTF8String(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!ClientArg(args, 2)) return ScriptValue();
  // The conversion has to come before the encoding; the other way round, the escapes would stand
  // for the GBK bytes.
  return ScriptValue(CHtmlCoder::URLEncode(GbkToUtf8(args.Value(1)->ToString())));
}

// The calls that fill one new object: Null (the object deleted) on failure.
template <class HOLDER, class T, class CALL>
ScriptValue Filled(CALL call) {
  // The new object belongs to the unique_ptr while it is being filled, so a failing call deletes
  // it on return. Only after success does release() pass it to the holder, which then owns it.
  std::unique_ptr<T> target(new (std::nothrow) T);
  if (!target || !call(*target)) return ScriptValue();
  return ObjectResult(new HOLDER(target.release(), true));
}

ScriptValue ClientGetMetaInfo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  // Capturing by reference is fine here and in the functions below, because Filled runs the lambda
  // before it returns.
  return Filled<CRYInfoHolder, tagMetaInfo>([&](tagMetaInfo& info) { return c->GetMetaInfo(handle, info); });
}

ScriptValue ClientGetEngineInfo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const int engine = args.Value(1)->ToInteger();
  return Filled<CRYEngineInfoHolder, CEngineInfo>([&](CEngineInfo& info) { return c->GetEngineInfo(engine, info); });
}

ScriptValue ClientGetCommFields(ArgumentList& list, ScriptEnvironment* env) {
  CRSClient* c = ClientArg(CBindArgs(list, env), 1);
  if (!c) return ScriptValue();
  return Filled<CRYFieldSetHolder, CRYFieldSet>([&](CRYFieldSet& set) {
    std::vector<CCommField> fields;
    // Only a failed call gives Null; a successful one with no fields gives an empty set.
    if (!c->GetCommFields(fields)) return false;
    set.AppendFields(fields);
    return true;
  });
}

// RYClient.GetDetailRecord(client, handle, url, fields, [native = 0]).
ScriptValue ClientGetDetailRecord(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  const std::string url = args.Value(2)->ToString(), fields = args.Value(3)->ToString();
  const bool native = args.Int(4) != 0;
  return Filled<CRYRecordHolder, CRYFRecord>(
      [&](CRYFRecord& record) { return c->GetDetailAsRecord(handle, url, fields, native, record); });
}

// RYClient.GetHttpInfo(client, handle, url): the info keeps the url asked for.
ScriptValue ClientGetHttpInfo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  const std::string url = args.Value(2)->ToString();
  return Filled<CRYHttpInfoHolder, CRYHttpInfo>([&](CRYHttpInfo& info) {
    if (!c->GetURLPageInfo(handle, url, info)) return false;
    // Set after the fetch, so the requested url replaces anything the call stored there.
    info.URL = url;
    return true;
  });
}

// The window of a range fetch: first and last are 1-based and inclusive;
// false for a negative count. At most RY_MAX_FETCH are asked for.
bool FetchWindow(const CBindArgs& args, int& start, int& count) {
  // Widened to 64 bits before subtracting, so that the extremes of a 32-bit range cannot overflow.
  const int64_t first = args.Value(2)->ToInteger(), last = args.Value(3)->ToInteger();
  // For first 11 and last 20 this is 10, with start 10. For first 5 and last 4 it is 0, an empty
  // window that is accepted; last 3 gives -1 and is refused.
  const int64_t wanted = last - first + 1;
  if (wanted < 0) return false;
  // The client counts from 0. Going through uint32_t makes the lowest 32-bit value wrap round to
  // 2147483647 instead of leaving the range of int; a first of 0 gives -1.
  start = static_cast<int>(static_cast<uint32_t>(first - 1));
  count = static_cast<int>(wanted > RY_MAX_FETCH ? RY_MAX_FETCH : wanted);
  return true;
}

// RYClient.GetResults(client, handle, first, last, [native = 0]).
ScriptValue ClientGetResults(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  int start = 0, count = 0;
  if (!FetchWindow(args, start, count)) return ScriptValue();
  const bool native = args.Int(4) != 0;
  // FetchWindow has already limited count, which bounds this allocation. An empty window still
  // gets one element, so the call receives a real array.
  std::unique_ptr<tagSearchResult[]> results(new (std::nothrow) tagSearchResult[count > 0 ? count : 1]);
  if (!results) return ScriptValue();
  int got = 0;
  if (!c->GetResults(handle, start, count, native, got, results.get())) return ScriptValue();
  return Filled<CRYResultSetHolder, CRYResultSet>([&](CRYResultSet& set) {
    // Only the got entries that the call reported are added. The array is freed when this function
    // returns, so the set must hold its own copies.
    set.AppendResults(got, results.get());
    return true;
  });
}

// RYClient.GetResultsAsRecordset(client, handle, first, last, fields, [native = 0]).
ScriptValue ClientGetResultsAsRecordset(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 5);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  int start = 0, count = 0;
  if (!FetchWindow(args, start, count)) return ScriptValue();
  const std::string fields = args.Value(4)->ToString();
  const bool native = args.Int(5) != 0;
  std::vector<CRYFRecord> records;
  // Runs before any set is created, so a failed fetch ends in Null and not in an empty set.
  if (!c->GetBriefAsRecords(handle, start, count, fields, native, records)) return ScriptValue();
  return Filled<CRYRecordSetHolder, CRYRecordSet>([&](CRYRecordSet& set) {
    set.AppendRecords(records);
    return true;
  });
}

ScriptValue ClientGetSchInfo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  return Filled<CRYSchInfoHolder, tagSearchInfo>([&](tagSearchInfo& info) { return c->GetSearchInfo(handle, info); });
}

ScriptValue ClientGetSchStatus(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CRSClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  const int handle = args.Value(1)->ToInteger();
  return Filled<CRYSchStatusHolder, tagSearchStatus>(
      [&](tagSearchStatus& status) { return c->Status(handle, status); });
}

// ---- RYNRYHtmlCoder: every argument a String, but DecodeAllHref's.

bool Strings(const CBindArgs& args, int count) {
  // The count is checked first, so the loop asks only for arguments that are there. A number is
  // not converted: one argument of another kind makes the whole call answer Null.
  if (!args.Has(count)) return false;
  for (int i = 0; i < count; ++i)
    if (args.Value(i)->Kind() != VK_STRING) return false;
  return true;
}

// Turns a coder function from one string to another into a binding. Text() is enough because
// Strings has already made sure of the kind.
template <std::string (*OP)(const std::string&)>
ScriptValue Coder1(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  return Strings(args, 1) ? ScriptValue(OP(args.Value(0)->Text())) : ScriptValue();
}

ScriptValue CoderEncodeAllHref(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!Strings(args, 3)) return ScriptValue();
  return ScriptValue(CHtmlCoder::EncodeAllHref(args.Value(0)->Text(), args.Value(1)->Text(), args.Value(2)->Text()));
}

ScriptValue CoderDecodeAllHref(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Takes a value of another kind too, through ToString, so only a missing argument gives Null.
  return args.Has(1) ? ScriptValue(CHtmlCoder::DecodeAllHref(args.Value(0)->ToString())) : ScriptValue();
}

ScriptValue CoderEncodeImgHref(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!Strings(args, 2)) return ScriptValue();
  return ScriptValue(CHtmlCoder::EncodeImgHref(args.Value(0)->Text(), args.Value(1)->Text()));
}

}  // namespace

// The number in each row equals the count its function asks of ClientArg, without the optional
// arguments, and is 0 for New. Change both together.
const BindFunction RYClientFunctions[] = {
    {"RYClient.New", ClientNew, 0},
    {"RYClient.Connect", ClientConnect, 1},
    {"RYClient.Disconnect", ClientDisconnect, 1},
    {"RYClient.GetLastError", ClientGetLastError, 1},
    {"RYClient.Search", ClientSearch, 3},
    {"RYClient.RegisterEngine", ClientRegisterEngine, 2},
    {"RYClient.GetEngineCount", ClientCount<&CRSClient::GetEngineCount>, 1},
    {"RYClient.GetMetaTaskCount", ClientCount<&CRSClient::GetMetaTaskCount>, 1},
    {"RYClient.GetSearchTaskCount", ClientCount<&CRSClient::GetSearchTaskCount>, 1},
    {"RYClient.GetPageMainText", ClientGetPageMainText, 3},
    {"RYClient.GetUTF8String", ClientGetUTF8String, 2},
    {"RYClient.GetMetaInfo", ClientGetMetaInfo, 2},
    {"RYClient.GetEngineInfo", ClientGetEngineInfo, 2},
    {"RYClient.GetCommFields", ClientGetCommFields, 1},
    {"RYClient.GetDetailRecord", ClientGetDetailRecord, 4},
    {"RYClient.GetHttpInfo", ClientGetHttpInfo, 3},
    {"RYClient.GetResults", ClientGetResults, 4},
    {"RYClient.GetResultsAsRecordset", ClientGetResultsAsRecordset, 5},
    {"RYClient.GetSchInfo", ClientGetSchInfo, 2},
    {"RYClient.GetSchStatus", ClientGetSchStatus, 2},
};
// Taken from the array itself, so a new row is counted without further change. It must stay in
// this file, where the size of the array is known.
const size_t RYClientFunctionCount = sizeof(RYClientFunctions) / sizeof(RYClientFunctions[0]);

// These counts match what Strings or Has demands in each function.
const BindFunction RYHtmlCoderFunctions[] = {
    {"RYHtmlCoder.EncodeHref", Coder1<&CHtmlCoder::URLEncode>, 1},
    {"RYHtmlCoder.DecodeHref", Coder1<&CHtmlCoder::URLDecode>, 1},
    {"RYHtmlCoder.EncodeHrefEx", Coder1<&CHtmlCoder::URLDecodeEx>, 1},
    {"RYHtmlCoder.EncodeAllHref", CoderEncodeAllHref, 3},
    {"RYHtmlCoder.DecodeAllHref", CoderDecodeAllHref, 1},
    {"RYHtmlCoder.EncodeImgHref", CoderEncodeImgHref, 2},
};
const size_t RYHtmlCoderFunctionCount = sizeof(RYHtmlCoderFunctions) / sizeof(RYHtmlCoderFunctions[0]);
