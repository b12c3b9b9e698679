// Mail messages: header fields, addresses, dates, the body and attachments,
// read from and written to RFC 822 / MIME text and mail files.
#include "tools/mail/mailmessage.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/mail/mimecoder.h"
#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"

namespace {

// Parse trims these from both ends of an address and a name. CR and LF are among them, so a text
// of "\t\r\n" gives an empty address.
const char WHITE_SPACE[] = " \t\r\n\v\f";
// Servers refuse header lines longer than this (line end not counted).
constexpr size_t MAX_HEADER_LINE = 998;

// The length 3 puts the NUL into the search set; without it the literal would end there and a NUL
// would pass. An empty text is accepted.
bool IsHeaderSafe(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The last path component, split at '/' and '\'.
std::string LastComponent(const std::string& path) {
  // Both separators count on every platform: "C:\docs\first.bin" gives "first.bin". A path that
  // ends in a separator gives an empty name, which callers must expect.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folds a header line longer than servers take: before a blank (which then
// opens the continuation line) or after a comma (a blank is added), at the
// latest such place within the limit. A run without either stays whole.
std::string FoldHeaderLine(const std::string& line) {
  if (line.size() <= MAX_HEADER_LINE) return line;
  std::string out;
  std::string rest = line;
  while (rest.size() > MAX_HEADER_LINE) {
    size_t cut = std::string::npos;
    // rest is longer than the limit here, so index 998 can be read, and a cut there leaves exactly
    // 998 bytes on the line. The search stops at 1, so the blank that opens a continuation line is
    // not taken as the next cut.
    for (size_t i = MAX_HEADER_LINE; i >= 1; --i) {
      if (rest[i] == ' ' || rest[i] == '\t') {
        cut = i;
        break;
      }
      // The comma must stand at index 1 or later, so at least two bytes leave rest before one
      // blank is added. That makes rest shorter in each pass, and the loop ends.
      if (rest[i - 1] == ',' && i - 1 >= 1) {
        cut = i;
        break;
      }
    }
    if (cut == std::string::npos) break;
    out.append(rest, 0, cut);
    out += MIME_CRLF;
    // A blank at the cut stays in rest and marks the continuation, so joining the lines gives the
    // old text back. After a comma a blank has to be added: "a@x,b@x" becomes "a@x," and " b@x",
    // and Parse trims it off again when the list is read.
    if (rest[cut] == ' ' || rest[cut] == '\t') {
      rest.erase(0, cut);
    } else {
      rest.erase(0, cut);
      rest.insert(rest.begin(), ' ');
    }
  }
  out += rest;
  return out;
}

void AddAddresses(std::vector<CMailAddress*>& list, const std::string& text) {
  size_t start = 0;
  // A comma at the very end sets start to text.size(). The test still lets that pass in; the empty
  // piece is skipped and the missing next comma ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    size_t stop = comma == std::string::npos ? text.size() : comma;
    if (stop > start) {
      // The unique_ptr frees the address if Parse throws. Once it is in the list, the message owns
      // it and ClearAddresses deletes it.
      auto address = std::make_unique<CMailAddress>();
      address->Parse(text.substr(start, stop - start));
      list.push_back(address.release());
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The comma has no blank after it, and FoldHeaderLine breaks long lists right behind it. An empty
// list gives an empty text.
std::string JoinAddresses(const std::vector<CMailAddress*>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) text += ',';
    text += list[i]->Format();
  }
  return text;
}

// The index is checked before either output is written, so callers keep their old strings when
// this returns false.
bool GetAddress(const std::vector<CMailAddress*>& list, LONG index, std::string& address, std::string& name) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
  address = list[index]->m_address;
  name = list[index]->m_name;
  return true;
}

void ClearAddresses(std::vector<CMailAddress*>& list) {
  for (CMailAddress* address : list) delete address;
  list.clear();
}

// If the file cannot be opened, bytes stays as it was; after a read error it holds what was read
// up to then, so use it only when this returns true.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  char block[1024];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart, and
  // it must be asked before the file is closed.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // An existing file is emptied at this point, so a write that fails later does not leave the old
  // content behind.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show up only here. It also runs
  // after a short write, so the handle is freed either way.
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

// ---- CMailAddress ------------------------------------------------------

void CMailAddress::Parse(const std::string& text) {
  // A text without '<' sets only the address, so an earlier name has to go first.
  Clear();
  size_t open = text.find('<');
  if (open == std::string::npos) {
    m_address = Trim(text, WHITE_SPACE);
    return;
  }
  // Blanks outside the quotes go first, or the quotes would not be at the ends for the second
  // Trim. Blanks inside the quotes stay.
  m_name = Trim(Trim(text.substr(0, open), WHITE_SPACE), '"');
  // The search starts behind '<', so a '>' within the name does not end the address. Without a '>'
  // the address runs to the end: "Li <li" gives "li". Blanks inside the brackets are kept.
  size_t close = text.find('>', open + 1);
  m_address = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

std::string CMailAddress::Format() const {
  std::string text;
  // Only the name is left out when empty; the brackets remain, so an unset sender is written as
  // "<>".
  if (!m_name.empty()) text = "\"" + m_name + "\" ";
  return text + "<" + m_address + ">";
}

void CMailAddress::Clear() {
  m_address.clear();
  m_name.clear();
}

// ---- CMailMessage: fields ----------------------------------------------

CMailMessage::CMailMessage(unsigned long lineLength)
    : m_from(new CMailAddress), m_replyTo(new CMailAddress), m_lineLength(lineLength) {}

CMailMessage::~CMailMessage() {
  // Reset frees the lists and the attachments but also clears m_from and m_replyTo through their
  // pointers, so those two may be deleted only after it.
  Reset();
  delete m_from;
  delete m_replyTo;
}

void CMailMessage::Reset() {
  // -1 means that no text has been read and GetSize must add up the parts. A date of 0 is a real
  // date, the start of 1970; only a negative one is written as the current time.
  m_size = -1;
  m_date = 0;
  m_from->Clear();
  m_replyTo->Clear();
  m_organization.clear();
  m_mailer.clear();
  m_subject.clear();
  m_body.clear();
  ClearAddresses(m_recipients);
  ClearAddresses(m_ccs);
  delete m_attachments;
  // Null stands for "no attachments" in CountAttach, GetSize and MergeMailBody, and it keeps a
  // second Reset from deleting the container twice.
  m_attachments = nullptr;
}

LONG CMailMessage::GetSize() const {
  // The size set by ParseMailContent holds until Reset, even when the body or the attachments
  // change in between.
  if (m_size >= 0) return m_size;
  // The sum is built in 64 bits and capped at INT32_MAX, so a large message does not turn into a
  // negative size.
  int64_t size = static_cast<int64_t>(m_body.size()) + (m_attachments ? m_attachments->GetSize() : 0);
  return size > INT32_MAX ? INT32_MAX : static_cast<LONG>(size);
}

// An unreadable text stores -1 rather than keeping the old date.
void CMailMessage::SetDateString(const std::string& text) { m_date = GetDateValue(text); }

std::string CMailMessage::GetDateString() const { return GetDateString(m_date); }

void CMailMessage::SetFrom(const std::string& address, const std::string& name) {
  // Both texts are checked before either is stored, so a refused name cannot leave a new address
  // beside the old name.
  if (!IsHeaderSafe(address) || !IsHeaderSafe(name)) return;
  m_from->m_address = address;
  m_from->m_name = name;
}

void CMailMessage::SetFrom(const std::string& text) {
  if (IsHeaderSafe(text)) m_from->Parse(text);
}

void CMailMessage::GetFrom(std::string& address, std::string& name) const {
  address = m_from->m_address;
  name = m_from->m_name;
}

std::string CMailMessage::GetFrom() const { return m_from->Format(); }

void CMailMessage::SetReplyTo(const std::string& address, const std::string& name) {
  if (!IsHeaderSafe(address) || !IsHeaderSafe(name)) return;
  m_replyTo->m_address = address;
  m_replyTo->m_name = name;
}

void CMailMessage::SetReplyTo(const std::string& text) {
  if (IsHeaderSafe(text)) m_replyTo->Parse(text);
}

void CMailMessage::GetReplyTo(std::string& address, std::string& name) const {
  address = m_replyTo->m_address;
  name = m_replyTo->m_name;
}

std::string CMailMessage::GetReplyTo() const { return m_replyTo->Format(); }

void CMailMessage::AddRecipient(const std::string& address, const std::string& name) {
  if (IsHeaderSafe(address) && IsHeaderSafe(name)) m_recipients.push_back(new CMailAddress(address, name));
}

void CMailMessage::AddRecipient(const std::string& text) {
  if (!IsHeaderSafe(text)) return;
  auto address = std::make_unique<CMailAddress>();
  address->Parse(text);
  m_recipients.push_back(address.release());
}

void CMailMessage::AddMultipleRecipient(const std::string& list) {
  // The whole list is checked before it is split: one bad piece refuses the good ones too, and
  // nothing is added.
  if (IsHeaderSafe(list)) AddAddresses(m_recipients, list);
}

LONG CMailMessage::CountRecipient() const { return static_cast<LONG>(m_recipients.size()); }

bool CMailMessage::GetRecipient(std::string& address, std::string& name, LONG index) const {
  return GetAddress(m_recipients, index, address, name);
}

std::string CMailMessage::GetRecipient(LONG index) const {
  CMailAddress* address = GetRecipientAddress(index);
  // An empty result means a bad index. A recipient with an empty address still gives "<>".
  return address ? address->Format() : std::string();
}

std::string CMailMessage::GetRecipientList() const { return JoinAddresses(m_recipients); }

void CMailMessage::AddCC(const std::string& address, const std::string& name) {
  if (IsHeaderSafe(address) && IsHeaderSafe(name)) m_ccs.push_back(new CMailAddress(address, name));
}

void CMailMessage::AddCC(const std::string& text) {
  if (!IsHeaderSafe(text)) return;
  auto address = std::make_unique<CMailAddress>();
  address->Parse(text);
  m_ccs.push_back(address.release());
}

void CMailMessage::AddMultipleCC(const std::string& list) {
  if (IsHeaderSafe(list)) AddAddresses(m_ccs, list);
}

LONG CMailMessage::CountCC() const { return static_cast<LONG>(m_ccs.size()); }

bool CMailMessage::GetCC(std::string& address, std::string& name, LONG index) const {
  return GetAddress(m_ccs, index, address, name);
}

std::string CMailMessage::GetCC(LONG index) const {
  CMailAddress* address = GetCCAddress(index);
  return address ? address->Format() : std::string();
}

std::string CMailMessage::GetCCList() const { return JoinAddresses(m_ccs); }

// The list keeps ownership of the address; the pointer is good only until Reset or the destructor.
CMailAddress* CMailMessage::GetRecipientAddress(LONG index) const {
  return index >= 0 && static_cast<size_t>(index) < m_recipients.size() ? m_recipients[index] : nullptr;
}

CMailAddress* CMailMessage::GetCCAddress(LONG index) const {
  return index >= 0 && static_cast<size_t>(index) < m_ccs.size() ? m_ccs[index] : nullptr;
}

void CMailMessage::SetOrganization(const std::string& text) {
  if (IsHeaderSafe(text)) m_organization = text;
}

void CMailMessage::SetMailer(const std::string& text) {
  if (IsHeaderSafe(text)) m_mailer = text;
}

void CMailMessage::SetSubject(const std::string& text) {
  if (IsHeaderSafe(text)) m_subject = text;
}

// ---- attachments -------------------------------------------------------

bool CMailMessage::AddAttach(const std::string& path) {
  // Only the last component ends up in a header, so folder names are not checked. Testing it first
  // avoids reading a file that would be refused anyway.
  if (!IsHeaderSafe(LastComponent(path))) return false;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  return AddAttach(path, bytes);
}

bool CMailMessage::AddAttach(const std::string& name, const std::string& content) {
  std::string fileName = LastComponent(name);
  if (!IsHeaderSafe(fileName)) return false;
  // Every attachment gets the same general type, whatever its file name, and base64 carries all
  // byte values through mail.
  auto part = std::make_unique<CContentApp>("application/octet-stream", "base64", "attachment");
  part->m_name = fileName;
  part->m_content = content;
  // The container is made with the first attachment, so a message without any stays a single part.
  // One taken over by ParseMailBody is used as it is, and the new part goes to its end.
  if (!m_attachments) m_attachments = new CContentMulti("multipart/mixed");
  m_attachments->m_parts.push_back(part.release());
  return true;
}

LONG CMailMessage::CountAttach() const {
  return m_attachments ? static_cast<LONG>(m_attachments->m_parts.size()) : 0;
}

CContent* CMailMessage::GetAttachPart(LONG index) const {
  // CountAttach is 0 without a container, so this test also guards the null m_attachments below.
  // The list has no index access, so each call walks from its front.
  if (index < 0 || index >= CountAttach()) return nullptr;
  auto it = m_attachments->m_parts.begin();
  std::advance(it, index);
  return *it;
}

CContentApp* CMailMessage::GetAttachAgent(LONG index) const {
  CContent* part = GetAttachPart(index);
  // The cast below rests on this test: a container is a different class and must give null.
  // GetAttach, GetAttachFileName and both save methods rely on that null.
  if (!part || part->GetMainType() != "application") return nullptr;
  return static_cast<CContentApp*>(part);
}

std::string CMailMessage::GetAttachContentType(LONG index) const {
  CContent* part = GetAttachPart(index);
  return part ? part->m_contentType.m_value : std::string();
}

std::string CMailMessage::GetAttachFileName(LONG index) const {
  CContentApp* part = GetAttachAgent(index);
  return part ? part->m_name : std::string();
}

std::string CMailMessage::GetAttach(LONG index) const {
  CContentApp* part = GetAttachAgent(index);
  return part ? part->m_content : std::string();
}

bool CMailMessage::SaveAttach(LONG index, const std::string& path) const {
  CContentApp* part = GetAttachAgent(index);
  return part && WriteWholeFile(path, part->m_content);
}

bool CMailMessage::SaveAttachIn(LONG index, const std::string& directory, std::string name) const {
  CContentApp* part = GetAttachAgent(index);
  if (!part) return false;
  // Only the attachment's own name is reduced and checked; a name given by the caller is used as
  // it stands.
  if (name.empty()) {
    // The attachment's name is outside text: it may name no other folder.
    name = LastComponent(part->m_name);
    if (name.empty() || name == "." || name == "..") return false;
    // The bytes are taken as unsigned: 0xCE in a signed char would be negative, hence below 0x20,
    // and names with non-ASCII letters would be refused.
    for (unsigned char c : name) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  std::string path = directory;
  // "out" and "out/" lead to the same path.
  if (path.empty() || path.back() != '/') path += '/';
  return WriteWholeFile(path + name, part->m_content);
}

// ---- reading and writing -----------------------------------------------

void CMailMessage::ParseMailContent(const std::string& text, LONG options) {
  // The To and CC fields are appended to the lists, so without this the recipients of the previous
  // message would stay. It must also come before m_size is set, because it puts -1 there.
  Reset();
  m_size = static_cast<LONG>(text.size());
  ParseMailHeader(text, options);
  ParseMailBody(text, options);
}

void CMailMessage::ParseMailHeader(const std::string& text, LONG options) {
  if (!(options & parse_mail_header)) return;
  CIStrStream stream(text);
  // Separator 0: message header values are plain text, a Subject "a; b" stays whole.
  ReadHeaderBlock(stream, 0, [this](const CHeaderField& field) {
    // Values go through the public setters, so read texts meet the same CR, LF and NUL check as
    // set ones. Repeated To and CC fields add up, while for the single-valued fields the last one
    // accepted wins.
    const std::string& name = field.m_name;
    const std::string& value = field.m_value;
    if (name == "date") SetDateString(value);
    else if (name == "from") SetFrom(value);
    else if (name == "reply-to") SetReplyTo(value);
    else if (name == "organization") SetOrganization(value);
    else if (name == "x-mailer") SetMailer(value);
    else if (name == "to") AddMultipleRecipient(value);
    else if (name == "cc") AddMultipleCC(value);
    else if (name == "subject") SetSubject(value);
    return true;
  });
}

void CMailMessage::ParseMailBody(const std::string& text, LONG options) {
  if (!(options & parse_mail_body)) return;
  CIStrStream stream(text);
  // The stream starts at the top of the text again, because the message header also holds the
  // Content-Type that decides between a single part and a container. The options decide whether a
  // part's bytes are kept: parse_mail_body alone leaves the body empty.
  std::unique_ptr<CContent> part(CreateContent(stream, std::string(), options));
  if (part->GetMainType() == "application") {
    m_body = static_cast<CContentApp*>(part.get())->m_content;
    return;
  }
  // Whatever is not "application" is taken for a container, so this cast holds only while
  // CreateContent makes no third kind of part.
  std::unique_ptr<CContentMulti> multi(static_cast<CContentMulti*>(part.release()));
  // A leaf in first place is the body. When a container such as multipart/alternative stands
  // first, the body stays empty and that container counts as attachment 0.
  if (!multi->m_parts.empty() && multi->m_parts.front()->GetMainType() == "application") {
    std::unique_ptr<CContent> first(multi->m_parts.front());
    // The list must drop the pointer, as the unique_ptr deletes the part at the end of this block.
    multi->m_parts.pop_front();
    m_body = static_cast<CContentApp*>(first.get())->m_content;
  }
  // A container left without parts is freed instead of kept, so a message with a body alone has no
  // attachments.
  if (!multi->m_parts.empty()) m_attachments = multi.release();
}

// The header ends without a blank line on purpose: the body's own Content-Type lines continue it,
// and MergeContent writes the blank line after them.
std::string CMailMessage::MergeMailContent() { return MergeMailHeader() + MergeMailBody(); }

std::string CMailMessage::MergeMailHeader() const {
  const std::string lines[] = {
      "Date: " + GetDateString(),
      "From: " + GetFrom(),
      "Reply-To: " + GetReplyTo(),
      "Organization: " + m_organization,
      "X-Mailer: " + m_mailer,
      "MIME-Version: 1.0",
      "To: " + GetRecipientList(),
      "CC: " + GetCCList(),
      "Subject: " + m_subject,
  };
  std::string text;
  // Each line is folded before its line end is added, since the limit does not count the line end.
  // Empty fields are written as well, so the header always has these nine fields.
  for (const std::string& line : lines) text += FoldHeaderLine(line) + MIME_CRLF;
  return text;
}

std::string CMailMessage::MergeMailBody() {
  CContentApp bodyPart("text/plain", "8bit", "");
  bodyPart.m_content = m_body;
  if (!m_attachments) return bodyPart.MergeContent();
  // The body part stands first only while the container is written.
  m_attachments->m_parts.push_front(&bodyPart);
  // bodyPart lives on this function's stack, so its pointer must leave the list before the
  // function ends. The destructor sees to that even when MergeContent throws, and otherwise runs
  // after the result is built.
  struct TakeOut {
    std::list<CContent*>& parts;
    ~TakeOut() { parts.pop_front(); }
  } takeOut{m_attachments->m_parts};
  return m_attachments->MergeContent();
}

bool CMailMessage::ParseMailFile(const std::string& path, LONG options) {
  std::string bytes;
  // A file that cannot be read leaves the message as it was, since Reset runs only inside
  // ParseMailContent.
  if (!ReadWholeFile(path, bytes)) return false;
  ParseMailContent(bytes, options);
  return true;
}

bool CMailMessage::MergeMailFile(const std::string& path) { return WriteWholeFile(path, MergeMailContent()); }

// ---- dates -------------------------------------------------------------

LONG CMailMessage::GetMonthValue(const char* name) {
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (LONG i = 0; i < 12; ++i) {
    if (strcasecmp(name, MONTHS[i]) == 0) return i;
  }
  return 0;
}

LONG CMailMessage::GetZoneValue(const char* zone) {
  if (zone[0] == '+' || zone[0] == '-') {
    int64_t v = std::strtoll(zone, nullptr, 10);
    // strtoll stops at the 64-bit limits, and such a value divided by 100 and multiplied by 3600
    // would overflow. The cut to 1000000000 still gives far more than 32 bits hold, so the result
    // ends at INT32_MAX or INT32_MIN.
    if (v > 1000000000 || v < -1000000000) v = v > 0 ? 1000000000 : -1000000000;
    // The digits are read as one number: "+0530" is 530, so 30 * 60 + 5 * 3600 = 19800. Division
    // rounds toward zero and the remainder keeps the sign, so "-0530" gives -19800.
    int64_t seconds = (v % 100) * 60 + (v / 100) * 3600;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<LONG>(seconds);
  }
  static const struct {
    const char* name;
    int hours;
  } NAMES[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
               {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& entry : NAMES) {
    if (strcasecmp(zone, entry.name) == 0) return entry.hours * 3600;
  }
  // Only the first letter counts for words not in the table, and only as a capital: "MEZ" is read
  // as M, twelve hours west. An empty zone and other letters count as UTC.
  switch (zone[0]) {
    case 'Z': return 0;
    case 'A': return -1 * 3600;
    case 'M': return -12 * 3600;
    case 'N': return 1 * 3600;
    case 'Y': return 12 * 3600;
    default: return 0;
  }
}

LONG CMailMessage::GetDateValue(const std::string& text) {
  size_t comma = text.find(',');
  // The weekday is dropped unread and is not compared with the date.
  std::string fields = comma == std::string::npos ? text : text.substr(comma + 1);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // One byte more than a word may hold shows a word that is too long.
  char month[33] = "", zone[33] = "";
  int read = std::sscanf(fields.c_str(), "%d%32s%d%d:%d:%d%32s", &day, month, &year, &hour, &minute, &second, zone);
  // Day, month, year, hour and minute are required; seconds and zone may be missing.
  if (read < 5 || std::strlen(month) > 31 || std::strlen(zone) > 31) return -1;
  if (read < 6) second = 0;
  // Without seconds, sscanf stops before the zone, so the last word is taken: "15 dec 2026 10:08
  // +0800" gives "+0800". If the time itself is last, "10:08" is no known zone and counts as UTC.
  if (read < 7) {
    size_t blank = text.find_last_of(' ');
    std::string last = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (last.size() > 31) return -1;
    std::snprintf(zone, sizeof zone, "%s", last.c_str());
  }
  struct tm fieldsTm = {};
  fieldsTm.tm_mday = day;
  fieldsTm.tm_mon = GetMonthValue(month);
  // tm_year counts from 1900: 2026 gives 126, 03 gives 103 for 2003, and 99 stays 99 for 1999.
  if (year > 1899) fieldsTm.tm_year = year - 1900;
  else if (year >= 0 && year < 50) fieldsTm.tm_year = year + 100;  // two-digit years 00-49 are 20xx
  else fieldsTm.tm_year = year;
  fieldsTm.tm_hour = hour;
  fieldsTm.tm_min = minute;
  fieldsTm.tm_sec = second;
  fieldsTm.tm_isdst = 0;
  // Far-off fields cannot give a 32-bit date; keep timegm's sums small.
  const int LIMIT = 1000000;
  if (day > LIMIT || day < -LIMIT || hour > LIMIT || hour < -LIMIT || minute > LIMIT || minute < -LIMIT ||
      second > LIMIT || second < -LIMIT || fieldsTm.tm_year > 1000 || fieldsTm.tm_year < -1000) {
    return -1;
  }
  // timegm reads the fields as UTC, so the zone's distance is taken off: 10:08:57 +0800 less 28800
  // seconds is 02:08:57 UTC.
  int64_t value = static_cast<int64_t>(timegm(&fieldsTm)) - GetZoneValue(zone);
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  return static_cast<LONG>(value);
}

std::string CMailMessage::GetDateString(LONG date) {
  time_t t = date < 0 ? std::time(nullptr) : static_cast<time_t>(date);
  struct tm local = {};
  localtime_r(&t, &local);
  char buffer[256];
  size_t length = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S", &local);
  tzset();
  // timezone counts seconds west of UTC, hence the minus, and tzset must have set it. For India it
  // is -19800: 330 minutes, then 100 * 5 + 30 = 530, printed as " +0530". West of UTC both terms
  // are negative: -210 minutes give -330.
  long minutes = -timezone / 60;
  long z = 100 * (minutes / 60) + minutes % 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, " %+05ld", z);
  return std::string(buffer, length) + zone;
}
