// Schema management of a base: finding fields by position, number and name,
// handing out field numbers, adding, changing and removing fields in memory
// (saving the base applies the change to its file), automatic codes and the
// code bases of coded fields.
#include <cstring>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/textfunc.h"

namespace {

// Compares byte by byte through UpperCase. A null on either side never matches, not even another
// null.
bool SameNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (UpperCase(*a) != UpperCase(*b)) return false;
  // One of the two has ended here; they are equal only if both have, so "ab" does not match "abc".
  return *a == *b;
}

// The cast is unchecked: the list must hold CFieldBase objects and pos must be a valid position in
// it.
CFieldBase* FieldAt(CObList& list, POSITION pos) { return static_cast<CFieldBase*>(list.GetAt(pos)); }

}  // namespace

// ---- lookup ----------------------------------------------------------------------

WORD CBase::GetMaxFieldNo() {
  // Stays 0 for an empty list. Removed definitions are not counted, so the result plus one may be
  // a number still held in m_listDelField; GetAvailableFieldNo looks at both lists.
  WORD highest = 0;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    const WORD no = static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetNo();
    if (no > highest) highest = no;
  }
  return highest;
}

CFieldBase* CBase::GetFieldByOrder(WORD order) {
  // Orders count from 1 and FindIndex from 0. Order 0 is what ConvertFieldNoToOrder gives for an
  // unknown number, so it must end here as no field.
  if (order == 0 || order > GetFieldCount()) return nullptr;
  POSITION pos = m_listField.FindIndex(order - 1);
  return pos ? FieldAt(m_listField, pos) : nullptr;
}

CFieldBase* CBase::GetFieldByNo(WORD no) {
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (field->GetNo() == no) return field;
  }
  return nullptr;
}

// Returns the list's own object, not a copy, and ignores case; the overload that fills a caller's
// field compares exact bytes. "NAME" therefore finds a field called "Name" here but not there.
CFieldBase* CBase::GetFieldByName(const char* name) {
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (SameNoCase(field->GetName(), name)) return field;
  }
  return nullptr;
}

CFieldBase* CBase::GetFieldByAlias(const char* alias) {
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (SameNoCase(field->GetAlias(), alias)) return field;
  }
  return nullptr;
}

int CBase::GetFieldByName(const char* name, CFieldBase* out) {
  if (!name || !out) return 0;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    // The result is whatever CopyFrom returns; 0 also stands for a name that was not found.
    if (strcmp(field->GetName(), name) == 0) return out->CopyFrom(field);
  }
  return 0;
}

DBERROR CBase::GetFieldByOrderTo(WORD order, CFieldBase* out) {
  CFieldBase* field = GetFieldByOrder(order);
  // A null out is reported in the same way as a missing field, with the order in the error text.
  if (!field || !out) {
    CString text;
    text.Format("不能取得第%d个字段", int(order));
    SetError(text);
    return DBERROR_FIELDNOTEXIST;
  }
  out->CopyFrom(field);
  return DBERROR_NULL;
}

DBERROR CBase::GetFieldByNoTo(WORD no, CFieldBase* out) {
  CFieldBase* field = GetFieldByNo(no);
  if (!field || !out) {
    CString text;
    text.Format("不能取得字段,内部号：%d", int(no));
    SetError(text);
    return DBERROR_FIELDNOTEXIST;
  }
  out->CopyFrom(field);
  return DBERROR_NULL;
}

// Fields numbered no are skipped, so a field being changed may keep its own name. Names are
// compared by exact bytes, as AddFieldByOrder does.
int CBase::ConflictFieldName(const char* name, WORD no) {
  if (!name) return 0;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (field->GetNo() != no && strcmp(field->GetName(), name) == 0) return 1;
  }
  return 0;
}

// GetNext moves pos on before the test, but order grows only after it, so it still belongs to the
// field just read. With numbers 3, 1, 7 in the list, 7 gives order 3; an unknown number gives 0.
WORD CBase::ConvertFieldNoToOrder(WORD no) {
  WORD order = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos; ++order)
    if (static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetNo() == no) return order;
  return 0;
}

WORD CBase::ConvertFieldOrderToNo(WORD order) {
  CFieldBase* field = GetFieldByOrder(order);
  return field ? field->GetNo() : 0;
}

