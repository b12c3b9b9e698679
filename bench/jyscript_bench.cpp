// JYScript pages against PHP CLI scripts doing the same small programs
// (a counting loop, nested loops with arithmetic, string building, library
// calls, keyed entries in a map, an array, text search/replace/cut over 1 MB,
// Math.floor, DateAdd). Each page runs through the extension entry with an
// in-memory control block; each PHP script through `php -f`. Both outputs
// must agree. Each side is timed as the best of a few runs (the machine is
// shared); a second line per program gives PHP's time less the start-up of
// an empty script, so the ratio against PHP's own work shows as well.
// With --cpu (first argument) each side is timed by CPU time instead of the
// wall clock: the process CPU time of the page run, and the user and system
// time of the php process; on a loaded machine that is the steadier measure.
// The bench keeps itself, its page threads and the php processes on the
// processor it started on, so both sides run on the same one.
// Usage: jyscript_bench [--cpu] [folder of the .jy/.php pairs [program...]]
#include "bench/benchclock.h"
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "script/engine/extension.h"
#include "tools/cgi/testecb.h"

namespace {

bool g_cpu = false;

// <chrono> does not build with the GBK execution character set; the
// monotonic clock does the same job.
bool RunPage(const std::string& path, std::string& output, double& seconds) {
  CTestEcb ecb;
  ecb.m_vars["PATH_TRANSLATED"] = path;
  ecb.m_vars["SCRIPT_NAME"] = "/bench.jy";
  double start = g_cpu ? CpuNow() : Now();
  HttpExtensionProc(ecb.Block());
  seconds = (g_cpu ? CpuNow() : Now()) - start;
  output = ecb.m_written;
  return ecb.m_status == "200";
}

// php run directly (no shell), its user and system time from wait4.
bool RunPhpCpu(const std::string& path, std::string& output, double& seconds) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("php", "php", "-n", "-f", path.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  output.clear();
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunPhp(const std::string& path, std::string& output, double& seconds) {
  if (g_cpu) return RunPhpCpu(path, output, seconds);
  std::string command = "php -n -f '" + path + "'";
  double start = Now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t n;
  output.clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  seconds = Now() - start;
  return status == 0;
}

}  // namespace

constexpr int RUNS = 5;

// The page, the PHP script and the empty PHP script run in turns, RUNS
// times, each timed by its best run: a slower spell of a shared machine
// falls on all three alike instead of on one side. False when any run fails.
bool BestInTurns(const std::string& page, const std::string& php, const std::string& empty, std::string& pageOut,
                 std::string& phpOut, double& pageTime, double& phpTime, double& startTime) {
  pageTime = phpTime = startTime = 1e30;
  std::string emptyOut;
  for (int i = 0; i < RUNS; ++i) {
    double t = 0;
    if (!RunPage(page, pageOut, t)) return false;
    if (t < pageTime) pageTime = t;
    if (!RunPhp(php, phpOut, t)) return false;
    if (t < phpTime) phpTime = t;
    if (!RunPhp(empty, emptyOut, t)) return false;
    if (t < startTime) startTime = t;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--cpu") {
    g_cpu = true;
    --argc;
    ++argv;
  }
  std::string folder = argc > 1 ? argv[1] : std::string(QEL_SOURCE_DIR) + "/bench/jyscript";
  // One processor for everything: threads made later and child processes
  // keep it (a page thread or a php process put on a busier processor of a
  // shared machine would run up to twice as long).
  int processor = sched_getcpu();
  if (processor >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) processor = -1;
  }
  HSE_VERSION_INFO version;
  GetExtensionVersion(&version);
  std::string emptyOut;
  double probe = 0;
  if (!RunPhp(folder + "/empty.php", emptyOut, probe)) {
    std::printf("php does not run\n");
    return 1;
  }
  std::vector<std::string> programs = {"count", "nested", "strings", "library", "dict", "arrays", "textops", "floor", "dateadd", "fib"};
  if (argc > 2) programs.assign(argv + 2, argv + argc);
  char where[32] = "not pinned";
  if (processor >= 0) std::snprintf(where, sizeof where, "processor %d", processor);
  std::printf("%-10s %12s %12s %8s   (best of %d runs in turns%s, %s; PHP work: PHP's time less an empty script's)\n",
              "program", "JYScript s", "PHP s", "ratio", RUNS, g_cpu ? ", CPU time" : "", where);
  int failures = 0;
  for (const std::string& program : programs) {
    const char* name = program.c_str();
    std::string page = folder + "/" + name + ".jy", php = folder + "/" + name + ".php";
    std::string pageOut, phpOut;
    double pageTime = 0, phpTime = 0, phpStart = 0;
    if (!BestInTurns(page, php, folder + "/empty.php", pageOut, phpOut, pageTime, phpTime, phpStart)) {
      std::printf("%-10s failed to run\n", name);
      ++failures;
      continue;
    }
    // A page ends with the line break after its code block.
    while (!pageOut.empty() && (pageOut.back() == '\n' || pageOut.back() == '\r')) pageOut.pop_back();
    if (pageOut != phpOut) {
      std::printf("%-10s outputs differ: '%s' vs '%s'\n", name, pageOut.c_str(), phpOut.c_str());
      ++failures;
    }
    std::printf("%-10s %12.4f %12.4f %8.2f\n", name, pageTime, phpTime, pageTime / phpTime);
    double work = phpTime - phpStart;
    if (work > 0)
      std::printf("%-10s %12s %12.4f %8.2f\n", "  PHP work", "", work, pageTime / work);
    else
      std::printf("%-10s %12s %12.4f %8s\n", "  PHP work", "", work, "-");
  }
  TerminateExtension(0);
  return failures ? 1 : 0;
}
