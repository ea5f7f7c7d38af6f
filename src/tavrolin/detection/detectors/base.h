// detection/detectors/: one detector per AI tool, the matching they share, and
// the catalogue of them.
//
// The detector interface: every source of sessions implements BaseDetector;
// ProcessDetector implements it for tools recognised in the process snapshot.
//
// Identity values are public constant fields. Optional capabilities are asked
// for before use:
//
//   if (d.has_capability(Capability::LocalUsageSessions)) d.local_usage_sessions(...)
//   if (d.has_capability(Capability::Adopt)) d.adopt(pid, metadata)
//
// Matches and Adopt (every ProcessDetector), DrainUsageUpdates (the browser
// spool detector), LocalUsageSessions and UsageSliceSlug (the two Copilot
// detectors), CodexOriginator (Codex Desktop). Calling an
// operation the detector does not have is harmless: matches() is false,
// adopt() does nothing, the list operations return empty lists.
//
// Threads: start, stop, adopt and emit belong to the engine's loop thread.
// Identity fields, account_tier() and local_usage_sessions() may be used from
// any thread (enrichment workers, reporting).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::detectors {

// Session metadata: a JSON object (keys pid, ppid, repo, command, terminal, tier).
using Metadata = util::Json;
// Usage entries as the usage side parses them.
using UsageEntries = UsageEntries;
// Usage updates of the browser spool: JSON objects of session-row columns.
using UsageUpdates = std::vector<util::Json>;

enum class Capability : unsigned {
  Matches = 1u << 0,
  Adopt = 1u << 1,
  DrainUsageUpdates = 1u << 2,
  LocalUsageSessions = 1u << 3,
  UsageSliceSlug = 1u << 4,
  CodexOriginator = 1u << 5,
};

// What a detector needs from its surroundings, given once when the catalogue
// is built: the settings (paths of the tools' files), the agent's own
// environment (API-key variables), the platform flavour of the matching rules,
// and the agent's own pid (its children are never sessions), and the reader
// of Copilot's own session state.
struct DetectorContext {
  // Entries of the conversations active in [since, until) ("YYYY-MM-DD", until
  // exclusive) read from a tool's own files. The usage side implements it
  // (logs::copilot::read_sessions); the agent's wiring sets it.
  using LocalUsageReader =
      std::function<UsageEntries(const Settings& settings, const std::string& since, const std::string& until)>;

  std::shared_ptr<const Settings> settings;
  EnvLookup env;  // may be empty: every variable then counts as unset
  bool is_windows = false;
  Pid own_pid = 0;
  LocalUsageReader copilot_sessions;  // may be empty: the Copilot detectors then read nothing

  // The context of this process: its environment, platform and pid (no reader).
  static DetectorContext for_process(const Settings& settings);
  // Looks a variable up; nothing when unset or when there is no lookup.
  std::optional<std::string> getenv(const std::string& name) const;
};

struct DetectorIdentity {
  std::string tool_name;
  std::string source = "cli";
  std::optional<std::string> ccusage_slug;
  std::optional<std::string> aiusage_slug;
  std::optional<std::string> codex_originator;
  std::optional<std::string> usage_slice_slug;
};

class BaseDetector {
 public:
  const std::string tool_name;  // tool of its events and rows; unique in the catalogue
  const std::string source;     // "cli", "desktop" or "browser"
  const std::optional<std::string> ccusage_slug;
  const std::optional<std::string> aiusage_slug;
  const std::optional<std::string> codex_originator;  // capability "codex_originator" when set
  const std::optional<std::string> usage_slice_slug;  // capability "usage_slice_slug" when set

  virtual ~BaseDetector() = default;
  BaseDetector(const BaseDetector&) = delete;
  BaseDetector& operator=(const BaseDetector&) = delete;

  // How the tool's account is paid for, or nothing. Never throws.
  virtual std::optional<std::string> account_tier() const;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool health() const = 0;
  // New events since the previous call.
  virtual std::vector<Event> emit(const Snapshot& snapshot) = 0;

  bool has_capability(Capability c) const { return (capabilities_ & unsigned(c)) != 0; }

  // Capability::Matches.
  virtual bool matches(const ProcessInfo& proc) const;
  // Capability::Adopt.
  virtual void adopt(Pid pid, Metadata metadata);
  // Capability::DrainUsageUpdates.
  virtual UsageUpdates drain_usage_updates();
  // Capability::LocalUsageSessions: entries of conversations active in the
  // window. May throw on a reader failure; callers treat that as an error of
  // that source.
  virtual UsageEntries local_usage_sessions(const util::DayWindow& window) const;

 protected:
  BaseDetector(DetectorIdentity identity, unsigned capabilities);

 private:
  unsigned capabilities_;
};

using DetectorPtr = std::shared_ptr<BaseDetector>;
using DetectorList = std::vector<DetectorPtr>;
// The detectors keyed by their tool name.
using DetectorsByTool = std::map<std::string, DetectorPtr, std::less<>>;

// Tracks processes of one tool across snapshots and turns their appearance and
// disappearance into session_started / session_ended events.
class ProcessDetector : public BaseDetector {
 public:
  struct Tracked {
    Metadata metadata;
  };

  void start() override;
  void stop() override;
  bool health() const override;
  std::vector<Event> emit(const Snapshot& snapshot) override;
  bool matches(const ProcessInfo& proc) const override = 0;
  void adopt(Pid pid, Metadata metadata) override;

  const DetectorContext& context() const { return *context_; }
  // Pids whose session is open as this detector sees it (tests, diagnostics).
  const std::map<Pid, Tracked>& tracked() const { return tracked_; }

  // Metadata of a new session: pid, ppid, repo, command (redacted), terminal, tier.
  Metadata build_metadata(const ProcessInfo& proc, const Snapshot& snapshot) const;

 protected:
  ProcessDetector(DetectorIdentity identity, std::shared_ptr<const DetectorContext> context,
                  unsigned extra_capabilities = 0);

 private:
  std::shared_ptr<const DetectorContext> context_;
  std::map<Pid, Tracked> tracked_;
  bool started_ = false;
};

}  // namespace tavrolin::detectors
