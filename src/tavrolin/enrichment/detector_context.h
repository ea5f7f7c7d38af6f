// The detector context of this process, with the log readers that detectors
// reach only through it (Copilot's session reader) wired in. Detection may not
// include the log readers; the parts that build detectors for real use call
// this instead of filling the context themselves.
#pragma once

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/records/config.h"

namespace tavrolin::enrichment {

detectors::DetectorContext process_detector_context(const Settings& settings);

}  // namespace tavrolin::enrichment
