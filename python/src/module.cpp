// SPDX-License-Identifier: MIT
// gffgene._gffgene: the lookups of gffgene and gffgene-batch, and the
// extraction of gffgene-extract, over the same core as the programs. The
// package (python/gffgene) re-exports them; its stub gives their types.
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_order.h"
#include "build_index.h"
#include "conversions.h"
#include "extract_iterator.h"
#include "lookup.h"
#include "name_match.h"
#include "scan_outcome.h"

namespace py = pybind11;

namespace gffgene::python {

namespace {

// Handed to the argument conversions and to raise_open_failure along with the arguments; the
// wording must follow the parameter order bound at the end of the file.
constexpr const char* LOOKUP_USAGE = "lookup(name, path)";
constexpr const char* LOOKUP_MANY_USAGE = "lookup_many(names, path)";

// Opens `path` and runs `use` on its descriptor with the GIL released (a
// FIFO waits for its writer there, and a scan takes its time), then closes
// it. The errno of an open that failed, else 0.
template <typename Use>
int with_input_unlocked(const std::string& path, const Use& use) {
  // Holds until the function returns, so `use` runs without the GIL and must not touch Python
  // objects. The callers' lambdas work on C++ locals only, and Python errors are raised after the
  // return.
  const py::gil_scoped_release unlocked;
  const int fd = open_input(path.c_str());
  // errno is read into the return value before `unlocked` is destroyed, so taking the GIL back
  // cannot change what is reported.
  if (fd < 0) return errno;
  use(fd);
  close(fd);
  return 0;
}

// Works in three steps: the arguments are copied into C++ strings under the GIL, the scan fills
// `kept` and `end` without it, and the outcome is turned into a Python object or an exception with
// it held again.
py::object lookup(py::handle name, py::handle path, bool raw) {
  const std::string name_text = name_argument(name, LOOKUP_USAGE);
  const std::string path_text = path_argument(path, LOOKUP_USAGE);
  InterruptCheck interrupt;
  const StopCheck stop = interrupt.stop_check();
  KeptLines kept;
  ScanEnd end;
  const int open_error = with_input_unlocked(
      path_text, [&](int fd) { end = find_first_line(fd, name_text, kept, stop); });
  // Comes first because after a failed open the lambda never ran, and `kept` and `end` hold
  // nothing from a scan.
  if (open_error != 0) raise_open_failure(open_error, path, name, LOOKUP_USAGE);
  // An interruption wins even over a line already kept. error_already_set picks up the pending
  // Python error, so interrupted() may be true only while one is set.
  if (interrupt.interrupted()) throw py::error_already_set();
  // As gffgene: a line found before a failure is the answer.
  if (!kept.empty()) return line_object(line_text(kept[0].bytes), raw);
  // Reached only with no line kept, so None means that the scan ended without a failure and found
  // nothing.
  if (end.failed) raise_read_failure(end.failure, path);
  return py::none();
}

// `keys` and `texts` run in parallel: position i in both is the i-th name given, and found_line is
// asked by that same position. The caller's own objects thus become the keys of the result.
py::dict lookup_many(py::handle names, py::handle path, bool raw) {
  check_names_argument(names, LOOKUP_MANY_USAGE);
  std::vector<py::object> keys;
  std::vector<std::string> texts;
  for (const py::handle name : py::iter(names)) {
    texts.push_back(name_bytes(name));
    // The loop drops its reference at the next step, and a generator may hold no other, so each
    // name is kept alive here until the dict is built.
    keys.push_back(py::reinterpret_borrow<py::object>(name));
  }
  const std::string path_text = path_argument(path, LOOKUP_MANY_USAGE);
  // Made only once `texts` is complete: a growing vector moves its strings, which would leave
  // views of short ones dangling. `texts` must not change from here on.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  // Made before the input is opened, as gffgene-batch makes it.
  NameListSearch search = start_names_search(views);
  InterruptCheck interrupt;
  const StopCheck stop = interrupt.stop_check();
  KeptLines kept;
  ScanEnd end;
  const int open_error =
      with_input_unlocked(path_text, [&](int fd) { end = find_names(fd, search, kept, stop); });
  if (open_error != 0) raise_open_error(open_error, path);
  if (interrupt.interrupted()) throw py::error_already_set();
  py::dict lines;
  // Goes in the order of the names given, so the dict has that order too. With a, b, a the third
  // position assigns to the key of the first and adds no entry; a str and a bytes of the same
  // letters are separate keys.
  for (std::size_t position = 0; position < keys.size(); ++position) {
    if (const auto line = found_line(search, kept, position)) {
      lines[keys[position]] = line_object(*line, raw);
    }
  }
  // Left until the dict is filled, since the error takes the lines along. Unlike in lookup(), a
  // failure is raised even when lines were found.
  if (end.failed) raise_read_failure(end.failure, path, lines);
  return lines;
}

// build_index works from the path, not the descriptor. The open beforehand serves to give a file
// that cannot be opened its usual exception, and the descriptor stays open while the index is
// built.
py::str build_name_index(py::handle path) {
  const std::string path_text = path_bytes(path);
  index::BuildOutcome outcome;
  // What open() raises comes first, as for every call of the package.
  const int open_error =
      with_input_unlocked(path_text, [&](int) { outcome = index::build_index(path_text); });
  if (open_error != 0) raise_open_error(open_error, path);
  if (!outcome.written) {
    const py::module_ errors = py::module_::import("gffgene._errors");
    // The exception is made by calling the Python class, so that it gets its three arguments; it
    // is then set as the current error under its own type and thrown through pybind11.
    const py::object error = errors.attr("ReadError")(py::none(), outcome.message, path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  return py::str(outcome.index_path);
}

// The first line of each docstring serves as the signature, because the generated ones are turned
// off below; it has to be changed by hand along with the py::arg list.
constexpr const char* INDEX_DOC = R"(index(path) -> str

Writes the name index beside the annotation file at `path` (plain or BGZF),
as `gffgene-index FILE` does, and returns the index's path (`path` +
".ggi"). From then on extract() and find() read only the lines a lookup
needs, with the same answer as a scan; a stale index is said as a
RuntimeWarning and the file scanned. Raises gffgene.ReadError, saying why,
when no index could be written (a plain gzip file, a pipe, a read that
failed); what open() raises for a file that cannot be opened. The GIL is
released while the file is read.)";

constexpr const char* LOOKUP_DOC = R"(lookup(name, path, *, raw=False) -> str | bytes | None

The first gene feature line of the annotation file at `path` that names the
gene `name`, exactly as `gffgene NAME FILE` finds it: the line as read, its
newline included when it has one (up to its first zero byte, if any); None
when no line names it.

This serves RefSeq's layout, where the gene line holds gene=NAME: a gene
feature line names NAME when it holds gene=NAME;, =NAME, ,NAME, or ,NAME
at its end. For every layout (Ensembl, FlyBase, GTF: ID, Name, gene_id,
gene_name...), use find(path, name), or extract() for many names and
whole records.

`name` is str (UTF-8) or bytes, used byte for byte and case-sensitively.
`path` is str, bytes or os.PathLike: a plain, gzip or BGZF file, or a pipe
such as /dev/stdin. The file is read once, only as far as the line. The
line is str (bytes that are not UTF-8 kept by surrogateescape) or, with
raw=True, bytes.

Raises FileNotFoundError, PermissionError, IsADirectoryError (or another
OSError) when the file cannot be opened (saying so when name and path look
swapped: the name comes first here, the path first in extract and find); gffgene.ReadError when a read
fails before the line is found, gffgene.DamagedInputError for compressed
data that cannot be decoded (both with .offset, the byte offset where it
is known); KeyboardInterrupt on Ctrl-C during a long scan. The GIL is
released while the file is read.)";

constexpr const char* LOOKUP_MANY_DOC = R"(lookup_many(names, path, *, raw=False) -> dict

The first gene feature line of every name in `names`, read in one pass as
`gffgene-batch` reads it: a dict from each name found (the object given,
str or bytes) to its line, exactly as lookup() would give it for that name
(the line as read, its newline included when it has one). A name no line
names is not a key. Duplicates are allowed; the scan ends as soon as every
name is found.

Like lookup(), this serves RefSeq's layout (gene=NAME on the gene line);
for every layout use extract(path, names, first=True), or find(path, name)
for one name.

Raises as lookup() does; a ReadError or DamagedInputError carries in
.found the lines found before the failure.)";

}  // namespace

}  // namespace gffgene::python

// The name given here must match the name the extension is imported under, since Python derives
// the init function it looks for from it.
PYBIND11_MODULE(_gffgene, module) {
  using namespace gffgene::python;
  // Acts on functions defined while this object lives, so it stands before the first def and also
  // covers those add_extract defines.
  py::options options;
  options.disable_function_signatures();
  module.doc() = "The C++ core of the gffgene package; use the gffgene package itself.";
  // Runs during the import, on the thread doing it, and so before a lookup can start.
  note_main_thread();
  // The arguments are bound as plain handles, which leaves type checks to the function itself.
  // After kw_only, raw must be named: lookup(name, path, True) is a TypeError.
  module.def("lookup", &lookup, LOOKUP_DOC, py::arg("name"), py::arg("path"), py::kw_only(),
             py::arg("raw") = false);
  module.def("lookup_many", &lookup_many, LOOKUP_MANY_DOC, py::arg("names"), py::arg("path"),
             py::kw_only(), py::arg("raw") = false);
  module.def("index", &build_name_index, INDEX_DOC, py::arg("path"));
  add_extract(module);
}
