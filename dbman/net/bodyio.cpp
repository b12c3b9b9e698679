/*
 * Reads and writes the pieces that several protocol bodies share; each DBSerialize function covers
 * both directions by asking ar.IsStoring(). On loading, a count is checked against its cap before
 * the target is touched, and elements are then added one by one as they arrive. Ranges and words
 * leave the count itself to the caller, while string lists and batches carry their own.
 */
#include "dbman/net/bodyio.h"

#include <memory>

#include "dbcore/record/recbase.h"

void DBReadWhole(CArchive& ar, void* buffer, UINT count) {
  if (ar.Read(buffer, count) != count) AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
}

void DBSerializeRanges(CArchive& ar, std::vector<CRange>& ranges, DWORD count) {
  if (ar.IsStoring()) {
    for (DWORD i = 0; i < count && i < ranges.size(); i++) ar << ranges[i].m_nStart << ranges[i].m_nEnd;
    return;
  }
  // Checked before the clear, so a refused count leaves the caller's list as it was.
  DBCheckCount(ar, count, DBBODY_MAX_RANGES);
  ranges.clear();
  for (DWORD i = 0; i < count; i++) {
    CRange r;
    ar >> r.m_nStart >> r.m_nEnd;
    ranges.push_back(r);  // grown as ranges arrive: a lying count costs nothing
  }
}

void DBSerializeStringList(CArchive& ar, CStringList& list) {
  if (ar.IsStoring()) {
    ar.WriteCount((DWORD)list.GetCount());
    POSITION pos = list.GetHeadPosition();
    while (pos != nullptr) ar << list.GetNext(pos);
    return;
  }
  DWORD count = ar.ReadCount();
  DBCheckCount(ar, count, DBBODY_MAX_ITEMS);
  list.RemoveAll();
  for (DWORD i = 0; i < count; i++) {
    CString text;
    ar >> text;
    list.AddTail(text);
  }
}

void DBSerializeWords(CArchive& ar, CWordArray& words, DWORD count, DWORD cap) {
  if (ar.IsStoring()) {
    for (DWORD i = 0; i < count; i++) ar << words[(INT_PTR)i];
    return;
  }
  DBCheckCount(ar, count, cap);
  words.RemoveAll();
  for (DWORD i = 0; i < count; i++) {
    WORD w = 0;
    ar >> w;
    words.Add(w);
  }
}

void DBSerializeBatch(CArchive& ar, CMoreRecord& batch) {
  if (ar.IsStoring()) {
    batch.Serialize(ar);
    return;
  }
  // The core's reader, with the protocol's own cap on the count.
  DWORD count = 0;
  ar >> count;
  DBCheckCount(ar, count, DBBODY_MAX_RECORDS);
  // The records wait here until the last has arrived: when a read throws, the vector frees them
  // and the batch still holds its old content.
  std::vector<std::unique_ptr<CRecBase>> read;
  for (DWORD i = 0; i < count; i++) {
    read.push_back(std::make_unique<CRecBase>());
    read.back()->Serialize(ar, REC_SERIALIZE_ALL);
  }
  if (count == 0) {
    batch.SetTrueCount(0);  // an empty answer leaves no stale records in view
    return;
  }
  if (!batch.Malloc(count)) AfxThrowMemoryException();
  batch.SetTrueCount(count);
  for (DWORD j = 0; j < count; j++) {
    CRecBase& record = batch[(int)j];
    record.m_pBase = batch.m_pBase;
    if (!batch.m_bConvert) {
      record.TakeFrom(*read[j]);
      continue;
    }
    // The record's old fields go first; the converted record then gets its number, hit number and
    // deleted mark copied by hand.
    record.FreeFields();
    record.Convert(read[j].get(), batch.m_pConvertList);
    record.m_nRecNo = read[j]->m_nRecNo;
    record.m_nHitNum = read[j]->m_nHitNum;
    record.m_bDeleted = read[j]->m_bDeleted;
  }
}
