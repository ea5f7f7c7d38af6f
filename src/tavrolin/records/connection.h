// An owned connection to the agent's database: closed with its owner, never
// copied. Opened by the records' classes (sqlite_statement.h).
#pragma once

#include <memory>

struct sqlite3;

namespace tavrolin::records {

struct CloseConnection {
  void operator()(sqlite3* db) const;
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

}  // namespace tavrolin::records
