// The client connections this process opened itself (connect_tcp). A
// connection whose peer is one of them comes from this very process, and so
// from our own user, without asking the system's table of every connection
// (under Wine that table costs a scan of every process's handles).
#pragma once

#include <optional>

#include "platform/socket.h"
#include "platform/tcp_table_parsing.h"

namespace tavrolin::platform::detail {

void note_own_connection(SocketHandle handle);
// Before the socket is closed, so that its handle cannot be reused meanwhile.
void forget_own_connection(SocketHandle handle);
// Whether one of them has `local` as its local end and `remote` as its remote end.
bool own_connection_between(const TcpEndpoint& local, const TcpEndpoint& remote);

}  // namespace tavrolin::platform::detail
