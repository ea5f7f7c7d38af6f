#include "tavrolin/detection/detectors/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "support/temp_dir.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "tavrolin/util/time.h"

namespace tavrolin::detection::detectors {
namespace {

namespace fs = std::filesystem;

const std::string REGISTRY =
    R"({"version":3,"adapters":[{"tool":"Claude.ai","hosts":["claude.ai"]},{"tool":"ChatGPT"},{"tool":""},)"
    R"({"tool":7},"Gemini",{"name":"Perplexity"}]})";

class BrowserSpool : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path spool = dir.path() / "spool" / "inner";  // created by start()
  std::string adapters = dir.str("adapters.json");

  void SetUp() override { ASSERT_TRUE(util::write_file(adapters, REGISTRY)); }

  std::unique_ptr<BrowserDetector> started(SpoolAccess files = SpoolAccess::platform_files()) {
    auto d = std::make_unique<BrowserDetector>(util::path_to_utf8(spool), adapters, std::move(files));
    d->start();
    return d;
  }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(util::write_file(spool / name, text)); }
  void put(const std::string& name, const util::Json& report) { put(name, report.dump()); }
  bool present(const std::string& name) { return fs::exists(fs::symlink_status(spool / name)); }
  std::vector<std::string> left() { return util::list_dir(spool); }

  static util::Json started_report(const std::string& id, const std::string& tool = "Claude.ai") {
    return {{"event", "session_started"}, {"tool", tool}, {"external_id", id},
            {"timestamp", "2026-12-20T10:00:00.250+00:00"}, {"host", "claude.ai"}, {"browser", "Firefox"}};
  }
};

TEST_F(BrowserSpool, SyntheticPidIsTheDigestsFirst31BitsOnEveryRun) {
  EXPECT_EQ(synthetic_pid("tab-1"), 1217509195);  // 4891b74b
  EXPECT_EQ(synthetic_pid("tab-2"), 2144025169);  // 7fcb3a51
  EXPECT_EQ(synthetic_pid(""), 1513726958);       // da39a3ee: the top bit is dropped
  EXPECT_EQ(synthetic_pid("\xC3\xA9t\xC3\xA9-7"), 1361236187);
  EXPECT_EQ(synthetic_pid("tab-1"), synthetic_pid(std::string("tab-") + "1"));
}

TEST_F(BrowserSpool, RegistryGivesOnlyNonEmptyToolTextsOfObjects) {
  using Set = std::set<std::string, std::less<>>;
  const struct {
    const char* what;
    std::optional<std::string> content;  // nothing: no file
    Set want;
  } cases[] = {
      {"the shared registry", REGISTRY, {"Claude.ai", "ChatGPT"}},
      {"missing", std::nullopt, {}},
      {"empty", "", {}},
      {"not JSON", "adapters: Claude.ai", {}},
      {"a list", R"([{"tool":"Claude.ai"}])", {}},
      {"no adapters", R"({"tools":["Claude.ai"]})", {}},
      {"adapters not a list", R"({"adapters":{"tool":"Claude.ai"}})", {}},
      {"over-long and multi-line names", R"({"adapters":[{"tool":")" + std::string(65, 'x') + R"("},{"tool":"a\nb"},{"tool":"Mistral"}]})", {"Mistral"}},
      {"larger than the cap", R"({"adapters":[{"tool":"Claude.ai"}],"pad":")" + std::string(MAX_REGISTRY_BYTES, ' ') + "\"}", {}},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "registry.json";
    std::error_code ec;
    fs::remove(path, ec);
    if (c.content) {
      ASSERT_TRUE(util::write_file(path, *c.content));
    }
    EXPECT_EQ(load_known_tools(util::path_to_utf8(path)), c.want) << c.what;
  }
}

TEST_F(BrowserSpool, StartCreatesTheFolderAndHealthNeedsAKnownTool) {
  BrowserDetector idle(util::path_to_utf8(spool), adapters);
  EXPECT_FALSE(idle.health());
  EXPECT_TRUE(idle.known_tools().empty());
  auto d = started();
  EXPECT_TRUE(fs::is_directory(spool));
  EXPECT_TRUE(d->health());
  d->stop();
  EXPECT_FALSE(d->health());

  // With an empty or missing registry every report is dropped, and health is false.
  for (const char* registry : {"{}", ""}) {
    if (*registry) {
      ASSERT_TRUE(util::write_file(adapters, registry));
    } else {
      fs::remove(adapters);
    }
    auto none = started();
    EXPECT_FALSE(none->health()) << registry;
    put("1.json", started_report("tab-1"));
    put("2.json", util::Json{{"event", "usage_update"}, {"tool", "Claude.ai"}, {"external_id", "tab-1"}, {"tokens_total", 3}});
    EXPECT_TRUE(none->emit({}).empty());
    EXPECT_TRUE(none->drain_usage_updates().empty());
    EXPECT_TRUE(left().empty());
  }
}

