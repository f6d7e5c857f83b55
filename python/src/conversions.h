// SPDX-License-Identifier: MIT
// Python objects to the bytes the core takes, and lines back: names and
// paths as str (UTF-8) or bytes, lines as str that keep every byte
// (surrogateescape) or as bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace gffgene::python {

// A name's bytes: a str as UTF-8 (lone surrogates from surrogateescape
// back to the bytes they stand for), bytes as they are. TypeError else.
std::string name_bytes(pybind11::handle name);

// A path's bytes as os.fsencode gives them (str, bytes or os.PathLike).
// ValueError when it holds a zero byte, which no path can.
std::string path_bytes(pybind11::handle path);

// A line as str (UTF-8, every other byte kept by surrogateescape) or, with
// `raw`, as bytes.
pybind11::object line_object(std::string_view line, bool raw);

}  // namespace gffgene::python
