// Modules PLYPLYClient and PLYPLYFileFind: the message-server client for
// pages. A PLYClient object works on one server's folders, files and news
// store; its listings are the file-transfer client's listings (read here or
// with the GAVFileFind functions) and its news contents are those of the
// news modules.
#include <new>
#include <string>

#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"
#include "script/bind/finddata.h"
#include "script/bind/toolholders.h"

namespace {

constexpr int32_t NEWS_DEFAULT_BITS = 23;  // index, text, title and header

CPLYClient* ClientArg(const CBindArgs& args, int required) {
  return args.Has(required) ? args.Object<CPLYClientHolder>(0) : nullptr;
}

ScriptValue Truth(bool value) { return ScriptValue(int32_t(value ? 1 : 0)); }

// PLYClient.New([address], [port]): absent or Null takes the setting; the
// port keeps its low 16 bits. No connection is made.
ScriptValue ClientNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  const ServerDefaults server = GetPLYServerDefaults();
  const std::string address = args.Given(0) ? args.Value(0)->ToString() : server.address;
  const auto port = args.Given(1) ? static_cast<uint16_t>(args.Value(1)->ToInteger() & 0xFFFF) : server.port;
  CPLYClient* client = new (std::nothrow) CPLYClient(address, port);
  return client ? ObjectResult(new CPLYClientHolder(client, true)) : ScriptValue();
}

template <bool (CPLYClient::*OP)()>
ScriptValue ClientTruth(ArgumentList& list, ScriptEnvironment* env) {
  CPLYClient* c = ClientArg(CBindArgs(list, env), 1);
  return c ? Truth((c->*OP)()) : ScriptValue();
}

template <bool (CPLYClient::*OP)(const std::string&)>
ScriptValue ClientTruth1(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  return c ? Truth((c->*OP)(args.Value(1)->ToString())) : ScriptValue();
}

template <bool (CPLYClient::*OP)(const std::string&, const std::string&)>
ScriptValue ClientTruth2(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 3);
  return c ? Truth((c->*OP)(args.Value(1)->ToString(), args.Value(2)->ToString())) : ScriptValue();
}

ScriptValue ClientGetCwd(ArgumentList& list, ScriptEnvironment* env) {
  CPLYClient* c = ClientArg(CBindArgs(list, env), 1);
  return c ? ScriptValue(c->GetCwd()) : ScriptValue();
}

// PLYClient.List(client, [pattern = "*.*"]).
ScriptValue ClientList(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 1);
  if (!c) return ScriptValue();
  return FileFindResult(c->List(args.Given(1) ? args.Value(1)->ToString() : std::string("*.*")));
}

ScriptValue ClientDownload(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  return c ? ScriptValue(c->Download(args.Value(1)->ToString())) : ScriptValue();
}

ScriptValue ClientCountNews(ArgumentList& list, ScriptEnvironment* env) {
  CPLYClient* c = ClientArg(CBindArgs(list, env), 1);
  return c ? IntResult(c->CountNews()) : ScriptValue();
}

// PLYClient.ParseNews(client, [bits = 23], [start = 0], [count = -1]): the
// defaults and order of NewsContent.ParseNewsFile.
ScriptValue ClientParseNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 1);
  if (!c) return ScriptValue();
  CNewsContent* content = c->ParseNews(args.Int(1, NEWS_DEFAULT_BITS), args.Int(2, 0), args.Int(3, -1));
  return content ? ObjectResult(new CNewsContentHolder(content, true)) : ScriptValue();
}

// PLYClient.InsertNews(client, message, [index = -1]).
ScriptValue ClientInsertNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  CNewsMessage* message = args.Object<CNewsMessageHolder>(1);
  return c && message ? Truth(c->InsertNews(*message, args.Int(2, -1))) : ScriptValue();
}

ScriptValue ClientDeleteNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  return c ? Truth(c->DeleteNews(args.Value(1)->ToInteger())) : ScriptValue();
}

ScriptValue ClientModifyNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 3);
  CNewsMessage* message = args.Object<CNewsMessageHolder>(1);
  return c && message ? Truth(c->ModifyNews(*message, args.Value(2)->ToInteger())) : ScriptValue();
}

}  // namespace

const BindFunction PLYClientFunctions[] = {
    {"PLYClient.New", ClientNew, 0},
    {"PLYClient.Connect", ClientTruth<&CPLYClient::Connect>, 1},
    {"PLYClient.Disconnect", ClientTruth<&CPLYClient::Disconnect>, 1},
    {"PLYClient.Chdir", ClientTruth1<&CPLYClient::Chdir>, 2},
    {"PLYClient.GetCwd", ClientGetCwd, 1},
    {"PLYClient.List", ClientList, 1},
    {"PLYClient.Mkdir", ClientTruth1<&CPLYClient::Mkdir>, 2},
    {"PLYClient.Rmdir", ClientTruth1<&CPLYClient::Rmdir>, 2},
    {"PLYClient.Unlink", ClientTruth1<&CPLYClient::Unlink>, 2},
    {"PLYClient.Rename", ClientTruth2<&CPLYClient::Rename>, 3},
    {"PLYClient.Copy", ClientTruth2<&CPLYClient::Copy>, 3},
    {"PLYClient.Download", ClientDownload, 2},
    {"PLYClient.Upload", ClientTruth2<&CPLYClient::Upload>, 3},
    {"PLYClient.CountNews", ClientCountNews, 1},
    {"PLYClient.ParseNews", ClientParseNews, 1},
    {"PLYClient.InsertNews", ClientInsertNews, 2},
    {"PLYClient.DeleteNews", ClientDeleteNews, 2},
    {"PLYClient.ModifyNews", ClientModifyNews, 3},
    {"PLYClient.PackNews", ClientTruth<&CPLYClient::PackNews>, 1},
    {"PLYClient.IndexNews", ClientTruth1<&CPLYClient::IndexNews>, 2},
};
const size_t PLYClientFunctionCount = sizeof(PLYClientFunctions) / sizeof(PLYClientFunctions[0]);

const BindFunction PLYFileFindFunctions[] = {
    {"PLYFileFind.CountFind", FileFindCount, 1},
    {"PLYFileFind.GetFind", FileFindGet, 2},
    {"finddata.GetAttrib", FindDataAttrib, 1},
    {"finddata.GetCreateTime", FindDataTime<&GvFindEntry::time_create>, 1},
    {"finddata.GetAccessTime", FindDataTime<&GvFindEntry::time_access>, 1},
    {"finddata.GetWriteTime", FindDataTime<&GvFindEntry::time_write>, 1},
    {"finddata.GetSize", FindDataSize, 1},
    {"finddata.GetName", FindDataName, 1},
};
const size_t PLYFileFindFunctionCount = sizeof(PLYFileFindFunctions) / sizeof(PLYFileFindFunctions[0]);
