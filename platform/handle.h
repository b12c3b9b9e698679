// Waits on handles and their release: the calls shared by every kind of
// waitable handle of this layer (events and mutexes of sync.h, threads of
// thread.h). A handle is a process-wide number that is never reused, so a
// closed or made-up handle is refused (ERROR_INVALID_HANDLE) instead of
// reaching another object.
#pragma once

#include "platform/types.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Accepted where the original takes security attributes; never read.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Waits until the object is signalled or `milliseconds` have passed
// (INFINITE: no limit; 0: test only). WAIT_OBJECT_0 when the wait succeeded
// (an auto-reset event is reset, a mutex is then owned by the caller),
// WAIT_TIMEOUT on time-out, WAIT_FAILED with the last error
// ERROR_INVALID_HANDLE for a handle that is not open.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for `count` handles (1 to MAXIMUM_WAIT_OBJECTS). With `waitAll` the
// wait succeeds only at a moment when every object is signalled, and then
// takes all of them at once (WAIT_OBJECT_0); otherwise the first signalled
// object in array order is taken and WAIT_OBJECT_0 + its index returned.
// WAIT_TIMEOUT on time-out; WAIT_FAILED with ERROR_INVALID_PARAMETER for a
// bad count or a handle named twice, ERROR_INVALID_HANDLE for a handle that
// is not open.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Closes the handle. The object lives on while a wait on it runs or, for a
// thread, while the thread runs. FALSE (ERROR_INVALID_HANDLE) when the handle
// is not open.
BOOL CloseHandle(HANDLE handle);
