// Every index of a base against an in-memory model: random adds at random
// positions, changes, deletions, undeletions and moves of records in index
// form; after each batch every index walk, every count and every position
// of the record order and of the field and level orders equal the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbcore/storage/indextest_util.h"
#include "platform/testsupport.h"

using qeltest::CIndexTestBase;
using qeltest::CWalkEntry;
using qeltest::LongItem;
using qeltest::LongKeyBytes;
using qeltest::TextItem;
using qeltest::TextKeyBytes;
using qeltest::WalkIndex;

namespace {

// The numbers follow the order of the AddField calls in MakeBase, which looks fields up by them
// right after adding. A field put in between shifts the numbers after it.
enum : WORD { F_CODE = 1, F_COUNT = 2, F_TITLE = 3, F_CLASS = 4, F_AREA = 5, F_YEAR = 6 };

struct CModelRecord {
  DWORD no = 0;
  std::string code, title, cls;
  std::vector<LONG> counts, years;
  std::vector<std::string> areas;
};

// The flags are added to those the field already has once its type is set. The assertion returns
// from this helper only, so MakeBase goes on and the failure shows up at HasFatalFailure in the
// test body.
void AddField(CBase& base, const char* name, char type, DWORD width, DWORD flags, WORD kinds) {
  CField field;
  field.SetName(name);
  field.SetWidth(width);
  base.SetFieldType(&field, type);
  field.SetFlags(field.GetFlags() | flags);
  field.IndexType() = kinds;
  ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
}

// The key sizes 8, 10, 6 and 4 must equal the widths given in MakeBase and the sizes used in
// ExpectModel. Repeated counts, areas and years stay in the lists here, so that dropping
// duplicates is left to the index code. An empty title still adds a key, the empty one.
CIndexRecord IndexForm(const CModelRecord& m, BOOL modified) {
  CIndexRecord rec(m.no);
  rec.Add(F_CODE, modified).m_keys.push_back(TextItem(m.code.c_str(), 8));
  CIndexRecord::CFieldKeys& counts = rec.Add(F_COUNT, modified);
  for (LONG v : m.counts) counts.m_keys.push_back(LongItem(v));
  rec.Add(F_TITLE, modified).m_keys.push_back(TextItem(m.title.c_str(), 10));
  CIndexRecord::CFieldKeys& cls = rec.Add(F_CLASS, modified);
  cls.m_keys.push_back(TextItem(m.cls.c_str(), 6));
  cls.m_codes.push_back(CString(m.cls.c_str()));
  CIndexRecord::CFieldKeys& areas = rec.Add(F_AREA, modified);
  for (const std::string& a : m.areas) areas.m_keys.push_back(TextItem(a.c_str(), 4));
  CIndexRecord::CFieldKeys& years = rec.Add(F_YEAR, modified);
  for (LONG v : m.years) years.m_keys.push_back(LongItem(v));
  return rec;
}

CWalkEntry Entry(std::vector<std::string> keys, DWORD no) {
  CWalkEntry e;
  e.keys = std::move(keys);
  e.value = no;
  return e;
}

// Byte keys sort as bytes, number keys as signed numbers, then record numbers.
struct CEntryOrder {
  // One mark for each index level; levels past the end of the list compare as bytes. {false, true}
  // sorts areas as bytes and years as numbers.
  std::vector<bool> numeric;
  bool operator()(const CWalkEntry& a, const CWalkEntry& b) const {
    for (size_t i = 0; i < a.keys.size(); ++i) {
      if (i < numeric.size() && numeric[i]) {
        // Number keys are stored low byte first, so comparing their bytes would sort wrongly: -5
        // begins with FB and 15 with 0F, which would put -5 last.
        const LONG x = LONG(LoadLE32(reinterpret_cast<const BYTE*>(a.keys[i].data())));
        const LONG y = LONG(LoadLE32(reinterpret_cast<const BYTE*>(b.keys[i].data())));
        if (x != y) return x < y;
      } else if (a.keys[i] != b.keys[i]) {
        return a.keys[i] < b.keys[i];
      }
    }
    return a.value < b.value;
  }
};

// The two characters of one code level, or the empty key when the code ends before it: "0102"
// gives "01", "02" and an empty third part.
std::string Part(const std::string& cls, size_t from) {
  return TextKeyBytes(cls.size() > from ? cls.substr(from, 2).c_str() : "", 2);
}

class IndexModel : public qeltest::TempDirTest {
 protected:
  // Makes the base in `folder` and opens it with `flags`.
  void MakeBase(const std::string& folder, DWORD flags) {
    path = folder + "/model.QEF";
    openFlags = flags;
    // The base is made through an object of its own and closed before `db` opens it, so the tests
    // start from a definition read back from the file.
    CQBase base;
    ASSERT_EQ(base.Create(path.c_str(), flags, nullptr), DBERROR_NULL);
    AddField(base, "code", 'C', 8, FIELD_FLAG_INDEX, INDEXKIND_INTERN | INDEXKIND_UNIQUE);
    AddField(base, "count", 'I', 4, FIELD_FLAG_INDEX | FIELD_FLAG_MULTIVALUE, INDEXKIND_EXTERN);
    AddField(base, "title", 'C', 10, FIELD_FLAG_INDEX, INDEXKIND_INTERN);
    AddField(base, "class", 'C', 6, FIELD_FLAG_CODEINDEX, 0);
    // Three levels of two characters each, which ExpectModel cuts out with Part at 0, 2 and 4.
    base.GetFieldByNo(F_CLASS)->AddCodeIndexPat("112233");
    AddField(base, "area", 'C', 4, FIELD_FLAG_LEVELINDEX | FIELD_FLAG_MULTIVALUE, 0);
    // Area is the first level and year the second; the expected level entries list their keys in
    // this order.
    base.GetFieldByNo(F_AREA)->IndexLevel() = 1;
    AddField(base, "year", 'I', 4, FIELD_FLAG_LEVELINDEX | FIELD_FLAG_MULTIVALUE, 0);
    base.GetFieldByNo(F_YEAR)->IndexLevel() = 2;
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
    ASSERT_EQ(db.Open(path.c_str(), flags, nullptr, nullptr), DBERROR_NULL) << db.GetError();
  }

