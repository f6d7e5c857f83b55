// SPDX-License-Identifier: MIT
// Surviving a file that shrinks under a mapping that is being read.
#pragma once

#include <csignal>
#include <cstddef>

namespace gffgene {

// While it lives, a fault the kernel raises for a page of [begin, begin +
// size) that the file no longer backs (SIGBUS) maps a page of zero bytes
// there and lets the access go on; the reader must then check the range
// before it trusts what it read. Any other SIGBUS (sent by a process, or
// for another address) gets the default action, as without the guard.
//
// A signal handler sees only process-wide state: the guarded range is the
// one such state of the program, and only one guard may live at a time.
class MappingFaultGuard {
 public:
  MappingFaultGuard(const char* begin, std::size_t size);
  ~MappingFaultGuard();
  MappingFaultGuard(const MappingFaultGuard&) = delete;
  MappingFaultGuard& operator=(const MappingFaultGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace gffgene
