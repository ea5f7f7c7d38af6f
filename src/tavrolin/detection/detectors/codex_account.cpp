#include "tavrolin/detection/detectors/codex_account.h"

#include "tavrolin/util/fs.h"

namespace tavrolin::detection::detectors {
namespace {

// base64url (RFC 4648 section 5) with "=" padding; nothing on any bad input.
std::optional<std::string> decode_base64url(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=') {
        // Padding only at the very end, and at most two.
        if (i + 4 != s.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        // A data character after "=" makes the whole text invalid.
        if (pad) return std::nullopt;
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values form 24 bits, cut into three bytes; each "=" drops one byte from the end.
    // "TWFu" gives 19, 22, 5, 46 and so "Man"; "TQ==" gives 19, 16, 0, 0 and only "M".
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(char((n >> 16) & 0xff));
    if (pad < 2) out.push_back(char((n >> 8) & 0xff));
    if (pad < 1) out.push_back(char(n & 0xff));
  }
  return out;
}

constexpr std::uint64_t kMaxAuthFileBytes = 1u << 20;

}  // namespace

namespace detail {

std::optional<std::string> plan_from_jwt(const util::Json& id_token) {
  if (!id_token.is_string()) return std::nullopt;
  const std::string& tok = id_token.get_ref<const std::string&>();
  const auto first = tok.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = tok.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  // For "aaa.bbb.ccc" the dots are at 3 and 7, so this takes three characters from position 4.
  // Tokens omit the padding the decoder insists on, so it is put back; a length of 4n+1 would get
  // three "=" and is refused there.
  std::string payload = tok.substr(first + 1, second - first - 1);
  while (payload.size() % 4 != 0) payload.push_back('=');
  const auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto json = util::parse_json(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  const util::Json* claim = util::get_object(*json, AUTH_NAMESPACE);
  if (!claim) return std::nullopt;
  auto plan = util::get_string(*claim, PLAN_CLAIM);
  if (!plan || plan->empty()) return std::nullopt;
  return plan;
}

}  // namespace detail

std::optional<std::string> codex_account_tier(const std::string& auth_path) {
  if (auth_path.empty()) return std::nullopt;
  const auto text = util::read_file(util::path_from_utf8(auth_path), kMaxAuthFileBytes);
  if (!text) return std::nullopt;
  const auto json = util::parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const util::Json* tokens = util::get_object(*json, "tokens");
  if (tokens) {
    auto it = tokens->find("id_token");
    if (it != tokens->end()) {
      if (auto plan = detail::plan_from_jwt(*it)) return "subscription (" + *plan + ")";
    }
  }
  // A missing auth_mode is an empty optional, which never equals "apikey".
  if (util::get_string(*json, "auth_mode") == std::optional<std::string>("apikey")) return "api-key";
  if (auto key = util::get_string(*json, "OPENAI_API_KEY"); key && !key->empty()) return "api-key";
  return std::nullopt;
}

}  // namespace tavrolin::detection::detectors
