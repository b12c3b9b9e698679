// The search executor: parses a full-text expression into its postfix item
// list and evaluates the list with an operand stack. Words under one
// operator are gathered into operator nodes, which the term evaluation
// answers in one batch; everything else combines as hit lists.
#include "fulltext/index/textindexcore.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/textsegmenter.h"
#include "fulltext/search/docbitmap.h"
#include "fulltext/search/ftrexpparser.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/segmentbitmap.h"
#include "fulltext/search/term.h"
#include "fulltext/search/textresult.h"
#include "fulltext/text/stopwords.h"
#include "fulltext/text/textfile.h"

namespace {

// Subterms one query word expands to at most.
const int SEARCH_MAX_SUBTERMS = TERM_MAX_SUBTERMS;
const char* const TEXT_WORD_TOO_LONG = "检索词过长，包含的索引词条超过500个";

const char* const TEXT_NO_MEMORY = "内存不足";
const char* const TEXT_NEGATED_LEVEL = "否定的检索词不能用于同字段或位置运算";
const char* const TEXT_BAD_LIST = "全文检索表达式的运算符与检索词不匹配";
// A term evaluation ends without a list when it cannot read the index's
// entries or postings, or runs out of memory; it does not tell which.
const char* const TEXT_TERM_FAILED = "全文索引的检索词条目不能读取或内存不足";

bool IsKind(const CQueryItem* item, int kind) { return item && item->GetKind() == kind; }

COperatorNode* AsNode(CQueryItem* item) {
  return IsKind(item, QITEM_NODE) ? static_cast<COperatorNode*>(item) : nullptr;
}

// Deletes a query item through its own destructor.
struct ItemDeleter {
  void operator()(CQueryItem* item) const { delete item; }
};
typedef std::unique_ptr<CQueryItem, ItemDeleter> ItemPtr;

}  // namespace

void SearchStateDeleter::operator()(CSegmentBitmap* bitmap) const { delete bitmap; }
void SearchStateDeleter::operator()(CDocBitmap* bitmap) const { delete bitmap; }

// ---- settings and errors --------------------------------------------------------

