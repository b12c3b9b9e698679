// Test helpers of search expressions: a native base of generated records
// (indexed and unindexed fields, multi-valued fields, a full-text field,
// deleted records) built in a scratch folder, with the records kept in
// memory for brute-force answers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/qbase.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/manage/idb.h"
#include "query/dbexpression.h"

namespace qeltest {

// Field numbers of the test base.
enum { F_NAME = 1, F_AGE, F_CITY, F_TAGS, F_NUMS, F_SCORE, F_BODY, F_COUNT = F_BODY };

// Widths of the text fields.
constexpr int NAME_WIDTH = 12, CITY_WIDTH = 8, TAGS_WIDTH = 6, BODY_WIDTH = 60;

// One record as a test expects to find it. Searches of the base are compared with a plain walk
// over these, so both must be built from the same vector.
struct CPersonModel {
  DWORD no = 0;
  std::string name;               // no-case, field index
  int age = 0;                    // field index
  std::string city;               // no index, case-sensitive
  std::vector<std::string> tags;  // multi-valued, field index
  std::vector<int> nums;          // multi-valued, no index
  double score = 0;               // no index
  std::string body;               // full text
  // Such a record is still added and indexed before Build deletes it, so a brute-force answer has
  // to skip it.
  bool deleted = false;
};

// The remainders in MakePeople (7, 6 and 5) are the lengths of these three arrays and must change
// with them. "bj"/"Bj" and "t1"/"T1" differ only in case, to tell exact matches from no-case ones.
inline const char* const BODY_WORDS[] = {"abc", "def", "ghi", "jkl", "mno", "pqr", "stu"};
inline const char* const CITIES[] = {"bj", "sh", "gz", "Bj", "xa", "sz"};
inline const char* const TAGS[] = {"t1", "t2", "t3", "T1", "t4"};

inline std::string RandomName(std::mt19937& rng) {
  // Both cases of A and B give names that are equal only when case is ignored, as NAME does. The
  // remainder 6 leaves out the terminating zero.
  static const char letters[] = "ABab12";
  std::string s;
  int n = 1 + int(rng() % 4);
  for (int i = 0; i < n; ++i) s += letters[rng() % 6];
  return s;
}

inline std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? ";" : "") + parts[i];
  return s;
}

// The same seed gives the same people, because mt19937 is used directly. Each draw shifts the ones
// after it, so an added or moved draw changes all later data.
inline std::vector<CPersonModel> MakePeople(DWORD n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<CPersonModel> people(n);
  for (DWORD i = 0; i < n; ++i) {
    CPersonModel& p = people[i];
    // Build deletes by this number and passes it to the text index, which relies on a new base
    // numbering its records from 1 in the order they are added.
    p.no = i + 1;
    p.name = RandomName(rng);
    p.age = int(rng() % 61);
    p.city = CITIES[rng() % 6];
    // The set drops repeated draws and sorts by byte, so "T1" comes before "t1" and three draws
    // may leave one tag. The numbers below keep repeats and draw order.
    std::set<std::string> tags;
    for (int k = int(rng() % 4); k > 0; --k) tags.insert(TAGS[rng() % 5]);
    p.tags.assign(tags.begin(), tags.end());
    for (int k = int(rng() % 4); k > 0; --k) p.nums.push_back(int(rng() % 21));
    p.score = double(rng() % 101);
    // Two to six words of three letters make at most 6 * 3 + 5 = 23 characters, well within
    // BODY_WIDTH.
    for (int k = 2 + int(rng() % 5); k > 0; --k) p.body += std::string(p.body.empty() ? "" : " ") + BODY_WORDS[rng() % 7];
    p.deleted = rng() % 20 == 0;
  }
  return people;
}

inline void AddPersonField(CBase& base, const char* name, char type, DWORD width, DWORD flags, WORD kinds) {
  CField field;
  field.SetName(name);
  field.SetWidth(width);
  base.SetFieldType(&field, type);
  // Flags the field already has are kept; the new ones are added to them.
  field.SetFlags(field.GetFlags() | flags);
  field.IndexType() = kinds;
  // The same separator is written by Join and by the loop over nums in Build.
  if (flags & FIELD_FLAG_MULTIVALUE) field.AddSplitChar(";");
  ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
}

inline std::string ScoreText(double score) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", score);
  return text;
}

