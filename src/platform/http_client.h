// An HTTP client for the account service: one POST with a JSON body, its own
// headers and time-out, answered with the status code and the body.
//
// Safe by construction: "https://" with the certificate and host name always
// verified; plain "http://" only to a loopback address (127.0.0.0/8, [::1],
// localhost), for tests and local development. Redirects are never followed
// (a redirect must not carry an Authorization header to another host): a 3xx
// comes back as the answer. The answer's body is read up to a size cap.
// Linux: libcurl. Windows: WinHTTP.
//
// Thread safety: post() may be called from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrolin::platform {

inline constexpr std::size_t MAX_HTTP_ANSWER_BYTES = std::size_t{1} << 20;

struct HttpPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  double timeout_seconds = 15;  // the whole exchange, connecting included
  std::size_t max_answer_bytes = MAX_HTTP_ANSWER_BYTES;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// No answer: the address was refused, no connection, TLS failure, time-out,
// a connection lost mid-answer, or an answer larger than the cap. The message
// is short and holds neither the body nor any header value.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Throws HttpError when there is no complete answer.
  virtual HttpAnswer post(const HttpPost& request) = 0;
};

// The platform's client.
std::shared_ptr<HttpClient> system_http_client();

// Parts of an address the client accepts; nothing for any other address.
struct HttpTarget {
  bool secure = false;
  std::string host;  // without brackets
  int port = 0;
  std::string path_and_query;  // starts with "/"
};
HttpTarget parse_http_target(const std::string& url);  // throws HttpError when refused

// Whether a header name or value could be sent as it is (no control characters).
bool is_safe_header_text(const std::string& text);

}  // namespace tavrolin::platform
