/*
 * An spdlog sink that writes one log file per local day into a folder. Each new date opens
 * baseName_date.log, counts its existing bytes and prunes older dated files beyond maxFiles_. Once
 * a day's file would pass maxBytes_, one warning line is written in place of the line that crossed
 * it, and the rest of that day is dropped.
 */
#include "core/log_file_sink.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

namespace atelier {
namespace {

std::string localDate(spdlog::log_clock::time_point time) {
  std::time_t seconds = spdlog::log_clock::to_time_t(time);
  std::tm parts{};
  // localtime_r fills the caller's own struct instead of the static one that localtime shares.
  localtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path directory, std::string baseName, std::uint16_t maxFiles,
                         std::size_t maxBytes)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), maxFiles_(maxFiles), maxBytes_(maxBytes) {
  openDay(localDate(spdlog::log_clock::now()));
}

std::filesystem::path LogFileSink::filename() {
  std::lock_guard lock(mutex_);
  return file_.filename();
}

void LogFileSink::openDay(const std::string& date) {
  file_.open(directory_ / (baseName_ + "_" + date + ".log"));
  date_ = date;
  written_ = file_.size();  // a restart on the same day goes on counting
  full_ = written_ >= maxBytes_;
  removeOldFiles();
}

void LogFileSink::removeOldFiles() {
  // Dated names sort by date; only names of the exact form are ours.
  const std::string prefix = baseName_ + "_";
  constexpr std::size_t kDatedLength = 10 + 4;  // "YYYY-MM-DD" ".log"
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, ec)) {
    auto name = entry.path().filename().string();
    if (name.size() == prefix.size() + kDatedLength && name.starts_with(prefix) && name.ends_with(".log")) {
      files.push_back(entry.path());
    }
  }
  if (files.size() <= maxFiles_) return;
  std::sort(files.begin(), files.end());
  // With maxFiles_ 3 and five dated files, the two oldest after sorting (i 0 and 1) are removed;
  // removal errors are ignored.
  for (std::size_t i = 0; i + maxFiles_ < files.size(); ++i) std::filesystem::remove(files[i], ec);
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // A new date switches to that day's file, and openDay resets full_.
  if (auto date = localDate(msg.time); date != date_) openDay(date);
  if (full_) return;
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (written_ + line.size() > maxBytes_) {
    full_ = true;
    auto note = "This file reached its limit of " + std::to_string(maxBytes_) +
                " bytes: the day's further lines are left out";
    spdlog::details::log_msg closing(msg.time, msg.source, msg.logger_name, spdlog::level::warn, note);
    line.clear();
    formatter_->format(closing, line);
  }
  // The closing note is written even if it passes maxBytes_, and it counts toward written_.
  file_.write(line);
  written_ += line.size();
}

void LogFileSink::flush_() { file_.flush(); }

}  // namespace atelier
