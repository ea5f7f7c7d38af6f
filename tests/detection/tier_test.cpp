#include <gtest/gtest.h>

#include "detection/support.h"
#include "support/processes.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/codex_account.h"
#include "tavrolin/detection/detectors/tier_readers.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::detectors {
namespace {

using namespace detail;

// Turns three bytes into four characters of six bits each, so Man becomes TWFu. One byte left over
// gives two characters and two bytes give three, with the unused low bits zero.
std::string b64url(const std::string& in) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and overwrite the bits
    // of its neighbours.
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {A[n >> 18 & 63], A[n >> 12 & 63], A[n >> 6 & 63], A[n & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    out += {A[n >> 18 & 63], A[n >> 12 & 63]};
  } else if (i + 2 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {A[n >> 18 & 63], A[n >> 12 & 63], A[n >> 6 & 63]};
  }
  return out;  // unpadded, as in a token
}

// The third part is only the text .sig, so these tests rely on the plan being read without
// checking a signature.
std::string jwt(const std::string& payload) { return b64url("{\"alg\":\"none\"}") + "." + b64url(payload) + ".sig"; }
// The plan is inserted unescaped, so it must hold no quote or backslash.
std::string plan_payload(const std::string& plan) {
  return "{\"" + std::string(AUTH_NAMESPACE) + "\":{\"" + std::string(PLAN_CLAIM) + "\":\"" + plan + "\"}}";
}

TEST(PlanFromJwt, Cases) {
  EXPECT_EQ(plan_from_jwt(jwt(plan_payload("plus"))), "plus");
  // Payload lengths with every remainder are padded before decoding.
  for (std::string pad : {"", "a", "ab", "abc"}) {
    // substr(1) drops the opening brace, so the plan becomes the second member of the object begun
    // here. Four lengths in a row cover each remainder by three, giving encoded lengths with
    // remainder 0, 2 or 3 by four.
    const std::string payload = "{\"x\":\"" + pad + "\"," + plan_payload("pro").substr(1);
    EXPECT_EQ(plan_from_jwt(jwt(payload)), "pro") << b64url(payload).size() % 4;
  }
  EXPECT_EQ(plan_from_jwt("only.one"), std::nullopt);
  EXPECT_EQ(plan_from_jwt(util::Json(42)), std::nullopt);
  EXPECT_EQ(plan_from_jwt("a.!!!.c"), std::nullopt);
  EXPECT_EQ(plan_from_jwt(jwt("[1,2]")), std::nullopt);
  EXPECT_EQ(plan_from_jwt(jwt("{\"" + std::string(AUTH_NAMESPACE) + "\":\"x\"}")), std::nullopt);
  EXPECT_EQ(plan_from_jwt(jwt(plan_payload(""))), std::nullopt);
  // Written out by hand because plan_payload would put the 7 in quotes and make it a valid text.
  EXPECT_EQ(plan_from_jwt(jwt("{\"" + std::string(AUTH_NAMESPACE) + "\":{\"chatgpt_plan_type\":7}}")), std::nullopt);
}

class TierFiles : public ::testing::Test {
 protected:
  test::TempDir home;
  // A failed assertion here leaves only this helper, and the test goes on. Callers name files in
  // folders they have not made, so write_file has to create those.
  void write(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(util::write_file(home.path() / util::path_from_utf8(rel), text));
  }
  DetectorContext ctx(std::map<std::string, std::string> env = {}) {
    auto c = test::fake_context(false, util::path_to_utf8(home.path()), env);
    // fake_context sets only the home, so the settings are copied and given a Codex path inside it
    // before the context takes them.
    auto s = std::make_shared<Settings>(*c.settings);
    s->codex_auth_path = util::path_to_utf8(home.path() / ".codex" / "auth.json");
    c.settings = s;
    return c;
  }
  std::string auth() const { return util::path_to_utf8(home.path() / ".codex" / "auth.json"); }
};

TEST_F(TierFiles, Claude) {
  EXPECT_EQ(claude_account_tier(ctx()), std::nullopt);  // no file
  write(".claude.json", R"({"oauthAccount":{"organizationType":"claude_max","emailAddress":"a@b"}})");
  EXPECT_EQ(claude_account_tier(ctx()), "subscription (max)");
  EXPECT_EQ(claude_account_tier(ctx({{"ANTHROPIC_API_KEY", "k"}})), "api-key (pay per token)");
  // An empty key counts as unset, so the account file decides again.
  EXPECT_EQ(claude_account_tier(ctx({{"ANTHROPIC_API_KEY", ""}})), "subscription (max)");
  // A type without the claude_ prefix is shown whole, while claude_max above is cut to max.
  write(".claude.json", R"({"oauthAccount":{"organizationType":"team"}})");
  EXPECT_EQ(claude_account_tier(ctx()), "subscription (team)");
  for (std::string bad : {R"({"x":1})", R"({"oauthAccount":[]})", R"({"oauthAccount":{"organizationType":""}})",
                          "[1]", "not json", ""}) {
    write(".claude.json", bad);
    EXPECT_EQ(claude_account_tier(ctx()), std::nullopt) << bad;
  }
}

TEST_F(TierFiles, Codex) {
  EXPECT_EQ(codex_account_tier(auth()), std::nullopt);
  write(".codex/auth.json", R"({"auth_mode":"chatgpt","tokens":{"id_token":")" + jwt(plan_payload("team")) + "\"}}");
  EXPECT_EQ(codex_account_tier(auth()), "subscription (team)");
  // A plan claim wins over API-key signs.
  write(".codex/auth.json", R"({"OPENAI_API_KEY":"sk","tokens":{"id_token":")" + jwt(plan_payload("go")) + "\"}}");
  EXPECT_EQ(codex_account_tier(auth()), "subscription (go)");
  write(".codex/auth.json", R"({"auth_mode":"apikey","tokens":{"id_token":"one.dot"}})");
  EXPECT_EQ(codex_account_tier(auth()), "api-key");
  write(".codex/auth.json", R"({"OPENAI_API_KEY":"sk-x","tokens":"x"})");
  EXPECT_EQ(codex_account_tier(auth()), "api-key");
  write(".codex/auth.json", R"({"OPENAI_API_KEY":"","tokens":{"id_token":")" + jwt(plan_payload("")) + "\"}}");
  EXPECT_EQ(codex_account_tier(auth()), std::nullopt);
  write(".codex/auth.json", "[]");
  EXPECT_EQ(codex_account_tier(auth()), std::nullopt);
  // Both Codex detectors read it.
  write(".codex/auth.json", R"({"auth_mode":"apikey"})");
  auto all = build_all_detectors(ctx());
  EXPECT_EQ(find_detector(all, "Codex CLI")->account_tier(), "api-key");
  EXPECT_EQ(find_detector(all, "Codex Desktop")->account_tier(), "api-key");
}

