// Search expressions over a base: analysis with the FULLTEXT part, the
// conjunctive form and its groups, and the search that answers index groups
// from indexes and tests the rest record by record. The conditions' own
// record checks and index walks are in dbexpnode.cpp, field lists in
// fieldlist.cpp.
#include "query/dbexpression.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "commlib/src/fs.h"
#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/modulepath.h"
#include "dbcore/util/profile.h"

namespace {

const char MSG_EMPTY[] = "表达式没有包含任何东西";
const char MSG_NO_EQ[] = "TEXTINDEX后面缺少=";
const char MSG_NO_QUOTE[] = "TEXTINDEX后面缺少'";
const char MSG_NO_TEXT[] = "TEXTINDEX后面缺少查询表达式";
const char MSG_NO_SETOPR[] = "缺少集合运算符AND/OR/SUB/INVSUB";
const char MSG_TOO_MANY_GROUPS[] = "条件展开后的组数超过%d个";

// 0 means that no limit was set through SetMaxGroups, so the value from the settings file applies.
std::atomic<int> s_maxGroupsSet{0};
int s_maxGroupsSetting = DBEXP_DEFAULT_MAX_GROUPS;
std::once_flag s_settingRead;

// The settings file is the module's own path with the extension changed to ini. If the path cannot
// be found, or the value is zero or negative, the default limit stays in force.
void ReadGroupSetting() {
  std::string path;
  if (!GetOwnModulePath(path)) return;
  CProfileBase profile(ReplaceExtension(path, "ini").c_str());
  int value = profile.GetInt("Query", "MaxConditionGroups", DBEXP_DEFAULT_MAX_GROUPS);
  if (value > 0) s_maxGroupsSetting = value;
}

void DeleteGroups(CObList& groups) {
  while (!groups.IsEmpty()) delete static_cast<CAndItem*>(groups.RemoveHead());
}

// Walk callbacks over result sets.
struct ScanState {
  // Carries what TestCandidate needs through the single integer argument of the set walk. last is
  // the append position that AppendNo keeps between calls, so it must start as null for a new
  // result set.
  CDBExpression* expression;
  CBase* base;
  CRecBase* record;
  CRecNoSet* result;
  CRecNoNode* last;
};

int TestCandidate(LONG_PTR value, RECNO& entry) {
  ScanState& s = *reinterpret_cast<ScanState*>(value);
  s.record->FreeFields();
  // A record that cannot be loaded is left out of the result without failing the search, just as
  // the full scan in Search passes over it.
  if (s.base->LoadRecByNoTo(entry.m_nNo, s.record, 0) != DBERROR_NULL) return 1;
  if (s.expression->Match(s.record, &s.expression->ScanGroups()))
    s.result->AppendNo(entry, s.last);
  return 1;
}

}  // namespace

// ---- CAndItem ------------------------------------------------------------------

int CAndItem::CanEvaluateByIndex(CBase* base) {
  // All conditions of a group are joined by OR, so a single one without an index forces a look at
  // the records anyway. With a indexed and b not, {a, b} therefore goes to the scan groups as a
  // whole.
  for (POSITION pos = GetHeadPosition(); pos;)
    if (!At(pos)->CanEvaluateByIndex(base)) return 0;
  return 1;
}

// Despite the class name, one condition that holds is enough: the group is an OR, and the AND lies
// between groups.
int CAndItem::Match(CDBExpression* expression, CRecBase* record) {
  for (POSITION pos = GetHeadPosition(); pos;)
    if (At(pos)->Match(expression, record)) return 1;
  return 0;
}

void CAndItem::AddUsedFields(CBase* base, CObList& fields) {
  if (!base) return;
  for (POSITION pos = GetHeadPosition(); pos;) {
    CDBExpNode* node = At(pos);
    for (CDBExpNode* var : node->m_vars) {
      CFieldBase* field = base->GetFieldByName(var->m_strName);
      if (field && !fields.Find(field)) fields.AddTail(field);
    }
  }
}

// ---- CDBExpression ---------------------------------------------------------------

CDBExpression::CDBExpression(CBase* base)
    : CExpressBase(0),
      m_pBase(base),
      m_nSetOpr(DBEXP_SET_OR),
      m_nSortKind(DBEXP_SORT_RECNO),
      m_nIndexSearches(0) {}

