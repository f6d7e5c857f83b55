// SPDX-License-Identifier: MIT
// gffgene.extract: the extraction core run in a thread of its own, without
// the GIL, handing batches of lines to a Python iterator that makes the
// features as they are asked for. The scan runs ahead by a few batches;
// dropping the iterator stops it.
#pragma once

#include <pybind11/pybind11.h>

namespace gffgene::python {

// Adds Feature, the iterator type and extract() to the module.
void add_extract(pybind11::module_& module);

}  // namespace gffgene::python
