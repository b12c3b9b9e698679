// A stand-in for the outside signer, for QelChinaPnr's tests. Its answer
// shows what arrived: the UTF-16 units of the first text in hex, then all
// texts joined by "|", then "签" (U+7B7E). A first text "fail" makes the
// method fail, "empty" gives no answer. FakeSignerLive counts the objects
// alive; DllCreateNoSigner makes objects without the signer's interface.
#include <atomic>
#include <cstdio>
#include <string>

#include "JysPlugin/QelChinaPnr/pnrsigner.h"

namespace {

// The code supplies a reference-counted COM object whose signing methods echo their arguments, so
// a test can see exactly what crossed the interface. Either exported factory goes through Create,
// which makes the object, asks it for the wanted interface and gives up its own reference. From
// then on the caller's Release decides the object's life, and g_live, raised in the constructor
// and lowered before deletion, shows whether an instance was left behind.
std::atomic<int> g_live{0};

// A null BSTR counts as empty text, and the length comes from the BSTR itself, so embedded zeros
// are kept.
std::u16string Text(BSTR b) { return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : u""; }

class CFakeSigner : public IPnrSigner {
 public:
  explicit CFakeSigner(bool signer) : m_signer(signer) { ++g_live; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Without m_signer the object still answers for IUnknown and IDispatch, so creation succeeds
    // and only the later query for the signer interface fails.
    if (iid == IID_IUnknown || iid == IID_IDispatch || (m_signer && iid == IID_PNR_SIGNER)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The new count is kept in a local, because m_refs is gone after the delete.
    ULONG left = --m_refs;
    if (left == 0) {
      --g_live;
      delete this;
    }
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }
  HRESULT Invoke(LONG, REFIID, LCID, WORD, void*, void*, void*, UINT*) override { return E_NOTIMPL; }

  HRESULT SignOrder(BSTR a1, BSTR a2, BSTR a3, BSTR a4, BSTR a5, BSTR a6, BSTR a7, BSTR a8, BSTR a9, BSTR a10,
                    BSTR* answer) override {
    return Answer({a1, a2, a3, a4, a5, a6, a7, a8, a9, a10}, answer);
  }
  HRESULT VeriSignOrder(BSTR a1, BSTR a2, BSTR a3, BSTR a4, BSTR a5, BSTR a6, BSTR a7, BSTR a8, BSTR a9, BSTR a10,
                        BSTR a11, BSTR a12, BSTR* answer) override {
    return Answer({a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12}, answer);
  }

 private:
  // A private destructor leaves Release as the way to end an object, which keeps g_live in step.
  virtual ~CFakeSigner() = default;

  HRESULT Answer(std::initializer_list<BSTR> texts, BSTR* answer) {
    std::u16string first = Text(*texts.begin());
    if (first == u"fail") return E_FAIL;
    // This reports success and leaves *answer as the caller set it, a case apart from the failing
    // result above.
    if (first == u"empty") return S_OK;
    std::u16string out;
    for (char16_t unit : first) {
      // A unit is at most FFFF, so four digits and the terminator fit; "a" becomes 0061.
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(unit));
      for (const char* p = hex; *p; ++p) out += static_cast<char16_t>(*p);
    }
    for (BSTR b : texts) out += u"|" + Text(b);
    out += u"|\u7B7E";
    *answer = SysAllocStringLen(reinterpret_cast<LPCWSTR>(out.data()), static_cast<UINT>(out.size()));
    return S_OK;
  }

  std::atomic<ULONG> m_refs{1};
  bool m_signer;
};

HRESULT Create(bool signer, REFCLSID clsid, REFIID iid, void** object) {
  if (clsid != CLSID_PNR_SIGNER) return E_FAIL;
  auto* made = new CFakeSigner(signer);
  HRESULT hr = made->QueryInterface(iid, object);
  // After a successful query the count goes from 2 to 1, the caller's reference; after a failed
  // one it goes from 1 to 0 and the object is deleted.
  made->Release();
  return hr;
}

}  // namespace

extern "C" {
HRESULT DllCreateObject(REFCLSID clsid, REFIID iid, void** object) { return Create(true, clsid, iid, object); }
HRESULT DllCreateNoSigner(REFCLSID clsid, REFIID iid, void** object) { return Create(false, clsid, iid, object); }
int FakeSignerLive() { return g_live.load(); }
}
