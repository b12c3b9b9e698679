// The one-shot functions: each makes one server call on a client object of
// its own, made for the address and port it is given, and returns the
// method's result; the client's last error goes with it.
#include <exception>

#include "clients/zor/zorclient.h"

// Making the client copies the address: a failure there (out of memory) is
// a failed call too.
#define ZOR_SHOT_DEFINE_SHOT(method, result, failure, ...)                           \
  ZOR_SHOT_HEAD(method, result __VA_OPT__(, ) __VA_ARGS__) {                          \
    try {                                                                             \
      CZORClient client(serverAddress, serverPort);                                   \
      return client.method(ZOR_LIST(ZOR_NAME, __VA_ARGS__));                          \
    } catch (const std::exception&) {                                                 \
      return failure;                                                                 \
    }                                                                                 \
  }
#define ZOR_SHOT_DEFINE_NOSHOT(...)
#define ZOR_SHOT_DEFINE_HANDSHOT(...)
#define ZOR_CALL(method, result, failure, shot, command, object, ...) \
  ZOR_CAT(ZOR_SHOT_DEFINE_, shot)(method, result, failure __VA_OPT__(, ) __VA_ARGS__)
#include "clients/zor/zorcalls.inc"
#undef ZOR_CALL

// The script bindings call Access with whole-number rates.
double Access(const std::string& serverAddress, unsigned short serverPort, const std::string& loginId,
              const std::string& rid, long browse, long browseRate, long download, long downloadRate, long upload,
              long uploadRate, double discount) {
  try {
    CZORClient client(serverAddress, serverPort);
    return client.Access(loginId, rid, browse, (double)browseRate, download, (double)downloadRate, upload,
                         (double)uploadRate, discount);
  } catch (const std::exception&) {
    return 0.0;
  }
}
