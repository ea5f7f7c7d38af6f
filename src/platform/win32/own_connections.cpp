/*
 * Keeps a mutex-guarded list of socket handles and looks up their two ends when asked, rather than
 * storing endpoints beside them.
 */
#include "platform/win32/own_connections.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/socket_endpoint.h"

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

}  // namespace

void note_own_connection(SocketHandle handle) {
  std::lock_guard<std::mutex> lock(mutex());
  handles().push_back(handle);
}

void forget_own_connection(SocketHandle handle) {
  std::lock_guard<std::mutex> lock(mutex());
  std::erase(handles(), handle);
}

bool own_connection_between(const TcpEndpoint& local, const TcpEndpoint& remote) {
  // Held through the whole scan, so forget_own_connection waits and a handle forgotten before
  // closing stays open while it is examined.
  std::lock_guard<std::mutex> lock(mutex());
  return std::any_of(handles().begin(), handles().end(), [&](SocketHandle h) {
    return socket_endpoint(h, SocketEnd::Local) == local && socket_endpoint(h, SocketEnd::Peer) == remote;
  });
}

}  // namespace tavrolin::platform::detail
