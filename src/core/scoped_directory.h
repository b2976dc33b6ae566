#pragma once

#include <filesystem>

namespace atelier {

// A folder of work in progress, removed with everything in it when its
// owner lets it go, or at once through remove(). It is not made here: the
// owner creates what it needs below root(). Not thread-safe; share it
// through a shared_ptr to keep it while work on other threads goes on.
class ScopedDirectory {
 public:
  explicit ScopedDirectory(std::filesystem::path root) : root_(std::move(root)) {}
  ~ScopedDirectory() { remove(); }
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // What cannot be removed stays; nothing is reported.
  void remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace atelier
