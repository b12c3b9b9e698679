// The directory archive: golden bytes, round trips through chunks and gzip,
// hostile archives that must not reach outside the root, progress and cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "clients/gav/folderarchive.h"
#include "clients/gav/gvtypes.h"
#include "clients/gav/gzstream.h"
#include "clients/gav/netstreams.h"
#include "clients/net/netpair_test.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// An in-memory stream: Write appends to m_bytes, Read takes from m_at onward. At the end Read
// gives 0, which Deserialize accepts as a complete archive when it falls between records. The base
// counters are left alone.
class CBytesStream final : public IDataStream {
 public:
  explicit CBytesStream(std::string bytes = std::string()) : m_bytes(std::move(bytes)) {}
  int Read(void* buffer, uint32_t size) override {
    const size_t n = std::min<size_t>(size, m_bytes.size() - m_at);
    memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(const void* data, uint32_t size) override {
    m_bytes.append(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  std::string m_bytes;
  size_t m_at = 0;
};

// Records the last total and the number of reports. A cancel depends on m_last, so it can only
// begin after a report has reached m_cancelAt; 0 turns it off.
class CCountNotify : public IPLYNotify {
 public:
  void OnTotal(uint64_t) override {}
  void OnProgress(uint64_t done) override {
    m_last = done;
    ++m_calls;
    // Runs between two blocks of a transfer, which lets a test change the source file while it is
    // being read.
    if (m_onProgress) m_onProgress(done);
  }
  bool IsCancelled() override { return m_cancelAt != 0 && m_last >= m_cancelAt; }
  uint64_t m_last = 0;
  int m_calls = 0;
  uint64_t m_cancelAt = 0;
  std::function<void(uint64_t)> m_onProgress;
};

std::string BE(uint32_t v) { return Bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }
// The expected bytes are built apart from CFolder's own helpers. "d" gives 00 00 00 02, 00 00 00
// 01 and 64, nine bytes.
std::string DirRecord(const std::string& name) { return BE(2) + BE(name.size()) + name; }
// The announced length is separate from the data, and the time block may have any size, so broken
// records can be built too.
std::string FileRecord(const std::string& name, const std::string& times, uint64_t length, const std::string& data) {
  return BE(1) + BE(name.size()) + name + BE(times.size()) + times + BE(uint32_t(length >> 32)) + BE(uint32_t(length)) +
         data;
}
// The little-endian form of ATIME and then MTIME. All eight bytes differ, so a wrong byte order or
// swapped times would show.
const std::string TIMES = Bytes({0x44, 0x33, 0x22, 0x11, 0x04, 0x03, 0x02, 0x01});
const int32_t ATIME = 0x11223344, MTIME = 0x01020304;

class ArchiveTest : public qeltest::TempDirTest {
 protected:
  void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void SetTimes(const fs::path& p) {
    const struct timespec t[2] = {{ATIME, 0}, {MTIME, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }
  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Serialize(const fs::path& dir, IDataStream* out, IPLYNotify* notify = nullptr) {
    CFolder folder;
    // The trailing separators must be trimmed by SetPaths; left on the root, they would make
    // Serialize cut its names too far in.
    folder.SetPaths(dir.string() + "/", dir.string() + "\\");
    folder.SetNotify(notify);
    return folder.Serialize(out);
  }
  bool Deserialize(const std::string& archive, const fs::path& root, IDataStream* errors = nullptr,
                   IPLYNotify* notify = nullptr) {
    // A new stream for each call starts at offset 0, so one archive string can be unpacked
    // repeatedly.
    CBytesStream in(archive);
    CFolder folder;
    folder.SetPaths(root.string(), root.string());
    folder.SetErrorStream(errors);
    folder.SetNotify(notify);
    return folder.Deserialize(&in);
  }
};

TEST_F(ArchiveTest, GoldenArchive) {
  const fs::path src = m_dir / "src";
  WriteFile(src / "d/e", "");
  WriteFile(src / "f", "abc");
  SetTimes(src / "d/e");
  SetTimes(src / "f");
  CBytesStream out;
  ASSERT_TRUE(Serialize(src, &out));
  const std::string root = DirRecord(".");
  const std::string d = DirRecord("d") + FileRecord("d/e", TIMES, 0, "");
  const std::string f = FileRecord("f", TIMES, 3, "abc");
  // Entries come in the order the folder yields them.
  EXPECT_TRUE(out.m_bytes == root + d + f || out.m_bytes == root + f + d);
  // The head without name or data is 8 bytes for a folder and 28 for a file: 8 + 1 for "." and for
  // "d", 28 + 3 for "d/e", 28 + 1 + 3 for "f".
  EXPECT_EQ(out.m_bytes.size(), 9u + 9u + 31u + 32u);

  CBytesStream empty;
  fs::create_directories(m_dir / "empty");
  ASSERT_TRUE(Serialize(m_dir / "empty", &empty));
  EXPECT_EQ(empty.m_bytes, DirRecord("."));
}

TEST_F(ArchiveTest, DeserializeBuildsTheTree) {
  const fs::path root = m_dir / "dst";
  // The word 7 is an unknown type that must be skipped. "d\sub\g" has no record for its folder
  // "sub", so the file record has to make it, and its backslashes must split like "/".
  const std::string archive = DirRecord(".") + Bytes({0, 0, 0, 7}) + DirRecord("d") + FileRecord("d/e", TIMES, 0, "") +
                              FileRecord("d\\sub\\g", TIMES, 3, "xyz") + DirRecord(".");
  ASSERT_TRUE(Deserialize(archive, root));
  struct stat st;  // before any read moves the access time
  ASSERT_EQ(stat((root / "d/e").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, ATIME);
  EXPECT_EQ(st.st_mtime, MTIME);
  EXPECT_EQ(ReadFile(root / "d/e"), "");
  EXPECT_EQ(ReadFile(root / "d/sub/g"), "xyz");
  // Passes because an existing folder is accepted and an existing file is emptied before it is
  // written.
  ASSERT_TRUE(Deserialize(archive, root));  // again over what exists
  EXPECT_EQ(ReadFile(root / "d/sub/g"), "xyz");
}

TEST_F(ArchiveTest, RoundTripThroughChunksAndGzip) {
  const fs::path src = m_dir / "src";
  // Bytes above 0x7F must come through unchanged, as the archive stores names as raw bytes.
  const std::string gbkName = "\xD6\xD0\xCE\xC4.txt";
  // 32 blocks of 32768 and one byte more, so the last block holds a single byte. The pattern
  // repeats every 253 bytes, which does not divide the block size, so lost or swapped blocks
  // change the content.
  std::string big(1048577, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  WriteFile(src / "zero", "");
  WriteFile(src / "sub" / gbkName, std::string(32768, 'q'));
  WriteFile(src / "sub/deep/big", big);
  for (const char* rel : {"zero", "sub/deep/big"}) SetTimes(src / rel);
  SetTimes(src / "sub" / gbkName);
  CNetPair pair;
  CCountNotify sent;
  bool serialized = false;
  std::thread writer([&] {
    CChunkStream chunks(&pair.far, CChunkStream::MODE_WRITE);
    GzStream* gz = GzStreamOpen(&chunks, GZ_WRITE);
    CGzipStream zipped(gz);
    serialized = Serialize(src, &zipped, &sent);
    // Closed from the outer layer inward, so what gzip still holds can pass through the chunks
    // before their end is written and the connection closes.
    GzStreamClose(gz);
    chunks.Close();
    pair.far.Close();
  });
  CChunkStream chunks(&pair.near, CChunkStream::MODE_READ);
  GzStream* gz = GzStreamOpen(&chunks, GZ_READ);
  CGzipStream zipped(gz);
  CFolder folder;
  const fs::path dst = m_dir / "dst";
  folder.SetPaths(dst.string(), dst.string());
  CCountNotify received;
  folder.SetNotify(&received);
  EXPECT_TRUE(folder.Deserialize(&zipped));
  GzStreamClose(gz);
  // serialized and sent belong to the writer thread until this join; they may be read only after
  // it.
  writer.join();
  EXPECT_TRUE(serialized);
  // The empty file is reported as well but adds 0 bytes, so only the other two make up the total.
  const uint64_t total = 32768 + 1048577;
  EXPECT_EQ(sent.m_last, total);  // progress counts across all files of the tree
  EXPECT_EQ(received.m_last, total);
  EXPECT_EQ(folder.BytesDone(), total);
  for (const fs::path& rel : {fs::path("zero"), fs::path("sub/deep/big"), fs::path("sub") / gbkName}) {
    struct stat st;
    ASSERT_EQ(stat((dst / rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, ATIME);
    EXPECT_EQ(st.st_mtime, MTIME);
  }
  EXPECT_EQ(ReadFile(dst / "zero"), "");
  EXPECT_EQ(ReadFile(dst / "sub" / gbkName), std::string(32768, 'q'));
  EXPECT_TRUE(ReadFile(dst / "sub/deep/big") == big);
}

TEST_F(ArchiveTest, HostileArchivesStayInsideTheRoot) {
  const fs::path top = m_dir / "top";
  const fs::path root = top / "root";
  const fs::path outside = m_dir / "outside";
  // Covers the rules of SplitName: "..", an empty part at the start or in the middle, ".", a
  // colon, a NUL and an empty name, with both separators. The explicit length 3 keeps the NUL
  // inside the string.
  const std::string bad[] = {"../x", "a/../../x", "/abs", "c:/x", "\\\\srv\\s\\x", "a\\..\\..\\x",
                             std::string("a\0b", 3), "", "a//b", "./x"};
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& name : bad) {
    cases.push_back({"file " + name, FileRecord(name, TIMES, 1, "z")});
    cases.push_back({"dir " + name, DirRecord(name)});
  }
  // "evil" is the link to the outside folder made in the loop below. The first two cases need it
  // as a folder on the way, the third as the file itself.
  cases.push_back({"via link file", FileRecord("evil/x", TIMES, 1, "z")});
  cases.push_back({"via link dir", DirRecord("evil/y")});
  cases.push_back({"onto link", FileRecord("evil", TIMES, 1, "z")});
  // 40000 is over the limit of 32768 and is refused from the length alone, although all the name's
  // bytes are present.
  cases.push_back({"name of 40000", BE(1) + BE(40000) + std::string(40000, 'n')});
  // One time block is too short for two times, the next too long for the buffer.
  cases.push_back({"time block of 4", BE(1) + BE(1) + "t" + BE(4) + "abcd" + BE(0) + BE(0)});
  cases.push_back({"time block of 100000", BE(1) + BE(1) + "t" + BE(100000) + std::string(100000, 't')});
  // Announces 100 bytes and delivers 9, so the stream ends inside the data.
  cases.push_back({"data past the end", FileRecord("short", TIMES, 100, "only this")});
  // A valid record followed by half a type word: the end counts as clean only at a record
  // boundary.
  cases.push_back({"cut type", DirRecord(".") + Bytes({0, 0})});
  cases.push_back({"cut name", BE(2) + BE(10) + "abc"});
  cases.push_back({"cut length", BE(1) + BE(1) + "t" + BE(8) + TIMES + BE(0)});
  for (const auto& [what, archive] : cases) {
    SCOPED_TRACE(what);
    // Rebuilt for each case, because a refused archive may already have created files, as "short"
    // does.
    fs::remove_all(top);
    fs::remove_all(outside);
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "evil");
    EXPECT_FALSE(Deserialize(archive, root));
    EXPECT_TRUE(fs::is_empty(outside));
    // "../x" would land beside root in top, so anything there except root is an escape.
    size_t above = 0;
    for (auto& e : fs::directory_iterator(top)) above += e.path().filename() != "root";
    EXPECT_EQ(above, 0u);
    EXPECT_FALSE(fs::exists(m_dir / "x"));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

TEST_F(ArchiveTest, MessagesGoToTheErrorStream) {
  CBytesStream errors;
  const fs::path root = m_dir / "r";
  // The message shows the name as it stood in the archive, joined to the root, hence the "/../x"
  // below.
  EXPECT_FALSE(Deserialize(DirRecord("../x"), root, &errors));
  // "创建目录失败: <path>; function: CFolder::Deserialize\n" in GBK.
  EXPECT_EQ(errors.m_bytes, "\xB4\xB4\xBD\xA8\xC4\xBF\xC2\xBC\xCA\xA7\xB0\xDC: " + root.string() +
                                "/../x; function: CFolder::Deserialize\n");
  errors.m_bytes.clear();
  EXPECT_FALSE(Deserialize(FileRecord("f", TIMES, 10, "abc"), root, &errors));
  EXPECT_EQ(errors.m_bytes, "\xB4\xD3pStream\xB6\xC1\xCA\xFD\xBE\xDD\xCA\xB1\xB7\xA2\xC9\xFA\xB4\xED\xCE\xF3: "
                            "function: CFolder::Deserialize\n");
}

TEST_F(ArchiveTest, CancelAndShrinkingFiles) {
  const fs::path src = m_dir / "src";
  WriteFile(src / "big", std::string(100000, 'b'));
  CCountNotify cancel;
  // The first block already reports 32768 bytes, past 1, so the run stops after one call.
  cancel.m_cancelAt = 1;
  CBytesStream out;
  EXPECT_FALSE(Serialize(src, &out, &cancel));
  EXPECT_EQ(cancel.m_calls, 1);

  CBytesStream whole;
  ASSERT_TRUE(Serialize(src, &whole));
  CCountNotify stop;
  // The first report, 32768, is below 40000; the second, 65536, is not, which gives two calls.
  stop.m_cancelAt = 40000;
  EXPECT_FALSE(Deserialize(whole.m_bytes, m_dir / "dst", nullptr, &stop));
  EXPECT_EQ(stop.m_calls, 2);

  // The file shrinks after the walk has taken its length.
  CCountNotify shrink;
  // Fires after the first 32768 bytes are read. Only 7232 of the 40000 remain, so the second block
  // comes up short and the run fails.
  shrink.m_onProgress = [&](uint64_t) { fs::resize_file(src / "big", 40000); };
  CBytesStream cut;
  EXPECT_FALSE(Serialize(src, &cut, &shrink));
  // A file that grew is cut at its announced length.
  WriteFile(src / "big", std::string(100000, 'b'));
  CCountNotify grow;
  // Each of the four blocks adds 4 bytes, so the source ends at 100016 while the record still
  // announces and carries 100000.
  grow.m_onProgress = [&](uint64_t) { std::ofstream(src / "big", std::ios::app) << "more"; };
  CBytesStream grown;
  ASSERT_TRUE(Serialize(src, &grown, &grow));
  ASSERT_TRUE(Deserialize(grown.m_bytes, m_dir / "g"));
  EXPECT_EQ(fs::file_size(m_dir / "g/big"), 100000u);
}

}  // namespace
