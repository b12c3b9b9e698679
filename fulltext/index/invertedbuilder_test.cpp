#include "fulltext/index/invertedbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/bitcode.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/subterm.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

namespace {

// A fresh seed, or QEL_FT_SEED=<seed> to replay a failure; traced by the tests.
unsigned TestSeed() {
  const char* replay = getenv("QEL_FT_SEED");
  return replay ? (unsigned)strtoul(replay, nullptr, 10) : std::random_device{}();
}

// ---- documents and the reference segmentation ----------------------------------

struct DOC {
  DWORD no;
  std::vector<std::string> fields;  // field n at index n - 1
};

// A term as the index keys it: its table ('C' characters, 'W' words, 'T'
// tokens, 'F'+field number for values) and its bytes.
typedef std::pair<std::string, std::string> TERM_KEY;
typedef std::tuple<DWORD, WORD, DWORD> HIT;  // document, field, position
typedef std::map<TERM_KEY, std::vector<HIT>> MODEL;
typedef std::map<TERM_KEY, std::set<DWORD>> VALUE_MODEL;

enum MODE { BIGRAM, DICTIONARY };

bool IsIdeographLead(BYTE b) { return b >= 0xB0 && b <= 0xF7; }
bool IsAlnum(BYTE b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }
bool IsSeparator(BYTE b) { return b == ' ' || b == '\r' || b == '\n'; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// The terms of one field text by the segmentation rules, written for the
// texts the generator makes (GB2312 ideographs, ASCII letters and digits,
// ASCII punctuation, blanks and line breaks) and the two option sets used:
// bigrams (overlapping pairs, the run's first character and its last one
// alone, letter words of up to 16 bytes lower-cased, punctuation one term a
// character) or dictionary words (every character in the character table
// and every dictionary word at every position).
void Segment(MODE mode, const std::set<std::string>& words, const std::string& text, DWORD doc, WORD field,
             MODEL& model) {
  size_t i = 0, n = text.size();
  while (i < n) {
    BYTE b = (BYTE)text[i];
    if (IsSeparator(b)) {
      i++;
    } else if (IsIdeographLead(b) && i + 1 < n) {
      size_t s = i;
      while (i + 1 < n && IsIdeographLead((BYTE)text[i])) i += 2;
      size_t chars = (i - s) / 2;
      if (mode == BIGRAM) {
        model[{"W", text.substr(s, 2)}].push_back({doc, field, (DWORD)s});
        for (size_t c = 0; c + 1 < chars; c++)
          model[{"W", text.substr(s + 2 * c, 4)}].push_back({doc, field, (DWORD)(s + 2 * c)});
        if (chars >= 2) model[{"W", text.substr(s + 2 * (chars - 1), 2)}].push_back({doc, field, (DWORD)(i - 2)});
      } else {
        for (size_t c = 0; c < chars; c++)
          model[{"C", text.substr(s + 2 * c, 2)}].push_back({doc, field, (DWORD)(s + 2 * c)});
        for (size_t c = 0; c + 1 < chars; c++)
          for (size_t len = 4; s + 2 * c + len <= i; len += 2) {
            std::string w = text.substr(s + 2 * c, len);
            if (words.count(w)) model[{"W", w}].push_back({doc, field, (DWORD)(s + 2 * c)});
          }
      }
    } else if (IsAlnum(b)) {
      size_t s = i;
      while (i < n && IsAlnum((BYTE)text[i])) i++;
      model[{"T", Lower(text.substr(s, std::min<size_t>(i - s, 16)))}].push_back({doc, field, (DWORD)s});
    } else {
      model[{"T", text.substr(i, 1)}].push_back({doc, field, (DWORD)i});
      i++;
    }
  }
}

// The values of a record-indexed field: the whole text without line
// breaks, or the pieces between the separators of a multi-valued one.
void Values(const std::string& text, bool multi, DWORD doc, WORD field, VALUE_MODEL& model) {
  std::string key = "F" + std::to_string(field);
  std::string v;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || (multi && text[i] == ';' && !v.empty())) {
      if (!v.empty()) model[{key, Lower(v)}].insert(doc);
      v.clear();
      continue;
    }
    if (text[i] != '\r' && text[i] != '\n') v += text[i];
  }
}

// ---- generated texts -------------------------------------------------------------

struct GENERATOR {
  std::mt19937 rng;
  std::vector<std::string> vocabulary;  // ideograph words the texts are made of
  std::vector<std::string> dictionary;  // word-list entries (a part of the vocabulary and more)

  explicit GENERATOR(unsigned seed) : rng(seed) {
    std::uniform_int_distribution<int> lead(0xB0, 0xB8), trail(0xA1, 0xFE);
    auto ch = [&] { return std::string{(char)lead(rng), (char)trail(rng)}; };
    for (int w = 0; w < 400; w++) {
      std::string word;
      for (int c = 1 + (int)(rng() % 3); c > 0; c--) word += ch();
      vocabulary.push_back(word);
      if (word.size() >= 4 && rng() % 2) dictionary.push_back(word);
    }
    for (int w = 0; w < 100; w++) dictionary.push_back(ch() + ch() + (rng() % 2 ? ch() : ""));
  }

  std::string Body(int pieces) {
    static const char* letters[] = {"The", "qel", "Index", "v2", "abc123", "ABCDEFGHIJKLMNOPQRSTU", "x", "GBK"};
    static const char* marks[] = {",", ".", ";", "..", "!", "("};
    std::string out;
    for (int p = 0; p < pieces; p++) {
      int r = (int)(rng() % 20);
      if (r < 12) {
        for (int k = 1 + (int)(rng() % 4); k > 0; k--) out += vocabulary[rng() % vocabulary.size()];
      } else if (r < 16) {
        out += letters[rng() % 8];
      } else if (r < 18) {
        out += marks[rng() % 6];
      } else {
        out += rng() % 5 ? " " : "\r\n";
      }
      if (rng() % 3 == 0) out += ' ';
    }
    return out;
  }
  std::string Category() { return std::string("类") + (char)('a' + rng() % 5) + (rng() % 2 ? "Q" : ""); }
  std::string Tags() {
    std::string out;
    for (int k = (int)(rng() % 4); k > 0; k--)
      out += std::string(out.empty() ? "" : ";") + "tag" + std::to_string(rng() % 30);
    return out;
  }
};

// ---- the index under test --------------------------------------------------------