WORD CBase::GetAvailableFieldNo() {
  if (!m_pHead) return 1;
  // Numbers of removed definitions stay taken until the save that frees them.
  const DWORD limit = static_cast<DWORD>(m_listField.GetCount() + m_listDelField.GetCount()) + 1;
  // Two lists with n definitions can occupy at most n numbers, so one of 1 to n + 1 is free. With
  // 1, 2 and 4 live and 3 removed, the limit is 5 and the answer is 5. The counter is a DWORD
  // because a WORD would wrap to 0 after 0xFFFF and never end the loop.
  for (DWORD no = 1; no <= limit && no <= 0xFFFF; ++no) {
    bool used = false;
    for (CObList* list : {&m_listField, &m_listDelField})
      for (POSITION pos = list->GetHeadPosition(); pos && !used;)
        used = static_cast<CFieldBase*>(list->GetNext(pos))->GetNo() == no;
    if (!used) return static_cast<WORD>(no);
  }
  // Reached only when no number up to 0xFFFF is free; AddFieldByOrder turns the 0 into an error.
  return 0;
}

// Searches the forms that ModifyFieldByOrder put aside before a field's first change. Null means
// that no such form is held for this number.
CFieldBase* CBase::GetOldFieldByNo(WORD no) {
  for (POSITION pos = m_listOldField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listOldField.GetNext(pos));
    if (field->GetNo() == no) return field;
  }
  return nullptr;
}

// ---- changing the schema -------------------------------------------------------------

DBERROR CBase::SetFieldType(CFieldBase* field, char type) {
  if (field) field->SetType(type);
  return DBERROR_NULL;
}

// Builds a temporary field and hands it to AddFieldByOrder, which stores a copy, so the temporary
// is deleted here. The result is not passed on; a duplicate name shows only in the error text.
void CBase::AddField(const char* name, char type, DWORD width, BYTE decimals, int canNull) {
  CFieldBase* field = NewField();
  if (!field) return;
  field->SetName(name);
  field->SetWidth(width);
  field->SetDecimal(decimals);
  field->SetCanNull(canNull);
  SetFieldType(field, type);
  // Order 0 appends the field, and keep 0 has it numbered by GetAvailableFieldNo.
  AddFieldByOrder(field, 0, 0);
  delete field;
}

// The list receives a copy and the caller still owns field, but field itself is changed too: it
// may get an alias and a number, and m_bAdded is set. Those changes are made before the copy so
// that CopyFrom sees them.
DBERROR CBase::AddFieldByOrder(CFieldBase* field, WORD order, int keep) {
  if (!field) return FormError(DBERROR_UNKNOWN);
  CString text;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    if (strcmp(static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetName(), field->GetName()) == 0) {
      text.Format("字段名称%s重复", field->GetName());
      SetError(text);
      return DBERROR_CONFLICTFIELDNAME;
    }
  }
  if (field->GetAlias()[0] == '\0') field->SetAlias(field->GetName());
  // An order beyond the end means append. With three fields, order 3 inserts before the third and
  // order 4 becomes 0, so the new field goes last.
  if (order > GetFieldCount()) order = 0;
  field->ValidateKind(static_cast<int>(GetDbType()));
  // A kept number must be free: two definitions with one number would mix
  // their stored values.
  if (keep && field->GetNo() != 0 && (GetFieldByNo(field->GetNo()) != nullptr)) {
    text.Format("字段编号%d重复", int(field->GetNo()));
    SetError(text);
    return DBERROR_UNKNOWN;
  }
  // Number 0 counts as no number, so it is replaced even when the caller asked to keep the number.
  if (!keep || field->GetNo() == 0) {
    const WORD no = GetAvailableFieldNo();
    if (no == 0) {
      SetError("没有可用的字段编号");
      return DBERROR_UNKNOWN;
    }
    field->SetNo(no);
  }
  // ModifyFieldByOrder and DeleteFieldByOrder read this flag: an added field gets no old form and
  // is not put on the list of removed ones.
  field->m_bAdded = 1;
  CFieldBase* copy = NewField();
  if (!copy) return FormError(DBERROR_MEMORY);
  copy->CopyFrom(field);
  // Only the copy in the list is hidden; the caller's field stays as it was.
  if (copy->AutoInc()) copy->Hide(1);
  if (order == 0)
    m_listField.AddTail(copy);
  else
    m_listField.InsertBefore(m_listField.FindIndex(order - 1), copy);
  // The header's count must follow the list; DeleteFieldByOrder lowers it again.
  if (m_pHead) m_pHead->wFieldCount++;
  return DBERROR_NULL;
}

