#pragma once

#include "text/styled_text.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _FcConfig FcConfig;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;

namespace atelier {

// The fonts text is laid out with: the system's fonts plus the application's
// own font files. One instance serves one thread at a time (the text queue).
class FontLibrary {
 public:
  // `applicationFonts`: a folder of font files; a missing one adds none.
  explicit FontLibrary(std::filesystem::path applicationFonts);
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  const std::filesystem::path& applicationFontFolder() const { return applicationFonts_; }
  FcConfig* config() const { return config_; }
  PangoFontMap* fontMap() const { return fontMap_; }
  // A layout context: unhinted, grey antialiasing, unrounded glyph
  // positions, so a layout does not depend on the output resolution.
  PangoContext* newContext() const;

  // The font with that family, full or PostScript name at the size;
  // nothing when no installed font has that name.
  std::optional<TextFont> fontNamed(std::string_view name, double size) const;
  // The same family with exactly these traits, when it has such a face.
  std::optional<TextFont> fontWithTraits(const TextFont& font, bool bold, bool italic) const;

 private:
  std::filesystem::path applicationFonts_;
  FcConfig* config_ = nullptr;
  PangoFontMap* fontMap_ = nullptr;
};

// fontconfig's weight of a face as a CSS weight (400 regular, 700 bold).
int cssWeightFromFontconfig(int weight);
bool isBoldWeight(int fontconfigWeight);

}  // namespace atelier
