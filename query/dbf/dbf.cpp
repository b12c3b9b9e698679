// The dBase and FoxPro base: opening a table with its memo file and side
// base, writing the header, saving (in place, as a new table, or as a
// rewrite of every record after the structure changed), building the side
// base, copying and deleting. Records are dbfrecord.cpp.
//
// A rewrite builds the new table and memo file completely beside the old
// ones (every record, with its delete mark, at its old position, so that
// the side base's numbers stay right) and only then renames them into
// place; any record that cannot be copied fails the save and leaves the old
// files as they were.
#include "query/dbf/dbf.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "dbcore/record/recbase.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/pathfunc.h"

IMPLEMENT_DYNAMIC(CDBF, CBase)

namespace fs = std::filesystem;

namespace {

constexpr BYTE DBF_DESCRIPTOR_END = 0x0D;
constexpr BYTE DBF_FILE_END = 0x1A;

bool FileExists(const char* path) {
  std::error_code ec;
  return path && *path && fs::is_regular_file(path, ec);
}

void RemoveFile(const char* path) {
  std::error_code ec;
  if (path && *path) fs::remove(path, ec);
}

// Copies a file through a new file beside the target that is renamed onto
// it; false (target unchanged) on failure.
bool CopyFileReplace(const char* source, const char* target) {
  std::error_code ec;
  if (fs::equivalent(source, target, ec)) return true;
  const std::string shadow = std::string(target) + ".~new";
  fs::copy_file(source, shadow, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(shadow, target, ec);
  if (ec) RemoveFile(shadow.c_str());
  return !ec;
}

// The widths a column of a fixed form (binary numbers, dates) needs to be
// read at all.
DWORD BinaryWidth(char type, BYTE kind) {
  switch (type) {
    case 'I': return 4;
    case 'B': case 'T': case 'Y': case 'D': return 8;
    case 'M': case 'G': case 'P': return kind == 3 ? 4 : 0;
    default: return 0;
  }
}

int MemoLayout(BYTE version) {
  return version == 0x83 || version == 0xFB ? DBFMEMO_TERMINATED : DBFMEMO_LENGTHPREFIXED;
}

WORD NewMemoBlockSize(BYTE version) { return MemoLayout(version) == DBFMEMO_TERMINATED ? 512 : 64; }

}  // namespace

// ---- construction ----------------------------------------------------------------

CDBF::CDBF() : m_pDBFHead(nullptr), m_bHasMemo(0) {
  m_nDbType = DBTYPE_DBF;
  GetSupportType(m_mapType);
  memset(m_headCopy, 0, sizeof m_headCopy);
}

CDBF::~CDBF() {
  try {
    Close(0);
  } catch (...) {
  }
  FreeLayout(m_layout);
}

DWORD CDBF::GetTableRecordCount() const { return m_pDBFHead ? m_pDBFHead->RecordCount() : 0; }
BYTE CDBF::GetTableVersion() const { return m_pDBFHead ? m_pDBFHead->Version() : 0; }

BYTE CDBF::KindOf() const {
  const BYTE kind = GetSubType(m_dwOpenFlags);
  return kind < DBF_KIND_COUNT ? kind : 0;
}

void CDBF::SetSideBase(int on) {
  m_bExtInfo = on ? 1 : 0;
  m_bCanInsert = m_bCanDelete = m_bExtInfo;
  if (on)
    m_dwOpenFlags &= ~DB_OPEN_NOEXT;
  else
    m_dwOpenFlags |= DB_OPEN_NOEXT;
}

// ---- layouts -----------------------------------------------------------------------

void CDBF::FreeLayout(CLayout& layout) {
  for (CColumn& column : layout) delete column.m_pField;
  layout.clear();
}

void CDBF::MakeLayout(CLayout& layout) {
  FreeLayout(layout);
  DWORD offset = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    CDBFField* copy = new CDBFField;
    copy->CopyFrom(field);
    layout.push_back({copy, offset});
    offset += field->GetWidth();
  }
}

DWORD CDBF::LayoutRecordLength(const CLayout& layout) const {
  DWORD length = 1;
  for (const CColumn& column : layout) length += column.m_pField->GetWidth();
  return length;
}

