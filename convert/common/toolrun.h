// What both converter libraries share: running a conversion program as a
// child process (an argument vector, no shell, a time limit after which
// that child alone is ended), the UTF-8 text such programs print turned
// into the system's GBK, and the text of HTML that such programs write.
//
// Programs are looked for in one folder: the value of QEL_CONVERT_TOOLS
// when it is set, else /usr/bin. The time limit is QEL_CONVERT_TIMEOUT
// seconds when set (1 to 3600), else 60.
#pragma once

#include <string>
#include <vector>

namespace qelconv {

// Runs `program` (a file name in the tools folder) with `args` and keeps
// what it prints on standard output in `output`. True when the program
// exists, ran to its end within the time limit, exited with status 0 and
// either printed something or reported nothing on standard error.
bool RunTool(const char* program, const std::vector<std::string>& args, std::string& output);

// The full path of `program` in the tools folder; empty when it is not an
// executable file there.
std::string ToolPath(const char* program);

// UTF-8 text as GBK (characters GBK lacks become '?'); a UTF-8 byte-order
// mark is dropped.
std::string Utf8TextToGbk(const std::string& utf8);

// The text of an HTML page in UTF-8: markup, comments and scripts removed
// by the HTML filter's rules (line breaks kept), then numeric character
// references and the entities amp, lt, gt, quot, apos and nbsp turned into
// the characters they stand for.
std::string HtmlToText(const std::string& html);
// Numeric character references and the common entities as UTF-8.
std::string DecodeReferences(const std::string& text);

// Whole files: false when the file cannot be read or written.
bool ReadWholeFile(const char* path, std::string& bytes);
bool WriteWholeFile(const char* path, const std::string& bytes);

}  // namespace qelconv
