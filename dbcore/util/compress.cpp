// The LZARI coder of stored field values (compress.h has the coded form).
#include "dbcore/util/compress.h"

#include <cstdint>
#include <cstring>

#include "dbcore/util/memory.h"

// Packs a byte string by replacing repeats with references into a ring of recent bytes and coding
// the result arithmetically, and unpacks it again. Compress writes the plain length as a head,
// then RunCompress finds repeats through search trees and codes characters and positions; Expand
// reads the head and RunExpand rebuilds the bytes. Both directions must start from the same ring
// filling and models and update them in the same order, so a change to one needs its mirror in the
// other. All coding state lives in the object and is reset at the start of each run.
IMPLEMENT_DYNAMIC(CCompressException, CException)

namespace {

// The one instance the coder throws; it never changes.
CCompressException g_overflow;

// The index just past the ring nodes means "no node". Stores through an absent child land in this
// slot, so the link arrays must include it.
const int NIL = COMPRESS_RING;
// The quarter points of the coding interval, which spans 17 bits.
const DWORD Q1 = 0x8000, Q2 = 0x10000, Q3 = 0x18000, Q4 = 0x20000;
// Totals kept below Q1 leave each symbol a non-empty slice, as the interval is wider than Q1 after
// shifting. They also keep range * total within 32 bits: 0x20000 * 0x7FFF = 0xFFFE0000.
const WORD MAX_CUM = Q1 - 1;

// The static position model, the same for every coder: built once.
struct POSITION_MODEL {
  WORD cum[COMPRESS_RING + 1];
  POSITION_MODEL() {
    cum[COMPRESS_RING] = 0;
    // Near positions weigh more and so get shorter codes: position 0 has 10000 / 201 = 49,
    // position 99 has 10000 / 300 = 33.
    for (int i = COMPRESS_RING; i >= 1; i--) cum[i - 1] = (WORD)(cum[i] + 10000 / (i + 200));
  }
};

// The number of equal leading bytes of a and b, up to n, eight at a time.
int CommonPrefix(const BYTE* a, const BYTE* b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) {
      // Needs no bound: the two words differ, so a differing byte comes within these eight.
      for (; a[i] == b[i]; i++) {
      }
      return i;
    }
  }
  for (; i < n && a[i] == b[i]; i++) {
  }
  return i;
}

}  // namespace

CCompress::CCompress() {
  // Every member is plain data: the object starts zero-filled.
  memset(static_cast<void*>(this), 0, sizeof *this);
}

CCompress::~CCompress() {
  // The mode tells which buffer the object owns; the input belongs to the caller and is not freed
  // here.
  if (m_mode == 'd' && m_plain) Mem_Free(m_plain);
  if (m_mode == 'e' && m_coded) Mem_Free(m_coded);
}

// Ownership passes to the caller, and the destructor then finds nothing to free.
BYTE* CCompress::DetachCoded(DWORD* length) {
  BYTE* coded = m_coded;
  if (length) *length = m_codedLength;
  m_coded = nullptr;
  return coded;
}

BYTE* CCompress::DetachPlain(DWORD* length) {
  BYTE* plain = m_plain;
  if (length) *length = m_plainLength;
  m_plain = nullptr;
  return plain;
}

// ---- bits ------------------------------------------------------------------------

void CCompress::PutBit(int bit) {
  if (bit) m_bitBuffer |= m_bitMask;
  m_bitMask >>= 1;
  if (m_bitMask) return;
  // The buffer has room for the head and as many bytes as the plain value; code that needs more
  // ends the run here.
  if (m_codedPos >= m_codedCapacity) throw &g_overflow;
  m_coded[m_codedPos++] = (BYTE)m_bitBuffer;
  m_codedCount++;
  m_codedLength++;
  m_bitBuffer = 0;
  m_bitMask = 0x80;
}

