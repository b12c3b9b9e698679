/*
 * Checks the inverted index against a second, independent computation of what it should hold. A
 * seeded generator makes documents of GB2312 and ASCII text; Segment and Values turn each one into
 * expected hits and value sets, while Flush hands the same bytes to the index core. After the last
 * session has finished, ReadBack opens the files in the temporary folder directly, decodes the
 * postings into maps of the same shape, and the two sides are compared. The field numbers in
 * FieldItems, in the test loop and in ReadBack have to agree, as do the options and the rules in
 * Segment.
 */
#include "fulltext/invertedbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fulltext/bitcode.h"
#include "fulltext/chartable.h"
#include "fulltext/indexhead.h"
#include "fulltext/lebytes.h"
#include "fulltext/postings.h"
#include "fulltext/subterm.h"
#include "fulltext/termdict.h"
#include "fulltext/textfile.h"
#include "fulltext/textindexbuffer.h"
#include "fulltext/textindexcore.h"
#include "platform/testsupport.h"

namespace {

// ---- documents and the reference segmentation ----------------------------------

struct DOC {
  DWORD no;
  std::vector<std::string> fields;  // field n at index n - 1
};

// A term as the index keys it: its table ('C' characters, 'W' words, 'T'
// tokens, 'F'+field number for values) and its bytes.
typedef std::pair<std::string, std::string> TERM_KEY;
// Tuples compare member by member, so sorting hits orders them by document, then field, then
// position. The position is the zero-based byte offset in the field text, not a character count.
typedef std::tuple<DWORD, WORD, DWORD> HIT;  // document, field, position
typedef std::map<TERM_KEY, std::vector<HIT>> MODEL;
// A set, because a value repeated within one document counts once.
typedef std::map<TERM_KEY, std::set<DWORD>> VALUE_MODEL;

enum MODE { BIGRAM, DICTIONARY };

// Tests a lead byte only. Trail bytes overlap this range, so the caller must step two bytes at a
// time from a character boundary.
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
      // Separators yield no term but still take up offsets, so later positions count them.
      i++;
    } else if (IsIdeographLead(b) && i + 1 < n) {
      size_t s = i;
      while (i + 1 < n && IsIdeographLead((BYTE)text[i])) i += 2;
      // A run of three characters ABC at offset 10 ends with i = 16 and chars = 3. Bigram mode
      // then gives A at 10, AB at 10, BC at 12 and C at 14.
      size_t chars = (i - s) / 2;
      if (mode == BIGRAM) {
        model[{"W", text.substr(s, 2)}].push_back({doc, field, (DWORD)s});
        for (size_t c = 0; c + 1 < chars; c++)
          model[{"W", text.substr(s + 2 * c, 4)}].push_back({doc, field, (DWORD)(s + 2 * c)});
        // A run of one character was already recorded as its first character; without the guard it
        // would be counted twice at the same position.
        if (chars >= 2) model[{"W", text.substr(s + 2 * (chars - 1), 2)}].push_back({doc, field, (DWORD)(i - 2)});
      } else {
        for (size_t c = 0; c < chars; c++)
          model[{"C", text.substr(s + 2 * c, 2)}].push_back({doc, field, (DWORD)(s + 2 * c)});
        // Tries each substring of two or more characters inside the run, so nested and overlapping
        // words all count: for ABC these are AB, ABC and BC. The set lookup keeps the ones in the
        // word list.
        for (size_t c = 0; c + 1 < chars; c++)
          for (size_t len = 4; s + 2 * c + len <= i; len += 2) {
            std::string w = text.substr(s + 2 * c, len);
            if (words.count(w)) model[{"W", w}].push_back({doc, field, (DWORD)(s + 2 * c)});
          }
      }
    } else if (IsAlnum(b)) {
      size_t s = i;
      while (i < n && IsAlnum((BYTE)text[i])) i++;
      // The term is cut to 16 bytes, but i has already passed the whole run, so the rest yields no
      // second term. The 21-letter sample word becomes "abcdefghijklmnop" at the run's start.
      model[{"T", Lower(text.substr(s, std::min<size_t>(i - s, 16)))}].push_back({doc, field, (DWORD)s});
    } else {
      // One byte is one term, so ".." gives two hits for "." at neighbouring offsets.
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
  // Runs one step past the last byte so that the final piece is stored by the same branch as the
  // others. The size test comes first in the condition, which keeps the end position from being
  // treated as text.
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || (multi && text[i] == ';' && !v.empty())) {
      // An empty field adds no value. Lower-casing matches the lowerCase option, so "类aQ" is
      // expected as "类aq".
      if (!v.empty()) model[{key, Lower(v)}].insert(doc);
      v.clear();
      continue;
    }
    if (text[i] != '\r' && text[i] != '\n') v += text[i];
  }
}

// ---- generated texts -------------------------------------------------------------

