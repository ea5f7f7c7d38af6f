// The prices per token the agent learned from a usage tool's own answers, one
// row per (tool, model), kept in the agent's database so that a restart
// starts with them (table learned_prices, created with the Store's schema;
// older databases gain it on open).
//
// Threads: one PriceTable is one connection, guarded by its own lock.
// Failures: SQLite failures throw StoreError, StoreUnavailableError where the
// database cannot take them now (store_error.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tavrolin/records/connection.h"
#include "tavrolin/records/store.h"


namespace tavrolin::records {

inline constexpr const char* PRICE_SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS learned_prices (
    tool TEXT NOT NULL,
    model TEXT NOT NULL,
    input REAL NOT NULL,
    output REAL NOT NULL,
    cache_read REAL NOT NULL,
    cache_write_5m REAL NOT NULL,
    cache_write_1h REAL NOT NULL,
    rows INTEGER NOT NULL DEFAULT 0,
    learned_at TEXT,
    PRIMARY KEY (tool, model)
);
)sql";

// US dollars per token of each kind (Gemini's thoughts are billed as output).
struct KindPrices {
  double input = 0;
  double output = 0;
  double cache_read = 0;
  double cache_write_5m = 0;
  double cache_write_1h = 0;
  friend bool operator==(const KindPrices&, const KindPrices&) = default;
};

// One learned row: `tool` is the usage tool's slug ("claude", "codex"),
// `rows` how many of the tool's figures the prices were solved from.
struct LearnedPrice {
  std::string tool;
  std::string model;
  KindPrices prices;
  std::int64_t rows = 0;
  friend bool operator==(const LearnedPrice&, const LearnedPrice&) = default;
};

class PriceTable {
 public:
  // Opens the database at `db_path`, creating the table when missing.
  explicit PriceTable(const std::string& db_path);

  std::vector<LearnedPrice> all();
  // Inserts or replaces the row of (tool, model).
  void save(const LearnedPrice& price);

 private:
  Connection db_;
  std::mutex lock_;
};

}  // namespace tavrolin::records
