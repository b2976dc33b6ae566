/*
 * Runs a private GLib main loop on its own thread that watches files and the mount table, and
 * calls reload once changes have settled. changed and reloadAfter can be called from any thread:
 * under the mutex they replace a single timer source on the loop's context. fire clears that timer
 * and calls reload on the monitor thread. The constructor schedules a reload for right away, so
 * the first load needs no change.
 */
#include "images/media_library/catalogue_monitor.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace atelier {
namespace {
// Caps how long a steady stream of changes can put off a reload.
constexpr gint64 kLongestWait = 5 * G_USEC_PER_SEC;
}

struct CatalogueMonitor::Impl {
  CatalogueMonitor* owner = nullptr;
  gint64 quiet = G_USEC_PER_SEC;
  std::function<void(CatalogueMonitor&)> reload;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  std::mutex mutex;
  // The timer holds our own reference to the source, in addition to the context's.
  GSource* timer = nullptr;  // the next reload
  gint64 due = 0;
  gint64 firstChange = 0;    // of the changes the next reload answers

  // Monitor thread only.
  std::vector<GFileMonitor*> monitors;
  GUnixMountMonitor* mounts = nullptr;

  // With mutex held.
  void schedule(gint64 when) {
    // The pending timer is replaced, so at most one reload is ever pending. A time already past
    // gives a delay of 0, and the delay is truncated to milliseconds.
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    due = when;
    auto delay = std::max<gint64>(0, when - g_get_monotonic_time());
    timer = g_timeout_source_new(static_cast<guint>(delay / 1000));
    g_source_set_callback(timer, &Impl::fire, this, nullptr);
    g_source_attach(timer, context);
  }

  static gboolean fire(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->mutex);
      // fire drops our reference, and returning G_SOURCE_REMOVE drops the context's. Clearing
      // firstChange starts a new window for the next burst of changes.
      if (self->timer) g_source_unref(self->timer);
      self->timer = nullptr;
      self->firstChange = 0;
    }
    // reload is called outside the lock, so it can call reloadAfter or changed without a deadlock.
    self->reload(*self->owner);
    return G_SOURCE_REMOVE;
  }

  static void fileChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED || event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT) return;
    static_cast<Impl*>(data)->owner->changed();
  }

  static void mountsChanged(GUnixMountMonitor*, gpointer data) { static_cast<Impl*>(data)->owner->changed(); }

  void clearMonitors() {
    for (auto* monitor : monitors) {
      // Handlers are disconnected before the cancel, so events still queued from an old monitor
      // never reach changed.
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    monitors.clear();
  }
};

CatalogueMonitor::CatalogueMonitor(double quietSeconds, std::function<void(CatalogueMonitor&)> reload)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->quiet = static_cast<gint64>(std::clamp(quietSeconds, 0.0, 5.0) * G_USEC_PER_SEC);
  impl_->reload = std::move(reload);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->schedule(g_get_monotonic_time());
  }
  // With the context made thread-default here, the mount monitor delivers its signals on this
  // loop. The monitors list is touched only from this thread, so watch runs here as well, for
  // example from reload.
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    impl->mounts = g_unix_mount_monitor_get();
    g_signal_connect(impl->mounts, "mounts-changed", G_CALLBACK(&Impl::mountsChanged), impl);
    g_main_loop_run(impl->loop);
    g_signal_handlers_disconnect_by_data(impl->mounts, impl);
    g_object_unref(impl->mounts);
    impl->clearMonitors();
    g_main_context_pop_thread_default(impl->context);
  });
}

CatalogueMonitor::~CatalogueMonitor() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->timer) {
      g_source_destroy(impl_->timer);
      g_source_unref(impl_->timer);
      impl_->timer = nullptr;
    }
  }
  // A quit sent before the thread entered its loop would be lost and the join
  // would wait for ever; a source on the loop's own context cannot be missed.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(
      stop,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(stop, impl_->context);
  g_source_unref(stop);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->timer) g_source_unref(impl_->timer);  // armed by a change during shutdown
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void CatalogueMonitor::watch(const std::vector<std::filesystem::path>& files) {
  impl_->clearMonitors();
  for (const auto& file : files) {
    GFile* handle = g_file_new_for_path(file.c_str());
    GFileMonitor* monitor = g_file_monitor_file(handle, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(handle);
    if (!monitor) continue;
    g_signal_connect(monitor, "changed", G_CALLBACK(&Impl::fileChanged), impl_.get());
    impl_->monitors.push_back(monitor);
  }
}

void CatalogueMonitor::reloadAfter(double seconds) {
  std::lock_guard lock(impl_->mutex);
  // An earlier reload that is already pending is kept; this only moves a reload sooner.
  auto when = g_get_monotonic_time() + static_cast<gint64>(std::clamp(seconds, 0.0, 3600.0) * G_USEC_PER_SEC);
  if (impl_->timer && impl_->due <= when) return;
  impl_->schedule(when);
}

void CatalogueMonitor::changed() {
  std::lock_guard lock(impl_->mutex);
  auto now = g_get_monotonic_time();
  if (impl_->firstChange == 0) impl_->firstChange = now;
  // Example: with 1 second of quiet and a change every 0.5 seconds from t = 0, each change pushes
  // the reload to now + 1, but never past t = 5.
  impl_->schedule(std::min(now + impl_->quiet, impl_->firstChange + kLongestWait));
}

}  // namespace atelier
