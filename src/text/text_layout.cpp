/*
 * Turns StyledText into one Pango layout per paragraph, plus a flat list of Line records. Each
 * Line holds its position after the paragraph style's spacing and line-height rules. The
 * constructor does all the layout; boundingSize, draw and firstFontMetrics only read lines_,
 * paragraphs_ and firstFont_. Each Line points back into its paragraph's layout by paragraph and
 * line index, which draw uses to render it. fitsLayoutRange is a separate static check on the text
 * alone.
 */
#include "text/text_layout.h"

#include "text/font_library.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace atelier {
namespace {

constexpr double kPango = PANGO_SCALE;

struct DescriptionDeleter {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using Description = std::unique_ptr<PangoFontDescription, DescriptionDeleter>;

Description describe(const TextFont& font) {
  Description description(pango_font_description_new());
  pango_font_description_set_family(description.get(), font.family.c_str());
  // Pango weights run from 100 to 1000. The absolute size is in Pango units of device space, so a
  // size of 12 is 12 layout units.
  pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
  pango_font_description_set_style(description.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(description.get(), font.size * kPango);
  return description;
}

// A value of 0.5 maps to lround(32767.5) = 32768; values outside 0..1 are clamped first.
guint16 channel(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

void insert(PangoAttrList* list, PangoAttribute* attribute, std::size_t start, std::size_t end) {
  attribute->start_index = static_cast<guint>(start);
  attribute->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attribute);
}

// One paragraph's attributes: the runs that overlap [start, end) of the text.
PangoAttrList* attributesFor(const StyledText& text, std::size_t start, std::size_t end) {
  PangoAttrList* list = pango_attr_list_new();
  for (const auto& run : text.runs) {
    std::size_t runStart = std::max(run.start, start);
    std::size_t runEnd = std::min(run.start + run.length, end);
    if (runStart >= runEnd) continue;
    const auto& attributes = run.attributes;
    // Indices are made relative to the paragraph, since each paragraph has its own layout: run
    // [3,10) in paragraph [5,8) becomes [0,3).
    runStart -= start;
    runEnd -= start;
    insert(list, pango_attr_font_desc_new(describe(attributes.font).get()), runStart, runEnd);
    const auto& color = attributes.color;
    insert(list, pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)), runStart,
           runEnd);
    if (color.alpha < 1) insert(list, pango_attr_foreground_alpha_new(channel(color.alpha)), runStart, runEnd);
    if (attributes.underline) insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), runStart, runEnd);
    if (attributes.strikethrough) insert(list, pango_attr_strikethrough_new(TRUE), runStart, runEnd);
    if (attributes.letterSpacing != 0) {
      // Letter spacing is given in Pango units, so 1.5 becomes 1536.
      insert(list, pango_attr_letter_spacing_new(static_cast<int>(std::lround(attributes.letterSpacing * kPango))),
             runStart, runEnd);
    }
  }
  return list;
}

}  // namespace

