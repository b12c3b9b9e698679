// Archive forms of values, holders, records and batches: the exact bytes,
// round trips, and truncated or hostile streams, which must raise the
// archive exception and leave neither memory nor temporary files behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recordtest.h"
#include "platform/testvecfile.h"

using qeltest::Append;
using qeltest::Bytes;
using qeltest::Load;
using qeltest::Store;
using recordtest::Describe;

namespace {

// Puts the least significant byte first, so 3000 (0x0BB8) gives B8 0B 00 00. The parameter is
// unsigned, so the shift by 24 brings in no sign bits and a LONG of -1 cast to DWORD comes out as
// four FF bytes.
std::vector<BYTE> LE32(DWORD v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }
std::vector<BYTE> LE16(WORD v) { return Bytes({v & 0xFF, v >> 8}); }
std::vector<BYTE> Raw(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// Joins the parts in the order given, so an expected form reads from left to right as the stream
// does.
std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& part : parts) Append(out, part);
  return out;
}

// The field description form of a description with an empty environment.
std::vector<BYTE> InfoForm(char kind, const std::string& name, DWORD flags, WORD no, LONG stored, LONG width,
                           BYTE decimals) {
  // The name is preceded by a one-byte length and has no terminator. The last LE32 is the length
  // of the environment text, zero here. A one-letter name gives 26 bytes, the size that the
  // SerializeFull sum below builds on.
  return Cat({Bytes({kind, static_cast<int>(name.size())}), Raw(name), LE32(flags), LE16(no),
              LE32(static_cast<DWORD>(stored)), LE32(static_cast<DWORD>(width)), Bytes({decimals}), LE32(0),
              LE32(0)});
}

// An in-memory value form.
std::vector<BYTE> ValueForm(DWORD no, WORD flags, const std::string& content, const std::string& code = "",
                            const std::string* title = nullptr) {
  // The LE32 after the flags says whether a title follows. A null title writes 0 and no length,
  // while an empty title would write 1 and a length of 0. The code length stands before the title,
  // even when there is no code.
  std::vector<BYTE> out = Cat({LE32(no), LE16(flags), LE32(title ? 1 : 0), LE32(static_cast<DWORD>(code.size())),
                               Raw(code)});
  if (title) Append(out, Cat({LE32(static_cast<DWORD>(title->size())), Raw(*title)}));
  // The second LE32 is the place of the file time. It is zero for content held in memory, which
  // then follows in one piece without chunk markers.
  Append(out, Cat({LE32(static_cast<DWORD>(content.size())), LE32(0), Raw(content)}));
  return out;
}

class RecordArchiveTest : public recordtest::TempFolderTest {
 protected:
  // Loading must fail with the archive exception and leave no temporary
  // file; whatever was built is freed (the leak checker watches).
  void ExpectRefused(const std::vector<BYTE>& bytes, const std::function<void(CArchive&)>& read,
                     const char* what) {
    SCOPED_TRACE(what);
    bool refused = false;
    // Only the archive exception counts as a refusal. Another type, such as a failed huge
    // allocation, leaves this method and fails the test.
    try {
      Load(bytes, read);
    } catch (const CArchiveException&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    // Counts the temporary files in the test folder, whoever made them. A test must therefore
    // remove those of its own values before it calls this, or they are taken for leftovers of the
    // load.
    EXPECT_EQ(CountFiles("RDE"), 0);
  }
};

TEST_F(RecordArchiveTest, AnEmptyValueIsTwentyTwoBytes) {
  CRDFieldInfo info;
  Describe(info, 'C');
  CRDFieldContent value(&info);
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { value.Serialize(ar); });
  // A new value already has number 1. The bytes are 4 + 2 for number and flags, 4 + 4 for the
  // title flag and code length, and 4 + 4 for the content length and file time.
  EXPECT_EQ(bytes, Cat({LE32(1), LE16(0), LE32(0), LE32(0), LE32(0), LE32(0)}));
  EXPECT_EQ(bytes.size(), 22u);
}

