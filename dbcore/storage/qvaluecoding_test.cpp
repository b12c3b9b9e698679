// Stored values compressed and enciphered: the forms of single values and
// item lists against the coder and the cipher, the raw entry flags a reader
// must honour, and switching fields of a base of 10,000 records on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbcore/field/des.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/indextest_util.h"
#include "dbcore/storage/qentry.h"
#include "dbcore/util/compress.h"
#include "dbcore/util/memory.h"
#include "platform/testsupport.h"

namespace {

class CCodingBase : public qeltest::CIndexTestBase {
 public:
  using CQBase::AppendRecord;
  using CQBase::ReadRecord;
  using CQBase::ModifyRecord;
  using CQBase::ReadRecordEntries;
};

std::vector<BYTE> Coded(const std::string& plain) {
  CCompress coder;
  if (!coder.Compress(reinterpret_cast<const BYTE*>(plain.data()), DWORD(plain.size()))) return {};
  DWORD n = 0;
  BYTE* p = coder.DetachCoded(&n);
  std::vector<BYTE> out(p, p + n);
  Mem_Free(p);
  return out;
}

std::vector<BYTE> Enciphered(const char* password, const std::vector<BYTE>& bytes) {
  DWORD n = DWORD(bytes.size());
  BYTE* p = DeEnCrypt(password, bytes.data(), n, 1);
  std::vector<BYTE> out(p, p + n);
  Mem_Free(p);
  return out;
}

std::string Text(const CRDFieldContent* v) { return v && v->AsString() ? std::string(v->AsString(), v->GetLength()) : ""; }

class StoredValues : public qeltest::TempDirTest {
 protected:
  void Make(std::vector<std::pair<const char*, DWORD>> fields, char type = 'C') {
    ASSERT_EQ(m_base.Create(Path("codes.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    for (auto& [name, flags] : fields) {
      CField field;
      field.SetName(name);
      field.SetWidth(8000);
      m_base.SetFieldType(&field, type);
      field.SetFlags(field.GetFlags() | flags);
      ASSERT_EQ(m_base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  }
  // One record with `value` in field 1; its address.
  DWORD Write(const std::string& value) {
    CRecBase record;
    m_base.InitRecord(record);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(value.data()), DWORD(value.size()));
    DWORD address = 0;
    EXPECT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL) << m_base.GetError();
    return address;
  }
  QEF_RDFIELD_HEAD Entry(DWORD address, std::vector<BYTE>& payload) {
    QEF_RECORD_HEAD head;
    std::vector<QEF_RDFIELD_HEAD> entries;
    EXPECT_EQ(m_base.ReadRecordEntries(address, payload, head, entries), DBERROR_NULL);
    return entries.empty() ? QEF_RDFIELD_HEAD() : entries[0];
  }
  // The stored bytes of an entry, inline or from its tag-7 block.
  std::vector<BYTE> Stored(const QEF_RDFIELD_HEAD& e) {
    if (!e.IsLong()) return std::vector<BYTE>(e.pValue, e.pValue + e.dwLength);
    BYTE tag = 0;
    m_base.m_file.ReadAt(e.dwAddress, &tag, 1);
    EXPECT_EQ(tag, BLOCK_TAG_LONGVALUE);
    std::vector<BYTE> bytes(e.dwLength);
    m_base.m_file.ReadAt(e.dwAddress + 2, bytes.data(), e.dwLength);
    return bytes;
  }
  std::string Read(DWORD address, DBERROR want = DBERROR_NULL) {
    CRecBase back;
    m_base.InitRecord(back);
    EXPECT_EQ(m_base.ReadRecord(address, &back, REC_FLAG_READBIN), want) << m_base.GetError();
    return Text(back.FieldValueByOrder(1)->GetFirstValue());
  }

  CCodingBase m_base;
};

// A value of whole words (then "x" up to `length`) that compresses to
// about a sixth of itself.
std::string Compressible(size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  const char* const words[] = {"中国", "经济", "发展", "the "};
  std::string out;
  for (;;) {
    const char* w = words[rng() % 4];
    if (out.size() + strlen(w) > length) break;
    out += w;
  }
  out.append(length - out.size(), 'x');
  return out;
}

}  // namespace

// The stored form of a value by its length and the field's settings.
TEST_F(StoredValues, FormsByLengthAndSettings) {
  Make({{"packed", FIELD_FLAG_COMPRESS}});
  std::string distinct;
  for (int i = 0; i < 33; i++) distinct += char(0x21 + i);
  struct {
    const char* what;
    std::string value;
    BYTE flags;  // compress and long bits expected
  } cases[] = {
      {"32 bytes stay plain", std::string(32, 'a'), 0},
      {"33 compressible bytes", std::string(33, 'a'), QEF_ENTRY_COMPRESS},
      {"33 different bytes do not fit", distinct, 0},
      {"3000 bytes: a tag-7 block of the coded form", Compressible(3000, 1), QEF_ENTRY_COMPRESS | QEF_ENTRY_LONG},
      {"2048 bytes stay inside the record", Compressible(2048, 2), QEF_ENTRY_COMPRESS},
  };
  for (const auto& c : cases) {
    const DWORD address = Write(c.value);
    std::vector<BYTE> payload;
    const QEF_RDFIELD_HEAD e = Entry(address, payload);
    EXPECT_EQ(e.cFlags & (QEF_ENTRY_COMPRESS | QEF_ENTRY_LONG), c.flags) << c.what;
    const std::vector<BYTE> want =
        (c.flags & QEF_ENTRY_COMPRESS) ? Coded(c.value) : std::vector<BYTE>(c.value.begin(), c.value.end());
    EXPECT_EQ(Stored(e), want) << c.what;
    EXPECT_EQ(Read(address), c.value) << c.what;
  }
  const std::vector<BYTE> big = Coded(Compressible(3000, 1));
  EXPECT_LT(big.size(), 600u) << "the case must be a value that codes well";
}

// Dates written by the direct path are the texts the general formatter
// writes.
TEST_F(StoredValues, DatesAreStoredInTheFormTheFormatterWrites) {
  Make({{"issued", 0}}, 'D');
  // Usual dates and the edges of the formatter's own rules (years cut to
  // four digits, fields past their range, a negative year).
  const CLiTime dates[] = {CLiTime(2024, 2, 29),  CLiTime(1000, 1, 1),  CLiTime(999, 12, 31), CLiTime(0, 1, 1),
                           CLiTime(9999, 12, 31), CLiTime(12345, 6, 7), CLiTime(2001, 13, 32), CLiTime(-5, 3, 4)};
  for (const CLiTime& date : dates) {
    CLiTime copy = date;
    CString expected;
    copy.Format("YYYYMMDD", expected);
    SCOPED_TRACE(expected.GetString());
    CRecBase record;
    m_base.InitRecord(record);
    ASSERT_EQ(record.FieldValueByOrder(1)->GetFirstValue()->SetTime(&date), 0);
    DWORD address = 0;
    ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL) << m_base.GetError();
    std::vector<BYTE> payload;
    const std::vector<BYTE> stored = Stored(Entry(address, payload));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected.GetString());
  }
}

