// Account tier labels read from the tools' own local configuration. Only tier
// fields and whether an API key is present are looked at; nothing here fails
// outward or caches (a plan change shows on the next session start).
#pragma once

#include <optional>
#include <string>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/util/json.h"

namespace tavrolin::detection::detectors {

// ANTHROPIC_API_KEY, then oauthAccount.organizationType of <home>/.claude.json.
std::optional<std::string> claude_account_tier(const DetectorContext& context);
// GEMINI_API_KEY, then active / old of <home>/.gemini/google_accounts.json.
std::optional<std::string> gemini_account_tier(const DetectorContext& context);

}  // namespace tavrolin::detection::detectors
