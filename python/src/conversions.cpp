// SPDX-License-Identifier: MIT
#include "conversions.h"

namespace py = pybind11;

namespace gffgene::python {

namespace {

std::string bytes_of(py::handle object) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  // With a size asked for, zero bytes inside the object are accepted and kept. `data` points into
  // the object, so the bytes are copied out while the caller still holds it.
  if (PyBytes_AsStringAndSize(object.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

}  // namespace

std::string name_bytes(py::handle name) {
  if (PyUnicode_Check(name.ptr())) {
    const py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) throw py::error_already_set();
    return bytes_of(encoded);
  }
  if (PyBytes_Check(name.ptr())) return bytes_of(name);
  throw py::type_error("a name must be str or bytes, not " +
                       std::string(Py_TYPE(name.ptr())->tp_name));
}

std::string path_bytes(py::handle path) {
  // os.fsencode takes str, bytes and os.PathLike, and raises TypeError for
  // anything else, as open() does.
  const py::object encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = bytes_of(encoded);
  // The path is later opened through c_str(), which would end at the zero byte: "a\0b" would open
  // "a".
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

py::object line_object(std::string_view line, bool raw) {
  PyObject* object =
      raw ? PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()))
          : PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()),
                                 "surrogateescape");
  if (object == nullptr) throw py::error_already_set();
  // Both calls return a new reference, which is taken over here without another increment.
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace gffgene::python
