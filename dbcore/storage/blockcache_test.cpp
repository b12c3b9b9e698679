// The block cache seen from outside: which opens cache, a second handle in
// this process or in another under each share mode (refused, or reading
// what the first wrote, and no write lost), and memory shortage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/blockcache.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

std::string Text(CRecBase& record, WORD order) {
  CRDFieldContent* v = record.FieldValueByOrder(order)->GetFirstValue();
  return v && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// Bodies of one length, so that a modify rewrites the record in place.
std::string Body(DWORD no, int version) { return "body " + std::to_string(no) + " v" + std::to_string(version) + "...."; }

bool MakeBase(const std::string& path, DWORD records) {
  CQBase base;
  if (base.Create(path.c_str(), 0, nullptr) != DBERROR_NULL) return false;
  base.AddField("body", 'C', 40, 0, 1);
  if (base.Save(0, nullptr) != DBERROR_NULL) return false;
  CRecBase record;
  base.InitRecord(record);
  for (DWORD no = 1; no <= records; ++no) {
    const std::string body = Body(no, 0);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(body.c_str()), DWORD(body.size()));
    if (base.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) return false;
  }
  return base.Close(0) == DBERROR_NULL;
}

DBERROR SetBody(CQBase& base, DWORD no, int version) {
  CRecBase record;
  DBERROR r = base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN);
  if (r != DBERROR_NULL) return r;
  const std::string body = Body(no, version);
  record.ModifyFieldStringByOrder(1, const_cast<char*>(body.c_str()), DWORD(body.size()));
  return base.ModifyRecordByNo(no, 0, &record, REC_FLAG_FLUSH);
}

std::string BodyOf(CQBase& base, DWORD no) {
  CRecBase record;
  if (base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN) != DBERROR_NULL) return "(unreadable)";
  return Text(record, 1);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BlockCacheTest : public qeltest::TempDirTest {
 protected:
  void TearDown() override {
    CBlockFile::SetCachePages(savedPages);
    CBlockCache::FailAllocationsAfter(-1);
    qeltest::TempDirTest::TearDown();
  }
  DWORD savedPages = CBlockFile::GetCachePages();
};

TEST_F(BlockCacheTest, OnlyOpensThatKeepWritersOutCache) {
  const std::string path = Path("f.bin");
  struct CCase {
    UINT mode;
    BOOL cached;
  };
  const CCase cases[] = {{CFile::modeReadWrite | CFile::modeCreate, FALSE},
                         {CFile::modeReadWrite | CFile::modeCreate | CFile::shareDenyNone, FALSE},
                         {CFile::modeReadWrite | CFile::modeCreate | CFile::shareExclusive, TRUE},
                         {CFile::modeReadWrite | CFile::modeCreate | CFile::shareDenyWrite, TRUE},
                         {CFile::modeReadWrite | CFile::modeCreate | CFile::shareDenyRead, TRUE},
                         {CFile::modeRead | CFile::shareDenyWrite, TRUE},
                         {CFile::modeRead | CFile::shareDenyNone, FALSE}};
  for (const CCase& c : cases) {
    CBlockFile file;
    ASSERT_TRUE(file.Open(path.c_str(), c.mode)) << c.mode;
    EXPECT_EQ(file.IsCached(), c.cached) << c.mode;
  }
  CBlockFile::SetCachePages(0);
  CBlockFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeReadWrite | CFile::shareExclusive));
  EXPECT_FALSE(file.IsCached());
}

