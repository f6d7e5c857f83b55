// SPDX-License-Identifier: MIT
#include "indexed_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <unordered_map>

#include "engine_bridge.h"
#include "index_file.h"
#include "line_keys.h"
#include "line_selection.h"
#include "lines_ahead.h"
#include "source_identity.h"
#include "text_reader.h"

namespace gffgene::index {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool holds_key(std::string_view line, KeyDomain domain, std::string_view value,
               LineKeysScratch& scratch) {
  bool held = false;
  for_each_line_key(line, scratch, [&](KeyDomain line_domain, std::string_view line_value) {
    held |= line_domain == domain && line_value == value;
  });
  return held;
}

// The keys by which other lines may belong to the records of `line`, as
// the extractor makes them: a bare token (for GFF3 Parent and GTF
// gene_id), the first GFF3 ID (decoded), the first GTF gene_id and
// transcript_id.
void record_keys(std::string_view line, std::vector<std::pair<KeyDomain, std::string>>& keys) {
  keys.clear();
  std::array<std::string_view, extract::FEATURE_COLUMNS> columns;
  if (!extract::split_columns(extract::without_line_end(line), columns)) return;
  const std::string_view column = columns[extract::FEATURE_COLUMNS - 1];
  if (const std::string_view token = extract::bare_token(column); !token.empty()) {
    keys.emplace_back(KeyDomain::gff3_parent, token);
    keys.emplace_back(KeyDomain::gtf_gene_id, token);
    return;
  }
  const extract::Form form = extract::attribute_form(column);
  bool id = false, gene_id = false, transcript_id = false;
  std::string decoded;
  extract::for_each_value_of(
      column, form,
      [&](std::string_view tag) {
        return form == extract::Form::gff3 ? tag == "ID"
                                           : tag == "gene_id" || tag == "transcript_id";
      },
      [&](std::string_view tag, std::string_view raw, bool encoded) {
        if (encoded) {
          extract::percent_decode(raw, decoded);
          raw = decoded;
        }
        if (tag == "ID" && !id) {
          keys.emplace_back(KeyDomain::gff3_parent, raw);
          id = true;
        } else if (tag == "gene_id" && !gene_id) {
          keys.emplace_back(KeyDomain::gtf_gene_id, raw);
          gene_id = true;
        } else if (tag == "transcript_id" && !transcript_id) {
          keys.emplace_back(KeyDomain::gtf_transcript_id, raw);
          transcript_id = true;
        }
        return true;
      });
}

enum class Gather { done, stale, corrupt, read_failed };

// The lines a lookup needs, fetched in file order (each once) and each
// checked to hold the key that led to it.
struct Gatherer {
  IndexFile& index;
  TextReader& text;
  // Without --children a line of a type not selected is never handed out:
  // it is not kept, nor checked.
  const extract::Selection* types_only;
  // Where lines are read ahead from (a BGZF file) and from how many members.
  int fd;
  const std::vector<BgzfMember>& members;
  std::size_t parallel_from_members;
  unsigned read_threads = 0;

  struct Key {
    KeyDomain domain;
    std::string value;
  };
  struct Wanted {
    std::uint64_t offset;
    std::uint32_t key;
    bool operator<(const Wanted& other) const {
      return offset != other.offset ? offset < other.offset : key < other.key;
    }
  };
  std::vector<Key> keys;
  std::vector<Wanted> wanted;  // of the keys not yet fetched
  std::vector<FetchedLine> lines;
  std::unordered_map<std::uint64_t, std::size_t> line_of;  // offset -> index in lines
  std::vector<std::size_t> fresh;                          // lines fetched in the last round
  LineKeysScratch scratch;
  std::string line;

  Gather want(KeyDomain domain, std::string value) {
    const auto offsets = index.postings(domain, value);
    if (!offsets) return Gather::corrupt;
    const auto key = static_cast<std::uint32_t>(keys.size());
    keys.push_back({domain, std::move(value)});
    for (const std::uint64_t offset : *offsets) wanted.push_back({offset, key});
    return Gather::done;
  }

