// Term production of the text segmenter: NextTerm walks the runs of the bound
// text and turns each into terms (single ideographs, bigrams, dictionary
// words, full-width pieces, letter words, symbols), binding every term to its
// table: found or added when indexing, looked up when searching.
#include <cstdlib>
#include <cstring>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/text/charclass.h"

namespace {

enum {
  OPT_DICTWORDS = 0,
  OPT_FOLD = 2,
  OPT_SINGLE = 3,
  OPT_BIGRAMS = 4,
  OPT_CONTINUE = 5,
  OPT_UNMATCHED = 6,
  OPT_LOWER = 7,
  OPT_DROPSYMBOLS = 8,
  OPT_ONELETTER = 10
};

// Bytes of one ideograph, and of the two that a word-length hint is kept on.
const int CHAR_BYTES = 2;
const int PAIR_BYTES = 4;
// Indexing bigrams: a pair's first bucket starts loading this many lookups
// before its own (its node PREFETCH_NODE_LAG lookups later).
const int BIGRAM_AHEAD = 4;

}  // namespace

// ---- the walk --------------------------------------------------------------

bool CTextSegmenter::NextTerm(TEXT_TERM& term) {
  if (Pop(term)) return true;
  term.notFound = 0;
  bool produced = false;
  while (m_cursor < m_size && !produced && !term.notFound) {
    if (m_curRun >= m_runCount) {
      m_cursor = m_size;
      break;
    }
    const TEXT_RUN& run = m_runs[m_curRun];
    switch (run.charClass) {
      case CHARCLASS_IDEOGRAPH:
        produced = IdeographTerm(term, run);
        break;
      case CHARCLASS_FULLALNUM:
        produced = m_opt[OPT_ONELETTER] ? FullWidthCharacter(term) : FullWidthPiece(term, run);
        break;
      case CHARCLASS_FULLSYMBOL:
        produced = !m_opt[OPT_DROPSYMBOLS] && FullWidthSymbol(term);
        break;
      case CHARCLASS_ALNUM:
        produced = m_opt[OPT_ONELETTER] ? LetterCharacter(term) : LetterWord(term, run);
        break;
      default:
        produced = !m_opt[OPT_DROPSYMBOLS] && OtherCharacter(term, run);
        break;
    }
    if (produced && run.charClass != CHARCLASS_IDEOGRAPH) produced = BindToken(term);
    if (produced && m_cursor <= run.end) break;
    NextRun();
  }
  return produced;
}

void CTextSegmenter::NextRun() {
  m_runState = 0;
  m_curRun++;
  m_cursor = m_curRun < m_runCount ? m_runs[m_curRun].start : m_size;
}

bool CTextSegmenter::IdeographTerm(TEXT_TERM& term, const TEXT_RUN& run) {
  if (!m_charTable && !m_wordTable) {
    m_cursor = run.end + 1;  // no table takes these characters
    return false;
  }
  if (!m_indexing) {
    if (m_opt[OPT_DICTWORDS]) return MatchWord(term, run);
    if (m_opt[OPT_BIGRAMS]) return Bigram(term, run);
    return SingleCharacter(term, run);
  }
  // Indexing: single characters or bigrams first, then the dictionary words
  // of the run in a second pass from its start.
  if (m_runState == 0) {
    bool first = false;
    if (m_opt[OPT_SINGLE])
      first = SingleCharacter(term, run);
    else if (m_opt[OPT_BIGRAMS])
      first = Bigram(term, run);
    if (m_opt[OPT_DICTWORDS] && (!first || m_cursor > run.end)) {
      m_cursor = run.start;
      m_runState = 1;
    }
    if (first) return true;
  }
  return m_runState == 1 && AllWords(term, run);
}

// ---- building a term -------------------------------------------------------

void CTextSegmenter::SetTerm(TEXT_TERM& term, LONG pos, int len, DWORD kind) const {
  if (len > TEXT_TERM_MAXLEN) len = TEXT_TERM_MAXLEN;
  memcpy(term.text, m_text + pos, (size_t)len);
  term.text[len] = term.text[len + 1] = 0;
  term.length = (DWORD)len;
  term.position = (DWORD)pos;
  term.kind = kind;
  term.entryHead = nullptr;
  term.shortHead = DICT_SHORTHEAD();
}

