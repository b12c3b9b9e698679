// TemplateFile: copies a text file to the response of a web call and hands
// each macro (open '%' text '%' close, e.g. "[%Name(args)%]") to a handler a
// derived class overrides; text between the macros BeginTableBody and
// EndTableBody goes to OnMacroTableBody whole. The base fills nothing in.
#pragma once

#include <stdio.h>

#include <string>

class CGIWrap;

class TemplateFile {
 public:
  // Stores the wrapper (not owned) and opens `path`.
  TemplateFile(const std::string& path, CGIWrap* pCGIWrap);
  virtual ~TemplateFile();  // Close
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;

  // Closes a file already open, opens `path` for reading; whether one is open.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_pFile != nullptr; }

  // Copies the rest of the file to the response, calling the handlers; the
  // handlers' answers are ignored. The file is read as one stream (a CR
  // before a LF dropped), so a macro may lie anywhere, across lines too.
  // Text after an unterminated macro, or after a BeginTableBody without its
  // EndTableBody, is lost. Always true; without an open file nothing is written.
  bool Scan(char open, char close);
  // Scans `body` from `position`, writing its text and calling OnMacroGeneral
  // per macro with `name` and `arguments` set. False as soon as a handler
  // answers false, with `position` just after that macro; true at the end of
  // the body (or at a zero byte). For derived classes' OnMacroTableBody.
  bool ScanTableBody(const std::string& body, unsigned long& position, std::string& name, std::string& arguments,
                     char open, char close);

 protected:
  // Name and arguments of a macro: with a '(' before the last ')', the text
  // before the first '(' and the text between them; else the whole text and
  // nothing. Nothing is trimmed.
  void ParseMacro(const std::string& macro, std::string& name, std::string& arguments);
  // The base class writes nothing and answers false.
  virtual bool OnMacroGeneral(const std::string& name, const std::string& arguments);
  virtual bool OnMacroTableBody(const std::string& arguments, const std::string& body);

  FILE* m_pFile;
  CGIWrap* m_pCGIWrap;

 private:
  void Write(const std::string& text);
};
