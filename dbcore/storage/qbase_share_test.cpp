// Two handles of one native base, in one process and in two: under every
// share mode that lets both be open, adds, modifies that grow, shrink and
// move a record, and deletes through either handle, each followed by reads
// through the other, agree with a model (no stale read, no lost write, no
// error); every pair of share modes, in one process and in two, lets the
// second open in or refuses it as the modes say; opens beside a writer in
// another process read no change half made; threads with handles of their
// own change one base at the same moment.
//
// QEL_SHARE_SEED replays a run (the seed is printed).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/recordtest_util.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

unsigned Seed() {
  const char* text = getenv("QEL_SHARE_SEED");
  return text ? unsigned(strtoul(text, nullptr, 10)) : std::random_device{}();
}

// The body of a record at a version: lengths jump between a few bytes and
// some 1,800, so that a modify grows in place, shrinks in place or moves.
std::string Body(DWORD no, DWORD version) {
  const size_t length = (no * 37 + version * 211) % 1800 + 1;
  return std::to_string(no) + "." + std::to_string(version) + ":" + std::string(length, char('a' + version % 26));
}

std::string Text(CRecBase& record, WORD order) {
  CRDField* holder = record.FieldValueByOrder(order);
  CRDFieldContent* v = holder ? holder->GetFirstValue() : nullptr;
  return v && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// A text index inside the base file and an integer index in a file of its
// own, so that both the base file's trees and a side file's change.
void CreateBase(const std::string& path) {
  CQBase base;
  ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
  qeltest::AddBookField(base, "name", 'C', 12, FIELD_FLAG_INDEX, INDEXKIND_INTERN);
  qeltest::AddBookField(base, "body", 'C', 0, 0, 0);
  qeltest::AddBookField(base, "version", 'I', 10, FIELD_FLAG_INDEX, INDEXKIND_EXTERN);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
}

// One step of a run: which handle writes, and what.
enum { OP_ADD, OP_MODIFY, OP_DELETE };
struct Step {
  int handle;  // 0 or 1
  int kind;
  DWORD no;    // the record modified or deleted (adds: the number expected)
  DWORD version;
};

// The steps of a run and the model after each: every handle that writes
// may take any step; a handle that only reads takes none.
std::vector<Step> Steps(unsigned seed, int count, bool secondWrites) {
  std::mt19937 random(seed);
  std::map<DWORD, DWORD> live;
  DWORD next = 1;
  std::vector<Step> out;
  for (int i = 0; i < count; ++i) {
    Step s{secondWrites ? int(random() % 2) : 0, OP_MODIFY, 0, DWORD(i + 1)};
    const unsigned roll = random() % 100;
    if (live.size() < 4 || roll < 25) {
      s.kind = OP_ADD;
      s.no = next++;
    } else {
      auto at = live.begin();
      std::advance(at, random() % live.size());
      s.no = at->first;
      s.kind = roll < 40 ? OP_DELETE : OP_MODIFY;
    }
    if (s.kind == OP_DELETE)
      live.erase(s.no);
    else
      live[s.no] = s.version;
    out.push_back(s);
  }
  return out;
}

// Carries out one step through `base`; a text when it went wrong.
std::string Apply(CQBase& base, const Step& s) {
  CRecBase record;
  DBERROR r;
  if (s.kind == OP_DELETE) {
    r = base.DeleteRecordByNo(s.no, 0, nullptr);
  } else {
    if (s.kind == OP_MODIFY) {
      r = base.LoadRecByNoTo(s.no, &record, REC_FLAG_READBIN);
      if (r != DBERROR_NULL) return "load before modify of " + std::to_string(s.no) + ": " + std::to_string(r);
    } else {
      base.InitRecord(record);
    }
    const std::string name = "n" + std::to_string(s.no), body = Body(s.no, s.version),
                      version = std::to_string(s.version);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
    record.ModifyFieldStringByOrder(3, const_cast<char*>(version.c_str()), DWORD(version.size()));
    r = s.kind == OP_ADD ? base.AddRecordByOrder(0, &record, 0) : base.ModifyRecordByNo(s.no, 0, &record, 0);
    if (r == DBERROR_NULL && s.kind == OP_ADD && record.GetNo() != s.no)
      return "add got number " + std::to_string(record.GetNo()) + ", not " + std::to_string(s.no);
  }
  if (r != DBERROR_NULL)
    return "step " + std::to_string(s.version) + " (kind " + std::to_string(s.kind) + ", record " +
           std::to_string(s.no) + "): " + std::to_string(r) + " " + base.GetError();
  return "";
}

// Reads through `base` what the model says: the record the step touched,
// the total and, every `fullEvery` steps, every record. A text when a read
// differs.
std::string Check(CQBase& base, const std::map<DWORD, DWORD>& live, const Step& s, bool full) {
  if (base.GetTotalRec() != live.size())
    return "total " + std::to_string(base.GetTotalRec()) + ", model " + std::to_string(live.size());
  auto one = [&](DWORD no) -> std::string {
    CRecBase record;
    const DBERROR r = base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN);
    auto at = live.find(no);
    if (at == live.end()) return r == DBERROR_RECNOTEXIST ? "" : "deleted record " + std::to_string(no) + " read";
    if (r != DBERROR_NULL) return "record " + std::to_string(no) + ": " + std::to_string(r) + " " + base.GetError();
    if (Text(record, 2) != Body(no, at->second) || Text(record, 3) != std::to_string(at->second))
      return "record " + std::to_string(no) + " stale: version " + Text(record, 3) + ", model " +
             std::to_string(at->second);
    return "";
  };
  std::string out = one(s.no);
  if (out.empty() && full)
    for (const auto& entry : live)
      if (!(out = one(entry.first)).empty()) break;
  if (out.empty() && full) {
    // In the order users see: every position holds a live record.
    CRecBase record;
    for (DWORD position = 1; position <= live.size() && out.empty(); ++position) {
      if (base.LoadRecByOrderTo(position, &record, REC_FLAG_READBIN) != DBERROR_NULL || !live.count(record.GetNo()))
        out = "position " + std::to_string(position) + " reads no live record";
    }
  }
  return out;
}

