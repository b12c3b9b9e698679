// The record store of the native base through its storage hooks: every
// type, inline and long values at their bounds, item lists, rewrites that
// keep untouched entries, freed blocks, format limits and damaged records.
#include "dbcore/storage/qbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/recordtest.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qentry.h"
#include "platform/testsupport.h"

namespace {

// The native base with its storage hooks and file in view.
class CHookBase : public CQBase {
 public:
  using CQBase::AppendRecord;
  using CQBase::DeleteRecord;
  using CQBase::ModifyRecord;
  using CQBase::ReadRecord;
  // Gives the tests the raw file, both to look at blocks as they lie on disk and to plant single
  // damaged bytes.
  CBlockFile& File() { return m_file; }
  // Whether a load reads over the holders' last values (else it empties
  // them first).
  void LoadsOver(bool on) { m_bLoadsOver = on; }
};

// One column of a test table. The type is either a letter such as 'C' or a small numeric code such
// as 13, and both go to SetFieldType unchanged. Only the name pointer is held, so the text behind
// it must live until Make returns.
struct FieldSpec {
  const char* name;
  char type;
  DWORD width;
  BYTE decimals;
  DWORD flags;
};

// Fixture that builds a fresh base in a temporary directory and then checks it from two sides:
// through the record hooks, and through the raw bytes that Block, Entries and TagAt take from the
// file. A test calls Make first, then Layout for the records it fills by order or hands to
// ReadRecord.
class QefStore : public qeltest::TempDirTest {
 protected:
  // Adds the fields one after another, so the spec at index i becomes the field at order i + 1.
  // The tests address fields by that 1-based position. The definitions are saved before a record
  // is written.
  void Make(const std::vector<FieldSpec>& fields, DWORD openFlags = 0) {
    m_path = Path("store.QEF");
    ASSERT_EQ(m_base.Create(m_path.c_str(), openFlags, nullptr), DBERROR_NULL);
    for (const FieldSpec& f : fields) {
      CField field;
      field.SetName(f.name);
      field.SetWidth(f.width);
      field.SetDecimal(f.decimals);
      m_base.SetFieldType(&field, f.type);
      // The flags are merged with those the field already has, so the ones in the spec add to them
      // and replace none.
      field.SetFlags(field.GetFlags() | f.flags);
      ASSERT_EQ(m_base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  }
  // Gives the record one holder for each field of the base. FieldValueByOrder and
  // ModifyFieldStringByOrder need those holders in place.
  void Layout(CRecBase& record) { m_base.InitRecord(record); }

  // The payload of the record block at `address` and its decoded entries.
  std::vector<BYTE> Block(DWORD address) {
    // A record block starts with its tag byte and one more byte, then the payload. The payload's
    // first two bytes are its own total length, low byte first, and that length counts those two
    // bytes as well. This is why the second read starts again at address + 2 and not behind the
    // length.
    BYTE lead[4];
    m_base.File().ReadAt(address, lead, 4);
    EXPECT_EQ(lead[0], BLOCK_TAG_RECORD);
    std::vector<BYTE> payload(LoadLE16(lead + 2));
    m_base.File().ReadAt(address + 2, payload.data(), DWORD(payload.size()));
    return payload;
  }
  // Walks the entries from the end of the head, as many as the count byte payload[2] says. The
  // tests keep the payload in a local variable while they follow pValue or pEntry, because the
  // entries refer to its bytes.
  std::vector<QEF_RDFIELD_HEAD> Entries(const std::vector<BYTE>& payload) {
    std::vector<QEF_RDFIELD_HEAD> out;
    DWORD at = QEF_RECORD_HEADSIZE;
    for (int i = 0; i < payload[2]; ++i) {
      QEF_RDFIELD_HEAD e;
      // The decoder gets only the bytes that are left, so an entry cannot be taken past the
      // payload's end. It returns the size it used, which is the step to the next entry; zero
      // means no valid entry, and the walk has to stop there. The false argument selects the
      // normal entry form, not the wide one used inside item lists.
      const DWORD used = QefDecodeEntry(payload.data() + at, DWORD(payload.size()) - at, false, e);
      EXPECT_NE(used, 0u);
      if (!used) break;
      out.push_back(e);
      at += used;
    }
    return out;
  }
  BYTE TagAt(DWORD address) {
    BYTE tag = 0xEE;
    m_base.File().ReadAt(address, &tag, 1);
    return tag;
  }
  // Builds the string from pointer and length, so zero bytes inside a value survive the
  // comparison. A missing holder and a null value both give an empty string.
  static std::string Text(CRDFieldContent* v) {
    return v && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
  }

  std::string m_path;
  CHookBase m_base;
};

TEST_F(QefStore, AllNullRecordIsTheHeadAlone) {
  Make({{"a", 'C', 10, 0, 0}, {"b", 'I', 10, 0, 0}});
  CRecBase record;
  Layout(record);
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  // The payload is the length 3 in two bytes, then an entry count of 0. A null field writes no
  // entry at all, so both fields leave no trace.
  EXPECT_EQ(Block(address), (std::vector<BYTE>{3, 0, 0}));
  CRecBase back;
  Layout(back);
  ASSERT_EQ(m_base.ReadRecord(address, &back, 0), DBERROR_NULL);
  EXPECT_TRUE(back.NoFields());
}

// Writes one record with a field of each listed type and reads it into a second record. The texts
// array runs parallel to the fields; a nullptr marks the two fields, orders 7 and 17, whose binary
// values are set by hand further down.
TEST_F(QefStore, EveryNativeTypeRoundTrips) {
  const std::vector<FieldSpec> fields = {
      {"vc", 2, 30, 0, 0},  {"dec", 4, 12, 2, 0},     {"small", 6, 5, 0, 0}, {"real", 8, 12, 0, 0},
      {"tiny", 12, 3, 0, 0}, {"big", 13, 19, 0, 0},   {"vbin", 15, 0, 0, 0}, {"text", 3, 0, 0, 0},
      {"logic", 'L', 1, 0, 0}, {"int", 'I', 10, 0, 0}, {"chr", 'C', 20, 0, 0}, {"num", 'N', 12, 2, 0},
      {"flt", 'F', 12, 3, 0}, {"date", 'D', 8, 0, 0},  {"stamp", 'T', 14, 0, 0}, {"ext", 'A', 254, 0, 0},
      {"file", 'R', 0, 0, 0}};
  Make(fields);
  // The values are picked to show losses: 9000000000 does not fit in 32 bits, 20240229 is a leap
  // day, and one text holds characters outside ASCII.
  const char* texts[] = {"variable text", "12.50", "123", "1.5", "7", "9000000000", nullptr, "a longer text",
                         "T", "-42", "中文abc", "3.14", "2.500", "20240229", "20240229123456", "sub/file.txt",
                         nullptr};
  CRecBase record;
  Layout(record);
  for (WORD i = 0; i < fields.size(); ++i) {
    if (!texts[i]) continue;
    ASSERT_EQ(record.ModifyFieldStringByOrder(WORD(i + 1), const_cast<char*>(texts[i]), DWORD(-1)), 0) << i;
  }
  // Binary items: bytes with zeros in them, each with a title.
  const std::string bytes("\x01\x00\x02\x00\xFF", 5);
  CRDFieldContent* item = record.FieldValueByOrder(7)->GetFirstValue();
  item->SetValue(const_cast<char*>(bytes.data()), DWORD(bytes.size()), 1);
  item->SetTitle(const_cast<char*>("数据.bin"), -1, 1);
  CRDField* files = record.FieldValueByOrder(17);
  files->GetFirstValue()->SetValue(const_cast<char*>("first file"), 10, 1);
  files->GetFirstValue()->SetTitle(const_cast<char*>("a.txt"), -1, 1);
  // A further item is made from the field's own info and handed to the field with AddValue. The
  // position -1 puts it at the end, and the test does not delete it afterwards.
  CRDFieldContent* second = new CRDFieldContent(&files->Info());
  second->SetValue(const_cast<char*>("second"), 6, 1);
  second->SetTitle(const_cast<char*>("b.doc"), -1, 1);
  files->AddValue(second, -1);

  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL) << m_base.GetError();
  CRecBase back;
  Layout(back);
  ASSERT_EQ(m_base.ReadRecord(address, &back, REC_FLAG_READBIN), DBERROR_NULL) << m_base.GetError();
  for (WORD i = 0; i < fields.size(); ++i) {
    if (!texts[i]) continue;
    // Compares with what the source holder returns and not with the input text, so a value that
    // the holder rewrites on input is no mismatch.
    EXPECT_EQ(Text(back.FieldValueByOrder(WORD(i + 1))->GetFirstValue()),
              Text(record.FieldValueByOrder(WORD(i + 1))->GetFirstValue()))
        << fields[i].name;
  }
  // Fixed values for the date, since the loop above would miss a mistake that both records share.
  EXPECT_EQ(Text(back.FieldValueByOrder(14)->GetFirstValue()), "20240229");
  EXPECT_EQ(back.FieldValueByOrder(14)->GetFirstValue()->AsTime().m_nDay, 29);
  CRDFieldContent* binary = back.FieldValueByOrder(7)->GetFirstValue();
  EXPECT_EQ(Text(binary), bytes);
  EXPECT_STREQ(binary->GetTitle(), "数据.bin");
  CRDField* list = back.FieldValueByOrder(17);
  ASSERT_EQ(list->GetValueCount(), 2);
  EXPECT_EQ(Text(list->GetValueAt(0)), "first file");
  EXPECT_STREQ(list->GetValueAt(0)->GetTitle(), "a.txt");
  // The test gave this item no number. It comes back as 2, its place in the list.
  EXPECT_EQ(list->GetValueAt(1)->GetNo(), 2u);
  EXPECT_EQ(Text(list->GetValueAt(1)), "second");
  EXPECT_STREQ(list->GetValueAt(1)->GetTitle(), "b.doc");
  // The list entry carries the item-list flag; items are wide entries.
  const std::vector<BYTE> payload = Block(address);
  bool sawList = false;
  for (const QEF_RDFIELD_HEAD& e : Entries(payload))
    if (e.dwNo == 17) sawList = e.IsItems();
  EXPECT_TRUE(sawList);
}

TEST_F(QefStore, MultiValuesSplitAndJoinThroughTheStore) {
  Make({{"tags", 'C', 40, 0, FIELD_FLAG_MULTIVALUE}});
  m_base.GetFieldByOrder(1)->AddSplitChar(";");
  CRecBase record;
  Layout(record);
  record.ModifyFieldStringByOrder(1, const_cast<char*>("a;b;;c"), DWORD(-1));
  // The empty piece between the two separators makes no value, so "a;b;;c" gives a, b and c.
  ASSERT_EQ(record.FieldValueByOrder(1)->GetValueCount(), 3);
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  const std::vector<BYTE> payload = Block(address);
  const std::vector<QEF_RDFIELD_HEAD> entries = Entries(payload);
  // Several values still take one entry. They are joined with the field's split character, and the
  // empty piece is gone for good: the stored text is "a;b;c".
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].pValue), entries[0].dwLength), "a;b;c");
  CRecBase back;
  Layout(back);
  ASSERT_EQ(m_base.ReadRecord(address, &back, 0), DBERROR_NULL);
  ASSERT_EQ(back.FieldValueByOrder(1)->GetValueCount(), 3);
  EXPECT_EQ(Text(back.FieldValueByOrder(1)->GetValueAt(2)), "c");
}