CDBExpression::~CDBExpression() { FreeGroups(); }

// A positive limit from SetMaxGroups wins over the settings file. Otherwise the file is read once
// per process; call_once also makes concurrent first callers wait until the value is stored.
int CDBExpression::GetMaxGroups() {
  int set = s_maxGroupsSet.load();
  if (set > 0) return set;
  std::call_once(s_settingRead, ReadGroupSetting);
  return s_maxGroupsSetting;
}

// Zero or a negative number withdraws the limit and brings back the one from the settings file.
void CDBExpression::SetMaxGroups(int groups) { s_maxGroupsSet.store(groups > 0 ? groups : 0); }

void CDBExpression::FreeGroups() {
  DeleteGroups(m_listIndex);
  DeleteGroups(m_listScan);
}

void CDBExpression::DeleteAll() {
  // The groups point at nodes of the expression tree, so they go before the base class drops the
  // tree.
  FreeGroups();
  CExpressBase::DeleteAll();
}

// Nodes made here are CDBExpNode objects, which the casts of m_pRoot in Analyse depend on. The
// owner must be this expression, since a node's full-text search casts it back to CDBExpression.
CExpressNode* CDBExpression::NewNode(DWORD kind) {
  CDBExpNode* node = new CDBExpNode;
  node->m_nKind = kind;
  node->m_pOwner = this;
  return node;
}

int CDBExpression::IsReserved(const char* word) {
  if (!word) return 0;
  if (strcasecmp(word, "FULLTEXT") == 0 || strcasecmp(word, "SUB") == 0 || strcasecmp(word, "INVSUB") == 0)
    return 1;
  return CExpressBase::IsReserved(word);
}

// Type 5 marks fields whose index keys are read as floating values, while EXPTYPE_NUMBER keys are
// read as whole numbers. Field types not listed are treated as text.
int CDBExpression::OnGetVarType(CFieldBase* field, int& type) {
  if (!field) return 0;
  switch (field->GetType()) {
    case 4: case 8: case 'B': case 'F': case 'N':
      type = 5;
      break;
    case 6: case 11: case 12: case 13: case 'I':
      type = EXPTYPE_NUMBER;
      break;
    default:
      type = EXPTYPE_TEXT;
      break;
  }
  return 1;
}

// Folds the floating type into EXPTYPE_NUMBER, so a lookup by name reports only text or number.
// The index walk uses the other overload, because it must know how to read the key.
int CDBExpression::OnGetVarType(const char* name, int& type) {
  if (!m_pBase) return 0;
  CFieldBase* field = m_pBase->GetFieldByName(name);
  if (!field || !OnGetVarType(field, type)) return 0;
  if (type == 5) type = EXPTYPE_NUMBER;
  return 1;
}

