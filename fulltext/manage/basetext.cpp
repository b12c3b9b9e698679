// The members of a base that turn its records into documents of its
// full-text index and carry out the indexing policy: when a record is
// indexed, when the buffer is written, when the append index is merged and
// when the current index is rewritten into one segment.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/memory.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"
#include "platform/cfile.h"

// ---- the policy ---------------------------------------------------------------

int CBase::TextIndex_NeedAppend(DWORD no, DWORD flags) {
  if (!m_pHead || !TextIdx()) return 0;
  // With 20 record-number bits the maximum is 1048575, so an add is accepted up to 1048573 and
  // 1048574 is refused.
  if (no >= MaxValidTextIndexNo() - 1) return 0;
  // This test stands before the direct ones, so a record carrying both REC_FLAG_TEXTINDEX_NOTADD
  // and REC_FLAG_TEXTINDEX_DIRECTLY is not indexed.
  if (flags & REC_FLAG_TEXTINDEX_NOTADD) return 0;
  if (TextIndex_MergeOpr()) return 0;
  if (flags & REC_FLAG_TEXTINDEX_DIRECTLY) return 1;
  if (Flag(DBFLAG_TEXT_DIRECT)) return 1;
  return TextIndex_AutoAppend() && TextIndex_NeedStart(no);
}

int CBase::TextIndex_NeedMerge(DWORD flags) {
  if (!m_pHead || Flag(DBFLAG_TEXT_DIRECT)) return 0;
  // The force flag bypasses the counter and the automatic setting and asks the append index
  // itself: it must exist and hold a document number above 0.
  if (flags & REC_FLAG_TEXTINDEX_FORCEMERGE) {
    CString path;
    GetAppendTextIndexPath(path, 1);
    if (!TextIndexExists(path)) return 0;
    std::unique_ptr<IDB> index(OpenAppendIndex(IDB_SEARCH));
    return index && index->GetLastDocNo() > 0;
  }
  // 0x10000 stands in for the automatic setting but not for the counter, which still has to be
  // due.
  return (TextIndex_AutoMerge() || (flags & 0x10000)) && TextIndex_NeedMerge();
}

// The force flag replaces both the setting and the counter, but not the last test: an index of one
// segment has nothing to gain from a rewrite, so the answer is then 0 whatever the flags.
int CBase::TextIndex_NeedOpt(DWORD flags) {
  if (!m_pHead) return 0;
  if (!(flags & REC_FLAG_TEXTINDEX_FORCEOPT) &&
      !((TextIndex_AutoOpt() || (flags & 0x20000)) && TextIndex_NeedOpt()))
    return 0;
  std::unique_ptr<IDB> index(OpenTextIndex(IDB_SEARCH));
  return index && index->GetSegmentCount() > 1;
}

// Makes the index just written at the merge path the current one by swapping the two stored paths,
// then removes the old files. With books current and books_m as merge path, books_m becomes
// current and the next merge writes to books.
void CBase::TextIndex_ExchangePath() {
  CString current, merge, oldFull;
  // The full path is taken before the swap; afterwards the same call would name the new index, and
  // the delete below would remove that one.
  GetCurTextIndexPath(oldFull, 1);
  GetEnv("CURTEXTPATH=", current);
  GetEnv("MERGETEXTPATH=", merge);
  SetEnv("CURTEXTPATH=", merge);
  SetEnv("MERGETEXTPATH=", current);
  if (m_file.IsOpen() && !m_bRemote && !(m_dwOpenFlags & DB_OPEN_READONLY)) SaveEnv();
  DeleteTextIndexFiles(oldFull);
}

// ---- the log, the buffer and the held index --------------------------------------

