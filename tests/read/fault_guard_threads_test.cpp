// SPDX-License-Identifier: MIT
// The mapping fault guard where several threads scan at once, and beside a
// SIGBUS handler that was there before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapping_fault_guard.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::TempFile;

// A file of three pages mapped whole, then cut to one: reading its third
// page faults.
struct ShrunkMapping : TempFile {
  std::size_t size;
  const volatile char* bytes = nullptr;
  ShrunkMapping() : TempFile(std::string(3 * page(), 'x'), "guard"), size(3 * page()) {
    const int fd = open(path.c_str(), O_RDWR);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) bytes = static_cast<const volatile char*>(mapped);
    if (ftruncate(fd, static_cast<off_t>(page())) != 0) bytes = nullptr;
    close(fd);
  }
  ~ShrunkMapping() {
    if (bytes != nullptr) munmap(const_cast<char*>(bytes), size);
  }
  static std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  const char* begin() const { return const_cast<const char*>(bytes); }
};

TEST(MappingFaultGuardThreads, EachThreadsGuardHoldsWhileOthersComeAndGo) {
  constexpr std::size_t threads = 8;
  std::vector<std::unique_ptr<ShrunkMapping>> files;
  for (std::size_t i = 0; i < threads; ++i) {
    files.push_back(std::make_unique<ShrunkMapping>());
    ASSERT_NE(files.back()->bytes, nullptr);
  }
  std::barrier all_guarded(threads);
  std::barrier first_gone(threads);
  std::atomic<int> zero_reads{0};
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      const ShrunkMapping& file = *files[i];
      {
        const MappingFaultGuard guard(file.begin(), file.size);
        all_guarded.arrive_and_wait();
        if (i != 0) {
          // The first thread's guard has ended; this one's must still hold.
          first_gone.arrive_and_wait();
          if (file.bytes[2 * ShrunkMapping::page() + 7] == '\0') ++zero_reads;
          return;
        }
      }
      first_gone.arrive_and_wait();
    });
  }
  for (std::thread& thread : running) thread.join();
  EXPECT_EQ(zero_reads.load(), static_cast<int>(threads - 1));
}

TEST(MappingFaultGuardThreads, AFullTableGuardsNothingAndSaysSo) {
  const ShrunkMapping file;
  ASSERT_NE(file.bytes, nullptr);
  std::vector<std::unique_ptr<MappingFaultGuard>> guards;
  for (std::size_t i = 0; i < MAX_FAULT_GUARDS; ++i) {
    guards.push_back(std::make_unique<MappingFaultGuard>(file.begin(), file.size));
    EXPECT_TRUE(guards.back()->guarding());
  }
  const MappingFaultGuard one_too_many(file.begin(), file.size);
  EXPECT_FALSE(one_too_many.guarding());
  guards.pop_back();
  const MappingFaultGuard room_again(file.begin(), file.size);
  EXPECT_TRUE(room_again.guarding());
}

std::atomic<int> earlier_handler_calls{0};
void earlier_handler(int, siginfo_t*, void*) { ++earlier_handler_calls; }

TEST(MappingFaultGuardThreads, ABusErrorNotOursGoesToTheHandlerBeforeIt) {
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_sigaction = earlier_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &action, &saved), 0);
  const ShrunkMapping file;
  ASSERT_NE(file.bytes, nullptr);
  {
    const MappingFaultGuard guard(file.begin(), file.size);
    // Sent, not raised by a fault: the earlier handler's, not the guard's.
    raise(SIGBUS);
    EXPECT_EQ(earlier_handler_calls.load(), 1);
    EXPECT_EQ(file.bytes[2 * ShrunkMapping::page()], '\0');
    EXPECT_EQ(earlier_handler_calls.load(), 1);
  }
  // The guard gone, its handler is too.
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, earlier_handler);
  sigaction(SIGBUS, &saved, nullptr);
}

}  // namespace
}  // namespace gffgene
