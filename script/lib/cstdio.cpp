// Module CStdIO: the C library's stream functions under their C names, over
// the process-wide handle table (a handle pages did not get from fopen,
// freopen or tmpfile acts as 0: Null, nothing touched).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "script/engine/environment.h"
#include "script/lib/clibhandles.h"
#include "script/lib/libmodules.h"

namespace {

// Gives pages the C stream functions, working on integer handles instead of FILE pointers. fopen
// and tmpfile put a new stream into clib's table and return its handle; the reading, writing and
// positioning functions look that handle up, call the C library on the FILE behind it and turn the
// outcome into a 32-bit number or a text. The table belongs to the whole process, so a handle
// stays good after the call that made it, until fclose, a failed freopen or CloseScriptFiles.
// tempnam and tmpnam stand apart: they only build names and open nothing.
ScriptValue Null() { return ScriptValue(); }
ScriptValue Int(int64_t n) { return ScriptValue(static_cast<int32_t>(n)); }

#define NEEDS(n) \
  if (args.Count() < (n)) return Null();

// Declares s in the calling function and may return from it, so it can stand only once in a body
// and not as the single statement of an if. The argument count is tested before args[at] is read.
#define STREAM(n, at)                                                        \
  NEEDS(n)                                                                   \
  std::shared_ptr<clib::Stream> s = clib::FindStream(args[at].ToInteger()); \
  if (!s || !s->file) return Null();

// The mode text for the system: r, w or a first; '+' and 'b' kept, 'x' kept
// for exclusive creation; Microsoft's 't', 'c' and 'n' dropped; never
// inherited by child programs. Empty when the text is no mode.
std::string StreamMode(const std::string& mode) {
  if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return std::string();
  std::string out(1, mode[0]);
  for (size_t i = 1; i < mode.size(); ++i) {
    char c = mode[i];
    // Each flag is taken once: "rbt" becomes "rbe", while "rw" and "r++" both end in the empty
    // text, because a second '+' falls through to the test below.
    if ((c == '+' || c == 'b' || c == 'x') && out.find(c) == std::string::npos) out += c;
    else if (c != 't' && c != 'c' && c != 'n') return std::string();
  }
  return out + "e";
}

ScriptValue FClose(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  int32_t handle = args[0].ToInteger();
  if (!clib::FindStream(handle)) return Null();
  return Int(clib::RemoveStream(handle));
}
ScriptValue FEof(ArgumentList& args, ScriptEnvironment*) {
  // feof promises only some nonzero number, so a fixed 16 is returned. The flag is set by a read
  // that ran into the end, not by standing at the end.
  STREAM(1, 0)
  return Int(std::feof(s->file) ? 16 : 0);
}
ScriptValue FError(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  return Int(std::ferror(s->file) ? 32 : 0);
}
ScriptValue FFlush(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  return Int(std::fflush(s->file) == 0 ? 0 : EOF);
}
ScriptValue FGetC(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  return Int(std::fgetc(s->file));
}
ScriptValue FGetPos(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  off_t at = ftello(s->file);
  if (at < 0) return Null();
  // Only the low 32 bits fit into a script number: a position of 3221225472 (3 GiB) comes back as
  // -1073741824.
  return Int(static_cast<int32_t>(static_cast<uint32_t>(at)));
}
ScriptValue FGetS(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  int32_t count = args[0].ToInteger();
  if (count <= 0) return Null();
  STREAM(2, 1)
  std::string buffer;
  try {
    // The sum is made in size_t, since count + 1 would overflow an int32_t at its largest value.
    buffer.assign(static_cast<size_t>(count) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return Null();
  }
  // fgets stores at most count - 1 bytes and a NUL, so a count of 1 reads nothing. End of file and
  // a read error both give an empty text, not Null.
  if (!std::fgets(buffer.data(), count, s->file)) return ScriptValue(std::string());
  // The length is measured up to the first NUL, so a line that contains a NUL byte is cut there;
  // fread keeps such bytes.
  buffer.resize(std::char_traits<char>::length(buffer.data()));
  return ScriptValue(std::move(buffer));
}
ScriptValue FOpen(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(2)
  std::string mode = StreamMode(args[1].ToString());
  // Mode and room are checked before the file is opened, because opening with "w" would already
  // have emptied a file for which no handle could be given.
  if (mode.empty() || !clib::HasRoom()) return Int(0);
  FILE* file = std::fopen(ResolvePath(args[0].ToString(), env).c_str(), mode.c_str());
  return Int(clib::AddStream(file));
}
ScriptValue FPutC(ArgumentList& args, ScriptEnvironment*) {
  // Only the low byte is written: 321 writes 65, and -1 writes 255.
  STREAM(2, 1)
  return Int(std::fputc(args[0].ToInteger() & 0xFF, s->file));
}
ScriptValue FRead(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  int32_t count = args[0].ToInteger();
  if (count <= 0) return Null();
  STREAM(2, 1)
  std::string buffer;
  try {
    buffer.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return Null();
  }
  // With an item size of 1, fread's result is a byte count, so the buffer shrinks to what was
  // really read and is empty at the end of the file.
  buffer.resize(std::fread(buffer.data(), 1, buffer.size(), s->file));
  return ScriptValue(std::move(buffer));
}
ScriptValue FReopen(ArgumentList& args, ScriptEnvironment* env) {
  NEEDS(3)
  int32_t handle = args[2].ToInteger();
  std::shared_ptr<clib::Stream> s = clib::FindStream(handle);
  if (!s || !s->file) return Null();
  std::string mode = StreamMode(args[1].ToString());
  // Checked before freopen is called, so a bad mode leaves the old stream open and its handle
  // usable.
  if (mode.empty()) return Int(0);
  FILE* file = std::freopen(ResolvePath(args[0].ToString(), env).c_str(), mode.c_str(), s->file);
  if (!file) {
    // The old file is closed whatever happens: the handle names nothing now.
    s->file = nullptr;
    // file is already null here, so nobody who still holds this Stream can reach the FILE that
    // freopen has closed.
    clib::RemoveStream(handle);
    return Int(0);
  }
  return Int(handle);
}
ScriptValue FSeek(ArgumentList& args, ScriptEnvironment*) {
  STREAM(3, 0)
  int origin = args[2].ToInteger();
  // The accepted range matches SEEK_SET (0), SEEK_CUR (1) and SEEK_END (2) as RegisterCStdIO
  // defines them for pages.
  if (origin < 0 || origin > 2) return Int(-1);
  return Int(fseeko(s->file, args[1].ToInteger(), origin) == 0 ? 0 : -1);
}
ScriptValue FSetPos(ArgumentList& args, ScriptEnvironment*) {
  STREAM(2, 0)
  off_t at = static_cast<int64_t>(args[1].ToInteger());  // sign-extended
  return Int(fseeko(s->file, at, SEEK_SET) == 0 ? 0 : -1);
}
ScriptValue FTell(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  off_t at = ftello(s->file);
  return Int(at < 0 ? -1 : at);
}
ScriptValue FWrite(ArgumentList& args, ScriptEnvironment*) {
  STREAM(2, 1)
  std::string scratch;
  // text may refer to scratch, so scratch has to live until the write is done.
  const std::string& text = args[0].TextForm(scratch);
  return Int(static_cast<int64_t>(std::fwrite(text.data(), 1, text.size(), s->file)));
}
ScriptValue Rewind(ArgumentList& args, ScriptEnvironment*) {
  STREAM(1, 0)
  std::rewind(s->file);
  return Null();
}

// A folder that exists, with a trailing '/'.
std::string TempFolder(const std::string& wanted) {
  struct stat st;
  // The first candidate that is an existing folder wins. getenv is tested for null because a
  // std::string must not be built from a null pointer.
  for (const std::string& folder : {wanted, std::string(getenv("TMPDIR") ? getenv("TMPDIR") : ""),
                                    std::string(P_tmpdir), std::string("/tmp")}) {
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    return folder.back() == '/' ? folder : folder + "/";
  }
  return std::string();
}

// A name in the folder that names nothing yet (names only: a page that
// wants the file to itself opens it with _O_EXCL).
std::string FreshName(const std::string& folder, const std::string& prefix) {
  if (folder.empty()) return std::string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string letters = clib::RandomNameCharacters(8);
    if (letters.empty()) return std::string();
    std::string name = folder + prefix + letters;
    struct stat st;
    // lstat does not follow links, so a dangling link counts as taken. Only ENOENT proves a name
    // free; after other errors, such as a denied access, the next name is tried.
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return std::string();
}

std::string OptionalText(ArgumentList& args, int i) {
  ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v->ToString() : std::string();
}

ScriptValue TempNam(ArgumentList& args, ScriptEnvironment*) {
  std::string prefix = OptionalText(args, 1);
  // When no folder or no free name is found the page gets an empty text here, whereas tmpnam gives
  // Null.
  return ScriptValue(FreshName(TempFolder(OptionalText(args, 0)), prefix.empty() ? "tmp" : prefix));
}
ScriptValue TmpFile(ArgumentList&, ScriptEnvironment*) {
  // Asked first, so that no temporary file is created when the table could not take it.
  if (!clib::HasRoom()) return Int(0);
  return Int(clib::AddStream(std::tmpfile()));
}
ScriptValue TmpNam(ArgumentList&, ScriptEnvironment*) {
  std::string name = FreshName(TempFolder(std::string()), "s");
  if (name.empty()) return Null();
  return ScriptValue(name);
}

}  // namespace

void RegisterCStdIO(ScriptEnvironment* env) {
  DefineVariable("EOF", ScriptValue(static_cast<int32_t>(-1)), env, false);
  DefineVariable("SEEK_CUR", ScriptValue(static_cast<int32_t>(1)), env, false);
  DefineVariable("SEEK_END", ScriptValue(static_cast<int32_t>(2)), env, false);
  DefineVariable("SEEK_SET", ScriptValue(static_cast<int32_t>(0)), env, false);
  static const struct {
    const char* name;
    BuiltinFunction function;
  } functions[] = {
      {"fclose", FClose}, {"feof", FEof},       {"ferror", FError},   {"fflush", FFlush},   {"fgetc", FGetC},
      {"fgetpos", FGetPos}, {"fgets", FGetS},   {"fopen", FOpen},     {"fputc", FPutC},     {"fread", FRead},
      {"freopen", FReopen}, {"fseek", FSeek},   {"fsetpos", FSetPos}, {"ftell", FTell},     {"fwrite", FWrite},
      {"rewind", Rewind}, {"tempnam", TempNam}, {"tmpfile", TmpFile}, {"tmpnam", TmpNam},
  };
  for (const auto& f : functions) DefineFunction(f.name, f.function, env, false);
}

void CloseScriptFiles() { clib::CloseAll(); }
