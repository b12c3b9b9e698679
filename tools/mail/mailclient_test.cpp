// POP3 and SMTP clients against aiosmtpd, a scripted POP3 peer in Python
// and scripted byte dialogues, all on 127.0.0.1.
#include "tools/mail/mailclient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <time.h>
#include <fstream>
#include <sstream>

#include "platform/crand.h"
#include "tools/mail/mailmessage.h"
#include "tools/mail/testdata/mailpeers.h"

namespace {

using mailtest::CDovecotPeer;
using mailtest::CPythonPeer;
using mailtest::CScriptServer;

// A scratch folder that lives as long as the object. Tests declare it before the peer that uses
// it, so the peer is destroyed first and the folder removed after.
class CTempDir {
 public:
  CTempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/qelmailXXXXXX";
    m_path = mkdtemp(name);
  }
  ~CTempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A file that cannot be opened reads as an empty string, so a peer that wrote nothing shows up as
// a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // peer is started on the folder.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Asks for the same name the client sends with HELO, so that expected dialogues can be spelled out
// on any machine.
std::string Host() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name[0] ? name : "localhost";
}

// Monotonic seconds (<chrono> does not compile with the GBK literal set).
double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// ---- SMTP --------------------------------------------------------------

TEST(SMTPClient, SendsToAiosmtpdByteForByte) {
  CTempDir dir;
  CPythonPeer peer({mailtest::TestData("smtppeer.py"), dir.Path()});
  ASSERT_NE(peer.Port(), 0) << "aiosmtpd did not start (python3-aiosmtpd)";
  CMailMessage m;
  // A fixed time, because the text is merged twice, once for the reference and once inside
  // SendMail, and both must agree.
  m.SetDateTime(1797300537);
  m.SetFrom("zs@example.org", "Zhang San");
  std::string list;
  for (int i = 0; list.size() < 2000; ++i) list += (i ? "," : "") + std::string("user") + std::to_string(i) + "@example.org";
  m.AddMultipleRecipient(list);
  m.AddCC("cc@example.org", "");
  m.SetSubject("\xB2\xE2\xCA\xD4 report");
  // A lone ".", a line with two dots and one with a dot before text: the first would end the data
  // early and the others would lose a dot if the client did not double them.
  m.SetBody("line one\r\n.\r\n..two dots\r\n.x\r\nlast\r\n");
  // The length is given because the bytes begin with a NUL, at which a plain literal would end.
  m.AddAttach("data.bin", std::string("\x00\x01.\r\n.\xff", 7));
  CSMTP client("127.0.0.1", peer.Port());
  ASSERT_TRUE(client.Connect()) << client.m_strErrMsg;
  // The same draws give the same boundary: the reference text first.
  PlatformSrand(99);
  const std::string merged = m.MergeMailContent();
  PlatformSrand(99);
  ASSERT_TRUE(client.SendMail(&m)) << client.m_strErrMsg;
  EXPECT_TRUE(client.Disconnect());
  EXPECT_FALSE(client.IsConnected());
  // The extra CR LF is the one SMTPPostData puts before the final ".".
  EXPECT_EQ(ReadFile(dir.Path() + "/1.data"), merged + "\r\n");
  EXPECT_EQ(ReadFile(dir.Path() + "/1.from"), "zs@example.org");
  std::string rcpts;
  // The expected list follows the order of TransmitMail: the To addresses one by one, then the CC
  // address.
  for (LONG i = 0; i < m.CountRecipient(); ++i) {
    std::string address, name;
    m.GetRecipient(address, name, i);
    rcpts += address + "\n";
  }
  EXPECT_EQ(ReadFile(dir.Path() + "/1.rcpt"), rcpts + "cc@example.org");
  // Makes sure that the long list was really split, so the comparison above covers many RCPT
  // commands.
  EXPECT_GT(m.CountRecipient(), 50);
}