void CTextIndexCore::SetDefaultOperator(char* word) {
  if (!word) return;
  for (char* p = word; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  static const struct {
    const char* word;
    DWORD code;
  } OPERATORS[] = {{"AND", TEXTOP_AND}, {"OR", TEXTOP_OR},   {"SUB", TEXTOP_SUB},
                   {"XOR", TEXTOP_XOR}, {"PRE", TEXTOP_PRE}, {"NEAR", TEXTOP_NEAR}};
  for (const auto& op : OPERATORS)
    if (strcmp(word, op.word) == 0) m_defaultOp = op.code;
}

int CTextIndexCore::SearchFail(int code, const char* text) {
  if (m_searchError == TEXTERR_NULL) {
    m_searchError = code;
    if (text)
      m_searchErrorText = text;
    else if (code == TEXTERR_MEMORY)
      m_searchErrorText = TEXT_NO_MEMORY;
  }
  return 0;
}

const char* CTextIndexCore::GetSearchErrorText() const { return m_searchErrorText.c_str(); }

// ---- the search ------------------------------------------------------------------

CTextResult* CTextIndexCore::Search(const void* query, CTextString* terms, const CTextResult* restriction) {
  m_searchError = TEXTERR_NULL;
  m_searchErrorText.clear();
  m_termRestriction.reset();
  m_restrictionBitmap.reset();
  m_stopDropped = 0;
  try {
    // The field table and segments are read afresh for every search; the
    // ".in2" stays open until the core closes.
    m_fields.clear();
    if (!m_in2) {
      m_in2 = OpenFile(m_in2Path.GetBuffer(), "rb");
      if (!m_in2) {
        SearchFail(TEXTERR_OPEN);
        return nullptr;
      }
    }
    int rc = LoadIndexHead(m_in2);
    if (rc) {
      ForgetIndexShape();
      SearchFail(rc);
      return nullptr;
    }
    NoteIndexShape();

    CFtrExpParser parser;
    if (!parser.Init(query, Wide(), (int)m_fields.size(), m_fields.data(), 1, (int)m_defaultOp)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
    if (!parser.Parse() || parser.HasSyntaxError()) {
      if (parser.GetErrorCode() == FTRERR_MEMORY)
        SearchFail(TEXTERR_MEMORY);
      else if (parser.GetErrorCode() != FTRERR_NOFIELDS)
        SearchFail(TEXTERR_EXPRESSION, parser.GetError());
      return nullptr;
    }
    if (terms && !parser.GetTerms(*terms)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
    std::unique_ptr<CQueryItemList> items(parser.TakeItems());
    if (!items || (!parser.HasTextTerms() && !parser.HasFieldTerms())) return nullptr;

    if (parser.HasTextTerms()) {
      rc = OpenTermReader();
      if (rc) {
        SearchFail(rc);
        return nullptr;
      }
    }
    // Without its files a field term fails alone, when it is evaluated.
    if (parser.HasFieldTerms() && m_info.perFieldFiles) OpenFieldFiles();

    if (!m_stopReport.Init(Wide())) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
    if (restriction && restriction->GetCount() > 0) {
      m_termRestriction.reset(ResultToSegmentBitmaps(*restriction));
      m_restrictionBitmap.reset(NewRangeBitmap());
      if (!m_termRestriction || !m_restrictionBitmap) {
        SearchFail(TEXTERR_MEMORY);
        return nullptr;
      }
      m_restrictionBitmap->FromResult(*restriction);
    }

    CTextResult* result = Evaluate(*items);
    if (result) {
      result->Text() = m_stopReport;
      result->SetStat(0, (DWORD)m_stopDropped);
    }
    m_termRestriction.reset();
    m_restrictionBitmap.reset();
    return result;
  } catch (const std::bad_alloc&) {
    m_termRestriction.reset();
    m_restrictionBitmap.reset();
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
}

// The head and segment table as read, kept from one search to the next:
// while they stay the same, so do the dictionaries, and the heads they
// remember stay valid; any change makes them forget.
void CTextIndexCore::NoteIndexShape() {
  std::vector<BYTE>& shape = m_shapeScratch;
  shape.resize(TEXT_FILE_HEAD_SIZE + m_segments.size() * TEXT_SEGMENT_SIZE);
  m_head.Store(shape.data());
  for (size_t i = 0; i < m_segments.size(); i++)
    m_segments[i].Store(shape.data() + TEXT_FILE_HEAD_SIZE + i * TEXT_SEGMENT_SIZE);
  if (shape == m_searchShape) return;
  ForgetIndexShape();
  m_searchShape.swap(shape);
}

void CTextIndexCore::ForgetIndexShape() {
  m_searchShape.clear();
  if (m_wordTable) m_wordTable->ForgetLookups();
  if (m_tokenTable) m_tokenTable->ForgetLookups();
}

int CTextIndexCore::OpenTermReader() {
  if (!m_inx) {
    m_inx = OpenFile(m_inxPath.GetBuffer(), "rb");
    if (!m_inx) return TEXTERR_OPEN;
  }
  if (!m_segmenter) {
    m_segmenter.reset(new (std::nothrow) CTextSegmenter(this, m_info));
    if (!m_segmenter) return TEXTERR_MEMORY;
  }
  return TEXTERR_NULL;
}

int CTextIndexCore::OpenFieldFiles() {
  if (!m_fieldDicts) {
    int rc = OpenFieldDicts();
    if (rc) {
      m_fieldDicts.reset();
      return rc;
    }
  }
  if (!m_fdx) {
    m_fdx = OpenFile(m_fdxPath.GetBuffer(), "rb");
    if (!m_fdx) return TEXTERR_OPEN;
  }
  return TEXTERR_NULL;
}

// ---- building blocks ---------------------------------------------------------------

CHitList* CTextIndexCore::NewHitList(int level) {
  CHitList* list = new (std::nothrow) CHitList;
  if (!list || !list->Init(level, HITLIST_BLOCK)) {
    delete list;
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return list;
}

CHitArray* CTextIndexCore::TakeHitArray() const {
  if (!m_hitPool.empty()) {
    CHitArray* hits = m_hitPool.back().release();
    m_hitPool.pop_back();
    hits->Reset();
    return hits;
  }
  return new (std::nothrow) CHitArray(200, 1000);
}

void CTextIndexCore::GiveHitArray(CHitArray* hits) const {
  // A query has a few words with two arrays each; more than this is not
  // kept, nor an array grown large by a frequent word (an open index would
  // hold its memory until it closes).
  constexpr size_t POOL_MOST = 16;
  constexpr int KEEP_HITS_MOST = 65536;
  std::unique_ptr<CHitArray> owned(hits);
  if (m_hitPool.size() >= POOL_MOST || hits->Capacity() > KEEP_HITS_MOST) return;
  try {
    m_hitPool.push_back(std::move(owned));
  } catch (...) {  // no room to keep it: freed
  }
}

CTerm* CTextIndexCore::NewTerm() {
  CTerm* term = new (std::nothrow) CTerm;
  if (!term) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  term->Init(this, &m_info, m_inx, m_in2);
  term->SetSwitches(m_exactCount, m_phraseCheck);
  return term;
}

// A cleared bitmap over the index's documents, [first, last].
CDocBitmap* CTextIndexCore::NewRangeBitmap() {
  CDocBitmap* bitmap = new (std::nothrow) CDocBitmap(m_info.firstDoc);
  int bits = m_info.lastDoc >= m_info.firstDoc && m_info.lastDoc > 0 ? (int)(m_info.lastDoc - m_info.firstDoc + 1) : 0;
  if (!bitmap || !bitmap->Allocate(bits)) {
    delete bitmap;
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return bitmap;
}

// The documents of the index (within the restriction) that `list` lacks, as
// a new document-level list with hits 1; `list` is deleted. A complement has
// no fields or positions: at another level it fails.
CHitList* CTextIndexCore::NegatedList(CHitList* list, int level) {
  std::unique_ptr<CHitList> source(list);
  if (!source) return nullptr;
  if (level != TEXTLEVEL_DOC) {
    SearchFail(TEXTERR_EXPRESSION, TEXT_NEGATED_LEVEL);
    return nullptr;
  }
  std::unique_ptr<CDocBitmap> bitmap(NewRangeBitmap());
  if (!bitmap) return nullptr;
  bitmap->FromList(*source);
  bitmap->Not();
  if (m_restrictionBitmap) bitmap->And(*m_restrictionBitmap);
  if (source->GetEntryWidth() != HITLIST_WIDTH_DOC) {
    source.reset(NewHitList(TEXTLEVEL_DOC));
    if (!source) return nullptr;
  }
  if (!bitmap->ToList(*source)) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return source.release();
}

// The complement of `list` as a result; `list` is deleted.
CTextResult* CTextIndexCore::Complement(CHitList* list) {
  std::unique_ptr<CHitList> source(list);
  if (!source) return nullptr;
  std::unique_ptr<CDocBitmap> bitmap(NewRangeBitmap());
  if (!bitmap) return nullptr;
  bitmap->FromList(*source);
  bitmap->Not();
  if (m_restrictionBitmap) bitmap->And(*m_restrictionBitmap);
  std::unique_ptr<CTextResult> result(new (std::nothrow) CTextResult);
  if (!result || !bitmap->ToResult(*result)) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return result.release();
}

// ---- words ---------------------------------------------------------------------------

int CTextIndexCore::ExpandTerm(const CWordItem& item, CTerm& term) {
  CTextString text(Wide());
  if (!text.GetCapacity()) return SearchFail(TEXTERR_MEMORY);
  if (CTextPieceList* pieces = item.GetPieces())
    for (int i = 0; pieces->GetAt(i); i++)
      if (!text.Append(pieces->GetAt(i)->text)) return SearchFail(TEXTERR_MEMORY);
  if (!m_segmenter->StartText(text.GetBuffer(), text.GetLength())) return SearchFail(TEXTERR_MEMORY);
  TEXT_TERM t;
  int added = 0;
  for (int guard = 2 * text.GetLength() + 8; guard > 0; guard--) {
    bool more = m_segmenter->NextTerm(t);
    if (!more && !t.notFound) break;
    if (m_stopList && m_stopList->Contains(t.text)) {
      if (!AddReportedStop(t)) return 0;
      continue;
    }
    if (m_info.dropSymbols && (t.kind == TERMKIND_FULLSYMBOL || t.kind == TERMKIND_OTHER)) continue;
    // A piece the index does not hold: the word finds nothing.
    if (t.notFound) {
      term.Clear();
      return 1;
    }
    // A word with more terms than a term holds fails; it is never cut.
    if (added >= SEARCH_MAX_SUBTERMS) return SearchFail(TEXTERR_EXPRESSION, TEXT_WORD_TOO_LONG);
    if (!term.AddSubTerm(t.text, &t.shortHead, (int)t.position, 0)) return SearchFail(TEXTERR_MEMORY);
    added++;
  }
  const int* fields;
  int n = item.GetFields(fields);
  if (n > 0 && !term.SetFields(n, fields)) return SearchFail(TEXTERR_MEMORY);
  return 1;
}

// A word of kind 2 as a hit list at `level`, within the restriction.
CHitList* CTextIndexCore::EvaluateWord(CWordItem& item, int level) {
  if (item.GetMatchKind() == WORDMATCH_NONE) return NewHitList(level);
  std::unique_ptr<CTerm> term(NewTerm());
  if (!term || !ExpandTerm(item, *term)) return nullptr;
  CHitList* list = term->Search(level, m_termRestriction.get());
  if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
  return list;
}

// Any operand as a hit list; the operand is deleted.
CHitList* CTextIndexCore::EvaluateOperand(CQueryItem* operand, int level) {
  ItemPtr own(operand);
  if (!operand) return nullptr;
  switch (operand->GetKind()) {
    case QITEM_HITLIST:
      return static_cast<CHitList*>(own.release());
    case QITEM_WORD:
      return EvaluateWord(*static_cast<CWordItem*>(operand), level);
    case QITEM_NODE:
      return EvaluateGroup(*static_cast<COperatorNode*>(operand));
    default:
      SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
      return nullptr;
  }
}

CTextResult* CTextIndexCore::EvaluateSingle(CWordItem* item) {
  if (item->GetMatchKind() == WORDMATCH_FIELD) {
    std::unique_ptr<CDocBitmap> bitmap(EvaluateFieldTerm(*item));
    if (!bitmap) return nullptr;
    std::unique_ptr<CTextResult> result(new (std::nothrow) CTextResult);
    if (!result || !bitmap->ToResult(*result)) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
    return result.release();
  }
  // A word that can match no field matches nothing.
  if (item->GetMatchKind() == WORDMATCH_NONE) {
    CTextResult* result = new (std::nothrow) CTextResult;
    if (!result) SearchFail(TEXTERR_MEMORY);
    return result;
  }
  CHitList* list;
  if (m_info.oneLetterPerTerm != 1 && IsPatternTerm(*item))
    list = EvaluatePatternTerm(*item, item->GetLevel());
  else
    list = EvaluateWord(*item, item->GetLevel());
  if (!list) return nullptr;
  if (item->IsNegated()) return Complement(list);
  std::unique_ptr<CHitList> own(list);
  if (own->IsIncomplete()) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  CTextResult* result = own->ToResult();
  if (!result) SearchFail(TEXTERR_MEMORY);
  return result;
}

// A word as it goes on the operand stack: what has to be evaluated alone
// (field terms, patterns, negations, words that match nothing) as its hit
// list, any other word as itself for its operator's batch.
int CTextIndexCore::PushOperand(CQueryItemList& stack, CQueryItem* operand) {
  ItemPtr own(operand);
  CWordItem& item = *static_cast<CWordItem*>(operand);
  CHitList* list = nullptr;
  if (item.GetMatchKind() == WORDMATCH_FIELD) {
    std::unique_ptr<CDocBitmap> bitmap(EvaluateFieldTerm(item));
    if (!bitmap) return 0;
    list = NewHitList(item.GetLevel());
    if (!list) return 0;
    if (!bitmap->ToList(*list)) {
      delete list;
      return SearchFail(TEXTERR_MEMORY);
    }
  } else if (item.GetMatchKind() == WORDMATCH_NONE) {
    list = NewHitList(item.GetLevel());
  } else if (IsPatternTerm(item)) {
    list = EvaluatePatternTerm(item, item.GetLevel());
    if (list && item.IsNegated()) list = NegatedList(list, item.GetLevel());
  } else if (item.IsNegated()) {
    if (item.GetLevel() != TEXTLEVEL_DOC) return SearchFail(TEXTERR_EXPRESSION, TEXT_NEGATED_LEVEL);
    list = NegatedList(EvaluateWord(item, TEXTLEVEL_DOC), TEXTLEVEL_DOC);
  } else {
    if (!stack.PushFront(operand)) return SearchFail(TEXTERR_MEMORY);
    own.release();
    return 1;
  }
  if (!list) return 0;
  if (!stack.PushFront(list)) {
    delete list;
    return SearchFail(TEXTERR_MEMORY);
  }
  return 1;
}

// ---- the operand stack -------------------------------------------------------------------

CTextResult* CTextIndexCore::Evaluate(CQueryItemList& items) {
  if (items.GetCount() == 1) {
    CQueryItem* item = static_cast<CQueryItem*>(items.Front());
    if (!IsKind(item, QITEM_WORD)) {
      SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
      return nullptr;
    }
    return EvaluateSingle(static_cast<CWordItem*>(item));
  }
  CQueryItemList stack;
  while (CQueryItem* item = static_cast<CQueryItem*>(items.PopFront())) {
    int ok;
    if (item->GetKind() == QITEM_WORD) {
      ok = PushOperand(stack, item);
    } else if (item->GetKind() == QITEM_OPERATOR) {
      COperatorItem* op = static_cast<COperatorItem*>(item);
      switch (op->GetCode()) {
        case TEXTOP_SUB:
          ok = ApplySub(op, stack);
          break;
        case TEXTOP_PRE:
        case TEXTOP_NEAR:
          ok = ApplyDistance(op, stack);
          break;
        case TEXTOP_NOT:
          ok = ApplyNot(op, stack);
          break;
        default:
          ok = ApplyOperator(op, stack);
      }
    } else {
      delete item;
      ok = SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
    }
    if (!ok) return nullptr;
  }
  if (stack.GetCount() != 1) {
    SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
    return nullptr;
  }
  CQueryItem* top = static_cast<CQueryItem*>(stack.PopFront());
  std::unique_ptr<CHitList> list(EvaluateOperand(top, top->GetLevel()));
  if (!list) return nullptr;
  if (list->IsIncomplete()) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  CTextResult* result = list->ToResult();
  if (!result || result->IsOutOfMemory()) {
    delete result;
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return result;
}

int CTextIndexCore::ApplyOperator(COperatorItem* op, CQueryItemList& stack) {
  ItemPtr ownOp(op);
  if (stack.GetCount() < op->Operands()) return SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
  std::unique_ptr<COperatorNode> node(new (std::nothrow) COperatorNode);
  if (!node) return SearchFail(TEXTERR_MEMORY);
  node->SetOperator(static_cast<COperatorItem*>(ownOp.release()));
  node->SetLevel(op->GetLevel());
  if ((op->GetCode() == TEXTOP_PRE || op->GetCode() == TEXTOP_NEAR) && !node->AddDistance(op->GetDistance()))
    return SearchFail(TEXTERR_MEMORY);
  for (int k = op->Operands(); k > 0; k--) {
    ItemPtr operand(static_cast<CQueryItem*>(stack.PopFront()));
    if (COperatorNode* other = AsNode(operand.get())) {
      if (other->GetOperator()->IsEqual(*node->GetOperator())) {
        // The operands gathered so far go behind the other node's.
        if (!other->Absorb(*node)) return SearchFail(TEXTERR_MEMORY);
        node.reset(static_cast<COperatorNode*>(operand.release()));
        continue;
      }
      CHitList* list = EvaluateGroup(*other);
      if (!list) return 0;
      operand.reset(list);
    }
    if (IsKind(operand.get(), QITEM_WORD) || IsKind(operand.get(), QITEM_HITLIST)) {
      if (!node->AddOperand(operand.get())) return SearchFail(TEXTERR_MEMORY);
      operand.release();
    }
  }
  if (!stack.PushFront(node.get())) return SearchFail(TEXTERR_MEMORY);
  node.release();
  return 1;
}

// "!" before an operand: the documents without it, at document level.
int CTextIndexCore::ApplyNot(COperatorItem* op, CQueryItemList& stack) {
  ItemPtr ownOp(op);
  if (stack.GetCount() < 1) return SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
  if (op->GetLevel() != TEXTLEVEL_DOC) return SearchFail(TEXTERR_EXPRESSION, TEXT_NEGATED_LEVEL);
  CHitList* list = NegatedList(EvaluateOperand(static_cast<CQueryItem*>(stack.PopFront()), TEXTLEVEL_DOC),
                               TEXTLEVEL_DOC);
  if (!list) return 0;
  if (!stack.PushFront(list)) {
    delete list;
    return SearchFail(TEXTERR_MEMORY);
  }
  return 1;
}

int CTextIndexCore::ApplySub(COperatorItem* op, CQueryItemList& stack) { return ApplyPair(op, stack); }

int CTextIndexCore::ApplyDistance(COperatorItem* op, CQueryItemList& stack) { return ApplyPair(op, stack); }

// SUB, PRE and NEAR depend on the order of their operands. A word on the
// right joins a word or an equal node on the left into one batch; anything
// else is evaluated now, the right side first, and combined as hit lists.
int CTextIndexCore::ApplyPair(COperatorItem* op, CQueryItemList& stack) {
  if (stack.GetCount() < 2) {
    delete op;
    return SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
  }
  stack.RewindFront();
  CQueryItem* right = static_cast<CQueryItem*>(stack.NextItem());
  CQueryItem* left = static_cast<CQueryItem*>(stack.NextItem());
  COperatorNode* leftNode = AsNode(left);
  if (IsKind(right, QITEM_WORD) &&
      (IsKind(left, QITEM_WORD) || (leftNode && leftNode->GetOperator()->IsEqual(*op))))
    return ApplyOperator(op, stack);

  ItemPtr ownOp(op);
  int need = op->NeedLevel();
  std::unique_ptr<CHitList> rightList(EvaluateOperand(static_cast<CQueryItem*>(stack.PopFront()), need));
  if (!rightList) return 0;
  std::unique_ptr<CHitList> leftList(EvaluateOperand(static_cast<CQueryItem*>(stack.PopFront()), need));
  if (!leftList) return 0;
  int ok;
  if (op->GetCode() == TEXTOP_SUB)
    ok = leftList->Sub(*rightList, op->GetLevel());
  else if (op->GetCode() == TEXTOP_PRE)
    ok = leftList->Pre(*rightList, op->GetDistance(), op->GetLevel());
  else
    ok = leftList->Near(*rightList, op->GetDistance(), op->GetLevel());
  if (!ok) return SearchFail(TEXTERR_MEMORY);
  if (!stack.PushFront(leftList.get())) return SearchFail(TEXTERR_MEMORY);
  leftList.release();
  return 1;
}

// ---- operator nodes ------------------------------------------------------------------------

CHitList* CTextIndexCore::CombineLists(CQueryItemList& lists, const COperatorItem& op, int level) {
  std::unique_ptr<CHitList> folded(static_cast<CHitList*>(lists.PopFront()));
  while (CHitList* next = static_cast<CHitList*>(lists.PopFront())) {
    std::unique_ptr<CHitList> own(next);
    int ok;
    switch (op.GetCode()) {
      case TEXTOP_AND:
        ok = folded->And(*next, level);
        break;
      case TEXTOP_OR:
        ok = folded->Or(*next, level);
        break;
      case TEXTOP_XOR:
        ok = folded->Xor(*next, level);
        break;
      default:
        SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
        return nullptr;
    }
    if (!ok) {
      SearchFail(TEXTERR_MEMORY);
      return nullptr;
    }
  }
  return folded.release();
}

CHitList* CTextIndexCore::EvaluateGroup(COperatorNode& node) {
  const COperatorItem& op = *node.GetOperator();
  int words = node.WordOperands().GetCount();
  bool hasLists = node.ListOperands().GetCount() > 0;
  std::unique_ptr<CHitList> folded;
  if (hasLists) {
    folded.reset(CombineLists(node.ListOperands(), op, words == 0 ? op.GetLevel() : op.NeedLevel()));
    if (!folded) return nullptr;
  }
  std::unique_ptr<CHitList> terms;
  if (words >= 2) {
    terms.reset(EvaluateTermBatch(node));
  } else if (words == 1) {
    ItemPtr word(static_cast<CQueryItem*>(node.WordOperands().PopFront()));
    terms.reset(EvaluateWord(*static_cast<CWordItem*>(word.get()), hasLists ? op.NeedLevel() : op.GetLevel()));
  } else {
    return folded.release();
  }
  if (!terms) return nullptr;
  if (!folded) return terms.release();
  int ok;
  switch (op.GetCode()) {
    case TEXTOP_AND:
      ok = terms->And(*folded, op.GetLevel());
      break;
    case TEXTOP_OR:
      ok = terms->Or(*folded, op.GetLevel());
      break;
    case TEXTOP_XOR:
      ok = terms->Xor(*folded, op.GetLevel());
      break;
    default:
      SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
      return nullptr;
  }
  if (!ok) {
    SearchFail(TEXTERR_MEMORY);
    return nullptr;
  }
  return terms.release();
}

CHitList* CTextIndexCore::EvaluateTermBatch(COperatorNode& node) {
  const COperatorItem& op = *node.GetOperator();
  int code = op.GetCode();
  std::vector<std::unique_ptr<CTerm>> terms;
  std::vector<int> distances;
  const int* given = node.GetDistances();
  int position = 0;
  while (CQueryItem* item = static_cast<CQueryItem*>(node.WordOperands().PopFront())) {
    ItemPtr word(item);
    std::unique_ptr<CTerm> term(NewTerm());
    if (!term || !ExpandTerm(*static_cast<CWordItem*>(item), *term)) return nullptr;
    int index = position++;
    // A word without dictionary words takes no part. It drops out with the
    // distance that tied it to the word before it (the first word with the
    // one toward its successor); a SUB without its left word is empty.
    if (term->GetSubTermCount() == 0) {
      if (code == TEXTOP_SUB && index == 0) return NewHitList(op.GetLevel());
      continue;
    }
    if ((code == TEXTOP_PRE || code == TEXTOP_NEAR) && !terms.empty()) {
      distances.push_back(index - 1 < node.GetDistanceCount() ? given[index - 1] : TEXT_NO_DISTANCE);
    }
    terms.push_back(std::move(term));
  }
  if (terms.empty()) return NewHitList(op.GetLevel());
  if (terms.size() == 1) {
    CHitList* list = terms[0]->Search(op.GetLevel(), m_termRestriction.get());
    if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
    return list;
  }
  std::vector<CTerm*> raw;
  for (auto& t : terms) raw.push_back(t.get());
  return CombineTerms(code, raw.data(), (int)raw.size(), op, distances.data());
}

// The batch evaluations of the term evaluation for `count` >= 2 terms.
CHitList* CTextIndexCore::CombineTerms(int code, CTerm** terms, int count, const COperatorItem& op,
                                       const int* distances) {
  const CSegmentBitmap* r = m_termRestriction.get();
  CTerm& first = *terms[0];
  CTerm** others = terms + 1;
  CHitList* list;
  switch (code) {
    case TEXTOP_AND:
      list = CTerm::AndTerms(first, others, count - 1, op, r);
      break;
    case TEXTOP_OR:
      list = CTerm::OrTerms(first, others, count - 1, op, r);
      break;
    case TEXTOP_SUB:
      list = CTerm::SubTerms(first, others, count - 1, op, r);
      break;
    case TEXTOP_XOR:
      list = CTerm::XorTerms(first, others, count - 1, op, r);
      break;
    case TEXTOP_PRE:
    case TEXTOP_NEAR:
      list = CTerm::ProximityTerms(first, others, count - 1, op, r, distances, count - 1);
      break;
    default:
      SearchFail(TEXTERR_EXPRESSION, TEXT_BAD_LIST);
      return nullptr;
  }
  if (!list) SearchFail(TEXTERR_LISTREAD, TEXT_TERM_FAILED);
  return list;
}
