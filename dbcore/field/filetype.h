// File-type descriptions of file-valued fields ("EXTTYPE=", as in
// "纯文本(*.txt)": a kind name, then patterns in parentheses separated by
// "," or ";") turned into dialog filters, stored-file titles of the form
// name "(" extension " 文件)", and back from a title to its extension.
// None of them fails; a null description is allowed everywhere.
#pragma once

#include "platform/cstring.h"

class CStringList;

// The description itself when it holds "(", else the default text filter.
void FileTypeToNetDlgFilter(const char* type, CString& filter);
// A file-dialog filter: description|patterns|所有文件(*.*)|*.*||.
void FileTypeToFileDlgFilter(const char* type, CString& filter);
// The title of a new stored file: the kind's name with the first pattern's
// extension, "TXT" when there is none.
void FileTypeGetDefaultTitle(const char* type, CString& title);
// Appends one title per pattern extension of the description (named after
// `newTitle`'s text before "(" when given), or one "TXT" title.
void FileTypeGetTitleList(const char* type, CStringList& list, const char* newTitle);
// The extension of a stored file's title (the text between "(" and the next
// blank), else the description's first extension, else "TXT".
void FileTypeGetExtByTitle(const char* title, CString& ext, const char* type);
// name "(" extension " 文件)" from a file path; the extension without its dot.
void FileTypeMakeNewTitle(const char* path, CString& title);
