// CTextBase and CCommonText: records read from and appended to GBK text
// files, a record being a group of field lines, an optional title and
// content, and a marker line or a run of blank lines after it.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/util/textfunc.h"
#include "query/text/textbase.h"

// Opens, reads and appends text files whose bytes pass through one archive at a time, either
// loading or storing. ReadLine keeps the current line in m_strCurLine and counts bytes in
// m_nOffset; ReadRecord leaves the line that ended one record there as the start of the next.
// AppendRecord first has StartAppend swap the archive for a storing one at the end of the file,
// after which ReadLine finds nothing more. SetTextBaseParam supplies the fields, the flags and the
// record-end rule, so it belongs before the first ReadRecord.
IMPLEMENT_DYNAMIC(CTextBase, CBase)
IMPLEMENT_DYNAMIC(CCommonText, CTextBase)

namespace {

const char TITLE_TEXT[] = "标题";
const char CONTENT_TEXT[] = "正文";
constexpr int MAX_STRAY_LINES = 100;

// A holder with two or more values counts as filled even if those values are null.
bool HolderIsNull(CRDField& holder) { return holder.GetValueCount() <= 1 && holder.GetFirstValue()->IsNull(); }

bool AllNull(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i)
    if (!HolderIsNull(record->ByIndex(i))) return false;
  return true;
}

// The value's text as the file shows it.
std::string ValueText(CRDFieldContent* value, CBase* base) {
  if (value->IsNull()) return std::string();
  if (CFieldBase::HasTitle(value->GetInfo() ? value->GetInfo()->m_cType : 0))
    return value->AsString() ? std::string(value->AsString(), value->GetLength()) : std::string();
  CString text;
  value->GetDisplayStr(text, base);
  return std::string(text, text.GetLength());
}

// Appends the collected text to a value: cut at a character field's width
// (never inside a two-byte character), trimmed of blanks at both ends.
void GetFromCommonTextBuf(CRDFieldContent* value, const CCommonTextBuf& buffer, CBase* base) {
  value->SetModify(1);
  if (buffer.GetLength() == 0) {
    value->SetNull();
    return;
  }
  std::string text = ValueText(value, base) + buffer.Text();
  const CRDFieldInfo* info = value->GetInfo();
  if (info && CFieldBase::IsCharType(info->m_cType) && info->m_nWidth > 0 && text.size() > size_t(info->m_nWidth))
    text.resize(size_t(ValidChineseStrLen(text.c_str(), int(info->m_nWidth))));
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back(0);
  const int length = TrimBlank(bytes.data());
  if (length == 0) {
    value->SetNull();
    return;
  }
  value->ModifyByStr(bytes.data(), DWORD(length), 0, nullptr);
  value->SetModify(1);
}

std::string Trimmed(const char* text) {
  std::vector<char> bytes(text, text + strlen(text) + 1);
  const int length = TrimBlank(bytes.data());
  return std::string(bytes.data(), size_t(length));
}

}  // namespace

// Only line ends at the very end go: "a\r\nb\r\n\r\n" becomes "a\r\nb", so breaks inside a value
// survive.
void CCommonTextBuf::TrimLineEnd() {
  while (!m_text.empty() && (m_text.back() == '\r' || m_text.back() == '\n')) m_text.pop_back();
}

// ---- CTextBase ----------------------------------------------------------------------

CTextBase::CTextBase() : m_dwTextFlags(0), m_bCreated(0), m_nOffset(0), m_nLineStart(0) {
  m_nDbType = DBTYPE_TEXT;
  m_bExtInfo = 0;
}

CTextBase::~CTextBase() {
  try {
    if (!IsClosed()) Close(0);
  } catch (...) {
  }
}

// The tab flag wins if both are set. Null means either that neither flag was given or that memory
// ran out; the caller owns the object.
CTextBase* CTextBase::NewTable(unsigned long flags) {
  if (flags & TEXTTABLE_TAB) return new (std::nothrow) CTabBase;
  if (flags & TEXTTABLE_COMMON) return new (std::nothrow) CCommonText;
  return nullptr;
}

int CTextBase::IsEmptyLine(const char* text) {
  if (!text) return 1;
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return 0;
  return 1;
}