// Fields: 1 title and 2 body position-indexed, 3 a category and 4 tags
// record-indexed (4 also position-indexed, multi-valued on ";"), 5 neither.
std::vector<TEXT_FIELD_ITEM> FieldItems() {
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

TEXT_INDEX_INFO Options(MODE mode) {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.lowerCase = 1;
  if (mode == BIGRAM)
    info.ideographBigrams = 1;
  else
    info.singleIdeographs = 1;
  return info;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

class InvertedFileBuilderTest : public qeltest::TempDirTest {
 protected:
  // The index's folder: the scratch folder, or a folder inside it.
  std::string Folder() const { return m_dir.string() + "/" + m_sub; }
  void UseFolder(const std::string& sub) {
    m_sub = sub.empty() ? "" : sub + "/";
    std::filesystem::create_directories(Folder());
  }
  std::string m_sub;
  bool m_wideText = false;  // the index created holds UCS-2 text
  std::string File(const char* ext) const { return Folder() + "idx" + ext; }

  // Creates the index (mode 0) or reopens it to add (mode 2).
  int OpenCore(CTextIndexCore& core, MODE mode, DWORD coreMode, const char* wordList = nullptr,
               const char* stopList = nullptr) {
    TEXT_INDEX_INFO info = Options(mode);
    info.wideText = m_wideText ? 1 : 0;
    if (coreMode != TEXTCORE_CREATE) {
      std::string raw = ReadWhole(File(".inx"));
      if (raw.size() < TEXT_INDEX_INFO_SIZE) return -1;
      info.Load((const BYTE*)raw.data());
    }
    std::vector<TEXT_FIELD_ITEM> items = FieldItems();
    return core.Open(Folder().c_str(), "idx", nullptr, wordList, stopList, info, coreMode, (int)items.size(),
                     items.data());
  }

  // One flush of `docs` through a document buffer.
  int Flush(CTextIndexCore& core, const std::vector<DOC>& docs) {
    CTextIndexBuffer buffer(1 << 20);
    for (const DOC& d : docs) {
      ONEDOC one;
      one.docNo = d.no;
      one.fieldCount = (LONG)d.fields.size();
      for (const std::string& f : d.fields) {
        one.fieldLens.push_back((DWORD)f.size());
        one.len += (DWORD)f.size();
      }
      BYTE* at = buffer.AddDoc(one);
      if (!at) return -1;
      for (const std::string& f : d.fields) {
        memcpy(at, f.data(), f.size());
        at += f.size();
      }
    }
    return core.AddDocuments(&buffer);
  }

  // What the index holds, read back through the dictionaries and the
  // sub-term decoder: every term with postings and its hits, every field
  // value and its documents.
  void ReadBack(MODEL& terms, VALUE_MODEL& values) {
    std::vector<TEXT_SEGMENT> segments;
    TEXT_FILE_HEAD head;
    {
      std::string in2 = ReadWhole(File(".in2"));
      ASSERT_GE(in2.size(), (size_t)TEXT_FILE_HEAD_SIZE);
      head.Load((const BYTE*)in2.data());
      ASSERT_LE(head.segmentPos + 4, in2.size());
      DWORD count = ftle::GetU32((const BYTE*)in2.data() + head.segmentPos);
      ASSERT_EQ(head.endPos, head.segmentPos + 4 + count * TEXT_SEGMENT_SIZE);
      for (DWORD s = 0; s < count; s++) {
        TEXT_SEGMENT row;
        row.Load((const BYTE*)in2.data() + head.segmentPos + 4 + s * TEXT_SEGMENT_SIZE);
        segments.push_back(row);
      }
    }
    std::string rawInfo = ReadWhole(File(".inx"));
    TEXT_INDEX_INFO info;
    info.Load((const BYTE*)rawInfo.data());
    EXPECT_EQ(info.segmentCount, segments.size());
    EXPECT_LE(info.inxEnd, rawInfo.size());  // a failed flush may have left bytes past the end
    int inx = OpenFile(File(".inx").c_str(), "rb");
    int in2 = OpenFile(File(".in2").c_str(), "rb");
    ASSERT_GT(inx, 0);
    ASSERT_GT(in2, 0);

    auto segmentOf = [&](ULONGLONG pos, bool fdx) {
      int found = -1;
      for (size_t s = 0; s < segments.size(); s++)
        if ((fdx ? segments[s].fdxPos : segments[s].in2Pos) <= pos) found = (int)s;
      return found;
    };
    auto decode = [&](const TERM_KEY& key, const DICT_ENTRYHEAD& h) {
      if (h.postingBytes == 0) return;
      CSubTerm sub;
      sub.Attach(inx, 0, &info);
      DICT_SHORTHEAD shortHead = h.Short();
      sub.SetWord("", &shortHead);
      std::vector<HIT>& out = terms[key];
      CHitArray hits(200, 1000);
      while (sub.GetNextEntryPos()) {
        ASSERT_EQ(sub.ReadEntryHead(in2), 0);
        int s = segmentOf(sub.GetEntryPos(), false);
        ASSERT_GE(s, 0);
        ASSERT_EQ(sub.ReadEntryBody(in2, true), 0);
        ASSERT_EQ(sub.DocNODecoding(segments[s].firstDoc, segments[s].lastDoc), 0);
        ASSERT_LE((LONG)sub.GetBlocks()[0].length, h.largestBlock);
        hits.Reset();
        const BYTE* bitmap = sub.GetDocBitmap();
        DWORD range = segments[s].lastDoc - segments[s].firstDoc + 1;
        for (DWORD byte = 0; byte < (range + 7) / 8; byte++)
          for (unsigned bits = bitmap[byte]; bits; bits &= bits - 1) {
            DWORD bit = byte * 8 + (DWORD)__builtin_ctz(bits);
            if (bit >= range) break;
            ASSERT_EQ(sub.DecodeOneDoc(segments[s].firstDoc + bit, segments[s].firstDoc, hits, 0, nullptr), 0);
          }
        std::vector<HIT> seg;
        for (hits.First(); !hits.AtEnd(); hits.Next()) {
          TERM_HIT x = hits.Current();
          seg.push_back({x.docNo, x.fieldNo, x.position});
        }
        out.insert(out.begin(), seg.begin(), seg.end());  // older segments come later in the chain
      }
    };

    // Character table, word table, token table.
    CCharTable chars;
    if (chars.Load(File(".dic").c_str(), true)) {
      CTextString ch;
      while (chars.HasNext()) {
        DICT_ENTRYHEAD* h = chars.NextWithChar(ch);
        if (h->postingBytes) decode({"C", std::string(ch.GetBuffer(), 2)}, *h);
      }
    }
    for (const char* table : {"W", "T"}) {
      CDict_HashTable dict;
      if (!dict.Open(File(*table == 'W' ? ".cdc" : ".edc").c_str(), true, false)) continue;
      ASSERT_TRUE(dict.Rewind());
      CTextString word;
      while (dict.HasNext()) {
        DICT_ENTRYHEAD* h = dict.NextWithWord(word);
        if (h && h->postingBytes) decode({table, std::string(word.GetBuffer(), word.GetLength())}, *h);
      }
    }
    CloseFile(inx);
    CloseFile(in2);

    // Field values: each entry's document set over its segment's range.
    std::string fdx = ReadWhole(File(".fdx"));
    for (WORD field : {3, 4}) {
      char ext[16];
      FormFieldDictExt(field, ext);
      CDict_HashTable dict;
      ASSERT_TRUE(dict.Open(File(ext).c_str(), true, false));
      ASSERT_TRUE(dict.Rewind());
      CTextString word;
      while (dict.HasNext()) {
        DICT_ENTRYHEAD* h = dict.NextWithWord(word);
        if (!h || !h->postingBytes) continue;
        std::set<DWORD>& docs = values[{"F" + std::to_string(field), std::string(word.GetBuffer(), word.GetLength())}];
        LONG total = 0;
        for (ULONGLONG pos = h->newestEntry; pos;) {
          ASSERT_LE(pos + TERM_ENTRY_HEAD_SIZE, fdx.size());
          TERM_ENTRY_HEAD eh;
          eh.Load((const BYTE*)fdx.data() + pos);
          ASSERT_LE(pos + eh.length, fdx.size());
          int s = segmentOf(pos, true);
          ASSERT_GE(s, 0);
          const BYTE* c = (const BYTE*)fdx.data() + pos + TERM_ENTRY_HEAD_SIZE;
          const BYTE* end = (const BYTE*)fdx.data() + pos + eh.length;
          short bit = 0;
          ULONGLONG m;
          ASSERT_TRUE(ReadPrefixedCode(c, bit, end, 4, 2, m));
          AlignBits(c, bit);
          std::vector<DWORD> list;
          ASSERT_TRUE(ReadDocSetToList(c, bit, end, (DWORD)m, segments[s].firstDoc, segments[s].lastDoc, list));
          docs.insert(list.begin(), list.end());
          total += (LONG)eh.length;
          ASSERT_TRUE(eh.prevEntry < pos);
          pos = eh.prevEntry;
        }
        EXPECT_EQ(total, h->postingBytes);
      }
    }
  }
};

void ExpectSameTerms(const MODEL& want, const MODEL& got) {
  size_t shown = 0;
  for (auto& [key, hits] : want) {
    auto it = got.find(key);
    if (it == got.end()) {
      if (shown++ < 5) ADD_FAILURE() << "missing term " << key.first << ":" << key.second;
      continue;
    }
    if (it->second != hits && shown++ < 5) ADD_FAILURE() << "hits differ for " << key.first << ":" << key.second;
  }
  for (auto& [key, hits] : got)
    if (!want.count(key) && shown++ < 5) ADD_FAILURE() << "extra term " << key.first << ":" << key.second;
  EXPECT_EQ(want.size(), got.size());
}

// 10,000 generated documents in ten flushes over two sessions, in bigram
// and in dictionary mode: every term decodes to the reference segmentation
// of the texts, and every field value to the documents that hold it.
class InvertedFileModeTest : public InvertedFileBuilderTest, public ::testing::WithParamInterface<MODE> {};

TEST_P(InvertedFileModeTest, TenThousandDocumentsDecodeToTheirTexts) {
  MODE mode = GetParam();
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  GENERATOR gen(seed);
  std::string wordList;
  for (auto& w : gen.dictionary) wordList += w + "\r\n";
  WriteWhole(Folder() + "words.txt", wordList);
  WriteWhole(Folder() + "stop.txt", "the\r\n,\r\n");
  std::set<std::string> words(gen.dictionary.begin(), gen.dictionary.end());

  MODEL want;
  VALUE_MODEL wantValues;
  DWORD no = 0;
  for (int session = 0; session < 2; session++) {
    CTextIndexCore core;
    if (session == 0)
      ASSERT_EQ(OpenCore(core, mode, TEXTCORE_CREATE, mode == DICTIONARY ? (Folder() + "words.txt").c_str() : nullptr,
                         (Folder() + "stop.txt").c_str()),
                0);
    else
      ASSERT_EQ(OpenCore(core, mode, TEXTCORE_ADD), 0);
    for (int flush = 0; flush < 5; flush++) {
      std::vector<DOC> docs;
      for (int d = 0; d < 1000; d++) {
        no += 1 + (gen.rng() % 10 == 0);  // some record numbers are never indexed
        DOC doc{no, {gen.Body(3), gen.Body(12), gen.Category(), gen.Tags(), gen.Body(2)}};
        for (WORD f : {1, 2, 4}) Segment(mode, words, doc.fields[f - 1], no, f, want);
        Values(doc.fields[2], false, no, 3, wantValues);
        Values(doc.fields[3], true, no, 4, wantValues);
        docs.push_back(std::move(doc));
      }
      ASSERT_EQ(Flush(core, docs), 0);
    }
    ASSERT_EQ(core.Finish(), 0);
  }
  // Stop words have no postings.
  want.erase({"T", "the"});
  want.erase({"T", ","});
  for (auto& [key, hits] : want) std::sort(hits.begin(), hits.end());

  MODEL got;
  VALUE_MODEL gotValues;
  ReadBack(got, gotValues);
  EXPECT_GT(want.size(), 500u);
  ExpectSameTerms(want, got);
  EXPECT_EQ(wantValues, gotValues);
}

INSTANTIATE_TEST_SUITE_P(Modes, InvertedFileModeTest, ::testing::Values(BIGRAM, DICTIONARY),
                         [](const ::testing::TestParamInfo<MODE>& p) {
                           return std::string(p.param == BIGRAM ? "Bigrams" : "DictionaryWords");
                         });

// ---- worked examples and the limits ----------------------------------------------

DOC Doc(DWORD no, const std::string& title, const std::string& body = "", const std::string& cat = "") {
  return DOC{no, {title, body, cat, "", ""}};
}

// A sub-term over the index files, for one term's entries.
class CEntryReader {
 public:
  CEntryReader(const std::string& folder) {
    std::string raw = ReadWhole(folder + "idx.inx");
    m_info.Load((const BYTE*)raw.data());
    m_inx = OpenFile((folder + "idx.inx").c_str(), "rb");
    m_in2 = OpenFile((folder + "idx.in2").c_str(), "rb");
    m_tokens.Open((folder + "idx.edc").c_str(), true, true);
  }
  ~CEntryReader() {
    CloseFile(m_inx);
    CloseFile(m_in2);
  }
  DICT_ENTRYHEAD Head(const char* token) {
    DICT_ENTRYHEAD* h = m_tokens.Find(token);
    return h ? *h : DICT_ENTRYHEAD();
  }
  // The term's entry heads, newest first, with the position of each.
  std::vector<std::pair<ULONGLONG, TERM_ENTRY_HEAD>> Chain(const char* token) {
    std::vector<std::pair<ULONGLONG, TERM_ENTRY_HEAD>> out;
    DICT_SHORTHEAD h = Head(token).Short();
    CSubTerm sub;
    sub.Attach(m_inx, 0, &m_info);
    sub.SetWord(token, &h);
    while (sub.GetNextEntryPos() && sub.ReadEntryHead(m_in2) == 0)
      out.push_back({sub.GetEntryPos(), sub.GetEntryHead()});
    return out;
  }
  // Loads the entry at `pos` of a segment [first, last] into `sub`.
  int Load(CSubTerm& sub, ULONGLONG pos, DWORD first, DWORD last) {
    sub.Attach(m_inx, 0, &m_info);
    sub.SetNextEntryPos(pos);
    int rc = sub.ReadEntryHead(m_in2);
    if (!rc) rc = sub.ReadEntryBody(m_in2, true);
    if (!rc) rc = sub.DocNODecoding(first, last);
    return rc;
  }
  TEXT_INDEX_INFO m_info;
  int m_inx, m_in2;
  CDict_HashTable m_tokens;
};

// One document with the token "." at positions 10 and 11: its postings and
// term entry byte for byte, the two positions as 10 and a difference of 0.
TEST_F(InvertedFileBuilderTest, GoldenPostingsAndEntry) {
  {
    CTextIndexCore core;
    ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
    ASSERT_EQ(Flush(core, {Doc(1, "abcdefghij..")}), 0);
    ASSERT_EQ(core.Finish(), 0);
  }
  CEntryReader r(Folder());
  auto chain = r.Chain(".");
  ASSERT_EQ(chain.size(), 1u);
  std::string in2 = ReadWhole(File(".in2")), inx = ReadWhole(File(".inx"));
  const unsigned char entry[] = {23,   0,    0,    0,    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // head: no older entry
                                 0x50, 0x14, 0x0A, 0x40,  // m 1, 5 bytes, 1 block, at 128; nothing for m = R
                                 0x10, 0x10, 0x05};       // block: first 1, last 1, 5 bytes
  EXPECT_EQ(in2.substr(chain[0].first, sizeof entry), std::string((const char*)entry, sizeof entry));
  // Field 1, count +2, prefixes 1 and 0, values 10 and 0, field 0.
  const unsigned char run[] = {0x01, 0x60, 0xA0, 0x00, 0x00};
  EXPECT_EQ(inx.substr(128, sizeof run), std::string((const char*)run, sizeof run));
  DICT_ENTRYHEAD h = r.Head(".");
  EXPECT_EQ(h.postingBytes, 5);
  EXPECT_EQ(h.largestBlock, 5);
  EXPECT_EQ(h.termEntryBytes, 23);
  EXPECT_EQ(h.flushHits, 0);
  EXPECT_EQ(h.localNo, 0);
  TEXT_INDEX_INFO info;
  info.Load((const BYTE*)inx.data());
  EXPECT_EQ(info.firstDoc, 1u);
  EXPECT_EQ(info.lastDoc, 1u);
  EXPECT_EQ(info.segmentCount, 1u);
}

// Chains over three flushes, a term missing from the middle one, a stop
// word, a flush without terms and a long document entry in its own block.
TEST_F(InvertedFileBuilderTest, ChainsStopWordsEmptyFlushAndLongEntries) {
  WriteWhole(Folder() + "stop.txt", "stop\r\n");
  std::string many;
  for (int i = 0; i < 2000; i++) many += "rep ";
  {
    CTextIndexCore core;
    ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE, nullptr, (Folder() + "stop.txt").c_str()), 0);
    ASSERT_EQ(Flush(core, {Doc(1, "alpha stop rep"), Doc(2, "rep", many), Doc(3, "rep beta")}), 0);
    ASSERT_EQ(Flush(core, {Doc(5, "beta stop"), Doc(9, "  ", "\r\n")}), 0);
    // Nothing to index: the segment is registered all the same.
    ASSERT_EQ(Flush(core, {Doc(10, ""), Doc(12, "   ")}), 0);
    ASSERT_EQ(Flush(core, {Doc(20, "alpha")}), 0);
    ASSERT_EQ(core.Finish(), 0);
    ASSERT_EQ(core.GetSegments().size(), 4u);
    const TEXT_SEGMENT& empty = core.GetSegments()[2];
    EXPECT_EQ(empty.firstDoc, 10u);
    EXPECT_EQ(empty.lastDoc, 12u);
    EXPECT_EQ(empty.docCount, 2u);
    EXPECT_EQ(empty.in2Pos, core.GetSegments()[3].in2Pos);  // it wrote no term entry
    EXPECT_EQ(empty.inxPos, core.GetSegments()[3].inxPos);
  }
  CEntryReader r(Folder());
  EXPECT_EQ(r.m_info.lastDoc, 20u);
  EXPECT_EQ(r.m_info.segmentCount, 4u);

  // alpha: flushes 1 and 4; the newest entry points to the first, which
  // points to nothing.
  auto alpha = r.Chain("alpha");
  ASSERT_EQ(alpha.size(), 2u);
  EXPECT_EQ(alpha[0].second.prevEntry, alpha[1].first);
  EXPECT_EQ(alpha[1].second.prevEntry, 0u);
  EXPECT_EQ(r.Head("alpha").termEntryBytes, (LONG)(alpha[0].second.length + alpha[1].second.length));

  // The stop word: no postings, no entries.
  DICT_ENTRYHEAD stop = r.Head("stop");
  EXPECT_EQ(stop.postingBytes, 0);
  EXPECT_EQ(stop.newestEntry, 0u);
  EXPECT_TRUE(r.Chain("stop").empty());

  // rep in documents 1-3 of flush 1: document 2's long entry closes the
  // block of document 1 and forms a block of its own.
  auto rep = r.Chain("rep");
  ASSERT_EQ(rep.size(), 1u);
  CSubTerm sub;
  ASSERT_EQ(r.Load(sub, rep[0].first, 1, 3), 0);
  ASSERT_EQ(sub.GetBlockCount(), 3);
  const POSTING_BLOCK* b = sub.GetBlocks();
  for (DWORD i = 0; i < 3; i++) {
    EXPECT_EQ(b[i].firstDoc, i + 1);
    EXPECT_EQ(b[i].lastDoc, i + 1);
  }
  EXPECT_LT(b[0].length, (DWORD)POSTING_BLOCK_TARGET);
  EXPECT_GE(b[1].length, (DWORD)POSTING_BLOCK_TARGET);
  EXPECT_EQ(r.Head("rep").largestBlock, (LONG)b[1].length);
  CHitArray hits(200, 1000);
  ASSERT_EQ(sub.DecodeOneDoc(2, 1, hits, 0, nullptr), 0);
  ASSERT_EQ(hits.LiveCount(), 2001);  // the title's and the body's 2000
  EXPECT_EQ(hits.Items()[2000].position, 4u * 1999);
}

