// The tree base of the QelXMLTr tests: seven fields (keyid, parent, brother,
// flag, label, note, doc as an external file), field indexes on keyid,
// parent, flag and label, and these nodes, added in this record order:
//
//   record  keyid parent flag label
//      1      9     0         "Other"
//      2      1     0         "Root"
//      3      2     1    F    "Child A"
//      4      3     1         "Child B"
//      5      4     2    F    "Leaf"           note "needle"
//      6      5     2         "Leaf 2"
//      7      6     2         "Leaf 3"
//      8      7     3         "x"
//      9      8     3         "y"
//     10     10     4         "Deep"           note "haystack"
//     11     11     9         "bad\r\n[Level1]\r\nx=y"
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"

namespace qeltest {

// The search results of a process go to "qel" in its TMPDIR, read once: one
// folder for the whole test process, made at the first call, set as TMPDIR
// and removed at exit. Its path.
inline const std::string& ProcessTempFolder() {
  // Kept until exit on purpose: the exit handler still reads it.
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qelxmltr-XXXXXX").string();
    auto* made = new std::string(mkdtemp(pattern.data()) ? pattern : std::string());
    setenv("TMPDIR", made->c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      if (!ProcessTempFolder().empty()) std::filesystem::remove_all(ProcessTempFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

struct TREE_ROW {
  int keyid, parent, brother;
  const char* flag;
  const char* label;
  const char* note;
};

inline const std::vector<TREE_ROW>& TreeRows() {
  static const std::vector<TREE_ROW> rows = {
      {9, 0, 0, "", "Other", ""},     {1, 0, 9, "", "Root", ""},       {2, 1, 3, "F", "Child A", ""},
      {3, 1, 0, "", "Child B", ""},   {4, 2, 5, "F", "Leaf", "needle"}, {5, 2, 6, "", "Leaf 2", ""},
      {6, 2, 0, "", "Leaf 3", ""},    {7, 3, 8, "", "x", ""},           {8, 3, 0, "", "y", ""},
      {10, 4, 0, "", "Deep", "haystack"}, {11, 9, 0, "", "bad\r\n[Level1]\r\nx=y", ""},
  };
  return rows;
}

// Makes the tree base at `path` with `names` as the names of fields 1 to 5.
inline void MakeTreeBase(const std::string& path, const std::vector<TREE_ROW>& rows = TreeRows(),
                         const std::vector<const char*>& names = {"keyid", "parent", "brother", "flag", "label"}) {
  CClientDB h;
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  h.AddField(names[0], 'I', 0, 0, 1);
  h.AddField(names[1], 'I', 0, 0, 1);
  h.AddField(names[2], 'I', 0, 0, 1);
  h.AddField(names[3], 'C', 10, 0, 1);
  h.AddField(names[4], 'C', 60, 0, 1);
  h.AddField("note", 'C', 60, 0, 1);
  h.AddField("doc", 'A', 0, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  for (const TREE_ROW& row : rows) {
    CRecBase record;
    h->InitRecord(record);
    std::string texts[] = {std::to_string(row.keyid), std::to_string(row.parent), std::to_string(row.brother),
                           row.flag, row.label, row.note};
    for (WORD i = 0; i < 6; ++i)
      ASSERT_EQ(record.ModifyFieldStringByOrder(WORD(i + 1), texts[i].data(), DWORD(texts[i].size())), 0);
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  WORD fields[] = {h.GetFieldByOrder(1)->GetNo(), h.GetFieldByOrder(2)->GetNo(), h.GetFieldByOrder(4)->GetNo(),
                   h.GetFieldByOrder(5)->GetNo()};
  WORD kinds[] = {INDEXKIND_INTERN, INDEXKIND_INTERN, INDEXKIND_INTERN, INDEXKIND_INTERN};
  WORD count = 4;
  ASSERT_EQ(h.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
}

}  // namespace qeltest
