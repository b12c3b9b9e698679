// The POP3 and SMTP clients: one command line, then its whole reply.
#include "tools/mail/mailclient.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/mail/mailmessage.h"
#include "tools/misc/jysocket.h"

namespace {

// The most bytes one Receive may bring in, and also the step by which GetResponse widens the body
// before reading into it.
constexpr int POP3_RECEIVE = 31744;
constexpr int SMTP_RECEIVE = 10240;
// A one-line POP3 reply or an SMTP reply longer than this is not a reply.
constexpr size_t MAX_REPLY = 65536;

// A CR or LF inside an argument would end the command line there, and the server would read the
// rest as a further command. The commands that take text test this before anything is sent.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void SetTimeOuts(JYSocket& socket, int seconds) {
  // Zero or less sets no option at all, so the socket keeps its default of blocking without a
  // limit.
  if (seconds <= 0) return;
  struct timeval limit = {};
  limit.tv_sec = seconds;
  // This bounds one blocking receive, not a whole reply, which may take several.
  socket.SetSockOpt(SO_RCVTIMEO, &limit, sizeof limit);
  // On Linux the send limit bounds connect too.
  socket.SetSockOpt(SO_SNDTIMEO, &limit, sizeof limit);
}

// A decimal number at `text`, clamped to 32 bits; false when there is none.
bool ReadNumber(const char*& text, LONG& value) {
  while (*text == ' ' || *text == '\t') ++text;
  // Kept so that a sign without a digit is given back: at "-x" the caller's pointer ends on the
  // '-'. Blanks skipped before it stay skipped.
  const char* start = text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  if (*text < '0' || *text > '9') {
    text = start;
    return false;
  }
  int64_t v = 0;
  while (*text >= '0' && *text <= '9') {
    // Digits past this bound are stepped over but not added, so v cannot overflow 64 bits.
    // "12345678901234" stops growing at 12345678901, which the clamp below turns into 2147483647.
    if (v < INT64_C(10000000000)) v = v * 10 + (*text - '0');
    ++text;
  }
  if (negative) v = -v;
  value = static_cast<LONG>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  return true;
}

std::string HostName() {
  char name[256] = "";
  // One byte is held back from gethostname, so the zero-filled array stays terminated even when a
  // long name is cut. The fallback matters to Connect, because SMTPCmdHelo refuses a name with a
  // line break.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0' || HasLineBreak(name)) return "localhost";
  return name;
}

// Lines of text[0, length) that begin with '.' lose that '.' (the server
// doubled it), in place; the new length.
size_t Unstuff(std::string& text, size_t length) {
  char* data = text.data();
  size_t read = 0, write = 0;
  while (read < length) {
    // `read` stands at the start of a line here, so one leading '.' is dropped and later ones
    // stay. "..\r\na" becomes ".\r\na": read skips to 1, three bytes move to offset 0, then 'a'
    // moves to 3, and 4 is returned.
    if (data[read] == '.') ++read;
    const void* lf = std::memchr(data + read, '\n', length - read);
    size_t stop = lf ? static_cast<const char*>(lf) - data + 1 : length;
    // Source and target may overlap, hence memmove. Until the first dropped '.' both offsets are
    // equal and nothing is copied.
    if (write != read) std::memmove(data + write, data + read, stop - read);
    write += stop - read;
    read = stop;
  }
  return write;
}

// Drops a client's socket, if it has one.
void DropSocket(JYSocket*& socket) {
  // The pointer is taken by reference and ends up null, which is what IsConnected and the null
  // tests of the clients rely on.
  if (!socket) return;
  socket->Close();
  delete socket;
  socket = nullptr;
}

// A connected stream socket to host:port with the client's time-outs, or
// null with the error text.
JYSocket* ConnectSocket(const std::string& host, unsigned short port, int timeOut, std::string& error) {
  JYSocket* socket = new JYSocket;
  if (!socket->Create(0, JYSOCK_STREAM)) {
    error = "Unable to create the socket";
    DropSocket(socket);
    return nullptr;
  }
  // This has to come before Connect, or the send limit would not bound the connecting itself.
  SetTimeOuts(*socket, timeOut);
  if (!socket->Connect(host.c_str(), port)) {
    error = "Unable to connect to server";
    DropSocket(socket);
  }
  // After a failed Connect, DropSocket has set the pointer to null, so this is the null result as
  // well.
  return socket;
}

}  // namespace

