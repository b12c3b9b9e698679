// Pattern terms of a search: query words with wildcards. A word is cut into
// plain parts and wildcard parts; each wildcard part stands for the
// dictionary words it matches, and the word evaluates to the OR of every
// combination of them, each a phrase of subterms.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/search/docbitmap.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/term.h"
#include "fulltext/text/charclass.h"
#include "fulltext/text/itemlist.h"
#include "fulltext/text/stopwords.h"

// One subterm of a combination: its word, its entry (none when the index
// lacks the word, which then matches nothing), its offset in the query word
// and whether it starts a new group of the phrase.
struct PATTERN_SUBTERM {
  std::vector<BYTE> text;  // the word and two zero bytes
  DICT_SHORTHEAD head;
  bool hasHead = false;
  int offset = 0;
  int groupStart = 0;
};

// A stretch of a wildcard piece: plain, or with wildcards, of one character
// class.
struct PATTERN_PART {
  CTextString text;
  int charClass = CHARCLASS_NONE;
  bool wildcard = false;
};

// One way to fill a wildcard part: its subterms (offsets from the part's
// start) and the bytes it covers.
struct PATTERN_CHOICE {
  std::vector<PATTERN_SUBTERM> subterms;
  int length = 0;
};

namespace {

// Subterms of one term (what a term can hold). A word needing more fails.
const int PATTERN_MAX_SUBTERMS = TERM_MAX_SUBTERMS;
// Bounds on memory, not on the answer: the dictionary words one wildcard
// part may stand for, and the combinations of a word's wildcard parts. A
// word whose expansion passes them fails the search; it is never cut.
const int PATTERN_MAX_WORDS = 1000000;
// Heads of a pattern's words kept for the next one: 16,384 are 384 KB.
const size_t PATTERN_KEEP_HEADS = 16384;
const size_t PATTERN_MAX_ALTERNATIVES = 1000000;

const char* const TEXT_TERM_FAILED = "全文索引的检索词条目不能读取或内存不足";
const char* const TEXT_WORD_TOO_LONG = "检索词过长，包含的索引词条超过500个";
const char* const TEXT_TOO_MANY_WORDS = "检索词的通配符展开的词条过多，超出内存限度";

struct ALTERNATIVE {
  std::vector<PATTERN_SUBTERM> subterms;
  int offset = 0;
};

PATTERN_SUBTERM MakeSubTerm(const TEXT_TERM& t, bool found, int offset, int groupStart) {
  PATTERN_SUBTERM s;
  s.text.assign(t.text, t.text + t.length);
  s.text.push_back(0);
  s.text.push_back(0);
  s.head = t.shortHead;
  s.hasHead = found;
  s.offset = offset;
  s.groupStart = groupStart;
  return s;
}

// False, appending nothing, when the subterms would pass what a term holds.
bool AppendShifted(std::vector<PATTERN_SUBTERM>& to, const std::vector<PATTERN_SUBTERM>& from, int shift) {
  if (to.size() + from.size() > (size_t)PATTERN_MAX_SUBTERMS) return false;
  for (const PATTERN_SUBTERM& s : from) {
    to.push_back(s);
    to.back().offset += shift;
  }
  return true;
}

bool HasQuestionMark(const CTextString& text) {
  for (int i = 0; i < text.GetCharCount(); i++) {
    int c = text.IsWide() ? text.GetWide()[i] : (BYTE)text.GetBuffer()[i];
    if (c == '?') return true;
  }
  return false;
}

}  // namespace

bool CTextIndexCore::IsPatternTerm(CWordItem& item) const {
  if (item.IsPattern()) return true;
  if (!m_info.ideographBigrams) return false;
  // One ideograph alone stands for every word that begins with it.
  CTextPieceList* pieces = item.GetPieces();
  if (!pieces || pieces->GetCount() != 1) return false;
  TEXT_PIECE* piece = static_cast<TEXT_PIECE*>(pieces->Front());
  if (piece->text.GetLength() != 2) return false;
  int charClass, length;
  if (Wide()) {
    charClass = GetCharClassW(piece->text.GetWide()[0]);
  } else {
    charClass = GetCharClass(reinterpret_cast<const BYTE*>(piece->text.GetBuffer()), 2, length);
  }
  if (charClass != CHARCLASS_IDEOGRAPH) return false;
  if (!(Wide() ? piece->text.AppendUnit('*') : piece->text.AppendChar('*'))) return false;
  piece->wildcard = 1;
  item.SetPattern(1);
  return true;
}