// Greeting and replies split over segments, a multi-line reply, a refused
// second recipient: the message still goes, dot-stuffed, bare LF as CR LF.
TEST(SMTPClient, ScriptedDialogue) {
  CScriptServer server([](CScriptServer& s) {
    // The first piece ends inside the code, so a client that judged the reply before its line end
    // would see 22 and give up.
    s.Send("22");
    s.Send("0 ready\r\n", 50);
    s.ReadLine();  // HELO
    // Here the cut falls inside the second line. GetResponse has to keep the start of that line
    // and look at it again when the rest arrives.
    s.Send("250-first\r\n250-sec");
    s.Send("ond\r\n250 last\r\n", 50);
    s.ReadLine();
    s.Send("250 ok\r\n");  // MAIL
    s.ReadLine();
    s.Send("250 ok\r\n");  // RCPT 1
    s.ReadLine();
    // TransmitMail ignores this refusal, so DATA is expected next and not RSET.
    s.Send("550 no such user\r\n");  // RCPT 2
    s.ReadLine();
    s.Send("354 go\r\n");
    s.ReadData();
    s.Send("25", 0);
    s.Send("0 queued\r\n", 50);
    s.ReadLine();
    s.Send("221 bye\r\n");
  });
  CMailMessage m;
  // Fixed for the same reason as above: SendMail merges the message again, and the header part is
  // compared with the text merged here.
  m.SetDateTime(1797300537);
  m.SetFrom("f@x", "");
  m.AddRecipient("a@x", "");
  m.AddRecipient("b@x", "");
  const std::string body = "line1\n.\nend";
  m.SetBody(body);
  const std::string merged = m.MergeMailContent();
  CSMTP client("127.0.0.1", server.Port());
  ASSERT_TRUE(client.Connect()) << client.m_strErrMsg;
  // Connect reads two replies, and the last one is kept: the 250 of HELO, not the 220 of the
  // greeting.
  EXPECT_EQ(client.GetReplyCode(), 250);
  EXPECT_EQ(client.GetReplyText(), "250-first\r\n250-second\r\n250 last\r\n");
  EXPECT_TRUE(client.SendMail(&m)) << client.m_strErrMsg;
  EXPECT_TRUE(client.Disconnect());
  // The headers are taken from the merged text by cutting the body off its end; the body is then
  // written as it must appear on the wire, with CR LF and the doubled dot.
  const std::string expected = "HELO " + Host() + "\r\nMAIL FROM:<f@x>\r\nRCPT TO:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n" +
                               merged.substr(0, merged.size() - body.size()) + "line1\r\n..\r\nend\r\n.\r\nQUIT\r\n";
  EXPECT_EQ(server.Received(), expected);
}

TEST(SMTPClient, CopyRecipientsAloneSendNothing) {
  // The script answers the greeting, HELO and QUIT alone, so anything else the client sent would
  // show in the received bytes at the end.
  CScriptServer server([](CScriptServer& s) {
    s.Send("220 ready\r\n");
    s.ReadLine();
    s.Send("250 hello\r\n");
    s.ReadLine();
    s.Send("221 bye\r\n");
  });
  CMailMessage m;
  m.SetFrom("f@x", "");
  m.AddCC("c@x", "");
  CSMTP client("127.0.0.1", server.Port());
  // The connection is tested before the recipients, hence this error text first although the
  // message has no To address either.
  EXPECT_FALSE(client.SendMail(&m));
  EXPECT_EQ(client.m_strErrMsg, "Must be connected");
  ASSERT_TRUE(client.Connect());
  EXPECT_FALSE(client.SendMail(&m));
  EXPECT_EQ(client.m_strErrMsg, "No Recipients");
  // An address with a line break is never sent.
  EXPECT_FALSE(client.SMTPCmdMail("f@x>\r\nRCPT TO:<evil@x"));
  // A lone LF and a lone CR are each enough to refuse an argument.
  EXPECT_FALSE(client.SMTPCmdRcpt("a\nb"));
  EXPECT_FALSE(client.SMTPCmdHelo("a\rb"));
  EXPECT_TRUE(client.Disconnect());
  // Neither the refused message nor the three refused arguments left a byte in the dialogue.
  EXPECT_EQ(server.Received(), "HELO " + Host() + "\r\nQUIT\r\n");
}

