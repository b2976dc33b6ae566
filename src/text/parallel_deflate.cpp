/*
 * Spreads the compression of one zlib stream over the work pool. append fills batch_, and dispatch
 * turns each full batch into a Job queued in Shared; the job is primed with the previous batch's
 * tail and compressed by whichever thread claims it first, a pool task or the caller. joinFront
 * takes jobs off the front in order, folds their Adler-32 into adler_ and passes their output to
 * the sink through emit. finish dispatches the partial batch, joins the rest and writes the
 * trailer.
 */
#include "text/parallel_deflate.h"

#include "core/logging.h"
#include "core/work_pool.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace atelier {
namespace {

constexpr const char* kSource = "TextRendering/TzStreamingPNGWriter";
constexpr std::size_t kWindow = 32768;

// One raw deflate state per thread, reset for every batch: setting one up
// costs more than a small batch's compression.
struct ThreadDeflate {
  z_stream z{};
  int status = Z_STREAM_ERROR;
  // Window bits of -15 ask zlib for raw deflate, with no header or checksum of its own, so the
  // pieces can be concatenated.
  ThreadDeflate() { status = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
  ~ThreadDeflate() {
    if (status == Z_OK) deflateEnd(&z);
  }
  ThreadDeflate(const ThreadDeflate&) = delete;
  ThreadDeflate& operator=(const ThreadDeflate&) = delete;
};

}  // namespace

struct ParallelDeflate::Job {
  enum class State { waiting, running, done };
  std::vector<uint8_t> input;
  std::vector<uint8_t> dictionary;
  std::vector<uint8_t> output;
  std::size_t inputLength = 0;
  uint32_t adler = 1;
  int failure = Z_OK;
  bool initFailed = false;
  State state = State::waiting;

  // Raw deflate of the input, primed with the dictionary, ended byte-aligned.
  void compress() {
    inputLength = input.size();
    adler = static_cast<uint32_t>(adler32(1, input.data(), static_cast<uInt>(input.size())));
    thread_local ThreadDeflate deflater;
    if (deflater.status != Z_OK) {
      failure = deflater.status;
      initFailed = true;
      return;
    }
    z_stream& z = deflater.z;
    // The reset drops the previous batch's history; the dictionary then restores back-references
    // into the bytes before this batch, as one continuous stream would have.
    deflateReset(&z);
    if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // The margin covers the flush's extra bytes beyond the bound; if the buffer is still short,
    // the loop below grows it.
    output.resize(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    // A sync flush ends the piece on a byte boundary without a final block, so the next piece's
    // bytes can follow it directly.
    int result = deflate(&z, Z_SYNC_FLUSH);
    while (result == Z_OK && z.avail_out == 0) {
      // Not enough room after all: grow and go on.
      std::size_t used = output.size();
      output.resize(used * 2);
      z.next_out = output.data() + used;
      z.avail_out = static_cast<uInt>(output.size() - used);
      result = deflate(&z, Z_SYNC_FLUSH);
    }
    // Z_BUF_ERROR only means no progress was possible, so it is not counted as a failure; every
    // other code other than Z_OK is.
    if (result != Z_OK && result != Z_BUF_ERROR) failure = result;
    output.resize(output.size() - z.avail_out);
  }
};

struct ParallelDeflate::Shared {
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Job>> jobs;  // in stream order
  std::vector<std::vector<uint8_t>> spareBuffers;  // joined jobs' inputs, for new batches