bool CDBF::HasMemoField(const CLayout& layout) {
  for (const CColumn& column : layout) {
    const char type = column.m_pField->GetType();
    if (type == 'M' || type == 'G' || type == 'P') return true;
  }
  return false;
}

bool CDBF::LayoutDiffers() const {
  if (static_cast<size_t>(m_listField.GetCount()) != m_layout.size()) return true;
  size_t i = 0;
  for (POSITION pos = m_listField.GetHeadPosition(); pos; ++i) {
    const CFieldBase* field = static_cast<const CFieldBase*>(const_cast<CObList&>(m_listField).GetNext(pos));
    const CFieldBase* stored = m_layout[i].m_pField;
    if (field->GetNo() != stored->GetNo() || field->GetType() != stored->GetType() ||
        field->GetWidth() != stored->GetWidth() || field->GetDecimal() != stored->GetDecimal())
      return true;
  }
  return false;
}

void CDBF::BuildExtFields() {
  WORD no = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos; ++no)
    static_cast<CFieldBase*>(m_listField.GetNext(pos))->SetNo(no);
}

// ---- opening -----------------------------------------------------------------------

void CDBF::InitDBInfo(const char* path, DWORD flags) {
  CBase::InitDBInfo(path, flags);
  if (!m_pDBFHead) {
    m_pDBFHead = new DBF_HEADER;
    memset(m_pDBFHead->bytes, 0, sizeof m_pDBFHead->bytes);
  }
  CString name;
  GetNameWithoutExtEx(m_strFullName, name, nullptr);
  m_strInfoFile = name + ".dbi";
  memset(m_headCopy, 0, sizeof m_headCopy);
}

DBERROR CDBF::Create(const char* path, DWORD flags, CLongAction* action) {
  DBERROR r = CBase::Create(path, flags, action);
  if (r == DBERROR_NULL) SetSideBase(!(flags & DB_OPEN_NOEXT));
  return r;
}

DBERROR CDBF::ReadStructure(CLayout& layout, bool keepHead) {
  FreeLayout(layout);
  const ULONGLONG size = m_fileTable.GetLength();
  DBF_HEADER read;
  if (m_fileTable.ReadAt(0, read.bytes, DBF_HEADER_SIZE) != DBF_HEADER_SIZE) {
    SetError("DBF文件格式错误");
    return DBERROR_FILE;
  }
  // A later base holds the header block the file's bases share, which other
  // readers read meanwhile: it stays as it is (a later native base reads no
  // header either), and this base's copy is of it.
  if (!keepHead) *m_pDBFHead = read;
  memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
  const DWORD headLength = read.HeaderLength();
  const DWORD recordLength = read.RecordLength();
  const int kindFound = FindDBFVersion(read.Version());
  const BYTE kind = kindFound < 0 ? 0 : BYTE(kindFound);
  // Descriptors from byte 32 until 0x0D, all inside the header.
  m_fileTable.Seek(DBF_HEADER_SIZE, CFile::begin);
  DWORD offset = 1;
  WORD no = 1;
  for (DWORD at = DBF_HEADER_SIZE;; at += DBF_FIELD_SIZE, ++no) {
    BYTE first;
    if (m_fileTable.Read(&first, 1) != 1) {
      SetError("DBF文件格式错误");
      return DBERROR_FILE;
    }
    if (first == DBF_DESCRIPTOR_END) break;
    BYTE bytes[DBF_FIELD_SIZE];
    bytes[0] = first;
    if (at + DBF_FIELD_SIZE > headLength || m_fileTable.Read(bytes + 1, DBF_FIELD_SIZE - 1) != DBF_FIELD_SIZE - 1) {
      SetError("DBF文件格式错误");
      return DBERROR_FILE;
    }
    DBF_FIELD descriptor;
    descriptor.Decode(bytes);
    CDBFField* field = new CDBFField;
    layout.push_back({field, offset});
    field->BuildExtInfo(descriptor);
    field->SetNo(no);
    field->m_bAdded = 0;
    const DWORD need = BinaryWidth(field->GetType(), kind);
    if (field->GetWidth() < need) {
      SetError("DBF文件格式错误");
      return DBERROR_FILE;
    }
    offset += field->GetWidth();
  }
  // The records must lie inside the file as the header describes them.
  if (offset > recordLength || headLength < DBF_HEADER_SIZE + 1 ||
      ULONGLONG(headLength) + ULONGLONG(recordLength) * read.RecordCount() > size) {
    SetError("DBF文件格式错误");
    return DBERROR_FILE;
  }
  m_row.assign(recordLength, 0);
  return DBERROR_NULL;
}

