// The real converter libraries beside QELBASE: bound by the loader, reached
// by the format wrappers, converting hand-made GBK RTF, HTML and PDF
// documents through the Debian programs; missing and hanging programs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbcore/record/htmlfilter.h"
#include "dbcore/record/textconvert.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/pathfunc.h"
#include "platform/module.h"

namespace fs = std::filesystem;

namespace {

typedef int (*CONVERTER)(const char*, const char*);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A one-page PDF whose font maps the codes A and B to 中 and 文 through a
// ToUnicode map: "Hello AB" reads as "Hello 中文".
std::string MakePdf() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
      "2 beginbfchar\n<41> <4E2D>\n<42> <6587>\nendbfchar\n"
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  std::string content = "BT /F1 24 Tf 72 700 Td (Hello AB) Tj ET\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// An RTF in code page 936 with the GBK bytes of 中文 escaped.
const char* const kRtf =
    "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}"
    "\\f0 Hello \\'d6\\'d0\\'ce\\'c4 & more\\par}\n";

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelconvtestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    unsetenv("QEL_CONVERT_TOOLS");
    unsetenv("QEL_CONVERT_TIMEOUT");
    LoadConvertDlls();
  }
  void TearDown() override {
    unsetenv("QEL_CONVERT_TOOLS");
    unsetenv("QEL_CONVERT_TIMEOUT");
    FreeConvertDlls();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // The text of the document through `convert`, or "<failed>".
  std::string Convert(CONVERTTXTFUNC convert, const std::string& document) {
    char* text = nullptr;
    DWORD size = 0;
    if (!ConvertToTxt(document.c_str(), text, size, convert)) return "<failed>";
    std::string out(text, size);
    Mem_Free(text);
    return out;
  }
  std::string m_dir;
};

// An exported function as the type it has.
template <class F>
F Fn(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string Library(const char* name) { return std::string(GetModuleDir("QELBASE.DLL")) + name; }

TEST_F(ConvertTest, LoaderBindsTheRealLibraries) {
  EXPECT_TRUE(fs::exists(Library(QELTEXT_LIBRARY)));
  EXPECT_TRUE(fs::exists(Library(OFFICECONV_LIBRARY)));
  for (const char* ext : {"DOC", "XLS", "PPT", "RTF", "HTM", "HTML", "PDF"})
    EXPECT_NE(GetConvertTxtFunc(ext), nullptr) << ext;
  // The Office library's converters took over its four extensions.
  HMODULE office = LoadLibrary(Library(OFFICECONV_LIBRARY).c_str());
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetConvertTxtFunc("RTF")), Fn<void*>(office, "Rtf2Txt"));
  EXPECT_EQ(reinterpret_cast<void*>(GetConvertTxtFunc("PPT")),
            Fn<void*>(office, "Powerpoint2Txt"));
  FreeLibrary(office);
  // Only the converters are exported.
  HMODULE qeltext = LoadLibrary(Library(QELTEXT_LIBRARY).c_str());
  ASSERT_NE(qeltext, nullptr);
  EXPECT_EQ(GetProcAddress(qeltext, "Mem_Malloc"), nullptr);
  auto dyna = Fn<CONVERTER>(qeltext, "GetTextFromDynaDoc");
  auto reg = Fn<int (*)(const char*)>(qeltext, "RegisterPDFPlugin");
  ASSERT_NE(dyna, nullptr);
  ASSERT_NE(reg, nullptr);
  WriteAll(Path("a.wdl"), "x");
  EXPECT_EQ(dyna(Path("a.wdl").c_str(), Path("a.txt").c_str()), 0);
  EXPECT_FALSE(fs::exists(Path("a.txt")));
  reg("/nowhere/QELAcro2Txt.api");
  FreeLibrary(qeltext);
}

