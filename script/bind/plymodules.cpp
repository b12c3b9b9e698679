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

// The same value as the default in the news modules. ParseNews promises the defaults of
// NewsContent.ParseNewsFile, and the constant is defined separately in each place, so a change has
// to be made in both.
constexpr int32_t NEWS_DEFAULT_BITS = 23;  // index, text, title and header

// Gives the client in argument 0, or nullptr when the call does not fit; the functions below
// answer that with Null and send nothing to the server.
CPLYClient* ClientArg(const CBindArgs& args, int required) { return HeldArg<CPLYClientHolder>(args, required); }

// PLYClient.New([address], [port]): absent or Null takes the setting; the
// port keeps its low 16 bits. No connection is made.
ScriptValue ClientNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  // Asked for on every call, and each half is used on its own: a page may give an address and
  // still take the port from the setting, or the other way round.
  const ServerDefaults server = GetPLYServerDefaults();
  const std::string address = args.Given(0) ? args.Value(0)->ToString() : server.address;
  // The mask wraps large and negative numbers instead of refusing them: 70000 becomes 4464, and -1
  // becomes 65535.
  const auto port = args.Given(1) ? static_cast<uint16_t>(args.Value(1)->ToInteger() & 0xFFFF) : server.port;
  CPLYClient* client = new (std::nothrow) CPLYClient(address, port);
  return client ? ObjectResult(new CPLYClientHolder(client, true)) : ScriptValue();
}

// Has a function of its own because it returns text, where Upload and the other file operations
// return 1 or 0 and can use the shared templates.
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
  // Start and count are passed on as they are. ContentParseNewsFile differs here: it works out an
  // end position before it calls the library.
  CNewsContent* content = c->ParseNews(args.Int(1, NEWS_DEFAULT_BITS), args.Int(2, 0), args.Int(3, -1));
  // The content becomes the page's own (`true`), and the NewsContent functions accept it like one
  // made with NewsContent.New. No content from the client gives Null.
  return content ? ObjectResult(new CNewsContentHolder(content, true)) : ScriptValue();
}

// PLYClient.InsertNews(client, message, [index = -1]).
ScriptValue ClientInsertNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  CNewsMessage* message = args.Object<CNewsMessageHolder>(1);
  // Null means the arguments did not fit and no request was made; 0 means the client tried and
  // failed. An absent or Null index is passed on as -1.
  return c && message ? TruthResult(c->InsertNews(*message, args.Int(2, -1))) : ScriptValue();
}

// The index is required, so a call without it gives Null and deletes nothing.
ScriptValue ClientDeleteNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 2);
  return c ? TruthResult(c->DeleteNews(args.Value(1)->ToInteger())) : ScriptValue();
}

// The message comes before the index, as in InsertNews, but here the index has no default, because
// a change needs a definite target.
ScriptValue ClientModifyNews(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CPLYClient* c = ClientArg(args, 3);
  CNewsMessage* message = args.Object<CNewsMessageHolder>(1);
  return c && message ? TruthResult(c->ModifyNews(*message, args.Value(2)->ToInteger())) : ScriptValue();
}

}  // namespace

// The Held templates cover the functions that need no conversion beyond text: HeldTruth takes only
// the client, HeldTruth1 one more argument and HeldTruth2 two, which gives the 1, 2 and 3 in the
// last column. Functions with numbers, messages or text results from an argument are written out
// above.
const BindFunction PLYClientFunctions[] = {
    {"PLYClient.New", ClientNew, 0},
    {"PLYClient.Connect", HeldTruth<CPLYClientHolder, &CPLYClient::Connect>, 1},
    {"PLYClient.Disconnect", HeldTruth<CPLYClientHolder, &CPLYClient::Disconnect>, 1},
    {"PLYClient.Chdir", HeldTruth1<CPLYClientHolder, &CPLYClient::Chdir>, 2},
    {"PLYClient.GetCwd", HeldText<CPLYClientHolder, &CPLYClient::GetCwd>, 1},
    {"PLYClient.List", HeldList<CPLYClientHolder>, 1},
    {"PLYClient.Mkdir", HeldTruth1<CPLYClientHolder, &CPLYClient::Mkdir>, 2},
    {"PLYClient.Rmdir", HeldTruth1<CPLYClientHolder, &CPLYClient::Rmdir>, 2},
    {"PLYClient.Unlink", HeldTruth1<CPLYClientHolder, &CPLYClient::Unlink>, 2},
    {"PLYClient.Rename", HeldTruth2<CPLYClientHolder, &CPLYClient::Rename>, 3},
    {"PLYClient.Copy", HeldTruth2<CPLYClientHolder, &CPLYClient::Copy>, 3},
    {"PLYClient.Download", ClientDownload, 2},
    {"PLYClient.Upload", HeldTruth2<CPLYClientHolder, &CPLYClient::Upload>, 3},
    {"PLYClient.CountNews", ClientCountNews, 1},
    {"PLYClient.ParseNews", ClientParseNews, 1},
    {"PLYClient.InsertNews", ClientInsertNews, 2},
    {"PLYClient.DeleteNews", ClientDeleteNews, 2},
    {"PLYClient.ModifyNews", ClientModifyNews, 3},
    {"PLYClient.PackNews", HeldTruth<CPLYClientHolder, &CPLYClient::PackNews>, 1},
    {"PLYClient.IndexNews", HeldTruth1<CPLYClientHolder, &CPLYClient::IndexNews>, 2},
};
const size_t PLYClientFunctionCount = sizeof(PLYClientFunctions) / sizeof(PLYClientFunctions[0]);

// These read the listing that PLYClient.List returns. The macro supplies the rows for the fields
// of an entry.
const BindFunction PLYFileFindFunctions[] = {
    {"PLYFileFind.CountFind", FileFindCount, 1},
    {"PLYFileFind.GetFind", FileFindGet, 2},
    FINDDATA_FUNCTION_ROWS,
};
// Computed from the array, so rows that the macro adds or drops are counted without a change here.
const size_t PLYFileFindFunctionCount = sizeof(PLYFileFindFunctions) / sizeof(PLYFileFindFunctions[0]);
