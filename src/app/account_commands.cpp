/*
 * Runs one account command from a terminal, from its argument to its exit status. The settings are
 * loaded first, because the data folder and the account link are both built from them, and the
 * folder is readied before the link is used. Pairing then takes two steps tied by one nonce: the
 * handshake yields it with the address, and the wait for the token is made with the same one.
 */
#include "app/account_commands.h"

#include "app/account_wiring.h"
#include "app/agent_parts.h"
#include "app/agent_status.h"
#include "platform/environment.h"
#include "platform/file_permissions.h"
#include "platform/local_time.h"
#include "platform/user_message.h"
#include "tavrolin/account/pairing.h"
#include "tavrolin/account/sync.h"
#include "tavrolin/records/store.h"

namespace tavrolin::app {
namespace {

// Once the token has arrived the result is 0, even if the upload after it throws.
int pair(const account::AccountLink& link) {
  account::Handshake handshake;
  try {
    handshake = account::begin(link);
  } catch (const account::PairingError& e) {
    platform::tell_user(e.what(), true);
    return 1;
  }
  platform::tell_user("To connect this computer to your account, open this address in your browser:\n" +
                      handshake.sign_in_url + "\nWaiting for the sign-in...", false);
  if (!account::wait_for_token(link, handshake.nonce)) {
    platform::tell_user("not paired: the sign-in did not complete", true);
    return 1;
  }
  platform::tell_user("paired", false);
  // The first upload at once, as after pairing from the tray; a running
  // agent goes on from its next pass.
  try {
    // Opened inside the try, so a database that fails to open does not undo the pairing.
    Store store(link.settings.db_path);
    if (account::is_enabled(link)) agent_sync_once(link, store);
  } catch (const std::exception&) {
    // The database or the account service failed: the agent's next pass uploads.
  }
  return 0;
}

}  // namespace

std::optional<int> run_account_command(const std::vector<std::string>& args) {
  // Exactly one argument counts: "pair now" gives nothing, just as an unknown word does, before
  // any setting or file is touched.
  if (args.size() != 1 || (args[0] != "pair" && args[0] != "unpair" && args[0] != "status")) return std::nullopt;
  platform::restrict_new_files_to_owner();
  platform::init_local_time();
  Settings settings;
  try {
    settings = load_settings(process_settings_context());
  } catch (const SettingsError& e) {
    platform::tell_user(e.what(), true);
    return 2;
  }
  prepare_data_dir(settings);
  const account::AccountLink link = account::system_account_link(settings);
  if (args[0] == "pair") return pair(link);
  if (args[0] == "unpair") {
    // Not asked first whether a pairing exists, so a second unpair takes the same path.
    link.credentials->clear();
    platform::tell_user("unpaired", false);
    return 0;
  }
  std::string text = "not paired";
  if (link.credentials->is_paired()) {
    // The id is optional even when paired; without it the line is just "paired".
    const std::optional<std::string> id = link.credentials->device_id();
    text = id ? "paired (device " + *id + ")" : "paired";
  }
  for (const std::string& line : agent_status_lines(settings)) text += "\n" + line;
  platform::tell_user(text, false);
  return 0;
}

}  // namespace tavrolin::app
