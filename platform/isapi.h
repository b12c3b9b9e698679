// The web-server extension interface: the control block a host hands to an
// extension for one request, the version record, the status codes and the
// server-support requests the system uses, and the three entry points an
// extension library exports. In-memory only; nothing here is stored or sent.
#pragma once

#include "platform/types.h"

typedef LPVOID HCONN;

#define HSE_VERSION_MAJOR 6
#define HSE_VERSION_MINOR 0
#define HSE_MAKE_VERSION(major, minor) ((DWORD)(((DWORD)(major) << 16) | (WORD)(minor)))
#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_LOG_BUFFER_LEN 80

// What HttpExtensionProc answers.
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

// ServerSupportFunction requests.
// HSE_REQ_SEND_RESPONSE_HEADER: buffer = status text ("200", "302 Found"; null
//   means "200 OK"), size unused, dataType = (LPDWORD) the header lines, each
//   ended by CR LF, the block ended by an empty line.
#define HSE_REQ_SEND_RESPONSE_HEADER 3
// HSE_REQ_MAP_URL_TO_PATH: buffer holds the URL path on entry and the physical
//   path on return; *size is the buffer's size. When the result does not fit,
//   FALSE, *size = the size needed (zero included), buffer untouched.
#define HSE_REQ_MAP_URL_TO_PATH 1001

// TerminateExtension flags.
#define HSE_TERM_ADVISORY_UNLOAD 0x00000001
#define HSE_TERM_MUST_UNLOAD 0x00000002

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;  // major in the high 16 bits, minor in the low 16
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};
typedef HSE_VERSION_INFO* LPHSE_VERSION_INFO;

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;                           // the host's request handle, passed back in every callback
  DWORD dwHttpStatusCode;
  char lpszLogData[HSE_LOG_BUFFER_LEN];
  LPSTR lpszMethod;                       // "GET", "POST", ...
  LPSTR lpszQueryString;                  // raw text after the first '?' of the URL, undecoded
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;                     // length of the whole request body
  DWORD cbAvailable;                      // bytes of it already in lpbData
  LPBYTE lpbData;
  LPSTR lpszContentType;

  // Copies the zero-terminated value of a server variable into `buffer`
  // (`*size` bytes). Absent variable: FALSE. Too small a buffer: FALSE and
  // *size = the size needed, zero included.
  BOOL (*GetServerVariable)(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  // Sends *bytes bytes to the client; *bytes receives what was taken.
  BOOL (*WriteClient)(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  // Reads up to *size further body bytes; *size receives the count (0 at the end).
  BOOL (*ReadClient)(HCONN conn, LPVOID buffer, LPDWORD size);
  BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);
};
typedef EXTENSION_CONTROL_BLOCK* LPEXTENSION_CONTROL_BLOCK;

// The entry points an extension exports with C linkage under these names.
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* version);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* ecb);
typedef BOOL (*PFN_TERMINATEEXTENSION)(DWORD flags);
