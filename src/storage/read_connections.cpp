/*
 * take() pops an idle connection under the mutex, or else calls the opener outside the lock. The
 * first opener failure is logged once and stops all later opening. giveBack() keeps at most
 * kKeptIdle connections.
 */
#include "storage/read_connections.h"

#include "core/logging.h"

namespace atelier {

std::unique_ptr<SqliteDatabase> ReadConnections::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
    if (openerFailed_ || !opener_) return nullptr;
  }
  // The open runs without the lock, so other readers are not held up behind it.
  auto opened = opener_();
  if (opened) return std::move(*opened);
  std::lock_guard lock(mutex_);
  if (!openerFailed_) {
    logWarning("FileStorage/DatabaseStorage", "read", "Reading through the writing connection: " + opened.error());
  }
  openerFailed_ = true;
  return nullptr;
}

void ReadConnections::giveBack(std::unique_ptr<SqliteDatabase> connection) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kKeptIdle) idle_.push_back(std::move(connection));
}

}  // namespace atelier
