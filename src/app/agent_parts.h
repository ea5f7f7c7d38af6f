// app/: the wiring of the real parts and the program's entry points.
//
// The real pieces the tray agent runs: the engine on ENGINE_DETECTORS with
// the enrichment scheduler, the local dashboard server, today's grouped rows
// for the summary, and the platform's icon, lock, browser and executable.
#pragma once

#include <memory>

#include "tavrolin/records/config.h"
#include "app/supervisor.h"

namespace tavrolin::app {

// `settings` must outlive the agent.
TrayParts default_tray_parts(std::shared_ptr<const Settings> settings);

// Readies the data folder before anything opens a file in it: creates it
// (and its missing parents) owner-only when it is missing, makes the default
// `.tavrolin` owner-only when it was there already, and makes the database,
// its -wal and -shm files and the credentials file owner-only where they
// exist (SQLite gives new -wal and -shm files the database's mode). A folder
// a setting names that existed before is left as it is. Failures are quiet:
// whatever then cannot be opened fails where it is used.
void prepare_data_dir(const Settings& settings);

}  // namespace tavrolin::app
