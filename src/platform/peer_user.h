// Whose process is at the other end of an accepted loopback connection.
// Every account of the machine can reach the loopback address, so a server
// that holds one user's data answers only connections whose peer socket
// belongs to the user it runs as. Linux finds the peer's socket in the
// kernel's TCP tables and reads its owner; Windows finds the owning process
// in the system's TCP table and compares its token's user with ours.
#pragma once

#include "platform/socket.h"

namespace tavrolin::platform {

enum class PeerUser {
  Same,     // the peer's socket belongs to this process's user
  Other,    // it belongs to another user
  Unknown,  // it could not be found or identified (gone already, not local, no access)
};

// Looks the connection's peer up afresh; never throws.
PeerUser peer_user(const Connection& connection);

}  // namespace tavrolin::platform
