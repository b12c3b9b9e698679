// The document converters that turn Word, Excel, PowerPoint, RTF, HTML and
// PDF documents into text for the full-text index: the converter libraries
// (qeltext and Officeconv, beside QELBASE), the process-wide map from an
// upper-case extension to a converter, and the runs of a converter on a file
// or on bytes in memory. Libraries are loaded only by absolute path; one
// that is missing leaves its extensions without a converter.
#pragma once

#include "platform/types.h"

// A converter: writes the text of the document at `document` into the file
// `textFile`; non-zero when it did.
typedef int (*CONVERTTXTFUNC)(const char* document, const char* textFile);

// File names of the converter libraries and of the PDF plug-in, in
// QELBASE's folder.
#define QELTEXT_LIBRARY "libqeltext.so"
#define OFFICECONV_LIBRARY "libOfficeconv.so"
#define PDFPLUGIN_FILE "QELAcro2Txt.api"

// Loads both libraries from QELBASE's own folder and fills the map. 1.
int LoadConvertDlls();
// The same with the library paths given (either may be null: absent); the
// PDF plug-in path is handed to the document-to-text library when it
// exports RegisterPDFPlugin. Replaces what was loaded before. 1.
int LoadConvertDllsFrom(const char* qeltextPath, const char* officeconvPath, const char* pdfPluginPath);
// Empties the map and frees the libraries.
void FreeConvertDlls();
// The converter for an upper-case extension such as "DOC", or null.
CONVERTTXTFUNC GetConvertTxtFunc(const char* extension);

// Converts the document at `path` into a new Mem_Malloc text (the caller
// frees it) and its size. 0 without a converter, when the conversion fails
// or when its text cannot be loaded (then logged as "LoadFileToMem失败").
int ConvertToTxt(const char* path, char*& text, DWORD& size, CONVERTTXTFUNC convert);
// The same for a document held in memory, through a temporary copy that is
// deleted afterwards.
int ConvertToTxt(const void* bytes, DWORD length, char*& text, DWORD& size, CONVERTTXTFUNC convert);

// Runs `convert` on the document at `path`, writing the text file
// `textFile`: 1 when the converter is present and reports success, else 0.
int ConvertToText(const char* path, const char* textFile, CONVERTTXTFUNC convert);

// The document-to-text library's own converter of each format, as bound at
// load time whether or not the Office library took over the extension:
// ConvertToTxt over GetTextFromWord, GetTextFromExcel, GetTextFromHtml,
// GetTextFromDynaDoc, GetTextFromPPT and GetTextFromPDF. 0 when the
// library or its converter is absent.
int Word2Txt(const char* path, char*& text, DWORD& size);
int Word2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
int Excel2Txt(const char* path, char*& text, DWORD& size);
int Excel2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
int Html2Txt(const char* path, char*& text, DWORD& size);
int Html2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
int DynaDoc2Txt(const char* path, char*& text, DWORD& size);
int DynaDoc2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
int Ppt2Txt(const char* path, char*& text, DWORD& size);
int Ppt2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
int Pdf2Txt(const char* path, char*& text, DWORD& size);
int Pdf2Txt(const void* bytes, DWORD length, char*& text, DWORD& size);
