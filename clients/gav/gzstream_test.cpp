// The gzip stream against the gzip tool, and its refusals of damaged members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "clients/gav/gzstream.h"
#include "platform/testsupport.h"

namespace {

// An IDataStream over a text in memory; reads hand out at most `piece` bytes.
class CMemoryStream final : public IDataStream {
 public:
  explicit CMemoryStream(std::string bytes = std::string(), uint32_t piece = 1u << 30)
      : m_bytes(std::move(bytes)), m_piece(piece) {}
  int Read(void* buffer, uint32_t size) override {
    // At the end of the text this gives 0, which the reader takes as end of input. With a piece of
    // 5, 12 bytes arrive as 5, 5, 2 and then 0.
    const size_t n = std::min<size_t>({size, m_piece, m_bytes.size() - m_at});
    memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(const void* data, uint32_t size) override {
    // A negative m_failAfter means no limit. A write that would pass the limit is refused whole,
    // so m_bytes never holds part of one.
    if (m_failAfter >= 0 && static_cast<int64_t>(m_bytes.size() + size) > m_failAfter) return -1;
    m_bytes.append(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  std::string m_bytes;
  size_t m_at = 0;
  uint32_t m_piece;
  int64_t m_failAfter = -1;
};

std::string Compress(const std::string& data) {
  CMemoryStream out;
  GzStream* gz = GzStreamOpen(&out, GZ_WRITE);
  EXPECT_NE(gz, nullptr);
  // Several calls feed one member, so deflate state has to carry over between them. Empty data
  // skips the loop and leaves a member with no content.
  for (size_t at = 0; at < data.size(); at += 100000) {
    const uint32_t n = std::min<size_t>(100000, data.size() - at);
    EXPECT_EQ(GzStreamWrite(gz, data.data() + at, n), (int)n);
  }
  EXPECT_EQ(GzStreamClose(gz), 0);
  return out.m_bytes;
}

// The uncompressed bytes, or "<error>" when a read gave -1.
std::string Decompress(const std::string& bytes, uint32_t piece = 1u << 30) {
  CMemoryStream in(bytes, piece);
  GzStream* gz = GzStreamOpen(&in, GZ_READ);
  if (gz == nullptr) return "<open>";
  std::string out;
  char buf[7000];
  int n;
  while ((n = GzStreamRead(gz, buf, sizeof buf)) > 0) out.append(buf, n);
  GzStreamClose(gz);
  // The loop ends on 0 at the end of the data or on a negative result. Bytes decoded before a
  // failure are dropped, so damaged input cannot look like a shorter text.
  return n < 0 ? "<error>" : out;
}

std::string Text(size_t n) {
  std::string s;
  const std::string line = "\xD6\xD0\xCE\xC4 full-text line of the archive, repeated ";
  while (s.size() < n) s += line + std::to_string(s.size()) + "\n";
  s.resize(n);
  return s;
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class GzipTest : public qeltest::TempDirTest {
 protected:
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a shell command on the scratch folder; its exit code.
  int Run(const std::string& command) { return system(("cd '" + m_dir.string() + "' && " + command).c_str()); }
};

TEST_F(GzipTest, WriterHeaderAndTheGzipTool) {
  const std::string empty = Compress("");
  // Ten header bytes and eight trailer bytes are there even with no data.
  ASSERT_GE(empty.size(), 18u);
  EXPECT_EQ(empty.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10));
  const unsigned seed = std::random_device{}();
  // The seed differs from run to run, so a failure has to print it to be repeatable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string inputs[] = {"", "x", Text(10 << 20), Random(10 << 20, seed)};
  for (size_t i = 0; i < 4; ++i) {
    WriteFile("in.gz", Compress(inputs[i]));
    ASSERT_EQ(Run("gzip -dc in.gz > out"), 0) << i;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 10 MiB of data.
    EXPECT_TRUE(ReadFile("out") == inputs[i]) << i;
  }
}

TEST_F(GzipTest, ReaderTakesTheGzipToolsOutput) {
  const std::string a = Text(300000), b = Random(50000, 7);
  WriteFile("a.txt", a);
  WriteFile("b.bin", b);
  ASSERT_EQ(Run("gzip -c a.txt > a.gz && gzip -c b.bin > b.gz && cat a.gz b.gz > ab.gz"), 0);
  const std::string agz = ReadFile("a.gz");
  ASSERT_NE(agz[3] & 0x08, 0);  // the tool stores the file name
  EXPECT_TRUE(Decompress(agz) == a);
  EXPECT_TRUE(Decompress(agz, 5) == a);  // input in small pieces
  // Joined members form one valid gzip file, so the reader must go on past the first trailer and
  // restart its CRC and length.
  EXPECT_TRUE(Decompress(ReadFile("ab.gz")) == a + b);
  EXPECT_EQ(Decompress("plain text, no gzip"), "plain text, no gzip");
  // One byte is too short to be recognised as gzip, so even the first magic byte alone passes
  // through.
  EXPECT_EQ(Decompress("\x1F"), "\x1F");
  EXPECT_EQ(Decompress(""), "");
  EXPECT_EQ(Decompress(Compress("")), "");
}

TEST_F(GzipTest, ReaderRefusesDamagedMembers) {
  const std::string data = Text(100000);
  const std::string good = Compress(data);
  ASSERT_TRUE(Decompress(good) == data);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  std::string crc = good;
  // The trailer is the CRC and then the length, so size - 8 is the lowest CRC byte and size - 1
  // the highest length byte. The deflate data stays intact in both cases, so only the trailer
  // comparison can catch them.
  crc[good.size() - 8] ^= 1;
  std::string isize = good;
  isize[good.size() - 1] ^= 1;
  std::string method = good;
  method[2] = 7;
  std::string reserved = good;
  reserved[3] = 0x20;
  // The cuts and changes all leave the two magic bytes in place; without them the input would pass
  // through as plain data instead of giving an error.
  const std::pair<const char*, std::string> cases[] = {
      {"flipped byte", flipped},
      {"wrong crc", crc},
      {"wrong isize", isize},
      {"cut trailer", good.substr(0, good.size() - 3)},
      {"cut data", good.substr(0, good.size() / 2)},
      {"cut header", good.substr(0, 5)},
      {"bad method", method},
      {"reserved flag", reserved},
  };
  for (const auto& [what, bytes] : cases) EXPECT_EQ(Decompress(bytes), "<error>") << what;
}

TEST_F(GzipTest, WriterFailuresAndTheForwardingStream) {
  CMemoryStream refuses;
  refuses.m_failAfter = 0;
  EXPECT_EQ(GzStreamOpen(&refuses, GZ_WRITE), nullptr);  // the header is not taken
  EXPECT_EQ(GzStreamOpen(&refuses, 3), nullptr);

  CMemoryStream small;
  small.m_failAfter = 20000;
  GzStream* gz = GzStreamOpen(&small, GZ_WRITE);
  ASSERT_NE(gz, nullptr);
  const std::string noise = Random(200000, 3);
  // Random bytes hardly shrink. The header and the first full buffer make 10 + 16384 = 16394 bytes
  // and fit under 20000; the second buffer would reach 32778 and is refused.
  EXPECT_EQ(GzStreamWrite(gz, noise.data(), noise.size()), -1);
  // Closing is still needed after a failed write, since it frees the state.
  EXPECT_EQ(GzStreamClose(gz), -1);

  CMemoryStream out;
  GzStream* w = GzStreamOpen(&out, GZ_WRITE);
  CGzipStream writer(w);
  EXPECT_EQ(writer.Write("hello ", 6), 6);
  EXPECT_EQ(writer.Write("world", 5), 5);
  EXPECT_EQ(writer.GetWriteCount(), 11u);
  // Must come before out.m_bytes is read: the end of the deflate data and the trailer are written
  // only here. CGzipStream does not own w, so the test closes it.
  EXPECT_EQ(GzStreamClose(w), 0);
  CMemoryStream in(out.m_bytes);
  GzStream* r = GzStreamOpen(&in, GZ_READ);
  CGzipStream reader(r);
  char buf[32];
  // A read goes on until the request is filled or the data ends, so both writes come back in one
  // call.
  EXPECT_EQ(reader.Read(buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_EQ(reader.Read(buf, sizeof buf), 0);
  EXPECT_EQ(reader.GetReadCount(), 11u);
  EXPECT_EQ(GzStreamWrite(r, "x", 1), -2);  // not open for writing
  // Opening a writer appends a new header to out, which is harmless as in holds its own copy of
  // the bytes.
  EXPECT_EQ(GzStreamRead(w = GzStreamOpen(&out, GZ_WRITE), buf, 1), -2);
  EXPECT_EQ(CGzipStream(nullptr).Read(buf, 1), -1);
  GzStreamClose(w);
  EXPECT_EQ(GzStreamClose(r), 0);
}

}  // namespace
