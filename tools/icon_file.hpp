#pragma once
// An icon file (.ico) holding PNG images as they are, in the order given: the directory, one entry
// an image, then the images. Each must be an 8-bit RGBA PNG of at most 256 pixels a side.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::tools {

struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of a PNG image from its header; throws when the bytes are not an RGBA PNG the
// icon can hold.
inline PngImage read_png_header(std::string_view png) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Signature, chunk length, "IHDR", width, height, bit depth, colour type.
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") {
    throw std::runtime_error("not a PNG image");
  }
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  PngImage image{be32(16), be32(20)};
  if (image.width == 0 || image.height == 0 || image.width > 256 || image.height > 256) {
    throw std::runtime_error("an icon image is 1 to 256 pixels a side, not " + std::to_string(image.width) + "x" +
                             std::to_string(image.height));
  }
  if (png[24] != 8 || png[25] != 6) throw std::runtime_error("an icon image must be 8-bit RGBA");
  return image;
}

inline std::string icon_file(const std::vector<std::string>& pngs) {
  if (pngs.empty() || pngs.size() > 0xffff) throw std::runtime_error("an icon holds 1 to 65535 images");
  std::string out;
  auto le16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto le32 = [&](std::uint32_t v) {
    le16(v & 0xffff);
    le16(v >> 16);
  };
  le16(0);  // reserved
  le16(1);  // an icon, not a cursor
  le16(static_cast<std::uint32_t>(pngs.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pngs.size());
  for (const auto& png : pngs) {
    const PngImage image = read_png_header(png);
    out.push_back(static_cast<char>(image.width & 0xff));  // 256 is written as 0
    out.push_back(static_cast<char>(image.height & 0xff));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    le16(1);           // planes
    le16(32);          // bits a pixel
    le32(static_cast<std::uint32_t>(png.size()));
    le32(offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& png : pngs) out += png;
  return out;
}

}  // namespace parlowick::tools