// A record read over the record read before (the holders keep their
// buffers) ends exactly as one read into holders emptied first: every kind,
// empty fields, long, compressed and multiple values, item lists, records
// read in random order with and without their binary values.
TEST_F(QefStore, AReadOverTheLastRecordEqualsAReadIntoEmptiedHolders) {
  Make({{"name", 'C', 12, 0, 0},
        {"body", 'C', 0, 0, 0},
        {"packed", 'C', 0, 0, FIELD_FLAG_COMPRESS},
        {"count", 'I', 6, 0, 0},
        {"price", 'N', 10, 2, 0},
        {"day", 'D', 8, 0, 0},
        {"when", 'T', 14, 0, 0},
        {"flag", 'L', 1, 0, 0},
        {"big", 13, 20, 0, 0},
        {"tags", 'C', 40, 0, FIELD_FLAG_MULTIVALUE},
        {"files", 'R', 0, 0, 0}});
  m_base.GetFieldByOrder(10)->AddSplitChar(";");
  // Each run uses a new seed. The trace prints it on failure, so the same run can be repeated by
  // setting that number here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Makes a decimal number with the given count of digits, negative about one time in four. The
  // first digit is 1 to 9, so there are no leading zeros.
  auto number = [&](int digits) {
    std::string out = random() % 4 == 0 ? "-" : "";
    for (int i = 0; i < digits; ++i) out += char((i == 0 ? '1' : '0') + random() % (i == 0 ? 9 : 10));
    return out;
  };
  const DWORD RECORDS = 60;
  for (DWORD i = 0; i < RECORDS; ++i) {
    CRecBase record;
    Layout(record);
    char date[32];
    // Days stop at 28, so every month gives a valid date. The first 8 of the 14 digits also serve
    // as the value of the date field.
    snprintf(date, sizeof date, "%04u%02u%02u%02u%02u%02u", unsigned(1900 + random() % 200), unsigned(1 + random() % 12),
             unsigned(1 + random() % 28), unsigned(random() % 24), unsigned(random() % 60), unsigned(random() % 60));
    // The lengths cover short text, both sides of 255, and 3000, which is above the 2048 bytes
    // that stay inline.
    const size_t bodies[] = {3, 200, 300, 3000};
    const std::string texts[10] = {std::string("\xD6\xD0name") + std::to_string(i),
                                   std::string(bodies[random() % 4], char('a' + random() % 26)),
                                   std::string(40 + random() % 200, 'p'),
                                   number(1 + int(random() % 5)),
                                   number(1 + int(random() % 6)) + "." + std::to_string(10 + random() % 90),
                                   std::string(date, 8),
                                   date,
                                   random() % 2 ? "T" : "F",
                                   number(1 + int(random() % 18)),
                                   "a" + std::to_string(i) + ";b;c" + std::to_string(random() % 3)};
    // About one field in four stays null. Reading such a record over one that had a value there
    // shows whether the old value is really cleared.
    for (WORD f = 0; f < 10; ++f)
      if (random() % 4 != 0)
        record.ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(texts[f].c_str()), DWORD(texts[f].size()));
    if (random() % 2) {
      // Ten bytes stay inside the entry, while 3000 are above the 256-byte limit for items and go
      // to a block of their own.
      const std::string item(random() % 2 ? 10 : 3000, 'i');
      CRDFieldContent* value = record.FieldValueByOrder(11)->GetFirstValue();
      value->SetValue(const_cast<char*>(item.data()), DWORD(item.size()), 1);
      value->SetTitle(const_cast<char*>("t"), -1, 1);
    }
    ASSERT_EQ(m_base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << m_base.GetError();
  }
  // These two records live through all rounds, so each load meets what an earlier record left
  // behind. The record named fresh is new in every round.
  CRecBase over, emptied;
  for (int round = 0; round < 400; ++round) {
    const DWORD no = 1 + DWORD(random() % RECORDS);
    const DWORD flags = random() % 2 ? REC_FLAG_READBIN : 0;
    SCOPED_TRACE("record " + std::to_string(no) + " flags " + std::to_string(flags));
    CRecBase fresh;
    ASSERT_EQ(m_base.LoadRecByNoTo(no, &fresh, flags), DBERROR_NULL);
    ASSERT_EQ(m_base.LoadRecByNoTo(no, &over, flags), DBERROR_NULL);
    // Only the load into emptied runs with the switch off. It must be on again before the next
    // round, or the load into over would empty its holders first and the test would compare two
    // equal paths.
    m_base.LoadsOver(false);
    ASSERT_EQ(m_base.LoadRecByNoTo(no, &emptied, flags), DBERROR_NULL);
    m_base.LoadsOver(true);
    ASSERT_EQ(over.GetFieldCount(), fresh.GetFieldCount());
    EXPECT_EQ(over.IsDeleted(), fresh.IsDeleted());
    // An empty holder of a fresh record has a zero slot, an emptied one the
    // null time: the record read over the last one is the emptied one.
    for (int f = 0; f < fresh.GetFieldCount(); ++f) {
      EXPECT_EQ(recordtest::HolderState(*over[f]), recordtest::HolderState(*emptied[f])) << "field " << f + 1;
      if (!fresh[f]->GetFirstValue()->IsNull())
        EXPECT_EQ(recordtest::HolderState(*over[f]), recordtest::HolderState(*fresh[f])) << "field " << f + 1;
    }
  }
}

