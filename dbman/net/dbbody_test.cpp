// Protocol bodies against bytes worked out by hand from their field lists,
// round trips, cut streams and count caps.
#include "dbman/net/dbbody.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/service/diritem.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "query/searchprocess.h"

namespace {

using Bytes = std::vector<BYTE>;

// Serializes a body into memory and returns the exact bytes, so tests can compare them with a
// stream built by hand.
Bytes Store(CObject& body) {
  CMemFile file;
  {
    // CArchive buffers what it is given and flushes on destruction. The inner block ends its life
    // before GetData and GetLength are read; without it the bytes could be incomplete.
    CArchive ar(&file, CArchive::store);
    body.Serialize(ar);
  }
  const BYTE* data = file.GetData();
  return Bytes(data, data + file.GetLength());
}

// Reads the bytes into the body; false when the read threw an archive error.
// Also fails the test when the read left bytes unread.
bool Load(const Bytes& bytes, CObject& body, bool expectAll = true) {
  // The file works on a private writable copy, so the caller's const bytes can be loaded again.
  Bytes copy = bytes;
  CMemFile file(copy.data(), (UINT)copy.size());
  bool ok = true;
  try {
    CArchive ar(&file, CArchive::load);
    body.Serialize(ar);
    if (expectAll) {
      BYTE extra;
      // Read returns the number of bytes it got, so 0 means the body consumed the whole stream.
      // This line is reached only when Serialize did not throw. Callers that expect a throw pass
      // expectAll false.
      EXPECT_EQ(ar.Read(&extra, 1), 0u) << "bytes left unread";
    }
  } catch (const CArchiveException&) {
    ok = false;
  }
  return ok;
}

// Joins the parts in order. Inside the braces {0} is a part of one zero byte, which is how an
// empty string looks in the stream, while {} is a part without bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Low byte first: 0x01020304 becomes 04 03 02 01. Dw and W spell the order out by shifts, so the
// expected bytes do not depend on the machine running the test.
Bytes Dw(DWORD v) { return {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)}; }
Bytes W(WORD v) { return {(BYTE)v, (BYTE)(v >> 8)}; }
// A fresh record without fields in value form: WORD 0 fields, DWORD number
// 0, DWORD hits 1, LONG deleted 0.
const Bytes kEmptyRecord = Cat({W(0), Dw(0), Dw(1), Dw(0)});
// A fresh search progress: six empty strings, table 0 of 1, search over.
const Bytes kFreshProgress = Cat({Bytes(6, 0), W(0), W(1), Dw(1), Dw(0), Dw(0), W(0), Dw(0), Dw(0)});

// A base whose description is a marker, so a test sees when it is written.
class CMarkBase : public CBase {
 public:
  using CBase::Serialize;
  // Stands in for the real description with a single byte. Loading takes that byte off the stream
  // without comparing it, which keeps the reader in step. The call count and mask let a test check
  // whether, and with what mask, the reply called it.
  void Serialize(CArchive& ar, DWORD mask) override {
    ++m_nCalls;
    m_dwMask = mask;
    BYTE mark = 0xAB;
    if (ar.IsStoring())
      ar << mark;
    else
      ar >> mark;
  }
  int m_nCalls = 0;
  DWORD m_dwMask = 0;
};

}  // namespace