struct GENERATOR {
  // The test body also draws from this engine for its record-number gaps, so one seed fixes the
  // whole sequence of draws.
  std::mt19937 rng;
  std::vector<std::string> vocabulary;  // ideograph words the texts are made of
  std::vector<std::string> dictionary;  // word-list entries (a part of the vocabulary and more)

  explicit GENERATOR(unsigned seed) : rng(seed) {
    // Nine lead bytes by 94 trail bytes give just 846 characters, so characters recur in many
    // words and terms collect postings from many documents.
    std::uniform_int_distribution<int> lead(0xB0, 0xB8), trail(0xA1, 0xFE);
    auto ch = [&] { return std::string{(char)lead(rng), (char)trail(rng)}; };
    for (int w = 0; w < 400; w++) {
      std::string word;
      for (int c = 1 + (int)(rng() % 3); c > 0; c--) word += ch();
      vocabulary.push_back(word);
      // Single characters stay out of the word list, since Segment looks up words from 4 bytes on.
      // About half of the longer words go in, which leaves ideograph words in the texts that must
      // not be indexed as words.
      if (word.size() >= 4 && rng() % 2) dictionary.push_back(word);
    }
    for (int w = 0; w < 100; w++) dictionary.push_back(ch() + ch() + (rng() % 2 ? ch() : ""));
  }