// A file layer that counts the writes and reads of every file by the end of
// its name and makes one write (or read) of the files ending with `target`
// fall short, as a full disk does.
class CFaultLayer : public CTextFileLayer {
 public:
  int Open(const char* path, int flags, int permission) override {
    int fd = CTextFileLayer::Open(path, flags, permission);
    if (fd > 0) m_paths[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    m_paths.erase(fd);
    return CTextFileLayer::Close(fd);
  }
  long long Write(int fd, const void* buffer, size_t count) override {
    if (m_full && fd == m_fullFd) {  // the rest of a short write
      m_full = false;
      return 0;
    }
    writes[Suffix(fd)]++;
    if (Matches(fd) && ++m_targetWrites == failWrite && count > 1) {
      m_full = true;
      m_fullFd = fd;
      return CTextFileLayer::Write(fd, buffer, count / 2);
    }
    return CTextFileLayer::Write(fd, buffer, count);
  }
  long long Read(int fd, void* buffer, size_t count) override {
    reads[Suffix(fd)]++;
    if (Matches(fd) && ++m_targetReads == failRead) return 0;
    return CTextFileLayer::Read(fd, buffer, count);
  }

  std::string target;
  int failWrite = 0, failRead = 0;
  std::map<std::string, int> writes, reads;  // by the last four characters of the name

 private:
  std::string Suffix(int fd) const {
    auto it = m_paths.find(fd);
    return it == m_paths.end() ? "" : it->second.substr(it->second.size() < 4 ? 0 : it->second.size() - 4);
  }
  bool Matches(int fd) const {
    auto it = m_paths.find(fd);
    return it != m_paths.end() && it->second.size() >= target.size() &&
           it->second.compare(it->second.size() - target.size(), target.size(), target) == 0;
  }
  std::map<int, std::string> m_paths;
  int m_targetWrites = 0, m_targetReads = 0;
  bool m_full = false;
  int m_fullFd = 0;
};

int g_answer = DISKFULL_ABORT;
int g_asked = 0;
int Answer(void*, const char* text, const char* caption) {
  g_asked++;
  EXPECT_STREQ(text, "文件写错误,可能是磁盘已满");
  EXPECT_STREQ(caption, "警告");
  return g_answer;
}

// Exactly 100 hits take the spill file and come back whole; 99 stay in the
// first array; full arrays gather and go to the file in one write, with the
// rest of the last one; a spill file that gives back less fails the flush
// with 2 and leaves the index as it was.
TEST_F(InvertedFileBuilderTest, SpillFile) {
  for (int hits : {99, 100, 101}) {
    SCOPED_TRACE(hits);
    UseFolder("s" + std::to_string(hits));
    std::string text;
    for (int i = 0; i < hits; i++) text += "w ";
    CFaultLayer layer;
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
      CTextFileLayer* old = SetTextFileLayer(&layer);
      ASSERT_EQ(Flush(core, {Doc(7, text)}), 0);
      SetTextFileLayer(old);
      ASSERT_EQ(core.Finish(), 0);
    }
    EXPECT_EQ(layer.writes["xTmp"], hits < 100 ? 0 : 1);
    EXPECT_EQ(layer.reads["xTmp"] > 0, hits >= 100);
    CEntryReader r(Folder());
    auto chain = r.Chain("w");
    ASSERT_EQ(chain.size(), 1u);
    CSubTerm sub;
    ASSERT_EQ(r.Load(sub, chain[0].first, 7, 7), 0);
    CHitArray got(200, 1000);
    ASSERT_EQ(sub.DecodeOneDoc(7, 7, got, 0, nullptr), 0);
    ASSERT_EQ(got.LiveCount(), hits);
    for (int i = 0; i < hits; i++) ASSERT_EQ(got.Items()[i].position, (DWORD)(2 * i));
  }

