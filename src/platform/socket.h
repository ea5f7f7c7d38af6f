// TCP sockets for the local dashboard: one listener, accepted connections read
// with deadlines, written in full. Every wait is bounded by a time-out so that
// one silent peer cannot hold the caller. A server that watches many peers at
// once puts its connections in non-blocking mode, waits on all of them with
// wait_any, and then reads, writes and accepts with the read_now, write_now and accept_now calls, which
// never wait.
//
// A second listener on an address where one already listens is refused on
// every platform: POSIX sets SO_REUSEADDR (it admits connections still closing,
// never a second listener; SO_REUSEPORT is never set), Windows sets
// SO_EXCLUSIVEADDRUSE. Descriptors are not inherited by child processes.
//
// Objects own their socket: movable, not copyable, and used by one thread at
// a time; a connection may be handed from one thread to another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_handle.h"

namespace tavrolin::platform {

using SocketHandle = std::intptr_t;  // an fd on POSIX, a SOCKET on Windows
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// What a read came back with. Pending only from read_now: nothing has arrived yet.
enum class ReadStatus { Data, Closed, TimedOut, Pending, Error };

namespace detail {
// What a socket is to UniqueHandle; each system closes it in its own way.
struct SocketTraits {
  using Value = SocketHandle;
  static SocketHandle none() { return INVALID_SOCKET_HANDLE; }
  static bool valid(SocketHandle h) { return h != INVALID_SOCKET_HANDLE; }
  static void close(SocketHandle h);
};
using UniqueSocket = UniqueHandle<SocketTraits>;
}  // namespace detail

struct ReadResult {
  ReadStatus status = ReadStatus::Error;
  std::size_t bytes = 0;  // with Data: bytes placed in the buffer (> 0)
};

// One connected stream socket.
class Connection {
 public:
  Connection() = default;
  explicit Connection(SocketHandle h) : socket_(h) {}

  bool valid() const { return socket_.valid(); }
  SocketHandle handle() const { return socket_.get(); }

  // Switches non-blocking mode (connections start blocking). False when the
  // system refused; the connection is then best closed.
  bool set_non_blocking(bool on);

  // Waits at most `timeout` for data and reads what is there (at most `size`).
  // Works in either mode.
  ReadResult read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout);
  // Reads what is there without waiting (at most `size`): Pending when nothing
  // has arrived yet. Needs non-blocking mode.
  ReadResult read_now(char* buffer, std::size_t size);
  // Writes all of `data`; a peer that takes nothing for `timeout` ends it.
  // False on any failure (peer gone, time-out). Works in either mode.
  bool write_all(std::string_view data, std::chrono::milliseconds timeout);
  // Writes as much of `data` as the system takes now, without waiting: the
  // number of bytes taken (0 when its buffer is full), nothing when the
  // connection failed (peer gone). Needs non-blocking mode.
  std::optional<std::size_t> write_now(std::string_view data);
  // Ends our sending direction (the peer reads end of stream).
  void shutdown_send();
  void close() { socket_.reset(); }

 private:
  detail::UniqueSocket socket_;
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

  bool valid() const { return socket_.valid(); }
  SocketHandle handle() const { return socket_.get(); }
  // The bound port (the chosen one when 0 was asked for).
  std::uint16_t port() const { return port_; }

  // Waits at most `timeout` for a connection. Nothing on time-out or when a
  // connection vanished before it was taken (or a passing shortage of
  // descriptors or memory kept it waiting); throws std::system_error when
  // the listener itself fails. The connection comes back in blocking mode.
  std::optional<Connection> accept(std::chrono::milliseconds timeout);
  // The same without waiting: nothing when no connection is waiting now.
  std::optional<Connection> accept_now();
  void close() { socket_.reset(); }

 private:
  Listener(SocketHandle h, std::uint16_t port) : socket_(h), port_(port) {}
  detail::UniqueSocket socket_;
  std::uint16_t port_ = 0;
};

// One socket to watch in wait_any: what to wait for, and what was found.
struct PollItem {
  SocketHandle handle = INVALID_SOCKET_HANDLE;
  bool want_read = false;   // data, end of stream, or a waiting connection on a listener
  bool want_write = false;  // room to send
  bool readable = false;    // set by wait_any
  bool writable = false;    // set by wait_any
};

// Waits at most `timeout` until one of `items` is ready and marks each ready
// one. A failed or hung-up socket counts as ready for what it waits for (the
// next read or write reports the failure). Returns the number of ready items,
// 0 on time-out or when a signal cut the wait short. Throws std::system_error
// when the wait itself fails.
std::size_t wait_any(std::vector<PollItem>& items, std::chrono::milliseconds timeout);

// A client connection to host:port, for tests and local probes. Throws
// std::system_error when it cannot connect within `timeout`.
Connection connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavrolin::platform