  // Checks against the model every `every` steps and at the end.
  void RunOperations(unsigned seed, int every);

  void TearDown() override {
    // The page count is shared by all block files, so without this the setting of the last run
    // would carry over into later tests.
    CBlockFile::SetCachePages(savedPages);
    qeltest::TempDirTest::TearDown();
  }

  // The pools are small on purpose of coverage: many records share a key, a record may hold the
  // same value twice, and codes collide now and then. Counts run from -5 to 15, so signed order
  // matters. The record number stays 0 until the base gives one.
  CModelRecord Random(std::mt19937& random) {
    static const char* const titles[] = {"", "alpha", "beta", "gamma", "delta"};
    static const char* const areas[] = {"east", "west", "nort", "sout"};
    static const char* const classes[] = {"", "01", "0102", "010203", "010205", "020101", "0301", "030303"};
    CModelRecord m;
    m.code = "K" + std::to_string(random() % 4000);
    for (int i = 0, n = 1 + int(random() % 2); i < n; ++i) m.counts.push_back(LONG(random() % 21) - 5);
    m.title = titles[random() % 5];
    m.cls = classes[random() % 8];
    for (int i = 0, n = 1 + int(random() % 2); i < n; ++i) m.areas.push_back(areas[random() % 4]);
    for (int i = 0, n = 1 + int(random() % 2); i < n; ++i) m.years.push_back(1990 + LONG(random() % 4));
    return m;
  }

  // Looks at live records only, since a deleted record's code is free for others. A change passes
  // its own number in `except`, so keeping a code is no clash; adding and undeleting pass 0.
  bool CodeTaken(const std::string& code, DWORD except) {
    for (const auto& [no, m] : live)
      if (no != except && m.code == code) return true;
    return false;
  }