// Both layers: the coded form enciphered; a field with an empty password
// stores plain; cipher bytes are never given out as a value.
TEST_F(StoredValues, CompressedThenEnciphered) {
  Make({{"both", FIELD_FLAG_COMPRESS | FIELD_FLAG_ENCRYPT}});
  CFieldBase* field = m_base.GetFieldByOrder(1);
  field->AddPassword("k3y");
  const std::string value = Compressible(3000, 3);
  const DWORD address = Write(value);
  std::vector<BYTE> payload;
  const QEF_RDFIELD_HEAD e = Entry(address, payload);
  EXPECT_EQ(e.cFlags & (QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT | QEF_ENTRY_LONG),
            QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT | QEF_ENTRY_LONG);
  const std::vector<BYTE> coded = Coded(value);
  EXPECT_EQ(e.dwLength, 4 + (coded.size() + 7) / 8 * 8);
  EXPECT_EQ(Stored(e), Enciphered("k3y", coded));
  EXPECT_EQ(Read(address), value);

  // Without its password the value cannot be read, and no cipher bytes
  // take its place.
  field->AddPassword("");
  EXPECT_EQ(Read(address, DBERROR_ENCRYPT), "");
  // Written now, it is only compressed.
  const DWORD plainAddress = Write(value);
  std::vector<BYTE> p2;
  EXPECT_EQ(Entry(plainAddress, p2).cFlags & (QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT), QEF_ENTRY_COMPRESS);
}