TEST_F(BrowserSpool, DrainsJsonFilesInTextOrderAndDeletesThem) {
  auto d = started();
  put("2.json", started_report("tab-2"));
  put("10.json", started_report("tab-10"));
  put("notes.txt", started_report("tab-txt"));
  put("3.json.tmp", started_report("tab-tmp"));  // a writer's file before its rename
  fs::create_directories(spool / "4.json");
  const auto events = d->emit({});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].metadata["external_id"], "tab-10");  // "10.json" < "2.json"
  EXPECT_EQ(events[1].metadata["external_id"], "tab-2");
  EXPECT_EQ(left(), (std::vector<std::string>{"3.json.tmp", "4.json", "notes.txt"}));
  EXPECT_TRUE(d->emit({}).empty());
}

TEST_F(BrowserSpool, BadFilesAreDeletedWithoutResultAndTheNextIsDrained) {
  const std::string too_big = R"({"event":"session_started","tool":"Claude.ai","external_id":"big","pad":")" +
                              std::string(MAX_SPOOL_FILE_BYTES, 'x') + "\"}";
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"half-written", R"({"event":"session_started","tool":"Cla)"},
      {"not JSON", "session_started Claude.ai tab-1"},
      {"a JSON list", R"([{"event":"session_started","tool":"Claude.ai","external_id":"x"}])"},
      {"a JSON text", R"("session_started")"},
      {"nested too deep", deep},
      {"invalid UTF-8", "{\"event\":\"session_started\",\"tool\":\"Claude.ai\",\"external_id\":\"\xFF\"}"},
      {"larger than the cap", too_big},
      {"event not a text", R"({"event":1,"tool":"Claude.ai","external_id":"x"})"},
      {"unknown event", R"({"event":"session_paused","tool":"Claude.ai","external_id":"x"})"},
      {"unknown tool", R"({"event":"session_started","tool":"Bard","external_id":"x"})"},
      {"the detector's own name", R"({"event":"session_started","tool":"Browser AI","external_id":"x"})"},
      {"no external id", R"({"event":"session_started","tool":"Claude.ai"})"},
      {"empty external id", R"({"event":"session_ended","tool":"Claude.ai","external_id":""})"},
      {"external id not a text", R"({"event":"session_ended","tool":"Claude.ai","external_id":42})"},
      {"over-long external id", R"({"event":"session_started","tool":"Claude.ai","external_id":")" +
                                    std::string(MAX_EXTERNAL_ID_BYTES + 1, 'x') + "\"}"},
      {"usage update of an unknown tool", R"({"event":"usage_update","tool":"Bard","external_id":"x","tokens_total":1})"},
      {"usage update without id", R"({"event":"usage_update","tool":"Claude.ai","tokens_total":1})"},
  };
  auto d = started();
  for (const auto& c : cases) {
    put("a.json", c.content);
    put("b.json", started_report("after"));
    const auto events = d->emit({});
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].metadata["external_id"], "after") << c.what;
    EXPECT_TRUE(left().empty()) << c.what;
    EXPECT_TRUE(d->drain_usage_updates().empty()) << c.what;
  }
}

