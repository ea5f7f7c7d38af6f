// What one document build reads with when the caller gives the server no
// document of its own: the settings, a usage-tool runner and a catalogue of
// detectors (detectors keep state, so no two builds share one). The server's
// workers build documents at the same time, so each build takes a source no
// other build is using; one is made when all are in use, so there are never
// more than builds at once.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/records/config.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::dashboard::detail {

struct DocumentSource {
  explicit DocumentSource(Settings s)
      : settings(std::move(s)),
        fetcher(settings, platform::system_child_runner()),
        detectors(detectors::detectors_by_tool(
            detectors::build_all_detectors(enrichment::process_detector_context(settings)))) {}

  Settings settings;
  usage_tools::UsageTools fetcher;
  detectors::DetectorsByTool detectors;
};

class SourcePool {
 public:
  explicit SourcePool(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // Runs fn(source) with a source no other call holds, and gives it back on
  // every way out.
  template <typename Fn>
  auto with_source(Fn&& fn) {
    std::unique_ptr<DocumentSource> source;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        source = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!source) source = std::make_unique<DocumentSource>(settings_);
    struct GiveBack {
      SourcePool& to;
      std::unique_ptr<DocumentSource>& source;
      ~GiveBack() {
        std::lock_guard<std::mutex> lock(to.mutex_);
        to.free_.push_back(std::move(source));
      }
    } give_back{*this, source};
    return fn(*source);
  }

 private:
  const Settings settings_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<DocumentSource>> free_;
};

}  // namespace tavrolin::dashboard::detail
