// Code patterns of level-coded fields ("CODEPAT="): runs of one repeated
// character, one run per level, the run's length being that level's number
// of code characters; other characters separate runs.
#include <cstring>

#include "dbcore/field/fielddef.h"
#include "dbcore/storage/btree.h"

namespace {

struct Run {
  size_t start;
  size_t length;
  signed char ch;
};

bool IsLetterOrDigit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// The runs of letters or digits of `pattern`, at most `maxRuns` + 1 of them
// (so that one too many is seen). False when a run exceeds 256 characters.
bool ScanRuns(const char* pattern, Run* runs, int maxRuns, int& count) {
  count = 0;
  if (pattern == nullptr) return true;
  for (size_t i = 0; pattern[i] != '\0';) {
    if (!IsLetterOrDigit(pattern[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (pattern[end] == pattern[i]) ++end;
    if (end - i > static_cast<size_t>(CODEPAT_MAXRUNLEN)) return false;
    if (count <= maxRuns) runs[count] = {i, end - i, static_cast<signed char>(pattern[i])};
    if (++count > maxRuns) return true;
    i = end;
  }
  return true;
}

}  // namespace

int CFieldBase::FormatCodePat(char* pattern) {
  Run runs[CODEPAT_MAXRUNS + 1];
  int count = 0;
  if (!ScanRuns(pattern, runs, CODEPAT_MAXRUNS - 1, count)) return 0;
  if (count == 0 || count > CODEPAT_MAXRUNS - 1) return 0;
  char digits[CODEPAT_MAXRUNS];
  for (int r = 0; r < count; ++r) {
    int rank = 0;
    for (int o = 0; o < count; ++o)
      if (runs[o].ch < runs[r].ch || (runs[o].ch == runs[r].ch && o < r)) ++rank;
    digits[r] = static_cast<char>('1' + rank);
  }
  for (int r = 0; r < count; ++r) memset(pattern + runs[r].start, digits[r], runs[r].length);
  return 1;
}

int CFieldBase::CheckCodePat(const char* pattern) {
  Run runs[CODEPAT_MAXRUNS + 1];
  int count = 0;
  if (!ScanRuns(pattern, runs, BTREE_MAX_LEVELS, count)) return 0;
  return count >= 1 && count <= BTREE_MAX_LEVELS;
}

int CFieldBase::GetCodeLevelInfo(WORD& levels, WORD* lengths) const {
  levels = 0;
  const char* pattern = GetCodeIndexPat();
  if (pattern == nullptr) return 0;
  for (size_t i = 0; pattern[i] != '\0' && levels < CODEPAT_MAXRUNS;) {
    const char ch = pattern[i];
    if (ch < '0' || ch > '9') {
      ++i;
      continue;
    }
    if (ch == '0') return 0;
    size_t end = i;
    while (pattern[end] == ch) ++end;
    if (end - i > static_cast<size_t>(CODEPAT_MAXRUNLEN)) return 0;
    lengths[ch - '1'] = static_cast<WORD>(end - i);
    ++levels;
    i = end;
  }
  return levels > 0;
}

int CFieldBase::CodeIndexLevelCount() const {
  WORD levels = 0;
  WORD lengths[CODEPAT_MAXRUNS] = {};
  if (!GetCodeLevelInfo(levels, lengths)) return 0;
  return levels + ((m_rec.wIndexType & INDEXKIND_CODEUNIQUE) ? 0 : 1);
}