TEST(SMTPClient, FailedStepsAndTheirTexts) {
  // An empty `heloReply` means that the script stops after the greeting.
  struct Case {
    std::string greeting, heloReply, error;
  } cases[] = {
      {"554 go away\r\n", "", "Server didn't respond"},
      {"220 ready\r\n", "501 bad domain\r\n", "Helo command error"},
  };
  for (const Case& c : cases) {
    // `c` is captured by reference; the server is local to the loop body, so it is gone before `c`
    // changes.
    CScriptServer server([&c](CScriptServer& s) {
      s.Send(c.greeting);
      if (c.heloReply.empty()) return;
      s.ReadLine();
      s.Send(c.heloReply);
    });
    CSMTP client("127.0.0.1", server.Port());
    EXPECT_FALSE(client.Connect());
    // The text names the step that failed, since Connect sets it after the reply was read.
    EXPECT_EQ(client.m_strErrMsg, c.error);
    EXPECT_FALSE(client.IsConnected());
  }
  // A port nobody listens on.
  unsigned short closed;
  { CScriptServer gone([](CScriptServer& s) { s.Close(); }); closed = gone.Port(); CSMTP touch("127.0.0.1", closed); touch.Connect(); }
  CSMTP client("127.0.0.1", closed);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.m_strErrMsg, "Unable to connect to server");
  // A client that was not connected has nothing to end: Disconnect reports success.
  CSMTP never("127.0.0.1", closed);
  EXPECT_TRUE(never.Disconnect());
}

TEST(SMTPClient, RefusedStepsOfAMessage) {
  // MAIL refused, then DATA refused, then the end of data refused; RSET follows each.
  CScriptServer server([](CScriptServer& s) {
    s.Send("220 ready\r\n");
    s.ReadLine();
    s.Send("250 hello\r\n");
    s.ReadLine();
    s.Send("550 sender refused\r\n");  // MAIL
    s.ReadLine();
    s.Send("250 reset\r\n");
    s.ReadLine();
    s.Send("250 ok\r\n");  // MAIL
    s.ReadLine();
    s.Send("250 ok\r\n");  // RCPT
    s.ReadLine();
    s.Send("503 no\r\n");  // DATA
    s.ReadLine();
    s.Send("250 reset\r\n");
    s.ReadLine();
    s.Send("250 ok\r\n");  // MAIL
    s.ReadLine();
    s.Send("250 ok\r\n");  // RCPT
    s.ReadLine();
    s.Send("354 go\r\n");
    s.ReadData();
    s.Send("554 rejected\r\n");
    s.ReadLine();
    s.Send("250 reset\r\n");
    s.ReadLine();
    s.Send("500 not now\r\n");  // QUIT refused
  });
  // One message serves all three attempts. Its single recipient gives one RCPT each time, which is
  // what the script counts on.
  CMailMessage m;
  m.SetFrom("f@x", "");
  m.AddRecipient("a@x", "");
  CSMTP client("127.0.0.1", server.Port());
  ASSERT_TRUE(client.Connect());
  const char* errors[] = {"Mail command error", "Data command error", "Post data error"};
  // The errors stand in the order of the script's refusals. Each SendMail must also read the RSET
  // reply, or the next attempt would take it for the answer to MAIL.
  for (const char* error : errors) {
    EXPECT_FALSE(client.SendMail(&m));
    EXPECT_EQ(client.m_strErrMsg, error);
    // A failed transfer does not cost the connection; the next attempt uses the same one.
    EXPECT_TRUE(client.IsConnected());
  }
  // The 500 is not the expected 221, so the result is false, yet the socket is closed all the
  // same.
  EXPECT_FALSE(client.Disconnect());
  EXPECT_EQ(client.m_strErrMsg, "SMTP server didn't terminate session");
  EXPECT_FALSE(client.IsConnected());
}

TEST(SMTPClient, SilentServerTimesOut) {
  CScriptServer server([](CScriptServer& s) {
    s.Send("220 ready\r\n");
    s.ReadLine();
    s.Send("250 hello\r\n");
  });
  CSMTP client("127.0.0.1", server.Port());
  // Set before Connect, because the limits are put on the socket when it is made.
  client.SetTimeOut(1);
  ASSERT_TRUE(client.Connect());
  double start = Now();
  EXPECT_FALSE(client.SMTPCmdNoop());
  EXPECT_EQ(client.m_strErrMsg, "Socket Error");
  EXPECT_EQ(client.GetReplyCode(), -1);
  // Five seconds leave room for a slow machine but stay far below the default limit of 60, so a
  // setting that had no effect would be noticed.
  EXPECT_LT(Now() - start, 5.0);
  // The script has no answer for QUIT either, so the result is not checked.
  client.Disconnect();
}

// ---- POP3 --------------------------------------------------------------

