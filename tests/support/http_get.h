// One GET over HTTP/1.0 to a server on 127.0.0.1, read to the end (the
// server closes the connection after its answer). A loaded machine may take
// its time to answer: the waits are generous, and a client that gave up early
// would only leave the server an abandoned connection to serve first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace tavrolin::test {

struct HttpAnswer {
  int status = 0;     // 0: nothing answered, or not in HTTP
  std::string body;   // what follows the head
  std::string whole;  // the answer as it came, head included
};

inline HttpAnswer http_get(std::uint16_t port, const std::string& target, const std::string& host = "localhost") {
  HttpAnswer answer;
  try {
    platform::Connection c = platform::connect_tcp("127.0.0.1", port, std::chrono::seconds(10));
    if (!c.write_all("GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n", std::chrono::seconds(10)))
      return answer;
    char buf[4096];
    for (;;) {
      const platform::ReadResult r = c.read_some(buf, sizeof buf, std::chrono::seconds(60));
      if (r.status != platform::ReadStatus::Data) break;
      answer.whole.append(buf, r.bytes);
    }
  } catch (...) {
    // Refused or reset: what came so far is all there is.
  }
  const auto end = answer.whole.find("\r\n\r\n");
  if (answer.whole.rfind("HTTP/1.", 0) == 0 && answer.whole.size() >= 12 && end != std::string::npos) {
    try {
      answer.status = std::stoi(answer.whole.substr(9, 3));
    } catch (...) {
      answer.status = 0;
    }
    answer.body = answer.whole.substr(end + 4);
  }
  return answer;
}

}  // namespace tavrolin::test
