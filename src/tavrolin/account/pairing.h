// The pairing handshake: the agent registers a random nonce with the account
// API, the person signs in on the website with the nonce in the address, and
// the agent collects the device token the website's claim released.
//
// The nonce is a secret for the life of the handshake: it travels only in the
// two requests and in the sign-in address.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tavrolin/account/account_link.h"
#include "tavrolin/util/json.h"

namespace tavrolin::account {

inline constexpr std::size_t NONCE_BYTES = 32;
inline constexpr double POLL_INTERVAL_SECONDS = 2.0;
inline constexpr double POLL_TIMEOUT_SECONDS = 630.0;
inline constexpr double PAIRING_REQUEST_SECONDS = 15.0;

inline constexpr const char* NOT_CONFIGURED_MESSAGE = "pairing needs TAVROLIN_API_URL and TAVROLIN_WEB_URL to be set";
inline constexpr const char* UNREACHABLE_PREFIX = "could not reach the Tavrolin API: ";

class PairingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool is_configured(const records::Settings& settings);
// "windows" on Windows, "macos" on every other system (the only two the API takes).
std::string platform_slug(const records::Settings& settings);
std::string sign_in_url(const records::Settings& settings, const std::string& nonce);
// 32 bytes of the system's secure random source as unpadded URL-safe Base64
// (43 characters). Throws PairingError when the source gives nothing.
std::string make_nonce();

struct Handshake {
  std::string nonce;
  std::string sign_in_url;
};

// Opens a handshake (one request of up to 15 s). Throws PairingError.
Handshake begin(const AccountLink& link);

// Polls until the token is collected and saved (true), or until `timeout`
// seconds on the monotonic clock have passed or `should_stop` is set (false).
// Both are looked at only before each attempt.
bool wait_for_token(const AccountLink& link, const std::string& nonce, double timeout = POLL_TIMEOUT_SECONDS,
                    const std::atomic<bool>* should_stop = nullptr);

struct BackgroundPairing {
  std::string sign_in_url;
  std::thread thread;  // the caller joins or detaches it
};

// begin() on the calling thread (a PairingError reaches the caller, and no
// thread starts), then the wait on a new "tavrolin-pairing" thread, which
// calls `on_done` with the result. `should_stop`, when given, must outlive
// the thread.
BackgroundPairing pair_in_background(std::shared_ptr<const AccountLink> link,
                                     std::function<void(bool paired)> on_done = {},
                                     const std::atomic<bool>* should_stop = nullptr);

// Exposed for tests.
namespace detail {
// Whether a collect answer completes the handshake: an object whose `ready`
// is truthy and whose `token` is non-empty text without control characters.
bool completes_handshake(const util::Json& answer);
}  // namespace detail

}  // namespace tavrolin::account
