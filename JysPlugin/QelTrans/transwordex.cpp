// TransWordEx: the word list's trie, the scan against it and a chosen
// dictionary, the parameter string, the summary and anchor modes around the
// scan, and the code page conversion.
#include "JysPlugin/QelTrans/transwordex.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "JysPlugin/QelTrans/anchors.h"
#include "JysPlugin/QelTrans/codeconv.h"
#include "JysPlugin/QelTrans/dictlist.h"
#include "JysPlugin/QelTrans/summary.h"
#include "JysPlugin/common/variantargs.h"
#include "script/bind/linkdict/linkdict.h"
#include "script/bind/linkdict/wordtrie.h"
#include "tools/misc/strutil.h"

namespace {

// The bits combine, but FLAG_LINES switches off both FLAG_ANCHORS and FLAG_CONTEXT in LinkTextEx.
// The whole flag value also goes to the tries with each Insert and Match.
constexpr int32_t FLAG_DICTIONARY = 0x10;
constexpr int32_t FLAG_LINES = 0x20;
constexpr int32_t FLAG_ANCHORS = 0x40;
constexpr int32_t FLAG_CONTEXT = 0x400;
constexpr int32_t FLAG_TO_GB2312 = 0x80;
constexpr int32_t FLAG_TO_BIG5 = 0x100;
constexpr int32_t FLAG_IN_TAGS = 0x200;
const char* const SEPARATORS = " ,;";
// In the two link formats the first %s receives the target and the second the matched word; the
// highlight format receives the word alone.
const char* const DEFAULT_LINK = "<a href=\"%s\">%s</a>";
const char* const DEFAULT_SEVERAL = "<a href=\"redirect.jys?%s\">%s</a>";
const char* const DEFAULT_HIGHLIGHT = "<font color=red>%s</font>";

bool IsAlnum(unsigned char c) { return WordTrie::IsAsciiAlnum(c); }
// Bytes from 0x80 up count as word bytes, so a '*' word can grow through double-byte text too.
bool IsWordByte(unsigned char c) { return IsAlnum(c) || c >= 0x80; }

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> pieces;
  size_t i = 0;
  while (i < text.size()) {
    // Skipping the whole run of separators first means no piece is ever empty, which lets
    // EnterWords read piece[0] and back() unchecked.
    const size_t start = text.find_first_not_of(SEPARATORS, i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(SEPARATORS, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    i = end;
  }
  return pieces;
}

// The quoted phrases of the trimmed list, then every token of the list as
// given, a quoted run of tokens joined again by the separators. Returns the
// trimmed list without its phrases.
std::string EnterWords(WordTrie& trie, const std::string& words, int32_t flags) {
  std::string rest = words;
  _Trim(rest);
  size_t from = 0;
  for (;;) {
    const size_t open = rest.find('"', from);
    if (open == std::string::npos) break;
    const size_t close = rest.find('"', open + 1);
    if (close == std::string::npos) break;
    // Enters the phrase exactly as quoted, blanks included; the token loop below can't do that,
    // because Split drops the separators.
    trie.Insert(rest.substr(open + 1, close - open - 1).c_str(), flags);
    rest.erase(open, close - open + 1);
    // The erase moves the following text to this position, so the search goes on from here. In "ab
    // cd""ef gh" the second phrase's quote then stands at 0.
    from = open;
  }
  const std::vector<std::string> pieces = Split(words);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece[0] != '"') {
      trie.Insert(piece.c_str(), flags);
      continue;
    }
    std::string phrase = piece.substr(1);
    if (!phrase.empty() && phrase.back() == '"') {
      phrase.pop_back();
    } else {
      phrase += SEPARATORS;
      // Advances the outer loop's index, so tokens used for the phrase are not entered again as
      // single words. Without a closing quote the phrase takes all the remaining tokens.
      while (++i < pieces.size()) {
        if (pieces[i].back() == '"') {
          phrase += pieces[i].substr(0, pieces[i].size() - 1);
          break;
        }
        phrase += pieces[i] + SEPARATORS;
      }
    }
    trie.Insert(phrase.c_str(), flags);
  }
  return rest;
}