void CDBF::FieldsFromLayout() {
  while (!m_listField.IsEmpty()) delete static_cast<CFieldBase*>(m_listField.RemoveHead());
  for (const CColumn& column : m_layout) {
    CDBFField* field = new CDBFField;
    field->CopyFrom(column.m_pField);
    field->m_bAdded = 0;
    m_listField.AddTail(field);
  }
}

bool CDBF::ReadExtFields(DWORD first, WORD count) {
  std::vector<CFieldBase*> matched;
  DWORD next = first;
  for (WORD seen = 0; next != 0 && seen < count; ++seen) {
    CDBFField part;
    try {
      if (!part.Read(&m_file, next)) return false;
    } catch (const CException&) {
      return false;  // a block that cannot be read only turns the side base off
    }
    CFieldBase* field = GetFieldByName(part.GetName());
    if (!field || std::find(matched.begin(), matched.end(), field) != matched.end()) return false;
    // The table keeps name, type, width and decimals; the side base the rest.
    const CString name = field->GetName();
    const char type = field->GetType();
    const DWORD width = field->GetWidth();
    const BYTE decimals = field->GetDecimal();
    *field->Head() = *part.Head();
    field->SetName(name);
    field->SetType(type);
    field->SetWidth(width);
    field->SetDecimal(decimals);
    try {
      field->ReadEnv(&m_file);
    } catch (const CException&) {
      return false;
    }
    field->SetRecordPos(next);
    field->m_bAdded = 0;
    matched.push_back(field);
    next = part.Head()->dwNext;
  }
  // Numbers from the side base must stay unique; fields it does not know
  // take free numbers.
  std::vector<bool> used(0x10000, false);
  for (CFieldBase* field : matched) {
    if (field->GetNo() == 0 || used[field->GetNo()]) return false;
    used[field->GetNo()] = true;
  }
  WORD free = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (std::find(matched.begin(), matched.end(), field) != matched.end()) continue;
    while (used[free]) ++free;
    field->SetNo(free);
    used[free] = true;
  }
  return true;
}

void CDBF::ResolveMemoPath(CString& path) {
  FormMemoName(m_strFullName, path);
  CString name;
  GetNameWithoutExtEx(m_strFullName, name, nullptr);
  if (path == name) {
    // A table with memo fields whose version byte is not a memo version:
    // its kind's memo extension, never a file without extension.
    const char* ext = GetDBFMemoFileExt(KindOf());
    path = name + (ext ? ext : ".DBT");
  }
  if (FileExists(path)) return;
  // Files copied from a system that ignores case may spell the extension
  // in lower case.
  CString lower = path.Mid(name.GetLength());
  lower.MakeLower();
  if (FileExists(name + lower)) path = name + lower;
}

DBERROR CDBF::OpenMemo(int create) {
  m_memo.Close();
  CString path;
  ResolveMemoPath(path);
  const BYTE version = GetTableVersion();
  if (m_memo.Open(path, MemoLayout(version), m_dwOpenFlags) == DBFMEMO_OK) return DBERROR_NULL;
  // Only a missing file is made anew: an existing one that cannot be read
  // is never overwritten.
  if (create && !FileExists(path) && !(m_dwOpenFlags & DB_OPEN_READONLY) &&
      m_memo.Create(path, NewMemoBlockSize(version), MemoLayout(version)) == DBFMEMO_OK)
    return DBERROR_NULL;
  SetError("不能打开MEMO文件");
  return DBERROR_FILE;
}

