// Winsock sockets: SO_EXCLUSIVEADDRUSE on listeners, handles not inherited,
// select() for the wait on one socket, WSAPoll for the wait on many.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/socket_endpoint.h"
#include "platform/win32/own_connections.h"

namespace tavrolin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started before any other socket call. Both functions that create sockets from
// nothing, Listener::listen and connect_tcp, come through here first, and call_once makes
// concurrent first calls wait for the one start.
void ensure_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::system_error os_error(int err, const std::string& what) {
  return std::system_error(err, std::system_category(), what);
}

SOCKET sock_of(SocketHandle h) { return static_cast<SOCKET>(h); }
SocketHandle handle_of(SOCKET s) { return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<SocketHandle>(s); }

// Waits until readable (read) or writable (!read) before `deadline`; >0 ready, 0 timed out, <0 error.
int wait_for(SOCKET s, bool read, Clock::time_point deadline) {
  // A deadline already past becomes 0, so the socket is still polled once. 1500000 microseconds
  // left become 1 s and 500000 us.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  fd_set set, err;
  FD_ZERO(&set);
  FD_ZERO(&err);
  FD_SET(s, &set);
  FD_SET(s, &err);
  timeval tv;
  tv.tv_sec = static_cast<long>(left / 1000000);
  tv.tv_usec = static_cast<long>(left % 1000000);
  // Winsock ignores the first argument. The exception set matters because Windows reports a failed
  // non-blocking connect there and not as writable.
  int r = ::select(0, read ? &set : nullptr, read ? nullptr : &set, &err, &tv);
  if (r == SOCKET_ERROR) return -1;
  if (r > 0 && FD_ISSET(s, &err) && !FD_ISSET(s, &set)) return -1;
  return r;
}

// Owns the getaddrinfo list, so it is freed on return and when a caller throws.
struct AddrInfo {
  ADDRINFOA* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

// An empty host becomes a null name, which means the wildcard addresses when passive and loopback
// otherwise. AF_UNSPEC allows both IPv4 and IPv6 results.
void resolve(const std::string& host, std::uint16_t port, bool passive, AddrInfo& out) {
  ADDRINFOA hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  std::string service = std::to_string(port);
  int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.list);
  // getaddrinfo returns its error code directly, so WSAGetLastError is not needed.
  if (r != 0) throw os_error(r, "cannot resolve " + host);
}

SOCKET new_socket(int family, int type, int protocol) {
  // The no-inherit flag takes effect at creation, leaving no moment in which a child process
  // started by another thread could inherit the socket.
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

// A socket address as an endpoint; nothing for a family other than IPv4 and IPv6.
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

std::uint16_t bound_port(SOCKET s) {
  const auto end = socket_endpoint(handle_of(s), SocketEnd::Local);
  return end ? end->port : 0;
}

void set_blocking(SOCKET s, bool blocking) {
  u_long mode = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &mode);
}

}  // namespace

std::optional<TcpEndpoint> socket_endpoint(SocketHandle handle, SocketEnd end) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  const SOCKET s = sock_of(handle);
  const int r = end == SocketEnd::Peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len)
                                       : ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r != 0) return std::nullopt;
  return endpoint_of(ss);
}

// A listener was never one of our own client connections; forgetting it costs
// no more than a look at that short list.
void detail::SocketTraits::close(SocketHandle h) {
  detail::forget_own_connection(h);
  ::closesocket(sock_of(h));
}

// ---- Connection ----

void Connection::shutdown_send() {
  if (valid()) ::shutdown(sock_of(handle()), SD_SEND);
}

bool Connection::set_non_blocking(bool on) {
  if (!valid()) return false;
  u_long mode = on ? 1 : 0;
  return ::ioctlsocket(sock_of(handle()), FIONBIO, &mode) == 0;
}

ReadResult Connection::read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (!valid() || size == 0) return {ReadStatus::Error, 0};
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int w = wait_for(sock_of(handle()), true, deadline);
    if (w == 0) return {ReadStatus::TimedOut, 0};
    if (w < 0) return {ReadStatus::Error, 0};
    ReadResult r = read_now(buffer, size);
    // Readable yet nothing to take (a non-blocking socket): wait again.
    if (r.status != ReadStatus::Pending) return r;
  }
}

ReadResult Connection::read_now(char* buffer, std::size_t size) {
  if (!valid() || size == 0) return {ReadStatus::Error, 0};
  int chunk = size > 1u << 20 ? 1 << 20 : static_cast<int>(size);
  int n = ::recv(sock_of(handle()), buffer, chunk, 0);
  if (n > 0) return {ReadStatus::Data, static_cast<std::size_t>(n)};
  if (n == 0) return {ReadStatus::Closed, 0};
  int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return {ReadStatus::Pending, 0};
  return {err == WSAECONNRESET || err == WSAECONNABORTED ? ReadStatus::Closed : ReadStatus::Error, 0};
}

