/* A stand-in for the document converter libraries, built for the record
   tests and loaded by them by absolute path. Each converter writes a prefix
   naming itself and then the document's bytes; a document whose path holds
   "fail", or whose bytes begin with "FAIL", fails. Built once as the
   document-to-text library and once (FAKE_OFFICE) as the Office library. */
#include <stdio.h>
#include <string.h>

static int Convert(const char* prefix, const char* document, const char* textFile) {
  char buffer[4096];
  size_t n;
  FILE* in;
  FILE* out;
  if (strstr(document, "fail") != NULL) return 0;
  in = fopen(document, "rb");
  if (in == NULL) return 0;
  n = fread(buffer, 1, 4, in);
  if (n == 4 && memcmp(buffer, "FAIL", 4) == 0) {
    fclose(in);
    return 0;
  }
  out = fopen(textFile, "wb");
  if (out == NULL) {
    fclose(in);
    return 0;
  }
  fputs(prefix, out);
  fwrite(buffer, 1, n, out);
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
  fclose(in);
  fclose(out);
  return 1;
}

#ifdef FAKE_OFFICE
int Word2Txt(const char* d, const char* t) { return Convert("office-word:", d, t); }
int Powerpoint2Txt(const char* d, const char* t) { return Convert("office-ppt:", d, t); }
#else
static char registered[4096];
int GetTextFromWord(const char* d, const char* t) { return Convert("word:", d, t); }
int GetTextFromPDF(const char* d, const char* t) { return Convert("pdf:", d, t); }
int GetTextFromPPT(const char* d, const char* t) { return Convert("ppt:", d, t); }
int GetTextFromHtml(const char* d, const char* t) { return Convert("html:", d, t); }
int RegisterPDFPlugin(const char* path) {
  strncpy(registered, path, sizeof registered - 1);
  return 1;
}
const char* FakeRegisteredPlugin(void) { return registered; }
#endif
