// libFuzzer harness: any bytes as the adapter registry, as one spool report
// drained by the browser detector, as the metadata a browser row's close
// reads, and as a report's host. Nothing crashes; every name kept is within
// its bound; the host cut gives a bare host name or nothing, and a started
// tab's "repo" is one too. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tavrolin/detection/detectors/browser.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "temp_root.h"

using namespace tavrolin;
using namespace tavrolin::detection::detectors;
namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path root;
  Folder() {
    root = fuzz::make_temp_root("tavrolin-fuzz-browser-");
    fs::create_directories(root / "spool");
    std::ofstream(root / "known.json", std::ios::binary)
        << R"({"adapters":[{"tool":"Claude.ai"},{"tool":"ChatGPT"},{"tool":"Gemini"}]})";
  }
  ~Folder() {
    tavrolin::util::remove_tree(root);
  }
};

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated non-empty labels of at most 63 letters, digits and "-".
bool is_bare_host(std::string_view h) {
  if (h.empty() || h.size() > MAX_HOST_BYTES) return false;
  std::size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!is_label_char(c) || ++label > 63) {
      return false;
    }
  }
  return label != 0;
}

bool is_usage_key(std::string_view k) {
  for (std::string_view u : USAGE_KEYS)
    if (u == k) return true;
  return k == "tier" || k == "enrichment_status" || k == "enrichment_source";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (const auto host = detail::bare_host(input); host && !is_bare_host(*host)) std::abort();

  {
    std::ofstream(folder.root / "adapters.json", std::ios::binary | std::ios::trunc) << input;
  }
  for (const std::string& tool : load_known_tools((folder.root / "adapters.json").string()))
    if (tool.empty() || tool.size() > MAX_TOOL_NAME_BYTES) std::abort();

  if (const auto doc = util::parse_json(input)) {
    const util::Json usage = usage_from_metadata(*doc);
    if (!usage.is_object()) std::abort();
    for (const auto& [key, value] : usage.items())
      if (!is_usage_key(key) || value.is_null()) std::abort();
  }

  SpoolAccess files;
  bool drained = false;
  files.list = [](const std::string&) { return std::optional<std::vector<std::string>>({"report.json"}); };
  files.read = [&](const std::string&, const std::string&, std::size_t max_bytes) {
    if (input.size() > max_bytes) return platform::SpoolContent{platform::SpoolRead::TooLarge, {}};
    return platform::SpoolContent{platform::SpoolRead::Ok, input};
  };
  files.remove = [&](const std::string&, const std::string&) {
    drained = true;
    return platform::SpoolRemove::Removed;
  };
  BrowserDetector detector((folder.root / "spool").string(), (folder.root / "known.json").string(), files);
  detector.start();
  const auto events = detector.emit(detection::Snapshot{});
  if (!drained || events.size() > 1) std::abort();
  for (const records::Event& e : events) {
    if (e.tool != "Claude.ai" && e.tool != "ChatGPT" && e.tool != "Gemini") std::abort();
    const auto repo = e.metadata.find("repo");
    if (repo != e.metadata.end() && !repo->is_null() && !(repo->is_string() && is_bare_host(repo->get<std::string>())))
      std::abort();
    const auto id = e.metadata.find("external_id");
    if (id == e.metadata.end() || !id->is_string() || id->get<std::string>().size() > MAX_EXTERNAL_ID_BYTES)
      std::abort();
  }
  if (detector.drain_usage_updates().size() > 1) std::abort();
  return 0;
}
