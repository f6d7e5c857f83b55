// SPDX-License-Identifier: MIT
// gffgene-extract [OPTIONS] FILE [NAME...]: the feature lines of FILE whose
// attributes name one of the names, whole values only, in GFF3 or GTF form,
// optionally with their descendants. An ordinary command of its field:
// options, --help, a message on standard error for every failure; status 0
// every name matched, 1 some name matched nothing, 2 an error.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "extract.h"
#include "extract_output.h"
#include "indexed_extract.h"
#include "name_list.h"

namespace {

constexpr const char* PROGRAM = "gffgene-extract";
constexpr int STATUS_ALL_FOUND = 0;
constexpr int STATUS_SOME_NOT_FOUND = 1;
constexpr int STATUS_ERROR = 2;

constexpr const char* USAGE =
    "Usage: gffgene-extract [OPTIONS] FILE [NAME...]\n"
    "Write the feature lines of the GFF3 or GTF file FILE (plain, gzip or BGZF;\n"
    "a path, or /dev/stdin for a pipe) whose attributes name one of the NAMEs,\n"
    "whole values only.\n"
    "\n"
    "  -f, --names-from LIST  more names, one a line (LIST may be /dev/stdin)\n"
    "  -a, --attribute TAG    compare the values of TAG (repeatable, or TAG,TAG);\n"
    "                         default ID,Name,gene,gene_name,gene_id,locus_tag\n"
    "      --synonyms         also compare Alias and gene_synonym\n"
    "  -t, --type TYPE        feature types that may match (repeatable, or\n"
    "                         TYPE,TYPE); default gene, pseudogene and *_gene;\n"
    "                         'any' for every feature line\n"
    "  -i, --ignore-case      compare ASCII letters without case\n"
    "      --first            only the first matching line of each name\n"
    "  -c, --children         each matching line with all its descendants\n"
    "  -o, --output FORMAT    gff (the lines as read), record (NAME<TAB>line)\n"
    "                         or bed (BED6)\n"
    "      --no-index         scan FILE even where FILE.ggi (gffgene-index) is there\n"
    "  -h, --help             this help\n"
    "  -V, --version          the version\n"
    "\n"
    "Exit status: 0 every name matched a line, 1 some name matched nothing,\n"
    "2 an error (a message on standard error).\n";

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
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const gffgene::ReadFn read_some = gffgene::read_from_fd(fd);
  std::string bytes;
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    const std::size_t held = bytes.size();
    bytes.resize(held + chunk);
    const std::ptrdiff_t got = read_some(bytes.data() + held, chunk);
    if (got < 0) {
      const int error_number = errno;
      close(fd);
      return std::string("read error: ") + std::strerror(error_number);
    }
    bytes.resize(held + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  close(fd);
  for (const std::string_view name : gffgene::parse_name_list(bytes)) names.emplace_back(name);
  return std::nullopt;
}

int run(int argc, char** argv) {
  enum LongOnly { SYNONYMS = 256, FIRST, NO_INDEX };
  static const option LONG_OPTIONS[] = {{"names-from", required_argument, nullptr, 'f'},
                                        {"attribute", required_argument, nullptr, 'a'},
                                        {"synonyms", no_argument, nullptr, SYNONYMS},
                                        {"type", required_argument, nullptr, 't'},
                                        {"ignore-case", no_argument, nullptr, 'i'},
                                        {"first", no_argument, nullptr, FIRST},
                                        {"no-index", no_argument, nullptr, NO_INDEX},
                                        {"children", no_argument, nullptr, 'c'},
                                        {"output", required_argument, nullptr, 'o'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  gffgene::extract::ExtractOptions options;
  gffgene::ExtractOutput output;
  bool use_index = true;
  std::vector<const char*> lists;
  // '+': options end at FILE, so that a NAME may start with '-'; ':': the
  // messages are this program's own, named as users call it.
  opterr = 0;
  for (int option;
       (option = getopt_long(argc, argv, "+:f:a:t:ico:hV", LONG_OPTIONS, nullptr)) != -1;) {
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
        if (std::string_view(optarg) == "gff") {
          output.format = gffgene::ExtractFormat::gff;
        } else if (std::string_view(optarg) == "record") {
          output.format = gffgene::ExtractFormat::record;
        } else if (std::string_view(optarg) == "bed") {
          output.format = gffgene::ExtractFormat::bed;
        } else {
          return usage_error(std::string("unknown output format '") + optarg +
                             "' (gff, record or bed)");
        }
        break;
      case 'h':
        std::fputs(USAGE, stdout);
        return std::fflush(stdout) == 0 ? STATUS_ALL_FOUND : STATUS_ERROR;
      case 'V':
        std::printf("gffgene-extract (gffgene) %s\n", GFFGENE_VERSION);
        return std::fflush(stdout) == 0 ? STATUS_ALL_FOUND : STATUS_ERROR;
      case ':':
      default: {
        // The word that failed: a long option as the user wrote it, else
        // the short option's letter.
        const std::string_view word = argv[optind - 1];
        const bool long_form = word.starts_with("--");
        const std::string name = long_form ? std::string(word.substr(0, word.find('=')))
                                           : std::string(1, static_cast<char>(optopt));
        if (option == ':') {
          return usage_error(long_form ? "option '" + name + "' requires an argument"
                                       : "option requires an argument -- '" + name + "'");
        }
        return usage_error(long_form ? "unrecognized option '" + name + "'"
                                     : "invalid option -- '" + name + "'");
      }
    }
  }
  if (optind >= argc) return usage_error("no FILE given");
  const char* file = argv[optind];
  for (int index = optind + 1; index < argc; ++index) options.names.emplace_back(argv[index]);
  for (const char* list : lists) {
    if (const auto problem = read_names(list, options.names)) {
      complain(list, *problem);
      return STATUS_ERROR;
    }
  }
  for (const std::string& tag : options.attributes) {
    if (tag.empty()) return usage_error("an empty attribute name in -a");
  }
  for (const std::string& type : options.types) {
    if (type.empty()) return usage_error("an empty type in -t");
  }
  if (options.names.empty()) return usage_error("no NAME given (on the command line or in LIST)");
  for (const std::string& name : options.names) {
    if (name.empty()) return usage_error("an empty NAME matches nothing");
  }
  output.names = &options.names;
  const gffgene::extract::LineCallback on_line = [&](const gffgene::extract::ExtractedLine& line) {
    return gffgene::add_extracted(output, line.line, line.records)
               ? gffgene::extract::LineAction::go_on
               : gffgene::extract::LineAction::stop;
  };
  // The index beside FILE answers as a scan would; where it cannot (none,
  // an option it does not hold, stale or damaged: then it says so), scan.
  gffgene::index::IndexedLookup indexed;
  if (use_index) {
    indexed = gffgene::index::extract_with_index(file, options, on_line);
    if (!indexed.note.empty()) complain(file, indexed.note);
  }
  const auto result =
      indexed.served ? indexed.result : gffgene::extract::extract_path(file, options, on_line);
  const bool written = gffgene::finish_output(output);
  int status = STATUS_ALL_FOUND;
  for (const bool found : result.found) {
    if (!found) status = STATUS_SOME_NOT_FOUND;
  }
  if (result.failure != gffgene::extract::FailureKind::none) {
    complain(file, result.message);
    status = STATUS_ERROR;
  }
  if (!written) {
    complain("standard output", std::strerror(output.error_number));
    status = STATUS_ERROR;
  }
  if (output.lines_without_positions > 0) {
    complain(file, std::to_string(output.lines_without_positions) +
                       " matching lines without decimal positions left out of the BED output");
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