  // Sorts its own copy, so the caller's list stays unsorted. The sizes are compared first, which
  // keeps the loop inside both lists.
  void ExpectIndex(CBTree* index, CBlockFile* file, std::vector<CWalkEntry> expected, CEntryOrder order,
                   const char* what) {
    std::sort(expected.begin(), expected.end(), order);
    bool ok = false;
    const std::vector<CWalkEntry> walked = WalkIndex(index, file, &ok);
    ASSERT_TRUE(ok) << what;
    ASSERT_EQ(walked.size(), expected.size()) << what;
    for (size_t i = 0; i < walked.size(); ++i) ASSERT_TRUE(walked[i] == expected[i]) << what << " entry " << i;
  }

  void ExpectModel() {
    ASSERT_EQ(db.GetTotalRec(), live.size());
    ASSERT_EQ(db.GetRecCount(), order.size());
    // Positions count from 1, so order[0] is compared with position 1.
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(db.ConvertOrderToNo(DWORD(i + 1)), order[i]) << i + 1;
    std::vector<CWalkEntry> codes, counts, titles, classes, levels, deleted;
    for (const auto& [no, m] : live) {
      // The unique index has a single level, with the record number as the entry's value. The
      // other value indexes end in a further level with a key of no bytes, which is the empty
      // string at the end of their key lists.
      codes.push_back(Entry({TextKeyBytes(m.code.c_str(), 8)}, no));
      // A record stands once under each of its distinct values.
      for (LONG v : std::set<LONG>(m.counts.begin(), m.counts.end())) counts.push_back(Entry({LongKeyBytes(v), ""}, no));
      titles.push_back(Entry({TextKeyBytes(m.title.c_str(), 10), ""}, no));
      // A record without a class has no entry in the code index, whereas one without a title
      // stands under the empty title key.
      if (!m.cls.empty()) classes.push_back(Entry({Part(m.cls, 0), Part(m.cls, 2), Part(m.cls, 4), ""}, no));
      // The level index holds each pairing of distinct values: areas east and west with years 1990
      // and 1991 make four entries for one record.
      for (const std::string& a : std::set<std::string>(m.areas.begin(), m.areas.end()))
        for (LONG y : std::set<LONG>(m.years.begin(), m.years.end())) levels.push_back(Entry({TextKeyBytes(a.c_str(), 4), LongKeyBytes(y), ""}, no));
    }
    // The key is the record number and the value its address, which AddKeys sets to 16 times the
    // number: record 3 is filed with 48.
    for (const auto& [no, m] : gone) deleted.push_back(Entry({std::string(reinterpret_cast<const char*>(&no), 4)}, no * 16));
    ExpectIndex(db.GetFieldByNo(F_CODE)->m_pIndex, db.GetInfoFile(), codes, CEntryOrder{}, "code");
    ExpectIndex(db.GetFieldByNo(F_COUNT)->m_pIndex, db.FieldFile(db.GetFieldByNo(F_COUNT)), counts,
                CEntryOrder{{true}}, "count");
    ExpectIndex(db.GetFieldByNo(F_TITLE)->m_pIndex, db.GetInfoFile(), titles, CEntryOrder{}, "title");
    ExpectIndex(db.GetFieldByNo(F_CLASS)->m_pCodeIndex, db.CodeFile(db.GetFieldByNo(F_CLASS)), classes,
                CEntryOrder{}, "class");
    if (!db.m_pLevelIndex) {
      ASSERT_TRUE(db.OpenLevelIndex(1));  // an open base reads it when first used
    }
    ExpectIndex(db.m_pLevelIndex, db.LevelFile(), levels, CEntryOrder{{false, true}}, "level");
    ExpectIndex(db.m_pDelIndex, db.GetInfoFile(), deleted, CEntryOrder{{true}}, "deleted");

    // The field order of the counts and the level order, position by position.
    std::sort(counts.begin(), counts.end(), CEntryOrder{{true}});
    // In a field order the count is that of index entries, not records: a record with two distinct
    // counts takes two positions.
    ASSERT_EQ(db.SetSortType(SORT_FIELD, -1, -1, F_COUNT), DBERROR_NULL) << db.GetError();
    ASSERT_EQ(db.GetRecCount(), counts.size());
    for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(db.ConvertOrderToNo(DWORD(i + 1)), counts[i].value) << i;
    std::sort(levels.begin(), levels.end(), CEntryOrder{{false, true}});
    ASSERT_EQ(db.SetSortType(SORT_LEVEL, -1, -1, 0), DBERROR_NULL) << db.GetError();
    ASSERT_EQ(db.GetRecCount(), levels.size());
    // Only each seventh position is looked up here; the walk above has already compared every
    // entry.
    for (size_t i = 0; i < levels.size(); i += 7) ASSERT_EQ(db.ConvertOrderToNo(DWORD(i + 1)), levels[i].value) << i;
    // Back to the record order, because the next operations and the next check count positions in
    // it, and AddKeys and DeleteKeys work out the new count from GetRecCount.
    ASSERT_EQ(db.SetSortType(SORT_CURNO, -1, -1, 0), DBERROR_NULL);
  }