// Text stays inline up to 2048 bytes and an item up to 256; one byte more moves either into its
// own block. The first two cases sit on both sides of these limits, and the third uses small
// sizes.
TEST_F(QefStore, InlineAndLongValuesAtTheirBounds) {
  Make({{"c", 'C', 0, 0, 0}, {"r", 'R', 0, 0, 0}});
  const struct {
    size_t chars, itemBytes;
    bool longChars, longItem;
  } cases[] = {{2048, 256, false, false}, {2049, 257, true, true}, {255, 3, false, false}};
  for (const auto& c : cases) {
    CRecBase record;
    Layout(record);
    const std::string chars(c.chars, 'x'), item(c.itemBytes, 'y');
    record.ModifyFieldStringByOrder(1, const_cast<char*>(chars.c_str()), DWORD(chars.size()));
    CRDFieldContent* value = record.FieldValueByOrder(2)->GetFirstValue();
    value->SetValue(const_cast<char*>(item.data()), DWORD(item.size()), 1);
    value->SetTitle(const_cast<char*>("t"), -1, 1);
    DWORD address = 0;
    ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
    const std::vector<BYTE> payload = Block(address);
    const std::vector<QEF_RDFIELD_HEAD> entries = Entries(payload);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].IsLong(), c.longChars) << c.chars;
    EXPECT_EQ(entries[0].cFlags & QEF_ENTRY_SIZEMASK, QefLengthClass(DWORD(c.chars)));
    if (c.longChars) {
      EXPECT_EQ(TagAt(entries[0].dwAddress), BLOCK_TAG_LONGVALUE);
      std::vector<BYTE> stored(c.chars);
      // The value's bytes start two bytes after the block's address, as a record's payload does.
      // The expected size comes from the case itself.
      m_base.File().ReadAt(entries[0].dwAddress + 2, stored.data(), DWORD(stored.size()));
      EXPECT_EQ(std::string(stored.begin(), stored.end()), chars);
    }
    // The value of an item field is itself a run of entries in the wide form, hence the true
    // argument below. The first one describes the item, and its long flag is separate from that of
    // the outer entry.
    std::vector<BYTE> list(entries[1].pValue, entries[1].pValue + entries[1].dwLength);
    QEF_RDFIELD_HEAD wide;
    ASSERT_NE(QefDecodeEntry(list.data(), DWORD(list.size()), true, wide), 0u);
    EXPECT_EQ(wide.IsLong(), c.longItem) << c.itemBytes;
    // Without the full-load option a long internal file stays on disk.
    CRecBase lazy;
    Layout(lazy);
    ASSERT_EQ(m_base.ReadRecord(address, &lazy, 0), DBERROR_NULL);
    CRDFieldContent* got = lazy.FieldValueByOrder(2)->GetFirstValue();
    // IsLoad is 0 only for the item of 257 bytes. Its title is there all the same, so titles can
    // be shown without loading the contents. Long text in an ordinary field is loaded even without
    // the option.
    EXPECT_EQ(got->IsLoad(), c.longItem ? 0 : 1);
    EXPECT_STREQ(got->GetTitle(), "t");
    EXPECT_EQ(Text(lazy.FieldValueByOrder(1)->GetFirstValue()), chars);
    CRecBase full;
    Layout(full);
    ASSERT_EQ(m_base.ReadRecord(address, &full, REC_FLAG_READBIN), DBERROR_NULL);
    EXPECT_EQ(Text(full.FieldValueByOrder(2)->GetFirstValue()), item);
  }
}