DBERROR CDBF::ReadDBInfo(int firstTime, const char*, DWORD flags) {
  if (flags == 0) flags = m_dwOpenFlags;
  try {
    const bool allowExt = !(flags & DB_OPEN_NOEXT);
    bool useExt = allowExt && m_file.IsOpen();
    if (allowExt && !useExt && FileExists(m_strInfoFile)) useExt = OpenFile(m_strInfoFile, flags, 0) != 0;
    m_bExtInfo = useExt ? 1 : 0;
    WORD extFields = 0;
    DWORD firstField = 0;
    if (firstTime && useExt) {
      DBERROR r = ReadBaseInfo();
      if (r != DBERROR_NULL) return r;
      extFields = m_pHead->wFieldCount;
      firstField = m_pHead->dwFirstField;
    }
    if (!m_fileTable.IsOpen()) {
      if (!m_fileTable.Open(m_strFullName, GetOpenMode(flags, 0))) {
        CString text;
        text.Format("不能打开表:%s", (const char*)m_strFullName);
        SetError(text);
        return DBERROR_FILE;
      }
      firstTime = firstTime || m_listField.IsEmpty();
      DBERROR r = ReadStructure(m_layout, !firstTime);
      if (r != DBERROR_NULL) return r;
      // Fields already there keep their numbers; the columns take them.
      if (!firstTime && size_t(m_listField.GetCount()) == m_layout.size()) {
        size_t i = 0;
        for (POSITION pos = m_listField.GetHeadPosition(); pos; ++i)
          m_layout[i].m_pField->SetNo(static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetNo());
      }
    }
    const int kind = FindDBFVersion(GetTableVersion());
    if (firstTime) {
      const DWORD rows = GetTableRecordCount();
      FieldsFromLayout();
      if (useExt && !ReadExtFields(firstField, extFields)) {
        // Field blocks that do not match the table: the side base is off.
        FieldsFromLayout();
        m_file.Abort();
        useExt = false;
        m_bExtInfo = 0;
      }
      if (!useExt) {
        m_pHead->wModifyYear = WORD(1900 + m_pDBFHead->bytes[1]);
        m_pHead->cModifyMonth = m_pDBFHead->bytes[2];
        m_pHead->cModifyDay = m_pDBFHead->bytes[3];
        // The table is the record store: its count is the base's.
        m_pHead->dwRecCount = rows;
        m_pHead->dwMaxRecNo = rows;
        m_dwCount = rows;
      }
      // With the side base its own counts stand: records it deleted are
      // still rows of the table.
      m_pHead->dwMaxRecSize = m_pDBFHead->RecordLength();
      m_pHead->wFieldCount = GetFieldCount();
      // The stored columns take the numbers the fields now have.
      size_t i = 0;
      for (POSITION pos = m_listField.GetHeadPosition(); pos && i < m_layout.size(); ++i)
        m_layout[i].m_pField->SetNo(static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetNo());
    }
    if (kind < 0) {
      SetError("不能打开这种版本的DBF文件");
      return DBERROR_FILE;
    }
    m_dwOpenFlags = (m_dwOpenFlags & 0x00FFFFFFu);
    AddSubType(m_dwOpenFlags, BYTE(kind));
    m_bHasMemo = HasMemoField(m_layout);
    if (m_bHasMemo) {
      DBERROR r = OpenMemo(firstTime);
      if (r != DBERROR_NULL) return r;
    }
    SetSideBase(m_bExtInfo);
    return DBERROR_NULL;
  } catch (const CFileException&) {
    SetError("读DBF表时发生错误");
    return DBERROR_FILE;
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  } catch (...) {
    SetError("读DBF表时发生错误");
    return DBERROR_FILE;
  }
}

// ---- state --------------------------------------------------------------------------

void CDBF::FreeAll(DWORD flags) {
  CBase::FreeAll(flags);
  delete m_pDBFHead;
  m_pDBFHead = nullptr;
  m_fileTable.Abort();
  m_memo.Close();
  FreeLayout(m_layout);
  m_row.clear();
  m_bHasMemo = 0;
  m_bCanInsert = m_bCanDelete = 1;
}

int CDBF::IsClosed() { return !m_fileTable.IsOpen() && CBase::IsClosed(); }
int CDBF::IsOpened() { return m_fileTable.IsOpen() && CBase::IsOpened(); }

void CDBF::FlushFile() {
  CBase::FlushFile();
  if (!m_bCanUpdate || (m_dwOpenFlags & DB_OPEN_READONLY)) return;
  try {
    if (m_fileTable.IsOpen()) m_fileTable.Flush();
  } catch (...) {
  }
  if (m_memo.IsOpen()) m_memo.Flush();
}

