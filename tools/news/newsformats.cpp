// The factory, the field store the three formats share and their profile
// reading.
#include "tools/news/newsformats.h"

#include <stdlib.h>
#include <string.h>

#include "tools/misc/inifile.h"
#include "tools/misc/strutil.h"

// Picks a parser by the profile's Format key and implements the three it can return; the caller
// owns the object. Lines are fed one at a time to ParseNewsLine, which moves m_parseState along
// and collects text, and EndParseNews closes what is still open when the input ends. Finished
// items pass to AddNews. MergeNewsMessage is the way back and must write a form its own parser can
// read. The formats rely on field 0 being the title, field 1 the body and higher fields the
// headers, so the order of the AddField calls matters.
CNewsContent* CNewsContent::ConstructNewsContent(const std::string& profile) {
  std::string format = LCase(GetIniString(profile, "General", "Format", "text", 0));
  if (format == "data") return new CDataNewsContent(profile);
  if (format == "html") return new CHtmlNewsContent(profile);
  if (format == "text") return new CTextNewsContent(profile);
  return nullptr;
}

std::string CNewsFormatBase::MergeNews(LONG i) {
  CNewsMessage* item = GetNews(i);
  return item ? MergeNewsMessage(item) : std::string();
}

// A negative field, meaning that no marker has been seen, is refused whatever the options say.
bool CNewsFormatBase::MayStore(LONG field) const {
  if (field == 0) return (m_options & NEWS_PARSE_TITLE) != 0;
  if (field == 1) return (m_options & NEWS_PARSE_TEXT) != 0;
  if (field >= 2) return (m_options & NEWS_PARSE_HEADER) != 0;
  return false;
}

void CNewsFormatBase::LoadFieldKeys(const std::string& profile, const std::string& section) {
  std::string joined = GetIniString(profile, section, "field", "", '|');
  size_t start = 0;
  // With <= an empty string gets one harmless pass. "a,A||b,B" gives the pieces "a,A" and "b,B";
  // the empty piece between the bars is skipped, and start passes the size after the last piece.
  while (start <= joined.size()) {
    size_t bar = joined.find('|', start);
    if (bar == std::string::npos) bar = joined.size();
    if (bar > start) {
      CNewsFieldInfo field = CNewsFieldInfo::FromDefinition(joined.substr(start, bar - start));
      AddField(field.m_name, field.m_internalName, -1);
    }
    start = bar + 1;
  }
}

namespace {

// The separator of the data and text forms.
std::string GapSeparator(const std::string& separatorLine, LONG minGap) {
  // This must agree with what the parsers accept as the end of an item. A separator line takes the
  // place of the gap; otherwise minGap line ends follow the item, for example 6 bytes for a gap of
  // 3.
  if (!separatorLine.empty()) return separatorLine + "\r\n";
  std::string out;
  for (LONG i = 0; i < minGap; ++i) out += "\r\n";
  return out;
}

}  // namespace

// ---- data -----------------------------------------------------------------

CDataNewsContent::CDataNewsContent(const std::string& profile) { CDataNewsContent::LoadProfile(profile); }

void CDataNewsContent::LoadProfile(const std::string& profile) {
  CNewsContent::LoadProfile(profile);
  m_separatorLine = GetIniString(profile, "General", "SepeLine", "", 0);
  m_minGap = static_cast<LONG>(atol(GetIniString(profile, "General", "MinGapLine", "3", 0).c_str()));
  CNewsFieldInfo title = CNewsFieldInfo::FromDefinition(GetIniString(profile, "data", "title", "标题, 【标题】", 0));
  CNewsFieldInfo text = CNewsFieldInfo::FromDefinition(GetIniString(profile, "data", "text", "正文, 【正文】", 0));
  // Title first and text second gives them the indexes 0 and 1 that storing and merging assume;
  // fields from the profile follow from 2 on.
  AddField(title.m_name, title.m_internalName, -1);
  AddField(text.m_name, text.m_internalName, -1);
  LoadFieldKeys(profile, "data");
}

void CDataNewsContent::Reset() {
  CNewsContent::Reset();
  m_current.reset();
  m_currentField = -1;
  m_gapCount = 0;
  m_value.clear();
}

std::string CDataNewsContent::GetNewsSeparator() { return GapSeparator(m_separatorLine, m_minGap); }

