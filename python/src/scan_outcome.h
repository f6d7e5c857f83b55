// SPDX-License-Identifier: MIT
// A scan run without the GIL, and its end as Python sees it: the open's
// errno as FileNotFoundError and its kin, a failed read as the package's
// ReadError (DamagedInputError for compressed data that cannot be
// decoded), memory as MemoryError, Ctrl-C as KeyboardInterrupt.
#pragma once

#include <pybind11/pybind11.h>

#include <ctime>
#include <string>

#include "lookup.h"

namespace gffgene::python {

// The stop check of a scan in the main thread: every INTERRUPT_CHECK_NS it
// takes the GIL and runs Python's signal handlers, and ends the scan when
// one raised (a KeyboardInterrupt). Signals reach only the main thread, so
// scans in other threads are never stopped and never wait for the GIL.
// 20 ms: an interrupt ends a scan at once to the eye, and the GIL is taken
// 50 times a second, which costs nothing measurable.
inline constexpr long INTERRUPT_CHECK_NS = 20'000'000;

class InterruptCheck {
 public:
  // Made with the GIL held.
  InterruptCheck();
  // A stop check for the core, to be run without the GIL.
  StopCheck stop_check();
  bool in_main_thread() const { return in_main_thread_; }
  // True when a signal handler raised: the error is set, to be thrown with
  // the GIL held.
  bool interrupted() const { return interrupted_; }

 private:
  bool in_main_thread_;
  timespec next_check_{};
  bool interrupted_ = false;
};

// Remembered at import: the thread whose scans can be interrupted.
void note_main_thread();

// An open that failed with `error_number`: FileNotFoundError,
// PermissionError, IsADirectoryError or another OSError, as open() raises.
[[noreturn]] void raise_open_error(int error_number, pybind11::handle path);

// A scan that failed: MemoryError, IsADirectoryError (a directory opens,
// but its read fails), ReadError or DamagedInputError with the offset where
// it is known. `found`, when given, is what was found before the failure.
[[noreturn]] void raise_read_failure(const ReadFailure& failure, pybind11::handle path,
                                     pybind11::object found = pybind11::none());

// children=True met a child before its parent in an input it cannot read
// again: gffgene.ChildBeforeParentError.
[[noreturn]] void raise_child_before_parent(pybind11::handle path);

}  // namespace gffgene::python
