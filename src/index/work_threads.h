// SPDX-License-Identifier: MIT
// The build's and the lookups' parallel steps: jobs handed out one index at
// a time to a few threads, the caller's among them, and large buffers that
// the kernel may back with huge pages (fewer faults to fill, fewer to free).
#pragma once

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace gffgene::index {

// The CPUs this process may run on (its affinity), 1 at least.
inline unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// job(worker, index) for every index in [0, count), on `threads` threads
// at most (worker 0 is the caller's; no thread starts for one); each takes
// the next index not taken. The first exception a job throws stops the
// handing out and is rethrown here once every thread is done.
template <typename Job>
void run_in_threads(unsigned threads, std::size_t count, Job&& job) {
  threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_failure;
  std::mutex failure_mutex;
  const auto work = [&](unsigned worker) {
    try {
      for (std::size_t index; !failed.load(std::memory_order_relaxed) &&
                              (index = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        job(worker, index);
      }
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!first_failure) first_failure = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> started;
  try {
    for (unsigned worker = 1; worker < threads; ++worker) started.emplace_back(work, worker);
  } catch (...) {
    failed = true;  // no thread to be had: what started ends, then the failure
    for (std::thread& thread : started) thread.join();
    throw;
  }
  work(0);
  for (std::thread& thread : started) thread.join();
  if (first_failure) std::rethrow_exception(first_failure);
}

// Bytes from an anonymous mapping the kernel may back with huge pages;
// not zeroed but by the kernel. Throws std::bad_alloc when none is had.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) throw std::bad_alloc();
    madvise(bytes, size, MADV_HUGEPAGE);
    data_ = static_cast<unsigned char*>(bytes);
  }
  ~LargeBuffer() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  LargeBuffer(LargeBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace gffgene::index
