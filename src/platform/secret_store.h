// The platform's store of secrets for the current user, where one exists:
// the Windows Credential Manager (a generic credential whose target is the
// service and whose user name is the account). Elsewhere there is none.
//
// Calls may block (a locked or busy store); callers bound them.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tavrolin::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Replaces the secret of (service, account); false when refused.
  virtual bool write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Nothing when there is none or the store failed.
  virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
  // Best effort; a missing entry is fine.
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// Null on a system without a store.
std::shared_ptr<SecretStore> system_secret_store();

}  // namespace tavrolin::platform
