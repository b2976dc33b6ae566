/*
 * Keeps a request body in memory until it would pass the memory limit or the budget refuses more.
 * Then it moves what it has to an unnamed file and writes the rest there. Once spilled, the body
 * never returns to memory. moveInto hands over either the string with its budget share or the file
 * as an UploadSource.
 */
#include "http/spooled_body.h"

#include "core/app_paths.h"
#include "core/file_io.h"
#include "http/upload_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace atelier {

SpooledBody::SpooledBody(SpooledBody&& other) noexcept = default;
SpooledBody& SpooledBody::operator=(SpooledBody&& other) noexcept = default;
SpooledBody::~SpooledBody() = default;

bool SpooledBody::begin(std::optional<uint64_t> declared) {
  // A declared length over the limit goes straight to a file, so no memory is spent on it first.
  if (declared && *declared > settings_.memoryLimit) return spill();
  return true;
}

bool SpooledBody::append(std::string_view bytes) {
  if (file_) return write(bytes);
  bool fits = memory_.size() + bytes.size() <= settings_.memoryLimit && settings_.budget;
  // The share is taken from the budget with the first bytes kept in memory. Without a budget, fits
  // is false and every body spills.
  if (fits && share_.bytes() == 0) share_ = settings_.budget->share();
  if (!fits || !share_.grow(bytes.size())) return spill() && write(bytes);
  memory_.append(bytes);
  return true;
}

bool SpooledBody::spill() {
  auto directory = settings_.directory.empty() ? AppPaths::temporaryDirectory() : settings_.directory;
  auto opened = openUnnamedFile(directory);
  if (!opened) return fail("cannot keep a large body in a file: " + opened.error());
  file_ = std::move(*opened);
  bool written = write(memory_);
  // Swapping with an empty string frees the buffer's capacity, which clear() would keep.
  std::string().swap(memory_);
  share_.release();
  return written;
}

bool SpooledBody::write(std::string_view bytes) {
  if (auto error = writeAll(file_.get(), bytes)) return fail("cannot write a large body to its file: " + error.message());
  return true;
}

bool SpooledBody::fail(std::string text) {
  failure_ = std::move(text);
  return false;
}

HttpResult<> SpooledBody::moveInto(HttpRequest& request) {
  if (!file_) {
    request.body = std::move(memory_);
    if (share_.bytes() > 0) request.bodyShare = std::make_shared<BodyMemoryBudget::Share>(std::move(share_));
    return {};
  }
  auto source = UploadSource::fromDescriptor(std::move(file_));
  if (!source) {
    return std::unexpected(HttpError{source.error().kind, "cannot read a large body back: " + source.error().detail});
  }
  request.bodyFile = std::move(*source);
  return {};
}

}  // namespace atelier
