// The process-wide table of the descriptors and streams pages open.
#include "script/lib/clibhandles.h"

#include <sys/random.h>
#include <cerrno>
#include <unistd.h>

#include <map>
#include <mutex>

#include "script/engine/engineconfig.h"
#include "script/engine/value.h"

namespace clib {

namespace {

struct Table {
  std::mutex lock;
  std::map<int, std::shared_ptr<Descriptor>> descriptors;
  std::map<int32_t, std::shared_ptr<Stream>> streams;
  int32_t nextStream = 1;
};

// Destroyed with the engine's library: when it is unloaded the engine has
// stopped and closed every handle (CloseAll), and no page runs any more. A
// table made with new and never freed would be lost with each unload.
Table& Handles() {
  static Table table;
  return table;
}

size_t Limit() {
  static const size_t limit = [] {
    int32_t n = ScriptAtoL(ReadEngineSetting("CLib", "MaxOpen", "256").c_str());
    return static_cast<size_t>(n > 0 ? n : 256);
  }();
  return limit;
}

bool RoomLocked(const Table& t) { return t.descriptors.size() + t.streams.size() < Limit(); }

}  // namespace

Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

Stream::~Stream() {
  if (file) std::fclose(file);
}

bool HasRoom() {
  Table& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  return RoomLocked(t);
}

int AddDescriptor(int fd, bool binary) {
  if (fd < 0) return -1;
  Table& t = Handles();
  auto entry = std::make_shared<Descriptor>(fd);
  entry->binary = binary;
  std::lock_guard<std::mutex> guard(t.lock);
  if (!RoomLocked(t)) return -1;  // the entry closes the descriptor
  t.descriptors[fd] = std::move(entry);
  return fd;
}

std::shared_ptr<Descriptor> FindDescriptor(int32_t fd) {
  Table& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.descriptors.find(fd);
  return found == t.descriptors.end() ? nullptr : found->second;
}

int RemoveDescriptor(int32_t fd) {
  std::shared_ptr<Descriptor> entry;
  {
    Table& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.descriptors.find(fd);
    if (found == t.descriptors.end()) return -1;
    entry = std::move(found->second);
    t.descriptors.erase(found);
  }
  if (entry.use_count() == 1) {
    int rc = ::close(entry->fd);
    entry->fd = -1;
    return rc == 0 ? 0 : -1;
  }
  return 0;
}

int32_t AddStream(FILE* file) {
  if (!file) return 0;
  auto entry = std::make_shared<Stream>(file);
  Table& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!RoomLocked(t)) return 0;
  int32_t handle = t.nextStream;
  // Handles are not reused soon: a stale number names nothing rather than
  // another page's stream.
  t.nextStream = t.nextStream == INT32_MAX ? 1 : t.nextStream + 1;
  while (t.streams.count(handle)) handle = handle == INT32_MAX ? 1 : handle + 1;
  t.streams[handle] = std::move(entry);
  return handle;
}

std::shared_ptr<Stream> FindStream(int32_t handle) {
  Table& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto found = t.streams.find(handle);
  return found == t.streams.end() ? nullptr : found->second;
}

int RemoveStream(int32_t handle) {
  std::shared_ptr<Stream> entry;
  {
    Table& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.streams.find(handle);
    if (found == t.streams.end()) return EOF;
    entry = std::move(found->second);
    t.streams.erase(found);
  }
  if (entry.use_count() == 1) {
    int rc = std::fclose(entry->file);
    entry->file = nullptr;
    return rc == 0 ? 0 : EOF;
  }
  return 0;
}

void CloseAll() {
  std::map<int, std::shared_ptr<Descriptor>> descriptors;
  std::map<int32_t, std::shared_ptr<Stream>> streams;
  {
    Table& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    descriptors.swap(t.descriptors);
    streams.swap(t.streams);
  }
}

std::string RandomNameCharacters(size_t count) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char bytes[64];
  while (out.size() < count) {
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::string();  // no secure source: no name
    for (ssize_t i = 0; i < got && out.size() < count; ++i)
      if (bytes[i] < 252) out += letters[bytes[i] % 36];  // 252 = 7 * 36: no bias
  }
  return out;
}

}  // namespace clib
