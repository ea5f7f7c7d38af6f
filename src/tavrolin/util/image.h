// A tiny RGBA raster: enough to draw the tray icon at run time, so that no
// icon file has to ship beside the program.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrolin::util {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Point {
  double x = 0, y = 0;
};

// Row-major pixels, four bytes each (R, G, B, A), top row first. A new image
// is fully transparent.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  RgbaImage(int w, int h);

  // The pixel at (x, y); transparent black outside the image.
  Rgba at(int x, int y) const;
  // Sets one pixel; ignored outside the image.
  void set(int x, int y, Rgba c);
};

// Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive, whose
// corners are rounded with `radius` pixels. Pixels are replaced, not blended.
void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int radius, Rgba color);

// Fills a simple or self-intersecting polygon (even-odd rule); a pixel is
// inside when its centre is. Vertices are in pixel coordinates, where the
// pixel (x, y) has its centre at (x, y).
void fill_polygon(RgbaImage& img, const std::vector<Point>& vertices, Rgba color);

}  // namespace tavrolin::util
