// SPDX-License-Identifier: MIT
#include "argument_order.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "conversions.h"
#include "scan_outcome.h"

namespace py = pybind11;

namespace gffgene::python {

namespace {

std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// "lookup(name, path) takes the name first"
std::string takes_first(const char* usage) {
  // Cuts the first argument's name out of the text between '(' and the first comma, so `usage`
  // must hold both in that order: "find(path, name)" gives "find(path, name) takes the path
  // first".
  const std::string_view text(usage);
  const std::size_t open = text.find('(');
  const std::size_t comma = text.find(',');
  return std::string(text) + " takes the " + std::string(text.substr(open + 1, comma - open - 1)) +
         " first";
}

// True for an object of any class with __fspath__, not pathlib's alone; a str or bytes subclass
// that defines it still counts as text.
bool is_path_object(py::handle object) {
  return PyObject_HasAttrString(object.ptr(), "__fspath__") != 0 &&
         !PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr());
}

bool names_a_file(py::handle object) {
  // Other types stop here because os.path.isfile also takes an int, as a file descriptor: a name
  // of 0 would be tested as standard input.
  if (!PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr()) && !is_path_object(object)) {
    return false;
  }
  try {
    return py::module_::import("os.path").attr("isfile")(object).cast<bool>();
  } catch (const py::error_already_set&) {
    return false;  // a name no path can be (a zero byte): not a file
  }
}

std::string shown(py::handle object) { return py::repr(object).cast<std::string>(); }

}  // namespace

std::string name_argument(py::handle name, const char* usage) {
  // Judged by type alone: a str that happens to name a file passes here, and raise_open_failure
  // looks at it once the open has failed.
  if (is_path_object(name)) {
    throw py::type_error(takes_first(usage) + ": the name is a " + type_name(name) +
                         ", and a name must be str or bytes");
  }
  return name_bytes(name);
}

void check_names_argument(py::handle names, const char* usage) {
  const bool single = PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr());
  // Everything else passes, even what can't be iterated; py::iter raises for that in the caller. A
  // lone str must stop here since it iterates by character: "GN7" would be searched as G, N and 7.
  if (!single && !is_path_object(names)) return;
  if (is_path_object(names) || names_a_file(names)) {
    throw py::type_error(takes_first(usage) + ": " + shown(names) +
                         " is a file, and names must be an iterable of names");
  }
  throw py::type_error("names must be an iterable of names, not a single " + type_name(names) +
                       " (" + usage + "; for one name, pass [name])");
}

std::string path_argument(py::handle path, const char* usage) {
  if (PyList_Check(path.ptr()) || PyTuple_Check(path.ptr()) || PyAnySet_Check(path.ptr())) {
    throw py::type_error(takes_first(usage) + ": the path is a " + type_name(path) +
                         ", and a path must be str, bytes or os.PathLike");
  }
  return path_bytes(path);
}

void raise_open_failure(int error_number, py::handle path, py::handle other, const char* usage) {
  // Only a missing path hints at a swap; an iterable of names as `other` makes names_a_file false
  // and gets the plain error.
  if (error_number == ENOENT && names_a_file(other)) {
    const std::string message = std::string(std::strerror(ENOENT)) + " (" + takes_first(usage) +
                                ", and " + shown(other) + " is a file)";
    // The tuple becomes the exception's arguments, so errno and filename are set as open() sets
    // them.
    PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(ENOENT, message, path).ptr());
    throw py::error_already_set();
  }
  raise_open_error(error_number, path);
}

}  // namespace gffgene::python
