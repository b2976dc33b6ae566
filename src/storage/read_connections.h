#pragma once

#include "storage/sqlite_database.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace atelier {

// Read-only connections to one database, one per thread reading at a time:
// concurrent reads (the server's threads) neither wait for each other nor
// behind a writer (WAL). A read takes an idle connection or opens one; a
// few idle ones are kept. Without any (the opener fails) reads go to the
// fallback connection. Any thread.
class ReadConnections {
 public:
  using Opener = std::function<std::expected<std::unique_ptr<SqliteDatabase>, std::string>()>;
  ReadConnections(Opener opener, SqliteDatabase& fallback) : opener_(std::move(opener)), fallback_(fallback) {}

  template <class F>
  auto read(F&& body) {
    auto connection = take();
    if (!connection) return fallback_.inDatabase(std::forward<F>(body));
    struct Return {
      ReadConnections& pool;
      std::unique_ptr<SqliteDatabase>& connection;
      ~Return() { pool.giveBack(std::move(connection)); }
    } returned{*this, connection};
    return connection->inDatabase(std::forward<F>(body));
  }

 private:
  static constexpr size_t kKeptIdle = 8;
  std::unique_ptr<SqliteDatabase> take();
  void giveBack(std::unique_ptr<SqliteDatabase> connection);

  Opener opener_;
  SqliteDatabase& fallback_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqliteDatabase>> idle_;
  bool openerFailed_ = false;
};

}  // namespace atelier
