// The real pieces the tray agent runs: the engine on ENGINE_DETECTORS with
// the enrichment scheduler, the local dashboard server, today's grouped rows
// for the summary, and the platform's icon, lock, browser and executable.
#pragma once

#include <memory>

#include "tavrolin/config.h"
#include "tavrolin/tray/tavrolin_tray.h"

namespace tavrolin::tray {

// `settings` must outlive the agent.
TrayParts default_tray_parts(std::shared_ptr<const Settings> settings);

}  // namespace tavrolin::tray
