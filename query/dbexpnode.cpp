// One condition of a search expression: its check on a record and its
// answer through a field index or the full-text index.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dbcore/base/base.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/textfunc.h"
#include "query/dbexpression.h"

namespace {

const char MSG_NO_INDEX_FILE[] = "不能打开索引文件:%s";

// The text IN hands to the full-text search: one quoted phrase, restricted
// to the field, so that nothing in the constant acts as an operator,
// qualifier or wildcard.
CString PhraseQuery(const char* constant, WORD fieldNo) {
  CString query("\"");
  for (const BYTE* p = reinterpret_cast<const BYTE*>(constant ? constant : ""); *p; ++p) {
    if (*p >= 0x80 && p[1]) {
      char pair[3] = {static_cast<char>(p[0]), static_cast<char>(p[1]), 0};
      query += pair;
      ++p;
      continue;
    }
    if (*p == '"' || *p == '\\') query += "\\";
    char one[2] = {static_cast<char>(*p), 0};
    query += one;
  }
  CString tail;
  tail.Format("\"/fld=%d", static_cast<int>(fieldNo));
  query += tail;
  return query;
}

// A field's key into a variable leaf, by the expression's type of the field.
void PutKey(CDBExpNode* leaf, const CIndexItem& key, int type) {
  if (type == EXPTYPE_TEXT) leaf->SetString(key.GetString());
  else if (type == 5) leaf->SetNumber(key.GetDouble());
  else leaf->SetNumber(static_cast<double>(key.GetLong()));
}

// Whether a text field's values fit its key: a field of no width (variable
// length) or one wider than any key has no index, and its key form would cut
// the value to nothing or to the key's length.
bool KeyHoldsText(const CFieldBase* field) {
  const DWORD width = field->GetWidth();
  return width >= 1 && width <= INDEX_MAXKEYLEN;
}

// A value in full, blanks around it dropped as a key drops them.
void PutWholeText(CDBExpNode* leaf, const CRDFieldContent* value) {
  CString text;
  if (value && value->IsInFile()) {
    DWORD length = 0;
    char* bytes = const_cast<CRDFieldContent*>(value)->LoadToMem(length, nullptr);
    if (bytes) text = CString(bytes, static_cast<int>(length));
    Mem_Free(bytes);
  } else if (value && value->AsString()) {
    text = CString(value->AsString(), static_cast<int>(value->GetLength()));
  }
  std::string trimmed(static_cast<const char*>(text), strlen(text));
  trimmed.resize(static_cast<size_t>(TrimBlank(trimmed.data())));
  leaf->SetString(trimmed.c_str());
}

}  // namespace

CFieldBase* CDBExpNode::SingleField(CBase* base) const {
  if (!base || m_vars.size() != 1) return nullptr;
  return base->GetFieldByName(m_vars[0]->m_strName);
}

int CDBExpNode::CanEvaluateByFullTextIndex() const {
  if (m_nKind != EXP_IN && m_nKind != EXP_NOTIN) return 0;
  return m_pLeft && m_pLeft->IsConst() && m_pLeft->m_nKind == EXP_LEAF && m_pRight && m_pRight->IsVar();
}

int CDBExpNode::CanEvaluateByIndex(CBase* base) {
  CFieldBase* field = SingleField(base);
  if (!field) return 0;
  if (field->Index() && field->m_pIndex) return 1;
  return base->TextIdx() && field->TextIndex() && CanEvaluateByFullTextIndex();
}

int CDBExpNode::Match(CDBExpression* expression, CRecBase* record) {
  CBase* base = expression->GetDB();
  if (!base || !record) return 0;
  const size_t n = m_vars.size();
  std::vector<CFieldBase*> fields(n, nullptr);
  std::vector<std::vector<const CRDFieldContent*>> values(n);
  std::vector<int> types(n, EXPTYPE_TEXT);
  for (size_t i = 0; i < n; ++i) {
    fields[i] = base->GetFieldByName(m_vars[i]->m_strName);
    if (fields[i]) expression->OnGetVarType(fields[i], types[i]);
    CRDField* holder = fields[i] ? record->GetByNo(fields[i]->GetNo()) : nullptr;
    if (holder)
      for (const CRDFieldContent* v = holder->GetFirstValue(); v; v = v->Next()) values[i].push_back(v);
    if (values[i].empty()) values[i].push_back(nullptr);
  }
  // One variable compares its values in their index form, exactly as the
  // index walk compares keys.
  const bool keyForm = n == 1 && fields[0];
  const bool wholeText = keyForm && types[0] == EXPTYPE_TEXT && !KeyHoldsText(fields[0]);
  std::vector<size_t> at(n, 0);
  for (;;) {
    for (size_t i = 0; i < n; ++i) {
      const CRDFieldContent* v = values[i][at[i]];
      if (wholeText) {
        PutWholeText(m_vars[i], v);
      } else if (keyForm) {
        CIndexItem key;
        if (v) v->FillIndexValue(key);
        PutKey(m_vars[i], key, types[i]);
      } else if (types[i] == EXPTYPE_TEXT) {
        m_vars[i]->SetString(v && v->AsString() ? v->AsString() : "");
      } else {
        // A number's floating value; its key holds it in the field's kind.
        CIndexItem key;
        if (v) v->FillIndexValue(key);
        PutKey(m_vars[i], key, types[i]);
      }
    }
    CExpressError error;
    int ok;
    if (keyForm && types[0] == EXPTYPE_TEXT)
      ok = expression->EvaluateTreeEx(this, 0, &error,
                                      wholeText ? INT_MAX : static_cast<int>(fields[0]->GetWidth()),
                                      !fields[0]->IsNoCase());
    else
      ok = expression->EvaluateTree(this, 0, &error);
    if (ok && GetBool()) return 1;
    // The odometer: the first variable turns fastest.
    size_t i = 0;
    while (i < n && ++at[i] == values[i].size()) at[i++] = 0;
    if (i == n) return 0;
  }
}

