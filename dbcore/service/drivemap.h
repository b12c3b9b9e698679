// The drive map: the drives the file service shows, each a letter standing
// for a folder of this machine, read from a profile file. It owns the map's
// profile form, one section per drive:
//
//   [Drive C]          the letter, "A" to "Z" (section names ignore case)
//   Folder=/srv/qel    the folder the drive stands for; must exist
//   Kind=10            9 removable, 10 fixed disk, 11 CD-ROM, 12 network
//   Label=数据         volume label, shown for a fixed disk only
//
// A section with a kind outside 9 to 12, without a folder or whose folder is
// not there lists nothing, as a letter without a drive.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

struct CDriveMapEntry {
  char m_cLetter;
  DWORD m_dwKind;
  CString m_strFolder;
  CString m_strLabel;
};

// The drives of the profile file at profilePath, letters in order A to Z.
// A missing or unreadable file gives none.
std::vector<CDriveMapEntry> ReadDriveMap(const char* profilePath);
// The library's profile file, which holds the map: the library's own path
// with its extension replaced by "ini" (libQELBASE.ini beside it); empty when
// the library's path cannot be had.
std::string GetDriveMapProfile();
