// No credential store here: the owner-only file holds the token.
#include "platform/secret_store.h"

namespace tavrolin::platform {

std::shared_ptr<SecretStore> system_secret_store() { return nullptr; }

}  // namespace tavrolin::platform
