// Start-up services of the script object bindings: the default servers of
// the client objects, read from the engine's configuration file.
#include <cstdlib>

#include "script/bind/bindings.h"
#include "tools/misc/inifile.h"

namespace {

// Joins the ini section of one server, its fallback texts and the value now in force. The value
// starts out equal to the fallbacks, so the getters answer sensibly even before any read.
struct ServerSetting {
  const char* section;
  const char* address;
  // Kept as text because GetIniString takes its fallback in that form; it must name the same port
  // as `value`.
  const char* port;
  ServerDefaults value;
};

// Written once at start-up, read afterwards.
ServerSetting g_zor{"ZORServer", "127.0.0.1", "1234", {"127.0.0.1", 1234}};
ServerSetting g_smtp{"SMTPServer", "127.0.0.1", "25", {"127.0.0.1", 25}};
ServerSetting g_pop3{"POP3Server", "127.0.0.1", "110", {"127.0.0.1", 110}};
ServerSetting g_ply{"PLYServer", "127.0.0.1", "1235", {"127.0.0.1", 1235}};
ServerSetting g_ryn{"RYNServer", "127.0.0.1", "1002", {"127.0.0.1", 1002}};

void ReadSetting(ServerSetting& setting, const std::string& iniPath) {
  setting.value.address = GetIniString(iniPath, setting.section, "address", setting.address);
  // A missing file or key falls back to the built-in text, so a later read can also undo an
  // earlier one. The cast keeps the low 16 bits: 70000 becomes 4464, and text without a leading
  // number becomes 0.
  setting.value.port =
      static_cast<uint16_t>(std::atol(GetIniString(iniPath, setting.section, "port", setting.port).c_str()));
}

}  // namespace

void ReadZORServerSettings(const std::string& iniPath) { ReadSetting(g_zor, iniPath); }
void ReadSMTPServerSettings(const std::string& iniPath) { ReadSetting(g_smtp, iniPath); }
void ReadPOP3ServerSettings(const std::string& iniPath) { ReadSetting(g_pop3, iniPath); }
void ReadPLYServerSettings(const std::string& iniPath) { ReadSetting(g_ply, iniPath); }
void ReadRYNServerSettings(const std::string& iniPath) { ReadSetting(g_ryn, iniPath); }

ServerDefaults GetZORServerDefaults() { return g_zor.value; }
ServerDefaults GetSMTPServerDefaults() { return g_smtp.value; }
ServerDefaults GetPOP3ServerDefaults() { return g_pop3.value; }
ServerDefaults GetPLYServerDefaults() { return g_ply.value; }
ServerDefaults GetRYNServerDefaults() { return g_ryn.value; }
