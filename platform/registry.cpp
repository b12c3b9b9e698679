// Registry stand-in kept in an ini-style file. File format (text, LF or CR LF):
//
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\...]   one section per key, full path
//   name=sz:text          REG_SZ: text plus the terminating zero
//   name=expand_sz:text   REG_EXPAND_SZ, the same
//   name=dword:0000002a   REG_DWORD, 8 hex digits, stored little-endian
//   name=qword:...        REG_QWORD, 16 hex digits, little-endian
//   name=hex(N):0a0b...   any type N, the bytes in hex
//
// An empty value name is written "@". In names, key paths and sz text the bytes
// '%', '=', '[', ']', '@', controls, DEL and edge blanks are written %XX, so any
// byte survives. Lines that do not parse are ignored. Writes replace the file
// through a temporary file and rename.
#include "platform/registry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

// Serves registry calls from an in-memory map of keys that is written through to a text file when
// one is set. Calls that read or change keys enter through Reading or Writing, which lock the
// registry and reload the file if its time or size changed. The operation then turns the handle
// into a path, folds its case and looks it up. Changes alter the map first, then Save rewrites the
// whole file; if that fails, the previous values or key are put back. A handle holds a path and
// not a pointer to a key, so it outlives reloads and deletions.
struct HKEY__ {
  std::string path;  // full path as created, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE"
  // Bit mask of the rights asked for at opening; a call whose bit is missing gets
  // ERROR_ACCESS_DENIED from Find or RegEnumKeyExA.
  REGSAM access;
};

namespace {

struct RegValue {
  std::string name;
  DWORD type;
  // The raw bytes as the caller passed them, including a text's terminating zero if there was one.
  std::string data;
};

// The vector keeps the order of creation, which the index of RegEnumValueA relies on. The path
// keeps the spelling of the first creation, while the map key beside it is folded.
struct RegKey {
  std::string path;
  std::vector<RegValue> values;
};

// Changes only A to Z, so bytes from 0x80 up stay as they are and the result is as long as the
// input. RegEnumKeyExA relies on equal lengths to cut the same range out of the folded and the
// original path.
std::string Fold(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Root handles are fixed numbers and not pointers, so callers test for them here before they treat
// a handle as an HKEY__.
const char* RootName(HKEY key) {
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u: return "HKEY_CLASSES_ROOT";
    case 0x80000001u: return "HKEY_CURRENT_USER";
    case 0x80000002u: return "HKEY_LOCAL_MACHINE";
    case 0x80000003u: return "HKEY_USERS";
    default: return nullptr;
  }
}

bool IsRootPath(const std::string& folded) {
  return folded == "hkey_classes_root" || folded == "hkey_current_user" || folded == "hkey_local_machine" ||
         folded == "hkey_users";
}

// Writes a special byte as '%' and two hex digits: '%' itself becomes "%25". Text values need less
// escaping than names, since their line is split at the first '=' and the first ':' after it;
// "a=b" stays as it is in text but becomes "a%3Db" in a name.
std::string Escape(const std::string& s, bool isName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A blank counts as special at either end only; " a b " becomes "%20a b%20".
    bool edgeBlank = c == ' ' && (i == 0 || i + 1 == s.size());
    bool special = c < 0x20 || c == 0x7F || c == '%' || edgeBlank ||
                   (isName && (c == '=' || c == '[' || c == ']' || c == '@'));
    if (special) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes Escape. On false, `out` may hold the part decoded so far, so callers must drop it.
bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two hex digits after it: in "b%25" it stands at index 1 and index 3 is the last
    // byte, which just fits, while "b%2" is refused.
    if (i + 2 >= s.size() || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return false;
    out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
    i += 2;
  }
  return true;
}

bool FromHex(const std::string& s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    if (Hex(s[i]) < 0 || Hex(s[i + 1]) < 0) return false;
    out += static_cast<char>(Hex(s[i]) * 16 + Hex(s[i + 1]));
  }
  return true;
}

std::string ToHex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Little-endian number of `width` bytes <-> its big-endian hex digits.
std::string NumberText(const std::string& data) {
  // Reversing the bytes puts the highest first: 2A 00 00 80 becomes "8000002a".
  std::string be(data.rbegin(), data.rend());
  return ToHex(be);
}