// Checks request numbers against their reply numbers. Numbers without a reply give 0, including
// 252, just past the last pair, and 0xFFFF, the largest WORD. Requests 3 and 151 share reply 4, so
// a reply number alone does not identify its request.
TEST(DbBodyTest, OpTableRepliesAndGaps) {
  struct {
    WORD request, reply;
  } cases[] = {{1, 2},     {3, 4},     {19, 6},    {27, 30},   {33, 34},   {130, 131}, {103, 122},
               {134, 135}, {136, 137}, {151, 4},   {159, 175}, {230, 231}, {240, 241}, {250, 251},
               {123, 0},   {0, 0},     {26, 0},    {252, 0},   {0xFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(DBReplyOp(c.request), c.reply) << c.request;
}

TEST(DbBodyTest, GetRecordBytes) {
  CGetRecord none(5, 1, 0x80);
  // Three DWORDs come first, then a WORD count that is written even when no fields were added.
  EXPECT_EQ(Store(none), Cat({Dw(5), Dw(1), Dw(0x80), W(0)}));

  CGetRecord three(0x01020304, 0, 7);
  three.m_fields.Add(1);
  three.m_fields.Add(2);
  three.m_fields.Add(0x0102);
  // Twelve bytes for the DWORDs, 3 0 for the count, then one WORD per field. The last field,
  // 0x0102, has different bytes, so a swapped byte order would show.
  const Bytes expect = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 1, 0, 2, 0, 0x02, 0x01};
  EXPECT_EQ(Store(three), expect);

  CGetRecord read;
  read.m_fields.Add(99);  // replaced, not appended to
  ASSERT_TRUE(Load(expect, read));
  EXPECT_EQ(read.m_dwRecord, 0x01020304u);
  EXPECT_EQ(read.m_dwFlags, 7u);
  ASSERT_EQ(read.m_fields.GetSize(), 3);
  EXPECT_EQ(read.m_fields[2], 0x0102);
}

// The string form switches at 255 and 65534 bytes.
TEST(DbBodyTest, StringLengthPrefixes) {
  // A length below 255 fits in one byte. 0xFF there announces a WORD length, and 0xFFFF in that
  // WORD announces a DWORD. 65533 is 0xFFFD and still goes as a WORD; 65534 is 0xFFFE, which MFC
  // uses to mark Unicode strings, so it moves on to the DWORD form.
  struct {
    size_t length;
    Bytes prefix;
  } cases[] = {{0, {0x00}},
               {254, {0xFE}},
               {255, {0xFF, 0xFF, 0x00}},
               {65533, {0xFF, 0xFD, 0xFF}},
               {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}}};
  for (const auto& c : cases) {
    std::string text(c.length, 'x');
    CFileError body(2, text.c_str(), 9);
    // The DWORD 9 behind the text shows that the reader took exactly the announced length: one
    // byte more or less would garble m_dwValue.
    Bytes expect = Cat({Dw(2), c.prefix, Bytes(c.length, 'x'), Dw(9)});
    EXPECT_EQ(Store(body), expect) << c.length;
    CFileError read;
    ASSERT_TRUE(Load(expect, read)) << c.length;
    EXPECT_EQ((size_t)read.m_strText.GetLength(), c.length);
    EXPECT_EQ(read.m_dwValue, 9u);
  }
}

TEST(DbBodyTest, RequestBodiesOfStringsBytes) {
  CLoginRequest login("ab", "c", 1, 0);
  EXPECT_EQ(Store(login), Cat({{2, 'a', 'b', 1, 'c'}, Dw(1), Dw(0)}));
  CGetDir dir("/g", "*.*", "R");
  EXPECT_EQ(Store(dir), (Bytes{2, '/', 'g', 3, '*', '.', '*', 1, 'R'}));
  CCheckFile check("p", "", "f", "");
  // Empty strings keep their place as a zero length byte; dropping them would shift the strings
  // after them.
  EXPECT_EQ(Store(check), (Bytes{1, 'p', 0, 1, 'f', 0}));
  CDBError error(37, "no");
  // The code is a WORD, so 37 takes two bytes before the message.
  EXPECT_EQ(Store(error), (Bytes{37, 0, 2, 'n', 'o'}));
}

// A failed open with every mask bit: no description, but the resource and
// the progress still follow.
TEST(DbBodyTest, FieldInfoWithCodeAndFullMask) {
  CMarkBase base;
  CResource resource;
  CSearchProcess process;
  // 4095 is 0xFFF, so the bits 0x40, 0x100 and 0x800 are all set. The nonzero code 36 suppresses
  // only the description.
  CLiFieldInfo info(36, "", 4095, 7, &base, &resource, &process);
  const Bytes expect = Cat({W(36), {0}, Dw(4095), Dw(7), kEmptyRecord, kFreshProgress});
  EXPECT_EQ(Store(info), expect);
  EXPECT_EQ(base.m_nCalls, 0);

  CMarkBase readBase;
  CLiFieldInfo read;
  read.m_pBase = &readBase;
  read.m_dwMask = 1;  // the stream's mask replaces ours
  ASSERT_TRUE(Load(expect, read));  // no resource or progress object: scratch ones
  EXPECT_EQ(read.m_wCode, 36);
  EXPECT_EQ(read.m_dwMask, 4095u);
  EXPECT_EQ(read.m_dwTableID, 7u);
  EXPECT_EQ(readBase.m_nCalls, 0);
}

