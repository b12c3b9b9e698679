// Socket and chunk streams over a local socket pair.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "clients/gav/netstreams.h"
#include "clients/net/netpair_test.h"

namespace {

// Everything the far end receives until the near end shuts its sending side.
class CDrain {
 public:
  // Receiving on its own thread keeps the writer under test from blocking once the socket buffers
  // are full, as 100000 bytes might do.
  explicit CDrain(CNetSocket& socket)
      : m_thread([this, &socket] {
          char buf[65536];
          int n;
          while ((n = winsock::recv(socket.m_hSocket, buf, sizeof buf, 0)) > 0) m_bytes.append(buf, n);
        }) {}
  // Shutting the sending side makes the far recv return 0, which ends the thread. The join comes
  // before m_bytes is read, so the string needs no lock. Call it once for each CDrain, as a
  // joinable thread must not be destroyed.
  std::string Finish(CNetSocket& near) {
    winsock::shutdown(near.m_hSocket, SD_SEND);
    m_thread.join();
    return m_bytes;
  }

 private:
  // Declared before m_thread because members are built in this order and the thread appends to it
  // as soon as it starts.
  std::string m_bytes;
  std::thread m_thread;
};

// Builds the expected header independently of SendChunk: a length of 32768 becomes the kind
// followed by 0, 0, 128, 0.
std::string Head(char kind, uint32_t n) {
  return std::string(1, kind) + Bytes({int(n >> 24), int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255)});
}

// i * 7 alone would repeat every 256 bytes. The i / 251 term makes bytes 32768 apart differ by 130
// or 131, so a repeated or swapped chunk shows up in the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(ChunkStream, WriterFraming) {
  const std::string data = Pattern(100000);
  {
    CNetPair pair;
    CDrain drain(pair.far);
    CChunkStream out(&pair.near, CChunkStream::MODE_WRITE);
    EXPECT_EQ(out.Write(data.data(), data.size()), 100000);
    // The count already includes the last 1696 bytes, which are still held in the buffer until
    // Close.
    EXPECT_EQ(out.GetWriteCount(), 100000u);
    out.Close();
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += Head('B', 32768) + data.substr(i * 32768, 32768);
    // 100000 - 3 * 32768 = 1696, taken from offset 98304.
    expected += Head('E', 1696) + data.substr(98304);
    EXPECT_EQ(drain.Finish(pair.near), expected);
  }
  {
    CNetPair pair;
    CDrain drain(pair.far);
    CChunkStream out(&pair.near, CChunkStream::MODE_WRITE);
    EXPECT_EQ(out.Write(data.data(), 65536), 65536);
    out.Close();  // nothing pending: no "E" chunk
    EXPECT_EQ(drain.Finish(pair.near), Head('B', 32768) + data.substr(0, 32768) + Head('B', 32768) +
                                           data.substr(32768, 32768));
  }
  {
    // Small writes gather into one chunk; the one that fills it sends it.
    CNetPair pair;
    CDrain drain(pair.far);
    CChunkStream out(&pair.near, CChunkStream::MODE_WRITE);
    EXPECT_EQ(out.Write(data.data(), 30000), 30000);
    // 30000 + 40000 does not fit in a chunk, so the held 30000 leave as a short "B" chunk. Then
    // 32768 bytes go straight from this call's data and the last 7232 wait for Close.
    EXPECT_EQ(out.Write(data.data() + 30000, 40000), 40000);
    out.Close();
    EXPECT_EQ(drain.Finish(pair.near), Head('B', 30000) + data.substr(0, 30000) + Head('B', 32768) +
                                           data.substr(30000, 32768) + Head('E', 7232) + data.substr(62768, 7232));
  }
}

