// The catalogue of tools: one detector instance per known tool, in a fixed
// order. Its owner (the tray agent, a test) builds it once and passes it down;
// nothing here is static, so every owner gets instances of its own.
#pragma once

#include "tavrolin/detection/detectors/base.h"

namespace tavrolin::detection::detectors {

// ALL_DETECTORS: every detector of the catalogue, in catalogue order (Claude
// Code first), with the browser spool detector last.
DetectorList build_all_detectors(const DetectorContext& context);

// ENGINE_DETECTORS: the entries of `all`, in order, whose source is not "browser".
DetectorList engine_detectors(const DetectorList& all);

// The detector whose tool_name is `tool`, or null.
DetectorPtr find_detector(const DetectorList& detectors, std::string_view tool);

// Each detector under its tool_name.
std::map<std::string, DetectorPtr, std::less<>> detectors_by_tool(const DetectorList& detectors);

}  // namespace tavrolin::detection::detectors
