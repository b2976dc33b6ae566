/*
 * MD5 digests and Base64 through GLib's GChecksum, each checksum held by a unique_ptr that frees
 * it. The one-shot helpers hash a single buffer, while Md5Stream keeps one checksum across
 * updates.
 */
#include "core/hashing.h"

#include <glib.h>

#include <array>
#include <memory>

namespace atelier {
namespace {

using Checksum = std::unique_ptr<GChecksum, decltype(&g_checksum_free)>;

Checksum md5Of(std::string_view bytes) {
  Checksum checksum(g_checksum_new(G_CHECKSUM_MD5), &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  return checksum;
}

std::string digestBase64(const GChecksum* checksum) {
  // Reading the digest closes a checksum: a copy is read.
  Checksum copy(g_checksum_copy(checksum), &g_checksum_free);
  std::array<guint8, 16> digest{};
  gsize length = digest.size();
  // length is both input and output; it stays 16 for MD5.
  g_checksum_get_digest(copy.get(), digest.data(), &length);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

// The hex string belongs to the temporary checksum, and it is copied into the result before the
// checksum is freed at the end of the statement.
std::string hashedKey(std::string_view text) { return g_checksum_get_string(md5Of(text).get()); }

std::string md5Base64(std::string_view bytes) { return digestBase64(md5Of(bytes).get()); }

struct Md5Stream::Impl {
  Checksum checksum{g_checksum_new(G_CHECKSUM_MD5), &g_checksum_free};
};

Md5Stream::Md5Stream() : impl_(new Impl) {}
Md5Stream::~Md5Stream() { delete impl_; }
void Md5Stream::update(std::string_view bytes) {
  g_checksum_update(impl_->checksum.get(), reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
}
void Md5Stream::reset() { g_checksum_reset(impl_->checksum.get()); }
// Because digestBase64 reads a copy, the digest can be asked for mid-stream and further updates
// can follow.
std::string Md5Stream::base64() const { return digestBase64(impl_->checksum.get()); }

std::string base64Encode(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result(encoded);
  // g_base64_encode returns a new allocation, which is freed once it has been copied.
  g_free(encoded);
  return result;
}

}  // namespace atelier
