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

namespace tavrolin {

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
  std::string DB_PATH;
  std::string BROWSER_SPOOL_DIR;
  std::string BROWSER_ADAPTERS_PATH;
  double POLL_INTERVAL_SECONDS = 2.0;
  std::string DASHBOARD_HOST = "127.0.0.1";
  int DASHBOARD_PORT = 8420;
  std::string WEB_BASE_URL;
  std::string WEB_DASHBOARD_URL;
  std::string API_BASE_URL;
  std::int64_t SYNC_INTERVAL_SECONDS = 120;
  std::int64_t SYNC_LOOKBACK_DAYS = 2;
  std::string NPX_BIN = "npx";
  std::string CODEX_SESSIONS_DIR;
  std::string CLAUDE_PROJECTS_DIR;
  std::string GEMINI_TMP_DIR;
  std::string COPILOT_SESSION_STATE_DIR;
  std::string CODEX_AUTH_PATH;
  std::string AIUSAGE_PACKAGE;
  double ENRICHMENT_OVERLAP_GRACE_SECONDS = 120;
  double ENRICHMENT_MIN_DURATION_SECONDS = 60;
  double CONVERSATION_LIVE_WINDOW_SECONDS = 1800;
  double ENRICHMENT_SUBPROCESS_TIMEOUT_SECONDS = 30;
  double ENRICHMENT_AIUSAGE_TIMEOUT_SECONDS = 90;

  // Derived at start: the local tool directory and its Node.js executable.
  std::optional<std::string> VENDOR_ROOT;
  std::optional<std::string> NODE_BIN;

  // Where the values came from.
  bool IS_WINDOWS = false;
  std::string HOME;          // the user's home (profile) folder
  std::string INSTALL_ROOT;  // nearest ancestor of the executable's folder holding packaging/; may be empty
  std::string PACKAGED_VENDOR_DIR;  // "vendor" beside the executable (packaged build candidate)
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

// The data folder: the folder of DB_PATH ("." for a bare file name).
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
std::string _node_exe_name(bool is_windows);

// The local tool directory among `candidates`: the first folder that holds a
// file named _node_exe_name(); nothing when none does (a folder with only a
// native ccusage does not count).
std::optional<std::string> _vendor_root(const std::vector<std::string>& candidates, bool is_windows);

// The context of this process: its environment, home folder and installation root.
SettingsContext process_settings_context();

}  // namespace tavrolin