// Splits off an optional leading FULLTEXT='...' part with its set operator, then turns the
// remaining conditions into an AND of OR groups. Each group is filed by whether indexes can answer
// it. Empty text succeeds with no groups.
int CDBExpression::Analyse(const char* text, CExpressError* error) {
  CExpressError local;
  if (!error) error = &local;
  FreeGroups();
  m_strFullText.Empty();
  m_nSetOpr = DBEXP_SET_OR;
  if (!text || !*text) return 1;
  const char* cursor = text;
  CString token;
  if (!GetSymbol(cursor, token, 0)) {
    error->SetError(MSG_EMPTY);
    error->m_nPosition = static_cast<int>(cursor - text);
    return 0;
  }
  if (token == "FULLTEXT") {
    if (!GetSymbol(cursor, token, 0) || token != "=") {
      error->SetError(MSG_NO_EQ);
      return 0;
    }
    if (!GetSymbol(cursor, token, 0) || token != "'") {
      error->SetError(MSG_NO_QUOTE);
      return 0;
    }
    CString fullText;
    GetSymbol(cursor, fullText, 1);
    if (fullText.IsEmpty()) {
      error->SetError(MSG_NO_TEXT);
      return 0;
    }
    if (!GetSymbol(cursor, token, 0) || token != "'") {
      error->SetError(MSG_NO_QUOTE);
      return 0;
    }
    // Stored only once the closing quote has been read, so a malformed FULLTEXT part leaves the
    // member empty.
    m_strFullText = fullText;
    // A FULLTEXT part may stand alone; Search then returns its hits without combining them with
    // anything.
    if (!GetSymbol(cursor, token, 0)) return 1;
    if (token == "AND") m_nSetOpr = DBEXP_SET_AND;
    else if (token == "OR") m_nSetOpr = DBEXP_SET_OR;
    else if (token == "SUB") m_nSetOpr = DBEXP_SET_SUB;
    else if (token == "INVSUB") m_nSetOpr = DBEXP_SET_INVSUB;
    else {
      error->SetError(MSG_NO_SETOPR);
      return 0;
    }
  } else {
    // The symbol already belongs to the conditions, so it is given back for the condition parser
    // to read from its start.
    UngetSymbol(cursor, token.GetLength());
  }
  const char* rest = cursor;
  while (IsBlank(static_cast<BYTE>(*rest))) ++rest;
  if (!*rest) return 1;
  // Field names cannot be resolved without a base, so the conditions stay unparsed and both group
  // lists stay empty.
  if (!m_pBase) return 1;
  if (!CExpressBase::Analyse(cursor, error)) return 0;
  if (!Evaluate(1, error)) return 0;
  // The order matters. AdjustCondition splits only AND and OR, so a NOT above them would keep its
  // whole subtree as one condition. The variable lists must exist before CanEvaluateByIndex looks
  // at them below.
  OptimizeNot();
  FormVarList(static_cast<CDBExpNode*>(m_pRoot), 0);
  std::vector<std::vector<CDBExpNode*>> groups;
  try {
    if (!AdjustCondition(static_cast<CDBExpNode*>(m_pRoot), groups, error, 0)) {
      error->m_nPosition = 0;
      return 0;
    }
    for (const std::vector<CDBExpNode*>& conditions : groups) {
      CAndItem* group = new CAndItem;
      for (CDBExpNode* node : conditions) group->AddTail(node);
      if (group->CanEvaluateByIndex(m_pBase)) m_listIndex.AddTail(static_cast<CObject*>(group));
      else m_listScan.AddTail(static_cast<CObject*>(group));
    }
  } catch (const std::bad_alloc&) {
    // Groups filed before memory ran out are removed, so a failed analysis does not leave part of
    // the conditions to be searched.
    FreeGroups();
    error->SetError(DBErrorByNo(DBERROR_MEMORY));
    return 0;
  }
  AdjustRef();
  return 1;
}

// Gathers the variable leaves below each node, left operand first, and keeps duplicates. A
// condition naming the same field twice thus has two entries and is not taken as a single-field
// condition that a field index could answer.
void CDBExpression::FormVarList(CDBExpNode* node, int depth) {
  if (!node || depth >= 2 * EXP_MAX_DEPTH) return;
  node->m_vars.clear();
  if (node->IsVar()) {
    node->m_vars.push_back(node);
    return;
  }
  for (CDBExpNode* operand : {node->LP(), node->RP()}) {
    if (!operand) continue;
    FormVarList(operand, depth + 1);
    node->m_vars.insert(node->m_vars.end(), operand->m_vars.begin(), operand->m_vars.end());
  }
}

// Appends the groups of the conjunctive form of node to out. AND simply adds the groups of both
// sides; OR pairs every left group with every right one. (a AND b) OR (c AND d) gives {a,c},
// {a,d}, {b,c}, {b,d}. The same node may therefore stand in several groups.
int CDBExpression::AdjustCondition(CDBExpNode* node, std::vector<std::vector<CDBExpNode*>>& out,
                                   CExpressError* error, int depth) {
  if (!node) return 1;
  if (depth >= 2 * EXP_MAX_DEPTH) {
    // Beyond the depth limit the subtree is kept unsplit as one condition, which bounds the
    // recursion.
    out.push_back({node});
    return 1;
  }
  if (node->m_nKind == EXP_AND) {
    if (!AdjustCondition(node->LP(), out, error, depth + 1)) return 0;
    if (!AdjustCondition(node->RP(), out, error, depth + 1)) return 0;
    if (out.size() > static_cast<size_t>(GetMaxGroups())) {
      CString text;
      text.Format(MSG_TOO_MANY_GROUPS, GetMaxGroups());
      error->SetError(text);
      return 0;
    }
    return 1;
  }
  if (node->m_nKind == EXP_OR) {
    std::vector<std::vector<CDBExpNode*>> left, right;
    if (!AdjustCondition(node->LP(), left, error, depth + 1)) return 0;
    if (!AdjustCondition(node->RP(), right, error, depth + 1)) return 0;
    // The test below divides rather than multiplies first, so the product cannot overflow. With a
    // limit of 100 and 30 by 4 groups, 100 / 4 = 25 is less than 30 and the expansion is refused.
    const size_t limit = static_cast<size_t>(GetMaxGroups());
    // Checked before anything is built: the product grows as 2^k.
    if (!left.empty() && !right.empty() &&
        (left.size() > limit / right.size() || out.size() + left.size() * right.size() > limit)) {
      CString text;
      text.Format(MSG_TOO_MANY_GROUPS, GetMaxGroups());
      error->SetError(text);
      return 0;
    }
    for (const auto& x : left)
      for (const auto& y : right) {
        std::vector<CDBExpNode*> group(x);
        group.insert(group.end(), y.begin(), y.end());
        out.push_back(std::move(group));
      }
    return 1;
  }
  out.push_back({node});
  return 1;
}