  // Compresses the oldest job nobody has started; false when there is none.
  bool runOneWaiting(std::unique_lock<std::mutex>& lock) {
    auto found = std::find_if(jobs.begin(), jobs.end(), [](const auto& job) { return job->state == Job::State::waiting; });
    if (found == jobs.end()) return false;
    auto job = *found;
    job->state = Job::State::running;
    // The lock is released while compressing, so other threads can claim later jobs and the caller
    // can join finished ones.
    lock.unlock();
    job->compress();
    lock.lock();
    job->state = Job::State::done;
    // notify_all is used because each waiter in joinFront waits for its own particular job.
    finished.notify_all();
    return true;
  }
};

// batchBytes_ is at least kWindow; maximumInFlight_ is twice the hardware thread count, and at
// least 2 when that count is reported as 0.
ParallelDeflate::ParallelDeflate(Sink sink, std::size_t batchBytes)
    : sink_(std::move(sink)), batchBytes_(std::max<std::size_t>(batchBytes, kWindow)),
      maximumInFlight_(2 * std::max(1u, std::thread::hardware_concurrency())), shared_(std::make_shared<Shared>()) {
  batch_.reserve(batchBytes_);
}

ParallelDeflate::~ParallelDeflate() {
  // Helpers that come later find nothing left to do.
  std::lock_guard lock(shared_->mutex);
  shared_->jobs.clear();
}

bool ParallelDeflate::emit(const uint8_t* data, std::size_t length) {
  // The header is written lazily: before the first piece or, for empty input, before the trailer.
  if (!headerWritten_) {
    static constexpr uint8_t kHeader[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
    headerWritten_ = true;
    if (!sink_(kHeader, sizeof kHeader)) return false;
  }
  return length == 0 || sink_(data, length);
}

uint8_t* ParallelDeflate::append(std::size_t length) {
  if (failed_) return nullptr;
  // A batch ends before input that does not fit; a longer input gets a batch of its own.
  if (!batch_.empty() && batch_.size() + length > batchBytes_ && !dispatch()) return nullptr;
  std::size_t used = batch_.size();
  batch_.resize(used + length);
  return batch_.data() + used;
}

bool ParallelDeflate::dispatch() {
  auto job = std::make_shared<Job>();
  job->dictionary = std::move(previousTail_);
  // The next dictionary is this batch's last bytes, up to 32 KiB; a shorter batch gives a shorter
  // one.
  std::size_t tail = std::min(batch_.size(), kWindow);
  previousTail_.assign(batch_.end() - static_cast<std::ptrdiff_t>(tail), batch_.end());
  job->input = std::move(batch_);
  batch_ = {};
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(job);
    // A joined job's input buffer is reused here, so steady streaming does not allocate.
    if (!shared_->spareBuffers.empty()) {
      batch_ = std::move(shared_->spareBuffers.back());
      shared_->spareBuffers.pop_back();
    }
  }
  batch_.clear();
  batch_.reserve(batchBytes_);
  // One task is posted per job, but each task runs whichever job is oldest and still waiting. It
  // may find none when the caller has already done the work.
  WorkPool::post([shared = shared_] {
    std::unique_lock lock(shared->mutex);
    shared->runOneWaiting(lock);
  });
  std::size_t inFlight;
  {
    std::lock_guard lock(shared_->mutex);
    inFlight = shared_->jobs.size();
  }
  // Joining the oldest jobs keeps at most maximumInFlight_ queued, which bounds memory and hands
  // output on in order.
  while (inFlight > maximumInFlight_) {
    if (!joinFront()) return false;
    --inFlight;
  }
  return true;
}

bool ParallelDeflate::joinFront() {
  std::shared_ptr<Job> job;
  {
    std::unique_lock lock(shared_->mutex);
    job = shared_->jobs.front();
    while (job->state != Job::State::done) {
      // Do the work instead of waiting for it, while there is some.
      if (!shared_->runOneWaiting(lock)) shared_->finished.wait(lock, [&] { return job->state == Job::State::done; });
    }
    shared_->jobs.pop_front();
    job->input.clear();
    shared_->spareBuffers.push_back(std::move(job->input));
  }
  if (job->failure != Z_OK) {
    logError(kSource, "addSlice:",
             std::string(job->initFailed ? "!!!! could not init deflate, reason " : "The deflate stream stopped, reason ") +
                 std::to_string(job->failure));
    // failed_ makes later append and finish calls stop at once.
    failed_ = true;
    return false;
  }
  // Combining needs the second piece's length; it yields the checksum of the whole from those of
  // its two consecutive parts.
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, job->adler, static_cast<z_off_t>(job->inputLength)));
  if (!emit(job->output.data(), job->output.size())) {
    failed_ = true;
    return false;
  }
  return true;
}

bool ParallelDeflate::finish() {
  if (failed_) return false;
  // Every job is joined in order before the trailer, so the checksum covers all input.
  if (!batch_.empty() && !dispatch()) return false;
  while (true) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->jobs.empty()) break;
    }
    if (!joinFront()) return false;
  }
  // An empty final block with fixed codes, then the checksum, most significant byte first.
  const uint8_t trailer[6] = {0x03, 0x00, static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                              static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
  if (!emit(trailer, sizeof trailer)) {
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace atelier
