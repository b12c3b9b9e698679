// Module JYIni: ini settings in files and in texts, whole ini files, and
// string values of the registry under HKEY_LOCAL_MACHINE (the registry
// stand-in of the platform). Registry access is open to pages: they are the
// publisher's own code.
#include <cstdio>
#include <vector>

#include "commlib/src/os/win32/oslayer.h"
#include "platform/registry.h"
#include "script/engine/environment.h"
#include "script/lib/libmodules.h"
#include "tools/misc/inifile.h"

namespace {

// Lets pages read and write ini settings, whole ini files and string values under
// HKEY_LOCAL_MACHINE. RegisterJYIni binds the functions below to their page names, and a call then
// arrives with its ArgumentList and environment. The file functions first resolve their path
// through the environment, while the text and registry ones ignore it. Too few arguments give
// Null, so a page can tell a malformed call from an empty String or a 0. No state is kept between
// calls.
ScriptValue Null() { return ScriptValue(); }

// Returns from the enclosing function, so it stands before anything that would need closing. It
// brings its own semicolon.
#define NEEDS(n) \
  if (args.Count() < (n)) return Null();

// A missing argument and an explicit null count the same, so a page can skip the default and still
// give a separator.
std::string OptionalText(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v->ToString() : std::string();
}
// 0 means no separator, and then only the first of several equal keys is returned.
char Separator(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v->ToChar() : 0;
}

ScriptValue GetIni(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(3)
  return ScriptValue(GetIniString(ResolvePath(args[0].ToString(), env), args[1].ToString(), args[2].ToString(),
                                  OptionalText(args, 3), Separator(args, 4)));
}
ScriptValue WriteIni(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(4)
  WriteIniString(ResolvePath(args[0].ToString(), env), args[1].ToString(), args[2].ToString(), args[3].ToString());
  return Null();
}
ScriptValue LoadIniFile(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  std::string text;
  FILE* file = std::fopen(ResolvePath(args[0].ToString(), env).c_str(), "rbe");
  // A file that cannot be opened reads as an empty String; Null is kept for the missing argument.
  if (!file) return ScriptValue(text);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return ScriptValue(std::move(text));
}
// The new text goes to a file beside the old one and replaces it by rename,
// so a failed write (a full disk) leaves the old file whole: 0 then.
ScriptValue SaveIniFile(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  std::string scratch;
  // The reference may point into scratch, which therefore has to outlive the write.
  const std::string& text = args[0].TextForm(scratch);
  std::string path = ResolvePath(args[1].ToString(), env);
  return ScriptValue(static_cast<int32_t>(OsWriteFileAtomic(path.c_str(), text.data(), text.size()) ? 1 : 0));
}
ScriptValue GetMemIni(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  return ScriptValue(GetMemIniString(args[0].ToString(), args[1].ToString(), args[2].ToString(), OptionalText(args, 3),
                                     Separator(args, 4)));
}
ScriptValue WriteMemIni(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(4)
  return ScriptValue(
      WriteMemIniString(args[0].ToString(), args[1].ToString(), args[2].ToString(), args[3].ToString()));
}
ScriptValue GetRegString(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, args[0].ToString().c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return Null();
  std::string name = args[1].ToString();
  std::vector<BYTE> buffer(4096);
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size());
  LSTATUS rc;
  // size goes in as the capacity and comes back as the bytes needed. A 5001-byte value fails at
  // 4096, the buffer grows to 6025 and the second query succeeds. It loops because the value may
  // grow between two queries.
  while ((rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, buffer.data(), &size)) == ERROR_MORE_DATA) {
    buffer.assign(static_cast<size_t>(size) + 1024, 0);
    size = static_cast<DWORD>(buffer.size());
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return Null();
  // Without this, size - 1 would wrap around to 4294967295.
  if (size == 0) return ScriptValue(std::string());
  // Drops the stored terminator: 5001 bytes give 5000 characters.
  return ScriptValue(std::string(reinterpret_cast<const char*>(buffer.data()), size - 1));
}
ScriptValue WriteRegString(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  HKEY key = nullptr;
  // Opens without creating, so a missing key gives Null and stays missing, while a refused write
  // gives 0.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, args[0].ToString().c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return Null();
  std::string value = args[2].ToString();
  // The extra byte is the terminator that GetRegString takes off again.
  LSTATUS rc = RegSetValueExA(key, args[1].ToString().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return ScriptValue(static_cast<int32_t>(rc == ERROR_SUCCESS ? 1 : 0));
}

}  // namespace

void RegisterJYIni(ScriptEnvironment* env) {
  DefineFunction("GetIniString", GetIni, env, false);
  DefineFunction("WriteIniString", WriteIni, env, false);
  DefineFunction("LoadIniFile", LoadIniFile, env, false);
  DefineFunction("SaveIniFile", SaveIniFile, env, false);
  DefineFunction("GetMemIniString", GetMemIni, env, false);
  DefineFunction("WriteMemIniString", WriteMemIni, env, false);
  DefineFunction("GetRegString", GetRegString, env, false);
  DefineFunction("WriteRegString", WriteRegString, env, false);
}