TEST_F(RecordArchiveTest, ValueWithCodeTitleAndContent) {
  CRDFieldInfo info;
  Describe(info, 'I');
  CRDFieldContent value(&info);
  value.SetInt(-17);
  value.SetTitle(const_cast<char*>("t1"), 2, 1);
  value.SetNo(3);
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { value.Serialize(ar); });
  const std::string title = "t1";
  // The number is written as its text "-17", three bytes, and not as a binary LONG. The title does
  // not need a code to go with it.
  EXPECT_EQ(bytes, ValueForm(3, RDVALUE_MODIFY, "-17", "", &title));

  // Reading rebuilds the number slot from the text; a code text comes back
  // terminated; a sender's keep flag is not taken.
  CRDFieldContent back(&info);
  Load(ValueForm(9, RDVALUE_MODIFY | RDVALUE_KEEPTEMP, "-17", "A01", &title),
       [&](CArchive& ar) { back.Serialize(ar); });
  EXPECT_EQ(back.GetNo(), 9u);
  EXPECT_EQ(back.AsInt(), -17);
  EXPECT_STREQ(back.GetCodeText(), "A01");
  EXPECT_STREQ(back.GetTitle(), "t1");
  EXPECT_EQ(back.GetFlags(), RDVALUE_MODIFY);
  CRDFieldContent noCode(&info);
  Load(ValueForm(1, 0, "5"), [&](CArchive& ar) { noCode.Serialize(ar); });
  // A code length of zero reads back as a null pointer, not as an empty string, so callers have to
  // test for null.
  EXPECT_EQ(noCode.GetCodeText(), nullptr);
  EXPECT_EQ(noCode.AsInt(), 5);

  CRDFieldInfo money;
  Describe(money, 'Y', -1, 2);
  CRDFieldContent cash(&money);
  Load(ValueForm(1, 0, "12.34"), [&](CArchive& ar) { cash.Serialize(ar); });
  // With two decimals the amount is kept as a whole number of hundredths: "12.34" becomes 12 * 100
  // + 34 = 1234.
  EXPECT_EQ(cash.AsLongLong(), 1234);
}

TEST_F(RecordArchiveTest, TemporaryFileValuesGoInChunksOf1024) {
  CRDFieldInfo info;
  Describe(info, 'M');
  std::string content;
  // The period of 26 does not divide 1024, so the three chunks begin with different letters ('a',
  // 'k' and 'u'). A chunk that is swapped or written twice shows up in the comparison.
  for (int i = 0; i < 3000; i++) content += static_cast<char>('a' + i % 26);
  // The unnamed stream is closed at the end of this statement, so the file is complete on disk
  // before LoadFromFile opens it.
  std::ofstream(Path("doc"), std::ios::binary) << content;
  CRDFieldContent value(&info);
  ASSERT_EQ(value.LoadFromFile(Path("doc").c_str(), 0), 1);
  ASSERT_TRUE(value.IsInFile());
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { value.Serialize(ar); });
  // The 3000 bytes go out as 1024 + 1024 + 952. Each chunk has a marker, 0 when more follows and 1
  // on the last, then its length and its bytes. The file time stands where an in-memory value has
  // zero.
  const std::vector<BYTE> expected =
      Cat({LE32(1), LE16(RDVALUE_MODIFY), LE32(0), LE32(0), LE32(3000), LE32(value.GetFileTime()),
           Bytes({0}), LE32(1024), Raw(content.substr(0, 1024)), Bytes({0}), LE32(1024),
           Raw(content.substr(1024, 1024)), Bytes({1}), LE32(952), Raw(content.substr(2048))});
  EXPECT_EQ(bytes, expected);

  CRDFieldContent back(&info);
  Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
  ASSERT_TRUE(back.IsInFile());
  EXPECT_NE(std::string(back.AsString()), std::string(value.AsString()));  // a file of its own
  EXPECT_EQ(back.GetLength(), 3000u);
  // While the value is in a file AsString gives the path. Only after LoadToMem does it give the
  // content, so the comparison has to come after this call.
  ASSERT_EQ(back.LoadToMem(), 1);
  EXPECT_EQ(std::string(back.AsString(), back.GetLength()), content);
}

