#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrolin::platform {
namespace {

// Handles are numbers here; a close is written down instead of made.
std::vector<int>& closed() {
  static std::vector<int> list;
  return list;
}

struct CountedTraits {
  using Value = int;
  static int none() { return -1; }
  static bool valid(int h) { return h >= 0; }
  static void close(int h) { closed().push_back(h); }
};

using Counted = UniqueHandle<CountedTraits>;

TEST(UniqueHandle, EachHandleIsClosedOnceByItsLastOwner) {
  closed().clear();
  {
    Counted a(1);
    Counted b(std::move(a));  // handed on: only b closes it
    EXPECT_FALSE(a.valid());
    Counted c(2);
    c = std::move(b);  // c's own handle closes now, 1 later with c
    EXPECT_EQ(closed(), std::vector<int>{2});
    Counted& same = c;
    c = std::move(same);  // a self-move keeps it
    EXPECT_EQ(c.get(), 1);
    Counted d(3);
    EXPECT_EQ(d.release(), 3);  // given up: never closed here
    Counted e;
    e.reset(4);
    e.reset();
  }
  EXPECT_EQ(closed(), (std::vector<int>{2, 4, 1}));
}

}  // namespace
}  // namespace tavrolin::platform
