// Stored forms of the index information record, field items and segment
// rows, written and read field by field.
#include "fulltext/index/indexrecords.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "fulltext/text/lebytes.h"

using namespace ftle;

namespace {

// Copies a zero-terminated text into a fixed field when it fits with its
// terminator; the rest of the field is zeroed.
bool SetFixedText(char* field, size_t size, const char* text) {
  // Turns the index records into fixed-size byte blocks and back; Store and Load of a type use the
  // same offsets and must change together. Numbers pass through the little-endian helpers and
  // texts are copied at full field width, so struct padding stays out of the files. A text that a
  // caller sets is refused when too long, while one loaded from a block is cut to stay terminated.
  // List entry text is shortened at a character boundary instead.
  size_t len = text ? strlen(text) : 0;
  // A length equal to the size is refused too, as the terminator needs a byte. The field keeps its
  // old text then.
  if (len >= size) return false;
  memset(field, 0, size);
  if (len) memcpy(field, text, len);
  return true;
}

void LoadFixedText(char* field, size_t size, const BYTE* in) {
  memcpy(field, in, size);
  // A stored text that fills the whole field loses its last byte here, so that later string calls
  // stop inside the field.
  field[size - 1] = 0;
}

}  // namespace

// Field 10 gives ".f0a". Even 8 hex digits need only 11 bytes with the terminator.
void FormFieldDictExt(DWORD fieldNo, char out[16]) { snprintf(out, 16, ".f%02x", (unsigned)fieldNo); }

// Sets every listed option to exactly 0 or 1, so a missing flag switches an earlier setting off.
// Members not named here, such as dictWords and wideText, keep their values.
void TEXT_INDEX_INFO::SetOptionsFromFlags(DWORD dbFlag) {
  foldFullWidth = (dbFlag & TEXTFLAG_FOLDFULLWIDTH) ? 1 : 0;
  singleIdeographs = (dbFlag & TEXTFLAG_SINGLEIDEOGRAPH) ? 1 : 0;
  ideographBigrams = (dbFlag & TEXTFLAG_BIGRAMS) ? 1 : 0;
  continueLongest = (dbFlag & TEXTFLAG_CONTINUELONGEST) ? 1 : 0;
  unmatchedIdeograph = (dbFlag & TEXTFLAG_UNMATCHEDIDEOGRAPH) ? 1 : 0;
  lowerCase = (dbFlag & TEXTFLAG_LOWERCASE) ? 1 : 0;
  dropSymbols = (dbFlag & TEXTFLAG_DROPSYMBOLS) ? 1 : 0;
  joinLetters = (dbFlag & TEXTFLAG_JOINLETTERS) ? 1 : 0;
  oneLetterPerTerm = (dbFlag & TEXTFLAG_ONELETTER) ? 1 : 0;
}

bool TEXT_INDEX_INFO::SetJoinChars(const char* text) {
  return SetFixedText(joinChars, sizeof joinChars, text);
}

void TEXT_INDEX_INFO::Store(BYTE out[TEXT_INDEX_INFO_SIZE]) const {
  PutU32(out + 0, version);
  PutU32(out + 4, recNoBits);
  PutU32(out + 8, fieldNoBits);
  PutU32(out + 12, firstDoc);
  PutU32(out + 16, lastDoc);
  PutU32(out + 20, segmentCount);
  PutU64(out + 24, inxEnd);
  PutU64(out + 32, in2End);
  PutU64(out + 40, fdxEnd);
  out[48] = dictWords;
  out[49] = wideText;
  out[50] = foldFullWidth;
  out[51] = singleIdeographs;
  out[52] = ideographBigrams;
  out[53] = continueLongest;
  out[54] = unmatchedIdeograph;
  out[55] = lowerCase;
  out[56] = dropSymbols;
  out[57] = joinLetters;
  out[58] = oneLetterPerTerm;
  out[59] = perFieldFiles;
  out[60] = positional;
  memcpy(out + 61, joinChars, TEXT_INDEX_JOINCHARS_SIZE);
  // This byte and the reserved ones are written back as loaded, so their contents survive a load
  // and store.
  out[81] = byte81;
  memcpy(out + 82, reserved, TEXT_INDEX_RESERVED_SIZE);
}

