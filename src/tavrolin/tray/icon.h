// The agent's tray icon, drawn at run time: a violet rounded square with a
// white lightning bolt on a transparent 64 x 64 image.
#pragma once

#include "tavrolin/util/image.h"

namespace tavrolin::tray {

inline constexpr int ICON_SIZE = 64;
inline constexpr util::Rgba ICON_VIOLET{124, 92, 255, 255};
inline constexpr util::Rgba ICON_WHITE{255, 255, 255, 255};

util::RgbaImage make_icon_image();

}  // namespace tavrolin::tray