// Two messages of 320 bytes together; the first holds a "." line.
struct CMailbox {
  CTempDir dir;
  std::string first, second;
  CMailbox() {
    first = "From: a@x\r\nSubject: one\r\n\r\nfirst\r\n.\r\n.x\r\nend\r\n";
    second = "From: b@x\r\nSubject: two\r\n\r\n";
    // Fills up to 320 bytes: the first message has 46 and the headers here 27, so with the final
    // CR LF 245 'y' are needed and this message has 274.
    second += std::string(320 - first.size() - second.size() - 2, 'y') + "\r\n";
    // The files are named after the message numbers the sessions ask for.
    WriteFile(dir.Path() + "/1", first);
    WriteFile(dir.Path() + "/2", second);
  }
};

// The whole session is one function so that it can run against the same peer in different modes;
// how the replies are cut into pieces must not change a result.
void RunMailboxSession(const std::string& modes) {
  CMailbox box;
  CPythonPeer peer({mailtest::TestData("pop3peer.py"), box.dir.Path(), modes});
  ASSERT_NE(peer.Port(), 0);
  CPOP3 client("127.0.0.1", peer.Port());
  EXPECT_FALSE(client.Login("u", "p"));
  EXPECT_EQ(client.m_strErrMsg, "Must be connected");
  ASSERT_TRUE(client.Connect()) << client.m_strErrMsg;
  // The refused password leaves the connection open, and the second Login below goes over the same
  // one.
  EXPECT_FALSE(client.Login("u", "wrong"));
  EXPECT_EQ(client.m_strErrMsg, "Pass command error");
  // The error text must not carry the password.
  EXPECT_EQ(client.m_strErrMsg.find("wrong"), std::string::npos);
  ASSERT_TRUE(client.Login("u", "p"));
  EXPECT_EQ(client.GetTotalMail(), 2);  // the peer answers STAT with "+ok"
  EXPECT_EQ(client.GetTotalSize(), 320);
  EXPECT_EQ(client.GetMailSize(1), static_cast<LONG>(box.first.size()));
  // The mailbox has two messages, so the server refuses number 3 and the size is -1, not 0.
  EXPECT_EQ(client.GetMailSize(3), -1);
  EXPECT_EQ(client.m_strErrMsg, "Stat command error");
  ASSERT_TRUE(client.POP3CmdList(0));
  // Expected is "1 46\r\n2 274": the last line has no CR LF, because GetResponse ends the body
  // before the one that precedes the end line.
  EXPECT_EQ(client.GetReplyBody(), "1 " + std::to_string(box.first.size()) + "\r\n2 " + std::to_string(box.second.size()));
  CMailMessage m;
  ASSERT_TRUE(client.RecvMail(1, &m, parse_full)) << client.m_strErrMsg;
  EXPECT_EQ(client.GetReplyBody(), box.first.substr(0, box.first.size() - 2));
  // The "." line and the ".x" line come back with their single dot, so the doubling was undone
  // once and no more.
  EXPECT_EQ(m.GetBody(), "first\r\n.\r\n.x\r\nend");
  EXPECT_EQ(m.GetSubject(), "one");
  // A refused RETR has no body. If the client waited for an end line here, the call would fail
  // much later.
  EXPECT_FALSE(client.RecvMail(7, &m, parse_full));
  EXPECT_EQ(client.m_strErrMsg, "Retr command error");
  EXPECT_TRUE(client.DeleMail(1));
  EXPECT_FALSE(client.DeleMail(1));
  EXPECT_EQ(client.m_strErrMsg, "Dele command error");
  EXPECT_TRUE(client.DeleMail(2));
  // Messages marked as deleted leave the count at once, before QUIT removes them.
  EXPECT_EQ(client.GetTotalMail(), 0);
  ASSERT_TRUE(client.POP3CmdList(0));  // an empty listing ends at once
  EXPECT_EQ(client.GetReplyBody(), "");
  EXPECT_TRUE(client.POP3CmdNoop());
  EXPECT_TRUE(client.Disconnect());
  EXPECT_FALSE(client.IsConnected());
}

TEST(POP3Client, MailboxSession) { RunMailboxSession(""); }

TEST(POP3Client, StatusLinesInPieces) { RunMailboxSession("split"); }

