// Mail messages: addresses, dates, header safety, writing and reading texts
// and mail files, attachments; Python's email package reads our output and
// writes a multipart/alternative message for us to read.
#include "tools/mail/mailmessage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/mail/testdata/mailpeers.h"

namespace {

// The protected date helpers.
struct CDates : CMailMessage {
  using CMailMessage::GetDateString;
  using CMailMessage::GetDateValue;
  using CMailMessage::GetMonthValue;
  using CMailMessage::GetZoneValue;
};

// Local time of the process for one test; restored afterwards.
class CZone {
 public:
  // The old value is copied before setenv, which may make the pointer from getenv useless. TZ
  // belongs to the whole process, so no other thread may use local time meanwhile.
  explicit CZone(const char* tz) {
    const char* old = getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ is removed again rather than set to an empty text, which would mean something
  // else. Nested zones are undone in reverse order, and tzset makes the C library take up the
  // restored value.
  ~CZone() {
    if (m_had) setenv("TZ", m_old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had;
  std::string m_old;
};

class CTempDir {
 public:
  CTempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qelmailXXXXXX";
    m_path = mkdtemp(name);
  }
  ~CTempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty text, so a
// comparison with real content fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives 768 bytes, each value three times. The rotation sets the starting byte, so swapped body
// and attachment contents would be noticed. CR is followed by 0x0E, never by LF, so each CR stands
// alone.
std::string AllBytes(int rotate) {
  std::string bytes;
  for (int i = 0; i < 256 * 3; ++i) bytes += static_cast<char>((i + rotate) & 0xFF);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Bytes are taken as unsigned, or values above 0x7F would give a negative index into the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The cases include a missing '>', text after '>' that is dropped, blanks inside the brackets that
// are kept, and name bytes beyond ASCII that pass unchanged.
TEST(MailAddress, ParseAndFormat) {
  struct Case {
    std::string text, address, name, format;
  } cases[] = {
      {"Zhang San <zs>", "zs", "Zhang San", "\"Zhang San\" <zs>"},
      {" ab ", "ab", "", "<ab>"},
      {"Li <li", "li", "Li", "\"Li\" <li>"},
      {"\"Wang Wu\" <w@x.cn> trailing", "w@x.cn", "Wang Wu", "\"Wang Wu\" <w@x.cn>"},
      {"< spaced >", " spaced ", "", "< spaced >"},
      {"\t\r\n", "", "", "<>"},
      {"\xD5\xC5\xC8\xFD <zs@x.cn>", "zs@x.cn", "\xD5\xC5\xC8\xFD", "\"\xD5\xC5\xC8\xFD\" <zs@x.cn>"},
  };
  for (const Case& c : cases) {
    CMailAddress a;
    a.Parse(c.text);
    EXPECT_EQ(a.m_address, c.address) << c.text;
    EXPECT_EQ(a.m_name, c.name) << c.text;
    EXPECT_EQ(a.Format(), c.format) << c.text;
  }
}

TEST(MailMessage, NewMessageAndRecipients) {
  CMailMessage m;
  EXPECT_EQ(m.GetDateTime(), 0);
  EXPECT_EQ(m.GetFrom(), "<>");
  EXPECT_EQ(m.CountRecipient(), 0);
  EXPECT_EQ(m.CountAttach(), 0);
  // No text has been read, so the size is the sum of an empty body and no attachments.
  EXPECT_EQ(m.GetSize(), 0);
  m.SetFrom("Zhang San <zs>");
  std::string address, name;
  m.GetFrom(address, name);
  EXPECT_EQ(address, "zs");
  EXPECT_EQ(name, "Zhang San");
  EXPECT_EQ(m.GetFrom(), "\"Zhang San\" <zs>");
  // Four pieces give three recipients: the empty one is skipped, and the blank before "<cd>" does
  // not become a name.
  m.AddMultipleRecipient("ab, <cd>,,ef");
  EXPECT_EQ(m.CountRecipient(), 3);
  EXPECT_EQ(m.GetRecipientList(), "<ab>,<cd>,<ef>");
  // Marker values show that a failed call leaves both outputs alone; empty strings would not tell
  // that from clearing them.
  address = "keep";
  name = "keep";
  EXPECT_FALSE(m.GetRecipient(address, name, 3));
  EXPECT_FALSE(m.GetRecipient(address, name, -1));
  EXPECT_EQ(address + name, "keepkeep");
  EXPECT_TRUE(m.GetRecipient(address, name, 1));
  EXPECT_EQ(address, "cd");
  EXPECT_EQ(m.GetRecipient(2), "<ef>");
  EXPECT_EQ(m.GetRecipient(3), "");
  m.AddCC("c@x", "C");
  m.AddCC("d@x");
  EXPECT_EQ(m.GetCCList(), "\"C\" <c@x>,<d@x>");
  EXPECT_EQ(m.CountCC(), 2);
}

// Texts holding CR, LF or NUL could add header lines: every header setter
// leaves the message as it was.
TEST(MailMessage, HeaderTextsWithLineBreaksAreRefused) {
  // The last text needs its length given, since the literal alone would end at the NUL.
  const std::string bad[] = {"x\r\nBcc: evil@x", "x\nBcc: evil@x", "x\rBcc: evil@x", std::string("x\0y", 3)};
  for (const std::string& text : bad) {
    CMailMessage m;
    // Good values go in first, so a setter that cleared its field instead of refusing the text
    // would be caught.
    m.SetFrom("f@x", "F");
    m.SetReplyTo("r@x", "R");
    m.SetSubject("s");
    m.SetOrganization("o");
    m.SetMailer("mailer");
    m.SetFrom(text);
    m.SetFrom(text, "n");
    m.SetFrom("a", text);
    m.SetReplyTo(text);
    m.SetReplyTo(text, "n");
    m.AddRecipient(text);
    m.AddRecipient(text, "n");
    // The list starts with a good address, yet the count below must stay 0: the list is refused as
    // a whole.
    m.AddMultipleRecipient("ok@x," + text);
    m.AddCC(text);
    m.AddCC("a", text);
    m.AddMultipleCC(text);
    m.SetSubject(text);
    m.SetOrganization(text);
    m.SetMailer(text);
    EXPECT_FALSE(m.AddAttach(text + ".txt", "data"));
    EXPECT_EQ(m.GetFrom(), "\"F\" <f@x>");
    EXPECT_EQ(m.GetReplyTo(), "\"R\" <r@x>");
    // Counts cannot be negative, so a sum of 0 proves each of the three is 0.
    EXPECT_EQ(m.CountRecipient() + m.CountCC() + m.CountAttach(), 0);
    EXPECT_EQ(m.GetSubject() + m.GetOrganization() + m.GetMailer(), "somailer");
    std::string text2 = m.MergeMailContent();
    EXPECT_EQ(text2.find("evil"), std::string::npos);
  }
}

TEST(MailDates, ZonesAndMonths) {
  // "edt" shows that case is ignored, "MEZ" and "Yankee" are decided by their first letter, and
  // "CET" falls to 0. The twenty-digit number must end at the 32-bit limit without overflowing.
  struct Zone {
    const char* zone;
    LONG seconds;
  } zones[] = {{"+0530", 19800}, {"-0530", -19800}, {"+0800", 28800}, {"-1200", -43200}, {"EDT", -14400},
               {"edt", -14400},  {"MEZ", -43200},   {"CET", 0},        {"GMT", 0},        {"UT", 0},
               {"PST", -28800},  {"Z", 0},          {"A", -3600},      {"N", 3600},       {"Yankee", 43200},
               {"", 0},          {"+99999999999999999999", INT32_MAX}};
  for (const Zone& z : zones) EXPECT_EQ(CDates::GetZoneValue(z.zone), z.seconds) << z.zone;
  EXPECT_EQ(CDates::GetMonthValue("jan"), 0);
  EXPECT_EQ(CDates::GetMonthValue("DEC"), 11);
  EXPECT_EQ(CDates::GetMonthValue("December"), 0);
}

TEST(MailDates, DateTexts) {
  const LONG expected = 1797300537;  // 2026-12-15 02:08:57 UTC
  // One byte more than a month or zone word may have. It is tried as the month, as a zone after
  // seconds and as a zone without them, because the last takes a separate path in GetDateValue.
  std::string longWord(32, 'x');
  // Without seconds the value is 57 lower. With +0530 in place of +0800 it is 9000 higher, as two
  // and a half hours less are taken off. The two-digit years 99, 03 and 37 mean 1999, 2003 and
  // 2037, and 1950 gives a valid negative value.
  struct Case {
    std::string text;
    LONG value;
  } cases[] = {
      {"Tue, 15 Dec 2026 10:08:57 +0800", expected},
      {"15 Dec 2026 02:08:57 GMT", expected},
      {"15 dec 2026 10:08 +0800", expected - 57},
      {"Tue, 15 Dec 2026 10:08:57 +0530", 1797309537 - 28800 + 28800 - 0},
      {"Sat, 2 Jan 99 03:04:05 GMT", 915246245},
      {"2 Jan 03 03:04:05 GMT", 1041476645},
      {"2 Jan 37 03:04:05 GMT", 2114478245},
      {"2 Jan 1950 03:04:05 GMT", -631054555},
      {"yesterday", -1},
      {"15 Dec", -1},
      {"15 " + longWord + " 2026 10:08:57 +0800", -1},
      {"15 Dec 2026 10:08:57 " + longWord, -1},
      {"15 Dec 2026 10:08 " + longWord, -1},
      {"15 Dec 99999 10:08:57 GMT", -1},
      {"15 Dec 2026 99999999:08:57 GMT", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CDates::GetDateValue(c.text), c.value) << c.text;
  CMailMessage m;
  // The new message had date 0, so -1 shows that the unreadable text was stored as such and not
  // ignored.
  m.SetDateString("yesterday");
  EXPECT_EQ(m.GetDateTime(), -1);
  m.SetDateString("15 Dec 2026 02:08:57 GMT");
  EXPECT_EQ(m.GetDateTime(), expected);
}

TEST(MailDates, DateStringInLocalTime) {
  // In TZ texts the sign is reversed: "QQQ-8" lies eight hours east of UTC and is written +0800.
  // The letters are only a label.
  CZone zone("QQQ-8");
  EXPECT_EQ(CDates::GetDateString(1797300537), "Tue, 15 Dec 2026 10:08:57 +0800");
  {
    // A half-hour zone shows that minutes are not lost: 330 minutes must become +0530, not +0550.
    CZone india("IST-5:30");
    EXPECT_EQ(CDates::GetDateString(0), "Thu, 01 Jan 1970 05:30:00 +0530");
  }
  {
    // West of UTC hours and minutes must both carry the minus, and the start of 1970 falls on the
    // evening before.
    CZone west("NST+3:30");
    EXPECT_EQ(CDates::GetDateString(0), "Wed, 31 Dec 1969 20:30:00 -0330");
  }
  // A negative date (an unreadable Date header) is written as now.
  LONG now = static_cast<LONG>(time(nullptr));
  // Both inner zones are undone by now. The five seconds on either side allow for the clock moving
  // on between the calls.
  LONG written = CDates::GetDateValue(CDates::GetDateString(-1));
  EXPECT_GE(written, now - 5);
  EXPECT_LE(written, now + 5);
}

TEST(MailMessage, WritesNineHeaderLinesAndBody) {
  // The Date line is in local time, so the exact text below needs a fixed zone.
  CZone zone("QQQ-8");
  CMailMessage m;
  m.SetDateTime(1797300537);
  m.SetFrom("zs@x.cn", "Zhang San");
  m.AddRecipient("li@x.cn", "");
  m.SetBody("hi");
  const std::string text = m.MergeMailContent();
  // Unset fields still have their lines. The part's own two lines follow Subject directly, and the
  // one blank line comes after them.
  EXPECT_EQ(text,
            "Date: Tue, 15 Dec 2026 10:08:57 +0800\r\n"
            "From: \"Zhang San\" <zs@x.cn>\r\n"
            "Reply-To: <>\r\n"
            "Organization: \r\n"
            "X-Mailer: \r\n"
            "MIME-Version: 1.0\r\n"
            "To: <li@x.cn>\r\n"
            "CC: \r\n"
            "Subject: \r\n"
            "Content-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "hi");
  CMailMessage back;
  back.ParseMailContent(text, parse_full);
  EXPECT_EQ(back.GetBody(), "hi");
  EXPECT_EQ(back.CountAttach(), 0);
  // After reading, the size is that of the whole text, not of the two-byte body.
  EXPECT_EQ(back.GetSize(), static_cast<LONG>(text.size()));
  EXPECT_EQ(back.GetDateTime(), 1797300537);
  EXPECT_EQ(back.GetFrom(), "\"Zhang San\" <zs@x.cn>");
  EXPECT_EQ(back.GetRecipientList(), "<li@x.cn>");
}

TEST(MailMessage, ReadsHeaderFields) {
  // To and Subject come twice: recipients add up, while the second Subject replaces the first. The
  // semicolons must not split a value, and the folded Cc line must be read as one list.
  const std::string text =
      "Date: 15 Dec 2026 02:08:57 GMT\r\n"
      "From: \"Zhang San\" <zs@x.cn>\r\n"
      "Reply-To: back@x.cn\r\n"
      "Organization: Org; Inc\r\n"
      "X-Mailer: M 1.0\r\n"
      "To: a@x, \"B\" <b@x>\r\n"
      "To: c@x\r\n"
      "Cc: d@x,\r\n e@x\r\n"
      "Subject: first\r\n"
      "Subject: a; b =c\r\n"
      "\r\n"
      "body\r\n";
  CMailMessage m;
  m.ParseMailContent(text, parse_mail_header);
  EXPECT_EQ(m.GetDateTime(), 1797300537);
  EXPECT_EQ(m.GetFrom(), "\"Zhang San\" <zs@x.cn>");
  EXPECT_EQ(m.GetReplyTo(), "<back@x.cn>");
  EXPECT_EQ(m.GetOrganization(), "Org; Inc");
  EXPECT_EQ(m.GetMailer(), "M 1.0");
  EXPECT_EQ(m.GetRecipientList(), "<a@x>,\"B\" <b@x>,<c@x>");
  EXPECT_EQ(m.GetCCList(), "<d@x>,<e@x>");
  EXPECT_EQ(m.GetSubject(), "a; b =c");
  EXPECT_EQ(m.GetBody(), "");  // the body bits were not given
  // The same object is read into again, so each call also shows that the values of the one before
  // are gone.
  m.ParseMailContent(text, parse_mail_body);
  EXPECT_EQ(m.GetBody(), "");  // nor the leaf bits
  m.ParseMailContent(text, parse_mail_body | parse_app_body);
  EXPECT_EQ(m.GetBody(), "body\r\n");
  // The header bit was not given this time, so the subject read earlier must have been cleared.
  EXPECT_EQ(m.GetSubject(), "");
  m.ParseMailContent(text, parse_full);
  m.Reset();
  EXPECT_EQ(m.GetOrganization(), "");
  EXPECT_EQ(m.GetSize(), 0);
}

// Long header lines are folded for servers and joined again when read.
TEST(MailMessage, FoldsLongHeaderLines) {
  CMailMessage m;
  std::string list;
  // The addresses hold no blanks, so the To line can be folded only after commas. The subject has
  // no commas and is folded before blanks, which covers both ways of cutting.
  for (int i = 0; list.size() < 2000; ++i) list += (i ? "," : "") + std::string("user") + std::to_string(i) + "@example.org";
  m.AddMultipleRecipient(list);
  std::string subject;
  for (int i = 0; i < 300; ++i) subject += "word" + std::to_string(i) + " ";
  m.SetSubject(subject);
  m.SetBody("b");
  const std::string text = m.MergeMailContent();
  size_t start = 0;
  // Measures each line without its CR LF, as the limit does; start moves past both bytes.
  for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
    EXPECT_LE(crlf - start, 998u);
  }
  CMailMessage back;
  back.ParseMailContent(text, parse_full);
  EXPECT_EQ(back.CountRecipient(), m.CountRecipient());
  EXPECT_EQ(back.GetRecipientList(), m.GetRecipientList());
  // The subject ends in a blank, so equality shows that folding and joining neither add nor lose
  // one.
  EXPECT_EQ(back.GetSubject(), subject);
  EXPECT_EQ(back.GetBody(), "b");
}

// A body and two attachments of every byte value, through a mail file.
TEST(MailMessage, EveryByteValueThroughAMailFile) {
  CTempDir dir;
  CMailMessage m;
  m.SetFrom("zs@x.cn", "Zhang San");
  m.AddRecipient("li@x.cn", "Li");
  m.SetSubject("\xB2\xE2\xCA\xD4");
  // The body goes out as 8bit, without encoding, so NUL, lone CR and lone LF must survive in the
  // file itself.
  std::string body = AllBytes(0);
  m.SetBody(body);
  // The attached name has backslashes, and only "first.bin" may reach the message.
  ASSERT_TRUE(m.AddAttach("C:\\docs\\first.bin", AllBytes(1)));
  ASSERT_TRUE(m.AddAttach("second \xCE\xC4.dat", AllBytes(128)));
  const std::string path = dir.Path() + "/mail.eml";
  ASSERT_TRUE(m.MergeMailFile(path));
  CMailMessage back;
  ASSERT_TRUE(back.ParseMailFile(path, parse_full));
  EXPECT_EQ(back.GetBody(), body);
  EXPECT_EQ(back.GetSubject(), "\xB2\xE2\xCA\xD4");
  ASSERT_EQ(back.CountAttach(), 2);
  EXPECT_EQ(back.GetAttachFileName(0), "first.bin");
  EXPECT_EQ(back.GetAttachFileName(1), "second \xCE\xC4.dat");
  EXPECT_EQ(back.GetAttach(0), AllBytes(1));
  EXPECT_EQ(back.GetAttach(1), AllBytes(128));
  EXPECT_EQ(back.GetAttachContentType(0), "application/octet-stream");
  EXPECT_EQ(back.GetAttachContentType(1), "application/octet-stream");
  EXPECT_EQ(back.GetAttach(2), "");
  EXPECT_EQ(back.GetAttachFileName(-1), "");
  // The size counts the bytes of the file, with header lines, boundaries and base64 text included.
  EXPECT_EQ(back.GetSize(), static_cast<LONG>(ReadFile(path).size()));
  // Written again, the read message keeps its parts.
  CMailMessage again;
  // The container read before is written again with the body put back in front, so the attachments
  // must keep their places.
  again.ParseMailContent(back.MergeMailContent(), parse_full);
  EXPECT_EQ(again.GetBody(), body);
  EXPECT_EQ(again.GetAttach(1), AllBytes(128));
  // Python's email package reads the same bytes from the file (it takes a
  // bare CR in the 8bit body for a line end and gives it as LF).
  std::string pythonBody = body;
  // Applies the same change to the expected body. In these bytes each CR is followed by 0x0E, so
  // all three of them become LF.
  for (size_t i = 0; i < pythonBody.size(); ++i) {
    if (pythonBody[i] == '\r' && (i + 1 == pythonBody.size() || pythonBody[i + 1] != '\n')) pythonBody[i] = '\n';
  }
  const std::string out = dir.Path() + "/python.txt";
  ASSERT_EQ(mailtest::RunPython({mailtest::TestData("pyemail.py"), path}, out), 0);
  // The expected name has one '?' for each of the two bytes beyond ASCII, while the contents must
  // match byte for byte.
  EXPECT_EQ(ReadFile(out), "body " + Hex(pythonBody) + "\nattach " + Hex("first.bin") + " " + Hex(AllBytes(1)) +
                               "\nattach " + Hex("second ??.dat") + " " + Hex(AllBytes(128)) + "\n");
}

TEST(MailMessage, ReadsPythonMultipartAlternative) {
  CTempDir dir;
  const std::string path = dir.Path() + "/alt.eml";
  ASSERT_EQ(mailtest::RunPython({mailtest::TestData("pyalternative.py"), path}, ""), 0);
  CMailMessage m;
  ASSERT_TRUE(m.ParseMailFile(path, parse_full));
  // The first part is a container, so none is taken as the body and both parts count as
  // attachments.
  EXPECT_EQ(m.GetBody(), "");
  EXPECT_EQ(m.GetSubject(), "alt test");
  EXPECT_EQ(m.GetFrom(), "\"Zhang San\" <zs@example.org>");
  EXPECT_EQ(m.CountRecipient(), 2);
  EXPECT_EQ(m.GetDateTime(), 1797300537);
  ASSERT_EQ(m.CountAttach(), 2);
  EXPECT_EQ(m.GetAttachContentType(0), "multipart/alternative");
  EXPECT_EQ(m.GetAttach(0), "");
  EXPECT_EQ(m.GetAttachFileName(0), "");
  EXPECT_FALSE(m.SaveAttach(0, dir.Path() + "/container"));
  EXPECT_FALSE(m.SaveAttachIn(0, dir.Path(), ""));
  // The part is checked before the file is opened, so a refused save must not leave an empty file.
  EXPECT_EQ(access((dir.Path() + "/container").c_str(), F_OK), -1);
  EXPECT_EQ(m.GetAttachFileName(1), "data.bin");
  // The literal is split because "\x02abc" would be read as one long hex escape. The length keeps
  // the leading NUL.
  EXPECT_EQ(m.GetAttach(1), std::string("\x00\x01\x02" "abc", 6));
}

// A message that carries an earlier message keeps it whole: the new
// boundary differs from the one the carried text holds.
TEST(MailMessage, CarriedMessageGetsAnotherBoundary) {
  std::string earlier;
  // Each message is written in a thread of its own, and join waits for it, so earlier is complete
  // before the second thread reads it.
  std::thread([&] {
    CMailMessage m;
    m.SetBody("first");
    m.AddAttach("a.txt", "abc");
    earlier = m.MergeMailContent();
  }).join();
  std::string later;
  std::thread([&] {
    CMailMessage m;
    // The body now holds boundary lines of its own. If the new message used the same boundary,
    // reading would end the body at the first of them.
    m.SetBody(earlier);
    m.AddAttach("b.txt", "def");
    later = m.MergeMailContent();
  }).join();
  CMailMessage back;
  back.ParseMailContent(later, parse_full);
  EXPECT_EQ(back.GetBody(), earlier);
  ASSERT_EQ(back.CountAttach(), 1);
  EXPECT_EQ(back.GetAttach(0), "def");
}

TEST(MailMessage, AttachFilesAndSaveThem) {
  CTempDir dir;
  const std::string source = dir.Path() + "/source.bin";
  { std::ofstream(source, std::ios::binary) << AllBytes(3); }
  CMailMessage m;
  EXPECT_FALSE(m.AddAttach(dir.Path() + "/missing.bin"));
  // A failed read must not leave an empty part behind.
  EXPECT_EQ(m.CountAttach(), 0);
  // The stream above was a temporary, so the file is written out and closed by now.
  ASSERT_TRUE(m.AddAttach(source));
  EXPECT_EQ(m.GetAttachFileName(0), "source.bin");
  EXPECT_EQ(m.GetAttach(0), AllBytes(3));
  // 768 is the raw length of the attachment, not that of its base64 text, and the body is empty.
  EXPECT_EQ(m.GetSize(), 768);
  m.AddAttach("../../etc/evil\\..\\x.txt", "x");  // the name keeps only its last component
  EXPECT_EQ(m.GetAttachFileName(1), "x.txt");

  EXPECT_TRUE(m.SaveAttach(0, dir.Path() + "/saved.bin"));
  EXPECT_EQ(ReadFile(dir.Path() + "/saved.bin"), AllBytes(3));
  EXPECT_FALSE(m.SaveAttach(2, dir.Path() + "/none.bin"));
  EXPECT_FALSE(m.SaveAttach(0, dir.Path() + "/no/such/folder.bin"));
  // Every write and the close are checked: a full device fails.
  EXPECT_FALSE(m.SaveAttach(0, "/dev/full"));
  EXPECT_FALSE(m.MergeMailFile("/dev/full"));
  mkdir((dir.Path() + "/out").c_str(), 0700);
  EXPECT_TRUE(m.SaveAttachIn(0, dir.Path() + "/out", ""));
  EXPECT_EQ(ReadFile(dir.Path() + "/out/source.bin"), AllBytes(3));
  // The slash at the end must not change the target: the file is looked for under the same folder
  // as before.
  EXPECT_TRUE(m.SaveAttachIn(1, dir.Path() + "/out/", ""));
  EXPECT_EQ(ReadFile(dir.Path() + "/out/x.txt"), "x");
  // A given name replaces the attachment's own "x.txt".
  EXPECT_TRUE(m.SaveAttachIn(1, dir.Path() + "/out", "given.txt"));
  EXPECT_EQ(ReadFile(dir.Path() + "/out/given.txt"), "x");
  EXPECT_FALSE(m.SaveAttachIn(5, dir.Path() + "/out", ""));
}

// Names read from a message are outside text: SaveAttachIn with an empty
// name never leaves the directory.
TEST(MailMessage, SaveAttachInRefusesUnsafeReadNames) {
  CTempDir dir;
  struct Case {
    std::string name;
    bool saved;
    std::string file;
  } cases[] = {
      {"../escape.txt", true, "escape.txt"},   {"a/b\\\\c.txt", true, "c.txt"}, {"..", false, ""},
      {"dir/..", false, ""},                   {".", false, ""},              {"", false, ""},
      {"dir/", false, ""},                     {"bad\x01.txt", false, ""},    {"bad\x7f", false, ""},
  };
  for (const Case& c : cases) {
    // The message is written by hand because AddAttach would already reduce the name. The first
    // part has no header lines and becomes the body, so the named part is attachment 0.
    const std::string text = "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nbody\r\n--B\r\n"
                             "Content-Type: application/octet-stream; name=\"" + c.name +
                             "\"\r\n\r\ndata\r\n--B--\r\n";
    CMailMessage m;
    m.ParseMailContent(text, parse_full);
    ASSERT_EQ(m.CountAttach(), 1) << c.name;
    EXPECT_EQ(m.SaveAttachIn(0, dir.Path(), ""), c.saved) << c.name;
    if (c.saved) {
      // The line end before a boundary belongs to the boundary, so the file holds "data" without
      // CR LF.
      EXPECT_EQ(ReadFile(dir.Path() + "/" + c.file), "data") << c.name;
    }
  }
  // The first case would have landed here, beside the temporary folder, had its "../" been kept.
  EXPECT_EQ(access((dir.Path() + "/../escape.txt").c_str(), F_OK), -1);
}

}  // namespace
