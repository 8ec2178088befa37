#include "sha256.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace releaser {

namespace {

EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void Sha256::ContextDeleter::operator()(void* context) const { EVP_MD_CTX_free(as_context(context)); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  usable_ = context_ && EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr) == 1;
}

void Sha256::add(std::uint64_t offset, std::string_view bytes) {
  if (!context_) return;
  if (offset == 0) {
    usable_ = EVP_DigestInit_ex(as_context(context_.get()), EVP_sha256(), nullptr) == 1;
    next_offset_ = 0;
  }
  if (offset != next_offset_) usable_ = false;
  if (usable_) usable_ = EVP_DigestUpdate(as_context(context_.get()), bytes.data(), bytes.size()) == 1;
  next_offset_ = offset + bytes.size();
}

common::Result<std::string> Sha256::hex() const {
  // Finished on a copy, so that the running sum stays as it is.
  std::unique_ptr<void, ContextDeleter> copy(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!usable_ || !copy || EVP_MD_CTX_copy_ex(as_context(copy.get()), as_context(context_.get())) != 1 ||
      EVP_DigestFinal_ex(as_context(copy.get()), digest, &length) != 1)
    return common::make_error("cannot compute the SHA-256 checksum");
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace releaser