// A scratch folder with the base "people.QEF": the records of `people`
// added in order, a full-text index of BODY built through the index object
// (unless `fullText` is off), then the records marked deleted removed.
class CPeopleBase {
 public:
  CPeopleBase(const std::vector<CPersonModel>& people, bool fullText = true, bool indexes = true) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/qel_dbexp_XXXXXX";
    m_folder = mkdtemp(folder) ? folder : "/tmp";
    m_path = m_folder + "/people.QEF";
    Build(people, fullText, indexes);
  }
  ~CPeopleBase() {
    // Members outlive the destructor's body, so the base is released by hand before its folder is
    // removed.
    m_base.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  // Check Ok() first: the pointer is null if Build stopped before reopening the base.
  CQBase& Base() { return *m_base; }
  const std::string& Folder() const { return m_folder; }
  bool Ok() const { return m_ok; }

 private:
  // ASSERT macros return without a value, which a constructor cannot do, so the work is in a void
  // function and success is reported through m_ok.
  void Build(const std::vector<CPersonModel>& people, bool fullText, bool indexes) {
    {
      CQBase base;
      ASSERT_EQ(base.Create(m_path.c_str(), 0, nullptr), DBERROR_NULL);
      // The order of these calls gives the field numbers and must match the F_ enum, since values
      // are stored by position.
      AddPersonField(base, "NAME", 'C', NAME_WIDTH, (indexes ? FIELD_FLAG_INDEX : 0) | FIELD_FLAG_NOCASE,
                     INDEXKIND_INTERN);
      AddPersonField(base, "AGE", 'I', 4, indexes ? FIELD_FLAG_INDEX : 0, INDEXKIND_EXTERN);
      AddPersonField(base, "CITY", 'C', CITY_WIDTH, 0, 0);
      AddPersonField(base, "TAGS", 'C', TAGS_WIDTH, (indexes ? FIELD_FLAG_INDEX : 0) | FIELD_FLAG_MULTIVALUE,
                     INDEXKIND_EXTERN);
      AddPersonField(base, "NUMS", 'I', 4, FIELD_FLAG_MULTIVALUE, 0);
      AddPersonField(base, "SCORE", 'B', 8, 0, 0);
      AddPersonField(base, "BODY", 'C', BODY_WIDTH, fullText ? FIELD_FLAG_TEXTINDEX : 0,
                     fullText ? TEXTINDEX_POSITION : 0);
      ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
      const DWORD batchSize = 200;
      CMoreRecord batch(&base, 0, nullptr);
      batch.Malloc(batchSize);
      for (DWORD k = 0; k < batchSize; ++k) base.InitRecord(batch[int(k)]);
      for (DWORD first = 0; first < people.size(); first += batchSize) {
        // The last batch may be short: 450 people go in as 200, 200 and 50.
        DWORD count = std::min<DWORD>(batchSize, DWORD(people.size()) - first);
        for (DWORD k = 0; k < count; ++k) {
          const CPersonModel& p = people[first + k];
          std::string values[F_COUNT] = {p.name,       std::to_string(p.age), p.city, Join(p.tags), "",
                                         ScoreText(p.score), p.body};
          // NUMS was left empty above and is joined here: 3 and 15 become "3;15".
          for (size_t j = 0; j < p.nums.size(); ++j) values[F_NUMS - 1] += (j ? ";" : "") + std::to_string(p.nums[j]);
          // The slot may still hold a person of the previous batch.
          batch[int(k)].Reset();
          base.InitRecord(batch[int(k)]);
          for (WORD f = 0; f < F_COUNT; ++f)
            batch[int(k)].ModifyFieldStringByOrder(WORD(f + 1), values[f].data(), DWORD(values[f].size()));
        }
        // Slots past count may hold records of the batch before, which must not be added again.
        batch.SetTrueCount(count);
        DWORD added = 0;
        ASSERT_EQ(base.AddRecords(&batch, added, 0, 0, nullptr), DBERROR_NULL) << base.GetError();
        ASSERT_EQ(added, count);
      }
      if (fullText) {
        std::unique_ptr<IDB> index(base.OpenTextIndex(IDB_ADD));
        ASSERT_TRUE(index);
        CTextIndexBuffer buffer(1 << 20);
        for (const CPersonModel& p : people) {
          ONEDOC doc;
          doc.docNo = p.no;
          doc.fieldCount = F_COUNT;
          // Only BODY has a length, so its text alone makes up the document.
          doc.fieldLens.assign(F_COUNT, 0);
          doc.fieldLens[F_BODY - 1] = DWORD(p.body.size());
          doc.len = DWORD(p.body.size());
          BYTE* at = buffer.AddDoc(doc);
          // Null is taken as a full buffer: it is written out, emptied and tried once more. A
          // second null fails the build.
          if (!at) {
            ASSERT_EQ(index->AddDocuments(&buffer), 0);
            buffer.Reset();
            at = buffer.AddDoc(doc);
            ASSERT_TRUE(at);
          }
          memcpy(at, p.body.data(), p.body.size());
        }
        // Writes the documents still waiting since the last full buffer.
        ASSERT_EQ(index->AddDocuments(&buffer), 0);
      }
      for (const CPersonModel& p : people)
        if (p.deleted) {
          ASSERT_EQ(base.DeleteRecordByNo(p.no, 0, nullptr), DBERROR_NULL) << base.GetError();
        }
      if (fullText) base.TextIdx(1);
      ASSERT_EQ(base.Close(0), DBERROR_NULL);
    }
    // Tests query a fresh object that read the files, not the one that wrote them.
    m_base = std::make_unique<CQBase>();
    ASSERT_EQ(m_base->Open(m_path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL) << m_base->GetError();
    m_ok = true;
  }

  std::string m_folder, m_path;
  std::unique_ptr<CQBase> m_base;
  bool m_ok = false;
};

// The record numbers of a set, ascending.
inline std::vector<DWORD> Numbers(CRecNoSet& set) {
  std::vector<DWORD> out;
  // The callback takes no captures, so the vector's address travels as the value. Nothing is
  // sorted here: the order is the one GetAll gives.
  set.GetAll(
      [](LONG_PTR value, RECNO& r) {
        reinterpret_cast<std::vector<DWORD>*>(value)->push_back(r.m_nNo);
        return 1;
      },
      reinterpret_cast<LONG_PTR>(&out));
  return out;
}

// Adds to what the set already holds; it is not emptied first.
inline void Fill(CRecNoSet& set, const std::vector<DWORD>& numbers) {
  for (DWORD no : numbers) set.AddNo(RECNO(no, 1, 0));
}

}  // namespace qeltest
