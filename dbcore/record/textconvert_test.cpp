// Document converters: which library's converter each extension gets,
// loading by absolute path only, and the runs on files and on bytes.
#include "dbcore/record/textconvert.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dbcore/record/recordtest.h"
#include "dbcore/util/memory.h"
#include "platform/module.h"

namespace {

// Defined before the two paths below, since initialization runs in order of definition and both
// are built from it. The loader accepts absolute paths only.
const std::string kFolder = QEL_FAKECONV_DIR;
const std::string kQeltext = kFolder + "/libfakeqeltext.so";
const std::string kOffice = kFolder + "/libfakeofficeconv.so";

class TextConvertTest : public recordtest::TempFolderTest {
 protected:
  // The converter map is process-wide, so a library left loaded here would still answer in the
  // next test.
  void TearDown() override {
    FreeConvertDlls();
    TempFolderTest::TearDown();
  }
  // The text the converter of `extension` makes of a document, or "<none>".
  std::string Run(const char* extension, const std::string& content = "body") {
    // The converter is chosen by this argument alone; the document's own name, "doc", carries no
    // extension.
    CONVERTTXTFUNC convert = GetConvertTxtFunc(extension);
    if (convert == nullptr) return "<none>";
    // The unnamed stream is closed at the end of this statement, so the bytes are on disk before
    // the converter opens the file.
    std::ofstream(Path("doc"), std::ios::binary) << content;
    char* text = nullptr;
    DWORD size = 0;
    if (!ConvertToTxt(Path("doc").c_str(), text, size, convert)) return "<failed>";
    std::string out(text, size);
    Mem_Free(text);
    return out;
  }
};

TEST_F(TextConvertTest, ExtensionsFindTheirConverters) {
  // Absent libraries are no error: the load still returns 1 and leaves the map empty.
  ASSERT_EQ(LoadConvertDllsFrom(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Run("DOC"), "<none>");

  LoadConvertDllsFrom(kQeltext.c_str(), nullptr, "/plugins/QELAcro2Txt.api");
  EXPECT_EQ(Run("DOC"), "word:body");
  EXPECT_EQ(Run("HTM"), "html:body");
  EXPECT_EQ(Run("HTML"), "html:body");
  EXPECT_EQ(Run("doc"), "<none>");  // callers upper-case first
  EXPECT_EQ(Run("XLS"), "<none>");  // the library has no such entry
  EXPECT_EQ(Run("TXT"), "<none>");
  // Loading the same path again yields the module already in the process, whose static buffer
  // holds the path the loader registered. FreeLibrary below gives back only this extra reference.
  HMODULE fake = LoadLibrary(kQeltext.c_str());
  ASSERT_NE(fake, nullptr);
  typedef const char* (*REGISTERED)();
  auto registered = reinterpret_cast<REGISTERED>(reinterpret_cast<void (*)()>(GetProcAddress(fake, "FakeRegisteredPlugin")));
  ASSERT_NE(registered, nullptr);
  EXPECT_STREQ(registered(), "/plugins/QELAcro2Txt.api");
  FreeLibrary(fake);

  // The Office library takes over the extensions it has converters for.
  LoadConvertDllsFrom(kQeltext.c_str(), kOffice.c_str(), nullptr);
  // The Office library exports only Word2Txt and Powerpoint2Txt, so DOC and PPT change hands while
  // PDF keeps the converter bound first.
  EXPECT_EQ(Run("DOC"), "office-word:body");
  EXPECT_EQ(Run("PPT"), "office-ppt:body");
  EXPECT_EQ(Run("PDF"), "pdf:body");

  FreeConvertDlls();
  EXPECT_EQ(Run("DOC"), "<none>");
}

TEST_F(TextConvertTest, LibrariesLoadOnlyByAbsolutePath) {
  const std::string relative = "libfakeqeltext.so";
  // Loading empties the map before it tries the new path, so a refused path leaves nothing bound
  // from earlier either.
  LoadConvertDllsFrom(relative.c_str(), nullptr, nullptr);
  EXPECT_EQ(GetConvertTxtFunc("DOC"), nullptr);
  // The real converter libraries are built beside QELBASE.
  LoadConvertDlls();
  EXPECT_NE(GetConvertTxtFunc("DOC"), nullptr);
}

TEST_F(TextConvertTest, ConversionsOfFilesAndBytes) {
  LoadConvertDllsFrom(kQeltext.c_str(), nullptr, nullptr);
  // The converter reads the first four bytes, finds "FAIL" and returns 0 before it creates a text
  // file.
  EXPECT_EQ(Run("DOC", "FAIL here"), "<failed>");
  // Counted after Run has written its document, so only the conversions below can change the
  // number.
  const int leftBefore = CountFiles();
  CONVERTTXTFUNC convert = GetConvertTxtFunc("PDF");
  char* text = nullptr;
  DWORD size = 0;
  // The length leaves out the literal's terminator: "bytes in memory" is 15 characters.
  ASSERT_EQ(ConvertToTxt("bytes in memory", 15, text, size, convert), 1);
  EXPECT_EQ(std::string(text, size), "pdf:bytes in memory");
  Mem_Free(text);
  EXPECT_EQ(ConvertToTxt("FAIL", 4, text, size, convert), 0);
  // Without a converter both overloads return 0 before they make a temporary file.
  EXPECT_EQ(ConvertToTxt("x", 1, text, size, nullptr), 0);
  EXPECT_EQ(ConvertToTxt(Path("doc").c_str(), text, size, nullptr), 0);
  EXPECT_EQ(CountFiles(), leftBefore);  // no temporary copy or text file stays
}

// The format wrappers keep the first library's converters even where the
// Office library took the extension over.
TEST_F(TextConvertTest, FormatWrappersUseTheirOwnConverters) {
  LoadConvertDllsFrom(kQeltext.c_str(), kOffice.c_str(), nullptr);
  std::ofstream(Path("doc"), std::ios::binary) << "body";
  // One function name fills both pointers of a row; each pointer's type selects the overload.
  struct Case {
    const char* what;
    int (*byPath)(const char*, char*&, DWORD&);
    int (*byBytes)(const void*, DWORD, char*&, DWORD&);
    const char* text;  // null: no converter
  } cases[] = {
      {"Word", Word2Txt, Word2Txt, "word:"},       {"Excel", Excel2Txt, Excel2Txt, nullptr},
      {"Html", Html2Txt, Html2Txt, "html:"},       {"DynaDoc", DynaDoc2Txt, DynaDoc2Txt, nullptr},
      {"Ppt", Ppt2Txt, Ppt2Txt, "ppt:"},           {"Pdf", Pdf2Txt, Pdf2Txt, "pdf:"},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    DWORD size = 0;
    int rc = c.byPath(Path("doc").c_str(), text, size);
    // The library exports neither GetTextFromExcel nor GetTextFromDynaDoc, so those two wrappers
    // pass a null converter and get 0.
    EXPECT_EQ(rc, c.text ? 1 : 0) << c.what;
    if (rc) {
      EXPECT_EQ(std::string(text, size), std::string(c.text) + "body") << c.what;
      Mem_Free(text);
    }
    rc = c.byBytes("mem", 3, text, size);
    EXPECT_EQ(rc, c.text ? 1 : 0) << c.what;
    if (rc) {
      EXPECT_EQ(std::string(text, size), std::string(c.text) + "mem") << c.what;
      Mem_Free(text);
    }
  }
  EXPECT_EQ(Run("PPT"), "office-ppt:body");
  EXPECT_EQ(ConvertToText(Path("doc").c_str(), Path("out").c_str(), GetConvertTxtFunc("DOC")), 1);
  std::ifstream in(Path("out"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "office-word:body");
  EXPECT_EQ(ConvertToText(Path("doc").c_str(), Path("out").c_str(), nullptr), 0);
  // The converter refuses any path that holds "fail" before it tries to open it.
  EXPECT_EQ(ConvertToText(Path("fail").c_str(), Path("out").c_str(), GetConvertTxtFunc("DOC")), 0);
  FreeConvertDlls();
  char* text = nullptr;
  DWORD size = 0;
  // The wrappers look their converter up at each call, so freeing the libraries takes effect at
  // once.
  EXPECT_EQ(Word2Txt(Path("doc").c_str(), text, size), 0);
}

}  // namespace
