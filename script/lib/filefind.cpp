// Module MFCFileFind: folder listings for pages through a search object with
// one entry read ahead, over the utility library's FileFinder. Paths are
// joined with '/' ('\' is accepted in patterns); names match case-sensitively;
// the attribute bits are derived from what the system knows of an entry.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <string>

#include "commlib/src/os/win32/FileFinder.h"
#include "script/engine/environment.h"
#include "script/engine/holder.h"
#include "script/lib/libmodules.h"

namespace {

enum : uint32_t {
  ATTR_READONLY = 1,
  ATTR_HIDDEN = 2,
  ATTR_SYSTEM = 4,
  ATTR_DIRECTORY = 16,
  ATTR_ARCHIVE = 32,
  ATTR_NORMAL = 128,
  ATTR_TEMPORARY = 256,
  ATTR_COMPRESSED = 2048,
};

// '*' any run, '?' any one character, bytes compared as they are.
bool Matches(const char* mask, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask == '?' || *mask == *name) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == '\0';
}

// Seconds since 1970 that a Date holds, -1 outside its range.
int32_t DateOf(int64_t seconds) {
  return seconds < 0 || seconds > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(seconds);
}

struct Entry {
  std::string name;
  uint32_t attributes = 0;
  int64_t size = 0;
  int32_t created = -1, accessed = -1, written = -1;
};

class ScriptFileFind {
 public:
  virtual ~ScriptFileFind() { Close(); }

  bool FindFile(const std::string& pattern) {
    Close();
    std::string p(pattern);
    for (char& ch : p)
      if (ch == '\\') ch = '/';
    size_t cut = p.rfind('/');
    m_root = cut == std::string::npos ? std::string() : p.substr(0, cut);
    m_mask = cut == std::string::npos ? p : p.substr(cut + 1);
    if (m_mask.empty()) return false;  // a folder with its separator names no entry
    m_searching = m_finder.FindFirst(p.c_str());
    m_hasNext = m_searching && Take();
    return m_hasNext;
  }

  bool FindNextFile() {
    if (!m_hasNext) return false;
    m_current = m_next;
    m_hasCurrent = true;
    m_hasNext = m_finder.FindNext() && Take();
    return m_hasNext;
  }

  void Close() {
    m_finder.Close();
    m_searching = m_hasNext = m_hasCurrent = false;
  }

  bool HasCurrent() const { return m_hasCurrent; }
  const Entry& Current() const { return m_current; }
  const std::string& Root() const { return m_root; }
  std::string Path() const {
    if (!m_hasCurrent) return std::string();
    return m_root + "/" + m_current.name;
  }

 private:
  // Fills the read-ahead entry from the finder's current one, moving on past
  // names that match only when letter case is ignored.
  bool Take() {
    for (;;) {
      std::string name = m_finder.GetFileName();
      if (m_mask == "*.*" || Matches(m_mask.c_str(), name.c_str())) {
        Describe(name, m_next);
        return true;
      }
      if (!m_finder.FindNext()) return false;
    }
  }

  void Describe(const std::string& name, Entry& entry) const {
    entry = Entry();
    entry.name = name;
    std::string path = m_root + "/" + name;
    struct statx sx;
    std::memset(&sx, 0, sizeof sx);
    bool known = statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 ||
                 statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                       STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;  // a dangling link
    bool dots = name == "." || name == "..";
    if (!dots && !name.empty() && name[0] == '.') entry.attributes |= ATTR_HIDDEN;
    if (known) {
      if (S_ISDIR(sx.stx_mode))
        entry.attributes |= ATTR_DIRECTORY;
      else
        entry.attributes |= ATTR_ARCHIVE;
      if ((sx.stx_mode & 0222) == 0) entry.attributes |= ATTR_READONLY;
      entry.size = static_cast<int64_t>(sx.stx_size);
      entry.accessed = DateOf(sx.stx_atime.tv_sec);
      entry.written = DateOf(sx.stx_mtime.tv_sec);
      // The birth time where the file system keeps one, else the last change.
      entry.created = DateOf((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec);
    }
    if (entry.attributes == 0) entry.attributes = ATTR_NORMAL;
  }

  FileFinder m_finder;
  std::string m_root;
  std::string m_mask;
  bool m_searching = false;
  bool m_hasNext = false;
  bool m_hasCurrent = false;
  Entry m_next;
  Entry m_current;
};

typedef CObjectHolderOf<ScriptFileFind> FileFindHolder;

ScriptValue Null() { return ScriptValue(); }
ScriptValue Int(int64_t n) { return ScriptValue(static_cast<int32_t>(n)); }

ScriptFileFind* FindOf(ArgumentList& args) {
  if (args.Count() < 1) return nullptr;
  auto* holder = dynamic_cast<FileFindHolder*>(args[0].GetHolder());
  return holder ? holder->Get() : nullptr;
}

#define FIND_FUNCTION(name)                                     \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) {    \
    ScriptFileFind* find = FindOf(args);                        \
    if (!find) return Null();

ScriptValue New(ArgumentList&, ScriptEnvironment*) {
  return ScriptValue(new FileFindHolder(new ScriptFileFind, true));
}
ScriptValue FindFile(ArgumentList& args, ScriptEnvironment* env) {
  ScriptFileFind* find = FindOf(args);
  if (!find) return Null();
  ScriptValue* pattern = args.Get(1);
  std::string text = pattern && !pattern->IsNull() ? pattern->ToString() : std::string();
  return Int(find->FindFile(ResolvePath(text, env)) ? 1 : 0);
}
FIND_FUNCTION(FindNextFile)
  return Int(find->FindNextFile() ? 1 : 0);
}
ScriptValue Close(ArgumentList& args, ScriptEnvironment*) {
  if (ScriptFileFind* find = FindOf(args)) find->Close();
  return Null();
}
FIND_FUNCTION(GetLength)
  return Int(find->HasCurrent() ? static_cast<int32_t>(static_cast<uint32_t>(find->Current().size)) : 0);
}
FIND_FUNCTION(GetFileName)
  return ScriptValue(find->HasCurrent() ? find->Current().name : std::string());
}
FIND_FUNCTION(GetFilePath)
  return ScriptValue(find->Path());
}
FIND_FUNCTION(GetFileTitle)
  if (!find->HasCurrent()) return ScriptValue(std::string());
  const std::string& name = find->Current().name;
  size_t dot = name.rfind('.');
  return ScriptValue(dot == std::string::npos ? name : name.substr(0, dot));
}
FIND_FUNCTION(GetFileURL)
  return ScriptValue(find->HasCurrent() ? "file://" + find->Path() : std::string());
}
FIND_FUNCTION(GetRoot)
  return ScriptValue(find->Root());
}
FIND_FUNCTION(GetCreationTime)
  return find->HasCurrent() ? ScriptValue::FromDate(find->Current().created) : Null();
}
FIND_FUNCTION(GetLastAccessTime)
  return find->HasCurrent() ? ScriptValue::FromDate(find->Current().accessed) : Null();
}
FIND_FUNCTION(GetLastWriteTime)
  return find->HasCurrent() ? ScriptValue::FromDate(find->Current().written) : Null();
}

