// The text that values and value holders give the full-text index, and the
// paths of external-file values (see rdcontent.h and rdfield.h). Documents
// go through the converters of textconvert.h, HTML through htmlfilter.h.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commlib/src/timestamp.h"
#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/field/filetype.h"
#include "dbcore/record/htmlfilter.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/textconvert.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/textfunc.h"
#include "dbcore/util/wholefile.h"

namespace {

std::string Slashes(const char* path) {
  std::string text(path != nullptr ? path : "");
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  return text;
}

// Whether `path` lies inside `folder` once both are made absolute and "..",
// "." and symbolic links are resolved.
bool IsUnder(const char* folder, const char* path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::weakly_canonical(fs::absolute(Slashes(folder), error), error);
  if (error) return false;
  const fs::path target = fs::weakly_canonical(fs::absolute(Slashes(path), error), error);
  if (error) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // the empty last part of a folder that ends in "/"
    if (t == target.end() || *b != *t) return false;
  }
  return t != target.end();
}

CString WithSlash(CString folder) {
  if (folder.IsEmpty() || (folder[folder.GetLength() - 1] != '/' && folder[folder.GetLength() - 1] != '\\'))
    folder += '/';
  return folder;
}

// The folder external files are resolved against, with a "/" at its end:
// with a base its GetExtFullPathByName (the field's "EXTPATH=" setting made
// absolute against the base's folder), without one the setting itself ("/"
// alone without a setting).
CString ExternalFolder(const CRDFieldInfo* info, CBase* base) {
  CString folder = info != nullptr && info->ExtPath() != nullptr ? CString(info->ExtPath()) : CString();
  if (base != nullptr && info != nullptr) base->GetExtFullPathByName(folder, info->m_strName);
  return WithSlash(folder);
}

bool Exists(const char* path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The upper-case extension of the file name in `path`: after the last "."
// behind the last separator; empty when there is none.
CString ExtensionOf(const CString& path) {
  const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  const int dot = path.ReverseFind('.');
  if (dot < 0 || dot < slash) return CString();
  CString extension = path.Mid(dot + 1);
  extension.MakeUpper();
  return extension;
}

bool LoadOwned(const char* path, int& size, char*& text, int& owned) {
  char* block = nullptr;
  DWORD length = 0;
  if (!LoadFileToMem(path, block, length)) return false;
  text = block;
  size = static_cast<int>(length);
  owned = 1;
  return true;
}

void LogFailedConversion(CFile* log, const CString& path) {
  if (log == nullptr) return;
  TimeStamp now;
  FillTimeStamp(now);
  CString line;
  line.Format("%s - 转换文件[%s]失败\n", now.FormatStyle(1, 3, '-', ':').c_str(), path.GetString());
  try {
    log->SeekToEnd();
    log->Write(line.GetString(), static_cast<UINT>(line.GetLength()));
  } catch (const CException&) {
  }
}

}  // namespace

// ---- external files -----------------------------------------------------------------

int CRDFieldContent::GetPath(CString& path, CBase* base) {
  path = m_pData != nullptr && !IsInFile() ? CString(m_pData, static_cast<int>(m_nLength)) : CString();
  if (path.IsEmpty()) return 1;
  const CString folder = ExternalFolder(m_pInfo, base);
  CString full = path;
  GetFullPath(folder, full);
  char* buffer = full.GetBuffer(full.GetLength());
  full.ReleaseBuffer(TrimBlank(buffer));
  path = IsUnder(folder, full) ? full : CString();
  return 1;
}

int CRDFieldContent::SetPath(const char* path, CBase* base) {
  CFieldBase* field = base != nullptr && m_pInfo != nullptr ? base->GetFieldByNo(m_pInfo->m_wNo) : nullptr;
  if (field == nullptr) return 0;
  CString baseFolder, name;
  base->GetFullPath(baseFolder);
  SplitPathName(baseFolder, name);
  CString folder = field->GetExtPath() != nullptr ? CString(field->GetExtPath()) : CString();
  GetFullPath(baseFolder, folder);
  folder = WithSlash(folder);
  CString relative = path != nullptr ? path : "";
  GetRelativePath(folder, relative);
  char* buffer = relative.GetBuffer(relative.GetLength());
  relative.ReleaseBuffer(TrimBlank(buffer));
  Modify(relative, static_cast<DWORD>(relative.GetLength()));
  return 1;
}

