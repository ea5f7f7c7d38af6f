// TCP sockets for the local dashboard: one listener, accepted connections read
// with deadlines, written in full. Blocking calls only; every wait is bounded by
// a time-out so that one silent peer cannot hold the caller.
//
// A second listener on an address where one already listens is refused on
// every platform: POSIX sets SO_REUSEADDR (it admits connections still closing,
// never a second listener; SO_REUSEPORT is never set), Windows sets
// SO_EXCLUSIVEADDRUSE. Descriptors are not inherited by child processes.
//
// Objects are movable, not copyable, and used by one thread at a time, except
// that nothing here is shared between threads at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrolin::platform {

using SocketHandle = std::intptr_t;  // an fd on POSIX, a SOCKET on Windows
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// What a read came back with.
enum class ReadStatus { Data, Closed, TimedOut, Error };

struct ReadResult {
  ReadStatus status = ReadStatus::Error;
  std::size_t bytes = 0;  // with Data: bytes placed in the buffer (> 0)
};

// One connected stream socket.
class Connection {
 public:
  Connection() = default;
  explicit Connection(SocketHandle h) : handle_(h) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool valid() const { return handle_ != INVALID_SOCKET_HANDLE; }

  // Waits at most `timeout` for data and reads what is there (at most `size`).
  ReadResult read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout);
  // Writes all of `data`; a peer that takes nothing for `timeout` ends it.
  // False on any failure (peer gone, time-out).
  bool write_all(std::string_view data, std::chrono::milliseconds timeout);
  // Ends our sending direction (the peer reads end of stream).
  void shutdown_send();
  void close();

 private:
  SocketHandle handle_ = INVALID_SOCKET_HANDLE;
};

// A listening socket bound to host:port.
class Listener {
 public:
  // Resolves `host` (an address or a name; the first address that binds wins)
  // and listens on `port` (0 picks a free port). Throws std::system_error with
  // the operating system's error when the host cannot be resolved or the
  // address cannot be bound (another listener, a forbidden port).
  static Listener listen(const std::string& host, std::uint16_t port);

  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  bool valid() const { return handle_ != INVALID_SOCKET_HANDLE; }
  // The bound port (the chosen one when 0 was asked for).
  std::uint16_t port() const { return port_; }

  // Waits at most `timeout` for a connection. Nothing on time-out or when a
  // connection vanished before it was taken; throws std::system_error when
  // the listener itself fails.
  std::optional<Connection> accept(std::chrono::milliseconds timeout);
  void close();

 private:
  Listener(SocketHandle h, std::uint16_t port) : handle_(h), port_(port) {}
  SocketHandle handle_ = INVALID_SOCKET_HANDLE;
  std::uint16_t port_ = 0;
};

// A client connection to host:port, for tests and local probes. Throws
// std::system_error when it cannot connect within `timeout`.
Connection connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavrolin::platform
