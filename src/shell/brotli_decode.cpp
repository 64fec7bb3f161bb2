#include <brotli/decode.h>

#include "shell/assets.hpp"

namespace parlowick::shell {

Result<std::vector<std::uint8_t>> brotli_decode(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.raw_size);
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("not a complete Brotli stream");
  if (size != asset.raw_size) return fail("decoded to an unexpected length");
  return out;
}

}  // namespace parlowick::shell