DBERROR CDBF::WriteDBHead() {
  const DBERROR r = CBase::WriteDBHead();
  if (!m_pDBFHead) return r;
  if (r != DBERROR_NULL) {
    memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
    return r;
  }
  if (m_pHead && m_pHead->wModifyYear != 0) {
    m_pDBFHead->bytes[1] = BYTE(m_pHead->wModifyYear - 1900);
    m_pDBFHead->bytes[2] = m_pHead->cModifyMonth;
    m_pDBFHead->bytes[3] = m_pHead->cModifyDay;
  }
  if (memcmp(m_pDBFHead->bytes, m_headCopy, DBF_HEADER_SIZE) == 0) return DBERROR_NULL;
  if (!m_fileTable.IsOpen() || (m_dwOpenFlags & DB_OPEN_READONLY)) return DBERROR_NULL;
  try {
    m_fileTable.WriteAt(0, m_pDBFHead->bytes, DBF_HEADER_SIZE);
  } catch (...) {
    SetError("不能写文件头");
    return DBERROR_FILE;
  }
  memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
  return DBERROR_NULL;
}

// ---- saving ---------------------------------------------------------------------------

void CDBF::FormHeader(std::vector<BYTE>& bytes, WORD headerLength) {
  const WORD count = GetFieldCount();
  CLayout layout;
  MakeLayout(layout);
  const bool memo = HasMemoField(layout);
  FreeLayout(layout);
  const BYTE kind = KindOf();
  m_pDBFHead->bytes[0] = memo ? GetDBFMemoVersion(kind) : GetDBFVersion(kind);
  if (memo) m_pDBFHead->bytes[28] |= 0x02;
  DWORD recordLength = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;)
    recordLength += static_cast<CFieldBase*>(m_listField.GetNext(pos))->GetWidth();
  m_pDBFHead->SetHeaderLength(headerLength);
  m_pDBFHead->SetRecordLength(WORD(recordLength));
  bytes.assign(headerLength, 0);
  memcpy(bytes.data(), m_pDBFHead->bytes, DBF_HEADER_SIZE);
  size_t at = DBF_HEADER_SIZE;
  for (POSITION pos = m_listField.GetHeadPosition(); pos; at += DBF_FIELD_SIZE) {
    DBF_FIELD descriptor;
    static_cast<CDBFField*>(m_listField.GetNext(pos))->BuildBaseInfo(descriptor);
    descriptor.Encode(bytes.data() + at);
  }
  bytes[DBF_HEADER_SIZE + size_t(count) * DBF_FIELD_SIZE] = DBF_DESCRIPTOR_END;
  m_bHasMemo = memo;
  m_pHead->dwMaxRecSize = recordLength;
}

