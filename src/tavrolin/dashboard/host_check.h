// Which Host headers the dashboard answers. A page on any site can point a DNS
// name of its own at 127.0.0.1 and have the person's browser read the
// dashboard through it (DNS rebinding); the browser then sends that name as
// Host. Requests by address, by "localhost" or by the configured host name
// carry no such name and are answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrolin::dashboard {

// True when `host_header` is absent, or names an IP literal (IPv4 dotted
// quad, IPv6 in brackets), "localhost" or `configured_host`, compared without
// regard to case, with one trailing dot allowed, followed by any port.
bool host_allowed(const std::optional<std::string>& host_header, std::string_view configured_host);

bool is_ipv4_literal(std::string_view s);
bool is_ipv6_literal(std::string_view s);  // without brackets, no zone id

}  // namespace tavrolin::dashboard
