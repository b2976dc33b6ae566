/*
 * Counts the bytes that request bodies hold against one shared capacity. Each Share claims bytes
 * with grow() through a compare-and-swap on the budget's atomic counter, and gives all of them
 * back at once when released, reassigned or destroyed.
 */
#include "http/body_memory_budget.h"

#include <utility>

namespace atelier {

std::shared_ptr<BodyMemoryBudget> BodyMemoryBudget::create(uint64_t capacity) {
  // Plain new because the constructor is private, and shared ownership is required since share()
  // relies on shared_from_this.
  return std::shared_ptr<BodyMemoryBudget>(new BodyMemoryBudget(capacity));
}

BodyMemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyMemoryBudget::Share& BodyMemoryBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyMemoryBudget::Share::grow(uint64_t bytes) {
  if (!budget_) return false;
  auto& used = budget_->used_;
  auto current = used.load();
  do {
    // Tested as current > capacity - bytes so the sum cannot overflow: capacity 100, used 70,
    // grow(40) fails because 70 > 60; a lost race reloads current and tests again.
    if (bytes > budget_->capacity_ || current > budget_->capacity_ - bytes) return false;
  } while (!used.compare_exchange_weak(current, current + bytes));
  bytes_ += bytes;
  return true;
}

void BodyMemoryBudget::Share::release() {
  if (budget_ && bytes_ > 0) budget_->used_ -= bytes_;
  bytes_ = 0;
}

}  // namespace atelier
