// Fuzz target: CMsg's two external forms. The input is read as a text form
// (whose serialised form must read back to itself) and, over a loopback
// connection that then closes, as frames back to back, each received
// message going through the text form too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/misc/jysocket.h"
#include "tools/misc/msg.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// Serialise, read back, serialise again: the same text.
void RoundTrip(const CMsg& m) {
  std::string once, twice;
  m.Serialize(once);
  CMsg back;
  back.Deserialize(once);
  back.Serialize(twice);
  Check(once == twice);
}

JYSocket& Listener(UINT& port) {
  static JYSocket listener;
  static UINT bound = 0;
  if (!bound) {
    const char* host;
    Check(listener.Create(0, JYSOCK_STREAM, "127.0.0.1") && listener.Listen(4) && listener.GetSockName(host, bound));
  }
  port = bound;
  return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  CMsg text;
  text.Deserialize(input);
  RoundTrip(text);

  UINT port;
  JYSocket& listener = Listener(port);
  JYSocket writer, reader;
  Check(writer.Create() && writer.Connect("127.0.0.1", port) && listener.Accept(reader));
  Check(writer.SendAll(input.data(), (int)input.size()) == (int)input.size());
  writer.Close();
  CMsg frame;
  frame.SetReceiveLimit(1 << 16);
  for (int n = 0; n < 64; ++n) {
    std::string before;
    frame.Serialize(before);
    int got = frame.Receive(reader);
    if (got < 0) {
      std::string after;
      frame.Serialize(after);
      Check(before == after);  // a refused frame changes nothing
      break;
    }
    Check(got >= 8 && (size_t)got <= input.size());
    RoundTrip(frame);
  }
  return 0;
}