  // Fetches the lines wanted, in file order, and checks each.
  Gather fetch() {
    std::sort(wanted.begin(), wanted.end());
    fresh.clear();
    // The lines not fetched yet, read ahead where they are many members
    // apart; then taken in the same order as those read here.
    std::vector<std::uint64_t> to_read;
    for (std::size_t at = 0; at < wanted.size(); ++at) {
      const std::uint64_t offset = wanted[at].offset;
      if ((at == 0 || offset != wanted[at - 1].offset) && !line_of.contains(offset)) {
        to_read.push_back(offset);
      }
    }
    LinesAhead ahead =
        read_lines_ahead(fd, members, to_read, index.text_size(), parallel_from_members);
    read_threads = std::max(read_threads, ahead.threads);
    std::size_t next_ahead = 0;
    for (std::size_t at = 0; at < wanted.size();) {
      const std::uint64_t offset = wanted[at].offset;
      std::size_t end = at;
      while (end < wanted.size() && wanted[end].offset == offset) ++end;
      const std::string* bytes = nullptr;
      if (const auto held = line_of.find(offset); held != line_of.end()) {
        bytes = &lines[held->second].bytes;
      } else {
        LineAt got;
        if (ahead.lines.empty()) {
          got = line_at(text, offset, index.text_size(), line);
        } else {
          got = ahead.lines[next_ahead].result;
          line = std::move(ahead.lines[next_ahead].line);
          ++next_ahead;
        }
        switch (got) {
          case LineAt::read_failed:
            return Gather::read_failed;
          case LineAt::not_a_line:
            return Gather::stale;
          case LineAt::line:
            break;
        }
        if (types_only != nullptr && !type_selected(line)) {
          at = end;
          continue;
        }
        line_of.emplace(offset, lines.size());
        fresh.push_back(lines.size());
        lines.push_back({offset, line});
        bytes = &lines.back().bytes;
      }
      for (; at < end; ++at) {
        const Key& key = keys[wanted[at].key];
        if (!holds_key(*bytes, key.domain, key.value, scratch)) return Gather::stale;
      }
    }
    wanted.clear();
    return Gather::done;
  }

  bool type_selected(std::string_view bytes) const {
    std::array<std::string_view, extract::FEATURE_COLUMNS> columns;
    return extract::split_columns(extract::without_line_end(bytes), columns) &&
           extract::type_selected(*types_only, columns[2]);
  }

  // Every line that may belong to the records of the lines fetched: GFF3
  // lines whose Parent is a fetched line's ID, GTF lines that share a
  // fetched line's gene_id, and so on down, a generation a round.
  Gather add_descendants() {
    std::vector<std::pair<KeyDomain, std::string>> line_keys;
    while (!fresh.empty()) {
      const std::vector<std::size_t> generation = fresh;
      for (const std::size_t index_of_line : generation) {
        record_keys(lines[index_of_line].bytes, line_keys);
        for (auto& [domain, value] : line_keys) {
          if (value.empty() || !followed.insert({domain, value}).second) continue;
          const Gather got = want(domain, value);
          if (got != Gather::done) return got;
        }
      }
      const Gather got = fetch();
      if (got != Gather::done) return got;
    }
    return Gather::done;
  }
  std::set<std::pair<KeyDomain, std::string>> followed;  // keys asked for already
};

// A lookup reads each name's lines on their own (about 12 us a name on a
// 2 GiB file, ten times that with its records); a scan reads every byte
// once. Past one distinct name for this much text (and past the names
// any file serves fast), the scan is the faster way to the same answer.
constexpr std::uint64_t TEXT_PER_INDEXED_NAME = std::uint64_t{128} << 10;
constexpr std::uint64_t TEXT_PER_INDEXED_RECORD = std::uint64_t{512} << 10;
constexpr std::size_t NAMES_ALWAYS_INDEXED = 1000;

}  // namespace

bool index_is_faster(std::size_t distinct_names, std::uint64_t text_size, bool children) {
  const std::uint64_t text_per_name = children ? TEXT_PER_INDEXED_RECORD : TEXT_PER_INDEXED_NAME;
  return distinct_names <= std::max<std::uint64_t>(NAMES_ALWAYS_INDEXED, text_size / text_per_name);
}