void TEXT_INDEX_INFO::Load(const BYTE in[TEXT_INDEX_INFO_SIZE]) {
  version = GetU32(in + 0);
  recNoBits = GetU32(in + 4);
  fieldNoBits = GetU32(in + 8);
  firstDoc = GetU32(in + 12);
  lastDoc = GetU32(in + 16);
  segmentCount = GetU32(in + 20);
  inxEnd = GetU64(in + 24);
  in2End = GetU64(in + 32);
  fdxEnd = GetU64(in + 40);
  dictWords = in[48];
  wideText = in[49];
  foldFullWidth = in[50];
  singleIdeographs = in[51];
  ideographBigrams = in[52];
  continueLongest = in[53];
  unmatchedIdeograph = in[54];
  lowerCase = in[55];
  dropSymbols = in[56];
  joinLetters = in[57];
  oneLetterPerTerm = in[58];
  perFieldFiles = in[59];
  positional = in[60];
  LoadFixedText(joinChars, TEXT_INDEX_JOINCHARS_SIZE, in + 61);
  byte81 = in[81];
  memcpy(reserved, in + 82, TEXT_INDEX_RESERVED_SIZE);
}

bool TEXT_FIELD_ITEM::SetName(const char* text) { return SetFixedText(name, sizeof name, text); }

bool TEXT_FIELD_ITEM::SetSplitChars(const char* text) { return SetFixedText(splitChars, sizeof splitChars, text); }

void TEXT_FIELD_ITEM::Store(BYTE out[TEXT_FIELD_ITEM_SIZE]) const {
  PutU32(out + 0, fieldNo);
  PutU32(out + 4, fieldWidth);
  PutU32(out + 8, recIndex);
  PutU32(out + 12, posIndex);
  PutU32(out + 16, multiValue);
  memcpy(out + 20, name, TEXT_FIELD_NAME_SIZE);
  memcpy(out + 42, splitChars, TEXT_FIELD_NAME_SIZE);
}

void TEXT_FIELD_ITEM::Load(const BYTE in[TEXT_FIELD_ITEM_SIZE]) {
  fieldNo = GetU32(in + 0);
  fieldWidth = GetU32(in + 4);
  recIndex = GetU32(in + 8);
  posIndex = GetU32(in + 12);
  multiValue = GetU32(in + 16);
  LoadFixedText(name, TEXT_FIELD_NAME_SIZE, in + 20);
  LoadFixedText(splitChars, TEXT_FIELD_NAME_SIZE, in + 42);
}

void TEXT_SEGMENT::Store(BYTE out[TEXT_SEGMENT_SIZE]) const {
  PutU32(out + 0, firstDoc);
  PutU32(out + 4, lastDoc);
  PutU32(out + 8, docCount);
  // The 64-bit positions begin at offset 12, which is not a multiple of 8, so the block cannot be
  // taken as a plain copy of the struct.
  PutU64(out + 12, inxPos);
  PutU64(out + 20, in2Pos);
  PutU64(out + 28, fdxPos);
}

void TEXT_SEGMENT::Load(const BYTE in[TEXT_SEGMENT_SIZE]) {
  firstDoc = GetU32(in + 0);
  lastDoc = GetU32(in + 4);
  docCount = GetU32(in + 8);
  inxPos = GetU64(in + 12);
  in2Pos = GetU64(in + 20);
  fdxPos = GetU64(in + 28);
}

// ---- entry of an entry list ------------------------------------------------

size_t FitGbkText(const BYTE* text, size_t bytes, size_t room) {
  size_t at = 0;
  while (at < bytes) {
    // A byte from 0x81 up takes the following byte with it; at the very end of the text it counts
    // as one.
    size_t width = (text[at] >= 0x81 && at + 1 < bytes) ? 2 : 1;
    // Stops before a character that would be split. For the bytes 41 B0 A1 and room 2, the letter
    // fits, the pair would end at 3, and the result is 1.
    if (at + width > room) break;
    at += width;
  }
  return at;
}

void ENTRYINFO::SetText(const void* source, size_t bytes, bool wide) {
  // Clearing the whole field supplies the terminator for the copy below and leaves an empty text
  // when the source is null.
  memset(text, 0, sizeof text);
  if (!source) return;
  size_t keep;
  // An odd byte count is rounded down, so 7 bytes keep 6.
  if (wide) {
    // Whole UCS-2 units, two zero bytes left for the terminator.
    keep = std::min(bytes, sizeof text - 2) & ~(size_t)1;
  } else {
    // Narrow text gives up one byte for the terminator, and a two-byte character that does not fit
    // is dropped whole.
    keep = FitGbkText(static_cast<const BYTE*>(source), bytes, sizeof text - 1);
  }
  memcpy(text, source, keep);
}