// Flags a reader meets in stored entries, whatever the field says now.
TEST_F(StoredValues, RawEntryFlags) {
  Make({{"plain", 0}});
  const std::string value = "abcdefgh plain text that is long enough";
  const DWORD address = Write(value);
  std::vector<BYTE> payload;
  const QEF_RDFIELD_HEAD e = Entry(address, payload);
  // The entry's flag byte is the first byte after the record head.
  const DWORD flagAt = address + 2 + QEF_RECORD_HEADSIZE;
  BYTE flags = 0;
  m_base.m_file.ReadAt(flagAt, &flags, 1);
  ASSERT_EQ(flags & ~QEF_ENTRY_SIZEMASK, e.cFlags & ~QEF_ENTRY_SIZEMASK);
  struct {
    const char* what;
    BYTE set;
    DBERROR want;
  } cases[] = {
      // "abcd" read as a coded header claims 1.6 GB: refused, not allocated.
      {"plain bytes flagged compressed", QEF_ENTRY_COMPRESS, DBERROR_FILE},
      {"flagged enciphered, no password", QEF_ENTRY_ENCRYPT, DBERROR_ENCRYPT},
  };
  for (const auto& c : cases) {
    const BYTE damaged = BYTE(flags | c.set);
    m_base.m_file.WriteAt(flagAt, &damaged, 1);
    Read(address, c.want);
    m_base.m_file.WriteAt(flagAt, &flags, 1);
  }
  EXPECT_EQ(Read(address), value);
  // A value stored compressed by an earlier setting reads without it.
  CFieldBase* field = m_base.GetFieldByOrder(1);
  field->Compress(1);
  const std::string packed = Compressible(500, 4);
  const DWORD packedAt = Write(packed);
  field->Compress(0);
  EXPECT_EQ(Read(packedAt), packed);
}

// An item list is compressed and enciphered as a whole, items inside plain.
TEST_F(StoredValues, ItemListsAsAWhole) {
  Make({{"files", FIELD_FLAG_COMPRESS | FIELD_FLAG_ENCRYPT}}, 'R');
  m_base.GetFieldByOrder(1)->AddPassword("pw");
  CRecBase record;
  m_base.InitRecord(record);
  CRDField* files = record.FieldValueByOrder(1);
  std::vector<std::string> values;
  for (int i = 0; i < 3; i++) {
    values.push_back(Compressible(100 + 900 * i, 10 + i));
    CRDFieldContent* v = i == 0 ? files->GetFirstValue() : new CRDFieldContent(&files->Info());
    v->SetValue(const_cast<char*>(values[i].data()), DWORD(values[i].size()), 1);
    const std::string title = "file" + std::to_string(i) + "(TXT 文件)";
    v->SetTitle(const_cast<char*>(title.c_str()), -1, 1);
    if (i > 0) files->AddValue(v, -1);
  }
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL) << m_base.GetError();
  std::vector<BYTE> payload;
  const QEF_RDFIELD_HEAD e = Entry(address, payload);
  EXPECT_EQ(e.cFlags & (QEF_ENTRY_ITEMS | QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT),
            QEF_ENTRY_ITEMS | QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT);
  const std::vector<BYTE> stored = Stored(e);
  EXPECT_EQ(std::string(stored.begin(), stored.end()).find("file1"), std::string::npos) << "titles in the clear";
  CRecBase back;
  m_base.InitRecord(back);
  ASSERT_EQ(m_base.ReadRecord(address, &back, REC_FLAG_READBIN), DBERROR_NULL) << m_base.GetError();
  CRDField* got = back.FieldValueByOrder(1);
  ASSERT_EQ(got->GetValueCount(), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Text(got->GetValueAt(i)), values[i]) << i;
    EXPECT_EQ(std::string(got->GetValueAt(i)->GetTitle()), "file" + std::to_string(i) + "(TXT 文件)");
  }
  // A rewrite that keeps the items reuses them out of the undone list.
  CRecBase keep;
  m_base.InitRecord(keep);
  ASSERT_EQ(m_base.ReadRecord(address, &keep, 0), DBERROR_NULL);
  DWORD moved = address;
  ASSERT_EQ(m_base.ModifyRecord(address, &keep, moved, 0), DBERROR_NULL) << m_base.GetError();
  CRecBase again;
  m_base.InitRecord(again);
  ASSERT_EQ(m_base.ReadRecord(moved, &again, REC_FLAG_READBIN), DBERROR_NULL) << m_base.GetError();
  ASSERT_EQ(again.FieldValueByOrder(1)->GetValueCount(), 3);
  EXPECT_EQ(Text(again.FieldValueByOrder(1)->GetValueAt(2)), values[2]);
}