// The decimal number after the first `key` of `params`, or `otherwise`
// without the key.
int32_t ReadNumber(const std::string& params, const char* key, int32_t otherwise) {
  const size_t at = params.find(key);
  if (at == std::string::npos) return otherwise;
  return ParseDecimal(std::string_view(params).substr(at + std::strlen(key)));
}

std::string ReadText(const std::string& params, const char* key, const char* stops) {
  const size_t at = params.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + std::strlen(key);
  const size_t end = params.find_first_of(stops, start);
  return params.substr(start, end == std::string::npos ? std::string::npos : end - start);
}


std::string DictionaryPiece(const std::string& matched, const LinkDictionary& node, const std::string& linkFormat,
                            const std::string& severalFormat) {
  const std::vector<std::string>& links = node.Links();
  if (links.empty()) return matched;
  std::string target;
  const std::string* format = &linkFormat;
  if (links.size() == 1) {
    target = links[0];
  } else {
    target = "name=" + URLEncode(matched);
    for (const std::string& path : links) {
      const std::string part = "&url=" + URLEncode(path);
      // A path listed twice is added once: links p.htm, q.htm, p.htm give two url parts.
      if (target.find(part) == std::string::npos) target += part;
    }
    format = &severalFormat;
  }
  // A single link with an empty path puts the matched word in the target's place, so the word
  // appears twice.
  const std::string args[2] = {target.empty() ? matched : target, matched};
  return FillFormat(*format, args, 2);
}

}  // namespace

namespace {

// The text between the last piece and a highlight, in a summary mode: the
// head after the last highlight and the tail before this one, cut at marks.
void AppendPending(std::string& out, const std::string& pending, bool context, int32_t prev, int32_t next) {
  // An empty output means that no piece came before, so there is no head to write and only the
  // tail before this highlight counts.
  if (!out.empty()) {
    const int cut = HeadCut(pending, context, next);
    // A negative cut means the text between is kept whole; returning here stops the tail from
    // repeating it.
    if (cut < 0) {
      out += pending;
      return;
    }
    out.append(pending, 0, static_cast<size_t>(cut) + 1);
    out += SUMMARY_CUT;
    if (context) out += SUMMARY_HEAD_BREAK;
  }
  const int tail = TailCut(pending, context, prev);
  if (tail < 0) {
    out += pending;
    return;
  }
  // In line mode the cut mark is written only at the very start, since otherwise the head above
  // has already ended with one.
  if (context)
    out += SUMMARY_TAIL_START;
  else if (out.empty())
    out += SUMMARY_CUT;
  out.append(pending, static_cast<size_t>(tail));
}

}  // namespace