// Terms move with the used part of their text only.
static void CopyTerm(TEXT_TERM& to, const TEXT_TERM& from) {
  memcpy(to.text, from.text, from.length + 2);
  to.position = from.position;
  to.kind = from.kind;
  to.notFound = from.notFound;
  to.entryHead = from.entryHead;
  to.shortHead = from.shortHead;
  to.length = from.length;
}

bool CTextSegmenter::Push(const TEXT_TERM& term) {
  if (m_pendingCount >= SEGMENTER_PENDING_MAX) return false;
  CopyTerm(m_pending[m_pendingCount++], term);
  return true;
}

bool CTextSegmenter::Pop(TEXT_TERM& term) {
  if (m_pendingCount == 0) return false;
  CopyTerm(term, m_pending[--m_pendingCount]);
  return true;
}

void CTextSegmenter::FoldAndLower(TEXT_TERM& term, bool fold) {
  if (fold && m_opt[OPT_FOLD]) {
    if (m_wide) {
      FoldFullWidthW(reinterpret_cast<WCHAR*>(term.text), (int)term.length / 2);
    } else {
      term.length = (DWORD)FoldFullWidth(reinterpret_cast<char*>(term.text), (int)term.length);
      term.text[term.length] = term.text[term.length + 1] = 0;
    }
    term.kind = TERMKIND_ALNUM;
  }
  if (m_opt[OPT_LOWER]) {
    if (m_wide)
      LowerTextW(reinterpret_cast<WCHAR*>(term.text), (int)term.length / 2);
    else
      LowerText(reinterpret_cast<char*>(term.text), (int)term.length);
  }
}

// Terms of classes 1 to 4 and 7 go to the token table. False when indexing
// and the term cannot be entered.
bool CTextSegmenter::BindToken(TEXT_TERM& term) {
  if (m_indexing) {
    term.entryHead = m_tokenTable ? m_tokenTable->Add(term.text) : nullptr;
    return term.entryHead != nullptr;
  }
  if (!m_tokenTable || !m_tokenTable->GetHead(term.text, term.shortHead)) term.notFound = 1;
  return true;
}

// Searching: the term's record in the character table.
bool CTextSegmenter::LookUpCharacter(TEXT_TERM& term) {
  if (!m_charTable || !m_charTable->ReadSlot(term.text, term.shortHead)) {
    term.notFound = 1;
    return false;
  }
  return true;
}

// Searching: the term's short head in the word table.
bool CTextSegmenter::LookUpWord(TEXT_TERM& term) {
  if (!m_wordTable || !m_wordTable->GetHead(term.text, term.shortHead)) {
    term.notFound = 1;
    return false;
  }
  return true;
}

// ---- ideograph runs --------------------------------------------------------

bool CTextSegmenter::SingleCharacter(TEXT_TERM& term, const TEXT_RUN& run) {
  while (m_cursor <= run.end) {
    SetTerm(term, m_cursor, CHAR_BYTES, TERMKIND_IDEOGRAPH);
    m_cursor += CHAR_BYTES;
    if (!m_indexing) {
      LookUpCharacter(term);
      return true;
    }
    term.entryHead = m_charTable ? m_charTable->SlotOf(term.text) : nullptr;
    if (term.entryHead) return true;
  }
  return false;
}

