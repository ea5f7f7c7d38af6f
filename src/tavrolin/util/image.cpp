/*
 * Draws filled shapes into an in-memory RGBA raster. Both fill functions clip their loops to the
 * image and write through RgbaImage::set, which checks bounds again. They rely on pixels holding
 * exactly width * height * 4 bytes, which the constructor establishes; code that changes width or
 * height must resize pixels too.
 */
#include "tavrolin/util/image.h"

#include <algorithm>
#include <cmath>

namespace tavrolin::util {

// Negative sizes become 0. The buffer size uses the clamped members, which works because width and
// height are declared before pixels and so are initialised first.
RgbaImage::RgbaImage(int w, int h)
    : width(std::max(w, 0)), height(std::max(h, 0)),
      pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0) {}

Rgba RgbaImage::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  // Casting y first makes the whole product size_t, so large images do not overflow int.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void RgbaImage::set(int x, int y, Rgba c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  pixels[i] = c.r;
  pixels[i + 1] = c.g;
  pixels[i + 2] = c.b;
  pixels[i + 3] = c.a;
}

void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int radius, Rgba color) {
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // The radius can be at most half the shorter side.
  const int r = std::clamp(radius, 0, std::min(x1 - x0, y1 - y0) / 2);
  // This approximates (r + 0.5) squared. With r = 2 the limit is 6: the corner pixel at offset (2,
  // 2) has 8 and is skipped, while (2, 1) has 5 and is filled.
  const double r2 = double(r) * r + double(r);  // a half-pixel of slack keeps the arcs round
  for (int y = std::max(y0, 0); y <= std::min(y1, img.height - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, img.width - 1); ++x) {
      // Distance from the nearest corner circle's centre, when in a corner box.
      int dx = 0, dy = 0;
      if (x < x0 + r) dx = x0 + r - x;
      else if (x > x1 - r) dx = x - (x1 - r);
      if (y < y0 + r) dy = y0 + r - y;
      else if (y > y1 - r) dy = y - (y1 - r);
      // Only pixels offset in both directions lie in a corner box; the straight edges have dx or
      // dy at 0 and are kept.
      if (dx > 0 && dy > 0 && double(dx) * dx + double(dy) * dy > r2) continue;
      img.set(x, y, color);
    }
  }
}

void fill_polygon(RgbaImage& img, const std::vector<Point>& v, Rgba color) {
  if (v.size() < 3) return;
  double ymin = v[0].y, ymax = v[0].y;
  for (const Point& p : v) {
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  const int row_first = std::max(0, static_cast<int>(std::ceil(ymin)));
  const int row_last = std::min(img.height - 1, static_cast<int>(std::floor(ymax)));
  std::vector<double> xs;
  for (int y = row_first; y <= row_last; ++y) {
    xs.clear();
    const double sy = y;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Point& a = v[i];
      const Point& b = v[(i + 1) % v.size()];
      // Half-open in y so that a vertex shared by two edges counts once.
      const bool crosses = (a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy);
      if (!crosses) continue;
      xs.push_back(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    // Sorted crossings pair up as entry and exit, which gives the even-odd rule: the gap between
    // the second and third crossing stays empty.
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const int from = std::max(0, static_cast<int>(std::ceil(xs[i])));
      const int to = std::min(img.width - 1, static_cast<int>(std::floor(xs[i + 1])));
      for (int x = from; x <= to; ++x) img.set(x, y, color);
    }
  }
}

}  // namespace tavrolin::util
