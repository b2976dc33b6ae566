#pragma once

#include "bridge/payload.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace atelier {

// What an import hands the page.
struct ProjectImportResponse {
  std::string title;        // the archive's file name without its extension
  std::string projectJson;  // empty for a Talvo archive
  std::string metaJson;     // empty for a Talvo archive
  std::vector<nlohmann::json> pictureItems;
  std::map<std::string, std::string> pictureIdMap;  // identifier as exported → imported copy's
  std::string projectType;  // "" or "talvo"
};

// A JSON object with the keys in the order above.
PayloadResult toPayload(const ProjectImportResponse& response);

}  // namespace atelier