// Picks the readable form only where ParseValue restores exactly the same type and bytes from it;
// anything else goes out as hex.
std::string FormatValue(const RegValue& v) {
  std::string name = v.name.empty() ? "@" : Escape(v.name, true);
  const std::string& d = v.data;
  // Text form needs exactly one zero byte, at the very end, because ParseValue appends one. A
  // REG_SZ without a terminator, or with a zero inside, is written as hex(1).
  bool textLike = (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !d.empty() && d.back() == '\0' &&
                  d.find('\0') == d.size() - 1;
  if (textLike)
    return name + (v.type == REG_SZ ? "=sz:" : "=expand_sz:") + Escape(d.substr(0, d.size() - 1), false);
  // A REG_DWORD of any size but 4 falls through to hex(4), so odd sizes survive too.
  if (v.type == REG_DWORD && d.size() == 4) return name + "=dword:" + NumberText(d);
  if (v.type == REG_QWORD && d.size() == 8) return name + "=qword:" + NumberText(d);
  return name + "=hex(" + std::to_string(v.type) + "):" + ToHex(d);
}

bool ParseValue(const std::string& line, RegValue& v) {
  // The first '=' ends the name, as Escape writes one inside a name as "%3D".
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string rawName = line.substr(0, eq);
  // A bare "@" is the default value. A value really named "@" is written "%40", so the two can't
  // be confused.
  if (rawName == "@") {
    v.name.clear();
  } else if (!Unescape(rawName, v.name) || v.name.empty()) {
    return false;
  }
  std::string rest = line.substr(eq + 1);
  // Only the first colon splits, so the payload may hold more: "sz:C:\x" gives tag "sz" and text
  // "C:\x".
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  std::string tag = rest.substr(0, colon), payload = rest.substr(colon + 1);
  if (tag == "sz" || tag == "expand_sz") {
    if (!Unescape(payload, v.data)) return false;
    v.data += '\0';
    v.type = tag == "sz" ? REG_SZ : REG_EXPAND_SZ;
    return true;
  }
  if (tag == "dword" || tag == "qword") {
    size_t width = tag == "dword" ? 4 : 8;
    std::string be;
    // The digit count must match the type exactly, 8 for dword and 16 for qword; "dword:2a" is
    // refused.
    if (payload.size() != 2 * width || !FromHex(payload, be)) return false;
    v.data.assign(be.rbegin(), be.rend());
    v.type = tag == "dword" ? REG_DWORD : REG_QWORD;
    return true;
  }
  // For "hex(3)", six characters long, the number is the 6 - 5 = 1 character from position 4, "3".
  // The length test rules out an empty "hex()".
  if (tag.size() > 5 && tag.compare(0, 4, "hex(") == 0 && tag.back() == ')') {
    char* end = nullptr;
    std::string number = tag.substr(4, tag.size() - 5);
    unsigned long type = std::strtoul(number.c_str(), &end, 10);
    // `end` must have reached the terminator, so "hex(3x)" is refused.
    if (number.empty() || *end != '\0' || type > 0xFFFFFFFFul) return false;
    if (!FromHex(payload, v.data)) return false;
    v.type = static_cast<DWORD>(type);
    return true;
  }
  return false;
}

// Lock order is `lock` first, then `handleLock` inside it; RegCloseKey takes `handleLock` alone.
// Taking them the other way round could deadlock.
class Registry {
 public:
  // Readers share `lock` while the registry lives in memory only; with a
  // backing file every call takes it alone, since it may reload the file.
  std::shared_mutex lock;
  // Holds only keys that have their own section. The sorted order puts everything below a key in
  // one run starting at its path plus a backslash, which Exists, RegDeleteKeyA and RegEnumKeyExA
  // use to find subkeys.
  std::map<std::string, RegKey> keys;  // folded path -> key
  std::string file;
  // Says whether `file` is set. It is atomic because Reading looks at it before it holds any lock.
  std::atomic<bool> fileBacked{false};
  // Time and size of the file as last loaded or saved; Refresh compares them with the file on
  // disk.
  std::filesystem::file_time_type stamp{};
  uintmax_t stampSize = 0;
  std::mutex handleLock;  // guards `handles` alone
  std::set<HKEY__*> handles;

  Registry() {
    const char* env = std::getenv("QEL_REGISTRY");
    if (env != nullptr && *env != '\0') {
      file = env;
      fileBacked = true;
      Load();
    }
  }

  // Reloads when another writer changed the file since we last saw it.
  void Refresh() {
    if (file.empty()) return;
    std::error_code ec;
    auto t = std::filesystem::last_write_time(file, ec);
    // If the file can't be examined, for example because it is gone, the keys already loaded stay
    // in use.
    if (ec) return;
    auto size = std::filesystem::file_size(file, ec);
    // The size is compared as well, since two writes close together can carry the same time.
    if (ec || (t == stamp && size == stampSize)) return;
    Load();
  }

  bool Load() {
    keys.clear();
    std::FILE* f = std::fopen(file.c_str(), "rb");
    // A file that doesn't exist counts as a successfully loaded empty registry; one that exists
    // but can't be opened is a failure.
    if (f == nullptr) return !std::filesystem::exists(file);
    std::string all;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, got);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    RegKey* current = nullptr;
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // A last line without a newline is still parsed, and then ends the loop.
      pos = nl == std::string::npos ? all.size() : nl + 1;
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        std::string path;
        // Cleared before the header is decoded, so the values under a malformed header are dropped
        // and don't land in the section before it.
        current = nullptr;
        if (!Unescape(line.substr(1, line.size() - 2), path) || path.empty()) continue;
        RegKey& k = keys[Fold(path)];
        // A section that appears twice is merged into one key, and the first spelling of its path
        // stays.
        if (k.path.empty()) k.path = path;
        current = &k;
        continue;
      }
      RegValue v;
      if (current != nullptr && ParseValue(line, v)) {
        bool replaced = false;
        // A repeated name replaces the earlier value in place, so the last line wins but the
        // position is that of the first.
        for (RegValue& old : current->values)
          if (Fold(old.name) == Fold(v.name)) old = v, replaced = true;
        if (!replaced) current->values.push_back(v);
      }
    }
    Stamp();
    return ok;
  }

  void Stamp() {
    std::error_code ec;
    stamp = std::filesystem::last_write_time(file, ec);
    stampSize = ec ? 0 : std::filesystem::file_size(file, ec);
  }

  LSTATUS Save() {
    if (file.empty()) return ERROR_SUCCESS;
    std::string text;
    for (const auto& [folded, k] : keys) {
      text += "[" + Escape(k.path, true) + "]\r\n";
      for (const RegValue& v : k.values) text += FormatValue(v) + "\r\n";
      text += "\r\n";
    }
    std::random_device rd;
    // The random suffix keeps two writers from sharing a temporary file. It lies beside the
    // target, so the rename stays within one directory.
    std::string temp = file + ".tmp" + std::to_string(rd()) + std::to_string(rd());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return ERROR_WRITE_FAULT;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out what is still buffered and can fail on a full disk, so its result counts.
    // It stands before `ok` so that the file is closed even after a failed fwrite.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
      std::remove(temp.c_str());
      return ERROR_WRITE_FAULT;
    }
    // Records our own write; otherwise the next Refresh would take it for another writer's change
    // and reload.
    Stamp();
    return ERROR_SUCCESS;
  }

  // A key also exists when something lies below it: with only "...\a\b\c" stored, "...\a\b"
  // exists. The backslash in the prefix keeps "...\ab" from counting as a child of "...\a".
  bool Exists(const std::string& folded) const {
    if (IsRootPath(folded) || keys.count(folded)) return true;
    auto it = keys.lower_bound(folded + "\\");
    return it != keys.end() && it->first.compare(0, folded.size() + 1, folded + "\\") == 0;
  }

  // Full path of `sub` below `key`; false for an invalid handle.
  bool Resolve(HKEY key, LPCSTR sub, std::string& path, REGSAM* access = nullptr) {
    if (const char* root = RootName(key)) {
      path = root;
      if (access) *access = KEY_ALL_ACCESS;
    } else {
      std::lock_guard<std::mutex> guard(handleLock);
      // The pointer is looked up before it is followed, so a closed or unknown handle is refused
      // without touching its memory.
      if (!handles.count(key)) return false;
      path = key->path;  // a handle's path and access never change
      if (access) *access = key->access;
    }
    std::string s = sub ? sub : "";
    size_t i = 0;
    // Empty parts are skipped, so "\A\\B\" adds just "\A\B", and a null or empty `sub` gives the
    // key itself.
    while (i < s.size()) {
      size_t j = s.find('\\', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) path += "\\" + s.substr(i, j - i);
      i = j + 1;
    }
    return true;
  }

  // Null with ERROR_SUCCESS means the key exists merely as a parent and has no values; callers
  // must check `status` as well as the pointer.
  RegKey* Find(HKEY key, REGSAM need, LSTATUS& status) {
    std::string path;
    REGSAM access = 0;
    if (!Resolve(key, nullptr, path, &access)) {
      status = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    if ((access & need) != need) {
      status = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    const std::string folded = Fold(path);
    RegKey* found = nullptr;
    auto it = keys.find(folded);
    if (it != keys.end()) {
      found = &it->second;
    } else if (need == KEY_SET_VALUE && Exists(folded)) {  // an implicit parent becomes explicit
      found = &keys[folded];
      found->path = path;
    }
    status = (found != nullptr || Exists(folded)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    return found;
  }

  // The set owns the handle until RegCloseKey removes and deletes it.
  HKEY NewHandle(const std::string& path, REGSAM access) {
    HKEY h = new HKEY__{path, access};
    std::lock_guard<std::mutex> guard(handleLock);
    handles.insert(h);
    return h;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: handles may outlive static destruction
  return *registry;
}

// Runs `op` with the registry locked for reading.
template <typename Op>
LSTATUS Reading(Op op) {
  Registry& r = TheRegistry();
  // With a file even a read may replace the whole map, so it needs the lock exclusively.
  if (r.fileBacked.load()) {
    std::unique_lock<std::shared_mutex> guard(r.lock);
    r.Refresh();
    return op(r);
  }
  std::shared_lock<std::shared_mutex> guard(r.lock);
  return op(r);
}

// Runs `op` with the registry locked for writing.
template <typename Op>
LSTATUS Writing(Op op) {
  Registry& r = TheRegistry();
  std::unique_lock<std::shared_mutex> guard(r.lock);
  // Save writes out every key, so changes by another writer must be loaded first or they would be
  // overwritten.
  r.Refresh();
  return op(r);
}

// Accepts a null key, so Find's result can be passed straight in. The pointer returned points into
// the vector and holds only under the lock and until values are added or removed.
const RegValue* FindValue(const RegKey* k, LPCSTR name) {
  if (k == nullptr) return nullptr;
  std::string folded = Fold(name ? name : "");
  for (const RegValue& v : k->values)
    if (Fold(v.name) == folded) return &v;
  return nullptr;
}

LSTATUS CopyOut(const std::string& data, LPBYTE out, LPDWORD size) {
  if (size == nullptr) return out == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  // The capacity is read before `*size` is overwritten with the size needed, which the caller gets
  // even on ERROR_MORE_DATA.
  DWORD have = *size;
  *size = static_cast<DWORD>(data.size());
  if (out == nullptr) return ERROR_SUCCESS;
  if (have < data.size()) return ERROR_MORE_DATA;
  std::memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (out == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  // Needs room for the terminating zero: "Num" takes 4 bytes. On failure `*size` keeps the
  // caller's number, unlike in CopyOut.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

BOOL RegUseBackingFile(LPCSTR path) {
  Registry& r = TheRegistry();
  std::unique_lock<std::shared_mutex> guard(r.lock);
  r.file = path ? path : "";
  r.fileBacked = !r.file.empty();
  // Nothing carries over from the previous file or from memory, even when the load that follows
  // fails.
  r.keys.clear();
  r.stamp = {};
  r.stampSize = 0;
  if (r.file.empty()) return TRUE;
  return r.Load() ? TRUE : FALSE;
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Reading([&](Registry& r) -> LSTATUS {
    std::string path;
    if (!r.Resolve(key, subKey, path)) return ERROR_INVALID_HANDLE;
    if (!r.Exists(Fold(path))) return ERROR_FILE_NOT_FOUND;
    *result = r.NewHandle(path, access);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*, PHKEY result,
                        LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return Writing([&](Registry& r) -> LSTATUS {
    std::string path;
    if (!r.Resolve(key, subKey, path)) return ERROR_INVALID_HANDLE;
    std::string folded = Fold(path);
    bool existed = r.keys.count(folded) != 0 || IsRootPath(folded);
    if (!existed) {
      r.keys[folded].path = path;
      LSTATUS saved = r.Save();
      if (saved != ERROR_SUCCESS) {
        // Takes the new key out again, so that memory doesn't show a key the file lacks.
        r.keys.erase(folded);
        return saved;
      }
    }
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = r.NewHandle(path, access);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  if (RootName(key)) return ERROR_SUCCESS;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.handleLock);
  // erase finds nothing for a handle already closed, which prevents a second delete.
  if (r.handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  return Writing([&](Registry& r) -> LSTATUS {
    std::string path;
    if (!r.Resolve(key, subKey, path)) return ERROR_INVALID_HANDLE;
    std::string folded = Fold(path);
    if (IsRootPath(folded)) return ERROR_ACCESS_DENIED;
    if (!r.Exists(folded)) return ERROR_FILE_NOT_FOUND;
    auto child = r.keys.lower_bound(folded + "\\");
    if (child != r.keys.end() && child->first.compare(0, folded.size() + 1, folded + "\\") == 0)
      return ERROR_KEY_HAS_CHILDREN;
    auto it = r.keys.find(folded);
    if (it == r.keys.end()) return ERROR_SUCCESS;
    RegKey old = it->second;
    r.keys.erase(it);
    LSTATUS saved = r.Save();
    if (saved != ERROR_SUCCESS) r.keys[folded] = old;
    return saved;
  });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return Reading([&](Registry& r) -> LSTATUS {
    LSTATUS status;
    const RegValue* v = FindValue(r.Find(key, KEY_QUERY_VALUE, status), name);
    // `status` is set by Find in the line above, so it must be tested before a null `v` is read as
    // a missing value.
    if (status != ERROR_SUCCESS) return status;
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    return CopyOut(v->data, data, size);
  });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  return Writing([&](Registry& r) -> LSTATUS {
    LSTATUS status;
    RegKey* k = r.Find(key, KEY_SET_VALUE, status);
    if (k == nullptr) return status;
    // Copy of all values, put back if the save fails, whether the change was a replacement or an
    // addition.
    std::vector<RegValue> before = k->values;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    RegValue* v = const_cast<RegValue*>(FindValue(k, name));
    if (v != nullptr) {
      v->type = type;
      v->data = bytes;
    } else {
      k->values.push_back(RegValue{name ? name : "", type, bytes});
    }
    LSTATUS saved = r.Save();
    if (saved != ERROR_SUCCESS) k->values = before;
    return saved;
  });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
  return Writing([&](Registry& r) -> LSTATUS {
    LSTATUS status;
    RegKey* k = r.Find(key, KEY_SET_VALUE, status);
    // Success without a key is a bare parent, which has no values to delete.
    if (k == nullptr) return status == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : status;
    std::string folded = Fold(name ? name : "");
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (Fold(it->name) != folded) continue;
      std::vector<RegValue> before = k->values;
      k->values.erase(it);
      LSTATUS saved = r.Save();
      if (saved != ERROR_SUCCESS) k->values = before;
      // The loop must end here, since the erase has made `it` invalid.
      return saved;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  return Reading([&](Registry& r) -> LSTATUS {
    LSTATUS status;
    const RegKey* k = r.Find(key, KEY_QUERY_VALUE, status);
    if (status != ERROR_SUCCESS) return status;
    if (k == nullptr || index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = k->values[index];
    // The name goes first: if it doesn't fit, type and data stay untouched.
    LSTATUS named = CopyName(v.name, name, nameSize);
    if (named != ERROR_SUCCESS) return named;
    if (type) *type = v.type;
    if (data != nullptr || dataSize != nullptr) return CopyOut(v.data, data, dataSize);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR, LPDWORD, void*) {
  return Reading([&](Registry& r) -> LSTATUS {
    std::string path;
    REGSAM access = 0;
    if (!r.Resolve(key, nullptr, path, &access)) return ERROR_INVALID_HANDLE;
    if ((access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    const std::string prefix = Fold(path) + "\\";
    std::map<std::string, std::string> children;  // folded -> as created
    for (auto it = r.keys.lower_bound(prefix);
         it != r.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      // For key "...\a" and stored path "...\a\b\c" the prefix ends after "\a\", the next
      // backslash follows "b", and the range between them is the child "b".
      size_t cut = it->first.find('\\', prefix.size());
      size_t len = (cut == std::string::npos ? it->first.size() : cut) - prefix.size();
      // emplace keeps the first entry, so a child with many keys below it counts once. Repeats
      // needn't be neighbours: "x y" sorts between "x" and "x\z", as a blank comes before a
      // backslash.
      children.emplace(it->first.substr(prefix.size(), len), it->second.path.substr(prefix.size(), len));
    }
    if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = children.begin();
    std::advance(it, index);
    return CopyName(it->second, name, nameSize);
  });
}
