// Only processes noted as started by the library are stopped by name.
#include "dbcore/util/procfunc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/testsupport.h"

extern char** environ;

namespace {

class ProcFuncTest : public qeltest::TempDirTest {
 protected:
  // Starts a copy of sleep under the given file name.
  pid_t Start(const std::string& name) {
    std::string exe = Path(name);
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    char arg0[] = "sleeper";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    usleep(100 * 1000);  // let exec finish so the image name is the copy's
    return pid;
  }
  // True when the child ended by a signal; reaps it.
  static bool EndedBySignal(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status);
      usleep(20 * 1000);
    }
    return false;
  }
  static bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  static void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

}  // namespace

TEST_F(ProcFuncTest, StopsNotedProcessesWhoseNameContainsTheText) {
  pid_t mine = Start("myexcel.exe");
  pid_t stranger = Start("otherexcel.exe");
  pid_t word = Start("WinWord.exe");
  RememberStartedProcess(static_cast<DWORD>(mine));
  RememberStartedProcess(static_cast<DWORD>(word));
  EXPECT_TRUE(KillSpecialProc("EXCEL.exe"));
  EXPECT_TRUE(EndedBySignal(mine));
  EXPECT_TRUE(Running(stranger));  // not noted: never touched
  EXPECT_TRUE(Running(word));
  EXPECT_TRUE(KillAllOleSubProc());
  EXPECT_TRUE(EndedBySignal(word));
  EXPECT_TRUE(Running(stranger));
  Stop(stranger);
}

TEST_F(ProcFuncTest, ForgottenOrEndedProcessesAreLeftAlone) {
  pid_t a = Start("acrobat.exe");
  RememberStartedProcess(static_cast<DWORD>(a));
  ForgetStartedProcess(static_cast<DWORD>(a));
  EXPECT_TRUE(KillSpecialProc("acrobat"));
  EXPECT_TRUE(Running(a));
  Stop(a);
  // Noted, then ended and reaped: its id is dropped without a signal.
  pid_t b = Start("powerpnt.exe");
  RememberStartedProcess(static_cast<DWORD>(b));
  Stop(b);
  EXPECT_TRUE(KillSpecialProc("powerpnt"));
}
