/*
 * Works on text byte by byte and changes only ASCII letters, so the bytes of multi-byte UTF-8
 * characters pass through untouched and the locale plays no part. The functions that return a
 * string_view hand back a slice of the caller's text, which must outlive it; the others build new
 * strings. Nothing is kept between calls.
 */
#include "tavrolin/util/strings.h"

namespace tavrolin::util {
namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Empty fields are kept; "" gives one empty field.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // The extra pass at i == s.size() closes the last field, so "a,b," gives "a", "b" and "".
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string normalize_name(std::string_view name, bool is_windows) {
  // Only one suffix goes: "a.exe.exe" becomes "a.exe", and a bare ".exe" becomes empty.
  if (name.size() >= 4 && iequals_ascii(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  return is_windows ? to_lower_ascii(name) : std::string(name);
}

std::string_view path_basename(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  // A path that ends in a separator gives an empty name.
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

}  // namespace tavrolin::util