TEST(DbBodyTest, FieldInfoDescriptionOnlyOnSuccessWithBase) {
  // Mask bit 0x40 asks for the description, 0x100 for the resource and 0x800 for the progress. The
  // description also needs code 0 and a base object: 0x140 gives the mark and then a record, while
  // 0x40 with code 5 or without a base gives nothing after the id.
  struct {
    WORD code;
    DWORD mask;
    bool base;
    Bytes tail;  // after code, message, mask and id
  } cases[] = {
      {0, 0x40, true, {0xAB}},
      {0, 0x140, true, Cat({{0xAB}, kEmptyRecord})},
      {0, 0, true, {}},
      {0, 0x40, false, {}},
      {0, 0x800, false, kFreshProgress},
      {5, 0x40, true, {}},
  };
  for (const auto& c : cases) {
    CMarkBase base;
    CResource resource;
    // No progress object is passed, yet the 0x800 row still expects a complete fresh progress, so
    // a set bit is honoured without the object.
    CLiFieldInfo info(c.code, "", c.mask, 1, c.base ? &base : nullptr, &resource);
    Bytes expect = Cat({W(c.code), {0}, Dw(c.mask), Dw(1), c.tail});
    EXPECT_EQ(Store(info), expect) << c.code << " " << c.mask;
    // Only the description rows have a tail starting with 0xAB. There the base must have received
    // the whole mask, not just its own bit.
    if (c.base && !c.tail.empty() && c.tail[0] == 0xAB) EXPECT_EQ(base.m_dwMask, c.mask);

    CMarkBase readBase;
    CLiFieldInfo read;
    // The reader needs a base exactly when the writer had one. Code 0 with mask 0x40 looks the
    // same in the stream either way, and only the tail differs, so a mismatch would put the reader
    // out of step.
    read.m_pBase = c.base ? &readBase : nullptr;
    EXPECT_TRUE(Load(expect, read)) << c.code << " " << c.mask;
  }
}

TEST(DbBodyTest, QueryInfoReplyPutsTheResultIdFirst) {
  CQueryInfoReply reply;
  reply.m_wQueryID = 0x0203;
  // With mask 0 no optional part follows the table id, which leaves just the leading WORD and the
  // common fields to compare.
  reply.m_dwMask = 0;
  reply.m_dwTableID = 4;
  reply.m_wCode = 0;
  reply.m_strMessage = "m";
  const Bytes expect = Cat({W(0x0203), W(0), {1, 'm'}, Dw(0), Dw(4)});
  EXPECT_EQ(Store(reply), expect);
  CQueryInfoReply read;
  ASSERT_TRUE(Load(expect, read));
  EXPECT_EQ(read.m_wQueryID, 0x0203);
  EXPECT_EQ(read.m_dwTableID, 4u);
  EXPECT_EQ(CString(read.m_strMessage), CString("m"));
}

