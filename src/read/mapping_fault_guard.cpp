// SPDX-License-Identifier: MIT
#include "mapping_fault_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace gffgene {

namespace {

// The guarded range; both zero when no guard lives. Lock-free atomics are
// safe to read in a signal handler.
std::atomic<std::uintptr_t> guarded_begin{0};
std::atomic<std::uintptr_t> guarded_end{0};

void give_default_action() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void map_zero_page_on_fault(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // si_code > 0: the kernel raised it for this access. A process that sends
  // SIGBUS chooses si_addr itself and must not steer a mapping.
  const bool ours = info->si_code == BUS_ADRERR && address >= guarded_begin.load() &&
                    address < guarded_end.load();
  if (ours) {
    const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      return;
    }
  }
  // The default action: a kernel fault recurs as the access restarts, and a
  // sent signal, blocked while this handler runs, is delivered again on
  // return.
  give_default_action();
  if (info->si_code <= 0) {
    raise(SIGBUS);
  }
}

}  // namespace

MappingFaultGuard::MappingFaultGuard(const char* begin, std::size_t size) {
  guarded_begin.store(reinterpret_cast<std::uintptr_t>(begin));
  guarded_end.store(reinterpret_cast<std::uintptr_t>(begin) + size);
  struct sigaction action {};
  action.sa_sigaction = map_zero_page_on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_);
}

MappingFaultGuard::~MappingFaultGuard() {
  sigaction(SIGBUS, &previous_, nullptr);
  guarded_begin.store(0);
  guarded_end.store(0);
}

}  // namespace gffgene
