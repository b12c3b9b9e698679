// The ODBC headers of unixODBC under the platform's own scalar names: they
// would otherwise declare BOOL, DWORD and the rest themselves, differently.
// Every file of this layer includes the ODBC API through here.
#pragma once

#include "platform/types.h"

#ifndef ALREADY_HAVE_WINDOWS_TYPE
#define ALREADY_HAVE_WINDOWS_TYPE
#endif
#ifndef FAR
#define FAR
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef SQL_API
#define SQL_API
#endif

// What the ODBC headers take from windows.h beyond platform/types.h.
typedef void* HWND;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef signed char SCHAR;
typedef SCHAR SQLSCHAR;
typedef int32_t SDWORD;
typedef uint32_t UDWORD;
typedef int16_t SWORD;
typedef uint16_t UWORD;
typedef long SLONG;
typedef int16_t SSHORT;
typedef uint16_t USHORT;
typedef double SDOUBLE;
typedef double LDOUBLE;
typedef float SFLOAT;
typedef void* PTR;
typedef int16_t RETCODE;
typedef void* SQLHWND;

#include <sql.h>
#include <sqlext.h>
