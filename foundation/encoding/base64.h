#pragma once
// Base64 (the standard alphabet, "=" padding, no line breaks) between bytes and 8-bit or wide
// text. Never throws: an allocation failure yields an empty result.

#include <cstddef>
#include <string>

namespace utils {

// "A-Za-z0-9+/", a constant array (nothing to build at load).
extern const char Base64Alphabet[65];

std::string Base64Encode(const void* bytes, size_t length);
// AnsiToWide of Base64Encode.
std::wstring Base64EncodeW(const void* bytes, size_t length);

// Decodes up to the first "=" or the first character outside the alphabet; what follows is
// ignored. A final group of two or three characters gives one or two bytes, a single one none.
std::string Base64Decode(const std::string& text);
// AnsiToWide of Base64Decode of WideToAnsi of the text: each decoded byte becomes one code unit.
std::wstring Base64DecodeW(const std::wstring& text);

// True for text of the alphabet (letters in either case) padded to a multiple of four, with
// nothing but "=" after the first "=" and at most four of them. The empty text is valid.
bool IsBase64(const std::wstring& text);

}  // namespace utils
