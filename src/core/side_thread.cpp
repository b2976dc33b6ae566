/*
 * Runs a copy of some work on its own thread, or inline when no thread can start, joining it in
 * wait() or the destructor; inTwoHalves splits a range between the caller and one such thread.
 */
#include "core/side_thread.h"

#include <system_error>

namespace atelier {

SideThread::SideThread(const std::function<void()>& work) {
  try {
    thread_ = std::thread(work);  // a copy: the work stays ours if no thread starts
  } catch (const std::system_error&) {
    work();
  }
}

SideThread::~SideThread() { wait(); }

void SideThread::wait() {
  if (thread_.joinable()) thread_.join();
}

void inTwoHalves(size_t from, size_t to, size_t smallest,
                 const std::function<void(size_t half, size_t from, size_t to)>& work) {
  // For [0, 10): [5, 10) goes to the side thread and [0, 5) runs here; upper's destructor joins
  // before returning.
  if (to - from < smallest) return work(0, from, to);
  auto middle = from + (to - from) / 2;
  SideThread upper([&] { work(1, middle, to); });
  work(0, from, middle);
}

}  // namespace atelier
