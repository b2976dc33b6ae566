#pragma once

#include <string_view>

namespace atelier {

// The two archive flavours and what both carry.
inline constexpr std::string_view kProjectMimeType = "application/tzr-project+zip";
inline constexpr std::string_view kTalvoProjectMimeType = "application/tzr-talvo-project+zip";
inline constexpr std::string_view kProjectFormatVersion = "1.0.0.0";
// The extension both panels offer.
inline constexpr std::string_view kProjectFileType = "prj";

}  // namespace atelier
