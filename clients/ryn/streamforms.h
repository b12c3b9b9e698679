// Lists and sets of texts, and wide texts, on binary streams:
//   list  count (4 bytes, little-endian), then each text (length 4 bytes
//         little-endian, bytes) in list order
//   set   the same, texts in ascending order
//   wide  unit count (4 bytes big-endian), then each unit high byte first
// Writers stop at the first stream failure; readers empty their target, then
// keep what they read up to the first failure.
#pragma once

#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

void WriteStreamTextList(std::ostream& stream, const std::vector<std::string>& list);
void ReadStreamTextList(std::istream& stream, std::vector<std::string>& list);
void WriteStreamTextSet(std::ostream& stream, const std::set<std::string>& set);
void ReadStreamTextSet(std::istream& stream, std::set<std::string>& set);
void WriteStreamWideText(std::ostream& stream, const std::u16string& text);
