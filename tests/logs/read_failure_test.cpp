// A file that fails while being read: the failure reaches the caller, and the
// cache keeps nothing of the failed read.
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/logs/log_cache_impl.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::LogHome;
using test::write_file;

// A log file in memory whose reads fail from `fail_at` on.
class FlakyFile : public platform::LogFile {
 public:
  std::string data;
  std::uint64_t fail_at = UINT64_MAX;
  platform::FileStamp st{1, 2, 0, 1000};
  std::optional<platform::FileStamp> stamp() override {
    st.size = data.size();
    return st;
  }
  std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t n) override {
    if (offset + n > fail_at) return std::nullopt;
    if (offset >= data.size()) return 0;
    std::size_t k = std::min<std::size_t>(n, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, k);
    return k;
  }
};

// Counts complete and unfinished lines.
class LineCount : public detail::Extract {
 public:
  std::size_t lines = 0, tail = 0;
  std::size_t memory() const override { return 0; }

 protected:
  void commit_line(std::string_view) override { ++lines; }
  void tail_line(std::string_view) override { ++tail; }
  void clear_tail() override { tail = 0; }
};

void refresh(detail::CacheEntry& e, FlakyFile& f) {
  detail::refresh(e, f, *f.stamp(), [] { return std::unique_ptr<detail::Extract>(new LineCount()); }, nullptr,
                  nullptr, nullptr, nullptr);
}
const LineCount& lines_of(const detail::CacheEntry& e) { return static_cast<const LineCount&>(*e.extract); }

TEST(ReadFailure, ThrowsAndLeavesNothingBehind) {
  FlakyFile f;
  f.data = "{\"a\":1}\n{\"b\":2}\n";
  detail::CacheEntry e;
  refresh(e, f);
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(lines_of(e).lines, 2u);

  // The file grows, and the read of the new part fails.
  f.data += std::string(3u << 20, 'x') + "\n";
  f.st.mtime_ns += 1;
  f.fail_at = 2u << 20;
  EXPECT_THROW(refresh(e, f), LogReadError);
  EXPECT_FALSE(e.valid);
  EXPECT_FALSE(e.extract);

  // Once the file reads again, it is read from its start.
  f.fail_at = UINT64_MAX;
  refresh(e, f);
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(lines_of(e).lines, 3u);
  EXPECT_EQ(e.committed, f.data.size());
}

TEST(ReadFailure, AppendsAndUnfinishedLinesThroughTheEntry) {
  FlakyFile f;
  f.data = "{\"a\":1}\n{\"b\"";
  f.st.mtime_ns = 1000;  // long ago: trusted by its metadata
  detail::CacheEntry e;
  refresh(e, f);
  EXPECT_EQ(lines_of(e).lines, 1u);
  EXPECT_EQ(lines_of(e).tail, 1u);
  EXPECT_EQ(e.committed, 8u);
  f.data += ":2}\n";
  f.st.mtime_ns = 2000;
  refresh(e, f);
  EXPECT_EQ(lines_of(e).lines, 2u);
  EXPECT_EQ(lines_of(e).tail, 0u);
  // The start of the file changed while it grew: read again from the start.
  f.data = "{\"A\":1}\n{\"b\":2}\n{\"c\":3}\n";
  f.st.mtime_ns = 3000;
  refresh(e, f);
  EXPECT_EQ(lines_of(e).lines, 3u);
}

TEST(IterJsonLines, ObjectsOnlyAndEarlyStop) {
  LogHome home;
  auto p = home.dir.path() / "events.jsonl";
  write_file(p, "\xEF\xBB\xBF{\"n\":1}\r\n[1]\n\"s\"\nnot json\n\n  {\"n\":2}  \n{\"n\":3}\n{\"n\":");
  std::vector<int> seen;
  EXPECT_TRUE(for_each_json_line(p, [&](const util::Json& o) {
    seen.push_back(o.value("n", 0));
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  seen.clear();
  EXPECT_TRUE(for_each_json_line(p, [&](const util::Json& o) {
    seen.push_back(o.value("n", 0));
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(for_each_json_line(home.dir.path() / "missing.jsonl", [](const util::Json&) { return true; }));
}

}  // namespace
}  // namespace tavrolin::logs
