/*
 * Builds the JSON of listing slices in two ways. toJSON builds a value tree from each item's own
 * toJSON. toPayload writes the same text straight into one string: pictures append through
 * appendJSON, and only the flags and folders go through writeJSON.
 */
#include "images/image_item.h"

#include "core/json_writer.h"
#include "images/image.h"
#include "images/image_folder.h"

namespace atelier {

nlohmann::json toJSON(const ImageItem& item) {
  return std::visit([](const auto& value) { return value->toJSON(); }, item);
}

void to_json(nlohmann::json& json, const ItemsFlags& flags) {
  json = {{"sliceCount", flags.sliceCount},
          {"isLast", flags.isLast ? "true" : "false"},
          {"wasAborted", flags.wasAborted ? "true" : "false"}};
}

nlohmann::json toJSON(const ImageItemsResponse& response) {
  auto items = nlohmann::json::array();
  for (const auto& item : response.items) items.push_back(toJSON(item));
  return {{"items", std::move(items)}, {"flags", response.flags}};
}

std::expected<std::string, std::string> toPayload(const ImageItemsResponse& response) {
  auto flags = writeJSON(nlohmann::json(response.flags));
  if (!flags) return flags;
  constexpr size_t kPictureLength = 320;  // about one picture's text
  std::string out;
  out.reserve(64 + response.items.size() * kPictureLength);
  out += "{\"flags\":" + *flags + ",\"items\":[";
  for (const auto& item : response.items) {
    // Items are compared by address, so every item except the first gets a leading comma.
    if (&item != &response.items.front()) out += ',';
    if (const auto* picture = std::get_if<std::shared_ptr<Image>>(&item)) {
      // A picture that cannot write itself fails the whole payload, so no partial text is
      // returned.
      if (!(*picture)->appendJSON(out)) return std::unexpected(std::string("Invalid number in a picture's JSON"));
      continue;
    }
    auto folder = writeJSON(toJSON(item));
    if (!folder) return folder;
    out += *folder;
  }
  out += "]}";
  return out;
}

}  // namespace atelier
