#pragma once

#include "text/font_library.h"
#include "text/styled_text.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

typedef struct _cairo_surface cairo_surface_t;

namespace atelier {

class TextLayout;

struct SizeMM {
  double width = 0;
  double height = 0;
};
struct PixelRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Remembers per request whether its text overflowed its box. Safe from any
// thread; forgets everything when it grows too large.
class TextRenderCache {
 public:
  static constexpr std::size_t kCapacity = 4096;
  std::optional<bool> clippedFlag(const std::string& key) const;
  void store(const std::string& key, bool clipped);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> entries_;
};

// A Cairo ARGB32 bitmap (blue, green, red, alpha in memory, premultiplied).
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const;
};
using SliceImage = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The text laid out for one request: the adjusted text with its layouts for
// measuring and drawing, made once and shared by every slice.
struct PreparedText {
  std::optional<StyledText> text;
  std::unique_ptr<TextLayout> measured;
  std::unique_ptr<TextLayout> drawn;
  double drawnWidth = -1;
  double measuredWidth = -1;
  bool failed = false;  // refused input: no image at all
  PreparedText();
  ~PreparedText();
  PreparedText(PreparedText&&) noexcept;
  PreparedText& operator=(PreparedText&&) noexcept;
};

// Renders styled HTML into PNG files of a physical size at a resolution,
// slice by slice through the streaming PNG writer, so memory stays
// proportional to the image width. Calls run on the caller's thread (the
// text queue); the HTML import is thread-safe and needs no other thread.
// One instance serves one thread at a time.
class TzTextRenderer {
 public:
  using ReturnBlock = std::function<void(std::optional<std::filesystem::path> url, bool clipped)>;

  // Images go to `outputDirectory`; fonts come from `fonts`.
  TzTextRenderer(std::shared_ptr<const FontLibrary> fonts, std::filesystem::path outputDirectory);

  // Writes <outputDirectory>/<key>.png and answers exactly once, unless the
  // block is empty. An identical earlier request whose file still exists is
  // answered from the cache.
  void imageFromHTML(std::string_view html, SizeMM size, double dpi, bool forceCenter, const ReturnBlock& returnBlock);

  static std::string keyFromHTML(std::string_view html, SizeMM size, double dpi, bool forceCenter = false);
  static SizeMM mmToPoints(SizeMM size, double dpi);
  static double mmToPointsFloat(double mm, double dpi);
  // Import and adjustment: the font override, the trailing line feed, the
  // line height or the centred spacing. Nothing when the HTML is unreadable.
  std::optional<StyledText> applyEvilLineHeightHack(std::string_view html, double dpi, bool forceCenter) const;
  // One slice of the image; nothing when its bitmap cannot be made.
  SliceImage newImageOfText(PreparedText& text, PixelRect rect, SizeMM totalSize, double dpi, bool forceCenter,
                            bool* isClipped) const;
  PreparedText prepare(std::string_view html, double dpi, bool forceCenter) const;

  static double defaultDPI();
  static TextRenderCache& cache();

  // The largest image side the slices can be drawn at, and the most pixels
  // one request may ask for.
  static constexpr double kMaximumWidth = 32767;
  static constexpr double kMaximumHeight = 2147483647;
  static constexpr double kMaximumPixels = 4294967296.0;

 private:
  std::shared_ptr<const FontLibrary> fonts_;
  std::filesystem::path outputDirectory_;
};

}  // namespace atelier