TEST_F(RecordArchiveTest, TemporaryFileBodiesThatTheWriterCouldNotReadAreRefused) {
  CRDFieldInfo info;
  Describe(info, 'M');
  std::ofstream(Path("doc"), std::ios::binary) << std::string(3000, 'z');
  // Both values load the same document but hold separate temporary files, so removing one and
  // shortening the other do not disturb each other.
  CRDFieldContent gone(&info), shorter(&info);
  ASSERT_EQ(gone.LoadFromFile(Path("doc").c_str(), 0), 1);
  ASSERT_EQ(shorter.LoadFromFile(Path("doc").c_str(), 0), 1);
  std::filesystem::remove(gone.AsString());
  std::filesystem::resize_file(shorter.AsString(), 1500);
  std::vector<BYTE> failed = Store([&](CArchive& ar) { gone.Serialize(ar); });
  // The 22 leading bytes are already out when the file turns out to be missing. The writer cannot
  // take them back, so it adds a chunk head of marker and length, with marker 255 to tell the
  // reader.
  ASSERT_EQ(failed.size(), 22u + 5u);
  EXPECT_EQ(failed[22], 255);
  std::vector<BYTE> cut = Store([&](CArchive& ar) { shorter.Serialize(ar); });
  // 1024 and 476 bytes, then the end of the file gives an empty last chunk.
  ASSERT_EQ(cut.size(), 22u + 5 + 1024 + 5 + 476 + 5);
  EXPECT_EQ(std::vector<BYTE>(cut.end() - 5, cut.end()), Cat({Bytes({1}), LE32(0)}));
  // The shortened file still exists and would be counted by ExpectRefused, so it goes first. The
  // file of the other value was removed above.
  std::filesystem::remove(shorter.AsString());
  // The same value takes both refused loads, so a failed load must also leave it fit to be read
  // into again.
  CRDFieldContent back(&info);
  ExpectRefused(failed, [&](CArchive& ar) { back.Serialize(ar); }, "the writer could not open its file");
  ExpectRefused(cut, [&](CArchive& ar) { back.Serialize(ar); }, "a body shorter than announced");
}

TEST_F(RecordArchiveTest, HolderAndRecordForms) {
  CRDField field;
  // After the kind, the arguments are stored width, decimals, environment, width, flags, number
  // and name. RDFIELD_NOWIDTH appears in the stream as -1.
  Describe(field.Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 10, FIELD_FLAG_MULTIVALUE, 4, "Kw");
  // The length of -1 has the text measured by its terminator. The line feed parts it into two
  // values, which are numbered 1 and 2.
  field.ModifyByStr("x\ny", static_cast<DWORD>(-1), 0);
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { field.Serialize(ar); });
  EXPECT_EQ(bytes, Cat({InfoForm('C', "Kw", FIELD_FLAG_MULTIVALUE, 4, -1, 10, 0), LE32(2),
                        ValueForm(1, RDVALUE_MODIFY, "x"), ValueForm(2, RDVALUE_MODIFY, "y")}));
  CRDField back;
  Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
  EXPECT_EQ(back.GetValueCount(), 2);
  EXPECT_STREQ(back.GetValueAt(1)->AsString(), "y");
  // Values must point to the description inside their own holder. A pointer to a description used
  // only while reading would dangle later.
  EXPECT_EQ(back.GetValueAt(1)->GetInfo(), &back.Info());
  EXPECT_EQ(back.Info().m_strName, "Kw");

  // A record written without the all-holders flag carries its modified
  // holders only, and reads back as a layout of those.
  CRecBase record;
  // The array is handed to the record by Init and is not deleted here, so it has to come from
  // new[] and must not be a local array.
  CRDField* holders = new CRDField[5];
  for (int i = 0; i < 5; i++)
    Describe(holders[i].Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 10, 0, static_cast<WORD>(i + 1),
             std::string(1, static_cast<char>('A' + i)).c_str());
  record.Init(nullptr, holders, 5, 0);
  record.ModifyFieldStringByOrder(2, const_cast<char*>("two"), 3);
  record.ModifyFieldStringByOrder(5, const_cast<char*>("five"), 4);
  record.SetNo(77);
  std::vector<BYTE> partial = Store([&](CArchive& ar) { record.Serialize(ar, 0); });
  // The record head is 14 bytes: the count of holders that follow, the record number and two more
  // LE32. After each description comes the count of its values.
  EXPECT_EQ(partial, Cat({LE16(2), LE32(77), LE32(1), LE32(0), InfoForm('C', "B", 0, 2, -1, 10, 0), LE32(1),
                          ValueForm(1, RDVALUE_MODIFY, "two"), InfoForm('C', "E", 0, 5, -1, 10, 0), LE32(1),
                          ValueForm(1, RDVALUE_MODIFY, "five")}));
  CRecBase read;
  // The address is only a mark to compare with and points to no object. Reading must keep the
  // pointer and must not follow it.
  CBase* fake = reinterpret_cast<CBase*>(0x3000);
  read.m_pBase = fake;
  Load(partial, [&](CArchive& ar) { read.Serialize(ar, 0); });
  EXPECT_EQ(read.GetFieldCount(), 2);
  EXPECT_EQ(read.GetNo(), 77u);
  EXPECT_EQ(read.m_pBase, fake);
  // The field is named "E", so this also shows that the lookup by name ignores case.
  EXPECT_STREQ(read.FieldValueByName("e")->GetFirstValue()->AsString(), "five");
  // A description takes 26 bytes here. The full form also carries the three untouched holders,
  // each with one empty value: 14 + 3 * (26 + 4 + 22) + (26 + 4 + 25) + (26 + 4 + 26) = 281.
  const size_t infoSize = InfoForm('C', "A", 0, 1, -1, 10, 0).size();
  EXPECT_EQ(Store([&](CArchive& ar) { record.SerializeFull(nullptr, ar); }).size(),
            14 + 3 * (infoSize + 4 + 22) + (infoSize + 4 + 25) + (infoSize + 4 + 26));
}

