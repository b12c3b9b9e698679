// The web-server extension entry: the three exported entry points, the
// process-wide start-up and shut-down, and the handling of one request.
#pragma once

#include <string>

#include "platform/isapi.h"

class CGIWrap;

extern "C" {
// Fills the version record (6.0 and a description) and starts the engine. TRUE.
BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
// Serves one request: wraps the control block, runs the page named by
// PATH_TRANSLATED, sends the response. Always HSE_STATUS_SUCCESS.
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
// Stops the engine, whatever the flags. TRUE.
BOOL TerminateExtension(DWORD flags);
}

// Process-wide state made at start-up and read-only afterwards.
void StartEngine();
void StopEngine();
// Reads and runs the page of one request. Nothing escapes: an exception
// before the header went out gives status 500 and the message page.
void HandleRequest(CGIWrap* cgi);

// The ODBC environment of the process (null until start-up made one).
void* GetOdbcEnvironment();