TEST_F(BrowserSpool, StartedReportBecomesABrowserStartWithBoundedMetadataOnly) {
  auto d = started();
  util::Json report = started_report("tab-1");
  report["tier"] = "pro";
  report["prompt"] = "SECRET prompt text";
  report["title"] = "SECRET page title";
  report["url"] = "https://claude.ai/chat/SECRET?q=SECRET";
  put("1.json", report);
  const auto events = d->emit({});
  ASSERT_EQ(events.size(), 1u);
  const records::Event& e = events[0];
  EXPECT_EQ(e.tool, "Claude.ai");
  EXPECT_EQ(e.event, records::EventType::SESSION_STARTED);
  EXPECT_EQ(e.source, "browser");
  EXPECT_EQ(e.timestamp, "2026-12-20T10:00:00.250000+00:00");
  EXPECT_EQ(e.metadata, (util::Json{{"pid", synthetic_pid("tab-1")}, {"external_id", "tab-1"}, {"repo", "claude.ai"},
                                    {"terminal", "Firefox"}, {"command", "Claude.ai @ claude.ai"}, {"tier", "pro"}}));
  EXPECT_EQ(e.to_json().find("SECRET"), std::string::npos);

  // Over-long or multi-line labels count as absent.
  report = started_report("tab-2");
  report["browser"] = "Firefox\nSECRET";
  report["tier"] = std::string(MAX_TIER_BYTES + 1, 't');
  put("2.json", report);
  const auto second = d->emit({});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].metadata["terminal"].is_null());
  EXPECT_TRUE(second[0].metadata["tier"].is_null());
}

TEST_F(BrowserSpool, HostIsCutToABareHostNameAndTheCommandFollowsIt) {
  const struct {
    util::Json host;  // null: no host field
    std::optional<std::string> repo;
  } cases[] = {
      {"claude.ai", "claude.ai"},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"https://claude.ai/chat/abc?q=what+I+typed#top", "claude.ai"},
      {"claude.ai/chat/abc", "claude.ai"},
      {"chat.example.com:8443", "chat.example.com"},
      {"https://user:password@chat.example.com:8443/x", "chat.example.com"},
      {"claude.ai.", "claude.ai"},
      {"http://[::1]:8080/", std::nullopt},
      {"what I typed", std::nullopt},
      {"a..b", std::nullopt},
      {"exa_mple.com", std::nullopt},
      {"caf\xC3\xA9.example", std::nullopt},
      {std::string(64, 'a') + ".com", std::nullopt},  // a label longer than 63
      {std::string(MAX_HOST_BYTES + 2, 'a'), std::nullopt},
      {17, std::nullopt},
  };
  auto d = started();
  int n = 0;
  for (const auto& c : cases) {
    util::Json report = started_report("tab");
    report.erase("host");
    if (!c.host.is_null()) report["host"] = c.host;
    put(std::to_string(n++) + ".json", report);
    const auto events = d->emit({});
    ASSERT_EQ(events.size(), 1u) << c.host;
    const auto& meta = events[0].metadata;
    if (c.repo) {
      EXPECT_EQ(meta["repo"], *c.repo) << c.host;
      EXPECT_EQ(meta["command"], "Claude.ai @ " + *c.repo) << c.host;
    } else {
      EXPECT_TRUE(meta["repo"].is_null()) << c.host;
      EXPECT_EQ(meta["command"], "Claude.ai") << c.host;
    }
  }
}

TEST_F(BrowserSpool, EndedReportCarriesItsTypedUsageAndTimestampRules) {
  auto d = started();
  put("1.json", util::Json{{"event", "session_ended"}, {"tool", "ChatGPT"}, {"external_id", "tab-9"},
                           {"timestamp", "2026-12-20T12:30:00+02:00"}, {"cost_usd", nullptr},
                           {"tokens_total", 1200}, {"tokens_input", "800"}, {"tokens_output", -5},
                           {"messages", 4}, {"api_equivalent_usd", 0.75}, {"models", "gpt-x,gpt-y"},
                           {"tokens_cache_read", 1.5}, {"tier", "plus"}, {"response", "SECRET"}});
  const auto before = util::now_micros();
  put("2.json", util::Json{{"event", "session_ended"}, {"tool", "ChatGPT"}, {"external_id", "tab-8"}});
  put("3.json", util::Json{{"event", "session_ended"}, {"tool", "ChatGPT"}, {"external_id", "tab-7"},
                           {"timestamp", "yesterday"}, {"tier", nullptr}});
  const auto events = d->emit({});
  const auto after = util::now_micros();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, records::EventType::SESSION_ENDED);
  EXPECT_EQ(events[0].timestamp, "2026-12-20T10:30:00+00:00");
  EXPECT_EQ(events[0].metadata,
            (util::Json{{"pid", synthetic_pid("tab-9")}, {"external_id", "tab-9"}, {"cost_usd", nullptr},
                        {"tokens_total", 1200}, {"messages", 4}, {"api_equivalent_usd", 0.75},
                        {"models", "gpt-x,gpt-y"}, {"tier", "plus"}}));
  // Without a timestamp, or with one that is not a date-time: the drain time.
  for (int i : {1, 2}) {
    const auto t = util::parse_iso(events[i].timestamp);
    ASSERT_TRUE(t) << events[i].timestamp;
    EXPECT_GE(*t, before - 1000000);
    EXPECT_LE(*t, after);
  }
  EXPECT_EQ(events[1].metadata, (util::Json{{"pid", synthetic_pid("tab-8")}, {"external_id", "tab-8"}}));
  EXPECT_TRUE(events[2].metadata.contains("tier") && events[2].metadata["tier"].is_null());
}