DBERROR CDBF::SaveHelper(DWORD flags, CLongAction* action) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  // 1. The side base.
  if (flags & DB_OPEN_CONVERT)
    m_bExtInfo = 1;
  else if (flags & DB_OPEN_NOEXT)
    m_bExtInfo = 0;
  bool madeSideBase = false;
  if (m_bExtInfo && !m_file.IsOpen()) {
    madeSideBase = true;
    if (!OpenFile(m_strInfoFile, m_dwOpenFlags, 1)) {
      CString text;
      text.Format("不能创建文件%s", (const char*)m_strInfoFile);
      SetError(text);
      return DBERROR_FILE;
    }
    try {
      m_pHead->StampCreate();
      m_pHead->cChanging = 1;
      BYTE bytes[BASEHEAD_SIZE];
      m_pHead->Encode(bytes);
      if (m_file.NewBlock(BLOCK_TAG_BASEHEAD, BASEHEAD_SIZE, bytes, BASEHEAD_SIZE) != 0) throw 0;
      memcpy(m_headSaved, bytes, BASEHEAD_SIZE);
    } catch (...) {
      m_file.Abort();
      RemoveFile(m_strInfoFile);
      CString text;
      text.Format("不能创建文件%s", (const char*)m_strInfoFile);
      SetError(text);
      return DBERROR_FILE;
    }
  }
  const bool convert = (flags & DB_OPEN_CONVERT) != 0;
  if (convert && m_fileTable.IsOpen()) {
    const DBERROR r = ConvertDBData(flags, action);
    // A side base made now and not filled completely would show a table
    // without records: it goes, and the table is read again without it.
    if (r != DBERROR_NULL && madeSideBase) {
      const CString error = m_strError, path = m_strFullName;
      const DWORD openFlags = m_dwOpenFlags | DB_OPEN_NOEXT;
      m_file.Abort();
      RemoveFile(m_strInfoFile);
      FreeAll(0);
      Open(path, openFlags, nullptr, nullptr);
      m_strError = error;
    }
    return r;
  }
  if (GetFieldCount() > (0xFFFF - DBF_HEADER_SIZE - 1 - DBF_TERMINATOR_AREA) / DBF_FIELD_SIZE) {
    SetError("DBF表的字段太多");
    return DBERROR_NOFIELDS;
  }
  DWORD recordLength = 1;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    if (field->GetWidth() > 255 || field->GetWidth() < BinaryWidth(field->GetType(), KindOf())) {
      CString text;
      text.Format("字段%s的宽度不合适", field->GetName());
      SetError(text);
      return DBERROR_FIELDWIDTH;
    }
    recordLength += field->GetWidth();
  }
  if (recordLength > 0xFFFF) {
    SetError("DBF表的记录太长");
    return DBERROR_FIELDWIDTH;
  }
  // 4. Without the side base its file goes.
  if (!m_bExtInfo) {
    m_file.Abort();
    RemoveFile(m_strInfoFile);
  }
  const WORD count = GetFieldCount();
  const WORD full = WORD(DBF_HEADER_SIZE + count * DBF_FIELD_SIZE + 1 + DBF_TERMINATOR_AREA);
  const WORD least = WORD(DBF_HEADER_SIZE + count * DBF_FIELD_SIZE + 1);
  DBERROR result = DBERROR_NULL;
  try {
    if (!m_fileTable.IsOpen()) {
      // 6. A new table.
      m_pDBFHead->SetRecordCount(0);
      std::vector<BYTE> bytes;
      FormHeader(bytes, full);
      if (!m_fileTable.Open(m_strFullName, GetOpenMode(m_dwOpenFlags, 1))) return FormError(DBERROR_FILE);
      m_fileTable.WriteAt(0, bytes.data(), UINT(bytes.size()));
      memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
      MakeLayout(m_layout);
      m_row.assign(m_pDBFHead->RecordLength(), 0);
      if (m_bHasMemo) {
        CString path;
        FormMemoName(m_strFullName, path);
        const BYTE version = GetTableVersion();
        if (m_memo.Create(path, NewMemoBlockSize(version), MemoLayout(version)) != DBFMEMO_OK) {
          SetError("不能打开MEMO文件");
          return DBERROR_FILE;
        }
      }
    } else if (LayoutDiffers()) {
      result = Rewrite(action);
    } else {
      // 7. In place: the stored header length stays when the header fits,
      // so records of tables made elsewhere are never overwritten.
      const WORD stored = m_pDBFHead->HeaderLength();
      if (stored < least) {
        result = Rewrite(action);
      } else {
        std::vector<BYTE> bytes;
        FormHeader(bytes, stored);
        m_fileTable.WriteAt(0, bytes.data(), UINT(bytes.size()));
        memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
        MakeLayout(m_layout);
        if (m_bHasMemo && !m_memo.IsOpen() && OpenMemo(1) != DBERROR_NULL) return DBERROR_FILE;
      }
    }
  } catch (const CFileException&) {
    return FormError(DBERROR_FILE);
  }
  if (result != DBERROR_NULL) return result;
  if (convert) result = ConvertDBData(flags, action);
  SetSideBase(m_bExtInfo);
  return result;
}

