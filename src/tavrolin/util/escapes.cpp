#include "tavrolin/util/escapes.h"

namespace tavrolin::util {
namespace {

struct Escape {
  char character;
  char letter;
};

constexpr Escape ESCAPES[] = {{'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

}  // namespace

char escape_letter(char c, std::string_view letters) {
  for (const Escape& e : ESCAPES)
    if (e.character == c) return letters.find(e.letter) != std::string_view::npos ? e.letter : '\0';
  return '\0';
}

char escaped_char(char letter, std::string_view letters) {
  if (letters.find(letter) == std::string_view::npos) return '\0';
  for (const Escape& e : ESCAPES)
    if (e.letter == letter) return e.character;
  return '\0';
}

}  // namespace tavrolin::util
