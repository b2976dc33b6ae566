#pragma once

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

}  // namespace atelier
