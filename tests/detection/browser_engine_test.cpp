// The browser spool inside a real engine: the catalogue's own detector on a
// spool folder, a real SQLite file, an empty process table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "detection/support.h"
#include "support/temp_dir.h"
#include "tavrolin/detection/detectors/browser.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::detection {
namespace {

namespace fs = std::filesystem;

struct CountingHooks : EngineHooks {
  std::vector<std::int64_t> closed;
  void finalize_closed_session(std::int64_t id, const records::Event&) override { closed.push_back(id); }
};

class BrowserEngine : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path spool = dir.path() / "spool";
  records::Store store{dir.str("t.db")};
  std::shared_ptr<CountingHooks> hooks = std::make_shared<CountingHooks>();
  int seq = 0;

  void SetUp() override {
    ASSERT_TRUE(util::write_file(dir.path() / "adapters.json", R"({"adapters":[{"tool":"Claude.ai"}]})"));
  }

  detectors::DetectorList all_detectors() {
    auto ctx = test::fake_context(false, dir.str("home"));
    auto settings = std::make_shared<records::Settings>(*ctx.settings);
    settings->browser_spool_dir = util::path_to_utf8(spool);
    settings->browser_adapters_path = dir.str("adapters.json");
    ctx.settings = settings;
    return detectors::build_all_detectors(ctx);
  }
  std::unique_ptr<DetectionEngine> engine(detectors::DetectorList detectors) {
    return std::make_unique<DetectionEngine>(store, std::move(detectors), hooks, [] { return Snapshot{}; });
  }

  // Reports get names in the order they are written, as the host names them.
  void report(util::Json r) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.json", ++seq);
    r["tool"] = "Claude.ai";
    if (!r.contains("external_id")) r["external_id"] = "tab-1";
    ASSERT_TRUE(util::write_file(spool / name, r.dump()));
  }
  void started(const std::string& ts = "2026-12-20T10:00:00+00:00") {
    report({{"event", "session_started"}, {"timestamp", ts}, {"host", "https://claude.ai/chat/x"}, {"browser", "Firefox"}});
  }
  void update(std::int64_t tokens) { report({{"event", "usage_update"}, {"tokens_total", tokens}, {"messages", 1}}); }
  std::vector<records::Row> rows() { return store.get_sessions_for_date("2026-12-20"); }
};

TEST_F(BrowserEngine, StartedUpdatesAndEndedBecomeOneRowWithTheExtensionsFigures) {
  auto e = engine(all_detectors());
  e->start();
  ASSERT_TRUE(fs::is_directory(spool));
  started();
  update(500);  // drained with its start: the row is open by the time it applies
  EXPECT_EQ(e->tick().size(), 1u);
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].is_null("ended_at"));
  EXPECT_EQ(r[0].get_int("tokens_total"), 500);
  EXPECT_EQ(r[0].get_text("enrichment_status"), "live");
  EXPECT_EQ(r[0].get_text("enrichment_source"), "extension");

  update(700);
  e->tick();
  EXPECT_EQ(rows()[0].get_int("tokens_total"), 700);

  update(900);  // drained with the end: no open row any more, dropped
  report({{"event", "session_ended"}, {"timestamp", "2026-12-20T10:05:30+00:00"}, {"tokens_total", 1200},
          {"cost_usd", nullptr}, {"messages", 3}, {"models", "claude-x"}, {"tier", "pro"}});
  const auto events = e->tick();
  ASSERT_EQ(events.size(), 1u);
  r = rows();
  ASSERT_EQ(r.size(), 1u);
  const records::Row& row = r[0];
  EXPECT_EQ(row.get_text("tool"), "Claude.ai");
  EXPECT_EQ(row.get_text("source"), "browser");
  EXPECT_EQ(row.get_int("pid"), detectors::synthetic_pid("tab-1"));
  EXPECT_EQ(row.get_text("external_id"), "tab-1");
  EXPECT_EQ(row.get_text("repo"), "claude.ai");
  EXPECT_EQ(row.get_text("terminal"), "Firefox");
  EXPECT_EQ(row.get_text("command"), "Claude.ai @ claude.ai");
  EXPECT_EQ(row.get_text("ended_at"), "2026-12-20T10:05:30+00:00");
  EXPECT_EQ(row.get_real("duration_seconds"), 330.0);
  EXPECT_EQ(row.get_int("tokens_total"), 1200);
  EXPECT_TRUE(row.is_null("cost_usd"));
  EXPECT_EQ(row.get_int("messages"), 3);
  EXPECT_EQ(row.get_text("models"), "claude-x");
  EXPECT_EQ(row.get_text("tier"), "pro");
  EXPECT_EQ(row.get_text("enrichment_status"), "browser");
  EXPECT_EQ(row.get_text("enrichment_source"), "extension");
  EXPECT_TRUE(hooks->closed.empty());  // never queued for the usage tools
  EXPECT_TRUE(store.get_sessions_needing_enrichment().empty());
  EXPECT_TRUE(util::list_dir(spool).empty());
}

TEST_F(BrowserEngine, AnUpdateBeforeAnyStartIsDroppedAndAnEndWithoutStartClosesNothing) {
  auto e = engine(all_detectors());
  e->start();
  update(10);
  report({{"event", "session_ended"}, {"external_id", "tab-unknown"}, {"tokens_total", 5}});
  EXPECT_EQ(e->tick().size(), 1u);  // the end is logged
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(store.get_open_sessions().empty());
  started();
  e->tick();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows()[0].is_null("tokens_total"));  // the early update did not wait for it
}

TEST_F(BrowserEngine, AnOpenBrowserRowOutlivesARestartAndClosesAtItsEnd) {
  {
    auto e = engine(all_detectors());
    e->start();
    started();
    e->tick();
    e->stop();
  }
  auto e = engine(all_detectors());
  e->start();  // the reconcile leaves it open
  ASSERT_EQ(store.get_open_sessions().size(), 1u);
  report({{"event", "session_ended"}, {"timestamp", "2026-12-20T11:00:00+00:00"}, {"tokens_total", 7}});
  e->tick();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].get_text("enrichment_status"), "browser");
  EXPECT_EQ(rows()[0].get_int("tokens_total"), 7);
}

TEST_F(BrowserEngine, TheTraysEngineNeverDrainsTheSpool) {
  auto e = engine(detectors::engine_detectors(all_detectors()));
  e->start();
  fs::create_directories(spool);
  started();
  update(5);
  EXPECT_TRUE(e->tick().empty());
  EXPECT_TRUE(e->tick().empty());
  EXPECT_EQ(util::list_dir(spool).size(), 2u);
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace tavrolin::detection
