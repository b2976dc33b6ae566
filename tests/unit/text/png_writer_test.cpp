/*
 * Tests TzStreamingPNGWriter by feeding it premultiplied BGRA bands from a Picture and reading the
 * result back with an independent libpng decoder and a small chunk parser. The writer asks its
 * render block for slices of up to 20 rows, turns the pixels into the requested colour type and
 * writes IHDR, IDAT chunks and IEND. The tests check pixel values, slice geometry and the rounding
 * of sizes, chunk sizes and CRCs, and that the batches join into one zlib stream. They also check
 * what is left on disk when a slice, the folder or the disk fails.
 */
#include "png_decode.h"
#include "support/test_environment.h"
#include "text/tz_streaming_png_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct Chunk {
  std::string type;
  std::string data;
  bool crcValid;
};

// Walks the chunks after the 8-byte signature: each has a 4-byte big-endian length, a 4-byte type,
// its data and a CRC, 12 bytes plus the data in all. Parsing stops when fewer than 12 bytes
// remain.
std::vector<Chunk> chunks(const fs::path& file, std::string* raw = nullptr) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (raw) *raw = bytes;
  std::vector<Chunk> result;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  for (size_t at = 8; at + 12 <= bytes.size();) {
    uint32_t length = be32(at);
    std::string type = bytes.substr(at + 4, 4);
    std::string data = bytes.substr(at + 8, length);
    // The CRC covers the type and the data, which start 4 bytes into the chunk.
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4);
    result.push_back({type, data, crc == be32(at + 8 + length)});
    at += 12 + length;
  }
  return result;
}

// BGRA premultiplied bands of a fixed picture, as the text renderer hands them over.
class Picture {
 public:
  // Pixels take 4 bytes each, rows lie width*4 bytes apart, and all start at zero.
  Picture(int width, int height) : width_(width), pixels_(static_cast<size_t>(width) * height * 4) {}
  void set(int x, int y, std::array<uint8_t, 4> bgra) {
    std::copy(bgra.begin(), bgra.end(), pixels_.begin() + (static_cast<size_t>(y) * width_ + x) * 4);
  }
  void fillRandomPremultiplied(unsigned seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < pixels_.size(); i += 4) {
      uint8_t a = static_cast<uint8_t>(random() % 256);
      // Each colour channel is at most alpha, as premultiplication requires, and 0 when alpha is
      // 0; for a = 3 a channel is one of 0 to 3.
      for (int c = 0; c < 3; ++c) pixels_[i + c] = a == 0 ? 0 : static_cast<uint8_t>(random() % (a + 1));
      pixels_[i + 3] = a;
    }
  }
  // The returned block refers to this picture, which must outlive it, and records each requested
  // rectangle when asked is given.
  TzStreamingPNGWriter::RenderingBlock block(std::vector<SliceRect>* asked = nullptr) {
    return [this, asked](const SliceRect& rect) -> std::optional<PixelSlice> {
      if (asked) asked->push_back(rect);
      // The slice starts at the rectangle's first row and ignores x, which every test leaves at 0;
      // the stride is one whole row.
      return PixelSlice{pixels_.data() + static_cast<size_t>(rect.y) * width_ * 4, static_cast<int>(rect.width),
                        static_cast<int>(rect.height), width_ * 4, 4};
    };
  }
  const uint8_t* at(int x, int y) const { return pixels_.data() + (static_cast<size_t>(y) * width_ + x) * 4; }

 private:
  int width_;
  std::vector<uint8_t> pixels_;
};