  UseFolder("short");
  std::string text;
  for (int i = 0; i < 150; i++) text += "w ";
  CTextIndexCore core;
  ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
  ASSERT_EQ(Flush(core, {Doc(1, "w")}), 0);
  std::string in2 = ReadWhole(File(".in2")), inx = ReadWhole(File(".inx"));
  CFaultLayer layer;
  layer.target = "Tmp";
  layer.failRead = 1;
  CTextFileLayer* old = SetTextFileLayer(&layer);
  EXPECT_EQ(Flush(core, {Doc(2, text)}), TEXTERR_SHORTREAD);
  SetTextFileLayer(old);
  EXPECT_EQ(ReadWhole(File(".in2")), in2);
  EXPECT_EQ(ReadWhole(File(".inx")), inx);
  EXPECT_EQ(core.GetSegments().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(File(".inxTmp")));
}

// The term pass holding one group of terms at a time gives the same files
// as one group holding them all, also for terms with entries of older
// segments; with groups, a spill file that gives back less fails the flush
// with 2 and a short write of the group regions with 3, and both leave the
// index as it was, so that the flush can run again.
TEST_F(InvertedFileBuilderTest, GroupsGiveTheSameFiles) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  GENERATOR gen(seed);
  std::vector<std::vector<DOC>> flushes(3);
  DWORD no = 0;
  for (auto& docs : flushes)
    for (int d = 0; d < 200; d++) {
      no += 1 + (gen.rng() % 7 == 0);
      docs.push_back(DOC{no, {gen.Body(3), gen.Body(10), gen.Category(), gen.Tags(), ""}});
    }
  // Documents out of order and one twice, whose runs need sorting.
  std::swap(flushes[1][3], flushes[1][150]);
  flushes[2].push_back(flushes[2][10]);
  const std::vector<std::string> files = {".inx", ".in2", ".fdx", ".cdc", ".edc", ".f03", ".f04"};
  struct RESTORE_GROUPS {
    ~RESTORE_GROUPS() { CInvertedFileBuilder::SetGroupHits(BUILDER_GROUP_HITS); }
  } restore;

  // Builds the three flushes; `spill` counts the spill file's use by the second.
  auto build = [&](const std::string& name, DWORD groupHits, CFaultLayer& spill) {
    std::map<std::string, std::string> out;
    UseFolder(name);
    CInvertedFileBuilder::SetGroupHits(groupHits);
    {
      CTextIndexCore core;
      EXPECT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
      EXPECT_EQ(Flush(core, flushes[0]), 0);
      CTextFileLayer* old = SetTextFileLayer(&spill);
      EXPECT_EQ(Flush(core, flushes[1]), 0);
      SetTextFileLayer(old);
      EXPECT_EQ(Flush(core, flushes[2]), 0);
      EXPECT_EQ(core.Finish(), 0);
    }
    for (auto& ext : files) out[ext] = ReadWhole(File(ext.c_str()));
    return out;
  };
  CFaultLayer one;
  auto whole = build("whole", 0x7FFFFFFF, one);
  int groupedReads = 0, groupedWrites = 0;
  for (DWORD groupHits : {1u, 37u, 1000u}) {
    SCOPED_TRACE("group hits " + std::to_string(groupHits));
    CFaultLayer counter;
    auto files2 = build("g" + std::to_string(groupHits), groupHits, counter);
    for (auto& ext : files) EXPECT_TRUE(files2[ext] == whole[ext]) << ext;
    // The records were dealt out: more writes and reads of the spill file.
    EXPECT_GT(counter.writes["xTmp"], one.writes["xTmp"]);
    EXPECT_GT(counter.reads["xTmp"], one.reads["xTmp"]);
    if (groupHits == 37) {
      groupedReads = counter.reads["xTmp"];
      groupedWrites = counter.writes["xTmp"];
    }
  }

  struct {
    bool read;
    int at;  // the n-th read or write of the spill file in the second flush
    int code;
  } cases[] = {{true, groupedReads, TEXTERR_SHORTREAD},
               {true, groupedReads / 2, TEXTERR_SHORTREAD},
               {false, groupedWrites, TEXTERR_WRITE}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.read ? "read " : "write ") + std::to_string(c.at));
    UseFolder("fault" + std::to_string(n++));
    CInvertedFileBuilder::SetGroupHits(37);
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
      ASSERT_EQ(Flush(core, flushes[0]), 0);
      std::string in2 = ReadWhole(File(".in2")), inx = ReadWhole(File(".inx"));
      CFaultLayer fault;
      fault.target = "Tmp";
      (c.read ? fault.failRead : fault.failWrite) = c.at;
      CTextFileLayer* old = SetTextFileLayer(&fault);
      EXPECT_EQ(Flush(core, flushes[1]), c.code);
      SetTextFileLayer(old);
      // What was written past the registered ends is not part of the index.
      EXPECT_TRUE(ReadWhole(File(".in2")).substr(0, in2.size()) == in2);
      EXPECT_TRUE(ReadWhole(File(".inx")).substr(0, inx.size()) == inx);
      EXPECT_EQ(core.GetSegments().size(), 1u);
      ASSERT_EQ(Flush(core, flushes[1]), 0);
      ASSERT_EQ(Flush(core, flushes[2]), 0);
      ASSERT_EQ(core.Finish(), 0);
    }
    for (auto& ext : files) EXPECT_TRUE(ReadWhole(File(ext.c_str())) == whole[ext]) << ext;
  }
}