// Every record, and each field index's count, as a fresh exclusive open sees them.
void ExpectStored(const std::string& path, const std::map<DWORD, DWORD>& live) {
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_DENYALL, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  Step none{0, OP_MODIFY, live.empty() ? 1 : live.begin()->first, 0};
  EXPECT_EQ(Check(base, live, none, true), "");
  for (WORD no = 1; no <= 3; no += 2) {
    CFieldBase* field = base.GetFieldByNo(no);
    ASSERT_TRUE(field && field->m_pIndex) << no;
    EXPECT_EQ(field->m_pIndex->GetTotal(), live.size()) << "index of field " << no;
  }
  EXPECT_EQ(base.Close(0), DBERROR_NULL);
}

// The share modes two handles can hold together: the first handle always
// writes; the second writes too, or only reads.
struct ShareCase {
  const char* name;
  DWORD first, second;
  bool secondWrites;
};
const ShareCase kShareCases[] = {
    {"both deny none", 0, 0, true},
    {"deny none, second read-only", 0, DB_OPEN_READONLY, false},
    {"deny none, text buffer flag", DB_OPEN_TEXTINDEX_USEBUF, DB_OPEN_OPENALLINDEX, true},
};

class BaseShareTest : public qeltest::TempDirTest, public ::testing::WithParamInterface<ShareCase> {};

const int STEPS = 300;

TEST_P(BaseShareTest, TwoHandlesInOneProcessAgreeWithTheModel) {
  const ShareCase c = GetParam();
  const unsigned seed = Seed();
  printf("share test seed %u (QEL_SHARE_SEED replays it)\n", seed);
  const std::string path = Path("shared.QEF");
  CreateBase(path);
  CQBase handles[2];
  ASSERT_EQ(handles[0].Open(path.c_str(), c.first, nullptr, nullptr), DBERROR_NULL);
  ASSERT_EQ(handles[1].Open(path.c_str(), c.second, nullptr, nullptr), DBERROR_NULL);
  std::map<DWORD, DWORD> live;
  int i = 0;
  for (const Step& s : Steps(seed, STEPS, c.secondWrites)) {
    ++i;
    ASSERT_EQ(Apply(handles[s.handle], s), "") << c.name;
    if (s.kind == OP_DELETE)
      live.erase(s.no);
    else
      live[s.no] = s.version;
    ASSERT_EQ(Check(handles[1 - s.handle], live, s, i % 25 == 0), "") << c.name << ", after step " << i;
    ASSERT_EQ(Check(handles[s.handle], live, s, false), "") << c.name << ", writer after step " << i;
  }
  EXPECT_EQ(handles[0].Close(0), DBERROR_NULL);
  EXPECT_EQ(handles[1].Close(0), DBERROR_NULL);
  ExpectStored(path, live);
}

