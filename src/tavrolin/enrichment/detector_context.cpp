#include "tavrolin/enrichment/detector_context.h"

#include "tavrolin/logs/copilot_usage.h"

namespace tavrolin::enrichment {

detection::detectors::DetectorContext process_detector_context(const records::Settings& settings) {
  auto ctx = detection::detectors::DetectorContext::for_process(settings);
  ctx.copilot_sessions = logs::copilot::read_sessions;
  return ctx;
}

}  // namespace tavrolin::enrichment