// ---- runs and stores -------------------------------------------------------------

// Builds with the term tables bounded to a few words: the scratch folder is
// the test's own, so that what stays in it can be seen.
struct RUN_CONFIG {
  const char* name;
  MODE mode;
  bool wordList;
  bool wide = false;
};

// A GBK text in UCS-2: each double-byte character an ideograph of its own,
// 'x' and 'q' letters past U+00FF. Such units order otherwise than their
// little-endian bytes, as the bigrams' units do.
std::string Widen(const std::string& gbk) {
  std::string out;
  for (size_t i = 0; i < gbk.size(); i++) {
    unsigned b = (BYTE)gbk[i], unit = b;
    if (b >= 0x81 && i + 1 < gbk.size()) {
      unit = 0x4E00 + ((b - 0x81) * 191 + ((BYTE)gbk[i + 1] - 0x40)) % 0x5000;
      i++;
    } else if (b == 'x' || b == 'q') {
      unit = b == 'x' ? 0x0101 : 0x0161;
    }
    out += (char)(unit & 0xFF);
    out += (char)(unit >> 8);
  }
  return out;
}

class RunsTest : public InvertedFileBuilderTest {
 protected:
  typedef RUN_CONFIG CONFIG;
  void SetUp() override {
    InvertedFileBuilderTest::SetUp();
    const char* old = getenv("TMPDIR");
    m_oldTmp = old ? old : "";
    m_hadTmp = old != nullptr;
    m_tmp = m_dir.string() + "/scratch";
    std::filesystem::create_directories(m_tmp);
    setenv("TMPDIR", m_tmp.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    CInvertedFileBuilder::SetTableWords(BUILDER_TABLE_WORDS);
    SetEngineAllocHook(nullptr, nullptr);
    InvertedFileBuilderTest::TearDown();
  }
  size_t ScratchFiles() const {
    return (size_t)std::distance(std::filesystem::directory_iterator(m_tmp), std::filesystem::directory_iterator());
  }

  // Two sessions: three flushes that create the index (the second with
  // documents out of order and one twice, the third without a term), then
  // two that add to it. `fault` is installed for session 0's second flush,
  // which must give `code`; a failed flush is run again.
  std::map<std::string, std::string> Build(const std::string& name, const CONFIG& c, DWORD tableWords,
                                           CTextFileLayer* fault = nullptr, int code = 0) {
    UseFolder(name);
    CInvertedFileBuilder::SetTableWords(tableWords);
    m_wideText = c.wide;
    std::vector<std::vector<DOC>> wide;
    if (c.wide)
      for (auto& flush : m_flushes) {
        wide.emplace_back(flush);
        for (DOC& d : wide.back())
          for (std::string& f : d.fields) f = Widen(f);
      }
    const std::vector<std::vector<DOC>>& flushes = c.wide ? wide : m_flushes;
    std::string list = m_dir.string() + "/words.txt", stop = m_dir.string() + "/stop.txt";
    for (int session = 0; session < 2; session++) {
      CTextIndexCore core;
      int rc = session == 0 ? OpenCore(core, c.mode, TEXTCORE_CREATE, c.wordList ? list.c_str() : nullptr, stop.c_str())
                            : OpenCore(core, c.mode, TEXTCORE_ADD);
      EXPECT_EQ(rc, 0);
      for (size_t f = session * 3; f < (session ? flushes.size() : 3); f++) {
        if (session == 0 && f == 1 && fault) {
          std::string in2 = ReadWhole(File(".in2")), inx = ReadWhole(File(".inx"));
          CTextFileLayer* old = SetTextFileLayer(fault);
          EXPECT_EQ(Flush(core, flushes[f]), code);
          SetTextFileLayer(old);
          if (code == 0) continue;
          EXPECT_TRUE(ReadWhole(File(".in2")).substr(0, in2.size()) == in2);
          EXPECT_TRUE(ReadWhole(File(".inx")).substr(0, inx.size()) == inx);
          EXPECT_EQ(core.GetSegments().size(), 1u);
        }
        EXPECT_EQ(Flush(core, flushes[f]), 0) << "flush " << f;
      }
      EXPECT_EQ(core.Finish(), 0);
    }
    std::map<std::string, std::string> out;
    for (const char* ext : {".inx", ".in2", ".fdx", ".cdc", ".edc", ".dic", ".f03", ".f04"})
      out[ext] = ReadWhole(File(ext));
    EXPECT_EQ(ScratchFiles(), 0u);
    return out;
  }
  void MakeFlushes(GENERATOR& gen) {
    std::string wordList;
    for (auto& w : gen.dictionary) wordList += w + "\r\n";
    WriteWhole(m_dir.string() + "/words.txt", wordList);
    WriteWhole(m_dir.string() + "/stop.txt", "the\r\n,\r\n");
    m_flushes.assign(5, {});
    DWORD no = 0;
    for (size_t f = 0; f < m_flushes.size(); f++)
      for (int d = 0; d < (f == 2 ? 3 : 40); d++) {
        no += 1 + (gen.rng() % 7 == 0);
        if (f == 2)
          m_flushes[f].push_back(DOC{no, {"", "", "", "", ""}});
        else
          m_flushes[f].push_back(DOC{no, {gen.Body(3), gen.Body(10), gen.Category(), gen.Tags(), gen.Body(1)}});
      }
    std::swap(m_flushes[1][3], m_flushes[1][30]);
    m_flushes[1].push_back(m_flushes[1][10]);
  }

  std::vector<std::vector<DOC>> m_flushes;
  std::string m_tmp, m_oldTmp;
  bool m_hadTmp = false;
};

const RUN_CONFIG RUN_CONFIGS[] = {
    {"bigrams", BIGRAM, false},
    {"bigrams+list", BIGRAM, true},
    {"characters+list", DICTIONARY, true},
    {"wide bigrams", BIGRAM, false, true}};

// However few words the tables may hold, the build gives the files of a
// build that holds every word in memory, with the same dictionaries.
TEST_F(RunsTest, BoundedTablesGiveTheSameFiles) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  GENERATOR gen(seed);
  MakeFlushes(gen);
  for (const CONFIG& c : RUN_CONFIGS) {
    SCOPED_TRACE(c.name);
    auto whole = Build(std::string(c.name) + "-whole", c, 0x7FFFFFFF);
    EXPECT_GT(whole[".cdc"].size() + whole[".edc"].size(), 2000u);
    for (DWORD words : {1u, 60u}) {
      SCOPED_TRACE("table words " + std::to_string(words));
      auto bounded = Build(std::string(c.name) + "-" + std::to_string(words), c, words);
      for (auto& [ext, bytes] : whole) EXPECT_TRUE(bounded[ext] == bytes) << ext;
    }
  }
}

