// Test helper: full-text indexes built through the document buffer and the
// inverted-file builder, and opened to search, for the tests of the search
// executor and of the query language on real indexes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/textresult.h"

namespace fttest {

// The field set of the search tests: 1 title and 2 body hold text, 3 category
// values only, 4 tags values and text (multi-valued on ';'), 5 neither.
inline std::vector<TEXT_FIELD_ITEM> Items() {
  std::vector<TEXT_FIELD_ITEM> items(5);
  const char* names[] = {"title", "body", "cat", "tags", "note"};
  for (int i = 0; i < 5; i++) {
    items[i].fieldNo = (DWORD)(i + 1);
    items[i].fieldWidth = 200;
    items[i].SetName(names[i]);
  }
  items[0].posIndex = items[1].posIndex = items[3].posIndex = 1;
  items[2].recIndex = items[3].recIndex = 1;
  items[3].multiValue = 1;
  items[3].SetSplitChars(";");
  return items;
}

// Index options of the search tests: bigrams or single ideographs.
inline TEXT_INDEX_INFO Options(bool bigrams) {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.lowerCase = 1;
  if (bigrams)
    info.ideographBigrams = 1;
  else
    info.singleIdeographs = 1;
  return info;
}


struct SEARCH_DOC {
  DWORD no = 0;
  std::vector<std::string> fields;  // field n at index n - 1
};

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Creates the index `folder` + `name` and writes `docs` in `flushes`
// segments of about equal size. 0 or the first engine result code.
inline int BuildSearchIndex(const std::string& folder, const char* name, const TEXT_INDEX_INFO& info,
                            const std::vector<TEXT_FIELD_ITEM>& items, const std::vector<SEARCH_DOC>& docs,
                            int flushes, const char* wordList = nullptr, const char* stopList = nullptr) {
  int rc;
  {
    CTextIndexCore core;
    rc = core.Open(folder.c_str(), name, nullptr, wordList, stopList, info, TEXTCORE_CREATE, (int)items.size(),
                   items.data());
    if (rc) return rc;
    size_t per = (docs.size() + (size_t)flushes - 1) / (size_t)(flushes > 0 ? flushes : 1);
    for (size_t start = 0; start < docs.size(); start += per) {
      CTextIndexBuffer buffer(1 << 20);
      for (size_t i = start; i < docs.size() && i < start + per; i++) {
        const SEARCH_DOC& d = docs[i];
        ONEDOC one;
        one.docNo = d.no;
        one.fieldCount = (LONG)d.fields.size();
        for (const std::string& f : d.fields) {
          one.fieldLens.push_back((DWORD)f.size());
          one.len += (DWORD)f.size();
        }
        BYTE* at = buffer.AddDoc(one);
        if (!at) {
          // A full buffer goes out as a segment of its own.
          rc = core.AddDocuments(&buffer);
          if (rc) return rc;
          buffer.Reset();
          at = buffer.AddDoc(one);
          if (!at) return -1;
        }
        for (const std::string& f : d.fields) {
          memcpy(at, f.data(), f.size());
          at += f.size();
        }
      }
      rc = core.AddDocuments(&buffer);
      if (rc) return rc;
    }
    rc = core.Finish();
  }
  return rc;
}

// An index opened to search, with the information record read from its
// ".inx" as the index object does.
class CSearchIndex {
 public:
  int Open(const std::string& folder, const char* name) {
    m_core.reset(new CTextIndexCore);
    std::string raw = ReadFileBytes(folder + name + TEXTINDEX_EXT_INX);
    if (raw.size() < TEXT_INDEX_INFO_SIZE) return -1;
    m_info.Load(reinterpret_cast<const BYTE*>(raw.data()));
    return m_core->Open(folder.c_str(), name, nullptr, nullptr, nullptr, m_info, TEXTCORE_SEARCH, 0, nullptr);
  }
  // One search with the base's switches (exact counts off, phrase check on)
  // and the default operator AND; null as the core answers.
  std::unique_ptr<CTextResult> Search(const void* query, const CTextResult* restriction = nullptr,
                                      CTextString* terms = nullptr, const char* defaultOp = "AND") {
    std::string op(defaultOp);
    m_core->SetDefaultOperator(op.data());
    m_core->SetExactCount(0);
    m_core->SetPhraseCheck(1);
    return std::unique_ptr<CTextResult>(m_core->Search(query, terms, restriction));
  }
  CTextIndexCore& Core() { return *m_core; }
  const TEXT_INDEX_INFO& Info() const { return m_info; }

 private:
  std::unique_ptr<CTextIndexCore> m_core;
  TEXT_INDEX_INFO m_info;
};

// (document, hits) pairs of a result.
inline std::vector<std::pair<LONG, LONG>> ResultPairs(const CTextResult& r) {
  std::vector<std::pair<LONG, LONG>> out;
  for (LONG i = 0; i < r.GetCount(); i++) out.push_back({r.GetItems()[i].docNo, r.GetItems()[i].hits});
  return out;
}

}  // namespace fttest