// Inserts before the field numbered no. An unknown number converts to order 0, which appends.
DBERROR CBase::AddFieldByNo(CFieldBase* field, WORD no, int keep) {
  return AddFieldByOrder(field, ConvertFieldNoToOrder(no), keep);
}

// Overwrites the definition in place, so pointers to it stay valid. Before the first change to a
// field that was not newly added, its previous form is put aside in m_listOldField together with
// the differences.
DBERROR CBase::ModifyFieldByOrder(CFieldBase* field, WORD order) {
  CFieldBase* current = GetFieldByOrder(order);
  if (!current || !field) return DBERROR_FIELDNOTEXIST;
  if (ConflictFieldName(field->GetName(), current->GetNo())) {
    CString text;
    text.Format("字段名称%s重复", field->GetName());
    SetError(text);
    return DBERROR_CONFLICTFIELDNAME;
  }
  field->ValidateKind(static_cast<int>(GetDbType()));
  const DWORD ASPECTS = 0x1E;
  if (current->m_bAdded == 0) {
    CFieldBase* stored = GetOldFieldByNo(current->GetNo());
    if (stored) {
      // A later change is compared with the form first put aside, not with the previous change.
      // Going from A to B and back to A therefore compares A with A.
      stored->m_dwDiff = field->Compare(stored, ASPECTS);
    } else {
      stored = NewField();
      if (!stored) return FormError(DBERROR_MEMORY);
      // The old form has to be compared and copied while current still holds it, before the
      // overwrite further down.
      stored->m_dwDiff = field->Compare(current, ASPECTS);
      stored->CopyFrom(current);
      stored->SetRecordPos(current->GetRecordPos());
      m_listOldField.AddTail(stored);
    }
  }
  // The passed field may carry another number. The old one is put back because the stored form is
  // found by it.
  const WORD no = current->GetNo();
  current->CopyFrom(field);
  current->SetNo(no);
  return DBERROR_NULL;
}

DBERROR CBase::ModifyFieldByNo(CFieldBase* field, WORD no) {
  const WORD order = ConvertFieldNoToOrder(no);
  if (order == 0) return DBERROR_FIELDNOTEXIST;
  return ModifyFieldByOrder(field, order);
}

// The definition ends in one of three ways: an added one is deleted at once, a changed one is
// replaced in m_listDelField by its old form, and an unchanged one moves there itself.
DBERROR CBase::DeleteFieldByOrder(WORD order) {
  if (order == 0 || order > GetFieldCount()) return DBERROR_FIELDNOTEXIST;
  POSITION pos = m_listField.FindIndex(order - 1);
  CFieldBase* field = FieldAt(m_listField, pos);
  m_listField.RemoveAt(pos);
  // These lists hold the same pointer as m_listField, so it must leave them before the object can
  // be deleted.
  for (CObList* list : {&m_listLevelField, &m_listTextField}) {
    POSITION member = list->Find(field);
    if (member) list->RemoveAt(member);
  }
  if (m_pHead && m_pHead->wFieldCount) m_pHead->wFieldCount--;
  if (field->m_bAdded) {
    delete field;
    return DBERROR_NULL;
  }
  CFieldBase* stored = GetOldFieldByNo(field->GetNo());
  if (stored) {
    // Taken out of the old list first, so that the form is in one list only when it joins the
    // removed ones.
    m_listOldField.RemoveAt(m_listOldField.Find(stored));
    // The stored form leaves with the open indexes and the blocks of the
    // definition, so that saving can remove them.
    stored->m_pIndex = field->m_pIndex;
    stored->m_pCodeIndex = field->m_pCodeIndex;
    stored->m_pCodeTree = field->m_pCodeTree;
    stored->m_pTextTree = field->m_pTextTree;
    // Cleared after the handover so that field and stored never both hold these objects when field
    // is deleted below.
    field->m_pIndex = field->m_pCodeIndex = field->m_pCodeTree = field->m_pTextTree = nullptr;
    stored->Head()->dwEnvAddress = field->Head()->dwEnvAddress;
    stored->Head()->wEnvLength = field->Head()->wEnvLength;
    stored->SetRecordPos(field->GetRecordPos());
    m_listDelField.AddTail(stored);
    delete field;
  } else {
    // No old form exists, so the definition itself goes on the list, which now owns it until
    // PackFields.
    m_listDelField.AddTail(field);
  }
  return DBERROR_NULL;
}

