// Base64 (RFC 4648 alphabet, "=" padding) over caller-provided areas with an
// explicit capacity. Every routine returns a byte count or -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnel {

// One unbroken line of Base64 followed by a NUL in `target`. Returns the text
// length without the NUL, or -1 when `capacity` is too small (characters
// written before the failure stay).
int Base64Encode(const std::uint8_t* source, std::size_t length, char* target, std::size_t capacity);

// Decodes a NUL-terminated text, skipping whitespace anywhere. With a null
// target the text is only checked and its byte count returned. A target needs
// one spare byte when the text ends in padding.
int Base64Decode(const char* text, std::uint8_t* target, std::size_t capacity);

// Decodes only the first blank- or tab-delimited word of the text (line
// breaks do not end it).
int Base64DecodeLine(const char* text, std::uint8_t* target, std::size_t capacity);
// The same over a view, which needs no NUL: the word ends at the first blank
// or tab after it, or at the end of the view. A NUL byte is no Base64.
int Base64DecodeLine(std::string_view text, std::uint8_t* target, std::size_t capacity);

// The Base64 text of the source in lines of 70 characters, each ended by
// CR LF. Writes no terminator; the caller makes the target large enough
// (twice the source length plus 4 suffices) and zero-fills it.
void WrapBase64(char* target, const std::uint8_t* source, std::size_t length);

// Convenience forms over the routines above.
std::size_t Base64EncodedLength(std::size_t length);
std::string Base64EncodeToString(std::span<const std::uint8_t> bytes);
std::string WrapBase64ToString(std::span<const std::uint8_t> bytes);

}  // namespace varnel
