// SPDX-License-Identifier: BSD-2-Clause
#include "sm3_stream.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "hex.h"

namespace quorbel::cli {

struct Sm3Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sm3Stream::Sm3Stream() : context_(std::make_unique<Context>()) {
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sm3(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL offers no SM3 here");
  }
}

Sm3Stream::~Sm3Stream() = default;

void Sm3Stream::Update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("OpenSSL's SM3 failed");
  }
}

std::string Sm3Stream::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1 || length != 32) {
    throw std::runtime_error("OpenSSL's SM3 failed");
  }
  return ToHex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace quorbel::cli