// ---- CPOP3 -------------------------------------------------------------

CPOP3::CPOP3(const std::string& host, unsigned short port) : m_host(host), m_port(port) {}

// Destroying a connected client sends QUIT and waits for the answer, so it can block as long as a
// receive may.
CPOP3::~CPOP3() { Disconnect(); }

void CPOP3::CloseSocket() { DropSocket(m_socket); }

bool CPOP3::Connect() {
  Disconnect();
  m_socket = ConnectSocket(m_host, m_port, m_timeOut, m_strErrMsg);
  if (!m_socket) return false;
  // The greeting is a single status line. A refusal and a receive failure end in the same error
  // text, which replaces the one GetResponse may have set. The socket is closed without a QUIT.
  if (!GetResponse(false)) {
    m_strErrMsg = "Server didn't respond";
    CloseSocket();
    return false;
  }
  return true;
}

bool CPOP3::Disconnect() {
  if (!m_socket) return true;
  // In POP3 the server removes messages marked by DELE when it handles QUIT, so closing the socket
  // without it would leave them in the mailbox.
  bool ok = POP3CmdQuit();
  if (!ok) m_strErrMsg = "POP3 server didn't terminate session";
  CloseSocket();
  return ok;
}

bool CPOP3::SendCommand(const std::string& line) {
  if (!m_socket) return false;
  std::string bytes = line + "\r\n";
  m_socket->SendAll(bytes.data(), static_cast<int>(bytes.size()));
  return true;  // a broken connection shows in the reply
}

// `multiLine` must fit the command. True for a one-line reply would wait for an end line that does
// not come; false for a listing or a message would leave body bytes in the socket, to be taken for
// the next reply.
bool CPOP3::Command(const std::string& line, bool multiLine) {
  if (!SendCommand(line)) return false;
  return GetResponse(multiLine);
}

