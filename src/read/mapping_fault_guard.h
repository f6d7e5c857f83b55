// SPDX-License-Identifier: MIT
// Surviving a file that shrinks under a mapping that is being read.
#pragma once

#include <cstddef>

namespace gffgene {

// While it lives, a fault the kernel raises for a page of [begin, begin +
// size) that the file no longer backs (SIGBUS) maps a page of zero bytes
// there and lets the access go on; the reader must then check the range
// before it trusts what it read. Any other SIGBUS (sent by a process, or
// for another address) goes to the handler that was there before the first
// guard (a runtime's fault reporter, say) or gets the default action.
//
// Guards may live in many threads at once, up to MAX_FAULT_GUARDS: a signal
// handler sees only process-wide state, so the ranges sit in one fixed
// table of lock-free slots that the handler searches. A guard that finds
// the table full guards nothing; the caller must then not map.
inline constexpr std::size_t MAX_FAULT_GUARDS = 64;

class MappingFaultGuard {
 public:
  MappingFaultGuard(const char* begin, std::size_t size);
  ~MappingFaultGuard();
  MappingFaultGuard(const MappingFaultGuard&) = delete;
  MappingFaultGuard& operator=(const MappingFaultGuard&) = delete;

  // False when the table was full: the range is not guarded.
  bool guarding() const { return slot_ != NO_SLOT; }

 private:
  static constexpr std::size_t NO_SLOT = MAX_FAULT_GUARDS;
  std::size_t slot_ = NO_SLOT;
};

}  // namespace gffgene