void CBase::OpenTextLog() {
  CloseTextLog();
  CString path = m_strFullName;
  const int dot = path.ReverseFind('.');
  // A dot counts as the start of an extension only after the last separator. /data/books.QEF gives
  // /data/books.log, while in /data.d/books the dot at 5 lies before the slash at 7, so nothing is
  // cut and the result is /data.d/books.log.
  const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  if (dot > slash) path = path.Left(dot);
  path += ".log";
  CFile* log = new (std::nothrow) CFile;
  if (!log) return;
  // modeNoTruncate keeps what earlier runs wrote; modeCreate alone would empty the file. If the
  // open fails, m_pTextLog stays null and indexing goes on.
  if (!log->Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
    delete log;
    return;
  }
  log->SeekToEnd();
  m_pTextLog = log;
}

void CBase::CloseTextLog() {
  if (!m_pTextLog) return;
  m_pTextLog->Close();
  delete m_pTextLog;
  m_pTextLog = nullptr;
}

void CBase::ResizeTextBuf(DWORD size) {
  if (!m_pTextBuf || m_pTextBuf->GetCapacity() == size) return;
  delete m_pTextBuf;
  m_pTextBuf = new (std::nothrow) CTextIndexBuffer(size);
}

void CBase::FreeTextIndexState() {
  // The flush must precede both deletes: it reads the buffer and writes through the held index
  // when there is one.
  if (m_pTextBuf && m_pTextBuf->GetCount() > 0 && m_pHead) FlushTextIndexBuf(0, nullptr);
  delete m_pTextBuf;
  m_pTextBuf = nullptr;
  delete m_pTextIndex;
  m_pTextIndex = nullptr;
  CloseTextLog();
}

namespace {

CTextIndexBuffer* NewTextBuf(DWORD size) {
  std::unique_ptr<CTextIndexBuffer> buffer(new (std::nothrow) CTextIndexBuffer(size));
  // An object whose capacity is 0 although a size was asked for counts as a failed allocation, so
  // callers need only test for null.
  if (buffer && size > 0 && buffer->GetCapacity() == 0) return nullptr;
  return buffer.release();
}

// A field's head with its full-text mark; a file error leaves it unsaved.
void SaveTextFieldHead(CBlockFile& file, CFieldBase* field) {
  try {
    field->Save(&file);
  } catch (...) {
  }
}

}  // namespace

// ---- documents ---------------------------------------------------------------------

char* CBase::FillOneRecDoc(ONEDOC& doc, CRecBase* record, CRecBase* previous) {
  // Joins the texts of the record's text fields into one block in field-number order, and notes
  // each length at number minus 1. With 3 slots, 4 bytes in field 1 and 8 in field 3, the lengths
  // are {4, 0, 8} and doc.len is 12. The caller frees the returned block with Mem_Free; on null,
  // doc is left unfilled.
  const WORD slots = GetMaxFieldNo();
  if (slots == 0 || !record) return nullptr;
  std::vector<DWORD> lens(slots, 0);
  std::vector<char*> texts(slots, nullptr);
  std::vector<int> owned(slots, 0);
  size_t total = 0;
  for (POSITION pos = m_listTextField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listTextField.GetNext(pos));
    const WORD no = field->GetNo();
    if (no == 0 || no > slots) continue;
    CRDField* value = record->GetByNo(no);
    CRecBase* from = record;
    // On a change, a field that the new record lacks or did not modify takes its text from the
    // previous record. The source record switches along with the value, so that GetTextIndexInfo
    // gets a matching pair.
    if (previous && (!value || !value->IsModify())) {
      value = previous->GetByNo(no);
      from = previous;
    }
    if (!value) continue;
    const int mode = (field->IsNoHtml() ? 1 : 0) | (field->IsNoEnter() ? 2 : 0);
    int size = 0, own = 0;
    char* text = nullptr;
    value->GetTextIndexInfo(this, from, size, text, own, mode, m_pTextLog);
    if (!text || size <= 0) {
      // Ownership is separate from success: a text handed over with own set has to be freed even
      // when its size makes it useless.
      if (own && text) Mem_Free(text);
      continue;
    }
    // Should two listed fields share a number, the later text replaces the earlier one. Its length
    // leaves the total too: 4 bytes followed by 6 give 6, not 10, which keeps the block size equal
    // to what is copied.
    if (texts[no - 1] && owned[no - 1]) Mem_Free(texts[no - 1]);
    if (texts[no - 1]) total -= lens[no - 1];
    texts[no - 1] = text;
    owned[no - 1] = own;
    lens[no - 1] = (DWORD)size;
    total += (size_t)size;
  }
  // The extra byte holds the terminator, which doc.len does not count. It also means a record
  // without any text still yields a block, and so a document of length 0.
  char* block = static_cast<char*>(Mem_Malloc(total + 1));
  size_t at = 0;
  for (WORD i = 0; i < slots; i++) {
    // The loop runs even when the block could not be allocated, because the owned texts still have
    // to be freed.
    if (texts[i] && lens[i] > 0 && block) {
      memcpy(block + at, texts[i], lens[i]);
      at += lens[i];
    }
    if (texts[i] && owned[i]) Mem_Free(texts[i]);
  }
  if (!block) return nullptr;
  block[at] = '\0';
  doc.docNo = record->GetNo();
  doc.fieldCount = slots;
  doc.len = (DWORD)total;
  doc.fieldLens = std::move(lens);
  return block;
}

