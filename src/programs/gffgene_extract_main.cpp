// SPDX-License-Identifier: MIT
// gffgene-extract [OPTIONS] FILE [NAME...]: the feature lines of FILE whose
// attributes name one of the names, whole values only, in GFF3 or GTF form,
// optionally with their descendants. An ordinary command of its field:
// options anywhere before "--", --help, a message on standard error for
// every failure and for names not found; status 0 every name matched, 1
// some name matched nothing, 2 an error.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "extract.h"
#include "extract_output.h"
#include "indexed_extract.h"
#include "line_selection.h"
#include "name_list.h"
#include "not_found_note.h"

namespace {

constexpr const char* PROGRAM = "gffgene-extract";
constexpr int STATUS_ALL_FOUND = 0;
constexpr int STATUS_SOME_NOT_FOUND = 1;
constexpr int STATUS_ERROR = 2;
// FILE or LIST: standard input.
constexpr std::string_view STANDARD_INPUT = "-";

std::string usage() {
  return std::string(
             "Usage: gffgene-extract [OPTIONS] FILE [NAME...]\n"
             "Write the feature lines of the GFF3 or GTF file FILE (plain, gzip or BGZF;\n"
             "a path, or - for standard input) whose attributes name one of the NAMEs,\n"
             "whole values only. Options may come anywhere before '--', which ends them.\n"
             "\n"
             "  -f, --names-from LIST  more names, one a line (- for standard input)\n"
             "  -a, --attribute TAG    compare the values of TAG (repeatable, or TAG,TAG);\n"
             "                         default ID,Name,gene,gene_name,gene_id,locus_tag\n"
             "      --synonyms         also compare Alias and gene_synonym\n"
             "  -t, --type TYPE        feature types that may match (repeatable, or\n"
             "                         TYPE,TYPE); default gene, pseudogene and *_gene;\n"
             "                         'any' for every feature line\n"
             "  -i, --ignore-case      compare ASCII letters without case\n"
             "      --first            only the first matching line of each name\n"
             "  -c, --children         each matching line with all its descendants\n"
             "  -o, --output FORMAT    one of:\n") +
         gffgene::output_format_help() +
         "      --line-ids         with -o bed: column 4 is NAME:ID, ID the line's own\n"
         "                         (GFF3 ID; GTF exon_id, else transcript_id, else\n"
         "                         gene_id); NAME alone on a line without one\n"
         "      --no-index         scan FILE even where FILE.ggi (gffgene-index) is there\n"
         "  -q, --quiet            no note on standard error for names not found or\n"
         "                         BED lines left out (errors are still reported)\n"
         "  -h, --help             this help\n"
         "  -V, --version          the version\n"
         "\n"
         "Exit status: 0 every name matched a line, 1 some name matched nothing (they\n"
         "are named on standard error), 2 an error (a message on standard error).\n";
}

void complain(std::string_view subject, std::string_view what) {
  if (subject.empty()) {
    std::fprintf(stderr, "%s: %.*s\n", PROGRAM, static_cast<int>(what.size()), what.data());
  } else {
    std::fprintf(stderr, "%s: %.*s: %.*s\n", PROGRAM, static_cast<int>(subject.size()),
                 subject.data(), static_cast<int>(what.size()), what.data());
  }
}

int usage_error(std::string_view what) {
  complain({}, what);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
  return STATUS_ERROR;
}

// What messages call FILE or LIST.
std::string_view shown_path(std::string_view path) {
  return path == STANDARD_INPUT ? "standard input" : path;
}

// Writes `text` to standard output and closes it: status 0, or 2 with a
// message when it did not arrive (a full disk, a closed descriptor).
int print_and_close(std::string_view text) {
  gffgene::OutputBuffer out;
  out.pending = text;
  if (gffgene::finish_output(out)) return STATUS_ALL_FOUND;
  complain("standard output", std::strerror(out.error_number));
  return STATUS_ERROR;
}

void add_list(std::vector<std::string>& into, std::string_view list) {
  for (;;) {
    const std::size_t comma = list.find(',');
    into.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// LIST's names, read as gffgene-batch reads NAMES; an error message when it
// cannot be opened or read to its end.
std::optional<std::string> read_names(const char* path, std::vector<std::string>& names) {
  const bool from_stdin = path == STANDARD_INPUT;
  const int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const std::optional<std::string> bytes = gffgene::read_all(fd);
  std::optional<std::string> problem;
  if (!bytes) problem = std::string("read error: ") + std::strerror(errno);
  if (!from_stdin) close(fd);
  if (problem) return problem;
  for (const std::string_view name : gffgene::parse_name_list(*bytes)) names.emplace_back(name);
  return std::nullopt;
}

// The message getopt_long would write for what it returned (':' or '?'),
// with the option's full name where it has one.
std::string option_problem(int returned, const char* word, std::span<const option> options) {
  const std::string_view text(word);
  const bool long_form = text.starts_with("--");
  const auto by_value = [&](int value) -> const option* {
    for (const option& entry : options) {
      if (entry.name != nullptr && entry.val == value) return &entry;
    }
    return nullptr;
  };
  if (returned == ':') {
    const option* entry = by_value(optopt);
    if (long_form && entry != nullptr) {
      return "option '--" + std::string(entry->name) + "' requires an argument";
    }
    return "option requires an argument -- '" + std::string(1, static_cast<char>(optopt)) + "'";
  }
  if (optopt == 0) {
    return "unrecognized option '" + std::string(text.substr(0, text.find('='))) + "'";
  }
  // getopt gives the option's value when a long option that takes no
  // argument was given one; a short option fails only when it is unknown.
  if (const option* entry = by_value(optopt); entry != nullptr && entry->has_arg == no_argument) {
    return "option '--" + std::string(entry->name) + "' doesn't allow an argument";
  }
  return "invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'";
}

// Whether `path` names something that could be read as FILE.
bool names_a_file(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// The order the other programs take (NAME FILE, NAMES FILE) swaps FILE and
// the names: a command-line name that is a file, where FILE could not be
// opened or nothing matched at all.
bool looks_swapped(const std::vector<std::string>& names, std::size_t command_line_names) {
  constexpr std::size_t LOOKED_AT = 16;
  for (std::size_t index = 0; index < std::min(command_line_names, LOOKED_AT); ++index) {
    if (names_a_file(names[index])) return true;
  }
  return false;
}

constexpr std::string_view FILE_COMES_FIRST =
    "FILE comes first, then the names: gffgene-extract [OPTIONS] FILE NAME...";

// The hints the scan saw for names not found, a cause a hint, each naming
// the option that would find the name.
std::vector<std::string> scan_hints(const std::vector<std::string>& names,
                                    const std::vector<gffgene::extract::NameHint>& seen) {
  std::vector<std::string> hints;
  const auto joined = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
      if (!text.empty()) text += ", ";
      text += gffgene::shown_name(word);
    }
    return text;
  };
  for (std::size_t index = 0; index < seen.size() && hints.size() < gffgene::NAMES_SHOWN; ++index) {
    const gffgene::extract::NameHint& hint = seen[index];
    const std::string name = gffgene::shown_name(names[index]);
    if (hint.in_synonyms) {
      hints.push_back(name + " is only an Alias or gene_synonym (--synonyms finds it)");
    }
    if (!hint.other_types.empty()) {
      hints.push_back(name + " is only on lines of type " + joined(hint.other_types) + " (-t " +
                      gffgene::shown_name(hint.other_types.front()) + " or -t any finds it)");
    }
    if (!hint.decoded_values.empty()) {
      hints.push_back(name + " is the %XX form of " + joined(hint.decoded_values) +
                      " (give the decoded name)");
    }
  }
  return hints;
}

// The hints the command line alone can give for names not found.
std::vector<std::string> command_line_hints(const std::vector<std::string>& names,
                                            const std::vector<bool>& found,
                                            std::size_t command_line_names) {
  std::vector<std::string> hints;
  bool tab_from_list = false, any_found = false;
  for (std::size_t index = 0; index < names.size(); ++index) {
    any_found = any_found || found[index];
    tab_from_list = tab_from_list || (index >= command_line_names && !found[index] &&
                                      names[index].find('\t') != std::string::npos);
  }
  if (tab_from_list) {
    hints.emplace_back(
        "a name from LIST holds a tab: each line of LIST is one whole name (cut -f 1 gives "
        "the first column)");
  }
  if (!any_found && looks_swapped(names, command_line_names)) {
    hints.emplace_back(FILE_COMES_FIRST);
  }
  return hints;
}

int run(int argc, char** argv) {
  enum LongOnly { SYNONYMS = 256, FIRST, LINE_IDS, NO_INDEX };
  static const option LONG_OPTIONS[] = {{"names-from", required_argument, nullptr, 'f'},
                                        {"attribute", required_argument, nullptr, 'a'},
                                        {"synonyms", no_argument, nullptr, SYNONYMS},
                                        {"type", required_argument, nullptr, 't'},
                                        {"ignore-case", no_argument, nullptr, 'i'},
                                        {"first", no_argument, nullptr, FIRST},
                                        {"no-index", no_argument, nullptr, NO_INDEX},
                                        {"children", no_argument, nullptr, 'c'},
                                        {"output", required_argument, nullptr, 'o'},
                                        {"line-ids", no_argument, nullptr, LINE_IDS},
                                        {"quiet", no_argument, nullptr, 'q'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  gffgene::extract::ExtractOptions options;
  const gffgene::OutputFormat* format = gffgene::output_formats().data();
  gffgene::SinkSettings settings;
  bool quiet = false;
  bool use_index = true;
  std::vector<const char*> lists;
  // Options anywhere before "--", as GNU getopt permutes them; ':': the
  // messages are this program's own, named as users call it.
  opterr = 0;
  for (int option;
       (option = getopt_long(argc, argv, ":f:a:t:ico:qhV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (option) {
      case 'f':
        lists.push_back(optarg);
        break;
      case 'a':
        add_list(options.attributes, optarg);
        break;
      case SYNONYMS:
        options.synonyms = true;
        break;
      case 't':
        add_list(options.types, optarg);
        break;
      case 'i':
        options.ignore_case = true;
        break;
      case FIRST:
        options.first = true;
        break;
      case NO_INDEX:
        use_index = false;
        break;
      case 'c':
        options.children = true;
        break;
      case 'o':
        format = gffgene::find_output_format(optarg);
        if (format == nullptr) {
          return usage_error(std::string("unknown output format '") + optarg + "' (" +
                             gffgene::output_format_names() + ")");
        }
        break;
      case LINE_IDS:
        settings.line_ids = true;
        break;
      case 'q':
        quiet = true;
        break;
      case 'h':
        return print_and_close(usage());
      case 'V':
        return print_and_close(std::string("gffgene-extract (gffgene) ") + GFFGENE_VERSION + "\n");
      default:
        return usage_error(option_problem(option, argv[optind - 1], LONG_OPTIONS));
    }
  }
  if (settings.line_ids && format->name != "bed") {
    return usage_error("--line-ids goes with -o bed");
  }
  if (optind >= argc) return usage_error("no FILE given");
  const std::string file = argv[optind];
  for (int index = optind + 1; index < argc; ++index) options.names.emplace_back(argv[index]);
  const std::size_t command_line_names = options.names.size();
  for (const char* list : lists) {
    if (file == STANDARD_INPUT && list == STANDARD_INPUT) {
      return usage_error("FILE and LIST cannot both be standard input");
    }
    if (const auto problem = read_names(list, options.names)) {
      complain(shown_path(list), *problem);
      return STATUS_ERROR;
    }
  }
  if (const std::string problem = gffgene::extract::check_options(options); !problem.empty()) {
    return usage_error(problem);
  }
  gffgene::OutputBuffer out;
  settings.names = &options.names;
  const std::unique_ptr<gffgene::OutputSink> sink = format->make(out, settings);
  const auto on_line = [&](const gffgene::extract::ExtractedLine& line) {
    sink->add(line.line, line.records);
    return gffgene::flush_output(out) ? gffgene::extract::LineAction::go_on
                                      : gffgene::extract::LineAction::stop;
  };
  // The index beside FILE answers as a scan would; where it cannot (none,
  // an option it does not hold, stale or damaged: then it says so), scan.
  gffgene::index::IndexedLookup indexed;
  if (use_index && file != STANDARD_INPUT) {
    indexed = gffgene::index::extract_with_index(file, options, on_line);
    if (!indexed.note.empty()) complain(shown_path(file), indexed.note);
  }
  auto result = indexed.served ? std::move(indexed.result)
                : file == STANDARD_INPUT
                    ? gffgene::extract::extract_fd(STDIN_FILENO, options, on_line)
                    : gffgene::extract::extract_path(file, options, on_line);
  const bool written = gffgene::finish_output(out);
  const bool all_found = std::all_of(result.found.begin(), result.found.end(), std::identity());
  int status = all_found ? STATUS_ALL_FOUND : STATUS_SOME_NOT_FOUND;
  if (result.failure != gffgene::extract::FailureKind::none) {
    std::string message = result.message;
    if (result.failure == gffgene::extract::FailureKind::cannot_open &&
        looks_swapped(options.names, command_line_names)) {
      message += "; " + std::string(FILE_COMES_FIRST);
    }
    complain(shown_path(file), message);
    status = STATUS_ERROR;
  }
  if (!written) {
    complain("standard output", std::strerror(out.error_number));
    status = STATUS_ERROR;
  }
  if (quiet) return status;
  if (const std::string note = sink->note(); !note.empty()) complain(shown_path(file), note);
  if (status == STATUS_SOME_NOT_FOUND) {
    // What the search saw of the names not found (a synonym, another type,
    // a raw escape) is the scan's to tell: the index holds no such thing.
    // A scan that cannot hint is not run for nothing.
    if (indexed.served && gffgene::extract::scan_gives_hints(options)) {
      result.hints = gffgene::extract::extract_path(file, options, [](const auto&) {
                       return gffgene::extract::LineAction::go_on;
                     }).hints;
    }
    std::vector<std::string> hints = scan_hints(options.names, result.hints);
    for (std::string& hint : command_line_hints(options.names, result.found, command_line_names)) {
      hints.push_back(std::move(hint));
    }
    const std::string note = gffgene::not_found_note(options.names, result.found, hints);
    complain(shown_path(file), note);
  }
  return status;
}

}  // namespace

// Nothing unwinds past here: a failed allocation is an error like any other.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    complain({}, "out of memory");
    return STATUS_ERROR;
  }
}
