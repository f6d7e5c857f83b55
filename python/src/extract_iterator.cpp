// SPDX-License-Identifier: MIT
#include "extract_iterator.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "argument_order.h"
#include "conversions.h"
#include "extract.h"
#include "feature.h"
#include "indexed_extract.h"
#include "line_selection.h"
#include "lookup.h"
#include "scan_outcome.h"

namespace py = pybind11;

namespace gffgene::python {

namespace {

using extract::ExtractedLine;
using extract::ExtractOptions;
using extract::ExtractResult;
using extract::FailureKind;
using extract::LineAction;

// Lines copied out of the scan, a batch at a time.
struct Batch {
  struct Line {
    std::uint64_t offset;
    std::size_t bytes_begin, bytes_size;
    std::size_t names_begin, matched_size, records_size;
  };
  std::string bytes;
  std::vector<std::uint32_t> names;
  std::vector<Line> lines;
};

// 256 lines or 256 KiB a batch, four batches ahead: the scan and the
// features' making overlap, and what runs ahead stays near a megabyte.
constexpr std::size_t BATCH_LINES = 256;
constexpr std::size_t BATCH_BYTES = 256 * 1024;
constexpr std::size_t BATCHES_AHEAD = 4;

// Counts the fork()s that made this process, from 0 in the first: an
// iterator knows the process that made it without a system call a line.
std::atomic<unsigned> forks_here{0};

// What the scanning thread and the iterator share; the thread holds it
// too, so that an iterator may leave a scan to end on its own.
class ExtractRun : public std::enable_shared_from_this<ExtractRun> {
 public:
  // With `use_index`, an index beside `path` (gffgene-index) serves the
  // lines when it can; else the descriptor is scanned.
  ExtractRun(int fd, ExtractOptions options, std::string path, bool use_index)
      : fd_(fd), options_(std::move(options)), path_(std::move(path)), use_index_(use_index) {}

  void start() {
    worker_ = std::thread([self = shared_from_this()] { self->scan(); });
  }

  // The next batch, or false once the scan has ended and every batch was
  // taken. Waits at most `patience`.
  enum class Take { batch, ended, waiting };
  Take take(Batch& batch, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, patience, [this] { return !full_.empty() || ended_; })) {
      return Take::waiting;
    }
    if (full_.empty()) return Take::ended;
    batch = std::move(full_.front());
    full_.pop_front();
    room_.notify_one();
    return Take::batch;
  }

  // Ends the scan without waiting for it. The core stops at the next line
  // it hands out; a scan that finds none (a long file, an endless pipe)
  // meets the end of input at its next read, since the descriptor now
  // reads /dev/null. A read already waiting on a pipe may wait for its
  // writer, so the thread is left to end on its own.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
      if (!fd_closed_) {
        const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing >= 0) {
          dup3(nothing, fd_, O_CLOEXEC);
          ::close(nothing);
        }
      }
    }
    room_.notify_one();
    if (worker_.joinable()) worker_.detach();
  }

  void join() {
    if (worker_.joinable()) worker_.join();
  }

  const ExtractResult& result() const { return result_; }

  // What the index said when it could not serve (stale, damaged), once.
  std::string take_note() {
    const std::lock_guard lock(mutex_);
    return std::exchange(note_, {});
  }

 private:
  void scan() {
    const auto on_line = [this](const ExtractedLine& line) {
      return add(line) ? LineAction::go_on : LineAction::stop;
    };
    bool served = false;
    if (use_index_) {
      index::IndexedLookup lookup = index::extract_with_index(path_, options_, on_line);
      served = lookup.served;
      if (served) {
        result_ = std::move(lookup.result);
      } else if (!lookup.note.empty()) {
        const std::lock_guard lock(mutex_);
        note_ = std::move(lookup.note);
      }
    }
    if (!served) result_ = extract::extract_fd(fd_, options_, on_line);
    const std::lock_guard lock(mutex_);
    // Under the lock: stop() must never turn a descriptor number that has
    // since been reused into /dev/null.
    close(fd_);
    fd_closed_ = true;
    if (!filling_.lines.empty()) full_.push_back(std::move(filling_));
    ended_ = true;
    ready_.notify_one();
  }

  // Copies one line; false when the iterator has gone.
  bool add(const ExtractedLine& line) {
    Batch& batch = filling_;
    batch.lines.push_back({line.offset, batch.bytes.size(), line.line.size(), batch.names.size(),
                           line.matched.size(), line.records.size()});
    batch.bytes.append(line.line);
    batch.names.insert(batch.names.end(), line.matched.begin(), line.matched.end());
    batch.names.insert(batch.names.end(), line.records.begin(), line.records.end());
    if (batch.lines.size() < BATCH_LINES && batch.bytes.size() < BATCH_BYTES) return true;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return full_.size() < BATCHES_AHEAD || cancelled_; });
    if (cancelled_) return false;
    full_.push_back(std::move(batch));
    batch = Batch{};
    ready_.notify_one();
    return true;
  }

  int fd_;
  ExtractOptions options_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a batch is full, or the scan ended
  std::condition_variable room_;   // a batch was taken, or the iterator went
  std::deque<Batch> full_;         // guarded by mutex_
  bool ended_ = false;             // guarded by mutex_
  bool cancelled_ = false;         // guarded by mutex_
  std::string path_;
  bool use_index_ = false;
  std::string note_;        // guarded by mutex_
  bool fd_closed_ = false;  // guarded by mutex_
  Batch filling_;           // the scanning thread's own
  ExtractResult result_;    // written by the scanning thread before ended_
};