// Counts in how many index groups each condition stands, so Search knows when its result is needed
// for the last time. For (a AND b) OR c, all indexed, the groups are {a,c} and {b,c}, and c gets
// 2. All counts are cleared before any is raised, because a shared node would otherwise be reset
// halfway.
void CDBExpression::AdjustRef() {
  for (POSITION g = m_listScan.GetHeadPosition(); g;) {
    CAndItem* group = static_cast<CAndItem*>(m_listScan.GetNext(g));
    for (POSITION pos = group->GetHeadPosition(); pos;) group->At(pos)->m_nRef = 0;
  }
  for (POSITION g = m_listIndex.GetHeadPosition(); g;) {
    CAndItem* group = static_cast<CAndItem*>(m_listIndex.GetNext(g));
    for (POSITION pos = group->GetHeadPosition(); pos;) group->At(pos)->m_nRef = 0;
  }
  for (POSITION g = m_listIndex.GetHeadPosition(); g;) {
    CAndItem* group = static_cast<CAndItem*>(m_listIndex.GetNext(g));
    for (POSITION pos = group->GetHeadPosition(); pos;) group->At(pos)->m_nRef++;
  }
}

// Every group has to hold, and an empty list holds for any record. Search passes only the scan
// groups, since the index groups are already settled by then.
int CDBExpression::Match(CRecBase* record, CObList* groups) {
  if (!groups) return Match(record, &m_listScan) && Match(record, &m_listIndex);
  for (POSITION pos = groups->GetHeadPosition(); pos;)
    if (!static_cast<CAndItem*>(groups->GetNext(pos))->Match(this, record)) return 0;
  return 1;
}

void CDBExpression::GetUsedFields(CObList& fields, CObList* groups) {
  if (!groups) {
    GetUsedFields(fields, &m_listScan);
    GetUsedFields(fields, &m_listIndex);
    return;
  }
  for (POSITION pos = groups->GetHeadPosition(); pos;)
    static_cast<CAndItem*>(groups->GetNext(pos))->AddUsedFields(m_pBase, fields);
}

