// The kernel's TCP tables as Linux prints them on a little-endian machine
// (the only kind the suite runs on): each 32-bit word of an address as the
// machine holds it, so 127.0.0.1 reads 0100007F.
#include "platform/tcp_table_parsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrolin::platform {
namespace {

// Both tables start with this line as the kernel prints it, so each lookup in them has to get past
// a line that holds no connection before it reaches a row.
constexpr const char* TCP_HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* TCP6_HEADER =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// The tests use this form for rows of both tables. The same endpoint has to match 0100007F in the
// IPv4 table and 0000000000000000FFFF00000100007F in the IPv6 one, the mapped form
// ::ffff:127.0.0.1.
TcpEndpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return ipv4_endpoint({a, b, c, d}, port);
}

TcpEndpoint v6_loopback(std::uint16_t port) {
  TcpEndpoint e;
  // Address bytes stand in network order here, so ::1 is a 1 in the last byte, and the others are
  // expected to start as zero. The table shows the same address with 01000000 as its last word,
  // because the bytes 00 00 00 01 are printed as one little-endian number.
  e.address[15] = 1;
  e.port = port;
  return e;
}

// The peer's socket 127.0.0.1:54321 -> 127.0.0.1:8420 (0xD431 -> 0x20E4), the
// server's own end of it, the listener, and three clients that closed their
// sockets: in TIME_WAIT, in FIN_WAIT2 (both printed with owner 0) and one
// still sending its close.
const std::string IPV4_TABLE = std::string(TCP_HEADER) +
    "   0: 0100007F:20E4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 7171 1 "
    "0000000004bf24f2 100 0 0 10 0\n"
    "   1: 0100007F:20E4 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 9001 1 "
    "00000000ab12cd34 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000        0 9002 1 "
    "00000000ab12cd35 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:20E4 06 00000000:00000000 03:00000527 00000000     0        0 0 3 "
    "0000000051d86cdd\n"
    "   4: 0100007F:D433 0100007F:20E4 05 00000000:00000000 03:00000A1C 00000000     0        0 0 3 "
    "00000000aa86cd01\n"
    "   5: 0100007F:D434 0100007F:20E4 04 00000000:00000000 01:00000014 00000000  1000        0 0 2 "
    "00000000ab12cd36 20 4 30 10 -1\n";

// [::1]:40000 -> [::1]:8420 owned by 65534, and a dual-stack client's
// [::ffff:127.0.0.1]:40001 -> [::ffff:127.0.0.1]:8420 owned by 1000.
const std::string IPV6_TABLE = std::string(TCP6_HEADER) +
    "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:20E4 01 00000000:00000000 "
    "00:00000000 00000000 65534        0 4242 1 00000000deadbeef 20 4 30 10 -1\n"
    "   1: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:20E4 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 4243 1 00000000deadbee0 20 4 30 10 -1\n";

// A row counts when both of its ends match in the order given, which is why swapping them finds
// another row: 54321 to 8420 is row 2 with owner 1000, 8420 to 54321 is row 1 with owner 0. The
// ports in hex lead to the rows: 54322 is D432 in TIME_WAIT, 54323 is D433 in FIN_WAIT2, 54324 is
// D434 in FIN_WAIT1.
TEST(TcpTable, FindsThePeerSocketsOwnerByBothEnds) {
  const TcpEndpoint server = v4(127, 0, 0, 1, 8420);
  struct Case {
    const char* what;
    // A reference spares copying the tables. The "" case binds it to a temporary string, which
    // lives as long as the array because the array is initialized with braces; building a Case
    // with parentheses or in a helper would leave it dangling.
    const std::string& table;
    TcpEndpoint local, remote;
    // An owner of 0 is root and a real answer, so it must stay distinct from nullopt, which means
    // that no owner is known.
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"IPv4 peer", IPV4_TABLE, v4(127, 0, 0, 1, 54321), server, 1000u},
      {"the server's own end, asked the other way round", IPV4_TABLE, server, v4(127, 0, 0, 1, 54321), 0u},
      {"a vanished connection", IPV4_TABLE, v4(127, 0, 0, 1, 54999), server, std::nullopt},
      {"another address with the same ports", IPV4_TABLE, v4(127, 0, 0, 2, 54321), server, std::nullopt},
      {"TIME_WAIT names no owner (printed as 0)", IPV4_TABLE, v4(127, 0, 0, 1, 54322), server, std::nullopt},
      {"a closed socket finishing its close (FIN_WAIT2)", IPV4_TABLE, v4(127, 0, 0, 1, 54323), server, std::nullopt},
      {"a socket its owner closed (FIN_WAIT1, no inode)", IPV4_TABLE, v4(127, 0, 0, 1, 54324), server, std::nullopt},
      {"IPv6 peer", IPV6_TABLE, v6_loopback(40000), v6_loopback(8420), 65534u},
      {"mapped IPv4 peer of a dual-stack socket", IPV6_TABLE, v4(127, 0, 0, 1, 40001), server, 1000u},
      {"IPv4 ends are not IPv6 loopback", IPV6_TABLE, v4(0, 0, 0, 1, 40000), v4(0, 0, 0, 1, 8420), std::nullopt},
      {"an empty table", "", v4(127, 0, 0, 1, 54321), server, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tcp_table_owner(c.table, c.local, c.remote), c.owner) << c.what;
}

// Apart from the defect under test, the broken lines with two complete ends name the very
// connection asked for, so a lenient parser would return a uid instead of nullopt.
TEST(TcpTable, LinesThatDoNotReadAreSkipped) {
  const TcpEndpoint peer = v4(127, 0, 0, 1, 54321), server = v4(127, 0, 0, 1, 8420);
  // The line stops soon after the inode, so the lookup must not depend on the columns that follow
  // it in the tables above.
  const std::string good =
      "   9: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000        0 9002 1\n";
  // Some defects are a matter of width or range: 99999999999 is above 4294967295, the largest
  // 32-bit uid, 100007F has seven digits instead of eight, and D4310 has five instead of four.
  const char* broken[] = {
      "   9: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000\n",         // cut before the uid
      "   9: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000        0\n",  // no inode
      "   9: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  -5 0 1\n",  // no uid
      "   9: 0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  99999999999 0 1\n",
      "   9: 0100007F:D431 0100007F:20E4 zz 00000000:00000000 00:00000000 00000000  1000 0 1\n",
      "   9: 0100007F:D431 0100007F\n",
      "   9: 0100007F 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000 0 1\n",
      "   9: 100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000 0 1\n",
      "   9: 0100007F:D4310 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000 0 1\n",
      "0100007F:D431 0100007F:20E4 01 00000000:00000000 00:00000000 00000000  1000 0 1\n",  // no slot
      "\n",
  };
  for (const char* line : broken) {
    EXPECT_EQ(tcp_line_owner(line, peer, server), std::nullopt) << line;
    // The broken line comes first, so finding 1000 proves that the scan goes on to the next line
    // instead of giving up.
    EXPECT_EQ(tcp_table_owner(std::string(line) + good, peer, server), 1000u) << line;
  }
  // The last line need not end in a line break.
  EXPECT_EQ(tcp_table_owner(good.substr(0, good.size() - 1), peer, server), 1000u);
}

}  // namespace
}  // namespace tavrolin::platform
