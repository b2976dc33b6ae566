#pragma once

#include <string>
#include <string_view>

namespace atelier {

// Lowercase hexadecimal MD5 of the UTF-8 bytes (32 characters): request keys,
// retained-picture names, folder icons.
std::string hashedKey(std::string_view text);
// MD5 digest of the bytes, Base64-encoded.
std::string md5Base64(std::string_view bytes);
std::string base64Encode(std::string_view bytes);

// An MD5 digest taken piece by piece. Not thread-safe.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void update(std::string_view bytes);
  void reset();
  // The digest of everything so far, Base64-encoded.
  std::string base64() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace atelier