class FeatureIterator {
 public:
  FeatureIterator(std::shared_ptr<ExtractRun> run, std::vector<py::object> names, py::object path,
                  bool raw)
      : run_(std::move(run)),
        names_(std::move(names)),
        path_(std::move(path)),
        process_(forks_here.load()),
        make_feature_(raw) {}
  FeatureIterator(const FeatureIterator&) = delete;
  FeatureIterator& operator=(const FeatureIterator&) = delete;
  ~FeatureIterator() { finish(); }

  Feature next() {
    if (run_ && forks_here.load() != process_) {
      PyErr_SetString(PyExc_RuntimeError,
                      "this extract() iterator was made in another process: its scan runs in "
                      "a thread of that process, which fork() does not copy; call extract() "
                      "again in this one");
      throw py::error_already_set();
    }
    while (position_ >= batch_.lines.size()) {
      if (!run_) throw py::stop_iteration();
      next_batch();
    }
    warn_of_the_index();
    const Batch::Line& entry = batch_.lines[position_++];
    return make_feature_(std::string_view(batch_.bytes).substr(entry.bytes_begin, entry.bytes_size),
                         entry.offset, names_at(entry.names_begin, entry.matched_size),
                         names_at(entry.names_begin + entry.matched_size, entry.records_size));
  }

  // Stops the scan and frees what it holds; iterating again ends at once.
  void close() {
    finish();
    batch_ = Batch{};
    position_ = 0;
  }

 private:
  void finish() {
    if (!run_) return;
    if (forks_here.load() != process_) {
      // A child after fork(): the scanning thread is not here, and its
      // lock may have been held at the fork. Touch neither; the run stays
      // allocated in this process, unused.
      new std::shared_ptr<ExtractRun>(std::move(run_));
      return;
    }
    run_->stop();
    run_.reset();
  }

  // A stale or damaged index is said as a RuntimeWarning, as the program
  // says it on standard error, and the file is scanned.
  void warn_of_the_index() {
    if (run_ == nullptr || warned_) return;
    const std::string note = run_->take_note();
    if (note.empty()) return;
    warned_ = true;
    if (PyErr_WarnEx(PyExc_RuntimeWarning, note.c_str(), 1) != 0) throw py::error_already_set();
  }

  void next_batch() {
    const InterruptCheck interrupt;
    for (;;) {
      ExtractRun::Take taken;
      {
        const py::gil_scoped_release unlocked;
        taken = run_->take(batch_, std::chrono::milliseconds(INTERRUPT_CHECK_NS / 1'000'000));
      }
      if (taken == ExtractRun::Take::batch) {
        position_ = 0;
        return;
      }
      if (taken == ExtractRun::Take::ended) break;
      if (interrupt.in_main_thread() && PyErr_CheckSignals() != 0) {
        finish();
        throw py::error_already_set();
      }
    }
    {
      const py::gil_scoped_release unlocked;
      run_->join();
    }
    const ExtractResult result = run_->result();
    warn_of_the_index();
    run_.reset();
    raise_if_failed(result);
    throw py::stop_iteration();
  }

  void raise_if_failed(const ExtractResult& result) {
    ReadFailure failure;
    const auto offset = result.offset ? static_cast<std::int64_t>(*result.offset) : -1;
    switch (result.failure) {
      case FailureKind::none:
        return;
      case FailureKind::bad_arguments:
        throw py::value_error(result.message);
      case FailureKind::cannot_open:
        raise_open_error(result.error_number, path_);
      case FailureKind::read_failed:
        failure = {ReadFailure::Kind::read_error, result.error_number, offset};
        break;
      case FailureKind::damaged_compressed:
        failure = {ReadFailure::Kind::damaged_input, 0, offset};
        break;
      case FailureKind::children_before_parent:
        raise_child_before_parent(path_);
      case FailureKind::out_of_memory:
        failure = {ReadFailure::Kind::out_of_memory, ENOMEM, offset};
        break;
      case FailureKind::other_format:
        failure.kind = ReadFailure::Kind::other_format;
        failure.format = result.format;
        failure.reader = result.reader;
        break;
    }
    raise_read_failure(failure, path_);
  }

