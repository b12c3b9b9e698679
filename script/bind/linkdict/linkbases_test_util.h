// Test helper: native bases of the link dictionaries (a name base and a
// link-word base) written through a client handle.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"

namespace linktest {

// A base with the given text fields and one record per row (a row holds one
// value per field; "" leaves the field empty).
inline void MakeBase(const std::string& path, const std::vector<std::string>& fields,
                     const std::vector<std::vector<std::string>>& rows) {
  CClientDB h;
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  for (const std::string& name : fields) h.AddField(name.c_str(), 'C', 0, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  for (const auto& row : rows) {
    CRecBase record;
    h->InitRecord(record);
    for (size_t i = 0; i < row.size() && i < fields.size(); ++i)
      if (!row[i].empty())
        record.ModifyFieldStringByOrder(WORD(i + 1), const_cast<char*>(row[i].c_str()), DWORD(row[i].size()));
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  ASSERT_EQ(h.Flush(), DBERROR_NULL);
}

// A name base: (word, link) per row.
inline void MakeNameBase(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
  MakeBase(path, {"姓名", "联接路径"}, rows);
}

// A link-word base: (link, words, extra fields...) per row.
inline void MakeLinkBase(const std::string& path, const std::vector<std::string>& extraFields,
                         const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> fields = {"联接路径", "联接词"};
  fields.insert(fields.end(), extraFields.begin(), extraFields.end());
  MakeBase(path, fields, rows);
}

}  // namespace linktest
