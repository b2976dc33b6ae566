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

}  // namespace atelier
