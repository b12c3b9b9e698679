// qeldbserver: a host program of the database server. Starts theServer from
// the ini file given (or the one beside the program), waits for SIGINT or
// SIGTERM and stops it. The bound ports are printed once it runs, so a port
// of 0 in the ini can be found.
//
//   qeldbserver [server.ini]
#include <signal.h>

#include <cstdio>

#include "dbman/manager/usermanage.h"
#include "dbman/net/server.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: %s [server.ini]\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signal waits for sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int started = argc == 2 ? theServer.Start(argv[1]) : theServer.Start((HINSTANCE) nullptr);
  if (!started) {
    fprintf(stderr, "qeldbserver: the server did not start (ini %s)\n", (const char*)theServer.IniPath());
    return 1;
  }
  CServerDynaInfo info;
  theServer.GetServerInfo(SERVERPART_ALL, &info);
  printf("qeldbserver: file %u database %u administration %u\n", (unsigned)info.m_file.m_dwPort,
         (unsigned)info.m_db.m_dwPort, (unsigned)info.m_admin.m_dwPort);
  fflush(stdout);
  int received = 0;
  sigwait(&stop, &received);
  theServer.Terminate();
  printf("qeldbserver: stopped\n");
  return 0;
}
