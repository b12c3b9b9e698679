// Helpers of the engine-core and segmenter tests: information records and
// field items for new indexes, whole-file access, an index created in one
// call, and the terms of a text as plain values.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/index/textsegmenter.h"

namespace coretest {

// The segmentation options of a new index, information bytes 50..58.
struct Options {
  BYTE fold = 0, single = 0, bigrams = 0, continueLongest = 0, unmatched = 0, lower = 0, dropSymbols = 0,
       join = 0, oneLetter = 0;
  const char* joinChars = "";
};

inline TEXT_INDEX_INFO MakeInfo(const Options& o) {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.foldFullWidth = o.fold;
  info.singleIdeographs = o.single;
  info.ideographBigrams = o.bigrams;
  info.continueLongest = o.continueLongest;
  info.unmatchedIdeograph = o.unmatched;
  info.lowerCase = o.lower;
  info.dropSymbols = o.dropSymbols;
  info.joinLetters = o.join;
  info.oneLetterPerTerm = o.oneLetter;
  info.SetJoinChars(o.joinChars);
  return info;
}

inline TEXT_FIELD_ITEM Field(DWORD no, DWORD width, bool pos, bool rec, bool multi = false, const char* split = "") {
  TEXT_FIELD_ITEM item;
  item.fieldNo = no;
  item.fieldWidth = width;
  item.posIndex = pos ? 1 : 0;
  item.recIndex = rec ? 1 : 0;
  item.multiValue = multi ? 1 : 0;
  char name[16];
  snprintf(name, sizeof name, "F%u", (unsigned)no);
  item.SetName(name);
  item.SetSplitChars(split);
  return item;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline long long SizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? (long long)in.tellg() : -1;
}

// The information record stored at the start of ".inx".
inline TEXT_INDEX_INFO StoredInfo(const std::string& inxPath) {
  std::string raw = ReadWhole(inxPath);
  TEXT_INDEX_INFO info;
  if (raw.size() >= TEXT_INDEX_INFO_SIZE) info.Load(reinterpret_cast<const BYTE*>(raw.data()));
  return info;
}

// Opens a core at folder/name in `mode`; `rc` receives the result.
inline std::unique_ptr<CTextIndexCore> OpenCore(const std::string& folder, const std::string& name,
                                                const TEXT_INDEX_INFO& info, DWORD mode, int& rc,
                                                const std::vector<TEXT_FIELD_ITEM>& fields = {},
                                                const char* sysList = "", const char* userList = "",
                                                const char* stopList = "") {
  auto core = std::make_unique<CTextIndexCore>();
  rc = core->Open(folder.c_str(), name.c_str(), sysList, userList, stopList, info, mode, (int)fields.size(),
                  fields.empty() ? nullptr : fields.data());
  return core;
}

struct Term {
  std::string text;
  DWORD position;
  DWORD kind;
  bool notFound;
  bool operator==(const Term& o) const = default;
};

inline Term T(const std::string& text, DWORD position, DWORD kind = TERMKIND_IDEOGRAPH, bool notFound = false) {
  return Term{text, position, kind, notFound};
}

// Every term NextTerm gives for the started text; `endedNotFound` tells
// whether the production ended on a term it could not find.
inline std::vector<Term> Terms(CTextSegmenter& seg, bool* endedNotFound = nullptr) {
  std::vector<Term> out;
  TEXT_TERM term;
  bool last = false;
  while (true) {
    bool got = seg.NextTerm(term);
    last = term.notFound != 0;
    if (!got) break;
    out.push_back(Term{std::string(reinterpret_cast<const char*>(term.text), term.length), term.position,
                       term.kind, term.notFound != 0});
    if (out.size() > 100000) break;  // a production that never ends
  }
  if (endedNotFound) *endedNotFound = last;
  return out;
}

inline std::vector<Term> IndexTerms(CTextSegmenter& seg, const std::string& text) {
  seg.StartText(text.data(), (int)text.size());
  return Terms(seg);
}

// Readable failures: GBK bytes in hexadecimal.
inline void PrintTo(const Term& t, std::ostream* os) {
  *os << "{";
  for (unsigned char c : t.text) {
    char out[4];
    if (c < 0x20 || c >= 0x7F)
      snprintf(out, sizeof out, "%02X", c);
    else
      snprintf(out, sizeof out, "%c", c);
    *os << out;
  }
  *os << " @" << t.position << " k" << t.kind << (t.notFound ? " notfound" : "") << "}";
}

}  // namespace coretest
