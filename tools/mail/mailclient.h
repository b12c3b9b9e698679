// CPOP3 and CSMTP: blocking POP3 (RFC 1939) and SMTP (RFC 5321) clients over
// one JYSocket each, strict request/response, with the last error text in
// m_strErrMsg. Command arguments holding CR or LF are never sent; a password
// reaches neither a log nor an error text.
#pragma once

#include <string>

#include "platform/types.h"

class CMailMessage;
class JYSocket;

// Connect, send and receive time-out of a new client, in seconds.
constexpr int MAIL_DEFAULT_TIMEOUT = 60;

class CPOP3 {
 public:
  CPOP3(const std::string& host, unsigned short port);
  CPOP3(const CPOP3&) = delete;
  CPOP3& operator=(const CPOP3&) = delete;
  virtual ~CPOP3();

  // Seconds for connecting and for each send and receive (0: no limit);
  // takes effect at the next Connect.
  void SetTimeOut(int seconds) { m_timeOut = seconds; }

  // Ends a live connection, connects and reads the greeting.
  bool Connect();
  // QUIT when connected; always ends unconnected. False when QUIT was refused.
  bool Disconnect();
  bool Login(const std::string& user, const std::string& password);
  // -1 on failure.
  LONG GetTotalMail();
  LONG GetTotalSize();
  LONG GetMailSize(LONG n);
  // RETR n, parsed into `message` with the option bits of ParseMailContent.
  bool RecvMail(LONG n, CMailMessage* message, LONG options);
  bool DeleMail(LONG n);

  // One command each; the result is the reply's status (+OK).
  bool POP3CmdUser(const std::string& user);
  bool POP3CmdPass(const std::string& password);
  bool POP3CmdStat();
  // With n > 0 one line for message n, else the whole listing.
  bool POP3CmdList(LONG n);
  bool POP3CmdRetr(LONG n);
  bool POP3CmdDele(LONG n);
  bool POP3CmdNoop();
  bool POP3CmdLast();
  bool POP3CmdRset();
  bool POP3CmdQuit();

  bool IsConnected() const { return m_socket != nullptr; }
  const std::string& GetReplyLine() const { return m_replyLine; }
  const std::string& GetReplyBody() const { return m_replyBody; }
  // The last error text; empty until an operation fails.
  const std::string& GetErrMsg() const { return m_strErrMsg; }

  std::string m_strErrMsg;

 protected:
  // Reads one reply into the reply fields; false on a negative status or a
  // receive failure ("Socket Error").
  bool GetResponse(bool multiLine);

 private:
  bool SendCommand(const std::string& line);
  bool Command(const std::string& line, bool multiLine);
  void CloseSocket();

  std::string m_host;
  unsigned short m_port;
  JYSocket* m_socket = nullptr;
  bool m_status = false;
  LONG m_number1 = 0;
  LONG m_number2 = 0;
  std::string m_replyLine;
  std::string m_replyBody;
  int m_timeOut = MAIL_DEFAULT_TIMEOUT;
};

class CSMTP {
 public:
  CSMTP(const std::string& host, unsigned short port);
  CSMTP(const CSMTP&) = delete;
  CSMTP& operator=(const CSMTP&) = delete;
  virtual ~CSMTP();

  void SetTimeOut(int seconds) { m_timeOut = seconds; }

  // Connects, reads the 220 greeting and sends HELO with this machine's name.
  bool Connect();
  bool Disconnect();
  // Sends the message to every To and CC address; a refused recipient does
  // not stop it. False (and RSET sent) when the transfer fails.
  bool SendMail(CMailMessage* message);

  // One command each; true when the reply has the expected code.
  bool SMTPCmdHelo(const std::string& domain);
  bool SMTPCmdNoop();
  bool SMTPCmdMail(const std::string& address);
  bool SMTPCmdRcpt(const std::string& address);
  bool SMTPCmdData();
  bool SMTPCmdRset();
  bool SMTPCmdQuit();
  // The text with lines that begin with '.' doubled and bare LF sent as
  // CR LF, then the end-of-data line; expects 250.
  bool SMTPPostData(const std::string& text);

  bool IsConnected() const { return m_socket != nullptr; }
  LONG GetReplyCode() const { return m_replyCode; }
  const std::string& GetReplyText() const { return m_replyText; }
  // The last error text; empty until an operation fails.
  const std::string& GetErrMsg() const { return m_strErrMsg; }

  std::string m_strErrMsg;

 protected:
  bool TransmitMail(CMailMessage* message);
  // Reads one whole reply (every line of a multi-line one); its code, or -1.
  LONG GetResponse();

 private:
  bool SendBytes(const std::string& bytes);
  bool Command(const std::string& line, LONG expected);
  void CloseSocket();

  std::string m_host;
  unsigned short m_port;
  JYSocket* m_socket = nullptr;
  LONG m_replyCode = -1;
  std::string m_replyText;
  int m_timeOut = MAIL_DEFAULT_TIMEOUT;
};
