// The account link wired into the tray: the real credentials, HTTP client
// and pairing, and the upload pass with a report context of its own.
#pragma once

#include <memory>

#include "tavrolin/account/account_link.h"
#include "app/supervisor.h"

namespace tavrolin::app {

TrayAccount tray_account(std::shared_ptr<const account::AccountLink> link);

// The upload pass as the agent runs it: its own catalogue of detectors and
// usage-tool runners, on the Store given.
std::int64_t agent_sync_once(const account::AccountLink& link, Store& store);

}  // namespace tavrolin::app