std::string LinkTextEx(const std::string& input, const LinkDictionary* dictionary, const std::string& words,
                       int32_t flags, const std::string& params, const std::string& linkFormat,
                       const std::string& severalFormat, const std::string& highlightFormat, bool* closing) {
  if (closing) *closing = false;
  WordTrie trie;
  const std::string listLeft = EnterWords(trie, words, flags);
  const bool lines = (flags & FLAG_LINES) != 0;
  const bool anchors = (flags & FLAG_ANCHORS) != 0 && !lines;
  const bool context = (flags & FLAG_CONTEXT) != 0 && !lines;
  const bool summary = lines || context;
  const bool passTags = (flags & FLAG_IN_TAGS) == 0;
  // Without its bit the dictionary is ignored even when the caller passes one.
  if ((flags & FLAG_DICTIONARY) == 0) dictionary = nullptr;
  int32_t lineCount = 4, lineLength = 80, prev = 150, next = 150;
  if (lines) {
    lineCount = ReadNumber(params, "Lines=", 4);
    lineLength = ReadNumber(params, "LineLen=", 80);
  }
  if (context) {
    prev = ReadNumber(params, "Prev=", 150);
    next = ReadNumber(params, "Next=", 150);
  }
  // The text ends at its first zero byte, as the C callers' texts do.
  std::string text(input.c_str());
  if (summary) RemoveParagraphTags(text);
  std::optional<COccurrenceAnchors> anchor;
  if (anchors) {
    anchor.emplace(listLeft, params);
    // A closing pass only reworks the anchors of a text already marked, so it returns before any
    // scanning.
    if (anchor->IsClosing()) {
      if (closing) *closing = true;
      return anchor->Close(text);
    }
  }
  const size_t n = text.size();
  // Points into text, which must not change from here on. The unsigned type makes the comparisons
  // with 0x80 and 0xA0 work for double-byte characters.
  const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
  std::string out;
  out.reserve(summary ? n / 4 : n + n / 4);
  // Between rounds, the bytes from copied up to pos have been scanned but not yet written to the
  // output.
  size_t pos = 0, copied = 0;
  const auto toTagEnd = [&] {
    while (pos < n && s[pos] != '>') ++pos;
  };
  // Past one unit, a run of ASCII letters and digits or one character; with
  // `strictSecond` the second byte is taken only between two bytes above 0xA0.
  const auto advance = [&](bool strictSecond) {
    // Taking a whole run at once means a match can't begin inside a word: "abc" is not found in
    // "xabc".
    if (IsAlnum(s[pos]))
      while (pos < n && IsAlnum(s[pos])) ++pos;
    else
      ++pos;
    if (pos >= n) return;
    if (strictSecond ? (s[pos - 1] > 0xA0 && s[pos] > 0xA0) : s[pos - 1] > 0x80) ++pos;
    if (passTags && pos < n && s[pos] == '<') toTagEnd();
  };
  while (pos < n) {
    if (passTags && s[pos] == '<') {
      toTagEnd();
      // A tag that never closes swallows the rest of the text, which is then left unmatched.
      if (pos >= n) break;
    }
    int32_t length1 = 0, length2 = 0;
    const WordTrie* node1 = dictionary ? dictionary->Match(text.c_str() + pos, length1, flags) : nullptr;
    const WordTrie* node2 = trie.Match(text.c_str() + pos, length2, flags);
    // A length counts only together with a node, so leftovers of a failed match can't win the
    // comparison below.
    if (!node1) length1 = 0;
    if (!node2) length2 = 0;
    if (length1 <= 0 && length2 <= 0) {
      advance(false);
      continue;
    }
    std::string piece;
    size_t length;
    // Lengths are in bytes: in GBK, 中国 from the dictionary has 4 and 中国人 from the list 6, so the
    // highlight wins.
    const bool highlight = length1 < length2;  // the dictionary wins ties
    if (!highlight) {
      length = static_cast<size_t>(length1);
      piece = DictionaryPiece(text.substr(pos, length), *static_cast<const LinkDictionary*>(node1), linkFormat,
                              severalFormat);
    } else {
      size_t end = pos + static_cast<size_t>(length2);
      const int32_t key = node2->Key();
      // Refusing the list word also gives up a shorter dictionary match at this place: with "ab"
      // in the dictionary and "abc" in the list, "abcd" stays plain. Nodes with the key '*' or '~'
      // are exempt.
      if (end < n && IsAlnum(s[end - 1]) && IsAlnum(s[end]) && key != '*' && key != '~') {
        advance(true);  // a listed word ending inside a word is not highlighted
        continue;
      }
      // A '*' word takes in the rest of the word it begins: "abc*" on "abcd" grows from 3 bytes to
      // 4. Growth stops at a non-word byte or at punctuation, and doesn't start when the match
      // itself ends in punctuation.
      if (key == '*' && end < n && IsWordByte(s[end - 1]) && IsWordByte(s[end]) &&
          !WordTrie::IsPunctuation(s + end - 1) && !(end >= pos + 2 && WordTrie::IsPunctuation(s + end - 2))) {
        while (end < n && IsWordByte(s[end]) && !WordTrie::IsPunctuation(s + end)) ++end;
      }
      length = end - pos;
      const std::string matched = text.substr(pos, length);
      piece = FillFormat(highlightFormat, &matched, 1);
      if (anchor) piece = anchor->Wrap(node2->Word(), piece);
    }
    // Only highlights shorten the text before them; a dictionary link brings all the pending text
    // along, even in a summary.
    if (summary && highlight)
      AppendPending(out, text.substr(copied, pos - copied), context, prev, next);
    else
      out.append(text, copied, pos - copied);
    out += piece;
    pos += length;
    copied = pos;
    // Passes over the rest of a word whose beginning was matched, so "cd" is not tried after "ab"
    // in "abcd". copied stays behind, and those letters are still written out later.
    if (pos < n && pos > 0 && IsAlnum(s[pos]) && IsAlnum(s[pos - 1]))
      while (pos < n && IsAlnum(s[pos])) ++pos;
  }
  // In context mode a text without any piece leaves the output empty; its plain text is not
  // copied.
  if (!context) {
    out.append(text, copied, n - copied);
  } else if (!out.empty()) {
    // What follows the last highlight is one more head.
    const std::string rest = text.substr(copied);
    const int cut = HeadCut(rest, true, next);
    if (cut < 0) {
      out += rest;
    } else {
      out.append(rest, 0, static_cast<size_t>(cut) + 1);
      out += SUMMARY_CUT;
      out += SUMMARY_HEAD_BREAK;
    }
  }
  if (lines) BreakLines(out, lineCount, lineLength);
  if (context) FinishContext(out, prev, next);
  // The marker carries the counts reached by the scan, so it can be made only now. Going in after
  // the summary steps, it stays at the very front and is not cut or counted by them.
  if (anchor) out.insert(0, anchor->Marker());
  return out;
}

