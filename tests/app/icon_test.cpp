#include <gtest/gtest.h>

#include "tavrolin/tray/icon.h"
#include "tavrolin/util/image.h"

namespace tavrolin::tray {
namespace {

using util::Rgba;
using util::RgbaImage;

constexpr Rgba CLEAR{0, 0, 0, 0};

TEST(TrayIcon, VioletSquareWhiteBoltTransparentCorners) {
  const RgbaImage img = make_icon_image();
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  ASSERT_EQ(img.pixels.size(), 64u * 64u * 4u);
  struct Case {
    int x, y;
    Rgba want;
  };
  const Case cases[] = {
      // Inside the square, away from the bolt.
      {10, 32, ICON_VIOLET}, {50, 50, ICON_VIOLET}, {48, 12, ICON_VIOLET}, {12, 52, ICON_VIOLET},
      {45, 45, ICON_VIOLET}, {32, 7, ICON_VIOLET},
      // Inside the bolt: its upper arm, its middle and its lower arm.
      {33, 18, ICON_WHITE}, {30, 32, ICON_WHITE}, {36, 30, ICON_WHITE}, {30, 45, ICON_WHITE},
      // The transparent margin and the cut corners of the rounded square.
      {0, 0, CLEAR}, {63, 63, CLEAR}, {0, 63, CLEAR}, {63, 0, CLEAR}, {2, 32, CLEAR}, {62, 32, CLEAR},
      {5, 5, CLEAR}, {59, 59, CLEAR}, {5, 59, CLEAR}, {59, 5, CLEAR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(img.at(c.x, c.y), c.want) << "at (" << c.x << ", " << c.y << ")";
  }
}

TEST(Raster, ShapesAreClippedAndFilledByPixelCentres) {
  RgbaImage img(8, 8);
  const Rgba red{255, 0, 0, 255};
  // Radius 0: a plain rectangle, both corners inclusive.
  fill_rounded_rect(img, 1, 1, 3, 2, 0, red);
  EXPECT_EQ(img.at(1, 1), red);
  EXPECT_EQ(img.at(3, 2), red);
  EXPECT_EQ(img.at(4, 2), CLEAR);
  EXPECT_EQ(img.at(3, 3), CLEAR);
  // Shapes reaching past the edges draw their visible part and nothing else.
  RgbaImage clipped(4, 4);
  fill_rounded_rect(clipped, -10, -10, 100, 100, 500, red);
  fill_polygon(clipped, {{-5, -5}, {20, -5}, {-5, 20}}, red);
  EXPECT_EQ(clipped.at(0, 0), red);
  EXPECT_EQ(clipped.at(-1, 0), CLEAR);  // outside reads as transparent
  // A degenerate polygon draws nothing.
  RgbaImage empty(4, 4);
  fill_polygon(empty, {{0, 0}, {3, 3}}, red);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(empty.at(x, y), CLEAR);
}

}  // namespace
}  // namespace tavrolin::tray