DBERROR CDBF::Rewrite(CLongAction* action) {
  const CString tablePath = m_strFullName;
  const CString newTable = tablePath + ".~new";
  CString oldMemo = m_memo.IsOpen() ? m_memo.GetPath() : CString();
  CLayout layout;
  MakeLayout(layout);
  // Until the new files are in place, a failure leaves the base as it was.
  struct CCleanup {
    CLayout& layout;
    CString table, memo;
    LONG& hasMemo;
    LONG hadMemo;
    DWORD& recordSize;
    DWORD oldRecordSize;
    bool keep = false;
    ~CCleanup() {
      FreeLayout(layout);
      if (keep) return;
      RemoveFile(table);
      if (!memo.IsEmpty()) RemoveFile(memo);
      hasMemo = hadMemo;
      recordSize = oldRecordSize;
    }
  } cleanup{layout, newTable, CString(), m_bHasMemo, m_bHasMemo, m_pHead->dwMaxRecSize, m_pHead->dwMaxRecSize};

  // The new header; the old one stays in memory until the files are swapped.
  DBF_HEADER oldHead = *m_pDBFHead;
  const WORD count = GetFieldCount();
  std::vector<BYTE> header;
  FormHeader(header, WORD(DBF_HEADER_SIZE + count * DBF_FIELD_SIZE + 1 + DBF_TERMINATOR_AREA));
  DBF_HEADER newHead = *m_pDBFHead;
  *m_pDBFHead = oldHead;
  const bool memo = HasMemoField(layout);
  const BYTE newVersion = newHead.Version();
  const BYTE kind = KindOf();
  CString newMemoPath;
  FormMemoName(tablePath, newVersion, newMemoPath);

  DBERROR result = DBERROR_NULL;
  CFile out;
  CDBFMemoFile newMemo;
  try {
    if (!out.Open(newTable, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone)) {
      SetError("不能创建新的DBF表");
      return DBERROR_FILE;
    }
    if (memo) {
      cleanup.memo = newMemoPath + ".~new";
      if (newMemo.Create(cleanup.memo, NewMemoBlockSize(newVersion), MemoLayout(newVersion)) != DBFMEMO_OK) {
        SetError("不能打开MEMO文件");
        return DBERROR_FILE;
      }
    }
    const DWORD rows = GetTableRecordCount();
    const WORD newLength = newHead.RecordLength();
    const WORD headLength = newHead.HeaderLength();
    newHead.SetRecordCount(rows);
    memcpy(header.data(), newHead.bytes, DBF_HEADER_SIZE);
    out.WriteAt(0, header.data(), UINT(header.size()));
    CRecBase oldRecord, newRecord;
    CObList oldFields, newFields;
    for (const CColumn& column : m_layout) oldFields.AddTail(column.m_pField);
    for (const CColumn& column : layout) newFields.AddTail(column.m_pField);
    oldRecord.Init(this, oldFields);
    newRecord.Init(this, newFields);
    std::vector<BYTE> row(newLength);
    if (action) action->ReStart("正在转化记录...", rows);
    for (DWORD n = 1; n <= rows; ++n) {
      if (m_fileTable.ReadAt(RowOffset(n), m_row.data(), UINT(m_row.size())) != m_row.size()) {
        CString text;
        text.Format("不能读取第%u条记录", unsigned(n));
        SetError(text);
        return DBERROR_FILE;
      }
      oldRecord.FreeFields();
      result = FillColumns(m_row.data(), &oldRecord, m_layout, m_memo.IsOpen() ? &m_memo : nullptr, kind, true);
      if (result != DBERROR_NULL) return result;
      newRecord.ConvertByNo(&oldRecord);
      newRecord.SetDeleteFlag(oldRecord.IsDeleted());
      result = FormColumns(row.data(), &newRecord, nullptr, layout, memo ? &newMemo : nullptr, kind);
      if (result != DBERROR_NULL) return result;
      out.WriteAt(ULONGLONG(headLength) + ULONGLONG(newLength) * (n - 1), row.data(), newLength);
      if (action) {
        action->Increase(1);
        if (action->IsCanceled()) return FormError(DBERROR_CANCEL);
      }
    }
    const BYTE end = DBF_FILE_END;
    out.WriteAt(ULONGLONG(headLength) + ULONGLONG(newLength) * rows, &end, 1);
    out.Flush();
    out.Close();
    if (memo) {
      newMemo.Flush();
      newMemo.Close();
    }
  } catch (const CFileException&) {
    return FormError(DBERROR_FILE);
  }
  // Every record is in the new files: they replace the old ones.
  m_fileTable.Abort();
  m_memo.Close();
  std::error_code ec;
  if (memo) fs::rename(static_cast<const char*>(cleanup.memo), static_cast<const char*>(newMemoPath), ec);
  if (!ec) fs::rename(static_cast<const char*>(newTable), static_cast<const char*>(tablePath), ec);
  if (ec) {
    m_fileTable.Open(tablePath, GetOpenMode(m_dwOpenFlags, 0));
    if (!oldMemo.IsEmpty()) OpenMemo(0);
    SetError("不能替换DBF表");
    return DBERROR_FILE;
  }
  cleanup.keep = true;
  if (!oldMemo.IsEmpty() && oldMemo != newMemoPath) RemoveFile(oldMemo);
  *m_pDBFHead = newHead;
  memcpy(m_headCopy, m_pDBFHead->bytes, DBF_HEADER_SIZE);
  std::swap(m_layout, layout);
  m_row.assign(newHead.RecordLength(), 0);
  m_bHasMemo = memo;
  if (!m_fileTable.Open(tablePath, GetOpenMode(m_dwOpenFlags, 0))) return FormError(DBERROR_OPENFILE);
  if (memo && OpenMemo(0) != DBERROR_NULL) return DBERROR_FILE;
  return DBERROR_NULL;
}

