/*
 * Builds the tray's account callbacks and the upload pass that the tray and the terminal command
 * share. Each callback holds its own reference to the link, which therefore lives as long as any
 * of them.
 */
#include "app/account_wiring.h"

#include "platform/child_process.h"
#include "tavrolin/account/pairing.h"
#include "tavrolin/account/sync.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {

std::int64_t agent_sync_once(const account::AccountLink& link, Store& store) {
  usage_tools::UsageTools fetcher(link.settings, platform::system_child_runner());
  // Built anew for each pass, as detectors keep state and must not be shared with the engine's
  // thread.
  const detectors::DetectorsByTool detectors =
      detectors::detectors_by_tool(detectors::build_all_detectors(enrichment::process_detector_context(link.settings)));
  reporting::ReportContext ctx{link.settings, fetcher, detectors, util::now_micros()};
  return account::sync_once(link, ctx, store);
}

TrayAccount tray_account(std::shared_ptr<const account::AccountLink> link) {
  TrayAccount parts;
  parts.is_enabled = [link] { return account::is_enabled(*link); };
  parts.sync_once = [link](Store& store) { agent_sync_once(*link, store); };
  parts.pair = [link](std::function<void(bool)> on_done, const std::atomic<bool>* stop) {
    PairingStart start;
    // A handshake that fails comes back as text in the error field, not as an exception.
    try {
      account::BackgroundPairing p = account::pair_in_background(link, std::move(on_done), stop);
      start.sign_in_url = std::move(p.sign_in_url);
      // The caller takes over the thread; the outcome arrives later through on_done.
      start.wait = std::move(p.thread);
    } catch (const account::PairingError& e) {
      start.error = e.what();
    }
    return start;
  };
  return parts;
}

}  // namespace tavrolin::app