int CTextBase::IsClosed() { return !m_pHead && !m_textFile.IsOpen(); }
int CTextBase::IsOpened() { return m_textFile.IsOpen(); }

DBERROR CTextBase::Create(const char* path, DWORD flags, CLongAction*) {
  if (!IsClosed()) Close(0);
  // These are text flags, unlike the flags of Open, which hold DB_OPEN values.
  m_dwTextFlags = flags;
  if (!m_textFile.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite)) {
    CString text;
    text.Format("不能创建文件:%s\n", path ? path : "");
    SetError(text);
    return DBERROR_FILE;
  }
  m_pArchive.reset(new CArchive(&m_textFile, CArchive::store));
  m_bCreated = 1;
  m_nOffset = m_nLineStart = 0;
  m_bExtInfo = 0;
  InitDBInfo(path, DB_OPEN_NOEXT);
  return DBERROR_NULL;
}

DBERROR CTextBase::Open(const char* path, DWORD flags, const char*, const char*) {
  if (!IsClosed()) Close(0);
  const UINT mode = (flags & DB_OPEN_READONLY) ? CFile::modeRead : CFile::modeReadWrite;
  if (!m_textFile.Open(path, mode | CFile::shareDenyNone)) {
    CString text;
    text.Format("不能打开文件:%s\n", path ? path : "");
    SetError(text);
    return DBERROR_FILE;
  }
  m_pArchive.reset(new CArchive(&m_textFile, CArchive::load));
  m_bCreated = 0;
  m_nOffset = m_nLineStart = 0;
  m_strCurLine.Empty();
  m_bExtInfo = 0;
  m_dwOpenFlags = flags;
  InitDBInfo(path, flags | DB_OPEN_NOEXT);
  const DWORD length = DWORD(m_textFile.GetLength());
  // The length in bytes serves as the record count, in keeping with ReadRecord, which numbers a
  // record by a byte offset.
  SetRecCount(length, length);
  DBERROR result = ReadDBInfo(1, nullptr, 0);
  if (result != DBERROR_NULL) {
    // Kept aside so that the cause of the failure can still be read, whatever FreeAll does to
    // m_strError.
    const CString error = m_strError;
    FreeAll(0);
    m_strError = error;
  }
  return result;
}

DBERROR CTextBase::ReadDBInfo(int, const char*, DWORD) { return DBERROR_NULL; }
DBERROR CTextBase::SaveHelper(DWORD, CLongAction*) { return DBERROR_NULL; }
DBERROR CTextBase::ReadRecord(DWORD, CRecBase*, DWORD) { return DBERROR_EOF; }
DBERROR CTextBase::ModifyRecord(DWORD, CRecBase*, DWORD&, DWORD) {
  SetError("文本库只能追加记录");
  return DBERROR_NOTSUPPORT;
}
DBERROR CTextBase::AppendRecord(CRecBase*, DWORD&, DWORD) { return DBERROR_NULL; }

// Replaces the field list with the parameter's, or keeps it when the parameter lists none. The new
// list is built on the side, so running out of memory leaves the old one whole.
DBERROR CTextBase::TakeParamFields(CTextBaseParam* param) {
  if (param->m_listField.IsEmpty()) return DBERROR_NULL;
  // Appending would list every field again on a second call.
  CObList fields;
  try {
    for (POSITION pos = param->m_listField.GetHeadPosition(); pos;) {
      CFieldBase* source = static_cast<CFieldBase*>(param->m_listField.GetNext(pos));
      // A field already in this base's list is carried over by pointer; a foreign one, or a second
      // listing of the same one, is copied so that no object stands in the list twice.
      if (m_listField.Find(source) && !fields.Find(source)) {
        fields.AddTail(source);
        continue;
      }
      std::unique_ptr<CFieldBase> field(new CFieldBase);
      field->CopyFrom(source);
      fields.AddTail(field.get());
      field.release();
    }
  } catch (const std::bad_alloc&) {
    for (POSITION pos = fields.GetHeadPosition(); pos;) {
      CObject* field = fields.GetNext(pos);
      if (!m_listField.Find(field)) delete field;
    }
    return FormError(DBERROR_MEMORY);
  }
  // Fields that the new list shares are only unlinked here; the rest are deleted.
  while (!m_listField.IsEmpty()) {
    CObject* old = m_listField.RemoveHead();
    if (!fields.Find(old)) delete old;
  }
  m_listField.AddTail(&fields);
  if (m_pHead) m_pHead->wFieldCount = GetFieldCount();
  return DBERROR_NULL;
}

