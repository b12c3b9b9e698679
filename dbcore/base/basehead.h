// The base header: the 256 bytes that head the information file of every
// base keeping the system's own information (the data of the tag-1 block at
// offset 0, file offsets 2 to 257). This file owns the format; the base
// keeps the header decoded in BASE_HEAD and writes it field by field.
//
//   off  width  field                                         new header
//     0  u8     format version                                3
//     1  3      signature "NUV"                               "NUV"
//     4  u16    header size                                   256
//     6  u8     changing: 1 while the file holds changes that no   0
//               flush of the caches has closed yet (the base was
//               not flushed or closed after them)
//     7  5      reserved                                      0
//    12  u16    creation year  14 u8 month  15 u8 day         0 (set on first write)
//    16  u16    modification year 18 u8 month 19 u8 day       0
//    20  u32    length of the information file                0
//    24  u32    number of records                             0
//    28  u32    highest record number handed out              0
//    32  u32    maximum record length                         0
//    36  u32    block of the first field definition           0
//    40  u16    number of fields                              0
//    42  u16    reserved word (archive form)                  0
//    44  u16    reserved word (archive form)                  0
//    46  u16    size of the environment block                 0
//    48  u32    block of the environment block (tag 10)       0
//    52  u32    head of the external-number index             0
//    56  u32    head of the internal-number index             0
//    60  u32    head of the free-space index                  0
//    64  u32    head of the deleted-record index              0
//    68  u32    compression threshold (raised to 32 on read)  0
//    72  u32    flag word                                     0xB1E0
//    76  60     title, zero-terminated (at most 59 bytes)
//   136  9      password: 8 enciphered bytes and 0; first 0 = none
//   145  10xu16 field numbers of the primary key              0
//   165  u8     number of primary-key fields                  0
//   166  8      reserved                                      0
//   174  u8     record-number bits of full-text postings      20
//   175  u8     field-number bits of full-text postings       3
//   176  u16    start-index count                             1000
//   178  u32    full-text document buffer size                65536
//   182  u16    start-merge count                             100
//   184  u16    append runs since the last merge              0
//   186  u32    highest record number in the full-text index  0
//   190  u16    start-optimisation count                      10
//   192  u16    merges since the last optimisation            0
//   194  62     reserved                                      0
// All integers little-endian. Reserved bytes are carried through unchanged.
#pragma once

#include "dbcore/base/dberror.h"
#include "platform/types.h"

constexpr int BASEHEAD_SIZE = 256;
constexpr BYTE BASEHEAD_VERSION = 3;
constexpr int BASEHEAD_TITLELEN = 60;
constexpr int BASEHEAD_PASSLEN = 9;
constexpr int BASEHEAD_MAXKEYS = 10;
// Values below this are raised to it when a header is read.
constexpr DWORD BASEHEAD_MINCOMPRESS = 32;

// Flag word bits.
constexpr DWORD DBFLAG_LEVELINDEX = 0x1;
constexpr DWORD DBFLAG_CHECKPASS = 0x2;
constexpr DWORD DBFLAG_LEVELUNIQUE = 0x4;
constexpr DWORD DBFLAG_ORDERCHANGED = 0x8;
constexpr DWORD DBFLAG_TEXTSETTINGS = 0xFFF0;   // bits 0x10 to 0x8000, the full-text settings
constexpr DWORD DBFLAG_TEXT_AUTOAPPEND = 0x1000;
constexpr DWORD DBFLAG_TEXT_AUTOMERGE = 0x2000;
constexpr DWORD DBFLAG_TEXT_DIRECT = 0x4000;
constexpr DWORD DBFLAG_TEXT_AUTOOPT = 0x2000;  // optimisation follows the automatic merge
constexpr DWORD DBFLAG_TEXT_LOWERCASE = 0x8000;
constexpr DWORD DBFLAG_TEXTINDEX = 0x10000;
constexpr DWORD DBFLAG_TEXT_READ = 0x20000;
constexpr DWORD DBFLAG_TEXT_WRITE = 0x40000;
constexpr DWORD DBFLAG_APPEND_READ = 0x80000;
constexpr DWORD DBFLAG_APPEND_WRITE = 0x100000;
constexpr DWORD DBFLAG_MERGE_READ = 0x200000;
constexpr DWORD DBFLAG_MERGE_WRITE = 0x400000;
constexpr DWORD DBFLAG_RUNNING = 0x7E0000;      // the six "operation running" bits
constexpr DWORD DBFLAG_DEFAULT = 0xB1E0;

struct BASE_HEAD {
  BYTE cVersion;
  char szSign[3];
  WORD wHeadSize;
  BYTE cChanging;
  BYTE reserved5[5];
  WORD wCreateYear;
  BYTE cCreateMonth;
  BYTE cCreateDay;
  WORD wModifyYear;
  BYTE cModifyMonth;
  BYTE cModifyDay;
  DWORD dwFileLength;
  DWORD dwRecCount;
  DWORD dwMaxRecNo;
  DWORD dwMaxRecSize;
  DWORD dwFirstField;
  WORD wFieldCount;
  WORD wReserved1;
  WORD wReserved2;
  WORD wEnvSize;
  DWORD dwEnvAddress;
  DWORD dwExtNoIndex;
  DWORD dwIntNoIndex;
  DWORD dwSpaceIndex;
  DWORD dwDelIndex;
  DWORD dwMinCompress;
  DWORD dwFlag;
  char szTitle[BASEHEAD_TITLELEN];
  BYTE password[BASEHEAD_PASSLEN];
  WORD wKeyFields[BASEHEAD_MAXKEYS];
  BYTE cKeyCount;
  BYTE reserved8[8];
  BYTE cRecNoBit;
  BYTE cFieldNoBit;
  WORD wStartIndexCount;
  DWORD dwTextBufSize;
  WORD wStartMergeCount;
  WORD wAppendTimes;
  DWORD dwTextLastNo;
  WORD wStartOptCount;
  WORD wMergeTimes;
  BYTE reserved62[62];
  // Not stored: the definitions the file's field chain holds (the count as
  // read, or as the last save wrote the chain). wFieldCount follows the
  // definitions in memory; a header written outside a save carries this.
  WORD wStoredFields;

  // All zero, then the defaults of a new header (table above).
  void InitDefault();
  // The 256 stored bytes.
  void Encode(BYTE* out) const;
  // From 256 stored bytes; the title is forced to end inside its field.
  void Decode(const BYTE* in);
  // Today's local date into the creation / modification fields.
  void StampCreate();
  void StampModify();
};

// The header check, shared with the directory items: DBERROR_VERSION when
// the version byte is not 3; DBERROR_FILE when the size word is not 256 or
// the signature is not "NUV"; else DBERROR_NULL.
DBERROR CheckBaseHead(const BYTE* bytes);