int CTextIndexCore::AddReportedStop(const TEXT_TERM& t) {
  m_stopDropped = 1;
  bool ok = m_stopReport.AppendBytes(t.text, (int)t.length) &&
            (m_stopReport.IsWide() ? (m_stopReport.AppendUnit(' ') && m_stopReport.AppendUnit(' '))
                                   : m_stopReport.AppendBytes("  ", 2));
  return ok ? 1 : SearchFail(TEXTERR_MEMORY);
}

// A plain stretch of a pattern as subterms at their byte positions; a word
// the index lacks is kept and matches nothing.
int CTextIndexCore::ExpandText(const CTextString& text, std::vector<PATTERN_SUBTERM>& out) {
  if (!m_segmenter->StartText(text.GetBuffer(), text.GetLength())) return SearchFail(TEXTERR_MEMORY);
  TEXT_TERM t;
  for (int guard = 2 * text.GetLength() + 8; guard > 0; guard--) {
    bool more = m_segmenter->NextTerm(t);
    if (!more && !t.notFound) break;
    if (m_stopList && m_stopList->Contains(t.text)) {
      if (!AddReportedStop(t)) return 0;
      continue;
    }
    if (m_info.dropSymbols && (t.kind == TERMKIND_FULLSYMBOL || t.kind == TERMKIND_OTHER)) continue;
    if ((int)out.size() >= PATTERN_MAX_SUBTERMS) return SearchFail(TEXTERR_EXPRESSION, TEXT_WORD_TOO_LONG);
    out.push_back(MakeSubTerm(t, !t.notFound, (int)t.position, 0));
  }
  return 1;
}

int CTextIndexCore::SplitPattern(const TEXT_PIECE& piece, std::vector<PATTERN_PART>& parts) {
  const CTextString& text = piece.text;
  if (!m_segmenter->StartQuery(text.GetBuffer(), text.GetLength())) return SearchFail(TEXTERR_MEMORY);
  std::vector<TEXT_RUN> runs(m_segmenter->GetRuns(), m_segmenter->GetRuns() + m_segmenter->GetRunCount());
  auto add = [&](LONG start, LONG end, int charClass, bool wildcard) -> bool {
    PATTERN_PART part;
    part.charClass = charClass;
    part.wildcard = wildcard;
    if (!part.text.Init(Wide()) || !part.text.AppendBytes(text.GetBuffer() + start, end + 1 - start)) return false;
    parts.push_back(part);
    return true;
  };
  if (runs.size() == 2) {
    int charClass = runs[0].charClass != CHARCLASS_WILDCARD ? runs[0].charClass : runs[1].charClass;
    return add(runs[0].start, runs[1].end, charClass, true) ? 1 : SearchFail(TEXTERR_MEMORY);
  }
  bool open = false, onlyWild = false, wild = false;
  LONG start = 0, end = 0;
  int charClass = CHARCLASS_NONE;
  for (const TEXT_RUN& run : runs) {
    if (open && (run.charClass == CHARCLASS_WILDCARD || onlyWild || run.charClass == charClass)) {
      end = run.end;
      if (run.charClass == CHARCLASS_WILDCARD) {
        wild = true;
      } else if (onlyWild) {
        onlyWild = false;
        charClass = run.charClass;
      }
      continue;
    }
    if (open && !add(start, end, charClass, wild)) return SearchFail(TEXTERR_MEMORY);
    open = true;
    start = run.start;
    end = run.end;
    charClass = run.charClass;
    wild = onlyWild = run.charClass == CHARCLASS_WILDCARD;
  }
  // A last stretch of wildcards alone stands for nothing.
  if (open && !onlyWild && !add(start, end, charClass, wild)) return SearchFail(TEXTERR_MEMORY);
  return 1;
}