// The archive goes before the file because closing it may still write its buffer there. Its errors
// are swallowed so that the rest is released regardless.
void CTextBase::FreeAll(DWORD flags) {
  if (m_pArchive) {
    try {
      m_pArchive->Close();
    } catch (...) {
    }
    m_pArchive.reset();
  }
  if (m_textFile.IsOpen()) m_textFile.Abort();
  m_strCurLine.Empty();
  m_bCreated = 0;
  CBase::FreeAll(flags);
}

// Reads up to LF and drops one CR before it. For "ab\r\n" at byte 10, m_nLineStart is 10,
// m_nOffset becomes 14 and the line is "ab". On FALSE, m_strCurLine keeps its old text, so callers
// empty it themselves.
BOOL CTextBase::ReadLine() {
  if (!m_pArchive || !m_pArchive->IsLoading()) return FALSE;
  std::string line;
  char c;
  m_nLineStart = m_nOffset;
  UINT got = 0;
  while ((got = m_pArchive->Read(&c, 1)) == 1) {
    ++m_nOffset;
    if (c == '\n') break;
    line.push_back(c);
  }
  // A last line without LF still counts; only an end with no byte read is the end.
  if (got == 0 && m_nOffset == m_nLineStart) return FALSE;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  m_strCurLine = CString(line.c_str(), int(line.size()));
  return TRUE;
}

void CTextBase::StartAppend() {
  if (m_pArchive && m_pArchive->IsStoring()) return;
  // Abort drops the loading archive and its read-ahead; the seek must follow, so that new text
  // starts at the end of the file and not where reading stopped.
  if (m_pArchive) m_pArchive->Abort();
  m_textFile.SeekToEnd();
  m_pArchive.reset(new CArchive(&m_textFile, CArchive::store));
}

void CTextBase::Write(const char* text, size_t length) { m_pArchive->Write(text, UINT(length)); }
void CTextBase::Write(const char* text) { Write(text, strlen(text)); }

// ---- CCommonText --------------------------------------------------------------------

CCommonText::CCommonText()
    : m_nMinSpaceLine(3),
      m_nMaxTitleLine(3),
      m_strSepMark("!!"),
      m_pTitleField(nullptr),
      m_pContentField(nullptr),
      m_cSeparator(':'),
      m_bUseSeparator(1) {}

CCommonText::~CCommonText() {
  try {
    if (!IsClosed()) Close(0);
  } catch (...) {
  }
}

// The alias is tried before the name, and each only when its flag is set; with neither flag the
// result is null.
CFieldBase* CCommonText::FindTextField(const char* alias, const char* name) {
  CFieldBase* field = nullptr;
  if ((m_dwTextFlags & TEXTBASE_BYALIAS) && alias) field = GetFieldByAlias(alias);
  if (!field && (m_dwTextFlags & TEXTBASE_BYNAME) && name) field = GetFieldByName(name);
  return field;
}

DBERROR CCommonText::SetTextBaseParam(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  // The fields must be in place first, because the title and content lookups below search them. A
  // failure here leaves the other settings untouched.
  const DBERROR taken = TakeParamFields(param);
  if (taken != DBERROR_NULL) return taken;
  m_dwTextFlags = param->m_dwFlags;
  m_nMinSpaceLine = param->m_nMinSpaceLine;
  m_strSepMark = param->m_strSepMark;
  m_nMaxTitleLine = param->m_nMaxTitleLine;
  m_cSeparator = param->m_cSeparator;
  m_bUseSeparator = param->m_bUseSeparator;
  // Looked up anew each time, since TakeParamFields may have deleted the fields the old pointers
  // refer to.
  m_pTitleField = FindTextField(param->m_strTitleAlias, param->m_strTitleName);
  m_pContentField = FindTextField(param->m_strContentAlias, param->m_strContentName);
  // Title mode needs both a title and a content field; if one is missing, the file is read and
  // written as labelled fields alone.
  if (!m_pTitleField || !m_pContentField) m_dwTextFlags &= ~TEXTBASE_TITLE;
  return DBERROR_NULL;
}