bool CPOP3::GetResponse(bool multiLine) {
  // All reply fields are reset first, so a failure cannot show numbers or text of the previous
  // reply.
  m_status = false;
  m_number1 = 0;
  m_number2 = 0;
  m_replyLine.clear();
  m_replyBody.clear();
  if (!m_socket) return false;
  std::string buffer(POP3_RECEIVE, '\0');
  std::string received;
  size_t lineEnd;
  // The status line, however it arrives.
  while ((lineEnd = received.find("\r\n")) == std::string::npos) {
    // Tested before each receive, so the text can pass the limit by at most one receive.
    if (received.size() > MAX_REPLY) {
      m_strErrMsg = "Socket Error";
      return false;
    }
    int got = m_socket->Receive(buffer.data(), POP3_RECEIVE);
    if (got < 0) {
      m_strErrMsg = "Socket Error";
      return false;
    }
    if (got == 0) break;  // closed: what arrived is the reply
    received.append(buffer.data(), got);
  }
  m_status = received.size() >= 3 && strncasecmp(received.c_str(), "+OK", 3) == 0;
  // Numbers are looked for after the first four characters: "+OK 2 320" gives 2 and 320, "+OK 120
  // octets" gives 120 and leaves the second at 0. For a bare "+OK" the pointer is set to the end
  // of the text and both stay 0.
  if (received.size() >= 5) {
    std::string status = received.substr(0, lineEnd == std::string::npos ? received.size() : lineEnd);
    const char* p = status.c_str() + (status.size() >= 4 ? 4 : status.size());
    if (ReadNumber(p, m_number1)) ReadNumber(p, m_number2);
  }
  // A refused command has no body even if a multi-line reply was asked for; waiting for its end
  // line would block until the time-out.
  if (!multiLine || !m_status) {
    m_replyLine = received.substr(0, lineEnd == std::string::npos ? received.size() : lineEnd + 2);
    return m_status;
  }
  if (lineEnd == std::string::npos) {
    m_replyLine = received;
    m_strErrMsg = "Socket Error";
    return false;
  }
  m_replyLine = received.substr(0, lineEnd + 2);
  // The body goes straight into m_replyBody, whose room stays from one reply
  // to the next: a big message is not mapped and faulted in anew each time.
  std::string& body = m_replyBody;
  // The receive that completed the status line may have brought the start of the body too.
  body.assign(received, lineEnd + 2, std::string::npos);
  received.clear();
  // "+OK n octets" of RETR tells the size to expect: a hint, within reason.
  if (m_number1 > 0 && m_number1 <= (1 << 26)) body.reserve(static_cast<size_t>(m_number1) + m_number1 / 16 + 8);
  // The end line is "." alone; the status line's CR LF counts before it. Only
  // the new bytes (and the four before them) are searched each time, and
  // they are received straight into the body.
  size_t searched = 0;
  size_t end = std::string::npos;
  for (;;) {
    // With an empty body the "." line follows the status line directly. That line's CR LF is
    // already cut off, so the five-byte search below could not find it.
    if (body.size() >= 3 && body.compare(0, 3, ".\r\n") == 0) {
      end = 0;
      break;
    }
    // The end mark has five bytes, so up to four may lie in the part already searched. With 100
    // bytes searched and "\r\n.\r" at 96 to 99, the search restarts at 96 and finds the mark once
    // "\n" arrives.
    size_t from = searched >= 4 ? searched - 4 : 0;
    size_t hit = body.find("\r\n.\r\n", from);
    if (hit != std::string::npos) {
      // The offset is that of the CR LF before the ".", so the last line loses its line end:
      // "a\r\n.\r\n" gives the body "a".
      end = hit;
      break;
    }
    searched = body.size();
    // Asking for twice the needed size keeps the number of moves small while a long body grows.
    if (body.capacity() - searched < static_cast<size_t>(POP3_RECEIVE)) body.reserve(2 * (searched + POP3_RECEIVE));
    body.resize(searched + POP3_RECEIVE);
    int got = m_socket->Receive(body.data() + searched, POP3_RECEIVE);
    // The body was widened by a full receive; it is cut back to the bytes that really came, none
    // on failure.
    body.resize(searched + (got > 0 ? got : 0));
    // Unlike in the status line, a closed connection is a failure here: without the end line the
    // body is incomplete, and it is cleared so that no part of it is taken for a message.
    if (got <= 0) {
      body.clear();
      m_strErrMsg = "Socket Error";
      return false;
    }
  }
  // Dots are undoubled after the end is found. Earlier, a text line sent as ".." would turn into
  // "." and look like the end line.
  body.resize(Unstuff(body, end));
  return true;
}

// A refused argument returns false before any byte is sent, so the reply fields and error text
// keep their earlier values and the session can go on.
bool CPOP3::POP3CmdUser(const std::string& user) { return !HasLineBreak(user) && Command("USER " + user, false); }

bool CPOP3::POP3CmdPass(const std::string& password) {
  return !HasLineBreak(password) && Command("PASS " + password, false);
}

bool CPOP3::POP3CmdStat() { return Command("STAT", false); }

bool CPOP3::POP3CmdList(LONG n) {
  if (n > 0) return Command("LIST " + std::to_string(n), false);
  return Command("LIST", true);
}

bool CPOP3::POP3CmdRetr(LONG n) { return Command("RETR " + std::to_string(n), true); }
bool CPOP3::POP3CmdDele(LONG n) { return Command("DELE " + std::to_string(n), false); }
bool CPOP3::POP3CmdNoop() { return Command("NOOP", false); }
bool CPOP3::POP3CmdLast() { return Command("LAST", false); }
bool CPOP3::POP3CmdRset() { return Command("RSET", false); }
bool CPOP3::POP3CmdQuit() { return Command("QUIT", false); }

bool CPOP3::Login(const std::string& user, const std::string& password) {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return false;
  }
  // The text set here replaces a "Socket Error" from GetResponse, so it names the failed step and
  // not the cause.
  if (!POP3CmdUser(user)) {
    m_strErrMsg = "User command error";
    return false;
  }
  if (!POP3CmdPass(password)) {
    m_strErrMsg = "Pass command error";
    return false;
  }
  return true;
}