  py::tuple names_at(std::size_t begin, std::size_t count) const {
    py::tuple names(count);
    for (std::size_t i = 0; i < count; ++i) {
      names[i] = names_[batch_.names[begin + i]];
    }
    return names;
  }

  std::shared_ptr<ExtractRun> run_;  // null once the scan has ended and been joined
  std::vector<py::object> names_;
  py::object path_;
  unsigned process_;  // forks_here in the process whose thread scans
  FeatureMaker make_feature_;
  bool warned_ = false;  // the index's note was said
  Batch batch_;
  std::size_t position_ = 0;
};

// The values of attributes= or types=, as gffgene-extract's -a and -t take
// them: a str or bytes alone is one comma list, anything else is iterated
// and each of its values is a comma list.
void add_option_values(std::vector<std::string>& out, py::handle value) {
  const std::string list = name_bytes(value);
  std::string_view rest(list);
  for (;;) {
    const std::size_t comma = rest.find(',');
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) return;
    rest.remove_prefix(comma + 1);
  }
}

std::vector<std::string> option_values(py::handle values) {
  std::vector<std::string> out;
  if (values.is_none()) return out;
  if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr())) {
    add_option_values(out, values);
    return out;
  }
  for (const py::handle value : py::iter(values)) add_option_values(out, value);
  return out;
}