TEST(DbBodyTest, LoginReplyWithBothFlagsAndWithout) {
  CResourceList list;
  CUserGroup group;
  // The flags come from the pointers: both objects given yields 1 and 1, none yields 0 and 0. They
  // lead the stream so that a reader knows early what follows the user record.
  CLoginReply both(&list, &group);
  both.m_wCode = 0;
  // Flags, code, empty message, the user, an empty list (DWORD 0), the group.
  const Bytes expectBoth = Cat({Dw(1), Dw(1), W(0), {0}, kEmptyRecord, Dw(0), kEmptyRecord});
  EXPECT_EQ(Store(both), expectBoth);

  CLoginReply neither;
  neither.m_wCode = 38;
  // The user record is sent even with a failure code and both flags 0.
  const Bytes expectNeither = Cat({Dw(0), Dw(0), W(38), {0}, kEmptyRecord});
  EXPECT_EQ(Store(neither), expectNeither);

  // A reader without the objects still reads the parts the flags announce.
  CLoginReply bare;
  ASSERT_TRUE(Load(expectBoth, bare));
  EXPECT_EQ(bare.m_dwListFollows, 1u);
  EXPECT_EQ(bare.m_dwGroupFollows, 1u);
  CResourceList readList;
  CUserGroup readGroup;
  // The opposite mismatch: this reader has both objects, but the stream's flags are 0. Load would
  // fail if it tried to read a list or group that is not there.
  CLoginReply into(&readList, &readGroup);
  ASSERT_TRUE(Load(expectNeither, into));
  EXPECT_EQ(into.m_wCode, 38);
}

TEST(DbBodyTest, ResourceReplyBytes) {
  CResourceReply reply;
  reply.m_wCode = 37;
  // Both records are present although the code is nonzero, unlike the description in a field info.
  EXPECT_EQ(Store(reply), Cat({W(37), {0}, kEmptyRecord, kEmptyRecord}));
}

TEST(DbBodyTest, FolderRepliesRoundTrip) {
  CGetDriveAck drives;
  drives.m_strCurrent = "/w/";
  auto* drive = new CDriveItem;
  drive->m_cLetter = 'C';
  drive->m_dwItemType = 10;
  drive->m_strName = "disk";
  drives.m_drives.AddTail(drive);
  Bytes driveBytes = Store(drives);
  CGetDriveAck drivesRead;
  ASSERT_TRUE(Load(driveBytes, drivesRead));
  ASSERT_EQ(drivesRead.m_drives.GetCount(), 1);
  auto* got = static_cast<CDriveItem*>(drivesRead.m_drives.GetHead());
  EXPECT_EQ(got->m_cLetter, 'C');
  EXPECT_EQ(got->m_dwItemType, 10u);
  // Storing the copy again compares everything that is serialized, including fields without a
  // check of their own.
  EXPECT_EQ(Store(drivesRead), driveBytes);

  CGetDirAck dir;
  dir.m_dwResult = 1;
  dir.m_strFolder = "/w/";
  for (const char* name : {"a.txt", "b"}) {
    auto* item = new CDirItem;
    item->m_strName = name;
    item->m_dwItemType = 1;
    dir.m_pItems->AddTail(item);
  }
  Bytes dirBytes = Store(dir);
  // These 13 bytes are the result (4), the item count (4), the folder with its length byte (4) and
  // an empty string (1). The items start after them, so the count is known before any item is
  // read.
  EXPECT_EQ(Bytes(dirBytes.begin(), dirBytes.begin() + 13), Cat({Dw(1), Dw(2), {3, '/', 'w', '/'}, {0}}));
  CGetDirAck dirRead;
  ASSERT_TRUE(Load(dirBytes, dirRead));
  ASSERT_EQ(dirRead.m_pItems->GetCount(), 2);
  EXPECT_EQ(Store(dirRead), dirBytes);
  ASSERT_TRUE(Load(dirBytes, dirRead));  // a second read replaces the items
  EXPECT_EQ(dirRead.m_pItems->GetCount(), 2);

  CCheckFileAck check;
  check.m_dwResult = 1;
  check.m_pItem->m_strName = "x";
  check.m_pItems->AddTail(new CDirItem);
  Bytes checkBytes = Store(check);
  CCheckFileAck checkRead;
  ASSERT_TRUE(Load(checkBytes, checkRead));
  EXPECT_EQ(CString(checkRead.m_pItem->m_strName), CString("x"));
  EXPECT_EQ(checkRead.m_pItems->GetCount(), 1);
  EXPECT_EQ(Store(checkRead), checkBytes);
}

