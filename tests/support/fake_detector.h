// A detector with chosen identity, account tier and an optional scripted
// local reader, for tests that need no process table.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/detection/detectors/base.h"

namespace tavrolin::test {

class FakeDetector final : public detectors::BaseDetector {
 public:
  using Reader = std::function<detectors::UsageEntries(std::string_view since, std::string_view until)>;

  // With a reader the detector reads local usage (and counts the reads).
  explicit FakeDetector(detectors::DetectorIdentity id, Reader reader = nullptr,
                        std::optional<std::string> tier = std::nullopt)
      : BaseDetector(std::move(id), reader ? unsigned(detectors::Capability::LocalUsageSessions) : 0u),
        reader_(std::move(reader)),
        tier_(std::move(tier)) {}

  std::optional<std::string> account_tier() const override { return tier_; }
  void start() override {}
  void stop() override {}
  bool health() const override { return true; }
  std::vector<Event> emit(const Snapshot&) override { return {}; }
  detectors::UsageEntries local_usage_sessions(const util::DayWindow& window) const override {
    ++reads;
    return reader_ ? reader_(window.since_text(), window.until_text()) : detectors::UsageEntries{};
  }

  mutable std::atomic<int> reads{0};

 private:
  Reader reader_;
  std::optional<std::string> tier_;
};

// A detector of `tool` with the usage-tool slugs of its identity; a reader
// makes it a local reader whose slices are named "copilot-local".
inline std::shared_ptr<FakeDetector> fake_detector(std::string tool, std::optional<std::string> ccusage,
                                                   std::optional<std::string> originator = std::nullopt,
                                                   FakeDetector::Reader reader = nullptr,
                                                   std::optional<std::string> aiusage = std::nullopt) {
  detectors::DetectorIdentity id;
  id.tool_name = std::move(tool);
  id.ccusage_slug = std::move(ccusage);
  id.aiusage_slug = std::move(aiusage);
  id.codex_originator = std::move(originator);
  if (reader) id.usage_slice_slug = "copilot-local";
  return std::make_shared<FakeDetector>(std::move(id), std::move(reader));
}

}  // namespace tavrolin::test
