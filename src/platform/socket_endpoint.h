// The two ends of a connected TCP socket, in the form in which the systems'
// tables of connections are compared (tcp_table_parsing.h). socket_endpoint
// is each system's own; peer_socket is built on it for all of them.
#pragma once

#include <optional>

#include "platform/socket.h"
#include "platform/tcp_table_parsing.h"

namespace tavrolin::platform {

enum class SocketEnd { Local, Peer };

// One end of the socket; nothing when the system cannot say (not connected,
// closed, not an IP socket).
std::optional<TcpEndpoint> socket_endpoint(SocketHandle handle, SocketEnd end);

// The socket at the other end of a connection, by its ends as it sees them:
// its local end is our peer end and its remote end our local one.
struct PeerSocket {
  TcpEndpoint local;
  TcpEndpoint remote;
};

// Nothing when the connection is closed or either end cannot be read.
std::optional<PeerSocket> peer_socket(const Connection& connection);

}  // namespace tavrolin::platform