DBERROR CBase::DeleteFieldByNo(WORD no) {
  const WORD order = ConvertFieldNoToOrder(no);
  if (order == 0) return FormError(DBERROR_FIELDNOTEXIST);
  return DeleteFieldByOrder(order);
}

// Deletes the removed definitions for good. From then on GetAvailableFieldNo can hand out their
// numbers again.
void CBase::PackFields() {
  while (!m_listDelField.IsEmpty()) delete static_cast<CFieldBase*>(m_listDelField.RemoveHead());
}

void CBase::DeleteFields() {
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
  // These two lists only point to fields deleted just above, so they are emptied without deleting
  // anything.
  m_listLevelField.RemoveAll();
  m_listTextField.RemoveAll();
  PackFields();
}

// ---- type names ------------------------------------------------------------------------

DBERROR CBase::SetFieldTypeByStr(CFieldBase* field, const char* name) {
  if (!field || !name) return DBERROR_UNKNOWN;
  POSITION pos = m_mapType.GetStartPosition();
  while (pos) {
    char code;
    CTypeData* data;
    m_mapType.GetNextAssoc(pos, code, data);
    if (data && data->m_strTypeName == name) {
      SetFieldType(field, static_cast<char>(data->m_cType));
      return DBERROR_NULL;
    }
  }
  return DBERROR_UNKNOWN;
}

// The text belongs to the descriptor, so it must not be freed and lasts no longer than the
// descriptor's name. An unknown code or a null descriptor gives null.
const char* CBase::GetFieldTypeStr(char code) {
  CTypeData* data;
  return m_mapType.Lookup(code, data) && data ? static_cast<const char*>(data->m_strTypeName) : nullptr;
}

// ---- automatic codes ------------------------------------------------------------------------

int CBase::AddCode(CFieldBase* field, const char* text, DWORD& code) {
  if (!field || !text) return 0;
  // MaxCode holds the next code to give out: 7 there yields code 7 and leaves 8. This happens
  // before the trees and the text length are checked, so a call that returns 0 may have used up a
  // number too.
  code = field->MaxCode()++;
  try {
    field->Save(&m_file);
  } catch (...) {
  }
  if (!field->m_pCodeTree || !field->m_pTextTree || strlen(text) > STRINGITEM_KEYLEN) return 0;
  // One item carries both the text and the code. The two comparers wrap this same item, so it
  // serves the tree ordered by code as well as the one ordered by text.
  CStringItem item(text, ' ');
  item.SetValue(code);
  CFieldPrivate handles;
  GetFieldPrivate(field, handles);
  CCompareItem byCode(&item);
  CCompareBytes byText(&item);
  // The results are kept in two variables so that the second insert runs whatever the first gave;
  // joined in one condition, a failed first would skip it.
  const BOOL first = field->m_pCodeTree->Insert(&m_file, &byCode, handles.m_pCodeTextPath, BTREE_INSERT_UNIQUE);
  const BOOL second = field->m_pTextTree->Insert(&m_file, &byText, handles.m_pTextCodePath, BTREE_INSERT_UNIQUE);
  return first && second ? 1 : 0;
}

