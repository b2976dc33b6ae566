#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace atelier {

// Runs work and catches whatever it throws: the thrown text, or nothing when
// it returned. For the places that must answer a request even so.
template <class Work>
std::optional<std::string> thrownBy(Work&& work) {
  try {
    std::forward<Work>(work)();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace atelier