DBERROR CBase::AddOneDoc(ONEDOC& doc, const char* text, DWORD flags, CLongAction* action) {
  if (!m_pTextBuf) return DBERROR_INDEX;
  // AddDoc reserves the document's place and returns where its text goes. Null is taken as a lack
  // of room: the buffer is flushed below and the document offered once more, then waiting there
  // for a later flush.
  BYTE* to = m_pTextBuf->AddDoc(doc);
  if (to) {
    if (doc.len) memcpy(to, text, doc.len);
    if (flags & REC_FLAG_TEXTINDEX_USEBUF) return DBERROR_NULL;
    // The new document is already counted here. With a start count of 1000, the 1000th document
    // triggers the flush and is written by it.
    if (m_pTextBuf->GetCount() < (LONG)TextIndex_StartIndexCount()) return DBERROR_NULL;
  }
  if (FlushTextIndexBuf(flags, action) != DBERROR_NULL) return DBERROR_INDEX;
  if (!to) {
    BYTE* again = m_pTextBuf->AddDoc(doc);
    if (again && doc.len) memcpy(again, text, doc.len);
  }
  return DBERROR_NULL;
}

DBERROR CBase::AddOneRecToTextBuf(CRecBase* record, CRecBase* previous, DWORD flags, CLongAction* action) {
  // A number out of range is skipped as a success, so it does not stop a walk. With 20 bits,
  // 1048574 still passes here, one more than TextIndex_NeedAppend lets through.
  if (!record || record->GetNo() > MaxValidTextIndexNo() - 1) return DBERROR_NULL;
  ONEDOC doc;
  char* text = FillOneRecDoc(doc, record, previous);
  if (!text) return DBERROR_NULL;
  const DBERROR r = AddOneDoc(doc, text, flags, action);
  Mem_Free(text);
  return r;
}

