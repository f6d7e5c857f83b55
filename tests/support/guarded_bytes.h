// SPDX-License-Identifier: MIT
// Bytes held against an unreadable page: a search that loads even one byte
// outside its range crashes, on every architecture and without a sanitizer
// (the aarch64 paths run under qemu, where AddressSanitizer does not).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace gffgene::testing {

// One unreadable page, room for `capacity` bytes, another unreadable page.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t capacity) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    readable_ = (capacity + page_ - 1) / page_ * page_;
    size_ = readable_ + 2 * page_;
    void* region = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("mmap");
    region_ = static_cast<char*>(region);
    if (mprotect(region_ + page_, readable_, PROT_READ | PROT_WRITE) != 0) {
      munmap(region_, size_);
      throw std::runtime_error("mprotect");
    }
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(region_, size_); }

  // A copy of `bytes` that ends at the last readable byte: a load past its
  // end crashes. Valid until the next call.
  std::string_view at_end(std::string_view bytes) {
    check_fits(bytes);
    return place(region_ + page_ + readable_ - bytes.size(), bytes);
  }

  // A copy of `bytes` that starts at the first readable byte: a load before
  // its start crashes. Valid until the next call.
  std::string_view at_start(std::string_view bytes) {
    check_fits(bytes);
    return place(region_ + page_, bytes);
  }

 private:
  void check_fits(std::string_view bytes) const {
    if (bytes.size() > readable_) throw std::length_error("GuardedBytes");
  }

  static std::string_view place(char* start, std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return {start, bytes.size()};
  }

  char* region_ = nullptr;
  std::size_t page_ = 0;
  std::size_t readable_ = 0;
  std::size_t size_ = 0;
};

}  // namespace gffgene::testing
