// Result codes of the database operations and their fixed message texts
// (GBK). The numbers are also those of the database protocol and of the
// script constants, so they never change.
#pragma once

#include "platform/types.h"

enum DBERROR {
  DBERROR_NULL = 0,               // success
  DBERROR_FILENOTEXIST = 1,
  DBERROR_OPENFILE = 2,
  DBERROR_CREATEFILE = 3,
  DBERROR_READFILE = 4,
  DBERROR_WRITEFILE = 5,
  DBERROR_READONLY = 6,           // the driver cannot update, insert or delete
  DBERROR_FILETYPE = 7,
  DBERROR_FILE = 8,               // any other file or format error
  DBERROR_MEMORY = 9,
  DBERROR_NOFIELDS = 10,
  DBERROR_CONFLICTFIELDNAME = 11,
  DBERROR_FIELDNOTEXIST = 12,
  DBERROR_FIELDTYPE = 13,
  DBERROR_FIELDNAME = 14,
  DBERROR_FIELDWIDTH = 15,
  DBERROR_FIELDDECIMAL = 16,
  DBERROR_RDFIELDNULL = 17,
  DBERROR_RDFIELDREP = 18,
  DBERROR_MULTIVALUE = 19,
  DBERROR_CODE = 20,
  DBERROR_CONTENT = 21,
  DBERROR_RDFIELDMISS = 22,
  DBERROR_COMPRESS = 23,
  DBERROR_ENCRYPT = 24,
  DBERROR_RECNOTEXIST = 25,
  DBERROR_RECALREADYEXIST = 26,
  DBERROR_EOF = 27,               // the normal end of a walk over a base
  DBERROR_FIELDINDEX = 28,
  DBERROR_CODEINDEX = 29,
  DBERROR_LEVELINDEX = 30,
  DBERROR_TEXTINDEX = 31,
  DBERROR_INDEX = 32,
  DBERROR_MODIFYBYOTHER = 33,
  DBERROR_CONNECT = 34,
  DBERROR_VERSION = 35,
  DBERROR_NETWORK = 36,
  DBERROR_USER = 37,
  DBERROR_PASSWORD = 38,
  DBERROR_RIGHT = 39,
  DBERROR_ACCESSDENY = 40,        // opened read-only, or in use elsewhere
  DBERROR_EXPRESSION = 41,
  DBERROR_NORESULT = 42,
  DBERROR_NOTREADY = 43,
  DBERROR_NOTEXIST = 44,
  DBERROR_DSNNOTEXIST = 45,
  DBERROR_KEYNOTUNIQUE = 46,
  DBERROR_NEEDKEY = 47,
  DBERROR_INVALIDKEY = 48,
  DBERROR_ODBC = 49,
  DBERROR_CANCEL = 50,            // cancelled through the progress callback
  DBERROR_NOTSUPPORT = 51,        // not supported by this kind of base
  DBERROR_UNKNOWN = 52            // any other failure; see the base's last-error text
};

#define DBERROR_COUNT 53

// The standard text of each code, indexed by the code; GBK, zero-terminated.
extern const char* const _ErrorMsg[DBERROR_COUNT];

// Batch operations append the error texts of at most this many failed
// records to their own text, one per line, and only count the rest.
// Process-wide; 5 until changed.
extern DWORD ERRORMSG_MAX_COUNT;

// The standard text of `code` for 0 <= code <= 52; null for any other value.
const char* DBErrorByNo(int code);
