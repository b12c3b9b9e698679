// Section/key/value settings in ini-style text, on a file or on text held in
// memory. A header is a line "[name]" (name not trimmed), an entry a line with
// '=' (name and value trimmed); there are no comments. Names match without
// regard to ASCII case; entries before the first header are never found.
#pragma once

#include <string>

// The value of `key` in `section` of the file, or `defaultValue` when the file,
// section or key is missing. With separator 0 the first matching entry counts;
// with another byte all matching values of the section, joined by it.
std::string GetIniString(const std::string& path, const std::string& section, const std::string& key,
                         const std::string& defaultValue, char separator = 0);

// Sets `key` in `section`, rewriting the whole file with trimmed lines ended by
// CR LF (lines of one byte or less become empty). The new file replaces the
// old one by rename; when it cannot be written the old file stays as it was.
// Nothing is reported.
void WriteIniString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

// As GetIniString over ini text; lines are not trimmed before the header test.
std::string GetMemIniString(const std::string& text, const std::string& section, const std::string& key,
                            const std::string& defaultValue, char separator = 0);

// As WriteIniString over ini text; returns the new text.
std::string WriteMemIniString(const std::string& text, const std::string& section, const std::string& key,
                              const std::string& value);
