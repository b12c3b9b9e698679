// Noted helper processes and their stopping (see procfunc.h).
#include "dbcore/util/procfunc.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace {

// Holds one map of started processes for the whole program and stops entries of it by executable
// name. RememberStartedProcess fills the map, and KillSpecialProc also clears out entries whose
// process is gone. The lock is held for every use of the map.
std::mutex g_notesLock;
// Callers must hold g_notesLock. The map is built on first use, so it does not depend on the order
// in which static objects are set up.
std::map<DWORD, ULONGLONG>& Notes() {
  static std::map<DWORD, ULONGLONG> notes;  // id -> start time
  return notes;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

void RememberStartedProcess(DWORD pid) {
  ULONGLONG start = 0;
  if (!ProcGetStartTime(pid, start)) return;
  std::lock_guard<std::mutex> guard(g_notesLock);
  Notes()[pid] = start;
}

void ForgetStartedProcess(DWORD pid) {
  std::lock_guard<std::mutex> guard(g_notesLock);
  Notes().erase(pid);
}

BOOL KillSpecialProc(const char* name) {
  // A null name becomes an empty text, which every image name contains.
  std::string want = Lower(name ? name : "");
  std::lock_guard<std::mutex> guard(g_notesLock);
  auto& notes = Notes();
  for (auto it = notes.begin(); it != notes.end();) {
    ULONGLONG start = 0;
    std::string image;
    if (!ProcGetStartTime(it->first, start) || start != it->second) {
      // erase gives the next entry, so the loop must not step on by itself.
      it = notes.erase(it);  // gone, or the id now belongs to another process
      continue;
    }
    if (ProcGetImageName(it->first, image) && Lower(image).find(want) != std::string::npos) {
      ProcTerminate(it->first);
      it = notes.erase(it);
      continue;
    }
    ++it;
  }
  return TRUE;
}

BOOL KillAllOleSubProc() {
  BOOL ok = TRUE;
  // A failure for one name does not keep the others from being tried.
  for (const char* name : {"winword.exe", "excel.exe", "powerpnt.exe", "acrobat.exe"})
    if (!KillSpecialProc(name)) ok = FALSE;
  return ok;
}