// 10,000 records with a field index and a full-text field: compression and
// enciphering switched on and off leave values, numbers, positions, the
// index and the full-text answers as they were; a record that cannot be
// read is reported and the others are converted.
TEST_F(StoredValues, SwitchingOnAndOff) {
  ASSERT_EQ(m_base.Create(Path("codes.QEF").c_str(), 0, nullptr), DBERROR_NULL);
  const struct {
    const char* name;
    DWORD width, flags;
  } specs[] = {{"code", 12, FIELD_FLAG_INDEX}, {"body", 4000, 0}, {"note", 4000, 0}};
  for (const auto& s : specs) {
    CField field;
    field.SetName(s.name);
    field.SetWidth(s.width);
    m_base.SetFieldType(&field, 'C');
    field.SetFlags(field.GetFlags() | s.flags);
    ASSERT_EQ(m_base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
  }
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  const DWORD N = 10000;
  std::vector<std::string> bodies(N + 1), notes(N + 1);
  std::mt19937 rng(61);
  for (DWORD n = 1; n <= N; n++) {
    CRecBase record;
    m_base.InitRecord(record);
    char code[16];
    snprintf(code, sizeof code, "K%05u", (unsigned)(rng() % 3000));
    bodies[n] = Compressible(20 + rng() % 200, n);
    notes[n] = Compressible(40 + rng() % 40, N + n);
    record.ModifyFieldStringByOrder(1, code, DWORD(strlen(code)));
    record.ModifyFieldStringByOrder(2, bodies[n].data(), DWORD(bodies[n].size()));
    record.ModifyFieldStringByOrder(3, notes[n].data(), DWORD(notes[n].size()));
    ASSERT_EQ(m_base.AddRecordByOrder(0, &record, REC_FLAG_TEXTINDEX_NOTADD), DBERROR_NULL) << m_base.GetError();
  }
  // Some records leave, so positions and numbers differ.
  for (DWORD n = 7; n <= N; n += 97) ASSERT_EQ(m_base.DeleteRecordByNo(n, 0, nullptr), DBERROR_NULL);
  WORD text[1] = {m_base.GetFieldByName("body")->GetNo()};
  ASSERT_EQ(m_base.CreateFullTextIndexByNo(text, 1, 0, nullptr), DBERROR_NULL) << m_base.GetError();

  // What must not change.
  struct SNAPSHOT {
    std::vector<DWORD> numbers;
    std::vector<std::string> values;
    std::vector<qeltest::CWalkEntry> index;
    std::map<std::string, std::set<DWORD>> answers;
  };
  auto snapshot = [&](SNAPSHOT& s) {
    for (DWORD p = 1; p <= m_base.GetTotalRec(); p++) {
      CRecBase r;
      m_base.InitRecord(r);
      ASSERT_EQ(m_base.LoadRecByOrderTo(p, &r, REC_FLAG_READBIN), DBERROR_NULL) << p << " " << m_base.GetError();
      s.numbers.push_back(r.GetNo());
      s.values.push_back(Text(r.FieldValueByOrder(1)->GetFirstValue()) + "|" +
                         Text(r.FieldValueByOrder(2)->GetFirstValue()) + "|" +
                         Text(r.FieldValueByOrder(3)->GetFirstValue()));
    }
    CFieldBase* code = m_base.GetFieldByName("code");
    bool ok = false;
    s.index = qeltest::WalkIndex(code->m_pIndex, m_base.FieldFile(code), &ok);
    ASSERT_TRUE(ok);
    for (const char* q : {"中国", "经济 AND 文化", "发展"}) {
      CString terms;
      CRecNoSet result;
      ASSERT_EQ(m_base.SearchForText(q, terms, result, nullptr), DBERROR_NULL) << m_base.GetError();
      result.GetAll(
          [](LONG_PTR v, RECNO& e) {
            reinterpret_cast<std::set<DWORD>*>(v)->insert(e.m_nNo);
            return 1;
          },
          reinterpret_cast<LONG_PTR>(&s.answers[q]));
    }
  };
  auto same = [&](const SNAPSHOT& a, const SNAPSHOT& b, const char* where) {
    EXPECT_EQ(a.numbers, b.numbers) << where;
    EXPECT_TRUE(a.values == b.values) << where;
    EXPECT_EQ(a.index.size(), b.index.size()) << where;
    for (size_t i = 0; i < a.index.size() && i < b.index.size(); i++)
      ASSERT_TRUE(a.index[i].keys == b.index[i].keys && a.index[i].value == b.index[i].value) << where << " " << i;
    EXPECT_EQ(a.answers, b.answers) << where;
  };
  auto flagsOf = [&](DWORD no, WORD fieldNo) {
    std::vector<BYTE> payload;
    QEF_RECORD_HEAD head;
    std::vector<QEF_RDFIELD_HEAD> entries;
    EXPECT_EQ(m_base.ReadRecordEntries(m_base.GetRecAddr(no), payload, head, entries), DBERROR_NULL);
    for (const QEF_RDFIELD_HEAD& e : entries)
      if (e.dwNo == fieldNo) return int(e.cFlags & (QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT));
    return -1;
  };
  SNAPSHOT before;
  ASSERT_NO_FATAL_FAILURE(snapshot(before));
  const WORD body = m_base.GetFieldByName("body")->GetNo(), note = m_base.GetFieldByName("note")->GetNo();

  // One record made unreadable: the switch reports it and goes on.
  const DWORD broken = 500;
  const DWORD brokenAt = m_base.GetRecAddr(broken);
  BYTE tag = 0, bad = BLOCK_TAG_FIELD;
  m_base.m_file.ReadAt(brokenAt, &tag, 1);
  m_base.m_file.WriteAt(brokenAt, &bad, 1);
  WORD both[2] = {body, note};
  EXPECT_EQ(m_base.DeEn_CompressByNo(nullptr, both, 0, 2, nullptr), DBERROR_FILE);
  EXPECT_NE(std::string(m_base.GetError()).find("500"), std::string::npos) << m_base.GetError();
  m_base.m_file.WriteAt(brokenAt, &tag, 1);
  EXPECT_EQ(flagsOf(broken, body), 0) << "the unreadable record kept its form";
  EXPECT_EQ(flagsOf(1, body), int(QEF_ENTRY_COMPRESS));
  EXPECT_EQ(flagsOf(N, note), int(QEF_ENTRY_COMPRESS));

  CStringList passwords;
  passwords.AddTail("secret");
  WORD notes1[1] = {note};
  ASSERT_EQ(m_base.DeEn_CryptByNo(nullptr, notes1, 0, 1, passwords, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(flagsOf(N, note), int(QEF_ENTRY_COMPRESS | QEF_ENTRY_ENCRYPT));
  SNAPSHOT on;
  ASSERT_NO_FATAL_FAILURE(snapshot(on));
  same(before, on, "switched on");

  // Off again: plain values, and the password leaves the field.
  ASSERT_EQ(m_base.DeEn_CryptByNo(notes1, nullptr, 1, 0, passwords, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(m_base.GetFieldByName("note")->GetPassword(), nullptr);
  ASSERT_EQ(m_base.DeEn_CompressByNo(both, nullptr, 2, 0, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(flagsOf(N, note), 0);
  EXPECT_EQ(flagsOf(1, body), 0);
  SNAPSHOT off;
  ASSERT_NO_FATAL_FAILURE(snapshot(off));
  same(before, off, "switched off");
}
