// SPDX-License-Identifier: MIT
// The calls' arguments taken apart with messages that say when they look
// swapped: lookup and lookup_many take the name first, extract and find
// the path first, and users mix the two orders up.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace gffgene::python {

// `usage` is the call as its reference writes it, "lookup(name, path)":
// its first argument is named in the messages.

// A name's bytes (name_bytes); a TypeError that says the arguments look
// swapped when `name` is a path object.
std::string name_argument(pybind11::handle name, const char* usage);

// TypeError for a single str or bytes (or path object) where an iterable
// of names belongs, saying so when it names an existing file.
void check_names_argument(pybind11::handle names, const char* usage);

// A path's bytes (path_bytes); a TypeError that says the arguments look
// swapped when `path` is a list, tuple or set.
std::string path_argument(pybind11::handle path, const char* usage);

// An open of `path` that failed with `error_number`, raised as open()
// raises it (raise_open_error); a missing path says the arguments look
// swapped when `other`, the call's name argument, is an existing file.
[[noreturn]] void raise_open_failure(int error_number, pybind11::handle path,
                                     pybind11::handle other, const char* usage);

}  // namespace gffgene::python
