// Text from outside (the OS, other processes, files) made into valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrolin::util {

// Every invalid or truncated sequence (and encoded surrogates, overlong forms)
// becomes U+FFFD; valid text is returned unchanged.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// The code point that starts at `i` of text already known to be valid UTF-8;
// moves `i` past it.
std::uint32_t next_code_point(std::string_view valid, std::size_t& i);

// UTF-16 (Windows wide strings) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);  // invalid input sanitized first

}  // namespace tavrolin::util
