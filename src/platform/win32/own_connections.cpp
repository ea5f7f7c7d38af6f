#include "platform/win32/own_connections.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrolin::platform::detail {
namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

std::vector<SocketHandle>& handles() {
  static std::vector<SocketHandle> v;
  return v;
}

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

}  // namespace

std::optional<TcpEndpoint> socket_endpoint(SocketHandle handle, bool peer) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  const SOCKET s = static_cast<SOCKET>(handle);
  const int r = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len)
                     : ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r != 0) return std::nullopt;
  return endpoint_of(ss);
}

void note_own_connection(SocketHandle handle) {
  std::lock_guard<std::mutex> lock(mutex());
  handles().push_back(handle);
}

void forget_own_connection(SocketHandle handle) {
  std::lock_guard<std::mutex> lock(mutex());
  std::erase(handles(), handle);
}

bool own_connection_between(const TcpEndpoint& local, const TcpEndpoint& remote) {
  std::lock_guard<std::mutex> lock(mutex());
  return std::any_of(handles().begin(), handles().end(), [&](SocketHandle h) {
    return socket_endpoint(h, false) == local && socket_endpoint(h, true) == remote;
  });
}

}  // namespace tavrolin::platform::detail