TEST_F(BrowserSpool, UsageUpdatesWaitForTheDrainInArrivalOrder) {
  auto d = started();
  put("1.json", util::Json{{"event", "usage_update"}, {"tool", "Claude.ai"}, {"external_id", "tab-1"},
                           {"tokens_total", 100}, {"cost_usd", nullptr}, {"tier", "pro"}, {"prompt", "SECRET"}});
  put("2.json", util::Json{{"event", "usage_update"}, {"tool", "ChatGPT"}, {"external_id", "tab-2"},
                           {"messages", 2}, {"models", 5}});
  EXPECT_TRUE(d->emit({}).empty());
  EXPECT_TRUE(left().empty());
  const auto updates = d->drain_usage_updates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], (util::Json{{"tool", "Claude.ai"}, {"external_id", "tab-1"}, {"enrichment_status", "live"},
                                    {"enrichment_source", "extension"}, {"tokens_total", 100}, {"tier", "pro"}}));
  EXPECT_EQ(updates[1], (util::Json{{"tool", "ChatGPT"}, {"external_id", "tab-2"}, {"enrichment_status", "live"},
                                    {"enrichment_source", "extension"}, {"messages", 2}}));
  EXPECT_TRUE(d->drain_usage_updates().empty());
}

TEST_F(BrowserSpool, UsageFromMetadataKeepsTypedNonNullFiguresOnly) {
  EXPECT_EQ(usage_from_metadata(util::Json{{"pid", 5}, {"external_id", "x"}, {"cost_usd", nullptr},
                                           {"tokens_total", 1200}, {"tier", nullptr}, {"models", ""}}),
            (util::Json{{"enrichment_status", "browser"}, {"enrichment_source", "extension"}, {"tokens_total", 1200}}));
  EXPECT_EQ(usage_from_metadata(util::Json::array()),
            (util::Json{{"enrichment_status", "browser"}, {"enrichment_source", "extension"}}));
}

TEST_F(BrowserSpool, ALargeSpoolIsDrainedABoundedShareAtATime) {
  auto d = started();
  const std::size_t total = 2 * MAX_SPOOL_FILES_PER_TICK + 50;
  char name[32];
  for (std::size_t i = 0; i < total; ++i) {
    std::snprintf(name, sizeof name, "%05zu.json", total - 1 - i);  // written newest name first
    put(name, started_report(name));
  }
  std::vector<std::string> order;
  for (std::size_t want : {MAX_SPOOL_FILES_PER_TICK, MAX_SPOOL_FILES_PER_TICK, std::size_t(50), std::size_t(0)}) {
    const auto events = d->emit({});
    ASSERT_EQ(events.size(), want);
    for (const auto& e : events) order.push_back(e.metadata["external_id"]);
  }
  ASSERT_EQ(order.size(), total);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(left().empty());
}

// The platform's file operations, with deletion refused for chosen names.
struct StubbornSpool {
  std::set<std::string> keep;
  std::vector<std::string> reads;
  SpoolAccess access() {
    SpoolAccess a = SpoolAccess::platform_files();
    auto read = a.read;
    a.read = [this, read](const std::string& dir, const std::string& name, std::size_t max) {
      reads.push_back(name);
      return read(dir, name, max);
    };
    auto remove = a.remove;
    a.remove = [this, remove](const std::string& dir, const std::string& name) {
      return keep.count(name) ? platform::SpoolRemove::Failed : remove(dir, name);
    };
    return a;
  }
};

