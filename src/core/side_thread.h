#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace atelier {

// Half of one blocking job, run beside the caller on a thread of its own and
// joined by wait() or on destruction. Where no thread can be had, the work
// runs at once on the caller's thread: slower, never lost.
class SideThread {
 public:
  explicit SideThread(const std::function<void()>& work);
  ~SideThread();
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  void wait();

 private:
  std::thread thread_;
};

// Runs work(half, from, to) over the two halves of [from, to) at once: half 0
// (the lower) on the caller's thread, half 1 on a side thread; returns when
// both are done. A range shorter than `smallest` runs whole as half 0.
void inTwoHalves(size_t from, size_t to, size_t smallest,
                 const std::function<void(size_t half, size_t from, size_t to)>& work);

}  // namespace atelier
