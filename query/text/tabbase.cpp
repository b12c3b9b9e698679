// CTabBase: the field definitions of a base as text, one field per line of
// six comma-separated items: name, alias, width.decimals, the type letter
// with seven "Y"/"N" flags, up to three index-kind flags, split characters.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcore/util/textfunc.h"
#include "query/text/textbase.h"

// Turns lines of text into the field list of a base and back again. While the file is being
// opened, ReadDBInfo takes each line from ReadLine, and AddOneLine splits it with GetOneParam,
// checks it and appends a field to m_listField. Saving walks that same list, lets FormatOneLine
// build each line and writes it to the archive, which must be a storing one as left by Create.
IMPLEMENT_DYNAMIC(CTabBase, CTextBase)

namespace {

constexpr int MAX_BAD_LINES = 100;

// The field flags behind the seven type-item flags, in their order.
constexpr DWORD TYPE_FLAGS[7] = {FIELD_FLAG_COMPRESS,  FIELD_FLAG_INDEX,      FIELD_FLAG_BROWSE, FIELD_FLAG_AUTOCODE,
                                 FIELD_FLAG_TEXTINDEX, FIELD_FLAG_MULTIVALUE, FIELD_FLAG_CODE};
// The index-kind bits behind the three index flags.
constexpr WORD INDEX_BITS[3] = {0x04, 0x40, 0x80};

bool IsYes(char c) { return c == 'Y' || c == 'y'; }

}  // namespace

CTabBase::CTabBase() {}

// Closing here means that virtual calls made on the way still resolve to CTabBase. An exception
// must not leave a destructor, since that would end the program.
CTabBase::~CTabBase() {
  try {
    if (!IsClosed()) Close(0);
  } catch (...) {
  }
}

int CTabBase::IsSupportType(char letter) {
  const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 'a' + 'A') : letter;
  // strchr also finds the terminating zero of its string, so a zero letter has to be ruled out
  // first.
  return upper != 0 && strchr("CNFDSLMAERT", upper) != nullptr;
}

DBERROR CTabBase::SetTextBaseParam(CTextBaseParam* param) {
  if (!param) return DBERROR_NULL;
  return TakeParamFields(param);
}

// Takes the next item and moves line past the comma, or sets it to null after the last item, so
// the next call returns FALSE and leaves item alone. "AGE,,4" gives "AGE", an empty item, "4",
// then FALSE.
BOOL CTabBase::GetOneParam(const char*& line, CString& item) {
  if (!line) return FALSE;
  const char* comma = strchr(line, ',');
  std::string text = comma ? std::string(line, size_t(comma - line)) : std::string(line);
  line = comma ? comma + 1 : nullptr;
  std::string bytes = text;
  bytes.push_back(0);
  const int length = TrimBlank(bytes.data());
  item = CString(bytes.data(), length);
  return TRUE;
}

// Returns 1 when a field was added and 0 for a bad line. The checks come before the allocation, so
// a refused line leaves the list as it was.
int CTabBase::AddOneLine(const char* line) {
  CString name, alias, width, type, kinds, split;
  const char* rest = line;
  GetOneParam(rest, name);
  GetOneParam(rest, alias);
  GetOneParam(rest, width);
  GetOneParam(rest, type);
  const BOOL hasKinds = GetOneParam(rest, kinds);
  const BOOL hasSplit = GetOneParam(rest, split);
  if (name.IsEmpty() || width.IsEmpty() || type.GetLength() < 8 || !IsSupportType(type[0])) return 0;
  char* end = nullptr;
  const long fieldWidth = strtol(width, &end, 10);
  long decimals = 0;
  if (*end == '.') decimals = strtol(end + 1, nullptr, 10);
  // Width "8.2" gives 8 and 2 and passes; "4.4" fails because the decimals must be fewer than the
  // width. The limit of 255 keeps the value within the BYTE passed to SetDecimal.
  if (fieldWidth < 1 || decimals < 0 || decimals >= fieldWidth || decimals > 255) return 0;
  if (GetFieldByName(name)) return 0;
  CFieldBase* field = new (std::nothrow) CFieldBase;
  if (!field) return 0;
  field->SetName(name);
  field->SetAlias(alias.IsEmpty() ? name : alias);
  field->SetWidth(DWORD(fieldWidth));
  field->SetDecimal(BYTE(decimals));
  char letter = type[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  field->SetType(letter);
  DWORD flags = 0;
  for (int i = 0; i < 7; ++i)
    if (IsYes(type[i + 1])) flags |= TYPE_FLAGS[i];
  field->SetFlags(flags);
  if (hasKinds) {
    WORD& bits = field->IndexType();
    for (int i = 0; i < 3 && i < kinds.GetLength(); ++i)
      if (IsYes(kinds[i])) bits |= INDEX_BITS[i];
    if ((flags & FIELD_FLAG_MULTIVALUE) && hasSplit && !split.IsEmpty()) field->AddSplitChar(split);
  }
  // Kept as written: the definitions describe another base, whose kind
  // may allow flags that a text base does not.
  field->SetNo(WORD(GetFieldCount() + 1));
  m_listField.AddTail(field);
  if (m_pHead) m_pHead->wFieldCount = GetFieldCount();
  return 1;
}

DBERROR CTabBase::ReadDBInfo(int, const char*, DWORD) {
  int bad = 0;
  try {
    while (ReadLine()) {
      const char* line = m_strCurLine;
      while (*line == ' ' || *line == '\t') ++line;
      if (IsEmptyLine(line) || *line == ':') continue;
      // The count rises only when AddOneLine refuses a line; 100 bad lines are tolerated and the
      // 101st stops the reading.
      if (!AddOneLine(line) && ++bad > MAX_BAD_LINES) {
        SetError("字段定义文件中错误的行太多");
        return DBERROR_NOFIELDS;
      }
    }
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  }
  m_strCurLine.Empty();
  return DBERROR_NULL;
}

// A field NAME of type C, width 12, with the same alias and no flags becomes
// "NAME,NAME,12.0,CNNNNNNN,NNN,"; the last item stays empty without a split string.
void CTabBase::FormatOneLine(CFieldBase* field, CString& line) {
  CString type, kinds, widthText, decimalText;
  type += field->GetType();
  for (DWORD bit : TYPE_FLAGS) type += (field->GetFlags() & bit) ? 'Y' : 'N';
  for (WORD bit : INDEX_BITS) kinds += (field->IndexType() & bit) ? 'Y' : 'N';
  widthText.Format("%ld", long(field->GetWidth()));
  decimalText.Format("%d", int(field->GetDecimal()));
  const char* split = (field->GetFlags() & FIELD_FLAG_MULTIVALUE) ? field->GetEnv("SPLITCHAR=") : nullptr;
  line.Format("%s,%s,%s.%s,%s,%s,%s", field->GetName(), field->GetAlias(), (const char*)widthText,
              (const char*)decimalText, (const char*)type, (const char*)kinds, split ? split : "");
}

DBERROR CTabBase::SaveHelper(DWORD, CLongAction*) {
  if (!m_bCreated || !m_pArchive || !m_pArchive->IsStoring()) {
    SetError("字段定义文件是以只读方式打开的");
    return DBERROR_ACCESSDENY;
  }
  try {
    for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
      CString line;
      FormatOneLine(static_cast<CFieldBase*>(m_listField.GetNext(pos)), line);
      Write(line);
      Write("\n");
    }
    // Flushing inside the try brings buffered write errors to the handlers below instead of
    // leaving them for a later close.
    m_pArchive->Flush();
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  } catch (...) {
    SetError("不能写字段定义文件");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}
