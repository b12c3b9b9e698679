// CPLYClient, the client of the maker's message server. The real library
// lies outside this system and no message server exists here: this is a
// stand-in with its calls, which reaches no server. Connect fails and every
// other call answers as it would with the server out of reach: false, an
// empty text, a count of 0 or no object.
//
// The calls: a client for one server (address text, 16-bit port), its
// folders and files (current folder, listings, folders made and removed,
// files deleted, renamed, copied, read and written) and its news store
// (count, a parsed range of items, items inserted, deleted and replaced,
// the store packed and indexed). Listings and news contents come back new,
// for the caller to delete through their virtual destructors.
#pragma once

#include <cstdint>
#include <string>

class CPLYFileFind;
class CNewsContent;
class CNewsMessage;

class CPLYClient {
 public:
  CPLYClient(const std::string& address, uint16_t port);
  virtual ~CPLYClient();
  CPLYClient(const CPLYClient&) = delete;
  CPLYClient& operator=(const CPLYClient&) = delete;

  bool Connect();
  bool Disconnect();
  bool Chdir(const std::string& dir);
  std::string GetCwd();
  // A new listing of the current folder, or null.
  CPLYFileFind* List(const std::string& pattern);
  bool Mkdir(const std::string& dir);
  bool Rmdir(const std::string& dir);
  bool Unlink(const std::string& name);
  bool Rename(const std::string& from, const std::string& to);
  bool Copy(const std::string& from, const std::string& to);
  // The bytes of the named file.
  std::string Download(const std::string& name);
  // Writes the second text as the file the first names.
  bool Upload(const std::string& name, const std::string& data);

  int32_t CountNews();
  // A new content holding `count` items from `start` (-1: to the end), read
  // with the option bits of a news file; or null.
  CNewsContent* ParseNews(int32_t options, int32_t start, int32_t count);
  // -1 appends; the message is only read.
  bool InsertNews(const CNewsMessage& message, int32_t index);
  bool DeleteNews(int32_t index);
  bool ModifyNews(const CNewsMessage& message, int32_t index);
  bool PackNews();
  bool IndexNews(const std::string& text);

 private:
  std::string m_address;
  uint16_t m_port;
  void* m_pState;  // the build's own; the stand-in keeps none
};
