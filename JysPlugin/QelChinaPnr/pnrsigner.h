// The outside payment-order signer as QelChinaPnr sees it: its class and
// interface identifiers and the layout of its dual interface (slots 0..2
// IUnknown, 3..6 IDispatch, 7 signing, 8 verifying). What the texts mean and
// which keys sign them is the component's business.
#pragma once

#include "platform/com.h"

// {51751BB8-59E5-4E78-B9F5-97E0EDF7A9CB}
constexpr CLSID CLSID_PNR_SIGNER = {0x51751BB8, 0x59E5, 0x4E78, {0xB9, 0xF5, 0x97, 0xE0, 0xED, 0xF7, 0xA9, 0xCB}};
// {97D91611-CEDA-4B43-AF76-56CF91F465FC}
constexpr IID IID_PNR_SIGNER = {0x97D91611, 0xCEDA, 0x4B43, {0xAF, 0x76, 0x56, 0xCF, 0x91, 0xF4, 0x65, 0xFC}};

struct IPnrSigner : IDispatch {
  // Slot 7: ten texts in, the signed answer out (a new BSTR the caller frees).
  virtual HRESULT SignOrder(BSTR a1, BSTR a2, BSTR a3, BSTR a4, BSTR a5, BSTR a6, BSTR a7, BSTR a8, BSTR a9,
                            BSTR a10, BSTR* answer) = 0;
  // Slot 8: twelve texts in, the verifying answer out.
  virtual HRESULT VeriSignOrder(BSTR a1, BSTR a2, BSTR a3, BSTR a4, BSTR a5, BSTR a6, BSTR a7, BSTR a8, BSTR a9,
                                BSTR a10, BSTR a11, BSTR a12, BSTR* answer) = 0;

 protected:
  ~IPnrSigner() = default;
};
