// The upload: the records of the window built from a real database, the
// request, and what each answer of the service does to the credentials.
#include "tavrolin/account/sync.h"

#include <gtest/gtest.h>

#include "account/account_support.h"
#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "tavrolin/records/store.h"

namespace tavrolin::account {

using records::Store;
using records::TokenFigure;

namespace {

using test::FakeAccountService;
using test::TempDir;
using util::Json;
using util::OrderedJson;
using Reply = FakeAccountService::Reply;

// Follows the upload from stored sessions to the service's answer. collect_pending() turns the
// sessions and conversations of a window of days into ordered JSON records, and upload() posts
// them in one body under the device token. The answer then yields a written count, a failure that
// leaves the credentials alone, or, on a 401, their removal. The CollectPending tests seed a
// temporary database and close it before collecting, while the record builders under detail are
// also called directly. The upload tests use one-field records, since there the request and the
// answer matter, not the fields.
std::vector<std::string> keys(const OrderedJson& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
  return out;
}

// Every upload record's keys, in order, as the account service reads them.
std::vector<std::string> expected_keys() {
  // OrderedJson keeps insertion order, so one comparison with this list checks names, completeness
  // and order. A field added to the upload has to be added here at the same place.
  return {"agent_session_id", "tool", "source", "external_id", "repo", "terminal", "command", "tier", "started_at",
          "ended_at", "duration_seconds", "tokens_input", "tokens_output", "tokens_cache_read",
          "tokens_cache_creation", "tokens_total", "cost_usd", "messages", "api_equivalent_usd", "models",
          "enrichment_status", "enrichment_source", "enrichment_external_id", "enriched_at"};
}

TEST(AgentSessionId, Blake2bOfSevenBytesNegated) {
  // Fixed values pin the hash, its byte order and its sign, because a conversation must keep its
  // id from one upload to the next. Seven bytes stay below 2^56, so the negation cannot overflow,
  // and the minus sign keeps these ids apart from positive row ids such as the 5 used further
  // down.
  EXPECT_EQ(agent_session_id("abc"), -60012850110631570LL);
  EXPECT_EQ(agent_session_id("abc"), agent_session_id(std::string("abc")));
  EXPECT_EQ(agent_session_id("r\xc3\xa9sum\xc3\xa9/2026/rollout"), -17681137253170353LL);
  // Even an empty text gives a negative id, not zero.
  EXPECT_LT(agent_session_id(""), 0);
}

class CollectPending : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests seed sessions up to 1000 seconds old and expect them on today's local date. At
    // 00:10 such a session would have started at 23:53 the day before, so the test is skipped
    // unless the time one hour ago was already today.
    if (platform::local_date(now - 3600 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  }
  // Members are initialised in the order written: settings needs home, and today needs now.
  TempDir home;
  records::Settings settings = test::settings_in(home);
  test::FakeFetcher fetcher{test::FakeFetcher::Aiusage::Refuse};
  detection::detectors::DetectorsByTool detectors{{"Claude Code", test::fake("Claude Code", "claude")},
                                       {"Codex CLI", test::fake("Codex CLI", "codex", "cli")},
                                       {"Codex Desktop", test::fake("Codex Desktop", "codex", "desktop")}};
  // Read once per test, so that the seeded times, the window and the report context share one
  // instant.
  util::Micros now = util::now_micros();
  std::string today = platform::local_date(now);

  std::vector<OrderedJson> collect(std::int64_t days) {
    Store store(settings.db_path);
    reporting::ReportContext ctx{settings, fetcher, detectors, now};
    return collect_pending(ctx, store, days);
  }
};

TEST_F(CollectPending, OldestDayFirstNoiseIncludedConversationsReplaceTheirToolsFigures) {
  std::int64_t yesterday_row, noise_row, codex_row, open_row;
  {
    Store store(settings.db_path);
    // Started 24 hours and 10 minutes ago, which the check in SetUp keeps within yesterday. The
    // noise row starts 100 seconds later and therefore comes second.
    yesterday_row = test::seed(store, {.started = test::iso_ago(86400 + 600, now), .ended = test::iso_ago(86400, now),
                                       .enrichment = {{"enrichment_status", std::string("matched")},
                                                      {"tokens_total", std::int64_t{10}},
                                                      {"cost_usd", 0.5}}});
    noise_row = test::seed(store, {.started = test::iso_ago(86400 + 500, now), .ended = test::iso_ago(86400 + 490, now),
                                   .enrichment = {{"enrichment_status", std::string("too_short")}}});
    // The stored 99 tokens are the figures that the conversation below, with 300, has to replace.
    codex_row = test::seed(store, {.tool = "Codex CLI", .started = test::iso_ago(1000, now),
                                   .ended = test::iso_ago(900, now), .terminal = "tmux",
                                   .enrichment = {{"enrichment_status", std::string("matched")},
                                                  {"enrichment_source", std::string("ccusage")},
                                                  {"tokens_total", std::int64_t{99}},
                                                  {"models", std::string("gpt-x")}}});
    // No end time makes this a session that is still open.
    open_row = test::seed(store, {.started = test::iso_ago(300, now)});
  }
  // Claude's live lookup fails: the open row goes up with its stored figures.
  fetcher.failing.insert("claude");
  // Both times, 990 and 950 seconds ago, lie within codex_row's span of 1000 to 900 seconds ago.
  // The entry names no terminal, yet its record is expected to carry that row's "tmux".
  fetcher.ccusage["codex"] = {test::entry("2026/03/10/rollout-cli", test::iso_ago(950, now), 300, 0.3,
                                          test::iso_ago(990, now))};
  const std::vector<OrderedJson> records = collect(2);
  for (const OrderedJson& r : records) EXPECT_EQ(keys(r), expected_keys());
  std::vector<std::int64_t> ids;
  for (const OrderedJson& r : records) ids.push_back(r["agent_session_id"].get<std::int64_t>());
  // Yesterday's conversation query found the same entry only when the window
  // held it; today's rows follow yesterday's records either way.
  ASSERT_GE(ids.size(), 5u);
  EXPECT_EQ(ids[0], yesterday_row);
  EXPECT_EQ(ids[1], noise_row);
  const std::int64_t conv_id = agent_session_id("2026/03/10/rollout-cli");
  const auto today_at = std::find(ids.begin(), ids.end(), codex_row) - ids.begin();
  // Guards the indexing below: the open row and at least one conversation must follow codex_row.
  // It also fails when codex_row was not found, as today_at is then the size of the list.
  ASSERT_LT(today_at + 2, static_cast<long>(ids.size()));
  EXPECT_EQ(ids[today_at + 1], open_row);
  // Conversations come after the sessions of their day.
  EXPECT_EQ(ids.back(), conv_id);

  EXPECT_EQ(records[1]["enrichment_status"], "too_short");
  EXPECT_EQ(records[0]["tokens_total"], 10);
  EXPECT_EQ(records[0]["cost_usd"], 0.5);

  const OrderedJson& codex = records[today_at];
  // The conversation's own record carries the usage, so the row's figures are emptied; sending
  // both would count 99 and 300 for the same work. What describes the session itself, such as its
  // terminal, stays.
  EXPECT_EQ(codex["enrichment_status"], "superseded");
  for (const char* k : {"tokens_input", "tokens_output", "tokens_cache_read", "tokens_cache_creation", "tokens_total",
                        "cost_usd", "messages", "api_equivalent_usd", "models", "enrichment_external_id"})
    EXPECT_TRUE(codex[k].is_null()) << k;
  EXPECT_EQ(codex["enrichment_source"], "ccusage");
  EXPECT_FALSE(codex["enriched_at"].is_null());
  EXPECT_EQ(codex["terminal"], "tmux");

  const OrderedJson& open = records[today_at + 1];
  // The failed lookup neither drops the open session nor marks it as live.
  EXPECT_EQ(open["enrichment_status"], "pending");
  EXPECT_TRUE(open["ended_at"].is_null());

  const OrderedJson& conv = records.back();
  EXPECT_EQ(conv["tool"], "Codex CLI");
  EXPECT_EQ(conv["source"], "cli");
  // The conversation's id goes out as text in both external id fields, beside the number derived
  // from it in agent_session_id.
  EXPECT_EQ(conv["external_id"], "2026/03/10/rollout-cli");
  EXPECT_EQ(conv["enrichment_external_id"], "2026/03/10/rollout-cli");
  EXPECT_EQ(conv["enrichment_source"], "conversation");
  EXPECT_EQ(conv["enrichment_status"], "matched");
  EXPECT_EQ(conv["terminal"], "tmux");
  EXPECT_EQ(conv["tokens_total"], 300);
  EXPECT_EQ(conv["cost_usd"], 0.3);
  EXPECT_EQ(conv["models"], "model-x");
  // Figures the conversation entry does not supply are null, not zero, so that unknown is not read
  // as none.
  EXPECT_TRUE(conv["messages"].is_null());
  EXPECT_TRUE(conv["api_equivalent_usd"].is_null());
  EXPECT_TRUE(conv["enriched_at"].is_null());

  // The same id on every pass.
  const std::vector<OrderedJson> again = collect(2);
  ASSERT_EQ(again.size(), records.size());
  EXPECT_EQ(again.back()["agent_session_id"], conv_id);
  // One day only: today's; none for 0 or less.
  const std::vector<OrderedJson> one = collect(1);
  // The window counts local days, not spans of 24 hours, so a window of one day begins with
  // today's first session.
  EXPECT_EQ(one.front()["agent_session_id"], codex_row);
  EXPECT_TRUE(collect(0).empty());
  EXPECT_TRUE(collect(-3).empty());
}

TEST_F(CollectPending, AFailingConversationQueryLeavesTheToolsRowsAsStored) {
  std::int64_t codex_row;
  {
    Store store(settings.db_path);
    codex_row = test::seed(store, {.tool = "Codex Desktop", .source = "desktop", .started = test::iso_ago(1000, now),
                                   .ended = test::iso_ago(900, now),
                                   .enrichment = {{"enrichment_status", std::string("matched")},
                                                  {"tokens_total", std::int64_t{99}}}});
  }
  // Fails the lookup that would have supplied this tool's conversations.
  fetcher.failing.insert("codex");
  const std::vector<OrderedJson> records = collect(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["agent_session_id"], codex_row);
  // The row loses its figures only when conversations were really obtained; emptying it here would
  // lose the 99 tokens with nothing to stand in for them.
  EXPECT_EQ(records[0]["tokens_total"], 99);
  EXPECT_EQ(records[0]["enrichment_status"], "matched");
}

TEST(UploadRecords, ADesktopConversationAndFoldingLiveFigures) {
  reporting::ReportRow r;
  r.tool = "Codex Desktop";
  r.conversation_id = "abc";
  r.status = "live";
  OrderedJson c = detail::conversation_record(r);
  // The same value as the hash of "abc" above: the record's id comes from the conversation id
  // alone.
  EXPECT_EQ(c["agent_session_id"], -60012850110631570LL);
  EXPECT_EQ(c["source"], "desktop");
  EXPECT_EQ(c["enrichment_status"], "live");
  EXPECT_TRUE(c["command"].is_null());

  records::SessionRow row;
  row.id = 5;
  row.cost_usd = 1.25;
  // Input is the one token figure stored, and the live usage below leaves it out, which shows
  // whether folding keeps what it has no new value for.
  row.tokens[TokenFigure::Input] = 4;
  row.repo = "/stored";
  row.models = "m-stored";
  OrderedJson s = detail::session_record(row);
  // This local hides the keys() function of the same name, hence the loop written out again.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, expected_keys());  // every field, in the upload's order
  figures::NormalizedUsage live;
  live.tokens[TokenFigure::Total] = std::int64_t{70};
  live.tokens[TokenFigure::Output] = std::int64_t{30};
  // An empty text counts as no value: the stored repo must survive it.
  live.repo = "";
  live.models = "m-live";
  live.conversation_id = "conv-1";
  // Folds into the record already built: a figure the live usage has is written over it, one it
  // lacks stays. The total becomes 70 and the output 30, while the input stays 4 and the cost
  // 1.25.
  detail::fold_live(s, live);
  EXPECT_EQ(s["enrichment_status"], "live");
  EXPECT_EQ(s["tokens_total"], 70);
  EXPECT_EQ(s["tokens_input"], 4);
  EXPECT_EQ(s["tokens_output"], 30);
  EXPECT_EQ(s["cost_usd"], 1.25);
  EXPECT_EQ(s["repo"], "/stored");
  EXPECT_EQ(s["models"], "m-live");
  EXPECT_EQ(s["enrichment_external_id"], "conv-1");

  // A row without an id fails the pass.
  row.id.reset();
  EXPECT_THROW(detail::session_record(row), std::runtime_error);
}

OrderedJson one_record() {
  OrderedJson r = OrderedJson::object();
  r["agent_session_id"] = 1;
  return r;
}

TEST(Upload, SendsOneBodyWithTheBearerTokenAndReturnsWritten) {
  FakeAccountService service;
  service.issue("tok-u", "dev");
  TempDir home;
  AccountLink link = test::link_to(service, home);
  // Must equal the issued token, or the service would not accept the upload.
  link.credentials->save("tok-u", "dev");
  EXPECT_TRUE(is_enabled(link));
  // The result is the count from the service's answer, here 2 for two records.
  EXPECT_EQ(upload(link, {one_record(), one_record()}), 2);
  auto sent = service.requests("/v1/sessions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer tok-u");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  EXPECT_EQ(sent[0].body, R"({"sessions":[{"agent_session_id":1},{"agent_session_id":1}]})");
  // Nothing to send: no request.
  EXPECT_EQ(upload(link, {}), 0);
  EXPECT_EQ(service.count("/v1/sessions"), 1u);
}

TEST(Upload, DisabledWithoutAnApiOrAToken) {
  FakeAccountService service;
  TempDir home;
  AccountLink link = test::link_to(service, home);
  // Caught by hand rather than with EXPECT_THROW, so that the message, which tells the two reasons
  // apart, can be checked; ADD_FAILURE covers the case where nothing is thrown.
  try {
    upload(link, {one_record()});
    ADD_FAILURE();
  } catch (const SyncDisabled& e) {
    EXPECT_STREQ(e.what(), "this machine is not paired");
  }
  // With a token now saved, the missing API address is the only reason left.
  link.credentials->save("tok");
  link.settings.api_base_url.clear();
  EXPECT_FALSE(is_enabled(link));
  try {
    upload(link, {one_record()});
    ADD_FAILURE();
  } catch (const SyncDisabled& e) {
    EXPECT_STREQ(e.what(), "TAVROLIN_API_URL is not set");
  }
  // Both refusals come before any network traffic.
  EXPECT_EQ(service.all_requests().size(), 0u);
}

TEST(Upload, A401UnpairsOtherFailuresKeepTheCredentials) {
  FakeAccountService service;
  service.issue("tok", "dev");
  // The first six replies fail the upload: an error status, a dropped connection, an array, a body
  // that is not JSON, a count given as text and a redirect. The last two succeed, the first
  // without a count and the second with one.
  service.script("/v1/sessions", {Reply::json(500, "{}"), Reply::drop(), Reply::json(200, "[]"),
                                  Reply::json(200, "not json"), Reply::json(200, R"({"written": "7"})"),
                                  Reply::json(302, ""), Reply::json(200, R"({"ok": true})"),
                                  Reply::json(200, R"({"written": 3.0})")});
  TempDir home;
  auto store = std::make_shared<test::MemorySecretStore>();
  AccountLink link = test::link_to(service, home, store);
  link.credentials->save("tok", "dev");
  for (int i = 0; i < 6; ++i) {
    EXPECT_THROW(upload(link, {one_record()}), UploadFailed) << i;
    // Checked after each failure, since the next turn needs the token to get as far as a request.
    EXPECT_EQ(link.credentials->load(), "tok");
  }
  EXPECT_EQ(upload(link, {one_record()}), 0);  // no `written`
  // A count written as 3.0 is a JSON number like any other and is returned as 3.
  EXPECT_EQ(upload(link, {one_record()}), 3);
  // The script is used up by now, so the service answers for itself and rejects the revoked token.
  service.revoke();
  try {
    upload(link, {one_record()});
    ADD_FAILURE();
  } catch (const TokenRejected& e) {
    EXPECT_STREQ(e.what(), "device token rejected; unpaired");
  }
  // A rejection clears both places, the store's entry and the file; a token left in either would
  // keep the machine paired.
  EXPECT_EQ(store->entry(std::string(SERVICE_NAME) + "/" + ACCOUNT_NAME), std::nullopt);
  EXPECT_FALSE(util::is_file(util::path_from_utf8(link.credentials->file())));
  EXPECT_FALSE(is_enabled(link));
  // With the token gone, the next upload stops before sending and reports "disabled", not a second
  // rejection.
  EXPECT_THROW(upload(link, {one_record()}), SyncDisabled);
}

TEST(DeviceTokenAccepted, OnlyA401IsARejection) {
  FakeAccountService service;
  service.issue("tok", "dev");
  // The third reply is a 200 with a body that is not JSON. Here the status alone decides, whereas
  // upload() fails on such a body.
  service.script("/v1/sessions", {Reply::json(503, "{}"), Reply::drop(), Reply::json(200, "<html>portal")});
  TempDir home;
  AccountLink link = test::link_to(service, home);
  // The result has three states: true, false, and nothing when the question could not be settled,
  // so an outage is not mistaken for a rejection.
  EXPECT_EQ(device_token_accepted(link), std::nullopt);  // no token
  link.credentials->save("tok", "dev");
  EXPECT_EQ(device_token_accepted(link), std::nullopt);  // 503
  EXPECT_EQ(device_token_accepted(link), std::nullopt);  // dropped
  EXPECT_EQ(device_token_accepted(link), true);          // any 2xx
  EXPECT_EQ(device_token_accepted(link), true);
  // An empty list asks whether the token is accepted without sending any session.
  EXPECT_EQ(service.requests("/v1/sessions").back().body, R"({"sessions":[]})");
  service.revoke();
  EXPECT_EQ(device_token_accepted(link), false);
  EXPECT_TRUE(link.credentials->is_paired());  // never cleared here
}

}  // namespace
}  // namespace tavrolin::account