// A scratch file that fails (a short write, a read that gives nothing) or
// memory that runs out during a flush in runs fails the flush and leaves the
// index as it was; the flush then runs again and the build ends with the
// files of a build without the fault. No scratch file stays behind.
TEST_F(RunsTest, FailuresLeaveTheIndexAsItWas) {
  unsigned seed = TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  GENERATOR gen(seed);
  MakeFlushes(gen);
  const CONFIG& c = RUN_CONFIGS[1];
  CFaultLayer counter;
  auto clean = Build("clean", c, 40, &counter, 0);
  int writes = counter.writes[".tmp"], reads = counter.reads[".tmp"];
  ASSERT_GE(writes, 2);
  ASSERT_GE(reads, 2);
  struct {
    bool read;
    int at;
  } cases[] = {{false, 1}, {false, writes / 2}, {false, writes}, {true, 1}, {true, reads / 2}, {true, reads}};
  int n = 0;
  for (auto& f : cases) {
    SCOPED_TRACE(std::string(f.read ? "read " : "write ") + std::to_string(f.at));
    CFaultLayer fault;
    fault.target = ".tmp";
    (f.read ? fault.failRead : fault.failWrite) = f.at;
    auto files = Build("fault" + std::to_string(n++), c, 40, &fault, f.read ? TEXTERR_SHORTREAD : TEXTERR_WRITE);
    for (auto& [ext, bytes] : clean) EXPECT_TRUE(files[ext] == bytes) << ext;
  }

  // The n-th allocation of the engine refused.
  struct REFUSE {
    int left;
    static bool Hook(size_t, void* self) { return --static_cast<REFUSE*>(self)->left != 0; }
  };
  // Counting starts when the flush opens its files, after the document
  // buffer is made.
  class CHookLayer : public CTextFileLayer {
   public:
    int Open(const char* path, int flags, int permission) override {
      SetEngineAllocHook(REFUSE::Hook, refuse);
      return CTextFileLayer::Open(path, flags, permission);
    }
    REFUSE* refuse = nullptr;
  };
  // First only counted: the allocations of the flush.
  int total = 0, refused = 0;
  for (int at : {0, 1, 2, 3}) {
    SCOPED_TRACE("allocation " + std::to_string(at));
    const int never = 1 << 30;
    REFUSE refuse{at == 0 ? never : at == 1 ? 1 : at == 2 ? std::max(1, total / 2) : total};
    CHookLayer hook;
    hook.refuse = &refuse;
    UseFolder("memory" + std::to_string(at));
    CInvertedFileBuilder::SetTableWords(40);
    std::string list = m_dir.string() + "/words.txt", stop = m_dir.string() + "/stop.txt";
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, c.mode, TEXTCORE_CREATE, list.c_str(), stop.c_str()), 0);
      ASSERT_EQ(Flush(core, m_flushes[0]), 0);
      std::string in2 = ReadWhole(File(".in2")), inx = ReadWhole(File(".inx"));
      CTextFileLayer* old = SetTextFileLayer(&hook);
      int rc = Flush(core, m_flushes[1]);
      SetTextFileLayer(old);
      SetEngineAllocHook(nullptr, nullptr);
      if (at == 0) total = never - refuse.left;
      if (rc != 0) {
        refused++;
        EXPECT_TRUE(ReadWhole(File(".in2")).substr(0, in2.size()) == in2);
        EXPECT_EQ(core.GetSegments().size(), 1u);
        ASSERT_EQ(Flush(core, m_flushes[1]), 0);
      }
      for (size_t f = 2; f < 3; f++) ASSERT_EQ(Flush(core, m_flushes[f]), 0);
      ASSERT_EQ(core.Finish(), 0);
    }
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, c.mode, TEXTCORE_ADD), 0);
      for (size_t f = 3; f < m_flushes.size(); f++) ASSERT_EQ(Flush(core, m_flushes[f]), 0);
      ASSERT_EQ(core.Finish(), 0);
    }
    for (auto& [ext, bytes] : clean) EXPECT_TRUE(ReadWhole(File(ext.c_str())) == bytes) << ext;
    EXPECT_EQ(ScratchFiles(), 0u);
  }
  EXPECT_GT(total, 10);
  EXPECT_EQ(refused, 3);
}

