/*
 * Maps GIO's network monitor onto a four-state reachability status shared by the whole process.
 * start() hooks the monitor's signals once. Each signal re-reads availability, connectivity and
 * metering through statusFor(), stores the result under the mutex and posts kReachabilityDidChange
 * on the main queue. The static helpers turn a status into the page's connection type and
 * reachability flag.
 */
#include "updates/reachability_compat.h"

#include "core/main_queue.h"
#include "core/notification_center.h"

#include <gio/gio.h>

namespace atelier {
namespace {

ReachabilityStatus readMonitor(GNetworkMonitor* monitor) {
  return ReachabilityCompat::statusFor(g_network_monitor_get_network_available(monitor),
                                       g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL,
                                       g_network_monitor_get_network_metered(monitor));
}

void onNetworkChanged(GNetworkMonitor* monitor) { ReachabilityCompat::shared().update(readMonitor(monitor)); }

}  // namespace

ReachabilityCompat& ReachabilityCompat::shared() {
  // Created once on the first call and never deleted.
  static auto* instance = new ReachabilityCompat();
  return *instance;
}

ReachabilityCompat::ReachabilityCompat() : monitor_(g_network_monitor_get_default()) {}

void ReachabilityCompat::start() {
  {
    std::lock_guard lock(mutex_);
    // started_ is checked and set under one lock, so a second call returns early and the signals
    // are connected only once.
    if (!monitor_ || started_) return;
    started_ = true;
  }
  auto* monitor = static_cast<GNetworkMonitor*>(monitor_);
  // The unary plus turns each captureless lambda into a plain function pointer, which G_CALLBACK
  // needs; the handlers ignore every argument but the source and re-read the whole state.
  auto handler = G_CALLBACK(+[](GNetworkMonitor* source, gboolean, gpointer) { onNetworkChanged(source); });
  g_signal_connect(monitor, "network-changed", handler, nullptr);
  auto property = G_CALLBACK(+[](GNetworkMonitor* source, GParamSpec*, gpointer) { onNetworkChanged(source); });
  g_signal_connect(monitor, "notify::connectivity", property, nullptr);
  g_signal_connect(monitor, "notify::network-metered", property, nullptr);
  // The state at start is no change: it reaches the page with the values
  // injected at document start. Posting it would evaluate statements before
  // the page (and its __bridge) exists.
  auto initial = readMonitor(monitor);
  std::lock_guard lock(mutex_);
  status_ = initial;
}

bool ReachabilityCompat::hasMonitor() const {
  std::lock_guard lock(mutex_);
  return monitor_ != nullptr;
}

ReachabilityStatus ReachabilityCompat::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void ReachabilityCompat::update(ReachabilityStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // The status is copied into the task, so listeners get this change's value even if another
  // update lands first.
  MainQueue::post([status] { NotificationCenter::defaultCenter().post(kReachabilityDidChange, status); });
}

std::string ReachabilityCompat::connectionType(ReachabilityStatus status, bool hasMonitor) {
  if (!hasMonitor) return "NONE";
  switch (status) {
    case ReachabilityStatus::reachableViaWiFi: return "WIFI";
    case ReachabilityStatus::reachableViaWWAN: return "CELL";
    case ReachabilityStatus::notReachable: return "NONE";
    case ReachabilityStatus::unknown: break;
  }
  return "UNKNOWN";
}

bool ReachabilityCompat::isReachable(ReachabilityStatus status) {
  return status == ReachabilityStatus::reachableViaWiFi || status == ReachabilityStatus::reachableViaWWAN;
}

ReachabilityStatus ReachabilityCompat::statusFor(bool available, bool fullConnectivity, bool metered) {
  if (!available) return ReachabilityStatus::notReachable;
  if (metered) return ReachabilityStatus::reachableViaWWAN;
  // Metered takes precedence over full connectivity. An available network that is neither metered
  // nor fully connected, for example one with limited or local-only connectivity, is unknown, and
  // connectionType() reports it as "UNKNOWN".
  if (fullConnectivity) return ReachabilityStatus::reachableViaWiFi;
  return ReachabilityStatus::unknown;
}

}  // namespace atelier