DBERROR CBase::FlushTextIndexBuf(DWORD flags, CLongAction*) {
  // Writes the buffer through the held index if there is one, else through one opened for this
  // call alone: the current index in direct mode, the append index otherwise. On failure the
  // buffer, the last number and the counters stay as they were, so a later flush can write the
  // same documents.
  if (!m_pTextBuf || m_pTextBuf->GetCount() == 0) return DBERROR_NULL;
  const bool direct = Flag(DBFLAG_TEXT_DIRECT);
  bool openedHere = false;
  if (!m_pTextIndex) {
    m_pTextIndex = direct ? OpenTextIndex(IDB_ADD) : OpenAppendIndex(IDB_ADD);
    if (!m_pTextIndex) return DBERROR_TEXTINDEX;
    openedHere = true;
  }
  auto closeHere = [&] {
    if (!openedHere) return;
    delete m_pTextIndex;
    m_pTextIndex = nullptr;
  };
  // An index whose record cannot be read takes nothing: the documents stay.
  const LONGLONG last = m_pTextIndex->GetLastDocNo();
  if (last < 0) {
    closeHere();
    return DBERROR_TEXTINDEX;
  }
  if (m_pTextIndex->AddDocuments(m_pTextBuf) != 0) {
    SetError("添加全文索引出错");
    closeHere();
    return DBERROR_TEXTINDEX;
  }
  // The last entry is taken as the highest number, which relies on documents being buffered in
  // ascending order. It is read before Reset empties the buffer.
  const DWORD lastDoc = (DWORD)m_pTextBuf->GetDocNos()[m_pTextBuf->GetCount() - 1];
  // A last number of 0 marks an index that was still empty, so its range starts with this buffer;
  // later flushes move only the end.
  if (last == 0) m_pTextIndex->SetFirstDocNo((DWORD)m_pTextBuf->GetFirstDoc());
  m_pTextIndex->SetLastDocNo(lastDoc);
  TextIndex_LastNo() = lastDoc;
  m_pTextBuf->Reset();
  // A build passes REC_FLAG_TEXTINDEX_DIRECTLY because the index it holds is the current one. Its
  // flush therefore counts towards optimising, as a write in direct mode does, and not towards
  // merging.
  if (direct || (flags & REC_FLAG_TEXTINDEX_DIRECTLY))
    TextIndex_MergeTimes()++;
  else
    TextIndex_AppendTimes()++;
  closeHere();
  return DBERROR_NULL;
}

// ---- walking the records not yet indexed ---------------------------------------------

DBERROR CBase::IndexAllNoneIndexRec(DWORD bound, DWORD flags, CLongAction* action) {
  // Buffers the records above the last indexed one and below bound, which is itself excluded; 0
  // stands for all records. AddTextIndex passes the number of the record it is adding, so the walk
  // stops just before it.
  if (!m_pHead) return DBERROR_NULL;
  if (bound == 0) bound = m_pHead->dwMaxRecNo + 1;
  // Documents already buffered are not buffered again: the walk starts after
  // the last of them when that lies above the index's last number.
  DWORD from = TextIndex_LastNo();
  const LONG buffered = m_pTextBuf ? m_pTextBuf->GetCount() : 0;
  if (buffered > 0) {
    const DWORD lastBuffered = (DWORD)m_pTextBuf->GetDocNos()[buffered - 1];
    if (lastBuffered > from) from = lastBuffered;
  }
  // The sum is formed in 64 bits: in 32 bits, 0xFFFFFFFF + 1 would wrap to 0 and pass as work to
  // do. From 999 with bound 1000 nothing is left to index.
  if ((ULONGLONG)from + 1 >= bound) return DBERROR_NULL;
  if (action) action->ReStart("添加全文索引", bound - from + 1);
  OpenTextLog();
  CRecBase record;
  InitRecord(record);
  record.MallocTempBuf(MaxRecSize() + 1);
  DBERROR result = DBERROR_NULL;
  const DWORD limit = MaxValidTextIndexNo();
  for (DWORD no = from + 1; no < bound && no < limit; no++) {
    const DBERROR r = LoadFullRecByNoTo(no, &record, REC_FLAG_READBIN);
    // Numbers without a record are gaps, not errors; the walk goes on past them.
    if (r == DBERROR_RECNOTEXIST) continue;
    if (r != DBERROR_NULL) {
      // The buffered documents can be dropped because TextIndex_LastNo has not moved past them:
      // the next walk reads their records again.
      if (m_pTextBuf) m_pTextBuf->Reset();
      result = DBERROR_FILE;
      break;
    }
    if (!record.IsDeleted() && AddOneRecToTextBuf(&record, nullptr, flags, action) != DBERROR_NULL) {
      if (m_pTextBuf) m_pTextBuf->Reset();
      result = DBERROR_INDEX;
      break;
    }
    if (action) {
      // A cancel takes effect after the current record and, unlike the failures above, leaves the
      // buffer filled.
      if (action->IsCanceled()) {
        result = DBERROR_CANCEL;
        break;
      }
      action->Increase(1);
    }
  }
  record.FreeTempBuf();
  CloseTextLog();
  return result;
}

