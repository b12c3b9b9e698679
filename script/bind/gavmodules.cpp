// Modules GAVGVClient, GAVGAVFileFind and GAVGAVFileInfo: the file-transfer
// client for pages. One GVClient object works on the maker's file-transfer
// server, an FTP server or the local disk, as its connection URI says;
// listings come back as file find objects whose entries are copied out as
// finddata records, which the message-server modules hand out too.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"
#include "script/bind/finddata.h"

namespace {

CGVClient* ClientArg(const CBindArgs& args, int required) { return HeldArg<CGVClientHolder>(args, required); }

// GVClient.New(uri, [root]): Null when the factory makes no client.
ScriptValue ClientNew(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!args.Has(1)) return ScriptValue();
  CGVClient* client = CGVClient::CreateObject(args.Value(0)->ToString(), args.Text(1));
  return client ? ObjectResult(new CGVClientHolder(client, true)) : ScriptValue();
}

// (client, text, [force = 0]) -> truth.
template <bool (CGVClient::*OP)(const std::string&, bool)>
ScriptValue ClientForced(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 2);
  return c ? TruthResult((c->*OP)(args.Value(1)->ToString(), args.Int(2) != 0)) : ScriptValue();
}

ScriptValue ClientLogin(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  return ScriptValue(c->Login(args.Value(1)->ToString(), args.Value(2)->ToString(), args.Value(3)->ToString()));
}

ScriptValue ClientSetLoginID(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (CGVClient* c = ClientArg(args, 3)) c->SetLoginID(args.Value(1)->ToString(), args.Value(2)->ToString());
  return ScriptValue();
}

ScriptValue ClientDownload(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 4);
  if (!c) return ScriptValue();
  return ScriptValue(c->Download(args.Value(1)->ToString(), args.Value(2)->ToInteger(), args.Value(3)->ToInteger(),
                                 nullptr));
}

ScriptValue ClientUpload(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 3);
  return c ? TruthResult(c->Upload(args.Value(1)->ToString(), args.Value(2)->ToString())) : ScriptValue();
}

ScriptValue ClientUploadEx(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 5);
  if (!c) return ScriptValue();
  return TruthResult(c->Upload(args.Value(1)->ToString(), args.Value(2)->ToString(), args.Value(3)->ToInteger(),
                               args.Value(4)->ToInteger()));
}

// The four transfers: (client, from, to, [compress = 0], [overwrite]);
// downloads keep an existing target unless asked, uploads replace it.
template <bool (CGVClient::*OP)(const std::string&, const std::string&, IPLYNotify*, bool, bool), int32_t OVERWRITE>
ScriptValue ClientTransfer(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  return TruthResult((c->*OP)(args.Value(1)->ToString(), args.Value(2)->ToString(), nullptr, args.Int(3) != 0,
                              args.Int(4, OVERWRITE) != 0));
}

// GVClient.GetFileInfo(client, name): a zero-filled record the client fills.
ScriptValue ClientGetFileInfo(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 2);
  if (!c) return ScriptValue();
  auto* info = static_cast<tagFileInfo*>(std::calloc(1, sizeof(tagFileInfo)));
  if (!info) return ScriptValue();
  if (!c->GetFileInfo(args.Value(1)->ToString(), info)) {
    std::free(info);
    return ScriptValue();
  }
  info->name[sizeof info->name - 1] = '\0';
  return ObjectResult(new CGAVFileInfoHolder(info, true));
}

// GVClient.SetReadonly(client, name, readonly, [childset = 0]).
ScriptValue ClientSetReadonly(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  CGVClient* c = ClientArg(args, 3);
  if (!c) return ScriptValue();
  return TruthResult(c->SetReadonly(args.Value(1)->ToString(), args.Value(2)->ToInteger() != 0, args.Int(3) != 0));
}

// GVClient.GetFile(uri, local) and GVClient.PutFile(local, uri): the reason
// of a failure is dropped.
ScriptValue ClientGetFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!args.Has(2)) return ScriptValue();
  std::string error;
  return TruthResult(CGVClient::GetFile(args.Value(0)->ToString(), args.Value(1)->ToString(), error));
}

ScriptValue ClientPutFile(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  if (!args.Has(2)) return ScriptValue();
  std::string error;
  return TruthResult(CGVClient::PutFile(args.Value(0)->ToString(), args.Value(1)->ToString(), error));
}

// ---- GAVGAVFileInfo

const tagFileInfo* InfoArg(ArgumentList& list, ScriptEnvironment* env) {
  CBindArgs args(list, env);
  return args.Has(1) ? args.Object<CGAVFileInfoHolder>(0) : nullptr;
}

ScriptValue InfoIsDir(ArgumentList& list, ScriptEnvironment* env) {
  const tagFileInfo* i = InfoArg(list, env);
  return i ? TruthResult(i->is_dir) : ScriptValue();
}