int CCompress::GetBit() {
  m_bitMask >>= 1;
  if (m_bitMask == 0) {
    // Past the end of the input every byte reads as zero.
    m_bitBuffer = m_codedCount < m_codedLength ? m_codedIn[m_codedPos++] : 0;
    if (m_codedCount < m_codedLength) m_codedCount++;
    m_bitMask = 0x80;
  }
  return (m_bitBuffer & m_bitMask) != 0;
}

// ---- the models -------------------------------------------------------------------

void CCompress::StartModel() {
  m_symCum[COMPRESS_SYMBOLS] = 0;
  for (int sym = COMPRESS_SYMBOLS; sym >= 1; sym--) {
    const int c = sym - 1;
    m_charToSym[c] = (WORD)sym;
    m_symToChar[sym] = (WORD)c;
    m_symFreq[sym] = 1;
    m_symCum[sym - 1] = (WORD)(m_symCum[sym] + m_symFreq[sym]);
  }
  // No real symbol has frequency 0, so this entry stops the backward scan in UpdateModel.
  m_symFreq[0] = 0;
  static const POSITION_MODEL positions;
  memcpy(m_positionCum, positions.cum, sizeof m_positionCum);
}

void CCompress::UpdateModel(int sym) {
  if (m_symCum[0] >= MAX_CUM) {
    WORD c = 0;
    for (int i = COMPRESS_SYMBOLS; i > 0; i--) {
      m_symCum[i] = c;
      // Halving rounds up, so a frequency of 1 stays 1 and no symbol loses its slice; 5 becomes 3.
      // The descending order is kept.
      c = (WORD)(c + (m_symFreq[i] = (WORD)((m_symFreq[i] + 1) >> 1)));
    }
    m_symCum[0] = c;
  }
  // Symbols stay sorted by falling frequency. The character moves to the first symbol of equal
  // frequency before the increment: with 5, 3, 3, 3, raising the fourth swaps it with the second
  // and gives 5, 4, 3, 3.
  int i = sym;
  while (m_symFreq[i] == m_symFreq[i - 1]) i--;
  if (i < sym) {
    const WORD ci = m_symToChar[i], cs = m_symToChar[sym];
    m_symToChar[i] = cs;
    m_symToChar[sym] = ci;
    m_charToSym[ci] = (WORD)sym;
    m_charToSym[cs] = (WORD)i;
  }
  m_symFreq[i]++;
  while (--i >= 0) m_symCum[i]++;
}

// ---- the arithmetic coder ------------------------------------------------------------

void CCompress::Output(int bit) {
  PutBit(bit);
  // Bits held back are the opposite of the one that settles them: a 0 with two pending is written
  // as 0 1 1.
  for (; m_pending > 0; m_pending--) PutBit(!bit);
}

void CCompress::Narrow(DWORD upper, DWORD lower, DWORD total) {
  const DWORD range = m_high - m_low;
  // The upper end goes first because it needs the old m_low. From 0 to 131072, a slice of 10 to 20
  // out of 100 becomes 13107 to 26214.
  m_high = m_low + range * upper / total;
  m_low += range * lower / total;
}

// Writes the settled leading bits of the interval and widens it again.
void CCompress::ShiftOut() {
  for (;;) {
    if (m_high <= Q2) {
      Output(0);
    } else if (m_low >= Q2) {
      Output(1);
      m_low -= Q2;
      m_high -= Q2;
    } else if (m_low >= Q1 && m_high <= Q3) {
      // The interval straddles the middle, so the next bit is still open; it is only counted, and
      // Output writes it later.
      m_pending++;
      m_low -= Q1;
      m_high -= Q1;
    } else {
      break;
    }
    m_low += m_low;
    m_high += m_high;
  }
}

