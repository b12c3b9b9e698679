// The metadata search server's client: its connection, the common sequence
// of a server call and the seventeen calls.
#include "clients/ryn/rsclient.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "clients/net/checkedmsg.h"
#include "clients/net/clientsettings.h"
#include "clients/net/netsocket.h"
#include "clients/ryn/clientlog.h"

namespace {

// Formats in two passes: the first only measures, the second writes into a string of that size, so
// no text is cut. A format error or an empty result gives empty text.
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, taken before that.
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // vsnprintf also writes a closing zero, so the buffer is one byte longer at first and cut back
    // afterwards.
    text.resize((size_t)length + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize((size_t)length);
  }
  va_end(again);
  return text;
}

// Builds the name of a numbered pair: "Engine%d" with 3 gives "Engine3". The format must hold
// exactly one conversion, for an int.
std::string Numbered(const char* format, int n) { return FormatText(format, n); }

// The common start of a request; each call adds its own parameters to the message returned here.
CCheckedMsg Request(const char* command) {
  CCheckedMsg request;
  request.SetValue("command", command);
  request.SetValue("object", "");
  return request;
}

// The value starts at 0, so that is the result whenever GetValue leaves it untouched.
int ReadInt(const CCheckedMsg& message, const std::string& name) {
  int32_t value = 0;
  message.GetValue(name, value);
  return value;
}

bool ReadBool(const CCheckedMsg& message, const std::string& name) {
  bool value = false;
  message.GetValue(name, value);
  return value;
}

// A count of numbered entries, bounded by the pairs the message holds: a
// count beyond them cannot name entries that were sent, and following it
// would let one bad value fill memory.
int EntryCount(const CCheckedMsg& message, const std::string& name) {
  int count = ReadInt(message, name);
  int pairs = (int)message.Pairs().size();
  if (count < 0) return 0;
  // A message of 12 pairs that claims 1000 entries is read for 12 at most, which bounds the
  // callers' loops.
  return count < pairs ? count : pairs;
}

// Some entries are whole messages serialized into the text of one pair. Unpacked, each has its own
// set of names, so numbering starts again at 1 inside it.
CCheckedMsg Nested(const CCheckedMsg& message, const std::string& name) {
  CCheckedMsg nested;
  nested.Deserialize(message.GetValue(name));
  return nested;
}

const char* Outcome(bool success) { return success ? "成功" : "失败"; }

}  // namespace

CRSClient::CRSClient() : m_pLog(&TheClientLog()) {}

// Only the log's address is kept, so the log must outlive the client's use of it.
CRSClient::CRSClient(CClientLog& log) : m_pLog(&log) {}

CRSClient::~CRSClient() { Drop(); }

// The old connection goes first, so a failed attempt leaves the client unconnected. The new socket
// becomes the member only once connected; the calls therefore take a non-null m_pSocket as their
// sign that they may send.
bool CRSClient::Connect(const char* host, int port) {
  Drop();
  std::unique_ptr<CNetSocket> socket(new (std::nothrow) CNetSocket);
  if (socket == nullptr || socket->CreateStream() != 0) return false;
  // The port is cut to 16 bits, so 65616 would connect to 80. A null host is passed on as empty
  // text.
  if (socket->Connect(host != nullptr ? host : "", (int)(unsigned short)port) != 0) return false;
  m_pSocket = std::move(socket);
  return true;
}

bool CRSClient::Disconnect() {
  Drop();
  return true;
}

// After this the calls find no socket and return false until Connect succeeds again.
void CRSClient::Drop() { m_pSocket.reset(); }

// Reading the error also writes it to the log. The text comes from the latest reply's "error"
// pair, or from a call that refused its arguments itself.
std::string CRSClient::GetLastError() const {
  Log(FormatText("用户查询....[%s]", m_lastError.c_str()));
  return m_lastError;
}

void CRSClient::Log(const std::string& text) const { m_pLog->Write(text.c_str()); }

// Needs a connected socket; Exchange and GetURLPageInfo check that before they send. Each reply
// replaces m_lastError, successful ones too.
bool CRSClient::ReadReply(CCheckedMsg& reply) {
  if (reply.Receive(*m_pSocket) < 0) {
    // Emptying the message keeps half-received values from passing for an answer. The connection
    // goes as well, because the next read could start in the middle of this reply.
    reply.Reset();
    Drop();
  }
  m_lastError = reply.GetValue("error");
  return ReadBool(reply, "success");
}

