// libcurl, one easy handle per request. Protocols limited to http and https,
// verification on (the defaults, set again so that no environment turns them
// off), no redirects, no proxy for loopback addresses, no signals (threads).
#include "platform/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace tavrolin::platform {
namespace {

// Filled by write_body during one transfer; too_large tells a stop at the cap from libcurl's other
// failures.
struct Sink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // A body of exactly cap bytes passes: with cap 10 and 8 held, a piece of 2 is kept and one of 3
  // is refused.
  if (sink->body.size() + n > sink->cap) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

// The texts are fixed and chosen by the code alone, so nothing from the request or answer reaches
// the message.
std::string describe(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
    case CURLE_COULDNT_CONNECT: return "connection refused";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return "TLS failure";
    case CURLE_GOT_NOTHING: return "connection closed without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "connection lost";
    default: return "request failed";
  }
}

// Has no fields, so concurrent calls share only the one-time libcurl set-up.
class CurlClient final : public HttpClient {
 public:
  HttpAnswer post(const HttpPost& request) override {
    const HttpTarget target = parse_http_target(request.url);
    for (const auto& [name, value] : request.headers)
      if (!is_safe_header_text(name) || !is_safe_header_text(value)) throw HttpError("refused header");
    static std::once_flag init;
    // Concurrent first calls wait here until the set-up is complete, so no handle is created
    // before it.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl) throw HttpError("no HTTP client");
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    Sink sink;
    sink.cap = request.max_answer_bytes;
    // Zero or negative seconds become 1 ms, because libcurl takes a CURLOPT_TIMEOUT_MS of 0 as no
    // limit.
    const long timeout_ms = request.timeout_seconds > 0 ? static_cast<long>(request.timeout_seconds * 1000) : 1;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Plain http has passed the loopback check in parse_http_target; "*" bypasses the proxy for
    // every host, even one set in the environment.
    if (!target.secure) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle refers to this list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested before code, since a stop by write_body also makes the transfer fail and would be
    // reported as "request failed".
    if (sink.too_large) throw HttpError("answer too large");
    if (code != CURLE_OK) throw HttpError(describe(code));
    // A status such as 404 or 500 is still an answer and is returned, not thrown.
    return HttpAnswer{static_cast<int>(status), std::move(sink.body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> system_http_client() { return std::make_shared<CurlClient>(); }

}  // namespace tavrolin::platform
