#include "storage/deflate_codec.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace atelier {

std::optional<std::string> deflateData(std::string_view data, int level) {
  uLongf capacity = compressBound(static_cast<uLong>(data.size()));
  std::string out(capacity, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &capacity, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK || capacity == 0) {
    return std::nullopt;
  }
  out.resize(capacity);
  return out;
}

std::optional<std::string> inflateData(std::string_view data) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int result;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::nullopt;
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace atelier

namespace atelier {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct FileDeflater::Stream {
  z_stream z{};
  bool ready = false;
  std::vector<unsigned char> in = std::vector<unsigned char>(256 * 1024);
  std::vector<unsigned char> out = std::vector<unsigned char>(256 * 1024);
};

FileDeflater::FileDeflater(int level) : stream_(std::make_unique<Stream>()) {
  stream_->ready = deflateInit(&stream_->z, level) == Z_OK;
}

FileDeflater::~FileDeflater() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

std::expected<uint64_t, std::string> FileDeflater::deflate(int input, int output) {
  if (!stream_->ready) return std::unexpected("the compressor cannot be set up");
  // Each file is a stream of its own; the compressor's memory is kept.
  z_stream& z = stream_->z;
  deflateReset(&z);
  auto& in = stream_->in;
  auto& out = stream_->out;
  uint64_t written = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    ssize_t n = ::read(input, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("cannot read"));
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    int result;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = ::deflate(&z, flush);
      if (result == Z_STREAM_ERROR) return std::unexpected("the compressor failed");
      size_t produced = out.size() - z.avail_out;
      if (!writeAll(output, out.data(), produced)) return std::unexpected(systemError("cannot write"));
      written += produced;
    } while (z.avail_out == 0);
  }
  return written;
}

}  // namespace atelier
