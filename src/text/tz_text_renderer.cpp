/*
 * Renders an HTML snippet into a PNG of a size in millimetres at a given dpi. imageFromHTML hashes
 * the HTML, size, dpi and centring into a key and answers at once when a process-wide cache knows
 * the key's clip flag and the file still exists. Otherwise it converts the size to pixels and
 * refuses oversized images, prepares the text (import, font family and traits read from the HTML
 * source, then a line-height or centring style), and streams the PNG through TzStreamingPNGWriter.
 * Each band is drawn by newImageOfText onto a Cairo surface with layouts kept in PreparedText
 * across bands, and the bands' clip flags are combined and cached before the callback is called
 * once.
 */
#include "text/tz_text_renderer.h"

#include "core/hashing.h"
#include "core/logging.h"
#include "core/text_helpers.h"
#include "text/css_values.h"
#include "text/html_importer.h"
#include "text/html_source_scan.h"
#include "text/text_layout.h"
#include "text/tz_streaming_png_writer.h"

#include <cairo.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace atelier {
namespace {

constexpr const char* kSource = "TextRendering/TzTextRenderer";
// Measuring happens in a box this tall (and, centred, this wide).
constexpr double kMeasuringExtent = 10000;

// The shortest text that reads back as the same double: 50.0 gives "50", 0.1 gives "0.1".
std::string shortest(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The import, with every paragraph's spacing set to a hair: the importer
// gives paragraphs a spacing of their own that the layout must not get.
std::expected<StyledText, HtmlImportError> attributedStringFromHTML(std::string_view html) {
  // Only an unreadable input is logged; an outOfBounds error passes back silently and prepare
  // turns it into a failure.
  auto imported = HtmlImporter::import(html);
  if (!imported) {
    if (imported.error() == HtmlImportError::unreadable) {
      logError(kSource, "attributedStringFromHTML:",
               "Could not create attributed string from html " + logText(html, 1024) + ": .");
    }
    return imported;
  }
  for (auto& run : imported->runs) {
    if (auto& style = run.attributes.paragraphStyle) {
      style->paragraphSpacing = 0.01;
      style->paragraphSpacingBefore = 0.01;
    }
  }
  return imported;
}

ParagraphStyle firstParagraphStyle(const StyledText& text) {
  // Empty text has no attributes at 0 and a run may lack a paragraph style: both give a default
  // ParagraphStyle.
  const auto* attributes = text.attributesAt(0);
  return attributes && attributes->paragraphStyle ? *attributes->paragraphStyle : ParagraphStyle{};
}

}  // namespace

void SurfaceDeleter::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

PreparedText::PreparedText() = default;
PreparedText::~PreparedText() = default;
PreparedText::PreparedText(PreparedText&&) noexcept = default;
PreparedText& PreparedText::operator=(PreparedText&&) noexcept = default;

// Answers the stored clip flag for a key, or nothing when the key is unknown; every access holds
// the mutex.
std::optional<bool> TextRenderCache::clippedFlag(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void TextRenderCache::store(const std::string& key, bool clipped) {
  std::lock_guard lock(mutex_);
  // A new key at kCapacity empties the whole map instead of evicting one entry, so it never holds
  // more than kCapacity keys; rewriting a known key never clears.
  if (entries_.size() >= kCapacity && !entries_.contains(key)) entries_.clear();
  entries_[key] = clipped;
}

void TextRenderCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

TzTextRenderer::TzTextRenderer(std::shared_ptr<const FontLibrary> fonts, std::filesystem::path outputDirectory)
    : fonts_(std::move(fonts)), outputDirectory_(std::move(outputDirectory)) {}

TextRenderCache& TzTextRenderer::cache() {
  // Never destroyed: a rendering still running on the pool when the process
  // exits may store into it after static destruction would have freed it.
  static auto* instance = new TextRenderCache;
  return *instance;
}

double TzTextRenderer::defaultDPI() {
  // Worked out once from the importer's size for a 10 mm span: if it reported 28.35, that is 2.835
  // per millimetre, about 72 per inch. Falls back to kLayoutUnitsPerInch when the import fails.
  static const double dpi = [] {
    auto text = HtmlImporter::import("<html><span style='font-size:10mm'>example</span></html>");
    const auto* attributes = text ? text->attributesAt(0) : nullptr;
    return attributes ? attributes->font.size / 10 * 25.4 : kLayoutUnitsPerInch;
  }();
  return dpi;
}

// Example: a 50 × 20 mm box at 300 dpi, centred, hashes the HTML followed by "-50-20-300-center".
std::string TzTextRenderer::keyFromHTML(std::string_view html, SizeMM size, double dpi, bool forceCenter) {
  // Centred and uncentred images of one text differ, so their keys must too.
  return hashedKey(fmt::format("{}-{}-{}-{}{}", html, shortest(size.width), shortest(size.height), shortest(dpi),
                               forceCenter ? "-center" : ""));
}

double TzTextRenderer::mmToPointsFloat(double mm, double dpi) {
  // Example: 50 mm at 300 dpi is 590.55, rounded to 591.
  const double exact = mm * (dpi / 25.4);
  // Beyond single precision the conversion is undefined: such sides are infinite.
  if (std::fabs(exact) > std::numeric_limits<float>::max()) return std::copysign(HUGE_VAL, exact);
  return static_cast<double>(std::round(static_cast<float>(exact)));
}

SizeMM TzTextRenderer::mmToPoints(SizeMM size, double dpi) {
  return {mmToPointsFloat(size.width, dpi), mmToPointsFloat(size.height, dpi)};
}

// The dpi is not used; only the prepared text is returned, with no value when the import failed.
std::optional<StyledText> TzTextRenderer::applyEvilLineHeightHack(std::string_view html, double /*dpi*/,
                                                                   bool forceCenter) const {
  auto prepared = prepare(html, 0, forceCenter);
  return std::move(prepared.text);
}

PreparedText TzTextRenderer::prepare(std::string_view html, double, bool forceCenter) const {
  PreparedText prepared;
  auto imported = attributedStringFromHTML(html);
  if (!imported) {
    // Only outOfBounds marks a failure; any other import error leaves the text unset, so
    // imageFromHTML still writes an image with nothing drawn.
    prepared.failed = imported.error() == HtmlImportError::outOfBounds;
    return prepared;
  }
  StyledText& s = *imported;

  if (!s.empty()) {
    const TextFont first = s.attributesAt(0)->font;
    // The family comes from the HTML source, not from the import, with quotes dropped: a captured
    // 'My Font' gives My Font.
    auto capture = trimmedWhitespace(spanFontFamilyCapture(html));
    std::string name;
    for (char c : capture) {
      if (c != '"' && c != '\'') name += c;
    }
    // Looked up at the first run's size; an empty or unknown name keeps the imported fonts.
    if (auto font = name.empty() ? std::nullopt : fonts_->fontNamed(name, first.size)) {
      // Bold and italic are found only by these exact substrings, space and semicolon included.
      const bool bold = html.find("font-weight: bold;") != std::string_view::npos;
      const bool italic = html.find("font-style: italic;") != std::string_view::npos;
      if (bold || italic) {
        // The trait variant replaces the font only when the library has one.
        if (auto traits = fonts_->fontWithTraits(*font, bold, italic)) font = traits;
      }
      s.setFont(*font);
    }
  }
  // One trailing newline is removed, so a text that was only a newline counts as empty below.
  if (!s.text.empty() && s.text.back() == '\n') s.eraseTail(s.text.size() - 1);
  // Empty text is returned as it is, without line-height or centring styles.
  if (s.empty()) {
    prepared.text = std::move(s);
    return prepared;
  }

  double lineHeight = 0;
  if (auto capture = lineHeightMillimetreCapture(html)) {
    // No number in the capture gives 0, and so no line height.
    const auto mm = static_cast<float>(leadingNumber(*capture).value_or(0));
    const double linePoints = mmToPointsFloat(mm, defaultDPI());
    // Example: with a defaultDPI of 72, a captured 5 gives 14.17, rounded to 14 points, and a line
    // height of 18.67.
    lineHeight = 1.3333 * linePoints;
    logDebug(kSource, "applyEvilLineHeightHack:dpi:forceCenter:",
             fmt::format("{:.2f}, {:.2f}, {:.2f}, {:.2f}", mm, linePoints, lineHeight, defaultDPI()));
  }
  // Centring zeroes all line and paragraph spacing of the first paragraph's style and sets that
  // style on the text.
  if (forceCenter) {
    auto style = firstParagraphStyle(s);
    style.lineSpacing = style.minimumLineHeight = style.paragraphSpacing = style.paragraphSpacingBefore = 0;
    s.setParagraphStyle(style);
  } else {
    logDebug(kSource, "applyEvilLineHeightHack:dpi:forceCenter:", fmt::format("LINE HEIGHT {:.2f}", lineHeight));
    // A line height of 0, from no capture or a zero value, leaves the imported styles; otherwise
    // minimum and maximum line height are pinned to it.
    if (lineHeight != 0) {
      auto style = firstParagraphStyle(s);
      style.minimumLineHeight = style.maximumLineHeight = lineHeight;
      style.paragraphSpacing = style.paragraphSpacingBefore = 0;
      s.setParagraphStyle(style);
    }
  }
  prepared.text = std::move(s);
  return prepared;
}

SliceImage TzTextRenderer::newImageOfText(PreparedText& text, PixelRect rect, SizeMM totalSize, double dpi,
                                          bool forceCenter, bool* isClipped) const {
  // Band sides are cut to whole pixels and bounded before the int conversion; negative sides
  // become 0.
  const int width = static_cast<int>(std::clamp(std::trunc(rect.width), 0.0, kMaximumWidth + 1));
  const int height = static_cast<int>(std::clamp(std::trunc(rect.height), 0.0, kMaximumWidth + 1));
  // ARGB32 is premultiplied with blue first in memory on little-endian machines, the layout
  // PixelSlice expects.
  SliceImage image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    logError(kSource, "newImageOfText:inRect:totalSize:dpi:forceCenter:isCLipped:", "Error creating context.");
    return nullptr;
  }
  cairo_t* cairo = cairo_create(image.get());
  cairo_set_antialias(cairo, CAIRO_ANTIALIAS_GRAY);
  // Layout units per output pixel: with a defaultDPI of 72 and dpi 300, k is 0.24, so one unit
  // covers about 4.17 pixels. The translation comes before the scaling, so the band offset is in
  // pixels.
  const double k = defaultDPI() / dpi;
  cairo_translate(cairo, -rect.x, -rect.y);
  cairo_scale(cairo, 1 / k, 1 / k);

  // The box is the whole image in layout units, not the band: every band lays out the same text
  // and only its own part lands on the surface.
  PixelRect box{0, 0, totalSize.width * k, totalSize.height * k};
  TextLayout::Size bounds;
  TextLayout::FontMetrics metrics;
  const bool hasText = text.text && !text.text->empty();
  if (hasText) {
    // Layouts live in PreparedText across bands and are rebuilt only when their width changes;
    // centred text is measured in a kMeasuringExtent-wide box.
    const double measuringWidth = forceCenter ? kMeasuringExtent : box.width;
    if (!text.measured || text.measuredWidth != measuringWidth) {
      text.measured = std::make_unique<TextLayout>(*fonts_, *text.text, measuringWidth);
      text.measuredWidth = measuringWidth;
    }
    // The separate drawing layout, at the box width, exists only for centred text; otherwise the
    // measuring layout is drawn.
    if (!forceCenter) {
      text.drawn.reset();
    } else if (!text.drawn || text.drawnWidth != box.width) {
      text.drawn = std::make_unique<TextLayout>(*fonts_, *text.text, box.width);
      text.drawnWidth = box.width;
    }
    // Measured within kMeasuringExtent height; empty text leaves bounds and metrics
    // default-constructed.
    bounds = text.measured->boundingSize(kMeasuringExtent);
    metrics = text.measured->firstFontMetrics();
  }
  if (forceCenter) {
    // Example: box height 100, bounds height 40 and c 2 move the box down by (100 − 40 − 2) / 2 =
    // 29, and the box then grows by 20.
    const double c = (metrics.xHeight * 0.5 - metrics.descentOrigin) * 0.5;
    box.y += (box.height - bounds.height - c) * 0.5;
    box.height += bounds.height * 0.5;
  }
  if (hasText) {
    const auto& layout = text.drawn ? *text.drawn : *text.measured;
    // The band's top and bottom are passed to draw in layout units.
    layout.draw(cairo, box.x, box.y, box.y + box.height, rect.y * k, (rect.y + rect.height) * k);
  }
  if (isClipped) {
    if (forceCenter) {
      *isClipped = box.width < bounds.width || box.height < bounds.height;
    } else {
      std::size_t lines = 1;
      if (text.text) lines += static_cast<std::size_t>(std::count(text.text->text.begin(), text.text->text.end(), '\n'));
      // Tolerance below 1 shrinking with more lines: one line gives 0.95, four give 0.9875, so one
      // line in a 100-high box counts as clipped only above about 105.3.
      const auto margin = static_cast<float>(1 + (-0.05 / static_cast<double>(lines)));
      *isClipped = bounds.width > box.width || margin * bounds.height > box.height;
    }
  }
  // The context is destroyed and the surface flushed before its pixels go to the writer.
  cairo_destroy(cairo);
  cairo_surface_flush(image.get());
  return image;
}

void TzTextRenderer::imageFromHTML(std::string_view html, SizeMM size, double dpi, bool forceCenter,
                                   const ReturnBlock& returnBlock) {
  // Without a callback nothing happens, not even a cache lookup.
  if (!returnBlock) return;
  const std::string key = keyFromHTML(html, size, dpi, forceCenter);
  const auto url = outputDirectory_ / (key + ".png");
  // A cache hit also needs the file to exist; a removed file is rendered again.
  if (auto clipped = cache().clippedFlag(key)) {
    std::error_code ec;
    if (std::filesystem::exists(url, ec)) {
      returnBlock(url, *clipped);
      return;
    }
  }
  // isfinite catches the infinite sides from mmToPointsFloat; the area is bounded as well as each
  // side.
  const SizeMM pixels = mmToPoints(size, dpi);
  if (!std::isfinite(pixels.width) || !std::isfinite(pixels.height) || pixels.width > kMaximumWidth ||
      pixels.height > kMaximumHeight || pixels.width * pixels.height > kMaximumPixels) {
    logError(kSource, "imageFromHTML:size:dpi:forceCenter:returnBlock:",
             fmt::format("Refused an image of {} x {} pixels", pixels.width, pixels.height));
    returnBlock(std::nullopt, false);
    return;
  }
  PreparedText text = prepare(html, dpi, forceCenter);
  // Text whose paragraphs the layout cannot take becomes a failure before any file is made.
  if (text.text && !TextLayout::fitsLayoutRange(*text.text)) {
    logError(kSource, "imageFromHTML:size:dpi:forceCenter:returnBlock:",
             "A paragraph is too long for its type size to be laid out");
    text.failed = true;
  }
  if (text.failed) {
    returnBlock(std::nullopt, false);
    return;
  }

  bool clipped = false;
  SliceImage current;
  const bool written = TzStreamingPNGWriter::writePNG(
      url, pixels.width, pixels.height, [&](const SliceRect& rect) -> std::optional<PixelSlice> {
        // The previous band's surface is freed only now, after the writer consumed it, so one
        // surface lives at a time.
        current.reset();
        bool sliceClipped = false;
        current = newImageOfText(text, {rect.x, rect.y, rect.width, rect.height}, pixels, dpi, forceCenter,
                                 &sliceClipped);
        // The image counts as clipped when any band reported clipping.
        clipped = clipped || sliceClipped;
        if (!current) return std::nullopt;
        return PixelSlice{cairo_image_surface_get_data(current.get()), cairo_image_surface_get_width(current.get()),
                          cairo_image_surface_get_height(current.get()),
                          cairo_image_surface_get_stride(current.get()), 4};
      });
  // The last band's surface is freed after the writer returns.
  current.reset();
  // The flag is stored even when writing failed; the early answer also needs the file to exist.
  cache().store(key, clipped);
  if (!written) {
    logError(kSource, "imageFromHTML:size:dpi:forceCenter:returnBlock:",
             fmt::format("No image of {} x {} pixels was written", pixels.width, pixels.height));
    returnBlock(std::nullopt, clipped);
    return;
  }
  returnBlock(url, clipped);
}

}  // namespace atelier