TEST_F(TierFiles, GeminiAndTheRest) {
  EXPECT_EQ(gemini_account_tier(ctx()), std::nullopt);
  EXPECT_EQ(gemini_account_tier(ctx({{"GEMINI_API_KEY", "g"}})), "api-key (pay per token)");
  write(".gemini/google_accounts.json", R"({"active":"a@b","old":[]})");
  EXPECT_EQ(gemini_account_tier(ctx()), "google-account (free/personal)");
  write(".gemini/google_accounts.json", R"({"active":"","old":["a@b"]})");
  EXPECT_EQ(gemini_account_tier(ctx()), "logged-out (was google-account)");
  write(".gemini/google_accounts.json", R"({"active":"","old":[]})");
  EXPECT_EQ(gemini_account_tier(ctx()), std::nullopt);
  write(".gemini/google_accounts.json", "{bad");
  EXPECT_EQ(gemini_account_tier(ctx()), std::nullopt);

  write(".claude.json", R"({"oauthAccount":{"organizationType":"claude_pro"}})");
  auto all = build_all_detectors(ctx({{"ANTHROPIC_API_KEY", "k"}, {"GEMINI_API_KEY", "g"}}));
  EXPECT_EQ(find_detector(all, "Claude Code")->account_tier(), "api-key (pay per token)");
  EXPECT_EQ(find_detector(all, "Gemini CLI")->account_tier(), "api-key (pay per token)");
  for (std::size_t i = 3; i < all.size(); ++i)
    if (i != 16) {
      EXPECT_EQ(all[i]->account_tier(), std::nullopt) << all[i]->tool_name;
    }
}

}  // namespace
}  // namespace tavrolin::detectors