TEST_F(BrowserSpool, AFileThatCannotBeDeletedIsReadOnceWhileItStays) {
  StubbornSpool stub{{"b.json"}};
  auto d = started(stub.access());
  put("a.json", started_report("tab-a"));
  put("b.json", started_report("tab-b"));
  put("c.json", started_report("tab-c"));
  EXPECT_EQ(d->emit({}).size(), 3u);  // its report still counts once
  EXPECT_EQ(left(), (std::vector<std::string>{"b.json"}));
  EXPECT_EQ(d->passed_over(), (std::set<std::string>{"b.json"}));
  put("d.json", started_report("tab-d"));
  const auto second = d->emit({});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].metadata["external_id"], "tab-d");
  EXPECT_EQ(stub.reads, (std::vector<std::string>{"a.json", "b.json", "c.json", "d.json"}));
  // Gone from the folder, the name is forgotten: a new file of that name is read.
  fs::remove(spool / "b.json");
  EXPECT_TRUE(d->emit({}).empty());
  EXPECT_TRUE(d->passed_over().empty());
  stub.keep.clear();
  put("b.json", started_report("tab-b2"));
  const auto third = d->emit({});
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].metadata["external_id"], "tab-b2");
}

TEST_F(BrowserSpool, LinksAreNeverFollowedNorDeleted) {
  auto d = started();
  const auto outside = dir.path() / "outside.json";
  const std::string secret = started_report("outside").dump();
  ASSERT_TRUE(util::write_file(outside, secret));
  fs::create_directories(dir.path() / "elsewhere");
  std::error_code ec;
  fs::create_symlink(outside, spool / "link.json", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(dir.path() / "elsewhere", spool / "dir.json", ec);
  put("real.json", started_report("inside"));
  const auto events = d->emit({});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].metadata["external_id"], "inside");
  EXPECT_TRUE(present("link.json"));
  EXPECT_EQ(util::read_file(outside), secret);
  EXPECT_TRUE(fs::is_directory(dir.path() / "elsewhere"));

  // Opening goes around links too: a name that is a link when it is read is refused.
  EXPECT_EQ(platform::read_plain_file(util::path_to_utf8(spool), "link.json", 1024).status, platform::SpoolRead::Refused);
}

TEST_F(BrowserSpool, NamesThatLeaveTheFolderAreRefused) {
  auto d = started();
  const auto outside = dir.path() / "outside.json";
  ASSERT_TRUE(util::write_file(outside, started_report("outside").dump()));
  const std::string folder = util::path_to_utf8(spool);
  std::vector<std::string> names = {"..", ".", "../outside.json", ""};
  if (platform::is_windows()) names.insert(names.end(), {"..\\outside.json", "C:outside.json", "a.json:stream"});
  for (const auto& name : names) {
    EXPECT_EQ(platform::read_plain_file(folder, name, 1024).status, platform::SpoolRead::Refused) << name;
    EXPECT_EQ(platform::remove_plain_file(folder, name), platform::SpoolRemove::Failed) << name;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(platform::read_plain_file(folder, "absent.json", 1024).status, platform::SpoolRead::Missing);
  EXPECT_EQ(platform::remove_plain_file(folder, "absent.json"), platform::SpoolRemove::Missing);
}

TEST_F(BrowserSpool, PlainFileReadsUpToTheCapAndListsOnlyRegularFiles) {
  auto d = started();
  const std::string folder = util::path_to_utf8(spool);
  put("at-cap.json", std::string(100, 'x'));
  put("over.json", std::string(101, 'x'));
  put("empty.json", std::string());
  fs::create_directories(spool / "sub.json");
  const auto at = platform::read_plain_file(folder, "at-cap.json", 100);
  EXPECT_EQ(at.status, platform::SpoolRead::Ok);
  EXPECT_EQ(at.bytes, std::string(100, 'x'));
  EXPECT_EQ(platform::read_plain_file(folder, "over.json", 100).status, platform::SpoolRead::TooLarge);
  EXPECT_EQ(platform::read_plain_file(folder, "empty.json", 100).status, platform::SpoolRead::Ok);
  EXPECT_NE(platform::read_plain_file(folder, "sub.json", 100).status, platform::SpoolRead::Ok);
  auto names = platform::list_plain_files(folder);
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"at-cap.json", "empty.json", "over.json"}));
  EXPECT_FALSE(platform::list_plain_files(dir.str("never-made")));
}

TEST_F(BrowserSpool, NoFolderGivesNoEvents) {
  BrowserDetector d(dir.str("never-made"), adapters);
  EXPECT_TRUE(d.emit({}).empty());
  EXPECT_FALSE(fs::exists(dir.path() / "never-made"));
}

}  // namespace
}  // namespace tavrolin::detection::detectors
