// Officeconv: the Office converters QELBASE prefers for Word, Excel,
// PowerPoint and RTF documents. Each takes the document's path and the
// text file to write and answers true when it wrote the text.
#include "convert/common/converters.h"

QELCONV_EXPORT int Word2Txt(const char* document, const char* textFile) {
  return qelconv::WordToText(document, textFile);
}

QELCONV_EXPORT int Excel2Txt(const char* document, const char* textFile) {
  return qelconv::ExcelToText(document, textFile);
}

QELCONV_EXPORT int Powerpoint2Txt(const char* document, const char* textFile) {
  return qelconv::PowerpointToText(document, textFile);
}

QELCONV_EXPORT int Rtf2Txt(const char* document, const char* textFile) {
  return qelconv::RtfToText(document, textFile);
}
