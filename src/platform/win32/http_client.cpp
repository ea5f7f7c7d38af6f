// WinHTTP, synchronous: one session, connection and request per post. The
// certificate is verified (no SECURITY_FLAG_IGNORE_* is ever set), redirects
// are never followed, and the receive time-out shrinks to what is left of the
// request's time so that a server dripping its answer cannot hold us longer.
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::wstring widen(const std::string& s) {
  const std::u16string u = util::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// Closes its handle at scope exit, also when a throw leaves post. The request, connection and
// session close in that order, the reverse of their declaration.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Reduces a WinHTTP error code to a short fixed phrase. The listed certificate and channel errors
// share one, so the caller cannot tell an expired certificate from a wrong host name.
std::string describe(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "host not found";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection lost";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "TLS failure";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid answer";
    default: return "request failed";
  }
}

// Call it straight after the failed WinHTTP call, since another call could replace the last error.
// The code is read before the throw closes the handles.
[[noreturn]] void fail() { throw HttpError(describe(GetLastError())); }

class WinHttpClient final : public HttpClient {
 public:
  // One deadline covers the whole exchange: it is set once, and left_ms is asked again before the
  // response and before each read. An HTTP error status does not throw; it comes back in
  // answer.status like a success.
  HttpAnswer post(const HttpPost& request) override {
    const HttpTarget target = parse_http_target(request.url);
    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      // Names and values are joined into one block split by CRLF, so a line break inside one would
      // begin another header. The check comes before a session is opened.
      if (!is_safe_header_text(name) || !is_safe_header_text(value)) throw HttpError("refused header");
      headers += widen(name) + L": " + widen(value) + L"\r\n";
    }
    using Clock = std::chrono::steady_clock;
    // Zero or a negative time-out becomes one millisecond, not an unlimited wait.
    const double seconds = request.timeout_seconds > 0 ? request.timeout_seconds : 0.001;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Throws when less than a whole millisecond is left, so 0 is never handed to WinHTTP, which
    // would take it as no time-out.
    auto left_ms = [&]() -> int {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw HttpError("timed out");
      return static_cast<int>(left);
    };

    Handle session{WinHttpOpen(L"Tavrolin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) fail();
    const int all = left_ms();
    WinHttpSetTimeouts(session.h, all, all, all, all);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    Handle connection{WinHttpConnect(session.h, widen(target.host).c_str(), static_cast<INTERNET_PORT>(target.port), 0)};
    if (!connection.h) fail();
    Handle req{WinHttpOpenRequest(connection.h, L"POST", widen(target.path_and_query).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  target.secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!req.h) fail();
    WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    if (!target.secure) {
      // A loopback address never goes through a proxy.
      WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
      WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
    }
    // A header length of -1 makes WinHTTP measure the string itself. The body goes along in this
    // call, its size given both as the data here and as the total, so no separate write follows.
    if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            const_cast<char*>(request.body.data()), static_cast<DWORD>(request.body.size()),
                            static_cast<DWORD>(request.body.size()), 0))
      fail();
    // With a limit of 10 seconds and 7 already spent, the wait for the response gets about 3000
    // ms.
    int ms = left_ms();
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    if (!WinHttpReceiveResponse(req.h, nullptr)) fail();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
      fail();
    HttpAnswer answer;
    answer.status = static_cast<int>(status);
    // An answer cut short before its announced length is no answer.
    DWORD announced = 0;
    size = sizeof announced;
    // A missing length is not an error, as with a chunked answer; then the running total in the
    // read loop alone bounds the body.
    const bool has_length = WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                                WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size,
                                                WINHTTP_NO_HEADER_INDEX);
    if (has_length && announced > request.max_answer_bytes) throw HttpError("answer too large");
    char buffer[16384];
    for (;;) {
      ms = left_ms();
      WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      DWORD got = 0;
      if (!WinHttpReadData(req.h, buffer, sizeof buffer, &got)) fail();
      if (got == 0) break;
      // Checked before appending, so the body never passes the limit: at 20000, a read of 16384
      // fits, but 4000 more would make 20384 and throws.
      if (answer.body.size() + got > request.max_answer_bytes) throw HttpError("answer too large");
      answer.body.append(buffer, got);
    }
    if (has_length && answer.body.size() < announced) throw HttpError("connection lost");
    return answer;
  }
};

}  // namespace

// The client has no fields and post keeps its handles local, so no connection or setting carries
// over between posts.
std::shared_ptr<HttpClient> system_http_client() { return std::make_shared<WinHttpClient>(); }

}  // namespace tavrolin::platform
