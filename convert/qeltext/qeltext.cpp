// qeltext: the document-to-text converters QELBASE binds first. Word,
// Excel and PowerPoint documents go to the Office library (Officeconv, in
// this library's own folder, loaded on first use); RTF and PDF through
// their programs; HTML by the HTML filter's rules. WDL documents have no
// reader here, and the PDF plug-in is not needed.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "convert/common/converters.h"

namespace {

typedef int (*OFFICEFUNC)(const char*, const char*);

struct OFFICE {
  std::once_flag loaded;
  void* module = nullptr;
  OFFICEFUNC word = nullptr, excel = nullptr, ppt = nullptr;
};

// The Office library stays loaded while this one is.
OFFICE& Office() {
  static OFFICE office;
  return office;
}

OFFICEFUNC Bind(void* module, const char* name) {
  return module ? reinterpret_cast<OFFICEFUNC>(dlsym(module, name)) : nullptr;
}

// The Office library beside this one, by absolute path.
OFFICE& LoadOffice() {
  OFFICE& office = Office();
  std::call_once(office.loaded, [&office]() {
    Dl_info self;
    if (!dladdr(reinterpret_cast<void*>(&LoadOffice), &self) || !self.dli_fname) return;
    std::string path = self.dli_fname;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path[0] != '/') return;
    path = path.substr(0, slash + 1) + "libOfficeconv.so";
    office.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    office.word = Bind(office.module, "Word2Txt");
    office.excel = Bind(office.module, "Excel2Txt");
    office.ppt = Bind(office.module, "Powerpoint2Txt");
  });
  return office;
}

int Call(OFFICEFUNC convert, const char* document, const char* textFile) {
  return convert ? (convert(document, textFile) ? 1 : 0) : 0;
}

}  // namespace

QELCONV_EXPORT int GetTextFromWord(const char* document, const char* textFile) {
  return Call(LoadOffice().word, document, textFile);
}

QELCONV_EXPORT int GetTextFromExcel(const char* document, const char* textFile) {
  return Call(LoadOffice().excel, document, textFile);
}

QELCONV_EXPORT int GetTextFromPPT(const char* document, const char* textFile) {
  return Call(LoadOffice().ppt, document, textFile);
}

QELCONV_EXPORT int GetTextFromHtml(const char* document, const char* textFile) {
  return qelconv::HtmlFileToText(document, textFile);
}

QELCONV_EXPORT int GetTextFromRTF(const char* document, const char* textFile) {
  return qelconv::RtfToText(document, textFile);
}

QELCONV_EXPORT int GetTextFromPDF(const char* document, const char* textFile) {
  return qelconv::PdfToText(document, textFile);
}

// No reader of WDL documents exists here.
QELCONV_EXPORT int GetTextFromDynaDoc(const char*, const char*) { return 0; }

// PDF text comes from pdftotext: the plug-in is not used.
QELCONV_EXPORT int RegisterPDFPlugin(const char*) { return 0; }