TEST(StreamingPNGWriter, PixelsForEveryColourType) {
  Picture picture(4, 45);
  // B, G, R, A in memory, colour premultiplied.
  picture.set(0, 0, {64, 64, 64, 128});   // → 128, 128, 128
  picture.set(1, 0, {0, 0, 0, 0});        // fully transparent
  picture.set(2, 0, {10, 20, 30, 40});    // → R 191, G 128, B 64
  picture.set(3, 0, {255, 0, 0, 255});    // opaque blue
  picture.set(3, 44, {1, 2, 3, 4});       // last row, last slice → R 191, G 128, B 64
  auto directory = freshDirectory("png");

  // Without a colour type the writer gives type 6, RGBA. Expected colours are the stored value
  // divided by alpha, scaled to 255 and rounded: 30*255/40 = 191.25 gives 191, 20*255/40 = 127.5
  // gives 128, written in R, G, B order.
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(directory / "rgba.png", 4, 45, picture.block()));
  auto rgba = decode(directory / "rgba.png");
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->colorType, 6);
  EXPECT_EQ(rgba->width, 4u);
  EXPECT_EQ(rgba->height, 45u);
  EXPECT_THAT(rgba->rows[0], ElementsAre(128, 128, 128, 128, 0, 0, 0, 0, 191, 128, 64, 40, 0, 0, 255, 255));
  EXPECT_THAT(std::vector<uint8_t>(rgba->rows[44].begin() + 12, rgba->rows[44].end()), ElementsAre(191, 128, 64, 4));

  // Colour type 2 keeps R, G and B and drops alpha.
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(directory / "rgb.png", 4, 45, 2, picture.block()));
  auto rgb = decode(directory / "rgb.png");
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->colorType, 2);
  EXPECT_THAT(rgb->rows[0], ElementsAre(128, 128, 128, 0, 0, 0, 191, 128, 64, 0, 0, 255));

  // Colour type 0 writes one grey byte per pixel, taken from alpha.
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(directory / "alpha.png", 4, 45, 0, picture.block()));
  auto alpha = decode(directory / "alpha.png");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->colorType, 0);
  EXPECT_THAT(alpha->rows[0], ElementsAre(128, 0, 40, 255));
  EXPECT_THAT(alpha->rows[44], ElementsAre(0, 0, 0, 4));
}

TEST(StreamingPNGWriter, SplitFormWritesColourThenAlpha) {
  Picture picture(33, 50);
  picture.fillRandomPremultiplied(3);
  auto directory = freshDirectory("split");
  // The colour file holds 3 bytes a pixel and the alpha file 1.
  ASSERT_TRUE(TzStreamingPNGWriter::writeSplittedPNG(directory / "c.png", directory / "a.png", 33, 50, picture.block()));
  auto color = decode(directory / "c.png");
  auto alpha = decode(directory / "a.png");
  ASSERT_TRUE(color && alpha);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 33; ++x) {
      const uint8_t* source = picture.at(x, y);
      ASSERT_EQ(alpha->rows[y][x], source[3]);
      // Only the red byte is compared: it must be 0 where alpha is 0, and equal to the source red
      // where the pixel is opaque, since dividing by 255 and scaling back changes nothing.
      if (source[3] == 0) {
        ASSERT_EQ(color->rows[y][x * 3], 0);
      }
      if (source[3] == 255) {
        ASSERT_EQ(color->rows[y][x * 3], source[2]) << "opaque colour is unchanged";
      }
    }
  }

  // A colour pass that fails leaves the alpha file unwritten.
  int calls = 0;
  auto failing = [&](const SliceRect& rect) -> std::optional<PixelSlice> {
    // The second of the three slices that make up 50 rows fails.
    if (++calls == 2) return std::nullopt;
    return picture.block()(rect);
  };
  EXPECT_FALSE(TzStreamingPNGWriter::writeSplittedPNG(directory / "c2.png", directory / "a2.png", 33, 50, failing));
  // No further slice is requested after the failure.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(directory / "a2.png"));
}

