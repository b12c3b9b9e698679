// The records every layer of the full-text engine shares about one index: the
// names of its member files, the 128-byte information record at the start of
// ".inx", the 64-byte field item and the 36-byte segment row. Owns their
// stored forms (little-endian, unpadded), given beside each record below.
#pragma once

#include "platform/types.h"

// ---- member files ----------------------------------------------------------
// Each file of an index at folder F and name N is F + N + extension.
#define TEXTINDEX_EXT_INX ".inx"  // information record, then the postings
#define TEXTINDEX_EXT_IN2 ".in2"  // head, field table, stop words, term entries, segments
#define TEXTINDEX_EXT_DIC ".dic"  // character table (record byte 51)
#define TEXTINDEX_EXT_CDC ".cdc"  // word table (record byte 48 or 52)
#define TEXTINDEX_EXT_EDC ".edc"  // token table
#define TEXTINDEX_EXT_FDX ".fdx"  // per-field entries (record byte 59)
// Suffix added to an append index's name for its single-segment merge copy.
#define TEXTINDEX_MERGECOPY_SUFFIX "_t"

// Sizes below which a member file makes the index incomplete.
#define TEXTINDEX_MINSIZE_INX 128
#define TEXTINDEX_MINSIZE_IN2 64
#define TEXTINDEX_MINSIZE_DIC 64
#define TEXTINDEX_MINSIZE_CDC 30
#define TEXTINDEX_MINSIZE_EDC 30
#define TEXTINDEX_MINSIZE_FDX 64
#define TEXTINDEX_MINSIZE_FIELDDICT 38

// Extension of the per-field dictionary of field `fieldNo`: ".f" and the
// number as two lower-case hexadecimal digits ("%02x"). `out` holds at least
// 8 bytes; numbers above 0xff give their full hexadecimal form.
void FormFieldDictExt(DWORD fieldNo, char out[16]);

// ---- information record ----------------------------------------------------
//
// TEXT_INDEX_INFO, 128 bytes at offset 0 of ".inx":
//   off width  field
//     0  u32   version (5; any other value makes an opening fail)
//     4  u32   record-number bits of a document number in postings
//     8  u32   field-number bits of a field number in postings
//    12  u32   first document (0 until documents are written)
//    16  u32   last document (0: empty)
//    20  u32   segment count
//    24  u64   used length of ".inx" (128 when new)
//    32  u64   used length of ".in2" (64)
//    40  u64   used length of ".fdx" (64)
//    48  u8    dictionary words: a word table was built from word lists
//    49  u8    16-bit text (UCS-2)
//    50  u8    fold full-width                (flag bit 0x80)
//    51  u8    single ideographs, ".dic"      (flag bit 0x200)
//    52  u8    ideograph bigrams              (flag bit 0x800)
//    53  u8    continue after longest word    (flag bit 0x100)
//    54  u8    unmatched ideograph as a term  (flag bit 0x400)
//    55  u8    lower-case letter terms        (flag bit 0x8000)
//    56  u8    drop symbols                   (flag bit 0x20)
//    57  u8    join letter runs               (flag bit 0x40)
//    58  u8    one letter or digit per term   (flag bit 0x10)
//    59  u8    per-field files ".fdx" and ".f%02x"
//    60  u8    positional part
//    61  20    joining characters, NUL-terminated (at most 19 bytes)
//    81  u8    byte 81, carried along
//    82  46    reserved, carried along
#define TEXT_INDEX_VERSION 5
#define TEXT_INDEX_INFO_SIZE 128
#define TEXT_INDEX_JOINCHARS_SIZE 20
#define TEXT_INDEX_RESERVED_SIZE 46

// Flag-word bits of a base that become the option bytes of a new index.
#define TEXTFLAG_ONELETTER 0x10
#define TEXTFLAG_DROPSYMBOLS 0x20
#define TEXTFLAG_JOINLETTERS 0x40
#define TEXTFLAG_FOLDFULLWIDTH 0x80
#define TEXTFLAG_CONTINUELONGEST 0x100
#define TEXTFLAG_SINGLEIDEOGRAPH 0x200
#define TEXTFLAG_UNMATCHEDIDEOGRAPH 0x400
#define TEXTFLAG_BIGRAMS 0x800
#define TEXTFLAG_LOWERCASE 0x8000

