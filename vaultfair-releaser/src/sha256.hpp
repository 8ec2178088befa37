#pragma once
// SHA-256 of a file as it is read for sending, so that it costs no second
// read (OpenSSL's EVP digest).

#include "common/error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace releaser {

class Sha256 {
 public:
  Sha256();
  // Adds the bytes read at `offset`. Bytes at offset 0 start the sum again:
  // the body is being sent once more (a redirect, a retry). Bytes that do
  // not follow on from the last ones spoil the sum (hex() fails).
  void add(std::uint64_t offset, std::string_view bytes);
  // The digest in lower-case hex, as sha256sum writes it.
  common::Result<std::string> hex() const;

 private:
  struct ContextDeleter {
    void operator()(void* context) const;
  };
  std::unique_ptr<void, ContextDeleter> context_;
  std::uint64_t next_offset_ = 0;
  bool usable_ = false;
};

}  // namespace releaser
