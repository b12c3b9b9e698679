// The few calls the engine itself makes on a request wrapper, kept in one
// place so the engine's core depends on the web request layer only here.
#pragma once

#include <string>

class CGIWrap;

// Appends the text to the wrapper's response body.
void CgiWriteResponse(CGIWrap* cgi, const std::string& text);
// The text with the four HTML special characters replaced by entities.
std::string CgiHtmlEncode(const std::string& text);