TEST_F(RecordArchiveTest, BatchesAndConversionOnReading) {
  CMoreRecord source(nullptr, 0, nullptr);
  ASSERT_EQ(source.Malloc(2), 1);
  // Malloc only provides the records. The count in use is set separately, and without it the batch
  // would not count the two records as filled.
  source.SetTrueCount(2);
  for (int j = 0; j < 2; j++) {
    CRDField* holders = new CRDField[2];
    Describe(holders[0].Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 10, 0, 1, "Name");
    Describe(holders[1].Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 10, 0, 2, "Year");
    source[j].Init(nullptr, holders, 2, 0);
    source[j].ModifyFieldStringByOrder(1, const_cast<char*>(j == 0 ? "Li" : "Wang"), static_cast<DWORD>(-1));
    source[j].ModifyFieldStringByOrder(2, const_cast<char*>(j == 0 ? "1999" : "2001"), 4);
    source[j].SetNo(100 + static_cast<DWORD>(j));
  }
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { source.Serialize(ar); });
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), LE32(2));

  CMoreRecord plain(nullptr, 0, nullptr);
  Load(bytes, [&](CArchive& ar) { plain.Serialize(ar); });
  ASSERT_EQ(plain.Count(), 2u);
  EXPECT_STREQ(plain[1].FieldValueByOrder(1)->GetFirstValue()->AsString(), "Wang");
  Load(LE32(0), [&](CArchive& ar) { plain.Serialize(ar); });  // an empty batch form changes nothing
  EXPECT_EQ(plain.Count(), 2u);

  // Converted into the layout the batch's records have, by the list.
  CRecConvertList list;
  list.AddPair("year", "Born");
  // The second argument turns conversion on. The target layout differs from the source in field
  // order, numbers and kind, so a plain copy by position would not pass.
  CMoreRecord converted(nullptr, 1, &list);
  ASSERT_EQ(converted.Malloc(2), 1);
  for (int j = 0; j < 2; j++) {
    CRDField* holders = new CRDField[2];
    Describe(holders[0].Info(), 'I', RDFIELD_NOWIDTH, 0, nullptr, 4, 0, 7, "Born");
    Describe(holders[1].Info(), 'C', RDFIELD_NOWIDTH, 0, nullptr, 10, 0, 8, "Name");
    converted[j].Init(nullptr, holders, 2, 0);
    // Old content in a field that gets no source value, to show that reading does not leave it
    // standing.
    converted[j].ModifyFieldStringByOrder(2, const_cast<char*>("stale"), 5);
  }
  Load(bytes, [&](CArchive& ar) { converted.Serialize(ar); });
  // SetTrueCount was not called for this batch, so the count of 2 comes from the stream.
  ASSERT_EQ(converted.Count(), 2u);
  EXPECT_EQ(converted[0].FieldValueByOrder(1)->GetFirstValue()->AsInt(), 1999);
  EXPECT_EQ(converted[1].FieldValueByOrder(1)->GetFirstValue()->AsInt(), 2001);
  // The source has a field "Name" too, but the list has no pair for it. An equal name alone moves
  // nothing, and "stale" has been cleared.
  EXPECT_EQ(converted[1].FieldValueByOrder(2)->GetFirstValue()->AsString(), nullptr);
  EXPECT_EQ(converted[1].GetNo(), 101u);
}

