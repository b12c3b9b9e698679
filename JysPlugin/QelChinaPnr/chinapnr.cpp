// QelChinaPnr: signs and verifies payment orders through the outside signer
// component, made afresh for each call by its class identifier. Script
// functions in the engine's native calling form: a wrong argument list gives
// Integer 0, any failure of the component Null, success the answer text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "JysPlugin/QelChinaPnr/pnrsigner.h"
#include "script/engine/nativecall.h"

namespace {

constexpr int32_t KIND_INTEGER = 2;
constexpr int32_t KIND_STRING = 5;

// Exactly `wanted` arguments, every one a String.
bool TextArguments(int32_t count, ScriptVariant** args, int32_t wanted) {
  if (count != wanted) return false;
  for (int32_t i = 0; i < wanted; ++i)
    if (args[i] == nullptr || args[i]->type != KIND_STRING || args[i]->u.s == nullptr) return false;
  return true;
}

// The BSTRs of one call, freed together.
struct CBstrArgs {
  BSTR m_text[12] = {};
  ~CBstrArgs() {
    for (BSTR b : m_text) SysFreeString(b);
  }
};

// Makes the signer, runs `call` on it, releases it. The answer, or false.
template <typename Call>
bool WithSigner(Call call, std::string& answer) {
  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PNR_SIGNER, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  if (FAILED(hr) || unknown == nullptr) return false;
  if (FAILED(OleRun(unknown))) {
    unknown->Release();
    return false;
  }
  IPnrSigner* signer = nullptr;
  hr = unknown->QueryInterface(IID_PNR_SIGNER, reinterpret_cast<void**>(&signer));
  unknown->Release();
  if (FAILED(hr) || signer == nullptr) return false;
  BSTR out = nullptr;
  hr = call(signer, &out);
  bool ok = SUCCEEDED(hr) && SysStringLen(out) > 0;
  if (ok) answer = BstrToAnsi(out);
  SysFreeString(out);
  signer->Release();
  return ok;
}

void SetAnswer(ScriptVariant* result, const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) return;
  std::memcpy(block, text.c_str(), text.size() + 1);
  result->type = KIND_STRING;
  result->u.s = block;
}

void Refuse(ScriptVariant* result) {
  result->type = KIND_INTEGER;
  result->u.i = 0;
}

}  // namespace

extern "C" {

int32_t SignOrder0(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!TextArguments(count, args, 10)) {
    Refuse(result);
    return 0;
  }
  CBstrArgs b;
  for (int i = 0; i < 10; ++i) b.m_text[i] = AnsiToBstr(args[i]->u.s);
  std::string answer;
  auto sign = [&b](IPnrSigner* s, BSTR* out) {
    BSTR* t = b.m_text;
    return s->SignOrder(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], out);
  };
  if (WithSigner(sign, answer)) SetAnswer(result, answer);
  return 0;
}

int32_t VeriSignOrder0(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  if (!TextArguments(count, args, 12)) {
    Refuse(result);
    return 0;
  }
  CBstrArgs b;
  for (int i = 0; i < 12; ++i) b.m_text[i] = AnsiToBstr(args[i]->u.s);
  std::string answer;
  auto verify = [&b](IPnrSigner* s, BSTR* out) {
    BSTR* t = b.m_text;
    return s->VeriSignOrder(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], out);
  };
  if (WithSigner(verify, answer)) SetAnswer(result, answer);
  return 0;
}

}  // extern "C"
