// POSIX sockets (Linux): close-on-exec everywhere, no SIGPIPE, poll for every wait.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/socket_endpoint.h"

namespace tavrolin::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::system_error os_error(int err, const std::string& what) {
  return std::system_error(err, std::system_category(), what);
}

int fd_of(SocketHandle h) { return static_cast<int>(h); }

// Waits for `events` on `fd` until `deadline`; >0 ready, 0 timed out, <0 error.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each pass, so a wait interrupted by a signal resumes with the time that is
    // left rather than the full time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative value would make poll wait without limit; 0 makes it look once and return, so a
    // passed deadline still notices a socket that is ready.
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Owns the list from getaddrinfo, so it is freed on every way out of listen and connect_tcp, their
// exceptions included.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

// Resolves host:port; throws with the resolver's message when it cannot.
void resolve(const std::string& host, std::uint16_t port, bool passive, AddrInfo& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  std::string service = std::to_string(port);
  // An empty host becomes a null node: with AI_PASSIVE that resolves to the wildcard address,
  // without it to loopback.
  int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.list);
  if (r != 0) {
    // Only EAI_SYSTEM leaves its cause in errno. Other resolver codes are not errno values, so
    // they travel as EADDRNOTAVAIL with their text in the message.
    int err = r == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    throw std::system_error(err, std::system_category(),
                            "cannot resolve " + host + ": " + ::gai_strerror(r));
  }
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

std::uint16_t bound_port(int fd) {
  const auto end = socket_endpoint(fd, SocketEnd::Local);
  return end ? end->port : 0;
}

}  // namespace

std::optional<TcpEndpoint> socket_endpoint(SocketHandle handle, SocketEnd end) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int fd = fd_of(handle);
  const int r = end == SocketEnd::Peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (r != 0) return std::nullopt;
  return endpoint_of(ss);
}

void detail::SocketTraits::close(SocketHandle h) { ::close(fd_of(h)); }

// ---- Connection ----

void Connection::shutdown_send() {
  if (valid()) ::shutdown(fd_of(handle()), SHUT_WR);
}

bool Connection::set_non_blocking(bool on) {
  if (!valid()) return false;
  int flags = ::fcntl(fd_of(handle()), F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd_of(handle()), F_SETFL, flags) == 0;
}

ReadResult Connection::read_now(char* buffer, std::size_t size) {
  if (!valid() || size == 0) return {ReadStatus::Error, 0};
  for (;;) {
    ssize_t n = ::recv(fd_of(handle()), buffer, size, MSG_DONTWAIT);
    if (n > 0) return {ReadStatus::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadStatus::Closed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::Pending, 0};
    return {errno == ECONNRESET ? ReadStatus::Closed : ReadStatus::Error, 0};
  }
}

