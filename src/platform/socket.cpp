// The parts of the socket classes that are the same on every system.
#include "platform/socket.h"

#include <utility>

namespace tavrolin::platform {

// The source is left with the invalid handle, so just one object ever closes the socket.
Connection::Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_SOCKET_HANDLE)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test, a self-move would close the connection's own socket.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID_SOCKET_HANDLE);
  }
  return *this;
}

Connection::~Connection() { close(); }

Listener::Listener(Listener&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_SOCKET_HANDLE)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The listener's current socket must be closed before its handle is overwritten, or it would
    // leak.
    close();
    handle_ = std::exchange(other.handle_, INVALID_SOCKET_HANDLE);
    port_ = other.port_;
  }
  return *this;
}

// A moved-from listener gets here with INVALID_SOCKET_HANDLE, though its port number remains.
Listener::~Listener() { close(); }

}  // namespace tavrolin::platform