// Conditions appear as node addresses, so one shared by several groups shows up as the same number
// in each.
void CDBExpression::Print() const {
  bool firstGroup = true;
  for (const CObList* list : {&m_listScan, &m_listIndex})
    for (POSITION g = list->GetHeadPosition(); g;) {
      const CAndItem* group = static_cast<const CAndItem*>(list->GetNext(g));
      printf("%s(", firstGroup ? "" : " AND ");
      firstGroup = false;
      bool first = true;
      for (POSITION pos = group->GetHeadPosition(); pos;) {
        printf("%s%lx", first ? "" : " OR ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(group->GetNext(pos))));
        first = false;
      }
      printf(")");
    }
  printf("\n");
}

DBERROR CDBExpression::Search(CString& terms, CRecNoSet& result, CRecNoSet* restrict) {
  if (!m_pBase) return DBERROR_NULL;
  CRecNoSet fullText;
  const bool hasFullText = !m_strFullText.IsEmpty();
  if (hasFullText && m_pBase->TextIdx()) {
    // This must run before restrict is exchanged into result below, as the text search needs the
    // restricting set intact.
    if (m_pBase->SearchForText(m_strFullText, terms, fullText, restrict) != DBERROR_NULL) return DBERROR_INDEX;
    // No hits means that AND, and INVSUB (hits minus conditions), can only come out empty, so the
    // conditions need not be searched.
    if (fullText.GetCount() == 0 && (m_nSetOpr == DBEXP_SET_AND || m_nSetOpr == DBEXP_SET_INVSUB))
      return DBERROR_NULL;
    if (!restrict) {
      CRecNoSet deleted;
      m_pBase->GetDeleteNoSet(deleted);
      fullText -= deleted;
    }
  }
  const bool conditions = !m_listIndex.IsEmpty() || !m_listScan.IsEmpty();
  bool started = false;
  // The restricting set becomes the starting candidates: index groups then only narrow it, and
  // scan groups test only its records. Without conditions it matters to the text search alone.
  if (restrict && conditions) {
    result.Exchange(*restrict);
    started = true;
  }
  for (POSITION g = m_listIndex.GetHeadPosition(); g;) {
    CAndItem* group = static_cast<CAndItem*>(m_listIndex.GetNext(g));
    CRecNoSet groupSet;
    for (POSITION pos = group->GetHeadPosition(); pos;) {
      CDBExpNode* node = group->At(pos);
      // A condition shared by several groups walks its index once; later groups reuse the stored
      // result.
      if (!node->IsFinished()) {
        node->SearchFromIndex(this, m_pBase);
        node->m_bFinished = 1;
        ++m_nIndexSearches;
      }
      node->DecRef();
      // At the last use the set can be taken over and released. Before that it must be copied,
      // because a later group still needs it.
      if (node->NoRef()) {
        if (groupSet.GetCount() == 0) groupSet.Exchange(node->Result());
        else groupSet |= node->Result();
        node->FreeResult();
      } else {
        groupSet |= node->Result();
      }
    }
    // The first group supplies the starting set, as intersecting with an empty one would lose
    // everything. Later groups are joined by AND.
    if (!started) {
      result.FreeAll();
      result.Exchange(groupSet);
      started = true;
    } else {
      result &= groupSet;
    }
  }
  if (!m_listScan.IsEmpty()) {
    CObList fields;
    GetUsedFields(fields, &m_listScan);
    CRecBase record;
    m_pBase->InitRecord(record, fields);
    // Without index groups or a restricting set there are no candidates, so the whole base is read
    // by position, counted from 1. Otherwise only the surviving candidates are loaded and tested.
    if (!started) {
      result.FreeAll();
      // A base in another order meets numbers out of order: they are put
      // in order before they go into the set.
      std::vector<RECNO> found;
      bool ordered = true;
      const DWORD total = m_pBase->GetTotalRec();
      for (DWORD p = 1; p <= total; ++p) {
        record.FreeFields();
        if (m_pBase->LoadRecByOrderTo(p, &record, 0) != DBERROR_NULL) continue;
        if (!Match(&record, &m_listScan)) continue;
        // Reading numbers 3, 1, 2 clears the flag at 1. A base already in ascending order avoids
        // the sort.
        if (!found.empty() && record.GetNo() <= found.back().m_nNo) ordered = false;
        found.emplace_back(record.GetNo(), 1, 0);
      }
      if (!ordered) std::sort(found.begin(), found.end());
      CRecNoNode* last = nullptr;
      for (const RECNO& entry : found) result.AppendNo(entry, last);
    } else {
      CRecNoSet candidates;
      // The candidates move to a set of their own, because TestCandidate appends to result while
      // they are being walked.
      candidates.Exchange(result);
      result.FreeAll();
      ScanState state{this, m_pBase, &record, &result, nullptr};
      candidates.GetAll(TestCandidate, reinterpret_cast<LONG_PTR>(&state));
    }
  }
  if (hasFullText) {
    if (conditions) {
      // With conditions giving {1,2,3} and hits {2,3,4}, AND leaves {2,3}, SUB {1}, INVSUB {4} and
      // OR {1,2,3,4}.
      switch (m_nSetOpr) {
        case DBEXP_SET_AND: result &= fullText; break;
        case DBEXP_SET_SUB: result -= fullText; break;
        case DBEXP_SET_INVSUB:
          fullText -= result;
          result.FreeAll();
          result.Exchange(fullText);
          break;
        default: result |= fullText; break;
      }
    } else {
      result.FreeAll();
      result.Exchange(fullText);
    }
  }
  return DBERROR_NULL;
}