// Opens `path` without the GIL: a FIFO waits for its writer there, and
// other threads must go on meanwhile. Ctrl-C ends the wait in the main
// thread. -1 with errno set when the open fails.
int open_unlocked(const std::string& path) {
  for (;;) {
    int fd;
    {
      const py::gil_scoped_release unlocked;
      fd = open_input(path.c_str());
    }
    if (fd >= 0 || errno != EINTR) return fd;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

struct Selected {
  ExtractOptions options;
  std::vector<py::object> keys;
};

std::unique_ptr<FeatureIterator> start_extract(py::handle path, Selected selected, py::handle other,
                                               const char* usage, bool raw, bool use_index) {
  const std::string path_text = path_argument(path, usage);
  // Bad arguments and an open that fails raise here, not at the first
  // feature.
  if (const std::string problem = extract::check_options(selected.options); !problem.empty()) {
    throw py::value_error(problem);
  }
  const int fd = open_unlocked(path_text);
  if (fd < 0) raise_open_failure(errno, path, other, usage);
  auto run = std::make_shared<ExtractRun>(fd, std::move(selected.options), path_text, use_index);
  run->start();
  return std::make_unique<FeatureIterator>(std::move(run), std::move(selected.keys),
                                           py::reinterpret_borrow<py::object>(path), raw);
}

Selected selection(py::handle attributes, py::handle types, bool ignore_case, bool synonyms) {
  Selected selected;
  selected.options.attributes = option_values(attributes);
  selected.options.types = option_values(types);
  selected.options.ignore_case = ignore_case;
  selected.options.synonyms = synonyms;
  return selected;
}

constexpr const char* EXTRACT_USAGE = "extract(path, names)";
constexpr const char* FIND_USAGE = "find(path, name)";

std::unique_ptr<FeatureIterator> extract_features(py::handle path, py::handle names,
                                                  py::handle attributes, py::handle types,
                                                  bool ignore_case, bool first, bool children,
                                                  bool synonyms, bool raw, bool use_index) {
  check_names_argument(names, EXTRACT_USAGE);
  Selected selected = selection(attributes, types, ignore_case, synonyms);
  for (const py::handle name : py::iter(names)) {
    selected.options.names.push_back(name_bytes(name));
    selected.keys.push_back(py::reinterpret_borrow<py::object>(name));
  }
  selected.options.first = first;
  selected.options.children = children;
  return start_extract(path, std::move(selected), names, EXTRACT_USAGE, raw, use_index);
}

py::object find_feature(py::handle path, py::handle name, py::handle attributes, py::handle types,
                        bool ignore_case, bool synonyms, bool raw, bool use_index) {
  Selected selected = selection(attributes, types, ignore_case, synonyms);
  selected.options.names.push_back(name_argument(name, FIND_USAGE));
  selected.keys.push_back(py::reinterpret_borrow<py::object>(name));
  selected.options.first = true;
  // With one name and `first`, the scan ends at the feature, which comes
  // back at once.
  const std::unique_ptr<FeatureIterator> features =
      start_extract(path, std::move(selected), name, FIND_USAGE, raw, use_index);
  try {
    Feature found = features->next();
    features->close();
    return py::cast(std::move(found));
  } catch (const py::stop_iteration&) {
    return py::none();
  }
}

constexpr const char* EXTRACT_DOC =
    R"(extract(path, names, *, attributes=None, types=None, ignore_case=False, first=False, children=False, synonyms=False, raw=False) -> Iterator[Feature]

The features of the annotation file at `path` (GFF3 or GTF; plain, gzip or
BGZF; a file or a pipe) whose attributes name one of `names`, in file
order, as `gffgene-extract` selects them: a value matches when it is a
name whole (GFF3 lists element by element, percent-decoded). This serves
every layout (RefSeq, Ensembl, FlyBase, GTF); find() gives one name's
first feature.

- attributes: the tags compared (default ID, Name, gene, gene_name,
  gene_id, locus_tag); synonyms=True adds Alias and gene_synonym.
- types: the feature types (column 3) that may match (default gene,
  pseudogene and every type ending in _gene; "any" for every feature).
  Each of attributes and types is a str (or bytes) or an iterable of
  them, each a comma list as gffgene-extract's -a and -t take it:
  "Name,gene" is the two tags.
- ignore_case: compare ASCII letters without case.
- first: only the first matching feature of each name.
- children: each matching feature with all its descendants (Parent= in
  GFF3, gene_id/transcript_id in GTF).
- raw: bytes in place of str everywhere in the features.

Each Feature has seqid, source, type, start and end (int, or None when not
decimal), score, strand, phase (str), attributes (a gffgene.Attributes:
attributes[tag] is the tag's first value on every line, get_all(tag)
every value as a list), line (as read, newline included), offset (of the
line in the decompressed input), matched (the names it matches) and
records (the names whose records it belongs to); to_dict() gives them
all as a dict, and a Feature pickles.

The file is scanned in a thread of its own, without the GIL (the open
too: a FIFO may wait for its writer), a few batches ahead of the
iteration. Bad arguments raise ValueError (TypeError for a wrong type,
saying so when path and names look swapped) and a file that cannot be
opened raises what open() raises, both at the call; a read that fails
part-way raises ReadError (DamagedInputError for compressed data, with
the offset of the damaged member), and children=True on a pipe whose
child comes before its parent ChildBeforeParentError, during the
iteration, after the features before it. Closing the iterator (or
dropping it) stops the scan. An iterator belongs to the process that
made it: used in a child after fork() it raises RuntimeError.)";

constexpr const char* FIND_DOC =
    R"(find(path, name, *, attributes=None, types=None, ignore_case=False, synonyms=False, raw=False) -> Feature | None

The first feature of the annotation file at `path` that names `name`, on
extract()'s rules (every layout: RefSeq, Ensembl, FlyBase, GTF), or None
when no feature names it: extract(path, [name], first=True) stopped at
its first feature. The scan ends there.

attributes, types, ignore_case, synonyms and raw are extract()'s. Raises
as extract() does, at the call: TypeError saying so when path and name
look swapped, what open() raises for a file that cannot be opened,
ReadError or DamagedInputError when a read fails before the feature.)";

}  // namespace

void add_extract(py::module_& module) {
  pthread_atfork(nullptr, nullptr, [] { forks_here.fetch_add(1); });
  add_feature(module);
  py::class_<FeatureIterator>(module, "FeatureIterator",
                              "The features of one extract() call, in file order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &FeatureIterator::next)
      .def("close", &FeatureIterator::close, "Stops the scan; iterating again ends at once.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](FeatureIterator& self, py::args) {
        self.close();
        return false;
      });
  module.def("extract", &extract_features, EXTRACT_DOC, py::arg("path"), py::arg("names"),
             py::kw_only(), py::arg("attributes") = py::none(), py::arg("types") = py::none(),
             py::arg("ignore_case") = false, py::arg("first") = false, py::arg("children") = false,
             py::arg("synonyms") = false, py::arg("raw") = false, py::arg("use_index") = true);
  module.def("find", &find_feature, FIND_DOC, py::arg("path"), py::arg("name"), py::kw_only(),
             py::arg("attributes") = py::none(), py::arg("types") = py::none(),
             py::arg("ignore_case") = false, py::arg("synonyms") = false, py::arg("raw") = false,
             py::arg("use_index") = true);
}

}  // namespace gffgene::python
