// The dashboard server for the browser test. With --docs DIR it answers
// /api/sessions?date=D with the file DIR/D.json (a date the folder lacks gets
// no answer, as a failing request does); with --db PATH it serves the real day
// document of that database. Prints the dashboard's line with the chosen port
// and serves until it is ended.
#include <cstdio>
#include <string>

#include "tavrolin/config.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/util/fs.h"

int main(int argc, char** argv) {
  std::string docs, db;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--docs") docs = argv[i + 1];
    else if (flag == "--db") db = argv[i + 1];
  }
  tavrolin::Settings settings;
  settings.DASHBOARD_HOST = "127.0.0.1";
  tavrolin::dashboard::DashboardHooks hooks;
  if (!docs.empty()) {
    hooks.day_document = [docs](const std::string& date) {
      for (char c : date)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) throw std::runtime_error("bad date");
      auto text = tavrolin::util::read_file(tavrolin::util::path_from_utf8(docs + "/" + date + ".json"));
      if (!text) throw std::runtime_error("no document");
      return *text;
    };
  } else if (db.empty()) {
    std::fprintf(stderr, "usage: page_server --docs DIR | --db PATH\n");
    return 2;
  }
  try {
    tavrolin::dashboard::run_dashboard(settings, db, "127.0.0.1", 0, false, hooks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
