/*
 * Fills the violet square, then the white bolt over it; the reverse order would hide the bolt.
 */
#include "tavrolin/tray/icon.h"

namespace tavrolin::tray {

util::RgbaImage make_icon_image() {
  util::RgbaImage img(ICON_SIZE, ICON_SIZE);
  fill_rounded_rect(img, 4, 4, 60, 60, 14, ICON_VIOLET);
  fill_polygon(img, {{36, 11}, {19, 37}, {30, 37}, {26, 53}, {45, 25}, {33, 25}}, ICON_WHITE);
  return img;
}

}  // namespace tavrolin::tray
