// CDBExpression: a search expression over one base. An optional FULLTEXT
// part, answered by the base's full-text index, and field conditions in the
// expression language over the base's field names, combined by a set
// operator:
//   [ FULLTEXT = 'full-text expression' [ (AND | OR | SUB | INVSUB) conditions ] ]
//   | conditions
// The conditions are brought into conjunctive form (an AND of OR-groups of
// conditions); groups whose conditions all have an index are answered from
// field and full-text indexes, each shared condition once, the others by
// testing records. CDBExpNode is one node of such a tree, CAndItem one
// OR-group. Also the field lists of queries (names, SORTBY) and the listing
// of the keys of a field index that fulfil a condition (FIELDITEM).
//
// Text conditions on one field compare the same way through the field index
// and on records: the value in its index form (cut to the field's width,
// blanks trimmed), over the width, "?" and "*" as wildcards, ignoring case
// for a no-case field.
#pragma once

#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/record/recnoset.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "query/expressbase.h"

class CBase;
class CFieldBase;
class CRecBase;
class CDBExpression;

// Set operators between the FULLTEXT part and the conditions.
constexpr int DBEXP_SET_OR = EXP_OR;    // 8
constexpr int DBEXP_SET_AND = EXP_AND;  // 13
constexpr int DBEXP_SET_SUB = 101;      // conditions minus full text
constexpr int DBEXP_SET_INVSUB = 102;   // full text minus conditions

// Sort kinds a field list sets.
constexpr WORD DBEXP_SORT_RECNO = 2;
constexpr WORD DBEXP_SORT_FIELDS = 3;
constexpr WORD DBEXP_SORT_HITNUM = 7;

// Groups the conjunctive form may have unless the setting says otherwise
// ("MaxConditionGroups" of section "Query" in the library's profile).
constexpr int DBEXP_DEFAULT_MAX_GROUPS = 4096;

// One listed index value: its text and the records under it.
struct FIELDITEM {
  CString m_strValue;
  LONG m_nCount = 0;
};

class CDBExpNode : public CExpressNode {
 public:
  CDBExpNode() = default;

  CDBExpNode* LP() const { return static_cast<CDBExpNode*>(m_pLeft); }
  CDBExpNode* RP() const { return static_cast<CDBExpNode*>(m_pRight); }

  // One condition on one record: some combination of its variables' values
  // makes it true.
  int Match(CDBExpression* expression, CRecBase* record);
  // Exactly one variable, whose field has a field index, or whose field is
  // in the full-text index when this is a full-text IN/NOTIN.
  int CanEvaluateByIndex(CBase* base);
  // IN or NOTIN with a constant first and a variable second operand.
  int CanEvaluateByFullTextIndex() const;
  // Fills the result through an index; 0 when it cannot (the result then
  // stays empty).
  int SearchFromIndex(CDBExpression* expression, CBase* base);
  // Appends the keys of the field index that fulfil this condition; 0 when
  // nothing can be listed.
  int SearchFieldIndex(CDBExpression* expression, CBase* base, std::vector<FIELDITEM>& items);

  int IsFinished() const { return m_bFinished; }
  void DecRef() { --m_nRef; }
  int NoRef() const { return m_nRef <= 0; }
  CRecNoSet& Result() { return m_result; }
  void FreeResult() { m_result.FreeAll(); }

  std::vector<CDBExpNode*> m_vars;  // variable leaves below, left before right; not owned
  CRecNoSet m_result;
  int m_bFinished = 0;
  int m_nRef = 0;

 private:
  // The field of the one variable, or null.
  CFieldBase* SingleField(CBase* base) const;
  // Walks the field index in key order, calling `take` for every key the
  // condition holds for; 0 when the index cannot be used.
  template <class Take>
  int WalkFieldIndex(CDBExpression* expression, CBase* base, Take take);
  int SearchFullText(CDBExpression* expression, CBase* base, CFieldBase* field);
};

// One OR-group of conditions (not owned).
class CAndItem : public CObList {
 public:
  CDBExpNode* At(POSITION& pos) { return static_cast<CDBExpNode*>(GetNext(pos)); }
  int CanEvaluateByIndex(CBase* base);
  int Match(CDBExpression* expression, CRecBase* record);
  void AddUsedFields(CBase* base, CObList& fields);
};

class CDBExpression : public CExpressBase {
 public:
  explicit CDBExpression(CBase* base = nullptr);
  ~CDBExpression() override;

  void AttachDB(CBase* base) { m_pBase = base; }
  CBase* GetDB() const { return m_pBase; }

  void DeleteAll() override;
  // 1, or 0 with the message and position in *error. An error in the
  // conditions counts its position from the first byte after the FULLTEXT
  // part and its set operator.
  int Analyse(const char* text, CExpressError* error) override;
  CExpressNode* NewNode(DWORD kind) override;
  int IsReserved(const char* word) override;
  int OnGetVarType(const char* name, int& type) override;
  virtual int OnGetVarType(CFieldBase* field, int& type);

  // Runs the analysed search into `result` (see the type's comment). 0, or
  // 32 when the full-text search fails.
  DBERROR Search(CString& terms, CRecNoSet& result, CRecNoSet* restrict);
  // Every group of the list (null: scan groups, then index groups) has a
  // condition the record fulfils.
  int Match(CRecBase* record, CObList* groups = nullptr);
  // The fields of all variables of those groups, each once.
  void GetUsedFields(CObList& fields, CObList* groups = nullptr);
  int TypeMatched() const { return GetResultType() == EXPTYPE_LOGIC; }
  int GetValue() const { return GetBool(); }
  void Print() const;

  // ---- field lists -----------------------------------------------------------
  // Names with optional SORTBY keys; sets the sort kind and sort fields.
  int AnalyseField(const char* text, CStringList& names, CExpressError* error);
  // Names only (SORTBY is a name like any other), as field objects.
  int AnalyseFieldEx(const char* text, CObList& fields, CExpressError* error);
  // The keys of the index groups' conditions (each text once, the first
  // wins); 32 without index group. `terms` is left untouched.
  DBERROR SearchFieldIndex(CString& terms, std::vector<FIELDITEM>* items);

  // The groups the conjunctive form may have: the setting, or the value a
  // caller set (0 or less goes back to the setting).
  static int GetMaxGroups();
  static void SetMaxGroups(int groups);

  CObList& IndexGroups() { return m_listIndex; }
  CObList& ScanGroups() { return m_listScan; }
  int GetSetOpr() const { return m_nSetOpr; }
  WORD GetSortKind() const { return m_nSortKind; }
  CPtrArray& GetSortFields() { return m_arrSortFields; }
  // Conditions searched through an index since the expression was made
  // (each shared condition counts once).
  int GetIndexSearchCount() const { return m_nIndexSearches; }

  CString m_strFullText;  // the FULLTEXT part; empty when there is none

 private:
  friend class CDBExpNode;
  void FreeGroups();
  void FormVarList(CDBExpNode* node, int depth);
  // Appends the groups of the subtree to `out`; 0 with the message when the
  // form would pass the limit.
  int AdjustCondition(CDBExpNode* node, std::vector<std::vector<CDBExpNode*>>& out,
                      CExpressError* error, int depth);
  void AdjustRef();

  CBase* m_pBase;
  CObList m_listIndex;  // owning: CAndItem answered through indexes
  CObList m_listScan;   // owning: CAndItem tested record by record
  int m_nSetOpr;
  WORD m_nSortKind;
  CPtrArray m_arrSortFields;  // CFieldBase of the base, not owned
  int m_nIndexSearches;
};