void CDataNewsContent::StoreField() {
  LONG field = m_currentField;
  if (field < 0 || !MayStore(field) || !m_current) return;
  // m_value still begins with the marker. "【标题】t0" is 10 bytes, and skipping 8 leaves "t0". A
  // title with nothing behind its marker gets the default title.
  size_t skip = GetFieldInternalName(field).size();
  std::string value = m_value.size() > skip ? m_value.substr(skip) : std::string();
  if (field == 0 && value.empty()) value = m_defaultTitle;
  m_current->SetValue(field, value);
}

void CDataNewsContent::EndItem() {
  // The open field has to be stored before m_current is released, since StoreField writes into it.
  // Callers must make sure that an item is open.
  StoreField();
  m_current->m_length = m_currentOffset - m_current->m_offset;
  AddNews(m_current.release(), -1);
  m_value.clear();
  m_currentField = -1;
  m_gapCount = 0;
}

void CDataNewsContent::ParseNewsLine(const char* line) {
  if (m_parseState == 0) {
    // Blank lines between items are skipped, so a gap longer than the minimum does not create
    // empty items.
    if (IsEmpty(line)) return;
    m_current = std::make_unique<CNewsMessage>();
    m_current->m_offset = m_currentOffset;
    m_currentField = -1;
    m_gapCount = 0;
    m_value.clear();
    m_parseState = 1;
  } else if (m_parseState != 1) {
    m_parseState = 5;
    return;
  }
  if (!m_separatorLine.empty()) {
    // The comparison covers just the length of the separator, so a line that goes on after it ends
    // the item too.
    if (strncmp(line, m_separatorLine.c_str(), m_separatorLine.size()) == 0) {
      EndItem();
      m_parseState = 0;
      return;
    }
  } else if (IsEmpty(line)) {
    // With a minimum of 3 the third blank line in a row ends the item. Shorter gaps are counted
    // and put back later if the body continues.
    if (++m_gapCount >= m_minGap) {
      EndItem();
      m_parseState = 0;
    }
    return;
  }
  LONG field = MatchField(line, 0);
  // Once the body has begun, markers are ordinary text, so a body may quote them without being
  // cut.
  if (field >= 0 && m_currentField != 1) {
    StoreField();
    m_currentField = field;
    m_value.clear();
  }
  if (m_currentField == 1) {
    // Body text "a", one blank line and "b" becomes "a\r\n\r\nb": one line end for the blank line
    // held back and one to join the new line.
    for (LONG i = 0; i < m_gapCount; ++i) m_value += "\r\n";
    if (m_value.empty())
      m_value = line;
    else
      m_value.append("\r\n").append(line);
  } else {
    // Lines of other fields are joined without a line end. Text before the first marker also lands
    // here, and is dropped because m_currentField is still -1.
    m_value += line;
  }
  m_gapCount = 0;
}

void CDataNewsContent::EndParseNews() {
  if (m_current) EndItem();
}

std::string CDataNewsContent::MergeNewsMessage(CNewsMessage* item) {
  std::string out;
  auto put = [&](LONG i) {
    if (i < CountField()) out.append(GetFieldInternalName(i)).append(item->GetValue(i)).append("\r\n");
  };
  // Headers go first and the body last, since the parser would read a marker after the body as
  // part of it.
  for (LONG i = 2; i < CountField(); ++i) put(i);
  put(0);
  put(1);
  return out;
}

// ---- html -----------------------------------------------------------------

CHtmlNewsContent::CHtmlNewsContent(const std::string& profile) { CHtmlNewsContent::LoadProfile(profile); }

void CHtmlNewsContent::LoadProfile(const std::string& profile) {
  CNewsContent::LoadProfile(profile);
  // The markers are lowered because they are searched for in a lowered copy of the line; the title
  // itself is cut from the original and keeps its case.
  m_titleBegin = LCase(GetIniString(profile, "html", "TitleBegin", "<title>", 0));
  m_titleEnd = LCase(GetIniString(profile, "html", "TitleEnd", "</title>", 0));
  AddField("标题", "【标题】", -1);
  AddField("正文", "【正文】", -1);
}

