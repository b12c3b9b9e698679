// Fuzz target: Mailkit's readers of outside text. The input is read as a
// whole mail message (header fields, dates, addresses, nested MIME parts,
// transfer encodings), written again and read back; its bytes also go
// through both coders, which must give them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/mail/mailmessage.h"
#include "tools/mail/mimecoder.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CMailMessage message;
  message.ParseMailContent(text, parse_full);
  Check(message.GetSize() == static_cast<LONG>(size));
  for (LONG i = 0; i < message.CountAttach(); ++i) {
    message.GetAttach(i);
    message.GetAttachFileName(i);
    message.GetAttachContentType(i);
  }
  message.SetDateString(text.substr(0, 80));
  CMailMessage again;
  again.ParseMailContent(message.MergeMailContent(), parse_full);
  again.MergeMailContent();

  CBase64Coder base64;
  Check(base64.Decode(base64.Encode(text)) == text);
  base64.Decode(text);
  CQuotedPrintableCoder qp;
  std::string expected;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') expected += '\r';
    expected += c;
  }
  Check(qp.Decode(qp.Encode(text)) == expected);
  qp.Decode(text);
  return 0;
}
