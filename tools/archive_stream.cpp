/*
 * Turns a release and its stored-ZIP layout into archive bytes on demand, as a state machine
 * driven by next. The header phase queues an entry's local header into pending_ and opens that
 * file. The data phase copies from the reader straight into the caller's buffer. The central phase
 * queues one record per entry, and end queues the end records. Queued bytes are drained before the
 * switch runs again, so any buffer size can split a record.
 */
#include "archive_stream.h"

#include <algorithm>
#include <cstring>

namespace atelier::tools {

ArchiveStream::ArchiveStream(std::shared_ptr<const Release> release, std::shared_ptr<const StoredZipLayout> layout)
    : release_(std::move(release)), layout_(std::move(layout)) {}

size_t ArchiveStream::takePending(char* into, size_t capacity) {
  size_t count = std::min(capacity, pending_.size() - pendingOffset_);
  std::memcpy(into, pending_.data() + pendingOffset_, count);
  pendingOffset_ += count;
  return count;
}

std::expected<size_t, std::string> ArchiveStream::next(char* into, size_t capacity) {
  size_t filled = 0;
  while (filled < capacity && phase_ != Phase::done) {
    if (pendingOffset_ < pending_.size()) {
      filled += takePending(into + filled, capacity - filled);
      continue;
    }
    switch (phase_) {
      case Phase::header:
        if (index_ == layout_->count()) {
          phase_ = Phase::central;
          index_ = 0;
          break;
        }
        pending_ = layout_->localHeader(index_);
        pendingOffset_ = 0;
        {
          auto reader = release_->open(layout_->entry(index_).name);
          if (!reader) return std::unexpected(reader.error());
          reader_ = std::move(*reader);
        }
        left_ = layout_->entry(index_).size;
        phase_ = Phase::data;
        break;
      case Phase::data: {
        if (left_ == 0) {
          reader_.reset();
          ++index_;
          phase_ = Phase::header;
          break;
        }
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity - filled, left_));
        auto got = reader_->read(into + filled, wanted);
        if (!got) return std::unexpected(got.error());
        // A zero read while bytes are still owed means the file is shorter than the layout says;
        // without this return, filled and left_ would stay the same and the loop would spin
        // forever.
        if (*got == 0) return std::unexpected(layout_->entry(index_).name + " ended early");
        filled += *got;
        left_ -= *got;
        break;
      }
      case Phase::central:
        if (index_ == layout_->count()) {
          pending_ = layout_->endRecords();
          pendingOffset_ = 0;
          phase_ = Phase::end;
          break;
        }
        pending_ = layout_->centralRecord(index_++);
        pendingOffset_ = 0;
        break;
      // By now the end records have been drained, so the archive is complete and every later call
      // returns 0.
      case Phase::end:
        phase_ = Phase::done;
        break;
      case Phase::done:
        break;
    }
  }
  return filled;
}

}  // namespace atelier::tools
