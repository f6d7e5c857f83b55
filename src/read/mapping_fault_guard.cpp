// SPDX-License-Identifier: MIT
#include "mapping_fault_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace gffgene {

namespace {

// One guarded range. A slot is claimed by `taken`, then `end`, then
// `begin` are set; it is cleared in the reverse order, so a handler that
// reads a nonzero `begin` reads that range's `end` or zero. Lock-free
// atomics are safe to read in a signal handler; thread-local storage in a
// library that may be loaded with dlopen is not (its first access may
// allocate).
struct GuardSlot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};

GuardSlot guard_slots[MAX_FAULT_GUARDS];

// The handler is installed while any guard lives. `previous_action` is
// written only while it is not installed, so the handler reads it whole.
std::mutex install_mutex;
std::size_t live_guards = 0;  // guarded by install_mutex
struct sigaction previous_action {};

bool guarded(std::uintptr_t address) {
  for (const GuardSlot& slot : guard_slots) {
    const std::uintptr_t begin = slot.begin.load();
    if (begin != 0 && address >= begin && address < slot.end.load()) return true;
  }
  return false;
}

void give_default_action() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void map_zero_page_on_fault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // si_code > 0: the kernel raised it for this access. A process that sends
  // SIGBUS chooses si_addr itself and must not steer a mapping.
  if (info->si_code == BUS_ADRERR && guarded(address)) {
    const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      return;
    }
  }
  // Not ours: the handler that was there before decides.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  // Ignored before: a sent one stays ignored. A kernel fault cannot be
  // ignored (the access would only fault again), so it gets the default.
  if (previous_action.sa_handler == SIG_IGN && info->si_code <= 0) return;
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
  for (std::size_t slot = 0; slot < MAX_FAULT_GUARDS; ++slot) {
    bool expected = false;
    if (guard_slots[slot].taken.compare_exchange_strong(expected, true)) {
      slot_ = slot;
      break;
    }
  }
  if (slot_ == NO_SLOT) return;
  {
    const std::lock_guard lock(install_mutex);
    if (live_guards++ == 0) {
      struct sigaction action {};
      action.sa_sigaction = map_zero_page_on_fault;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      sigaction(SIGBUS, &action, &previous_action);
    }
  }
  guard_slots[slot_].end.store(reinterpret_cast<std::uintptr_t>(begin) + size);
  guard_slots[slot_].begin.store(reinterpret_cast<std::uintptr_t>(begin));
}

MappingFaultGuard::~MappingFaultGuard() {
  if (slot_ == NO_SLOT) return;
  guard_slots[slot_].begin.store(0);
  guard_slots[slot_].end.store(0);
  {
    const std::lock_guard lock(install_mutex);
    if (--live_guards == 0) sigaction(SIGBUS, &previous_action, nullptr);
  }
  guard_slots[slot_].taken.store(false);
}

}  // namespace gffgene