DBERROR CBase::AppendAllTextIndex(DWORD flags, CLongAction* action) {
  if (!m_pHead || TextIndex_LastNo() >= MaxValidTextIndexNo() - 1) return DBERROR_NULL;
  bool made = false;
  if (!m_pTextBuf) {
    m_pTextBuf = NewTextBuf(TextIndex_BufSize());
    if (!m_pTextBuf) {
      SetError("不能分配全文索引的缓冲区");
      return DBERROR_MEMORY;
    }
    // A buffer made here is deleted at the end unless the keep-buffer mode wants it to outlive the
    // call.
    made = !TextIndex_UseBuf(flags);
  }
  DBERROR result = IndexAllNoneIndexRec(0, flags, action);
  if (result == DBERROR_CANCEL) {
    // A cancel keeps its own code.
  } else if (result != DBERROR_NULL) {
    // Failures of the walk are folded into DBERROR_INDEX, while a failure of the final flush keeps
    // its own code, DBERROR_TEXTINDEX.
    result = DBERROR_INDEX;
  } else {
    result = FlushTextIndexBuf(flags, action);
  }
  if (made) {
    delete m_pTextBuf;
    m_pTextBuf = nullptr;
  }
  return result;
}

// Indexes the records still missing below this one, then the record itself, which keeps the
// numbers ascending as the flush requires. With last number 100, record 1100, a start count of
// 1000 and no gaps, the walk buffers 101 to 1099, which is 999 documents, and the record is the
// 1000th, so AddOneDoc flushes.
DBERROR CBase::AddTextIndex(CRecBase* record, CRecBase* previous, DWORD flags, CLongAction* action) {
  const bool direct = Flag(DBFLAG_TEXT_DIRECT);
  bool temporary = false;
  if (!m_pTextBuf) {
    m_pTextBuf = NewTextBuf(TextIndex_BufSize());
    if (!m_pTextBuf) {
      SetError("不能分配全文索引的缓冲区");
      return DBERROR_MEMORY;
    }
    temporary = !TextIndex_UseBuf(flags);
  }
  DBERROR result = IndexAllNoneIndexRec(record->GetNo(), flags, action);
  if (result == DBERROR_NULL) {
    // The walk closes the log when it ends, so it is opened again for this record.
    OpenTextLog();
    result = AddOneRecToTextBuf(record, previous, flags, action);
    CloseTextLog();
  }
  if (temporary) {
    // A temporary buffer does not survive the call, so documents below the start count are written
    // now instead of waiting.
    if (result == DBERROR_NULL && m_pTextBuf->GetCount() > 0) result = FlushTextIndexBuf(flags, action);
    delete m_pTextBuf;
    m_pTextBuf = nullptr;
  }
  if (flags & REC_FLAG_TEXTINDEX_NOMERGEOPT) return result;
  if (!direct) {
    // Outside direct mode, optimising is considered only after a merge made by this very call.
    // Direct mode has no append index to merge and goes straight to the check below.
    if (result != DBERROR_NULL || !TextIndex_AutoMerge() || !TextIndex_NeedMerge() || TextIndex_Opr()) return result;
    result = TextIndex_Merge(action);
  }
  // With 100 records to an append, 10 appends to a merge and an optimise count of 3, merges fall
  // at records 1000, 2000 and 3000, and the third is followed by the rewrite into one segment.
  if (result == DBERROR_NULL && TextIndex_AutoOpt() && TextIndex_NeedOpt()) result = TextIndex_Optimize(action);
  return result;
}

DBERROR CBase::TextIndexAfterAdd(CRecBase* record, DWORD flags) {
  // Whatever code indexing fails with, the caller gets DBERROR_INDEX and finds the message in
  // m_strError with a newline added.
  if (!record || !TextIndex_NeedAppend(record->GetNo(), flags)) return DBERROR_NULL;
  if (AddTextIndex(record, nullptr, flags, nullptr) == DBERROR_NULL) return DBERROR_NULL;
  CString text = m_strError;
  text += "\n";
  m_strError = text;
  return DBERROR_INDEX;
}