TEST_F(QefStore, RewritingOneFieldKeepsTheOthersByteForByte) {
  Make({{"a", 'C', 0, 0, 0}, {"b", 'C', 0, 0, 0}, {"c", 'C', 0, 0, 0}});
  CRecBase record;
  Layout(record);
  const std::string longText(3000, 'L');
  record.ModifyFieldStringByOrder(1, const_cast<char*>("first"), DWORD(-1));
  record.ModifyFieldStringByOrder(2, const_cast<char*>(longText.c_str()), DWORD(-1));
  record.ModifyFieldStringByOrder(3, const_cast<char*>("third"), DWORD(-1));
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  const std::vector<BYTE> before = Block(address);
  const std::vector<QEF_RDFIELD_HEAD> old = Entries(before);
  const DWORD longBlock = old[1].dwAddress;

  CRecBase change;
  Layout(change);
  ASSERT_EQ(m_base.ReadRecord(address, &change, 0), DBERROR_NULL);
  // Clears the change marks, so the edit on the next line is the only change that ModifyRecord
  // gets to see.
  change.SetModifyFlag(0);
  change.ModifyFieldStringByOrder(1, const_cast<char*>("changed first"), DWORD(-1));
  // The rewritten record may lie at another address, which ModifyRecord returns here. From this
  // point on the old address must not be used for the record.
  DWORD moved = 0;
  ASSERT_EQ(m_base.ModifyRecord(address, &change, moved, 0), DBERROR_NULL);
  const std::vector<BYTE> after = Block(moved);
  const std::vector<QEF_RDFIELD_HEAD> now = Entries(after);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(now[0].pValue), now[0].dwLength), "changed first");
  for (int i = 1; i < 3; ++i) {
    // The lengths must agree before memcmp runs, otherwise it could read past the shorter entry.
    ASSERT_EQ(now[i].dwEntryLength, old[i].dwEntryLength);
    EXPECT_EQ(memcmp(now[i].pEntry, old[i].pEntry, old[i].dwEntryLength), 0) << i;
  }
  // The untouched entry still points to the same long-value block. The rewrite therefore must not
  // free that block along with the old record.
  EXPECT_EQ(now[1].dwAddress, longBlock);
  EXPECT_EQ(TagAt(longBlock), BLOCK_TAG_LONGVALUE);

  // Deleting frees the record block and its long-value block.
  ASSERT_EQ(m_base.DeleteRecord(moved, nullptr, 0), DBERROR_NULL);
  EXPECT_EQ(TagAt(moved), BLOCK_TAG_FREE);
  EXPECT_EQ(TagAt(longBlock), BLOCK_TAG_FREE);
}

