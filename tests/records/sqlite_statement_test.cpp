// How every connection to the agent's database (the Store, the ledger, the
// price table) reads SQLite's failures: a database that cannot take a write
// now is StoreUnavailableError, so that the write waits and is tried again; a
// refusal of the write itself is a plain StoreError.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "tavrolin/records/sqlite_statement.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records::detail {
namespace {

constexpr const char* kTable = "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)";

struct Connection {
  explicit Connection(const std::string& path)
      : db(open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, [](sqlite3* c) { exec(c, kTable); })) {}
  ~Connection() { sqlite3_close_v2(db); }
  sqlite3* db;
};

TEST(SqliteFailures, WhatCannotBeWrittenNowWaitsAndWhatIsRefusedDoesNot) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> write;
    bool unavailable;
  };
  const Case cases[] = {
      {"another connection holds the write lock",
       [](const std::string& path) {
         Connection holder(path);
         Connection writer(path);
         exec(holder.db, "BEGIN IMMEDIATE");
         sqlite3_busy_timeout(writer.db, 0);  // answered at once instead of after the usual wait
         Transaction tx(writer.db);
       },
       true},
      {"the file is not a database",
       [](const std::string& path) {
         ASSERT_TRUE(util::write_file(util::path_from_utf8(path), std::string(8192, 'x')));
         Connection writer(path);
       },
       true},
      {"a row a constraint refuses",
       [](const std::string& path) {
         Connection writer(path);
         Statement st(writer.db, "INSERT INTO t (name) VALUES (?)");
         st.bind(1, std::optional<std::string>());
         st.step();
       },
       false},
      {"a statement that does not parse", [](const std::string& path) { Statement(Connection(path).db, "SELEC 1"); },
       false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    try {
      c.write(dir.str("t.db"));
      ADD_FAILURE() << c.what << ": nothing failed";
    } catch (const StoreUnavailableError& e) {
      EXPECT_TRUE(c.unavailable) << c.what << ": " << e.what();
    } catch (const StoreError& e) {
      EXPECT_FALSE(c.unavailable) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tavrolin::records::detail