bool CTextSegmenter::Bigram(TEXT_TERM& term, const TEXT_RUN& run) {
  if (!m_indexing) {
    // Pairs that do not overlap; a last single character pairs with the one
    // before it unless it is the whole run.
    while (m_cursor <= run.end) {
      LONG pos = m_cursor;
      int len = PAIR_BYTES;
      if (RunBytesLeft(run) >= PAIR_BYTES) {
        m_cursor += m_bigramStep;
      } else {
        if (run.end + 1 - run.start <= CHAR_BYTES)
          len = CHAR_BYTES;
        else
          pos -= CHAR_BYTES;
        m_cursor += CHAR_BYTES;
      }
      SetTerm(term, pos, len, TERMKIND_IDEOGRAPH);
      return LookUpWord(term);
    }
    return false;
  }

  if (!m_wordTable) return false;
  // The run's first character alone waits on the stack behind the first pair.
  if (m_cursor == run.start && RunBytesLeft(run) >= PAIR_BYTES) {
    TEXT_TERM first;
    SetTerm(first, m_cursor, CHAR_BYTES, TERMKIND_IDEOGRAPH);
    first.notFound = 0;
    first.entryHead = m_wordTable->AddBytes(first.text, (int)first.length);
    if (first.entryHead) {
      first.entryHead->lengthHint = -PAIR_BYTES;
      Push(first);
    }
  }
  // The pairs' lookups wait on memory: the table starts loading the
  // bucket of the pair BIGRAM_AHEAD lookups ahead (at the run's start, of
  // all the first ones).
  if (m_cursor == run.start)
    for (int k = 0; k < BIGRAM_AHEAD && RunBytesLeft(run) >= PAIR_BYTES + k * m_bigramStep; k++)
      m_wordTable->Prefetch(m_text + m_cursor + k * m_bigramStep, PAIR_BYTES);
  while (m_cursor <= run.end) {
    LONG pos = m_cursor;
    int len = RunBytesLeft(run) >= PAIR_BYTES ? PAIR_BYTES : CHAR_BYTES;
    m_cursor += len == PAIR_BYTES ? m_bigramStep : CHAR_BYTES;
    SetTerm(term, pos, len, TERMKIND_IDEOGRAPH);
    DICT_ENTRYHEAD* head = m_wordTable->AddBytes(term.text, (int)term.length);
    const LONG ahead = (BIGRAM_AHEAD - 1) * m_bigramStep;
    if (RunBytesLeft(run) >= PAIR_BYTES + ahead) m_wordTable->Prefetch(m_text + m_cursor + ahead, PAIR_BYTES);
    if (!head) continue;
    // A positive hint marks a dictionary word: the dictionary pass gives it.
    if (head->lengthHint > 0) continue;
    if (head->lengthHint == 0) head->lengthHint = -PAIR_BYTES;
    term.entryHead = head;
    return true;
  }
  return false;
}

bool CTextSegmenter::MatchWord(TEXT_TERM& term, const TEXT_RUN& run) {
  bool produced = false;
  while (!produced && !term.notFound && RunBytesLeft(run) >= PAIR_BYTES) {
    // The longest dictionary word at the cursor, by the hint on its first
    // two characters.
    SetTerm(term, m_cursor, PAIR_BYTES, TERMKIND_IDEOGRAPH);
    DICT_SHORTHEAD pair;
    if (m_wordTable && m_wordTable->GetHead(term.text, pair) && (pair.lengthHint > 0 || pair.lengthHint < -PAIR_BYTES)) {
      LONG n = abs(pair.lengthHint);
      if (n > RunBytesLeft(run)) n = RunBytesLeft(run);
      for (LONG len = n; len >= PAIR_BYTES && !produced; len -= CHAR_BYTES) {
        SetTerm(term, m_cursor, (int)len, TERMKIND_IDEOGRAPH);
        DICT_SHORTHEAD head;
        if (m_wordTable->GetHead(term.text, head) && (len > PAIR_BYTES || head.lengthHint > 0)) {
          term.shortHead = head;
          m_cursor += len;
          produced = true;
        }
      }
    }
    if (produced) break;
    if (m_unmatchedUnit) {
      SetTerm(term, m_cursor, m_unmatchedUnit, TERMKIND_IDEOGRAPH);
      if (m_opt[OPT_SINGLE])
        LookUpCharacter(term);
      else
        LookUpWord(term);
      m_cursor += m_unmatchedUnit;
      produced = true;
    } else {
      m_cursor += CHAR_BYTES;  // passed over
    }
  }
  if (!produced && !term.notFound && m_unmatchedUnit && RunBytesLeft(run) == CHAR_BYTES) {
    if (m_unmatchedUnit == CHAR_BYTES || m_cursor == run.start) {
      SetTerm(term, m_cursor, CHAR_BYTES, TERMKIND_IDEOGRAPH);
      if (m_opt[OPT_SINGLE])
        LookUpCharacter(term);
      else
        LookUpWord(term);
    } else {
      SetTerm(term, m_cursor - CHAR_BYTES, PAIR_BYTES, TERMKIND_IDEOGRAPH);
      LookUpWord(term);
    }
    m_cursor += CHAR_BYTES;
    produced = true;
  }
  return produced;
}