std::optional<std::size_t> Connection::write_now(std::string_view data) {
  if (!valid()) return std::nullopt;
  std::size_t taken = 0;
  while (!data.empty()) {
    ssize_t n = ::send(fd_of(handle()), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::nullopt;
    }
    taken += static_cast<std::size_t>(n);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return taken;
}

ReadResult Connection::read_some(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (!valid() || size == 0) return {ReadStatus::Error, 0};
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int w = wait_for(fd_of(handle()), POLLIN, deadline);
    if (w == 0) return {ReadStatus::TimedOut, 0};
    if (w < 0) return {ReadStatus::Error, 0};
    ssize_t n = ::recv(fd_of(handle()), buffer, size, 0);
    if (n > 0) return {ReadStatus::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadStatus::Closed, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {errno == ECONNRESET ? ReadStatus::Closed : ReadStatus::Error, 0};
  }
}

bool Connection::write_all(std::string_view data, std::chrono::milliseconds timeout) {
  if (!valid()) return false;
  while (!data.empty()) {
    // The time-out is per stall, not for the whole body: a peer that reads
    // steadily may take a large document.
    if (wait_for(fd_of(handle()), POLLOUT, Clock::now() + timeout) <= 0) return false;
    ssize_t n = ::send(fd_of(handle()), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---- Listener ----

Listener Listener::listen(const std::string& host, std::uint16_t port) {
  AddrInfo ai;
  resolve(host, port, true, ai);
  int last_error = EADDRNOTAVAIL;
  for (addrinfo* a = ai.list; a; a = a->ai_next) {
    // Non-blocking, so that taking a connection that vanished after the wait
    // reported it never blocks.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int one = 1;
    // Lets a restarted server bind while old connections sit in TIME_WAIT;
    // on POSIX it never lets a second socket listen on the same address.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      return Listener(fd, bound_port(fd));
    }
    // Saved before close, which may overwrite errno.
    last_error = errno;
    ::close(fd);
  }
  throw os_error(last_error, "cannot listen on " + host + ":" + std::to_string(port));
}

std::optional<Connection> Listener::accept(std::chrono::milliseconds timeout) {
  if (!valid()) throw os_error(EBADF, "accept on a closed listener");
  int w = wait_for(fd_of(handle()), POLLIN, Clock::now() + timeout);
  if (w == 0) return std::nullopt;
  if (w < 0) throw os_error(errno, "waiting for connections");
  return accept_now();
}

std::optional<Connection> Listener::accept_now() {
  if (!valid()) throw os_error(EBADF, "accept on a closed listener");
  // Accepted sockets do not inherit the listener's O_NONBLOCK on Linux.
  int fd = ::accept4(fd_of(handle()), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return Connection(fd);
  switch (errno) {
    // The peer gave up before we took it, or a passing shortage: try again later.
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case EPERM:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
      return std::nullopt;
    default:
      throw os_error(errno, "accepting a connection");
  }
}

// Waits for several sockets at once and writes the result into the items themselves. The return
// value counts ready items, one that is both readable and writable counting once. A signal ends
// the wait early with 0.
std::size_t wait_any(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    PollItem& it = items[i];
    it.readable = it.writable = false;
    short events = static_cast<short>((it.want_read ? POLLIN : 0) | (it.want_write ? POLLOUT : 0));
    fds[i] = pollfd{fd_of(it.handle), events, 0};
  }
  // Clamped to what poll accepts: a negative time-out becomes 0, since poll would take it as
  // waiting forever, and one beyond INT_MAX becomes INT_MAX.
  auto ms = timeout.count() < 0 ? 0 : (timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count()));
  int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
  if (r < 0) {
    if (errno == EINTR) return 0;
    throw os_error(errno, "waiting on sockets");
  }
  std::size_t ready = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    short ev = fds[i].revents;
    // poll reports these even when not asked for. They are passed on as the readiness the caller
    // wanted, so that its next read or write meets the error. An item that wants neither is not
    // counted.
    bool trouble = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    items[i].readable = items[i].want_read && ((ev & POLLIN) || trouble);
    items[i].writable = items[i].want_write && ((ev & POLLOUT) || trouble);
    if (items[i].readable || items[i].writable) ++ready;
  }
  return ready;
}

Connection connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  AddrInfo ai;
  resolve(host, port, false, ai);
  int last_error = ECONNREFUSED;
  // Shared by all addresses and started after name resolution, whose time is not counted. With 5
  // s, a first address that uses up 3 s leaves 2 s for the others.
  auto deadline = Clock::now() + timeout;
  for (addrinfo* a = ai.list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // The socket is non-blocking, so an unfinished connect reports EINPROGRESS and the wait is
    // bounded by the deadline.
    if (r != 0 && errno == EINPROGRESS) {
      int w = wait_for(fd, POLLOUT, deadline);
      int err = 0;
      socklen_t len = sizeof err;
      // A failed connect makes the socket writable too, so only SO_ERROR tells success from
      // failure.
      if (w > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        r = 0;
      } else {
        // Put into errno so that failures after the wait and immediate connect failures are both
        // picked up by the same line below.
        errno = w == 0 ? ETIMEDOUT : (err ? err : errno);
      }
    }
    if (r == 0) {
      // Non-blocking mode served only the timed connect; the Connection is handed over in blocking
      // mode.
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return Connection(fd);
    }
    last_error = errno;
    ::close(fd);
  }
  throw os_error(last_error, "cannot connect to " + host + ":" + std::to_string(port));
}

}  // namespace tavrolin::platform