TEST(StreamingPNGWriter, SlicesOfTwentyRowsAndTheRoundingOfTheSize) {
  Picture picture(101, 45);
  auto directory = freshDirectory("slices");
  struct Case {
    double width, height;
    std::vector<std::pair<double, double>> slices;  // y, height
  };
  // Heights are rounded before slicing into 20-row bands: 45 gives 20, 20 and 5, 20.4 gives one
  // band of 20, and 0.4 rounds to 0 and asks for nothing. A width of 100.5 is asked for as 101.
  const std::vector<Case> cases = {
      {101, 45, {{0, 20}, {20, 20}, {40, 5}}},
      {101, 40, {{0, 20}, {20, 20}}},
      {100.5, 20.4, {{0, 20}}},
      {101, 0.4, {}},
  };
  for (const auto& c : cases) {
    std::vector<SliceRect> asked;
    // std::to_string gives each height its own file name, such as h45.000000.png.
    auto file = directory / ("h" + std::to_string(c.height) + ".png");
    EXPECT_TRUE(TzStreamingPNGWriter::writePNG(file, c.width, c.height, picture.block(&asked)));
    ASSERT_EQ(asked.size(), c.slices.size()) << c.height;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].x, 0);
      EXPECT_EQ(asked[i].width, 101);
      EXPECT_EQ(asked[i].y, c.slices[i].first);
      EXPECT_EQ(asked[i].height, c.slices[i].second);
    }
    if (c.slices.empty()) {
      EXPECT_FALSE(fs::exists(file)) << "nothing to write, no file";
    } else {
      auto decoded = decode(file);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, 101u);
      EXPECT_EQ(decoded->height, static_cast<uint32_t>(std::round(c.height)));
    }
  }
  // A negative height and a missing render block are both refused.
  EXPECT_FALSE(TzStreamingPNGWriter::writePNG(directory / "negative.png", 10, -3, picture.block()));
  EXPECT_FALSE(TzStreamingPNGWriter::writePNG(directory / "none.png", 10, 10, nullptr));
}

