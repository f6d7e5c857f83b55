// SPDX-License-Identifier: MIT
// gffgene-index FILE: writes FILE.ggi, the name index gffgene-extract uses
// to read only the lines it needs. Status 0 written, 2 an error (a message
// on standard error; a plain gzip FILE is one, with how to recompress it).
#include <getopt.h>

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "build_index.h"

namespace {

// Turns one command line into one build_index call and reports the outcome. Control goes from main
// to run, which handles the options first, then checks that exactly one operand is left, builds
// the index and prints a summary. Bad usage and a failed build come back as a status, while lack
// of memory unwinds to main. Standard output is flushed before the status is chosen, so a report
// that cannot be written counts as an error.
constexpr const char* PROGRAM = "gffgene-index";
constexpr int STATUS_WRITTEN = 0;
constexpr int STATUS_ERROR = 2;

constexpr const char* USAGE =
    "Usage: gffgene-index [OPTIONS] FILE\n"
    "Write FILE.ggi beside the GFF3 or GTF file FILE (plain or BGZF): an index of\n"
    "every feature line's names (ID, Name, gene, gene_name, gene_id, locus_tag,\n"
    "Alias, gene_synonym) and of the links that make records (Parent, gene_id,\n"
    "transcript_id),\n"
    "which gffgene-extract reads instead of the whole file. Report its size.\n"
    "\n"
    "  -h, --help             this help\n"
    "  -V, --version          the version\n"
    "\n"
    "Exit status: 0 the index was written, 2 an error (a message on standard\n"
    "error).\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, what.c_str(),
               PROGRAM);
  return STATUS_ERROR;
}

int run(int argc, char** argv) {
  // Each long option returns its short letter, so one case serves both forms; the row of nulls
  // ends the table for getopt_long.
  static const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  // Keeps getopt_long from printing its own message beside the one from usage_error. The '+' below
  // stops parsing at the first operand, so 'FILE --help' is two operands and is refused.
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, "+hV", LONG_OPTIONS, nullptr)) != -1;) {
    switch (option) {
      case 'h':
        std::fputs(USAGE, stdout);
        return std::fflush(stdout) == 0 ? STATUS_WRITTEN : STATUS_ERROR;
      case 'V':
        std::printf("gffgene-index (gffgene) %s\n", GFFGENE_VERSION);
        return std::fflush(stdout) == 0 ? STATUS_WRITTEN : STATUS_ERROR;
      default: {
        // optopt holds the letter of an unknown short option but none for an unknown long one,
        // which is therefore quoted from argv.
        const std::string_view word = argv[optind - 1];
        return usage_error(word.starts_with("--")
                               ? "unrecognized option '" + std::string(word) + "'"
                               : "invalid option -- '" + std::string(1, static_cast<char>(optopt)) +
                                     "'");
      }
    }
  }
  if (optind >= argc) return usage_error("no FILE given");
  if (optind + 1 < argc) return usage_error("one FILE only");
  const std::string file = argv[optind];
  const gffgene::index::BuildOutcome outcome = gffgene::index::build_index(file);
  if (!outcome.written) {
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, file.c_str(), outcome.message.c_str());
    return STATUS_ERROR;
  }
  // An empty text would mean dividing by zero; 50 index bytes for 2000 of text give 2.5.
  const double share = outcome.text_size == 0 ? 0.0
                                              : 100.0 * static_cast<double>(outcome.index_size) /
                                                    static_cast<double>(outcome.text_size);
  std::printf("%s: %llu bytes, %.1f%% of the %llu bytes of annotation; %llu lines, %llu keys\n",
              outcome.index_path.c_str(), static_cast<unsigned long long>(outcome.index_size),
              share, static_cast<unsigned long long>(outcome.text_size),
              static_cast<unsigned long long>(outcome.line_count),
              static_cast<unsigned long long>(outcome.key_count));
  // The index exists by now, yet an unwritten summary still gives STATUS_ERROR.
  return std::fflush(stdout) == 0 ? STATUS_WRITTEN : STATUS_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", PROGRAM);
    return STATUS_ERROR;
  }
}
