// Trees stored as records of a base, one node per record: fields 1 to 5 are
// "keyid" (the node's number), "parent" (0 for a root), "brother", "flag"
// (an "F" marks a parent's first child) and "label". CRecordTree opens one
// such base for one call through dbManage; nothing is kept between calls.
//
// The chain text of GetXMLTreeImp:
//   [Info]\r\nLevel=<n>\r\n\r\n
//   then for each level, root first: [Level<i>]\r\n <name>=<value>\r\n ... \r\n
// A value's CR and LF bytes become blanks, so no value can start a line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dbman/manager/clientdb.h"

// The values of a node's output fields: (index into the output field list,
// text), in list order; a field that cannot be read is left out.
typedef std::vector<std::pair<size_t, std::string>> TreeNode;

class CRecordTree {
 public:
  CRecordTree() : m_client(nullptr, 0) {}
  ~CRecordTree();  // closes the base
  CRecordTree(const CRecordTree&) = delete;
  CRecordTree& operator=(const CRecordTree&) = delete;

  // Opens the base read-only (at most 259 characters of path); false when it
  // cannot be opened.
  bool Open(const char* path);
  // More than four fields, named "keyid", "parent", "brother", "flag",
  // "label" in that order (case counts).
  bool CheckSchema();
  // The output field orders: the number at the start of the list and after
  // each ",". The names of the values are the pieces between the commas
  // (the last one names the rest when values outnumber pieces).
  void SetOutputFields(const char* list);

  // The record whose keyid is `keyid`: false unless exactly one matches.
  bool LoadRecord(long keyid, CRecBase& record);
  // The output values of a loaded record; false when its label cannot be
  // read.
  bool NodeOf(CRecBase& record, TreeNode& node);
  // The chain from the root to record number `recordNo`, root first; empty
  // when the record or its node cannot be read. A parent met twice ends the
  // chain, so a cycle cannot hang the call.
  std::vector<TreeNode> ChainTo(DWORD recordNo);
  // The chain text of ChainTo.
  std::string ChainText(const std::vector<TreeNode>& chain);
  // How many children the node has: the records whose parent is `keyid`,
  // when one of them carries an "F" in its flag and can be read by keyid;
  // else 0.
  DWORD ChildCount(long keyid);

  CClientDB& Client() { return m_client; }

 private:
  const std::string& NameOf(size_t index) const;

  CClientDB m_client;
  std::vector<int> m_orders;
  std::vector<std::string> m_names;
};

// The text of a value, CR and LF turned into blanks.
std::string TreeValueText(CRDFieldContent* value, CBase* base);
// The number at the start of a field's first value (atoi rules); 0 without
// one.
long TreeFieldNumber(CRecBase& record, WORD order, CBase* base);

// Copies the hits of `expression` on the tree base at `path`, with all their
// ancestors, into a new base at `resultPath` (fields as the tree's, no field
// indexes from field 4 on, a full-text index over fields 4 on that hold no
// external files). False when any step before the copy fails.
bool BuildSearchResult(const char* path, const char* resultPath, const char* expression);

// The folder of the search results: [Temp] Path of the "JYScript.ini"
// beside this library, else "qel" in TMPDIR (or /tmp); made (mode 0700,
// one level) when missing; ends with "/" or "\". Read once per process.
const std::string& TreeTempFolder();

// A new result folder in `parent` named after the local time as
// "MM_DD_YYHH_MM_SS", with "_1", "_2", ... when that name is taken; made
// exclusively with mode 0700. Its full path with "/" appended, or empty.
std::string MakeResultFolder(const std::string& parent);

extern "C" {
// The chain text of record `recordNo`, or "不能打开数据库" / "无效的数据库".
std::string GetXMLTreeImp(std::string path, int recordNo, std::string list);
// The path of a new base of the hits and their ancestors, or empty.
std::string GetTreeSearchResultImp(std::string path, std::string expression);
}

// "\r\n<p>" once per child; false when the base cannot be opened or fails
// the field check.
bool GetSubXMLImp(const std::string& path, long keyid, std::string& text);
