#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace atelier {

// One zlib stream made of independently compressed pieces: the input is cut
// into batches that the work pool's threads deflate at the same time, each
// primed with the 32 KiB before it and ended with a sync flush; the pieces
// are joined in order, closed with an empty final block and the Adler-32 of
// the whole input. At most a few batches are held at once. The caller's
// thread compresses too whenever the batch it needs next has not started,
// so nothing waits for a pool thread that is busy elsewhere.
// One instance is used from one thread.
class ParallelDeflate {
 public:
  // Receives the compressed stream in order; false stops the stream.
  using Sink = std::function<bool(const uint8_t* data, std::size_t length)>;

  static constexpr std::size_t kBatchBytes = 256 * 1024;

  explicit ParallelDeflate(Sink sink, std::size_t batchBytes = kBatchBytes);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Room for `length` more input bytes, to be filled before the next call;
  // null once compressing or the sink failed. Saves a copy of each row.
  uint8_t* append(std::size_t length);
  // Everything left, the final block and the checksum to the sink; false
  // once compressing or the sink failed.
  bool finish();

 private:
  struct Job;
  struct Shared;
  bool dispatch();
  bool joinFront();
  bool emit(const uint8_t* data, std::size_t length);

  Sink sink_;
  std::size_t batchBytes_;
  std::size_t maximumInFlight_;
  std::vector<uint8_t> batch_;
  std::vector<uint8_t> previousTail_;  // the dictionary of the next batch
  std::shared_ptr<Shared> shared_;
  uint32_t adler_ = 1;
  bool headerWritten_ = false;
  bool failed_ = false;
};

}  // namespace atelier
