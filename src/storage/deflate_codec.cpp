/*
 * Compresses and inflates the zlib format, both in memory and from one file into another. The
 * one-shot functions are thin wrappers: deflateData sizes its buffer with compressBound and makes
 * one compress2 call, and inflateData runs a throwaway Inflater. Inflater, Deflater and
 * FileDeflater each keep a z_stream behind a pointer. The stream is set up once in the
 * constructor, freed in the destructor only when that setup succeeded, and reset at the start of
 * every call, so one object serves many inputs in turn.
 */
#include "storage/deflate_codec.h"

#include "core/file_io.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace atelier {

std::optional<std::string> deflateData(std::string_view data, int level) {
  uLongf capacity = compressBound(static_cast<uLong>(data.size()));
  std::string out(capacity, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &capacity, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK || capacity == 0) {
    // Any zlib failure, or an empty result, answers nothing.
    return std::nullopt;
  }
  out.resize(capacity);
  return out;
}

std::optional<std::string> inflateData(std::string_view data) { return Inflater().inflate(data); }

struct Inflater::Stream {
  z_stream z{};
  bool ready = false;
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) { stream_->ready = inflateInit(&stream_->z) == Z_OK; }

Inflater::~Inflater() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

std::optional<std::string> Inflater::inflate(std::string_view data, size_t expectedSize) {
  if (!stream_->ready) return std::nullopt;
  z_stream& z = stream_->z;
  if (inflateReset(&z) != Z_OK) return std::nullopt;
  std::string out;
  // The first buffer is the caller's expected size or four times the input, and never under 1024
  // bytes: 1000 compressed bytes start with 4000 bytes of room, and the room doubles whenever it
  // fills.
  out.resize(std::max<size_t>(expectedSize, std::max<size_t>(data.size() * 4, 1024)));
  size_t produced = 0;
  // Bytes go in bounded pieces: avail_in and avail_out are 32 bits wide.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t consumed = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    // Input is handed over only once zlib has used up the previous piece, so an input over a
    // gigabyte enters one piece after another.
    if (z.avail_in == 0 && consumed < data.size()) {
      size_t piece = std::min(kPiece, data.size() - consumed);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      z.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    size_t room = std::min(kPiece, out.size() - produced);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(room);
    result = ::inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    // Z_BUF_ERROR means no progress was possible; once every input byte has been given, that means
    // the stream stopped before its end marker. Otherwise the next turn feeds more input or more
    // room.
    if (result == Z_BUF_ERROR && z.avail_in == 0 && consumed == data.size()) return std::nullopt;  // cut short
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return std::nullopt;
  }
  out.resize(produced);
  return out;
}

struct Deflater::Stream {
  z_stream z{};
  bool ready = false;
  std::string out;
};

Deflater::Deflater(int level) : stream_(std::make_unique<Stream>()) {
  stream_->ready = deflateInit(&stream_->z, level) == Z_OK;
}

Deflater::~Deflater() {
  if (stream_->ready) deflateEnd(&stream_->z);
}

std::optional<std::string_view> Deflater::deflate(std::string_view data) {
  // Inputs over half the 32-bit range are refused, so that the input and its deflateBound both fit
  // avail_in and avail_out for a single call.
  if (!stream_->ready || data.size() > UINT32_MAX / 2) return std::nullopt;
  z_stream& z = stream_->z;
  if (deflateReset(&z) != Z_OK) return std::nullopt;
  auto& out = stream_->out;
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The bound leaves room for all of it in one call.
  if (::deflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out == 0) return std::nullopt;
  // The view points into stream_->out, which the next call resizes and overwrites.
  return std::string_view(out.data(), z.total_out);
}

}  // namespace atelier


namespace atelier {
namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
    // A read interrupted by a signal is retried. A read of zero bytes means the end of the input
    // and switches to Z_FINISH.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("cannot read"));
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    int result;
    // The inner loop drains zlib until a pass leaves some output room unused, which means it has
    // taken all the input given. Under Z_FINISH it ends with the stream's trailer written.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = ::deflate(&z, flush);
      if (result == Z_STREAM_ERROR) return std::unexpected("the compressor failed");
      size_t produced = out.size() - z.avail_out;
      if (auto error = writeAll(output, std::string_view(reinterpret_cast<const char*>(out.data()), produced))) {
        return std::unexpected("cannot write: " + error.message());
      }
      written += produced;
    } while (z.avail_out == 0);
  }
  // Only compressed bytes are counted, not the bytes read.
  return written;
}

}  // namespace atelier
