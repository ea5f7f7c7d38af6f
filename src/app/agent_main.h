// The agent's body, shared by the per-platform entry points.
#pragma once

namespace tavrolin::app {

// Resolves the settings, runs the tray agent until Quit and ends the process.
// A malformed setting is shown to the user and gives exit status 2; a
// database that cannot be opened or written, with its path and SQLite's
// reason, exit status 3.
int agent_main();

}  // namespace tavrolin::app