// Drops the settled leading bits of the interval, reading as many new ones.
void CCompress::ShiftIn() {
  for (;;) {
    if (m_low >= Q2) {
      m_value -= Q2;
      m_low -= Q2;
      m_high -= Q2;
    } else if (m_low >= Q1 && m_high <= Q3) {
      m_value -= Q1;
      m_low -= Q1;
      m_high -= Q1;
    } else if (m_high > Q2) {
      // An interval wholly in the lower half does not stop here: it is doubled with nothing
      // subtracted.
      break;
    }
    m_low += m_low;
    m_high += m_high;
    m_value = 2 * m_value + GetBit();
  }
}

void CCompress::EncodeChar(int c) {
  const int sym = m_charToSym[c];
  Narrow(m_symCum[sym - 1], m_symCum[sym], m_symCum[0]);
  ShiftOut();
  // Updated only after coding, as the decoder can update only once it knows the symbol.
  UpdateModel(sym);
}

void CCompress::EncodePosition(int position) {
  Narrow(m_positionCum[position], m_positionCum[position + 1], m_positionCum[0]);
  ShiftOut();
}

void CCompress::EncodeEnd() {
  // One more pending bit picks the second or third quarter, whichever lies wholly inside the
  // interval. The seven zero bits after it push out the last partly filled byte.
  m_pending++;
  Output(m_low < Q1 ? 0 : 1);
  for (int i = 0; i < 7; i++) PutBit(0);
}

int CCompress::DecodeChar() {
  const DWORD range = m_high - m_low;
  const DWORD target = ((m_value - m_low + 1) * m_symCum[0] - 1) / range;
  int i = 1, j = COMPRESS_SYMBOLS;
  // Cumulative counts fall as the index rises; the search finds the first one not above the
  // target, whose slice holds the coded value.
  while (i < j) {
    const int k = (i + j) / 2;
    if (m_symCum[k] > target)
      i = k + 1;
    else
      j = k;
  }
  const int sym = i;
  Narrow(m_symCum[sym - 1], m_symCum[sym], m_symCum[0]);
  ShiftIn();
  // Read before the update, which may give this symbol another character.
  const int c = m_symToChar[sym];
  UpdateModel(sym);
  return c;
}

int CCompress::DecodePosition() {
  const DWORD range = m_high - m_low;
  const DWORD target = ((m_value - m_low + 1) * m_positionCum[0] - 1) / range;
  int i = 1, j = COMPRESS_RING;
  while (i < j) {
    const int k = (i + j) / 2;
    if (m_positionCum[k] > target)
      i = k + 1;
    else
      j = k;
  }
  const int position = i - 1;
  Narrow(m_positionCum[position], m_positionCum[position + 1], m_positionCum[0]);
  ShiftIn();
  return position;
}

// ---- the search trees -------------------------------------------------------------------

void CCompress::InitTree() {
  // One root per first byte, using only its right link, since InsertNode starts with cmp = 1.
  for (int i = COMPRESS_RING + 1; i <= COMPRESS_RING + 256; i++) m_right[i] = NIL;
  for (int i = 0; i < COMPRESS_RING; i++) m_parent[i] = NIL;
}

