// The entry head of a term: where a word's postings and term entries are and
// how large they are, kept by every term table (word and token tables, value
// dictionaries, character table). Owns its two stored forms, the 29-byte
// head and the 21-byte short head.
#pragma once

#include "platform/types.h"

// DICT_ENTRYHEAD, 29 bytes (entries of the dictionaries, their working form):
//   off width  field
//     0  i32   postings bytes in the main postings file; 0 = none (stop words)
//     4  i32   largest posting block (value dictionaries: last document seen)
//     8  i32   bytes of the word's term entries in the second index file
//    12  u64   position of the word's newest term entry, 0 = none
//    20  i32   working: local number of the word in the current flush
//    24  i32   working: hits in the current flush; > 0 marks a touched word
//    28  i8    word-length hint for segmentation
//
// DICT_SHORTHEAD, 21 bytes (listings, lookups, character table records): the
// same values without the two working fields, in this order:
//     0  i32   postings bytes
//     4  i32   term-entry bytes
//     8  u64   newest term-entry position
//    16  i32   largest posting block
//    20  i8    word-length hint
//
// Word-length hint: on the entry of a word of two double-byte characters, the
// absolute value is the byte length of the longest dictionary word that
// begins with these two characters; positive when they are a word themselves.
#define DICT_HEAD_SIZE 29
#define DICT_SHORTHEAD_SIZE 21

struct DICT_SHORTHEAD;

// In memory the 64-bit field comes first, so that no padding is wasted on
// every node of a large term table; the stored order is Store's.
struct DICT_ENTRYHEAD {
  ULONGLONG newestEntry = 0;
  LONG postingBytes = 0;
  LONG largestBlock = 0;
  LONG termEntryBytes = 0;
  LONG localNo = 0;
  LONG flushHits = 0;
  signed char lengthHint = 0;

  void Store(BYTE out[DICT_HEAD_SIZE]) const;
  void Load(const BYTE in[DICT_HEAD_SIZE]);
  // The short form of this head.
  DICT_SHORTHEAD Short() const;
  // Takes the values of a short head; the working fields become 0.
  void SetFromShort(const DICT_SHORTHEAD& head);
  bool operator==(const DICT_ENTRYHEAD& other) const = default;
};

struct DICT_SHORTHEAD {
  LONG postingBytes = 0;
  LONG termEntryBytes = 0;
  ULONGLONG newestEntry = 0;
  LONG largestBlock = 0;
  signed char lengthHint = 0;

  void Store(BYTE out[DICT_SHORTHEAD_SIZE]) const;
  void Load(const BYTE in[DICT_SHORTHEAD_SIZE]);
  bool operator==(const DICT_SHORTHEAD& other) const = default;
};
