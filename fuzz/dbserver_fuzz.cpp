// Fuzz target: the database server's connection. A valid hello and a
// valid login open it, then the input arrives as the client's requests
// (base actions on a served table, record reads, writes and deletes, field
// changes, batches, writes by expression, settings, folders, file checks
// and transfers, locks), read and answered
// as the socket thread would until the connection ends. Nothing may crash
// or leak, the connection must end, and a second connection is served
// afterwards as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/net/dbserversocket.h"
#include "fuzz/serverharness.h"

namespace {

const size_t LARGEST_INPUT = 16384;

// Locks never wait here: a request for a lock the input's own handles
// hold would stall the run.
class CFuzzServerSocket : public CDBServerSocket {
 public:
  CFuzzServerSocket() : CDBServerSocket(nullptr) {}

 protected:
  int LockWait() const override { return 0; }
};

// One scratch folder for the run, in the working folder (the seeds name
// its paths): the user tables (bob, password Pw1, may "rw" on resource
// group G, whose resource R is its folder res), a served table res/t.qef of
// five records; temporary files go there too.
struct CWorld : serverfuzz::CScratch {
  CWorld() : CScratch("dbserver-fuzz.d", "bob", "rwdc", "rw") {
    setenv("TMPDIR", Dir().c_str(), 1);
    MakeTable();
    std::filesystem::copy(Dir() + "/res", Dir() + "/pristine", std::filesystem::copy_options::recursive);
  }
  // The served folder as it was before the first input.
  void Restore() {
    std::error_code ec;
    std::filesystem::remove_all(Dir() + "/res", ec);
    std::filesystem::copy(Dir() + "/pristine", Dir() + "/res", std::filesystem::copy_options::recursive, ec);
  }
  // The table the seeds open.
  void MakeTable() {
    CClientDB h;
    if (h.Create((Dir() + "/res/t.qef").c_str()) != DBERROR_NULL) abort();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    if (h.Save() != DBERROR_NULL) abort();
    for (int i = 1; i <= 5; ++i) {
      CRecBase record;
      h->InitRecord(record);
      std::string text = "record" + std::to_string(i);
      record.ModifyFieldStringByOrder(1, text.data(), DWORD(text.size()));
      record.ModifyFieldStringByOrder(2, text.data(), DWORD(text.size()));
      if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) abort();
    }
  }

};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  static CWorld world;
  std::vector<BYTE> wire = serverfuzz::Opening("bob");
  const size_t opening = wire.size();
  wire.insert(wire.end(), data, data + size);
  if (!serverfuzz::Serve<CFuzzServerSocket>(wire)) abort();  // hello and login always pass
  // Whatever the input did to the table, the next connection is served.
  wire.resize(opening);
  if (!serverfuzz::Serve<CFuzzServerSocket>(wire)) abort();
  world.Restore();
  return 0;
}