// Counts above the cap fail before anything is allocated; so does a stream
// announcing the largest count and ending at once.
TEST(DbBodyTest, ItemCountsAboveTheCapFail) {
  // The first value is the smallest count over the cap, the second the largest a DWORD can hold.
  // The count sits behind the result in two of the bodies and behind the current folder in the
  // drive reply.
  for (DWORD n : {DBBODY_MAX_ITEMS + 1, 0xFFFFFFFFu}) {
    CGetDirAck dir;
    EXPECT_FALSE(Load(Cat({Dw(1), Dw(n), {0}, {0}}), dir, false)) << n;
    CGetDriveAck drives;
    EXPECT_FALSE(Load(Cat({{0}, Dw(n)}), drives, false)) << n;
    CCheckFileAck check;
    EXPECT_FALSE(Load(Cat({Dw(1), Dw(n)}), check, false)) << n;
  }
}

// Every cut of every body's bytes is an archive error, never a crash.
TEST(DbBodyTest, CutStreamsAreArchiveErrors) {
  CResourceList list;
  CUserGroup group;
  CLoginReply login(&list, &group);
  CGetRecord record(1, 0, 0);
  record.m_fields.Add(4);
  CResource resource;
  CSearchProcess process;
  // Mask 0x900 is 0x100 plus 0x800, so the cuts also fall inside the resource and the progress.
  CLiFieldInfo info(0, "e", 0x900, 3, nullptr, &resource, &process);
  CFileError file(1, "t", 2);
  CGetDirAck dir;
  dir.m_pItems->AddTail(new CDirItem);
  CCheckFileAck check;
  // Pairs a filled body with a function making an empty reader of the same type. A new reader for
  // every cut keeps half-read state from leaking into the next one.
  std::vector<std::pair<CObject*, std::function<CObject*()>>> bodies = {
      {&login, [] { return new CLoginReply; }}, {&record, [] { return new CGetRecord; }},
      {&info, [] { return new CLiFieldInfo; }}, {&file, [] { return new CFileError; }},
      {&dir, [] { return new CGetDirAck; }},    {&check, [] { return new CCheckFileAck; }},
  };
  for (auto& [body, make] : bodies) {
    Bytes bytes = Store(*body);
    // Runs from the empty stream to one byte short of complete. A body added here must have no
    // optional tail that a reader could miss without an error.
    for (size_t keep = 0; keep < bytes.size(); keep++) {
      std::unique_ptr<CObject> read(make());
      EXPECT_FALSE(Load(Bytes(bytes.begin(), bytes.begin() + keep), *read, false))
          << body->GetRuntimeClass()->m_lpszClassName << " cut at " << keep;
    }
    std::unique_ptr<CObject> whole(make());
    // The uncut bytes must load, which shows that the failures above come from the cut and not
    // from the content.
    EXPECT_TRUE(Load(bytes, *whole));
  }
}

namespace {

struct CTempFolder {
  std::string path;
  CTempFolder() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/dbbodyXXXXXX";
    path = mkdtemp(pattern);
  }
  // Removes the folder with whatever the test left in it. Declared first in a test, it is
  // destroyed after the bodies that have files open inside.
  ~CTempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const char* name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  // A failed ASSERT leaves only this helper; the calling test carries on. It also requires the
  // function to return void.
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Returns false when the file cannot be opened, which tests also use to check that no file was
// created.
bool ReadFile(const std::string& path, Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  // An int, not a BYTE, so that a data byte 0xFF stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back((BYTE)c);
  fclose(f);
  return true;
}

// Steps by 7 modulo 256: 1, 8, 15 and so on. As 7 is odd, 256 neighbouring bytes all differ, so
// shifted or swapped data is noticed. The byte at index 256 is 1793 modulo 256, which is 1 again.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (BYTE)(i * 7 + 1);
  return b;
}

}  // namespace

