// Fuzz target: the directory archive reader. The first input byte picks how
// the rest arrives: as it is, through the gzip reader, as chunks over a
// socket pair, or gzip inside chunks. Whatever the archive holds, nothing may
// appear outside the root, not even through the link planted inside it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "clients/gav/folderarchive.h"
#include "clients/gav/gzstream.h"
#include "clients/gav/netstreams.h"
#include "clients/net/netsocket.h"

namespace fs = std::filesystem;

namespace {

const size_t LARGEST_INPUT = 65536;  // fits the socket pair's buffer

void Check(bool condition) {
  if (!condition) abort();
}

class CBytes final : public IDataStream {
 public:
  CBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  int Read(void* buffer, uint32_t size) override {
    const size_t n = std::min<size_t>(size, m_size - m_at);
    memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(const void*, uint32_t) override { return -1; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// The scratch folder of this process, removed when it exits (never
// destroyed before the exit handler runs).
const fs::path& Top() {
  static const fs::path* const top = [] {
    std::string pattern = (fs::temp_directory_path() / "qelfuzz-archive-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    const fs::path* made = new fs::path(pattern);
    atexit([] {
      std::error_code ec;
      fs::remove_all(Top(), ec);
    });
    return made;
  }();
  return *top;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > LARGEST_INPUT) return 0;
  const int how = data[0] & 3;
  ++data;
  --size;
  const fs::path root = Top() / "root", outside = Top() / "outside";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root / "link", ec);

  CFolder folder;
  folder.SetPaths(root.string(), root.string());
  CBytes bytes(data, size);
  CNetSocket near, far;
  IDataStream* source = &bytes;
  CChunkStream* chunks = nullptr;
  if (how >= 2) {
    SOCKET pair[2];
    Check(winsock::socketpair(pair) == 0);
    near.m_hSocket = pair[0];
    far.m_hSocket = pair[1];
    Check(far.SendAll(data, static_cast<int>(size), 0) == static_cast<int>(size) || size == 0);
    far.Close();
    chunks = new CChunkStream(&near, CChunkStream::MODE_READ);
    source = chunks;
  }
  GzStream* gz = nullptr;
  CGzipStream* zipped = nullptr;
  if (how & 1) {
    gz = GzStreamOpen(source, GZ_READ);
    Check(gz != nullptr);
    zipped = new CGzipStream(gz);
    source = zipped;
  }
  folder.Deserialize(source);
  delete zipped;
  if (gz) GzStreamClose(gz);
  delete chunks;

  Check(fs::is_empty(outside));
  for (const auto& e : fs::directory_iterator(Top()))
    Check(e.path().filename() == "root" || e.path().filename() == "outside");
  return 0;
}
