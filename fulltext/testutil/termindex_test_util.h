// Test helper: an index written by hand from a table of term occurrences,
// with the postings and term-entry writers the builder uses (postings.h):
// ".inx" with an information record and the postings runs, ".in2" with its
// head, the term entries of every segment chained newest to oldest, and the
// segment table. A core loads the segment table; terms read the files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fulltext/dict/entryhead.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"

namespace fttest {

// field -> ascending positions; document -> its fields; term -> its documents
typedef std::map<WORD, std::vector<DWORD>> TERM_FIELDS;
typedef std::map<DWORD, TERM_FIELDS> TERM_DOCS;
typedef std::map<std::string, TERM_DOCS> OCCURRENCES;

class CHandIndex {
 public:
  ~CHandIndex() { Close(); }

  // Records one occurrence; positions of a term in one field must be added
  // in ascending order without repeats.
  void Add(const std::string& term, DWORD doc, WORD field, DWORD position) {
    m_occ[term][doc][field].push_back(position);
  }
  // Segments as document ranges, ascending and disjoint.
  void SetSegments(const std::vector<std::pair<DWORD, DWORD>>& ranges) { m_ranges = ranges; }

  // Writes `path`.inx and `path`.in2 and opens them; loads the core's
  // segment table. False on a write failure.
  bool Write(const std::string& path, int fieldBits = 8) {
    Close();
    m_info = TEXT_INDEX_INFO();
    m_info.fieldNoBits = (DWORD)fieldBits;
    m_info.positional = 1;
    m_info.firstDoc = m_ranges.empty() ? 0 : m_ranges.front().first;
    m_info.lastDoc = m_ranges.empty() ? 0 : m_ranges.back().second;
    m_info.segmentCount = (DWORD)m_ranges.size();
    std::string inx(TEXT_INDEX_INFO_SIZE, '\0'), in2(TEXT_FILE_HEAD_SIZE, '\0');
    std::vector<TEXT_SEGMENT> rows;
    m_heads.clear();
    for (auto& [term, docs] : m_occ) m_heads[term] = DICT_SHORTHEAD();
    for (auto& [first, last] : m_ranges) {
      TEXT_SEGMENT row;
      row.firstDoc = first;
      row.lastDoc = last;
      row.docCount = last - first + 1;
      row.inxPos = inx.size();
      row.in2Pos = in2.size();
      row.fdxPos = 64;
      for (auto& [term, docs] : m_occ) {
        TERM_DOCS part(docs.lower_bound(first), docs.upper_bound(last));
        if (part.empty()) continue;
        DICT_SHORTHEAD& head = m_heads[term];
        std::string run, entry;
        DWORD largest;
        if (!Encode(part, first, last, fieldBits, inx.size(), head.newestEntry, run, entry, largest)) return false;
        head.postingBytes += (LONG)run.size();
        head.largestBlock = std::max(head.largestBlock, (LONG)largest);
        head.termEntryBytes += (LONG)entry.size();
        head.newestEntry = in2.size();
        inx += run;
        in2 += entry;
      }
      rows.push_back(row);
    }
    TEXT_FILE_HEAD fileHead;
    fileHead.segmentPos = in2.size();
    fileHead.fieldTablePos = 0;
    BYTE raw[TEXT_SEGMENT_SIZE > TEXT_FILE_HEAD_SIZE ? TEXT_SEGMENT_SIZE : TEXT_FILE_HEAD_SIZE];
    BYTE count[4];
    ftle::PutU32(count, (uint32_t)rows.size());
    in2.append((const char*)count, 4);
    for (const TEXT_SEGMENT& row : rows) {
      row.Store(raw);
      in2.append((const char*)raw, TEXT_SEGMENT_SIZE);
    }
    fileHead.endPos = in2.size();
    fileHead.Store(raw);
    in2.replace(0, TEXT_FILE_HEAD_SIZE, (const char*)raw, TEXT_FILE_HEAD_SIZE);
    BYTE info[TEXT_INDEX_INFO_SIZE];
    m_info.inxEnd = inx.size();
    m_info.in2End = in2.size();
    m_info.Store(info);
    inx.replace(0, TEXT_INDEX_INFO_SIZE, (const char*)info, TEXT_INDEX_INFO_SIZE);
    if (!WriteFile(path + ".inx", inx) || !WriteFile(path + ".in2", in2)) return false;
    if (m_core.LoadSegmentTable((path + ".in2").c_str()) != 0) return false;
    m_inx = OpenFile((path + ".inx").c_str(), "rb");
    m_in2 = OpenFile((path + ".in2").c_str(), "rb");
    return m_inx > 0 && m_in2 > 0;
  }

