// Linux: the peer of a loopback connection is the socket whose local end is
// our remote end and whose remote end is our local end. The kernel's socket
// diagnostics (a netlink lookup of that one socket) give its owner uid at a
// cost that does not grow with the machine's sockets; where they cannot be
// asked or do not find it, /proc/net/tcp (IPv4 sockets) and /proc/net/tcp6
// (IPv6 ones, dual-stack ones with mapped IPv4 addresses among them) do.
#include "platform/peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/socket_endpoint.h"
#include "platform/tcp_table_parsing.h"

namespace tavrolin::platform {
namespace {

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

// The owner of the socket (local, remote) as the kernel's socket diagnostics
// give it, looked up by its two ends in the table of `family`; nothing when
// they cannot be asked, do not find it, or it has no owning process any more.
std::optional<std::uint32_t> owner_by_diag(int family, const TcpEndpoint& local, const TcpEndpoint& remote) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  const timeval limit{1, 0};  // the kernel answers at once; never wait long on it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  const std::size_t from = family == AF_INET ? 12 : 0;  // an IPv4 address is the mapped form's last 4 bytes
  std::memcpy(message.request.id.idiag_src, local.address.data() + from, 16 - from);
  std::memcpy(message.request.id.idiag_dst, remote.address.data() + from, 16 - from);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> uid;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    int left = n > 0 ? static_cast<int>(n) : 0;
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A socket with no inode has no process (closed, waiting out its close).
      if (d->idiag_inode != 0) uid = d->idiag_uid;
      break;
    }
  }
  ::close(fd);
  return uid;
}

}  // namespace

PeerUser peer_user(const Connection& connection) {
  const auto peer = peer_socket(connection);
  if (!peer) return PeerUser::Unknown;
  // An IPv4 peer may hold either kind of socket; an IPv6 one only an IPv6 socket.
  std::optional<std::uint32_t> uid;
  if (is_ipv4(peer->local) && is_ipv4(peer->remote)) uid = owner_by_diag(AF_INET, peer->local, peer->remote);
  if (!uid) uid = owner_by_diag(AF_INET6, peer->local, peer->remote);
  if (!uid && is_ipv4(peer->local)) uid = owner_in("/proc/net/tcp", peer->local, peer->remote);
  if (!uid) uid = owner_in("/proc/net/tcp6", peer->local, peer->remote);
  if (!uid) return PeerUser::Unknown;
  return *uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
}

}  // namespace tavrolin::platform