TEST_F(QefStore, ReplacedLongValueIsFreed) {
  Make({{"a", 'C', 0, 0, 0}});
  CRecBase record;
  Layout(record);
  const std::string longText(5000, 'z');
  record.ModifyFieldStringByOrder(1, const_cast<char*>(longText.c_str()), DWORD(-1));
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  // The address of the long block is taken before the rewrite, while the old entry can still be
  // read.
  const DWORD longBlock = Entries(Block(address))[0].dwAddress;
  // The new text is short enough to stay inline, so nothing refers to the long block any more and
  // the rewrite has to release it.
  record.ModifyFieldStringByOrder(1, const_cast<char*>("short"), DWORD(-1));
  DWORD moved = 0;
  ASSERT_EQ(m_base.ModifyRecord(address, &record, moved, 0), DBERROR_NULL);
  EXPECT_EQ(TagAt(longBlock), BLOCK_TAG_FREE);
}

TEST_F(QefStore, RefillingKnownItemsAddsNone) {
  Make({{"r", 'R', 0, 0, 0}});
  CRecBase record;
  Layout(record);
  CRDField* files = record.FieldValueByOrder(1);
  for (const char* name : {"one", "two", "three"}) {
    CRDFieldContent* v = new CRDFieldContent(&files->Info());
    v->SetValue(const_cast<char*>(name), DWORD(strlen(name)), 1);
    v->SetTitle(const_cast<char*>(name), -1, 1);
    files->AddValue(v, -1);
  }
  // Three items were added and three are counted, so the empty value that the holder starts with
  // does not remain as an extra item.
  ASSERT_EQ(files->GetValueCount(), 3);
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  CRecBase partial;
  Layout(partial);
  CRDFieldContent* only = partial.FieldValueByOrder(1)->GetFirstValue();
  // The holder names just item 2 of the three stored. With REC_LOAD_INTO the read matches items by
  // this number, fills the one that is present and does not append items 1 and 3.
  only->SetNo(2);
  ASSERT_EQ(m_base.ReadRecord(address, &partial, REC_LOAD_INTO), DBERROR_NULL);
  EXPECT_EQ(partial.FieldValueByOrder(1)->GetValueCount(), 1);
  EXPECT_EQ(Text(only), "two");
  EXPECT_STREQ(only->GetTitle(), "two");
}