  std::string path;
  DWORD openFlags = 0;
  DWORD savedPages = CBlockFile::GetCachePages();
  CIndexTestBase db;
  // A deleted record moves from `live` to `gone` with its values, since undeleting needs them to
  // rebuild its keys. `order` lists the numbers of the live records by position.
  std::map<DWORD, CModelRecord> live, gone;
  std::vector<DWORD> order;
};

}  // namespace

void IndexModel::RunOperations(unsigned seed, int every) {
  std::mt19937 random(seed);
  for (int step = 1; step <= 5000; ++step) {
    // Out of 20 draws, 8 add, 5 change, 3 delete, 2 undelete and 2 move. With no records left the
    // step adds, as the other branches take a remainder by n.
    const int op = int(random() % 20);
    const DWORD n = DWORD(order.size());
    if (op < 8 || n == 0) {  // add
      CModelRecord m = Random(random);
      const DWORD position = DWORD(random() % (n + 2));
      CIndexRecord rec = IndexForm(m, TRUE);
      const DBERROR r = db.AddKeys(rec, position);
      // Asked before the model takes the record in, or it would clash with itself. AddKeys checks
      // the fields before it draws a number, so a refusal leaves the model as it was.
      if (CodeTaken(m.code, 0)) {
        ASSERT_EQ(r, DBERROR_RDFIELDREP) << step;
        continue;
      }
      ASSERT_EQ(r, DBERROR_NULL) << step << " " << db.GetError();
      m.no = rec.GetRecNo();
      live[m.no] = m;
      // Position 0 and positions past the end append. With n = 5, position 2 inserts at index 1,
      // while 0 and 6 both insert at index 5.
      const size_t at = position == 0 || position > n ? n : position - 1;
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), m.no);
    } else if (op < 13) {  // change some fields
      const DWORD no = order[random() % n];
      CModelRecord before = live[no], after = before;
      CIndexRecord was = IndexForm(before, FALSE);
      CModelRecord fresh = Random(random);
      const int fields = int(random() % 64);
      if (fields & 1) after.code = fresh.code;
      if (fields & 2) after.counts = fresh.counts;
      if (fields & 4) after.title = fresh.title;
      if (fields & 8) after.cls = fresh.cls;
      if (fields & 16) after.areas = fresh.areas;
      if (fields & 32) after.years = fresh.years;
      CIndexRecord now = IndexForm(after, FALSE);
      const WORD numbers[] = {F_CODE, F_COUNT, F_TITLE, F_CLASS, F_AREA, F_YEAR};
      // Bit i of `fields` belongs to numbers[i], so this list must keep the order of the tests
      // above: 5 marks code and title. A marked field may still have drawn its old value.
      for (int i = 0; i < 6; ++i) now.Find(numbers[i])->m_bModified = (fields >> i) & 1;
      const DBERROR r = db.ModifyKeys(now, was);
      if ((fields & 1) && CodeTaken(after.code, no)) {
        ASSERT_EQ(r, DBERROR_RDFIELDREP) << step;
        continue;
      }
      ASSERT_EQ(r, DBERROR_NULL) << step << " " << db.GetError();
      live[no] = after;
    } else if (op < 16) {  // delete
      const size_t at = random() % n;
      const DWORD no = order[at];
      // The keys to take out come from the model's record, so it may leave `live` only after this
      // call.
      ASSERT_EQ(db.DeleteKeys(IndexForm(live[no], FALSE)), DBERROR_NULL) << step << " " << db.GetError();
      gone[no] = live[no];
      live.erase(no);
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 18) {  // undelete at a random position
      if (gone.empty()) continue;
      auto it = gone.begin();
      std::advance(it, random() % gone.size());
      // Another record may have taken the code since the deletion. UndeleteKeys does not call
      // CheckOneField, so such a record is passed over here.
      if (CodeTaken(it->second.code, 0)) continue;
      const DWORD position = DWORD(random() % (n + 2));
      ASSERT_EQ(db.UndeleteKeys(IndexForm(it->second, TRUE), position), DBERROR_NULL) << step << " " << db.GetError();
      const size_t at = position == 0 || position > n ? n : position - 1;
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), it->first);
      live[it->first] = it->second;
      gone.erase(it);
    } else {  // move a range
      const DWORD first = 1 + DWORD(random() % n), last = first + DWORD(random() % 4);
      const DWORD target = 1 + DWORD(random() % (n + 1));
      ASSERT_EQ(db.MoveRec(first, last, target), DBERROR_NULL);
      // `last` may lie past the end, and the range is then cut at the last record.
      const DWORD end = std::min<DWORD>(last, n);
      std::vector<DWORD> moved(order.begin() + (first - 1), order.begin() + end);
      order.erase(order.begin() + (first - 1), order.begin() + end);
      // The target counts in the order left after the range is taken out. With ten records, moving
      // 3 to 5 to target 6 leaves seven, and record 3 lands at position 6; target 10 appends.
      const size_t at = std::min<size_t>(target - 1, order.size());
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    }
    if (step % every == 0) {
      ExpectModel();
      // A failed assertion leaves ExpectModel only, so the loop has to stop by itself.
      if (HasFatalFailure()) return;
    }
  }
  // Everything reaches the files: the same after closing and opening again.
  ASSERT_EQ(db.Close(0), DBERROR_NULL);
  ASSERT_EQ(db.Open(path.c_str(), openFlags, nullptr, nullptr), DBERROR_NULL) << db.GetError();
  ExpectModel();
  ASSERT_EQ(db.Close(0), DBERROR_NULL);
}