  std::string Body(int pieces) {
    // The samples cover edge cases: "The" meets the stop word after lower-casing, and the
    // 21-letter word exceeds the 16-byte limit.
    static const char* letters[] = {"The", "qel", "Index", "v2", "abc123", "ABCDEFGHIJKLMNOPQRSTU", "x", "GBK"};
    static const char* marks[] = {",", ".", ";", "..", "!", "("};
    std::string out;
    for (int p = 0; p < pieces; p++) {
      // Out of 20 draws, 12 give ideographs, 4 letters, 2 punctuation and 2 a blank or line break.
      int r = (int)(rng() % 20);
      if (r < 12) {
        // One to four words are joined without a gap, so bigrams and dictionary words can also
        // arise across word borders.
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
    // Gives zero to three tags out of 30, so the field may be empty or hold the same tag twice.
    // The separator is written between tags only, so no piece is empty.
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
  // Fields 1, 2 and 4 here must match the list of fields the test passes to Segment.
  items[0].posIndex = items[1].posIndex = items[3].posIndex = 1;
  items[2].recIndex = items[3].recIndex = 1;
  items[3].multiValue = 1;
  items[3].SetSplitChars(";");
  return items;
}

TEXT_INDEX_INFO Options(MODE mode) {
  TEXT_INDEX_INFO info;
  // Twenty bits hold numbers up to 1,048,575; the test's numbers rise by at most 2 per document
  // and so stay at or below 20,000.
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.lowerCase = 1;
  if (mode == BIGRAM)
    info.ideographBigrams = 1;
  else
    info.singleIdeographs = 1;
  return info;
}

// A file that can't be opened comes back as an empty string, so callers that parse the bytes have
// to check the size. Binary mode keeps offsets equal to file positions.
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
  std::string Folder() const { return m_dir.string() + "/"; }
  std::string File(const char* ext) const { return Folder() + "idx" + ext; }

  // Creates the index (mode 0) or reopens it to add (mode 2).
  int OpenCore(CTextIndexCore& core, MODE mode, DWORD coreMode, const char* wordList = nullptr,
               const char* stopList = nullptr) {
    TEXT_INDEX_INFO info = Options(mode);
    // A reopened index takes its options from its own stored record, not from the mode. A record
    // that is too short is refused before Load reads it.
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
        // The total length must be complete before AddDoc, because the field bytes are copied
        // afterwards to the address it returns.
        one.len += (DWORD)f.size();
      }
      BYTE* at = buffer.AddDoc(one);
      if (!at) return -1;
      for (const std::string& f : d.fields) {
        // Fields lie back to back with no separator; fieldLens alone marks the borders. With
        // lengths 3 and 5 the second field starts at byte 3.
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
      // The segment table is a 4-byte count followed by fixed-size rows, and the head's end
      // position must fall right behind the last row.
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
    EXPECT_EQ(info.inxEnd, rawInfo.size());
    int inx = OpenFile(File(".inx").c_str(), "rb");
    int in2 = OpenFile(File(".in2").c_str(), "rb");
    ASSERT_GT(inx, 0);
    ASSERT_GT(in2, 0);

    // Finds the last segment that starts at or before pos, which relies on rows in rising file
    // order. With starts 100, 500 and 900, position 620 belongs to row 1; a position before the
    // first start gives -1.
    auto segmentOf = [&](ULONGLONG pos, bool fdx) {
      int found = -1;
      for (size_t s = 0; s < segments.size(); s++)
        if ((fdx ? segments[s].fdxPos : segments[s].in2Pos) <= pos) found = (int)s;
      return found;
    };
    // A failed ASSERT in here leaves this lambda only, so the remaining terms are still decoded
    // and compared.
    auto decode = [&](const TERM_KEY& key, const DICT_ENTRYHEAD& h) {
      if (h.postingBytes == 0) return;
      CSubTerm sub;
      sub.Attach(inx, 0, &info);
      DICT_SHORTHEAD shortHead = h.Short();
      sub.SetWord("", &shortHead);
      std::vector<HIT>& out = terms[key];
      CHitArray hits(200, 1000);
      while (sub.GetNextEntryPos()) {
        // The steps depend on each other: the entry's position selects the segment, and that
        // segment's document range is needed to decode the document numbers before any hit can be
        // read.
        ASSERT_EQ(sub.ReadEntryHead(in2), 0);
        int s = segmentOf(sub.GetEntryPos(), false);
        ASSERT_GE(s, 0);
        ASSERT_EQ(sub.ReadEntryBody(in2, true), 0);
        ASSERT_EQ(sub.DocNODecoding(segments[s].firstDoc, segments[s].lastDoc), 0);
        ASSERT_LE((LONG)sub.GetBlocks()[0].length, h.largestBlock);
        hits.Reset();
        const BYTE* bitmap = sub.GetDocBitmap();
        // The bitmap has one bit per document of the segment, lowest bit first. For documents 101
        // to 110 the range is 10, two bytes are scanned, and bit 9 stands for document 110.
        DWORD range = segments[s].lastDoc - segments[s].firstDoc + 1;
        for (DWORD byte = 0; byte < (range + 7) / 8; byte++)
          for (unsigned bits = bitmap[byte]; bits; bits &= bits - 1) {
            DWORD bit = byte * 8 + (DWORD)__builtin_ctz(bits);
            // The last byte may have bits beyond the range. Bits come out in rising order, so the
            // rest of that byte can be dropped too.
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
    // A table that doesn't load is passed over here; if terms were expected in it, the comparison
    // reports them as missing.
    if (chars.Load(File(".dic").c_str(), true)) {
      CTextString ch;
      while (chars.HasNext()) {
        DICT_ENTRYHEAD* h = chars.NextWithChar(ch);
        if (h->postingBytes) decode({"C", std::string(ch.GetBuffer(), 2)}, *h);
      }
    }
    // The letter is both the first half of the term key and the choice of dictionary file, so it
    // must match the letters Segment uses.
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
        // Follows the chain from the newest entry back to the oldest; a previous position of 0
        // ends it. The results go into a set, so unlike the term hits they need no reordering.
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
          // The document set starts on a byte boundary, so the bits left over after the leading
          // number are skipped first.
          AlignBits(c, bit);
          std::vector<DWORD> list;
          ASSERT_TRUE(ReadDocSetToList(c, bit, end, (DWORD)m, segments[s].firstDoc, segments[s].lastDoc, list));
          docs.insert(list.begin(), list.end());
          total += (LONG)eh.length;
          // Each link must point to an earlier position, which also guarantees that the walk ends
          // on a damaged chain.
          ASSERT_TRUE(eh.prevEntry < pos);
          pos = eh.prevEntry;
        }
        // Entry lengths include their heads, so their sum over the chain must equal the byte count
        // in the dictionary.
        EXPECT_EQ(total, h->postingBytes);
      }
    }
  }
};

void ExpectSameTerms(const MODEL& want, const MODEL& got) {
  // Limits the output to five messages over both loops. The counter moves only on a mismatch, so
  // the first one is reported and fails the test.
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
  {
    MODE mode = GetParam();
    unsigned seed = std::random_device{}();
    // The seed differs on each run and is printed with a failure; putting that number in place of
    // the random one repeats the documents.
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
    // The second session passes neither word list nor stop list, so the index must go on applying
    // the ones it was created with. Record numbers keep rising across both sessions.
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
          // Steps by 2 about once in ten documents, which leaves gaps inside the segments' ranges.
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
    // Hit vectors are compared element by element, so they need the order in which ReadBack
    // collects them.
    for (auto& [key, hits] : want) std::sort(hits.begin(), hits.end());

    MODEL got;
    VALUE_MODEL gotValues;
    ReadBack(got, gotValues);
    // Keeps the comparison from passing on a nearly empty model.
    EXPECT_GT(want.size(), 500u);
    ExpectSameTerms(want, got);
    EXPECT_EQ(wantValues, gotValues);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InvertedFileModeTest, ::testing::Values(BIGRAM, DICTIONARY),
                         [](const ::testing::TestParamInfo<MODE>& p) {
                           // The returned text becomes part of the test's name, so it must be
                           // unique and made of letters, digits or underscores.
                           return std::string(p.param == BIGRAM ? "Bigrams" : "DictionaryWords");
                         });

}  // namespace