template <class Take>
int CDBExpNode::WalkFieldIndex(CDBExpression* expression, CBase* base, Take take) {
  CFieldBase* field = SingleField(base);
  if (!field || !field->Index() || !field->m_pIndex) return 0;
  int wasOpen = 0;
  CBlockFile* file = base->OpenIndexFile(field, wasOpen);
  if (!file) {
    CString head, name, text;
    base->GetIndexHead(head);
    field->FormIndexName(head, name);
    text.Format(MSG_NO_INDEX_FILE, static_cast<const char*>(name));
    base->SetError(text);
    return 0;
  }
  int type = EXPTYPE_TEXT;
  expression->OnGetVarType(field, type);
  const int width = static_cast<int>(field->GetWidth());
  const int caseSensitive = !field->IsNoCase();
  CDBExpNode* leaf = m_vars[0];
  CBTree* index = field->m_pIndex;
  COneLevelBTree& top = index->GetTree();
  const int keySize = top.GetKeySize();
  // Where in the index's order the keys that can fulfil the condition lie:
  // the walk starts at the first key not below the low bound and ends at
  // the first key above the high bound (or behind the keys that begin with
  // the text). Every key walked is still tested. Numbers compare by value,
  // as the index orders them (floating keys allow for the index's
  // tolerance); a text only where the test needs the key to begin with it
  // byte for byte: equality without wildcards on a field that minds case,
  // and PREV. Other text conditions walk every key, since the index's byte
  // order is not the comparison's order.
  const CDBExpNode* constant = LP() == leaf && RP() && RP()->IsConst() ? RP() : nullptr;
  bool seekLow = false, stopHigh = false, byText = false;
  double low = 0.0, high = 0.0;
  CString prefix;
  if (type != EXPTYPE_TEXT && constant) {
    if (m_nKind == EXP_BETWEEN && constant->m_pLeft && constant->m_pRight && constant->m_pLeft->m_bHasValue &&
        constant->m_pRight->m_bHasValue) {
      seekLow = stopHigh = true;
      low = constant->m_pLeft->m_dValue;
      high = constant->m_pRight->m_dValue;
    } else if (constant->m_nKind == EXP_LEAF && constant->m_bHasValue && constant->m_nType != EXPTYPE_TEXT) {
      low = high = constant->m_dValue;
      seekLow = m_nKind == EXP_EQ || m_nKind == EXP_GT || m_nKind == EXP_GE;
      stopHigh = m_nKind == EXP_EQ || m_nKind == EXP_LT || m_nKind == EXP_LE;
    }
    if (!std::isfinite(low)) seekLow = false;
    if (!std::isfinite(high)) stopHigh = false;
    if (type == 5) {
      // Keys closer than the tolerance may lie in either order.
      low -= 1e-3 + std::fabs(low) * 1e-9;
      high += 1e-3 + std::fabs(high) * 1e-9;
    }
  } else if (type == EXPTYPE_TEXT) {
    const CDBExpNode* text = nullptr;
    if (m_nKind == EXP_EQ && caseSensitive && constant && constant->m_nKind == EXP_LEAF) text = constant;
    // PREV: the second operand begins with the first.
    if (m_nKind == EXP_PREV && RP() == leaf && LP() && LP()->IsConst() && LP()->m_nKind == EXP_LEAF) text = LP();
    if (text && text->m_bHasValue && text->m_nType == EXPTYPE_TEXT && text->m_strValue.GetLength() <= keySize &&
        (m_nKind == EXP_PREV || (!strchr(text->m_strValue, '*') && !strchr(text->m_strValue, '?')))) {
      prefix = text->m_strValue;
      byText = seekLow = true;
    }
  }
  CSearchPath path;
  CIndexItem key;
  BOOL more = FALSE;
  if (seekLow) {
    CIndexItem from;
    if (byText) {
      memcpy(from.m_key, static_cast<const char*>(prefix), size_t(prefix.GetLength()));
    } else if (type == 5) {
      from.SetDouble(low);
    } else {
      const double first = std::ceil(low);
      from.SetLong(first <= -2147483648.0 ? LONG(-2147483647 - 1) : first >= 2147483647.0 ? LONG(2147483647) : LONG(first));
    }
    CIndexDynamicItem search(&from, field->GetType());
    // A node that cannot be read ends the walk, as it does below.
    more = top.Search(file, &search, BTREE_SEARCH_FIRST, 0, &path) >= 0 && top.GetNext(file, &key, &path);
  } else {
    more = top.GetFirst(file, &key, &path);
  }
  int ok = 1;
  for (; more; more = top.GetNext(file, &key, &path)) {
    if (byText && memcmp(key.m_key, static_cast<const char*>(prefix), size_t(prefix.GetLength())) > 0) break;
    PutKey(leaf, key, type);
    if (stopHigh && leaf->m_dValue > high) break;
    CExpressError error;
    int holds = type == EXPTYPE_TEXT ? expression->EvaluateTreeEx(this, 0, &error, width, caseSensitive)
                                     : expression->EvaluateTree(this, 0, &error);
    if (holds && GetBool() && !take(field, file, top, key, type)) {
      ok = 0;
      break;
    }
  }
  if (!wasOpen) file->Abort();
  return ok;
}

