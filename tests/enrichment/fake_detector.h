// A detector with chosen identity and an optional scripted local reader, for
// enrichment tests that need no process table.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavrolin/detectors/base.h"

namespace tavrolin::test {

// Stands in for a real detector: start, stop, health and emit do nothing useful, and the optional
// reader decides what local usage is found. The reader also decides the capabilities passed to the
// base, so a fake without one advertises none. fake_detector builds the identity to match and
// hands both over.
class FakeDetector : public detectors::BaseDetector {
 public:
  using Reader = std::function<detectors::UsageEntries(std::string_view, std::string_view)>;

  // The base is built before reader_, so capabilities still sees the reader before it is moved
  // from.
  explicit FakeDetector(detectors::DetectorIdentity id, Reader reader = nullptr)
      : BaseDetector(std::move(id), capabilities(reader)), reader_(std::move(reader)) {}

  void start() override {}
  void stop() override {}
  bool health() const override { return true; }
  std::vector<Event> emit(const Snapshot&) override { return {}; }
  detectors::UsageEntries local_usage_sessions(std::string_view since,
                                               std::string_view until) const override {
    // Counted even when there is no reader. Mutable because this method is const, atomic so that
    // calls from several threads all count.
    ++local_calls;
    return reader_ ? reader_(since, until) : detectors::UsageEntries{};
  }

  mutable std::atomic<int> local_calls{0};

 private:
  static unsigned capabilities(const Reader& reader) {
    return reader ? unsigned(detectors::Capability::LocalUsageSessions) |
                        unsigned(detectors::Capability::UsageSliceSlug)
                  : 0u;
  }
  Reader reader_;
};

inline std::shared_ptr<FakeDetector> fake_detector(std::string tool, std::optional<std::string> ccusage,
                                                   std::optional<std::string> originator = std::nullopt,
                                                   FakeDetector::Reader reader = nullptr,
                                                   std::optional<std::string> aiusage = std::nullopt) {
  detectors::DetectorIdentity id;
  id.tool_name = std::move(tool);
  id.ccusage_slug = std::move(ccusage);
  id.aiusage_slug = std::move(aiusage);
  id.codex_originator = std::move(originator);
  // Must come before the move below, which may leave reader empty.
  if (reader) id.usage_slice_slug = "copilot-local";
  return std::make_shared<FakeDetector>(std::move(id), std::move(reader));
}

}  // namespace tavrolin::test
