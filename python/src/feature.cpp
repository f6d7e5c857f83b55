// SPDX-License-Identifier: MIT
#include "feature.h"

#include <utility>

#include "conversions.h"
#include "extract.h"

namespace py = pybind11;

namespace gffgene::python {

namespace {

// Backs to_dict(). The result is a new dict, but apart from the attributes its values are the very
// objects the feature holds, not copies. A field added to Feature has to be added here, in
// feature_state and in feature_from_state.
py::dict feature_dict(const Feature& feature) {
  py::dict out;
  out["seqid"] = feature.seqid;
  out["source"] = feature.source;
  out["type"] = feature.type;
  out["start"] = feature.start;
  out["end"] = feature.end;
  out["score"] = feature.score;
  out["strand"] = feature.strand;
  out["phase"] = feature.phase;
  // Calls the Python method of the Attributes object, so an exception raised there leaves through
  // this function.
  out["attributes"] = feature.attributes.attr("to_dict")();
  out["line"] = feature.line;
  out["offset"] = feature.offset;
  out["matched"] = feature.matched;
  out["records"] = feature.records;
  return out;
}

// The order of this tuple is the pickle format: feature_from_state assigns by position alone, so
// the two lists must stay in step.
py::tuple feature_state(const Feature& feature) {
  return py::make_tuple(feature.seqid, feature.source, feature.type, feature.start, feature.end,
                        feature.score, feature.strand, feature.phase, feature.attributes,
                        feature.line, feature.offset, feature.matched, feature.records);
}

Feature feature_from_state(const py::tuple& state) {
  // Checked before a field is filled, so a tuple of another length gives a ValueError rather than
  // a half-made feature. The 13 stands here and in the loop below; changing the number of fields
  // makes earlier pickles refused.
  if (state.size() != 13) throw py::value_error("not the state of a gffgene.Feature");
  Feature feature;
  py::object* fields[] = {&feature.seqid,      &feature.source, &feature.type,   &feature.start,
                          &feature.end,        &feature.score,  &feature.strand, &feature.phase,
                          &feature.attributes, &feature.line,   &feature.offset, &feature.matched,
                          &feature.records};
  for (std::size_t i = 0; i < 13; ++i) *fields[i] = state[i];
  return feature;
}

}  // namespace

// The import and the attribute lookup happen once per maker, not once per line; a failure of
// either throws from the constructor. The slot's name is likewise made once and reused.
FeatureMaker::FeatureMaker(bool raw)
    : raw_(raw),
      attributes_type_(py::module_::import("gffgene._attributes").attr("Attributes")),
      values_name_("_values") {}

py::object FeatureMaker::text(std::string_view bytes) const { return line_object(bytes, raw_); }

// An Attributes made around `values` without a call into Python: its one
// slot set, the way unpickling makes an object.
py::object FeatureMaker::attributes_around(py::dict& values) const {
  auto* type = reinterpret_cast<PyTypeObject*>(attributes_type_.ptr());
  // tp_alloc runs neither __new__ nor __init__ and returns a new reference. Stealing it lets
  // `made` release the object if setting the slot fails.
  const py::object made = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
  // A failed allocation leaves a null object, which the first test catches before it is used. In
  // both cases Python has its error set, which error_already_set carries on. The dict is shared
  // with the new object, not copied.
  if (!made || PyObject_SetAttr(made.ptr(), values_name_.ptr(), values.ptr()) != 0) {
    throw py::error_already_set();
  }
  return made;
}

Feature FeatureMaker::operator()(std::string_view line, std::uint64_t offset, py::tuple matched,
                                 py::tuple records) const {
  Feature feature;
  feature.line = text(line);
  feature.offset = py::int_(offset);
  feature.matched = std::move(matched);
  feature.records = std::move(records);
  py::dict attributes;
  // Every line extract hands out has its nine columns; the check keeps
  // a line that had not from being read past its end.
  const auto parsed = extract::parse_feature_line(line);
  // The columns become None and the attributes empty, because a default-made py::object holds no
  // Python object at all. The line, offset and names set above are kept.
  if (!parsed) {
    for (py::object* column : {&feature.seqid, &feature.source, &feature.type, &feature.start,
                               &feature.end, &feature.score, &feature.strand, &feature.phase}) {
      *column = py::none();
    }
    feature.attributes = attributes_around(attributes);
    return feature;
  }
  feature.seqid = text(parsed->seqid);
  feature.source = text(parsed->source);
  feature.type = text(parsed->type);
  // The test is whether a position was parsed, not its value, so a 0 would stay the int 0. Both
  // branches are wrapped as py::object because the conditional needs one type.
  feature.start = parsed->start_position ? py::object(py::int_(*parsed->start_position))
                                         : py::object(py::none());
  feature.end =
      parsed->end_position ? py::object(py::int_(*parsed->end_position)) : py::object(py::none());
  feature.score = text(parsed->score);
  feature.strand = text(parsed->strand);
  feature.phase = text(parsed->phase);
  // A tag's one value as itself, several as a list, as Attributes holds
  // them; it gives them in one shape on every line.
  for (const extract::Attribute& attribute : parsed->attributes) {
    // For example, a tag with the one value g1 is stored as 'g1', one with t1 and t2 as ['t1',
    // 't2'], and one without values as an empty list. If a tag comes up twice in the parsed
    // attributes, the later entry replaces the earlier.
    if (attribute.values.size() == 1) {
      attributes[text(attribute.tag)] = text(attribute.values.front());
      continue;
    }
    // A list made with a size starts with unset slots, so the loop must fill each one before the
    // list is handed on.
    py::list values(attribute.values.size());
    for (std::size_t i = 0; i < attribute.values.size(); ++i) {
      values[i] = text(attribute.values[i]);
    }
    attributes[text(attribute.tag)] = std::move(values);
  }
  feature.attributes = attributes_around(attributes);
  return feature;
}

// No constructor is bound, so Python code gets features from the module or by unpickling, and
// cannot assign to the fields.
void add_feature(py::module_& module) {
  py::class_<Feature>(module, "Feature", "One feature line that extract() or find() selected.")
      .def_readonly("seqid", &Feature::seqid, "Column 1: the sequence.")
      .def_readonly("source", &Feature::source, "Column 2.")
      .def_readonly("type", &Feature::type, "Column 3: the feature type.")
      .def_readonly("start", &Feature::start, "Column 4 as an int; None when not decimal.")
      .def_readonly("end", &Feature::end, "Column 5 as an int; None when not decimal.")
      .def_readonly("score", &Feature::score, "Column 6, as it stands.")
      .def_readonly("strand", &Feature::strand, "Column 7: '+', '-' or '.'.")
      .def_readonly("phase", &Feature::phase, "Column 8, as it stands.")
      .def_readonly("attributes", &Feature::attributes,
                    "Column 9 parsed (percent-decoded in GFF3, unquoted in GTF), a "
                    "gffgene.Attributes: attributes[tag] is the tag's first value, "
                    "attributes.get_all(tag) every value as a list, on every line.")
      .def_readonly("line", &Feature::line, "The line as read, its newline included.")
      .def_readonly("offset", &Feature::offset,
                    "Where the line starts in the (decompressed) input.")
      .def_readonly("matched", &Feature::matched,
                    "The names the line matches (a tuple; empty for a descendant).")
      .def_readonly("records", &Feature::records,
                    "The names whose records the line belongs to (with children=True, "
                    "its ancestors' too).")
      .def("to_dict", &feature_dict,
           "to_dict() -> dict\n\nEvery field by its name; attributes as {tag: [values]}.")
      .def(py::pickle(&feature_state, &feature_from_state))
      .def("__repr__", [](const Feature& feature) {
        // {!r} quotes text and shows None plainly, as in Feature(seqid='chr1', type='gene',
        // start=100, end=200, strand='+', matched=('abc',)).
        return py::str(
                   "Feature(seqid={!r}, type={!r}, start={!r}, end={!r}, strand={!r}, "
                   "matched={!r})")
            .format(feature.seqid, feature.type, feature.start, feature.end, feature.strand,
                    feature.matched);
      });
}

}  // namespace gffgene::python
