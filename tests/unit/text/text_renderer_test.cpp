#include "core/hashing.h"
#include "png_decode.h"
#include "support/test_environment.h"
#include "text/html_source_scan.h"
#include "text/text_layout.h"
#include "text/tz_text_renderer.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace atelier::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Where the ink of an image lies.
struct Ink {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive
  int64_t pixels = 0;
  bool any() const { return pixels > 0; }
  double centreY() const { return (top + bottom) / 2.0; }
};

Ink inkOf(const Decoded& image) {
  Ink ink;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.rows[y][x * 4 + 3] == 0) continue;
      ++ink.pixels;
      ink.left = std::min(ink.left, static_cast<int>(x));
      ink.right = std::max(ink.right, static_cast<int>(x));
      ink.top = std::min(ink.top, static_cast<int>(y));
      ink.bottom = std::max(ink.bottom, static_cast<int>(y));
    }
  }
  return ink;
}

struct Result {
  std::optional<fs::path> url;
  bool clipped = false;
  int answers = 0;
};

class TextRendererTest : public ::testing::Test {
 protected:
  TextRendererTest() { TzTextRenderer::cache().clear(); }
  Result render(const std::string& html, SizeMM size, double dpi, bool forceCenter = false) {
    Result result;
    renderer.imageFromHTML(html, size, dpi, forceCenter, [&](std::optional<fs::path> url, bool clipped) {
      result.url = url;
      result.clipped = clipped;
      ++result.answers;
    });
    EXPECT_EQ(result.answers, 1);
    return result;
  }
  Decoded renderDecoded(const std::string& html, SizeMM size, double dpi, bool forceCenter = false) {
    auto result = render(html, size, dpi, forceCenter);
    EXPECT_TRUE(result.url);
    auto decoded = result.url ? decode(*result.url) : std::nullopt;
    EXPECT_TRUE(decoded);
    return decoded.value_or(Decoded{});
  }
  // The bounding height of the adjusted text, in layout units.
  TextLayout::Size measure(const std::string& html, double width) {
    auto text = renderer.applyEvilLineHeightHack(html, 96, false);
    return TextLayout(*fonts, *text, width).boundingSize(10000);
  }

  std::shared_ptr<FontLibrary> fonts = std::make_shared<FontLibrary>(fs::path());
  fs::path directory = freshDirectory("text");
  TzTextRenderer renderer{fonts, directory};
};

const std::string kMono = "<span style=\"font-family: DejaVu Sans Mono; font-size: 10mm\">";

TEST(TextRendererSizes, MillimetresToPixels) {
  struct Case {
    double mm, dpi, pixels;
  };
  for (auto [mm, dpi, pixels] : {Case{12.7, 300, 150}, Case{25.4, 100.5, 101}, Case{25.4, 0.5, 1}, Case{-25.4, 2.5, -3},
                                 Case{210, 300, 2480}, Case{297, 300, 3508}, Case{1000, 150, 5906},
                                 Case{3000, 150, 17717}, Case{100, 0, 0}}) {
    EXPECT_EQ(TzTextRenderer::mmToPointsFloat(mm, dpi), pixels) << mm << " mm at " << dpi;
  }
  auto size = TzTextRenderer::mmToPoints({12.7, 25.4}, 300);
  EXPECT_EQ(size.width, 150);
  EXPECT_EQ(size.height, 300);
  EXPECT_NEAR(TzTextRenderer::defaultDPI(), 96, 1e-9);
}

TEST(TextRendererSizes, RequestKey) {
  EXPECT_EQ(TzTextRenderer::keyFromHTML("<p>a</p>", {100, 12.5}, 300), hashedKey("<p>a</p>-100-12.5-300"));
  EXPECT_EQ(TzTextRenderer::keyFromHTML("x", {0.1, 2}, 72.25), hashedKey("x-0.1-2-72.25"));
  EXPECT_EQ(TzTextRenderer::keyFromHTML("x", {1, 2}, 3).size(), 32u);
  EXPECT_EQ(TzTextRenderer::keyFromHTML("x", {1, 2}, 3, true), hashedKey("x-1-2-3-center"));
}

