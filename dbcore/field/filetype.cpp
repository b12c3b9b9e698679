// Dialog filters and stored-file titles from file-type descriptions.
// The separators searched for ("(", ")", ".", ",", ";", blank) are all below
// 0x40, so they never match the second byte of a GBK character.
#include "dbcore/field/filetype.h"

#include <cstring>
#include <string>

#include "platform/collections.h"

namespace {

const char DEFAULT_TITLE[] = "文本类型(TXT 文件)";

// The extension of the pattern whose "." is at `dot`: up to the next ",",
// ";", ")" or the end. `end` receives the character that ended it.
std::string ExtensionAt(const char* dot, const char** end) {
  const char* p = dot + 1;
  const char* stop = p + strcspn(p, ",;)");
  if (end != nullptr) *end = stop;
  return std::string(p, stop);
}

// The first pattern extension after the "(" at `open`, or none.
bool FirstExtension(const char* open, std::string& ext) {
  const char* dot = strchr(open, '.');
  if (dot == nullptr) return false;
  ext = ExtensionAt(dot, nullptr);
  return true;
}

CString MakeTitle(const std::string& name, const std::string& ext) {
  CString title;
  title.Format("%s(%s 文件)", name.c_str(), ext.c_str());
  return title;
}

}  // namespace

void FileTypeToNetDlgFilter(const char* type, CString& filter) {
  if (type != nullptr && strchr(type, '(') != nullptr)
    filter = type;
  else
    filter = "文本文件(*.txt,*.text)|所有文件(*.*)";
}

void FileTypeToFileDlgFilter(const char* type, CString& filter) {
  if (type == nullptr) {
    filter = "文本文件(*.txt,*.text)|*.txt,*.text|所有文件(*.*)|*.*||";
    return;
  }
  const char* open = strchr(type, '(');
  const char* close = open != nullptr ? strchr(open, ')') : nullptr;
  if (close != nullptr) {
    const std::string patterns(open + 1, close);
    filter.Format("%s|%s|所有文件(*.*)|*.*||", type, patterns.c_str());
  } else {
    filter.Format("%s|*.*||", type);
  }
}

void FileTypeGetDefaultTitle(const char* type, CString& title) {
  if (type == nullptr) {
    title = DEFAULT_TITLE;
    return;
  }
  const char* open = strchr(type, '(');
  if (open == nullptr) {
    title = MakeTitle(type, "TXT");
    return;
  }
  const std::string name(type, open);
  std::string ext;
  title = MakeTitle(name, FirstExtension(open, ext) ? ext : "TXT");
}

void FileTypeGetTitleList(const char* type, CStringList& list, const char* newTitle) {
  if (type == nullptr) {
    list.AddTail(DEFAULT_TITLE);
    return;
  }
  const char* open = strchr(type, '(');
  std::string name;
  if (newTitle != nullptr) {
    const char* cut = strchr(newTitle, '(');
    name = cut != nullptr ? std::string(newTitle, cut) : std::string(newTitle);
  } else {
    name = open != nullptr ? std::string(type, open) : std::string(type);
  }
  if (open == nullptr) {
    list.AddTail(MakeTitle(name, "TXT"));
    return;
  }
  int added = 0;
  for (const char* p = open; *p != '\0' && *p != ')';) {
    const char* dot = strchr(p, '.');
    if (dot == nullptr) break;
    const char* close = strchr(p, ')');
    if (close != nullptr && close < dot) break;  // no further pattern inside the parentheses
    const char* end = nullptr;
    list.AddTail(MakeTitle(name, ExtensionAt(dot, &end)));
    ++added;
    p = end;
  }
  if (added == 0) list.AddTail(MakeTitle(name, "TXT"));
}

void FileTypeGetExtByTitle(const char* title, CString& ext, const char* type) {
  if (title != nullptr) {
    const char* open = strchr(title, '(');
    const char* blank = open != nullptr ? strchr(open, ' ') : nullptr;
    if (blank != nullptr) {
      ext = CString(open + 1, static_cast<int>(blank - open - 1));
      return;
    }
  }
  const char* open = type != nullptr ? strchr(type, '(') : nullptr;
  std::string first;
  if (open != nullptr && FirstExtension(open, first))
    ext = CString(first);
  else
    ext = "TXT";
}

void FileTypeMakeNewTitle(const char* path, CString& title) {
  const char* name = path != nullptr ? path : "";
  // Walk forward so that a GBK second byte of 0x5C is never taken for "\\".
  for (const char* p = name; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80 && p[1] != '\0')
      ++p;
    else if (*p == '\\' || *p == '/')
      name = p + 1;
  }
  const char* dot = strrchr(name, '.');
  const std::string base = dot != nullptr ? std::string(name, dot) : std::string(name);
  const std::string ext = dot != nullptr ? std::string(dot + 1) : std::string();
  title = MakeTitle(base, ext);
}
