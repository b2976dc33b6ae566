#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace atelier {

// The rolling log file: one file per local day ("atelier_2024-05-01.log"),
// the newest `maxFiles` kept, and at most `maxBytes` written to each. Past
// the cap one line says so and the day's other lines reach the system log
// only, so a flood of lines cannot fill the disk: the files never hold more
// than maxFiles × maxBytes (plus one closing line each). Any thread.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens today's file; throws spdlog::spdlog_ex when it cannot.
  LogFileSink(std::filesystem::path directory, std::string baseName, std::uint16_t maxFiles, std::size_t maxBytes);
  std::filesystem::path filename();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void openDay(const std::string& date);
  void removeOldFiles();

  std::filesystem::path directory_;
  std::string baseName_;
  std::uint16_t maxFiles_;
  std::size_t maxBytes_;
  spdlog::details::file_helper file_;
  std::string date_;
  std::size_t written_ = 0;
  bool full_ = false;
};

}  // namespace atelier
