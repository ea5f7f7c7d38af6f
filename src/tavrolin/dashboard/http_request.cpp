/*
 * Turns the bytes a peer has sent so far into one request head, a wish for more input, or an error
 * status. No state is kept between calls: the server passes its whole buffer again and parsing
 * restarts at the first byte. The first line goes to parse_request_line and later ones to
 * parse_header_line until an empty line ends the head; the first non-zero status stops the parse.
 * The query is stored still encoded, and first_query_value decodes it when a route asks for a
 * parameter.
 */
#include "tavrolin/dashboard/http_request.h"

#include "tavrolin/util/utf8.h"

#include <algorithm>

namespace tavrolin::dashboard {
namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds "A" (0x41) onto "a" (0x61), so one range test covers both cases; bytes
  // from 0x80 up keep their high bit and fail it.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

ParseResult fail(int status) {
  ParseResult r;
  r.status = ParseStatus::Error;
  r.error_status = status;
  return r;
}

// Cuts the line ending (CRLF or LF) off; false when a CR stands anywhere else.
bool strip_eol(std::string_view& line) {
  // The caller has already cut the LF. Only one CR comes off, so a line ending in CR CR LF still
  // holds one and is refused.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.find('\r') == std::string_view::npos;
}

// "METHOD SP target SP HTTP/x.y"; 0 when good, else the error status.
int parse_request_line(std::string_view line, HttpRequest& req) {
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Everything after the second space is the version, so a further space in the line fails the
  // size check of 8 below.
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return 400;
  for (unsigned char c : target)
    if (is_ctl(c) || c == ' ') return 400;
  if (target.front() != '/' && target != "*") return 400;
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return 400;
  req.version_major = version[5] - '0';
  req.version_minor = version[7] - '0';
  if (req.version_major != 1) return 505;

  req.method = std::string(method);
  req.target = std::string(target);
  std::string_view rest = target;
  // The fragment goes first, so a "?" inside it starts no query: "/a?x=1#b?c" gives path "/a" and
  // query "x=1".
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  req.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(rest.substr(q + 1));
  return 0;
}

// "name: value"; 0 when good, else the error status.
int parse_header_line(std::string_view line, HttpRequest& req) {
  // A line that starts with white space continues the previous one (obsolete
  // folding); it is refused rather than guessed at.
  if (line.front() == ' ' || line.front() == '\t') return 400;
  // The first colon splits the line, so a value may hold more of them, as in "Host:
  // localhost:8080". A space before the colon makes the name no token and is refused.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return 400;
  std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return 400;
  std::string_view value = trim_ows(line.substr(colon + 1));
  for (unsigned char c : value)
    if (is_ctl(c) && c != '\t') return 400;
  if (req.headers.size() >= MAX_HEADERS) return 431;
  std::string lname = lower(name);
  if (lname == "host") {
    // The first Host stays in place and a repeat only sets the flag. The parse still completes;
    // handle_request turns the flag into a 400.
    if (req.host) req.duplicate_host = true;
    else req.host = std::string(value);
  }
  req.headers.emplace_back(std::move(lname), std::string(value));
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ParseResult parse_http_request(std::string_view data) {
  std::size_t pos = 0;
  // Empty lines before the request line are tolerated (some clients send a
  // stray CRLF after a previous body); they still count against the caps.
  while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) {
    // A CR as the last byte may be half of a CRLF, so it asks for more input; one followed by
    // another byte is an error.
    if (data[pos] == '\r' && (pos + 1 >= data.size() || data[pos + 1] != '\n')) {
      if (pos + 1 >= data.size()) return {};
      return fail(400);
    }
    pos += data[pos] == '\r' ? 2 : 1;
    if (pos > MAX_REQUEST_LINE) return fail(400);
  }

  HttpRequest req;
  bool first = true;
  for (;;) {
    // The request line is measured from its own start, with 2 bytes for CRLF; header lines share
    // one cap counted from the start of the data, skipped empty lines included.
    std::size_t limit = first ? pos + MAX_REQUEST_LINE + 2 : MAX_HEAD_BYTES;
    std::size_t window = std::min(data.size(), limit);
    auto nl = data.substr(0, window).find('\n', pos);
    if (nl == std::string_view::npos) {
      if (data.size() >= limit) return fail(first ? 414 : 431);
      // Nothing wrong so far, but a NUL or a lone CR can be refused early.
      for (std::size_t i = pos; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0) return fail(400);
        // A CR in last place is left alone, since its LF may come with the next read.
        if (c == '\r' && i + 1 < data.size()) return fail(400);
      }
      return {};
    }
    std::string_view line = data.substr(pos, nl - pos);
    pos = nl + 1;
    if (!strip_eol(line)) return fail(400);
    if (first) {
      // The window has room for CRLF, so a line of 8193 bytes ended by a bare LF fits its 8194
      // bytes and must be caught here.
      if (line.size() > MAX_REQUEST_LINE) return fail(414);
      if (int e = parse_request_line(line, req)) return fail(e);
      first = false;
      continue;
    }
    if (line.empty()) break;
    if (int e = parse_header_line(line, req)) return fail(e);
  }
  // HTTP/1.1 requires a Host header; HTTP/1.0 may omit it.
  if (req.version_minor >= 1 && !req.host) return fail(400);

  ParseResult r;
  r.status = ParseStatus::Complete;
  r.request = std::move(req);
  // Counts from the start of the data through the empty line; the server takes anything beyond it
  // as unread input to drain.
  r.consumed = pos;
  return r;
}

std::string form_decode(std::string_view component) {
  std::string out;
  out.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < component.size() && hex_value(component[i + 1]) >= 0 &&
               hex_value(component[i + 2]) >= 0) {
      // Two digits make one byte: "%C3" gives 12 * 16 + 3 = 195.
      out.push_back(static_cast<char>(hex_value(component[i + 1]) * 16 + hex_value(component[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Runs on the whole result because a character may be spread over several escapes, as in
  // "%C3%A9".
  return util::sanitize_utf8(out);
}

std::optional<std::string> first_query_value(std::string_view query, std::string_view name) {
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size()) {
      // Names are compared decoded, so an escaped spelling of the name matches too.
      if (form_decode(pair.substr(0, eq)) == name) {
        std::string value = form_decode(pair.substr(eq + 1));
        // An empty value does not end the search: "since=&since=x" yields "x".
        if (!value.empty()) return value;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tavrolin::dashboard