TEST(ChunkStream, ReaderTakesEmptyChunksAndStopsAtE) {
  CNetPair pair;
  // The empty "B" chunk must not look like the end, the unknown kind 'X' must read like "B", and
  // the "z" after the "E" chunk must never be delivered.
  pair.Write(Head('B', 3) + "abc" + Head('B', 0) + Head('X', 2) + "de" + Head('E', 0) + Head('B', 1) + "z");
  CChunkStream in(&pair.near, CChunkStream::MODE_READ);
  char buf[16] = {};
  EXPECT_EQ(in.Read(buf, 2), 2);
  // One call gathers "c" from the buffered chunk and "de" from a later one, then stops at "E",
  // short of the size asked for.
  EXPECT_EQ(in.Read(buf + 2, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_EQ(in.Read(buf, sizeof buf), 0);  // after the last chunk
  EXPECT_EQ(in.GetReadCount(), 5u);
}

TEST(ChunkStream, ReaderRefusesLongChunksAndCutConnections) {
  {
    CNetPair pair;
    pair.Write(Head('B', 2) + "ok" + Head('B', 40000) + std::string(40000, 'x'));
    CChunkStream in(&pair.near, CChunkStream::MODE_READ);
    std::string buf(50000, '\0');
    // The 2 bytes before the oversized chunk still arrive. The refusal is remembered, so the next
    // Read returns 0 and does not take the unread payload for a header.
    EXPECT_EQ(in.Read(buf.data(), 50000), 2);
    EXPECT_EQ(in.Read(buf.data(), 50000), 0);
  }
  {
    CNetPair pair;
    pair.Write(Head('B', 3) + "abc" + Head('B', 10) + "wxyz");
    pair.far.Close();
    CChunkStream in(&pair.near, CChunkStream::MODE_READ);
    char buf[64];
    EXPECT_EQ(in.Read(buf, sizeof buf), 3);  // the peer went mid-chunk
  }
  {
    CNetPair pair;
    pair.Write(Head('B', 1).substr(0, 3));
    pair.far.Close();
    CChunkStream in(&pair.near, CChunkStream::MODE_READ);
    char buf[8];
    EXPECT_EQ(in.Read(buf, sizeof buf), 0);  // cut inside a header
  }
  // The missing buffer is noticed before the socket is used, so a null socket is enough here.
  CChunkStream wrongMode(nullptr, CChunkStream::MODE_WRITE);
  char b[4];
  EXPECT_EQ(wrongMode.Read(b, 4), 0);
  EXPECT_EQ(CChunkStream(nullptr, CChunkStream::MODE_READ).Write("x", 1), 0);
}

TEST(ChunkStream, RandomRoundTrip) {
  const unsigned seed = std::random_device{}();
  // Puts the seed into the failure message, so a failing run can be repeated with the same sizes.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string data = Pattern(300000 + rng() % 100000);
  std::vector<uint32_t> writes, reads;
  for (size_t at = 0; at < data.size();) {
    // Sizes from 0 to 69999 cover empty writes, gathered ones and writes that span several chunks;
    // the last is cut to what is left.
    const uint32_t n = std::min<uint32_t>(rng() % 70000, data.size() - at);
    writes.push_back(n);
    at += n;
  }
  // Never 0, because the loop below takes a result of 0 for the end of the data, and at most
  // 50000, the size of buf.
  for (int i = 0; i < 200; ++i) reads.push_back(1 + rng() % 50000);
  CNetPair pair;
  // Writer and reader run side by side, since up to 399999 bytes may not fit in the socket buffers
  // with nobody reading.
  std::thread writer([&] {
    CChunkStream out(&pair.far, CChunkStream::MODE_WRITE);
    size_t at = 0;
    for (uint32_t n : writes) {
      EXPECT_EQ(out.Write(data.data() + at, n), (int)n);
      at += n;
    }
    out.Close();
    // If the data ends exactly on a chunk boundary there is no "E" chunk, and this close is what
    // ends the reader's loop.
    pair.far.Close();
  });
  CChunkStream in(&pair.near, CChunkStream::MODE_READ);
  std::string got, buf(50000, '\0');
  for (size_t i = 0;; ++i) {
    const int n = in.Read(buf.data(), reads[i % reads.size()]);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(buf.data(), n);
  }
  writer.join();
  EXPECT_EQ(got, data);
}

TEST(SocketStream, ReadsAndWrites) {
  CNetPair pair;
  CSocketStream near(&pair.near);
  EXPECT_EQ(near.Write("hello", 5), 5);
  EXPECT_EQ(near.GetWriteCount(), 5u);
  char buf[8] = {};
  EXPECT_EQ(pair.far.ReceiveAll(buf, 5, 0), 5);
  EXPECT_STREQ(buf, "hello");
  pair.Write("xy");
  pair.far.Close();
  // A plain socket stream does one receive and returns what is there; it does not wait to fill all
  // 8 bytes.
  EXPECT_EQ(near.Read(buf, sizeof buf), 2);
  EXPECT_EQ(near.Read(buf, sizeof buf), 0);  // closed
  EXPECT_EQ(near.GetReadCount(), 2u);
  EXPECT_EQ(near.Write("z", 1), -1);  // the peer is gone
}

}  // namespace