TEST(DbBodyTest, SendFileBlocksByHand) {
  CTempFolder dir;
  // A data block is DWORD 1, a DWORD length and the bytes; DWORD 3 and a DWORD 0 end the file. An
  // empty source still sends one data block of length 0, while 256 bytes fill one block with no
  // empty block after it.
  struct {
    size_t size;
    std::function<Bytes(const Bytes&)> blocks;  // the blocks after keep, name "n", status
  } cases[] = {
      {0, [](const Bytes&) { return Cat({Dw(1), Dw(0), Dw(3), Dw(0)}); }},
      {3, [](const Bytes& d) { return Cat({Dw(1), Dw(3), d, Dw(3), Dw(0)}); }},
      {256, [](const Bytes& d) { return Cat({Dw(1), Dw(256), d, Dw(3), Dw(0)}); }},
      {257,
       [](const Bytes& d) {
         // One byte over the block size: 257 splits into blocks of 256 and 1.
         return Cat({Dw(1), Dw(256), Bytes(d.begin(), d.begin() + 256), Dw(1), Dw(1), {d[256]}, Dw(3), Dw(0)});
       }},
  };
  for (const auto& c : cases) {
    Bytes data = Pattern(c.size);
    WriteFile(dir.File("src"), data);
    CSendFile send("n", dir.File("src").c_str(), 0);
    const Bytes expect = Cat({Dw(0), {1, 'n'}, W(0), c.blocks(data)});
    EXPECT_EQ(Store(send), expect) << c.size;

    std::string target = dir.File("dst");
    // For a receiver the first argument is the path to write and there is no source. The stream
    // below carries an empty name, and the receiver's own name must survive it.
    CSendFile receive(target.c_str(), nullptr, 0);
    ASSERT_TRUE(Load(Cat({Dw(0), {0}, W(0), c.blocks(data)}), receive)) << c.size;
    EXPECT_EQ(receive.m_wStatus, 0);
    EXPECT_EQ(CString(receive.m_strName), CString(target.c_str()));
    // Closes the receiver's file before it is opened a second time for reading.
    receive.m_file.Close();
    Bytes got;
    ASSERT_TRUE(ReadFile(target, got));
    EXPECT_EQ(got, data) << c.size;
  }
}

TEST(DbBodyTest, SendFileFailures) {
  CTempFolder dir;
  // A missing source announces status 3 and sends no blocks; the receiver
  // creates no file.
  CSendFile missing("n", dir.File("none").c_str(), 0);
  // The status is already set after construction, before anything is serialized.
  EXPECT_EQ(missing.m_wStatus, 3);
  const Bytes announced = Cat({Dw(0), {1, 'n'}, W(3)});
  EXPECT_EQ(Store(missing), announced);
  std::string target = dir.File("dst");
  CSendFile receive(target.c_str(), nullptr, 0);
  // Load also checks for unread bytes, so this shows that the receiver stops right after a nonzero
  // status and expects no blocks.
  ASSERT_TRUE(Load(Cat({Dw(0), {0}, W(3)}), receive));
  EXPECT_EQ(receive.m_wStatus, 3);
  Bytes got;
  EXPECT_FALSE(ReadFile(target, got));

  // An unwritable target gives 2 and still reads the stream to its end.
  const Bytes stream = Cat({Dw(0), {0}, W(0), Dw(1), Dw(2), {9, 9}, Dw(7), Dw(0), Dw(3), Dw(0)});
  // Discarding the data instead of stopping keeps the connection's stream in step for whatever
  // comes next. The stream also holds an empty block of kind 7, which is neither data, stop nor
  // end; the receiver passes over it.
  CSendFile nowhere(dir.File("no/such/dir").c_str(), nullptr, 0);
  ASSERT_TRUE(Load(stream, nowhere));
  EXPECT_EQ(nowhere.m_wStatus, 2);

  // The sender's stop block gives 4.
  CSendFile stopped(dir.File("stopped").c_str(), nullptr, 0);
  // The stop block, DWORD 2, finishes the transfer by itself: no end block follows, and the read
  // must not wait for one.
  ASSERT_TRUE(Load(Cat({Dw(0), {0}, W(0), Dw(1), Dw(1), {5}, Dw(2), Dw(4)}), stopped));
  EXPECT_EQ(stopped.m_wStatus, 4);

  // A data block over 256 bytes, or a cut stream, is an archive error.
  CSendFile tooLong(dir.File("long").c_str(), nullptr, 0);
  // All 257 bytes and an end block are present, so the length itself is what gets refused, not a
  // short stream.
  EXPECT_FALSE(Load(Cat({Dw(0), {0}, W(0), Dw(1), Dw(257), Bytes(257, 1), Dw(3), Dw(0)}), tooLong, false));
  for (size_t keep = 0; keep < stream.size(); keep++) {
    CSendFile cut(dir.File("cut").c_str(), nullptr, 0);
    EXPECT_FALSE(Load(Bytes(stream.begin(), stream.begin() + keep), cut, false)) << keep;
  }
}

