/*
 * Loads and stores the learned prices through prepared statements. Opening runs the schema text
 * first, so both methods can prepare their SQL without checking that the table exists. A method
 * keeps the lock until its statement has finished stepping, so two threads never interleave on the
 * connection.
 */
#include "tavrolin/records/price_table.h"

#include <sqlite3.h>

#include "tavrolin/records/sqlite_statement.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {

using detail::Statement;

PriceTable::PriceTable(const std::string& db_path)
    : db_(detail::open_connection(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  [](sqlite3* db) { detail::exec(db, PRICE_SCHEMA_SQL); })) {}

std::vector<LearnedPrice> PriceTable::all() {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(),
               "SELECT tool, model, input, output, cache_read, cache_write_5m, cache_write_1h, rows "
               "FROM learned_prices ORDER BY tool, model");
  std::vector<LearnedPrice> out;
  while (st.step()) {
    LearnedPrice p;
    p.tool = st.text(0).value_or("");
    p.model = st.text(1).value_or("");
    // These values are matched by position: the SELECT list, the column indexes and the member
    // order of KindPrices have to change together.
    p.prices = {st.real(2).value_or(0.0), st.real(3).value_or(0.0), st.real(4).value_or(0.0),
                st.real(5).value_or(0.0), st.real(6).value_or(0.0)};
    p.rows = st.integer(7);
    out.push_back(std::move(p));
  }
  return out;
}

// The primary key (tool, model) makes a second save delete the old row and insert a new one, so a
// column missing from this list would lose its stored value.
void PriceTable::save(const LearnedPrice& p) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_.get(),
               "INSERT OR REPLACE INTO learned_prices (tool, model, input, output, cache_read, cache_write_5m, "
               "cache_write_1h, rows, learned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, p.tool).bind(2, p.model);
  st.bind(3, p.prices.input).bind(4, p.prices.output).bind(5, p.prices.cache_read);
  st.bind(6, p.prices.cache_write_5m).bind(7, p.prices.cache_write_1h);
  st.bind(8, p.rows).bind(9, util::format_utc_iso(util::now_micros()));
  st.step();
}

}  // namespace tavrolin::records