// ---- full-text text of a value ----------------------------------------------------------

DWORD CRDFieldContent::GetTextIndexLen() const {
  const char kind = Kind();
  return m_nLength + (kind == 'X' || kind == FTYPE_LONGVARCHAR ? GetExternLen() : 0);
}

DWORD CRDFieldContent::FillTextIndexBuf(char* out) const {
  DWORD length = 0;
  bool owned = false;
  char* bytes = ContentBytes(length, owned);
  if (bytes != nullptr && length > 0) memcpy(out, bytes, length);
  if (owned) Mem_Free(bytes);
  if (Kind() == 'X' && m_pExtern != nullptr) length += m_pExtern->FillTextIndexBuf(out + length);
  return length;
}

// The cases, the first that applies:
//   kind 'X' or 3    the bytes followed by the external text (owned), 1
//   binary, empty    nothing, 1
//   binary           the type from the title's extension: "TXT" the bytes
//                    themselves (not owned), 1; else the converter of the
//                    type on the bytes (owned), 1; no converter or a failed
//                    conversion: nothing, 0
//   external file    nothing for an empty or missing path or one without
//                    extension, 1; "TXT" the file, else a companion ".txt"
//                    beside it, else the converter (a failure logged), owned
//   filter not 0     the HTML-filtered text (owned), 0
//   otherwise        the text trimmed in place (not owned), 0
int CRDFieldContent::GetTextIndexInfo(CBase* base, CRecBase* record, int& size, char*& text, int& owned,
                                      int filter, CFile* log) {
  size = 0;
  text = nullptr;
  owned = 0;
  const char kind = Kind();
  if (kind == 'X' || kind == FTYPE_LONGVARCHAR) {
    const DWORD total = m_nLength + GetExternLen();
    if (total == 0) return 1;
    char* block = static_cast<char*>(Mem_Malloc(static_cast<size_t>(total) + 1));
    if (block == nullptr) return 0;
    DWORD length = 0;
    bool loaded = false;
    char* bytes = ContentBytes(length, loaded);
    if (length > m_nLength) length = m_nLength;
    if (bytes != nullptr && length > 0) memcpy(block, bytes, length);
    if (loaded) Mem_Free(bytes);
    if (GetExternLen() > 0) memcpy(block + length, GetExternValue(), GetExternLen());
    text = block;
    size = static_cast<int>(length + GetExternLen());
    owned = 1;
    return 1;
  }
  if (CFieldBase::IsBinType(kind)) {
    if (m_pData == nullptr) return 1;
    // An internal-file field of an ODBC base keeps no title: the record's
    // field named in its definition holds the file name.
    CString extension;
    CFieldBase* field = base != nullptr && m_pInfo != nullptr ? base->GetFieldByName(m_pInfo->m_strName) : nullptr;
    if (record != nullptr && field != nullptr && base->GetDbType() == DBTYPE_ODBC && field->IsInternFile()) {
      CRDField* names = record->FieldValueByName(field->GetInternFileNameField());
      CRDFieldContent* name = names != nullptr ? names->GetFirstValue() : nullptr;
      if (name != nullptr && !name->IsNull()) {
        CString file(name->AsString(), static_cast<int>(name->GetLength()));
        file.TrimRight();
        const int dot = file.ReverseFind('.');
        extension = dot >= 0 ? file.Mid(dot + 1) : file;
        extension.TrimLeft(" .");
      }
    } else {
      FileTypeGetExtByTitle(GetTitle(), extension, m_pInfo ? m_pInfo->ExtType() : nullptr);
    }
    extension.MakeUpper();
    if (extension == "TXT") {
      DWORD length = 0;
      bool loaded = false;
      char* bytes = ContentBytes(length, loaded);
      text = bytes;
      size = static_cast<int>(length);
      owned = loaded ? 1 : 0;
      return 1;
    }
    CONVERTTXTFUNC convert = GetConvertTxtFunc(extension);
    if (convert == nullptr) return 0;
    char* converted = nullptr;
    DWORD length = 0;
    const int done = IsInFile() ? ConvertToTxt(m_pData, converted, length, convert)
                                : ConvertToTxt(m_pData, m_nLength, converted, length, convert);
    if (!done) return 0;
    text = converted;
    size = static_cast<int>(length);
    owned = 1;
    return 1;
  }
  if (m_pInfo != nullptr && m_pInfo->IsExternFileField()) {
    if (m_pData == nullptr) return 1;
    CString path;
    GetPath(path, base);
    const CString extension = ExtensionOf(path);
    if (path.IsEmpty() || extension.IsEmpty()) return 1;
    if (extension == "TXT") return LoadOwned(path, size, text, owned) ? 1 : 0;
    CString companion = path.Left(path.ReverseFind('.')) + ".txt";
    if (Exists(companion) && IsUnder(ExternalFolder(m_pInfo, base), companion))
      return LoadOwned(companion, size, text, owned) ? 1 : 0;
    CONVERTTXTFUNC convert = GetConvertTxtFunc(extension);
    if (convert == nullptr) return 0;
    char* converted = nullptr;
    DWORD length = 0;
    if (!ConvertToTxt(path, converted, length, convert)) {
      LogFailedConversion(log, path);
      return 0;
    }
    text = converted;
    size = static_cast<int>(length);
    owned = 1;
    return 1;
  }
  DWORD length = 0;
  bool loaded = false;
  char* bytes = ContentBytes(length, loaded);
  if (filter != 0) {
    int filtered = static_cast<int>(length);
    CHtmlTextFilter html;
    text = html.Filter(bytes, filtered, filter);
    size = text != nullptr ? filtered : 0;
    owned = text != nullptr ? 1 : 0;
    if (loaded) Mem_Free(bytes);
    return 0;
  }
  if (length > 0 && bytes != nullptr) {
    length = static_cast<DWORD>(TrimBlank(bytes));
    if (!loaded) m_nLength = length;
  }
  text = bytes;
  size = static_cast<int>(length);
  owned = loaded ? 1 : 0;
  return 0;
}

