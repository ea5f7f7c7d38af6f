/*
 * Builds the detector context from the settings, then sets its Copilot session reader, which
 * for_process callers otherwise supply themselves.
 */
#include "tavrolin/enrichment/detector_context.h"

#include "tavrolin/logs/copilot_usage.h"

namespace tavrolin::enrichment {

detectors::DetectorContext process_detector_context(const Settings& settings) {
  auto ctx = detectors::DetectorContext::for_process(settings);
  ctx.copilot_sessions = logs::copilot::read_sessions;
  return ctx;
}

}  // namespace tavrolin::enrichment
