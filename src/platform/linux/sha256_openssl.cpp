#include <openssl/evp.h>

#include <stdexcept>

#include "platform/sha256.hpp"

namespace parlowick::platform {
namespace {

class OpenSslSha256 final : public Sha256 {
 public:
  OpenSslSha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~OpenSslSha256() override { EVP_MD_CTX_free(ctx_); }
  OpenSslSha256(const OpenSslSha256&) = delete;
  OpenSslSha256& operator=(const OpenSslSha256&) = delete;

  void update(std::span<const std::uint8_t> bytes) override {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  }
  Digest finish() override {
    Digest d{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, d.data(), &length);
    return d;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Sha256> make_sha256() { return std::make_unique<OpenSslSha256>(); }

}  // namespace parlowick::platform
