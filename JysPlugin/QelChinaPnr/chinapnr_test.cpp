// Order signing through a fake signer registered in the component stand-in:
// argument lists, the failures that give Null, and GBK text crossing as the
// same UTF-16 characters both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JysPlugin/QelChinaPnr/pnrsigner.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "script/engine/nativecall.h"

extern "C" {
int32_t SignOrder0(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
int32_t VeriSignOrder0(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap* cgi);
}

namespace {

const char CLASS_KEY[] = "CLSID\\{51751BB8-59E5-4E78-B9F5-97E0EDF7A9CB}\\InprocServer32";

void Register(const char* factory) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, CLASS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0u);
  const std::string library = FAKE_SIGNER;
  RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                 static_cast<DWORD>(library.size() + 1));
  RegSetValueExA(key, "Factory", 0, REG_SZ, reinterpret_cast<const BYTE*>(factory),
                 static_cast<DWORD>(std::strlen(factory) + 1));
  RegCloseKey(key);
}

// "I:n", "S:text" or "N" of one call; a String block is freed as the engine does.
std::string Call(NativeFunction f, const std::vector<std::string>& texts, int integerAt = -1) {
  std::vector<ScriptVariant> args(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (static_cast<int>(i) == integerAt) {
      args[i].type = 2;
      args[i].u.i = 7;
    } else {
      args[i].type = 5;
      args[i].u.s = const_cast<char*>(texts[i].c_str());
    }
  }
  std::vector<ScriptVariant*> pointers;
  for (auto& a : args) pointers.push_back(&a);
  pointers.push_back(nullptr);
  ScriptVariant result{};
  f(static_cast<int32_t>(args.size()), pointers.data(), &result, nullptr);
  if (result.type == 2) return "I:" + std::to_string(result.u.i);
  if (result.type == 5) {
    std::string text = "S:" + std::string(result.u.s);
    std::free(result.u.s);
    return text;
  }
  return result.type == 0 ? "N" : "?";
}

std::vector<std::string> Texts(size_t n, const std::string& first = "a") {
  std::vector<std::string> texts{first};
  for (size_t i = 1; i < n; ++i) texts.push_back(std::to_string(i));
  return texts;
}

int Live() {
  HMODULE fake = LoadLibrary(FAKE_SIGNER);
  if (fake == nullptr) return -1;
  auto live = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(fake, "FakeSignerLive")));
  int n = live ? live() : -1;
  FreeLibrary(fake);
  return n;
}

class ChinaPnrTest : public ::testing::Test {
 protected:
  void SetUp() override { Register("DllCreateObject"); }
  void TearDown() override { RegDeleteKeyA(HKEY_CLASSES_ROOT, CLASS_KEY); }
};

TEST_F(ChinaPnrTest, TenTextsSignTwelveVerify) {
  EXPECT_EQ(Call(SignOrder0, Texts(10)), "S:0061|a|1|2|3|4|5|6|7|8|9|\xC7\xA9");
  EXPECT_EQ(Call(VeriSignOrder0, Texts(12)), "S:0061|a|1|2|3|4|5|6|7|8|9|10|11|\xC7\xA9");
  EXPECT_EQ(Live(), 0);  // no instance outlives its call
}

TEST_F(ChinaPnrTest, WrongArgumentListsGiveZero) {
  EXPECT_EQ(Call(SignOrder0, Texts(9)), "I:0");
  EXPECT_EQ(Call(SignOrder0, Texts(11)), "I:0");
  EXPECT_EQ(Call(SignOrder0, Texts(10), 4), "I:0");
  EXPECT_EQ(Call(SignOrder0, {}), "I:0");
  EXPECT_EQ(Call(VeriSignOrder0, Texts(10)), "I:0");
  EXPECT_EQ(Call(VeriSignOrder0, Texts(12), 11), "I:0");
}

TEST_F(ChinaPnrTest, ComponentFailuresGiveNull) {
  EXPECT_EQ(Call(SignOrder0, Texts(10, "fail")), "N");  // a failing result, not an empty String
  EXPECT_EQ(Call(SignOrder0, Texts(10, "empty")), "N");
  EXPECT_EQ(Call(VeriSignOrder0, Texts(12, "fail")), "N");
  Register("DllCreateNoSigner");  // made, but without the signer's interface
  EXPECT_EQ(Call(SignOrder0, Texts(10)), "N");
  Register("NoSuchFactory");
  EXPECT_EQ(Call(SignOrder0, Texts(10)), "N");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, CLASS_KEY);  // not registered
  EXPECT_EQ(Call(SignOrder0, Texts(10)), "N");
  EXPECT_EQ(Call(VeriSignOrder0, Texts(12)), "N");
  EXPECT_EQ(Live(), 0);
}

// "中文" (GBK D6 D0 CE C4) reaches the signer as U+4E2D U+6587; the answer's
// U+7B7E "签" comes back as GBK C7 A9.
TEST_F(ChinaPnrTest, GbkCrossesAsTheSameCharacters) {
  std::vector<std::string> texts = Texts(10, "\xD6\xD0\xCE\xC4");
  texts[9] = "";
  EXPECT_EQ(Call(SignOrder0, texts), "S:4E2D6587|\xD6\xD0\xCE\xC4|1|2|3|4|5|6|7|8||\xC7\xA9");
}

}  // namespace