// ---- holding an index for a batch -------------------------------------------------------

IDB* CBase::InitTextIndex() {
  // Documents still buffered belong to the indexes deleted below, so they are dropped and not
  // flushed.
  delete m_pTextBuf;
  m_pTextBuf = nullptr;
  CString path;
  GetCurTextIndexPath(path, 1);
  DeleteTextIndexFiles(path);
  GetAppendTextIndexPath(path, 1);
  DeleteTextIndexFiles(path);
  GetMergeTextIndexPath(path, 1);
  DeleteTextIndexFiles(path);
  // Only the keep-buffer mode gets its buffer here. Otherwise OpenTextIndexEx makes one and
  // reports it in made, so that CloseTextIndex frees it again.
  if (m_dwOpenFlags & DB_OPEN_TEXTINDEX_USEBUF) m_pTextBuf = NewTextBuf(TextIndex_BufSize());
  return OpenTextIndex(IDB_CREATE);
}

// opened and made tell the caller what this call itself created. Handed back to CloseTextIndex,
// they leave an index or a buffer that was already held in place.
DBERROR CBase::OpenTextIndexEx(int& opened, int& made, int create) {
  opened = made = 0;
  if (!m_pTextIndex) {
    if (create)
      m_pTextIndex = InitTextIndex();
    else
      m_pTextIndex = Flag(DBFLAG_TEXT_DIRECT) ? OpenTextIndex(IDB_ADD) : OpenAppendIndex(IDB_ADD);
    if (!m_pTextIndex) return DBERROR_TEXTINDEX;
    opened = 1;
  }
  if (m_pTextBuf) return DBERROR_NULL;
  m_pTextBuf = NewTextBuf(TextIndex_BufSize());
  if (!m_pTextBuf) {
    // Undoes only an index opened above; one held before the call stays with its holder.
    if (opened) {
      delete m_pTextIndex;
      m_pTextIndex = nullptr;
      opened = 0;
    }
    return DBERROR_MEMORY;
  }
  made = 1;
  return DBERROR_NULL;
}

void CBase::CloseTextIndex(DWORD flags, int closeIndex, int freeBuffer) {
  // The buffer goes first because its flush writes through the held index. After a build has
  // closed the current index, a flush outside direct mode would open the append index instead.
  if (freeBuffer && !TextIndex_UseBuf(flags) && m_pTextBuf) {
    if (m_pTextBuf->GetCount() > 0) FlushTextIndexBuf(flags, nullptr);
    delete m_pTextBuf;
    m_pTextBuf = nullptr;
  }
  if (closeIndex) {
    delete m_pTextIndex;
    m_pTextIndex = nullptr;
  }
}

// ---- merging and optimising --------------------------------------------------------------

DBERROR CBase::TextIndex_Merge(CLongAction* action) {
  CString current, append, merge;
  GetCurTextIndexPath(current, 1);
  GetAppendTextIndexPath(append, 1);
  GetMergeTextIndexPath(merge, 1);
  // The merged index is built at the merge path, and paths and counters change only after that has
  // succeeded.
  if (MergeTextIndexCore(current, append, merge, TextIndex_BufSize(), action) != DBERROR_NULL)
    return DBERROR_INDEX;
  TextIndex_ExchangePath();
  TextIndex_AppendTimes() = 0;
  TextIndex_MergeTimes()++;
  return DBERROR_NULL;
}

DBERROR CBase::TextIndex_Optimize(CLongAction* action) {
  CString current, merge;
  GetCurTextIndexPath(current, 1);
  GetMergeTextIndexPath(merge, 1);
  const DBERROR r = OptimizeTextIndexCore(current, merge, TextIndex_BufSize(), action);
  if (r != DBERROR_NULL) return r;
  TextIndex_ExchangePath();
  // All segments are now one, so counting towards the next rewrite starts again.
  TextIndex_MergeTimes() = 0;
  return DBERROR_NULL;
}

