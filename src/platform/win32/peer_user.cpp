// Windows: the system's TCP table names the process that owns each end of a
// connection; the peer is the row whose local end is our remote end and whose
// remote end is our local end. Its process token's user is compared with ours.
// A peer that is one of this process's own client connections is ours at once.
#include "platform/peer_user.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/socket_endpoint.h"
#include "platform/tcp_table_parsing.h"
#include "platform/win32/own_connections.h"

namespace tavrolin::platform {
namespace {

// The system's table of connections with their owners, for one family. The
// table may grow between asking its size and reading it: asked again then.
std::vector<unsigned char> owner_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD r = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                          TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (r == NO_ERROR) return table;
    if (r != ERROR_INSUFFICIENT_BUFFER || size == 0) break;
    table.assign(size + 1024, 0);
    size = static_cast<DWORD>(table.size());
  }
  return {};
}

std::uint16_t row_port(DWORD port) { return ntohs(static_cast<u_short>(port & 0xffff)); }

// The ends of a row of either table.
std::pair<TcpEndpoint, TcpEndpoint> row_ends(const MIB_TCPROW_OWNER_PID& row) {
  std::array<std::uint8_t, 4> la{}, ra{};
  std::memcpy(la.data(), &row.dwLocalAddr, 4);
  std::memcpy(ra.data(), &row.dwRemoteAddr, 4);
  return {ipv4_endpoint(la, row_port(row.dwLocalPort)), ipv4_endpoint(ra, row_port(row.dwRemotePort))};
}

std::pair<TcpEndpoint, TcpEndpoint> row_ends(const MIB_TCP6ROW_OWNER_PID& row) {
  TcpEndpoint l, r;
  std::memcpy(l.address.data(), row.ucLocalAddr, 16);
  std::memcpy(r.address.data(), row.ucRemoteAddr, 16);
  l.port = row_port(row.dwLocalPort);
  r.port = row_port(row.dwRemotePort);
  return {l, r};
}

// The owner of the row (local, remote) of one family's table, as the system
// wrote it into `bytes` (a MIB_TCPTABLE_OWNER_PID or MIB_TCP6TABLE_OWNER_PID):
// rows are read only as far as the bytes hold them.
template <class Table>
std::optional<DWORD> owner_in(const std::vector<unsigned char>& bytes, const TcpEndpoint& local,
                              const TcpEndpoint& remote) {
  if (bytes.size() < sizeof(Table)) return std::nullopt;
  const auto* t = reinterpret_cast<const Table*>(bytes.data());
  const std::size_t room = (bytes.size() - offsetof(Table, table)) / sizeof(t->table[0]);
  for (std::size_t i = 0; i < t->dwNumEntries && i < room; ++i) {
    if (row_ends(t->table[i]) == std::pair(local, remote)) return t->table[i].dwOwningPid;
  }
  return std::nullopt;
}

// The process that owns the socket (local, remote); nothing when no row is it.
std::optional<DWORD> owner_pid(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (is_ipv4(local)) {
    if (auto pid = owner_in<MIB_TCPTABLE_OWNER_PID>(owner_table(AF_INET), local, remote)) return pid;
  }
  return owner_in<MIB_TCP6TABLE_OWNER_PID>(owner_table(AF_INET6), local, remote);
}

// The user SID of a process's token, copied out; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (::IsValidSid(s)) {
      sid.resize(::GetLengthSid(s));
      if (!::CopySid(static_cast<DWORD>(sid.size()), sid.data(), s)) sid.clear();
    }
  }
  ::CloseHandle(token);
  return sid;
}

const std::vector<unsigned char>& own_user() {
  static const std::vector<unsigned char> sid = token_user(::GetCurrentProcess());
  return sid;
}

}  // namespace

PeerUser peer_user(const Connection& connection) {
  const auto peer = peer_socket(connection);
  if (!peer) return PeerUser::Unknown;
  if (detail::own_connection_between(peer->local, peer->remote)) return PeerUser::Same;
  const auto pid = owner_pid(peer->local, peer->remote);
  if (!pid || *pid == 0) return PeerUser::Unknown;
  const std::vector<unsigned char>& mine = own_user();
  if (mine.empty()) return PeerUser::Unknown;
  // Another user's process is normally closed to us: that is no answer either.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (!process) return PeerUser::Unknown;
  const std::vector<unsigned char> theirs_sid = token_user(process);
  ::CloseHandle(process);
  if (theirs_sid.empty()) return PeerUser::Unknown;
  return ::EqualSid(const_cast<unsigned char*>(mine.data()), const_cast<unsigned char*>(theirs_sid.data()))
             ? PeerUser::Same
             : PeerUser::Other;
}

}  // namespace tavrolin::platform
