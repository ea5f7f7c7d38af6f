// The Windows executable's icon (packaging/windows/tavrolin.ico) is the tray
// icon the agent draws: one 64 x 64 32-bit image with its alpha channel.
// After a change to the drawing, write the file anew with
//   TAVROLIN_WRITE_EXE_ICON=1 ctest --test-dir build/debug -R ExeIcon
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tavrolin/tray/icon.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::tray {
namespace {

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// An .ico file holding one uncompressed bitmap: BGRA rows bottom-up, then an
// all-clear AND mask (the alpha channel decides).
std::string encode_ico(const util::RgbaImage& img) {
  const std::uint32_t mask_row = static_cast<std::uint32_t>((img.width + 31) / 32 * 4);
  const std::uint32_t pixels = static_cast<std::uint32_t>(img.width * img.height * 4);
  const std::uint32_t image_size = 40 + pixels + mask_row * static_cast<std::uint32_t>(img.height);
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, 1);  // one image
  out += static_cast<char>(img.width >= 256 ? 0 : img.width);
  out += static_cast<char>(img.height >= 256 ? 0 : img.height);
  out += '\0';  // no palette
  out += '\0';
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, image_size);
  put32(out, 6 + 16);  // the image follows this directory
  put32(out, 40);      // BITMAPINFOHEADER
  put32(out, static_cast<std::uint32_t>(img.width));
  put32(out, static_cast<std::uint32_t>(img.height * 2));  // colour and mask
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, pixels + mask_row * static_cast<std::uint32_t>(img.height));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = img.height - 1; y >= 0; --y) {
    for (int x = 0; x < img.width; ++x) {
      const util::Rgba c = img.at(x, y);
      out += static_cast<char>(c.b);
      out += static_cast<char>(c.g);
      out += static_cast<char>(c.r);
      out += static_cast<char>(c.a);
    }
  }
  out.append(static_cast<std::size_t>(mask_row) * static_cast<std::size_t>(img.height), '\0');
  return out;
}

TEST(ExeIcon, CommittedIconIsTheDrawnTrayIcon) {
  const auto file = util::path_from_utf8(TAVROLIN_TEST_SOURCE_DIR) / "packaging" / "windows" / "tavrolin.ico";
  const std::string want = encode_ico(make_icon_image());
  if (std::getenv("TAVROLIN_WRITE_EXE_ICON")) {
    ASSERT_TRUE(util::write_file(file, want));
  }
  const auto got = util::read_file(file);
  ASSERT_TRUE(got.has_value()) << "missing " << util::path_to_utf8(file);
  EXPECT_TRUE(*got == want) << "packaging/windows/tavrolin.ico differs from the drawn icon; see this test's header";
}

}  // namespace
}  // namespace tavrolin::tray