LONG CPOP3::GetTotalMail() {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return -1;
  }
  if (!POP3CmdStat()) {
    m_strErrMsg = "Stat command error";
    return -1;
  }
  // STAT answers with count and total size, "+OK 2 320" for two messages of 320 bytes together;
  // GetTotalSize takes the second number. Both send a new STAT on each call.
  return m_number1;
}

LONG CPOP3::GetTotalSize() {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return -1;
  }
  if (!POP3CmdStat()) {
    m_strErrMsg = "Stat command error";
    return -1;
  }
  return m_number2;
}

LONG CPOP3::GetMailSize(LONG n) {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return -1;
  }
  if (!POP3CmdList(n)) {
    m_strErrMsg = "Stat command error";
    return -1;
  }
  // The reply to LIST n repeats the message number first, so the size is the second number.
  return m_number2;
}

bool CPOP3::RecvMail(LONG n, CMailMessage* message, LONG options) {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return false;
  }
  if (!POP3CmdRetr(n)) {
    m_strErrMsg = "Retr command error";
    return false;
  }
  // With a null message the mail is still fetched and can be read through GetReplyBody.
  if (message) message->ParseMailContent(m_replyBody, options);
  return true;
}

bool CPOP3::DeleMail(LONG n) {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return false;
  }
  if (!POP3CmdDele(n)) {
    m_strErrMsg = "Dele command error";
    return false;
  }
  return true;
}

// ---- CSMTP -------------------------------------------------------------

CSMTP::CSMTP(const std::string& host, unsigned short port) : m_host(host), m_port(port) {}

CSMTP::~CSMTP() { Disconnect(); }

void CSMTP::CloseSocket() { DropSocket(m_socket); }

bool CSMTP::Connect() {
  Disconnect();
  m_socket = ConnectSocket(m_host, m_port, m_timeOut, m_strErrMsg);
  if (!m_socket) return false;
  // Any code other than 220 fails, including the -1 of a reply that could not be read.
  if (GetResponse() != 220) {
    m_strErrMsg = "Server didn't respond";
    CloseSocket();
    return false;
  }
  // Servers answer an empty HELO domain with 501.
  if (!SMTPCmdHelo(HostName())) {
    m_strErrMsg = "Helo command error";
    CloseSocket();
    return false;
  }
  return true;
}

bool CSMTP::Disconnect() {
  if (!m_socket) return true;
  bool ok = SMTPCmdQuit();
  if (!ok) m_strErrMsg = "SMTP server didn't terminate session";
  CloseSocket();
  return ok;
}

bool CSMTP::SendBytes(const std::string& bytes) {
  if (!m_socket) return false;
  m_socket->SendAll(bytes.data(), static_cast<int>(bytes.size()));
  return true;  // a broken connection shows in the reply
}

// The reply is read whole before its code is compared, so a refusal leaves the stream ready for
// the next command. A failed read gives -1, which equals none of the expected codes.
bool CSMTP::Command(const std::string& line, LONG expected) {
  if (!SendBytes(line + "\r\n")) return false;
  return GetResponse() == expected;
}

LONG CSMTP::GetResponse() {
  m_replyCode = -1;
  m_replyText.clear();
  if (!m_socket) return -1;
  std::string buffer(SMTP_RECEIVE, '\0');
  std::string received;
  size_t scanned = 0;  // start of the first line not yet known complete
  for (;;) {
    bool complete = false;
    size_t lf;
    // Goes through the complete lines at hand and leaves an unfinished one for the next receive.
    // In "250-a\r\n250 b\r\n" the first line asks for more and moves `scanned` to 7; the second
    // ends the reply at 14.
    while ((lf = received.find('\n', scanned)) != std::string::npos) {
      // "250-text" continues the reply; "250 text" or "250" ends it.
      bool more = lf - scanned >= 4 && received[scanned + 3] == '-';
      scanned = lf + 1;
      if (!more) {
        complete = true;
        break;
      }
    }
    if (complete) break;
    if (received.size() > MAX_REPLY) {
      m_strErrMsg = "Socket Error";
      return -1;
    }
    int got = m_socket->Receive(buffer.data(), SMTP_RECEIVE);
    if (got < 0) {
      m_strErrMsg = "Socket Error";
      return -1;
    }
    if (got == 0) {
      // The server closed: an unfinished last line still counts as part of the reply, and with no
      // bytes at all the code stays -1.
      scanned = received.size();
      break;
    }
    received.append(buffer.data(), got);
  }
  received.resize(scanned);
  m_replyText = received;
  const char* p = m_replyText.c_str();
  // ReadNumber would also accept blanks and a sign, so the first character is checked here. For
  // "250-first" it stops at the '-', and the first line's code stands for the whole reply.
  if (*p >= '0' && *p <= '9') {
    LONG code = -1;
    ReadNumber(p, code);
    m_replyCode = code;
  }
  return m_replyCode;
}

