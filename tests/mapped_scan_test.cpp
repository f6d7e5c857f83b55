/*
 * Checks that a scan over a memory-mapped file hands out the gene line of ABC1 when that line lies
 * several chunks in, is longer than a chunk, or is affected by the file shrinking. Each test
 * writes a temporary file, maps it at its full size, runs the scan and unmaps it. Where the file
 * shrinks, the mapping must be made before the truncation, so that the scan works with a size the
 * file no longer has.
 */
#include "mapped_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gene_line_search.h"
#include "test_io.h"

namespace gffgene {
namespace {

// Carries the wanted name but has the type exon, so a scan that looked at the name alone would
// stop at this line.
const std::string OTHER_LINE = "chr1\tRefSeq\texon\t1\t9\t.\t+\t.\tParent=rna-1;gene=ABC1;x=y\n";
const std::string MATCHING_LINE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tID=g;gene=ABC1;Note=last\n";

// The shared temporary file, opened for the scan (and for the tests that
// change it under the scan).
struct OpenTempFile : testing::TempFile {
  int fd;
  explicit OpenTempFile(const std::string& bytes)
      : TempFile(bytes, "mapped"), fd(open(path.c_str(), O_RDWR)) {}
  ~OpenTempFile() { close(fd); }
};

// Returns a copy of the line, which stays valid after unmapping, or no value if the callback was
// never called.
std::optional<std::string> scan(int fd, FileMapping mapping) {
  std::optional<std::string> record;
  scan_mapped(fd, mapping, build_name_patterns("ABC1"), select_gene_field_search().find,
              [&](std::string_view line) { record = std::string(line); });
  return record;
}

// About 40 MiB: several of the scan's chunks, the match in the last one.
std::string many_lines_then(const std::string& last) {
  std::string bytes;
  while (bytes.size() < 40U * 1024 * 1024) bytes += OTHER_LINE;
  return bytes + last;
}

TEST(ScanMapped, FindsTheMatchAcrossChunks) {
  const OpenTempFile file(many_lines_then(MATCHING_LINE) + MATCHING_LINE);
  const auto size = static_cast<std::size_t>(lseek(file.fd, 0, SEEK_END));
  const FileMapping mapping = map_file(file.fd, size);
  ASSERT_NE(mapping.data, nullptr);
  EXPECT_EQ(scan(file.fd, mapping), MATCHING_LINE);
  unmap_file(mapping);
}

TEST(ScanMapped, ReadsALineLongerThanAChunk) {
  // The 17 MiB note stands before the gene attribute, so the name is found only at the far end of
  // the line.
  const std::string long_line =
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tNote=" + std::string(17U * 1024 * 1024, 'n') +
      ";gene=ABC1;x=y\n";
  const OpenTempFile file(OTHER_LINE + long_line);
  const FileMapping mapping = map_file(file.fd, OTHER_LINE.size() + long_line.size());
  EXPECT_EQ(scan(file.fd, mapping), long_line);
  unmap_file(mapping);
}

TEST(ScanMapped, EndsWithoutAMatchWhenTheFileShrinksUnderIt) {
  const std::string bytes = many_lines_then(MATCHING_LINE);
  for (const std::size_t keep : {std::size_t{20} * 1024 * 1024,  // the match's chunk is gone
                                 bytes.size() - 10}) {           // the match's line is cut
    const OpenTempFile file(bytes);
    const FileMapping mapping = map_file(file.fd, bytes.size());
    ASSERT_NE(mapping.data, nullptr);
    ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(keep)), 0);
    EXPECT_EQ(scan(file.fd, mapping), std::nullopt) << "kept " << keep;
    unmap_file(mapping);
  }
}

TEST(ScanMapped, KeepsAMatchThatLiesBeforeTheCut) {
  const std::string bytes = OTHER_LINE + MATCHING_LINE + many_lines_then("");
  const OpenTempFile file(bytes);
  const FileMapping mapping = map_file(file.fd, bytes.size());
  // The cut falls exactly behind the matching line's end, so that line is still whole in the file.
  ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(OTHER_LINE.size() + MATCHING_LINE.size())), 0);
  EXPECT_EQ(scan(file.fd, mapping), MATCHING_LINE);
  unmap_file(mapping);
}

}  // namespace
}  // namespace gffgene
