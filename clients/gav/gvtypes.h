// The records and small classes the file-transfer client shares with its
// callers: the 288-byte listing entry, the file-information record, the
// progress interface and the listing result. Both records are fixed layouts
// (little-endian fields, 32-bit times) that callers copy whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

// Attribute bits of a listing entry.
enum : uint32_t {
  GV_ATTR_READONLY = 0x01,
  GV_ATTR_HIDDEN = 0x02,
  GV_ATTR_SYSTEM = 0x04,
  GV_ATTR_SUBDIR = 0x10,
  GV_ATTR_ARCH = 0x20,
};

// One listing entry: 288 bytes, the name at offset 24.
struct _finddatai64_t {
  uint32_t attrib;
  int32_t time_create;
  int32_t time_access;
  int32_t time_write;
  int64_t size;
  char name[260];
  char fill[4];
};
static_assert(sizeof(_finddatai64_t) == 288);
static_assert(offsetof(_finddatai64_t, size) == 16);
static_assert(offsetof(_finddatai64_t, name) == 24);

// The older build's listing entry: 280 bytes, a 32-bit size at 16 (the low
// half where the source has more) and the name at 20.
struct _finddata_t {
  uint32_t attrib;
  int32_t time_create;
  int32_t time_access;
  int32_t time_write;
  uint32_t size;
  char name[260];
};
static_assert(sizeof(_finddata_t) == 280);
static_assert(offsetof(_finddata_t, size) == 16);
static_assert(offsetof(_finddata_t, name) == 20);

// The entry the build's listings hold.
#ifdef QEL_GAV_OLDER
typedef _finddata_t GvFindEntry;
#else
typedef _finddatai64_t GvFindEntry;
#endif

struct tagFileInfo {
  bool is_dir;
  bool is_readonly;
  int64_t length;
  int32_t create_time;
  int32_t modify_time;
  int32_t access_time;
  char name[260];
};
static_assert(sizeof(tagFileInfo) == 288);
static_assert(offsetof(tagFileInfo, length) == 8);
static_assert(offsetof(tagFileInfo, create_time) == 16);
static_assert(offsetof(tagFileInfo, modify_time) == 20);
static_assert(offsetof(tagFileInfo, access_time) == 24);
static_assert(offsetof(tagFileInfo, name) == 28);

// A system time in the records' 32-bit field, saturated at its range.
int32_t GvTime32(time_t t);

// Progress of a transfer; the caller owns it, the client only calls it.
class IPLYNotify {
 public:
  virtual void OnTotal(uint64_t total) = 0;
  virtual void OnProgress(uint64_t done) = 0;
  virtual bool IsCancelled() = 0;

 protected:
  ~IPLYNotify() = default;
};

// A listing: owns its entries, each a malloc block freed with free.
class CPLYFileFind {
 public:
  CPLYFileFind();
  // Copies duplicate the entries: a list never shares them.
  CPLYFileFind(const CPLYFileFind& other);
  CPLYFileFind& operator=(const CPLYFileFind& other);
  virtual ~CPLYFileFind();
  virtual void Reset();

  long CountFind() const;
  // Still owned by the list; null out of range.
  GvFindEntry* GetFind(long index) const;
  // An index below 0 or past the count appends, else inserts before it. The
  // pointer form takes ownership of a malloc block; both return true.
  bool AddFind(GvFindEntry* entry, long index);
  bool AddFind(const GvFindEntry& entry, long index);
  // Unlinks the entry; the caller owns it (free). Null out of range.
  GvFindEntry* RemoveFind(long index);

 private:
  std::vector<GvFindEntry*>* m_pList;
};