DBERROR CBase::CompleteTextIndex(DWORD flags, CLongAction* action) {
  if (!TextIdx()) return DBERROR_NULL;
  // The flags serve only the merge decision below. Appending ends with a flush, so the append
  // index holds the remaining records before the merge is considered.
  DBERROR r = AppendAllTextIndex(0, action);
  if (r == DBERROR_NULL && TextIndex_NeedMerge(flags)) r = TextIndex_Merge(action);
  return r;
}

DBERROR CBase::OptimizeTextIndex(DWORD flags, CLongAction* action) {
  if (!TextIdx()) return DBERROR_NULL;
  // Without a forced merge, documents in the append index would stay outside the single segment
  // the caller asked for.
  if (flags & REC_FLAG_TEXTINDEX_FORCEOPT) flags |= REC_FLAG_TEXTINDEX_FORCEMERGE;
  DBERROR r = CompleteTextIndex(flags, action);
  if (r != DBERROR_NULL) return r;
  if (TextIndex_NeedOpt(flags)) r = TextIndex_Optimize(action);
  return r;
}

// ---- deleting, rebuilding, choosing fields -------------------------------------------------

DBERROR CBase::DeleteTextIndexCore() {
  if (!m_listTextField.IsEmpty() && !m_bRemote) {
    // The held index is closed before its files are deleted. A remote base skips this block and
    // only clears its state in memory.
    delete m_pTextIndex;
    m_pTextIndex = nullptr;
    CString path;
    GetCurTextIndexPath(path, 1);
    DeleteTextIndexFiles(path);
    GetAppendTextIndexPath(path, 1);
    DeleteTextIndexFiles(path);
    GetMergeTextIndexPath(path, 1);
    DeleteTextIndexFiles(path);
  }
  m_listTextField.RemoveAll();
  TextIdx(0);
  delete m_pTextBuf;
  m_pTextBuf = nullptr;
  return DBERROR_NULL;
}

DBERROR CBase::DeleteTextIndex() {
  if (DeleteTextIndexCore() != DBERROR_NULL) return DBERROR_INDEX;
  // The list of text fields is already empty at this point, so the marks are cleared by going
  // through all fields of the base.
  for (POSITION pos = InitFieldHead(); pos;) {
    CFieldBase* field = GetNextField(pos);
    if (!field->TextIndex()) continue;
    field->TextIndex(0);
    if (!m_bRemote) SaveTextFieldHead(m_file, field);
  }
  return DBERROR_NULL;
}

DBERROR CBase::RebuildTextIndex(CLongAction* action) {
  if (m_listTextField.IsEmpty()) return DBERROR_NULL;
  // With the last number at 0, a walk starts again at record 1.
  TextIndex_LastNo() = 0;
  TextIndex_AppendTimes() = 0;
  TextIndex_MergeTimes() = 0;
  CObList none;
  return BuildIndex(1, none, action);
}

DBERROR CBase::CreateFullTextIndexByNo(WORD* fields, WORD count, LONG, CLongAction* action) {
  if (!m_listTextField.IsEmpty()) {
    // The old index is removed while the list still names its fields, since DeleteTextIndexCore
    // skips the files once that list is empty.
    if (m_bRemote)
      m_listTextField.RemoveAll();
    else if (DeleteTextIndex() != DBERROR_NULL)
      return DBERROR_INDEX;
  }
  for (WORD i = 0; fields && i < count; i++) {
    CFieldBase* field = GetFieldByNo(fields[i]);
    // Unknown numbers and repeats are passed over: {2, 2} marks field 2 once.
    if (!field || m_listTextField.Find(field)) continue;
    field->TextIndex(1);
    m_listTextField.AddTail(field);
  }
  TextIdx(1);
  if (m_bRemote) return DBERROR_NULL;
  const DBERROR r = RebuildTextIndex(action);
  if (r != DBERROR_NULL) return r;
  // The field heads are saved only after the rebuild has succeeded.
  for (POSITION pos = m_listTextField.GetHeadPosition(); pos;)
    SaveTextFieldHead(m_file, static_cast<CFieldBase*>(m_listTextField.GetNext(pos)));
  return DBERROR_NULL;
}

