/*
 * Holds a fontconfig configuration of the system fonts plus the application folder, and a Pango
 * cairo font map bound to it. The constructor builds both, and the destructor releases the map
 * before the configuration. Lookups query the configuration directly through FcFontList with a
 * one-property pattern, while unique_ptr deleters free the patterns and font sets. newContext
 * hands out layout contexts on the shared map.
 */
#include "text/font_library.h"

#include "core/logging.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace atelier {
namespace {

constexpr const char* kSource = "TextRendering/FontLibrary";

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

const FcChar8* bytes(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// The installed faces whose `property` equals the name.
FontSet facesWhere(FcConfig* config, const char* property, const std::string& name) {
  // The pattern matches only the given property. The object set limits each returned face to
  // family, weight and slant, which is all the callers read.
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), property, bytes(name));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, FC_SLANT, nullptr);
  FontSet set(FcFontList(config, pattern.get(), objects));
  FcObjectSetDestroy(objects);
  return set;
}

std::string firstFamily(const FcPattern* face) {
  FcChar8* family = nullptr;
  if (FcPatternGetString(face, FC_FAMILY, 0, &family) != FcResultMatch || !family) return {};
  return reinterpret_cast<const char*>(family);
}

int intProperty(const FcPattern* face, const char* property, int fallback) {
  int value = fallback;
  FcPatternGetInteger(face, property, 0, &value);
  return value;
}

}  // namespace

// Maps fontconfig's scale to the 1..1000 OpenType one, for example FC_WEIGHT_BOLD to 700.
int cssWeightFromFontconfig(int weight) { return FcWeightToOpenType(weight); }
// Only FC_WEIGHT_BOLD and heavier count, so a semibold face is not bold.
bool isBoldWeight(int fontconfigWeight) { return fontconfigWeight >= FC_WEIGHT_BOLD; }

FontLibrary::FontLibrary(std::filesystem::path applicationFonts) : applicationFonts_(std::move(applicationFonts)) {
  config_ = FcInitLoadConfigAndFonts();
  if (!config_) logError(kSource, "init", "Could not read the font configuration: the default one is used");
  std::error_code ec;
  // Only an existing folder is added; is_directory with ec reports errors without throwing.
  if (!applicationFonts_.empty() && std::filesystem::is_directory(applicationFonts_, ec) &&
      !FcConfigAppFontAddDir(config_, bytes(applicationFonts_.string()))) {
    logError(kSource, "init", "Could not add the application's fonts from " + applicationFonts_.string());
  }
  // A FreeType font map is fontconfig-based, which the PANGO_FC_FONT_MAP cast and set_config rely
  // on.
  fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config_);
}

// The map is released first because it refers to the configuration.
FontLibrary::~FontLibrary() {
  g_object_unref(fontMap_);
  if (config_) FcConfigDestroy(config_);
}

// The caller owns the returned context. The font options are copied into it, so they are destroyed
// here.
PangoContext* FontLibrary::newContext() const {
  PangoContext* context = pango_font_map_create_context(fontMap_);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  return context;
}

// Tries the family first and answers with weight 400, upright. Otherwise a full or PostScript name
// yields the first matching face's family, weight and slant: the full name of a bold italic face
// gives its family, 700 and italic.
std::optional<TextFont> FontLibrary::fontNamed(std::string_view name, double size) const {
  const std::string text(name);
  if (text.empty()) return std::nullopt;
  if (auto set = facesWhere(config_, FC_FAMILY, text); set && set->nfont > 0) {
    return TextFont{text, size, 400, false};
  }
  for (const char* property : {FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
    auto set = facesWhere(config_, property, text);
    if (!set || set->nfont == 0) continue;
    const FcPattern* face = set->fonts[0];
    return TextFont{firstFamily(face), size, cssWeightFromFontconfig(intProperty(face, FC_WEIGHT, FC_WEIGHT_REGULAR)),
                    intProperty(face, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN};
  }
  return std::nullopt;
}

std::optional<TextFont> FontLibrary::fontWithTraits(const TextFont& font, bool bold, bool italic) const {
  // Only the first family of a list such as "A,B,serif" is looked up. The answer carries weight
  // 700 or 400, not the face's exact weight.
  auto family = font.family.substr(0, font.family.find(','));
  auto set = facesWhere(config_, FC_FAMILY, family);
  if (!set) return std::nullopt;
  // The first face with the requested traits wins; no such face, or an empty set, gives nothing.
  for (int i = 0; i < set->nfont; ++i) {
    const FcPattern* face = set->fonts[i];
    bool faceBold = isBoldWeight(intProperty(face, FC_WEIGHT, FC_WEIGHT_REGULAR));
    bool faceItalic = intProperty(face, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
    if (faceBold == bold && faceItalic == italic) return TextFont{family, font.size, bold ? 700 : 400, italic};
  }
  return std::nullopt;
}

}  // namespace atelier