// The same steps, the second handle in a child process; the two take turns
// through a pipe each way, and each checks the other's step.
TEST_P(BaseShareTest, HandlesInTwoProcessesAgreeWithTheModel) {
  const ShareCase c = GetParam();
  const unsigned seed = Seed();
  printf("share test seed %u (QEL_SHARE_SEED replays it)\n", seed);
  const std::string path = Path("shared.QEF");
  CreateBase(path);
  const std::vector<Step> steps = Steps(seed, STEPS, c.secondWrites);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  auto run = [&](int me, int in, int out) -> std::string {
    CQBase base;
    if (base.Open(path.c_str(), me == 0 ? c.first : c.second, nullptr, nullptr) != DBERROR_NULL)
      return std::string("open: ") + base.GetError();
    const int total = int(steps.size());
    auto send = [&](int next) { return write(out, &next, sizeof next) == sizeof next; };
    auto receive = [&]() {
      int next = -1;
      return read(in, &next, sizeof next) == sizeof next ? next : -1;
    };
    // The turn passes after every step: its holder checks the step before
    // (the other's, or its own), takes the next one when it is its own, and
    // hands over the index of the step after. -1: the sender failed.
    int i = me == 0 ? 0 : receive();
    bool last = i == total;
    std::string failure;
    while (i >= 0) {
      std::map<DWORD, DWORD> live;
      for (int k = 0; k < i; ++k) {
        if (steps[k].kind == OP_DELETE)
          live.erase(steps[k].no);
        else
          live[steps[k].no] = steps[k].version;
      }
      if (i > 0) failure = Check(base, live, steps[i - 1], i % 25 == 0 || i == total);
      if (failure.empty() && i < total && steps[i].handle == me) {
        failure = Apply(base, steps[i]);
        ++i;
      }
      if (!failure.empty()) {
        send(-1);
        break;
      }
      if (!send(i)) return "cannot hand over";
      if (last) break;
      const int next = receive();
      if (next == total && i == total) break;  // the other checked the end
      i = next;
      last = i == total;
    }
    if (base.Close(0) != DBERROR_NULL && failure.empty()) failure = "close";
    return failure;
  };
  // Every step's writer is given by the steps; a read-only second handle
  // takes none and only checks.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toChild[1]);
    close(toParent[0]);
    const std::string failure = run(1, toChild[0], toParent[1]);
    if (!failure.empty()) fprintf(stderr, "child: %s\n", failure.c_str());
    _exit(failure.empty() ? 0 : 1);
  }
  close(toChild[0]);
  close(toParent[1]);
  const std::string failure = run(0, toParent[0], toChild[1]);
  close(toChild[1]);
  close(toParent[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(failure, "") << c.name;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the child failed";
  std::map<DWORD, DWORD> live;
  for (const Step& s : steps) {
    if (s.kind == OP_DELETE)
      live.erase(s.no);
    else
      live[s.no] = s.version;
  }
  ExpectStored(path, live);
}

// The share modes that keep the second opener out refuse it; those that
// let both in give both the same records (a cached open only beside
// others that cannot write). Each pair twice: the second open in this
// process, and in a child process while this one holds the first.
class BaseShareModes : public qeltest::TempDirTest {};

TEST_F(BaseShareModes, SecondOpenIsRefusedOrReadsTheSame) {
  const DWORD RO = DB_OPEN_READONLY, DW = DB_OPEN_DENYWRITE, DR = DB_OPEN_DENYREAD, DA = DB_OPEN_DENYALL;
  struct {
    DWORD first, second;
    bool allowed;
  } cases[] = {
      {DA, 0, false},
      {DA, RO, false},
      {RO | DA, RO, false},
      {0, DA, false},
      {DR, 0, false},
      {DR, RO, false},
      {0, DR, false},
      {DW, 0, false},
      {DW, RO, false},
      {DW, DW, false},
      {0, DW, false},
      {RO, DW, false},
      {DW | RO, 0, false},
      {0, DW | RO, false},
      {DW | RO, DW | RO, true},
      {DW | RO, RO, true},
      {RO, RO | DW, true},
      {RO, RO, true},
      {0, RO, true},
      {RO, 0, true},
      {0, 0, true},
  };
  const std::string path = Path("modes.QEF");
  CreateBase(path);
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    ASSERT_EQ(Apply(base, Step{0, OP_ADD, 1, 7}), "");
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  const std::map<DWORD, DWORD> live = {{1, 7}};
  const Step one{0, OP_MODIFY, 1, 7};
  for (const auto& c : cases) {
    CQBase first;
    ASSERT_EQ(first.Open(path.c_str(), c.first, nullptr, nullptr), DBERROR_NULL) << c.first;
    {
      CQBase second;
      const DBERROR r = second.Open(path.c_str(), c.second, nullptr, nullptr);
      EXPECT_EQ(r == DBERROR_NULL, c.allowed) << std::hex << c.first << " then " << c.second << ": " << r;
      if (r == DBERROR_NULL) {
        EXPECT_EQ(Check(first, live, one, true), "");
        EXPECT_EQ(Check(second, live, one, true), "");
      }
    }
    // The child answers 0 (opened, reads the same), 2 (refused) or 1.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CQBase second;
      if (second.Open(path.c_str(), c.second, nullptr, nullptr) != DBERROR_NULL) _exit(2);
      const bool same = Check(second, live, one, true).empty();
      second.Close(0);
      _exit(same ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << std::hex << c.first << " then " << c.second;
    EXPECT_EQ(WEXITSTATUS(status), c.allowed ? 0 : 2)
        << std::hex << c.first << " then " << c.second << " in another process";
    if (c.allowed) {
      EXPECT_EQ(Check(first, live, one, true), "");
    }
    EXPECT_EQ(first.Close(0), DBERROR_NULL);
  }
}

// Two threads change their own records through handles of their own at
// the same moment while a third reads through another: the change lock
// keeps them apart, no read sees a record torn or a number missing, and
// no change is lost.
TEST_F(BaseShareModes, ThreadsChangingThroughTheirOwnHandles) {
  const unsigned seed = Seed();
  printf("share test seed %u (QEL_SHARE_SEED replays it)\n", seed);
  const std::string path = Path("threads.QEF");
  CreateBase(path);
  const DWORD RECORDS = 24;
  std::map<DWORD, DWORD> start;
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    for (DWORD no = 1; no <= RECORDS; ++no) {
      ASSERT_EQ(Apply(base, Step{0, OP_ADD, no, 0}), "");
      start[no] = 0;
    }
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  std::map<DWORD, DWORD> models[2];
  std::string failures[3];
  std::atomic<int> writing{2};
  auto writer = [&](int me) {
    CQBase base;
    if (base.Open(path.c_str(), 0, nullptr, nullptr) != DBERROR_NULL) {
      failures[me] = "open";
      writing--;
      return;
    }
    std::mt19937 random(seed + me);
    std::map<DWORD, DWORD>& mine = models[me];
    for (DWORD no = 1 + me; no <= RECORDS; no += 2) mine[no] = 0;
    for (DWORD version = 1; version <= 80 && failures[me].empty(); ++version) {
      auto at = mine.begin();
      std::advance(at, random() % mine.size());
      const Step s{me, mine.size() > 6 && random() % 10 == 0 ? OP_DELETE : OP_MODIFY, at->first, version};
      failures[me] = Apply(base, s);
      if (s.kind == OP_DELETE)
        mine.erase(s.no);
      else
        mine[s.no] = version;
    }
    if (base.Close(0) != DBERROR_NULL && failures[me].empty()) failures[me] = "close";
    writing--;
  };
  auto reader = [&] {
    CQBase base;
    if (base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr) != DBERROR_NULL) {
      failures[2] = "open";
      return;
    }
    std::mt19937 random(seed + 2);
    while (writing > 0 && failures[2].empty()) {
      const DWORD no = 1 + random() % RECORDS;
      CRecBase record;
      const DBERROR r = base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN);
      if (r == DBERROR_RECNOTEXIST) continue;  // deleted meanwhile
      const std::string version = Text(record, 3);
      if (r != DBERROR_NULL)
        failures[2] = "record " + std::to_string(no) + ": " + std::to_string(r);
      else if (Text(record, 2) != Body(no, DWORD(strtoul(version.c_str(), nullptr, 10))))
        failures[2] = "record " + std::to_string(no) + " torn at version " + version;
    }
    base.Close(0);
  };
  std::thread a(writer, 0), b(writer, 1), c(reader);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(failures[2], "");
  std::map<DWORD, DWORD> live = models[0];
  live.insert(models[1].begin(), models[1].end());
  ExpectStored(path, live);
}