// Without a name on either side the data goes into a new temporary file.
TEST(DbBodyTest, SendFileWithoutNameMakesATemporaryFile) {
  CSendFile receive;
  ASSERT_TRUE(Load(Cat({Dw(0), {0}, W(0), Dw(1), Dw(2), {'h', 'i'}, Dw(3), Dw(0)}), receive));
  EXPECT_EQ(receive.m_wStatus, 0);
  std::string path = (const char*)receive.m_strName;
  // The receiver stores the path it chose in m_strName, the only way for the caller to find the
  // file.
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("QEL"), std::string::npos);
  receive.m_file.Close();
  Bytes got;
  ASSERT_TRUE(ReadFile(path, got));
  EXPECT_EQ(got, (Bytes{'h', 'i'}));
  // The file lies outside any CTempFolder, so the test removes it itself.
  remove(path.c_str());
}

TEST(DbBodyTest, DBActionBytes) {
  CDBAction plain("t", CDBAction::OPEN, 3);
  EXPECT_EQ(Store(plain), Cat({{1, 't'}, W(2), Dw(3), {0}, {0}, Dw(0)}));
  // The last DWORD tells texts that were given from texts left out: "f" and "" set it to 1,
  // whereas the action above writes two empty strings and 0.
  CDBAction search("t", CDBAction::OPEN, 0, "f", "");
  const Bytes expect = Cat({{1, 't'}, W(2), Dw(0), {1, 'f'}, {0}, Dw(1)});
  EXPECT_EQ(Store(search), expect);
  CDBAction read;
  ASSERT_TRUE(Load(expect, read));
  EXPECT_EQ(read.m_dwTextsGiven, 1u);
  EXPECT_EQ(CString(read.m_strFirst), CString("f"));
}

TEST(DbBodyTest, DeleteRecsWithAndWithoutSendBack) {
  for (DWORD flags : {0u, 0x4u}) {
    CDeleteRecs body;
    body.m_dwFlags = flags;
    body.m_ranges = {{1, 2}, {0x10, 0x01020304}};
    // Flags, the range count 2, two zero DWORDs, then start and end of each range. The layout is
    // the same for both flag values.
    const Bytes expect = Cat({Dw(flags), Dw(2), Dw(0), Dw(0), Dw(1), Dw(2), Dw(0x10), Dw(0x01020304)});
    EXPECT_EQ(Store(body), expect);
    CDeleteRecs read;
    ASSERT_TRUE(Load(expect, read));
    EXPECT_EQ(read.m_dwFlags, flags);
    ASSERT_EQ(read.m_ranges.size(), 2u);
    EXPECT_EQ(read.m_ranges[1].m_nEnd, 0x01020304u);
  }
  CDeleteRecs huge;
  // The four leading DWORDs are complete but no range follows; the count is one over the cap.
  EXPECT_FALSE(Load(Cat({Dw(0), Dw(DBBODY_MAX_RANGES + 1), Dw(0), Dw(0)}), huge, false));
}

TEST(DbBodyTest, RecordIndexItemReplyEntriesOnlyWithoutNone) {
  CRecordIndexItemReply none;
  none.m_dwCount = 3;
  // A nonzero m_dwNone means that no entries follow, whatever the count says. Here the count is 3
  // and the stream still ends after eight bytes.
  none.m_dwNone = 1;
  EXPECT_EQ(Store(none), Cat({Dw(3), Dw(1)}));
  CRecordIndexItemReply noneRead;
  ASSERT_TRUE(Load(Cat({Dw(3), Dw(1)}), noneRead));
  EXPECT_TRUE(noneRead.m_entries.empty());

  // Entries are kept as one run of raw bytes, count times DBBODY_ENTRY_SIZE long, and are written
  // back unchanged.
  Bytes entries = Pattern(2 * DBBODY_ENTRY_SIZE);
  const Bytes expect = Cat({Dw(2), Dw(0), entries});
  CRecordIndexItemReply two;
  ASSERT_TRUE(Load(expect, two));
  EXPECT_EQ(two.m_entries, entries);
  EXPECT_EQ(Store(two), expect);
  // An entry must arrive whole.
  CRecordIndexItemReply cut;
  EXPECT_FALSE(Load(Bytes(expect.begin(), expect.end() - 1), cut, false));
}