// Files the string starting at r in the tree of its first byte and, on the way down, records the
// longest match and its distance for RunCompress.
void CCompress::InsertNode(int r) {
  const BYTE* key = &m_ring[r];
  int p = COMPRESS_RING + 1 + key[0];
  int cmp = 1;
  m_right[r] = m_left[r] = NIL;
  m_matchLength = 0;
  for (;;) {
    if (cmp >= 0) {
      if (m_right[p] == NIL) {
        m_right[p] = (short)r;
        m_parent[r] = (short)p;
        return;
      }
      p = m_right[p];
    } else {
      if (m_left[p] == NIL) {
        m_left[p] = (short)r;
        m_parent[r] = (short)p;
        return;
      }
      p = m_left[p];
    }
    const int i = 1 + CommonPrefix(key + 1, &m_ring[p + 1], COMPRESS_LONGEST - 1);
    cmp = i < COMPRESS_LONGEST ? key[i] - m_ring[p + i] : 0;
    if (i > COMPRESS_THRESHOLD) {
      // The mask handles wrapping and needs a ring size that is a power of two: in a ring of 16, r
      // = 2 and p = 14 are 4 apart.
      const short distance = (short)((r - p) & (COMPRESS_RING - 1));
      if (i > m_matchLength) {
        m_matchPosition = distance;
        if ((m_matchLength = (short)i) >= COMPRESS_LONGEST) break;
      } else if (i == m_matchLength && distance < m_matchPosition) {
        m_matchPosition = distance;
      }
    }
  }
  // A full match: r takes p's place and p leaves the tree.
  m_parent[r] = m_parent[p];
  m_left[r] = m_left[p];
  m_right[r] = m_right[p];
  m_parent[m_left[p]] = (short)r;
  m_parent[m_right[p]] = (short)r;
  if (m_right[m_parent[p]] == p)
    m_right[m_parent[p]] = (short)r;
  else
    m_left[m_parent[p]] = (short)r;
  m_parent[p] = NIL;
}

void CCompress::DeleteNode(int p) {
  // Slots never filed, or replaced after a full match, are not in a tree.
  if (m_parent[p] == NIL) return;
  int q;
  if (m_right[p] == NIL) {
    q = m_left[p];
  } else if (m_left[p] == NIL) {
    q = m_right[p];
  } else {
    // With two children, the largest node of the left subtree takes p's place, which keeps the
    // order; its own left child moves up first.
    q = m_left[p];
    if (m_right[q] != NIL) {
      do {
        q = m_right[q];
      } while (m_right[q] != NIL);
      m_right[m_parent[q]] = m_left[q];
      m_parent[m_left[q]] = m_parent[q];
      m_left[q] = m_left[p];
      m_parent[m_left[p]] = (short)q;
    }
    m_right[q] = m_right[p];
    m_parent[m_right[p]] = (short)q;
  }
  m_parent[q] = m_parent[p];
  if (m_right[m_parent[p]] == p)
    m_right[m_parent[p]] = (short)q;
  else
    m_left[m_parent[p]] = (short)q;
  m_parent[p] = NIL;
}

// ---- the two directions ------------------------------------------------------------------

BYTE* CCompress::Compress(const BYTE* data, DWORD length) {
  m_mode = 'e';
  m_input = data;
  m_plainLength = length;
  if (length == 0 || !data || length > 0xFFFFFFFFu - COMPRESS_HEAD) return nullptr;
  m_coded = static_cast<BYTE*>(Mem_Malloc((size_t)length + COMPRESS_HEAD));
  if (!m_coded) return nullptr;
  // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; i++) m_coded[i] = (BYTE)(length >> (8 * i));
  m_codedCapacity = length + COMPRESS_HEAD;
  m_codedPos = m_codedCount = m_codedLength = COMPRESS_HEAD;
  m_plainPos = 0;
  m_low = 0;
  m_high = Q4;
  m_value = 0;
  m_pending = 0;
  m_bitMask = 0x80;
  m_bitBuffer = 0;
  try {
    RunCompress();
  } catch (CCompressException*) {
    // Longer than the value itself: the caller keeps it plain. The partial
    // code stays with the object.
    return nullptr;
  }
  return m_coded;
}