// Opens that come while another process changes the base: each reads
// the file between two changes (never a change's unfinished mark, which
// a writing open would take for a crash's), so every open succeeds and
// reads whole records; the writer loses nothing.
TEST_F(BaseShareModes, OpensBesideAWriterInAnotherProcess) {
  const std::string path = Path("opens.QEF");
  CreateBase(path);
  const DWORD RECORDS = 8, MODIFIES = 1000;
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    for (DWORD no = 1; no <= RECORDS; ++no) ASSERT_EQ(Apply(base, Step{0, OP_ADD, no, 0}), "");
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CQBase base;
    if (base.Open(path.c_str(), 0, nullptr, nullptr) != DBERROR_NULL) _exit(2);
    for (DWORD version = 1; version <= MODIFIES; ++version) {
      const std::string failure = Apply(base, Step{0, OP_MODIFY, 1 + version % RECORDS, version});
      if (!failure.empty()) {
        fprintf(stderr, "writer: %s\n", failure.c_str());
        _exit(1);
      }
    }
    _exit(base.Close(0) == DBERROR_NULL ? 0 : 1);
  }
  int status = 0, opens = 0;
  std::string failure;
  while (failure.empty() && waitpid(child, &status, WNOHANG) == 0) {
    CQBase base;
    const DWORD mode = opens++ % 2 ? DB_OPEN_READONLY : 0;
    if (base.Open(path.c_str(), mode, nullptr, nullptr) != DBERROR_NULL) {
      failure = "open " + std::to_string(opens) + ": " + base.GetError();
      break;
    }
    for (DWORD no = 1; no <= RECORDS && failure.empty(); ++no) {
      CRecBase record;
      if (base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN) != DBERROR_NULL) {
        failure = "record " + std::to_string(no) + ": " + base.GetError();
      } else if (Text(record, 2) != Body(no, DWORD(strtoul(Text(record, 3).c_str(), nullptr, 10)))) {
        failure = "record " + std::to_string(no) + " torn";
      }
    }
    if (base.Close(0) != DBERROR_NULL && failure.empty()) failure = "close";
  }
  if (!failure.empty()) waitpid(child, &status, 0);
  EXPECT_EQ(failure, "") << "after " << opens << " opens";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  std::map<DWORD, DWORD> live;
  for (DWORD no = 1; no <= RECORDS; ++no) live[no] = 0;
  for (DWORD version = 1; version <= MODIFIES; ++version) live[1 + version % RECORDS] = version;
  ExpectStored(path, live);
}

INSTANTIATE_TEST_SUITE_P(Modes, BaseShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (isalnum((unsigned char)*p)) name += *p;
                           return name;
                         });

}  // namespace

// A header left marked changing (a writer that stopped in the middle) puts
// a shared open out of step: its work and its close fail, and say so.
TEST_F(BaseShareModes, AHeaderLeftChangingFailsWorkAndClose) {
  const std::string path = Path("left.QEF");
  CreateBase(path);
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(Apply(base, Step{0, OP_ADD, 1, 1}), "");
  {
    // The header's block: a two-byte tag, then the header with its
    // "changing" byte at 6.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8);
    file.put(char(1));
  }
  EXPECT_NE(Apply(base, Step{0, OP_MODIFY, 1, 2}), "");
  EXPECT_EQ(base.Close(0), DBERROR_FILE);
  EXPECT_STREQ(base.GetError(), "数据库文件在写入时中断,内部索引已损坏");
}