TEST_F(QefStore, EncipheredFieldsStoreNoPlainText) {
  // Both fields ask for encryption, but only the first gets a password. This separates the flag on
  // the field from the flag on the stored entry.
  Make({{"secret", 'C', 0, 0, FIELD_FLAG_ENCRYPT}, {"open", 'C', 0, 0, FIELD_FLAG_ENCRYPT}});
  m_base.GetFieldByOrder(1)->AddPassword("k3y");
  CRecBase record;
  Layout(record);
  record.ModifyFieldStringByOrder(1, const_cast<char*>("classified value"), DWORD(-1));
  record.ModifyFieldStringByOrder(2, const_cast<char*>("no password"), DWORD(-1));
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  const std::vector<BYTE> payload = Block(address);
  const std::vector<QEF_RDFIELD_HEAD> entries = Entries(payload);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].cFlags & QEF_ENTRY_ENCRYPT);
  // Searches the whole payload and not just the entry's value, so the text may not turn up
  // anywhere in the record.
  EXPECT_EQ(std::string(payload.begin(), payload.end()).find("classified"), std::string::npos);
  EXPECT_FALSE(entries[1].cFlags & QEF_ENTRY_ENCRYPT);  // an empty password stores plain
  CRecBase back;
  Layout(back);
  ASSERT_EQ(m_base.ReadRecord(address, &back, 0), DBERROR_NULL);
  EXPECT_EQ(Text(back.FieldValueByOrder(1)->GetFirstValue()), "classified value");
  EXPECT_EQ(Text(back.FieldValueByOrder(2)->GetFirstValue()), "no password");
}