CRDField* CCommonText::HolderOf(CRecBase* record, CFieldBase* field) {
  return field ? record->FieldValueByName(field->GetName()) : nullptr;
}

CFieldBase* CCommonText::FieldOf(CRDField* holder) { return GetFieldByName(holder->Info().m_strName); }

// The first hit is kept for later records. The fallback looks for the fixed text as alias or name,
// as far as the flags allow.
CRDField* CCommonText::GetTitleField(CRecBase* record) {
  if (!m_pTitleField) m_pTitleField = FindTextField(TITLE_TEXT, TITLE_TEXT);
  return HolderOf(record, m_pTitleField);
}

CRDField* CCommonText::GetContentField(CRecBase* record) {
  if (!m_pContentField) m_pContentField = FindTextField(CONTENT_TEXT, CONTENT_TEXT);
  return HolderOf(record, m_pContentField);
}

// With a marker, the line that starts with it ends the record and is cut to what follows it.
// Otherwise blank lines are counted: with the limit at 3, the third in a row ends the record, and
// a line with text sets the count back to 0.
int CCommonText::IsOneRecEnd(CString& line, int& count) {
  if (m_dwTextFlags & TEXTBASE_MARKER) {
    const int length = m_strSepMark.GetLength();
    if (length > 0 && strncmp(line, m_strSepMark, size_t(length)) == 0) {
      line = CString((const char*)line + length);
      return 1;
    }
    return 0;
  }
  if (IsEmptyLine(line)) return ++count >= m_nMinSpaceLine;
  count = 0;
  return 0;
}

// Finds the field whose label the line starts with and returns the text after it, or null. The
// longest label wins: with fields AB and ABC, "ABC:5" gives ABC and "5".
const char* CCommonText::CheckFieldLine(CRecBase* record, const char* line, CRDField** matched) {
  if (!(m_dwTextFlags & (TEXTBASE_BYNAME | TEXTBASE_BYALIAS))) m_dwTextFlags |= TEXTBASE_BYALIAS;
  size_t best = 0;
  CRDField* found = nullptr;
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField& holder = record->ByIndex(i);
    const char* name = holder.Info().m_strName;
    size_t length = 0;
    const size_t nameLength = strlen(name);
    if ((m_dwTextFlags & TEXTBASE_BYNAME) && nameLength && strncmp(line, name, nameLength) == 0) length = nameLength;
    if (!length && (m_dwTextFlags & TEXTBASE_BYALIAS)) {
      CFieldBase* field = FieldOf(&holder);
      const char* alias = field ? field->GetAlias() : name;
      const size_t aliasLength = strlen(alias);
      if (aliasLength && strncmp(line, alias, aliasLength) == 0) length = aliasLength;
    }
    if (length > best) {
      best = length;
      found = &holder;
    }
  }
  if (!found) return nullptr;
  const char* rest = line + best;
  if (m_bUseSeparator && *rest && *rest == m_cSeparator) ++rest;
  *matched = found;
  return rest;
}

// Ends a field's text and empties the buffer. A titled multi-value field takes the text in its
// last value; a titled field without text is left alone so that its title stays, while other
// fields become null.
void CCommonText::SetFieldValue(CRDField* holder, CCommonTextBuf& buffer) {
  if (!holder) return;
  buffer.TrimLineEnd();
  const bool titled = CFieldBase::HasTitle(holder->Info().m_cType) != 0;
  if (titled && holder->Info().IsMultiValue()) {
    if (buffer.GetLength()) GetFromCommonTextBuf(holder->GetLastValue(), buffer, this);
  } else if (buffer.GetLength()) {
    GetFromCommonTextBuf(holder->GetFirstValue(), buffer, this);
  } else if (!titled) {
    holder->SetNull();
  }
  buffer.Clear();
}

