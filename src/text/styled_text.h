#pragma once

#include "core/color.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace atelier {

// Lengths are layout units: points at the default DPI (one CSS pixel each).
struct TextFont {
  std::string family = "serif";  // a family list as fontconfig reads it: "A,B,serif"
  double size = 12;
  int weight = 400;  // CSS weights: 400 regular, 700 bold
  bool italic = false;
  bool operator==(const TextFont&) const = default;
};

enum class TextAlignment { natural, left, right, center, justified };

struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::natural;
  double lineSpacing = 0;
  double lineHeightMultiple = 0;  // 0: the font's own
  double minimumLineHeight = 0;
  double maximumLineHeight = 0;   // 0: no maximum
  double paragraphSpacing = 0;
  double paragraphSpacingBefore = 0;
  bool operator==(const ParagraphStyle&) const = default;
};

// Attributes of a stretch of text.
struct TextAttributes {
  TextFont font;
  Color color;
  bool underline = false;
  bool strikethrough = false;
  double letterSpacing = 0;
  std::optional<ParagraphStyle> paragraphStyle;
  bool operator==(const TextAttributes&) const = default;
};

struct TextRun {
  std::size_t start = 0;   // byte offsets into StyledText::text
  std::size_t length = 0;
  TextAttributes attributes;
};

// Text with runs of attributes: what the HTML importer makes and the layout
// reads. Paragraphs end in "\n"; a paragraph takes the style of its first
// character. The runs cover the text in order without gaps. A plain value:
// not synchronized, used by one thread at a time.
struct StyledText {
  std::string text;  // UTF-8
  std::vector<TextRun> runs;

  bool empty() const { return text.empty(); }
  // Appends text with the given attributes, merging with an equal last run.
  void append(std::string_view piece, const TextAttributes& attributes);
  // The attributes at a byte offset (the first run's when outside).
  const TextAttributes* attributesAt(std::size_t offset) const;
  // Sets the font, or the paragraph style, of every run.
  void setFont(const TextFont& font);
  void setParagraphStyle(const std::optional<ParagraphStyle>& style);
  // Removes the last byte range [start, end) and the runs' share of it.
  void eraseTail(std::size_t start);
};

}  // namespace atelier
