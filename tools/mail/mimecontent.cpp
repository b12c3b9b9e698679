// Reading and writing MIME parts: leaf parts decode through their transfer
// coder, containers split their text at the boundary delimiter lines.
#include "tools/mail/mimecontent.h"

#include <memory>

#include "platform/crand.h"
#include "tools/mail/mimecoder.h"
#include "tools/misc/strstream.h"
#include "tools/misc/strutil.h"

namespace {

// Reads mail text into a tree of parts and writes such a tree back. CreateContentAt chooses a leaf
// or a container by main type and calls ParseContent, which runs Reset, ParseHeader and ParseBody
// in that order, because the body needs the encoding or boundary found in the header. A container
// cuts its body into slices and calls CreateContentAt for each one. Writing goes the other way:
// parts are merged to text first, then wrapped in boundary lines. A container owns its parts.
const char BOUNDARY_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Containers nested deeper than this are read without parts: outside text
// must not be able to run the reader out of stack.
constexpr int MAX_NESTING = 32;

}  // namespace

// Declared ahead because it and CContentMulti::ParseBody call each other. The depth counts the
// containers around the part, 0 at the top.
CContent* CreateContentAt(CIStrStream& stream, const std::string& type, LONG options, int depth);

// ---- CContent ----------------------------------------------------------

CContent::CContent(const std::string& type) : m_contentType("Content-Type") { m_contentType.m_value = type; }

LONG CContent::GetSize() const { return m_size; }

void CContent::Reset() {
  // A negative size means not taken from a stream; GetSize of the derived classes then works it
  // out from the content or the parts.
  m_size = -1;
  m_contentType.Reset();
  m_contentType.m_name = "Content-Type";
}

void CContent::ParseContent(CIStrStream& stream, LONG options) {
  Reset();
  // From here on GetSize reports the size of the source stream, not the length of the decoded
  // content.
  m_size = stream.Size();
  ParseHeader(stream, options);
  ParseBody(stream, options);
}

std::string CContent::MergeContent() {
  std::string text = MergeHeader();
  // MergeHeader ends its last line itself, so this CR LF forms the empty line between header and
  // body.
  text += MIME_CRLF;
  text += MergeBody();
  return text;
}

// ---- CContentApp -------------------------------------------------------

CContentApp::CContentApp(const std::string& type, const std::string& encoding, const std::string& disposition)
    : CContent(type), m_transferEncoding("Content-Transfer-Encoding"), m_disposition("Content-Disposition") {
  m_transferEncoding.m_value = encoding;
  m_disposition.m_value = disposition;
}

LONG CContentApp::GetSize() const {
  return m_size >= 0 ? m_size : static_cast<LONG>(m_content.size());
}

void CContentApp::Reset() {
  CContent::Reset();
  m_name.clear();
  m_transferEncoding.Reset();
  m_transferEncoding.m_name = "Content-Transfer-Encoding";
  m_disposition.Reset();
  m_disposition.m_name = "Content-Disposition";
  m_content.clear();
}

void CContentApp::ParseHeader(CIStrStream& stream, LONG options) {
  // Asking for the body alone still reads the header, as ParseBody needs its transfer encoding and
  // starts where the header reading left the stream.
  if (!(options & (parse_app_header | parse_app_body))) return;
  ReadHeaderBlock(stream, ';', [this](const CHeaderField& field) {
    if (field.m_name == "content-type") m_contentType = field;
    else if (field.m_name == "content-transfer-encoding") m_transferEncoding = field;
    else if (field.m_name == "content-disposition") m_disposition = field;
    return true;
  });
  // The "name" of Content-Type wins over the "filename" of Content-Disposition.
  m_name = m_contentType.HasParam("name") ? m_contentType.GetParam("name") : m_disposition.GetParam("filename");
}

void CContentApp::ParseBody(CIStrStream& stream, LONG options) {
  if (!(options & parse_app_body)) return;
  std::unique_ptr<CContentCoder> coder(CreateContentCoder(m_transferEncoding.m_value));
  std::string body = stream.SubString(stream.Tell(), -1);
  m_content = coder->Decode(body, 0, -1);
}

std::string CContentApp::MergeHeader() {
  std::string quoted = "\"" + m_name + "\"";
  bool hasDisposition = !m_disposition.m_value.empty();
  // The stored name goes into both fields, and only when a disposition value is set. The fields
  // themselves are changed, not copies.
  if (hasDisposition) m_contentType.SetParam("name", quoted);
  std::string text = m_contentType.Format(';') + MIME_CRLF;
  text += m_transferEncoding.Format(';') + MIME_CRLF;
  if (hasDisposition) {
    m_disposition.SetParam("filename", quoted);
    text += m_disposition.Format(';') + MIME_CRLF;
  }
  return text;
}

std::string CContentApp::MergeBody() {
  std::unique_ptr<CContentCoder> coder(CreateContentCoder(m_transferEncoding.m_value));
  return coder->Encode(m_content, 0, -1);
}

// ---- CContentMulti -----------------------------------------------------

CContentMulti::CContentMulti(const std::string& type) : CContent(type) {}

CContentMulti::~CContentMulti() {
  for (CContent* part : m_parts) delete part;
}

LONG CContentMulti::GetSize() const {
  if (m_size >= 0) return m_size;
  LONG sum = 0;
  for (const CContent* part : m_parts) sum += part->GetSize();
  return sum;
}

