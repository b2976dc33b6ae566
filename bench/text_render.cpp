// Renders one HTML file into a PNG with Atelier's text renderer:
//   bench_text HTML_FILE OUTPUT WIDTH_MM HEIGHT_MM DPI [FONT_FOLDER]
// and prints "seconds S width W height H clipped C".
#include "text/font_library.h"
#include "text/tz_text_renderer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace atelier;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HTML_FILE OUTPUT WIDTH_MM HEIGHT_MM DPI [FONT_FOLDER]\n", argv[0]);
    return 2;
  }
  // The whole file is read as bytes into one string, which is handed to the renderer as the page's
  // HTML.
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream html;
  html << in.rdbuf();
  const std::filesystem::path output = argv[2];
  const SizeMM size{std::atof(argv[3]), std::atof(argv[4])};
  const double dpi = std::atof(argv[5]);
  // Without a sixth argument the font library gets an empty path.
  auto fonts = std::make_shared<FontLibrary>(argc > 6 ? std::filesystem::path(argv[6]) : std::filesystem::path());
  TzTextRenderer renderer(fonts, output.parent_path());

  const auto start = std::chrono::steady_clock::now();
  std::optional<std::filesystem::path> file;
  bool clipped = false;
  // The time and the result are read as soon as this call returns, so only a callback made before
  // then counts; if none was made, file is still empty and the tool reports no image.
  renderer.imageFromHTML(html.str(), size, dpi, false, [&](std::optional<std::filesystem::path> url, bool isClipped) {
    file = url;
    clipped = isClipped;
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!file) {
    std::fprintf(stderr, "no image\n");
    return 1;
  }
  // This overload of rename throws std::filesystem::error when the move fails, for example across
  // file systems.
  std::filesystem::rename(*file, output);
  // The printed width and height come from the requested size at the given dpi, not from the PNG
  // that was written.
  const auto pixels = TzTextRenderer::mmToPoints(size, dpi);
  std::printf("seconds %.3f width %.0f height %.0f clipped %d\n", seconds, pixels.width, pixels.height, clipped ? 1 : 0);
  return 0;
}