TEST_F(RecordArchiveTest, TruncatedStreamsAreRefusedAtEveryLength) {
  CRDFieldInfo memo;
  Describe(memo, 'M');
  std::ofstream(Path("doc"), std::ios::binary) << std::string(2100, 'k');
  CMoreRecord batch(nullptr, 0, nullptr);
  ASSERT_EQ(batch.Malloc(1), 1);
  batch.SetTrueCount(1);
  CRDField* holders = new CRDField[2];
  // This field brings an environment, the multi-value flag and a title, and the next one a body in
  // chunks, so the cuts below fall inside each of these forms.
  Describe(holders[0].Info(), 'C', RDFIELD_NOWIDTH, 0, "SPLITCHAR=;", 10, FIELD_FLAG_MULTIVALUE, 1, "A");
  Describe(holders[1].Info(), 'M', RDFIELD_NOWIDTH, 0, nullptr, 10, 0, 2, "B");
  batch[0].Init(nullptr, holders, 2, 0);
  batch[0].ModifyFieldStringByOrder(1, const_cast<char*>("p;q"), static_cast<DWORD>(-1));
  batch[0].FieldValueByOrder(1)->GetFirstValue()->SetTitle(const_cast<char*>("ttl"), 3, 1);
  ASSERT_EQ(batch[0].FieldValueByOrder(2)->GetFirstValue()->LoadFromFile(Path("doc").c_str(), 0), 1);
  std::vector<BYTE> bytes = Store([&](CArchive& ar) { batch.Serialize(ar); });
  // Frees the temporary file of the source batch. The loop needs a start at zero files, since
  // ExpectRefused counts them after each cut.
  batch.Free();
  ASSERT_EQ(CountFiles("RDE"), 0);
  // Begins with no bytes at all, where even the record count is missing, and ends one byte short
  // of the whole stream.
  for (size_t length = 0; length < bytes.size(); length++) {
    CMoreRecord target(nullptr, 0, nullptr);
    ExpectRefused(std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(length)),
                  [&](CArchive& ar) { target.Serialize(ar); }, ("cut at " + std::to_string(length)).c_str());
    // A refused batch must give back its records as well, including those that were complete
    // before the cut.
    EXPECT_EQ(target.GetMallocCount(), 0u);
    // The stream has more than 2100 bytes, so a general fault would otherwise be reported
    // thousands of times.
    if (HasFailure()) break;
  }
  // The uncut stream must load, which shows that the refusals above came from the cuts and not
  // from the stream itself.
  CMoreRecord whole(nullptr, 0, nullptr);
  Load(bytes, [&](CArchive& ar) { whole.Serialize(ar); });
  EXPECT_EQ(whole[0].FieldValueByOrder(2)->GetFirstValue()->GetLength(), 2100u);
}