TEST_F(QefStore, FormatLimitsAreRefusedAndNothingIsWritten) {
  std::vector<FieldSpec> many;
  // Static storage keeps the names valid for the pointers kept in the specs.
  static char names[40][16];
  for (int i = 0; i < 40; ++i) {
    snprintf(names[i], sizeof names[i], "f%d", i);
    many.push_back({names[i], 'C', 0, 0, 0});
  }
  Make(many);
  CRecBase record;
  Layout(record);
  // Each piece is below the 2048-byte inline limit, so none moves to a block of its own and the
  // sum counts against the record. The payload length has two bytes and ends at 65535.
  const std::string piece(2000, 'p');  // inline each, 80,000 bytes together
  for (WORD i = 1; i <= 40; ++i)
    record.ModifyFieldStringByOrder(i, const_cast<char*>(piece.c_str()), DWORD(piece.size()));
  // Taken before the refused write and compared after it: the file must not have grown.
  const ULONGLONG length = m_base.File().GetLength();
  DWORD address = 0;
  EXPECT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_FIELDWIDTH);
  EXPECT_STREQ(m_base.GetError(), "记录太长,超过了65535字节");
  EXPECT_EQ(m_base.File().GetLength(), length);

  // A field numbered above 255 cannot be stored.
  CField high;
  high.SetName("high");
  // The number is set before the field is added, and the value is later addressed by number 300
  // and not by position.
  high.SetNo(300);
  m_base.SetFieldType(&high, 'C');
  ASSERT_EQ(m_base.AddFieldByOrder(&high, 0, 1), DBERROR_NULL);
  CRecBase wide;
  Layout(wide);
  wide.ModifyFieldStringByNo(300, const_cast<char*>("x"), DWORD(-1));
  EXPECT_EQ(m_base.AppendRecord(&wide, address, 0), DBERROR_FIELDWIDTH);
  EXPECT_STREQ(m_base.GetError(), "字段high的编号超过255,其值不能保存");
  // The same field empty is no problem.
  CRecBase empty;
  Layout(empty);
  // The high field stays null and so needs no entry. The limit on numbers applies only to fields
  // that have a value to store.
  empty.ModifyFieldStringByOrder(1, const_cast<char*>("y"), DWORD(-1));
  EXPECT_EQ(m_base.AppendRecord(&empty, address, 0), DBERROR_NULL);
}

TEST_F(QefStore, DateThatMatchesNoPatternIsRefused) {
  Make({{"d", 'D', 8, 0, 0}});
  CRecBase record;
  Layout(record);
  // SetData puts the text into the holder as it is, so the bad date is first noticed when
  // AppendRecord turns it into its stored form.
  record.FieldValueByOrder(1)->GetFirstValue()->SetData("not a date", DWORD(-1));
  DWORD address = 0;
  EXPECT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_CONTENT);
  EXPECT_STREQ(m_base.GetError(), "字段d的日期时间不正确");
  record.FieldValueByOrder(1)->GetFirstValue()->SetData("2024-3-9", DWORD(-1));
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  const std::vector<BYTE> payload = Block(address);
  const std::vector<QEF_RDFIELD_HEAD> entries = Entries(payload);
  // A date that is accepted is stored in one fixed form of eight digits: 2024-3-9 gets its month
  // and day padded with zeros.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].pValue), entries[0].dwLength), "20240309");
}

