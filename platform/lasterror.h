// The calling thread's last-error value, as the platform calls of this
// layer (threads, waits, modules, text conversion) report it, and the error
// numbers they use. Numbers are those of the original platform so that code
// and logs that print them keep their meaning.
#pragma once

#include "platform/types.h"

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NOT_OWNER 288u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

// The last error set on the calling thread; 0 before any was set. Every
// thread has its own value.
DWORD GetLastError();
// Sets the calling thread's last error.
void SetLastError(DWORD error);
