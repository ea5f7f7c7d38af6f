#include "tavrolin/account/pairing.h"

#include <chrono>
#include <thread>

#include "platform/secure_random.h"
#include "platform/threads.h"
#include "tavrolin/util/digest.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::account {
namespace {

using util::Json;
using util::OrderedJson;

// One request of the handshake: a 2xx answer whose body parses as JSON.
// Throws a short description of what went wrong (never the body).
Json post_json(const AccountLink& link, const std::string& path, const OrderedJson& body) {
  platform::HttpPost post;
  post.url = link.settings.api_base_url + path;
  post.headers = {{"Content-Type", "application/json"}};
  post.body = util::dump_ascii(body);
  post.timeout_seconds = PAIRING_REQUEST_SECONDS;
  // A missing client is reported like a failed request, so begin() turns it into a PairingError
  // and wait_for_token() goes on polling.
  if (!link.http) throw platform::HttpError("no HTTP client");
  const platform::HttpAnswer answer = link.http->post(post);
  if (answer.status < 200 || answer.status > 299) throw platform::HttpError("HTTP status " + std::to_string(answer.status));
  auto doc = util::parse_json(answer.body);
  if (!doc) throw platform::HttpError("the answer is not JSON");
  return *doc;
}

// Null, false, 0, "", [] and {} count as false and other values as true, so a `ready` of 1 or
// "yes" passes, and so does the text "false".
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace

namespace detail {

bool completes_handshake(const Json& answer) {
  if (!answer.is_object()) return false;
  auto ready = answer.find("ready");
  if (ready == answer.end() || !truthy(*ready)) return false;
  auto token = util::get_string(answer, "token");
  // A blank token is no pairing, as the stored one reads (the service never issues one).
  if (!token || util::trim(*token).empty()) return false;
  // A token goes into an Authorization header: control characters would
  // make every upload fail (or split the header).
  for (unsigned char c : *token)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace detail

bool is_configured(const Settings& settings) {
  return !settings.api_base_url.empty() && !settings.web_base_url.empty();
}

std::string platform_slug(const Settings& settings) { return settings.is_windows ? "windows" : "macos"; }

// The nonce needs no percent-encoding: URL-safe Base64 uses only letters, digits, "-" and "_".
std::string sign_in_url(const Settings& settings, const std::string& nonce) {
  return settings.web_base_url + "/dashboard?pair=" + nonce + "&platform=" + platform_slug(settings);
}

std::string make_nonce() {
  std::uint8_t bytes[NONCE_BYTES];
  if (!platform::secure_random_bytes(bytes, sizeof bytes))
    throw PairingError("could not start pairing: no secure random source");
  return util::base64url_encode(bytes, sizeof bytes);
}

Handshake begin(const AccountLink& link) {
  if (!is_configured(link.settings)) throw PairingError(NOT_CONFIGURED_MESSAGE);
  Handshake h;
  h.nonce = make_nonce();
  OrderedJson body = OrderedJson::object();
  body["nonce"] = h.nonce;
  std::optional<std::string> id;
  try {
    if (link.machine_id) id = link.machine_id();
  } catch (const std::exception&) {
    // The machine id cannot be read: the pairing goes without it.
  }
  if (id && !id->empty()) body["machine_id"] = *id;
  try {
    post_json(link, "/v1/pairing/open", body);
  } catch (const std::exception& e) {
    throw PairingError(std::string(UNREACHABLE_PREFIX) + e.what());
  }
  h.sign_in_url = sign_in_url(link.settings, h.nonce);
  return h;
}

bool wait_for_token(const AccountLink& link, const std::string& nonce, double timeout,
                    const std::atomic<bool>* should_stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  OrderedJson body = OrderedJson::object();
  body["nonce"] = nonce;
  while (Clock::now() < deadline) {
    if (should_stop && should_stop->load()) return false;
    Json answer = Json::object();
    try {
      answer = post_json(link, "/v1/pairing/collect", body);
    } catch (const std::exception&) {
      // Not yet: a sleeping laptop or a lost connection goes on waiting.
    }
    if (detail::completes_handshake(answer)) {
      try {
        link.credentials->save(*util::get_string(answer, "token"), util::get_string(answer, "device_id"));
        return true;
      } catch (const std::exception&) {
        return false;  // the credential store refused the token
      }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(link.poll_interval_seconds));
  }
  return false;
}

BackgroundPairing pair_in_background(std::shared_ptr<const AccountLink> link, std::function<void(bool)> on_done,
                                     const std::atomic<bool>* should_stop) {
  Handshake h = begin(*link);
  // The thread shares ownership of the link and has its own copy of the nonce, so both stay valid
  // after this function returns and `h` is gone.
  auto thread = platform::start_named_thread(
      "tavrolin-pairing", [link, nonce = h.nonce, on_done = std::move(on_done), should_stop] {
        const bool paired = wait_for_token(*link, nonce, POLL_TIMEOUT_SECONDS, should_stop);
        if (on_done) on_done(paired);
      });
  if (!thread) throw PairingError("could not start pairing: no thread");
  return BackgroundPairing{std::move(h.sign_in_url), std::move(*thread)};
}

}  // namespace tavrolin::account
