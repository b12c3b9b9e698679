// Fuzz target: file-service packets as a connection delivers them, back to
// back, each loaded through the archive and then read by every reader.
// Input: the first byte picks the order of the readers, the rest is wire.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbcore/service/packet.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

namespace {

void ReadAll(CPacket& packet, uint8_t plan) {
  CDirItem item;
  CDriveItem drive;
  CString text;
  LONG number = 0;
  WORD word = 0;
  // Each reader alone until the end of the body.
  packet.InitIterator();
  while (packet.GetDirItem(item)) {
  }
  packet.InitIterator();
  while (packet.GetDriveItem(drive)) {
  }
  packet.InitIterator();
  while (packet.GetString()) {
  }
  // Then a mix, as a peer's reader of a given kind would walk a body.
  packet.InitIterator();
  for (int step = 0; step < 2048 && packet.GetUnDealedSize() > 0; ++step) {
    switch ((plan >> (step % 4 * 2)) & 3) {
      case 0: packet.GetString(text); break;
      case 1: packet.GetLong(number); break;
      case 2: packet.GetWord(word); break;
      default: packet.GetDirItem(item); break;
    }
  }
  // What the readers took must go back out in the wire form.
  CPacket echo;
  echo.MakeFileStatePacketInit(item);
  echo.AddDriveItem(drive);
  echo.AddString(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t plan = data[0];
  std::vector<BYTE> wire(data + 1, data + size);
  CMemFile file(wire.data(), static_cast<UINT>(wire.size()));
  try {
    CArchive ar(&file, CArchive::load);
    for (int count = 0; count < 64; ++count) {
      CPacket packet;
      packet.Serialize(ar);
      ReadAll(packet, plan);
    }
  } catch (const CException&) {
    // The end of the input, or a head the socket layer would close on.
  }
  return 0;
}
