// The mail modules in pages: a message built and sent to aiosmtpd arrives as
// its merged text, a mailbox read from the scripted POP3 peer, the clients'
// error texts, and the message functions' argument rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/crand.h"
#include "platform/testsupport.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"
#include "tools/mail/testdata/mailpeers.h"

namespace {

// Reads in binary mode, so the CRLF line ends of the stored messages stay as they are for the
// comparisons below. A file that can't be opened gives an empty string, so a message that never
// arrived fails the test as a text mismatch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture for pages that work with files. Run is the one way a test executes script: it returns
// what the page wrote through write(), and the tests compare that string as a whole.
class MailModulesTest : public qeltest::TempDirTest {
 protected:
  // Runs a page whose folder is the scratch folder.
  std::string Run(const std::string& page) {
    // Each call gets its own environment, so script variables and objects end with the page. What
    // passes from one Run to the next is the files in the scratch folder and process-wide state
    // such as the random seed.
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    // The base path and the page's folder are the same scratch folder, both with a trailing slash,
    // so a relative name such as "notes.txt" in a page means the file the test wrote with
    // Path("notes.txt").
    DefineVariable(JY_BASE_PATH, ScriptValue(m_dir.string() + "/"), &env, true);
    RegisterAllModules(&env);
    // The capture buffer is shared by all runs; without this the text of the page before would
    // come first in the result.
    libtest::Captured().clear();
    RunScript(page, m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
};

// The message of both sends: both forms of the address setters, a Null
// display name, an attachment by relative path and one by content.
const char BUILD[] =
    "m = MailMessage.New(); MailMessage.SetDateTime(m, 1797300537);"
    " MailMessage.SetFrom(m, \"\\\"Li Si\\\" <ls@example.org>\"); f1 = MailMessage.GetFrom(m);"
    " MailMessage.SetFrom(m, \"zs@example.org\", \"Zhang San\");"
    " MailMessage.AddRecipient(m, \"r1@example.org\", Null);"
    " MailMessage.AddRecipient(m, \"Wang Wu <r2@example.org>\");"
    " MailMessage.SetSubject(m, \"report\"); MailMessage.SetBody(m, \"line one\\r\\n.\\r\\nend\\r\\n\");"
    " a1 = MailMessage.AddAttach(m, \"notes.txt\"); a2 = MailMessage.AddAttach(m, \"missing.txt\");"
    " a3 = TypeName(MailMessage.AddAttach(m, \"dir/data.bin\", \"\\x01\\x02 bytes\"));";

// Builds the same message in two separate pages: the first only writes its merged text, the second
// sends it. The files the server stored are then compared with the text from the first page, which
// works only if both builds give identical bytes.
TEST_F(MailModulesTest, AMessageSentOverSmtpArrivesAsItsMergedText) {
  // Has to exist before BUILD runs, which attaches it by its relative name. "missing.txt" is
  // deliberately not created, so that AddAttach gives 0 for it.
  std::ofstream(Path("notes.txt"), std::ios::binary) << "attached notes\r\n";
  std::filesystem::create_directory(Path("box"));
  // The peer script is given the box folder, and the checks at the end read the delivered message
  // from there as 1.data, 1.from and 1.rcpt.
  mailtest::CPythonPeer peer({mailtest::TestData("smtppeer.py"), Path("box")});
  ASSERT_NE(peer.Port(), 0) << "aiosmtpd did not start (python3-aiosmtpd)";
  const std::string port = std::to_string(peer.Port());
  // The same seed goes before each of the two runs, so whatever the merge draws from the
  // platform's random numbers comes out the same in both. BUILD fixes the date for the same
  // reason.
  PlatformSrand(99);
  const std::string merged = Run(std::string("[% ") + BUILD + " write(MailMessage.MergeMailContent(m)); %]");
  // The first run may have moved the generator on, so it is seeded again right before the second
  // one.
  PlatformSrand(99);
  // The expected text in order: the sender as first set, the sender after the two-argument form,
  // both recipients (the Null name leaves a bare address), then "10Null" for the three
  // attachments: 1 for the file, 0 for the missing one, Null for the one given by content.
  // "2data.bin" is the attachment count and the name at index 1. "11Null1" is Connect, SendMail,
  // SendMail with a string in place of a message, and Disconnect.
  EXPECT_EQ(Run(std::string("[% ") + BUILD +
                " write(f1 + \"|\" + MailMessage.GetFrom(m) + \"|\" + MailMessage.GetRecipientList(m) + \"|\" + a1 +"
                " a2 + a3 + \"|\" + MailMessage.CountAttach(m) + MailMessage.GetAttachFileName(m, 1) + \"|\");"
                " s = SMTP.New(\"127.0.0.1\", " +
                port +
                "); write(SMTP.Connect(s)); write(SMTP.SendMail(s, m));"
                " write(TypeName(SMTP.SendMail(s, \"m\"))); write(SMTP.Disconnect(s)); %]"),
            "\"Li Si\" <ls@example.org>|\"Zhang San\" <zs@example.org>|<r1@example.org>,\"Wang Wu\" "
            "<r2@example.org>|10Null|2data.bin|11Null1");
  // The stored data is the merged text plus one more CRLF. The body holds a line with a single
  // dot, which in SMTP would end the message unless it is escaped on the way, so equality here
  // also shows that this line came through whole.
  EXPECT_EQ(ReadFile(Path("box/1.data")), merged + "\r\n");
  // The envelope files hold bare addresses: the display names set in BUILD belong to the message
  // headers and do not show up here.
  EXPECT_EQ(ReadFile(Path("box/1.from")), "zs@example.org");
  EXPECT_EQ(ReadFile(Path("box/1.rcpt")), "r1@example.org\nr2@example.org");
  EXPECT_NE(merged.find("YXR0YWNoZWQgbm90ZXMNCg=="), std::string::npos);  // the file, in base64
}

// Reads a mailbox of two messages with a connected client, then runs the same functions on a
// client that was never connected. The two cases differ in what they return and in the error text.
TEST_F(MailModulesTest, AMailboxReadOverPop3) {
  std::filesystem::create_directory(Path("box"));
  // The file names are the numbers the page later asks for: RecvMail(p, 1) gives the subject
  // "first" and RecvMail(p, 2) gives "second".
  std::ofstream(Path("box/1"), std::ios::binary) << "From: a@x\r\nSubject: first\r\n\r\nbody one\r\n";
  std::ofstream(Path("box/2"), std::ios::binary) << "From: b@x\r\nSubject: second\r\n\r\nbody two\r\n";
  mailtest::CPythonPeer peer({mailtest::TestData("pop3peer.py"), Path("box"), ""});
  ASSERT_NE(peer.Port(), 0);
  const std::string port = std::to_string(peer.Port());
  // RecvMail has two forms. Without a message it returns a new object, hence "Object:first"; with
  // one it fills that message and returns 1, hence "1second". Number 9 does not exist and gives
  // Null with an error text, and a string where the message belongs gives plain Null. The leading
  // "11" is Connect and Login, the last "11" is DeleMail and Disconnect.
  EXPECT_EQ(Run("[% p = POP3.New(\"127.0.0.1\", " + port +
                "); write(POP3.Connect(p)); write(POP3.Login(p, \"u\","
                " \"p\")); write(\"|\" + POP3.GetTotalMail(p) + \"|\");"
                " m = POP3.RecvMail(p, 1); write(TypeName(m) + \":\" + MailMessage.GetSubject(m) + \"|\");"
                " n = MailMessage.New(); write(POP3.RecvMail(p, 2, Null, n)); write(MailMessage.GetSubject(n) + \"|\");"
                " write(TypeName(POP3.RecvMail(p, 9)) + \":\" + POP3.GetErrMsg(p) + \"|\");"
                " write(TypeName(POP3.RecvMail(p, 1, Null, \"n\")) + \"|\");"
                " write(POP3.DeleMail(p, 1)); write(POP3.Disconnect(p)); %]"),
            "11|2|Object:first|1second|Null:Retr command error|Null|11");
  // Without a connection the form that returns an object gives Null, while the form that fills a
  // message gives 0. The final "NullNull" comes from argument rules: Login without a password, and
  // GetErrMsg on an object that is not a POP3 client.
  EXPECT_EQ(Run("[% q = POP3.New(\"127.0.0.1\", " + port +
                "); write(TypeName(POP3.RecvMail(q, 1)) + \"|\");"
                " write(POP3.RecvMail(q, 1, Null, MailMessage.New())); write(\"|\" + POP3.GetErrMsg(q) + \"|\");"
                " write(TypeName(POP3.Login(q, \"u\"))); write(TypeName(POP3.GetErrMsg(MailMessage.New()))); %]"),
            "Null|0|Must be connected|NullNull");
}

TEST_F(MailModulesTest, ErrorTextsAndTheDefaultServers) {
  // A port nothing listens on.
  const std::string down = std::to_string(qeltest::FreeLoopbackPort());
  // A new client has an empty error text, so the output starts with "|". Each failed call then
  // replaces the text: first the refused connection, then the send without one.
  EXPECT_EQ(Run("[% s = SMTP.New(\"127.0.0.1\", " + down +
                "); write(SMTP.GetErrMsg(s) + \"|\");"
                " write(SMTP.Connect(s)); write(\"|\" + SMTP.GetErrMsg(s) + \"|\");"
                " write(SMTP.SendMail(s, MailMessage.New())); write(\"|\" + SMTP.GetErrMsg(s)); %]"),
            "|0|Unable to connect to server|0|Must be connected");

  // POP3.New(Null, 70000) goes to the POP3 setting's address at port 4464.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Lets the fixed port be bound again soon after an earlier run, while old connections on it are
  // still in TIME_WAIT.
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port keeps its low 16 bits: 70000 - 65536 = 4464.
  a.sin_port = htons(4464);
  // The socket listens before the page starts, so the client's connect succeeds even if the server
  // thread has not reached accept yet.
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
    close(listener);
    // Ends the test here as skipped, which is why the listener is closed first. The checks on the
    // error texts above have already run by then.
    GTEST_SKIP() << "port 4464 is taken";
  }
  // Serves a single client with the least a POP3 session needs. The greeting goes out first
  // because in POP3 the server speaks before the client, and one reply then answers the one
  // command that Disconnect sends.
  std::thread server([listener] {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    send(c, "+OK hello\r\n", 11, MSG_NOSIGNAL);
    char buffer[64];
    recv(c, buffer, sizeof buffer, 0);  // QUIT
    send(c, "+OK bye\r\n", 9, MSG_NOSIGNAL);
    close(c);
  });
  EXPECT_EQ(Run("[% p = POP3.New(Null, 70000); write(POP3.Connect(p)); write(POP3.Disconnect(p)); %]"), "11");
  // The join comes before the close because the thread accepts on this socket, and a std::thread
  // that is still joinable when destroyed ends the program.
  server.join();
  close(listener);
}

// Runs a table of small pages, one per row, and compares type and value together, so that Integer
// 0, an empty String and Null are told apart.
TEST_F(MailModulesTest, MessageFunctionsAndTheirArguments) {
  std::ofstream(Path("notes.txt"), std::ios::binary) << "notes";
  const std::string made = "m = MailMessage.New(); MailMessage.SetSubject(m, \"s\");";
  // Attaches the file written above; the rows that use this setup find it as attachment 0.
  const std::string attached = made + " MailMessage.AddAttach(m, \"notes.txt\");";
  struct Row {
    std::string setup, expression, expected;
  };
  // Each row gets a fresh environment, but all share the scratch folder. Some rules to notice: a
  // subject with a line break is refused and the old "s" stays; the empty entry in "a@x,,b@x" is
  // not counted, giving 2; an index past the end gives "" for GetCC but 0 for SaveAttach; and a
  // Null third argument to ParseMailContent gives Null, while leaving it out parses the text.
  const Row rows[] = {
      {"", "MailMessage.MergeMailContent(MailMessage.New()) == MailMessage.MergeMailContent(MailMessage.New(10))",
       "Integer:1"},
      {"", "MailMessage.GetSize(MailMessage.New())", "Integer:0"},
      {made, "MailMessage.GetSubject(m)", "String:s"},
      {made, "MailMessage.SetSubject(m)", "Null:"},
      {(made + " MailMessage.SetSubject(m, \"a\\nb\");"), "MailMessage.GetSubject(m)", "String:s"},
      {(made + " MailMessage.Reset(m);"), "MailMessage.GetSubject(m)", "String:"},
      {(made + " MailMessage.AddCC(m, \"c@x\", \"C\");"), "MailMessage.GetCCList(m)", "String:\"C\" <c@x>"},
      {(made + " MailMessage.AddMultipleCC(m, \"a@x,,b@x\");"), "MailMessage.CountCC(m)", "Integer:2"},
      {(made + " MailMessage.AddCC(m, \"c@x\");"), "MailMessage.GetCC(m, 1)", "String:"},
      {(made + " MailMessage.SetReplyTo(m, \"r@x\", Null);"), "MailMessage.GetReplyTo(m)", "String:<r@x>"},
      {(made + " MailMessage.SetDateTime(m, 86400);"), "TypeName(MailMessage.GetDateTime(m))", "String:Date"},
      {attached, "MailMessage.GetAttach(m, 0)", "String:notes"},
      {attached, "MailMessage.GetAttachFileName(m, 0)", "String:notes.txt"},
      {attached, "MailMessage.SaveAttach(m, 0, \"copy.txt\")", "Integer:1"},
      {attached, "MailMessage.SaveAttach(m, 5, \"copy.txt\")", "Integer:0"},
      {attached, "MailMessage.SaveAttachIn(m, 0, \".\", Null)", "Integer:1"},
      {attached, "MailMessage.SaveAttachIn(m, 0)", "Null:"},
      {(attached + " MailMessage.MergeMailFile(m, \"m.eml\"); n = MailMessage.New();"
                   " MailMessage.ParseMailFile(n, \"m.eml\");"),
       "MailMessage.GetAttach(n, 0) + MailMessage.GetSubject(n)", "String:notess"},
      {made, "MailMessage.ParseMailFile(m, \"none.eml\")", "Integer:0"},
      {made, "MailMessage.MergeMailFile(m, \"no/such/dir/m.eml\")", "Integer:0"},
      {made, "MailMessage.ParseMailContent(m, \"Subject: p\\r\\n\\r\\nb\", Null)", "Null:"},
      {(made + " MailMessage.ParseMailContent(m, \"Subject: p\\r\\n\\r\\nb\");"),
       "MailMessage.GetSubject(m) + MailMessage.GetBody(m)", "String:pb"},
      {"", "MailMessage.GetSubject(POP3.New())", "Null:"},
      {"", "MailMessage.GetSubject(\"m\")", "Null:"},
      {"", "MailMessage.parse_full + MailMessage.parse_multi_body", "Integer:151"},
  };
  for (const Row& row : rows) {
    // The expression is evaluated once into v. Null writes nothing, so such a row expects just
    // "Null:".
    const std::string page =
        "[% " + row.setup + " v = " + row.expression + "; write(TypeName(v)); write(\":\"); write(v); %]";
    EXPECT_EQ(Run(page), row.expected) << row.expression;
  }
  // Written by the SaveAttach row with index 0. The row with index 5 names the same file and
  // returns 0.
  EXPECT_EQ(ReadFile(Path("copy.txt")), "notes");
  // SaveAttachIn was called with the folder "." and a Null name, which is the folder that holds
  // the attached file itself. Its bytes must be the same after that.
  EXPECT_EQ(ReadFile(Path("notes.txt")), "notes");
}

}  // namespace