TEST_F(ConvertTest, HandMadeDocumentsConvertThroughThePrograms) {
  WriteAll(Path("doc.rtf"), kRtf);
  WriteAll(Path("doc.pdf"), MakePdf());
  WriteAll(Path("doc.htm"), "<html><title>标题</title><body><p>正文 text<!-- 注释 -->\n<script>\nx=1;\n</script>尾</body>");
  // Not an OLE file: catdoc gives its bytes as text, which shows the way
  // from the first library through the Office library to the program.
  WriteAll(Path("plain.doc"), "plain words\n");

  std::string rtf = Convert(GetConvertTxtFunc("RTF"), Path("doc.rtf"));
  EXPECT_NE(rtf.find("Hello 中文 & more"), std::string::npos) << rtf;
  HMODULE qeltext = LoadLibrary(Library(QELTEXT_LIBRARY).c_str());
  ASSERT_NE(qeltext, nullptr);
  auto ownRtf = Fn<CONVERTTXTFUNC>(qeltext, "GetTextFromRTF");
  EXPECT_EQ(Convert(ownRtf, Path("doc.rtf")), rtf);
  FreeLibrary(qeltext);

  char* text = nullptr;
  DWORD size = 0;
  ASSERT_EQ(Pdf2Txt(Path("doc.pdf").c_str(), text, size), 1);
  std::string pdf(text, size);
  Mem_Free(text);
  EXPECT_NE(pdf.find("Hello 中文"), std::string::npos) << pdf;

  ASSERT_EQ(Html2Txt(Path("doc.htm").c_str(), text, size), 1);
  std::string html(text, size);
  Mem_Free(text);
  EXPECT_EQ(html, "标题\n\n正文 text尾");

  ASSERT_EQ(Word2Txt(Path("plain.doc").c_str(), text, size), 1);
  std::string word(text, size);
  Mem_Free(text);
  EXPECT_NE(word.find("plain words"), std::string::npos) << word;
  // A real workbook (testdata/README.md says how it was made).
  const char* source = getenv("QEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(Excel2Txt((std::string(source) + "/convert/testdata/fruit.xls").c_str(), text, size), 1);
  std::string sheet(text, size);
  Mem_Free(text);
  EXPECT_NE(sheet.find("\"苹果\",\"12\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("\"香蕉\",\"7\""), std::string::npos) << sheet;
  // A document the program cannot read gives no text.
  WriteAll(Path("bad.ppt"), "not a presentation");
  EXPECT_EQ(Ppt2Txt(Path("bad.ppt").c_str(), text, size), 0);
}

// The HTML converter and the filter are one source: the same text for the
// filter's own cases.
TEST_F(ConvertTest, HtmlConverterMatchesTheFilter) {
  HMODULE qeltext = LoadLibrary(Library(QELTEXT_LIBRARY).c_str());
  ASSERT_NE(qeltext, nullptr);
  auto convert = Fn<CONVERTER>(qeltext, "GetTextFromHtml");
  ASSERT_NE(convert, nullptr);
  const std::string cases[] = {
      "A<P>B", "a\r\nb<i>\n", "", "x<!-- one\ntwo\nthree -->y\nz", "ab<cd\nef",
      "t<script type=x>\nvar a;\n</script>u", "<script>var a;</script>", "<pre>a\nb</pre>",
      "<img src=x alt=\"pic\">", "<meta name=keywords content=\"k1,k2\">", "<" + std::string(300, 'a') + ">z",
      "<title>T</title>x", "中文<b>粗</b>\n第二行",
  };
  for (const std::string& html : cases) {
    WriteAll(Path("in.htm"), html);
    ASSERT_EQ(convert(Path("in.htm").c_str(), Path("out.txt").c_str()), 1) << html;
    CHtmlTextFilter filter;
    int length = (int)html.size();
    char* text = filter.Filter(html.data(), length, HTMLFILTER_MARKUP);
    std::string expected = text ? std::string(text, (size_t)length) : std::string();
    Mem_Free(text);
    EXPECT_EQ(ReadAll(Path("out.txt")), expected) << html;
  }
  EXPECT_EQ(convert(Path("missing.htm").c_str(), Path("out2.txt").c_str()), 0);
  FreeLibrary(qeltext);
}

// A missing program gives no text, and the next document converts; a
// program that hangs is ended at the time limit.
TEST_F(ConvertTest, MissingAndHangingPrograms) {
  WriteAll(Path("doc.rtf"), kRtf);
  WriteAll(Path("doc.pdf"), MakePdf());
  fs::create_directory(Path("tools"));
  setenv("QEL_CONVERT_TOOLS", Path("tools").c_str(), 1);
  for (const char* ext : {"DOC", "XLS", "PPT", "RTF", "PDF"}) {
    EXPECT_EQ(Convert(GetConvertTxtFunc(ext), Path("doc.rtf")), "<failed>") << ext;
  }
  unsetenv("QEL_CONVERT_TOOLS");
  EXPECT_NE(Convert(GetConvertTxtFunc("PDF"), Path("doc.pdf")).find("中文"), std::string::npos);

  WriteAll(Path("tools/pdftotext"), "#!/bin/sh\nexec sleep 30\n");
  chmod(Path("tools/pdftotext").c_str(), 0755);
  setenv("QEL_CONVERT_TOOLS", Path("tools").c_str(), 1);
  setenv("QEL_CONVERT_TIMEOUT", "1", 1);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(Convert(GetConvertTxtFunc("PDF"), Path("doc.pdf")), "<failed>");
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(end.tv_sec - start.tv_sec, 10);
  // A program that fails gives no text either.
  WriteAll(Path("tools/unrtf"), "#!/bin/sh\necho partial\nexit 3\n");
  chmod(Path("tools/unrtf").c_str(), 0755);
  EXPECT_EQ(Convert(GetConvertTxtFunc("RTF"), Path("doc.rtf")), "<failed>");
}

}  // namespace