TextLayout::TextLayout(const FontLibrary& fonts, const StyledText& text, double width)
    : context_(fonts.newContext()) {
  hasText_ = !text.runs.empty();
  if (const auto* first = text.attributesAt(0)) firstFont_ = first->font;
  // The wrap width is clamped so the int conversion cannot overflow, and a negative width becomes
  // 0.
  const int wrapWidth = static_cast<int>(std::clamp(width * kPango, 0.0, static_cast<double>(INT32_MAX / 2)));
  double top = 0;
  std::size_t start = 0;
  for (int paragraph = 0;; ++paragraph) {
    // A text ending in "\n" yields a last, empty paragraph; its attributesAt(start) falls past the
    // end and takes the last run's attributes.
    std::size_t end = text.text.find('\n', start);
    std::size_t stop = end == std::string::npos ? text.text.size() : end;
    const TextAttributes* attributes = text.attributesAt(start);
    const ParagraphStyle style = attributes && attributes->paragraphStyle ? *attributes->paragraphStyle : ParagraphStyle{};

    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_text(layout, text.text.data() + start, static_cast<int>(stop - start));
    PangoAttrList* list = attributesFor(text, start, stop);
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    // An empty paragraph still has the height of its font.
    if (attributes) pango_layout_set_font_description(layout, describe(attributes->font).get());
    pango_layout_set_width(layout, wrapWidth);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, style.alignment == TextAlignment::right    ? PANGO_ALIGN_RIGHT
                                       : style.alignment == TextAlignment::center ? PANGO_ALIGN_CENTER
                                                                                  : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, style.alignment == TextAlignment::justified);
    paragraphs_.push_back(layout);

    // Space before is skipped for the first paragraph, while space after (below) is added after
    // every paragraph, the last included.
    if (paragraph > 0) top += style.paragraphSpacingBefore;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    int index = 0;
    do {
      PangoRectangle ink, logical;
      pango_layout_iter_get_line_extents(iter, &ink, &logical);
      // Pango extents are relative to the layout; the baseline splits the logical height into
      // ascent and descent.
      const double baseline = pango_layout_iter_get_baseline(iter) / kPango;
      const double logicalTop = logical.y / kPango;
      const double ascent = baseline - logicalTop;
      const double descent = logical.height / kPango - ascent;
      double height = logical.height / kPango;
      if (style.lineHeightMultiple > 0) height *= style.lineHeightMultiple;
      height = std::max(height, style.minimumLineHeight);
      if (style.maximumLineHeight > 0) height = std::min(height, style.maximumLineHeight);
      // Extra height goes above the glyphs. A logical height of 20 with ascent 16 and descent 4,
      // at a minimum of 30, gives a box 30 high with its baseline at 26.
      const double lineBaseline = height - descent;
      Line line{paragraph, index++, logical.x / kPango, top, height, lineBaseline, logical.width / kPango, 0, 0};
      // ink.y - baseline is the ink's offset from Pango's baseline, which is moved here onto the
      // line's own baseline.
      line.inkTop = top + lineBaseline + (ink.y / kPango - baseline);
      line.inkBottom = line.inkTop + ink.height / kPango;
      lines_.push_back(line);
      top += height + style.lineSpacing;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    top += style.paragraphSpacing;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

bool TextLayout::fitsLayoutRange(const StyledText& text) {
  // Two ems a byte is more than any glyph advances; positions are 32-bit Pango units.
  const double limit = static_cast<double>(INT32_MAX) / kPango;
  double width = 0;
  for (const auto& run : text.runs) {
    const double perByte = 2 * run.attributes.font.size + std::fabs(run.attributes.letterSpacing);
    for (std::size_t i = run.start; i < run.start + run.length; ++i) {
      width = text.text[i] == '\n' ? 0 : width + perByte;
      if (width > limit) return false;
    }
  }
  return true;
}

TextLayout::~TextLayout() {
  for (auto* layout : paragraphs_) g_object_unref(layout);
  g_object_unref(context_);
}

TextLayout::Size TextLayout::boundingSize(double maximumHeight) const {
  Size size;
  for (const auto& line : lines_) {
    // Lines come in top order, so the first one ending below the limit ends the scan; with no
    // lines the size is 0 by 0.
    if (line.top + line.height > maximumHeight) break;
    size.width = std::max(size.width, line.width);
    size.height = line.top + line.height;
  }
  return size;
}

void TextLayout::draw(cairo_t* cairo, double x, double y, double bottom, double visibleTop,
                      double visibleBottom) const {
  for (const auto& line : lines_) {
    // Because tops are sorted, the loop can stop at the first line at or below bottom. The
    // visibility test uses ink extents, so glyphs reaching into the visible band are still drawn.
    if (y + line.top >= bottom) break;
    if (y + line.inkBottom < visibleTop || y + line.inkTop >= visibleBottom) continue;
    PangoLayoutLine* layoutLine = pango_layout_get_line_readonly(paragraphs_[line.paragraph], line.index);
    if (!layoutLine) continue;
    // The line's own x offset (alignment) comes with its logical rectangle.
    PangoRectangle logical;
    pango_layout_line_get_extents(layoutLine, nullptr, &logical);
    // The line's origin lies logical.x before the left edge of its logical rectangle; the move
    // goes to that origin on the adjusted baseline.
    cairo_move_to(cairo, x + line.x - logical.x / kPango, y + line.top + line.baseline);
    pango_cairo_show_layout_line(cairo, layoutLine);
  }
}

TextLayout::FontMetrics TextLayout::firstFontMetrics() const {
  FontMetrics metrics;
  if (!hasText_) return metrics;
  PangoFont* font = pango_font_map_load_font(pango_context_get_font_map(context_), context_, describe(firstFont_).get());
  if (!font) return metrics;
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (scaled && cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT) {
    if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled)) {
      // Font units become layout units here: size 12 and 2048 units per em give a scale of
      // 12/2048, so a bbox yMin of -500 becomes about -2.93.
      const double scale = firstFont_.size / std::max<double>(face->units_per_EM, 1);
      metrics.descentOrigin = face->bbox.yMin * scale;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      // The OS/2 x-height field exists from table version 2 on. Otherwise the unscaled height of
      // the 'x' glyph is used, and 0 remains when neither is found.
      if (os2 && os2->version >= 2 && os2->sxHeight > 0) {
        metrics.xHeight = os2->sxHeight * scale;
      } else if (FT_UInt glyph = FT_Get_Char_Index(face, 'x');
                 glyph && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) == 0) {
        metrics.xHeight = face->glyph->metrics.height * scale;
      }
      cairo_ft_scaled_font_unlock_face(scaled);
    }
  }
  g_object_unref(font);
  return metrics;
}

}  // namespace atelier
