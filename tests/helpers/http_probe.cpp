// A tiny HTTP client for the packaging tests: asks 127.0.0.1:PORT for PATH
// with one GET, prints the answer's body, and exits 0 for a 2xx status, 1
// otherwise (2 for bad arguments). Under Wine it runs as a Windows process of
// the test's user, as a browser would on Windows; the dashboard answers only
// processes of its own user, and a Unix program is none Wine can name.
//
//   http_probe PORT PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
#endif

namespace {

void close_socket(socket_t s) {
#ifdef _WIN32
  closesocket(s);
#else
  ::close(s);
#endif
}

}  // namespace

int run(int argc, char** argv) {
  if (argc != 3) return 2;
  const long port = std::strtol(argv[1], nullptr, 10);
  if (port <= 0 || port > 65535 || argv[2][0] != '/') return 2;
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
#endif
  socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close_socket(s);
    return 1;
  }
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.0\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
  if (::send(s, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
    close_socket(s);
    return 1;
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const int n = static_cast<int>(::recv(s, buffer, sizeof buffer, 0));
    if (n <= 0 || answer.size() > (64u << 20)) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close_socket(s);
  const auto head_end = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12 || head_end == std::string::npos) return 1;
  std::fwrite(answer.data() + head_end + 4, 1, answer.size() - head_end - 4, stdout);
  return answer[9] == '2' ? 0 : 1;
}

#ifdef _WIN32
// The port and the path are ASCII.
int wmain(int argc, wchar_t** wargv) {
  static std::string args[3];
  static char* argv[3];
  if (argc != 3) return 2;
  for (int i = 0; i < 3; ++i) {
    for (const wchar_t* c = wargv[i]; *c; ++c) args[i] += static_cast<char>(*c < 128 ? *c : '?');
    argv[i] = args[i].data();
  }
  return run(argc, argv);
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
