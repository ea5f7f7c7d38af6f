/*
 * Splits an http or https address into the parts a client needs and throws HttpError for what it
 * refuses. parse_http_target checks the characters first, then scheme, authority and port, and
 * last lets plain http through only if is_loopback_host accepts the host. That test works on the
 * text alone; no name is resolved. is_safe_header_text stands apart, for a client to vet its
 * headers.
 */
#include "platform/http_client.h"

#include <cstdlib>

#include "tavrolin/util/strings.h"

namespace tavrolin::platform {
namespace {

bool is_loopback_host(const std::string& host) {
  if (host == "::1" || util::iequals_ascii(host, "localhost")) return true;
  // A dotted IPv4 literal in 127.0.0.0/8.
  const std::vector<std::string> parts = util::split(host, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
      if (c < '0' || c > '9') return false;
    if (std::atoi(p.c_str()) > 255) return false;
  }
  return true;
}

}  // namespace

bool is_safe_header_text(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

HttpTarget parse_http_target(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) throw HttpError("refused address");
  HttpTarget t;
  const std::string lower = util::to_lower_ascii(url);
  std::size_t rest = 0;
  if (lower.rfind("https://", 0) == 0) {
    t.secure = true;
    rest = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    rest = 7;
  } else {
    throw HttpError("refused address");
  }
  const std::size_t path_at = url.find_first_of("/?#", rest);
  std::string authority = url.substr(rest, path_at == std::string::npos ? std::string::npos : path_at - rest);
  if (authority.find('@') != std::string::npos || url.find('#') != std::string::npos)
    throw HttpError("refused address");
  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) throw HttpError("refused address");
    // For [::1]:8080 close is 4, so the host is ::1 and the port text starts at index 6.
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw HttpError("refused address");
      port_text = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.find(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  if (t.host.empty()) throw HttpError("refused address");
  t.port = t.secure ? 443 : 80;
  if (!port_text.empty()) {
    // At most five digits keeps atoi within int; the range check below then refuses 0 and 65536 to
    // 99999. An empty port, as in "localhost:", keeps the scheme's default.
    if (port_text.size() > 5) throw HttpError("refused address");
    for (char c : port_text)
      if (c < '0' || c > '9') throw HttpError("refused address");
    t.port = std::atoi(port_text.c_str());
    if (t.port < 1 || t.port > 65535) throw HttpError("refused address");
  }
  if (!t.secure && !is_loopback_host(t.host)) throw HttpError("plain http is only allowed to this machine");
  t.path_and_query = path_at == std::string::npos ? "/" : url.substr(path_at);
  // A query straight after the host, such as ?a=1, becomes /?a=1.
  if (t.path_and_query[0] != '/') t.path_and_query = "/" + t.path_and_query;
  return t;
}

}  // namespace tavrolin::platform
