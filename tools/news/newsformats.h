// The three text forms of news items, made only by
// CNewsContent::ConstructNewsContent: "data" (every field introduced by its
// internal name at the start of a line), "html" (one item per page, the title
// between two markers) and "text" (marked header fields, a title block, a
// blank line and the body).
#pragma once

#include <memory>
#include <string>

#include "tools/news/newscontent.h"

// Storing collected text into field i of an item, as the parse options allow.
class CNewsFormatBase : public CNewsContent {
 public:
  std::string MergeNews(LONG i) override;

 protected:
  bool MayStore(LONG field) const;
  // The "field" key of `section`: every value joined by '|', each non-empty
  // piece one further definition.
  void LoadFieldKeys(const std::string& profile, const std::string& section);
};

class CDataNewsContent : public CNewsFormatBase {
 public:
  explicit CDataNewsContent(const std::string& profile);
  void ParseNewsLine(const char* line) override;
  void EndParseNews() override;
  std::string GetNewsSeparator() override;
  std::string GetNewsType() override { return "data"; }
  void Reset() override;
  void LoadProfile(const std::string& profile) override;
  std::string MergeNewsMessage(CNewsMessage* item) override;

 private:
  void StoreField();
  void EndItem();

  std::string m_separatorLine;
  LONG m_minGap = 3;
  std::unique_ptr<CNewsMessage> m_current;
  LONG m_currentField = -1;
  LONG m_gapCount = 0;
  std::string m_value;
};

class CHtmlNewsContent : public CNewsFormatBase {
 public:
  explicit CHtmlNewsContent(const std::string& profile);
  void ParseNewsLine(const char* line) override;
  void EndParseNews() override;
  std::string GetNewsSeparator() override { return std::string(); }
  std::string GetNewsType() override { return "html"; }
  void LoadProfile(const std::string& profile) override;
  std::string MergeNewsMessage(CNewsMessage* item) override;

 private:
  void AddToWhole(const char* line);

  std::string m_titleBegin;
  std::string m_titleEnd;
  std::string m_title;
  std::string m_whole;
};

class CTextNewsContent : public CNewsFormatBase {
 public:
  explicit CTextNewsContent(const std::string& profile);
  void ParseNewsLine(const char* line) override;
  void EndParseNews() override;
  std::string GetNewsSeparator() override;
  std::string GetNewsType() override { return "text"; }
  void Reset() override;
  void LoadProfile(const std::string& profile) override;
  std::string MergeNewsMessage(CNewsMessage* item) override;

 private:
  void StoreTitle(const std::string& text);
  void StoreBody(const std::string& text);
  void AppendItem();
  void BodyLine(const char* line);

  std::string m_separatorLine;
  LONG m_minGap = 3;
  LONG m_maxTitleLines = 3;
  std::unique_ptr<CNewsMessage> m_current;
  LONG m_titleLines = 0;
  LONG m_gapCount = 0;
  std::string m_firstTitle;
  std::string m_collected;
};
