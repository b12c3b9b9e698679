// Modules CLLIO and CStdLib: the C library's descriptor functions, file and
// folder removal, renaming and copying under their C names, and exit. The
// Microsoft flag values pages use are translated to the system's; only
// descriptors pages opened are reachable (others give -1).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "commlib/src/os/win32/oslayer.h"
#include "script/engine/environment.h"
#include "script/lib/clibhandles.h"
#include "script/lib/libmodules.h"

namespace {

// Flag values as pages pass them; several mean something else to Linux, so they go through
// OpenFlags, OpenShared, Permission or Locking rather than straight into a system call.
// RegisterCLLIO repeats the numbers for the names pages see, and the two lists have to agree.
enum : int32_t {
  MS_O_WRONLY = 1,
  MS_O_RDWR = 2,
  MS_O_APPEND = 8,
  MS_O_RANDOM = 16,
  MS_O_SEQUENTIAL = 32,
  MS_O_TEMPORARY = 64,
  MS_O_NOINHERIT = 128,
  MS_O_CREAT = 256,
  MS_O_TRUNC = 512,
  MS_O_EXCL = 1024,
  MS_O_SHORT_LIVED = 4096,
  MS_O_TEXT = 16384,
  MS_O_BINARY = 32768,
  MS_SH_DENYRW = 16,
  MS_SH_DENYWR = 32,
  MS_SH_DENYRD = 48,
  MS_SH_DENYNO = 64,
  MS_S_IREAD = 256,
  MS_S_IWRITE = 128,
  MS_S_IEXEC = 64,
  MS_LK_UNLCK = 0,
  MS_LK_LOCK = 1,
  MS_LK_NBLCK = 2,
  MS_LK_RLCK = 3,
  MS_LK_NBRLCK = 4,
};

// The permission mask pages set with umask: applied to what pages create,
// never to the process (other requests and the server go on unaffected).
std::atomic<int32_t> g_pageMask{0};

ScriptValue Null() { return ScriptValue(); }
ScriptValue Int(int64_t n) { return ScriptValue(static_cast<int32_t>(n)); }

#define NEEDS(n) \
  if (args.Count() < (n)) return Null();

std::string PathArg(ArgumentList& args, int i, ScriptEnvironment* env) { return ResolvePath(args[i].ToString(), env); }

// _S_IREAD / _S_IWRITE / _S_IEXEC as permission bits for everyone (the
// creation mask narrows them as it does for any program).
mode_t Permission(int32_t ms) {
  mode_t mode = 0;
  if (ms & MS_S_IREAD) mode |= 0444;
  if (ms & MS_S_IWRITE) mode |= 0222;
  if (ms & MS_S_IEXEC) mode |= 0111;
  // 384, read and write together, becomes 0666; with a page mask of 0222 that leaves 0444. The
  // process's own umask is taken off later by the system when the file is created.
  mode_t mask = static_cast<mode_t>(g_pageMask.load());
  mode_t result = mode & ~mask;
  return result;
}

// Translates 770, that is 2 + 256 + 512, into O_RDWR and O_CREAT beside the fixed O_CLOEXEC. Bits
// without a counterpart here, such as _O_NOINHERIT, are dropped; the temporary and access-pattern
// bits are acted on in OpenShared.
int OpenFlags(int32_t ms) {
  int flags = O_CLOEXEC;  // never handed to the programs the engine starts
  switch (ms & 3) {
    case MS_O_WRONLY: flags |= O_WRONLY; break;
    case MS_O_RDWR: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  if (ms & MS_O_APPEND) flags |= O_APPEND;
  if (ms & MS_O_CREAT) flags |= O_CREAT;
  if (ms & MS_O_EXCL) flags |= O_EXCL;
  return flags;  // O_TRUNC is applied after the share lock (OpenShared)
}

// Opens with the share flags as advisory locks (as the platform's files do):
// denying others reading takes an exclusive lock, denying writers a shared
// one for a reader and an exclusive one for a writer. A truncation waits for
// the lock, so a refused open empties nothing.
int OpenShared(const std::string& path, int32_t msFlags, int32_t share, mode_t mode) {
  // Checked before opening, so a full table creates no file. AddDescriptor checks again, because
  // another request may take the last place in between.
  if (!clib::HasRoom()) return -1;
  int fd = ::open(path.c_str(), OpenFlags(msFlags), mode);
  if (fd < 0) return -1;
  // 0 stays for _SH_DENYNO and for Open and Creat, which pass share 0: no lock is taken.
  int lock = 0;
  switch (share) {
    case MS_SH_DENYRW:
    case MS_SH_DENYRD: lock = LOCK_EX; break;
    case MS_SH_DENYWR: lock = (msFlags & 3) == 0 ? LOCK_SH : LOCK_EX; break;
    default: break;
  }
  if (lock) {
    int rc;
    while ((rc = flock(fd, lock | LOCK_NB)) == -1 && errno == EINTR) {
    }
    // A conflict alone refuses the open; after another flock error the file is used without a
    // lock.
    if (rc == -1 && errno == EWOULDBLOCK) {
      ::close(fd);
      return -1;
    }
  }
  // Read-only descriptors are left out since ftruncate needs write access; _O_TRUNC with _O_RDONLY
  // thus empties nothing.
  if ((msFlags & MS_O_TRUNC) && (msFlags & 3) != 0 && ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  if (msFlags & MS_O_TEMPORARY) ::unlink(path.c_str());  // gone when the last descriptor closes
  if (msFlags & MS_O_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (msFlags & MS_O_RANDOM) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return clib::AddDescriptor(fd, (msFlags & MS_O_BINARY) != 0);
}

// Brings in d, a shared pointer held until the function returns: a close by another request then
// just takes the entry out of the table, and the descriptor stays open under the running call. Too
// few arguments give Null, an unknown number -1.
#define DESCRIPTOR(n)                                                 \
  NEEDS(n)                                                            \
  std::shared_ptr<clib::Descriptor> d = clib::FindDescriptor(args[0].ToInteger()); \
  if (!d) return Int(-1);

ScriptValue Close(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return Int(clib::RemoveDescriptor(args[0].ToInteger()));
}
ScriptValue Commit(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  return Int(fsync(d->fd) == 0 ? 0 : -1);
}
ScriptValue Creat(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  return Int(OpenShared(PathArg(args, 0, env), MS_O_WRONLY | MS_O_CREAT | MS_O_TRUNC, 0,
                        Permission(args[1].ToInteger())));
}
// The copy shares position and flock lock with the original but has its own table entry, so
// closing one leaves the other usable. A failed fcntl gives -1, which AddDescriptor passes back.
ScriptValue Dup(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  if (!clib::HasRoom()) return Int(-1);
  return Int(clib::AddDescriptor(fcntl(d->fd, F_DUPFD_CLOEXEC, 0), d->binary));
}
ScriptValue Dup2(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(2)
  std::shared_ptr<clib::Descriptor> target = clib::FindDescriptor(args[1].ToInteger());
  // Unlike the C function, the target number has to be a page's descriptor already; otherwise a
  // page could replace a file or socket of the server.
  if (!target) return Int(-1);
  // dup3 fails when both numbers are equal, so this case is answered first.
  if (target == d) return Int(0);
  // Closes the target's file and reuses its number in one step, so its table entry stays valid and
  // needs just the new mode.
  if (dup3(d->fd, target->fd, O_CLOEXEC) < 0) return Int(-1);
  target->binary = d->binary;
  return Int(0);
}
ScriptValue Eof(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  off_t at = lseek(d->fd, 0, SEEK_CUR);
  struct stat st;
  if (at < 0 || fstat(d->fd, &st) != 0) return Int(-1);
  // A position past the end counts as the end too: in a file of 8 bytes, 2 gives 0, while 8 and 12
  // give 1.
  return Int(at >= st.st_size ? 1 : 0);
}
ScriptValue LSeek(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(3)
  int origin = args[2].ToInteger();
  // Linux knows further origins above 2, which pages are not given.
  if (origin < 0 || origin > 2) return Int(-1);
  off_t at = lseek(d->fd, args[1].ToInteger(), origin);  // SEEK_SET, SEEK_CUR, SEEK_END are 0, 1, 2
  return Int(at < 0 ? -1 : at);
}
ScriptValue Open(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  mode_t mode = args.Count() >= 3 ? Permission(args[2].ToInteger()) : Permission(MS_S_IREAD | MS_S_IWRITE);
  return Int(OpenShared(PathArg(args, 0, env), args[1].ToInteger(), 0, mode));
}
// Failures give Null rather than -1, since the result is text; so NEEDS is used here and not
// DESCRIPTOR. An empty string means the end of the file.
ScriptValue Read(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  int32_t count = args[1].ToInteger();
  if (count <= 0) return Null();
  std::shared_ptr<clib::Descriptor> d = clib::FindDescriptor(args[0].ToInteger());
  if (!d) return Null();
  std::string buffer;
  // The page chooses the count, up to 2147483647, so the allocation may fail; the page gets Null
  // and the run goes on.
  try {
    buffer.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return Null();
  }
  ssize_t got;
  while ((got = ::read(d->fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
  }
  if (got < 0) return Null();
  buffer.resize(static_cast<size_t>(got));
  return ScriptValue(std::move(buffer));
}
ScriptValue SOpen(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(3)
  mode_t mode = args.Count() >= 4 ? Permission(args[3].ToInteger()) : Permission(MS_S_IREAD | MS_S_IWRITE);
  return Int(OpenShared(PathArg(args, 0, env), args[1].ToInteger(), args[2].ToInteger(), mode));
}
ScriptValue Tell(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  off_t at = lseek(d->fd, 0, SEEK_CUR);
  return Int(at < 0 ? -1 : at);
}
ScriptValue UMask(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  // Kept in the Microsoft bits: _S_IWRITE in the mask makes new files read-only.
  int32_t ms = args[0].ToInteger() & (MS_S_IREAD | MS_S_IWRITE | MS_S_IEXEC);
  // Stored as Linux permission bits so that Permission can apply it directly: 128 is kept as 0222.
  int32_t mask = 0;
  if (ms & MS_S_IREAD) mask |= 0444;
  if (ms & MS_S_IWRITE) mask |= 0222;
  if (ms & MS_S_IEXEC) mask |= 0111;
  // Swapped in one step, so requests setting the mask at the same time each get the value they
  // replaced.
  int32_t old = g_pageMask.exchange(mask);
  int32_t previous = 0;
  if (old & 0444) previous |= MS_S_IREAD;
  if (old & 0222) previous |= MS_S_IWRITE;
  if (old & 0111) previous |= MS_S_IEXEC;
  return Int(previous);
}
ScriptValue Write(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(2)
  std::string scratch;
  const std::string& text = args[1].TextForm(scratch);
  // write may take a part of the text, so the rest is offered again. After an error the count
  // written so far is returned, and -1 stands for nothing written; empty text gives 0 without a
  // system call.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(d->fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Int(done ? static_cast<int64_t>(done) : -1);
    done += static_cast<size_t>(n);
  }
  return Int(static_cast<int64_t>(done));
}
ScriptValue ChSize(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(2)
  int32_t size = args[1].ToInteger();
  if (size < 0) return Int(-1);
  return Int(ftruncate(d->fd, size) == 0 ? 0 : -1);
}
ScriptValue FileLength(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  struct stat st;
  if (fstat(d->fd, &st) != 0) return Int(-1);
  return Int(st.st_size);
}
ScriptValue IsATty(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(1)
  struct stat st;
  return Int(fstat(d->fd, &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0);
}
// Byte-range locks on the open file (not the process), so two requests
// holding their own descriptors exclude each other. _LK_LOCK and _LK_RLCK try
// for about ten seconds as the C library they come from does.
ScriptValue Locking(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(3)
  int32_t mode = args[1].ToInteger();
  int32_t count = args[2].ToInteger();
  // The range starts at the current position, so pages seek first; with position 4 and count 2 it
  // covers bytes 4 and 5.
  off_t at = lseek(d->fd, 0, SEEK_CUR);
  if (at < 0 || count < 0 || mode < MS_LK_UNLCK || mode > MS_LK_NBRLCK) return Int(-1);
  // Zeroed because F_OFD_SETLK requires l_pid to be 0.
  struct flock range = {};
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = count;  // 0 would mean "to the end and beyond"
  if (count == 0) return Int(0);
  // The four lock modes take the same write lock, which needs a descriptor open for writing; on a
  // read-only one fcntl fails and the page gets -1.
  range.l_type = mode == MS_LK_UNLCK ? F_UNLCK : F_WRLCK;
  // Ten tries with nine pauses of a second between them; the other modes try once.
  int attempts = (mode == MS_LK_LOCK || mode == MS_LK_RLCK) ? 10 : 1;
  for (int i = 0; i < attempts; ++i) {
    if (fcntl(d->fd, F_OFD_SETLK, &range) == 0) return Int(0);
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return Int(-1);
    if (i + 1 < attempts) sleep(1);
  }
  return Int(-1);
}
ScriptValue SetMode(ArgumentList& args, ScriptEnvironment*) {
  DESCRIPTOR(2)
  int32_t mode = args[1].ToInteger();
  if (mode != MS_O_TEXT && mode != MS_O_BINARY) return Int(-1);
  bool wasBinary = d->binary;
  d->binary = mode == MS_O_BINARY;
  return Int(wasBinary ? MS_O_BINARY : MS_O_TEXT);
}
ScriptValue Access(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  if (args[0].IsEmpty()) return Null();
  int32_t ms = args[1].ToInteger();
  int how = F_OK;
  if (ms & 2) how |= W_OK;
  if (ms & 4) how |= R_OK;
  return Int(access(PathArg(args, 0, env).c_str(), how) == 0 ? 0 : -1);
}
ScriptValue ChMod(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  std::string path = PathArg(args, 0, env);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Int(-1);
  // As on the system the flags come from: only writability changes.
  mode_t mode = st.st_mode & 07777;
  // Write permission goes to those who may read: 0440 becomes 0660. Without _S_IWRITE it is taken
  // from everyone, 0755 to 0555.
  if (args[1].ToInteger() & MS_S_IWRITE)
    mode |= (mode & 0444) >> 1;
  else
    mode &= ~static_cast<mode_t>(0222);
  return Int(chmod(path.c_str(), mode) == 0 ? 0 : -1);
}
ScriptValue MkTemp(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  std::string name = PathArg(args, 0, env);
  // 259 limits the resolved path, folder included, and not just the template.
  if (name.size() > 259 || name.size() < 6 || name.compare(name.size() - 6, 6, "XXXXXX") != 0) return Null();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string letters = clib::RandomNameCharacters(6);
    if (letters.empty()) return Null();
    name.replace(name.size() - 6, 6, letters);
    struct stat st;
    // ENOENT alone proves the name free; after other results new letters are drawn until the tries
    // run out.
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return ScriptValue(name);
  }
  return Null();
}
ScriptValue Remove(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  std::string path = PathArg(args, 0, env);
  struct stat st;
  // lstat looks at the link itself, so a link to a folder is removed and the folder is kept.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Int(-1);  // files only
  return Int(::unlink(path.c_str()) == 0 ? 0 : -1);
}
ScriptValue Rename(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  std::string from = PathArg(args, 0, env), to = PathArg(args, 1, env);
  ScriptValue* flag = args.Get(2);
  bool replace = flag && !flag->IsNull() && flag->ToInteger() != 0;
  if (replace) {
    struct stat st;
    if (stat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Int(1);  // replaces files, not folders
    return Int(::rename(from.c_str(), to.c_str()) == 0 ? 0 : 1);
  }
  // The system checks and renames in one step, so a file created at the target meanwhile is not
  // overwritten.
  return Int(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : 1);
}
ScriptValue Copy(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  std::string from = PathArg(args, 0, env), to = PathArg(args, 1, env);
  ScriptValue* flag = args.Get(2);
  bool overwrite = flag && !flag->IsNull() && flag->ToInteger() != 0;
  // OsCopyFile is told the opposite, whether to refuse an existing target. As in Rename, success
  // is 0 and failure 1, not -1.
  return Int(OsCopyFile(from.c_str(), to.c_str(), !overwrite) ? 0 : 1);
}
ScriptValue MkDir(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  return Int(::mkdir(PathArg(args, 0, env).c_str(), 0777) == 0 ? 0 : -1);
}
ScriptValue RmDir(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(1)
  return Int(::rmdir(PathArg(args, 0, env).c_str()) == 0 ? 0 : -1);
}

ScriptValue Exit(ArgumentList&, ScriptEnvironment* env) {
  // Sets a variable in this run's environment and returns normally; neither the process nor other
  // requests are ended.
  DefineVariable(JY_EXIT_FLAG, ScriptValue(static_cast<int32_t>(1)), env, false);
  return Null();
}

}  // namespace

void RegisterCLLIO(ScriptEnvironment* env) {
  // Pages get these names as variables. The _S_IF file type values are there for pages alone; no
  // function here reads them.
  static const struct {
    const char* name;
    int32_t value;
  } constants[] = {
      {"_O_RDONLY", 0},        {"_O_WRONLY", 1},      {"_O_RDWR", 2},       {"_O_APPEND", 8},
      {"_O_CREAT", 256},       {"_O_TRUNC", 512},     {"_O_EXCL", 1024},    {"_O_TEXT", 16384},
      {"_O_BINARY", 32768},    {"_O_NOINHERIT", 128}, {"_O_TEMPORARY", 64}, {"_O_SHORT_LIVED", 4096},
      {"_O_SEQUENTIAL", 32},   {"_O_RANDOM", 16},     {"_SH_DENYRW", 16},   {"_SH_DENYWR", 32},
      {"_SH_DENYRD", 48},      {"_SH_DENYNO", 64},    {"_S_IFMT", 61440},   {"_S_IFDIR", 16384},
      {"_S_IFCHR", 8192},      {"_S_IFIFO", 4096},    {"_S_IFREG", 32768},  {"_S_IREAD", 256},
      {"_S_IWRITE", 128},      {"_S_IEXEC", 64},      {"_LK_UNLCK", 0},     {"_LK_LOCK", 1},
      {"_LK_NBLCK", 2},        {"_LK_RLCK", 3},       {"_LK_NBRLCK", 4},
  };
  for (const auto& c : constants) DefineVariable(c.name, ScriptValue(c.value), env, false);
  static const struct {
    const char* name;
    BuiltinFunction function;
  } functions[] = {
      {"close", Close},   {"commit", Commit},       {"creat", Creat},     {"dup", Dup},         {"dup2", Dup2},
      {"_eof", Eof},      {"lseek", LSeek},         {"open", Open},       {"read", Read},       {"sopen", SOpen},
      {"tell", Tell},     {"umask", UMask},         {"_write", Write},    {"chsize", ChSize},   {"filelength", FileLength},
      {"isatty", IsATty}, {"locking", Locking},     {"setmode", SetMode}, {"_access", Access},  {"chmod", ChMod},
      {"mktemp", MkTemp}, {"remove", Remove},       {"rename", Rename},   {"unlink", Remove},   {"_copy", Copy},
      {"mkdir", MkDir},   {"rmdir", RmDir},
  };
  for (const auto& f : functions) DefineFunction(f.name, f.function, env, false);
}

void RegisterCStdLib(ScriptEnvironment* env) { DefineFunction("exit", Exit, env, false); }
