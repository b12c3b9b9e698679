// Temporary folder and files of QELBASE (see tempfile.h).
#include "dbcore/util/tempfile.h"

#include <cstring>
#include <ctime>
#include <string>

#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/profile.h"
#include "dbcore/util/modulepath.h"

namespace {

// The path with its file extension replaced by ".ini" (appended when none).
std::string ProfileBeside(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder name, so "/v1.2/app" becomes
  // "/v1.2/app.ini" and not "/v1.ini".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + ".ini";
  return path.substr(0, dot) + ".ini";
}

DWORD SystemTemp(DWORD size, char* buffer) {
  if (!OsGetTempPath(buffer, size)) return 0;
  return static_cast<DWORD>(strlen(buffer));
}

// Shortens first, then replaces both kinds of separator, so a caller's text cannot lead into
// another folder: "../x" with limit 3 becomes ".._".
std::string CleanPart(const char* text, size_t limit) {
  std::string s = text ? text : "";
  if (s.size() > limit) s.resize(limit);
  for (char& c : s)
    if (c == '/' || c == '\\') c = '_';
  return s;
}

// Common path of the public creators: folder, then name head, then the file itself. The text is
// emptied first, so a failure leaves no earlier path in it.
BOOL MakeTempFile(CString& text, const char* prefix, const std::string& suffix) {
  text.Empty();
  char folder[4096];
  // Without a usable temporary folder the file goes into the current one.
  if (!GetTempPathEx(sizeof folder, folder)) strcpy(folder, ".");
  CString head;
  if (prefix)
    head = prefix;
  else
    GetTempFileNameHead(head);
  std::string made;
  if (!OsCreateUniqueFile(folder, CleanPart(head, 3).c_str(), suffix.c_str(), made)) return FALSE;
  text = made;
  return TRUE;
}

}  // namespace

DWORD GetTempPathFromProfiles(const char* libraryProfile, const char* programProfile, DWORD size, char* buffer) {
  if (!buffer || size == 0) return 0;
  const char* profile = nullptr;
  // The first profile that exists settles the choice; a library profile without the key does not
  // lead on to the program's.
  if (libraryProfile && OsFileExists(libraryProfile))
    profile = libraryProfile;
  else if (programProfile && OsFileExists(programProfile))
    profile = programProfile;
  if (profile) {
    CProfileBase reader(profile);
    std::string folder = reader.GetString("Temp", "path", "");
    // The strict comparison leaves room for the terminating zero, so size 4 takes at most three
    // bytes. An empty, too long or uncreatable folder falls through to the system's.
    if (!folder.empty() && folder.size() < size && MakeDir(folder.c_str())) {
      memcpy(buffer, folder.c_str(), folder.size() + 1);
      return 1;
    }
  }
  return SystemTemp(size, buffer);
}

DWORD GetTempPathEx(DWORD size, char* buffer) {
  std::string library, program, libraryIni, programIni;
  // A module path that cannot be found leaves its profile name empty, which is passed on as null
  // and counts as missing.
  if (GetOwnModulePath(library)) libraryIni = ProfileBeside(library);
  if (GetProgramPath(program)) programIni = ProfileBeside(program);
  return GetTempPathFromProfiles(libraryIni.empty() ? nullptr : libraryIni.c_str(),
                                 programIni.empty() ? nullptr : programIni.c_str(), size, buffer);
}

void GetTempFileNameHead(CString& text) {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char head[8];
  // tm_mon starts at 0, so May is 'A' + 4, "E".
  snprintf(head, sizeof head, "%c%02d", 'A' + tm.tm_mon, tm.tm_mday);
  text = head;
}

BOOL GetTempFilePath(CString& text, const char* prefix) { return MakeTempFile(text, prefix, ".tmp"); }

BOOL GetTempFilePath(char* buffer, int size, const char* prefix) {
  if (!buffer || size <= 0) return FALSE;
  buffer[0] = '\0';
  CString made;
  if (!GetTempFilePath(made, prefix)) return FALSE;
  // The file exists by now, so it has to be removed when its path does not fit. A path of 10 bytes
  // needs a size of 11 for the terminating zero.
  if (made.GetLength() + 1 > size) {
    OsRemoveFile(made);
    return FALSE;
  }
  memcpy(buffer, made.GetString(), static_cast<size_t>(made.GetLength()) + 1);
  return TRUE;
}

BOOL GetTempFilePathWithExt(CString& text, const char* extension) {
  return GetTempFilePathWithExt(text, nullptr, extension);
}

BOOL GetTempFilePathWithExt(CString& text, const char* prefix, const char* extension) {
  const char* ext = extension ? extension : "";
  // Just one dot is skipped, since MakeTempFile gets its own in front: "txt" and ".txt" both give
  // ".txt", and null gives a bare ".".
  if (*ext == '.') ++ext;
  return MakeTempFile(text, prefix, "." + CleanPart(ext, 255));
}