// The return value says only whether there was a connection to try; the outcome of the call is in
// `success`. A failed send therefore returns true with `success` false and an empty reply, and
// callers that log outcomes still write their line. Without a connection they return before
// logging.
bool CRSClient::Exchange(const CCheckedMsg& request, CCheckedMsg& reply, bool& success) {
  reply.Reset();
  if (m_pSocket == nullptr) {
    m_lastError.clear();
    return false;
  }
  if (request.Send(*m_pSocket) < 0) {
    // Part of the request may already be sent, so another request on this connection could be
    // misread by the server.
    Drop();
    m_lastError.clear();
    success = false;
    return true;
  }
  success = ReadReply(reply);
  return true;
}

// Appends the numbers of a comma-separated list to ids. One closing comma is dropped, so "3,7,"
// gives 3 and 7, and "," alone gives nothing. An empty piece in the middle still makes an entry:
// "3,,7" gives three.
void CRSClient::GetEngineFromString(const std::string& text, std::vector<int>& ids) {
  std::string list = text;
  if (!list.empty() && list.back() == ',') list.pop_back();
  if (list.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    ids.push_back(ReadDecimal32(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Turns the engine list into a request record for the other Search. A list that is too long or
// empty is refused here, with an error text and without asking the server.
bool CRSClient::Search(const std::string& engines, const std::string& query, bool merge, int& metaHandle) {
  std::vector<int> ids;
  GetEngineFromString(engines, ids);
  // Must come before the copy loop below, which writes into the record's fixed array.
  if (ids.size() > (size_t)RS_MAX_ENGINES) {
    m_lastError = FormatText("搜索引擎数超过%d个", RS_MAX_ENGINES);
    return false;
  }
  if (ids.empty()) {
    m_lastError = "没有指定搜索引擎";
    return false;
  }
  tagSearchRequest request;
  request.Query = query;
  request.EngineCount = (int)ids.size();
  for (size_t i = 0; i < ids.size(); ++i) request.Engines[i] = ids[i];
  request.Merge = merge;
  return Search(request, metaHandle);
}

bool CRSClient::Search(const tagSearchRequest& search, int& metaHandle) {
  // The record holds 255 engines; a larger count would send what lies past it.
  if (search.EngineCount > RS_MAX_ENGINES) {
    m_lastError = FormatText("搜索引擎数超过%d个", RS_MAX_ENGINES);
    return false;
  }
  CCheckedMsg request = Request("Search");
  request.SetValue("Query", search.Query);
  request.SetValue("EngineCount", (int32_t)search.EngineCount);
  // The array counts from 0 and the names from 1: Engines[0] is sent as "Engine1".
  for (int i = 0; i < search.EngineCount; ++i) request.SetValue(Numbered("Engine%d", i + 1), (int32_t)search.Engines[i]);
  request.SetValue("Merge", search.Merge);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  // Written before the outcome is looked at, so the handle counts only when the call returns true.
  metaHandle = ReadInt(reply, "MetaHandle");
  return success;
}

// On failure `got` and the caller's records stay as they were; on success `got` tells how many
// records were filled.
bool CRSClient::GetResults(const int& searchHandle, const int& start, const int& fetchNum, const bool& native,
                           int& got, tagSearchResult* results) {
  CCheckedMsg request = Request("GetResults");
  request.SetValue("SearchHandle", (int32_t)searchHandle);
  request.SetValue("Start", (int32_t)start);
  request.SetValue("FetchNum", (int32_t)fetchNum);
  request.SetValue("Native", native);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  Log(FormatText("获取结果nSearchHandle=[%d]...%s", searchHandle, Outcome(success)));
  if (!success) return false;
  // The caller's array has room for fetchNum records and no more.
  int count = ReadInt(reply, "ResultNum");
  // A null array or a fetchNum of 0 or less leaves no room; the call can still succeed, with `got`
  // at 0.
  int room = results != nullptr && fetchNum > 0 ? fetchNum : 0;
  // With a fetchNum of 20, a ResultNum of 50 gives 20 and one of 7 gives 7.
  got = count < 0 ? 0 : (count < room ? count : room);
  for (int n = 1; n <= got; ++n) {
    CCheckedMsg nested = Nested(reply, Numbered("result%d", n));
    tagSearchResult& result = results[n - 1];
    result.URL = nested.GetValue("URL");
    result.Title = nested.GetValue("Title");
    result.Content = nested.GetValue("Content");
    result.AR = nested.GetValue("AR");
    result.CL = nested.GetValue("CL");
    result.SU = nested.GetValue("SU");
    int columns = EntryCount(nested, "ColCount");
    // The column values are appended while the texts above are replaced, so a record used before
    // keeps its old columns in front. Pass fresh records.
    for (int c = 1; c <= columns; ++c) result.ColValues.push_back(nested.GetValue(Numbered("ColValue%d", c)));
  }
  return true;
}

// The status is filled from the reply even when the server reports failure, so check the return
// value before using it.
bool CRSClient::Status(int searchHandle, tagSearchStatus& status) {
  CCheckedMsg request = Request("Status");
  request.SetValue("SearchHandle", (int32_t)searchHandle);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  status.End = ReadBool(reply, "End");
  status.Max = ReadInt(reply, "Max");
  status.Searched = ReadInt(reply, "Searched");
  status.Downloaded = ReadBool(reply, "Downloaded");
  status.Info = reply.GetValue("Info");
  Log(FormatText("获取状态nSearchHandle=[%d]...%s", searchHandle, Outcome(success)));
  return success;
}

bool CRSClient::GetSearchHandle(const std::string& query, const int& engineId, int& handle) {
  CCheckedMsg request = Request("GetSearchHandle");
  request.SetValue("Query", query);
  request.SetValue("EngineID", (int32_t)engineId);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  // Read before the outcome is tested because the log line below shows it; it is meaningful only
  // when the call returns true.
  handle = ReadInt(reply, "Handle");
  Log(FormatText("获取搜索[%s]句柄nSearchHandle=[%d]...%s", query.c_str(), handle, Outcome(success)));
  return success;
}

bool CRSClient::GetMetaSubHandles(const int& metaHandle, std::vector<int>& handles) {
  CCheckedMsg request = Request("GetMetaSubHandles");
  request.SetValue("MetaHandle", (int32_t)metaHandle);
  CCheckedMsg reply;
  bool success = false;
  // Exchange sets `success`, so it has to stand on the left of the test. On either failure the
  // caller's list is untouched; otherwise the handles are appended to what it holds.
  if (!Exchange(request, reply, success) || !success) return false;
  int count = EntryCount(reply, "Count");
  for (int n = 1; n <= count; ++n) handles.push_back(ReadInt(reply, Numbered("SearchHandle%d", n)));
  return true;
}

bool CRSClient::GetMetaTaskCount(int& count) {
  CCheckedMsg reply;
  bool success = false;
  // On failure `count` keeps the caller's value; the other calls that read a single number work
  // the same way.
  if (!Exchange(Request("GetMetaTaskCount"), reply, success) || !success) return false;
  count = ReadInt(reply, "Count");
  return true;
}

bool CRSClient::GetSearchTaskCount(int& count) {
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(Request("GetSearchTaskCount"), reply, success) || !success) return false;
  count = ReadInt(reply, "Count");
  return true;
}

bool CRSClient::GetMetaInfo(const int& metaHandle, tagMetaInfo& info) {
  CCheckedMsg request = Request("GetMetaInfo");
  request.SetValue("Handle", (int32_t)metaHandle);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  // Logged before the test for success, so refused calls leave a line too.
  Log(FormatText("获取元搜索 [%d]...%s", metaHandle, Outcome(success)));
  if (!success) return false;
  info.Handle = ReadInt(reply, "Handle");
  info.Merge = ReadBool(reply, "Merge");
  int count = ReadInt(reply, "EngineCount");
  // Positions 1 to 255 exist in the record; what lies beyond is not kept.
  info.EngineCount = count < 0 ? 0 : (count < RS_MAX_ENGINES ? count : RS_MAX_ENGINES);
  info.Query = reply.GetValue("Query");
  for (int n = 1; n <= info.EngineCount; ++n) {
    // Here the record's arrays are used from 1: "Engine1" goes to Engines[1] and slot 0 is not
    // written. The search request's array starts at 0.
    info.Engines[n] = ReadInt(reply, Numbered("Engine%d", n));
    info.SearchHandles[n] = ReadInt(reply, Numbered("SearchHandle%d", n));
  }
  return true;
}

bool CRSClient::GetSearchInfo(const int& searchHandle, tagSearchInfo& info) {
  CCheckedMsg request = Request("GetSearchInfo");
  request.SetValue("Handle", (int32_t)searchHandle);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  Log(FormatText("获取子搜索 [%d]...%s", searchHandle, Outcome(success)));
  // From here on the server has accepted the call; before this point `info` is not changed.
  if (!success) return false;
  info.Handle = ReadInt(reply, "Handle");
  info.Query = reply.GetValue("Query");
  info.EngineID = ReadInt(reply, "EngineID");
  info.MaxDL = ReadInt(reply, "MaxDL");
  info.CharSet = ReadInt(reply, "CharSet");
  info.CL = reply.GetValue("CL");
  info.AR = reply.GetValue("AR");
  info.SU = reply.GetValue("SU");
  info.UseSession = ReadInt(reply, "UseSession");
  return true;
}

// Cannot go through Exchange, because the page's raw bytes arrive ahead of the reply message. The
// order on the stream is one mark byte, then for the mark '1' a four-byte length and that many
// bytes of page, then the usual reply. With another mark the reply follows at once.
bool CRSClient::GetURLPageInfo(const int& handle, const std::string& url, tagHTTPInfo& info) {
  if (m_pSocket == nullptr) {
    m_lastError.clear();
    return false;
  }
  CCheckedMsg request = Request("GetURLPageInfo");
  request.SetValue("Handle", (int32_t)handle);
  request.SetValue("URL", url);
  // The page comes first; any fault in it leaves the stream unusable.
  if (request.Send(*m_pSocket) < 0) {
    Drop();
    return false;
  }
  char mark = 0;
  if (m_pSocket->ReceiveAll(&mark, 1, 0) != 1) {
    Drop();
    return false;
  }
  if (mark == '1') {
    BYTE bytes[4];
    if (m_pSocket->ReceiveAll(bytes, 4, 0) != 4) {
      Drop();
      return false;
    }
    // The lowest byte comes first: 10 27 00 00 (hex) is 0x2710, or 10000. Each byte is widened to
    // unsigned before its shift, since a high last byte moved up 24 bits would not fit a signed
    // int.
    int32_t length = (int32_t)((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                               (uint32_t)bytes[3] << 24);
    // The sign is tested before the cast, which would turn -1 into 4294967295. A refused page is
    // still waiting unread on the stream, so the connection must go with it.
    if (length < 0 || (uint32_t)length > GetClientSettings().m_dwMaxPageContent) {
      Drop();
      return false;
    }
    if (length > 0) {
      // The extra byte takes a closing zero. The page may hold zero bytes of its own, so
      // ContentLength is the reliable size. Until release, the buffer is freed on each early
      // return.
      std::unique_ptr<char[]> content(new (std::nothrow) char[(size_t)length + 1]);
      if (content == nullptr || m_pSocket->ReceiveAll(content.get(), length, 0) != length) {
        Drop();
        return false;
      }
      content[(size_t)length] = '\0';
      // From here `info` holds the new[] buffer. It keeps it even when the reply below reports
      // failure and the method returns false.
      info.Content = content.release();
    }
    info.ContentLength = length;
  }
  CCheckedMsg reply;
  // The reply must be read with or without a page, or the next call would take it for its own
  // answer.
  bool success = ReadReply(reply);
  Log(FormatText(success ? "获取链接 [%s]...成功" : "获取链接 [%s]... 失败", url.c_str()));
  if (!success) return false;
  int count = EntryCount(reply, "HeaderCount");
  for (int n = 1; n <= count; ++n)
    info.Headers.emplace_back(reply.GetValue(Numbered("HeaderName%d", n)), reply.GetValue(Numbered("Value%d", n)));
  info.URL = reply.GetValue("URL");
  return true;
}

bool CRSClient::GetURLPageTextOnly(const int& handle, const std::string& url, std::string& text) {
  CCheckedMsg request = Request("GetURLPageTextOnly");
  request.SetValue("Handle", (int32_t)handle);
  request.SetValue("URL", url);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success) || !success) return false;
  text = reply.GetValue("Text");
  return true;
}

bool CRSClient::GetEngineCount(int& count) {
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(Request("GetEngineCount"), reply, success) || !success) return false;
  count = ReadInt(reply, "EngineCount");
  return true;
}

// Fills the engine step by step from one reply. A field or definition that does not parse ends the
// call with false, and what was set before it stays in `engine`, so use the object only after
// true.
bool CRSClient::GetEngineInfo(int engineId, CEngineInfo& engine) {
  CCheckedMsg request = Request("GetEngineInfo");
  request.SetValue("EngineID", (int32_t)engineId);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success)) return false;
  Log(FormatText("获取引擎信息[%d]...%s", engineId, Outcome(success)));
  if (!success) return false;
  engine.SetName(reply.GetValue("Name"));
  engine.SetHomePage(reply.GetValue("HomePage"));
  engine.SetFunction(reply.GetValue("FUNCTION"));
  engine.AR = reply.GetValue("AR");
  engine.SU = reply.GetValue("SU");
  engine.MaxDownloadNum = ReadInt(reply, "MaxDownloadNum");
  int count = EntryCount(reply, "FieldCount");
  for (int n = 1; n <= count; ++n) {
    CRYField field;
    if (!field.Parse(reply.GetValue(Numbered("Field%d", n)).c_str())) return false;
    engine.Insert(field);
  }
  // The four lists differ only in their names, section and kind: brief and detail entries are
  // parsed into definitions, ad and logic entries are inserted as plain text. The key is a format
  // for Numbered, so "BriefField%d" with 2 reads "BriefField2".
  const struct {
    const char* count;
    const char* key;
    CEngineInfo::SECTION section;
  } defLists[] = {{"BriefFieldCount", "BriefField%d", CEngineInfo::SECTION_BRIEF},
                  {"DetailFieldCount", "DetailField%d", CEngineInfo::SECTION_DETAIL}},
    nameLists[] = {{"AdFieldCount", "AdField%d", CEngineInfo::SECTION_AD},
                   {"LogicFieldCount", "LogicField%d", CEngineInfo::SECTION_LOGIC}};
  for (const auto& list : defLists) {
    count = EntryCount(reply, list.count);
    for (int n = 1; n <= count; ++n) {
      CRYFFieldDef def;
      if (!def.Parse(reply.GetValue(Numbered(list.key, n)).c_str())) return false;
      engine.InsertFieldDef(list.section, def);
    }
  }
  for (const auto& list : nameLists) {
    count = EntryCount(reply, list.count);
    for (int n = 1; n <= count; ++n) engine.InsertFieldDef(list.section, reply.GetValue(Numbered(list.key, n)));
  }
  return true;
}

