/*
 * Implements the picture base shared by the sources. Header facts and dates come from the own file
 * through statx and the metadata reader, and capture dates and sizes are cached by identifier in
 * the shared context. Renditions live in the renditions folder below the hashed identifier;
 * rendering runs on the picture's serial queue and scales from the smallest larger cached
 * rendition, else the own file. The picture is written for the page either as a JSON object or
 * straight as text with the same keys, both from one reading of its fields.
 */
#include "images/image.h"

#include "core/app_info.h"
#include "core/atomic_file_writer.h"
#include "core/hashing.h"
#include "core/json_writer.h"
#include "core/logging.h"
#include "images/image_renderer.h"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>

namespace fs = std::filesystem;

namespace atelier {
namespace {

constexpr const char* kSource = "Image Library/Types/Image";

// statx fills only what it can of mask, so callers still check stx_mask; no path or a failed call
// give nothing.
std::optional<struct statx> fileFacts(const std::optional<fs::path>& file, unsigned mask) {
  if (!file) return std::nullopt;
  struct statx facts {};
  if (::statx(AT_FDCWD, file->c_str(), 0, mask, &facts) != 0) return std::nullopt;
  return facts;
}

double seconds(const struct statx_timestamp& stamp) {
  // Whole seconds plus nanoseconds as a fraction: 5 s and 500000000 ns give 5.5.
  return static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) / 1e9;
}

// A rendition's name read back as its size: an optional sign and digits.
std::optional<int64_t> renditionSize(const std::string& stem) {
  std::string_view digits = stem;
  // Checking for sign and digits first keeps strtoll from skipping blanks or stopping early: "800"
  // gives 800, "800a" and "" give nothing, and a value beyond long long is refused through ERANGE.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(stem.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

Image::Image(std::shared_ptr<const ImageContext> context)
    : context_(std::move(context)), thumbnailQueue_(AppInfo::queueLabel(".tzv.TzImage.thumbnailQueue")) {}

std::string Image::displayName(const std::string& file) {
  gchar* display = g_filename_display_basename(file.c_str());
  std::string text = display ? display : "";
  g_free(display);
  return text;
}

std::string Image::name() const {
  auto file = url();
  return file ? displayName(file->native()) : "";
}

std::optional<ImageMetadata> Image::metadata() const {
  auto file = url();
  if (!file) return std::nullopt;
  return readImageMetadata(*file);
}

std::optional<double> Image::exifDate() const {
  auto file = url();
  if (!file) return std::nullopt;
  auto key = identifier();
  // A cached date ends the lookup; otherwise the EXIF original date is tried first.
  if (auto cached = context_->exifDates->value(key); cached && !key.empty()) return cached;
  std::optional<double> date;
  if (auto facts = metadata(); facts && facts->dateTimeOriginal) date = parseExifDate(*facts->dateTimeOriginal);
  if (!date) {
    // Without an EXIF date, the creation time is used where the file system reports one, else the
    // modification time.
    if (auto facts = fileFacts(file, STATX_BTIME | STATX_MTIME)) {
      if (facts->stx_mask & STATX_BTIME) {
        date = seconds(facts->stx_btime);
      } else if (facts->stx_mask & STATX_MTIME) {
        date = seconds(facts->stx_mtime);
      }
    }
  }
  if (!date) {
    // The current time as last resort, so a picture with a file always gets a date.
    date = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // Whatever date was chosen, even the current time, is stored, so later calls return the same
  // value; an empty identifier is never cached.
  if (!key.empty()) context_->exifDates->store(key, *date);
  return date;
}

std::optional<PixelSize> uprightSize(const ImageMetadata& metadata) {
  if (metadata.pixelWidth <= 0 || metadata.pixelHeight <= 0) return std::nullopt;
  auto width = static_cast<double>(metadata.pixelWidth);
  auto height = static_cast<double>(metadata.pixelHeight);
  // EXIF orientations 5 to 8 include a quarter turn, so width and height swap: 4000 x 3000 with
  // orientation 6 gives 3000 x 4000.
  bool quarterTurn = metadata.orientation >= 5 && metadata.orientation <= 8;
  return quarterTurn ? PixelSize{height, width} : PixelSize{width, height};
}

PixelSize Image::size() const {
  auto key = identifier();
  if (!key.empty()) {
    if (auto cached = context_->sizes->value(key)) return *cached;
  }
  auto facts = metadata();
  auto upright = facts ? uprightSize(*facts) : std::nullopt;
  // An unreadable header is not cached, so the next call reads it again.
  if (!upright) return {};
  if (!key.empty()) context_->sizes->store(key, *upright);
  return *upright;
}

int64_t Image::filesize() const {
  auto facts = fileFacts(url(), STATX_SIZE);
  return facts ? static_cast<int64_t>(facts->stx_size) : 0;
}

std::optional<double> Image::lastModified() const {
  auto facts = fileFacts(url(), STATX_MTIME);
  if (!facts || !(facts->stx_mask & STATX_MTIME)) return std::nullopt;
  return seconds(facts->stx_mtime);
}

std::string Image::scaledImageExtension(bool keepPng) const {
  if (!keepPng) return "jpg";
  auto file = url();
  if (!file) return "jpg";
  auto extension = file->extension().string();
  for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  // Only a ".png" file, in any case, keeps PNG when keepPng is set; everything else becomes JPEG.
  return extension == ".png" ? "png" : "jpg";
}

std::expected<fs::path, ImageError> Image::scaledImageURL(int64_t maxPixelSize, bool preview, bool keepPng) const {
  // The folder is made here so sourceURL can list it; a preview of 800 pixels lands at
  // previews/800.jpg below the hashed identifier.
  auto directory = context_->renditionsDirectory / hashedKey(identifier()) / (preview ? "previews" : "highquality");
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    logError(kSource, "scaledImageURL(maxPixelSize:preview:keepPng:)",
             "Error creating " + directory.string() + ": " + ec.message());
    return std::unexpected(GeneralError::io);
  }
  return directory / (std::to_string(maxPixelSize) + "." + scaledImageExtension(keepPng));
}

std::expected<std::optional<fs::path>, ImageError> Image::sourceURL(int64_t maxPixelSize, bool keepPng,
                                                                    bool preview) const {
  auto own = url();
  if (!own) return std::optional<fs::path>();
  // In testing mode cached renditions are passed over and the own file always serves.
  if (context_->testingMode) return own;
  auto rendition = scaledImageURL(maxPixelSize, preview, keepPng);
  if (!rendition) return std::unexpected(rendition.error());
  // Only renditions of the same kind: a JPEG cannot stand in for a PNG's transparency.
  auto wantedExtension = rendition->extension();
  std::optional<std::pair<int64_t, fs::path>> best;
  std::error_code ec;
  // Hidden files, other extensions and non-numeric names are skipped; of sizes above maxPixelSize
  // the smallest wins: with 400, 1200 and 2400 and a maximum of 800, 1200 is chosen.
  for (fs::directory_iterator it(rendition->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    auto fileName = it->path().filename().string();
    if (fileName.starts_with(".") || it->path().extension() != wantedExtension) continue;
    auto number = renditionSize(it->path().stem().string());
    if (!number || *number <= maxPixelSize) continue;
    if (!best || *number < best->first) best = {*number, it->path()};
  }
  if (ec) {
    logError(kSource, "sourceURL(forMaxPixelSize:keepPng:preview:)",
             "Error listing " + rendition->parent_path().string() + ": " + ec.message());
    return std::unexpected(GeneralError::io);
  }
  if (best) return std::optional<fs::path>(best->second);
  // Without a larger preview the high-quality folder is searched next, and only then does the own
  // file serve.
  if (preview) return sourceURL(maxPixelSize, keepPng, false);
  return own;
}

void Image::renderPreview(int64_t maxPixelSize, const fs::path& destination, bool keepPng,
                          RenderCompletion completion) {
  renderScaledImage(maxPixelSize, destination, keepPng, std::move(completion));
}

void Image::renderScaledImage(int64_t maxPixelSize, const fs::path& destination, bool keepPng,
                              RenderCompletion completion) {
  // The serial queue runs one rendition at a time; self keeps the picture alive until the job
  // runs, so it must be owned by a shared_ptr.
  thumbnailQueue_.async([self = shared_from_this(), maxPixelSize, destination, keepPng,
                         completion = std::move(completion)] {
    // Searched as high quality, whichever kind the destination is.
    auto source = self->sourceURL(maxPixelSize, keepPng, false);
    if (!source) return completion(std::unexpected(source.error()));
    // A picture without its own file cannot be rendered.
    if (!*source) return completion(std::unexpected(GeneralError::pictureNotExists));
    // A cached rendition is upright already.
    bool fromRendition = **source != self->url();
    // PNG output follows the destination's extension; keepPng only chose which renditions could
    // serve as source.
    auto rendered = ImageRenderer::render(**source, destination,
                                          {.pngOutput = destination.extension() == ".png",
                                           .maxPixelSize = maxPixelSize,
                                           .software = self->context_->software,
                                           .orientation = fromRendition ? std::nullopt : self->renditionOrientation(),
                                           .fromRendition = fromRendition});
    if (!rendered) return completion(std::unexpected(rendered.error()));
    completion(LocalURL::fromPath(destination));
  });
}

void Image::copyRetainableImage(const fs::path& destination, std::function<void(bool)> completion) {
  auto own = url();
  if (!own) return completion(false);
  WorkPool::post([source = *own, destination, completion = std::move(completion)] {
    // With replaceExisting false an existing destination fails the copy and the completion gets
    // false.
    auto copied = copyFileAtomically(source, destination, {.replaceExisting = false});
    if (!copied) logError(kSource, "copyRetainableImage(to:completion:)", "Error copying file: " + copied.error().message());
    // Answered here: what follows a copy (reading the copy's header) is file work too.
    completion(copied.has_value());
  });
}

namespace {

// A picture's answer, read once for either way of writing it.
struct PictureFields {
  PixelSize upright;
  std::string identifier;
  std::string name;
  std::string mimeType;
  int64_t filesize = 0;
  std::optional<double> exifMillis;
  std::optional<double> lastModifiedMillis;
};

// Each getter may read the file, so they are called once here and shared by both writers.
PictureFields fieldsOf(const Image& image) {
  // Seconds become milliseconds: 1.5 gives 1500; a missing date stays missing.
  auto millis = [](std::optional<double> date) { return date ? std::optional<double>(*date * 1000) : std::nullopt; };
  return {image.size(),     image.identifier(),        image.name(),
          image.mimeType(), image.filesize(),          millis(image.exifDate()),
          millis(image.lastModified())};
}

}  // namespace

nlohmann::json Image::toJSON() const {
  auto fields = fieldsOf(*this);
  auto orNull = [](std::optional<double> value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  // orientation is fixed at 1 beside the upright dimensions from size().
  return {{"type", "picture"},
          {"id", fields.identifier},
          {"name", fields.name},
          {"mimeType", fields.mimeType},
          {"filesize", fields.filesize},
          {"dimensionX", fields.upright.width},
          {"dimensionY", fields.upright.height},
          {"exifDate", orNull(fields.exifMillis)},
          {"orientation", 1},
          {"lastModified", orNull(fields.lastModifiedMillis)}};
}

bool Image::appendJSON(std::string& out) const {
  auto fields = fieldsOf(*this);
  auto numberOrNull = [&out](std::optional<double> value) {
    if (!value) {
      out += "null";
      return true;
    }
    return appendJSONNumber(out, *value);
  };
  // Keys in the order an object of toJSON() is written: sorted.
  out += "{\"dimensionX\":";
  // Once ok is false, later numbers are no longer appended, so the text is incomplete and must be
  // dropped by the caller.
  bool ok = appendJSONNumber(out, fields.upright.width);
  out += ",\"dimensionY\":";
  ok = ok && appendJSONNumber(out, fields.upright.height);
  out += ",\"exifDate\":";
  ok = ok && numberOrNull(fields.exifMillis);
  out += ",\"filesize\":";
  // filesize is an integer, written with to_string, so it cannot fail.
  out += std::to_string(fields.filesize);
  out += ",\"id\":";
  appendJSONString(out, fields.identifier);
  out += ",\"lastModified\":";
  ok = ok && numberOrNull(fields.lastModifiedMillis);
  out += ",\"mimeType\":";
  appendJSONString(out, fields.mimeType);
  out += ",\"name\":";
  appendJSONString(out, fields.name);
  out += ",\"orientation\":1,\"type\":\"picture\"}";
  return ok;
}

}  // namespace atelier
