// Value holders: splitting and joining multi-values, adding and removing
// values, numbering, conversion between fields, and refusals that keep the
// old values.
#include "dbcore/record/rdfield.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recordtest.h"
#include "dbcore/util/memory.h"

using recordtest::Describe;
using recordtest::HolderState;

namespace {

// What a test expects of one value. Equality compares text, number and separator together, so a
// wrong number fails a test even when the texts agree.
struct Seen {
  std::string text;
  DWORD no;
  std::string separator;
  bool operator==(const Seen& other) const = default;
};

// Reads the holder by walking the chain from the embedded first value through Next. It also checks
// the value count against the chain's length, so every test that calls it checks that invariant
// too.
std::vector<Seen> Values(CRDField& field) {
  std::vector<Seen> out;
  // An empty value may give no text pointer and is then noted as "". Other texts are taken by
  // their length, not up to a terminator.
  for (CRDFieldContent* v = field.GetFirstValue(); v != nullptr; v = v->Next())
    out.push_back({v->AsString() ? std::string(v->AsString(), v->GetLength()) : "", v->GetNo(), v->GetSeparator()});
  EXPECT_EQ(field.GetValueCount(), static_cast<LONG>(out.size()));
  return out;
}

// With the default stored width the pieces are never cut or refused for their width. A test that
// wants a refusal passes a bound.
void MultiValued(CRDField& field, char kind, const char* env, LONG stored = RDFIELD_NOWIDTH) {
  Describe(field.Info(), kind, stored, 0, env, 20, FIELD_FLAG_MULTIVALUE);
}

// Each case sets one text and checks the pieces, then the joined text. In "a;b;;c" the empty piece
// between the two semicolons is dropped and uses up no number, so "c" gets 3.
TEST(RDFieldTest, SplitsAtTheSplitCharactersAndJoinsBack) {
  struct Case {
    const char* what;
    const char* env;
    const char* text;
    // The separator is the character that ended the piece, and "" for a piece that ended with the
    // text. The joined text leaves out the last value's separator, which is why ";a;" comes back
    // as "a".
    std::vector<Seen> values;
    const char* joined;
  } cases[] = {
      {"semicolon", "SPLITCHAR=;", "a;b;;c", {{"a", 1, ";"}, {"b", 2, ";"}, {"c", 3, ""}}, "a;b;c"},
      {"two split characters", "SPLITCHAR=,;", "a,b;c", {{"a", 1, ","}, {"b", 2, ";"}, {"c", 3, ""}}, "a,b;c"},
      {"leading and trailing", "SPLITCHAR=;", ";a;", {{"a", 1, ";"}}, "a"},
      {"only split characters", "SPLITCHAR=;", ";;;", {{"", 1, ""}}, ""},
      {"line feeds by default", nullptr, "x\ny\n", {{"x", 1, "\n"}, {"y", 2, "\n"}}, "x\ny"},
      {"a two-byte split character", "SPLITCHAR=、", "甲、乙", {{"甲", 1, "、"}, {"乙", 2, ""}}, "甲、乙"},
      // The trail byte of 、 (A1 A2) alone is no split character.
      {"no split inside a character", "SPLITCHAR=\xA2", "\xA1\xA2x", {{"\xA1\xA2x", 1, ""}}, "\xA1\xA2x"},
      {"a lone lead byte at the end", "SPLITCHAR=\xB0", "a\xB0", {{"a", 1, "\xB0"}}, "a"},
      {"padding of pieces goes", "SPLITCHAR=;", "a ;b\t", {{"a", 1, ";"}, {"b", 2, ""}}, "a;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRDField field;
    MultiValued(field, 'C', c.env);
    // The length -1 stands for the whole zero-terminated text.
    ASSERT_EQ(field.ModifyByStr(c.text, static_cast<DWORD>(-1), 0), 0);
    EXPECT_EQ(Values(field), c.values);
    const char* joined = field.GetMultiValueBuf();
    // A null result counts as the empty text, which the case with only split characters may give.
    EXPECT_EQ(std::string(joined ? joined : ""), c.joined);
  }
}

TEST(RDFieldTest, JoinedTextIsBuiltAgainAfterAChange) {
  CRDField field;
  MultiValued(field, 'C', "SPLITCHAR=;");
  field.ModifyByStr("a;b", static_cast<DWORD>(-1), 0);
  EXPECT_STREQ(field.GetMultiValueBuf(), "a;b");
  // Changing a value directly bypasses the holder. The holder finds out only through the value's
  // modified mark, which makes the next call join again instead of returning the kept "a;b".
  field.GetValueAt(1)->SetData("zz", 2);
  EXPECT_STREQ(field.GetMultiValueBuf(), "a;zz");
  CRDField single;
  Describe(single.Info(), 'C');
  single.ModifyByStr("a;b", static_cast<DWORD>(-1), 0);
  // This compares addresses, not texts: a single-valued holder hands out the first value's own
  // buffer and does not split "a;b".
  EXPECT_EQ(single.GetMultiValueBuf(), single.GetFirstValue()->AsString());
}

TEST(RDFieldTest, JoinsTimesAndNumbersByTheirOwnForms) {
  CRDField dates;
  MultiValued(dates, 'D', "SPLITCHAR=,|TIMEFORM=YYYY-MM-DD");
  ASSERT_EQ(dates.ModifyByStr("2024-01-02,2023-12-31", static_cast<DWORD>(-1), 0), 0);
  char* text = nullptr;
  DWORD length = 0;
  // The separator 0 names none, so each value's own separator, here the comma, goes between the
  // dates.
  ASSERT_EQ(dates.GetMultiValueBuf(text, length, 0, 0, nullptr), 1);
  EXPECT_EQ(std::string(text, length), "2024-01-02,2023-12-31");
  // The joined block belongs to the caller and must be freed before the next call puts a new
  // pointer in the same variable.
  Mem_Free(text);
  ASSERT_EQ(dates.GetMultiValueBuf(text, length, 0, 1, nullptr), 1);  // storage forms
  EXPECT_EQ(std::string(text, length), "20240102,20231231");
  Mem_Free(text);

  CRDField numbers;
  MultiValued(numbers, 'B', "SPLITCHAR=;");
  // The decimals are set before the text, so both values are written with one decimal: 1.25 as
  // "1.2" and 7 as "7.0".
  numbers.Info().m_cDecimal = 1;
  ASSERT_EQ(numbers.ModifyByStr("1.25;7", static_cast<DWORD>(-1), 0), 0);
  ASSERT_EQ(numbers.GetMultiValueBuf(text, length, 0, 0, nullptr), 1);
  EXPECT_EQ(std::string(text, length), "1.2;7.0");
  Mem_Free(text);

  CRDField binary;
  MultiValued(binary, 'R', nullptr);
  // The pointer and the 77 are only marks that show whether the call wrote to its outputs. The
  // return value 1 alone does not tell a caller that there is a block to free.
  char* untouched = reinterpret_cast<char*>(0x1);
  DWORD sameLength = 77;
  EXPECT_EQ(binary.GetMultiValueBuf(untouched, sameLength, 0, 0, nullptr), 1);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(sameLength, 77u);
}

TEST(RDFieldTest, AddRemoveAndNumbers) {
  CRDField field;
  MultiValued(field, 'C', "SPLITCHAR=;");
  field.ModifyByStr("a;b;c", static_cast<DWORD>(-1), 0);
  // Position 0 with data in the first value: the new content comes first.
  CRDFieldContent* added = new CRDFieldContent;
  added->SetData("new", 3);
  // The first value is embedded and cannot be relinked, so the contents trade places. Afterwards
  // `added` names the embedded value and must not be deleted here.
  field.AddValue(added, 0);
  EXPECT_EQ(added, field.GetFirstValue());
  // The new value gets 4, the smallest number not in use, although it stands first. Numbers follow
  // the order of adding, not the position.
  EXPECT_EQ(Values(field), (std::vector<Seen>{{"new", 4, ""}, {"a", 1, ";"}, {"b", 2, ";"}, {"c", 3, ""}}));
  // Behind the second value; past the end; by number.
  EXPECT_NE(field.AddValue("x", 1, 2, 0, nullptr), nullptr);
  EXPECT_NE(field.AddValue("y", 1, 99, 0, nullptr), nullptr);
  EXPECT_EQ(field.AddValue("", 0, 1, 0, nullptr), nullptr);  // an empty value is not added
  // The order is now new, a, x, b, c, y: position 2 put "x" behind the second value, and 99 put
  // "y" at the end.
  EXPECT_EQ(Values(field)[2].text, "x");
  EXPECT_EQ(Values(field).back().text, "y");
  // "x" was added after numbers 1 to 4 were taken, so it bears 5, and "y" bears 6.
  EXPECT_EQ(field.GetValueByNo(5)->AsString(), std::string("x"));
  EXPECT_EQ(field.GetValueByNo(42), nullptr);
  // Six values fill positions 0 to 5, so 6 is the first position past the end.
  EXPECT_EQ(field.GetValueAt(6), nullptr);

  // Removing the first value moves the second's content, number included.
  CRDField three;
  MultiValued(three, 'C', "SPLITCHAR=;");
  three.ModifyByStr("p;q;r", static_cast<DWORD>(-1), 0);
  // The returned object is the second link of the chain, whose content has moved into the embedded
  // value. It is no longer part of the holder, so the caller deletes it.
  delete three.RemoveAt(0);
  EXPECT_EQ(Values(three), (std::vector<Seen>{{"q", 2, ";"}, {"r", 3, ""}}));
  // The removed "p" bore number 1, which is free again while "q" and "r" keep 2 and 3.
  EXPECT_EQ(three.MallocNewNo(), 1u);
  EXPECT_EQ(three.RemoveAt(5), nullptr);
  three.DeleteAt(1);
  // With one value left there is no link to hand out, so the result is null and the count stays 1.
  EXPECT_EQ(three.RemoveAt(0), nullptr);  // the only value: emptied
  EXPECT_TRUE(three.GetFirstValue()->IsNull());
  EXPECT_EQ(three.GetValueCount(), 1);

  // Numbers 1, 2 and 4 leave 3 free.
  CRDField gaps;
  MultiValued(gaps, 'C', "SPLITCHAR=;");
  gaps.ModifyByStr("a;b;c;d", static_cast<DWORD>(-1), 0);
  // Positions count from 0, so this removes "c", which bears number 3.
  gaps.DeleteAt(2);
  EXPECT_EQ(gaps.MallocNewNo(), 3u);
}

TEST(RDFieldTest, ARefusedPieceKeepsTheOldValues) {
  CRDField field;
  MultiValued(field, 'I', "SPLITCHAR=;", 3);
  ASSERT_EQ(field.ModifyByStr("1;22", static_cast<DWORD>(-1), 0), 0);
  // The second piece is too wide for the stored width 3. The first piece, "5", would fit but must
  // not appear either: the call changes all values or none.
  EXPECT_EQ(field.ModifyByStr("5;123456;7", static_cast<DWORD>(-1), 0), DBERROR_FIELDWIDTH);
  EXPECT_EQ(Values(field), (std::vector<Seen>{{"1", 1, ";"}, {"22", 2, ""}}));
  CRDField single;
  Describe(single.Info(), 'I', 2);
  single.ModifyByStr("42", static_cast<DWORD>(-1), 0);
  // "42" fits the stored width 2, while "100" needs three places.
  EXPECT_EQ(single.ModifyByStr("100", static_cast<DWORD>(-1), 0), DBERROR_FIELDWIDTH);
  EXPECT_STREQ(single.GetFirstValue()->AsString(), "42");
  EXPECT_EQ(single.ModifyByStr(nullptr, 0, 0), 0);  // no text: empty and modified
  EXPECT_TRUE(single.GetFirstValue()->IsNull());
  EXPECT_TRUE(single.IsModify());
}

TEST(RDFieldTest, ASingleValuedHolderTakesATextWhole) {
  // Values behind the first, its title and its number go when a text is
  // taken and stay when it is refused.
  CRDField field;
  Describe(field.Info(), 'I', 3);
  ASSERT_EQ(field.ModifyByStr("12", static_cast<DWORD>(-1), 0), 0);
  // A holder without the multi-value flag can still be given a chain through AddValue. That chain
  // must go when a text is taken.
  ASSERT_NE(field.AddValue("34", -1, -1, 0, nullptr), nullptr);
  field.GetFirstValue()->SetTitle(const_cast<char*>("t"), 1, 1);
  // The number 7 differs from the 1 a fresh value gets, so the checks below can tell a kept number
  // from a new one.
  field.GetFirstValue()->SetNo(7);
  // Clearing the mark lets the check after the refusal show that a refused text does not set it.
  field.GetFirstValue()->SetModify(0);
  EXPECT_EQ(field.ModifyByStr("1234", static_cast<DWORD>(-1), 0), DBERROR_FIELDWIDTH);
  EXPECT_EQ(Values(field), (std::vector<Seen>{{"12", 7, ""}, {"34", 2, ""}}));
  EXPECT_EQ(field.GetFirstValue()->GetTitleLen(), 1u);
  EXPECT_FALSE(field.GetFirstValue()->IsModify());
  EXPECT_EQ(field.ModifyByStr("5", static_cast<DWORD>(-1), 0), 0);
  // Success resets more than the text: the second value is gone and the number is 1 again.
  EXPECT_EQ(Values(field), (std::vector<Seen>{{"5", 1, ""}}));
  EXPECT_EQ(field.GetFirstValue()->GetTitleLen(), 0u);
  EXPECT_EQ(field.GetFirstValue()->AsInt(), 5);
  EXPECT_TRUE(field.GetFirstValue()->IsModify());

  // A text taken from the holder's own value, inline or on the heap.
  for (const size_t size : {size_t(20), size_t(300)}) {
    CRDField text;
    Describe(text.Info(), 'C');
    const std::string body = std::string(size, 'x') + "tail";
    // The length covers the two blanks at the end, which are dropped from the stored value.
    ASSERT_EQ(text.ModifyByStr((body + "  ").c_str(), DWORD(body.size() + 2), 0), 0);  // padding goes
    CRDFieldContent* value = text.GetFirstValue();
    // The source lies inside the buffer that is being replaced, so the holder must not free or
    // overwrite it before reading it. Starting at the second character also makes source and
    // target overlap at different offsets.
    ASSERT_EQ(text.ModifyByStr(value->AsString() + 1, value->GetLength() - 1, 0), 0);
    EXPECT_EQ(std::string(value->AsString(), value->GetLength()), body.substr(1)) << size;
    // Here the source is exactly the value's own text with its length left to be measured, and
    // nothing may change.
    ASSERT_EQ(text.ModifyByStr(value->AsString(), static_cast<DWORD>(-1), 0), 0);
    EXPECT_EQ(std::string(value->AsString(), value->GetLength()), body.substr(1)) << size;
  }
}

TEST(RDFieldTest, ConvertBetweenFields) {
  CRDField multi;
  MultiValued(multi, 'C', "SPLITCHAR=;");
  multi.ModifyByStr("3;4", static_cast<DWORD>(-1), 0);
  CRDField numbers;
  // This holder splits at line feeds, so the joined text "3;4" would stay one piece here. Two
  // values therefore show that the conversion goes value by value.
  MultiValued(numbers, 'I', nullptr);
  numbers.Convert(&multi);  // multi to multi: each value by the target kind
  ASSERT_EQ(numbers.GetValueCount(), 2);
  EXPECT_EQ(numbers.GetValueAt(1)->AsInt(), 4);
  CRDField text;
  Describe(text.Info(), 'C');
  text.Convert(&multi);  // multi to a single text: the joined text
  EXPECT_STREQ(text.GetFirstValue()->AsString(), "3;4");
  CRDField number;
  Describe(number.Info(), 'I');
  number.Convert(&multi);  // otherwise the first value
  EXPECT_EQ(number.GetFirstValue()->AsInt(), 3);
  EXPECT_EQ(number.GetValueCount(), 1);
}

TEST(RDFieldTest, CopiesExchangesAndLoans) {
  CRDField field;
  MultiValued(field, 'C', "SPLITCHAR=;");
  field.ModifyByStr("a;b", static_cast<DWORD>(-1), 0);
  CRDField copy(field);
  EXPECT_EQ(Values(copy), Values(field));
  // The copy owns its own links. With shared ones, both destructors would free the same values.
  EXPECT_NE(copy.GetValueAt(1), field.GetValueAt(1));
  // A value that still pointed to the source's description would be left dangling once the source
  // is gone.
  EXPECT_EQ(copy.GetValueAt(1)->GetInfo(), &copy.Info());

  CRDField other;
  Describe(other.Info(), 'I');
  other.ModifyByStr("9", static_cast<DWORD>(-1), 0);
  other.Exchange(copy);
  EXPECT_EQ(other.Info().m_cType, 'C');
  EXPECT_EQ(other.GetValueCount(), 2);
  // The embedded values stay in their holders while their contents are swapped, so every link has
  // to be pointed to its new holder's description.
  EXPECT_EQ(other.GetValueAt(1)->GetInfo(), &other.Info());
  EXPECT_EQ(copy.GetFirstValue()->GetInfo(), &copy.Info());
  EXPECT_EQ(copy.GetFirstValue()->AsInt(), 9);

  CRDField borrower;
  borrower.Attach(field);
  EXPECT_EQ(borrower.GetFirstValue()->AsString(), field.GetFirstValue()->AsString());
  EXPECT_EQ(borrower.GetValueCount(), 2);
  // The borrower must forget the lent buffers before its destructor runs, or they would be freed
  // there and again by `field`.
  borrower.Detach();  // nothing freed twice
  EXPECT_EQ(Values(field).size(), 2u);
}

// A record read into holders that still hold the last record takes a
// stored text the short way only where that ends exactly as emptying the
// holder and setting the text does; any other text leaves the holder
// untouched (the reader then takes the long way). Random kinds, widths,
// forms, old states and texts near the stored shapes.
TEST(RDFieldTest, StoredTextsTakenAsTheyAreMatchEmptyingAndSetting) {
  // Each run draws a new seed. It is printed and added to failure messages, so a failing run can
  // be repeated by setting it here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("StoredTextsTakenAsTheyAreMatchEmptyingAndSetting seed %u\n", seed);
  std::mt19937 random(seed);
  struct Kind {
    char kind;
    LONG stored;
    BYTE decimals;
    const char* env;
    DWORD flags;
  } kinds[] = {{'C', RDFIELD_NOWIDTH, 0, nullptr, 0}, {'C', 8, 0, nullptr, 0},
               {'C', RDFIELD_NOWIDTH, 0, "SPLITCHAR=;", FIELD_FLAG_MULTIVALUE},
               {'A', RDFIELD_NOWIDTH, 0, nullptr, 0},   {'I', RDFIELD_NOWIDTH, 0, nullptr, 0},
               {'I', 4, 0, nullptr, 0},                 {6, 10, 0, nullptr, 0},
               {'N', 12, 2, nullptr, 0},                {'N', 5, 2, nullptr, 0},
               {'F', RDFIELD_NOWIDTH, 0, nullptr, 0},   {'B', 20, 7, nullptr, 0},
               {'D', 8, 0, nullptr, 0},                 {'D', RDFIELD_NOWIDTH, 0, "TIMEFORM=YYYY-MM-DD", 0},
               {'T', 14, 0, nullptr, 0},                {'S', 6, 0, nullptr, 0},
               {'D', RDFIELD_NOWIDTH, 0, "TIMEFORM=MMDD", 0}, {'L', 1, 0, nullptr, 0},
               {'L', 0, 0, nullptr, 0},                 {13, 20, 0, nullptr, 0},
               {'Y', 20, 2, nullptr, 0}};
  auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char('0' + random() % 10);
    return out;
  };
  // Makes a text that may or may not suit the kind. Two in five are free texts; numbers, times and
  // single letters make up one in five each, whatever the kind.
  auto makeText = [&](const Kind& k) -> std::string {
    switch (random() % 5) {
      case 0: {  // a number
        std::string text = random() % 5 == 0 ? "-" : "";
        // Up to 11 digits go beyond 32 bits and beyond the narrow stored widths.
        text += digits(1 + int(random() % 11));
        if (random() % 2) text += "." + digits(int(random() % 4));
        if (random() % 8 == 0) text += random() % 2 ? " " : "e1";
        return text;
      }
      case 1: {  // a time in the kind's form, sometimes disturbed
        CRDFieldInfo info;
        Describe(info, k.kind, k.stored, k.decimals, k.env);
        // Kinds without a time form get date-like digits too.
        const char* form = info.TimeForm() ? info.TimeForm() : "YYYYMMDD";
        // The parts run just past their valid ranges, such as month 0 to 13 and day 0 to 32, so
        // impossible times occur as well.
        CLiTime when(int(random() % 4 == 0 ? random() % 1200 : 1000 + random() % 9000), int(random() % 14),
                     int(random() % 33), int(random() % 25), int(random() % 61), int(random() % 61));
        char made[64];
        when.Format(form, made);
        std::string text = made;
        // One time in three a single character is replaced, which gives texts that only nearly fit
        // the form.
        if (random() % 3 == 0 && !text.empty()) text[random() % text.size()] = "0123456789-x "[random() % 13];
        return text;
      }
      case 2: return std::string(1, "TFYNtx1"[random() % 7]);
      default: {  // a text, sometimes with blanks behind, a split character or double-byte characters
        std::string text;
        const int n = 1 + int(random() % 14);
        for (int i = 0; i < n; ++i) {
          switch (random() % 8) {
            case 0: text += "\xD6\xD0"; break;
            case 1: text += ';'; break;
            default: text += char('a' + random() % 26); break;
          }
        }
        if (random() % 4 == 0) text += random() % 2 ? " " : "\t";
        return text;
      }
    }
  };
  for (int round = 0; round < 20000; ++round) {
    const Kind& k = kinds[random() % (sizeof kinds / sizeof kinds[0])];
    const std::string old = makeText(k), text = makeText(k);
    SCOPED_TRACE("kind " + std::to_string(int(k.kind)) + " stored " + std::to_string(k.stored) + " old '" + old +
                 "' text '" + text + "'");
    const int extra = int(random() % 3);
    // All random choices are made before `prepare` runs. It draws none itself, so both holders
    // start in the same state.
    const bool title = random() % 2, keep = random() % 2;
    auto prepare = [&](CRDField& field) {
      Describe(field.Info(), k.kind, k.stored, k.decimals, k.env, 20, k.flags);
      // The old text may be refused. The result is not checked because both holders then stay
      // equally empty.
      field.ModifyByStr(old.c_str(), DWORD(old.size()), 0);
      for (int i = 0; i < extra; ++i) field.AddValue("12", -1, -1, 0, nullptr);
      if (title) field.GetFirstValue()->SetTitle(const_cast<char*>("title"), 5, 1);
      if (keep) field.GetFirstValue()->SetModify(0);
    };
    CRDField taken, expected;
    prepare(taken);
    prepare(expected);
    if (!taken.TakeStored(text.data(), DWORD(text.size()))) {
      // After a refusal, `expected` is still as prepared, so any trace left by the attempt shows
      // up as a difference.
      EXPECT_EQ(HolderState(taken), HolderState(expected));
      continue;
    }
    expected.SetNull();
    // SetNull leaves the first value marked modified. Clearing the mark makes the comparison
    // depend on what setting the text does to it.
    expected.GetFirstValue()->SetModify(0);
    expected.ModifyByStr(text.data(), DWORD(text.size()), 0);
    EXPECT_EQ(HolderState(taken), HolderState(expected));
  }
}

}  // namespace
