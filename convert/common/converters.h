// The conversions both converter libraries make through programs: each
// writes the GBK text of the document at `document` into `textFile` and
// answers 1, or 0 (writing nothing) when the program is missing, fails or
// runs past the time limit (toolrun.h).
#pragma once

namespace qelconv {

int WordToText(const char* document, const char* textFile);        // catdoc
int ExcelToText(const char* document, const char* textFile);       // xls2csv
int PowerpointToText(const char* document, const char* textFile);  // catppt
int RtfToText(const char* document, const char* textFile);         // unrtf --html
int PdfToText(const char* document, const char* textFile);         // pdftotext
// By the HTML filter's rules, no program.
int HtmlFileToText(const char* document, const char* textFile);

}  // namespace qelconv

// Exported functions of the converter libraries.
#define QELCONV_EXPORT extern "C" __attribute__((visibility("default")))
