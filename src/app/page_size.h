#pragma once

#include <optional>
#include <string_view>

namespace atelier {

// A sheet's size in millimetres, portrait or landscape as declared.
struct PageSize {
  double widthMM = 0;
  double heightMM = 0;
  bool operator==(const PageSize&) const = default;
};

// The value of a CSS @page rule's "size" descriptor ("210mm 210mm", "A5
// landscape", "8.5in 11in", "15cm"): the sheet it names, or nothing for
// "auto", an empty or unknown value, or a size outside 1 mm to 10 m. Pure;
// any thread.
std::optional<PageSize> parsePageSize(std::string_view value);

}  // namespace atelier