bool CTextSegmenter::AllWords(TEXT_TERM& term, const TEXT_RUN& run) {
  if (!m_wordTable) return false;
  bool produced = false;
  while (!produced && RunBytesLeft(run) >= PAIR_BYTES) {
    LONG start = m_cursor;
    SetTerm(term, start, PAIR_BYTES, TERMKIND_IDEOGRAPH);
    DICT_ENTRYHEAD* pair = m_wordTable->Find(term.text);
    bool pushed = false;
    if (pair && (pair->lengthHint > 0 || pair->lengthHint < -PAIR_BYTES)) {
      LONG n = abs(pair->lengthHint);
      if (n > RunBytesLeft(run)) n = RunBytesLeft(run);
      // Every word that starts here, longest first onto the stack.
      for (LONG len = n; len >= PAIR_BYTES; len -= CHAR_BYTES) {
        TEXT_TERM word;
        SetTerm(word, start, (int)len, TERMKIND_IDEOGRAPH);
        word.notFound = 0;
        DICT_ENTRYHEAD* head = m_wordTable->Find(word.text);
        if (!head || (len <= PAIR_BYTES && head->lengthHint <= 0)) continue;
        word.entryHead = head;
        if (!Push(word)) break;
        if (!pushed && m_opt[OPT_CONTINUE]) m_cursor = start + len;
        pushed = true;
      }
    }
    if (pushed) {
      Pop(term);
      if (!m_opt[OPT_CONTINUE]) m_cursor = start + CHAR_BYTES;
      produced = true;
    } else if (m_opt[OPT_UNMATCHED]) {
      SetTerm(term, start, CHAR_BYTES, TERMKIND_IDEOGRAPH);
      term.entryHead = m_wordTable->Add(term.text);
      produced = term.entryHead != nullptr;
      m_cursor += CHAR_BYTES;
    } else {
      m_cursor += CHAR_BYTES;
    }
  }
  if (!produced && m_opt[OPT_UNMATCHED] && RunBytesLeft(run) == CHAR_BYTES) {
    SetTerm(term, m_cursor, CHAR_BYTES, TERMKIND_IDEOGRAPH);
    term.entryHead = m_wordTable->Add(term.text);
    produced = term.entryHead != nullptr;
    m_cursor += CHAR_BYTES;
  }
  return produced;
}

// ---- letters, digits and symbols -------------------------------------------

bool CTextSegmenter::FullWidthCharacter(TEXT_TERM& term) {
  SetTerm(term, m_cursor, CHAR_BYTES, TERMKIND_FULLALNUM);
  m_cursor += CHAR_BYTES;
  FoldAndLower(term, true);
  return true;
}

bool CTextSegmenter::FullWidthPiece(TEXT_TERM& term, const TEXT_RUN& run) {
  LONG n = RunBytesLeft(run);
  if (n > m_longestLetter) n = m_longestLetter;
  SetTerm(term, m_cursor, (int)n, TERMKIND_FULLALNUM);
  m_cursor += n;
  FoldAndLower(term, true);
  return true;
}

bool CTextSegmenter::FullWidthSymbol(TEXT_TERM& term) {
  SetTerm(term, m_cursor, CHAR_BYTES, TERMKIND_FULLSYMBOL);
  m_cursor += CHAR_BYTES;
  return true;
}

bool CTextSegmenter::LetterCharacter(TEXT_TERM& term) {
  SetTerm(term, m_cursor, m_unit, TERMKIND_ALNUM);
  m_cursor += m_unit;
  FoldAndLower(term, false);
  return true;
}

bool CTextSegmenter::LetterWord(TEXT_TERM& term, const TEXT_RUN& run) {
  LONG n = RunBytesLeft(run);
  if (n > m_letterWord) n = m_letterWord;
  SetTerm(term, m_cursor, (int)n, TERMKIND_ALNUM);
  m_cursor = run.end + 1;  // the rest of a longer run gives no term
  FoldAndLower(term, false);
  return true;
}

bool CTextSegmenter::OtherCharacter(TEXT_TERM& term, const TEXT_RUN& run) {
  SetTerm(term, m_cursor, m_unit, run.charClass == CHARCLASS_WILDCARD ? TERMKIND_WILDCARD : TERMKIND_OTHER);
  m_cursor += m_unit;
  return true;
}
