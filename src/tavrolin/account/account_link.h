// What the account link reaches outside itself: the settings, the HTTP client
// and the credentials, and how long pairing pauses between two polls. The
// app wires the real ones (account_wiring); tests point them at a fake
// service on 127.0.0.1.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "tavrolin/account/credentials.h"
#include "tavrolin/records/config.h"

namespace tavrolin::account {

struct AccountLink {
  records::Settings settings;
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<Credentials> credentials;
  // This machine's stable id, or nothing.
  std::function<std::optional<std::string>()> machine_id;
  double poll_interval_seconds = 2.0;
};

// The platform's client, store and machine id for `settings`.
AccountLink system_account_link(const records::Settings& settings);

}  // namespace tavrolin::account
