#include <gtest/gtest.h>
#include <sqlite3.h>

// Older SQLite versions can corrupt a WAL database shared by several connections.
TEST(SqliteVersion, LinkedLibraryIsAtLeast3_51_3) {
  EXPECT_GE(sqlite3_libversion_number(), 3051003);
}
