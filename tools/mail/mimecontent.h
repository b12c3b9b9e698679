// MIME content parts of Mailkit: the leaf CContentApp (one body or
// attachment with its decoded bytes), the container CContentMulti (a
// multipart part owning its parts), the reader CreateContent and the
// boundary generator MakeBoundary.
#pragma once

#include <list>
#include <string>

#include "platform/types.h"
#include "tools/mail/headerfield.h"

class CIStrStream;

// Option bits of a parse (the message adds its own, see mailmessage.h).
enum : LONG {
  parse_app_header = 1,
  parse_multi_header = 2,
  parse_mail_header = 4,
  parse_app_body = 16,
  parse_multi_body = 32,
  parse_mail_body = 64,
  parse_full = 119,
};

class CContent {
 public:
  CContent(const std::string& type);
  CContent(const CContent&) = delete;
  CContent& operator=(const CContent&) = delete;
  virtual ~CContent() = default;

  virtual void ParseHeader(CIStrStream& stream, LONG options) = 0;
  virtual void ParseBody(CIStrStream& stream, LONG options) = 0;
  virtual std::string MergeHeader() = 0;
  virtual std::string MergeBody() = 0;
  // "application" for a leaf, "multipart" for a container.
  virtual std::string GetMainType() const = 0;
  // The length of the text the part was read from; for a part not read
  // from text, the content length (leaf) or the parts' sum (container).
  virtual LONG GetSize() const;
  virtual void Reset();
  // Reset, then read header and body from the stream's range.
  virtual void ParseContent(CIStrStream& stream, LONG options);
  // Header lines, an empty line, the body.
  virtual std::string MergeContent();

  LONG m_size = -1;
  CHeaderField m_contentType;
  std::string m_name;  // file name of a leaf, boundary of a container
};

class CContentApp : public CContent {
 public:
  CContentApp(const std::string& type, const std::string& encoding, const std::string& disposition);

  void ParseHeader(CIStrStream& stream, LONG options) override;
  void ParseBody(CIStrStream& stream, LONG options) override;
  std::string MergeHeader() override;
  std::string MergeBody() override;
  std::string GetMainType() const override { return "application"; }
  LONG GetSize() const override;
  void Reset() override;

  CHeaderField m_transferEncoding;
  CHeaderField m_disposition;
  std::string m_content;
};

class CContentMulti : public CContent {
 public:
  explicit CContentMulti(const std::string& type);
  ~CContentMulti() override;

  void ParseHeader(CIStrStream& stream, LONG options) override;
  void ParseBody(CIStrStream& stream, LONG options) override;
  // A new boundary each call, stored and written as the "boundary" parameter.
  std::string MergeHeader() override;
  std::string MergeBody() override;
  std::string GetMainType() const override { return "multipart"; }
  LONG GetSize() const override;
  void Reset() override;
  // Merges the parts first and draws boundaries until none of them holds
  // the delimiter, so a part that carries an earlier message stays whole.
  std::string MergeContent() override;

  std::list<CContent*> m_parts;  // owned

 private:
  std::string MergeBodyOf(const std::list<std::string>& partTexts) const;
  int m_depth = 0;  // nesting level while reading
  friend CContent* CreateContentAt(CIStrStream& stream, const std::string& type, LONG options, int depth);
};

// Reads one part from the stream's range; an empty type is looked up in the
// part's own header. The caller owns the result. Never fails.
CContent* CreateContent(CIStrStream& stream, const std::string& type, LONG options);
// A random text of 10..70 letters and digits (the length is clamped),
// drawn from the calling thread's C-style generator.
std::string MakeBoundary(int length);