extern "C" char* TransWordEx(const char* text, const char* words, int32_t flags, const char* params,
                             const char* linkFormat, const char* severalFormat, const char* highlightFormat) {
  const std::string parameters = params ? params : "";
  int32_t id = -1;
  std::string name;
  if (flags & FLAG_DICTIONARY) {
    // Both keys are read, and both go to the choice; a missing one is passed as -1 or as an empty
    // name.
    id = ReadNumber(parameters, "DictId=", -1);
    name = ReadText(parameters, "DictName=", " &");
  }
  std::string out;
  bool closing = false;
  {
    // The choice keeps its dictionary alive to the end of the scan.
    const CChosenDictionary chosen(id, name);
    out = LinkTextEx(text ? text : "", chosen.Get(), words ? words : "", flags, parameters,
                     linkFormat ? linkFormat : DEFAULT_LINK, severalFormat ? severalFormat : DEFAULT_SEVERAL,
                     highlightFormat ? highlightFormat : DEFAULT_HIGHLIGHT, &closing);
  }
  const bool toGb = (flags & FLAG_TO_GB2312) != 0, toBig5 = (flags & FLAG_TO_BIG5) != 0;
  // With both bits set, as in 0x180, neither conversion runs. A closing pass is left out because
  // its text must come back as it was given.
  if (!closing && toGb != toBig5) {
    const Big5Converter big5;
    const Gb2312Converter gb;
    out = toBig5 ? ConvertCodePage(out, gb, big5) : ConvertCodePage(out, big5, gb);
  }
  return plugin::NewBlock(out);
}

extern "C" int32_t TranslateWordEx(int32_t count, ScriptVariant** args, ScriptVariant* result, CGIWrap*) {
  using namespace plugin;
  // Unlike the synonym functions, wrong arguments here give an empty String, so a page can print
  // the result directly.
  if (count < 2 || !IsString(count, args, 0) || !IsString(count, args, 1)) {
    SetString(result, "");
    return 0;
  }
  // The default 31 is 0x1F: dictionary linking is on, while the summary, anchor, in-tag and
  // conversion bits are off.
  SetStringBlock(result, TransWordEx(args[0]->u.s, args[1]->u.s, IntegerOr(count, args, 2, 31),
                                     StringOr(count, args, 3, ""), StringOr(count, args, 4, DEFAULT_LINK),
                                     StringOr(count, args, 5, DEFAULT_SEVERAL),
                                     StringOr(count, args, 6, DEFAULT_HIGHLIGHT)));
  return 0;
}
