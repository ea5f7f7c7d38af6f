// account/: the link to the person's web account: the device credentials,
// the pairing handshake and the upload of recent sessions.
//
// The device token and id issued at pairing, kept across restarts. The
// token goes into the platform's credential store where one takes it, else
// into the owner-only file credentials.json in the data folder, which always
// holds the device id. The token is a secret: nothing here logs, shows or
// passes it anywhere else.
//
// Threads: no lock is taken. A reader meeting the file while a save rewrites
// it counts it as absent for that call; of two saves the later one stands.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/secret_store.h"

namespace tavrolin::account {

inline constexpr const char* SERVICE_NAME = "ai.tavrolin.agent";
inline constexpr const char* ACCOUNT_NAME = "device-token";
// Every call into the credential store is bounded by this.
inline constexpr double STORE_CALL_SECONDS = 10.0;

// The data folder could not be made or the file not written.
class CredentialsSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Credentials {
 public:
  // `store` may be null (no credential store on this system).
  Credentials(std::string credentials_file, std::shared_ptr<platform::SecretStore> store,
              double store_call_seconds = STORE_CALL_SECONDS);

  // Throws CredentialsSaveError when neither the store nor the file took it.
  void save(const std::string& token, const std::optional<std::string>& device_id = std::nullopt);
  std::optional<std::string> load() const;
  std::optional<std::string> device_id() const;
  // Never fails.
  void clear();
  bool is_paired() const { return load().has_value(); }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::shared_ptr<platform::SecretStore> store_;
  double store_call_seconds_;
  // Set while a store call that outlived its wait still runs.
  std::shared_ptr<std::atomic<bool>> store_hung_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavrolin::account
