/*
 * Writes an import's result as a JSON object whose keys keep a fixed order, each value written
 * through writeJSON.
 */
#include "projects/project_import_response.h"

#include "core/json_writer.h"

namespace atelier {

PayloadResult toPayload(const ProjectImportResponse& response) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : response.pictureItems) items.push_back(item);
  nlohmann::json idMap = nlohmann::json::object();
  for (const auto& [from, to] : response.pictureIdMap) idMap[from] = to;
  std::string out = "{";
  // A list of pairs keeps the order, which a plain nlohmann object would sort. The comma goes
  // before every key but the first, because until then out holds only "{".
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, nlohmann::json>>{
           {"title", response.title},
           {"projectJson", response.projectJson},
           {"metaJson", response.metaJson},
           {"pictureItems", std::move(items)},
           {"pictureIdMap", std::move(idMap)},
           {"projectType", response.projectType}}) {
    auto text = writeJSON(value);
    // The first value writeJSON refuses ends the payload with that error.
    if (!text) return text;
    if (out.size() > 1) out += ',';
    out += std::string("\"") + key + "\":" + *text;
  }
  return out + "}";
}

}  // namespace atelier
