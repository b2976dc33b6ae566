#pragma once

#include "text/styled_text.h"

#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace atelier {

class FontLibrary;

// Styled text laid out once in a box of the given width, in layout units,
// y downwards from the top of the box. Each paragraph (the text split at
// "\n") wraps at word boundaries and takes its first character's paragraph
// style; a line with a minimum or maximum height puts the difference above
// its glyphs. Used by one thread at a time.
class TextLayout {
 public:
  TextLayout(const FontLibrary& fonts, const StyledText& text, double width);

  // False when a paragraph could be wider, unwrapped, than the layout
  // engine's integer positions reach (it would then lay it out wrongly).
  static bool fitsLayoutRange(const StyledText& text);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  struct Size {
    double width = 0;
    double height = 0;
  };
  // The widest line and the height of every line that ends within
  // `maximumHeight` (the measuring box is that tall).
  Size boundingSize(double maximumHeight) const;

  // Draws the lines whose top lies above `bottom` with the box's top-left
  // corner at (x, y); lines outside [visibleTop, visibleBottom) are skipped.
  void draw(cairo_t* cairo, double x, double y, double bottom, double visibleTop, double visibleBottom) const;

  struct FontMetrics {
    double descentOrigin = 0;  // y origin of the glyph bounding box (≤ 0, y upwards)
    double xHeight = 0;
  };
  // Of the font of the first character; zeros without text.
  FontMetrics firstFontMetrics() const;

 private:
  struct Line {
    int paragraph;
    int index;         // within the paragraph's layout
    double x;          // left of the logical rectangle
    double top;        // top of the line box
    double height;     // of the line box
    double baseline;   // from the top of the box
    double width;      // logical width
    double inkTop, inkBottom;  // of the glyphs, from the top of the box
  };

  PangoContext* context_ = nullptr;
  std::vector<PangoLayout*> paragraphs_;
  std::vector<Line> lines_;
  TextFont firstFont_;
  bool hasText_ = false;
};

}  // namespace atelier
