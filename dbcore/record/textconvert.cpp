// Document converters for full-text indexing (see textconvert.h). The map
// is filled when QELBASE is loaded and read by every thread that indexes,
// so it is kept under a lock.
#include "dbcore/record/textconvert.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "dbcore/util/baselog.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/tempfile.h"
#include "dbcore/util/wholefile.h"
#include "platform/cstring.h"
#include "platform/module.h"

namespace {

// The extensions that have converters, in the order they are filled.
enum { EXT_DOC, EXT_RTF, EXT_HTM, EXT_HTML, EXT_XLS, EXT_PPT, EXT_PDF, EXT_COUNT };
const char* const kExtensions[EXT_COUNT] = {"DOC", "RTF", "HTM", "HTML", "XLS", "PPT", "PDF"};

// The formats of the wrappers and their converters in the first library.
enum { FMT_WORD, FMT_EXCEL, FMT_HTML, FMT_DYNADOC, FMT_PPT, FMT_PDF, FMT_COUNT };
const char* const kOwnNames[FMT_COUNT] = {"GetTextFromWord", "GetTextFromExcel", "GetTextFromHtml",
                                          "GetTextFromDynaDoc", "GetTextFromPPT", "GetTextFromPDF"};

struct Converters {
  std::mutex lock;
  HMODULE qeltext = nullptr;
  HMODULE officeconv = nullptr;
  CONVERTTXTFUNC byExtension[EXT_COUNT] = {};
  // The document-to-text library's converters by format, for the wrappers.
  CONVERTTXTFUNC own[FMT_COUNT] = {};
};

// Never destroyed: the unload step may run after static destructors.
Converters& TheConverters() {
  static Converters* converters = new Converters;
  return *converters;
}

// An exported function as the type it has; the generic function pointer of
// the lookup carries no signature of its own.
template <class FUNC>
FUNC Entry(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<FUNC>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

CONVERTTXTFUNC Bind(HMODULE module, const char* name) { return Entry<CONVERTTXTFUNC>(module, name); }

void FreeLocked(Converters& c) {
  for (CONVERTTXTFUNC& convert : c.byExtension) convert = nullptr;
  for (CONVERTTXTFUNC& convert : c.own) convert = nullptr;
  if (c.qeltext != nullptr) FreeLibrary(c.qeltext);
  if (c.officeconv != nullptr) FreeLibrary(c.officeconv);
  c.qeltext = c.officeconv = nullptr;
}

}  // namespace

int LoadConvertDlls() {
  const CString folder = GetModuleDir("QELBASE.DLL");
  if (folder.IsEmpty()) return 1;
  const CString qeltext = folder + QELTEXT_LIBRARY, officeconv = folder + OFFICECONV_LIBRARY,
                plugin = folder + PDFPLUGIN_FILE;
  return LoadConvertDllsFrom(qeltext, officeconv, plugin);
}

int LoadConvertDllsFrom(const char* qeltextPath, const char* officeconvPath, const char* pdfPluginPath) {
  Converters& c = TheConverters();
  std::lock_guard<std::mutex> guard(c.lock);
  FreeLocked(c);
  // LoadLibrary takes absolute paths only: nothing is searched for.
  if (qeltextPath != nullptr) c.qeltext = LoadLibraryEx(qeltextPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (officeconvPath != nullptr)
    c.officeconv = LoadLibraryEx(officeconvPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (c.qeltext != nullptr && pdfPluginPath != nullptr) {
    typedef int (*REGISTERFUNC)(const char*);
    if (auto registerPlugin = Entry<REGISTERFUNC>(c.qeltext, "RegisterPDFPlugin"))
      registerPlugin(pdfPluginPath);
  }
  for (int i = 0; i < FMT_COUNT; i++) c.own[i] = Bind(c.qeltext, kOwnNames[i]);
  c.byExtension[EXT_DOC] = Bind(c.qeltext, "GetTextFromWord");
  c.byExtension[EXT_RTF] = Bind(c.qeltext, "GetTextFromRTF");
  c.byExtension[EXT_HTM] = c.byExtension[EXT_HTML] = Bind(c.qeltext, "GetTextFromHtml");
  c.byExtension[EXT_XLS] = Bind(c.qeltext, "GetTextFromExcel");
  c.byExtension[EXT_PPT] = Bind(c.qeltext, "GetTextFromPPT");
  c.byExtension[EXT_PDF] = Bind(c.qeltext, "GetTextFromPDF");
  // The Office library's converters take the place of the first library's.
  const struct {
    int extension;
    const char* name;
  } office[] = {{EXT_DOC, "Word2Txt"}, {EXT_XLS, "Excel2Txt"}, {EXT_PPT, "Powerpoint2Txt"}, {EXT_RTF, "Rtf2Txt"}};
  for (const auto& entry : office)
    if (CONVERTTXTFUNC convert = Bind(c.officeconv, entry.name)) c.byExtension[entry.extension] = convert;
  return 1;
}

void FreeConvertDlls() {
  Converters& c = TheConverters();
  std::lock_guard<std::mutex> guard(c.lock);
  FreeLocked(c);
}

CONVERTTXTFUNC GetConvertTxtFunc(const char* extension) {
  if (extension == nullptr) return nullptr;
  Converters& c = TheConverters();
  std::lock_guard<std::mutex> guard(c.lock);
  for (int i = 0; i < EXT_COUNT; i++)
    if (strcmp(extension, kExtensions[i]) == 0) return c.byExtension[i];
  return nullptr;
}

int ConvertToTxt(const char* path, char*& text, DWORD& size, CONVERTTXTFUNC convert) {
  if (convert == nullptr || path == nullptr) return 0;
  CString textFile;
  if (!GetTempFilePath(textFile)) return 0;
  if (!convert(path, textFile)) {
    remove(textFile);
    return 0;
  }
  if (!LoadFileToMem(textFile, text, size)) {
    // The text file stays for a look at what the converter wrote.
    LogMessage("LoadFileToMem失败\n");
    return 0;
  }
  remove(textFile);
  return 1;
}

int ConvertToTxt(const void* bytes, DWORD length, char*& text, DWORD& size, CONVERTTXTFUNC convert) {
  if (convert == nullptr) return 0;
  CString copy;
  if (!SaveMemToFile(bytes, static_cast<LONG>(length), copy)) return 0;
  const int result = ConvertToTxt(copy, text, size, convert);
  remove(copy);
  return result;
}

int ConvertToText(const char* path, const char* textFile, CONVERTTXTFUNC convert) {
  if (convert == nullptr || path == nullptr || textFile == nullptr) return 0;
  return convert(path, textFile) ? 1 : 0;
}

namespace {

CONVERTTXTFUNC Own(int format) {
  Converters& c = TheConverters();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.own[format];
}

}  // namespace

#define QEL_FORMAT_WRAPPER(NAME, FORMAT)                                                                 \
  int NAME(const char* path, char*& text, DWORD& size) { return ConvertToTxt(path, text, size, Own(FORMAT)); } \
  int NAME(const void* bytes, DWORD length, char*& text, DWORD& size) {                                  \
    return ConvertToTxt(bytes, length, text, size, Own(FORMAT));                                         \
  }

QEL_FORMAT_WRAPPER(Word2Txt, FMT_WORD)
QEL_FORMAT_WRAPPER(Excel2Txt, FMT_EXCEL)
QEL_FORMAT_WRAPPER(Html2Txt, FMT_HTML)
QEL_FORMAT_WRAPPER(DynaDoc2Txt, FMT_DYNADOC)
QEL_FORMAT_WRAPPER(Ppt2Txt, FMT_PPT)
QEL_FORMAT_WRAPPER(Pdf2Txt, FMT_PDF)
