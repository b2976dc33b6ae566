/*
 * Keeps StyledText's text and its run list in step. append extends or adds a run, attributesAt
 * finds a run by binary search over run starts, and eraseTail cuts both back together.
 */
#include "text/styled_text.h"

#include <algorithm>

namespace atelier {

void StyledText::append(std::string_view piece, const TextAttributes& attributes) {
  // Empty pieces add no zero-length run.
  if (piece.empty()) return;
  if (!runs.empty() && runs.back().attributes == attributes) {
    runs.back().length += piece.size();
  } else {
    runs.push_back({text.size(), piece.size(), attributes});
  }
  text.append(piece);
}

const TextAttributes* StyledText::attributesAt(std::size_t offset) const {
  if (runs.empty()) return nullptr;
  // This finds the first run starting after offset; the run before it holds the offset. Offsets
  // past the end get the last run's attributes.
  auto found = std::upper_bound(runs.begin(), runs.end(), offset,
                                [](std::size_t value, const TextRun& run) { return value < run.start; });
  if (found == runs.begin()) return &runs.front().attributes;
  return &std::prev(found)->attributes;
}

void StyledText::setFont(const TextFont& font) {
  for (auto& run : runs) run.attributes.font = font;
}

void StyledText::setParagraphStyle(const std::optional<ParagraphStyle>& style) {
  for (auto& run : runs) run.attributes.paragraphStyle = style;
}

void StyledText::eraseTail(std::size_t start) {
  if (start >= text.size()) return;
  text.erase(start);
  while (!runs.empty() && runs.back().start >= start) runs.pop_back();
  if (!runs.empty()) runs.back().length = start - runs.back().start;
}

}  // namespace atelier
