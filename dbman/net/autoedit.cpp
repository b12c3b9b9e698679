// The server host's operations on the scheduled-action sections of its ini
// file: the section kinds, reading one section into a CServerAutoAction and
// the edits the administration port asks for. Every read-modify-write runs
// under CServer::s_muAccess; every change is one atomic rewrite of the file.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcore/util/profile.h"
#include "dbman/net/autoaction.h"
#include "dbman/net/autoproc.h"
#include "dbman/net/server.h"

namespace {

struct CKind {
  const char* m_pName;
  int m_nKind;
};
// In the order of GetAutoActionList.
const CKind KINDS[] = {{"AUTODELETE", AUTO_DELETE},
                       {"AUTOIMPORT", AUTO_IMPORT},
                       {"AUTOEXPORT", AUTO_EXPORT},
                       {"AUTOTEXTINDEX", AUTO_TEXTINDEX},
                       {"AUTOBACKUP", AUTO_BACKUP}};

const int MAX_KEY = 255;  // keys and values are cut at 254 characters

// Null becomes an empty string. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
std::string Upper(const char* text) {
  std::string s(text != nullptr ? text : "");
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Holds s_muAccess for one edit.
class CIniLock {
 public:
  // The lock can fail, so an edit must ask Held() before it touches the file. The destructor
  // releases only what was gained, which covers the early returns too.
  CIniLock() : m_bHeld(CServer::s_muAccess.Lock() != FALSE) {}
  ~CIniLock() {
    if (m_bHeld) CServer::s_muAccess.Unlock();
  }
  bool Held() const { return m_bHeld; }

 private:
  bool m_bHeld;
};

// The ini file opened and the section found, or a DBERROR.
DBERROR OpenSection(CProfileBase& file, const char* section, DWORD& handle, int flags) {
  // Failing to open the file and not finding the section both give DBERROR_FILE, so callers cannot
  // tell them apart. DBERROR_NULL means success and leaves a nonzero `handle`.
  if (!file.Open(flags)) return DBERROR_FILE;
  handle = file.OpenSession(0, section);
  return handle != 0 ? DBERROR_NULL : DBERROR_FILE;
}

// Writes key=value into an existing section; a null or empty key gets the
// next free number after `prefix`.
DBERROR WriteItem(const CString& ini, const char* section, const char* prefix, const char* value, const char* key) {
  // The lock is declared before the file object, so it is destroyed last and still held while the
  // file object goes away. It spans both the key scan and the write, so two edits under it cannot
  // choose the same number.
  CIniLock lock;
  if (!lock.Held()) return DBERROR_ACCESSDENY;
  CProfileBase file(ini);
  DWORD handle = 0;
  if (DBERROR r = OpenSection(file, section, handle, PROFILE_OPEN_EXISTING); r != DBERROR_NULL) return r;
  std::string name(key != nullptr ? key : "");
  // Searches for the highest number after `prefix`, ignoring case, and takes the next one: with
  // ACTION0 and action7 present the new key is ACTION8. Gaps are not refilled. With no matching
  // key the result is ACTION1, because `highest` starts at 0. A key given by the caller skips this
  // search and is used whole, prefix included.
  if (name.empty()) {
    long highest = 0;
    char found[MAX_KEY], text[MAX_KEY];
    for (DWORD pos = file.NextKey(handle, 0, found, sizeof found, text, sizeof text); pos != 0;
         pos = file.NextKey(handle, pos, found, sizeof found, text, sizeof text)) {
      const std::string upper = Upper(found);
      if (StartsWith(upper, prefix)) highest = std::max(highest, strtol(upper.c_str() + strlen(prefix), nullptr, 10));
    }
    name = std::string(prefix) + std::to_string(highest + 1);
  }
  return file.WriteKey(handle, name.c_str(), value != nullptr ? value : "", 0) ? DBERROR_NULL : DBERROR_FILE;
}

// The key is the complete name, such as ACTION3, not just its number. Null is passed on as an
// empty key. The section must already exist.
DBERROR RemoveKey(const CString& ini, const char* section, const char* key) {
  CIniLock lock;
  if (!lock.Held()) return DBERROR_ACCESSDENY;
  CProfileBase file(ini);
  DWORD handle = 0;
  if (DBERROR r = OpenSection(file, section, handle, PROFILE_OPEN_EXISTING); r != DBERROR_NULL) return r;
  return file.DeleteKey(handle, key != nullptr ? key : "", nullptr, 0) ? DBERROR_NULL : DBERROR_FILE;
}

}  // namespace

// The comparison ignores case. Since 0 means "not a scheduled-action section", the other methods
// use the result both as a yes/no test and as the kind to create items for.
int CServer::IsAutoTypeSupport(const char* section) {
  if (section == nullptr) return 0;
  for (const CKind& kind : KINDS)
    if (strcasecmp(section, kind.m_pName) == 0) return kind.m_nKind;
  return 0;
}

DBERROR CServer::GetAutoActionList(CStringList& names) {
  for (const CKind& kind : KINDS) names.AddTail(kind.m_pName);
  return DBERROR_NULL;
}

DBERROR CServer::EnableAutoAction(const char* section, const char* value) {
  if (!IsAutoTypeSupport(section)) return DBERROR_NOTSUPPORT;
  CIniLock lock;
  if (!lock.Held()) return DBERROR_ACCESSDENY;
  // File and section are made when missing.
  return CProfileBase::WritePrivateProfileStringA(section, "ENABLED", value != nullptr ? value : "", m_strIniPath)
             ? DBERROR_NULL
             : DBERROR_FILE;
}

// Kind and section name are filled in before the file is touched, so they are set even when the
// lock or the file then fails. Entries already in the maps stay unless a key read here replaces
// them.
DBERROR CServer::GetAutoAction(const char* section, CServerAutoAction* action) {
  const int kind = IsAutoTypeSupport(section);
  if (kind == 0) return DBERROR_NOTSUPPORT;
  if (action == nullptr) return DBERROR_UNKNOWN;
  action->m_dwKind = (DWORD)kind;
  action->m_strSection = section;
  CIniLock lock;
  if (!lock.Held()) return DBERROR_ACCESSDENY;
  CProfileBase file(m_strIniPath);
  DWORD handle = 0;
  DBERROR r = OpenSection(file, section, handle, PROFILE_OPEN_EXISTING);
  // The second try opens the file read-only, which is enough here because nothing is written.
  // Closing first lets the same object be opened again.
  if (r != DBERROR_NULL) {
    file.Close();
    r = OpenSection(file, section, handle, PROFILE_OPEN_READONLY);
    if (r != DBERROR_NULL) return r;
  }
  char key[MAX_KEY], value[MAX_KEY];
  for (DWORD pos = file.NextKey(handle, 0, key, sizeof key, value, sizeof value); pos != 0;
       pos = file.NextKey(handle, pos, key, sizeof key, value, sizeof value)) {
    // Keys are stored in upper case, so action1 and ACTION1 share one map entry and the later one
    // in the file wins. Keys that match none of the four cases are passed over.
    const std::string name = Upper(key);
    if (name == "ENABLED")
      action->m_strEnabled = value;
    else if (name == "PIRORDATE")
      action->m_strPirorDate = value;
    else if (StartsWith(name, "ACTION"))
      action->m_actions.SetAt(name.c_str(), value);
    else if (StartsWith(name, "PERIOD"))
      action->m_periods.SetAt(name.c_str(), value);
  }
  return DBERROR_NULL;
}

// The text is built and its actions checked before the lock is taken, so a refused action leaves
// the file untouched. `section` decides where the text goes; the section name inside `action` is
// not consulted.
DBERROR CServer::UpdateAutoAction(const char* section, CServerAutoAction* action) {
  const int kind = IsAutoTypeSupport(section);
  if (kind == 0) return DBERROR_NOTSUPPORT;
  if (action == nullptr) return DBERROR_UNKNOWN;
  // The whole section as text: ENABLED, PIRORDATE, then periods and actions
  // renumbered from 0, the map's entries before the added ones.
  std::string content;
  auto line = [&](const std::string& key, const CString& value) {
    content += key + "=" + (const char*)value + "\r\n";
  };
  line("ENABLED", action->m_strEnabled);
  line("PIRORDATE", action->m_strPirorDate);
  // The map's own keys are dropped and numbers handed out in iteration order: periods stored as
  // PERIOD4 and PERIOD9 plus one added become PERIOD0, PERIOD1 and PERIOD2. Keys a client
  // remembers may therefore name another entry afterwards. Only actions are checked, since periods
  // name no folders.
  auto numbered = [&](const char* prefix, const CMapStringToString& map, const CStringList& added,
                      bool check) -> bool {
    int n = 0;
    POSITION pos = map.GetStartPosition();
    CString key, value;
    while (pos != nullptr) {
      map.GetNextAssoc(pos, key, value);
      if (check && !AutoItemServed(kind, value)) return false;
      line(prefix + std::to_string(n++), value);
    }
    for (POSITION at = added.GetHeadPosition(); at != nullptr;) {
      const CString& one = added.GetNext(at);
      if (check && !AutoItemServed(kind, one)) return false;
      line(prefix + std::to_string(n++), one);
    }
    return true;
  };
  if (!numbered("PERIOD", action->m_periods, action->m_addedPeriods, false) ||
      !numbered("ACTION", action->m_actions, action->m_addedActions, true))
    return DBERROR_FILE;
  content += "\r\n";
  CIniLock lock;
  if (!lock.Held()) return DBERROR_ACCESSDENY;
  CProfileBase file(m_strIniPath);
  if (!file.Open(PROFILE_OPEN_ALWAYS)) return DBERROR_FILE;
  // One rewrite of the file replaces the section's content (or appends it).
  return file.WriteSession(0, section, content.c_str(), 0, FALSE) != 0 ? DBERROR_NULL : DBERROR_FILE;
}

DBERROR CServer::ModifyAutoActionItem(const char* section, const char* value, const char* key) {
  const int kind = IsAutoTypeSupport(section);
  if (kind == 0) return DBERROR_NOTSUPPORT;
  // Checked before the write, so an action pointing outside the served folders is refused with
  // DBERROR_FILE and never reaches the ini file.
  if (!AutoItemServed(kind, value)) return DBERROR_FILE;
  return WriteItem(m_strIniPath, section, "ACTION", value, key);
}

DBERROR CServer::RemoveAutoActionItem(const char* section, const char* key) {
  if (!IsAutoTypeSupport(section)) return DBERROR_NOTSUPPORT;
  return RemoveKey(m_strIniPath, section, key);
}

DBERROR CServer::UpdateActionPeriod(const char* section, const char* value, const char* key) {
  if (!IsAutoTypeSupport(section)) return DBERROR_NOTSUPPORT;
  return WriteItem(m_strIniPath, section, "PERIOD", value, key);
}

DBERROR CServer::RemoveActionPeriod(const char* section, const char* key) {
  if (!IsAutoTypeSupport(section)) return DBERROR_NOTSUPPORT;
  return RemoveKey(m_strIniPath, section, key);
}

DBERROR CServer::UpdatePirorDate(const char* section, const char* value) {
  if (!IsAutoTypeSupport(section)) return DBERROR_NOTSUPPORT;
  // Passing the name as the key too keeps WriteItem from adding a number to it. Unlike
  // EnableAutoAction, this needs the section to exist already.
  return WriteItem(m_strIniPath, section, "PIRORDATE", value, "PIRORDATE");
}
