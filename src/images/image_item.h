#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace atelier {

class Image;
class ImageFolder;

// An entry of a listing: a folder or a picture, encoded as exactly that
// object (the page tells them apart by "type").
using ImageItem = std::variant<std::shared_ptr<ImageFolder>, std::shared_ptr<Image>>;

// Where a slice stands in its listing.
struct ItemsFlags {
  int64_t sliceCount = 1;  // 1-based number of this slice
  bool isLast = false;
  bool wasAborted = false;
  // The folder could not be read: the listing fails as an I/O error, never an empty success.
  bool unreadable = false;
  bool operator==(const ItemsFlags&) const = default;
};

struct ImageItemsResponse {
  std::vector<ImageItem> items;
  ItemsFlags flags;
};

nlohmann::json toJSON(const ImageItem& item);
// isLast and wasAborted travel as the strings "true" and "false".
void to_json(nlohmann::json& json, const ItemsFlags& flags);
// Reads every picture's header: call it off the main thread.
nlohmann::json toJSON(const ImageItemsResponse& response);
// The text writeJSON(toJSON(response)) gives, written straight: a slice of a
// large listing is not built as a value first. Off the main thread too.
std::expected<std::string, std::string> toPayload(const ImageItemsResponse& response);

}  // namespace atelier
