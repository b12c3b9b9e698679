// Fuzz target: checked message frames and texts. The input is read as a
// frame from memory and from a socket, and as a text form; whatever is read
// must pack and serialise again into something that reads back the same.
// An input whose first byte is even gets a valid check head first, so the
// mutations reach the lengths and pairs behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clients/net/checkedmsg.h"
#include "clients/net/clientsettings.h"
#include "clients/net/netsocket.h"

namespace {

const size_t LARGEST_INPUT = 65536;  // fits the socket pair's buffer

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 8 && (data[0] & 1) == 0) {
    uint32_t word = data[0] | (data[1] << 8) | (data[2] << 16) | ((uint32_t)data[3] << 24);
    uint32_t check = word ^ CHECKED_MSG_CHECK_WORD;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = (char)(check >> (8 * i));
  }

  CCheckedMsg frame;
  int length = frame.Unpack(bytes);
  Check(length == -1 || (length >= 16 && (size_t)length <= size));
  if (length > 0) {
    std::string again;
    Check(frame.Pack(again) >= 16);
    CCheckedMsg back;
    Check(back.Unpack(again) == (int)again.size());
    Check(back.Pairs() == frame.Pairs());
  }

  // The same bytes from a peer that then closes: the same outcome.
  CClientSettings settings = GetClientSettings();
  settings.m_dwBadHeadPause = 0;
  SetClientSettings(settings);
  SOCKET pair[2];
  if (winsock::socketpair(pair) == 0) {
    CNetSocket near, far;
    near.m_hSocket = pair[0];
    far.m_hSocket = pair[1];
    if (!bytes.empty()) far.SendAll(bytes.data(), (int)bytes.size(), 0);
    far.Close();
    CCheckedMsg received;
    received.SetValue("before", "1");
    int got = received.Receive(near);
    Check(got == length);
    if (got > 0) Check(received.Pairs() == frame.Pairs());
    if (got < 0) Check(received.GetValue("before") == "1" && received.Pairs().size() == 1);
  }

  CCheckedMsg text;
  text.Deserialize(bytes);
  std::string serialised;
  text.Serialize(serialised);
  CCheckedMsg back;
  back.Deserialize(serialised);
  Check(back.Pairs() == text.Pairs());
  return 0;
}
