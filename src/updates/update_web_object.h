#pragma once

#include "bridge/web_object.h"
#include "core/work_pool.h"
#include "updates/incremental_update_manager.h"

#include <cstdint>
#include <memory>

namespace atelier {

// Bytes missing and the server map's timestamp.
struct FileListResponse {
  int64_t size = 0;
  int64_t timestamp = 0;
};
void to_json(nlohmann::json& json, const FileListResponse& response);

// Fraction done; step 0 while the archive downloads, 1 while it is unpacked.
struct UpdateProgress {
  double progress = 0;
  int64_t step = 0;
};
void to_json(nlohmann::json& json, const UpdateProgress& progress);

// "update": the page drives the incremental update through it. Functions are
// called on the main thread and return at once; their work starts in call
// order on the work queue; every answer is sent from the main queue.
class UpdateWebObject : public WebObject {
 public:
  explicit UpdateWebObject(std::shared_ptr<IncrementalUpdateManager> manager);

 private:
  std::shared_ptr<IncrementalUpdateManager> manager_;
  SerialQueue workQueue_;
};

}  // namespace atelier
