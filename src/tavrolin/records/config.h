// Process-wide settings, resolved once at start from TAVROLIN_ environment
// variables and built-in defaults, then constant. The owner (the tray agent)
// builds one Settings and passes it down; tests build their own from a fake
// environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrolin::records {

// A number variable whose text does not parse as its type. The message names
// the variable and the text it got.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one environment variable (UTF-8); nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct Settings {
  // Paths are UTF-8 text.
  std::string db_path;
  std::string browser_spool_dir;
  std::string browser_adapters_path;
  double poll_interval_seconds = 2.0;
  std::string dashboard_host = "127.0.0.1";
  int dashboard_port = 8420;
  std::string web_base_url;
  std::string web_dashboard_url;
  std::string api_base_url;
  std::int64_t sync_interval_seconds = 120;
  std::int64_t sync_lookback_days = 2;
  std::string npx_bin = "npx";
  std::string codex_sessions_dir;
  std::string claude_projects_dir;
  std::string gemini_tmp_dir;
  std::string copilot_session_state_dir;
  std::string codex_auth_path;
  std::string aiusage_package;
  double enrichment_overlap_grace_seconds = 120;
  double enrichment_min_duration_seconds = 60;
  double conversation_live_window_seconds = 1800;
  double enrichment_subprocess_timeout_seconds = 30;
  double enrichment_aiusage_timeout_seconds = 90;

  // Derived at start: the local tool directory and its Node.js executable.
  std::optional<std::string> vendor_root;
  std::optional<std::string> node_bin;

  // Where the values came from.
  bool is_windows = false;
  std::string home;          // the user's home (profile) folder
  std::string install_root;  // nearest ancestor of the executable's folder holding packaging/; may be empty
  std::string packaged_vendor_dir;  // "vendor" beside the executable (packaged build candidate)
};

// Where the environment and the installation are; filled from the platform by
// the caller (tests give temporary folders).
struct SettingsContext {
  EnvLookup env;
  std::string home;
  std::string install_root;
  std::string packaged_vendor_dir;
  bool is_windows = false;
};

// The data folder: the folder of db_path ("." for a bare file name).
std::string data_dir(const Settings& settings);
// Whether the data folder is the default one, `.tavrolin` under home.
bool is_default_data_dir(const Settings& settings);
// The credentials fallback file, in the data folder.
std::string credentials_path(const Settings& settings);
// The lock file of the single-writer lock where it is a file, in the data folder.
std::string engine_lock_path(const Settings& settings);

// Resolves every setting. Throws SettingsError for a malformed number.
Settings load_settings(const SettingsContext& ctx);

// "node.exe" on Windows, "node" elsewhere.
std::string node_exe_name(bool is_windows);

// The local tool directory among `candidates`: the first folder that holds a
// file named node_exe_name(); nothing when none does (a folder with only a
// native ccusage does not count).
std::optional<std::string> find_vendor_root(const std::vector<std::string>& candidates, bool is_windows);

// The context of this process: its environment, home folder and installation root.
SettingsContext process_settings_context();

}  // namespace tavrolin::records
