// SPDX-License-Identifier: MIT
// gffgene.Feature: one line that extract() or find() selected, its columns
// and attributes made into Python objects (str, or bytes with raw=True),
// with to_dict() and pickling.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

namespace gffgene::python {

struct Feature {
  pybind11::object seqid, source, type, start, end, score, strand, phase;
  pybind11::object attributes;  // gffgene.Attributes: tag -> its values
  pybind11::object line;        // as read, newline included
  pybind11::object offset;      // of the line in the (decompressed) input
  pybind11::object matched;     // the names the line matches (a tuple; empty for a descendant)
  pybind11::object records;     // the names whose records it belongs to
};

// Makes the features of an extraction's lines; made, and used, with the
// GIL held.
class FeatureMaker {
 public:
  explicit FeatureMaker(bool raw);
  Feature operator()(std::string_view line, std::uint64_t offset, pybind11::tuple matched,
                     pybind11::tuple records) const;

 private:
  pybind11::object text(std::string_view bytes) const;
  pybind11::object attributes_around(pybind11::dict& values) const;

  bool raw_;
  pybind11::object attributes_type_;
  pybind11::str values_name_;
};

// Adds the Feature class to the module.
void add_feature(pybind11::module_& module);

}  // namespace gffgene::python