template <int32_t tagFileInfo::*TIME>
ScriptValue InfoTime(ArgumentList& list, ScriptEnvironment* env) {
  const tagFileInfo* i = InfoArg(list, env);
  return i ? ScriptValue::FromDate(i->*TIME) : ScriptValue();
}

ScriptValue InfoGetSize(ArgumentList& list, ScriptEnvironment* env) {
  const tagFileInfo* i = InfoArg(list, env);
  return i ? IntResult(static_cast<uint32_t>(i->length)) : ScriptValue();
}

ScriptValue InfoGetName(ArgumentList& list, ScriptEnvironment* env) {
  const tagFileInfo* i = InfoArg(list, env);
  return i ? ScriptValue(std::string(i->name, strnlen(i->name, sizeof i->name))) : ScriptValue();
}

}  // namespace

const BindFunction GVClientFunctions[] = {
    {"GVClient.New", ClientNew, 1},
    {"GVClient.Connect", HeldTruth<CGVClientHolder, &CGVClient::Connect>, 1},
    {"GVClient.Disconnect", HeldTruth<CGVClientHolder, &CGVClient::Disconnect>, 1},
    {"GVClient.Login", ClientLogin, 4},
    {"GVClient.SetLoginID", ClientSetLoginID, 3},
    {"GVClient.Chdir", HeldTruth1<CGVClientHolder, &CGVClient::Chdir>, 2},
    {"GVClient.GetCwd", HeldText<CGVClientHolder, &CGVClient::GetCwd>, 1},
    {"GVClient.List", HeldList<CGVClientHolder>, 1},
    {"GVClient.Mkdir", HeldTruth1<CGVClientHolder, &CGVClient::Mkdir>, 2},
    {"GVClient.Rmdir", HeldTruth1<CGVClientHolder, &CGVClient::Rmdir>, 2},
    {"GVClient.Unlink", ClientForced<&CGVClient::Unlink>, 2},
    {"GVClient.Rename", HeldTruth2<CGVClientHolder, &CGVClient::Rename>, 3},
    {"GVClient.Copy", HeldTruth2<CGVClientHolder, &CGVClient::Copy>, 3},
    {"GVClient.CopyDir", HeldTruth2<CGVClientHolder, &CGVClient::CopyDir>, 3},
    {"GVClient.DeleteDir", ClientForced<&CGVClient::DeleteDir>, 2},
    {"GVClient.Download", ClientDownload, 4},
    {"GVClient.Upload", ClientUpload, 3},
    {"GVClient.UploadEx", ClientUploadEx, 5},
    {"GVClient.DownloadToFile", ClientTransfer<&CGVClient::DownloadToFile, 0>, 3},
    {"GVClient.UploadFile", ClientTransfer<&CGVClient::UploadFile, 1>, 3},
    {"GVClient.DownloadDir", ClientTransfer<&CGVClient::DownloadDir, 0>, 3},
    {"GVClient.UploadDir", ClientTransfer<&CGVClient::UploadDir, 1>, 3},
    {"GVClient.GetLastError", HeldText<CGVClientHolder, &CGVClient::GetLastError>, 1},
    {"GVClient.GetFileInfo", ClientGetFileInfo, 2},
    {"GVClient.GetObjectType", HeldText<CGVClientHolder, &CGVClient::GetObjectType>, 1},
    {"GVClient.SetReadonly", ClientSetReadonly, 3},
    {"GVClient.GetFile", ClientGetFile, 2},
    {"GVClient.PutFile", ClientPutFile, 2},
};
const size_t GVClientFunctionCount = sizeof(GVClientFunctions) / sizeof(GVClientFunctions[0]);

const BindFunction GAVFileFindFunctions[] = {
    {"GAVFileFind.CountFind", FileFindCount, 1},
    {"GAVFileFind.GetFind", FileFindGet, 2},
    FINDDATA_FUNCTION_ROWS,
};
const size_t GAVFileFindFunctionCount = sizeof(GAVFileFindFunctions) / sizeof(GAVFileFindFunctions[0]);

const BindFunction GAVFileInfoFunctions[] = {
    {"GAVFileInfo.IsDir", InfoIsDir, 1},
    {"GAVFileInfo.GetCreateTime", InfoTime<&tagFileInfo::create_time>, 1},
    {"GAVFileInfo.GetAccessTime", InfoTime<&tagFileInfo::access_time>, 1},
    {"GAVFileInfo.GetWriteTime", InfoTime<&tagFileInfo::modify_time>, 1},
    {"GAVFileInfo.GetSize", InfoGetSize, 1},
    {"GAVFileInfo.GetName", InfoGetName, 1},
};
const size_t GAVFileInfoFunctionCount = sizeof(GAVFileInfoFunctions) / sizeof(GAVFileInfoFunctions[0]);