void CHtmlNewsContent::AddToWhole(const char* line) {
  if (m_whole.empty())
    m_whole = line;
  else
    m_whole.append("\r\n").append(line);
}

void CHtmlNewsContent::ParseNewsLine(const char* line) {
  std::string text(line);
  std::string lower = LCase(text);
  if (m_parseState == 0) {
    // An empty marker would be found at position 0 of any line, so it is treated as not found.
    size_t p = m_titleBegin.empty() ? std::string::npos : lower.find(m_titleBegin);
    if (p != std::string::npos) {
      // For "<TITLE>Hi</title>" p is 0, s is 7 and q is 9, which gives "Hi". Without an end marker
      // on this line the rest is kept and state 2 goes on collecting.
      size_t s = p + m_titleBegin.size();
      size_t q = m_titleEnd.empty() ? std::string::npos : lower.find(m_titleEnd, s);
      if (q != std::string::npos) {
        m_title = text.substr(s, q - s);
        m_parseState = 3;
      } else {
        m_title = text.substr(s);
        m_parseState = 2;
      }
    }
  } else if (m_parseState == 2) {
    size_t q = m_titleEnd.empty() ? std::string::npos : lower.find(m_titleEnd);
    if (q == std::string::npos) {
      m_title += text;
    } else {
      m_title += text.substr(0, q);
      m_parseState = 3;
    }
  } else if (m_parseState != 3) {
    m_parseState = 5;
    return;
  }
  // Title lines are added as well, so the body field holds the page with its markup and
  // MergeNewsMessage can write it back without inserting the title.
  AddToWhole(line);
}

void CHtmlNewsContent::EndParseNews() {
  // A page gives one item even when it has no title or no lines at all.
  auto item = std::make_unique<CNewsMessage>();
  if (m_title.empty()) m_title = m_defaultTitle;
  if (MayStore(0)) item->SetValue(0, m_title);
  if (MayStore(1)) item->SetValue(1, m_whole);
  m_title.clear();
  m_whole.clear();
  AddNews(item.release(), -1);
}

std::string CHtmlNewsContent::MergeNewsMessage(CNewsMessage* item) { return item->GetValue(1); }

// ---- text -----------------------------------------------------------------

CTextNewsContent::CTextNewsContent(const std::string& profile) { CTextNewsContent::LoadProfile(profile); }

void CTextNewsContent::LoadProfile(const std::string& profile) {
  CNewsContent::LoadProfile(profile);
  m_separatorLine = GetIniString(profile, "General", "SepeLine", "", 0);
  m_minGap = static_cast<LONG>(atol(GetIniString(profile, "General", "MinGapLine", "3", 0).c_str()));
  m_maxTitleLines = static_cast<LONG>(atol(GetIniString(profile, "General", "MaxTitleLine", "3", 0).c_str()));
  CNewsFieldInfo title = CNewsFieldInfo::FromDefinition(GetIniString(profile, "text", "title", "标题, 【标题】", 0));
  CNewsFieldInfo text = CNewsFieldInfo::FromDefinition(GetIniString(profile, "text", "text", "正文, 【正文】", 0));
  AddField(title.m_name, title.m_internalName, -1);
  AddField(text.m_name, text.m_internalName, -1);
  LoadFieldKeys(profile, "text");
}

void CTextNewsContent::Reset() {
  CNewsContent::Reset();
  m_current.reset();
  m_titleLines = 0;
  m_gapCount = 0;
  m_firstTitle.clear();
  m_collected.clear();
}

std::string CTextNewsContent::GetNewsSeparator() { return GapSeparator(m_separatorLine, m_minGap); }

void CTextNewsContent::StoreTitle(const std::string& text) {
  // The test of the option comes first, so the default title is not stored either when titles were
  // not asked for.
  if (m_current && MayStore(0)) m_current->SetValue(0, text.empty() ? m_defaultTitle : text);
}

void CTextNewsContent::StoreBody(const std::string& text) {
  if (m_current && MayStore(1)) m_current->SetValue(1, text);
}

void CTextNewsContent::AppendItem() {
  m_current->m_length = m_currentOffset - m_current->m_offset;
  AddNews(m_current.release(), -1);
  m_firstTitle.clear();
  m_collected.clear();
  m_gapCount = 0;
  m_titleLines = 0;
}

