/*
 * Reads both ends of a connection and swaps them into the peer's view.
 */
#include "platform/socket_endpoint.h"

namespace tavrolin::platform {

std::optional<PeerSocket> peer_socket(const Connection& connection) {
  if (!connection.valid()) return std::nullopt;
  const auto ours = socket_endpoint(connection.handle(), SocketEnd::Local);
  const auto theirs = socket_endpoint(connection.handle(), SocketEnd::Peer);
  // Half a pair is useless: tcp_line_owner matches both ends.
  if (!ours || !theirs) return std::nullopt;
  return PeerSocket{*theirs, *ours};
}

}  // namespace tavrolin::platform