DBERROR CCommonText::ReadRecord(DWORD, CRecBase* record, DWORD) {
  if (!record) return DBERROR_NULL;
  // The line left over from the previous call is looked at first; it may hold text that followed
  // the marker.
  while (IsEmptyLine(m_strCurLine))
    if (!ReadLine()) {
      m_strCurLine.Empty();
      return DBERROR_EOF;
    }
  const bool titleMode = (m_dwTextFlags & TEXTBASE_TITLE) != 0;
  int blanks = 0, stray = 0;
  bool titleFound = false, fieldLinesEnded = false;
  std::vector<std::string> pending;
  CRDField* current = nullptr;
  CCommonTextBuf buffer;
  DWORD endsAt = 0;

  // Pending title lines become the title whole.
  auto takeTitle = [&](size_t count) -> DBERROR {
    CRDField* title = GetTitleField(record);
    if (!title) return DBERROR_FILE;
    CCommonTextBuf text;
    for (size_t i = 0; i < count && i < pending.size(); ++i) text.Add(pending[i].c_str());
    SetFieldValue(title, text);
    pending.erase(pending.begin(), pending.begin() + std::min(count, pending.size()));
    titleFound = true;
    return DBERROR_NULL;
  };
  auto content = [&]() -> CRDField* { return GetContentField(record); };

  for (;;) {
    CString line = m_strCurLine;
    // ReadLine strips the line end, so it is put back for the joined text; a leftover from the
    // previous record may still have its own.
    if (!line.IsEmpty() && line[line.GetLength() - 1] != '\n') line += "\r\n";
    if (IsOneRecEnd(line, blanks)) {
      SetFieldValue(current, buffer);
      if (!pending.empty() && takeTitle(pending.size()) != DBERROR_NULL) return DBERROR_FILE;
      // A marker that opens a record, as AppendRecord writes it, arrives while nothing has been
      // collected; it ends nothing, and the rest of its line is handled as an ordinary line.
      if (!AllNull(record)) {
        m_strCurLine = line;
        endsAt = m_nLineStart;
        break;
      }
    }
    bool handled = false;
    if (!fieldLinesEnded) {
      CRDField* matched = nullptr;
      const char* rest = CheckFieldLine(record, line, &matched);
      if (rest) {
        SetFieldValue(current, buffer);
        current = matched;
        const char type = matched->Info().m_cType;
        CRDFieldContent* value = matched->GetFirstValue();
        // A repeated label of a multi-value 'X' field opens a further value; the first label fills
        // the value already there.
        if (type == 'X' && matched->Info().IsMultiValue() && !HolderIsNull(*matched)) {
          CRDFieldContent* added = new CRDFieldContent;
          matched->AddValue(added, -1);
          value = added;
        } else if (type == 'X') {
          value = matched->GetLastValue();
        }
        if (!IsEmptyLine(rest)) {
          // For 'X', the text on the label line is the title and the lines after it are the
          // value's text; for other types the value starts on the label line.
          if (type == 'X') {
            std::string title = Trimmed(rest);
            value->SetTitle(title.data(), int(title.size()), 1);
            value->SetModify(1);
          } else {
            buffer.Add(rest);
          }
        }
        if (titleMode && m_pTitleField && FieldOf(matched) == m_pTitleField) {
          // The text may have been added to the buffer above, so it is cleared and added again
          // trimmed. From here on no line is matched against labels, so a content line may begin
          // with a field name.
          buffer.Clear();
          buffer.Add(Trimmed(rest).c_str());
          SetFieldValue(matched, buffer);
          fieldLinesEnded = titleFound = true;
          current = content();
          if (!current) return DBERROR_FILE;
        }
        handled = true;
      }
    }
    if (!handled) {
      if (titleMode) {
        if (!fieldLinesEnded) {
          SetFieldValue(current, buffer);
          current = nullptr;
          fieldLinesEnded = true;
        }
        if (titleFound) {
          if (!current) current = content();
          if (!current) return DBERROR_FILE;
          buffer.Add(line);
        } else if (!IsEmptyLine(line)) {
          pending.emplace_back((const char*)line);
          // With the limit at 3, a fourth line before any blank one shows that the text has
          // already begun: line one becomes the title, and the other three go to the content.
          if (pending.size() > size_t(m_nMaxTitleLine)) {
            if (takeTitle(1) != DBERROR_NULL) return DBERROR_FILE;
            current = content();
            if (!current) return DBERROR_FILE;
            for (const std::string& rest : pending) buffer.Add(rest.c_str());
            pending.clear();
          }
        } else if (!pending.empty()) {
          // A blank line closes a title of up to m_nMaxTitleLine lines; the blank line itself is
          // not stored.
          if (takeTitle(pending.size()) != DBERROR_NULL) return DBERROR_FILE;
        }
      } else if (current) {
        buffer.Add(line);
      } else if (++stray > MAX_STRAY_LINES) {
        SetError("文本记录中无法识别的行太多");
        return DBERROR_FILE;
      }
    }
    if (!ReadLine()) {
      m_strCurLine.Empty();
      SetFieldValue(current, buffer);
      if (!pending.empty() && takeTitle(pending.size()) != DBERROR_NULL) return DBERROR_FILE;
      if (AllNull(record)) return DBERROR_EOF;
      endsAt = m_nOffset;
      break;
    }
  }
  // The number is a byte offset: the start of the line that ended the record, or the bytes read so
  // far at the end of the file.
  record->SetNo(endsAt);
  return DBERROR_NULL;
}

