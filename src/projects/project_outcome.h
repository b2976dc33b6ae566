#pragma once

#include "core/main_queue.h"
#include "projects/project_error.h"

#include <expected>
#include <functional>
#include <string>
#include <utility>

// How the project exporter and importer answer: failures and results go to
// the main queue, from whichever thread the work ended on.

namespace atelier {

inline constexpr const char* kProjectLogSource = "FileStorage/ProjectManager-osx";

using ProjectFailure = std::function<void(ProjectError)>;

inline ProjectError projectIoError(std::string message) { return {std::move(message), GeneralError::io}; }

inline void deliverProjectFailure(const ProjectFailure& failure, ProjectError error) {
  MainQueue::post([failure, error = std::move(error)] { failure(error); });
}

template <class T, class Completion>
void deliverProjectResult(std::expected<T, ProjectError> result, const Completion& completion,
                          const ProjectFailure& failure) {
  if (!result) return deliverProjectFailure(failure, std::move(result.error()));
  MainQueue::post([completion, value = std::move(*result)] { completion(value); });
}

}  // namespace atelier
