/*
 * Turns a project failure into the JSON text the page receives, escaping the message through
 * writeJSON.
 */
#include "projects/project_error.h"

#include "core/json_writer.h"

namespace atelier {

PayloadResult toPayload(const ProjectError& error) {
  auto message = writeJSON(error.message);
  if (!message) return message;
  return "{\"message\":" + *message + ",\"code\":" + std::to_string(static_cast<int64_t>(error.code)) + "}";
}

}  // namespace atelier