DBERROR CCommonText::AppendRecord(CRecBase* record, DWORD& address, DWORD) {
  if (!record || !m_textFile.IsOpen()) return DBERROR_NULL;
  try {
    StartAppend();
    const bool titleMode = (m_dwTextFlags & TEXTBASE_TITLE) != 0;
    const bool byName = (m_dwTextFlags & TEXTBASE_BYNAME) != 0;
    const char separator[2] = {m_cSeparator, 0};
    if (m_dwTextFlags & TEXTBASE_MARKER) {
      Write(m_strSepMark);
      Write("\n");
    }
    for (int i = 0; i < record->GetFieldCount(); ++i) {
      CRDField& holder = record->ByIndex(i);
      if (HolderIsNull(holder)) continue;
      CFieldBase* field = FieldOf(&holder);
      if (!field) continue;
      const char* label = byName ? field->GetName() : field->GetAlias();
      if (CFieldBase::HasTitle(field->GetType())) {
        // Each value gets its own label line with the title, then its text below, the layout that
        // ReadRecord splits into values again.
        for (CRDFieldContent* value = holder.GetFirstValue(); value; value = value->Next()) {
          Write(label);
          if (m_bUseSeparator) Write(separator);
          if (value->GetTitle()) Write(value->GetTitle(), value->GetTitleLen());
          Write("\n");
          if (value->AsString() && value->GetLength()) {
            Write(value->AsString(), value->GetLength());
            Write("\n");
          }
        }
        continue;
      }
      const bool isTitle = titleMode && field == m_pTitleField;
      const bool bare = titleMode && (isTitle || field == m_pContentField);
      if (!bare) {
        Write(label);
        if (m_bUseSeparator) Write(separator);
      }
      std::string text = holder.Info().IsMultiValue() ? std::string(holder.GetMultiValueBuf() ? holder.GetMultiValueBuf() : "")
                                                      : ValueText(holder.GetFirstValue(), this);
      // Lines end at LF; CRs before it go and a run of LFs is one line end.
      std::string out;
      // "a\r\n\n\nb" comes out as "a\nb": the CR is cut, and start jumps over all three LFs.
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t cut = end;
        while (cut > start && text[cut - 1] == '\r') --cut;
        if (!out.empty()) out.push_back('\n');
        out.append(text, start, cut - start);
        start = end;
        while (start < text.size() && text[start] == '\n') ++start;
      }
      Write(out.data(), out.size());
      Write("\n");
      // The blank line after the title is what ends it for ReadRecord.
      if (isTitle) Write("\n");
    }
    if (m_dwTextFlags & TEXTBASE_MARKER) {
      Write("\n\n\n");
    } else {
      // As many blank lines as IsOneRecEnd needs to see the record end.
      for (LONG i = 0; i < m_nMinSpaceLine; ++i) Write("\n");
    }
    address = DWORD(m_textFile.GetPosition());
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  } catch (...) {
    CString text;
    text.Format("不能写文件:%s\n", (const char*)m_strFullName);
    SetError(text);
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

extern "C" void TestText() {}