void CCompress::RunCompress() {
  StartModel();
  InitTree();
  const int N = COMPRESS_RING, F = COMPRESS_LONGEST;
  // s is the slot to be overwritten next and r the start of the string being coded; s stays F
  // places ahead of r around the ring.
  int s = 0, r = N - F;
  memset(m_ring, ' ', (size_t)r);
  int len = 0;
  for (; len < F && m_plainPos < m_plainLength; len++) m_ring[r + len] = m_input[m_plainPos++];
  // Files the strings that begin in the blank filling, so leading blanks can match. r must come
  // last, because its match is the one coded first.
  for (int i = 1; i <= F; i++) InsertNode(r - i);
  InsertNode(r);
  do {
    // Bytes beyond the remaining input are stale and must not count as matched.
    if (m_matchLength > len) m_matchLength = (short)len;
    if (m_matchLength <= COMPRESS_THRESHOLD) {
      m_matchLength = 1;
      EncodeChar(m_ring[r]);
    } else {
      // Match lengths follow the 256 byte values: the shortest coded one, COMPRESS_THRESHOLD + 1,
      // becomes 256.
      EncodeChar(255 - COMPRESS_THRESHOLD + m_matchLength);
      EncodePosition(m_matchPosition - 1);
    }
    // Kept aside because each InsertNode below overwrites m_matchLength.
    const int last = m_matchLength;
    int i = 0;
    for (; i < last && m_plainPos < m_plainLength; i++) {
      const BYTE c = m_input[m_plainPos++];
      // The old string must leave its tree before its bytes change, as the order rests on them.
      DeleteNode(s);
      m_ring[s] = c;
      // The first F - 1 bytes are repeated behind the ring, so a comparison can run past its end
      // without wrapping.
      if (s < F - 1) m_ring[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      InsertNode(r);
    }
    while (i++ < last) {
      DeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      // The input is used up: the window shrinks by one each step, and nothing is filed once it is
      // empty.
      if (--len) InsertNode(r);
    }
  } while (len > 0);
  EncodeEnd();
}

BYTE* CCompress::Expand(const BYTE* data, DWORD length, DWORD limit) {
  m_mode = 'd';
  m_codedIn = data;
  if (!data || length < COMPRESS_HEAD) return nullptr;
  const DWORD plain = (DWORD)data[0] | (DWORD)data[1] << 8 | (DWORD)data[2] << 16 | (DWORD)data[3] << 24;
  // The length comes from the data, so it is checked against both limits before memory is
  // allocated.
  if (plain > limit || plain > COMPRESS_MAX_PLAIN) return nullptr;
  m_plainLength = plain;
  m_plain = static_cast<BYTE*>(Mem_Malloc((size_t)plain + 1));
  if (!m_plain) return nullptr;
  m_plain[plain] = 0;
  m_codedLength = m_codedCapacity = length;
  m_codedPos = m_codedCount = COMPRESS_HEAD;
  m_plainPos = 0;
  m_low = 0;
  m_high = Q4;
  m_value = 0;
  m_pending = 0;
  // An empty mask makes the first GetBit load a byte.
  m_bitMask = 0;
  m_bitBuffer = 0;
  if (plain > 0) RunExpand();
  return m_plain;
}

void CCompress::RunExpand() {
  const int N = COMPRESS_RING, F = COMPRESS_LONGEST;
  // Fills the 17-bit value that matches the interval's width.
  for (int i = 0; i < 15 + 2; i++) m_value = 2 * m_value + GetBit();
  StartModel();
  memset(m_ring, ' ', (size_t)(N - F));
  int r = N - F;
  // The code has no end symbol; the length from the head ends the loop.
  while (m_plainPos < m_plainLength) {
    const int c = DecodeChar();
    if (c < 256) {
      m_plain[m_plainPos++] = (BYTE)c;
      m_ring[r++] = (BYTE)c;
      r &= N - 1;
      continue;
    }
    const int from = (r - DecodePosition() - 1) & (N - 1);
    const int count = c - 255 + COMPRESS_THRESHOLD;
    // The second bound cuts a match at the plain length, so nothing is stored past the buffer.
    for (int k = 0; k < count && m_plainPos < m_plainLength; k++) {
      // Copied singly because source and target may overlap: at distance 1, a count of 5 repeats
      // the last byte five times.
      const BYTE b = m_ring[(from + k) & (N - 1)];
      m_plain[m_plainPos++] = b;
      m_ring[r++] = b;
      r &= N - 1;
    }
  }
}
