// The Codex login's tier, shared by the Codex CLI and Codex Desktop detectors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/util/json.h"

namespace tavrolin::detection::detectors {

// "subscription (<plan>)", "api-key" or nothing, from the auth file at `auth_path`.
std::optional<std::string> codex_account_tier(const std::string& auth_path);

// Exposed for tests.
namespace detail {

// The identity token's claims live in one object under the issuer's namespace
// key, a URL (the key the token's issuer uses for its authentication claims).
inline constexpr std::string_view AUTH_NAMESPACE = "https://api.openai.com/auth";
inline constexpr std::string_view PLAN_CLAIM = "chatgpt_plan_type";

// The plan claim of a JSON Web Token's payload; the signature is not checked
// (the file is the user's own configuration and the label is informational).
std::optional<std::string> plan_from_jwt(const util::Json& id_token);

}  // namespace detail

}  // namespace tavrolin::detection::detectors