// A short write on one of the index files during the second of three
// flushes. Retry gives the same files as a build without the fault; Abort
// gives 3 and leaves the first segment readable, and the flush can be run
// again.
TEST_F(InvertedFileBuilderTest, ShortWrites) {
  GENERATOR gen(12345);
  std::vector<std::vector<DOC>> flushes(3);
  DWORD no = 0;
  std::set<std::string> noWords;
  std::vector<MODEL> want(3);
  std::vector<VALUE_MODEL> wantValues(3);
  for (int f = 0; f < 3; f++)
    for (int d = 0; d < 300; d++) {
      DOC doc{++no, {gen.Body(3), gen.Body(10), gen.Category(), gen.Tags(), ""}};
      for (int upTo = f; upTo < 3; upTo++) {
        for (WORD fld : {1, 2, 4}) Segment(BIGRAM, noWords, doc.fields[fld - 1], no, fld, want[upTo]);
        Values(doc.fields[2], false, no, 3, wantValues[upTo]);
        Values(doc.fields[3], true, no, 4, wantValues[upTo]);
      }
      flushes[f].push_back(doc);
    }
  for (auto& m : want)
    for (auto& [key, hits] : m) std::sort(hits.begin(), hits.end());

  // The build without a fault, counting the writes of the second flush.
  UseFolder("clean");
  CFaultLayer counter;
  {
    CTextIndexCore core;
    ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
    ASSERT_EQ(Flush(core, flushes[0]), 0);
    CTextFileLayer* old = SetTextFileLayer(&counter);
    ASSERT_EQ(Flush(core, flushes[1]), 0);
    SetTextFileLayer(old);
    ASSERT_EQ(Flush(core, flushes[2]), 0);
    ASSERT_EQ(core.Finish(), 0);
  }
  const std::vector<std::string> files = {".inx", ".in2", ".fdx", ".cdc", ".edc", ".f03", ".f04"};
  std::map<std::string, std::string> clean;
  for (auto& ext : files) clean[ext] = ReadWhole(File(ext.c_str()));

  struct {
    const char* ext;
    int write;  // 1: the first; 0: the last of the flush (a head or the record)
    int answer;
  } cases[] = {{".inx", 1, DISKFULL_RETRY}, {".in2", 0, DISKFULL_RETRY}, {".inx", 1, DISKFULL_ABORT},
               {".inx", 0, DISKFULL_ABORT}, {".in2", 1, DISKFULL_ABORT}, {".in2", 0, DISKFULL_ABORT},
               {".fdx", 1, DISKFULL_ABORT}, {".fdx", 0, DISKFULL_ABORT}, {".fdx", 0, DISKFULL_IGNORE}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " write " + std::to_string(c.write) + " answer " + std::to_string(c.answer));
    UseFolder("case" + std::to_string(n++));
    g_answer = c.answer;
    g_asked = 0;
    void* oldContext;
    DISKFULL_HANDLER oldHandler = SetDiskFullHandler(Answer, nullptr, &oldContext);
    CFaultLayer fault;
    fault.target = std::string("idx") + c.ext;
    fault.failWrite = c.write ? c.write : counter.writes[c.ext];
    ASSERT_GE(fault.failWrite, 1);
    bool retry = c.answer == DISKFULL_RETRY;
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
      ASSERT_EQ(Flush(core, flushes[0]), 0);
      CTextFileLayer* old = SetTextFileLayer(&fault);
      EXPECT_EQ(Flush(core, flushes[1]), retry ? 0 : TEXTERR_WRITE);
      SetTextFileLayer(old);
      EXPECT_EQ(g_asked, 1);
      if (retry) {
        ASSERT_EQ(Flush(core, flushes[2]), 0);
      }
      ASSERT_EQ(core.Finish(), 0);
    }
    SetDiskFullHandler(oldHandler, oldContext);
    if (retry) {
      for (auto& ext : files) EXPECT_EQ(ReadWhole(File(ext.c_str())), clean[ext]) << ext;
      continue;
    }
    MODEL got;
    VALUE_MODEL gotValues;
    ReadBack(got, gotValues);
    ExpectSameTerms(want[0], got);
    EXPECT_EQ(wantValues[0], gotValues);

    // The same flushes again, in a new session.
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_ADD), 0);
      ASSERT_EQ(core.GetSegments().size(), 1u);
      ASSERT_EQ(Flush(core, flushes[1]), 0);
      ASSERT_EQ(Flush(core, flushes[2]), 0);
      ASSERT_EQ(core.Finish(), 0);
    }
    got.clear();
    gotValues.clear();
    ReadBack(got, gotValues);
    ExpectSameTerms(want[2], got);
    EXPECT_EQ(wantValues[2], gotValues);
  }
}

