// The native base: construction, its types, opening the file and reading
// the field chain, and writing a new file or converting the records after
// fields were removed.
#include "dbcore/storage/qbase.h"

#include <cstring>

#include "dbcore/base/baseguard.h"
#include "dbcore/util/longaction.h"

IMPLEMENT_DYNAMIC(CQBase, CBase)

CQBase::CQBase() {
  m_nDbType = DBTYPE_QEF;
  m_bLoadsOver = true;
  GetSupportType(m_mapType);
}

CQBase::~CQBase() {
  try {
    Close(0);
  } catch (...) {
  }
}

void CQBase::GetSupportType(CTypeMap& map) { FillNativeTypeMap(map); }

DBERROR CQBase::SetFieldType(CFieldBase* field, char type) {
  if (!field) return DBERROR_NULL;
  DWORD width = 0;
  switch (type) {
    case 'A': width = 254; break;
    case 'D': width = 8; break;
    case 'L': width = 1; break;
    case 'T': width = 14; break;
    case 'H': field->SetExtType("超文本(*.htm;*.html)"); break;
    default: break;
  }
  if (width) {
    field->SetWidth(width);
    field->FixLen(1);
  }
  return CBase::SetFieldType(field, type);
}

DBERROR CQBase::ReadDBInfo(int readSchema, const char*, DWORD flags) {
  return Guarded([&] {
    if (!m_file.IsOpen() && !OpenFile(m_strFullName, flags, 0)) return FormError(DBERROR_FILE);
    // What the open reads (and a check after a crash writes) is not read
    // in the middle of another open's change; Open lets the lock go.
    if (!m_bOpenSync && BeginSync(!(flags & DB_OPEN_READONLY), false) == DBERROR_NULL) m_bOpenSync = true;
    if (!readSchema) return DBERROR_NULL;
    DBERROR r = ReadBaseInfo();
    if (r != DBERROR_NULL) return r;
    // The chain cannot hold more definitions than the header counts; a
    // longer chain, or one that loops, is damage.
    DWORD next = m_pHead->dwFirstField;
    WORD read = 0;
    while (next != 0) {
      if (read >= m_pHead->wFieldCount) {
        SetError("字段信息与文件头不符");
        return DBERROR_FILE;
      }
      CFieldBase* field = new CField;
      m_listField.AddTail(field);
      if (!field->Read(&m_file, next)) {
        SetError("不能读取字段信息");
        return DBERROR_FILE;
      }
      field->ReadEnv(&m_file);
      field->m_bAdded = 0;
      ++read;
      next = field->Head()->dwNext;
    }
    if (read != m_pHead->wFieldCount) {
      SetError("字段信息与文件头不符");
      return DBERROR_FILE;
    }
    return DBERROR_NULL;
  });
}

DBERROR CQBase::SaveHelper(DWORD, CLongAction* action) {
  if (!m_file.IsOpen()) {
    if (!OpenFile(m_strFullName, m_dwOpenFlags, 1)) {
      CString text;
      text.Format("不能创建文件%s", (const char*)m_strFullName);
      SetError(text);
      return DBERROR_FILE;
    }
    m_pHead->StampCreate();
    BYTE bytes[BASEHEAD_SIZE];
    m_pHead->Encode(bytes);
    const DWORD at = m_file.NewBlock(BLOCK_TAG_BASEHEAD, BASEHEAD_SIZE, bytes, BASEHEAD_SIZE);
    if (at != 0) {
      SetError("文件头不在文件开始处");
      return DBERROR_FILE;
    }
    memcpy(m_headSaved, bytes, BASEHEAD_SIZE);
    memcpy(m_headSeen, bytes, BASEHEAD_SIZE);
  }
  if (m_listDelField.IsEmpty() || !m_pIntNoIndex) return DBERROR_NULL;

  if (action) action->ReStart("正在转化记录...", m_pIntNoIndex->GetTotal());
  const int keySize = m_pIntNoIndex->GetKeySize(0);
  CSearchPath path(keySize);
  std::vector<BYTE> buffer(NodeItemSize(keySize));
  CNodeItem* item = reinterpret_cast<CNodeItem*>(buffer.data());
  for (BOOL more = m_pIntNoIndex->GetFirst(&m_file, item, &path); more;
       more = m_pIntNoIndex->GetNext(&m_file, item, &path)) {
    DWORD address = item->GetValue();
    const DWORD before = address;
    DBERROR r = ReBuildRecord(address);
    if (r != DBERROR_NULL) return r;
    if (address != before) {
      // The record moved: its entry in the internal-number index follows.
      CPathNode* node = path.Last();
      node->Current()->SetValue(address);
      node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE;
      node->m_nodeMarks |= NODE_MARK_ITEMS;
      if (!m_pIntNoIndex->SaveNode(&m_file, node)) return FormError(DBERROR_FILE);
    }
    if (action) action->Increase(1);
  }
  return DBERROR_NULL;
}
