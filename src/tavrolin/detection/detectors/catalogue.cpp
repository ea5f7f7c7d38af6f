#include "tavrolin/detection/detectors/catalogue.h"

#include "tavrolin/detection/detectors/browser.h"
#include "tavrolin/detection/detectors/tools.h"

namespace tavrolin::detectors {

namespace {

DetectorPtr process_detector(const ToolRow& tool, const std::shared_ptr<const DetectorContext>& ctx) {
  switch (tool.rule) {
    case ToolRule::ClaudeCode:
      return std::make_shared<ClaudeCodeDetector>(ctx);
    case ToolRule::CodexCli:
      return std::make_shared<CodexCliDetector>(ctx);
    case ToolRule::GeminiCli:
      return std::make_shared<GeminiCliDetector>(ctx);
    case ToolRule::CopilotCli:
      return std::make_shared<CopilotCliDetector>(ctx);
    case ToolRule::Common:
      break;
  }
  return std::make_shared<CommandLineToolDetector>(tool, ctx);
}

}  // namespace

DetectorList build_all_detectors(const DetectorContext& context) {
  auto ctx = std::make_shared<const DetectorContext>(context);
  DetectorList all;
  for (const ToolRow& tool : catalogue_table()) all.push_back(process_detector(tool, ctx));
  all.push_back(std::make_shared<CodexDesktopDetector>(ctx));
  all.push_back(std::make_shared<CopilotDesktopDetector>(ctx));
  // Last: the browser spool, which engine_detectors() leaves out.
  const Settings* settings = ctx->settings.get();
  all.push_back(std::make_shared<BrowserDetector>(settings ? settings->browser_spool_dir : std::string(),
                                                  settings ? settings->browser_adapters_path : std::string()));
  return all;
}

DetectorList engine_detectors(const DetectorList& all) {
  DetectorList out;
  for (const auto& d : all)
    if (d->source != "browser") out.push_back(d);
  return out;
}

DetectorPtr find_detector(const DetectorList& detectors, std::string_view tool) {
  for (const auto& d : detectors)
    if (d->tool_name == tool) return d;
  return nullptr;
}

std::map<std::string, DetectorPtr, std::less<>> detectors_by_tool(const DetectorList& detectors) {
  std::map<std::string, DetectorPtr, std::less<>> m;
  // emplace leaves an existing key alone: of two detectors with one name the first wins, as in
  // find_detector.
  for (const auto& d : detectors) m.emplace(d->tool_name, d);
  return m;
}

}  // namespace tavrolin::detectors
