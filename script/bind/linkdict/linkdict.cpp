// Loading the link dictionaries from their two bases, the callers' word
// lists and formats, and the linking scan over HTML text.
#include "script/bind/linkdict/linkdict.h"

#include <cstring>
#include <memory>

#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "tools/misc/strutil.h"

namespace {

// Judges a single byte: any byte above 0x7F gives false, so the lead byte of a two-byte character
// ends a run of letters and digits.
bool IsAlnum(unsigned char c) { return WordTrie::IsAsciiAlnum(c); }

// Takes only the first value of the field. A missing field, a field without values and a value
// without a string all give the empty text, so callers need to test for nothing else. The copy
// goes by the stored length.
std::string FieldText(CRecBase& record, const char* name) {
  CRDField* field = record.FieldValueByName(name);
  if (!field || field->GetValueCount() <= 0) return std::string();
  CRDFieldContent* value = field->GetFirstValue();
  if (!value || !value->AsString()) return std::string();
  return std::string(value->AsString(), value->GetLength());
}

// Pieces between ',' and ';', empty ones dropped.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is closed like the others:
  // "a,;b" gives "a" and "b".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Every record of a base in record order; false when it cannot be opened.
template <typename TVisit>
bool ReadBase(const std::string& path, TVisit visit) {
  CClientDB client;
  const bool opened = dbManage.Open(&client, path.c_str(), 1, nullptr, nullptr) == DBERROR_NULL;
  if (opened) {
    const DWORD count = dbManage.GetRecCount(&client);
    // Orders run from 1 to the record count inclusive. A record that fails to load is skipped and
    // the result stays true, since it tells only whether the base was opened.
    for (DWORD order = 1; order <= count; ++order) {
      CRecBase record;
      if (dbManage.LoadRecByOrderTo(&client, order, &record, 0) == DBERROR_NULL) visit(record);
    }
  }
  dbManage.Close(&client, 0);
  return opened;
}

// An empty word must not reach Insert, which would take no step and mark the root node itself as a
// word.
void Enter(WordTrie& words, const std::string& word, int32_t options) {
  if (!word.empty()) words.Insert(word.c_str(), options);
}

// Pieces that start with '"' gather the following ones, each followed by
// the whole separators text, up to a piece that ends with '"'.
void EnterPieces(WordTrie& words, const std::vector<std::string>& pieces, const std::string& separators,
                 int32_t options) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty() || piece[0] != '"') {
      Enter(words, piece, options);
      continue;
    }
    std::string phrase = piece.substr(1);
    if (!phrase.empty() && phrase.back() == '"') {
      phrase.pop_back();
      Enter(words, phrase, options);
      continue;
    }
    phrase += separators;
    // Moves the outer loop's index, so pieces joined here are not entered again on their own. The
    // pieces "red and car" give red car when the separators text is one space, but red ,;car when
    // it is " ,;".
    while (++i < pieces.size()) {
      const std::string& next = pieces[i];
      if (!next.empty() && next.back() == '"') {
        phrase.append(next, 0, next.size() - 1);
        break;
      }
      phrase += next;
      phrase += separators;
    }
    // Also reached when no closing quote mark came; the phrase then still ends with the separators
    // text.
    Enter(words, phrase, options);
  }
}

}  // namespace

// Makes one pass over the format and never rescans what it has put in, so a "%s" inside a link or
// a matched text stays as it is.
std::string FillFormat(const std::string& format, const std::string* args, size_t count) {
  std::string out;
  out.reserve(format.size() + 64);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        if (next < count) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    // A '%' that is the last character of the format also ends up here, as nothing follows it to
    // test.
    out += c;
  }
  return out;
}

void ReadNameRecord(CRecBase& record, std::string& word, std::string& link) {
  word = FieldText(record, "姓名");
  _LCase(word);
  link = FieldText(record, "联接路径");
}