TEST_F(RecordArchiveTest, HostileLengthsAndCountsAreRefused) {
  // These prefixes are valid up to the field under test, so a refusal can be put down to that
  // field.
  const std::vector<BYTE> head = Cat({LE32(1), LE16(0)});
  const std::vector<BYTE> noExtern = Cat({head, LE32(0), LE32(0)});
  auto memoryBody = [](DWORD length) { return Cat({LE32(length), LE32(0)}); };
  // A file time other than zero is what makes the body a chunked one. The number itself does not
  // matter.
  auto fileBody = [](DWORD length) { return Cat({LE32(length), LE32(12345)}); };
  // Up to 2000 bytes the data is as long as announced. The chunk of 1025 is thus complete, and it
  // is the limit that refuses it, not the end of the stream.
  auto chunk = [](int marker, DWORD n) {
    return Cat({Bytes({marker}), LE32(n), std::vector<BYTE>(std::min<DWORD>(n, 2000), 'x')});
  };
  // The sums in the chunk cases are 1024 + 1000 = 2024 against 1500 announced, and 1024 + 10 =
  // 1034 against 1500. Both the surplus and the shortfall must be refused.
  struct Case {
    const char* what;
    std::vector<BYTE> value;
  } values[] = {
      {"negative code length", Cat({head, LE32(0), LE32(0xFFFFFFFF)})},
      {"huge code length", Cat({head, LE32(0), LE32(0x7FFFFFFF)})},
      {"external flag neither 0 nor 1", Cat({head, LE32(2), LE32(0), memoryBody(0)})},
      {"huge external text", Cat({head, LE32(1), LE32(0), LE32(0xFFFFFFF0)})},
      {"external text past the stream", Cat({head, LE32(1), LE32(0), LE32(100), Raw("abc")})},
      {"huge content", Cat({noExtern, memoryBody(0xFFFFFFFF)})},
      {"content past the stream", Cat({noExtern, memoryBody(5000), Raw("abc")})},
      {"chunk above 1024", Cat({noExtern, fileBody(3000), chunk(0, 1025)})},
      {"unknown marker", Cat({noExtern, fileBody(3000), chunk(7, 10)})},
      {"writer failed", Cat({noExtern, fileBody(3000), chunk(0, 1000), chunk(255, 0)})},
      {"more than announced", Cat({noExtern, fileBody(1500), chunk(0, 1024), chunk(1, 1000)})},
      {"less than announced", Cat({noExtern, fileBody(1500), chunk(0, 1024), chunk(1, 10)})},
      {"endless chunks", Cat({noExtern, fileBody(100), chunk(0, 0), chunk(0, 0), chunk(0, 0)})},
  };
  for (const Case& c : values) {
    CRDFieldInfo info;
    Describe(info, 'M');
    CRDFieldContent value(&info);
    ExpectRefused(c.value, [&](CArchive& ar) { value.Serialize(ar); }, c.what);
  }
  const std::vector<BYTE> info = InfoForm('C', "A", 0, 1, -1, 10, 0);
  const std::vector<BYTE> empty = Cat({noExtern, memoryBody(0)});
  // A holder has at least one value, so a count of zero is refused like the others. The huge count
  // is followed by two good values, so reading fails only after some values could already have
  // been built.
  struct Holder {
    const char* what;
    std::vector<BYTE> form;
  } holders[] = {
      {"no value", Cat({info, LE32(0)})},
      {"negative count", Cat({info, LE32(0x80000000)})},
      {"huge count", Cat({info, LE32(0x7FFFFFFF), empty, empty})},
      {"environment with a negative length",
       Cat({Bytes({'C', 1, 'A'}), LE32(0), LE16(1), LE32(0), LE32(0), Bytes({0}), LE32(0), LE32(0xFFFFFFFF)})},
  };
  for (const Holder& h : holders) {
    CRDField field;
    ExpectRefused(h.form, [&](CArchive& ar) { field.Serialize(ar); }, h.what);
  }
  CMoreRecord batch(nullptr, 0, nullptr);
  ExpectRefused(LE32(0xFFFFFFFF), [&](CArchive& ar) { batch.Serialize(ar); }, "huge batch");
  CRecBase record;
  // The 14 bytes of the record head are complete, but none of the 65535 holders follows. The
  // record must end up without holders, not with some half read.
  ExpectRefused(Cat({LE16(0xFFFF), LE32(1), LE32(1), LE32(0)}), [&](CArchive& ar) { record.Serialize(ar, 0); },
                "holders past the stream");
  EXPECT_EQ(record.GetFieldCount(), 0);
}

}  // namespace
