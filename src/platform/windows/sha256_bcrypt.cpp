#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/sha256.hpp"

namespace parlowick::platform {
namespace {

class BCryptSha256 final : public Sha256 {
 public:
  BCryptSha256() {
    if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      throw std::runtime_error("SHA-256 is not available");
    }
    if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) {
      BCryptCloseAlgorithmProvider(algorithm_, 0);
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~BCryptSha256() override {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  BCryptSha256(const BCryptSha256&) = delete;
  BCryptSha256& operator=(const BCryptSha256&) = delete;

  void update(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()), n, 0);
      bytes = bytes.subspan(n);
    }
  }
  Digest finish() override {
    Digest d{};
    BCryptFinishHash(hash_, d.data(), static_cast<ULONG>(d.size()), 0);
    return d;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() { return std::make_unique<BCryptSha256>(); }

}  // namespace parlowick::platform