bool Connection::write_all(std::string_view data, std::chrono::milliseconds timeout) {
  if (!valid()) return false;
  // In blocking mode a send time-out ends a peer that stops reading; in
  // non-blocking mode the wait for room does.
  DWORD ms = static_cast<DWORD>(timeout.count() > 0 ? timeout.count() : 1);
  ::setsockopt(sock_of(handle()), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  while (!data.empty()) {
    int chunk = data.size() > (1u << 20) ? (1 << 20) : static_cast<int>(data.size());
    int n = ::send(sock_of(handle()), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
      if (wait_for(sock_of(handle()), false, Clock::now() + timeout) <= 0) return false;
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::size_t> Connection::write_now(std::string_view data) {
  if (!valid()) return std::nullopt;
  std::size_t taken = 0;
  while (!data.empty()) {
    int chunk = data.size() > (1u << 20) ? (1 << 20) : static_cast<int>(data.size());
    int n = ::send(sock_of(handle()), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) break;
      return std::nullopt;
    }
    taken += static_cast<std::size_t>(n);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return taken;
}

// ---- Listener ----

Listener Listener::listen(const std::string& host, std::uint16_t port) {
  ensure_winsock();
  AddrInfo ai;
  resolve(host, port, true, ai);
  int last_error = WSAEADDRNOTAVAIL;
  for (ADDRINFOA* a = ai.list; a; a = a->ai_next) {
    SOCKET s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last_error = ::WSAGetLastError();
      continue;
    }
    // Without it Windows lets another socket bind the same port (with
    // SO_REUSEADDR) and steal connections.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, SOMAXCONN) == 0) {
      // Non-blocking, so that taking a connection that vanished after the
      // wait reported it never blocks.
      set_blocking(s, false);
      return Listener(handle_of(s), bound_port(s));
    }
    // Saved before closesocket, which may overwrite the thread's last error.
    last_error = ::WSAGetLastError();
    ::closesocket(s);
  }
  throw os_error(last_error, "cannot listen on " + host + ":" + std::to_string(port));
}

std::optional<Connection> Listener::accept(std::chrono::milliseconds timeout) {
  if (!valid()) throw os_error(WSAENOTSOCK, "accept on a closed listener");
  int w = wait_for(sock_of(handle()), true, Clock::now() + timeout);
  if (w == 0) return std::nullopt;
  if (w < 0) throw os_error(::WSAGetLastError(), "waiting for connections");
  return accept_now();
}

std::optional<Connection> Listener::accept_now() {
  if (!valid()) throw os_error(WSAENOTSOCK, "accept on a closed listener");
  SOCKET s = ::accept(sock_of(handle()), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // An accepted socket inherits the listener's non-blocking mode.
    set_blocking(s, true);
    return Connection(handle_of(s));
  }
  int err = ::WSAGetLastError();
  switch (err) {
    case WSAECONNRESET: case WSAEWOULDBLOCK: case WSAEINTR: case WSAEMFILE: case WSAENOBUFS: case WSAECONNABORTED:
      return std::nullopt;
    default:
      throw os_error(err, "accepting a connection");
  }
}

// Overwrites the readable and writable flags of the items and returns how many have at least one
// set. The index ties fds[i] to items[i].
std::size_t wait_any(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    PollItem& it = items[i];
    it.readable = it.writable = false;
    fds[i].fd = sock_of(it.handle);
    fds[i].events = static_cast<SHORT>((it.want_read ? POLLRDNORM : 0) | (it.want_write ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  // WSAPoll would take a negative time as endless, so it becomes 0, an immediate check.
  INT ms = timeout.count() < 0 ? 0 : (timeout.count() > INT_MAX ? INT_MAX : static_cast<INT>(timeout.count()));
  // WSAPoll rejects an empty array, so with no sockets the call sleeps for the timeout and the
  // comma expression yields 0.
  int r = fds.empty() ? (::Sleep(static_cast<DWORD>(ms)), 0) : ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  if (r == SOCKET_ERROR) {
    int err = ::WSAGetLastError();
    if (err == WSAEINTR) return 0;
    throw os_error(err, "waiting on sockets");
  }
  std::size_t ready = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SHORT ev = fds[i].revents;
    // Trouble is passed on as readiness in the directions asked for, so that the caller's next
    // read or write meets the actual error. An item that wants neither direction is not counted.
    bool trouble = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    items[i].readable = items[i].want_read && ((ev & POLLRDNORM) || trouble);
    items[i].writable = items[i].want_write && ((ev & POLLWRNORM) || trouble);
    if (items[i].readable || items[i].writable) ++ready;
  }
  return ready;
}

Connection connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  ensure_winsock();
  AddrInfo ai;
  resolve(host, port, false, ai);
  int last_error = WSAECONNREFUSED;
  auto deadline = Clock::now() + timeout;
  for (ADDRINFOA* a = ai.list; a; a = a->ai_next) {
    SOCKET s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last_error = ::WSAGetLastError();
      continue;
    }
    set_blocking(s, false);
    int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (r != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      int w = wait_for(s, false, deadline);
      int err = 0;
      int len = sizeof err;
      if (w > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0) {
        r = 0;
      } else {
        last_error = w == 0 ? WSAETIMEDOUT : (err ? err : WSAECONNREFUSED);
      }
    } else if (r != 0) {
      last_error = ::WSAGetLastError();
    }
    if (r == 0) {
      set_blocking(s, true);
      detail::note_own_connection(handle_of(s));
      return Connection(handle_of(s));
    }
    ::closesocket(s);
  }
  throw os_error(last_error, "cannot connect to " + host + ":" + std::to_string(port));
}

}  // namespace tavrolin::platform
