// Pure parsing of the kernel's TCP socket tables (no OS calls).
#include "platform/tcp_table_parsing.h"

#include <charconv>
#include <cstring>

namespace tavrolin::platform {
namespace {

// The connection states whose lines carry no owner: the kernel prints 0 for
// a socket in TIME_WAIT (which root would read as its own) and the
// listener's owner for a connection not yet accepted.
constexpr unsigned STATE_TIME_WAIT = 0x06;
constexpr unsigned STATE_NEW_SYN_RECV = 0x0C;

std::string_view next_field(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t end = rest.find_first_of(" \t");
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

template <typename T>
bool parse_whole(std::string_view s, T& out, int base) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// "ADDR:PORT" as the kernel prints it: the address as 8 (IPv4) or 32 (IPv6)
// hex digits, each 32-bit word as the machine holds it in memory (on a
// little-endian machine 127.0.0.1 reads 0100007F), the port as 4 hex digits.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    std::uint32_t value = 0;
    if (!parse_whole(hex.substr(word * 8, 8), value, 16)) return std::nullopt;
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  std::uint16_t port = 0;
  const std::string_view port_hex = text.substr(colon + 1);
  if (port_hex.size() != 4 || !parse_whole(port_hex, port, 16)) return std::nullopt;
  if (hex.size() == 8) return ipv4_endpoint({bytes[0], bytes[1], bytes[2], bytes[3]}, port);
  return TcpEndpoint{bytes, port};
}

}  // namespace

TcpEndpoint ipv4_endpoint(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  TcpEndpoint e;
  e.address[10] = 0xff;
  e.address[11] = 0xff;
  std::memcpy(e.address.data() + 12, address.data(), 4);
  e.port = port;
  return e;
}

bool is_ipv4(const TcpEndpoint& endpoint) {
  static constexpr std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(endpoint.address.data(), PREFIX, sizeof PREFIX) == 0;
}

std::optional<std::uint32_t> tcp_line_owner(std::string_view line, const TcpEndpoint& local,
                                            const TcpEndpoint& remote) {
  // "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ..."
  std::string_view rest = line;
  const std::string_view slot = next_field(rest);
  if (slot.empty() || slot.back() != ':') return std::nullopt;
  const auto line_local = parse_endpoint(next_field(rest));
  if (!line_local || *line_local != local) return std::nullopt;
  const auto line_remote = parse_endpoint(next_field(rest));
  if (!line_remote || *line_remote != remote) return std::nullopt;
  unsigned state = 0;
  if (!parse_whole(next_field(rest), state, 16)) return std::nullopt;
  if (state == STATE_TIME_WAIT || state == STATE_NEW_SYN_RECV) return std::nullopt;
  for (int skipped = 0; skipped < 3; ++skipped) next_field(rest);  // queues, timer, retransmits
  std::uint32_t uid = 0;
  if (!parse_whole(next_field(rest), uid, 10)) return std::nullopt;
  next_field(rest);  // timeout
  // No inode: no process holds the socket any more (closed, only finishing
  // its close); such lines print 0 as their owner.
  std::uint64_t inode = 0;
  if (!parse_whole(next_field(rest), inode, 10) || inode == 0) return std::nullopt;
  return uid;
}

std::optional<std::uint32_t> tcp_table_owner(std::string_view table, const TcpEndpoint& local,
                                             const TcpEndpoint& remote) {
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    if (auto uid = tcp_line_owner(table.substr(0, end), local, remote)) return uid;
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
  }
  return std::nullopt;
}

}  // namespace tavrolin::platform
