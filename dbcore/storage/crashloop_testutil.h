// Pieces of the SIGKILL tests of the native base, for the base's own loops
// and for loops through the database manager: a killed child, the records
// the loops write, and the checks a base must pass after a kill during
// modifies (each record whole, old or new; no free block over a record).
//
// QEL_CRASH_KILLS sets the number of kills per test (default 50);
// QEL_CRASH_SEED replays a run (the seed is printed).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"

namespace crashtest {

inline int Kills() {
  const char* text = getenv("QEL_CRASH_KILLS");
  const int n = text ? atoi(text) : 0;
  return n > 0 ? n : 50;
}

inline unsigned Seed() {
  const char* text = getenv("QEL_CRASH_SEED");
  return text ? unsigned(strtoul(text, nullptr, 10)) : std::random_device{}();
}

// Runs `work` in a child process, kills it after `delayMicros`, and waits.
// `reportFd` (the child's end of a pipe, or -1) is closed in the parent.
template <class TWork>
void RunAndKill(TWork work, int reportFd, useconds_t delayMicros) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    _exit(0);
  }
  if (reportFd >= 0) close(reportFd);
  usleep(delayMicros);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The values record `no` is written with.
inline std::string Name(DWORD no) { return "record " + std::to_string(no); }
inline std::string Body(DWORD no) {
  return no % 5 == 0 ? std::string(2500 + no % 300, char('a' + no % 26)) : "body of " + std::to_string(no);
}

inline std::string Text(CRecBase& record, WORD order) {
  CRDFieldContent* v = record.FieldValueByOrder(order)->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

inline bool CreateBase(const std::string& path) {
  CQBase base;
  if (base.Create(path.c_str(), 0, nullptr) != DBERROR_NULL) return false;
  base.AddField("name", 'C', 40, 0, 1);
  base.AddField("body", 'C', 0, 0, 1);
  base.AddField("number", 'I', 10, 0, 1);
  return base.Save(0, nullptr) == DBERROR_NULL && base.Close(0) == DBERROR_NULL;
}

inline DBERROR AddRecord(CQBase& base, DWORD no, DWORD flags) {
  CRecBase record;
  base.InitRecord(record);
  const std::string name = Name(no), body = Body(no), number = std::to_string(no * 7);
  record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
  record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
  record.ModifyFieldStringByOrder(3, const_cast<char*>(number.c_str()), DWORD(number.size()));
  return base.AddRecordByOrder(0, &record, flags);
}

// The values of record `no` after its `version`-th modify: the body's
// length changes with the version, so that the record grows in place,
// shrinks in place and moves.
inline std::string Version(DWORD no, DWORD version) {
  const size_t length = (no * 37 + version * 101) % 900 + 1;
  return std::to_string(version) + ":" + std::string(length, char('a' + (no + version) % 26));
}

// Through a base or a handle of the database manager.
template <class TBase>
DBERROR ModifyTo(TBase& base, DWORD no, DWORD version, DWORD flags) {
  CRecBase record;
  DBERROR r = base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN);
  if (r != DBERROR_NULL) return r;
  const std::string body = Version(no, version), number = std::to_string(version);
  record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
  record.ModifyFieldStringByOrder(3, const_cast<char*>(number.c_str()), DWORD(number.size()));
  return base.ModifyRecordByNo(no, 0, &record, flags);
}

// A base whose free-space index the check below can walk.
struct CCheckedBase : CQBase {
  using CBase::m_pSpaceIndex;
};