// What the codes cannot carry is dropped and counted, and what is written
// reads back: a field number of 2^F, a position past the 24-bit code, more
// than 65535 hits in a field, a document entry past 65535 bytes.
TEST_F(InvertedFileBuilderTest, LimitsOfTheCodes) {
  DWORD dropped;
  {
    CTextIndexCore core;
    TEXT_INDEX_INFO info = Options(BIGRAM);
    info.fieldNoBits = 2;  // fields 1 to 3
    std::vector<TEXT_FIELD_ITEM> items = FieldItems();
    ASSERT_EQ(core.Open(Folder().c_str(), "idx", nullptr, nullptr, nullptr, info, TEXTCORE_CREATE, (int)items.size(),
                        items.data()),
              0);
    std::string far = "z" + std::string(POSTING_POSITION_MAX - 1, ' ') + "a.";
    std::string dense, sparse;
    for (int i = 0; i < 70000; i++) dense += "w ";
    for (int i = 0; i < 20000; i++) sparse += "w" + std::string(100, ' ');
    std::vector<DOC> docs = {DOC{1, {far, "", "", "tag", ""}}, DOC{2, {dense, sparse, "", "", ""}},
                             DOC{3, {"", "", "", "tag", ""}}};
    CTextIndexBuffer buffer(1 << 20);
    for (const DOC& d : docs) {
      ONEDOC one;
      one.docNo = d.no;
      one.fieldCount = 5;
      for (auto& f : d.fields) {
        one.fieldLens.push_back((DWORD)f.size());
        one.len += (DWORD)f.size();
      }
      BYTE* at = buffer.AddDoc(one);
      if (!at) {  // the long documents go one at a time
        ASSERT_GT(buffer.GetCount(), 0);
        CInvertedFileBuilder flush(&core, &buffer);
        ASSERT_EQ(flush.GetError(), 0);
        ASSERT_EQ(flush.Flush(), 0);
        EXPECT_EQ(flush.GetDroppedFields(), 1u);  // document 1's field 4
        EXPECT_EQ(flush.GetDroppedPositions(), 1u);
        buffer.Reset();
        at = buffer.AddDoc(one);
        ASSERT_NE(at, nullptr);
      }
      for (auto& f : d.fields) {
        memcpy(at, f.data(), f.size());
        at += f.size();
      }
    }
    CInvertedFileBuilder flush(&core, &buffer);
    ASSERT_EQ(flush.GetError(), 0);
    ASSERT_EQ(flush.Flush(), 0);
    EXPECT_EQ(flush.GetDroppedFields(), 1u);  // document 3's field 4
    dropped = flush.GetDroppedHits();
    ASSERT_EQ(core.Finish(), 0);
  }

  CEntryReader r(Folder());
  CSubTerm sub;
  CHitArray hits(200, 1000);
  // Positions: 0 and the largest the code holds stay, one more is gone.
  auto z = r.Chain("z"), a = r.Chain("a");
  ASSERT_EQ(z.size(), 1u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(r.Chain(".").empty());
  ASSERT_EQ(r.Load(sub, a[0].first, 1, 1), 0);
  ASSERT_EQ(sub.DecodeOneDoc(1, 1, hits, 0, nullptr), 0);
  ASSERT_EQ(hits.LiveCount(), 1);
  EXPECT_EQ(hits.Items()[0].position, POSTING_POSITION_MAX);
  EXPECT_TRUE(r.Chain("tag").empty());  // only ever in field 4

  // Document 2: field 1 keeps 65535 hits, field 2 what fits the entry.
  auto w = r.Chain("w");
  ASSERT_EQ(w.size(), 1u);
  ASSERT_EQ(r.Load(sub, w[0].first, 2, 3), 0);
  ASSERT_EQ(sub.GetBlockCount(), 1);
  EXPECT_LE(sub.GetBlocks()[0].length, POSTING_DOC_ENTRY_MAX);
  EXPECT_GT(sub.GetBlocks()[0].length, POSTING_DOC_ENTRY_MAX - 16);
  hits.Reset();
  ASSERT_EQ(sub.DecodeOneDoc(2, 2, hits, 0, nullptr), 0);
  DWORD inField1 = 0, inField2 = 0;
  for (int i = 0; i < hits.Size(); i++) {
    TERM_HIT h = hits.Items()[i];
    if (h.fieldNo == 1) {
      ASSERT_EQ(h.position, 2 * inField1);
      inField1++;
    } else {
      ASSERT_EQ(h.fieldNo, 2);
      ASSERT_EQ(h.position, 101 * inField2);
      inField2++;
    }
  }
  EXPECT_EQ(inField1, POSTING_FIELD_HITS_MAX);
  EXPECT_GT(inField2, 0u);
  EXPECT_LT(inField2, 20000u);
  EXPECT_EQ(dropped, 70000 - inField1 + 20000 - inField2);
}

// Documents handed over out of order, one of them twice: the segment spans
// them all and each term's documents come out ascending, a repeated hit
// once, and a value of a record-indexed field lists the document once;
// with few hits (the first array) and with many (the spill file).
TEST_F(InvertedFileBuilderTest, DocumentsOutOfOrderAndTwice) {
  for (int repeat : {10, 80}) {
    SCOPED_TRACE(repeat);
    UseFolder("r" + std::to_string(repeat));
    std::string five, three;
    for (int i = 0; i < repeat; i++) five += "w ";
    for (int i = 0; i < repeat; i++) three += "x w ";
    {
      CTextIndexCore core;
      ASSERT_EQ(OpenCore(core, BIGRAM, TEXTCORE_CREATE), 0);
      ASSERT_EQ(Flush(core, {Doc(5, five, "", "k"), Doc(3, three, "", "k"), Doc(5, "w  w", "", "k")}), 0);
      ASSERT_EQ(core.Finish(), 0);
      ASSERT_EQ(core.GetSegments().size(), 1u);
      EXPECT_EQ(core.GetSegments()[0].firstDoc, 3u);
      EXPECT_EQ(core.GetSegments()[0].lastDoc, 5u);
      EXPECT_EQ(core.GetSegments()[0].docCount, 3u);
    }
    CEntryReader r(Folder());
    auto w = r.Chain("w");
    ASSERT_EQ(w.size(), 1u);
    CSubTerm sub;
    ASSERT_EQ(r.Load(sub, w[0].first, 3, 5), 0);
    EXPECT_EQ(sub.GetDocCount(), 2u);
    CHitArray hits(200, 1000);
    ASSERT_EQ(sub.DecodeOneDoc(3, 3, hits, 0, nullptr), 0);
    ASSERT_EQ(sub.DecodeOneDoc(5, 3, hits, 0, nullptr), 0);
    std::vector<DWORD> want3, want5, got3, got5;
    for (int i = 0; i < repeat; i++) want3.push_back(4 * i + 2);
    for (int i = 0; i < repeat; i++) want5.push_back(2 * i);
    want5.insert(want5.begin() + 2, 3);  // the second copy's "w" at 3; its "w" at 0 is one hit with the first's
    for (int i = 0; i < hits.Size(); i++) {
      TERM_HIT h = hits.Items()[i];
      (h.docNo == 3 ? got3 : got5).push_back(h.position);
    }
    EXPECT_EQ(got3, want3);
    EXPECT_EQ(got5, want5);
    MODEL terms;
    VALUE_MODEL values;
    ReadBack(terms, values);
    std::set<DWORD> kDocs = values[TERM_KEY("F3", "k")];
    EXPECT_EQ(kDocs, (std::set<DWORD>{3, 5}));
  }
}

}  // namespace
