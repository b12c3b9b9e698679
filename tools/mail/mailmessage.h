// CMailMessage and CMailAddress: a mail message with sender, reply address,
// recipients, copy recipients, organization, mailer, subject, date, a plain
// body and attachments; read from and written as RFC 822 / MIME text and
// mail files (a mail file is exactly the message text, CR LF line ends).
#pragma once

#include <ctime>
#include <vector>
#include <string>

#include "platform/types.h"
#include "tools/mail/mimecontent.h"

class CMailAddress {
 public:
  CMailAddress() = default;
  CMailAddress(const std::string& address, const std::string& name) : m_address(address), m_name(name) {}
  virtual ~CMailAddress() = default;

  // Without '<': the trimmed text is the address. With '<': the name is the
  // text before it (trimmed, then unquoted), the address runs to '>'.
  void Parse(const std::string& text);
  // "\"name\" <address>", or "<address>" without a name.
  std::string Format() const;
  void Clear();

  std::string m_address;
  std::string m_name;
};

// Header texts that hold CR, LF or NUL are refused by every setter below
// (the message stays as it was), so outside text cannot add header lines.
class CMailMessage {
 public:
  explicit CMailMessage(unsigned long lineLength = 72);
  CMailMessage(const CMailMessage&) = delete;
  CMailMessage& operator=(const CMailMessage&) = delete;
  virtual ~CMailMessage();

  void Reset();
  // The length of the text last read, else the body's plus the attachments'.
  LONG GetSize() const;

  void SetDateTime(LONG date) { m_date = date; }
  LONG GetDateTime() const { return m_date; }
  void SetDateString(const std::string& text);
  std::string GetDateString() const;

  void SetFrom(const std::string& address, const std::string& name);
  void SetFrom(const std::string& text);
  void GetFrom(std::string& address, std::string& name) const;
  std::string GetFrom() const;
  void SetReplyTo(const std::string& address, const std::string& name);
  void SetReplyTo(const std::string& text);
  void GetReplyTo(std::string& address, std::string& name) const;
  std::string GetReplyTo() const;

  void AddRecipient(const std::string& address, const std::string& name);
  void AddRecipient(const std::string& text);
  // Every piece between commas (empty ones skipped) is one address.
  void AddMultipleRecipient(const std::string& list);
  LONG CountRecipient() const;
  // False, outputs untouched, for an index out of range.
  bool GetRecipient(std::string& address, std::string& name, LONG index) const;
  std::string GetRecipient(LONG index) const;
  std::string GetRecipientList() const;
  void AddCC(const std::string& address, const std::string& name);
  void AddCC(const std::string& text);
  void AddMultipleCC(const std::string& list);
  LONG CountCC() const;
  bool GetCC(std::string& address, std::string& name, LONG index) const;
  std::string GetCC(LONG index) const;
  std::string GetCCList() const;

  void SetOrganization(const std::string& text);
  std::string GetOrganization() const { return m_organization; }
  void SetMailer(const std::string& text);
  std::string GetMailer() const { return m_mailer; }
  void SetSubject(const std::string& text);
  std::string GetSubject() const { return m_subject; }
  void SetBody(const std::string& text) { m_body = text; }
  std::string GetBody() const { return m_body; }

  // Attaches a file's bytes under its last path component; false when it
  // cannot be read.
  bool AddAttach(const std::string& path);
  // False, nothing added, for a name holding CR, LF or NUL.
  bool AddAttach(const std::string& name, const std::string& content);
  LONG CountAttach() const;
  // Empty out of range. An attachment that is itself a container has no
  // file name and no bytes, and cannot be saved.
  std::string GetAttachContentType(LONG index) const;
  std::string GetAttachFileName(LONG index) const;
  std::string GetAttach(LONG index) const;
  // False when out of range, a container, or any write or the close fails.
  bool SaveAttach(LONG index, const std::string& path) const;
  // Into `directory` joined with '/'; an empty name takes the attachment's
  // own name reduced to its last component, refused when that is empty,
  // "." or ".." or holds a control byte.
  bool SaveAttachIn(LONG index, const std::string& directory, std::string name) const;

  void ParseMailContent(const std::string& text, LONG options);
  std::string MergeMailContent();
  bool ParseMailFile(const std::string& path, LONG options);
  // False when the file cannot be created or a write or the close fails.
  bool MergeMailFile(const std::string& path);

 protected:
  void ParseMailHeader(const std::string& text, LONG options);
  void ParseMailBody(const std::string& text, LONG options);
  std::string MergeMailHeader() const;
  std::string MergeMailBody();
  CContentApp* GetAttachAgent(LONG index) const;
  CMailAddress* GetRecipientAddress(LONG index) const;
  CMailAddress* GetCCAddress(LONG index) const;

  // Date helpers.
  static LONG GetMonthValue(const char* name);
  static LONG GetZoneValue(const char* zone);
  // Seconds since 1970 UTC, or -1 when fewer than five fields are readable,
  // a month or zone word is longer than 31 bytes or the result leaves 32 bits.
  static LONG GetDateValue(const std::string& text);
  // Local time as "Tue, 15 Dec 2026 10:08:57 +0800"; a negative date is
  // written as the current time.
  static std::string GetDateString(LONG date);

 private:
  CContent* GetAttachPart(LONG index) const;

  LONG m_size = -1;
  LONG m_date = 0;
  CMailAddress* m_from;
  CMailAddress* m_replyTo;
  std::string m_organization;
  std::string m_mailer;
  std::string m_subject;
  std::string m_body;
  std::vector<CMailAddress*> m_recipients;
  std::vector<CMailAddress*> m_ccs;
  CContentMulti* m_attachments = nullptr;
  unsigned long m_lineLength;
};