// Searches the code tree with an item that has only its value set. An exact hit fills in the
// item's key, from which the text is taken; on failure text stays unchanged.
DBERROR CBase::AutoCodeToString(CFieldBase* field, DWORD code, CString& text) {
  if (!field || !field->m_pCodeTree) return DBERROR_CODE;
  CStringItem item(nullptr, ' ');
  item.SetValue(code);
  CCompareItem byCode(&item);
  CFieldPrivate handles;
  GetFieldPrivate(field, handles);
  if (field->m_pCodeTree->Search(&m_file, &byCode, BTREE_SEARCH_EXACT, 0, handles.m_pCodeTextPath) != 1)
    return DBERROR_CODE;
  // Only the tree's key bytes came from the entry.
  const int width = field->m_pCodeTree->GetKeySize(0);
  // The length is capped at STRINGITEM_KEYLEN. Trimming removes the padding, so a key of "abc" and
  // five blanks gives "abc", and blanks that ended the original text are lost as well.
  CString key(item.m_szKey, width < STRINGITEM_KEYLEN ? width : STRINGITEM_KEYLEN);
  key.TrimRight(' ');
  text = key;
  return DBERROR_NULL;
}

// The way back from AutoCodeToString. A text longer than a key is refused before the search, in
// line with AddCode, which does not store one.
DBERROR CBase::StringToAutoCode(CFieldBase* field, const char* text, DWORD& code) {
  if (!field || !field->m_pTextTree || !text || strlen(text) > STRINGITEM_KEYLEN) return DBERROR_CONTENT;
  CStringItem item(text, ' ');
  CCompareBytes byText(&item);
  CFieldPrivate handles;
  GetFieldPrivate(field, handles);
  if (field->m_pTextTree->Search(&m_file, &byText, BTREE_SEARCH_EXACT, 0, handles.m_pTextCodePath) != 1)
    return DBERROR_CONTENT;
  // The item was built without a code; the value read here was put in by the search from the entry
  // it found.
  code = item.GetValue();
  return DBERROR_NULL;
}

// ---- user codes and code bases -----------------------------------------------------------

int CBase::InitCodeDB(CFieldBase* field) {
  if (!field || !field->Code()) return -1;
  // A code base may itself have coded fields; a chain of them must end.
  static thread_local int s_depth = 0;
  // The depth grows only around the Open below, so it counts code bases being opened inside one
  // another on this thread. The ninth nested one is refused, which ends code bases that refer to
  // each other in a circle.
  if (s_depth >= 8) return -1;
  const CString path = field->GetUserCodeDB(m_strFullName);
  // The cast gives null for a missing object and for one that is not a CBase. In both cases a new
  // table takes its place, and deleting a null pointer does nothing.
  CBase* codeBase = dynamic_cast<CBase*>(field->m_pCodeBase);
  if (!codeBase) {
    delete field->m_pCodeBase;
    field->m_pCodeBase = codeBase = NewTable(path);
    if (!codeBase) return -1;
  }
  // The object outlives CloseCodeDB, so a closed one is simply opened again instead of being
  // created anew.
  if (!codeBase->IsClosed()) return 0;
  ++s_depth;
  const DBERROR r = codeBase->Open(path, DB_OPEN_READONLY, nullptr, nullptr);
  --s_depth;
  if (r != DBERROR_NULL) {
    // Switches the field's coding off after a failed open, so later calls stop at the first check
    // instead of trying the path again.
    field->Code(0);
    return -1;
  }
  return 1;
}

// Closes the base but leaves the object in m_pCodeBase for the next InitCodeDB. A null field or a
// base already closed is ignored.
void CBase::CloseCodeDB(CFieldBase* field) {
  CBase* codeBase = field ? dynamic_cast<CBase*>(field->m_pCodeBase) : nullptr;
  if (codeBase && !codeBase->IsClosed()) codeBase->Close(0);
}

// True both for a base opened now and for one already open. It stays open afterwards, unlike in
// the two user code conversions, which close what they opened.
int CBase::LoadCodeBase(CFieldBase* field) { return InitCodeDB(field) >= 0; }