// A real server: Debian's dovecot in a scratch folder (skipped without it).
// The first message is kept as a maildir file with LF line ends, which the
// server sends with CR LF and its "." lines doubled; the second is one of
// ours with an attachment of every byte value, kept as merged.
TEST(POP3Client, DovecotSession) {
  if (!CDovecotPeer::Installed()) GTEST_SKIP() << "dovecot is not installed (Debian dovecot-pop3d)";
  const std::string first = "From: a@x\nTo: u@x\nSubject: one\n\nfirst\n.\n.x\n..y\nend\n";
  std::string firstSent;  // as the server sends it, without the last CR LF
  // Builds the text with CR LF from the LF file, leaving out the last LF to match the reply body,
  // which lacks its final line end.
  for (char c : first.substr(0, first.size() - 1)) firstSent += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CMailMessage made;
  made.SetFrom("b@x");
  made.AddRecipient("u@x");
  made.SetSubject("two");
  made.SetBody("second body\r\n.\r\nafter the dot");
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // 512 bytes, each value twice, so NUL, CR, LF and '.' all pass through the attachment.
  ASSERT_TRUE(made.AddAttach("all.bin", bytes + bytes));
  std::string second = made.MergeMailContent();
  // The stored message must end in a line end, since the size and the body are compared below on
  // that assumption.
  if (second.size() < 2 || second.compare(second.size() - 2, 2, "\r\n") != 0) second += "\r\n";

  CDovecotPeer server;
  ASSERT_NE(server.Port(), 0) << server.Log();
  // The first mail is stored under the lower name; the session below expects it as number 1 and
  // the other as number 2.
  ASSERT_TRUE(server.AddMail("1000000001.M1P1.qel", first));
  ASSERT_TRUE(server.AddMail("1000000002.M1P2.qel", second));
  {
    CPOP3 client("127.0.0.1", server.Port());
    ASSERT_TRUE(client.Connect()) << client.m_strErrMsg << server.Log();
    ASSERT_TRUE(client.Login("u", "p")) << server.Log();
    EXPECT_EQ(client.GetTotalMail(), 2);
    // The 2 stands for the final CR LF, which firstSent leaves out but the server counts.
    EXPECT_EQ(client.GetTotalSize(), static_cast<LONG>(firstSent.size() + 2 + second.size()));
    EXPECT_EQ(client.GetMailSize(1), static_cast<LONG>(firstSent.size() + 2));
    CMailMessage m;
    ASSERT_TRUE(client.RecvMail(1, &m, parse_full)) << client.m_strErrMsg;
    EXPECT_EQ(client.GetReplyBody(), firstSent);
    EXPECT_EQ(m.GetSubject(), "one");
    EXPECT_EQ(m.GetBody(), "first\r\n.\r\n.x\r\n..y\r\nend");
    CMailMessage m2;
    ASSERT_TRUE(client.RecvMail(2, &m2, parse_full)) << client.m_strErrMsg;
    EXPECT_EQ(m2.GetSubject(), "two");
    // The "." line inside this body went through merging, storing, doubling and undoubling, and
    // has to come out as written.
    EXPECT_EQ(m2.GetBody(), "second body\r\n.\r\nafter the dot");
    ASSERT_EQ(m2.CountAttach(), 1);
    EXPECT_EQ(m2.GetAttachFileName(0), "all.bin");
    EXPECT_EQ(m2.GetAttach(0), bytes + bytes);
    EXPECT_FALSE(client.RecvMail(3, &m, parse_full));
    EXPECT_EQ(client.m_strErrMsg, "Retr command error");
    EXPECT_TRUE(client.DeleMail(1));
    EXPECT_FALSE(client.DeleMail(1));
    EXPECT_EQ(client.GetTotalMail(), 1);
    EXPECT_TRUE(client.Disconnect());  // QUIT: the server removes the deleted message
  }
  // Looked at after QUIT, when the server has carried out the deletion.
  EXPECT_EQ(server.CountMail(), 1);
  CPOP3 again("127.0.0.1", server.Port());
  ASSERT_TRUE(again.Connect());
  ASSERT_TRUE(again.Login("u", "p"));
  EXPECT_EQ(again.GetTotalMail(), 1);
  // Numbers belong to a session: in this new one the remaining message, which was number 2 before,
  // is number 1.
  ASSERT_TRUE(again.POP3CmdRetr(1));
  EXPECT_EQ(again.GetReplyBody(), second.substr(0, second.size() - 2));
  EXPECT_TRUE(again.Disconnect());
  // Last: after a refused login the server delays further logins from here.
  CPOP3 wrong("127.0.0.1", server.Port());
  ASSERT_TRUE(wrong.Connect());
  EXPECT_FALSE(wrong.Login("u", "wrong"));
  EXPECT_EQ(wrong.m_strErrMsg, "Pass command error");
  EXPECT_EQ(wrong.m_strErrMsg.find("wrong"), std::string::npos);
  // QUIT is accepted without a login, so ending the connection still succeeds after the refusal.
  EXPECT_TRUE(wrong.Disconnect());
}

