#include "tavrolin/account/account_link.h"

#include "platform/machine_id.h"
#include "platform/secret_store.h"

namespace tavrolin::account {

AccountLink system_account_link(const records::Settings& settings) {
  AccountLink link;
  link.settings = settings;
  link.http = platform::system_http_client();
  link.credentials = std::make_shared<Credentials>(records::credentials_path(settings), platform::system_secret_store());
  link.machine_id = [] { return platform::machine_id(); };
  return link;
}

}  // namespace tavrolin::account
