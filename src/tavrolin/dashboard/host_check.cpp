/*
 * Decides from the text of a Host header whether the dashboard answers the request. host_allowed()
 * splits off the port, then accepts IP literals, localhost and the configured host; the literal
 * parsers look nothing up. Other names are refused, so a foreign DNS name that points at this
 * machine does not get through.
 */
#include "tavrolin/dashboard/host_check.h"

#include "tavrolin/util/strings.h"

namespace tavrolin::dashboard {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for empty text, which lets host_allowed() accept a header without a port.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Takes off one dot at most: "localhost." matches localhost, "localhost.." does not.
std::string_view strip_trailing_dot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_ipv4_literal(std::string_view s) {
  int parts = 0;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // The limit of three digits also keeps std::stoi in range. An empty part refuses "1.2.3." and
    // "1..2.3".
    if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_ipv6_literal(std::string_view s) {
  // 45 characters is the longest form: six groups of four digits with their colons (30) and a full
  // dotted quad (15).
  if (s.size() < 2 || s.size() > 45) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;  // "::"
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    std::size_t end = s.find(':', i);
    std::string_view group = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      // A trailing dotted quad stands for the last two groups.
      if (!is_ipv4_literal(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group)
      if (!is_hex(c)) return false;
    ++groups;
    if (end == std::string_view::npos) break;
    i = end + 1;
    if (i < s.size() && s[i] == ':') {
      if (compressed) return false;  // a second "::"
      compressed = true;
      ++i;
      if (i == s.size()) break;  // ends with "::"
    } else if (i == s.size()) {
      return false;  // ends with a single ":"
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

bool host_allowed(const std::optional<std::string>& host_header, std::string_view configured_host) {
  // HTTP/1.0 clients may leave the header out.
  if (!host_header) return true;
  std::string_view value = *host_header;
  std::string_view name;
  std::string_view port;
  // An IPv6 address contains colons, so the port is sought only after the bracket: "[::1]:8420"
  // gives "::1" and "8420", and "[::1]x" is refused.
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    if (!all_digits(port) || port.size() > 5) return false;
    return is_ipv6_literal(value.substr(1, close - 1));
  }
  auto colon = value.find(':');
  name = value.substr(0, colon);
  if (colon != std::string_view::npos) port = value.substr(colon + 1);
  // The port is checked for form only, not compared with the dashboard's own. An unbracketed "::1"
  // fails here, its name being empty.
  if (!all_digits(port) || port.size() > 5 || name.empty()) return false;
  std::string_view bare = strip_trailing_dot(name);
  if (bare.empty()) return false;
  if (is_ipv4_literal(bare)) return true;
  if (util::iequals_ascii(bare, "localhost")) return true;
  std::string_view configured = strip_trailing_dot(configured_host);
  // An empty configured host matches nothing.
  return !configured.empty() && util::iequals_ascii(bare, configured);
}

}  // namespace tavrolin::dashboard
