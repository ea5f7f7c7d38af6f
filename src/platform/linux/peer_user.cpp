// Linux: the peer of a loopback connection is the socket whose local end is
// our remote end and whose remote end is our local end; /proc/net/tcp (IPv4
// sockets) and /proc/net/tcp6 (IPv6 ones, dual-stack ones with mapped IPv4
// addresses among them) give its owner uid.
#include "platform/peer_user.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/tcp_table_parsing.h"

namespace tavrolin::platform {
namespace {

std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return ipv4_endpoint(bytes, ntohs(in.sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    TcpEndpoint e;
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return e;
  }
  return std::nullopt;
}

struct File {
  std::FILE* f = nullptr;
  explicit File(const char* path) : f(std::fopen(path, "re")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// The owner of the socket (local, remote) in one table, read line by line:
// memory stays bounded however many sockets the machine has.
std::optional<std::uint32_t> owner_in(const char* path, const TcpEndpoint& local, const TcpEndpoint& remote) {
  File file(path);
  if (!file.f) return std::nullopt;
  char line[512];
  while (std::fgets(line, sizeof line, file.f)) {
    if (auto uid = tcp_line_owner(line, local, remote)) return uid;
  }
  return std::nullopt;
}

}  // namespace

PeerUser peer_user(const Connection& connection) {
  if (!connection.valid()) return PeerUser::Unknown;
  const int fd = static_cast<int>(connection.handle());
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0) return PeerUser::Unknown;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return PeerUser::Unknown;
  const auto local = endpoint_of(ours);
  const auto remote = endpoint_of(theirs);
  if (!local || !remote) return PeerUser::Unknown;
  // Seen from the peer, the ends are swapped. An IPv4 peer may hold either
  // kind of socket; an IPv6 one only an IPv6 socket.
  std::optional<std::uint32_t> uid;
  if (is_ipv4(*remote)) uid = owner_in("/proc/net/tcp", *remote, *local);
  if (!uid) uid = owner_in("/proc/net/tcp6", *remote, *local);
  if (!uid) return PeerUser::Unknown;
  return *uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
}

}  // namespace tavrolin::platform
