#pragma once
// Incremental SHA-256 (OpenSSL on Linux, BCrypt on Windows).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace parlowick::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  virtual ~Sha256() = default;
  virtual void update(std::span<const std::uint8_t> bytes) = 0;
  // Ends the computation; the object is spent afterwards.
  virtual Digest finish() = 0;
};

std::unique_ptr<Sha256> make_sha256();

// 64 lower-case hexadecimal digits, high nibble first.
std::string to_hex(const Sha256::Digest& digest);

}  // namespace parlowick::platform