void CContentMulti::Reset() {
  CContent::Reset();
  m_name.clear();
  // The container holds the only owning pointers, so a pointer taken from m_parts dangles after a
  // Reset or a new ParseContent.
  for (CContent* part : m_parts) delete part;
  m_parts.clear();
}

void CContentMulti::ParseHeader(CIStrStream& stream, LONG options) {
  if (!(options & (parse_multi_header | parse_multi_body))) return;
  ReadHeaderBlock(stream, ';', [this](const CHeaderField& field) {
    if (field.m_name == "content-type") m_contentType = field;
    return true;
  });
  m_name = m_contentType.GetParam("boundary");
}

void CContentMulti::ParseBody(CIStrStream& stream, LONG options) {
  // Containers at depths 0 to 31 are split; one at depth 32 keeps its header but gets no parts.
  if (!(options & parse_multi_body) || m_depth >= MAX_NESTING) return;
  const std::string delimiter = "--" + m_name;
  // Text ahead of the first delimiter line is skipped.
  LONG first = stream.Find(delimiter + MIME_CRLF, stream.Tell());
  if (first < 0) return;
  LONG position = first + static_cast<LONG>(delimiter.size() + 2);
  // The CR LF before a delimiter belongs to the delimiter, not to the part. With boundary "b", the
  // text "--b\r\nX\r\n--b--" gives position 5 and hit 6, so the part is just "X"; position then
  // moves to 11, where "--" ends the loop.
  const std::string next = MIME_CRLF + delimiter;
  for (;;) {
    LONG start = position;
    LONG hit = stream.Find(next, start);
    // Without a further delimiter the text after the last one does not become a part.
    if (hit < 0) return;
    CIStrStream partStream = stream.SubStream(start, hit - start);
    m_parts.push_back(CreateContentAt(partStream, std::string(), options, m_depth + 1));
    position = hit + static_cast<LONG>(next.size());
    if (stream.SubString(position, 2) == "--") return;
    position += 2;
  }
}

std::string CContentMulti::MergeHeader() {
  // Each call draws a new boundary and stores it in m_name, so the header must be merged before
  // the body that uses it.
  m_name = MakeBoundary(32);
  m_contentType.SetParam("boundary", m_name);
  return m_contentType.Format(';') + MIME_CRLF;
}

std::string CContentMulti::MergeBodyOf(const std::list<std::string>& partTexts) const {
  const std::string delimiter = "--" + m_name;
  std::string text = "This is a multi-part message in MIME format." + MIME_CRLF + MIME_CRLF;
  for (const std::string& part : partTexts) {
    text += delimiter;
    text += MIME_CRLF;
    text += part;
    // This CR LF is the one ParseBody takes as the start of the next delimiter, so a part comes
    // back without an added line end.
    text += MIME_CRLF;
  }
  text += delimiter + "--" + MIME_CRLF;
  return text;
}

std::string CContentMulti::MergeBody() {
  std::list<std::string> texts;
  for (CContent* part : m_parts) texts.push_back(part->MergeContent());
  return MergeBodyOf(texts);
}

std::string CContentMulti::MergeContent() {
  std::list<std::string> texts;
  // Merged once, ahead of the boundary search: a nested container draws a new boundary at each
  // merge, so the texts checked must be the very ones written.
  for (CContent* part : m_parts) texts.push_back(part->MergeContent());
  std::string header;
  for (bool clash = true; clash;) {
    header = MergeHeader();
    const std::string delimiter = "--" + m_name;
    clash = false;
    for (const std::string& text : texts) {
      // A part containing the delimiter would be cut there when read back, so another boundary is
      // drawn until no part contains it.
      if (text.find(delimiter) != std::string::npos) {
        clash = true;
        break;
      }
    }
  }
  return header + MIME_CRLF + MergeBodyOf(texts);
}

// ---- reading and boundaries --------------------------------------------

CContent* CreateContentAt(CIStrStream& stream, const std::string& type, LONG options, int depth) {
  std::string found = type;
  if (found.empty()) {
    CIStrStream scan(stream, 0, -1);
    ReadHeaderBlock(scan, ';', [&found](const CHeaderField& field) {
      if (field.m_name != "content-type") return true;
      found = field.m_value;
      return false;
    });
  }
  // Without a '/' the whole string is taken, and a missing type gives an empty one, which leads to
  // a leaf part.
  std::string mainType = LCase(found.substr(0, found.find('/')));
  CContent* part;
  if (mainType == "multipart") {
    CContentMulti* multi = new CContentMulti("multipart/mixed");
    // Must be set before ParseContent below, since ParseBody tests it and passes it on plus one.
    multi->m_depth = depth;
    part = multi;
  } else {
    part = new CContentApp("text/plain", "8bit", "");
  }
  part->ParseContent(stream, options);
  return part;
}

CContent* CreateContent(CIStrStream& stream, const std::string& type, LONG options) {
  return CreateContentAt(stream, type, options, 0);
}

std::string MakeBoundary(int length) {
  int count = length < 10 ? 10 : (length > 70 ? 70 : length);
  std::string text;
  text.reserve(count);
  // Scales 0..32767 to an index of 0..61: 32767 gives 2031554 / 32768 = 61, the last character.
  // The 62 must match the length of BOUNDARY_ALPHABET.
  for (int i = 0; i < count; ++i) text += BOUNDARY_ALPHABET[(62 * PlatformRand()) / 32768];
  return text;
}