TEST(StreamingPNGWriter, ChunkLayout) {
  auto directory = freshDirectory("chunks");
  Picture small(8, 8);
  // A small, all-zero picture fits in a single IDAT between IHDR and IEND.
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(directory / "small.png", 8, 8, small.block()));
  std::string raw;
  auto smallChunks = chunks(directory / "small.png", &raw);
  std::vector<std::string> types;
  for (const auto& chunk : smallChunks) types.push_back(chunk.type);
  EXPECT_THAT(types, ElementsAre("IHDR", "IDAT", "IEND"));
  // The file must end with the fixed IEND chunk and start with the PNG signature, and crc32ForData
  // must give the same CRC that the end of the file carries.
  EXPECT_EQ(raw.substr(raw.size() - 12), std::string("\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 12));
  EXPECT_EQ(raw.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(TzStreamingPNGWriter::crc32ForData(reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);

  Picture large(600, 700);
  large.fillRandomPremultiplied(11);  // barely compressible
  // 700 rows of 1 filter byte plus 2400 pixel bytes make 1,680,700 bytes of barely compressible
  // data, enough for many IDAT chunks.
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(directory / "large.png", 600, 700, large.block()));
  auto largeChunks = chunks(directory / "large.png");
  ASSERT_GT(largeChunks.size(), 4u);
  // Every chunk except IHDR, the last IDAT and IEND must hold at least 32 KiB and less than 48
  // KiB, so only the final IDAT may be shorter.
  for (size_t i = 1; i + 2 < largeChunks.size(); ++i) {
    EXPECT_EQ(largeChunks[i].type, "IDAT");
    EXPECT_GE(largeChunks[i].data.size(), 32768u);
    EXPECT_LT(largeChunks[i].data.size(), 32768u + 16384u);
  }
  for (const auto& chunk : largeChunks) EXPECT_TRUE(chunk.crcValid) << chunk.type;
  EXPECT_TRUE(decode(directory / "large.png"));
}

TEST(StreamingPNGWriter, BatchesCompressedApartMakeOneValidStream) {
  // Opaque random colours over many batches: every pixel must come back, and
  // the joined IDAT data must inflate as one zlib stream with a valid checksum.
  const int width = 700, height = 900;
  Picture picture(width, height);
  std::mt19937 random(5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs of repeated colour between noise, so matches cross batch borders.
      uint8_t value = (x / 50 + y) % 3 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(y);
      // Blue is the value, green is the value XOR 0x5A and red is x, with alpha 255, so
      // unpremultiplying changes nothing.
      picture.set(x, y, {value, static_cast<uint8_t>(value ^ 0x5A), static_cast<uint8_t>(x), 255});
    }
  }
  auto file = freshDirectory("batches") / "many.png";
  ASSERT_TRUE(TzStreamingPNGWriter::writePNG(file, width, height, picture.block()));
  auto decoded = decode(file);
  ASSERT_TRUE(decoded);
  int differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* source = picture.at(x, y);
      const uint8_t* out = decoded->rows[y].data() + x * 4;
      // The decoded RGBA must be the source's R, G and B, the reverse of memory order, and fully
      // opaque.
      if (out[0] != source[2] || out[1] != source[1] || out[2] != source[0] || out[3] != 255) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);

  std::string stream;
  for (const auto& chunk : chunks(file)) {
    if (chunk.type == "IDAT") stream += chunk.data;
  }
  // One filter byte per row plus 4 bytes a pixel gives 900 * 2801 = 2,520,900 bytes; the spare
  // byte lets a longer stream show up as a wrong length.
  std::vector<uint8_t> inflated(static_cast<size_t>(height) * (1 + width * 4) + 1);
  uLongf length = inflated.size();
  // uncompress needs the whole zlib stream including its checksum, so it fails if the IDAT parts
  // do not join into one stream.
  ASSERT_EQ(uncompress(inflated.data(), &length, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
  EXPECT_EQ(length, static_cast<uLongf>(height) * (1 + width * 4));
}

TEST(StreamingPNGWriter, MissingSliceStopsTheImage) {
  auto directory = freshDirectory("stops");
  Picture picture(16, 60);
  // A missing first slice leaves no file behind.
  EXPECT_FALSE(TzStreamingPNGWriter::writePNG(directory / "first.png", 16, 60,
                                              [](const SliceRect&) { return std::optional<PixelSlice>(); }));
  EXPECT_FALSE(fs::exists(directory / "first.png"));

  int calls = 0;
  auto laterFails = [&](const SliceRect& rect) -> std::optional<PixelSlice> {
    // The third slice, rows 40 to 59, fails after two slices have been written.
    if (++calls == 3) return std::nullopt;
    return picture.block()(rect);
  };
  EXPECT_FALSE(TzStreamingPNGWriter::writePNG(directory / "later.png", 16, 60, laterFails));
  // What was compressed is finished as a proper chunk sequence.
  std::vector<std::string> types;
  // Unlike a failure on the first slice, this one leaves a file, closed with valid chunks.
  for (const auto& chunk : chunks(directory / "later.png")) {
    types.push_back(chunk.type);
    EXPECT_TRUE(chunk.crcValid);
  }
  EXPECT_THAT(types, ElementsAre("IHDR", "IDAT", "IEND"));
}

// In a child process: the disk "fills up" after 2 KB. Exits 0 when the write
// was reported as failed and nothing was left behind.
void writeWithFullDisk(const fs::path& file) {
  // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of ending the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limits of 2048 bytes; 400 by 400 noisy pixels need far more than that.
  rlimit limit{2048, 2048};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  Picture noisy(400, 400);
  noisy.fillRandomPremultiplied(5);
  bool written = TzStreamingPNGWriter::writePNG(file, 400, 400, noisy.block());
  // The exit code carries the result back to the parent test.
  std::exit(!written && !fs::exists(file) ? 0 : 1);
}

TEST(StreamingPNGWriter, UnwritableFilesAreReportedAndNotLeftBehind) {
  Picture picture(64, 64);
  LogCapture log;
  // A folder that does not exist makes the write fail, and the failure is logged.
  EXPECT_FALSE(TzStreamingPNGWriter::writePNG("/nonexistent-directory/x.png", 64, 64, picture.block()));
  EXPECT_FALSE(log.texts().empty());

  auto file = freshDirectory("full") / "big.png";
  // EXPECT_EXIT runs the write in a child process, so the file size limit never reaches the test
  // process.
  EXPECT_EXIT(writeWithFullDisk(file), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace atelier::test
