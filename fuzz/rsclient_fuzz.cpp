// Fuzz target: replies of the metadata search server to each of the client's
// calls. Byte 0 picks the call; byte 1, when not 0, cuts the bytes sent to
// that many 256ths; for the page call byte 2 is the length of the page bytes
// that come next. The rest is the reply in its text form, packed into one
// valid frame, so mutations reach the counts, nested records and field lines
// behind it. The call must end without a fault and keep within the caller's
// records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clients/net/checkedmsg.h"
#include "clients/net/clientsettings.h"
#include "clients/net/netsocket.h"
#include "clients/ryn/clientlog.h"
#include "clients/ryn/rsclient.h"
#include "platform/winsock.h"

namespace {

const size_t LARGEST_INPUT = 65536;  // the server writes it all before the client reads
const int FETCH = 4;

void Check(bool condition) {
  if (!condition) abort();
}

// A listener on 127.0.0.1 for the whole run; each input gets a connection.
int ListenPort(CNetSocket& listener) {
  static int port = 0;
  if (port != 0) return port;
  const char* address = nullptr;
  if (listener.CreateStream() != 0 || listener.Bind(0, "127.0.0.1") != 0 ||
      winsock::listen(listener.m_hSocket, 4) != 0 || listener.GetSockName(address, port) != 0)
    abort();
  return port;
}

void Call(CRSClient& client, int which) {
  int number = 0;
  switch (which) {
    case 0:
      client.Search("1,2,3", "q", true, number);
      break;
    case 1: {
      std::unique_ptr<tagSearchResult[]> results(new tagSearchResult[FETCH]);  // a write past them is caught
      int got = -1;
      if (client.GetResults(1, 0, FETCH, false, got, results.get())) Check(got >= 0 && got <= FETCH);
      break;
    }
    case 2: {
      tagSearchStatus status;
      client.Status(1, status);
      break;
    }
    case 3:
      client.GetSearchHandle("q", 1, number);
      break;
    case 4: {
      std::vector<int> handles;
      client.GetMetaSubHandles(1, handles);
      Check(handles.size() <= LARGEST_INPUT);
      break;
    }
    case 5:
      client.GetMetaTaskCount(number);
      break;
    case 6:
      client.GetSearchTaskCount(number);
      break;
    case 7: {
      auto info = std::make_unique<tagMetaInfo>();
      if (client.GetMetaInfo(1, *info)) Check(info->EngineCount >= 0 && info->EngineCount <= RS_MAX_ENGINES);
      break;
    }
    case 8: {
      tagSearchInfo info;
      client.GetSearchInfo(1, info);
      break;
    }
    case 9: {
      tagHTTPInfo http;
      client.GetURLPageInfo(1, "http://h/", http);
      if (http.Content != nullptr) Check(http.Content[http.ContentLength] == '\0');
      delete[] http.Content;
      break;
    }
    case 10: {
      std::string text;
      client.GetURLPageTextOnly(1, "http://h/", text);
      break;
    }
    case 11:
      client.GetEngineCount(number);
      break;
    case 12: {
      CEngineInfo engine;
      client.GetEngineInfo(1, engine);
      break;
    }
    case 13: {
      std::vector<CCommField> fields;
      client.GetCommFields(fields);
      break;
    }
    case 14:
      client.RegisterEngine("template", number);
      break;
    case 15: {
      std::vector<CRYFRecord> records;
      client.GetBriefAsRecords(1, 0, FETCH, "Title", false, records);
      Check(records.size() <= LARGEST_INPUT);
      break;
    }
    default: {
      CRYFRecord record;
      client.GetDetailAsRecord(1, "http://h/", "Title", true, record);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > LARGEST_INPUT) return 0;
  CClientSettings settings = GetClientSettings();
  settings.m_dwBadHeadPause = 0;
  settings.m_dwMaxPayload = 1u << 20;
  settings.m_dwMaxPageContent = 1u << 20;
  SetClientSettings(settings);

  int which = data[0] % 17;
  size_t at = 2;
  std::string bytes;
  if (which == 9 && size > 2) {
    size_t page = data[2] < size - 3 ? data[2] : size - 3;
    bytes.assign(reinterpret_cast<const char*>(data) + 3, page);
    at = 3 + page;
  }
  CCheckedMsg reply;
  reply.Deserialize(std::string(reinterpret_cast<const char*>(data) + at, size - at));
  reply.Pack(bytes);
  if (data[1] != 0) bytes.resize(bytes.size() * data[1] / 256);

  static CNetSocket listener;
  int port = ListenPort(listener);
  static CClientLog log("/dev/null", CLogClock());  // no folder there: lines go nowhere
  CRSClient client(log);
  Check(client.Connect("127.0.0.1", port));
  CNetSocket server;
  server.m_hSocket = winsock::accept(listener.m_hSocket, nullptr, nullptr);
  Check(server.m_hSocket != INVALID_SOCKET);
  if (!bytes.empty()) Check(server.SendAll(bytes.data(), (int)bytes.size(), 0) == (int)bytes.size());
  winsock::shutdown(server.m_hSocket, SD_SEND);
  Call(client, which);
  client.GetLastError();
  return 0;
}