bool HasAny(ScriptFileFind* find, uint32_t mask) {
  return find->HasCurrent() && (find->Current().attributes & mask) != 0;
}
ScriptValue MatchesMask(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 2) return Null();
  ScriptFileFind* find = FindOf(args);
  if (!find) return Null();
  return Int(HasAny(find, static_cast<uint32_t>(args[1].ToInteger())) ? 1 : 0);
}
FIND_FUNCTION(IsDots)
  return Int(find->HasCurrent() && (find->Current().attributes & ATTR_DIRECTORY) &&
                     (find->Current().name == "." || find->Current().name == "..")
                 ? 1
                 : 0);
}

#define MASK_FUNCTION(name, bit) \
  FIND_FUNCTION(name)            \
    return Int(HasAny(find, bit) ? 1 : 0); \
  }
MASK_FUNCTION(IsReadOnly, ATTR_READONLY)
MASK_FUNCTION(IsDirectory, ATTR_DIRECTORY)
MASK_FUNCTION(IsCompressed, ATTR_COMPRESSED)
MASK_FUNCTION(IsSystem, ATTR_SYSTEM)
MASK_FUNCTION(IsHidden, ATTR_HIDDEN)
MASK_FUNCTION(IsTemporary, ATTR_TEMPORARY)
MASK_FUNCTION(IsNormal, ATTR_NORMAL)
MASK_FUNCTION(IsArchived, ATTR_ARCHIVE)

}  // namespace

void RegisterMFCFileFind(ScriptEnvironment* env) {
  static const struct {
    const char* name;
    int32_t value;
  } constants[] = {
      {"FILE_ATTRIBUTE_ARCHIVE", 32},  {"FILE_ATTRIBUTE_COMPRESSED", 2048}, {"FILE_ATTRIBUTE_DIRECTORY", 16},
      {"FILE_ATTRIBUTE_NORMAL", 128},  {"FILE_ATTRIBUTE_HIDDEN", 2},        {"FILE_ATTRIBUTE_READONLY", 1},
      {"FILE_ATTRIBUTE_SYSTEM", 4},    {"FILE_ATTRIBUTE_TEMPORARY", 256},
  };
  for (const auto& c : constants) DefineVariable(c.name, ScriptValue(c.value), env, false);
  static const struct {
    const char* name;
    BuiltinFunction function;
  } functions[] = {
      {"FileFind.New", New},
      {"FileFind.FindFile", FindFile},
      {"FileFind.FindNextFile", FindNextFile},
      {"FileFind.Close", Close},
      {"FileFind.GetLength", GetLength},
      {"FileFind.GetFileName", GetFileName},
      {"FileFind.GetFilePath", GetFilePath},
      {"FileFind.GetFileTitle", GetFileTitle},
      {"FileFind.GetFileURL", GetFileURL},
      {"FileFind.GetRoot", GetRoot},
      {"FileFind.GetCreationTime", GetCreationTime},
      {"FileFind.GetLastAccessTime", GetLastAccessTime},
      {"FileFind.GetLastWriteTime", GetLastWriteTime},
      {"FileFind.MatchesMask", MatchesMask},
      {"FileFind.IsDots", IsDots},
      {"FileFind.IsReadOnly", IsReadOnly},
      {"FileFind.IsDirectory", IsDirectory},
      {"FileFind.IsCompressed", IsCompressed},
      {"FileFind.IsSystem", IsSystem},
      {"FileFind.IsHidden", IsHidden},
      {"FileFind.IsTemporary", IsTemporary},
      {"FileFind.IsNormal", IsNormal},
      {"FileFind.IsArchived", IsArchived},
  };
  for (const auto& f : functions) DefineFunction(f.name, f.function, env, false);
}