// Changes one byte at a time in a valid record and expects reading, rewriting and deleting to
// refuse it with the same error code.
TEST_F(QefStore, DamagedRecordsGiveAFileError) {
  Make({{"a", 'C', 0, 0, 0}, {"b", 'C', 0, 0, 0}});
  CRecBase record;
  Layout(record);
  record.ModifyFieldStringByOrder(1, const_cast<char*>("alpha"), DWORD(-1));
  record.ModifyFieldStringByOrder(2, const_cast<char*>("beta"), DWORD(-1));
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  const std::vector<BYTE> good = Block(address);
  struct Damage {
    const char* what;
    DWORD offset;  // from the block's start
    BYTE value;
  };
  // Offsets count from the tag. The total length starts at 2, the entry count is at 4, and the
  // first entry begins at 5 with its flags, with its length at 5 + 2. A total of 2 is less than
  // the 3-byte head, a count of 5 faces two real entries, and 0x7F claims 127 bytes for the five
  // of "alpha". With the long flag set, the entry's bytes are taken as a block address.
  const Damage cases[] = {
      {"tag", 0, BLOCK_TAG_FIELD},
      {"total longer than the block", 2, 200},
      {"total below the head", 2, 2},
      {"entry count above the entries", 4, 5},
      {"entry length past the record", 5 + 2, 0x7F},
      {"long value at no block", 5, QEF_ENTRY_LONG},
  };
  for (const Damage& d : cases) {
    BYTE original;
    m_base.File().ReadAt(address + d.offset, &original, 1);
    m_base.File().WriteAt(address + d.offset, &d.value, 1);
    CRecBase back;
    Layout(back);
    EXPECT_EQ(m_base.ReadRecord(address, &back, REC_FLAG_READBIN), DBERROR_FILE) << d.what;
    EXPECT_STREQ(m_base.GetError(), "记录数据已损坏") << d.what;
    DWORD moved = 0;
    EXPECT_EQ(m_base.ModifyRecord(address, &record, moved, 0), DBERROR_FILE) << d.what;
    EXPECT_EQ(m_base.DeleteRecord(address, nullptr, 0), DBERROR_FILE) << d.what;
    // Puts the byte back, so every case starts from the same valid record and has exactly one
    // fault.
    m_base.File().WriteAt(address + d.offset, &original, 1);
  }
  // The refused rewrites and deletes must have left the record's bytes alone, so damage has to be
  // found before anything is written or freed.
  EXPECT_EQ(Block(address), good);
  // Address 0 holds no record block and gives the same error code as a damaged one.
  EXPECT_EQ(m_base.ReadRecord(0, &record, 0), DBERROR_FILE);
}

TEST_F(QefStore, ReadOnlyBasesRefuseRecordWrites) {
  Make({{"a", 'C', 0, 0, 0}});
  CRecBase record;
  Layout(record);
  record.ModifyFieldStringByOrder(1, const_cast<char*>("kept"), DWORD(-1));
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&record, address, 0), DBERROR_NULL);
  // The writing base is closed before the same file is opened again for reading only.
  m_base.Close(0);
  CHookBase reader;
  ASSERT_EQ(reader.Open(m_path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  DWORD other = 0;
  EXPECT_EQ(reader.AppendRecord(&record, other, 0), DBERROR_ACCESSDENY);
  EXPECT_STREQ(reader.GetError(), "访问冲突");
  EXPECT_EQ(reader.ModifyRecord(address, &record, other, 0), DBERROR_ACCESSDENY);
  EXPECT_EQ(reader.DeleteRecord(address, nullptr, 0), DBERROR_ACCESSDENY);
  CRecBase back;
  // The layout comes from the reader, since the fixture's own base is closed by now. Reading must
  // still work and show that the three refused calls changed nothing.
  reader.InitRecord(back);
  ASSERT_EQ(reader.ReadRecord(address, &back, 0), DBERROR_NULL);
  EXPECT_EQ(Text(back.FieldValueByOrder(1)->GetFirstValue()), "kept");
}

}  // namespace
