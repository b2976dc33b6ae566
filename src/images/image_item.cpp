#include "images/image_item.h"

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

}  // namespace atelier
