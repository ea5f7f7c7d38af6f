// libFuzzer harness: any bytes as what ccusage prints for each tool and as
// aiusage's export, through a runner that answers every run with them, and
// each object of the answer as a usage entry. Nothing crashes; unparsable
// output is a stated run failure; there are never more entries than objects
// in the answer, and a group never takes another tool's records. Aborts on a
// broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/json.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
namespace fs = std::filesystem;

namespace {

class Answering : public platform::ChildRunner {
 public:
  std::string output;
  platform::ChildResult run(const platform::ChildRequest&) override {
    platform::ChildResult r;
    r.outcome = platform::ChildOutcome::Exited;
    r.exit_code = 0;
    r.stdout_text = output;
    return r;
  }
};

Settings fuzz_settings() {
  // Log folders that do not exist: the narrowing reads nothing of this machine.
  const fs::path none = fs::temp_directory_path() / "tavrolin-fuzz-usage-none";
  Settings s;
  s.npx_bin = "npx";
  s.aiusage_package = "@example/aiusage-cli@1.4.2";
  s.home = none.string();
  s.claude_projects_dir = (none / "claude").string();
  s.codex_sessions_dir = (none / "codex").string();
  s.gemini_tmp_dir = (none / "gemini").string();
  s.copilot_session_state_dir = (none / "copilot").string();
  return s;
}

std::size_t objects_in(const util::Json* list) {
  std::size_t n = 0;
  if (list && list->is_array())
    for (const auto& e : *list) n += e.is_object();
  return n;
}

void check_entry(const UsageEntry& e) {
  if (e.id && e.id->empty()) std::abort();
  for (const auto& b : e.breakdowns)
    if (b.model_name.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Settings settings = fuzz_settings();
  Answering runner;
  runner.output.assign(reinterpret_cast<const char*>(data), size);
  const auto doc = util::parse_json(runner.output);

  const util::Json* sessions = doc && doc->is_object() ? util::get_array(*doc, "sessions") : nullptr;
  const GeminiBounds bounds = [](const std::string&) {
    return std::optional<std::pair<std::string, std::string>>({"2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z"});
  };
  for (const char* slug : {"claude", "codex", "gemini", "opencode"}) {
    try {
      const UsageEntries entries = fetch_ccusage_sessions(settings, runner, slug, "2026-03-01", "2026-03-03", bounds);
      if (!doc || entries.size() > objects_in(sessions)) std::abort();
      for (const auto& e : entries) check_entry(e);
    } catch (const EnrichmentRunError&) {
      if (doc) std::abort();  // JSON output is never a run failure
    }
  }
  try {
    const UsageEntries entries = fetch_aiusage_sessions(settings, runner, "kimi", "2026-03-01", "2026-03-03");
    if (!doc || entries.size() > objects_in(&*doc)) std::abort();
    for (const auto& e : entries) check_entry(e);
  } catch (const EnrichmentRunError&) {
    if (doc) std::abort();
  }

  if (doc) {
    if (const auto e = parse_usage_entry(*doc)) check_entry(*e);
    else if (doc->is_object()) std::abort();
    if (sessions)
      for (const auto& s : *sessions)
        if (const auto e = parse_usage_entry(s)) check_entry(*e);
  }
  return 0;
}
