// SPDX-License-Identifier: MIT
#include "scan_outcome.h"

#include <pythread.h>

#include <cerrno>
#include <cstring>

namespace py = pybind11;

namespace gffgene::python {

namespace {

// Turns the end of a scan into Python exceptions and lets signal handlers run during a scan in the
// main thread. note_main_thread must store the thread's id before an InterruptCheck is built,
// because the constructor compares against it once and keeps the answer. The raising functions use
// the Python API, so they need the GIL; apart from memory failure, thrown as std::bad_alloc, they
// set a Python error and throw error_already_set to carry it through C++.
unsigned long main_thread_id = 0;

// The seconds are widened before the multiplication, so the product does not overflow where time_t
// is 32 bits.
long long nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A negative offset stands for an unknown one and becomes None; 0 is a real position.
py::object offset_object(std::int64_t offset) { return offset < 0 ? py::none() : py::cast(offset); }

}  // namespace

void note_main_thread() {
  main_thread_id =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

InterruptCheck::InterruptCheck() : in_main_thread_(PyThread_get_thread_ident() == main_thread_id) {}

StopCheck InterruptCheck::stop_check() {
  if (!in_main_thread_) return {};
  // The lambda captures this, so the InterruptCheck must outlive the returned check and stay at
  // the same address.
  return [this] {
    // The coarse clock reads in a few nanoseconds, without a system call.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // next_check_ starts at zero, so the first call goes straight on to the signals.
    if (nanoseconds(now) < nanoseconds(next_check_)) return false;
    next_check_ = now;
    next_check_.tv_nsec += INTERRUPT_CHECK_NS;
    // Carries into the seconds: 990'000'000 + 20'000'000 gives 1'010'000'000, kept as 10'000'000
    // and one second more. One carry is enough because the step is shorter than a second.
    if (next_check_.tv_nsec >= 1'000'000'000) {
      next_check_.tv_nsec -= 1'000'000'000;
      ++next_check_.tv_sec;
    }
    const py::gil_scoped_acquire gil;
    interrupted_ = PyErr_CheckSignals() != 0;
    return interrupted_;
  };
}

void raise_open_error(int error_number, py::handle path) {
  // The Python call below reads errno, which may have changed since the failure. OSError picks its
  // subclass from it, so ENOENT gives FileNotFoundError.
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

void raise_read_failure(const ReadFailure& failure, py::handle path, py::object found) {
  using Kind = ReadFailure::Kind;
  if (failure.kind == Kind::out_of_memory) throw std::bad_alloc();
  if (failure.kind == Kind::read_error && failure.error_number == EISDIR) {
    raise_open_error(EISDIR, path);
  }
  const py::module_ errors = py::module_::import("gffgene._errors");
  py::object error;
  if (failure.kind == Kind::damaged_input) {
    error = errors.attr("DamagedInputError")(py::none(), "damaged compressed data", path,
                                             offset_object(failure.offset), found);
  } else if (failure.kind == Kind::other_format) {
    error = errors.attr("ReadError")(py::none(),
                                     std::string(failure.format) +
                                         " input, which gffgene does not read; read it with " +
                                         failure.reader,
                                     path, py::none(), found);
  } else {
    // Zero means no errno is known: Python gets None and a plain message, since strerror(0) would
    // describe success.
    const py::object error_number =
        failure.error_number != 0 ? py::cast(failure.error_number) : py::none();
    const std::string message = failure.error_number != 0
                                    ? std::string(std::strerror(failure.error_number))
                                    : std::string("read failed");
    error =
        errors.attr("ReadError")(error_number, message, path, offset_object(failure.offset), found);
  }
  // The finished instance is set under its own class, so its offset and found arguments reach the
  // handler unchanged.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_child_before_parent(py::handle path) {
  const py::object error = py::module_::import("gffgene._errors")
                               .attr("ChildBeforeParentError")(
                                   py::none(),
                                   "a line names a parent that comes after it; children=True "
                                   "reads such input exactly only from a regular file, which it "
                                   "can read again",
                                   path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace gffgene::python
