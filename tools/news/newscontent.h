// CNewsContent: one profile's field definitions and a list of news items;
// parses items from text or a news file, turns them back into text and keeps
// news files in step with their ".NDX" indexes. The text forms live in the
// format classes, made by ConstructNewsContent.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"
#include "tools/news/newsindex.h"
#include "tools/news/newsmessage.h"

class CNewsFieldInfo {
 public:
  CNewsFieldInfo() = default;
  CNewsFieldInfo(const std::string& name, const std::string& internalName)
      : m_name(name), m_internalName(internalName) {}
  virtual ~CNewsFieldInfo() = default;
  // "name, internal name" split at the first comma, both trimmed; without a
  // comma the trimmed text is both.
  static CNewsFieldInfo FromDefinition(const std::string& definition);

  std::string m_name;
  std::string m_internalName;  // introduces the field at the start of a line
};

// Parse options.
enum : LONG {
  NEWS_PARSE_HEADER = 1,  // fields 2 and up
  NEWS_PARSE_TITLE = 2,
  NEWS_PARSE_TEXT = 4,
  NEWS_PARSE_FULL = 7,
  NEWS_PARSE_INDEX = 16,   // ParseNewsFile reads through the file's ".NDX"
  NEWS_PARSE_OBJECT = 32,  // ParseNewsFile reads through the caller's index
};

class CNewsContent {
 public:
  CNewsContent(const CNewsContent&) = delete;
  CNewsContent& operator=(const CNewsContent&) = delete;
  virtual ~CNewsContent() = default;

  // A content of the profile's "Format" ("data", "html" or "text", any case;
  // default and missing profile: "text") loaded with that profile; null for any
  // other word. The caller deletes it.
  static CNewsContent* ConstructNewsContent(const std::string& profile);

  virtual void ParseNewsLine(const char* line) = 0;
  virtual void EndParseNews() = 0;
  // Written after every item.
  virtual std::string GetNewsSeparator() = 0;
  virtual std::string GetNewsType() = 0;
  // Parse state 0, options 23, no items, current offset 0; definitions stay.
  virtual void Reset();
  // Reads the default title; the formats read their own keys too.
  virtual void LoadProfile(const std::string& profile);
  // Appends the items of text (held items are kept).
  virtual void ParseNewsContent(const std::string& text, LONG options);
  virtual std::string MergeNewsMessage(CNewsMessage* item) = 0;
  // MergeNewsMessage of held item i; empty when out of range.
  virtual std::string MergeNews(LONG i) = 0;
  // Every held item followed by the separator.
  virtual std::string MergeNewsContent();

  // Field definitions (0-based).
  LONG CountField() const { return static_cast<LONG>(m_fields.size()); }
  CNewsFieldInfo* GetField(LONG i) const;
  std::string GetFieldName(LONG i) const;
  std::string GetFieldInternalName(LONG i) const;
  bool RemoveField(LONG i);
  // Before position; a negative or too large position appends.
  bool AddField(const std::string& name, const std::string& internalName, LONG position);

  // Held items.
  LONG CountNews() const { return static_cast<LONG>(m_news.size()); }
  CNewsMessage* GetNews(LONG i) const;
  std::string GetNewsField(LONG i, LONG field) const;
  // The caller owns the item taken out; null when out of range.
  CNewsMessage* RemoveNews(LONG i);
  // Takes ownership of item.
  bool AddNews(CNewsMessage* item, LONG position);
  bool AddNews(const CNewsMessage& item, LONG position);

  // Replaces the held items by items of a news file. With NEWS_PARSE_OBJECT and
  // an index, records first up to (not including) last of that index; with
  // NEWS_PARSE_INDEX and a readable ".NDX", the same over it; else the whole
  // file. A negative or too large last means every record. False when the file
  // cannot be opened (items unchanged).
  bool ParseNewsFile(const std::string& path, LONG options, LONG first, LONG last, CNewsIndex* index);

  // News file operations. Each holds a lock on the news file for its whole
  // run, writes item texts first and the index last (by rename), and gives
  // false with the old index in force when anything fails.
  bool MergeNewsFile(const std::string& path);
  bool AppendNewsFile(const std::string& path);
  bool AddNewsFile(const std::string& path, const CNewsMessage& item, LONG position);
  // Removes record i; the text stays in the file. False when there is none.
  bool RemoveNewsFile(const std::string& path, LONG i);
  // Rewrites item i: in place when it fits (padded with blanks) or its slot
  // ends the file; otherwise appended and record i moved there. False when
  // record i does not exist.
  bool ModifyNewsFile(const std::string& path, const CNewsMessage& item, LONG i);

  static std::string GetIndexFileName(const std::string& path) { return path + ".NDX"; }
  static std::string GetNewsFileName(const std::string& path);

 protected:
  CNewsContent() = default;

  // Parses one byte range of an open file, whole lines (length -1: to the end).
  void ParseNewsFile(FILE* file, LONG offset, LONG length);
  void ParseNewsFileWithIndex(FILE* file, LONG first, LONG last, CNewsIndex* index);
  bool ParseNewsFileWithIndex(FILE* file, LONG first, LONG last, const std::string& indexPath);
  // True for an empty line or one of white space only.
  static bool IsEmpty(const char* line);
  // First definition from start on whose internal name begins the line (ASCII
  // case ignored); -1 when none. An empty internal name matches every line.
  LONG MatchField(const char* line, LONG start) const;

  std::string m_defaultTitle;
  LONG m_parseState = 0;
  LONG m_options = NEWS_PARSE_FULL | NEWS_PARSE_INDEX;
  std::vector<std::unique_ptr<CNewsFieldInfo>> m_fields;
  std::vector<std::unique_ptr<CNewsMessage>> m_news;
  LONG m_currentOffset = 0;

 private:
  // Texts of the held items and the index records they get from `start` on.
  bool MergeItems(std::string& bytes, std::vector<CNewsIndexItem>& records, LONGLONG start);
};