// Writes are held until a write-back; positions and lengths are the file's
// as direct writes would have made them; Abort still writes back.
TEST_F(BlockCacheTest, ChangesReachTheFileAtWriteBackAndClose) {
  const std::string path = Path("f.bin");
  CBlockFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  const std::string text(5000, 'x');
  file.WriteAt(10000, text.data(), UINT(text.size()));
  EXPECT_EQ(file.GetLength(), 15000u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  char back[3] = {};
  EXPECT_EQ(file.ReadAt(14998, back, 3), 2u);
  EXPECT_EQ(file.ReadAt(0, back, 1), 1u);
  EXPECT_EQ(back[0], 0);
  file.Seek(0, CFile::end);
  file.Write("end", 3);
  EXPECT_EQ(file.GetPosition(), 15003u);
  file.WriteBack();
  std::string bytes = FileBytes(path);
  ASSERT_EQ(bytes.size(), 15003u);
  EXPECT_EQ(bytes.substr(10000, 5000), text);
  EXPECT_EQ(bytes.substr(0, 10000), std::string(10000, '\0'));
  file.WriteAt(0, "abc", 3);
  file.Abort();
  EXPECT_EQ(FileBytes(path).substr(0, 3), "abc");
}

// Bytes seen in place agree with reads (kept or read once) and with a
// model of the file, over a cache of a few pages (misses, evictions,
// changed pages not yet written back, pages let go); only a range across
// pages or past the end is refused.
TEST_F(BlockCacheTest, PeekedBytesAreTheFilesBytes) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  CBlockFile::SetCachePages(3);
  const std::string path = Path("f.bin");
  CBlockFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  ASSERT_TRUE(file.IsCached());
  std::string model;
  for (int round = 0; round < 5000; ++round) {
    if (round % 10 == 0) {
      const std::string bytes(1 + random() % 3000, char('a' + random() % 26));
      const ULONGLONG at = random() % (model.size() + 2000);
      file.WriteAt(at, bytes.data(), UINT(bytes.size()));
      if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
      model.replace(at, bytes.size(), bytes);
      if (random() % 4 == 0) file.WriteBack();
      continue;
    }
    const ULONGLONG at = random() % (model.size() + 100);
    const UINT count = 1 + random() % 600;
    const BYTE* seen = file.PeekAt(at, count, random() % 2 ? 1024 : 0);
    const bool inside = at + count <= model.size();
    const bool onePage = (at >> CBlockCache::PAGE_SHIFT) == ((at + count - 1) >> CBlockCache::PAGE_SHIFT);
    ASSERT_EQ(seen != nullptr, inside && onePage) << at << " " << count;
    if (seen) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(seen), count), model.substr(at, count)) << at;
    }
    // Reads read once cover several pages, some cached, some changed.
    const bool once = random() % 2;
    std::string read(once ? count * 20 : count, '?');
    const UINT got = once ? file.ReadOnce(at, read.data(), UINT(read.size())) : file.ReadAt(at, read.data(), count);
    ASSERT_EQ(read.substr(0, got), at < model.size() ? model.substr(at, read.size()) : std::string()) << at;
    // Pages let go (changed ones stay) or kept.
    if (random() % 8 == 0) file.ForgetPast(random() % (model.size() + 100), random() % 9000);
    if (random() % 8 == 0) file.KeepAt(random() % (model.size() + 100));
  }
  file.Close();
  EXPECT_EQ(FileBytes(path), model);
}

// The guard stands in the file while a write-back runs and is put back
// after it: a write-back of a changed page other than the guard's shows
// the poison to a reader that looks during it; here we see its end state.
TEST_F(BlockCacheTest, GuardIsPutBackAfterAWriteBack) {
  const std::string path = Path("f.bin");
  CBlockFile file;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
  file.WriteAt(0, "HEAD", 4);
  file.WriteBack();
  const BYTE poison[4] = {'B', 'A', 'D', '!'};
  file.SetWriteGuard(0, poison, 4);
  file.WriteAt(9000, "data", 4);  // the guard's page itself unchanged
  file.WriteBack();
  std::string bytes = FileBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "HEAD");
  EXPECT_EQ(bytes.substr(9000, 4), "data");
  file.WriteAt(0, "NEW!", 4);
  file.WriteAt(9000, "more", 4);
  file.Close();
  bytes = FileBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "NEW!");
  EXPECT_EQ(bytes.substr(9000, 4), "more");
}

