// Test fixture of the file-transfer server client: a stand-in server on a
// sandbox folder, a client at its root "c:/", short time-outs, no pauses,
// the daily log in the test's own folder. Only tests include this header.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clients/gav/dailylog.h"
#include "clients/gav/gavclient.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/clientsettings.h"
#include "clients/testpeer/gavpeer.h"
#include "platform/testsupport.h"

namespace gavtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ everywhere but compress well (a 16 KiB random block
// repeated, each copy stamped with its number), so gzip cases stay quick.
inline std::string PatternBytes(size_t size, uint32_t seed) {
  std::string block(16384, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string out;
  out.reserve(size);
  for (uint32_t copy = 0; out.size() < size; ++copy) {
    memcpy(block.data(), &copy, sizeof copy);
    out.append(block, 0, std::min(block.size(), size - out.size()));
  }
  return out;
}

// Bytes gzip cannot shrink: what an upload cut short must still be sending
// when the server resets it.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    memcpy(out.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return out;
}

// A reply without one key.
inline void DropKey(CCheckedMsg& reply, const std::string& key) {
  CCheckedMsg copy;
  for (const auto& [name, value] : reply.Pairs())
    if (name != key) copy.SetValue(name, value);
  reply = copy;
}

class CRecordingNotify : public IPLYNotify {
 public:
  void OnTotal(uint64_t total) override {
    m_total = total;
    ++m_totals;
  }
  void OnProgress(uint64_t done) override {
    m_done = done;
    ++m_progress;
  }
  bool IsCancelled() override { return m_cancelAfter >= 0 && m_progress > m_cancelAfter; }
  uint64_t m_total = 0, m_done = 0;
  int m_totals = 0, m_progress = 0;
  int m_cancelAfter = -1;  // cancel once this many progress calls were made
};

// The process has one log, made by its first client: its folder lives as
// long as the process and goes at exit.
inline std::string LogFolder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qelgavlog-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    static std::string remove = made != nullptr ? made : "";
    atexit([] {
      std::error_code ec;
      if (!remove.empty()) fs::remove_all(remove, ec);
    });
    return remove;
  }();
  return folder;
}

class GavPeerTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_sandbox = Path("server");
    m_local = Path("local");
    fs::create_directories(m_sandbox);
    fs::create_directories(m_local);
    CDailyLogSettings log;
    log.m_folder = LogFolder();
    SetDailyLogSettings(log);
    m_savedClient = GetClientSettings();
    CClientSettings client = m_savedClient;
    client.m_dwBadHeadPause = 10;
    SetClientSettings(client);
    m_saved = GetGavClientSettings();
    CGavClientSettings settings = m_saved;
    settings.m_dwIoTimeout = 5000;
    settings.m_dwDataPause = 0;
    settings.m_dwRetryPause = 0;
    SetGavClientSettings(settings);
    m_peer = std::make_unique<CGavPeer>(m_sandbox, Mode());
    m_peer->AddUser("alice", "secret");
    ASSERT_TRUE(m_peer->Start());
    m_client = NewClient();
  }
  void TearDown() override {
    m_client.reset();
    m_peer->Stop();
    SetGavClientSettings(m_saved);
    SetClientSettings(m_savedClient);
    qeltest::TempDirTest::TearDown();
  }
  virtual CGavPeer::MODE Mode() const { return CGavPeer::MODE_CURRENT; }

  std::unique_ptr<GAVClient> NewClient() {
    auto client = std::make_unique<GAVClient>("127.0.0.1", static_cast<unsigned short>(m_peer->Port()));
    client->SetRoot("c:/");
    return client;
  }
  void SetIoTimeout(DWORD milliseconds) {
    CGavClientSettings settings = GetGavClientSettings();
    settings.m_dwIoTimeout = milliseconds;
    SetGavClientSettings(settings);
  }
  std::string Server(const std::string& rel) const { return m_sandbox + "/" + rel; }
  std::string Local(const std::string& rel) const { return m_local + "/" + rel; }
  CCheckedMsg LastRequest() {
    const auto requests = m_peer->Requests();
    return requests.empty() ? CCheckedMsg() : requests.back();
  }
  std::string LogText() { return ReadFile(GavDailyLog()->Path()); }

  std::string m_sandbox, m_local;
  std::unique_ptr<CGavPeer> m_peer;
  std::unique_ptr<GAVClient> m_client;
  CGavClientSettings m_saved;
  CClientSettings m_savedClient;
};

}  // namespace gavtest
