// Reading the drive map from a profile file (form in drivemap.h).
#include "dbcore/service/drivemap.h"

#include <cstdlib>

#include "commlib/src/fs.h"
#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/util/modulepath.h"
#include "dbcore/util/profile.h"

namespace {

// Both bounds are inclusive: ReadDriveMap compares the parsed kind against them and drops a drive
// below 9 or above 12.
const DWORD FIRST_DRIVE_KIND = 9;
const DWORD LAST_DRIVE_KIND = 12;

}  // namespace

std::vector<CDriveMapEntry> ReadDriveMap(const char* profilePath) {
  std::vector<CDriveMapEntry> drives;
  if (!profilePath || !*profilePath || !OsFileExists(profilePath)) return drives;
  CProfileBase profile(profilePath);
  if (!profile.Open(PROFILE_OPEN_EXISTING)) return drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Only the seventh character changes, so the pass for 'C' asks for the section "Drive C"; a
    // letter without a section is skipped.
    const char name[] = {'D', 'r', 'i', 'v', 'e', ' ', letter, '\0'};
    const DWORD section = profile.OpenSession(0, name);
    if (!section) continue;
    // Declared inside the loop, so each letter starts with empty buffers and takes nothing over
    // from the drive before.
    char folder[4096] = "", kind[32] = "", label[256] = "";
    profile.GetValue(section, "Folder", folder, sizeof folder);
    profile.GetValue(section, "Kind", kind, sizeof kind);
    profile.GetValue(section, "Label", label, sizeof label);
    char* end = nullptr;
    const long code = strtol(kind, &end, 10);
    // The whole value must be a number: "10" passes, "10x" stops at the x, and an empty value
    // leaves end at kind.
    if (end == kind || *end != '\0' || code < (long)FIRST_DRIVE_KIND || code > (long)LAST_DRIVE_KIND) continue;
    if (!folder[0] || !OsDirExists(folder)) continue;
    drives.push_back(CDriveMapEntry{letter, static_cast<DWORD>(code), folder, label});
  }
  profile.Close();
  return drives;
}

std::string GetDriveMapProfile() {
  std::string path;
  if (!GetOwnModulePath(path)) return std::string();
  return ReplaceExtension(path, "ini");
}
