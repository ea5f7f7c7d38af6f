#include "tavrolin/util/fs.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <thread>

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

// Two removers of one tree, each finding entries the other took between its
// listing and its removal: both end. A link is removed, never followed.
TEST_F(FsTest, RemoveTreeEndsWhenEntriesVanishUnderIt) {
  ASSERT_TRUE(write_file(dir_ / "outside" / "kept.txt", "x"));
  for (int round = 0; round < 20; ++round) {
    const fs::path root = dir_ / ("tree-" + std::to_string(round));
    for (int d = 0; d < 4; ++d)
      for (int f = 0; f < 40; ++f)
        ASSERT_TRUE(write_file(root / std::to_string(d) / "deeper" / (std::to_string(f) + ".jsonl"), "{}\n"));
    std::error_code ec;
    fs::create_directory_symlink(dir_ / "outside", root / "link", ec);  // not every Windows user may make one
    std::thread other([&] { remove_tree(root); });
    remove_tree(root);
    other.join();
    // Either may find a folder the other still held open (Windows removes it
    // when the last handle closes); what is left then goes at the next try.
    EXPECT_TRUE(remove_tree(root)) << "round " << round;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root, ec))) << "round " << round;
  }
  EXPECT_TRUE(is_file(dir_ / "outside" / "kept.txt"));
  EXPECT_TRUE(remove_tree(dir_ / "missing"));
}

}  // namespace
}  // namespace tavrolin::util
