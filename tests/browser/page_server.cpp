// The dashboard server for the browser test, in one of two modes:
//   --docs DIR            /api/sessions?date=D answers the file DIR/D.json (a date the
//                         folder lacks gets no answer, as a failing request does;
//                         with a file DIR/D.delay the answer waits that many
//                         milliseconds, and DIR/D.served is written once it is built)
//                         /api/range answers DIR/range.json (the bounds asked for are
//                         appended to DIR/range.asked), /api/running DIR/running.json
//   --limits F            /api/limits answers the file F (either mode)
//   --db PATH [--seed F]  the real day document of the database PATH, first filled
//                         with the session rows of the JSON file F; settings come
//                         from this process's TAVROLIN_ variables and home folder
// Prints the dashboard's line with the chosen port and serves until it is ended.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tavrolin/dashboard/server.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace {

using tavrolin::util::Json;

// Each element: {"tool", "source", "started_at", "metadata": {...}, "ended_at"?,
// "enrichment": {column: value, ...}?, "model_split": [{"model", "tokens_total",
// "cost_usd"}, ...]? (written with the enrichment)}.
void seed(const std::string& db_path, const std::string& file) {
  auto text = tavrolin::util::read_file(tavrolin::util::path_from_utf8(file));
  auto rows = text ? tavrolin::util::parse_json(*text) : std::nullopt;
  if (!rows || !rows->is_array()) throw std::runtime_error("seed file is not a JSON array");
  tavrolin::records::Store store(db_path);
  for (const Json& r : *rows) {
    tavrolin::records::Event ev{.tool = r.at("tool").get<std::string>(),
                       .event = tavrolin::records::EventType::SESSION_STARTED,
                       .source = r.value("source", std::string("cli")),
                       .metadata = r.at("metadata"),
                       .timestamp = r.at("started_at").get<std::string>()};
    store.insert_event(ev);
    std::int64_t id = store.open_session(ev);
    if (r.contains("ended_at")) store.close_session(id, r.at("ended_at").get<std::string>());
    if (r.contains("enrichment")) {
      tavrolin::records::ColumnValues cols;
      for (const auto& [k, v] : r.at("enrichment").items()) cols.emplace_back(k, tavrolin::records::value_from_json(v));
      tavrolin::records::ModelSplit split;
      if (r.contains("model_split"))
        for (const Json& p : r.at("model_split")) {
          tavrolin::records::ModelPart part;
          part.model = p.at("model").get<std::string>();
          part.tokens.total() = p.at("tokens_total").get<std::int64_t>();
          part.cost_usd = p.at("cost_usd").get<double>();
          split.push_back(std::move(part));
        }
      store.update_enrichment(id, cols, split.empty() ? nullptr : &split);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string docs, db, seed_file, limits_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--docs") docs = argv[i + 1];
    else if (flag == "--db") db = argv[i + 1];
    else if (flag == "--seed") seed_file = argv[i + 1];
    else if (flag == "--limits") limits_file = argv[i + 1];
  }
  try {
    tavrolin::records::Settings settings;
    tavrolin::dashboard::DashboardHooks hooks;
    if (!docs.empty()) {
      hooks.day_document = [docs](const std::string& date) {
        for (char c : date)
          if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) throw std::runtime_error("bad date");
        const std::string base = docs + "/" + date;
        if (auto delay = tavrolin::util::read_file(tavrolin::util::path_from_utf8(base + ".delay")))
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(*delay)));
        auto text = tavrolin::util::read_file(tavrolin::util::path_from_utf8(base + ".json"));
        if (!text) throw std::runtime_error("no document");
        std::ofstream(tavrolin::util::path_from_utf8(base + ".served")).put('\n');
        return *text;
      };
      auto file = [docs](const std::string& name) {
        auto text = tavrolin::util::read_file(tavrolin::util::path_from_utf8(docs + "/" + name));
        if (!text) throw std::runtime_error("no document");
        return *text;
      };
      tavrolin::dashboard::RangeRoutes ranges;
      ranges.range_document = [docs, file](const tavrolin::reporting::DayRange& r) {
        std::ofstream(tavrolin::util::path_from_utf8(docs + "/range.asked"), std::ios::app)
            << r.since_text() << " " << r.until_text() << "\n";
        return file("range.json");
      };
      ranges.running = [file](const std::string&) { return file("running.json"); };
      hooks.ranges = ranges;
    } else if (!db.empty()) {
      settings = tavrolin::records::load_settings(tavrolin::records::process_settings_context());
      if (!seed_file.empty()) seed(db, seed_file);
    } else {
      std::fprintf(stderr, "usage: page_server --docs DIR | --db PATH [--seed FILE]\n");
      return 2;
    }
    settings.dashboard_host = "127.0.0.1";
    if (!limits_file.empty()) {
      hooks.limits_document = [limits_file] {
        auto text = tavrolin::util::read_file(tavrolin::util::path_from_utf8(limits_file));
        if (!text) throw std::runtime_error("no limits document");
        return *text;
      };
    }
    settings.db_path = db;
    settings.dashboard_port = 0;
    tavrolin::dashboard::run_dashboard(settings, tavrolin::dashboard::Browser::Leave, hooks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