TEST(DbBodyTest, SomeWordsReplyBytesAndLimits) {
  // Each word is a DWORD length, the characters without a terminating zero, and a DWORD value. The
  // second word has length 0 and goes straight on to its value.
  const Bytes expect = Cat({Dw(2), Dw(2), {'a', 'b'}, Dw(7), Dw(0), Dw(0x01020304)});
  CSomeWordsReply read;
  ASSERT_TRUE(Load(expect, read));
  ASSERT_EQ(read.m_words.size(), 2u);
  EXPECT_STREQ(read.m_words[0].text, "ab");
  EXPECT_EQ(read.m_words[0].value, 7u);
  EXPECT_STREQ(read.m_words[1].text, "");
  EXPECT_EQ(read.m_words[1].value, 0x01020304u);
  EXPECT_EQ(Store(read), expect);

  CSomeWordsReply longest;
  ASSERT_TRUE(Load(Cat({Dw(1), Dw(519), Bytes(519, 'w'), Dw(1)}), longest));
  // strlen finds the end at 519 although the stream holds no zero there, so the reader terminates
  // the text itself. 519 is the longest length accepted; 520 fails below even with all its
  // characters present.
  EXPECT_EQ(strlen(longest.m_words[0].text), 519u);
  CSomeWordsReply tooLong;
  EXPECT_FALSE(Load(Cat({Dw(1), Dw(520), Bytes(520, 'w'), Dw(1)}), tooLong, false));
  CSomeWordsReply tooMany;
  EXPECT_FALSE(Load(Dw(0xFFFFFFFF), tooMany, false));
}

TEST(DbBodyTest, RecordRepliesCarryTheRecordOnlyWhenDue) {
  CRecBase record;
  CRecordReply failed(&record);
  // The reply has a record, but a nonzero code keeps it out of the stream. With code 0, as in the
  // next reply, it follows the message.
  failed.m_wCode = 22;
  EXPECT_EQ(Store(failed), Cat({W(22), {0}}));
  CRecordReply ok(&record);
  EXPECT_EQ(Store(ok), Cat({W(0), {0}, kEmptyRecord}));
  CRecordReply bare;  // no record of its own: a scratch one keeps it in step
  EXPECT_TRUE(Load(Cat({W(0), {0}, kEmptyRecord}), bare));

  CRecCountReply counts;
  counts.m_dwFirst = 10;
  counts.m_dwSecond = 4;
  EXPECT_EQ(Store(counts), Cat({W(0), {0}, Dw(10), Dw(4)}));
  // With code 0 in both cases, the record follows the counts only if the reply was given one; the
  // reply above ends after its two counts.
  CRecCountReply withRecord(&record);
  EXPECT_EQ(Store(withRecord), Cat({W(0), {0}, Dw(0), Dw(0), kEmptyRecord}));
}

TEST(DbBodyTest, SmallRequestBodiesBytes) {
  CLock lock(2, 1);
  EXPECT_EQ(Store(lock), Cat({Dw(2), Dw(1)}));
  CDeleteField field(0x0305);
  // The whole body is one WORD without any count or flags, so 0x0305 goes out as 05 03.
  EXPECT_EQ(Store(field), W(0x0305));
  CGetDBAlias alias(7, 1);
  EXPECT_EQ(Store(alias), Cat({Dw(7), Dw(1)}));
  CDBAliasReply reply;
  reply.m_strAlias = "al";
  EXPECT_EQ(Store(reply), (Bytes{2, 'a', 'l'}));
}