bool CRSClient::GetCommFields(std::vector<CCommField>& fields) {
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(Request("GetCommFields"), reply, success) || !success) return false;
  // Cleared only after a successful reply, so a failed call keeps the caller's old list. A field
  // that fails to parse below leaves just the ones before it.
  fields.clear();
  int count = EntryCount(reply, "FieldCount");
  for (int n = 1; n <= count; ++n) {
    CCommField field;
    if (!field.Parse(reply.GetValue(Numbered("Field%d", n)).c_str())) return false;
    fields.push_back(field);
  }
  return true;
}

bool CRSClient::RegisterEngine(const std::string& engineTemplate, int& engineId) {
  CCheckedMsg request = Request("RegisterEngine");
  request.SetValue("RYFFile", engineTemplate);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success) || !success) return false;
  engineId = ReadInt(reply, "EngineID");
  return true;
}

// Records are nested messages: "Record1" unpacks to a FieldCount with the pairs Name1/Value1,
// Name2/Value2 and so on. The records are appended to the caller's list.
bool CRSClient::GetBriefAsRecords(const int& handle, const int& start, const int& fetchNum, const std::string& fields,
                                  bool native, std::vector<CRYFRecord>& records) {
  CCheckedMsg request = Request("GetBriefAsRecords");
  request.SetValue("Handle", (int32_t)handle);
  request.SetValue("Start", (int32_t)start);
  request.SetValue("FetchNum", (int32_t)fetchNum);
  request.SetValue("Fields", fields);
  request.SetValue("Native", native);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success) || !success) return false;
  int count = EntryCount(reply, "RecordCount");
  for (int n = 1; n <= count; ++n) {
    CCheckedMsg nested = Nested(reply, Numbered("Record%d", n));
    CRYFRecord record;
    // Bounded by the pairs of the nested message, not by those of the whole reply.
    int fieldCount = EntryCount(nested, "FieldCount");
    for (int m = 1; m <= fieldCount; ++m)
      record.SetField(nested.GetValue(Numbered("Name%d", m)), nested.GetValue(Numbered("Value%d", m)));
    record.SetInnerFieldCount(ReadInt(nested, "InnerFieldCount"));
    records.push_back(record);
  }
  return true;
}

bool CRSClient::GetDetailAsRecord(const int& handle, const std::string& url, const std::string& fields, bool native,
                                  CRYFRecord& record) {
  CCheckedMsg request = Request("GetDetailAsRecord");
  request.SetValue("Handle", (int32_t)handle);
  request.SetValue("URL", url);
  request.SetValue("Fields", fields);
  request.SetValue("Native", native);
  CCheckedMsg reply;
  bool success = false;
  if (!Exchange(request, reply, success) || !success) return false;
  // For a single record the name and value pairs stand directly in the reply, with no nested
  // message to unpack and no InnerFieldCount read. They are set on the caller's record, which is
  // not emptied first.
  int count = EntryCount(reply, "FieldCount");
  for (int m = 1; m <= count; ++m)
    record.SetField(reply.GetValue(Numbered("Name%d", m)), reply.GetValue(Numbered("Value%d", m)));
  return true;
}
