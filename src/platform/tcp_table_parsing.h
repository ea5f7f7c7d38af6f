// Pure parsing of the kernel's TCP socket tables (/proc/net/tcp and
// /proc/net/tcp6), kept apart from the reading so that it is tested with
// plain texts. The tables are read to find who owns the other end of a
// loopback connection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrolin::platform {

// One end of a TCP connection. Addresses are kept as IPv6: an IPv4 address
// as its mapped form ::ffff:a.b.c.d, so that a connection seen from an IPv4
// socket and from a dual-stack IPv6 socket compares equal.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};  // network order
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// An IPv4 address (network order) as an endpoint.
TcpEndpoint ipv4_endpoint(const std::array<std::uint8_t, 4>& address, std::uint16_t port);
// True when the address is IPv4 (mapped): its socket may be in either table.
bool is_ipv4(const TcpEndpoint& endpoint);

// The owner uid of the socket whose local end is `local` and remote end
// `remote`, when this line of a table is that socket; nothing for a header,
// another socket, a line that does not read, and a socket no process holds
// any more (closed by its owner, waiting out its close) or not yet accepted:
// their lines name no owner.
std::optional<std::uint32_t> tcp_line_owner(std::string_view line, const TcpEndpoint& local,
                                            const TcpEndpoint& remote);

// The same over a whole table: nothing when no line is that socket (the
// connection vanished, or it is in the other table).
std::optional<std::uint32_t> tcp_table_owner(std::string_view table, const TcpEndpoint& local,
                                             const TcpEndpoint& remote);

}  // namespace tavrolin::platform