int CDBExpNode::SearchFullText(CDBExpression*, CBase* base, CFieldBase* field) {
  int type = EXPTYPE_TEXT;
  CDBExpression* owner = static_cast<CDBExpression*>(m_pOwner);
  owner->OnGetVarType(field, type);
  if (type != EXPTYPE_TEXT) return 0;
  CString terms;
  CRecNoSet hits;
  if (base->SearchForText(PhraseQuery(m_pLeft->m_strValue, field->GetNo()), terms, hits, nullptr) !=
      DBERROR_NULL)
    return 0;
  m_result.FreeAll();
  if (m_nKind == EXP_NOTIN) {
    CRecBase record;
    CObList fields;
    fields.AddTail(field);
    base->InitRecord(record, fields);
    CRecNoNode* last = nullptr;
    std::vector<RECNO> all;
    const DWORD total = base->GetTotalRec();
    for (DWORD p = 1; p <= total; ++p) {
      record.FreeFields();
      if (base->LoadRecByOrderTo(p, &record, 0) != DBERROR_NULL) continue;
      all.emplace_back(record.GetNo(), 1, 0);
    }
    std::sort(all.begin(), all.end());
    for (const RECNO& entry : all) m_result.AppendNo(entry, last);
    m_result -= hits;
  } else {
    m_result.Exchange(hits);
  }
  CRecNoSet deleted;
  base->GetDeleteNoSet(deleted);
  m_result -= deleted;
  return 1;
}

int CDBExpNode::SearchFromIndex(CDBExpression* expression, CBase* base) {
  CFieldBase* field = SingleField(base);
  if (!field) return 0;
  m_result.FreeAll();
  if (base->TextIdx() && field->TextIndex() && CanEvaluateByFullTextIndex())
    return SearchFullText(expression, base, field);
  CRecNoSet& result = m_result;
  return WalkFieldIndex(expression, base,
                        [&result](CFieldBase*, CBlockFile* file, COneLevelBTree& top, CIndexItem& key, int) {
                          return result.AddFromIndexItem(file, &key, &top, nullptr);
                        });
}

int CDBExpNode::SearchFieldIndex(CDBExpression* expression, CBase* base, std::vector<FIELDITEM>& items) {
  return WalkFieldIndex(expression, base,
                        [&items](CFieldBase* field, CBlockFile*, COneLevelBTree& top, CIndexItem& key, int type) {
                          FIELDITEM item;
                          if (type == EXPTYPE_TEXT) {
                            const char* text = key.GetString();
                            size_t length = strnlen(text, field->GetWidth());
                            item.m_strValue = CString(text, static_cast<int>(length));
                          } else if (type == 5) {
                            item.m_strValue.Format("%f", key.GetDouble());
                          } else {
                            item.m_strValue.Format("%d", static_cast<int>(key.GetLong()));
                          }
                          const bool lastLevel = top.GetLevel() == top.GetIndex()->LevelCount() - 1;
                          item.m_nCount = lastLevel ? 1 : static_cast<LONG>(key.GetExtra());
                          items.push_back(item);
                          return 1;
                        });
}