// Memory shortage: pages that cannot be had are read and written directly,
// nothing is lost and the bytes are those of an uncached run.
TEST_F(BlockCacheTest, MemoryShortageLosesNoWrite) {
  auto run = [&](const std::string& name, DWORD pages, long allocations) {
    CBlockFile::SetCachePages(pages);
    // One file name in folders of their own: the environment holds it.
    std::filesystem::create_directory(Path(name));
    const std::string path = Path(name) + "/base.QEF";
    EXPECT_TRUE(MakeBase(path, 0));
    CBlockCache::FailAllocationsAfter(allocations);
    {
      CQBase base;
      EXPECT_EQ(base.Open(path.c_str(), DB_OPEN_DENYALL, nullptr, nullptr), DBERROR_NULL) << base.GetError();
      CRecBase record;
      base.InitRecord(record);
      for (DWORD no = 1; no <= 300; ++no) {
        const std::string body = Body(no, 0);
        record.ModifyFieldStringByOrder(1, const_cast<char*>(body.c_str()), DWORD(body.size()));
        EXPECT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << name << ": " << base.GetError();
      }
      for (DWORD no = 1; no <= 300; no += 7) EXPECT_EQ(SetBody(base, no, 1), DBERROR_NULL);
      EXPECT_EQ(base.Close(0), DBERROR_NULL);
    }
    CBlockCache::FailAllocationsAfter(-1);
    return FileBytes(path);
  };
  const std::string plain = run("plain", 0, -1);
  EXPECT_TRUE(run("none", 64, 2) == plain);   // the cache's own tables only
  EXPECT_TRUE(run("few", 64, 5) == plain);    // a few pages
  EXPECT_TRUE(run("zero", 64, 0) == plain);   // not even the cache
}