// A record with the list "Abc,x;;y" and an extra field "Big City" gives abc, x, y and big city:
// extra values are lower-cased but not split. The link keeps its case.
void ReadLinkRecord(CRecBase& record, std::vector<std::string>& words, std::string& link,
                    const std::vector<std::string>& extraFields) {
  link = FieldText(record, "联接路径");
  std::string list = FieldText(record, "联接词");
  _LCase(list);
  // Replaces the words of the previous record, so a caller can pass the same vector again.
  words = SplitList(list);
  for (const std::string& name : extraFields) {
    std::string value = FieldText(record, name.c_str());
    if (value.empty()) continue;
    _LCase(value);
    words.push_back(value);
  }
}

LinkDictionary* BuildLinkDictionary(const std::string& nameBase, const std::string& linkBase,
                                    const std::string& extraFields, int32_t options, WordTrie::Flavour flavour,
                                    int& opened) {
  // Held by a smart pointer until the release at the end, so an exception while reading frees the
  // partly filled dictionary.
  auto root = std::make_unique<LinkDictionary>(flavour);
  opened = 0;
  std::string word, link;
  if (ReadBase(nameBase, [&](CRecBase& record) {
        ReadNameRecord(record, word, link);
        if (word.empty()) return;
        // Insert gives null for a word ending in half a two-byte character, which is then dropped
        // with its link. For a word already present it returns the existing node, so links from
        // several records gather there, those of the name base first.
        if (WordTrie* node = root->Insert(word.c_str(), options)) static_cast<LinkDictionary*>(node)->AddLink(link);
      }))
    ++opened;
  const std::vector<std::string> extra = SplitList(extraFields);
  std::vector<std::string> words;
  if (ReadBase(linkBase, [&](CRecBase& record) {
        ReadLinkRecord(record, words, link, extra);
        for (const std::string& w : words)
          if (WordTrie* node = root->Insert(w.c_str(), options)) static_cast<LinkDictionary*>(node)->AddLink(link);
      }))
    ++opened;
  return root.release();
}

void EnterWordList(WordTrie& words, const std::string& list, const std::string& separators, int32_t options,
                   LinkRules rules) {
  std::vector<std::string> pieces;
  if (rules == LINK_PLUGIN) {
    std::string rest = list;
    // Phrases between pairs of double quote marks first.
    size_t from = 0;
    // With "red car" blue, quote marks included, the marks are at 0 and 8: the seven characters
    // between them are entered, nine are erased and " blue" remains. The search resumes at the
    // same index because the following text has moved there. An unpaired mark stays for
    // EnterPieces.
    for (;;) {
      const size_t open = rest.find('"', from);
      if (open == std::string::npos) break;
      const size_t close = rest.find('"', open + 1);
      if (close == std::string::npos) break;
      Enter(words, rest.substr(open + 1, close - open - 1), options);
      rest.erase(open, close - open + 1);
      from = open;
    }
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || separators.find(rest[i]) != std::string::npos) {
        if (i > start) pieces.push_back(rest.substr(start, i - start));
        start = i + 1;
      }
    }
  } else if (!list.empty() && !separators.empty()) {
    // Each separator ends a piece, so empty pieces count; a text without a
    // separator after its last piece ends with that piece.
    size_t start = 0;
    // "a,,b" gives "a", "" and "b". The empty piece enters no word by itself, but inside a quoted
    // phrase it adds one more separators text.
    for (size_t i = 0; i < list.size(); ++i) {
      if (separators.find(list[i]) != std::string::npos) {
        pieces.push_back(list.substr(start, i - start));
        start = i + 1;
      }
    }
    if (start < list.size()) pieces.push_back(list.substr(start));
  }
  EnterPieces(words, pieces, separators, options);
}

