// Use counts of the temporary files of values (see valuetemp.h). Values of
// different records may be handed between threads, so the counts are kept
// under one lock.
#include "dbcore/record/valuetemp.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, int> users;
};

// Never destroyed: values in static objects may let go of their files while
// the process ends.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void ValueTempFileAdopt(const char* path) {
  if (path == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.users[path] = 1;
}

void ValueTempFileShare(const char* path) {
  if (path == nullptr) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  int& users = r.users[path];
  // A file nobody counted has one user already: the value copied from.
  users = users == 0 ? 2 : users + 1;
}

void ValueTempFileRelease(const char* path, bool keep) {
  if (path == nullptr) return;
  Registry& r = TheRegistry();
  bool last = true;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.users.find(path);
    if (it != r.users.end() && --it->second > 0) {
      last = false;
    } else if (it != r.users.end()) {
      r.users.erase(it);
    }
  }
  if (last && !keep) remove(path);
}

int ValueTempFileUsers(const char* path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.users.find(path ? path : "");
  return it == r.users.end() ? 0 : it->second;
}
