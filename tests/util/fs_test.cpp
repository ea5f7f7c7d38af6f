/*
 * Round-trips files through write_file and read_file below a temporary folder, then checks that
 * failed reads and listings come back empty. GoogleTest builds a fresh FsTest for each test, so
 * each has its own tmp_.
 */
#include "tavrolin/util/fs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace tavrolin::util {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // Must stay above dir_: members are initialized in declaration order, and dir_ takes its path
  // from tmp_.
  test::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(FsTest, WritesReadsAndListsWithUtf8Names) {
  const fs::path file = dir_ / path_from_utf8("d\xC3\xA9j\xC3\xA0") / "f.txt";
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the string would
  // end after "a".
  ASSERT_TRUE(write_file(file, std::string("a\0b", 3)));
  EXPECT_EQ(read_file(file), std::string("a\0b", 3));
  EXPECT_EQ(path_to_utf8(file.parent_path().filename()), "d\xC3\xA9j\xC3\xA0");
  ASSERT_TRUE(write_file(dir_ / "b.txt", "x"));
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"b.txt", "d\xC3\xA9j\xC3\xA0"}));
  EXPECT_TRUE(is_file(file));
  EXPECT_FALSE(util::is_directory(file));
  EXPECT_TRUE(util::is_directory(dir_));
}

TEST_F(FsTest, MissingOversizedAndFolderReadsGiveNothing) {
  EXPECT_FALSE(read_file(dir_ / "missing").has_value());
  EXPECT_FALSE(read_file(dir_).has_value());
  ASSERT_TRUE(write_file(dir_ / "big", std::string(100, 'x')));
  // The size limit is inclusive: 100 bytes are refused at 99 and read at 100.
  EXPECT_FALSE(read_file(dir_ / "big", 99).has_value());
  EXPECT_EQ(read_file(dir_ / "big", 100)->size(), 100u);
  EXPECT_TRUE(list_dir(dir_ / "missing").empty());
  EXPECT_FALSE(is_file(dir_ / "missing"));
  // A file where a parent folder should be: the write fails, it does not throw.
  EXPECT_FALSE(write_file(dir_ / "big" / "child", "x"));
}

}  // namespace
}  // namespace tavrolin::util