// Asks both tries at each position and lets the longer match win. A dictionary word may end inside
// a longer word, so "abc" is linked within "abcd", while a listed word normally may not.
std::string LinkText(const char* text, const LinkDictionary* dictionary, const WordTrie& words,
                     const LinkFormats& formats, int32_t options, LinkRules rules) {
  if (!text) return std::string();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  std::string out;
  out.reserve(n + n / 4);
  // Everything before copied is already in the output. Text passed over without a match is not
  // appended at once but goes out with the next match or at the end.
  size_t pos = 0, copied = 0;
  // Stops on the '>' itself, or at the end of the text when the tag is never closed.
  auto toTagEnd = [&] {
    while (pos < n && s[pos] != '>') ++pos;
  };
  // One unit: a run of ASCII letters and digits, else one byte.
  auto passUnit = [&] {
    if (IsAlnum(s[pos]))
      while (pos < n && IsAlnum(s[pos])) ++pos;
    else
      ++pos;
  };
  while (pos < n) {
    if (s[pos] == '<') {  // tags are copied unchanged
      toTagEnd();
      if (pos >= n) break;
    }
    int32_t length1 = 0, length2 = 0;
    const WordTrie* node1 = dictionary ? dictionary->Match(text + pos, length1, options) : nullptr;
    const WordTrie* node2 = words.Match(text + pos, length2, options);
    if (!node1) length1 = 0;
    if (!node2) length2 = 0;
    if (length1 == 0 && length2 == 0) {
      passUnit();
      if (pos >= n) break;
      // The second byte must be skipped with the first, or the next lookup would start in the
      // middle of a character.
      if (s[pos - 1] > 0x80) ++pos;  // the second byte of a two-byte character
      if (pos < n && s[pos] == '<') toTagEnd();
      continue;
    }
    std::string piece;
    size_t length;
    if (length1 >= length2) {
      // The dictionary wins ties.
      const std::string matched(text + pos, size_t(length1));
      const std::vector<std::string>& links = static_cast<const LinkDictionary*>(node1)->Links();
      if (links.empty()) {
        piece = matched;
      } else {
        std::string target;
        const std::string* format;
        if (links.size() == 1) {
          target = links[0];
          format = &formats.one;
        } else {
          target = "name=" + URLEncode(matched);
          for (const std::string& path : links) {
            // Paths are encoded here because they become parameters: "a b/c" turns into "a+b%2Fc".
            // A single link is used as its target unencoded.
            const std::string part = "&url=" + URLEncode(path);
            // The search is for plain text, so under the plug-in rules "p" after "pq" is left out
            // as well.
            if (rules == LINK_ENGINE || target.find(part) == std::string::npos) target += part;
          }
          format = &formats.several;
        }
        const std::string args[2] = {rules == LINK_PLUGIN && target.empty() ? matched : target, matched};
        piece = FillFormat(*format, args, 2);
      }
      length = size_t(length1);
    } else {
      size_t end = pos + size_t(length2);
      // For the listed word "blu" in "blue" the match ends between 'u' and 'e', both alphanumeric,
      // so the whole word is passed over.
      const bool insideWord = IsAlnum(s[end - 1]) && end < n && IsAlnum(s[end]);
      const int32_t key = node2->Key();
      if (insideWord && key != '*' && key != '~') {
        // A listed word that ends inside a word is not highlighted.
        passUnit();
        if (pos >= n) break;
        if (s[pos - 1] > 0xA0 && s[pos] > 0xA0) ++pos;
        if (pos < n && s[pos] == '<') toTagEnd();
        continue;
      }
      // "blu*" matches only "blue" of "bluest", one character for the star; the loop then takes in
      // "st".
      if (insideWord && key == '*')
        while (end < n && IsAlnum(s[end])) ++end;  // a trailing '*' takes the rest of the word
      length = end - pos;
      const std::string matched(text + pos, length);
      piece = FillFormat(formats.highlight, &matched, 1);
    }
    out.append(text + copied, pos - copied);
    out += piece;
    pos += length;
    copied = pos;
    // No match starts inside the rest of a word.
    if (pos < n && IsAlnum(s[pos]) && IsAlnum(s[pos - 1]))
      while (pos < n && IsAlnum(s[pos])) ++pos;
  }
  // Adds what follows the last match, or the whole text when nothing matched.
  out.append(text + copied, n - copied);
  return out;
}
