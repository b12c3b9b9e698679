// Texts on binary streams of the standard library: a text as its length (4
// bytes, little-endian) and its bytes, and a 32-bit number big-endian.
// Failures show only in the stream's state. Owns no stored format beyond
// these two forms.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Empties `text`, reads the length and then that many bytes; a stream that
// ends early leaves the bytes read so far (and its failure). A length larger
// than the stream holds costs no more memory than the bytes it does hold.
void ReadStreamText(std::istream& stream, std::string& text);
// The length, then (while the stream is good) the bytes.
void WriteStreamText(std::ostream& stream, const std::string& text);
void WriteStreamUInt32BE(std::ostream& stream, uint32_t value);
