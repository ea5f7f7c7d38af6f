// The letters that stand for control characters after a backslash ("\n" for
// a line feed), as C writes them. JSON strings know all five; desktop-entry
// strings only n, r and t, so each format names the letters it takes.
#pragma once

#include <string_view>

namespace tavrolin::util {

inline constexpr std::string_view JSON_ESCAPE_LETTERS = "bfnrt";

// The letter written after a backslash for `c`, when it is one of `letters`;
// '\0' for any other character.
char escape_letter(char c, std::string_view letters = JSON_ESCAPE_LETTERS);

// The character that `letter` after a backslash stands for, when it is one of
// `letters`; '\0' for any other letter.
char escaped_char(char letter, std::string_view letters = JSON_ESCAPE_LETTERS);

}  // namespace tavrolin::util