void CTextNewsContent::BodyLine(const char* line) {
  if (!m_separatorLine.empty()) {
    if (strncmp(line, m_separatorLine.c_str(), m_separatorLine.size()) == 0) {
      StoreBody(m_collected);
      AppendItem();
      m_parseState = 0;
      return;
    }
  } else if (IsEmpty(line)) {
    // The blank line that ended the title is not counted here, because the gap starts at 0 when
    // the body begins.
    if (++m_gapCount >= m_minGap) {
      StoreBody(m_collected);
      AppendItem();
      m_parseState = 0;
    }
    return;
  }
  for (LONG i = 0; i < m_gapCount; ++i) m_collected += "\r\n";
  if (m_collected.empty())
    m_collected = line;
  else
    m_collected.append("\r\n").append(line);
  m_gapCount = 0;
}

void CTextNewsContent::ParseNewsLine(const char* line) {
  if (m_parseState == 0) {
    if (IsEmpty(line)) return;
    m_current = std::make_unique<CNewsMessage>();
    m_current->m_offset = m_currentOffset;
    m_titleLines = 0;
    m_gapCount = 0;
    m_firstTitle.clear();
    m_collected.clear();
    m_parseState = 1;
  }
  if (m_parseState == 1) {
    // The search starts at field 2: in this form title and body are known by their position, not
    // by markers.
    LONG field = MatchField(line, 2);
    if (field >= 0) {
      // A header line is used up even when the options do not allow storing it; otherwise it would
      // be taken for the title.
      if (MayStore(field)) {
        std::string text(line);
        size_t skip = GetFieldInternalName(field).size();
        m_current->SetValue(field, text.size() > skip ? text.substr(skip) : std::string());
      }
      return;
    }
    m_titleLines = 0;
    m_gapCount = 0;
    m_parseState = 2;
  }
  if (m_parseState == 2) {
    std::string t = Trim(std::string(line));
    if (t.empty()) {
      // Blank lines between the headers and the title are skipped; the first one after a title
      // line ends the title.
      if (m_titleLines == 0) return;
      StoreTitle(m_collected);
      m_firstTitle.clear();
      m_collected.clear();
      m_parseState = 3;
      return;
    }
    // The item ended without a blank line after the title. The first line is kept as the title and
    // the rest becomes the body: "T" and "x" were collected as "Tx", which leaves "x".
    if (!m_separatorLine.empty() && strncmp(line, m_separatorLine.c_str(), m_separatorLine.size()) == 0) {
      StoreTitle(m_firstTitle);
      size_t skip = m_firstTitle.size();
      StoreBody(m_collected.size() > skip ? m_collected.substr(skip) : std::string());
      AppendItem();
      m_parseState = 0;
      return;
    }
    if (m_titleLines == 0) m_firstTitle = t;
    if (m_titleLines < m_maxTitleLines) {
      ++m_titleLines;
      m_collected += t;
      return;
    }
    // More lines than a title may have: the block was the start of the body.
    StoreTitle(m_firstTitle);
    // With a limit of 3, the lines a, b, c, d give the title "a". "abc" without its first line
    // leaves "bc", and BodyLine then adds the current line, so the body starts as "bc\r\nd".
    size_t skip = m_firstTitle.size();
    m_collected = m_collected.size() > skip ? m_collected.substr(skip) : std::string();
    m_firstTitle.clear();
    m_parseState = 3;
  }
  if (m_parseState == 3) {
    BodyLine(line);
    return;
  }
  m_parseState = 5;
}

void CTextNewsContent::EndParseNews() {
  if (!m_current) return;
  // If the input ends inside the title block, the collected lines become the body and no title is
  // stored.
  StoreBody(m_collected);
  AppendItem();
}

std::string CTextNewsContent::MergeNewsMessage(CNewsMessage* item) {
  std::string out;
  for (LONG i = 2; i < CountField(); ++i)
    out.append(GetFieldInternalName(i)).append(item->GetValue(i)).append("\r\n");
  std::string title = item->GetValue(0);
  // The blank line written here is what ends the title when the text is parsed again. An empty
  // title is replaced, or the first body line would be read as the title.
  out.append(title.empty() ? m_defaultTitle : title).append("\r\n\r\n");
  out.append(item->GetValue(1)).append("\r\n");
  return out;
}