// ---- the side base's indexes ------------------------------------------------------------

DBERROR CDBF::ConvertDBData(DWORD flags, CLongAction* action) {
  if (m_dwOpenFlags & DB_OPEN_READONLY) return FormError(DBERROR_ACCESSDENY);
  if (GetFieldCount() == 0) {
    DBERROR r = ReadDBInfo(1, nullptr, m_dwOpenFlags | DB_OPEN_NOEXT);
    if (r != DBERROR_NULL) return r;
  }
  // The side base is made by a save, which comes back here.
  if (!m_file.IsOpen()) return Save(flags | DB_OPEN_CONVERT, action);
  if (!m_pIntNoIndex || !m_pExtNoIndex) return FormError(DBERROR_FILE);
  if (m_pIntNoIndex->GetTotal() != 0) {
    SetSideBase(1);
    return DBERROR_NULL;  // built already
  }
  const DWORD rows = GetTableRecordCount();
  SetRecCount(0, 0);
  BuildExtFields();
  if (action) action->ReStart("正在生成扩展信息...", rows);
  try {
    for (DWORD n = 1; n <= rows; ++n) {
      DBERROR r = AddBaseIndex(n, n, 0);
      if (r != DBERROR_NULL) return r;
      m_pHead->dwRecCount++;
      m_dwCount++;
      if (action) {
        action->SetProcess(n);
        if (action->IsCanceled()) return FormError(DBERROR_CANCEL);
      }
    }
  } catch (const CFileException&) {
    // A partly built side base is no success.
    return FormError(DBERROR_FILE);
  }
  m_pHead->dwMaxRecNo = rows;
  SetSideBase(1);
  return DBERROR_NULL;
}

// ---- copies and deletion --------------------------------------------------------------------

DBERROR CDBF::CopyTo(const char* path) {
  if (!path || !*path || !m_fileTable.IsOpen()) return FormError(DBERROR_FILE);
  if (!CopyFileReplace(m_strFullName, path)) return FormError(DBERROR_FILE);
  if (m_memo.IsOpen()) {
    CString target, name;
    FormMemoName(path, target);
    GetNameWithoutExtEx(path, name, nullptr);
    if (target == name) {
      const char* ext = GetDBFMemoFileExt(KindOf());
      target = name + (ext ? ext : ".DBT");
    }
    if (!CopyFileReplace(m_memo.GetPath(), target)) return FormError(DBERROR_FILE);
  }
  return DBERROR_NULL;
}

DBERROR CDBF::CopyDBFile(const char*, const char* target, WORD) {
  // Writes reach the files at once, so the open files can be copied.
  return CopyTo(target) == DBERROR_NULL ? DBERROR_NULL : DBERROR_FILE;
}

DBERROR CDBF::DeleteHelper(DWORD) {
  // The memo file belongs to the table and goes with it.
  if (m_memo.IsOpen()) {
    const CString path = m_memo.GetPath();
    m_memo.Close();
    RemoveFile(path);
  }
  return DBERROR_NULL;
}
