// Conversion programs as child processes, and the text they give.
#include "convert/common/toolrun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbcore/record/htmlfilter.h"
#include "dbcore/util/memory.h"
#include "platform/textconv.h"

// Runs a conversion program and turns what it prints into text. RunTool finds the program through
// ToolPath, sends its output to temporary files, polls until it ends or the deadline passes, and
// reads the result back with ReadWholeFile. HtmlToText, Utf8TextToGbk and WriteWholeFile are the
// later steps, in that order, for a program that prints HTML. The environment settings are read
// again on each run, so a change takes effect with the next document.
extern char** environ;

namespace qelconv {

namespace {

std::string ToolFolder() {
  const char* given = getenv("QEL_CONVERT_TOOLS");
  std::string folder = given && *given ? given : "/usr/bin";
  // The folder is never empty here, so back() is valid.
  if (folder.back() != '/') folder += '/';
  return folder;
}

int TimeLimitSeconds() {
  const char* given = getenv("QEL_CONVERT_TIMEOUT");
  long seconds = given ? strtol(given, nullptr, 10) : 0;
  // A value outside the range is not clamped: "0", "4000" and text without leading digits all give
  // 60, while "90s" gives 90.
  return seconds >= 1 && seconds <= 3600 ? (int)seconds : 60;
}

double Now() {
  struct timespec ts;
  // The monotonic clock keeps the deadline in place when the system time is set.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// A temporary file for the child's output, removed with this object.
struct OUTPUT_FILE {
  std::string path;
  int fd = -1;
  bool Make() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelconvXXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) return false;
    // Set only after success, so the destructor unlinks only a file made here.
    path = name.data();
    return true;
  }
  ~OUTPUT_FILE() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

}  // namespace

std::string ToolPath(const char* program) {
  // A name with a slash is refused, so the program cannot be taken from outside the tools folder.
  if (!program || !*program || strchr(program, '/')) return std::string();
  std::string path = ToolFolder() + program;
  struct stat st;
  // The regular-file test is needed because a directory can also pass the X_OK check.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return std::string();
  return path;
}

bool RunTool(const char* program, const std::vector<std::string>& args, std::string& output) {
  output.clear();
  std::string path = ToolPath(program);
  if (path.empty()) return false;
  // Files instead of pipes: the child can print any amount without blocking while the parent only
  // polls. Both are removed on every return below.
  OUTPUT_FILE out, errors;
  if (!out.Make() || !errors.Make()) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // A program that reads standard input meets its end at once instead of waiting for the parent's
  // input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errors.fd, 2);
  pid_t pid;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) return false;

  // Waits for this child only; past the limit it alone is ended.
  const double deadline = Now() + TimeLimitSeconds();
  int status = 0;
  bool ended = false;
  for (;;) {
    // With WNOHANG the result is 0 while the child runs, which leads on to the deadline check and
    // the pause.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
      break;
    }
    // Any other error means the exit status cannot be had; ended stays false and the run counts as
    // failed.
    if (done < 0 && errno != EINTR) break;
    if (Now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child must still be waited for, or it would remain as a zombie.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // WEXITSTATUS has meaning only after a normal exit, so a child ended by a signal is turned away
  // first.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // Opened anew by path to read from the start: out.fd shares its file position with the child,
  // which left it at the end of the output.
  if (!ReadWholeFile(out.path.c_str(), output)) return false;
  // Some programs report a document they cannot read only on standard
  // error and still exit with 0.
  struct stat st;
  // Messages beside real output are tolerated; only messages without output count as failure.
  if (output.empty() && fstat(errors.fd, &st) == 0 && st.st_size > 0) return false;
  return true;
}

std::string Utf8TextToGbk(const std::string& utf8) {
  std::string_view text(utf8);
  // The casts matter where char is signed, as 0xEF would then compare as a negative number.
  if (text.size() >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
      (unsigned char)text[2] == 0xBF)
    text.remove_prefix(3);
  return Utf8ToGbk(text);
}

namespace {

void AppendUtf8(std::string& out, unsigned long cp) {
  // Zero, surrogates and values past the Unicode range become U+FFFD, so the output stays valid
  // UTF-8. As an example of the branches below, U+4E2D takes three bytes: E4 B8 AD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// One pass, with decoded characters never scanned again: "&amp;lt;" gives "&lt;", not "<".
std::string DecodeReferences(const std::string& text) {
  static const struct {
    const char* name;
    unsigned long cp;
  } entities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t semi = text.find(';', i + 1);
    // A semicolon too far off cannot close a reference, so the "&" is plain text.
    if (semi == std::string::npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      const char* digits = name.c_str() + (hex ? 2 : 1);
      char* end = nullptr;
      // For "&#x;" strtoul is not called and end stays null, so the reference is left as it
      // stands. An overflowing number comes back as the largest value, which AppendUtf8 replaces.
      unsigned long cp = *digits ? strtoul(digits, &end, hex ? 16 : 10) : 0;
      // strtoul accepts a sign, which a reference may not have, hence the extra tests.
      if (end && *end == '\0' && *digits != '-' && *digits != '+') {
        // A no-break space indexes as a blank.
        AppendUtf8(out, cp == 0xA0 ? ' ' : cp);
        done = true;
      }
    } else {
      for (const auto& e : entities)
        if (name == e.name) {
          AppendUtf8(out, e.cp == 0xA0 ? ' ' : e.cp);
          done = true;
          break;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Only the "&" is copied, so a reference inside the rejected stretch is still found: in "a &
      // b &lt;" the second "&" is decoded.
      out += text[i++];
    }
  }
  return out;
}

std::string HtmlToText(const std::string& html) {
  if (html.empty() || html.size() > 0x7FFFFFFF) return std::string();
  CHtmlTextFilter filter;
  // Goes in as the size of the HTML and comes back as the size of the text.
  int length = (int)html.size();
  char* text = filter.Filter(html.data(), length, HTMLFILTER_MARKUP);
  if (!text) return std::string();
  std::string out(text, (size_t)length);
  Mem_Free(text);
  // Decoding comes after the markup is gone, so "&lt;b&gt;" survives as the visible text "<b>".
  return DecodeReferences(out);
}

bool ReadWholeFile(const char* path, std::string& bytes) {
  bytes.clear();
  FILE* in = path ? fopen(path, "rb") : nullptr;
  if (!in) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  // fread gives 0 both at the end and on an error. After an error, bytes may hold the part already
  // read.
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

bool WriteWholeFile(const char* path, const std::string& bytes) {
  FILE* out = path ? fopen(path, "wb") : nullptr;
  if (!out) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered data may reach the disk only at fclose, so its result counts too. It stands first so
  // that the file is closed even after a failed write.
  ok = fclose(out) == 0 && ok;
  if (!ok) remove(path);
  return ok;
}

}  // namespace qelconv