// ---- full-text text of a holder ---------------------------------------------------------

DWORD CRDField::GetTextIndexLen() const {
  DWORD total = 0;
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next())
    total += value->GetTextIndexLen();
  return total;
}

DWORD CRDField::FillTextIndexBuf(char* out) const {
  DWORD written = 0;
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next())
    written += value->FillTextIndexBuf(out + written);
  return written;
}

int CRDField::GetTextIndexInfo(CBase* base, CRecBase* record, int& size, char*& text, int& owned, int filter,
                               CFile* log) {
  if (!m_info.IsMultiValue() || m_nValueCount <= 1)
    return m_value.GetTextIndexInfo(base, record, size, text, owned, filter, log);
  struct Piece {
    int size = 0;
    char* text = nullptr;
    int owned = 0;
  };
  std::vector<Piece> pieces;
  std::vector<CString> separators;
  const CString fallback = DefaultSeparator();
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->m_pNext) {
    Piece piece;
    value->GetTextIndexInfo(base, record, piece.size, piece.text, piece.owned, filter, log);
    if (piece.text == nullptr) piece.size = 0;
    pieces.push_back(piece);
    separators.push_back(value->m_szSeparator[0] != '\0' ? CString(value->m_szSeparator) : fallback);
  }
  size_t total = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    total += static_cast<size_t>(pieces[i].size);
    if (pieces[i].size > 0 && i + 1 < pieces.size()) total += static_cast<size_t>(separators[i].GetLength());
  }
  char* block = total > 0 ? static_cast<char*>(Mem_Malloc(total + 1)) : nullptr;
  size_t written = 0;
  if (block != nullptr) {
    for (size_t i = 0; i < pieces.size(); i++) {
      if (pieces[i].size <= 0) continue;
      memcpy(block + written, pieces[i].text, static_cast<size_t>(pieces[i].size));
      written += static_cast<size_t>(pieces[i].size);
      if (i + 1 < pieces.size() && pieces[i + 1].size > 0) {
        memcpy(block + written, separators[i].GetString(), static_cast<size_t>(separators[i].GetLength()));
        written += static_cast<size_t>(separators[i].GetLength());
      }
    }
  }
  for (Piece& piece : pieces)
    if (piece.owned) Mem_Free(piece.text);
  if (block == nullptr) {
    size = 0;
    text = nullptr;
    owned = 0;
    return 0;
  }
  size = static_cast<int>(written);
  text = block;
  owned = 1;
  return 1;
}
