/*
 * Streams an 8-bit PNG to disk band by band. writePNG checks and rounds the size, asks the
 * callback for bands of kSliceHeight rows and passes each to addSlice, then calls commit. The
 * first addSlice opens the file, writes the signature and IHDR, and sets up a ParallelDeflate
 * whose output is packed into IDAT chunks of kChunkThreshold bytes; every row is built in the
 * compressor's input, converting premultiplied BGRA into straight RGB or RGBA, or taking the alpha
 * alone. commit flushes the compressor, writes the last IDAT and IEND, syncs and closes, and any
 * failure goes through fail, which closes the file and removes it when it is a regular file.
 */
#include "text/tz_streaming_png_writer.h"

#include "core/logging.h"
#include "text/parallel_deflate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace atelier {
namespace {

constexpr const char* kSource = "TextRendering/TzStreamingPNGWriter";

void putBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Colour byte c of a pixel with alpha a, un-premultiplied: c × (255 / a) in
// double precision, to single precision, rounded half away from zero by
// adding 0.49999997 and truncating, low 8 bits kept.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  // Example: c 100, a 200 gives 127.5, which becomes 128 after the added 0.49999997 and the
  // truncation; a colour above its alpha passes 255 and wraps, so c 200, a 100 gives 510, kept as
  // 254.
  float product = static_cast<float>(c * (255.0 / a));
  float rounded = product + std::copysign(0.49999997f, product);
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int64_t>(rounded)) & 0xFF);
}