TEST(TextRendererSourceScan, FontFamilyAndLineHeightPatterns) {
  struct Case {
    const char* html;
    const char* family;
  };
  for (auto [html, family] : {
           Case{"<span style=\"font-family: 'A B';\">x</span>", " 'A B'"},
           Case{"<span style='font-family:\"A\"; font-size:2mm'>", "\"A\""},
           // The greedy start: the last declaration of the first matching line.
           Case{"<span style='font-family:A;'><span style='font-family:B;'>", "B"},
           Case{"<span style='font-family:A;'>\n<span style='font-family:B;'>", "A"},
           // The last declaration without a ";" after it gives way to the one before.
           Case{"<span style='font-family:A; font-family:B'>", "A"},
           Case{"<p style='font-family:A;'>no span before it</p>", ""},
           Case{"<p>no span</p>\n<span style='font-family:C;'>", "C"},
           Case{"font-family:A; <span>after</span>", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(spanFontFamilyCapture(html), family) << html;
  }
  struct LineCase {
    const char* html;
    std::optional<std::string> capture;
  };
  for (const auto& [html, capture] : {
           LineCase{"<p style='line-height: 5mm;'>", "5"},
           LineCase{"<p style='line-height: 5mm; margin: 2mm;'>", "5mm; margin: 2"},
           LineCase{"<p style='line-height:5mm;'>", std::nullopt},
           LineCase{"<p style='line-height: 5px;'>\n2mm;", std::nullopt},
           LineCase{"<p style='line-height: 1.5;'>\n<p style='line-height: 7mm;'>", "7"},
       }) {
    EXPECT_EQ(lineHeightMillimetreCapture(html), capture) << html;
  }
}

TEST_F(TextRendererTest, FontOverrideFromTheSourceText) {
  auto fontOf = [&](const std::string& html) { return renderer.applyEvilLineHeightHack(html, 300, false)->runs[0].attributes.font; };
  // Double and single quotes name the same font.
  auto doubleQuoted = fontOf("<span style='font-family:\"DejaVu Sans Mono\"; font-size: 20px;'>x</span>");
  auto singleQuoted = fontOf("<span style=\"font-family:'DejaVu Sans Mono'; font-size: 20px;\">x</span>");
  EXPECT_EQ(doubleQuoted.family, "DejaVu Sans Mono");
  EXPECT_EQ(doubleQuoted, singleQuoted);
  EXPECT_EQ(doubleQuoted.size, 20);
  // A name no font has leaves the imported fonts alone.
  EXPECT_EQ(fontOf("<span style='font-family:No Such Font Anywhere; font-weight: bold;'>x</span>").family,
            "No Such Font Anywhere");
  // The bold trait only with the blank after the colon.
  EXPECT_EQ(fontOf("<span style='font-family:DejaVu Sans Mono; font-weight:bold;'>x</span>").weight, 400);
  EXPECT_EQ(fontOf("<span style='font-family:DejaVu Sans Mono; font-weight: bold;'>x</span>").weight, 700);
  // The whole text takes the one font.
  auto text = renderer.applyEvilLineHeightHack(
      "<span style='font-family:DejaVu Serif;'>a</span><span style='font-size:40px'>b</span>", 300, false);
  for (const auto& run : text->runs) EXPECT_EQ(run.attributes.font.family, "DejaVu Serif");
}

TEST_F(TextRendererTest, TrailingLineFeedAndLineHeight) {
  EXPECT_EQ(renderer.applyEvilLineHeightHack("<p>a</p>", 300, false)->text, "a");
  EXPECT_EQ(renderer.applyEvilLineHeightHack("<p>a</p><p><br></p>", 300, false)->text, "a\n");
  EXPECT_EQ(renderer.applyEvilLineHeightHack("", 300, false), std::nullopt);

  // 5 mm is 18.9 layout units, rounded to 19, times 1.3333; the later "mm;" is not part of the number.
  auto tall = renderer.applyEvilLineHeightHack("<p style='line-height: 5mm; margin: 2mm;'>a<br>b</p>", 300, false);
  for (const auto& run : tall->runs) {
    ASSERT_TRUE(run.attributes.paragraphStyle);
    EXPECT_NEAR(run.attributes.paragraphStyle->minimumLineHeight, 1.3333 * 19, 1e-9);
    EXPECT_NEAR(run.attributes.paragraphStyle->maximumLineHeight, 1.3333 * 19, 1e-9);
    EXPECT_EQ(run.attributes.paragraphStyle->paragraphSpacing, 0);
  }
  // Centred: no line height, no spacing.
  auto centred = renderer.applyEvilLineHeightHack("<p style='line-height: 5mm;'>a</p>", 300, true);
  EXPECT_EQ(centred->runs[0].attributes.paragraphStyle->minimumLineHeight, 0);
  EXPECT_EQ(centred->runs[0].attributes.paragraphStyle->paragraphSpacingBefore, 0);
  // 0 mm leaves the imported styles (spacing a hair, from the import).
  auto zero = renderer.applyEvilLineHeightHack("<p style='line-height: 0mm;'>a</p>", 300, false);
  EXPECT_NEAR(zero->runs[0].attributes.paragraphStyle->paragraphSpacing, 0.01, 1e-12);
}

TEST_F(TextRendererTest, GlyphLandsWhereTheTransformSays) {
  // A full block fills its cell: at twice the resolution its ink is twice as far and as large.
  const std::string html = "<span style='font-family: DejaVu Sans Mono; font-size: 10mm'>&#x2588;</span>";
  auto single = inkOf(renderDecoded(html, {20, 20}, 96));
  auto twice = inkOf(renderDecoded(html, {20, 20}, 192));
  ASSERT_TRUE(single.any());
  ASSERT_TRUE(twice.any());
  EXPECT_LE(single.left, 1);
  EXPECT_LE(twice.left, 1);
  EXPECT_NEAR(twice.right + 1, 2 * (single.right + 1), 2);
  EXPECT_NEAR(twice.top, 2 * single.top, 2);
  EXPECT_NEAR(twice.bottom + 1, 2 * (single.bottom + 1), 2);
  // 10 mm of type at 96 dpi: the block is about as tall as the font size (37.8 px).
  EXPECT_NEAR(single.bottom - single.top + 1, 37.8 * 1.17, 6);
}

TEST_F(TextRendererTest, SlicesStitchWithoutSeamsOnATransparentBackground) {
  const std::string html = "<p style='font-size: 14mm'><span style='font-family: DejaVu Serif'>Sgy&#x2588; ÅÉ</span></p>";
  auto image = renderDecoded(html, {60, 30}, 150);
  ASSERT_EQ(image.width, 354u);
  ASSERT_EQ(image.height, 177u);  // nine slices, the last 17 rows
  auto ink = inkOf(image);
  ASSERT_TRUE(ink.any());
  EXPECT_LT(ink.pixels, int64_t{image.width} * image.height / 2);  // transparent around the glyphs
  EXPECT_EQ(image.rows[image.height - 1][(image.width - 1) * 4 + 3], 0);

  // The same text drawn into one bitmap of the whole image gives the same pixels.
  auto prepared = renderer.prepare(html, 150, false);
  auto whole = renderer.newImageOfText(prepared, {0, 0, 354, 177}, {354, 177}, 150, false, nullptr);
  ASSERT_TRUE(whole);
  const uint8_t* data = cairo_image_surface_get_data(whole.get());
  const int stride = cairo_image_surface_get_stride(whole.get());
  int differing = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.rows[y][x * 4 + 3] != data[y * stride + x * 4 + 3]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(TextRendererTest, ForceCenterCentresTheLineVertically) {
  const std::string html = kMono + "x&#x2588;x</span>";
  auto top = inkOf(renderDecoded(html, {60, 60}, 96, false));
  auto centred = inkOf(renderDecoded(html, {60, 60}, 96, true));
  ASSERT_TRUE(centred.any());
  const double boxHeight = TzTextRenderer::mmToPointsFloat(60, 96);
  EXPECT_LT(top.centreY(), boxHeight / 3);
  EXPECT_NEAR(centred.centreY(), boxHeight / 2, boxHeight * 0.08);
}

TEST_F(TextRendererTest, EmptyTextGivesATransparentImageNotClipped) {
  for (const char* html : {"", "<p></p>", "<span style='font-size: 10mm'></span>"}) {
    auto result = render(html, {10, 5}, 300);
    ASSERT_TRUE(result.url) << html;
    EXPECT_FALSE(result.clipped);
    auto image = decode(*result.url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 118u);
    EXPECT_EQ(image->height, 59u);
    EXPECT_FALSE(inkOf(*image).any());
  }
}

TEST_F(TextRendererTest, ClippedRulesForOneAndSeveralLines) {
  const std::string one = kMono + "Ag</span>";
  const std::string three = kMono + "Ag<br>Ag<br>Ag</span>";
  auto heightMM = [](double layoutUnits) { return layoutUnits / 96 * 25.4; };
  auto oneSize = measure(one, 10000);
  auto threeSize = measure(three, 10000);
  ASSERT_GT(oneSize.height, 0);
  ASSERT_NEAR(threeSize.height, 3 * oneSize.height, 1);
  // 97 % of the height is enough for one line (5 % margin), not for three (5 % / 3).
  EXPECT_FALSE(render(one, {100, heightMM(oneSize.height * 0.97)}, 96).clipped);
  EXPECT_TRUE(render(three, {100, heightMM(threeSize.height * 0.97)}, 96).clipped);
  EXPECT_TRUE(render(one, {100, heightMM(oneSize.height * 0.94)}, 96).clipped);
  EXPECT_FALSE(render(three, {100, heightMM(threeSize.height * 0.99)}, 96).clipped);
  // Centred, the box grows by half the text's height, and the text does not wrap.
  EXPECT_FALSE(render(one, {100, heightMM(oneSize.height * 0.6)}, 96, true).clipped);
  EXPECT_TRUE(render(one, {100, heightMM(oneSize.height * 0.4)}, 96, true).clipped);
  EXPECT_TRUE(render(kMono + "WWWWWWWWWWWW</span>", {20, 100}, 96, true).clipped);
  EXPECT_FALSE(render(kMono + "WWWWWWWWWWWW</span>", {200, 100}, 96, true).clipped);
}

TEST_F(TextRendererTest, IdenticalRequestsComeFromTheCacheUntilTheFileIsGone) {
  const std::string html = kMono + "cached</span>";
  auto first = render(html, {50, 5}, 96);
  ASSERT_TRUE(first.url);
  EXPECT_TRUE(first.clipped);
  { std::ofstream(*first.url, std::ios::trunc) << "marker"; }
  auto second = render(html, {50, 5}, 96);
  EXPECT_EQ(second.url, first.url);
  EXPECT_TRUE(second.clipped);
  EXPECT_EQ(fs::file_size(*first.url), 6u);  // not rendered again

  fs::remove(*first.url);
  auto third = render(html, {50, 5}, 96);
  ASSERT_TRUE(third.url);
  EXPECT_TRUE(decode(*third.url));
  EXPECT_EQ(*third.url, directory / (TzTextRenderer::keyFromHTML(html, {50, 5}, 96) + ".png"));
}

TEST_F(TextRendererTest, ResolutionsWithoutAnImage) {
  // dpi 0: nothing to write, which is no failure.
  auto zero = render(kMono + "x</span>", {50, 50}, 0);
  ASSERT_TRUE(zero.url);
  EXPECT_FALSE(fs::exists(*zero.url));
  // A negative dpi and images no slice can hold are failures, each with a log line.
  for (double dpi : {-300.0, 1e12, 1e40, std::numeric_limits<double>::infinity()}) {
    LogCapture log;
    auto result = render(kMono + "x</span>", {50, 50}, dpi);
    EXPECT_FALSE(result.url) << dpi;
    EXPECT_FALSE(log.texts().empty()) << dpi;
  }
  // And a paragraph wider, unwrapped, than layout positions reach (it would be laid out as one line).
  {
    LogCapture log;
    std::string words;
    for (int i = 0; i < 200000; ++i) words += "word ";
    EXPECT_FALSE(render(words, {100, 100}, 96).url);
    EXPECT_THAT(log.texts(), ::testing::Contains(HasSubstr("too long")));
  }
  // So is a font size no print needs: refused before anything is drawn.
  LogCapture log;
  auto huge = render("<span style='font-size: 1000000mm'>x</span>", {50, 50}, 300);
  EXPECT_FALSE(huge.url);
  EXPECT_THAT(log.texts(), ::testing::Contains(HasSubstr("font-size")));
}

}  // namespace
}  // namespace atelier::test
