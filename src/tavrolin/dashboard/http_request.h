// Parsing of one HTTP request head (request line and headers) from raw bytes.
// Pure and bounded: it never reads past the caps below and never throws, so it
// can be fed anything a peer sends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrolin::dashboard {

inline constexpr std::size_t MAX_REQUEST_LINE = 8 * 1024;
inline constexpr std::size_t MAX_HEAD_BYTES = 32 * 1024;  // request line and all headers
inline constexpr std::size_t MAX_HEADERS = 100;

struct HttpRequest {
  std::string method;  // as sent; methods are case-sensitive
  std::string target;  // the request target as sent
  std::string path;    // the target up to "?" or "#", not decoded
  std::string query;   // between "?" and "#", not decoded
  int version_major = 1;
  int version_minor = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
  std::optional<std::string> host;  // the Host header when exactly one was sent
  bool duplicate_host = false;      // more than one Host header
};

enum class ParseStatus {
  Incomplete,  // the head has not ended yet and no cap is reached: read more
  Complete,    // `request` holds the head; `consumed` bytes belong to it
  Error,       // malformed or too large: answer `error_status` and close
};

struct ParseResult {
  ParseStatus status = ParseStatus::Incomplete;
  HttpRequest request;
  std::size_t consumed = 0;
  int error_status = 0;  // 400, 414 (request line too long), 431 (headers too large), 505 (version)
};

// Parses the head at the start of `data` (everything the peer sent so far).
// Lines end with CRLF or a bare LF. Leading empty lines are skipped. An
// HTTP/1.1 head without a Host header is an error (400).
ParseResult parse_http_request(std::string_view data);

// Standard form decoding of one component: "+" is a space and %XX escapes are
// decoded (a malformed escape stays as written). The result is valid UTF-8:
// invalid sequences become U+FFFD.
std::string form_decode(std::string_view component);

// The first non-empty value of `name` in a form-encoded query, or nothing.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name);

}  // namespace tavrolin::dashboard
