// Conversions through the Debian programs: catdoc, xls2csv and catppt for
// the Office formats, unrtf for RTF, pdftotext for PDF; each is asked for
// UTF-8, which is written as GBK.
#include "convert/common/converters.h"

#include <string>
#include <vector>

#include "convert/common/toolrun.h"
#include "dbcore/record/htmlfilter.h"
#include "dbcore/util/memory.h"

namespace qelconv {

namespace {

// A document path that begins with "-" would be read as an option.
std::string Operand(const char* document) {
  std::string path = document;
  if (!path.empty() && path[0] == '-') path = "./" + path;
  return path;
}

bool Usable(const char* document, const char* textFile) {
  return document && *document && textFile && *textFile;
}

int RunToText(const char* program, std::vector<std::string> args, const char* textFile, bool html) {
  std::string output;
  if (!RunTool(program, args, output)) return 0;
  if (html) output = HtmlToText(output);
  return WriteWholeFile(textFile, Utf8TextToGbk(output)) ? 1 : 0;
}

}  // namespace

int WordToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  return RunToText("catdoc", {"-d", "utf-8", Operand(document)}, textFile, false);
}

int ExcelToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  return RunToText("xls2csv", {"-d", "utf-8", Operand(document)}, textFile, false);
}

int PowerpointToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  return RunToText("catppt", {"-d", "utf-8", Operand(document)}, textFile, false);
}

// unrtf's plain-text output drops the characters of a code-page-936 RTF;
// its HTML output keeps them as numeric character references.
int RtfToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  return RunToText("unrtf", {"--html", Operand(document)}, textFile, true);
}

int PdfToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  return RunToText("pdftotext", {"-q", "-enc", "UTF-8", Operand(document), "-"}, textFile, false);
}

int HtmlFileToText(const char* document, const char* textFile) {
  if (!Usable(document, textFile)) return 0;
  std::string html;
  if (!ReadWholeFile(document, html) || html.size() > 0x7FFFFFFF) return 0;
  std::string text;
  if (!html.empty()) {
    CHtmlTextFilter filter;
    int length = (int)html.size();
    if (char* out = filter.Filter(html.data(), length, HTMLFILTER_MARKUP)) {
      text.assign(out, (size_t)length);
      Mem_Free(out);
    }
  }
  return WriteWholeFile(textFile, text) ? 1 : 0;
}

}  // namespace qelconv