bool CSMTP::SMTPCmdHelo(const std::string& domain) { return !HasLineBreak(domain) && Command("HELO " + domain, 250); }
bool CSMTP::SMTPCmdNoop() { return Command("NOOP", 250); }

// The angle brackets are added here, so the address is passed bare.
bool CSMTP::SMTPCmdMail(const std::string& address) {
  return !HasLineBreak(address) && Command("MAIL FROM:<" + address + ">", 250);
}

bool CSMTP::SMTPCmdRcpt(const std::string& address) {
  return !HasLineBreak(address) && Command("RCPT TO:<" + address + ">", 250);
}

// After a 354 the server takes what follows as message text up to the end line, so SMTPPostData
// has to come next.
bool CSMTP::SMTPCmdData() { return Command("DATA", 354); }
bool CSMTP::SMTPCmdRset() { return Command("RSET", 250); }
bool CSMTP::SMTPCmdQuit() { return Command("QUIT", 221); }

bool CSMTP::SMTPPostData(const std::string& text) {
  if (!m_socket) return false;
  std::string data;
  data.reserve(text.size() + text.size() / 32 + 8);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '.') data += '.';  // a line "." would end the data early
    size_t lf = text.find('\n', i);
    if (lf == std::string::npos) {
      data.append(text, i, std::string::npos);
      break;
    }
    // A line that already ends in CR LF is copied as it is; otherwise the CR is put in.
    // "line1\n.\nend" goes out as "line1\r\n..\r\nend" and the end mark.
    if (lf > i && text[lf - 1] == '\r') {
      data.append(text, i, lf + 1 - i);
    } else {
      data.append(text, i, lf - i);
      data += "\r\n";
    }
    i = lf + 1;
  }
  // The CR LF is added whatever the text ends with, so the "." stands on a line of its own. A text
  // that ends in CR LF thus gains an empty line.
  data += "\r\n.\r\n";
  if (!SendBytes(data)) return false;
  return GetResponse() == 250;
}

bool CSMTP::TransmitMail(CMailMessage* message) {
  std::string address, name;
  message->GetFrom(address, name);
  if (!SMTPCmdMail(address)) {
    m_strErrMsg = "Mail command error";
    return false;
  }
  for (LONG i = 0; i < message->CountRecipient(); ++i) {
    // The result is dropped on purpose: a refused address must not keep the mail from the others.
    // Each address gets its own RCPT, To before CC.
    if (message->GetRecipient(address, name, i)) SMTPCmdRcpt(address);
  }
  for (LONG i = 0; i < message->CountCC(); ++i) {
    if (message->GetCC(address, name, i)) SMTPCmdRcpt(address);
  }
  if (!SMTPCmdData()) {
    m_strErrMsg = "Data command error";
    return false;
  }
  if (!SMTPPostData(message->MergeMailContent())) {
    m_strErrMsg = "Post data error";
    return false;
  }
  return true;
}

bool CSMTP::SendMail(CMailMessage* message) {
  if (!m_socket) {
    m_strErrMsg = "Must be connected";
    return false;
  }
  // CountRecipient does not include CC addresses, so a message with CC alone is turned down before
  // anything is sent.
  if (!message || message->CountRecipient() <= 0) {
    m_strErrMsg = "No Recipients";
    return false;
  }
  if (!TransmitMail(message)) {
    // Clears the sender and recipients the server already took, so the next SendMail on this
    // connection starts afresh. If the server answers, the error text of the failed step is kept.
    SMTPCmdRset();
    return false;
  }
  return true;
}
