/*
 * Runs tasks on the thread that iterates GLib's default main context. post() appends to a locked
 * deque and schedules one idle source per batch; drain takes the whole deque and runs it in order
 * outside the lock, so a task posted while draining starts a new batch. postAfter boxes each task
 * for its own one-shot timer, and the run helpers iterate the default context by hand.
 */
#include "core/main_queue.h"

#include "core/bounded_number.h"
#include "core/logging.h"

#include <glib.h>

#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace atelier {
namespace {

struct QueueState {
  std::mutex mutex;
  std::deque<MainQueue::Task> tasks;
  bool drainScheduled = false;
  // The thread that first touches the state, until adoptCurrentThread names another.
  std::thread::id mainThread = std::this_thread::get_id();
};

QueueState& state() {
  static auto* s = new QueueState;  // never destroyed: other threads may post during exit
  return *s;
}

// Only std::exception is caught; it is logged and the rest of the batch still runs.
void runGuarded(MainQueue::Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    logError("General/MainQueue", "post(_:)", std::string("Uncaught error in main-queue task: ") + error.what());
  }
}

gboolean drain(gpointer) {
  auto& s = state();
  std::deque<MainQueue::Task> batch;
  {
    std::lock_guard lock(s.mutex);
    batch.swap(s.tasks);
    s.drainScheduled = false;
  }
  for (auto& task : batch) runGuarded(task);
  return G_SOURCE_REMOVE;
}

void attach(GSource* source, GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, callback, data, destroy);
  g_source_attach(source, nullptr);  // the default context is the main thread's
  // The context keeps its own reference, so the source lives until it is removed.
  g_source_unref(source);
}

}  // namespace

void MainQueue::adoptCurrentThread() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.mainThread = std::this_thread::get_id();
}

bool MainQueue::isMainThread() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.mainThread == std::this_thread::get_id();
}

void MainQueue::post(Task task) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.tasks.push_back(std::move(task));
    if (s.drainScheduled) return;
    s.drainScheduled = true;
  }
  // One wake-up for a whole batch keeps strict order and costs little.
  attach(g_idle_source_new(), drain, nullptr, nullptr);
}

// 1.5 s becomes 1500 ms, cast through boundedCast with 0 and G_MAXUINT as bounds. The task lives
// on the heap; the destroy callback deletes it when the source is removed after its single run.
void MainQueue::postAfter(double seconds, Task task) {
  // A delay from the page may be huge: the longest a GLib timer takes is ~49 days.
  auto milliseconds = boundedCast<guint>(seconds * 1000.0, 0, G_MAXUINT);
  auto* boxed = new Task(std::move(task));
  attach(
      g_timeout_source_new(milliseconds),
      [](gpointer data) -> gboolean {
        runGuarded(*static_cast<Task*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Task*>(data); });
}

// Non-blocking iterations until one dispatches nothing.
void MainQueue::runUntilIdle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The condition is checked before each iteration, so a timeout of 0 checks it once. When nothing
// was dispatched the loop sleeps 1 ms instead of spinning; false means the deadline passed with
// the condition still false.
bool MainQueue::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace atelier
