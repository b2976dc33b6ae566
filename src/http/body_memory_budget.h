#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace atelier {

// The memory all request bodies held at once may take; a body that does not
// fit goes to a file instead. Any thread.
class BodyMemoryBudget : public std::enable_shared_from_this<BodyMemoryBudget> {
 public:
  // A claim on the budget, given back when it goes. Moves only.
  class Share {
   public:
    Share() = default;
    explicit Share(std::shared_ptr<BodyMemoryBudget> budget) : budget_(std::move(budget)) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { release(); }

    // Claims bytes more; false (and nothing claimed) when they do not fit.
    bool grow(uint64_t bytes);
    uint64_t bytes() const { return bytes_; }
    void release();

   private:
    std::shared_ptr<BodyMemoryBudget> budget_;
    uint64_t bytes_ = 0;
  };

  static std::shared_ptr<BodyMemoryBudget> create(uint64_t capacity);
  Share share() { return Share(shared_from_this()); }
  uint64_t used() const { return used_.load(); }

 private:
  explicit BodyMemoryBudget(uint64_t capacity) : capacity_(capacity) {}
  const uint64_t capacity_;
  std::atomic<uint64_t> used_{0};
};

}  // namespace atelier