int CTextIndexCore::ExpandPattern(const PATTERN_PART& part, std::vector<PATTERN_CHOICE>& choices) {
  CTextString text(Wide());
  if (!text.Copy(part.text)) return SearchFail(TEXTERR_MEMORY);
  FoldValue(text, part.charClass == CHARCLASS_FULLALNUM);
  CDict_HashTable* table = nullptr;
  if (part.charClass == CHARCLASS_IDEOGRAPH)
    table = GetWordTable();
  else if (part.charClass == CHARCLASS_FULLALNUM || part.charClass == CHARCLASS_ALNUM)
    table = GetTokenTable();
  if (table) {
    CTextStringList words;
    std::vector<DICT_SHORTHEAD> heads;
    if (!table->ListWords(text.GetBuffer(), words, true, heads)) return SearchFail(TEXTERR_LISTREAD);
    if ((int)heads.size() != words.GetCount()) return SearchFail(TEXTERR_LISTREAD);
    if (words.GetCount() > PATTERN_MAX_WORDS) return SearchFail(TEXTERR_MEMORY, TEXT_TOO_MANY_WORDS);
    choices.reserve((size_t)words.GetCount());
    words.RewindFront();
    for (int i = 0; i < words.GetCount(); i++) {
      const CTextString* word = static_cast<const CTextString*>(words.NextItem());
      PATTERN_CHOICE choice;
      PATTERN_SUBTERM s;
      s.text.assign(word->GetBuffer(), word->GetBuffer() + word->GetLength());
      s.text.push_back(0);
      s.text.push_back(0);
      s.head = heads[(size_t)i];
      s.hasHead = true;
      choice.subterms.push_back(s);
      choice.length = word->GetLength();
      choices.push_back(choice);
    }
  }
  if (!choices.empty()) return 1;
  if ((part.charClass == CHARCLASS_FULLALNUM || part.charClass == CHARCLASS_ALNUM) && HasQuestionMark(text)) return 1;

  // No dictionary word fits: the text itself, where a "*" opens a new group
  // of the phrase and a "~" takes a pending one back.
  if (!m_segmenter->StartQuery(text.GetBuffer(), text.GetLength())) return SearchFail(TEXTERR_MEMORY);
  PATTERN_CHOICE choice;
  int pendingGroup = 0;
  TEXT_TERM t;
  for (int guard = 2 * text.GetLength() + 8; guard > 0; guard--) {
    bool more = m_segmenter->NextTerm(t);
    if (!more && !t.notFound) break;
    int covered = (int)(t.position + t.length);
    if (covered > choice.length) choice.length = covered;
    if (t.kind == TERMKIND_WILDCARD) {
      if (t.text[0] == '*') pendingGroup = 1;
      if (t.text[0] == '~') pendingGroup = 0;
      continue;
    }
    if (m_stopList && m_stopList->Contains(t.text)) {
      if (!AddReportedStop(t)) return 0;
      continue;
    }
    if (m_info.dropSymbols && (t.kind == TERMKIND_FULLSYMBOL || t.kind == TERMKIND_OTHER)) continue;
    if ((int)choice.subterms.size() >= PATTERN_MAX_SUBTERMS) return SearchFail(TEXTERR_EXPRESSION, TEXT_WORD_TOO_LONG);
    choice.subterms.push_back(MakeSubTerm(t, !t.notFound, (int)t.position, pendingGroup));
    pendingGroup = 0;
  }
  choices.push_back(choice);
  return 1;
}

CHitList* CTextIndexCore::EvaluatePatternTerm(const CWordItem& item, int level) {
  try {
    return EvaluatePatternAlternatives(item, level);
  } catch (const std::bad_alloc&) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
}