// What is wrong with the blocks of the records 1..count: a record block
// without both tags, or a free-space entry over a record block. Empty when
// nothing is.
inline std::string BlockDamage(CCheckedBase& base, const std::string& file, DWORD count) {
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return "cannot read " + file;
  auto byte = [&](DWORD at) {
    fseek(f, long(at), SEEK_SET);
    return fgetc(f);
  };
  std::vector<std::pair<DWORD, DWORD>> records;  // first and last byte
  std::string out;
  for (DWORD no = 1; no <= count; ++no) {
    CSearchPath path(8);
    if (!base.GetRecNoInfo(no, path)) continue;
    const DWORD at = path.CurItem()->GetValue();
    const DWORD last = at + DWORD(byte(at + 2) | (byte(at + 3) << 8)) + DWORD(byte(at + 1)) + 2;
    records.push_back({at, last});
    if (byte(at) != BLOCK_TAG_RECORD || byte(last) != BLOCK_TAG_RECORD)
      out += "record " + std::to_string(no) + " without its tags; ";
  }
  CBTree* tree = base.m_pSpaceIndex;
  if (tree) {
    const int keySize = tree->GetKeySize(0);
    CSearchPath path(keySize);
    std::vector<BYTE> buffer(NodeItemSize(keySize));
    CNodeItem* entry = reinterpret_cast<CNodeItem*>(buffer.data());
    for (BOOL more = tree->GetFirst(base.GetInfoFile(), entry, &path); more;
         more = tree->GetNext(base.GetInfoFile(), entry, &path)) {
      const DWORD at = entry->GetValue(), last = at + LoadLE32(entry->GetKey()) + 1;
      for (const auto& record : records)
        if (at <= record.second && record.first <= last)
          out += "free block at " + std::to_string(at) + " over the record at " + std::to_string(record.first) + "; ";
    }
  }
  fclose(f);
  return out;
}

// A new base at `path` of the records 1..records, each at version 0.
inline void FreshModifyBase(const std::string& path, DWORD records, std::map<DWORD, DWORD>& version) {
  std::filesystem::remove(path);
  ASSERT_TRUE(CreateBase(path));
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  for (DWORD no = 1; no <= records; ++no) {
    ASSERT_EQ(AddRecord(base, no, 0), DBERROR_NULL);
    ASSERT_EQ(ModifyTo(base, no, 0, 0), DBERROR_NULL);
    version[no] = 0;
  }
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
}

// The base at `path` after a kill during modifies of the records
// 1..records, whose last returned versions `version` holds (updated to what
// the base holds): it opens, no free block lies over a record, and each
// record holds that version or the one after it (at most `inFlight`
// records ahead: the modifies the kill may have caught), whole. Or it
// reports the damage with a code and a text, and a fresh base takes its
// place. `outcome`: 1 opened, 0 damage reported.
inline void CheckAfterModifyKill(const std::string& path, DWORD records, std::map<DWORD, DWORD>& version,
                                 int inFlight, int round, int& outcome) {
  outcome = 0;
  CCheckedBase base;
  const DBERROR r = base.Open(path.c_str(), 0, nullptr, nullptr);
  if (r != DBERROR_NULL) {
    EXPECT_TRUE(r == DBERROR_FILE || r == DBERROR_INDEX) << "round " << round << ": " << r;
    EXPECT_STRNE(base.GetError(), "") << "round " << round;
    base.Close(0);
    FreshModifyBase(path, records, version);
    return;
  }
  // Damage that only a later change would show: a free block over a record.
  ASSERT_EQ(BlockDamage(base, path, records), "") << "round " << round;
  ASSERT_EQ(base.GetTotalRec(), records) << "round " << round;
  int ahead = 0;
  CRecBase record;
  for (DWORD no = 1; no <= records; ++no) {
    ASSERT_EQ(base.LoadRecByNoTo(no, &record, REC_FLAG_READBIN), DBERROR_NULL) << "round " << round << ", " << no;
    EXPECT_EQ(Text(record, 1), Name(no)) << "round " << round;
    const DWORD v = DWORD(strtoul(Text(record, 3).c_str(), nullptr, 10));
    EXPECT_EQ(Text(record, 2), Version(no, v)) << "round " << round << ", record " << no << " torn";
    EXPECT_TRUE(v == version[no] || v == version[no] + 1)
        << "round " << round << ", record " << no << " version " << v << ", last returned " << version[no];
    if (v != version[no]) ++ahead;
    version[no] = v;
  }
  EXPECT_LE(ahead, inFlight) << "round " << round;
  outcome = 1;
}

}  // namespace crashtest