// ---- the full-text steps of builds and copies ------------------------------------------------

DBERROR CBase::BuildTextIndexPass(CLongAction* action) {
  if (!m_pHead || m_listTextField.IsEmpty()) return DBERROR_NULL;
  TextIndex_LastNo() = 0;
  TextIndex_AppendTimes() = 0;
  TextIndex_MergeTimes() = 0;
  int opened = 0, made = 0;
  DBERROR r = OpenTextIndexEx(opened, made, 1);
  if (r != DBERROR_NULL) {
    if (r == DBERROR_TEXTINDEX) SetError("不能创建全文索引");
    return r;
  }
  r = IndexAllNoneIndexRec(0, REC_FLAG_TEXTINDEX_DIRECTLYMULTIADD, action);
  if (r == DBERROR_NULL) r = FlushTextIndexBuf(REC_FLAG_TEXTINDEX_DIRECTLY, action);
  // Closing here lets OptimizeTextIndex open the finished index anew, while an index or buffer
  // held before the build stays held.
  CloseTextIndex(REC_FLAG_TEXTINDEX_DIRECTLY, opened, made);
  if (r == DBERROR_NULL) {
    // A build ends with one segment, whatever the optimisation counter says.
    TextIdx(1);
    r = OptimizeTextIndex(REC_FLAG_TEXTINDEX_FORCEOPT, action);
  }
  // The head is written after a failed walk or flush too, and r still carries that failure.
  WriteDBHead();
  return r;
}

DBERROR CBase::BeginTextCopy(int& opened, int& made) {
  opened = made = 0;
  if (!TextIdx() || m_listTextField.IsEmpty()) return DBERROR_NULL;
  return OpenTextIndexEx(opened, made, 1) == DBERROR_NULL ? DBERROR_NULL : FormError(DBERROR_TEXTINDEX);
}

// Flushes and closes even when the copy failed, so that nothing opened by BeginTextCopy stays
// behind. The rewrite needs both results to be good, and the copy's own error takes precedence
// over one from the flush.
DBERROR CBase::EndTextCopy(int opened, int made, DBERROR result) {
  if (!TextIdx() || m_listTextField.IsEmpty()) return result;
  DBERROR r = FlushTextIndexBuf(REC_FLAG_TEXTINDEX_DIRECTLY, nullptr);
  CloseTextIndex(REC_FLAG_TEXTINDEX_DIRECTLY, opened, made);
  if (result == DBERROR_NULL && r == DBERROR_NULL) r = TextIndex_Optimize(nullptr);
  return result != DBERROR_NULL ? result : r;
}

DBERROR CBase::SaveTextIndexAs(const char* current, const char* append, const char* merge) {
  if (!TextIdx()) return DBERROR_NULL;
  CString mine;
  GetCurTextIndexPath(mine, 1);
  // An equal path must be left alone: deleting the target would delete the source. For the same
  // reason the source is checked for existence before the target is removed.
  if (current && mine != current) {
    if (!TextIndexExists(mine)) return FormError(DBERROR_TEXTINDEX);
    DeleteTextIndexFiles(current);
    if (!CopyTextIndexFiles(mine, current)) return FormError(DBERROR_TEXTINDEX);
  }
  // The append and merge indexes hold records the current one does not
  // yet: they go along where the base has them.
  CString appendMine, mergeMine;
  GetAppendTextIndexPath(appendMine, 1);
  GetMergeTextIndexPath(mergeMine, 1);
  const struct {
    const CString& from;
    const char* to;
  } parts[] = {{appendMine, append}, {mergeMine, merge}};
  for (const auto& part : parts) {
    if (!part.to || part.from == part.to) continue;
    // The target is cleared even when the base has no such index; otherwise an old append index
    // there would be searched beside the newly copied current one.
    DeleteTextIndexFiles(part.to);
    if (TextIndexExists(part.from) && !CopyTextIndexFiles(part.from, part.to)) return FormError(DBERROR_TEXTINDEX);
  }
  return DBERROR_NULL;
}