// The same operations without a cache (a shared open), with a cache of one
// page and with one larger than every file: the model holds in each, and
// the files are the same bytes.
TEST_F(IndexModel, RandomOperationsKeepEveryIndexEqualToTheModel) {
  const unsigned seed = std::getenv("QEL_MODEL_SEED") ? unsigned(std::atoi(std::getenv("QEL_MODEL_SEED"))) : 7331u;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with QEL_MODEL_SEED)");
  struct CRun {
    const char* name;
    DWORD pages, flags;
  };
  const CRun runs[] = {{"uncached", 0, 0}, {"one page", 1, DB_OPEN_DENYALL}, {"larger than the files", 1 << 16, DB_OPEN_DENYALL}};
  std::map<std::string, std::string> first;
  for (const CRun& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string folder = Path(run.name);
    std::filesystem::create_directory(folder);
    CBlockFile::SetCachePages(run.pages);
    // All runs share one fixture, so the model must be emptied along with starting a new base.
    live.clear();
    gone.clear();
    order.clear();
    MakeBase(folder, run.flags);
    if (HasFatalFailure()) return;
    // The cached runs are checked less often: the files must match anyway.
    RunOperations(seed, run.pages == 0 ? 250 : 1250);
    if (HasFatalFailure()) return;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The uncached run comes first and its files become the reference for the others.
    if (first.empty()) {
      first = files;
      continue;
    }
    ASSERT_EQ(files.size(), first.size());
    for (const auto& [name, bytes] : first) {
      ASSERT_TRUE(files.count(name)) << name;
      // Compared as a truth value so that a failure does not print whole files, and without
      // stopping, so that each differing file is named.
      EXPECT_TRUE(files[name] == bytes) << name << " differs";
    }
  }
}
