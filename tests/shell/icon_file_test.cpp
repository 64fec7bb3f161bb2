// The build's icon writer: the directory and its entries over PNG images kept as they are, and the
// images it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icon_file.hpp"

namespace parlowick::tools {
namespace {

// The head of a PNG file (signature and IHDR chunk) and a few bytes standing for its image data.
std::string png(std::uint32_t width, std::uint32_t height, char depth = 8, char colour = 6, std::string tail = "IDAT") {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be32(13);
  out += "IHDR";
  be32(width);
  be32(height);
  out += {depth, colour, 0, 0, 0};
  be32(0);  // the chunk's CRC, not checked
  return out + tail;
}

unsigned le16(const std::string& d, std::size_t at) {
  return static_cast<unsigned char>(d[at]) | static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 8;
}
unsigned le32(const std::string& d, std::size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

TEST(IconFile, ListsTheImagesInTheirOrderAndKeepsThemAsTheyAre) {
  const std::vector<std::uint32_t> sides{32, 16, 24, 48, 64, 256};
  std::vector<std::string> images;
  for (auto side : sides) images.push_back(png(side, side, 8, 6, std::string(side / 8, static_cast<char>(side))));
  const std::string icon = icon_file(images);

  EXPECT_EQ(le16(icon, 0), 0u);
  EXPECT_EQ(le16(icon, 2), 1u) << "an icon";
  ASSERT_EQ(le16(icon, 4), sides.size());
  std::size_t next = 6 + 16 * sides.size();
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(static_cast<unsigned char>(icon[entry]), sides[i] % 256) << "image " << i << ": 256 is written as 0";
    EXPECT_EQ(static_cast<unsigned char>(icon[entry + 1]), sides[i] % 256) << "image " << i;
    EXPECT_EQ(icon[entry + 2], 0) << "no palette";
    EXPECT_EQ(le16(icon, entry + 4), 1u) << "planes";
    EXPECT_EQ(le16(icon, entry + 6), 32u) << "bits a pixel";
    ASSERT_EQ(le32(icon, entry + 8), images[i].size()) << "image " << i;
    ASSERT_EQ(le32(icon, entry + 12), next) << "image " << i << " follows the one before";
    EXPECT_EQ(icon.substr(next, images[i].size()), images[i]) << "image " << i;
    next += images[i].size();
  }
  EXPECT_EQ(icon.size(), next) << "nothing after the last image";
}

TEST(IconFile, RefusesWhatAnIconCannotHold) {
  std::string truncated = png(32, 32).substr(0, 30);
  std::string not_png = png(32, 32);
  not_png[1] = 'J';
  const struct {
    const char* what;
    std::vector<std::string> images;
  } cases[] = {
      {"no image", {}},
      {"not a PNG", {png(32, 32), not_png}},
      {"cut short", {truncated}},
      {"wider than 256", {png(257, 256)}},
      {"no pixels", {png(0, 16)}},
      {"palette colours", {png(32, 32, 8, 3)}},
      {"RGB without alpha", {png(32, 32, 8, 2)}},
      {"16-bit channels", {png(32, 32, 16, 6)}},
  };
  for (const auto& c : cases) EXPECT_THROW(icon_file(c.images), std::runtime_error) << c.what;
}

}  // namespace
}  // namespace parlowick::tools
