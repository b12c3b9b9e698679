// Switching compression and enciphering of native-base fields: the fields'
// flags change, then every record is written again so that its values
// follow the new settings. Each stored entry says by its own flags what was
// done to it, so an interrupted switch leaves a readable base.
#include <vector>

#include "dbcore/base/baseguard.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/storage/searchpath.h"
#include "dbcore/util/longaction.h"
#include "platform/collections.h"

namespace {

// The texts of the first failed records, one per line, and the first code.
struct SWITCH_ERRORS {
  DWORD failures = 0;
  DBERROR first = DBERROR_NULL;
  CString text;
  void Add(DBERROR code, const CString& message) {
    if (failures == 0) first = code;
    if (failures < ERRORMSG_MAX_COUNT) {
      text += message;
      text += "\n";
    }
    ++failures;
  }
};

void StoreDefinition(CBase& base, CBlockFile& file, CFieldBase* field, bool withEnv) {
  if (base.IsRemote()) return;
  try {
    if (withEnv) field->SaveEnv(&file);
    field->Save(&file);
  } catch (...) {
    // A definition that cannot be stored keeps its old form on disk.
  }
}

void MarkEveryValue(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i)
    for (CRDFieldContent* v = (*record)[i]->GetFirstValue(); v; v = v->Next()) v->SetModify(1);
}

}  // namespace

DBERROR CQBase::RewriteValuesInPlace(DWORD no, CRecBase* record) {
  CSearchPath path(m_pIntNoIndex ? m_pIntNoIndex->GetKeySize(0) : 8);
  if (!m_pIntNoIndex || !GetRecNoInfo(no, path)) return FormError(DBERROR_RECNOTEXIST);
  const DWORD address = path.CurItem()->GetValue();
  MarkEveryValue(record);
  return Guarded([&] {
    BeginChange();
    DWORD newAddress = address;
    // Every value is encoded afresh; the keys are the same, so no index
    // but the record-number index (when the record moves) is touched.
    DBERROR r = ModifyRecord(address, record, newAddress, REC_FLAG_MODIFYALL | REC_FLAG_NOMODIFYINDEX);
    if (r == DBERROR_NULL && newAddress != 0 && newAddress != address) {
      CPathNode* node = path.Last();
      node->Current()->SetValue(newAddress);
      node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE;
      node->m_nodeMarks |= NODE_MARK_ITEMS;
      if (!m_pIntNoIndex->SaveNode(&m_file, node)) r = FormError(DBERROR_FILE);
    }
    return r;
  });
}

DBERROR CQBase::RewriteFieldValues(CObList& fields, const char* prompt, CLongAction* action) {
  if (fields.IsEmpty() || IsRemote()) return DBERROR_NULL;
  if (action) {
    action->ReStart(prompt, GetTotalRec());
    action->SetPrompt(prompt);
  }
  CRecBase record;
  InitRecord(record, fields);
  record.MallocTempBuf(MaxRecSize() + 1);
  SWITCH_ERRORS errors;
  for (DWORD position = 1; position <= GetTotalRec(); ++position) {
    DBERROR r = LoadRecByOrderTo(position, &record, REC_FLAG_READBIN);
    if (r == DBERROR_NULL) r = RewriteValuesInPlace(record.GetNo(), &record);
    if (r != DBERROR_NULL) {
      CString message;
      message.Format("记录%lu: %s", (unsigned long)record.GetNo(), (const char*)m_strError);
      errors.Add(r, message);
      continue;
    }
    if (action) action->Increase(1);
  }
  record.FreeTempBuf();
  SaveAllCache();
  if (errors.failures == 0) return DBERROR_NULL;
  SetError(errors.text);
  return errors.first;
}

DBERROR CQBase::DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList& passwords,
                               CLongAction* action) {
  CObList convert;
  for (WORD i = 0; stop && i < stopCount; ++i) {
    CFieldBase* field = GetFieldByNo(stop[i]);
    if (!field || !field->Encrypt()) continue;
    const char* password = field->GetPassword();
    if (password && *password && !convert.Find(field)) convert.AddTail(field);
    // The password stays: the old values are deciphered while rewritten.
    field->Encrypt(0);
    StoreDefinition(*this, m_file, field, false);
  }
  POSITION next = passwords.GetHeadPosition();
  for (WORD i = 0; start && i < startCount; ++i) {
    CFieldBase* field = GetFieldByNo(start[i]);
    if (!field || field->Encrypt()) continue;
    const CString password = next ? passwords.GetNext(next) : CString();
    if (!password.IsEmpty() && !convert.Find(field)) convert.AddTail(field);
    field->Encrypt(1);
    field->AddPassword(password);
    StoreDefinition(*this, m_file, field, true);
  }
  const DBERROR r = RewriteFieldValues(convert, "正在加/解密...", action);
  // Once every value is plain again, the password of a field switched off
  // leaves its environment.
  if (r == DBERROR_NULL) {
    for (WORD i = 0; stop && i < stopCount; ++i) {
      CFieldBase* field = GetFieldByNo(stop[i]);
      if (!field || field->Encrypt() || !convert.Find(field)) continue;
      field->Env().RemoveEnv("ENCRYPTKEY=");
      StoreDefinition(*this, m_file, field, true);
    }
  }
  return r;
}

DBERROR CQBase::DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CLongAction* action) {
  CObList convert;
  for (WORD i = 0; stop && i < stopCount; ++i) {
    CFieldBase* field = GetFieldByNo(stop[i]);
    if (!field || !field->Compress()) continue;
    if (!convert.Find(field)) convert.AddTail(field);
    field->Compress(0);
    StoreDefinition(*this, m_file, field, false);
  }
  for (WORD i = 0; start && i < startCount; ++i) {
    CFieldBase* field = GetFieldByNo(start[i]);
    if (!field || field->Compress()) continue;
    if (!convert.Find(field)) convert.AddTail(field);
    field->Compress(1);
    StoreDefinition(*this, m_file, field, false);
  }
  return RewriteFieldValues(convert, "正在(解)压缩记录...", action);
}
