#pragma once

#include "core/file_descriptor.h"
#include "http/http_error.h"
#include "http/body_memory_budget.h"
#include "http/http_request.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace atelier {

// One request body as it arrives: in memory while it stays small and the
// memory budget has room, else in an unnamed file in a private folder (gone
// when the last reader lets go of it). Used on one connection's thread.
class SpooledBody {
 public:
  struct Settings {
    std::shared_ptr<BodyMemoryBudget> budget;  // none: every body goes to a file
    uint64_t memoryLimit = 1 << 20;            // larger bodies always go to a file
    std::filesystem::path directory;           // empty: the application's private temporary folder
  };

  SpooledBody() = default;
  explicit SpooledBody(Settings settings) : settings_(std::move(settings)) {}
  SpooledBody(SpooledBody&& other) noexcept;
  SpooledBody& operator=(SpooledBody&& other) noexcept;
  ~SpooledBody();

  // Before the first byte; declared is the Content-Length, when given. Both
  // give false when the body cannot be kept; failure() says why.
  bool begin(std::optional<uint64_t> declared);
  bool append(std::string_view bytes);
  const std::string& failure() const { return failure_; }
  // Hands the body to the request: `body` with its share of the budget, or `bodyFile`.
  HttpResult<> moveInto(HttpRequest& request);

 private:
  bool spill();
  bool write(std::string_view bytes);
  bool fail(std::string text);

  Settings settings_;
  std::string memory_;
  BodyMemoryBudget::Share share_;
  FileDescriptor file_;  // once the body is kept in a file
  std::string failure_;
};

}  // namespace atelier
