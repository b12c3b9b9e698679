// Page reading: the one reader of every page text the engine runs (the
// requested page, included files, pages run by the library).
#pragma once

#include <string>

// Fills text with the page's bytes, unchanged. False when the file cannot be
// opened or read; text is then unchanged. Backslashes in the path count as
// separators. Enciphered script files are not deciphered here yet: they are
// returned as they are stored.
bool ReadPage(const std::string& path, std::string& text);