struct TEXT_INDEX_INFO {
  DWORD version = TEXT_INDEX_VERSION;
  DWORD recNoBits = 0;
  DWORD fieldNoBits = 0;
  DWORD firstDoc = 0;
  DWORD lastDoc = 0;
  DWORD segmentCount = 0;
  ULONGLONG inxEnd = TEXTINDEX_MINSIZE_INX;
  ULONGLONG in2End = TEXTINDEX_MINSIZE_IN2;
  ULONGLONG fdxEnd = TEXTINDEX_MINSIZE_FDX;
  BYTE dictWords = 0;
  BYTE wideText = 0;
  BYTE foldFullWidth = 0;
  BYTE singleIdeographs = 0;
  BYTE ideographBigrams = 0;
  BYTE continueLongest = 0;
  BYTE unmatchedIdeograph = 0;
  BYTE lowerCase = 0;
  BYTE dropSymbols = 0;
  BYTE joinLetters = 0;
  BYTE oneLetterPerTerm = 0;
  BYTE perFieldFiles = 0;
  BYTE positional = 0;
  char joinChars[TEXT_INDEX_JOINCHARS_SIZE] = {};
  BYTE byte81 = 0;
  BYTE reserved[TEXT_INDEX_RESERVED_SIZE] = {};

  // Sets the option bytes 50..58 from a base's flag word.
  void SetOptionsFromFlags(DWORD dbFlag);
  // Stores the joining characters; false (field unchanged) when the text has
  // more than 19 bytes.
  bool SetJoinChars(const char* text);

  // Writes the 128-byte stored form.
  void Store(BYTE out[TEXT_INDEX_INFO_SIZE]) const;
  // Reads the stored form; the joining characters are kept terminated. The
  // version is taken as stored: the opener checks it.
  void Load(const BYTE in[TEXT_INDEX_INFO_SIZE]);
};

// ---- field item ------------------------------------------------------------
//
// TEXT_FIELD_ITEM, 64 bytes; the field table of ".in2" is an array of them:
//   off width  field
//     0  u32   field number of the base
//     4  u32   field width
//     8  u32   record-index flag: values indexed whole in ".fdx" and ".f" files
//    12  u32   position-index flag: text in the main index with positions
//    16  u32   multi-value flag
//    20  22    field name, NUL-terminated
//    42  22    value separator characters, NUL-terminated
#define TEXT_FIELD_ITEM_SIZE 64
#define TEXT_FIELD_NAME_SIZE 22

struct TEXT_FIELD_ITEM {
  DWORD fieldNo = 0;
  DWORD fieldWidth = 0;
  DWORD recIndex = 0;
  DWORD posIndex = 0;
  DWORD multiValue = 0;
  char name[TEXT_FIELD_NAME_SIZE] = {};
  char splitChars[TEXT_FIELD_NAME_SIZE] = {};

  // Store a text of at most 21 bytes; false (field unchanged) when longer.
  bool SetName(const char* text);
  bool SetSplitChars(const char* text);

  void Store(BYTE out[TEXT_FIELD_ITEM_SIZE]) const;
  // Reads the stored form; both texts are kept terminated.
  void Load(const BYTE in[TEXT_FIELD_ITEM_SIZE]);
};

// ---- segment row -----------------------------------------------------------
//
// TEXT_SEGMENT, 36 bytes; the segment table at the end of ".in2" is a u32
// count followed by these rows. A segment is what one flush of the document
// buffer wrote; [first, last] is the range of its document-set codes.
//   off width  field
//     0  u32   first document number
//     4  u32   last document number
//     8  u32   number of documents
//    12  u64   ".inx" position where the segment's postings begin
//    20  u64   ".in2" position where its term entries begin
//    28  u64   ".fdx" position where its field-value entries begin
#define TEXT_SEGMENT_SIZE 36

struct TEXT_SEGMENT {
  DWORD firstDoc = 0;
  DWORD lastDoc = 0;
  DWORD docCount = 0;
  ULONGLONG inxPos = 0;
  ULONGLONG in2Pos = 0;
  ULONGLONG fdxPos = 0;

  void Store(BYTE out[TEXT_SEGMENT_SIZE]) const;
  void Load(const BYTE in[TEXT_SEGMENT_SIZE]);
};

// ---- entry of an entry list ------------------------------------------------
//
// ENTRYINFO: one entry of a full-text entry list as the lists hand it out
// (in memory only): its text, zero-terminated (UCS-2 units on a wide index)
// and cut at a character boundary to fit, its documents and its hits.
#define ENTRYINFO_TEXT_SIZE 500

struct ENTRYINFO {
  char text[ENTRYINFO_TEXT_SIZE] = {};
  DWORD documents = 0;
  DWORD hits = 0;

  // Takes `bytes` bytes of text (UCS-2 units when `wide`), cut to the
  // longest whole characters that leave room for the terminator.
  void SetText(const void* text, size_t bytes, bool wide);
};

// The length of the longest start of a GBK text of `bytes` bytes that has at
// most `room` bytes and ends on a character boundary (a byte from 0x81 on
// leads a two-byte character).
size_t FitGbkText(const BYTE* text, size_t bytes, size_t room);