// Whole-file steps of a cached base (Pack, SaveAs) see every change made
// before them, cached or not yet written back.
TEST_F(BlockCacheTest, PackAndSaveAsOfACachedBaseKeepEveryChange) {
  const std::string path = Path("pack.QEF"), copy = Path("copy.QEF");
  ASSERT_TRUE(MakeBase(path, 30));
  std::vector<std::string> expected;  // bodies by position
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_DENYALL, nullptr, nullptr), DBERROR_NULL);
    ASSERT_TRUE(base.GetInfoFile()->IsCached());
    for (DWORD no = 1; no <= 30; no += 3) ASSERT_EQ(base.DeleteRecordByNo(no, 0, nullptr), DBERROR_NULL);
    for (DWORD no = 2; no <= 30; no += 3) ASSERT_EQ(SetBody(base, no, 1), DBERROR_NULL);
    for (DWORD no = 1; no <= 30; ++no)
      if (no % 3 != 1) expected.push_back(Body(no, no % 3 == 2 ? 1 : 0));
    ASSERT_EQ(base.Pack(0, nullptr), DBERROR_NULL) << base.GetError();
    // A change after the pack, by position.
    CRecBase record;
    ASSERT_EQ(base.LoadRecByOrderTo(3, &record, REC_FLAG_READBIN), DBERROR_NULL);
    const std::string body = "changed after the pack";
    record.ModifyFieldStringByOrder(1, const_cast<char*>(body.c_str()), DWORD(body.size()));
    ASSERT_EQ(base.ModifyRecordByOrder(3, &record, 0), DBERROR_NULL) << base.GetError();
    expected[2] = body;
    ASSERT_EQ(base.SaveAs(copy.c_str()), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  for (const std::string& file : {path, copy}) {
    SCOPED_TRACE(file);
    CQBase base;
    ASSERT_EQ(base.Open(file.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.GetTotalRec(), expected.size());
    CRecBase record;
    for (DWORD p = 1; p <= expected.size(); ++p) {
      ASSERT_EQ(base.LoadRecByOrderTo(p, &record, REC_FLAG_READBIN), DBERROR_NULL) << p;
      EXPECT_EQ(Text(record, 1), expected[p - 1]) << p;
    }
  }
}

// A second handle on the base, in this process or in a child, under each
// share mode of both opens: refused where the first keeps it out, else it
// reads what the first wrote and the first reads what it wrote.
TEST_F(BlockCacheTest, SecondHandleUnderEachShareMode) {
  struct CCase {
    const char* name;
    DWORD mode;           // of both handles
    DWORD secondExtra;    // DB_OPEN_READONLY for a reading second handle
    bool otherProcess;
    bool refused;
  };
  const CCase cases[] = {
      {"exclusive, writer, this process", DB_OPEN_DENYALL, 0, false, true},
      {"exclusive, reader, this process", DB_OPEN_DENYALL, DB_OPEN_READONLY, false, true},
      {"exclusive, writer, other process", DB_OPEN_DENYALL, 0, true, true},
      {"exclusive, reader, other process", DB_OPEN_DENYALL, DB_OPEN_READONLY, true, true},
      {"deny write, writer, this process", DB_OPEN_DENYWRITE, 0, false, true},
      {"deny write, reader, this process", DB_OPEN_DENYWRITE, DB_OPEN_READONLY, false, true},
      {"deny write, writer, other process", DB_OPEN_DENYWRITE, 0, true, true},
      {"deny write, reader, other process", DB_OPEN_DENYWRITE, DB_OPEN_READONLY, true, true},
      {"deny read, writer, this process", DB_OPEN_DENYREAD, 0, false, true},
      {"deny read, reader, other process", DB_OPEN_DENYREAD, DB_OPEN_READONLY, true, true},
      {"shared, writer, this process", 0, 0, false, false},
      {"shared, reader, this process", 0, DB_OPEN_READONLY, false, false},
      {"shared, writer, other process", 0, 0, true, false},
      {"shared, reader, other process", 0, DB_OPEN_READONLY, true, false},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("share.QEF");
    std::filesystem::remove(path);
    ASSERT_TRUE(MakeBase(path, 5));
    const bool writes = !(c.secondExtra & DB_OPEN_READONLY);
    // The second handle's part: 0 done, 10 refused, others a failed step.
    auto second = [&]() -> int {
      CQBase other;
      if (other.Open(path.c_str(), c.mode | c.secondExtra, nullptr, nullptr) != DBERROR_NULL) return 10;
      if (BodyOf(other, 1) != Body(1, 1)) return 1;  // the first's flushed modify
      if (writes && SetBody(other, 2, 1) != DBERROR_NULL) return 2;
      if (other.Close(0) != DBERROR_NULL) return 3;
      return 0;
    };
    CQBase first;
    ASSERT_EQ(first.Open(path.c_str(), c.mode, nullptr, nullptr), DBERROR_NULL) << first.GetError();
    ASSERT_EQ(SetBody(first, 1, 1), DBERROR_NULL);
    int result;
    if (c.otherProcess) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) _exit(second());
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      result = WEXITSTATUS(status);
    } else {
      result = second();
    }
    EXPECT_EQ(result, c.refused ? 10 : 0);
    if (!c.refused && writes) EXPECT_EQ(BodyOf(first, 2), Body(2, 1));  // no stale read of the other's write
    ASSERT_EQ(SetBody(first, 3, 1), DBERROR_NULL);
    ASSERT_EQ(first.Close(0), DBERROR_NULL);
    // Nothing lost: every write of both handles is in the file.
    CQBase check;
    ASSERT_EQ(check.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << check.GetError();
    EXPECT_EQ(BodyOf(check, 1), Body(1, 1));
    EXPECT_EQ(BodyOf(check, 2), Body(2, !c.refused && writes ? 1 : 0));
    EXPECT_EQ(BodyOf(check, 3), Body(3, 1));
    EXPECT_EQ(check.GetTotalRec(), 5u);
  }
}

}  // namespace
