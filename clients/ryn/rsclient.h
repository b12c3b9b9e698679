// CRSClient, the client of the maker's metadata search server, and the plain
// records its calls fill for their callers. Each client owns one TCP
// connection; every server call sends one checked message of "command" (the
// call's name), "object" (empty) and the call's keys, and reads one reply of
// "success", "error" and the call's result keys. Numbered keys ("Engine%d",
// "Field%d", ...) count from 1; a nested record is a reply value holding the
// text form of a checked message.
//
// Page request: between the request and its reply the server sends the page
// itself: one byte, '1' when content follows, then the content length (4
// bytes, little-endian, signed) and that many bytes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/ryn/engineinfo.h"
#include "clients/ryn/enginefield.h"
#include "clients/ryn/resultset.h"
#include "clients/ryn/ryfrecord.h"

class CCheckedMsg;
class CClientLog;
class CNetSocket;

// The most engines one search may name.
constexpr int RS_MAX_ENGINES = 255;

struct tagSearchRequest {
  std::string Query;
  int EngineCount = 0;
  int Engines[RS_MAX_ENGINES] = {};  // the first EngineCount are sent
  bool Merge = false;
};

struct tagSearchStatus {
  std::string Info;
  bool Downloaded = false;
  bool End = false;
  int Max = 0;
  int Searched = 0;
};

// Engine n and the search that runs on it sit at position n (1 to
// EngineCount); position 0 is unused.
struct tagMetaInfo {
  int Handle = 0;
  int SearchHandles[RS_MAX_ENGINES + 1] = {};
  std::string Query;
  int EngineCount = 0;  // 0 to 255
  int Engines[RS_MAX_ENGINES + 1] = {};
  bool Merge = false;
};

struct tagSearchInfo {
  int Handle = 0;
  std::string Query;
  int EngineID = 0;
  int MaxDL = 0;
  int UseSession = 0;  // non-zero: yes
  int CharSet = 0;
  std::string CL;
  std::string AR;
  std::string SU;
};

struct tagHTTPInfo {
  std::vector<std::pair<std::string, std::string>> Headers;  // name, value
  std::string URL;
  // A page buffer of ContentLength bytes and a zero, made with new[]: the
  // caller owns it and frees it with delete[].
  char* Content = nullptr;
  int ContentLength = 0;
};

class CRSClient {
 public:
  CRSClient();
  // A client that writes its log lines to `log` (tests).
  explicit CRSClient(CClientLog& log);
  virtual ~CRSClient();  // closes and frees an open connection
  CRSClient(const CRSClient&) = delete;
  CRSClient& operator=(const CRSClient&) = delete;

  // Opens the connection (a held one is closed first); false, no connection
  // and the last error untouched, when it cannot be opened. The port is
  // taken as 16 bits.
  bool Connect(const char* host, int port);
  // Closes and frees the connection if there is one; always true.
  bool Disconnect();
  bool IsConnected() const { return m_pSocket != nullptr; }
  // A copy of the last error; logs "用户查询....[text]" on every call.
  std::string GetLastError() const;

  // Server calls. Each returns the reply's "success" and keeps its "error"
  // as the last error. A failed send or receive closes the connection (a
  // half-read frame is never taken for the next reply): that call and every
  // later one until the next Connect return false with an empty last error;
  // later calls send nothing and touch no output. Outputs are filled as each
  // call says, "always" meaning from an empty reply when none arrived.

  // Engine ids separated by commas (one trailing comma ignored); more than
  // 255 or none fail before anything is sent. `metaHandle` = "MetaHandle",
  // always.
  bool Search(const std::string& engines, const std::string& query, bool merge, int& metaHandle);
  // Sends the first EngineCount engines; more than 255 fail before sending.
  bool Search(const tagSearchRequest& request, int& metaHandle);
  // On success `got` = "ResultNum", at most `fetchNum` (the room of
  // `results`), and results[0 .. got-1] are filled.
  bool GetResults(const int& searchHandle, const int& start, const int& fetchNum, const bool& native, int& got,
                  tagSearchResult* results);
  // `status` is filled always.
  bool Status(int searchHandle, tagSearchStatus& status);
  // `handle` is filled always.
  bool GetSearchHandle(const std::string& query, const int& engineId, int& handle);
  // On success appends the handles to `handles` (not cleared).
  bool GetMetaSubHandles(const int& metaHandle, std::vector<int>& handles);
  bool GetMetaTaskCount(int& count);
  bool GetSearchTaskCount(int& count);
  // On success fills `info`; at most 255 engines are kept.
  bool GetMetaInfo(const int& metaHandle, tagMetaInfo& info);
  bool GetSearchInfo(const int& searchHandle, tagSearchInfo& info);
  // Content and ContentLength change only when the server sends content (a
  // length of 0 sets ContentLength only); a length below 0 or above the
  // settings' cap fails the call and closes the connection. A failure while
  // the page is read returns false at once: nothing logged, last error
  // unchanged. On success the headers are appended and URL set.
  bool GetURLPageInfo(const int& handle, const std::string& url, tagHTTPInfo& info);
  bool GetURLPageTextOnly(const int& handle, const std::string& url, std::string& text);
  bool GetEngineCount(int& count);
  // On success fills `engine`; a field or definition line that does not
  // parse ends the call with false, keeping what was filled.
  bool GetEngineInfo(int engineId, CEngineInfo& engine);
  // On success replaces `fields`; a line that does not parse ends the call
  // with false, keeping the fields read before it.
  bool GetCommFields(std::vector<CCommField>& fields);
  bool RegisterEngine(const std::string& engineTemplate, int& engineId);
  // On success appends the records to `records` (not cleared).
  bool GetBriefAsRecords(const int& handle, const int& start, const int& fetchNum, const std::string& fields,
                         bool native, std::vector<CRYFRecord>& records);
  // On success sets the reply's fields in `record`.
  bool GetDetailAsRecord(const int& handle, const std::string& url, const std::string& fields, bool native,
                         CRYFRecord& record);

 protected:
  // Appends the decimal reading of each comma-separated item (an empty one
  // or one without digits gives 0); one trailing comma is dropped first.
  static void GetEngineFromString(const std::string& text, std::vector<int>& ids);

 private:
  // Sends the request and reads the reply into `reply` (left empty when it
  // could not be read); `success` and the last error come from the reply.
  // False when there is no connection: the call returns false at once.
  bool Exchange(const CCheckedMsg& request, CCheckedMsg& reply, bool& success);
  // Reads the reply (dropping the connection when that fails) and takes its
  // "error" as the last error; returns its "success".
  bool ReadReply(CCheckedMsg& reply);
  // Closes and frees the connection.
  void Drop();
  void Log(const std::string& text) const;

  std::unique_ptr<CNetSocket> m_pSocket;  // null while not connected
  std::string m_lastError;
  CClientLog* m_pLog;
};