  void Close() {
    if (m_inx) CloseFile(m_inx);
    if (m_in2) CloseFile(m_in2);
    m_inx = m_in2 = 0;
  }

  // The head a dictionary lookup of `term` gives; null for a term without
  // occurrences.
  const DICT_SHORTHEAD* Head(const std::string& term) const {
    auto it = m_heads.find(term);
    return it == m_heads.end() ? nullptr : &it->second;
  }
  const OCCURRENCES& Occurrences() const { return m_occ; }
  const TERM_DOCS* Docs(const std::string& term) const {
    auto it = m_occ.find(term);
    return it == m_occ.end() ? nullptr : &it->second;
  }
  const std::vector<std::pair<DWORD, DWORD>>& Ranges() const { return m_ranges; }
  const CTextIndexCore& Core() const { return m_core; }
  const TEXT_INDEX_INFO& Info() const { return m_info; }
  int Inx() const { return m_inx; }
  int In2() const { return m_in2; }

 private:
  static bool WriteFile(const std::string& path, const std::string& bytes) {
    int fd = OpenFile(path.c_str(), "wb");
    if (fd <= 0) return false;
    bool ok = WriteItems(bytes.data(), 1, (int)bytes.size(), fd) == (int)bytes.size();
    CloseFile(fd);
    return ok;
  }

  // One term's run and entry in one segment.
  static bool Encode(const TERM_DOCS& docs, DWORD first, DWORD last, int fieldBits, ULONGLONG inxPos, ULONGLONG prev,
                     std::string& run, std::string& entry, DWORD& largest) {
    CBlockArray blocks(100, 100);
    CPostingBlockCutter cutter(blocks);
    cutter.Start();
    std::vector<DWORD> numbers;
    for (auto& [doc, fields] : docs) {
      size_t bits = 16;
      for (auto& [f, pos] : fields) bits += fieldBits + 40 + 27 * pos.size();
      std::vector<BYTE> buf(bits / 8 + 8, 0);
      BYTE* c = buf.data();
      short b = 0;
      LONG prevCount = 0;
      for (auto& [f, pos] : fields) {
        WriteFieldGroup(c, b, fieldBits, f, (LONG)pos.size() - prevCount, pos.data(), (DWORD)pos.size());
        prevCount = (LONG)pos.size();
      }
      EndDocumentEntry(c, b, fieldBits);
      DWORD bytes = (DWORD)(c - buf.data());
      if (!cutter.AddEntry(doc, (DWORD)run.size(), bytes)) return false;
      run.append((const char*)buf.data(), bytes);
      numbers.push_back(doc);
    }
    if (!cutter.Finish()) return false;
    largest = cutter.Largest();
    TERM_ENTRY_FIELDS fields;
    fields.docCount = (DWORD)numbers.size();
    fields.postingBytes = (DWORD)run.size();
    fields.blockCount = (WORD)blocks.Size();
    fields.postingsStart = inxPos;
    std::vector<BYTE> out((size_t)TermEntryBound(fields.docCount, fields.blockCount, first, last));
    DWORD len = WriteTermEntry(out.data(), prev, fields, numbers.data(), first, last, blocks.Items());
    if (!len) return false;
    entry.assign((const char*)out.data(), len);
    return true;
  }

  OCCURRENCES m_occ;
  std::vector<std::pair<DWORD, DWORD>> m_ranges;
  std::map<std::string, DICT_SHORTHEAD> m_heads;
  TEXT_INDEX_INFO m_info;
  CTextIndexCore m_core;
  int m_inx = 0;
  int m_in2 = 0;
};

}  // namespace fttest