namespace {

// The text of a record's holder at `order`: its first value's text, "" when
// empty.
const char* HolderText(CRecBase& record, WORD order) {
  CRDField* holder = record.FieldValueByOrder(order);
  const char* text = holder != nullptr ? holder->GetFirstValue()->AsString() : nullptr;
  return text != nullptr ? text : "";
}

// Looks `key` up in the field at `keyOrder` of the code base and gives the
// text of the field at `answerOrder` of the first record that holds it. A
// number field (`numeric`) compares as numbers, every other one as the exact
// text. The records are read one after the other: this is the equality the
// code base's own search would make, without handing `key` to an
// expression, so no character of it can change what is compared.
bool FindInCodeBase(CBase& codes, WORD keyOrder, WORD answerOrder, const char* key, bool numeric,
                    CString& answer) {
  CRecBase record(&codes);
  const double wanted = numeric ? StrToFloat(key, -1) : 0;
  const DWORD count = codes.GetRecCount();
  for (DWORD position = 1; position <= count; position++) {
    // A record that cannot be loaded is passed over and the search goes on with the next position.
    if (codes.LoadRecByOrderTo(position, &record, 0) != DBERROR_NULL) continue;
    const char* held = HolderText(record, keyOrder);
    // As numbers "7" and "7.0" are equal, as text they are not. An empty holder is ruled out for
    // numbers before conversion, so it cannot match a key by the value it would convert to.
    if (numeric ? *held != '\0' && StrToFloat(held, -1) == wanted : strcmp(held, key) == 0) {
      answer = HolderText(record, answerOrder);
      return true;
    }
  }
  return false;
}

bool IsNumberType(char type) { return CFieldBase::IsLongType(type) || CFieldBase::IsDoubleType(type); }

}  // namespace

// User codes: the code base's first field holds the codes, its second the
// texts. A code base opened here is closed again.
DBERROR CBase::UserCodeToString(CFieldBase* field, const char* code, CString& text) {
  // The result is remembered because it decides at the end whether the code base is closed.
  const int opened = InitCodeDB(field);
  if (opened < 0) return DBERROR_CODE;
  // The cast holds because InitCodeDB has just succeeded, which leaves a CBase in m_pCodeBase.
  CBase& codes = *static_cast<CBase*>(field->m_pCodeBase);
  DBERROR result = DBERROR_NULL;
  // Only the presence of the first field is checked here; whether codes compare as numbers depends
  // on the type of the coded field, not on this one.
  CFieldBase* codeField = codes.GetFieldByOrder(1);
  if (codeField == nullptr) {
    SetError("没有代码字段");
    result = DBERROR_CODE;
  } else if (!FindInCodeBase(codes, 1, 2, code != nullptr ? code : "", IsNumberType(field->GetType()), text)) {
    SetError("字段代码无对应的值");
    result = DBERROR_CODE;
  }
  // Failures above set result instead of returning, so a base opened here is closed on those paths
  // too.
  if (opened == 1) CloseCodeDB(field);
  return result;
}

// Runs UserCodeToString backwards: it searches the second field and answers with the first. Here
// the type of the text field in the code base decides whether the comparison is numeric. When
// several records hold the same text, the first one gives the code.
DBERROR CBase::StringToUserCode(CFieldBase* field, const char* text, CString& code) {
  const int opened = InitCodeDB(field);
  if (opened < 0) {
    SetError("不能打开代码库");
    return DBERROR_CONTENT;
  }
  CBase& codes = *static_cast<CBase*>(field->m_pCodeBase);
  DBERROR result = DBERROR_NULL;
  CFieldBase* textField = codes.GetFieldByOrder(2);
  if (textField == nullptr) {
    SetError("无内容字段");
    result = DBERROR_CONTENT;
  } else if (!FindInCodeBase(codes, 2, 1, text != nullptr ? text : "", IsNumberType(textField->GetType()), code)) {
    SetError("字段内容无对应代码");
    result = DBERROR_CONTENT;
  }
  if (opened == 1) CloseCodeDB(field);
  return result;
}

// Finds the field by its internal number, not its order, and passes on to the overload above. An
// unknown number returns an error code without setting an error text.
DBERROR CBase::UserCodeToString(WORD no, const char* code, CString& text) {
  CFieldBase* field = GetFieldByNo(no);
  if (!field) return DBERROR_FIELDNOTEXIST;
  return UserCodeToString(field, code, text);
}

DBERROR CBase::StringToUserCode(WORD no, const char* text, CString& code) {
  CFieldBase* field = GetFieldByNo(no);
  if (!field) return DBERROR_FIELDNOTEXIST;
  return StringToUserCode(field, text, code);
}