TEST(POP3Client, CloseMidBodyAndRefusedQuit) {
  CMailbox box;
  {
    CPythonPeer peer({mailtest::TestData("pop3peer.py"), box.dir.Path(), "closemid"});
    CPOP3 client("127.0.0.1", peer.Port());
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Login("u", "p"));
    // The plain command is used instead of RecvMail, which would replace "Socket Error" with its
    // own text and hide the cause.
    EXPECT_FALSE(client.POP3CmdRetr(1));
    EXPECT_EQ(client.m_strErrMsg, "Socket Error");
  }
  CPythonPeer peer({mailtest::TestData("pop3peer.py"), box.dir.Path(), "refusequit"});
  CPOP3 client("127.0.0.1", peer.Port());
  ASSERT_TRUE(client.Connect());
  EXPECT_FALSE(client.Disconnect());
  EXPECT_EQ(client.m_strErrMsg, "POP3 server didn't terminate session");
  EXPECT_FALSE(client.IsConnected());
  // The refused QUIT above closed the socket, so this second call has nothing to end and succeeds.
  EXPECT_TRUE(client.Disconnect());
}

// A one-line reply ends at its CR LF: nothing more is awaited.
TEST(POP3Client, OneLineReplyDoesNotWaitAndLinesAreChecked) {
  CScriptServer server([](CScriptServer& s) {
    s.Send("+OK hi\r\n");
    s.ReadLine();
    s.Send("+OK 3 1024\r\n");
    s.ReadLine();  // QUIT
    s.Send("+OK\r\n");
  });
  CPOP3 client("127.0.0.1", server.Port());
  ASSERT_TRUE(client.Connect());
  // Both calls fail before sending, so the script's first line read is the LIST further down and
  // its prepared answer fits.
  EXPECT_FALSE(client.POP3CmdUser("u\r\nDELE 1"));
  EXPECT_FALSE(client.POP3CmdPass("p\nx"));
  double start = Now();
  // In "+OK 3 1024" the first number is the message and the second its size.
  EXPECT_EQ(client.GetMailSize(3), 1024);
  // With the default limit of 60 seconds, a client that waited for more after the CR LF would run
  // past these two.
  EXPECT_LT(Now() - start, 2.0);
  EXPECT_EQ(client.GetReplyLine(), "+OK 3 1024\r\n");
  EXPECT_TRUE(client.Disconnect());
  // If either refused argument had been sent, USER, PASS or DELE would stand here.
  EXPECT_EQ(server.Received(), "LIST 3\r\nQUIT\r\n");
}

TEST(POP3Client, SilentServerTimesOut) {
  CScriptServer server([](CScriptServer& s) { s.Send("+OK hi\r\n"); });
  CPOP3 client("127.0.0.1", server.Port());
  client.SetTimeOut(1);
  ASSERT_TRUE(client.Connect());
  double start = Now();
  EXPECT_FALSE(client.POP3CmdNoop());
  EXPECT_EQ(client.m_strErrMsg, "Socket Error");
  EXPECT_LT(Now() - start, 5.0);
  // QUIT gets no answer either, so the session does not end properly and the result is false.
  EXPECT_FALSE(client.Disconnect());
}

TEST(POP3Client, GreetingRefused) {
  CScriptServer server([](CScriptServer& s) { s.Send("-ERR busy\r\n"); });
  CPOP3 client("127.0.0.1", server.Port());
  EXPECT_FALSE(client.Connect());
  // A "-ERR" greeting arrived, but Connect gives the same text for a refusal as for no answer.
  EXPECT_EQ(client.m_strErrMsg, "Server didn't respond");
  EXPECT_FALSE(client.IsConnected());
  // With the socket closed by the failed Connect, the call reports -1 without sending STAT.
  EXPECT_EQ(client.GetTotalMail(), -1);
  EXPECT_EQ(client.m_strErrMsg, "Must be connected");
}

}  // namespace