namespace {

IndexedLookup run(const std::string& path, const extract::ExtractOptions& options,
                  const extract::LineCallback& on_line, const IndexLookupSettings& settings) {
  IndexedLookup lookup;
  if (!index_can_serve(options)) return lookup;
  const std::string index_path = index_path_for(path);
  IndexFile index;
  std::string problem;
  switch (index.open(index_path, problem)) {
    case IndexFile::OpenResult::opened:
      break;
    case IndexFile::OpenResult::missing:
    case IndexFile::OpenResult::not_mapped:
      return lookup;
    case IndexFile::OpenResult::other_version:
      lookup.note = "index " + index_path + " is of another format (" + problem +
                    "): scanning the file instead; gffgene-index makes it anew";
      return lookup;
    default:
      lookup.note = "index " + index_path + " is damaged (" + problem +
                    "): scanning the file instead; gffgene-index makes it anew";
      return lookup;
  }
  const auto stale = [&](const std::string& why) {
    lookup.note = "index " + index_path + " is stale (" + why +
                  "): scanning the file instead; gffgene-index makes it anew";
    return lookup;
  };
  const auto damaged = [&] {
    lookup.note = "index " + index_path +
                  " is damaged (a block's check value does not match): scanning the file "
                  "instead; gffgene-index makes it anew";
    return lookup;
  };
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // The scan says what is wrong with a file it cannot open or read.
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return lookup;
  }
  if (settings.check_source) {
    const auto identity = identify_source(file.get(), problem);
    if (!identity) return lookup;
    if (!(*identity == index.source()))
      return stale(identity_difference(index.source(), *identity));
  }
  std::vector<BgzfMember> members;
  if (index.form() == SourceForm::bgzf) {
    auto held = index.members();
    if (!held) return damaged();
    members = std::move(*held);
  }
  TextReader text(file.get(), &members);
  const extract::Selection selection = extract::make_selection(options);
  Gatherer gather{index,      text,    options.children ? nullptr : &selection,
                  file.get(), members, settings.parallel_from_members,
                  0,          {},      {},
                  {},         {},      {},
                  {},         {},      {}};
  std::vector<std::string> keys;
  for (const std::string& name : options.names) {
    std::string folded;
    fold_into(name, folded);
    keys.push_back(std::move(folded));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (!index_is_faster(keys.size(), index.text_size(), options.children)) return lookup;
  Gather got = Gather::done;
  for (std::string& key : keys) {
    got = gather.want(KeyDomain::name, std::move(key));
    if (got != Gather::done) break;
  }
  if (got == Gather::done) got = gather.fetch();
  if (got == Gather::done && options.children) got = gather.add_descendants();
  switch (got) {
    case Gather::done:
      break;
    case Gather::stale:
      return stale("a line it points at no longer holds its name");
    case Gather::corrupt:
      return damaged();
    case Gather::read_failed:
      return lookup;  // the scan meets the same failure and says so
  }
  if (!index.still_as_checked()) return damaged();
  lookup.read_threads = gather.read_threads;
  std::vector<FetchedLine> lines = std::move(gather.lines);
  std::sort(lines.begin(), lines.end(),
            [](const FetchedLine& a, const FetchedLine& b) { return a.offset < b.offset; });
  // From here lines reach the callback: whatever happens, this is the answer.
  lookup.served = true;
  try {
    auto replayed = replay_lines(lines, options, on_line);
    lookup.served = replayed.has_value();  // else no line went out: the scan answers
    if (replayed) lookup.result = std::move(*replayed);
  } catch (const std::bad_alloc&) {
    lookup.result.found.assign(options.names.size(), false);
    lookup.result.failure = extract::FailureKind::out_of_memory;
    lookup.result.error_number = ENOMEM;
    lookup.result.message = "out of memory";
  }
  return lookup;
}

}  // namespace

bool index_can_serve(const extract::ExtractOptions& options) {
  if (!extract::check_options(options).empty()) return false;
  return std::all_of(options.attributes.begin(), options.attributes.end(),
                     [](const std::string& tag) { return is_indexed_tag(tag); });
}

IndexedLookup extract_with_index(const std::string& path, const extract::ExtractOptions& options,
                                 const extract::LineCallback& on_line,
                                 const IndexLookupSettings& settings) {
  try {
    return run(path, options, on_line, settings);
  } catch (const std::bad_alloc&) {
    return {};  // the scan needs less, and says so when it runs short too
  }
}

}  // namespace gffgene::index