// The short heads of the dictionary words one wildcard part stands for:
// 1 with them in `heads`, 0 (SearchFail) on failure, -1 when the part
// finds no dictionary word (the general expansion decides then).
int CTextIndexCore::PatternHeads(const PATTERN_PART& part, std::vector<DICT_SHORTHEAD>& heads) {
  CTextString text(Wide());
  if (!text.Copy(part.text)) return SearchFail(TEXTERR_MEMORY);
  FoldValue(text, part.charClass == CHARCLASS_FULLALNUM);
  CDict_HashTable* table = nullptr;
  if (part.charClass == CHARCLASS_IDEOGRAPH)
    table = GetWordTable();
  else if (part.charClass == CHARCLASS_FULLALNUM || part.charClass == CHARCLASS_ALNUM)
    table = GetTokenTable();
  if (!table) return -1;
  heads.clear();
  if (!table->FindManyShort(text.GetBuffer(), heads)) return SearchFail(TEXTERR_LISTREAD);
  if (heads.empty()) return -1;
  if (heads.size() > (size_t)PATTERN_MAX_WORDS) return SearchFail(TEXTERR_MEMORY, TEXT_TOO_MANY_WORDS);
  return 1;
}

CHitList* CTextIndexCore::EvaluatePatternAlternatives(const CWordItem& item, int level) {
  const int* fields;
  int fieldCount = item.GetFields(fields);
  // A word that is one wildcard part alone (a one-ideograph word, "abc*")
  // at document level without field limits: every dictionary word it
  // matches is one alternative of one term, and their union is the answer.
  // Only the words' heads are needed.
  CTextPieceList* pieces = item.GetPieces();
  if (level == TEXTLEVEL_DOC && fieldCount == 0 && pieces && pieces->GetCount() == 1 &&
      pieces->GetAt(0)->wildcard == 1) {
    std::vector<PATTERN_PART> parts;
    if (!SplitPattern(*pieces->GetAt(0), parts)) return nullptr;
    if (parts.size() == 1 && parts[0].wildcard) {
      std::vector<DICT_SHORTHEAD>& heads = m_patternHeads;
      // Kept for the next pattern only while small: an open index would
      // hold the memory until it closes.
      struct Release {
        std::vector<DICT_SHORTHEAD>& heads;
        ~Release() {
          if (heads.capacity() > PATTERN_KEEP_HEADS) std::vector<DICT_SHORTHEAD>().swap(heads);
        }
      } release{heads};
      int r = PatternHeads(parts[0], heads);
      if (r == 0) return nullptr;
      if (r > 0 && heads.size() > 1) {
        CHitList* list = CTerm::UnionDocuments(this, heads.data(), (int)heads.size(), m_termRestriction.get());
        if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
        return list;
      }
    }
  }

  std::vector<ALTERNATIVE> alternatives(1);
  auto appendAll = [&](const std::vector<PATTERN_SUBTERM>& subterms, int length) -> bool {
    for (ALTERNATIVE& a : alternatives) {
      if (!AppendShifted(a.subterms, subterms, a.offset)) return SearchFail(TEXTERR_EXPRESSION, TEXT_WORD_TOO_LONG);
      a.offset += length;
    }
    return true;
  };
  for (int i = 0; pieces && pieces->GetAt(i); i++) {
    const TEXT_PIECE* piece = pieces->GetAt(i);
    if (piece->wildcard != 1) {
      std::vector<PATTERN_SUBTERM> subterms;
      if (!ExpandText(piece->text, subterms) || !appendAll(subterms, piece->text.GetLength())) return nullptr;
      continue;
    }
    std::vector<PATTERN_PART> parts;
    if (!SplitPattern(*piece, parts)) return nullptr;
    for (const PATTERN_PART& part : parts) {
      if (!part.wildcard) {
        std::vector<PATTERN_SUBTERM> subterms;
        if (!ExpandText(part.text, subterms) || !appendAll(subterms, part.text.GetLength())) return nullptr;
        continue;
      }
      std::vector<PATTERN_CHOICE> choices;
      if (!ExpandPattern(part, choices)) return nullptr;
      // No word fits the wildcard: the word matches nothing.
      if (choices.empty()) return NewHitList(level);
      if (alternatives.size() > PATTERN_MAX_ALTERNATIVES / choices.size()) {
        SearchFail(TEXTERR_MEMORY, TEXT_TOO_MANY_WORDS);
        return nullptr;
      }
      std::vector<ALTERNATIVE> grown;
      grown.reserve(alternatives.size() * choices.size());
      for (const ALTERNATIVE& a : alternatives)
        for (const PATTERN_CHOICE& c : choices) {
          grown.push_back(a);
          if (!AppendShifted(grown.back().subterms, c.subterms, a.offset)) {
            SearchFail(TEXTERR_EXPRESSION, TEXT_WORD_TOO_LONG);
            return nullptr;
          }
          grown.back().offset += c.length;
        }
      alternatives.swap(grown);
    }
  }

  // Alternatives of one term each, at document level without field limits
  // (a one-ideograph word, "abc*"): the union of their document sets. An
  // alternative that the index lacks matches nothing and drops out.
  if (alternatives.size() > 1 && level == TEXTLEVEL_DOC && fieldCount == 0) {
    bool single = true;
    std::vector<DICT_SHORTHEAD> heads;
    for (const ALTERNATIVE& a : alternatives) {
      if (a.subterms.size() > 1 || (a.subterms.size() == 1 && a.subterms[0].groupStart)) {
        single = false;
        break;
      }
      if (a.subterms.size() == 1 && a.subterms[0].hasHead) heads.push_back(a.subterms[0].head);
    }
    if (single) {
      CHitList* list = CTerm::UnionDocuments(this, heads.data(), (int)heads.size(), m_termRestriction.get());
      if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
      return list;
    }
  }
  if (alternatives.size() == 1) {
    std::unique_ptr<CTerm> term(NewAlternative(alternatives[0].subterms, fieldCount, fields));
    if (!term) return nullptr;
    CHitList* list = term->Search(level, m_termRestriction.get());
    if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
    return list;
  }
  // Any other expansion: the alternatives one at a time, their lists
  // united. At document level on a bitmap (hits 1, as OR gives); finer, by
  // merging lists of equal rank, so each entry is merged about log2(n)
  // times and only one term is held at once.
  std::unique_ptr<CDocBitmap> found;
  if (level == TEXTLEVEL_DOC) {
    found.reset(NewRangeBitmap());
    if (!found) return nullptr;
  }
  std::vector<std::unique_ptr<CHitList>> ranks;  // ranks[r]: a union of 2^r lists, or none
  for (const ALTERNATIVE& a : alternatives) {
    std::unique_ptr<CHitList> list;
    {
      std::unique_ptr<CTerm> term(NewAlternative(a.subterms, fieldCount, fields));
      if (!term) return nullptr;
      list.reset(term->Search(level, m_termRestriction.get()));
    }
    if (!list || list->IsIncomplete()) {
      SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
      return nullptr;
    }
    if (found) {
      found->OrList(*list);
      continue;
    }
    size_t r = 0;
    for (; r < ranks.size() && ranks[r]; r++) {
      if (!list->Or(*ranks[r], level)) {
        SearchFail(TEXTERR_MEMORY);
        return nullptr;
      }
      ranks[r].reset();
    }
    if (r == ranks.size()) ranks.emplace_back();
    ranks[r] = std::move(list);
  }
  std::unique_ptr<CHitList> result(NewHitList(level));
  if (!result) return nullptr;
  if (found) {
    if (!found->ToList(*result)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
    return result.release();
  }
  for (std::unique_ptr<CHitList>& list : ranks)
    if (list && !result->Or(*list, level)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
  return result.release();
}

// A term of one alternative's subterms, limited to the word's fields.
CTerm* CTextIndexCore::NewAlternative(const std::vector<PATTERN_SUBTERM>& subterms, int fieldCount,
                                      const int* fields) {
  std::unique_ptr<CTerm> term(NewTerm());
  if (!term) return nullptr;
  for (const PATTERN_SUBTERM& s : subterms)
    if (!term->AddSubTerm(s.text.data(), s.hasHead ? &s.head : nullptr, s.offset, s.groupStart)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
  if (fieldCount > 0 && !term->SetFields(fieldCount, fields)) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return term.release();
}
