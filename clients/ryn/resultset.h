// Search results of the metadata search server: one entry's record
// (tagSearchResult), an entry with its content split into sub-values
// (CRYResultItem) and a list of entries read by 1-based position (CRYResultSet).
#pragma once

#include <string>
#include <vector>

struct tagSearchResult {
  std::string URL;
  std::string Title;
  std::string Content;
  std::string AR;
  std::string CL;
  std::string SU;
  std::vector<std::string> ColValues;
};

class CRYResultItem {
 public:
  CRYResultItem();
  virtual ~CRYResultItem();

  // Copies the entry and appends the sub-values of its content (those of an
  // earlier Init stay in front).
  void Init(const tagSearchResult& result);
  std::string GetURL() const { return m_result.URL; }
  std::string GetTitle() const { return m_result.Title; }
  std::string GetContent() const { return m_result.Content; }
  std::string GetAR() const { return m_result.AR; }
  std::string GetCL() const { return m_result.CL; }
  std::string GetSU() const { return m_result.SU; }
  long GetSubValueCount() const { return (long)m_subValues.size(); }
  // Counted from 1; empty text out of range.
  std::string GetSubValue(int n) const;

 private:
  // The content's pieces between blanks and line feeds, trimmed of white
  // space and of the bytes of "&nbsp;", empty ones dropped.
  void RetrieveSubValues();

  tagSearchResult m_result;
  std::vector<std::string> m_subValues;
};

class CRYResultSet {
 public:
  CRYResultSet();
  virtual ~CRYResultSet();

  // Appends copies of the first `count` records (none for 0 or less).
  void AppendResults(const int& count, const tagSearchResult* results);
  long GetResultCount() const { return (long)m_results.size(); }
  // An item made from the n-th entry (from 1); an empty item out of range.
  CRYResultItem GetResultItem(long n) const;

 private:
  std::vector<tagSearchResult> m_results;
};