// Every (alpha, colour) pair worked out once: the rows then need only lookups.
const std::array<std::array<uint8_t, 256>, 256>& unpremultiplyTable() {
  // Built on the first call, once, as any function-local static; 65,536 entries indexed by alpha,
  // then colour.
  static const auto table = [] {
    std::array<std::array<uint8_t, 256>, 256> values{};
    for (int a = 0; a < 256; ++a) {
      for (int c = 0; c < 256; ++c) {
        // Alpha 0 has nothing to divide by, so the colour byte is kept as it is.
        values[a][c] = a == 0 ? static_cast<uint8_t>(c) : unpremultiply(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      }
    }
    return values;
  }();
  return table;
}

const std::array<uint32_t, 256>& crcTable() {
  static const auto table = [] {
    std::array<uint32_t, 256> values{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One entry per byte value, each from eight shift-and-xor steps: the table for the CRC-32
      // that PNG chunks carry.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      values[n] = c;
    }
    return values;
  }();
  return table;
}

uint32_t updateCrc(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& table = crcTable();
  // Byte-at-a-time update; callers start from all ones and invert the result, as crc32ForData and
  // writeChunk do.
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

struct TzStreamingPNGWriter::Stream {
  std::unique_ptr<ParallelDeflate> deflate;
  std::vector<uint8_t> compressedData;  // compressed bytes not yet in an IDAT chunk
};

uint32_t TzStreamingPNGWriter::crc32ForData(const uint8_t* data, size_t length) {
  return updateCrc(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

TzStreamingPNGWriter::TzStreamingPNGWriter(std::filesystem::path destinationPath, unsigned colorType, uint32_t width,
                                           uint32_t height)
    : destinationPath_(std::move(destinationPath)), colorType_(colorType), width_(width), height_(height),
      stream_(std::make_unique<Stream>()) {}

TzStreamingPNGWriter::~TzStreamingPNGWriter() {
  // Started but never committed: what is on disk is not a usable image.
  if (fileDescriptor_ >= 0) fail();
}

// Can run more than once: the descriptor and createdFile_ are reset, and failed_ stays set so
// every later addSlice and commit returns false.
void TzStreamingPNGWriter::fail() {
  failed_ = true;
  if (fileDescriptor_ >= 0) {
    ::close(fileDescriptor_);
    fileDescriptor_ = -1;
  }
  // Only a regular file we made ourselves is removed, never a device or such.
  if (createdFile_) {
    ::unlink(destinationPath_.c_str());
    createdFile_ = false;
  }
}

bool TzStreamingPNGWriter::writeBytes(const uint8_t* data, size_t length) {
  while (length > 0) {
    // write may take fewer bytes than asked, so the loop advances by what it took; an interrupted
    // call is retried, and zero or any other negative result ends with an error.
    ssize_t written = ::write(fileDescriptor_, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      logError(kSource, "writeBytes", "Could not write " + destinationPath_.string() + ": " + std::strerror(errno));
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool TzStreamingPNGWriter::writeChunk(const char type[4], const uint8_t* data, size_t length) {
  uint8_t header[8];
  putBigEndian(header, static_cast<uint32_t>(length));
  std::memcpy(header + 4, type, 4);
  // The CRC covers the type and the data, not the length field.
  uint32_t crc = updateCrc(0xFFFFFFFFu, header + 4, 4);
  if (length > 0) crc = updateCrc(crc, data, length);
  uint8_t trailer[4];
  putBigEndian(trailer, crc ^ 0xFFFFFFFFu);
  // Stops at the first failed write; with no data, as for IEND, only the header and the CRC go
  // out.
  return writeBytes(header, 8) && (length == 0 || writeBytes(data, length)) && writeBytes(trailer, 4);
}

bool TzStreamingPNGWriter::initFileHandles() {
  // A file already at the path is truncated and overwritten.
  fileDescriptor_ = ::open(destinationPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fileDescriptor_ < 0) {
    logError(kSource, "initFileHandles", "Could not create " + destinationPath_.string() + ": " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  createdFile_ = ::fstat(fileDescriptor_, &info) == 0 && S_ISREG(info.st_mode);

  static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Bytes 10 to 12 stay zero: compression method 0, filter method 0 and no interlacing.
  uint8_t header[13] = {};
  putBigEndian(header, width_);
  putBigEndian(header + 4, height_);
  header[8] = 8;  // bit depth
  header[9] = static_cast<uint8_t>(colorType_);
  return writeBytes(kSignature, sizeof kSignature) && writeChunk("IHDR", header, sizeof header);
}

// Written even when nothing is pending, as at commit when the compressed size is an exact multiple
// of kChunkThreshold.
bool TzStreamingPNGWriter::writePendingAsIDAT() {
  auto& pending = stream_->compressedData;
  bool written = writeChunk("IDAT", pending.data(), pending.size());
  pending.clear();
  return written;
}

bool TzStreamingPNGWriter::addSlice(const PixelSlice& slice) {
  if (failed_) return false;
  // A slice must span the image width, have a stride of at least one row of pixels and use 4 bytes
  // per pixel, unless the output is greyscale, where 1-byte alpha slices are also taken.
  if (!slice.data || slice.width != static_cast<int>(width_) || slice.height < 0 ||
      (slice.bytesPerPixel != 4 && !(slice.bytesPerPixel == 1 && colorType_ == 0)) ||
      slice.stride < slice.width * slice.bytesPerPixel) {
    logError(kSource, "addSlice", "A slice does not fit the image");
    fail();
    return false;
  }
  // The file is created only with the first slice, so a writer that never gets one leaves the disk
  // untouched and its commit just returns true.
  if (currentSliceNumber_ == 0) {
    if (!initFileHandles()) {
      fail();
      return false;
    }
    // IDAT chunks of kChunkThreshold bytes go out as the compressed stream grows.
    stream_->deflate = std::make_unique<ParallelDeflate>([this](const uint8_t* data, size_t length) {
      auto& pending = stream_->compressedData;
      while (length > 0) {
        // Fills pending up to kChunkThreshold and writes it as one IDAT: with 30,000 bytes pending
        // and 5,000 arriving, 2,768 complete a chunk and 2,232 start the next. Returning false
        // reports the write failure to the compressor.
        size_t taken = std::min(length, kChunkThreshold - pending.size());
        pending.insert(pending.end(), data, data + taken);
        data += taken;
        length -= taken;
        if (pending.size() == kChunkThreshold && !writePendingAsIDAT()) return false;
      }
      return true;
    });
  }

  const size_t outputBytes = colorType_ == 6 ? 4 : colorType_ == 2 ? 3 : 1;
  // Each scanline starts with its filter byte: 100 RGBA pixels make 401 bytes.
  const size_t rowBytes = 1 + static_cast<size_t>(slice.width) * outputBytes;
  const auto& table = unpremultiplyTable();
  for (int y = 0; y < slice.height; ++y) {
    const uint8_t* source = slice.data + static_cast<size_t>(y) * static_cast<size_t>(slice.stride);
    // The row is made right in the compressor's input.
    uint8_t* row = stream_->deflate->append(rowBytes);
    if (!row) {
      fail();
      return false;
    }
    row[0] = 0;  // filter type None
    uint8_t* out = row + 1;
    if (colorType_ == 0) {
      // Greyscale output is the alpha channel: byte 3 of a BGRA pixel, or the only byte of an
      // alpha slice.
      const size_t alphaOffset = slice.bytesPerPixel == 4 ? 3 : 0;
      for (int x = 0; x < slice.width; ++x) out[x] = source[x * slice.bytesPerPixel + alphaOffset];
    } else {
      // The check on entry makes bytesPerPixel 4 on this path.
      for (int x = 0; x < slice.width; ++x, source += 4, out += outputBytes) {
        const uint8_t a = source[3];
        const auto& scale = table[a];
        // The source order is blue, green, red, alpha, so the colours are read back to front to
        // give red, green, blue.
        out[0] = scale[source[2]];
        out[1] = scale[source[1]];
        out[2] = scale[source[0]];
        if (outputBytes == 4) out[3] = a;
      }
    }
    ++scanlineCount_;
  }
  ++currentSliceNumber_;
  return true;
}

bool TzStreamingPNGWriter::commit() {
  if (failed_) return false;
  if (fileDescriptor_ < 0) return true;  // never started: nothing to finish
  // finish hands the compressor's last output to the callback, and the remainder then goes out as
  // the final IDAT; both must come before IEND.
  bool finished = stream_->deflate->finish() && writePendingAsIDAT();
  stream_->deflate.reset();
  // fsync comes before close, so success is reported only after the data was synced.
  finished = finished && writeChunk("IEND", nullptr, 0) && ::fsync(fileDescriptor_) == 0;
  if (!finished) {
    fail();
    return false;
  }
  // A failing close also counts: fail then removes the file, the descriptor already being -1.
  finished = ::close(fileDescriptor_) == 0;
  fileDescriptor_ = -1;
  if (!finished) fail();
  return finished;
}

bool TzStreamingPNGWriter::writePNG(const std::filesystem::path& file, double width, double height, unsigned colorType,
                                    const RenderingBlock& renderingBlock) {
  if (!renderingBlock) return false;
  if (colorType != 0 && colorType != 2 && colorType != 6) return false;
  // Bounded before the conversions: NaN and sizes beyond any float are refused.
  if (!(std::fabs(width) <= 1e10) || !(std::fabs(height) <= 1e10)) return false;
  // Rounded in single precision, halves away from zero: 100.5 gives 101.
  float roundedWidth = std::round(static_cast<float>(width));
  float roundedHeight = std::round(static_cast<float>(height));
  if (roundedWidth < 0 || roundedHeight < 0 || roundedWidth > 0x7FFFFFFF || roundedHeight > 0x7FFFFFFF) return false;

  TzStreamingPNGWriter writer(file, colorType, static_cast<uint32_t>(roundedWidth), static_cast<uint32_t>(roundedHeight));
  // Bands of kSliceHeight rows: a height of 45 gives 3 bands at y 0, 20 and 40, the last 5 rows
  // tall. A height of 0 gives none, so no file is made and the result is true.
  const auto slices = static_cast<int64_t>(std::ceil(roundedHeight / static_cast<float>(kSliceHeight)));
  for (int64_t i = 0; i < slices; ++i) {
    double y = static_cast<double>(kSliceHeight * i);
    double sliceHeight = i == slices - 1 ? roundedHeight - y : kSliceHeight;
    auto slice = renderingBlock(SliceRect{0, y, roundedWidth, sliceHeight});
    if (!slice) {
      writer.commit();
      return false;
    }
    // addSlice has already closed the file and, where it made it, removed it.
    if (!writer.addSlice(*slice)) return false;
  }
  return writer.commit();
}

bool TzStreamingPNGWriter::writePNG(const std::filesystem::path& file, double width, double height,
                                    const RenderingBlock& renderingBlock) {
  return writePNG(file, width, height, 6, renderingBlock);
}

bool TzStreamingPNGWriter::writeSplittedPNG(const std::filesystem::path& colorFile,
                                            const std::filesystem::path& alphaFile, double width, double height,
                                            const RenderingBlock& renderingBlock) {
  // The alpha file is tried only after the colour file was written; when it fails, the colour file
  // stays.
  return writePNG(colorFile, width, height, 2, renderingBlock) &&
         writePNG(alphaFile, width, height, 0, renderingBlock);
}

}  // namespace atelier
