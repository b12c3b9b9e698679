// Services of the script object bindings that the extension's start-up and
// shut-down and the module table call: server defaults read from the
// engine's configuration file, the link dictionary's lock, and the
// registration functions of the object modules.
#pragma once

#include <cstdint>
#include <string>

class ScriptEnvironment;

// A server's default address and port, as the configuration file gives them.
struct ServerDefaults {
  std::string address;
  uint16_t port;
};

// Each reads its section (keys address and port) of the configuration file;
// an absent file or key gives the default. Called once at start-up.
void ReadZORServerSettings(const std::string& iniPath);   // ZORServer, 127.0.0.1:1234
void ReadSMTPServerSettings(const std::string& iniPath);  // SMTPServer, 127.0.0.1:25
void ReadPOP3ServerSettings(const std::string& iniPath);  // POP3Server, 127.0.0.1:110
void ReadPLYServerSettings(const std::string& iniPath);   // PLYServer, 127.0.0.1:1235
void ReadRYNServerSettings(const std::string& iniPath);   // RYNServer, 127.0.0.1:1002

// The process-wide defaults read last (before start-up: the built-in ones).
ServerDefaults GetZORServerDefaults();
ServerDefaults GetSMTPServerDefaults();
ServerDefaults GetPOP3ServerDefaults();
ServerDefaults GetPLYServerDefaults();
ServerDefaults GetRYNServerDefaults();

// Creates the process-wide lock of the link dictionary (start-up).
void InitDictionaryLock();
// Under that lock deletes the link dictionary, if loaded, then the lock (shut-down).
void FreeDictionary();
// True between InitDictionaryLock and FreeDictionary.
bool HasDictionaryLock();

void RegisterQELGlobal(ScriptEnvironment* env);
void RegisterQELConnect(ScriptEnvironment* env);
void RegisterQELClient(ScriptEnvironment* env);
void RegisterQELMultiQuery(ScriptEnvironment* env);
void RegisterQELRecord(ScriptEnvironment* env);
void RegisterQELField(ScriptEnvironment* env);
void RegisterQELRDField(ScriptEnvironment* env);
void RegisterQELHelper(ScriptEnvironment* env);
void RegisterZORGlobal(ScriptEnvironment* env);
void RegisterZORZORClient(ScriptEnvironment* env);
void RegisterZORZORClientEx(ScriptEnvironment* env);
void RegisterMAILMailMessage(ScriptEnvironment* env);
void RegisterMAILSMTP(ScriptEnvironment* env);
void RegisterMAILPOP3(ScriptEnvironment* env);
void RegisterNEWSNewsMessage(ScriptEnvironment* env);
void RegisterNEWSNewsContent(ScriptEnvironment* env);
void RegisterPLYPLYClient(ScriptEnvironment* env);
void RegisterPLYPLYFileFind(ScriptEnvironment* env);
void RegisterGAVGVClient(ScriptEnvironment* env);
void RegisterGAVGAVFileFind(ScriptEnvironment* env);
void RegisterGAVGAVFileInfo(ScriptEnvironment* env);
void RegisterRYNRYClient(ScriptEnvironment* env);
void RegisterRYNRYEngineInfo(ScriptEnvironment* env);
void RegisterRYNRYFFieldDef(ScriptEnvironment* env);
void RegisterRYNRYField(ScriptEnvironment* env);
void RegisterRYNRYFieldSet(ScriptEnvironment* env);
void RegisterRYNRYHttpInfo(ScriptEnvironment* env);
void RegisterRYNRYInfo(ScriptEnvironment* env);
void RegisterRYNRYRecord(ScriptEnvironment* env);
void RegisterRYNRYRecordSet(ScriptEnvironment* env);
void RegisterRYNRYResultItem(ScriptEnvironment* env);
void RegisterRYNRYResultSet(ScriptEnvironment* env);
void RegisterRYNRYSchInfo(ScriptEnvironment* env);
void RegisterRYNRYSchStatus(ScriptEnvironment* env);
void RegisterRYNRYHtmlCoder(ScriptEnvironment* env);
