// A small stand-in for the component object model: class and interface
// identifiers, the IUnknown and IDispatch interface layouts, length-prefixed
// UTF-16 strings (BSTR) and the creation of an in-process object by its class
// identifier. Classes are registered in the registry stand-in (registry.h):
//   [HKEY_CLASSES_ROOT\CLSID\{class identifier}\InprocServer32]
//   (default value)  absolute path of the shared library
//   Factory          the library's creation function (default "DllCreateObject")
// The creation function has the type PFN_CREATEOBJECT. Apartments do not
// exist here, so there is no CoInitialize: objects are called on any thread.
#pragma once

#include <string>

#include "platform/types.h"

typedef int32_t HRESULT;
typedef DWORD LCID;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8u)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;
typedef const GUID& REFGUID;
typedef const CLSID& REFCLSID;
typedef const IID& REFIID;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Reads "{51751BB8-59E5-4E78-B9F5-97E0EDF7A9CB}" (braces required, hex digits
// of either case). False, *guid untouched, for any other text.
bool GuidFromString(const char* text, GUID* guid);
// The braced upper-case form GuidFromString reads.
std::string GuidToString(const GUID& guid);

extern const IID IID_IUnknown;   // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IDispatch;  // {00020400-0000-0000-C000-000000000046}

// Slots 0..2 of every interface. The destructor is not virtual and not
// public: objects end through Release, and no slot is added before these.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Slots 3..6. Late binding is not used here; a dual interface's own methods
// follow in slot 7 onwards. The parameters stand for the original's type
// information, names and argument blocks.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, void** typeInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID reserved, LPWSTR* names, UINT count, LCID locale, LONG* ids) = 0;
  virtual HRESULT Invoke(LONG id, REFIID reserved, LCID locale, WORD flags, void* params, void* result,
                         void* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};

// A BSTR points at zero-terminated UTF-16 units preceded by their byte count
// (4 bytes). A null BSTR is the empty string.
typedef WCHAR* BSTR;
// A new string of the units up to the zero unit; null for a null source or
// when memory runs out. The caller ends it with SysFreeString.
BSTR SysAllocString(LPCWSTR text);
// A new string of `length` units (any units, zeros too); null text: zeros.
BSTR SysAllocStringLen(LPCWSTR text, UINT length);
void SysFreeString(BSTR text);  // null is accepted
UINT SysStringLen(BSTR text);   // units, 0 for null

// GBK text to a new BSTR and back, as the original's ANSI conversions.
BSTR AnsiToBstr(const std::string& text);
std::string BstrToAnsi(BSTR text);

// The creation function a class's library exports: a new object of the class
// with one reference, as the interface `iid`, in *object.
extern "C" {
typedef HRESULT (*PFN_CREATEOBJECT)(REFCLSID clsid, REFIID iid, void** object);
}

// Creates an object of a registered class and asks it for `iid`. Only
// in-process classes exist: `context` must include CLSCTX_INPROC_SERVER.
// REGDB_E_CLASSNOTREG when the class is not registered (or the context has
// no in-process part), CO_E_DLLNOTFOUND when its library cannot be loaded,
// CO_E_ERRORINDLL when the library lacks the creation function,
// CLASS_E_NOAGGREGATION for an outer object, else the creation function's
// result. *object is null on failure. A library stays loaded once used.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// Puts an object into its running state. In-process objects run once made,
// so this checks the pointer only: S_OK, or E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
