// Small text helpers (ASCII case only).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::util {

std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);  // ASCII white space
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Process and file names. A trailing ".exe" (any case) removed on every
// platform; lower-cased on Windows only.
std::string normalize_name(std::string_view name, bool is_windows);
// The text after the last "/" or "\".
std::string_view path_basename(std::string_view path);

}  // namespace tavrolin::util
